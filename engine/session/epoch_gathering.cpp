// The reading phase of a session run: all files together, epoch by epoch,
// each file's epoch positioned and handed to its observation store.

#include <cmath>

#include "session/dgps_preprocessor.h"
#include "session/epoch_table.h"

namespace {

// Latitude is the angle at the Earth's centre, not the ellipsoidal one, and the height is 0, so
// the next table takes its model delays at height 0. Setting the marker makes HasPosition true, so
// a caller whose seed fails must put the old solution back.
void SeedFromInput(SppStoredSolution& stored, const double p[3])
{
    stored.marker = kSppSolvedPosition;
    stored.count = 0;
    SppPosition& pos = stored.lastPos;
    pos.X = p[0], pos.Y = p[1], pos.Z = p[2];
    pos.lat = std::atan2(p[2], std::hypot(p[0], p[1]));
    pos.lon = std::atan2(p[1], p[0]);
    pos.h = 0.0;
    pos.clockBias = 0.0;
    pos.clockDrift = 0.0;
}

bool HasPosition(const PreProcObservations& store) { return store.solver.stored.marker == kSppSolvedPosition; }

} // namespace

// Each round prepares the epoch that the round before read, then reads the next; currentTime_ is
// therefore copied before ReadNextEpoch moves the input on. The loop ends when no file holds an
// epoch, or after a stop request, in which case the epoch just read stays unprepared.
void PreProcJob::GatherEpochs()
{
    sigmaMaxima_ = SigmaMaxima();
    int filesWithData = 0;
    do {
        currentTime_ = input_.currentTime;
        if (input_.epochAvailable) PrepareEpoch();
        filesWithData = ReadNextEpoch();
    } while (filesWithData != 0 && !StopRequested());
}

int PreProcJob::ReadNextEpoch()
{
    input_.NextEpochForward();
    if (!HasActiveFile()) return 0;
    std::vector<int> active;
    // Indexed by file, not by place in active, because NumberSession looks the numbers up through
    // the file indices.
    std::vector<int> numbers(files_.size());
    for (int i = 0; i < FileCount(); ++i) {
        numbers[static_cast<std::size_t>(i)] = files_[static_cast<std::size_t>(i)]->SessionNumber();
        if (HasEpoch(i)) active.push_back(i);
    }
    // The session counter stays 0 while reading; the sessions walk it later.
    highestSession_ = NumberSession(active, numbers, highestSession_);
    for (int i : active) files_[static_cast<std::size_t>(i)]->SetSessionNumber(numbers[static_cast<std::size_t>(i)]);
    return static_cast<int>(active.size());
}

void PreProcJob::PrepareEpoch()
{
    // Ends as a packed list: with files 0 and 2 of three holding the epoch it is {0, 2, -1} and
    // the count is 2.
    epochFiles_.assign(files_.size(), -1);
    epochFileCount_ = 0;
    for (int i = 0; i < FileCount(); ++i) {
        if (!HasEpoch(i) || files_[static_cast<std::size_t>(i)]->IsFinished()) continue;
        PrepareFileEpoch(i);
        epochFiles_[static_cast<std::size_t>(epochFileCount_++)] = i;
    }
    if (notify_.callback) ReportProgress();
}

void PreProcJob::PrepareFileEpoch(int i)
{
    PreProcFile& f = *files_[static_cast<std::size_t>(i)];
    PreProcObservations& store = f.observations;
    ReceiverSlot& slot = input_.slots[static_cast<std::size_t>(i)];
    store.solver.Reset();
    input_.PrepareSessionEpoch(i);
    if (HasPosition(store)) CorrectWithSbas(i);
    // The first epoch has no step before it.
    if (f.GetEpochCount() > 0) EstimateInterval(f.intervals, currentTime_ - store.time);
    // Raised only after the interval step, whose test must still see 0 at a file's first epoch.
    f.SetEpochCount(f.GetEpochCount() + 1);

    // Taken before the solves below, so that a position first found in this epoch can be told from
    // an older one.
    const bool hadPosition = HasPosition(store);
    BuildTable(i, true);
    store.SetEpoch(currentTime_);
    bool solved = store.LoadEpoch() != 0;
    if (!solved && f.HasSbasNav()) solved = BuildAndLoad(i, false);
    if (!solved && IsPlausibleInputPosition(slot.epoch.position)) {
        // The seed marks itself as solved; without this copy a failed attempt would leave the
        // input position behind as the file's solution.
        const SppStoredSolution saved = store.solver.stored;
        SeedFromInput(store.solver.stored, slot.epoch.position);
        solved = BuildAndLoad(i, false);
        if (!solved) store.solver.stored = saved;
    }
    // The first position came from a table without this position's delays and SBAS corrections, so
    // both are made now and the epoch is solved again, SBAS satellites included.
    if (!hadPosition && HasPosition(store)) {
        CorrectWithSbas(i);
        BuildAndLoad(i, true);
    }
    store.ProcessEpoch(slot.epoch.position[0], slot.epoch.position[1], slot.epoch.position[2]);
}

void PreProcJob::CorrectWithSbas(int i)
{
    ReceiverSlot& slot = input_.slots[static_cast<std::size_t>(i)];
    const SppPosition& p = files_[static_cast<std::size_t>(i)]->observations.solver.stored.lastPos;
    slot.sbas.CorrectEpoch(&slot.epoch, &input_.services, currentTime_, p.lat, p.lon, p.X, p.Y, p.Z);
}

int PreProcJob::BuildTable(int i, bool withSbas)
{
    const char* type = InputFile(i)->GetReceiverType();
    const EpochTableContext context{input_.ephemeris, input_.services,
                                    IsHandheldReceiver(type != nullptr ? type : ""), sigmaMaxima_};
    return BuildEpochObservations(files_[static_cast<std::size_t>(i)]->observations,
                                  input_.slots[static_cast<std::size_t>(i)].epoch, context, withSbas);
}

bool PreProcJob::BuildAndLoad(int i, bool withSbas)
{
    BuildTable(i, withSbas);
    return files_[static_cast<std::size_t>(i)]->observations.LoadEpoch() != 0;
}
