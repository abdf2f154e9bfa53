// Solution segments and static periods of the smoothing passes, and the
// engine's per-epoch entry points to them.

#include "rtk/solution_segments.h"

#include <cmath>
#include <memory>

#include "filter/kf_state.h"
#include "rtk/dgps_processor.h"

namespace {

// Statuses below this keep bias-filter snapshots at their ends (fixed, or
// fixed with ambiguities left).
constexpr int kSnapshotBelow = 2;
constexpr int kFixed = 0;
constexpr int kFixedLeft = 1;
// Lies above kFixedLeft, so the backward search in RelabelShort stops at a rejected segment.
constexpr int kRejected = 6;

// Reuses the filter the target already owns and allocates one only the first time. A null source
// leaves an earlier snapshot in place.
template <typename Filter>
void Snapshot(std::unique_ptr<Filter>& target, const Filter* source)
{
    if (!source) return;
    if (target)
        *target = *source;
    else
        target = std::make_unique<Filter>(*source);
}

// Copies the live bias filters to one end of the segment. Sources are null when the files hold no
// SBAS or GLONASS navigation data, and those snapshots are then left as they are.
void TakeSnapshots(SolutionSegment& s, bool endSide, const SegmentBiasSources& b)
{
    Snapshot(endSide ? s.sbasEnd : s.sbasStart, b.sbas);
    Snapshot(endSide ? s.glnCodeEndL1 : s.glnCodeStartL1, b.glnCodeL1);
    Snapshot(endSide ? s.glnCodeEndL2 : s.glnCodeStartL2, b.glnCodeL2);
    Snapshot(endSide ? s.glnCarrEndL1 : s.glnCarrStartL1, b.glnCarrL1);
    Snapshot(endSide ? s.glnCarrEndL2 : s.glnCarrStartL2, b.glnCarrL2);
}

// A side without a snapshot does not clear the one the target holds.
template <typename Filter>
void CopyIfPresent(std::unique_ptr<Filter>& target, const std::unique_ptr<Filter>& source)
{
    if (source) Snapshot(target, source.get());
}

// The end (or start) side of a segment as another segment has it.
void TakeSide(SolutionSegment& s, const SolutionSegment& from, bool endSide)
{
    if (endSide) {
        s.end = from.end;
        s.endNeighbour = from.endNeighbour;
        s.endStatePosition = from.endStatePosition;
        s.endInitialised = from.endInitialised;
        CopyIfPresent(s.sbasEnd, from.sbasEnd);
        CopyIfPresent(s.glnCodeEndL1, from.glnCodeEndL1);
        CopyIfPresent(s.glnCodeEndL2, from.glnCodeEndL2);
        CopyIfPresent(s.glnCarrEndL1, from.glnCarrEndL1);
        CopyIfPresent(s.glnCarrEndL2, from.glnCarrEndL2);
    } else {
        s.start = from.start;
        s.startNeighbour = from.startNeighbour;
        s.startStatePosition = from.startStatePosition;
        s.startInitialised = from.startInitialised;
        CopyIfPresent(s.sbasStart, from.sbasStart);
        CopyIfPresent(s.glnCodeStartL1, from.glnCodeStartL1);
        CopyIfPresent(s.glnCodeStartL2, from.glnCodeStartL2);
        CopyIfPresent(s.glnCarrStartL1, from.glnCarrStartL1);
        CopyIfPresent(s.glnCarrStartL2, from.glnCarrStartL2);
    }
}

// Seconds from start to end, 0 for a segment of a single epoch.
double Span(const SolutionSegment& s) { return s.end - s.start; }

// Inverse of a symmetric 3 × 3 matrix m (xx, yy, zz, xy, yz, xz).  A
// determinant that is not positive gets 1e-4 added to the diagonal once;
// false when it stays so.
bool InvertSym3(const double in[6], double out[6])
{
    // A copy, so that the addition to the diagonal does not reach the caller's matrix.
    double m[6] = {in[0], in[1], in[2], in[3], in[4], in[5]};
    auto det = [&m] {
        return m[0] * (m[1] * m[2] - m[4] * m[4]) - m[3] * (m[3] * m[2] - m[4] * m[5]) +
               m[5] * (m[3] * m[4] - m[1] * m[5]);
    };
    double d = det();
    // Written as a negation so that a NaN determinant fails too. An all-zero matrix passes the
    // second try: its diagonal becomes 1e-4, the determinant 1e-12, and the inverse has 1e4 on the
    // diagonal.
    if (!(d > 0.0)) {
        for (int k = 0; k < 3; ++k) m[k] += 1e-4;
        d = det();
        if (!(d > 0.0)) return false;
    }
    // Cofactors over the determinant, in the same element order as the input.
    out[0] = (m[1] * m[2] - m[4] * m[4]) / d;
    out[1] = (m[0] * m[2] - m[5] * m[5]) / d;
    out[2] = (m[0] * m[1] - m[3] * m[3]) / d;
    out[3] = (m[5] * m[4] - m[3] * m[2]) / d;
    out[4] = (m[3] * m[5] - m[0] * m[4]) / d;
    out[5] = (m[3] * m[4] - m[1] * m[5]) / d;
    return true;
}

// A compare.bin covariance (xx, xy, xz, yy, yz, zz) in the period's order.
void FromRecordOrder(const double c[6], double out[6])
{
    // The diagonal has to come first, because InvertSym3 adds its 1e-4 to the first three
    // elements.
    out[0] = c[0];
    out[1] = c[3];
    out[2] = c[5];
    out[3] = c[1];
    out[4] = c[4];
    out[5] = c[2];
}

void MulSym3(const double m[6], const double v[3], double out[3])
{
    out[0] = m[0] * v[0] + m[3] * v[1] + m[5] * v[2];
    out[1] = m[3] * v[0] + m[1] * v[1] + m[4] * v[2];
    out[2] = m[5] * v[0] + m[4] * v[1] + m[2] * v[2];
}

double Distance(const double a[3], const double b[3])
{
    return std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) + (a[2] - b[2]) * (a[2] - b[2]));
}

}  // namespace

// Drops only what the pass itself builds up. The finished list and the replayed segment stay,
// since a following pass works from them.
void SolutionSegmentBook::StartPass()
{
    segments.clear();
    current = SolutionSegment();
}

// While a replaying pass is in a fixed stretch, that stretch is taken over whatever status the
// epoch has; otherwise the status decides where segments begin and end.
bool SolutionSegmentBook::Update(const GpsTime& t, int status, const KfState& working, const KfState& backup,
                                 bool initialised, const SegmentContext& context)
{
    if (context.replaying && replayed.state == kFixed) return UpdateReplayed(t, working, backup, context);
    return UpdateNormal(t, status, working, backup, initialised, context);
}

// Called before the current segment is closed, with the status of the epoch that ends it. With a
// stability time of 60 s, a fixed segment of 20 s followed by status 1 becomes status 1 itself, so
// UpdateNormal then extends it instead of closing it.
void SolutionSegmentBook::RelabelShort(int status, double stabilityTime)
{
    int& s = current.state;
    const bool shortSpan = Span(current) < stabilityTime;
    if (status != kFixed && s == kFixed && shortSpan) s = kFixedLeft;
    // Runs after the downgrade above, so a short segment that was fixed a moment ago can end up
    // rejected in the same call.
    if (status > kFixedLeft && s < kSnapshotBelow && shortSpan) {
        if (segments.empty()) {
            s = kRejected;
            return;
        }
        // A short fixed stretch right after a rejected one is not trusted,
        // nor is anything since the last rejected one when all of it is short.
        int last = static_cast<int>(segments.size()) - 1;
        while (last >= 0 && segments[static_cast<std::size_t>(last)].state <= kFixedLeft) --last;
        // The search stops at the last closed segment that is neither fixed nor nearly fixed, or
        // at -1 when there is none; last + 1 is then the first segment of the list.
        if (last == static_cast<int>(segments.size()) - 1) {
            s = kRejected;
        } else if (current.end - segments[static_cast<std::size_t>(last + 1)].start < stabilityTime) {
            s = kRejected;
            // The relabelled entries stay separate in the list; only the current segment can merge
            // with the last of them when it is closed.
            for (std::size_t k = static_cast<std::size_t>(last + 1); k < segments.size(); ++k)
                segments[k].state = kRejected;
        }
    }
}

// Appends the state kept from the previous epoch and returns the offset where it begins, or -1 on
// failure. With formSegment the backup state follows directly, so a reader of such a record has to
// expect two states in a row.
int32_t SolutionSegmentBook::WriteLatest(const SegmentContext& context)
{
    std::FILE* f = context.stateFile;
    // A replaying pass also reads from this file, which leaves the position somewhere inside it;
    // writing there would overwrite stored states.
    if (context.replaying && std::fseek(f, 0, SEEK_END) != 0) return -1;
    const long p = std::ftell(f);
    // Segments keep their offsets as 32-bit values, so a file beyond that range cannot be referred
    // to.
    if (p < 0 || p > INT32_MAX) return -1;
    if (!context.latest || !context.latest->Write(f)) return -1;
    if (context.formSegment && (!context.latestBackup || !context.latestBackup->Write(f))) return -1;
    return static_cast<int32_t>(p);
}

// Completes the side the pass is moving towards, the end when time increases and the start
// otherwise, and then adds the segment to the list. A failed write only makes the result false:
// the segment is still listed, with the state position it had before.
bool SolutionSegmentBook::CloseCurrent(const SegmentContext& context)
{
    bool ok = true;
    const bool endSide = context.increasing;
    const int s = current.state;
    if (context.stateFile && context.writable) {
        int32_t p = -1;
        // This fixed stretch ends where the earlier list's last one does, so its state is already
        // in the file and its offset is used again instead of writing another copy.
        if (context.replaying && s == kFixed && !finished.empty() && finished.back().state == kFixed &&
            finished.back().end == current.end) {
            p = finished.back().endStatePosition;
        } else {
            p = WriteLatest(context);
            if (p < 0) ok = false;
        }
        if (p >= 0) (endSide ? current.endStatePosition : current.startStatePosition) = p;
    }
    (endSide ? current.endInitialised : current.startInitialised) = lastEpochInitialised;
    if (s < kSnapshotBelow) TakeSnapshots(current, endSide, context.biases);

    // Neighbours of equal state become one segment, which happens when RelabelShort has changed
    // the current state to that of the last entry. The merged entry keeps its near side and takes
    // over the far one.
    if (segments.empty() || segments.back().state != s) {
        segments.push_back(current);
    } else {
        SolutionSegment& last = segments.back();
        if (endSide) {
            last.end = current.end;
            last.endStatePosition = current.endStatePosition;
            last.endInitialised = current.endInitialised;
        } else {
            last.start = current.start;
            last.startStatePosition = current.startStatePosition;
            last.startInitialised = current.startInitialised;
        }
        if (s < kSnapshotBelow) TakeSnapshots(last, endSide, context.biases);
    }
    return ok;
}

bool SolutionSegmentBook::UpdateNormal(const GpsTime& t, int status, const KfState& working, const KfState& backup,
                                       bool initialised, const SegmentContext& context)
{
    bool ok = true;
    // A pass's first epoch only opens its first segment.
    const bool open = current.start.IsValid() && current.end.IsValid();
    // May change current.state, which is why the next test compares it with the status again.
    if (open && status != current.state) RelabelShort(status, context.stabilityTime);
    if (open && status == current.state) {
        // The neighbours are the epochs next to the two ends, inside the segment. After epochs 10,
        // 11 and 12 of a forward pass, start is 10, end is 12 and both neighbours are 11.
        // FollowSegments uses them to recognise the second epoch of a stretch.
        if (current.end < t) {
            current.endNeighbour = current.end;
            current.end = t;
            if (!current.startNeighbour.IsValid()) current.startNeighbour = t;
        } else {
            current.startNeighbour = current.start;
            current.start = t;
            if (!current.endNeighbour.IsValid()) current.endNeighbour = t;
        }
    } else {
        // Has to come before the latest state is replaced below, because the closing segment is
        // written with the state of the epoch before this one.
        if (open) ok = CloseCurrent(context);
        SolutionSegment next;
        next.start = t;
        next.end = t;
        next.state = status;
        if (context.stateFile && context.writable) {
            // The new segment's ends are this epoch's states, written now.
            std::FILE* f = context.stateFile;
            long p = -1;
            if (!context.replaying || std::fseek(f, 0, SEEK_END) == 0) p = std::ftell(f);
            if (p < 0 || p > INT32_MAX || !working.Write(f) || (context.formSegment && !backup.Write(f))) {
                ok = false;
            } else {
                // Both ends share one record until CloseCurrent writes a state for the far side.
                next.startStatePosition = static_cast<int32_t>(p);
                next.endStatePosition = static_cast<int32_t>(p);
            }
        }
        next.startInitialised = lastEpochInitialised;
        next.endInitialised = lastEpochInitialised;
        // Both ends get snapshots at once, so a segment of a single epoch is complete; closing it
        // refreshes the far side.
        if (status < kSnapshotBelow) {
            TakeSnapshots(next, false, context.biases);
            TakeSnapshots(next, true, context.biases);
        }
        current = next;
    }
    // Kept for the next call, which may have to close the segment at this epoch.
    if (context.latest) context.latest->CopyFrom(working);
    if (context.formSegment && context.latestBackup) context.latestBackup->CopyFrom(backup);
    lastEpochInitialised = initialised ? 1 : 0;
    return ok;
}

// Takes the segment from the earlier pass instead of building it epoch by epoch. Repeated calls
// within one stretch assign the same far side again and change nothing more.
bool SolutionSegmentBook::UpdateReplayed(const GpsTime& t, const KfState& working, const KfState& backup,
                                         const SegmentContext& context)
{
    bool ok = true;
    const bool open = current.start.IsValid() && current.end.IsValid();
    // A pass that begins inside a fixed stretch has no segment of its own
    // yet: it takes the whole stretch, not one side of it, or the stretch
    // would be lost with the next segment.
    if (current.state != kFixed || !open) {
        if (open) ok = CloseCurrent(context);
        current = replayed;
    } else {
        // The current segment is already fixed, so it keeps its near side and only reaches on to
        // the far side of the replayed stretch.
        TakeSide(current, replayed, context.increasing);
    }
    if (context.latest) context.latest->CopyFrom(working);
    if (context.formSegment && context.latestBackup) context.latestBackup->CopyFrom(backup);
    if (context.stateFile) {
        // At an end of the fixed stretch its own saved states replace the
        // epoch's; between its ends nothing is read.
        int32_t p = -1;
        // For a stretch from 100 to 200, an epoch at 200 loads the end state, one at 100 the start
        // state, and one at 150 nothing. A negative position means no stored state and is not a
        // failure.
        if (!(current.end > t))
            p = current.endStatePosition;
        else if (!(current.start < t))
            p = current.startStatePosition;
        if (p >= 0 && (std::fseek(context.stateFile, p, SEEK_SET) != 0 || !context.latest ||
                       !context.latest->Read(context.stateFile) ||
                       (context.formSegment && (!context.latestBackup || !context.latestBackup->Read(context.stateFile)))))
            ok = false;
    }
    return ok;
}

// Returns true only when the period is kept and finished, which tells the caller to start a new
// entry after it.
bool StaticPeriodList::CloseLast(const GpsTime& previousTime, bool unitFactor)
{
    if (periods.empty() || periods.back().moving) return false;
    StaticPeriod& last = periods.back();
    // Absolute, because time runs backwards in a backward pass.
    const double span = std::fabs(previousTime - last.start);
    // Both limits are strict: with data every second, a period from 0 to 5 s is dropped and one
    // from 0 to 6 s with 7 epochs is kept.
    if (span > 5.0 && last.count > 5) {
        double inverse[6];
        if (InvertSym3(last.information, inverse)) {
            // The covariance-weighted mean replaces the running one, and information holds a
            // covariance from here on.
            MulSym3(inverse, last.sums, last.mean);
            // Without the unit factor the covariance grows with the number of epochs: 301 epochs
            // over 300 s give 301 * 300 / 600 = 150.5.
            const double e = unitFactor ? 1.0 : last.count * 300.0 / (span + 300.0);
            for (int k = 0; k < 6; ++k) last.information[k] = inverse[k] * e;
            return true;
        }
        // Left open: its information cannot be inverted.
        return false;
    }
    // A period that is too short leaves no trace: a sole entry goes back to its bare start time,
    // otherwise the entry before it becomes the last again.
    if (periods.size() == 1) {
        last = StaticPeriod{last.start};
    } else {
        periods.pop_back();
    }
    return false;
}

void StaticPeriodList::Update(const Epoch& previous, const Epoch& current, double threshold, bool unitFactor)
{
    bool still = false;
    if (previous.time.IsValid()) {
        // The receiver stands still when its speed between the two epochs is below the threshold.
        // The test for a positive step comes before the division, and a gap of 120 s or more never
        // counts as still.
        const double dt = std::fabs(current.time - previous.time);
        still = dt < 120.0 && dt > 0.0 && Distance(previous.position, current.position) / dt < threshold;
    }
    const bool moving = periods.empty() || periods.back().moving;
    // An open period also ends when the position leaves its mean by the threshold, now taken as a
    // distance, so a slow drift that passes the speed test is still noticed.
    if (periods.empty() || (moving && !still) ||
        (!moving && (!still || Distance(current.position, periods.back().mean) >= threshold))) {
        if (periods.empty()) {
            periods.push_back(StaticPeriod{current.time});
        } else if (!moving) {
            // Closed at the previous epoch, the last one that belonged to the period.
            if (CloseLast(previous.time, unitFactor)) periods.push_back(StaticPeriod{current.time});
        }
        return;
    }

    if (moving) {
        // The period starts at the previous epoch.
        StaticPeriod start{previous.time, 0};
        for (int k = 0; k < 3; ++k) start.mean[k] = previous.position[k];
        double cov[6], n[6];
        FromRecordOrder(previous.covariance, cov);
        // If the covariance cannot be inverted, count stays 0 and the update below replaces the
        // mean entirely with the current position.
        if (InvertSym3(cov, n)) {
            MulSym3(n, previous.position, start.sums);
            for (int k = 0; k < 6; ++k) start.information[k] = n[k];
            start.count = 1;
        }
        // The only entry began at this very epoch, so nothing lies before the static period and
        // the entry is replaced.
        if (periods.size() == 1 && periods.back().start == previous.time)
            periods.back() = start;
        else
            periods.push_back(start);
    }
    StaticPeriod& p = periods.back();
    const double n = p.count;
    // Plain running mean for the distance test while the period is open: a mean of 10.0 over 3
    // epochs and a new value of 10.4 give 10.1.
    for (int k = 0; k < 3; ++k) p.mean[k] = p.mean[k] * n / (n + 1.0) + current.position[k] / (n + 1.0);
    double cov[6], info[6];
    FromRecordOrder(current.covariance, cov);
    // An epoch whose covariance cannot be inverted still counts in the running mean and in count,
    // but adds nothing to the weighted sums.
    if (InvertSym3(cov, info)) {
        double np[3];
        MulSym3(info, current.position, np);
        for (int k = 0; k < 3; ++k) p.sums[k] += np[k];
        for (int k = 0; k < 6; ++k) p.information[k] += info[k];
    }
    ++p.count;
}

bool DGPSProcessor::UpdateSolutionSegments(const GpsTime& t, int status, const KfState& working,
                                           const KfState& backup, bool initialised)
{
    SegmentContext c;
    // A true direction means a backward pass.
    c.increasing = !data_->direction;
    c.formSegment = settings.options.formSegment;
    c.replaying = replaying;
    c.stabilityTime = settings.segmentStabilityTime;
    c.stateFile = smoothedState_.f;
    c.writable = smoothedWritable;
    c.latest = &segmentState;
    c.latestBackup = &segmentBackup;
    // Sources stay null without the navigation data, which makes the snapshot functions skip those
    // filters.
    if (filesHaveSbasNav) c.biases.sbas = &solver_->waasBias;
    if (filesHaveGlonassNav) {
        c.biases.glnCodeL1 = &solver_->glnCode1Bias;
        c.biases.glnCodeL2 = &solver_->glnCode2Bias;
        c.biases.glnCarrL1 = &solver_->glnCarr1Bias;
        c.biases.glnCarrL2 = &solver_->glnCarr2Bias;
    }
    return segmentBook.Update(t, status, working, backup, initialised, c);
}

// Returns whether the epoch was used, not whether a period was found. A skipped epoch leaves the
// stored record alone, so the next one used is compared with the last one used, across the gap.
bool DGPSProcessor::UpdateStaticPeriods(int pass, const EpochSolution& current, const EpochSolution& stored,
                                        const CompareRecord& record)
{
    constexpr int kNoCode = 3;
    if (!settings.adaptiveStaticDetection || pass != 1 || record.status == kNoCode) return false;
    // The tenfold tighter limit needs both at least four passes and useSegment.
    const double threshold = settings.passes.passCount >= 4 && settings.options.useSegment ? 0.015 : 0.15;
    StaticPeriodList::Epoch previous{lastStaticDetection, {}, {}};
    StaticPeriodList::Epoch now{record.time, {}, {}};
    for (int k = 0; k < 3; ++k) {
        previous.position[k] = lastRecord.record.afterFix[k];
        now.position[k] = record.afterFix[k];
    }
    for (int k = 0; k < 6; ++k) {
        previous.covariance[k] = lastRecord.record.covariance[k];
        now.covariance[k] = record.covariance[k];
    }
    staticPeriods.Update(previous, now, threshold, settings.solver.main.fixingReliability != 0);
    // Stored only after the update, which takes its previous epoch from these fields.
    lastRecord.current = current;
    lastRecord.stored = stored;
    lastRecord.record = record;
    lastStaticDetection = record.time;
    return true;
}
