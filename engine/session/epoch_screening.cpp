// Epoch-to-epoch screening of a file's carrier phases: whether the receiver
// stands still, creeps or moves, where the runs of like epochs break, and
// the samples of the still epochs' phase arcs.
//
// Per satellite and signal the phase less the range from a fixed reference
// position is differenced twice in time: the first differences hold the
// receiver's clock change and motion, the second ones its clock and motion
// changes.  The spread of the second differences across the satellites,
// scaled by the intervals, tells the kind of epoch; the common clock terms
// fall into the mean.

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "foundation/sat_number.h"
#include "session/observation_store.h"
#include "session/phase_arcs.h"
#include "session/session_range.h"

namespace {

// A jump of phase against code beyond this is not followed.
constexpr double kCodePhaseJump = 200.0;   // m
// Shorter intervals are stretched, so that their noise is judged fairly.
constexpr double kShortInterval = 0.4;     // s
constexpr double kShortIntervalScale = 2.5;
// Normalised spreads (m/s²) of still and slow epochs, per unit of k; above
// kBreakSpread the run breaks.
constexpr double kStillSpread = 0.003;
constexpr double kSlowSpread = 0.015;
constexpr double kBreakSpread = 10.0;
// Intervals whose product exceeds this are reduced by sqrt(3).
constexpr double kLongIntervals = 8.0;     // s²
// A still epoch's second difference this close to the mean (per s²) gives
// an arc sample.
constexpr double kArcWindow = 0.02;
constexpr int kStartCode = -3;
constexpr int kBreakType = -4;
constexpr int kSlowType = 1;

struct Spread {
    double mean = 0.0;
    double sigma = 0.0;
};

// Population mean and spread.
Spread SpreadOf(const std::vector<double>& values)
{
    Spread s;
    if (values.empty()) return s;
    double sum = 0.0, squares = 0.0;
    for (double v : values) sum += v, squares += v * v;
    const double n = static_cast<double>(values.size());
    s.mean = sum / n;
    s.sigma = std::sqrt(std::max(squares / n - s.mean * s.mean, 0.0));
    return s;
}

// Index of the value farthest from mean.
std::size_t Farthest(const std::vector<double>& values, double mean)
{
    std::size_t far = 0;
    for (std::size_t i = 1; i < values.size(); ++i)
        if (std::fabs(values[i] - mean) > std::fabs(values[far] - mean)) far = i;
    return far;
}

double Stretched(double dt) { return dt < kShortInterval ? dt * kShortIntervalScale : dt; }

// The screening code of a normalised spread q (m/s²): still, slow,
// moving, or a break beyond kBreakSpread.
int CodeOf(double q, double k)
{
    if (q > kBreakSpread) return kBreakType;
    if (q < kStillSpread * k) return 0;
    return q < kSlowSpread * k ? 1 : 4;
}

bool IsGlonass(int satIndex) { return SatNumber::FromNumber(satIndex + 1).IsGlonass(); }

} // namespace

// One satellite signal of the screened epoch and the differences formed.
struct PreProcObservations::Difference {
    ScreeningRecord* record = nullptr;
    const EpochSatObs* obs = nullptr;
    int history = -1;
    int signal = 0;
    bool removed = false;   // an outlier of the first differences
};

int PreProcObservations::ScreenEpoch(PreProcEpoch& epoch)
{
    const bool start = previous == nullptr;
    if (start && DistanceFromReference(epoch) > session::kReseedDistance)
        std::copy(epoch.solution, epoch.solution + 3, reference);
    const double dt1 = start ? 0.0 : Stretched(epoch.time - previous->time);
    const double dt2 = secondPrevious ? Stretched(previous->time - secondPrevious->time) : dt1;

    std::array<bool, session::kSatellites> touched{};
    std::vector<Difference> differences;
    int usable = 0;
    for (const auto& obs : epoch.satellites) {
        if (!obs->IsUsable() || obs->satIndex < 0 || obs->satIndex >= session::kSatellites) continue;
        ++usable;
        HistoryOf(obs->satIndex);
        const int h = historyIndex[obs->satIndex];
        touched[static_cast<std::size_t>(h)] = true;
        const double rho = SessionRange(obs->satPosition, reference);
        for (int s = 0; s < signals && s < session::kSignals; ++s) {
            ScreeningRecord& record = screening[h][s];
            if (UpdateRecord(record, *obs, s, rho, start, dt1, dt2))
                differences.push_back({&record, obs.get(), h, s, false});
        }
    }
    // A satellite missing from the epoch starts afresh when it returns.
    for (std::size_t h = 0; h < histories.size(); ++h)
        if (!touched[h])
            for (ScreeningRecord& r : screening[h]) r = ScreeningRecord();

    int code = kStartCode;
    if (!start) {
        const bool enough = usable >= 3 && differences.size() >= 3;
        const Verdict verdict = enough ? ClassifyEpoch(differences, dt1, dt2) : Verdict{kBreakType, 0.0};
        code = verdict.code == kBreakType ? Break() : verdict.code;
        if (code == 0 && processing) AddArcSamples(epoch, differences, verdict.product);
    }
    thirdPrevious = secondPrevious;
    secondPrevious = previous;
    previous = &epoch;
    return code;
}

double PreProcObservations::DistanceFromReference(const PreProcEpoch& epoch) const
{
    const double dx = epoch.solution[0] - reference[0];
    const double dy = epoch.solution[1] - reference[1];
    const double dz = epoch.solution[2] - reference[2];
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

bool PreProcObservations::UpdateRecord(ScreeningRecord& record, const EpochSatObs& obs, int signal, double rho,
                                       bool start, double dt1, double dt2)
{
    if (!obs.HasPhaseAndCode(signal)) {
        record = ScreeningRecord();
        return false;
    }
    const double phase = obs.Phase(signal);
    const double phaseMinusCode = phase - obs.Code(signal);
    const double phaseMinusRange = phase - rho;
    double first = 0.0, second = 0.0;
    if (!start) {
        const double jump = WrapToHalfMillisecond(record.phaseMinusCode - phaseMinusCode);
        if (std::fabs(jump) <= kCodePhaseJump && record.phaseMinusRange != 0.0) {
            first = WrapToHalfMillisecond(record.phaseMinusRange - phaseMinusRange);
            if (record.firstDifference != 0.0)
                second = WrapToHalfMillisecond((dt1 * record.firstDifference - dt2 * first) / (dt1 + dt2));
        }
    }
    record.phaseMinusCode = phaseMinusCode;
    record.phaseMinusRange = phaseMinusRange;
    record.firstDifference = first;
    record.secondDifference = second;
    std::copy_backward(record.phases, record.phases + 3, record.phases + 4);
    record.phases[0] = phase;
    return first != 0.0;
}

PreProcObservations::Verdict PreProcObservations::ClassifyEpoch(std::vector<Difference>& differences, double dt1,
                                                                double dt2)
{
    RemoveFirstDifferenceOutliers(differences, dt1);
    if (!secondPrevious) return {kStartCode, 0.0};

    std::vector<Difference*> live;
    for (Difference& d : differences)
        if (!d.removed && d.record->secondDifference != 0.0) live.push_back(&d);

    const bool slow = currentSegment >= 0 && segments[static_cast<std::size_t>(currentSegment)]->type == kSlowType;
    double k = signals == 2 && solver.nUnknowns == 4 ? 1.0 : 3.0;
    bool reduced = false;
    if (!slow) {
        if (dt1 != dt2 || intervalChanged) k *= 3.0;
        if (dt1 * dt2 > kLongIntervals) {
            dt1 /= std::sqrt(3.0);
            dt2 /= std::sqrt(3.0);
            reduced = true;
        }
    }
    const double product = dt1 * dt2;
    const double threshold = product * k * kStillSpread;
    const std::size_t keepAtLeast = reduced ? 4 : 3;
    const std::size_t goOnFrom = reduced ? 5 : 4;
    const auto verdict = [&](double sigma) { return Verdict{CodeOf(sigma / product, k), product}; };

    // Each round drops the farthest second differences one by one until the
    // rest is tight; a round that finds one wild group drops it for good
    // and starts again.
    for (;;) {
        if (live.size() < 3) return {kBreakType, product};
        std::vector<double> values;
        for (const Difference* d : live) values.push_back(d->record->secondDifference);
        const double sigma = SpreadOf(values).sigma;
        if (sigma < threshold) return verdict(sigma);

        std::vector<Difference*> rest = live, dropped;
        for (;;) {
            const std::size_t far = Farthest(values, SpreadOf(values).mean);
            dropped.push_back(rest[far]);
            rest.erase(rest.begin() + static_cast<std::ptrdiff_t>(far));
            values.erase(values.begin() + static_cast<std::ptrdiff_t>(far));
            const double restSigma = SpreadOf(values).sigma;
            // The dropped entries made the spread: wild ones go for good,
            // else the rest decides when it is tight.
            if (sigma > 3.0 * restSigma && rest.size() >= keepAtLeast) {
                if (sigma > kBreakSpread * product) break;
                return verdict(restSigma < threshold ? restSigma : sigma);
            }
            const bool goOn = rest.size() >= goOnFrom && (!slow || dropped.size() < 3);
            if (!goOn) return verdict(sigma);
        }
        for (Difference* d : dropped) d->record->secondDifference = 0.0;
        live = rest;
    }
}

// While more than two remain, the first difference farthest from the mean
// goes when it lies beyond 3 sigma or, with a spread above the interval,
// when it alone makes the spread three times that of the others.
void PreProcObservations::RemoveFirstDifferenceOutliers(std::vector<Difference>& differences, double dt1)
{
    std::vector<Difference*> live;
    for (Difference& d : differences) live.push_back(&d);
    while (live.size() > 2) {
        std::vector<double> values;
        for (const Difference* d : live) values.push_back(d->record->firstDifference);
        const Spread all = SpreadOf(values);
        const std::size_t far = Farthest(values, all.mean);
        bool remove = std::fabs(values[far] - all.mean) > 3.0 * all.sigma;
        if (all.sigma > dt1) {
            values.erase(values.begin() + static_cast<std::ptrdiff_t>(far));
            remove = remove || all.sigma > 3.0 * SpreadOf(values).sigma;
        }
        if (!remove) return;
        Difference& d = *live[far];
        d.removed = true;
        d.record->firstDifference = 0.0;
        d.record->secondDifference = 0.0;
        live.erase(live.begin() + static_cast<std::ptrdiff_t>(far));
    }
}

int PreProcObservations::Break()
{
    if (processing && currentSegment >= 0) {
        segments[static_cast<std::size_t>(currentSegment)]->lastEpoch = epochCursor;
        StartSegment(epochCursor, kBreakType);
    }
    ClearPrevious();
    return kStartCode;
}

// Every steady signal of a still epoch offers phase - range - clock, the
// range taken from the epoch's own solution, to its arc.
void PreProcObservations::AddArcSamples(const PreProcEpoch& epoch, const std::vector<Difference>& differences,
                                        double product)
{
    std::vector<double> seconds;
    for (const Difference& d : differences)
        if (d.record->secondDifference != 0.0) seconds.push_back(d.record->secondDifference);
    const double mean = SpreadOf(seconds).mean;
    for (const Difference& d : differences) {
        const double second = d.record->secondDifference;
        if (second == 0.0 || !(std::fabs(second - mean) <= kArcWindow * product)) continue;
        double value = d.obs->Phase(d.signal) - SessionRange(d.obs->satPosition, epoch.solution) - epoch.solution[6];
        if (IsGlonass(d.obs->satIndex)) value -= epoch.solution[8];
        AddArcSample(histories[static_cast<std::size_t>(d.history)]->arcs[d.signal], epochCursor + 1, value);
    }
}
