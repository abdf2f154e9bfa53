// Kelo to Kelo: each input file split into segments of a given length of
// time, each segment a Kelo file of its own named with a piece number.
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>

#include "convert/format_converter_job.h"
#include "convert/output_guard.h"
#include "convert/run_status.h"
#include "foundation/ephemeris_store.h"
#include "nep/format_families.h"
#include "nep/format_file.h"
#include "nep/nep.h"
#include "nep/status.h"
#include "platform/platform.h"
#include "services/aux_data_server.h"

int FormatConverterJob::KeloSplitRun()
{
    input_.reset(MakeFormatFile(kFormatKelo));
    output_.reset(MakeFormatFile(kFormatKelo));
    PrepareRun();
    lastSegment_ = 0;
    int result = 0;
    for (int i = 0; i < static_cast<int>(inputSizes_.size()) && result == 0; ++i) {
        ephemeris_->Clear();
        aux_->Clear();
        currentSet_.store(i);
        SetStage(0);
        inputRead_.store(0.0f);
        SetStageValue(0.0f);
        SendProgress();
        if (!input_ || !output_) {
            result = kStatusUnknownDataType;
            break;
        }
        if (!TakeSet(i, kFormatKelo, kFormatKelo)) break;

        SetStage(kStageOpen);
        input_->Open();
        PublishInputRead();
        input_->TransferNavData();
        // Before the writer starts its walk of the records.
        input_->Rewind(false);
        if (const int dates = ObservationDateStatus(input_.get(), ephemeris_.get())) {
            result = dates;
            input_->Close();
            break;
        }
        output_->TransferNavData();
        input_->TransferSbasData();
        input_->TransferIonUtc();
        input_->TransferMetData(0);
        input_->Rewind(false);
        const GpsTime first = input_->GetStartTime();
        GpsTime boundary = first;
        std::string outName = runSet_.out[0];
        bool created = false;
        int segments = 1;
        // Epochs of the output being written, and whether any segment failed.
        int segmentEpochs = 0;
        if (outName.empty() || outName == kGenerationNamePlaceholder) {
            // No name to write to: nothing is made in the working folder.
            result = kStatusWriteError;
            input_->Close();
            break;
        }
        if (input_->HasEpoch()) {
            const int scan = input_->ScanFile(true);
            if (scan != 0) {
                result = scan;
                input_->Close();
                break;
            }
            MergeHeader(runHeader_.get(), input_->GetHeader());
            std::string writing;
            if (const int refused = ClaimOutput(0, outName, &writing)) {
                result = refused;
            } else {
                output_->SetFileName(NEP_FILE_KELO, writing.c_str());
                created = output_->Create(runHeader_.get());
            }
        }
        // Site and antenna changes of the epochs; the run header stays as the
        // header of every new segment.
        auto changes = std::make_unique<ObsHeader>();
        SetStage(kStageEpochs);
        input_->Rewind(false);
        const double interval = static_cast<double>(splitInterval_);
        auto finishSegment = [&] {
            output_->Close();
            if (created && output_->GetLastError() == 0 && segmentEpochs > 0) {
                KeepOutput(outName);
                MarkWritten(kWrittenKelo);
            }
        };
        const int faultBefore = input_->GetLastError();
        while (created && input_->HasEpoch() && !InputFaultSince(faultBefore)) {
            // The epoch is read first, so the boundary is checked against
            // its own time rather than the one before it.
            epoch_->Clear();
            input_->ReadEpoch(epoch_.get(), changes.get());
            DropUnmeasurableValues(epoch_.get());
            if (RepeatsLastEpoch(*epoch_)) {
                input_->NextEpoch(false);
                continue;
            }
            const GpsTime now = input_->GetCurrentTime();
            if (interval > 0.0 && boundary < now) {
                if (boundary != first) {
                    const int n = lastSegment_ + 1;
                    if ((splitMaxSegments_ > 0 && segments >= splitMaxSegments_) || n > kMaxSplitPiece) break;
                    finishSegment();
                    if (output_->GetLastError() != 0) break;
                    lastSegment_ = n;
                    ++segments;
                    segmentEpochs = 0;
                    outName = SplitPieceName(runSet_.out[0], n);
                    std::string writing;
                    created = false;
                    if (const int refused = ClaimOutput(0, outName, &writing)) {
                        result = refused;
                        break;
                    }
                    output_->SetFileName(NEP_FILE_KELO, writing.c_str());
                    output_->SetDataSinks(ephemeris_.get(), aux_.get());
                    output_->TransferNavData();
                    runHeader_->firstEpochWeek = now.GetWeek();
                    runHeader_->firstEpochSeconds = now.GetSecOfWeek();
                    created = output_->Create(runHeader_.get());
                    if (!created) break;
                }
                // After a gap the boundary moves on to the epoch: one segment
                // per gap, not one file per epoch.
                boundary += interval;
                if (!(now < boundary)) boundary += (std::floor((now - boundary) / interval) + 1.0) * interval;
            }
            DropUnusedSystems(epoch_.get());
            if (output_->WriteEpoch(epoch_.get(), changes.get()) && epoch_->satCount > 0) {
                ++epochsWritten_;
                ++segmentEpochs;
            }
            input_->NextEpoch(false);
            SetStageValueFromInput();
            SendProgress();
        }
        finishSegment();
        if (result == 0) result = input_->GetLastError();
        if (result == 0) result = output_->GetLastError();
        if (result == 0 && created && epochsWritten_ == 0) result = kStatusNoObsData;
        if (result == kStatusObsFileCut) NoteInputCut();
        if (!outputs_->Settle(result != 0) && result == 0) result = kStatusWriteError;
        SetStage(stage_.load() + kStageFinished);
        SetStageValue(100.0f);
        input_->Close();
        if (result == 0 && abort_.load()) result = kStatusAborted;
        if (result != 0) break;
        SendProgress();
    }
    return FinishRun(result);
}
