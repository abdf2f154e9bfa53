// The RINEX output branch of the conversion job: observation, navigation,
// meteorological and SBAS files of one set.
#include "services/aux_data_server.h"
#include "convert/format_converter_job.h"
#include "convert/run_status.h"
#include "nep/format_families.h"
#include "nep/format_file.h"
#include "nep/status.h"
#include "foundation/ephemeris_store.h"
#include "nep/nep.h"
#include "platform/platform.h"
#include "convert/rinex_sbas_writer.h"
#include "rinex/rinex_nav_writer.h"

// Converts one set into RINEX files: it opens and scans the input, loads navigation data, then
// writes the observation, navigation, meteorological and SBAS files in that order. The writers
// here share one path: ClaimOutput gives the name to write under, the writer fills it, KeepOutput
// confirms the final name and MarkWritten publishes the bit. The first nonzero status is returned,
// and a problem with one file mostly leaves the later ones to be tried. Setting *stop makes
// RunSets end the whole run, not only this set.
int FormatConverterJob::RinexOutputBranch(int, bool* stop)
{
    // The run's private copy, taken by TakeSet under the lock, so the names can be read here
    // without holding setsMutex_.
    const FileSet& fs = runSet_;
    const FormatFamily& inFamily = *FindFormatFamily(inputFormat_);
    const FormatFamily::InputTraits& traits = inFamily.input;
    const bool obsOn = rinexOutputs_[0];
    const bool statisticsStages = traits.statisticsStages && statistics_;
    int result = 0;
    // Keeps the earliest problem: after record(0), record(5) and record(7) the result is 5. Steps
    // can therefore report freely without hiding the first cause.
    auto record = [&result](int r) {
        if (r != 0 && result == 0) result = r;
    };
    SetStage(obsOn ? kStageOpen : kStageEpochs);
    if (statisticsStages) SetStage(kStageKeloOpen);
    input_->Open();
    input_->Rewind(false);
    PublishInputRead();
    if (statisticsStages) SetStage(kStageKeloScan);
    // A family that needs a full scan gets one regardless; for the others statistics_ decides.
    const int scan = input_->ScanFile(traits.fullScan ? true : statistics_);
    PublishInputRead();
    if (scan != 0) {
        *stop = true;
        return scan;
    }
    ObsHeader* in = input_->GetHeader();
    if (altMode_) in->typeCount = 0;  // the writer then makes RINEX 3.00 with per-system lists
    // Navigation data first, so that the epochs get approximate positions.
    input_->TransferNavData();
    input_->TransferIonUtc();
    input_->Rewind(false);
    // Checked before any output is claimed, so an input with refused dates creates no file.
    if (const int dates = ObservationDateStatus(input_.get(), ephemeris_.get())) {
        *stop = true;
        return dates;
    }

    if (obsOn) {
        const bool handheld = IsHandheldInput();
        input_->Rewind(false);
        bool created = false;
        if (input_->HasEpoch()) {
            ObsHeader& h = *runHeader_;
            MergeHeader(&h, in);
            // Fields still unset after the merge are blanked and flagged as present, so the writer
            // gets defined empty values and not whatever the header held. The antenna number and
            // offsets below follow the same rule.
            if (!(h.flags & ObsHeader::kObserver)) {
                h.observer[0] = h.agency[0] = '\0';
                h.flags |= ObsHeader::kObserver;
            }
            if (!(h.flags & ObsHeader::kAntennaId)) {
                h.antennaNumber[0] = h.antennaType[0] = '\0';
                h.flags |= ObsHeader::kAntennaId;
            }
            if (!(h.flags & ObsHeader::kAntenna)) {
                h.slantHeight = h.antennaRadius = h.verticalHeight = h.eccentricity = h.eccentricityAzimuth = 0.0f;
                h.flags |= ObsHeader::kAntenna;
            }
            if (statisticsStages && !(h.flags & ObsHeader::kMarker)) {
                h.markerKind = ObsHeader::kMarkerNewSite;
                h.flags |= ObsHeader::kMarker;
            }
            // Must come before Create, which receives this header. EpochLoop gets the same
            // handheld flag and clears the phases of each epoch, so the declared types and the
            // data agree.
            if (handheld) DropPhaseTypes(&h);
            std::string writing;
            // A refusal leaves created false: no epochs are run, but the navigation and later
            // files are still attempted.
            if (const int refused = ClaimOutput(0, fs.out[0], &writing)) {
                record(refused);
            } else {
                output_->SetFileName(NEP_FILE_RINEX_OBS, writing.c_str());
                created = output_->Create(&h);
            }
        }
        SetStage(kStageEpochs);
        // Without an output there is nothing to write the epochs to.
        if (created) EpochLoop(handheld, false);
        output_->Close();
        // Read after Close, so a failure that shows only while closing also keeps the file from
        // being confirmed.
        const int outErr = output_->GetLastError();
        // Epochs read before damage in the input stay converted.
        if (created && outErr == 0 && epochsWritten_ > 0) KeepOutput(fs.out[0]);
        // With an input fault after, say, 500 good epochs, the file has been kept above, but this
        // return comes before MarkWritten, so its written bit stays clear.
        if (const int e = input_->GetLastError()) {
            *stop = true;
            record(e);
            return result;
        }
        if (outErr != 0) {
            *stop = true;
            record(outErr);
            return result;
        }
        // An empty observation file is recorded but does not stop the set; the navigation data may
        // still be worth writing.
        if (created && epochsWritten_ == 0) record(kStatusNoObsData);
        if (created && epochsWritten_ > 0) MarkWritten(kWrittenRinexObs);
    } else if (rinexOutputs_[5]) {
        const GpsTime start = input_->GetStartTime();
        if (start.IsValid()) {
            runHeader_->firstEpochWeek = start.GetWeek();
            runHeader_->firstEpochSeconds = start.GetSecOfWeek();
            runHeader_->flags |= ObsHeader::kFirstEpoch;
        }
    }

    // Navigation files.
    SetStage(kStageNavigation);
    // Both start as "no data", so a file that is switched off or whose system is unused counts
    // like one without data when the status is chosen below.
    int navResult = kStatusNoNavData;
    int gloResult = kStatusNoNavData;
    aux_->SetEpoch(input_->GetStartTime());
    if (!(obsOn && statistics_)) input_->SeekLastEpoch();
    // Left default-constructed unless the family asks for the input's own time span; every
    // navigation writer below gets the same pair.
    GpsTime spanStart, spanEnd;
    if (traits.navigationSpanFromInput) {
        spanStart = input_->GetStartTime();
        spanEnd = input_->GetEndTime();
    }
    const bool navOn = rinexOutputs_[1] && !fs.out[1].empty();
    const bool gloOn = rinexOutputs_[2] && !fs.out[2].empty();
    const bool geoOn = rinexOutputs_[3] && !fs.out[3].empty();
    // One navigation file of a slot; a system without data in the window is
    // no fault of the file, any other failure is recorded.
    auto writeNav = [&](int slot, const std::string& path, char type, unsigned bit) {
        std::string writing;
        int r = ClaimOutput(slot, path, &writing);
        // A refused claim skips the writer, and its status passes through the same sorting as a
        // writer's failure.
        if (r == 0)
            r = ephemeris_->WriteRinexNav(writing.c_str(), spanStart, spanEnd, !altMode_, type, runHeader_.get(),
                                          aux_->GetCurrentIonUtc(), useGps_, useGlonass_, useSbas_);
        if (r == 0) {
            KeepOutput(path);
            MarkWritten(bit);
        } else if (r != kStatusNoNavData && r != kStatusNoGlonassNav && r != kStatusNoSbasData) {
            record(r);
        }
        return r;
    };
    // One mixed file replaces the three separate ones. Its path comes from slot 1 and it sets the
    // slot 1 bit even when only the GLONASS or SBAS output was asked for.
    if (altMode_) {
        if (navOn || gloOn || geoOn) {
            const std::string mixed = RinexMixedNavPath(*ephemeris_, fs.out[1].c_str(), spanStart, spanEnd, useGps_,
                                                        useGlonass_, useSbas_);
            const int r = writeNav(1, mixed, 'M', kWrittenRinexNav);
            // Here a lack of data ends the run too. writeNav leaves that status unrecorded, so it
            // is recorded again; for other failures the second call changes nothing.
            if (r != 0) {
                *stop = true;
                record(r);
                return result;
            }
        }
    } else {
        if (navOn && useGps_) navResult = writeNav(1, fs.out[1], 'N', kWrittenRinexNav);
        if (gloOn && useGlonass_) gloResult = writeNav(2, fs.out[2], 'G', kWrittenRinexGloNav);
        // The result is not needed: real failures were recorded inside writeNav, and missing SBAS
        // data does not count against the set.
        if (geoOn && useSbas_) writeNav(3, fs.out[3], 'H', kWrittenRinexGeoNav);
        // TakeSet clears runWritten_ for each set, so the bits speak for this set alone. One of
        // the two files is enough: GPS written and GLONASS without data goes on, neither written
        // ends the run.
        if ((rinexOutputs_[1] || rinexOutputs_[2]) && !(runWritten_ & (kWrittenRinexNav | kWrittenRinexGloNav))) {
            *stop = true;
            // If GPS only lacked data, the GLONASS result gives the reason; otherwise the GPS
            // result does. Neither replaces a problem recorded earlier.
            record(navResult != kStatusNoNavData ? navResult : gloResult);
            return result;
        }
    }

    // Meteorological file.
    if (rinexOutputs_[5] && !fs.out[5].empty()) {
        SetStage(kStageMetSite);
        input_->TransferMetData(0);
        std::string writing;
        int r = ClaimOutput(5, fs.out[5], &writing);
        if (r == 0) r = aux_->WriteRinexMet(0, writing.c_str(), in);
        record(r);
        if (r == 0) {
            KeepOutput(fs.out[5]);
            MarkWritten(kWrittenRinexMet);
        }
    }

    // SBAS broadcast file of the messages an input without an SBAS file
    // delivered to the facade.
    if (rinexOutputs_[4] && useSbas_ && !fs.out[4].empty() && inFamily.SlotOf(NEP_FILE_W) < 0 && HasFacadeSbas()) {
        SetStage(kStageSbas);
        const int w = WriteFacadeSbasRinex(fs.out[4], in);
        record(w == kStatusNoSbasData ? 0 : w);
    }
    // SBAS broadcast file from the input's W-file.
    if (rinexOutputs_[4] && useSbas_ && !fs.out[4].empty() && inFamily.SlotOf(NEP_FILE_W) >= 0) {
        SetStage(kStageSbas);
        const char* wName = input_->GetFileName(NEP_FILE_W);
        // A W-file that is unnamed or absent is passed over without a status.
        if (wName != nullptr && *wName != '\0' && plat::FileExists(wName)) {
            std::string writing;
            if (const int refused = ClaimOutput(4, fs.out[4], &writing)) {
                record(refused);
            } else {
                SbasBFileWriter writer(wName, writing.c_str());
                float percent = 0.0f;
                const int w = writer.Write(&percent, nullptr, nullptr);
                if (w == 0) {
                    KeepOutput(fs.out[4]);
                    MarkWritten(kWrittenRinexSbas);
                }
                record(SbasSourceStatus(w));
                SetStageValue(percent);
            }
        }
    }
    return result;
}

