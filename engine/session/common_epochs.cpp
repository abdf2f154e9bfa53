// The walk over a session's common epochs: the epochs that at least two of
// its files observe.  Each file's epoch cursor only moves forward and every
// file joins the walk at most once, so the walk ends on any data.

#include <algorithm>

#include "session/dgps_preprocessor.h"

namespace {

bool HasEpochLeft(const PreProcObservations& store)
{
    return store.epochCursor >= 0 && store.epochCursor < static_cast<int32_t>(store.epochs.size());
}

// Only while HasEpochLeft.
const PreProcEpoch& CurrentRecord(const PreProcObservations& store)
{
    return *store.epochs[static_cast<std::size_t>(store.epochCursor)];
}

// Times are compared through their difference, so that the end of a week
// (second 604800) and the start of the next one are the same time.
bool Earlier(const GpsTime& a, const GpsTime& b) { return a - b < 0.0; }
bool SameTime(const GpsTime& a, const GpsTime& b) { return a - b == 0.0; }

bool IsPositioned(int32_t code) { return code == session::kSinglePointSolution || code == session::kSessionSolution; }

// Rewound for a walk, the cursor on the first positioned record.
void Rewind(PreProcObservations& store, const SessionStage& stage)
{
    store.SyncEpoch(stage.networkStage);
    if (HasEpochLeft(store) && !IsPositioned(CurrentRecord(store).code)) store.NextRecord(stage.staticStage);
}

} // namespace

int PreProcJob::CollectCommonEpoch()
{
    const std::size_t files = files_.size();
    sessionCandidates_.assign(files, -1);
    epochFiles_.assign(files, -1);
    joined_.assign(files, 0);
    candidateCount_ = 0;
    epochFileCount_ = 0;

    // The walk starts at the earliest data of the session's files.
    bool started = false;
    for (int i = 0; i < FileCount(); ++i) {
        if (!InSession(i)) continue;
        Rewind(Store(i), stage_);
        if (!HasEpochLeft(Store(i))) continue;
        const GpsTime& t = CurrentRecord(Store(i)).time;
        if (!started || Earlier(t, currentTime_)) currentTime_ = t;
        started = true;
    }
    ClearNetworkForWalk();

    JoinStartedFiles();
    const int filesWithEpochs = FilesWithEpochsLeft();
    if (filesWithEpochs < 2) return filesWithEpochs;
    if (candidateCount_ != 1) {
        ListEpochFiles();
        if (epochFileCount_ > 1) return epochFileCount_;
    }
    return AdvanceToCommonEpoch();
}

int PreProcJob::AdvanceToCommonEpoch()
{
    // Without a first common epoch there is no walk to go on with.
    if (joined_.size() != files_.size()) return EndWalk();
    if (stage_.networkStage) {
        // The group selection reads where each epoch's eliminations end.
        const auto eliminated = static_cast<int32_t>(network_.eliminated.size());
        std::vector<int32_t>& boundaries = network_.epochBoundaries;
        if (eliminated > 0 && (boundaries.empty() || boundaries.back() != eliminated)) boundaries.push_back(eliminated);
    }
    do {
        GpsTime earliest;
        StepCandidates(earliest);
        if (candidateCount_ >= 2) currentTime_ = earliest;
        else if (noFurtherStart_) return EndWalk();
        else currentTime_ = nextTime_;
        if (!ReachNextStart()) return 0;
        ListEpochFiles();
    } while (epochFileCount_ < 2);
    if (notify_.callback) ReportProgress();
    return epochFileCount_;
}

void PreProcJob::CloseCandidate(int i)
{
    PreProcObservations& store = Store(i);
    store.epochCursor = static_cast<int32_t>(store.epochs.size()) - 1;
    store.NextRecord(stage_.staticStage);
    if (stage_.staticStage) store.CloseEpoch(network_, stage_);
}

void PreProcJob::StepCandidates(GpsTime& earliest)
{
    bool any = false;
    for (int k = 0; k < candidateCount_;) {
        const int i = sessionCandidates_[static_cast<std::size_t>(k)];
        PreProcObservations& store = Store(i);
        if (HasEpochLeft(store) && SameTime(CurrentRecord(store).time, currentTime_)) store.NextRecord(stage_.staticStage);
        if (!HasEpochLeft(store)) {
            CloseCandidate(i);
            RemoveCandidate(k);
            continue;
        }
        const GpsTime& t = CurrentRecord(store).time;
        if (!any || Earlier(t, earliest)) earliest = t;
        any = true;
        ++k;
    }
}

bool PreProcJob::ReachNextStart()
{
    // Each round joins at least one file or ends the walk.
    while (!noFurtherStart_ && !Earlier(currentTime_, nextTime_)) {
        for (int k = 0; k < candidateCount_;) {
            const int i = sessionCandidates_[static_cast<std::size_t>(k)];
            PreProcObservations& store = Store(i);
            if (!store.epochs.empty() && !Earlier(store.epochs.back()->time, nextTime_))
                while (HasEpochLeft(store) && Earlier(CurrentRecord(store).time, nextTime_))
                    store.NextRecord(stage_.staticStage);
            if (HasEpochLeft(store) && !Earlier(CurrentRecord(store).time, nextTime_)) {
                ++k;
                continue;
            }
            CloseCandidate(i);
            RemoveCandidate(k);
        }
        currentTime_ = nextTime_;
        JoinStartedFiles();
        if (FilesWithEpochsLeft() < 2) {
            EndWalk();
            return false;
        }
        if (candidateCount_ == 1 && !noFurtherStart_) currentTime_ = nextTime_;
    }
    return true;
}

void PreProcJob::JoinStartedFiles()
{
    noFurtherStart_ = true;
    for (int i = 0; i < FileCount(); ++i) {
        if (!InSession(i) || joined_[static_cast<std::size_t>(i)] != 0 || !HasEpochLeft(Store(i))) continue;
        // A file not yet begun still rests on its first positioned record.
        const GpsTime& t = CurrentRecord(Store(i)).time;
        if (!Earlier(currentTime_, t)) {
            joined_[static_cast<std::size_t>(i)] = 1;
            sessionCandidates_[static_cast<std::size_t>(candidateCount_++)] = i;
        } else if (noFurtherStart_ || Earlier(t, nextTime_)) {
            nextTime_ = t;
            noFurtherStart_ = false;
        }
    }
}

int PreProcJob::FilesWithEpochsLeft()
{
    int count = 0;
    for (int i = 0; i < FileCount(); ++i)
        if (InSession(i) && HasEpochLeft(Store(i))) ++count;
    return count;
}

int PreProcJob::EndWalk()
{
    while (candidateCount_ > 0) {
        CloseCandidate(sessionCandidates_[0]);
        RemoveCandidate(0);
    }
    epochFileCount_ = 0;
    return 0;
}

void PreProcJob::RemoveCandidate(int position)
{
    const auto first = sessionCandidates_.begin() + position;
    std::copy(first + 1, sessionCandidates_.begin() + candidateCount_, first);
    sessionCandidates_[static_cast<std::size_t>(--candidateCount_)] = -1;
}

void PreProcJob::ListEpochFiles()
{
    epochFileCount_ = 0;
    for (int k = 0; k < candidateCount_; ++k) {
        const int i = sessionCandidates_[static_cast<std::size_t>(k)];
        PreProcObservations& store = Store(i);
        if (!HasEpochLeft(store)) continue;
        const PreProcEpoch& record = CurrentRecord(store);
        if (!SameTime(record.time, currentTime_) || !IsPositioned(record.code)) continue;
        // Joining this epoch ends the file's previous one.
        if (stage_.staticStage) store.CloseEpoch(network_, stage_);
        epochFiles_[static_cast<std::size_t>(epochFileCount_++)] = i;
    }
}

void PreProcJob::ClearNetworkForWalk()
{
    std::fill(network_.rightHandSide.begin(), network_.rightHandSide.end(), 0.0);
    std::fill(network_.timeWeights.begin(), network_.timeWeights.end(), 0.0);
    if (!stage_.networkStage) return;
    network_.Reset();
    for (int32_t s = 0; s < stations_.Count(); ++s) {
        PreProcStation& station = stations_[s];
        station.epochMark = 0;
        station.occupations.clear();
        station.parameterIndices.clear();
    }
}
