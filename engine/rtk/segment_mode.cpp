// Passes that follow the segment list of an earlier smoothing pass: fixed
// stretches are not processed again, the filter restarts at their ends from
// the states stored there, and a stored position checks the solution that
// continues from it.

#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "filter/kf_state.h"
#include "foundation/text.h"
#include "passes/epoch_source.h"
#include "rtk/dgps_processor.h"
#include "rtk/pass_context.h"

namespace {

constexpr int kFixed = 0;
constexpr int kNoSegment = -1;  // no status: the pass follows no segment
constexpr int kSnapshotBelow = 2;  // fixed and nearly fixed segments keep bias snapshots
// Epoch times come from the same files in every pass; half a millisecond
// only absorbs the rounding of their seconds.
constexpr double kSameEpoch = 5e-4;

bool Same(const GpsTime& a, const GpsTime& b) { return a.IsValid() && b.IsValid() && std::fabs(a - b) < kSameEpoch; }

template <typename Filter>
void RestoreFrom(Filter& live, const std::unique_ptr<Filter>& snapshot)
{
    if (snapshot) live = *snapshot;
}

} // namespace

bool DGPSProcessor::SegmentModeOn() const
{
    return segmentsUsed && segmentsFormed && !segmentBook.finished.empty();
}

void DGPSProcessor::AdjustForSegments(const RtkRunSettings& run, RtkEpochOverrides& overrides)
{
    if (segmentsLoaded || !SegmentModeOn()) return;
    segmentsLoaded = true;
    if (settings.options.decreaseRatioThreshold) overrides.ratioThresholdInit *= 0.5;
    if (run.multiStatic || overrides.kinematicsModel != 0) {
        overrides.stabilityInterval /= 2;
        overrides.freeStabilityInterval /= 2;
    }
    overrides.changed = true;
}

void DGPSProcessor::StartSegmentFollowing()
{
    replayedIndex = -1;
    if (!SegmentModeOn()) {
        // No stretch of this pass is kept from an earlier one: a replaying
        // pass rewrites every record.
        segmentBook.replayed = SolutionSegment();
        segmentBook.replayed.state = kNoSegment;
        return;
    }
    const std::vector<SolutionSegment>& list = segmentBook.finished;
    replayedIndex = data_->direction ? static_cast<int>(list.size()) - 1 : 0;
    segmentBook.replayed = list[static_cast<std::size_t>(replayedIndex)];
}

DGPSProcessor::SegmentTurn DGPSProcessor::FollowSegments(PassContext& c)
{
    if (c.timeline.InGap() || !SegmentModeOn()) return SegmentTurn::Process;
    RtkDataManager& dm = *data_;
    const std::vector<SolutionSegment>& list = segmentBook.finished;
    const int n = static_cast<int>(list.size());
    const bool backward = dm.direction;
    const GpsTime t = c.timeline.current;

    // Follow the list to the epoch; past either end of it nothing changes.
    int i = replayedIndex;
    if (backward && i >= 0 && i < n && segmentBook.replayed.start > t) {
        while (i >= 0 && list[static_cast<std::size_t>(i)].start > t) --i;
        replayedIndex = i;
        if (i >= 0) segmentBook.replayed = list[static_cast<std::size_t>(i)];
    } else if (!backward && i >= 0 && i < n && segmentBook.replayed.end < t) {
        while (i < n && list[static_cast<std::size_t>(i)].end < t) ++i;
        replayedIndex = i;
        if (i < n) segmentBook.replayed = list[static_cast<std::size_t>(i)];
    }

    const SolutionSegment& s = segmentBook.replayed;
    if (s.state != kFixed) return SegmentTurn::Process;

    // A fixed stretch keeps the solutions of the pass that fixed it: from
    // its second epoch on, the input is stepped over to its far end, where
    // the filter starts afresh from the state stored there.
    const GpsTime& neighbour = backward ? s.endNeighbour : s.startNeighbour;
    if (Same(t, neighbour)) {
        const GpsTime& target = backward ? s.start : s.end;
        const auto reached = [&](const GpsTime& x) {
            return backward ? x - target <= kSameEpoch : target - x <= kSameEpoch;
        };
        int skipped = 0;
        for (GpsTime now = t; !reached(now);) {
            AdvanceInput(dm, backward ? PassDirection::Backward : PassDirection::Forward);
            if (!dm.epochAvailable) break;
            ++skipped;
            now = dm.currentTime;
            if (reached(now)) break;
            // Read past, so that the slip counters see every epoch.
            dm.GetEpochPair(epochBlocks, mode);
            // The step check of the next epoch measures from the last epoch
            // stepped over, not from the start of the stretch.
            c.timeline.SteppedOver(now);
        }
        // The reset belongs to the epoch the input stands at.
        solver_->currentMs = static_cast<std::int32_t>(std::llround(dm.currentTime.GetSecOfWeek() * 1000.0));
        ResetFilter();
        if (skipped > 0 || !dm.epochAvailable) return SegmentTurn::Skipped;
    }
    const bool inside = s.start < t && t < s.end;
    const bool edge = (replayedIndex == n - 1 && Same(t, s.end)) || (replayedIndex == 0 && Same(t, s.start));
    return inside || edge ? SegmentTurn::NotProcessed : SegmentTurn::Process;
}

bool DGPSProcessor::ReadSegmentState(int32_t position, bool twice, KfState* into)
{
    std::FILE* f = smoothedState_.f;
    if (f == nullptr || position < 0 || std::fseek(f, position, SEEK_SET) != 0) return false;
    // Both records are read before anything is taken, so that a short file
    // leaves no half-read state behind.
    KfState scratch(&workspace_->arena);
    if (!scratch.Read(f) || (twice && !scratch.Read(f))) return false;
    into->CopyFrom(scratch);
    return true;
}

void DGPSProcessor::LoadSegmentBoundary(PassContext& c)
{
    const int n = static_cast<int>(segmentBook.finished.size());
    if (c.timeline.InGap() || !SegmentModeOn() || replayedIndex < 0 || replayedIndex >= n) return;
    const SolutionSegment& s = segmentBook.replayed;
    const GpsTime& t = c.timeline.current;
    const bool atStart = Same(t, s.start);
    const bool atEnd = !atStart && Same(t, s.end);
    const bool passEdge = (replayedIndex == 0 && atStart) || (replayedIndex == n - 1 && atEnd);
    if (!(atStart || atEnd) || !(s.state == kFixed || passEdge)) return;
    KfState& passState = workspace_->kfStoredState;
    if (!ReadSegmentState(atStart ? s.startStatePosition : s.endStatePosition, s.state != kFixed, &passState)) {
        Trace("\nstored segment state not read at " + text::Fixed(t.GetSecOfWeek(), 0, 2) + "\n");
        return;
    }
    PosState ps{};
    passState.GetPosition(&ps);
    c.kbiPending = true;
    RoverState& rover = solver_->roverState;
    for (int k = 0; k < 3; ++k) {
        c.kbiPosition[k] = rover.knownBaseline[k] = ps.position[k];
        c.kbiSigma[k] = rover.knownBaselineSigma[k] = ps.sigma[k];
    }
    rover.knownBaselinePending = 1;
}

void DGPSProcessor::StartSegmentFromState(const PassContext& c)
{
    const int n = static_cast<int>(segmentBook.finished.size());
    if (c.timeline.InGap() || !settings.options.initFromWholeState || !SegmentModeOn() || replayedIndex < 0 || replayedIndex >= n)
        return;
    const SolutionSegment& s = segmentBook.replayed;
    const GpsTime& t = c.timeline.current;
    const bool atStart = Same(t, s.start);
    const bool atEnd = !atStart && Same(t, s.end);
    if (!atStart && !atEnd) return;
    if (s.state >= kSnapshotBelow) {
        // A float stretch only gives the pass its first state, and only
        // after a pass that ended with a whole reset.
        const bool passEdge = data_->direction ? replayedIndex == n - 1 && atEnd : replayedIndex == 0 && atStart;
        if (!passEdge || !Listed(c.run.passes.resetRtk, c.pass - 1)) return;
    }
    KfState& passState = workspace_->kfStoredState;
    if (!ReadSegmentState(atStart ? s.startStatePosition : s.endStatePosition, s.state != kFixed, &passState)) {
        Trace("\nstored segment state not read at " + text::Fixed(t.GetSecOfWeek(), 0, 2) + "\n");
        return;
    }
    RestoreFilterState(passState);
    Trace("\ninit From State\n");
    if (s.state >= kSnapshotBelow) return;
    // The bias filters go back to where they stood with the state.
    RtkSolver& solver = *solver_;
    RestoreFrom(solver.waasBias, atStart ? s.sbasStart : s.sbasEnd);
    RestoreFrom(solver.glnCode1Bias, atStart ? s.glnCodeStartL1 : s.glnCodeEndL1);
    RestoreFrom(solver.glnCode2Bias, atStart ? s.glnCodeStartL2 : s.glnCodeEndL2);
    RestoreFrom(solver.glnCarr1Bias, atStart ? s.glnCarrStartL1 : s.glnCarrEndL1);
    RestoreFrom(solver.glnCarr2Bias, atStart ? s.glnCarrStartL2 : s.glnCarrEndL2);
}
