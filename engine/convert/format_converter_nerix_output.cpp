// The Nerix container output of the conversion job, and the Nerix to Nerix
// run that splits a container into segments by time.
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "convert/format_converter_job.h"
#include "convert/output_guard.h"
#include "convert/run_status.h"
#include "formats/nerix_file.h"
#include "foundation/ephemeris_store.h"
#include "foundation/text.h"
#include "nep/format_families.h"
#include "nep/format_file.h"
#include "nep/nep.h"
#include "nep/status.h"
#include "platform/platform.h"
#include "services/aux_data_server.h"

namespace {

// The status of an output that Create refused: a container that was made but
// cannot take observations has none to take; one that could not be made is a
// write failure.
int RefusedCreateStatus(const std::string& path)
{
    return plat::FileExists(path) ? kStatusNoObsData : kStatusWriteError;
}

} // namespace

// Writes the whole set into one Nerix container. Date, scan, read and write errors set *stop; a
// refused name, a refused Create or a set with no observations is only returned as this set's
// status.
int FormatConverterJob::NerixOutputBranch(int, bool* stop)
{
    const FileSet& fs = runSet_;
    const FormatFamily::InputTraits& traits = FindFormatFamily(inputFormat_)->input;
    int result = 0;
    SetStage(kStageOpen);
    input_->Open();
    input_->TransferNavData();
    input_->TransferSbasData();
    input_->TransferIonUtc();
    input_->TransferMetData(0);
    input_->Rewind(false);
    PublishInputRead();
    if (const int dates = ObservationDateStatus(input_.get(), ephemeris_.get())) {
        *stop = true;
        return dates;
    }
    bool created = false;
    // An input without epochs skips this block with result still 0, and the epoch count at the end
    // turns that into kStatusNoObsData.
    if (input_->HasEpoch()) {
        const int scan = input_->ScanFile(true);
        PublishInputRead();
        if (scan != 0) {
            *stop = true;
            return scan;
        }
        ObsHeader& h = *runHeader_;
        MergeHeader(&h, input_->GetHeader());
        if (traits.containerEpochData != nullptr) {
            std::memset(h.epochDataKinds, 0, sizeof h.epochDataKinds);
            StrCopyN(h.epochDataKinds, traits.containerEpochData, ObsHeader::kTextSize);
            // The count is taken from the copied text rather than from the source, so it matches
            // what the header really holds.
            h.epochDataCount = static_cast<int32_t>(std::strlen(h.epochDataKinds));
        }
        // This needs the merged header and has to be done before Create receives it.
        if (traits.containerTypesFromSingleList) BuildNerixSystemObsTypes(&h);
        std::string writing;
        if (const int refused = ClaimOutput(0, fs.out[0], &writing)) {
            result = refused;
        } else {
            output_->SetFileName(NEP_FILE_NERIX, writing.c_str());
            created = output_->Create(&h);
            if (!created) result = RefusedCreateStatus(writing);
        }
    }
    SetStage(kStageEpochs);
    input_->Rewind(false);
    if (created) EpochLoop(false, false, kContainerMovingSite);
    output_->Close();
    const int outErr = output_->GetLastError();
    const int inErr = input_->GetLastError();
    // Epochs read before damage in the input stay converted.
    if (created && outErr == 0 && epochsWritten_ > 0) KeepOutput(fs.out[0]);
    // When both sides failed, the input's error is the one reported.
    if (inErr != 0 || outErr != 0) {
        *stop = true;
        return inErr != 0 ? inErr : outErr;
    }
    if (result != 0) return result;
    if (!input_->GetStartTime().IsValid() || epochsWritten_ == 0) return kStatusNoObsData;
    MarkWritten(kWrittenNerix);
    return 0;
}

// Splits each input set into Nerix files of splitInterval_ length. The first file of a set has the
// plain output name and later ones get a piece number. Every way out goes through FinishRun, and
// result holds the first failure among the sets.
int FormatConverterJob::NerixSameFormatRun()
{
    input_.reset(MakeFormatFile(kFormatNerix));
    output_.reset(MakeFormatFile(kFormatNerix));
    PrepareRun();
    lastSegment_ = 0;
    // Site changes of the input travel apart from the header every segment
    // is created with.
    auto changes = std::make_unique<ObsHeader>();
    auto site = std::make_unique<ObsHeader>();
    auto segmentHeader = std::make_unique<ObsHeader>();
    int result = 0;
    if (!input_ || !output_) return FinishRun(kStatusUnknownDataType);
    for (int i = 0; i < static_cast<int>(inputSizes_.size()); ++i) {
        ephemeris_->Clear();
        aux_->Clear();
        currentSet_.store(i);
        SetStage(0);
        inputRead_.store(0.0f);
        SetStageValue(0.0f);
        SendProgress();
        if (!TakeSet(i, kFormatNerix, kFormatNerix)) break;

        SetStage(kStageOpen);
        input_->Open();
        input_->TransferNavData();
        input_->TransferSbasData();
        input_->TransferIonUtc();
        input_->TransferMetData(0);
        input_->Rewind(false);
        PublishInputRead();
        if (const int dates = ObservationDateStatus(input_.get(), ephemeris_.get())) {
            if (result == 0) result = dates;
            input_->Close();
            return FinishRun(result);
        }
        const GpsTime first = input_->GetStartTime();
        const double step = static_cast<double>(splitInterval_);
        // The boundary is the end of the current segment, and an epoch exactly on it still belongs
        // there. With a start at 0 s and a step of 3600 s, the epoch at 3600 s stays in the first
        // file and one at 3630 s opens the next. If the next epoch is at 10900 s instead, the
        // boundary moves through 7200 and 10800 to 14400, and only one new file is made.
        GpsTime boundary = first + step;
        std::string name = runSet_.out[0];
        bool created = false;
        int setResult = 0;
        ObsHeader& h = *runHeader_;
        // Sites come with the epochs they precede; a later segment starts
        // with the site in force where it begins.
        constexpr uint32_t kSiteParts =
            ObsHeader::kMarker | ObsHeader::kAntenna | ObsHeader::kSiteText | ObsHeader::kApproxPosition;
        uint32_t siteFlags = 0;
        // Opens the segment called name, which is captured by reference, so the caller must set
        // the new name first. The header is built afresh from the run header each time, so site
        // data of one segment never gets into h. On failure the reason is left in setResult.
        auto create = [&]() {
            std::string writing;
            if (const int refused = ClaimOutput(0, name, &writing)) {
                setResult = refused;
                return false;
            }
            output_->SetFileName(NEP_FILE_NERIX, writing.c_str());
            *segmentHeader = h;
            // The header's own approximate position stays the file's.
            segmentHeader->flags &= ~(kSiteParts & ~ObsHeader::kApproxPosition);
            // Zero means that no site change has been read yet, as for the first segment, which
            // gets no site from here.
            if (siteFlags != 0) {
                const ObsHeader& c = *site;
                ObsHeader& g = *segmentHeader;
                g.markerKind = c.markerKind;
                std::memcpy(g.markerName, c.markerName, sizeof g.markerName);
                std::memcpy(g.markerNumber, c.markerNumber, sizeof g.markerNumber);
                std::memcpy(g.siteText, c.siteText, sizeof g.siteText);
                std::memcpy(g.approxPosition, c.approxPosition, sizeof g.approxPosition);
                g.slantHeight = c.slantHeight;
                g.antennaRadius = c.antennaRadius;
                g.verticalHeight = c.verticalHeight;
                g.eccentricity = c.eccentricity;
                g.eccentricityAzimuth = c.eccentricityAzimuth;
                g.firstEpochWeek = c.firstEpochWeek;
                g.firstEpochSeconds = c.firstEpochSeconds;
                // The site bits other than the position were cleared above, so only those the last
                // site change carried are set again.
                g.flags |= siteFlags | ObsHeader::kFirstEpoch;
            }
            if (output_->Create(segmentHeader.get())) return true;
            setResult = RefusedCreateStatus(writing);
            return false;
        };
        if (input_->HasEpoch()) {
            MergeHeader(&h, input_->GetHeader());
            created = create();
        }
        // Keeps the segment only if it was created, closed without a writer error and holds at
        // least one counted epoch. It works on the current name and epochsWritten_, so both may
        // change only after this call.
        auto closeSegment = [&]() {
            output_->Close();
            if (created && output_->GetLastError() == 0 && epochsWritten_ > 0) {
                KeepOutput(name);
                MarkWritten(kWrittenNerix);
            }
        };
        SetStage(kStageEpochs);
        input_->Rewind(false);
        int segments = 1;
        ObsEpoch* epoch = epoch_.get();
        // Taken before the loop so that InputFaultSince has the error state at its start to
        // compare with.
        const int faultBefore = input_->GetLastError();
        while (created && input_->HasEpoch() && !InputFaultSince(faultBefore)) {
            // Without an interval there is nothing to split at.
            if (step > 0.0 && boundary < input_->GetCurrentTime()) {
                const int n = lastSegment_ + 1;
                // The count includes the first file: a limit of 3 gives the plain name and pieces
                // 1 and 2. Zero or less sets no limit. Reaching a limit ends the set here, and its
                // remaining epochs are not written.
                if ((splitMaxSegments_ > 0 && segments >= splitMaxSegments_) || n > kMaxSplitPiece) break;
                closeSegment();
                if (output_->GetLastError() != 0) break;
                name = SplitPieceName(runSet_.out[0], n);
                lastSegment_ = n;
                ++segments;
                // Each segment is judged by its own epochs, so the count of the one before must
                // not carry over.
                epochsWritten_ = 0;
                output_->SetDataSinks(ephemeris_.get(), aux_.get());
                created = create();
                // With created false, the closeSegment after the loop keeps nothing, and setResult
                // carries the reason.
                if (!created) break;
                // A gap in the data does not leave empty segments behind.
                while (boundary < input_->GetCurrentTime()) boundary += step;
            }
            // The split was decided from the input's current time before this read, so the epoch
            // that crosses the boundary is the first of the new file.
            epoch->Clear();
            input_->ReadEpoch(epoch, changes.get());
            DropUnmeasurableValues(epoch);
            if (RepeatsLastEpoch(*epoch)) {
                // The input must still move on, or the loop would meet the same epoch again
                // without end.
                input_->NextEpoch(false);
                continue;
            }
            // A change without a marker still goes to WriteEpoch, but does not alter the site that
            // later segments start with.
            if (changes->flags & ObsHeader::kMarker) {
                // A new site: its parts replace those of the one before.
                *site = *changes;
                siteFlags = changes->flags & kSiteParts;
            }
            DropUnusedSystems(epoch);
            // An epoch left with no satellites after the filters is not counted, so a segment of
            // such epochs alone is not kept.
            if (output_->WriteEpoch(epoch, changes.get()) && epoch->satCount > 0) ++epochsWritten_;
            input_->NextEpoch(false);
            SetStageValueFromInput();
            SendProgress();
        }
        closeSegment();
        const int outErr = output_->GetLastError();
        const int inErr = input_->GetLastError();
        int r = inErr != 0 ? inErr : outErr != 0 ? outErr : setResult;
        // One kept segment is enough for the set to have data, even if the last segment was empty.
        if (r == 0 && !(runWritten_ & kWrittenNerix)) r = kStatusNoObsData;
        if (r == kStatusObsFileCut) NoteInputCut();
        if (!outputs_->Settle(r != 0) && r == 0) r = kStatusWriteError;
        if (result == 0) result = r;
        // Only read and write errors end the run here. A refused output or a set without data is
        // remembered in result and the next set is still tried.
        if (inErr != 0 || outErr != 0) {
            input_->Close();
            return FinishRun(result);
        }
        SetStage(stage_.load() + kStageFinished);
        SetStageValue(100.0f);
        input_->Close();
        // The abort is looked at after the set is settled and the input closed, and an earlier
        // failure takes precedence over kStatusAborted.
        if (abort_.load()) return FinishRun(result != 0 ? result : kStatusAborted);
        SendProgress();
    }
    return FinishRun(result);
}
