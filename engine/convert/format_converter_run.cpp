// The conversion run: every file set through a reader of the input family and
// the output branch of the output family.  Watchers on other threads see only
// what the run publishes (status, stage, values, percentages, names and
// written words); the file objects belong to the run.
#include <algorithm>
#include <cstring>
#include <string>

#include "services/aux_data_server.h"
#include "convert/format_converter_job.h"
#include "convert/output_guard.h"
#include "convert/run_status.h"
#include "nep/format_families.h"
#include "nep/format_file.h"
#include "nep/status.h"
#include "foundation/ephemeris_store.h"
#include "foundation/text.h"
#include "input/spp_solver.h"

// Drives a conversion from start to finish and publishes its progress. Run creates the reader and
// writer, PrepareRun sizes the inputs, RunSets takes the sets in turn through the output family's
// branch, and FinishRun publishes the outcome. A branch calls back into EpochLoop to copy
// observations. Values for watchers go through atomics, the set lists are guarded by setsMutex_,
// and the remaining run state is used by the converting thread without a lock.
void FormatConverterJob::ApplySetNames(FormatFile* file, int format, const std::array<std::string, kNameSlots>& names)
{
    const FormatFamily* family = FindFormatFamily(format);
    if (file == nullptr || family == nullptr) return;
    for (int k = 0; k < kNameSlots; ++k) {
        const int type = family->slotTypes[k];
        // Slot 0 is set even when empty; other slots only when named, so a name the file object
        // derived itself survives. Slots go upwards because naming the main file can derive
        // others, which explicit names must then override.
        if (type >= 0 && (k == 0 || !names[k].empty())) file->SetFileName(type, names[k].c_str());
    }
}

// Weights each set by the size of its main input. With sizes 100 and 300, the second set at 50
// percent gives (50 * 300 + 100 * 100) / 400 = 62.5.
void FormatConverterJob::PublishTotal()
{
    if (inputSizes_.empty()) {
        totalPercent_.store(0.0f);
        return;
    }
    const int k = currentSet_.load();
    double sum = 0.0, before = 0.0;
    for (std::size_t i = 0; i < inputSizes_.size(); ++i) {
        sum += inputSizes_[i];
        if (static_cast<int>(i) < k) before += inputSizes_[i];
    }
    // Inputs that are all empty or unreadable weigh nothing; this avoids dividing by zero and
    // leaves the total at 0.
    if (sum == 0.0) sum = 1.0;
    const double current = (k >= 0 && k < static_cast<int>(inputSizes_.size())) ? inputSizes_[k] : 0.0;
    totalPercent_.store(static_cast<float>((stageValue_.load() * current + 100.0 * before) / sum));
}

void FormatConverterJob::SetStageValue(float value)
{
    stageValue_.store(value);
    PublishTotal();
}

// Publishes a fraction, not a percentage: 250 of 1000 bytes is 0.25 here, while
// SetStageValueFromInput turns the same reading into 25. Without a reader or a known size it is 0.
void FormatConverterJob::PublishInputRead()
{
    double r = 0.0;
    if (input_) {
        const int32_t size = input_->GetFileSize();
        if (size > 0) r = static_cast<double>(input_->GetBytesRead()) / size;
    }
    inputRead_.store(static_cast<float>(r));
}

// Calls the host only when the whole percent changes, so 62.1 followed by 62.9 sends one
// notification. A nonzero answer asks for an abort, which RunSets looks at once the current set is
// finished.
void FormatConverterJob::SendProgress()
{
    if (notify_ == nullptr) return;
    const int percent = static_cast<int>(GetTotalPercent()) & 0xFFFF;
    if (percent == lastPercentSent_.load()) return;
    lastPercentSent_.store(percent);
    abort_.store(notify_(notifyContext_, percent) != 0);
}

void FormatConverterJob::SetStageValueFromInput()
{
    PublishInputRead();
    const int32_t size = input_->GetFileSize();
    if (size > 0) SetStageValue(static_cast<float>(100.0 * input_->GetBytesRead() / size));
}

// Keeps two records: runWritten_ for the run's own decisions, and the per-set word, changed under
// the lock because other threads may read it.
void FormatConverterJob::MarkWritten(unsigned bits)
{
    runWritten_ |= bits;
    std::lock_guard<std::mutex> lock(setsMutex_);
    const int set = currentSet_.load();
    if (set >= 0 && set < static_cast<int>(written_.size())) written_[set] |= bits;
}

bool FormatConverterJob::IsHandheldInput()
{
    const FormatFamily* family = FindFormatFamily(inputFormat_);
    return family != nullptr && family->input.handheld != nullptr && family->input.handheld(*input_);
}

void FormatConverterJob::PrepareRun()
{
    inputSizes_.clear();
    PublishTotal();
    std::vector<std::string> mains;
    {
        // Names and paths are collected under the lock, but the files are opened after it is
        // released, so watchers do not wait on the disk.
        std::lock_guard<std::mutex> lock(setsMutex_);
        MakeOutputNamesLocked(-1);
        for (const FileSet& fs : sets_) mains.push_back(fs.in[0]);
        written_.assign(std::max<std::size_t>(sets_.size(), 2), 0u);
        dropped_.assign(sets_.size(), DroppedData());
        cuts_.assign(sets_.size(), std::nullopt);
        written_valid_ = true;
    }
    // The length of this list also fixes how many sets RunSets goes through. A file that cannot be
    // opened keeps weight 0 and is left for the reader to report.
    inputSizes_.assign(mains.size(), 0.0f);
    for (std::size_t i = 0; i < mains.size(); ++i) {
        const plat::FileHandle h = plat::OpenRead(mains[i]);
        if (h == plat::kInvalidHandle) continue;
        const int64_t size = plat::FileSize(h);
        plat::Close(h);
        inputSizes_[i] = size > 0 ? static_cast<float>(size) : 0.0f;
    }
    status_.store(kStatusRunning);
    totalOverride_.store(-1.0f);
    PublishTotal();
    abort_.store(false);
}

// Branches and EpochLoop change runHeader_ as they go, so each set starts from a fresh copy. The
// solved position and remembered marker are cleared for the same reason: nothing of the previous
// set may reach this one.
void FormatConverterJob::StartSetHeader()
{
    *runHeader_ = *header_;
    previousEpochTime_ = GpsTime();
    solver_->stored = SppStoredSolution{};
    rememberedMarkerKind_ = 0;
    rememberedMarkerName_.clear();
    rememberedMarkerNumber_.clear();
}

int FormatConverterJob::Run()
{
    const FormatFamily* in = FindFormatFamily(inputFormat_);
    const FormatFamily* out = FindFormatFamily(outputFormat_);
    // Equal formats never reach the set loop below; the family's own routine handles them, and
    // without one the run returns 0 with status_ untouched.
    if (inputFormat_ == outputFormat_) return in != nullptr && in->sameFormatRun ? (this->*in->sameFormatRun)() : 0;
    if (out != nullptr && !out->canOutput) return 0;
    input_.reset(MakeFormatFile(inputFormat_));
    output_.reset(MakeFormatFile(outputFormat_));
    PrepareRun();
    return FinishRun(RunSets());
}

// Releases the file objects and stores the total before the status. The release store makes those
// writes visible to a watcher that reads the final status with acquire. Returns 1 on success, 0
// when status_ holds a problem.
int FormatConverterJob::FinishRun(int result)
{
    input_.reset();
    output_.reset();
    inputRead_.store(0.0f);
    if (result != 0) {
        status_.store(result, std::memory_order_release);
        return 0;
    }
    totalOverride_.store(100.0f);
    status_.store(0, std::memory_order_release);
    return 1;
}

// Both file objects must exist. False means the list became shorter after PrepareRun counted it;
// RunSets then ends with the result so far.
bool FormatConverterJob::TakeSet(int i, int inFormat, int outFormat)
{
    {
        std::lock_guard<std::mutex> lock(setsMutex_);
        if (i >= static_cast<int>(sets_.size())) return false;
        runSet_ = sets_[i];
    }
    runWritten_ = 0;
    epochsWritten_ = 0;
    lastEpochTime_ = GpsTime();
    ApplySetNames(input_.get(), inFormat, runSet_.in);
    ApplySetNames(output_.get(), outFormat, runSet_.out);
    input_->SetDataSinks(ephemeris_.get(), aux_.get());
    output_->SetDataSinks(ephemeris_.get(), aux_.get());
    StartSetHeader();
    return true;
}

int FormatConverterJob::RunSets()
{
    const FormatFamily* in = FindFormatFamily(inputFormat_);
    const FormatFamily* out = FindFormatFamily(outputFormat_);
    int result = 0;
    for (int i = 0; i < static_cast<int>(inputSizes_.size()); ++i) {
        // Navigation and auxiliary data build up in shared stores, so they are emptied before each
        // set.
        ephemeris_->Clear();
        aux_->Clear();
        // Stored before SetStageValue, because PublishTotal reads it: with sizes 100 and 300, the
        // second set then starts at 25 percent.
        currentSet_.store(i);
        SetStage(0);
        inputRead_.store(0.0f);
        SetStageValue(0.0f);
        SendProgress();
        if (!input_ || !output_) {
            // A family without a reader or writer in this build.
            const FormatFamily* missing = !input_ ? in : out;
            return missing != nullptr ? missing->unbuiltStatus : kStatusUnknownDataType;
        }
        if (!TakeSet(i, inputFormat_, outputFormat_)) break;

        bool stop = false;
        int r = 0;
        if (out != nullptr && out->outputBranch != nullptr) {
            r = (this->*out->outputBranch)(i, &stop);
        } else {
            r = out != nullptr ? out->unbuiltStatus : kStatusUnknownDataType;
            stop = true;
        }
        if (r == kStatusObsFileCut) NoteInputCut();
        NoteRefused();
        // Taken into the result before the branch's status, so if a companion file gives 7 and the
        // branch 5, the run reports 7.
        const int companion = InputCompanionStatus(input_.get());
        // The first problem of any set is the run's status.
        if (result == 0) result = companion;
        // A branch that returned early may have left the output open; it is closed before Settle
        // deals with the claimed files.
        output_->Close();
        if (!outputs_->Settle(r != 0 || companion != 0) && r == 0) r = kStatusWriteError;
        if (r != 0 && result == 0) result = r;
        if (stop) {
            input_->Close();
            return result;
        }
        SetStage(stage_.load() + kStageFinished);
        SetStageValue(100.0f);
        input_->Close();
        // By now the set's outputs are settled and its input closed. A problem already found takes
        // precedence over the abort status.
        if (abort_.load()) return result != 0 ? result : kStatusAborted;
        SendProgress();
    }
    return result;
}

// Reports only a fault that appeared after the loop began. An input that already carried one can
// still have its epochs read.
bool FormatConverterJob::InputFaultSince(int faultBefore)
{
    return faultBefore == 0 && input_->GetLastError() != 0;
}

// Copies epochs until the input ends or a new fault appears. A negative containerMovingKind means
// that no replacement kind was given for moving markers.
void FormatConverterJob::EpochLoop(bool handheld, bool rawOutput, int32_t containerMovingKind)
{
    const FormatFamily::InputTraits& traits = FindFormatFamily(inputFormat_)->input;
    ObsEpoch* epoch = epoch_.get();
    ObsHeader* header = runHeader_.get();
    const DroppedData droppedBefore = InputDropped();
    const int faultBefore = input_->GetLastError();
    while (input_->HasEpoch() && !InputFaultSince(faultBefore)) {
        epoch->Clear();
        input_->ReadEpoch(epoch, header);
        DropUnmeasurableValues(epoch);
        if (RepeatsLastEpoch(*epoch)) {
            // The reader must still advance here, or the loop would meet the same epoch again
            // without end.
            input_->NextEpoch(false);
            continue;
        }
        if ((header->flags & ObsHeader::kMarker) && header->markerKind == ObsHeader::kMarkerMoving) {
            if (containerMovingKind >= 0) {
                if (!traits.movingMarkerStartsSite) header->markerKind = containerMovingKind;
            } else if (traits.movingMarkerStartsSite) {
                header->markerKind = ObsHeader::kMarkerNewSite;
            }
        }
        if (rawOutput && traits.movingMarkerStartsSite && !RawOutputSiteSteps(header, traits.dropsAntennaToRawSet)) {
            eventFailed_ = true;
            break;
        }
        // Raw output gets a position for every epoch, RINEX only where the input gave none. This
        // runs before unused systems are dropped, so it still has their satellites.
        if (rawOutput || !epoch->hasPosition) ApproximatePosition(epoch, traits.weightedPositions);
        DropUnusedSystems(epoch);
        if (handheld) ClearPhases(epoch);
        // Only written epochs with satellites count. The branches use this number to decide
        // whether the file is kept, so event records alone do not make it worth keeping.
        if (output_->WriteEpoch(epoch, header) && epoch->satCount > 0) ++epochsWritten_;
        if (rawOutput && (header->flags & ObsHeader::kMarker)) {
            if (header->markerKind == ObsHeader::kMarkerEvent) {
                // An event record is followed by one that puts the site back.
                header->markerKind = rememberedMarkerKind_;
                StrCopyN(header->markerName, rememberedMarkerName_.c_str(), ObsHeader::kTextSize);
                StrCopyN(header->markerNumber, rememberedMarkerNumber_.c_str(), ObsHeader::kTextSize);
                header->flags = 0x7;
                // With no satellites the second record carries only the header. After site A and
                // an event X it restores A, since the event itself is never remembered.
                epoch->satCount = 0;
                output_->WriteEpoch(epoch, header);
            } else {
                rememberedMarkerKind_ = header->markerKind;
                rememberedMarkerName_ = header->markerName;
                rememberedMarkerNumber_ = header->markerNumber;
            }
        }
        input_->NextEpoch(false);
        SetStageValueFromInput();
        SendProgress();
    }
    AddDropped(droppedBefore);
}
