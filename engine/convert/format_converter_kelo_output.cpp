// The Kelo output branch of the conversion job: one Kelo raw-data file per
// set, with the input's navigation, ionosphere/UTC and SBAS data interleaved
// by the writer.
#include <cstring>
#include <string>

#include "convert/format_converter_job.h"
#include "convert/run_status.h"
#include "nep/format_families.h"
#include "nep/format_file.h"
#include "nep/nep.h"
#include "nep/status.h"

// Converts one file set into a single Kelo file: navigation data and the other side data are
// passed on, the input is scanned to complete the run header, and the epochs are then copied by
// EpochLoop. Date, scan, input and writer errors set *stop and return at once, while a refused
// output name or a set without written epochs only returns its status. The output is marked as
// written only after all these checks pass.
int FormatConverterJob::KeloOutputBranch(int, bool* stop)
{
    const FileSet& fs = runSet_;
    const FormatFamily::InputTraits& traits = FindFormatFamily(inputFormat_)->input;
    SetStage(kStageOpen);
    input_->Open();
    PublishInputRead();
    input_->TransferNavData();
    // Before the writer starts its walk of the records.
    input_->Rewind(false);
    if (const int dates = ObservationDateStatus(input_.get(), ephemeris_.get())) {
        *stop = true;
        return dates;
    }
    // The writer takes the GLONASS channels for its wavelengths.
    output_->TransferNavData();
    input_->TransferSbasData();
    input_->TransferIonUtc();
    input_->TransferMetData(0);
    input_->Rewind(false);
    const bool handheld = IsHandheldInput();
    bool created = false;
    int result = 0;
    if (input_->HasEpoch()) {
        const int scan = input_->ScanFile(true);
        PublishInputRead();
        if (scan != 0) {
            *stop = true;
            return scan;
        }
        ObsHeader& h = *runHeader_;
        MergeHeader(&h, input_->GetHeader());
        // The kinds merged from the input are cleared first, so that 'W' stands alone and agrees
        // with the count of 1.
        if (traits.observationsOnly) {
            h.epochDataCount = 1;
            std::memset(h.epochDataKinds, 0, sizeof h.epochDataKinds);
            h.epochDataKinds[0] = 'W';
        }
        if (handheld) DropPhaseTypes(&h);
        std::string writing;
        if (const int refused = ClaimOutput(0, fs.out[0], &writing)) {
            result = refused;
        } else {
            output_->SetFileName(NEP_FILE_KELO, writing.c_str());
            created = output_->Create(&h);
        }
    }
    SetStage(kStageEpochs);
    // The scan above may have moved the read position, and the epoch loop has to start at the
    // first epoch.
    input_->Rewind(false);
    if (created) EpochLoop(handheld, false, kContainerMovingSite);
    output_->Close();
    const int outErr = output_->GetLastError();
    // This comes before the input error is looked at, so epochs converted ahead of a read error
    // are kept although the error is still returned.
    if (created && outErr == 0 && epochsWritten_ > 0) KeepOutput(fs.out[0]);
    if (const int e = input_->GetLastError()) {
        *stop = true;
        return e;
    }
    if (outErr != 0) {
        *stop = true;
        return outErr;
    }
    if (result != 0) return result;
    if (created && epochsWritten_ == 0) return kStatusNoObsData;
    if (created) MarkWritten(kWrittenKelo);
    return 0;
}
