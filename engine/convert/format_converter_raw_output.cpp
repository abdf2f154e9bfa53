// The raw-set output branch of the conversion job: B-, D-, ION-, E-, S- and
// W-files of one set.
#include <cctype>
#include <cmath>
#include <cstring>
#include <string>

#include "services/aux_data_server.h"
#include "convert/format_converter_job.h"
#include "convert/output_guard.h"
#include "convert/run_status.h"
#include "nep/format_families.h"
#include "nep/format_file.h"
#include "nep/status.h"
#include "convert/wfile_writer.h"
#include "formats/tav_ion_file.h"
#include "foundation/diagnostics.h"
#include "foundation/ephemeris_store.h"
#include "foundation/text.h"
#include "input/spp_solver.h"
#include "nep/nep.h"

int FormatConverterJob::WriteDayIonFile(const std::string& path)
{
    if (path.empty()) return 0;
    if (!aux_->HasIonUtc()) {
        // The broadcast ionosphere moves the engines' answers: its absence is said.
        Diagnostic("warning: " + runSet_.in[0] + ": no ION file: the navigation data hold no ionosphere parameters",
                   DiagStream::Err);
        return 0;
    }
    if (outputs_->KeepsExisting(path)) {
        // Another receiver of the day wrote it; the first record stays.
        if (!IonFileHoldsStore(aux_->IonUtc(), path.c_str()))
            Diagnostic("warning: " + path + " holds another ionosphere/UTC record of the day: kept as it is",
                       DiagStream::Err);
        return 0;
    }
    std::string writing;
    if (const int refused = ClaimOutput(4, path, &writing)) return refused;
    outputs_->Share(path);
    if (aux_->WriteIonFile(writing.c_str())) {
        KeepOutput(path);
        MarkWritten(kWrittenIon);
    }
    return 0;
}

int FormatConverterJob::RawOutputBranch(int, bool* stop)
{
    const FileSet& fs = runSet_;
    const FormatFamily& inFamily = *FindFormatFamily(inputFormat_);
    const FormatFamily::InputTraits& traits = inFamily.input;
    int result = 0;
    auto record = [&result](int r) {
        if (r != 0 && result == 0) result = r;
    };
    // The D-file is written with the B-file unless it is switched off.
    if (!rawOutputs_[5]) output_->SetFileName(NEP_FILE_D, "");
    auto outputName = [this](int type) {
        const char* name = output_->GetFileName(type);
        return std::string(name != nullptr ? name : "");
    };
    // The writer's own names, taken before it is pointed at the names it
    // writes under.
    const std::string bName = outputName(NEP_FILE_B);
    const std::string dName = outputName(NEP_FILE_D);
    const std::string ionName = outputName(NEP_FILE_ION);
    auto writeIon = [&] { record(WriteDayIonFile(ionName)); };
    SetStage(kStageOpen);
    input_->Open();
    if (traits.fullScan) input_->ScanFile(true);
    PublishInputRead();
    ObsHeader* in = input_->GetHeader();
    const bool bOn = rawOutputs_[0];
    GpsTime firstEpoch;
    if (bOn) {
        const bool handheld = IsHandheldInput();
        input_->TransferNavData();
        input_->TransferIonUtc();
        input_->Rewind(false);
        if (const int dates = ObservationDateStatus(input_.get(), ephemeris_.get())) {
            *stop = true;
            return dates;
        }
        bool created = false;
        if (input_->HasEpoch()) {
            firstEpoch = input_->GetStartTime();
            if (traits.dropsAntennaToRawSet) in->flags &= ~ObsHeader::kAntenna;
            if (traits.observationsOnly) {
                runHeader_->epochDataCount = 1;
                std::memset(runHeader_->epochDataKinds, 0, sizeof runHeader_->epochDataKinds);
                runHeader_->epochDataKinds[0] = 'W';
            }
            if (text::StartsWithNoCase(in->receiverVersion, "PocketSurvey 6")) StrCopyN(in->receiverVersion, "PS6", ObsHeader::kTextSize);
            if (traits.movingMarkerStartsSite && (in->flags & ObsHeader::kMarker) &&
                in->markerKind == ObsHeader::kMarkerMoving)
                in->markerKind = ObsHeader::kMarkerNewSite;
            std::string bWriting, dWriting;
            int refused = ClaimOutput(0, bName, &bWriting);
            if (refused == 0) refused = ClaimOutput(5, dName, &dWriting);
            if (refused != 0) {
                record(refused);
            } else {
                // Naming the B-file derives the D-file's name: it is set after.
                output_->SetFileName(NEP_FILE_B, bWriting.c_str());
                output_->SetFileName(NEP_FILE_D, dWriting.c_str());
                created = output_->Create(in);
            }
            if (in->flags & ObsHeader::kApproxPosition) {
                SppStoredSolution& st = solver_->stored;
                st.marker = kSppHeaderPosition;
                st.lastPos.X = in->approxPosition[0];
                st.lastPos.Y = in->approxPosition[1];
                st.lastPos.Z = in->approxPosition[2];
                st.lastPos.lat = std::atan2(st.lastPos.Z, std::sqrt(st.lastPos.X * st.lastPos.X + st.lastPos.Y * st.lastPos.Y));
                st.lastPos.lon = std::atan2(st.lastPos.Y, st.lastPos.X);
            } else {
                solver_->stored.marker = kSppNoPosition;
            }
            if (in->flags & ObsHeader::kMarker) {
                rememberedMarkerKind_ = in->markerKind;
                rememberedMarkerName_ = in->markerName;
                rememberedMarkerNumber_ = in->markerNumber;
            }
        }
        SetStage(kStageEpochs);
        eventFailed_ = false;
        keptOffsetsValid_ = false;
        if (created) EpochLoop(handheld, true);
        CloseEventFile(!eventFailed_);
        if (eventFailed_) {
            // The event file cannot be made: the run ends.
            *stop = true;
            record(kStatusWriteError);
        }
        if (rawOutputs_[4]) writeIon();
        output_->Close();
        const int inErr = input_->GetLastError();
        const int outErr = output_->GetLastError();
        record(inErr);
        record(outErr);
        if ((!created || epochsWritten_ == 0) && inErr == 0 && outErr == 0) record(kStatusNoObsData);
        // Epochs read before damage in the input stay converted; a file that
        // took no epoch is none.
        if (created && outErr == 0 && epochsWritten_ > 0 && !eventFailed_) {
            KeepOutput(bName);
            KeepOutput(dName);
            // A D-file switched off was not written, whatever the B-file did.
            if (inErr == 0) MarkWritten(kWrittenB | (dName.empty() ? 0u : kWrittenD));
        }
    }
    if (rawOutputs_[1] && !fs.out[1].empty()) {
        SetStage(kStageNavigation);
        if (!bOn) {
            input_->TransferNavData();
            input_->TransferIonUtc();
            if (rawOutputs_[4]) writeIon();
        }
        GpsTime start, end;
        if (bOn && traits.ephemerisFromFirstEpoch) start = firstEpoch;
        std::string writing;
        int r = ClaimOutput(1, fs.out[1], &writing);
        if (r == 0) r = ephemeris_->WriteEphemerisFile(writing.c_str(), start, end, useGps_, useGlonass_, useSbas_);
        if (r == kStatusEphemerisIncomplete) {
            // Nothing to write: observations without navigation data still
            // convert, and the empty file goes at the set's end.
            Diagnostic("no navigation data for " + fs.in[0] + ": no E-file written", DiagStream::Err);
        } else {
            record(r);
        }
        if (r == 0) {
            KeepOutput(fs.out[1]);
            MarkWritten(kWrittenE);
        }
    }
    if (rawOutputs_[2] && !fs.out[2].empty()) {
        SetStage(kStageMetSite);
        input_->TransferMetData(0);
        std::string writing;
        int r = ClaimOutput(2, fs.out[2], &writing);
        if (r == 0) r = aux_->WriteSiteFile(0, writing.c_str(), runHeader_.get());
        record(r);
        if (r == 0) {
            KeepOutput(fs.out[2]);
            MarkWritten(kWrittenS);
        }
    }
    // W-file of the messages an input without an SBAS file delivered to the
    // facade; its result is not recorded.
    if (rawOutputs_[3] && !fs.out[3].empty() && inFamily.SlotOf(NEP_FILE_RINEX_SBAS) < 0 &&
        inFamily.SlotOf(NEP_FILE_W) < 0 && HasFacadeSbas()) {
        SetStage(kStageSbas);
        WriteFacadeSbasWFile(fs.out[3], in);
    }
    // W-file from the input's RINEX SBAS broadcast file; of its result only an
    // unreadable source and an output that may not be replaced are recorded.
    if (rawOutputs_[3] && !fs.out[3].empty() && inFamily.SlotOf(NEP_FILE_RINEX_SBAS) >= 0) {
        SetStage(kStageSbas);
        const char* bName = input_->GetFileName(NEP_FILE_RINEX_SBAS);
        if (bName != nullptr && *bName != '\0') {
            WFileWriter writer(bName);
            if (writer.Status() == 0) {
                float percent = 0.0f;
                std::string writing;
                if (const int refused = ClaimOutput(3, fs.out[3], &writing)) {
                    record(refused);
                } else if (writer.WriteWFile(&percent, writing.c_str(), nullptr, nullptr) == 0) {
                    KeepOutput(fs.out[3]);
                    MarkWritten(kWrittenW);
                }
                SetStageValue(percent);
                if (writer.RefusedRecords() > 0) {
                    RefusedRecords r;
                    r.file = bName;
                    r.recordKind = "SBAS messages";
                    r.records = writer.RefusedRecords();
                    r.firstRecord = writer.FirstRefused();
                    NoteCompanionRefused(std::move(r));
                }
            }
            record(SbasSourceStatus(writer.Status()));
        }
    }
    return result;
}
