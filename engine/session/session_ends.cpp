// A file's session frame: its state reset, its still occupations placed on
// the adjusted stations, the network corrections taken in, and its segments
// cut again at the session's end.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

#include "session/dense_matrix.h"
#include "session/observation_store.h"
#include "session/single_difference.h"
#include "session/session_stage.h"
#include "session/station_table.h"

namespace {

using Segments = std::vector<std::unique_ptr<OccupationSegment>>;

// An epoch correction this large (m², 100 m) is not trusted: the rest of
// that solve is left out.
constexpr double kMaxSquaredCorrection = 10000.0;

// Re-cutting: a span faster than this ratio moves; one whose ratio times the
// divisor cubed stays below kStillRatio stands still.
constexpr double kMovingRatio = 0.2;
constexpr double kStillRatio = 0.01;
// A previous span slower than this lets a one-epoch moving piece stand.
constexpr double kSlowPreviousRatio = 0.3;
// A still stretch this short (s) may be taken into the moving one around it.
constexpr double kShortStill = 70.0;
// Longer spans (s) are counted at half their length in the speed.
constexpr double kLongSpan = 240.0;
// In a moving file, spans this long (s) or longer are never taken as still.
constexpr double kMovingFileLongSpan = 5.0;
// Speed divisors: single-frequency files, dual-frequency ones whose short
// stops stay static, the others.
constexpr double kSingleFrequencyDivisor = 2.1;
constexpr double kKeepStaticDivisor = 1.0;
constexpr double kDualFrequencyDivisor = 2.0;

constexpr int32_t kStill = 0;
constexpr int32_t kSlow = 1;

bool IsStill(const OccupationSegment& s) { return s.type == 0 || s.type == 3; }

// The session's stations sit on the segments that are still without doubt.
bool IsStation(const OccupationSegment& s, const StationTable& stations)
{
    return s.type == kStill && s.stationIndex >= 0 && s.stationIndex < stations.Count();
}

// Epoch times differ by whole milliseconds; a difference of seconds of week
// carries rounding that an exact comparison would take for a new interval.
bool SameInterval(double a, double b) { return std::llround(a * 1000.0) == std::llround(b * 1000.0); }

bool Holds(const OccupationSegment& s, int32_t epoch) { return s.firstEpoch <= epoch && epoch <= s.lastEpoch; }

// The segment cursor moved forward from `from` to the first segment whose
// last epoch is not before epoch; it stops at the last segment.
int32_t SegmentCursorAt(const Segments& segments, int32_t from, int32_t epoch)
{
    const auto count = static_cast<int32_t>(segments.size());
    int32_t i = std::clamp(from, 0, std::max(count - 1, 0));
    while (i + 1 < count && segments[static_cast<std::size_t>(i)]->lastEpoch < epoch) ++i;
    return i;
}

double Distance(const double a[3], const double b[3])
{
    return std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) + (a[2] - b[2]) * (a[2] - b[2]));
}

// The next epoch from `from` on that the session solved; -1 when none.
int32_t NextSolved(const PreProcObservations& obs, int32_t from)
{
    const auto count = static_cast<int32_t>(obs.epochs.size());
    for (int32_t i = std::max(from, 0); i < count; ++i)
        if (obs.epochs[static_cast<std::size_t>(i)]->code == session::kSessionSolution) return i;
    return -1;
}

// One pair of consecutive solved epochs j < c.
struct Span {
    int32_t j;
    int32_t c;
    double dt;      // s, long spans halved
    double ratio;   // distance / (divisor * dt)
};

// The segments cut again along the solved epochs.  `under` is the segment
// under construction; the cursor is the store's segment cursor.
class SegmentCut {
public:
    SegmentCut(PreProcObservations& obs, double divisor) : obs_(obs), segments_(obs.segments), divisor_(divisor) {}

    // Walks the solved epochs; false when not one pair was taken.
    bool Walk();
    // The segments after the one under construction trimmed and short
    // pieces absorbed, the list ending at end.
    void CleanUp(int32_t end);

private:
    OccupationSegment& At(int32_t i) { return *segments_[static_cast<std::size_t>(i)]; }
    int32_t Count() const { return static_cast<int32_t>(segments_.size()); }
    double Duration(const OccupationSegment& s) const;
    bool FewEpochs(const OccupationSegment& s) const { return s.lastEpoch - s.firstEpoch < 2; }

    // The ratio kept as the previous one for the next span.
    double Decide(const Span& span);
    void Moving(const Span& span);
    void Still(const Span& span);
    void Other(const Span& span);
    void Keep(int32_t type, bool confirmed, int32_t c);
    // retyped / inserted: the confirmed flag the segment of type gets.
    void Change(int32_t type, int32_t s, int32_t c, bool retyped, bool inserted);

    void Erase(int32_t from, int32_t to);
    void TrimAfterUnder();
    void AbsorbShortStills();
    void AbsorbEmpty();

    PreProcObservations& obs_;
    Segments& segments_;
    const double divisor_;
    int32_t under_ = -1;
    double previousDt_ = 0.0;
    double previousRatio_ = 0.0;
};

double SegmentCut::Duration(const OccupationSegment& s) const
{
    const auto last = static_cast<int32_t>(obs_.epochs.size()) - 1;
    const auto at = [&](int32_t i) { return obs_.epochs[static_cast<std::size_t>(std::clamp(i, 0, last))]->time; };
    return at(s.lastEpoch) - at(s.firstEpoch);
}

bool SegmentCut::Walk()
{
    int32_t& cursor = obs_.segmentCursor;
    cursor = 0;
    for (int32_t j = NextSolved(obs_, 0), c = NextSolved(obs_, j + 1); j >= 0 && c >= 0;
         j = c, c = NextSolved(obs_, c + 1)) {
        cursor = SegmentCursorAt(segments_, cursor, j);
        if (!Holds(At(cursor), j)) {
            if (At(cursor).lastEpoch < j) break;   // the segments end before the solved epochs
            continue;
        }
        const PreProcEpoch& a = *obs_.epochs[static_cast<std::size_t>(j)];
        const PreProcEpoch& b = *obs_.epochs[static_cast<std::size_t>(c)];
        double dt = b.time - a.time;
        if (!(dt > 0.0)) continue;
        if (dt > kLongSpan) dt /= 2.0;
        if (under_ < 0) {
            under_ = cursor;
            previousDt_ = dt;
        }
        const Span span{j, c, dt, Distance(a.solution, b.solution) / (divisor_ * dt)};
        const double ratio = Decide(span);
        previousDt_ = dt;
        previousRatio_ = ratio;
    }
    return under_ >= 0;
}

double SegmentCut::Decide(const Span& span)
{
    if (span.ratio >= kMovingRatio) {
        Moving(span);
        return span.ratio;
    }
    const double still = span.ratio * divisor_ * divisor_ * divisor_;
    if (still < kStillRatio && !(obs_.movingFile && span.dt >= kMovingFileLongSpan)) Still(span);
    else Other(span);
    return still;
}

void SegmentCut::Moving(const Span& span)
{
    OccupationSegment& s = At(under_);
    const bool shortStill = IsStill(s) && Duration(s) <= kShortStill;
    if (!IsStill(s) || (!obs_.keepStaticOccupations && shortStill)) {
        Keep(kSlow, true, span.c);
        return;
    }
    int32_t start = span.j;
    if (SameInterval(span.dt, previousDt_) && (!s.confirmed || shortStill)) {
        // A still stretch not yet borne out keeps this span until the next
        // one at the same rate confirms the move.
        s.confirmed = false;
        start = span.c;
    }
    Change(kSlow, start, span.c, true, true);
}

void SegmentCut::Still(const Span& span)
{
    OccupationSegment& s = At(under_);
    if (IsStill(s) && s.confirmed) {
        Keep(kStill, true, span.c);
        return;
    }
    if (!IsStill(s) && FewEpochs(s) && previousRatio_ < kSlowPreviousRatio) {
        s.type = kStill;
        s.confirmed = false;
    }
    Change(kStill, span.j, span.c, true, true);
}

void SegmentCut::Other(const Span& span)
{
    OccupationSegment& s = At(under_);
    const bool keep = IsStill(s) ? (!s.confirmed || Duration(s) <= kShortStill)
                                 : (FewEpochs(s) && previousRatio_ < kSlowPreviousRatio);
    if (keep) Keep(kStill, false, span.c);
    else Change(kStill, span.j, span.c, s.confirmed, false);
}

void SegmentCut::Keep(int32_t type, bool confirmed, int32_t c)
{
    int32_t& cursor = obs_.segmentCursor;
    if (cursor > under_ + 1) {
        Erase(under_ + 1, cursor);
        cursor = under_ + 1;
    }
    OccupationSegment& s = At(under_);
    s.type = type;
    s.confirmed = confirmed;
    s.lastEpoch = c;
    if (under_ + 1 < Count()) At(under_ + 1).firstEpoch = c;
}

void SegmentCut::Change(int32_t type, int32_t s, int32_t c, bool retyped, bool inserted)
{
    OccupationSegment& u = At(under_);
    const bool joinsBefore = under_ > 0 && IsStill(At(under_ - 1)) == IsStill(u) &&
                             At(under_ - 1).confirmed == u.confirmed;
    if (u.firstEpoch == s || joinsBefore) {
        u.type = type;
        u.confirmed = retyped;
        u.firstEpoch = s;
        u.lastEpoch = std::max(u.lastEpoch, c);
        if (under_ > 0) At(under_ - 1).lastEpoch = s;
        return;
    }
    auto next = std::make_unique<OccupationSegment>();
    next->type = type;
    next->confirmed = inserted;
    next->firstEpoch = s;
    next->lastEpoch = std::max(u.lastEpoch, c);
    next->intervalMs = u.intervalMs;
    u.lastEpoch = s;
    segments_.insert(segments_.begin() + under_ + 1, std::move(next));
    if (obs_.segmentCursor > under_) ++obs_.segmentCursor;
    ++under_;
}

void SegmentCut::Erase(int32_t from, int32_t to)
{
    segments_.erase(segments_.begin() + from, segments_.begin() + to);
}

void SegmentCut::CleanUp(int32_t end)
{
    TrimAfterUnder();
    // An unsolved tail after the last segment stays covered.
    if (!segments_.empty() && segments_.back()->lastEpoch < end) segments_.back()->lastEpoch = end;
    AbsorbShortStills();
    AbsorbEmpty();
}

void SegmentCut::TrimAfterUnder()
{
    const int32_t last = At(under_).lastEpoch;
    for (int32_t i = Count() - 1; i > under_; --i)
        if (At(i).lastEpoch <= last) Erase(i, i + 1);
    if (under_ + 1 < Count()) At(under_ + 1).firstEpoch = last;
}

void SegmentCut::AbsorbShortStills()
{
    for (int32_t i = Count() - 1; i >= 0 && Count() > 1; i = std::min(i - 1, Count() - 1)) {
        OccupationSegment& s = At(i);
        if (!IsStill(s) || s.confirmed || !FewEpochs(s)) continue;
        const bool first = i == 0;
        const bool last = i == Count() - 1;
        const bool movingBefore = !first && !IsStill(At(i - 1));
        const bool movingAfter = !last && !IsStill(At(i + 1));
        if ((first || movingBefore) && (last || movingAfter)) {
            if (last) {
                At(i - 1).lastEpoch = s.lastEpoch;
                Erase(i, i + 1);
            } else if (first) {
                At(i + 1).firstEpoch = s.firstEpoch;
                Erase(i, i + 1);
            } else {
                At(i - 1).lastEpoch = At(i + 1).lastEpoch;
                Erase(i, i + 2);
            }
        } else if (s.lastEpoch == s.firstEpoch + 1) {
            if (movingBefore) {
                At(i - 1).lastEpoch = s.lastEpoch;
                Erase(i, i + 1);
            } else if (movingAfter) {
                At(i + 1).firstEpoch = s.firstEpoch;
                Erase(i, i + 1);
            }
        }
    }
}

void SegmentCut::AbsorbEmpty()
{
    for (int32_t i = Count() - 1; i >= 0 && Count() > 1; i = std::min(i - 1, Count() - 1)) {
        const OccupationSegment& s = At(i);
        if (s.lastEpoch != s.firstEpoch) continue;
        if (i == Count() - 1) At(i - 1).lastEpoch = s.lastEpoch;
        else At(i + 1).firstEpoch = s.firstEpoch;
        Erase(i, i + 1);
    }
}

} // namespace

void PreProcObservations::BeginSession(bool firstKinematicPass)
{
    LocalParameterRegistry& r = localRegistry;
    r.total = 0;
    r.activeDimension = 0;
    for (auto& row : r.normalRows) std::fill(row.begin(), row.end(), 0.0);
    std::fill(r.rightHandSide.begin(), r.rightHandSide.end(), 0.0);
    r.localOfActiveRow.clear();
    r.activeRowOfLocal.clear();
    r.eliminated.clear();
    registeredParameters = 0;

    const bool dropArcs = movingFile && firstKinematicPass;
    for (auto& history : histories) {
        for (PhaseArcList& list : history->arcs) {
            list.referenceFile = -2;
            list.referenceValues[0] = list.referenceValues[1] = -2;
            list.current = -1;
            list.active = false;
            if (dropArcs) {
                list.arcs.clear();
                list.cursor = 0;
            }
            for (PhaseArc& arc : list.arcs) arc.localParameter = -1;
        }
    }
    for (auto& s : segments) s->localCoordinate = -1;
}

void PreProcObservations::LoadStationCoordinates(const StationTable& stations)
{
    if (epochs.empty() || segments.empty()) return;
    segmentCursor = 0;
    int32_t placed = -1;
    for (int32_t e = 0; e < static_cast<int32_t>(epochs.size()); ++e) {
        segmentCursor = SegmentCursorAt(segments, segmentCursor, e);
        OccupationSegment& s = *segments[static_cast<std::size_t>(segmentCursor)];
        if (!IsStation(s, stations)) continue;
        if (placed != segmentCursor) {
            PlaceOnStation(s, stations[s.stationIndex]);
            placed = segmentCursor;
        }
        if (!Holds(s, e)) continue;
        PreProcEpoch& epoch = *epochs[static_cast<std::size_t>(e)];
        std::copy(s.antennaPosition, s.antennaPosition + 3, epoch.solution);
        if (epoch.code != session::kNoPosition) epoch.code = session::kSessionSolution;
    }
}

namespace {

// Still segments with a coordinate triple in the solution move by it; a
// correction of more than sqrt(maxSquared) stops the walk there.  False when
// it stopped.
bool MoveStillSegments(Segments& segments, const std::vector<double>& solution, double maxSquared)
{
    const auto size = static_cast<int64_t>(solution.size());
    for (auto& s : segments) {
        const int32_t i = s->coordinateParameter;
        if (s->type != kStill || i < 0 || static_cast<int64_t>(i) + 2 >= size) continue;
        const double* d = solution.data() + i;
        if (d[0] * d[0] + d[1] * d[1] + d[2] * d[2] > maxSquared) return false;
        for (int k = 0; k < 3; ++k) {
            s->position[k] += d[k];
            s->antennaPosition[k] += d[k];
        }
    }
    return true;
}

// The unfixed arcs with a parameter in the solution add its correction; the
// entry becomes the arc's new mean offset.
void AddArcCorrections(std::vector<std::unique_ptr<SatelliteHistory>>& histories, std::vector<double>& solution)
{
    const auto size = static_cast<int64_t>(solution.size());
    for (auto& history : histories) {
        for (PhaseArcList& list : history->arcs) {
            for (PhaseArc& arc : list.arcs) {
                const int32_t k = arc.globalParameter;
                if (arc.fixed == 1 || k < 0 || k >= size) continue;
                arc.meanOffset += solution[static_cast<std::size_t>(k)];
                solution[static_cast<std::size_t>(k)] = arc.meanOffset;
            }
        }
    }
}

} // namespace

void PreProcObservations::ApplyEpochCorrections(std::vector<double>& solution)
{
    if (MoveStillSegments(segments, solution, kMaxSquaredCorrection)) AddArcCorrections(histories, solution);
}

void PreProcObservations::ApplySolution(std::vector<double>& solution)
{
    MoveStillSegments(segments, solution, std::numeric_limits<double>::infinity());
    AddArcCorrections(histories, solution);
}

void PreProcObservations::ApplyFixedSolution(const std::vector<double>& solution, const std::vector<char>& states)
{
    const auto size = static_cast<int64_t>(solution.size());
    for (auto& s : segments) {
        const int32_t i = s->coordinateParameter;
        if (s->type != kStill || i < 0 || static_cast<int64_t>(i) + 2 >= size) continue;
        for (int k = 0; k < 3; ++k) {
            s->position[k] += solution[static_cast<std::size_t>(i) + static_cast<std::size_t>(k)];
            s->antennaPosition[k] += solution[static_cast<std::size_t>(i) + static_cast<std::size_t>(k)];
        }
        s->coordinateParameter = -1;
    }
    for (auto& history : histories) {
        for (PhaseArcList& list : history->arcs) {
            for (PhaseArc& arc : list.arcs) {
                const int32_t k = arc.globalParameter;
                if (arc.fixed == 1 || k < 0 || k >= size) continue;
                arc.meanOffset = solution[static_cast<std::size_t>(k)];
                const bool fixed = static_cast<std::size_t>(k) < states.size() && states[static_cast<std::size_t>(k)] == 2;
                arc.fixed = fixed ? 1 : arc.fixed;
                arc.globalParameter = fixed ? -2 : -1;
            }
        }
    }
}

int32_t PreProcObservations::RenumberStation(int32_t coordinateIndex, int32_t station)
{
    int32_t renumbered = 0;
    if (coordinateIndex < 0) return renumbered;
    for (auto& s : segments) {
        if (s->type != kStill || s->coordinateParameter != coordinateIndex) continue;
        s->stationIndex = station;
        ++renumbered;
    }
    return renumbered;
}

void PreProcObservations::EndSession()
{
    if (segments.empty() || epochs.empty()) return;
    const double divisor = signals == 1 ? kSingleFrequencyDivisor
                           : keepStaticOccupations ? kKeepStaticDivisor
                                                   : kDualFrequencyDivisor;
    const int32_t end = segments.back()->lastEpoch;
    SegmentCut cut(*this, divisor);
    if (cut.Walk()) cut.CleanUp(end);
    segmentCursor = 0;
}

namespace {

// Arcs whose corrections both stay below this (m) and whose offsets lie
// closer than kMergeOffset after the last pass are one arc.
constexpr double kMergeCorrection = 0.01;
constexpr double kMergeOffset = 0.08;

// The local normals as a full n x n matrix and the right-hand side by active
// row.  False when the registry's rows and maps do not cover n.
bool ExpandLocalSystem(const LocalParameterRegistry& r, std::vector<double>& matrix, std::vector<double>& vector)
{
    const auto n = static_cast<std::size_t>(r.activeDimension);
    if (r.normalRows.size() < n || r.localOfActiveRow.size() < n) return false;
    matrix.assign(n * n, 0.0);
    vector.assign(n, 0.0);
    for (std::size_t i = 0; i < n; ++i) {
        const int32_t local = r.localOfActiveRow[i];
        if (r.normalRows[i].size() < i + 1 || local < 0 || static_cast<std::size_t>(local) >= r.rightHandSide.size())
            return false;
        for (std::size_t j = 0; j <= i; ++j) matrix[i * n + j] = matrix[j * n + i] = r.normalRows[i][j];
        vector[i] = r.rightHandSide[static_cast<std::size_t>(local)];
    }
    return true;
}

// Solves the local normals; the right-hand side then holds the solution of
// every local parameter, the eliminated ones solved back.  False when the
// solve fails (nothing changed).
bool SolveLocalSystem(LocalParameterRegistry& r)
{
    std::vector<double> matrix;
    std::vector<double> vector;
    if (r.activeDimension > UINT16_MAX || !ExpandLocalSystem(r, matrix, vector)) return false;
    const auto n = static_cast<uint16_t>(r.activeDimension);
    if (!(SolveNormalEquations(matrix.data(), vector.data(), n) > 0.0)) return false;
    for (std::size_t i = 0; i < n; ++i) r.rightHandSide[static_cast<std::size_t>(r.localOfActiveRow[i])] = vector[i];
    for (auto it = r.eliminated.rbegin(); it != r.eliminated.rend(); ++it)
        if (*it) (*it)->BackSubstitute(r.rightHandSide);
    return true;
}

// The solution entry of an arc's local parameter, null when it has none.
const double* LocalCorrection(const PhaseArc& arc, const std::vector<double>& solution)
{
    const int32_t k = arc.localParameter;
    if (k < 0 || static_cast<std::size_t>(k) >= solution.size()) return nullptr;
    return &solution[static_cast<std::size_t>(k)];
}

// Arc k leaves the list; the list's indices keep pointing at the same arcs.
void EraseArc(PhaseArcList& list, int32_t k)
{
    list.arcs.erase(list.arcs.begin() + k);
    if (list.current == k) list.current = -1;
    else if (list.current > k) --list.current;
    if (list.cursor > k) --list.cursor;
    list.active = list.active && list.current >= 0;
}

bool Mergeable(const PhaseArc& a, const PhaseArc& b, const std::vector<double>& solution)
{
    const double* ca = LocalCorrection(a, solution);
    const double* cb = LocalCorrection(b, solution);
    return ca != nullptr && cb != nullptr && std::fabs(*ca) < kMergeCorrection && std::fabs(*cb) < kMergeCorrection &&
           std::fabs(a.meanOffset - b.meanOffset) < kMergeOffset;
}

// Arcs of a single epoch go; neighbours that hardly moved and agree become
// one arc (the merged arc is compared with the next one too).
void TidyArcs(PhaseArcList& list, const std::vector<double>& solution)
{
    for (auto k = static_cast<int32_t>(list.arcs.size()) - 1; k >= 0; --k)
        if (list.arcs[static_cast<std::size_t>(k)].firstEpoch == list.arcs[static_cast<std::size_t>(k)].lastEpoch)
            EraseArc(list, k);
    for (int32_t k = 0; k + 1 < static_cast<int32_t>(list.arcs.size());) {
        PhaseArc& earlier = list.arcs[static_cast<std::size_t>(k)];
        const PhaseArc& later = list.arcs[static_cast<std::size_t>(k) + 1];
        if (!Mergeable(earlier, later, solution)) {
            ++k;
            continue;
        }
        earlier.lastEpoch = later.lastEpoch;
        if (list.current == k + 1) list.current = k;
        if (list.cursor == k + 1) list.cursor = k;
        EraseArc(list, k + 1);
    }
}

} // namespace

void PreProcObservations::EndPass(const SessionStage& stage)
{
    LocalParameterRegistry& r = localRegistry;
    if (r.activeDimension <= 0) return;
    // A failed solve leaves the arcs and the right-hand side as they are.
    if (!SolveLocalSystem(r)) return;
    for (auto& history : histories)
        for (PhaseArcList& list : history->arcs)
            for (PhaseArc& arc : list.arcs)
                if (const double* d = LocalCorrection(arc, r.rightHandSide)) arc.meanOffset += *d;
    if (stage.finalPass)
        for (auto& history : histories)
            for (PhaseArcList& list : history->arcs) TidyArcs(list, r.rightHandSide);
    std::fill(r.rightHandSide.begin(), r.rightHandSide.end(), 0.0);
}
