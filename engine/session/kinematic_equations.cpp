// A moving file's equations in the kinematic passes, against the still
// files' records of the epoch, in normal equations of its own.

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "foundation/constants.h"
#include "session/dense_matrix.h"
#include "session/epoch_equations.h"
#include "session/observation_store.h"
#include "session/single_difference.h"

namespace {

using session::kKeyTableSize;

// Half of the 299,792.458 m that light travels in a millisecond.
constexpr double kHalfMillisecondRange = 149896.229;   // m
// Residual limits (m): code beyond them is a blunder; the last pass is strict.
constexpr double kCodeLimit = 4000.0;
constexpr double kFinalCodeLimit = 30.0;
// Mean squares (m^2) above which the worst observation leaves the epoch's
// position estimate; a phase this far off is dropped altogether.
constexpr double kCodeMeanSquare = 400.0;
// As an rms this is 0.1 m; the code limit above is 20 m and the clearing limit below about 3.2 m.
constexpr double kPhaseMeanSquare = 0.01;
constexpr double kClearPhaseMeanSquare = 10.0;
// A code solution that moves the position this far (m^2) is not believed.
constexpr double kMaxCodeMoveSquared = 90000.0;
// Clock and the three coordinates of an epoch.
constexpr int kEpochParameters = 4;
// One more than the four unknowns need, so that residuals are left over to show a bad observation.
constexpr int kPositionSatellites = 5;
// Weights: the main reference's records count, the others' barely; the
// epoch equations hold the others' code ten times lower still.
constexpr double kReferenceCodeSigma = 6.0;
// The scales are inverse sigmas, squared where they become weights: this one stands for 60,000 m
// and the next for 600,000 m, against 6 m for the main reference. Another file's code thus weighs
// 1e-8 of the reference's in the position estimate.
constexpr double kOtherPositionCodeScale = 1.6666666666666667e-05;
constexpr double kOtherCodeScale = 1.6666666666666667e-06;
// 0.03 m for the main reference's phase and 300 m for the others', again a weight ratio of 1e-8.
constexpr double kReferencePhaseScale = 33.333333333333336;
constexpr double kOtherPhaseScale = 0.0033333333333333335;
// Reached at 27 degrees of elevation; lower satellites keep this share of the phase weight in the
// position estimate.
constexpr double kMinElevationWeight = 0.3;
// Stands in for the position terms of a phase residual whose code step
// was not believed.
constexpr double kNoPositionTerm = 1e-6;

bool ValidIndex(int64_t i, std::size_t size) { return i >= 0 && static_cast<std::size_t>(i) < size; }

double Square(double x) { return x * x; }

// The position estimate, the building of arcs and the keeping of single differences run in this
// pass alone; the other passes work with the positions and arcs it left.
bool FirstPass(const SessionStage& stage) { return stage.networkStage && stage.passInitA && stage.passInitB; }

// Null, whether for a missing table, a key out of range or no entry, tells the callers that there
// is nothing to difference against, and they leave the signal out.
const FirstObservation* RecordOf(const EquationContext& context, int32_t key)
{
    if (context.keyTable == nullptr || key < 0 || key >= kKeyTableSize) return nullptr;
    return context.network.FindFirst(context.keyTable, key);
}

// The satellite's arc list of signal, null without a history.
PhaseArcList* ListOf(PreProcObservations& store, int32_t satIndex, int signal)
{
    if (satIndex < 0 || satIndex >= session::kSatellites || signal < 0 || signal >= session::kSignals) return nullptr;
    const int32_t h = store.sessionHistoryIndex[satIndex];
    if (!ValidIndex(h, store.histories.size()) || !store.histories[static_cast<std::size_t>(h)]) return nullptr;
    return &store.histories[static_cast<std::size_t>(h)]->arcs[signal];
}

int SignalCount(const PreProcObservations& store) { return std::clamp(store.signals, 1, session::kSignals); }

// Later lookups by satellite rely on the satIndex range checked here. An entry without code is
// passed over even when it has a phase.
bool UsableObservation(const std::unique_ptr<EpochSatObs>& entry)
{
    return entry && entry->HasCode() && entry->satIndex >= 0 && entry->satIndex < session::kSatellites;
}

// Whole milliseconds of range in v (m) go into the phase and the file's
// adjustment; v keeps the rest, within half a millisecond.
void MoveWholeMilliseconds(PreProcObservations& store, EpochSatObs& obs, int signal, double& v)
{
    // 600,000 m holds two whole milliseconds: the step is 599,584.916 m and v keeps 415.084 m. A
    // value that is not finite is left alone, since it would spoil the adjustment that the file's
    // later phases share.
    if (!std::isfinite(v) || std::fabs(v) <= kHalfMillisecondRange) return;
    const double step = std::round(v / gnss::kMillisecondRange) * gnss::kMillisecondRange;
    v -= step;
    obs.SubtractPhase(signal, step);
    store.millisecondAdjustment += step;
}

void WriteReferenceRecord(EquationContext& context, int32_t key, double residual, int32_t fileNumber)
{
    // The first record written for a key stays, so the order in which the still files are added
    // decides whose value the moving files are differenced with.
    if (RecordOf(context, key) != nullptr) return;
    FirstObservation record;
    record.key = key;
    record.residual = residual;
    record.file = fileNumber;
    WriteFirst(context, record);
}

// The segment cursor onto the segment that holds the epoch cursor.
void SegmentAtCursor(PreProcObservations& store)
{
    // The walk below only goes forward, so the cursor returns to 0 first when it is invalid or
    // stands beyond the epoch. It stops at the last segment even when that one ends before the
    // epoch.
    const auto count = static_cast<int32_t>(store.segments.size());
    if (count == 0) return;
    if (!ValidIndex(store.segmentCursor, store.segments.size()) ||
        !store.segments[static_cast<std::size_t>(store.segmentCursor)] ||
        store.segments[static_cast<std::size_t>(store.segmentCursor)]->firstEpoch > store.epochCursor)
        store.segmentCursor = 0;
    while (store.segmentCursor + 1 < count && (!store.segments[static_cast<std::size_t>(store.segmentCursor)] ||
                                               store.segments[static_cast<std::size_t>(store.segmentCursor)]->lastEpoch <
                                                   store.epochCursor))
        ++store.segmentCursor;
}

// ---- the epoch's position estimate ----

// One equation d = dclock + e . dr of the position estimate.
struct PositionEquation {
    // Borrowed, as is list: dropping an equation also changes the observation and the arc list it
    // came from.
    EpochSatObs* obs = nullptr;
    int signal = 0;
    PhaseArcList* list = nullptr;
    double a[kEpochParameters] = {};
    double d = 0.0;
    double w = 0.0;
    double residual = 0.0;
};

// Two signals of a satellite share one line of sight and add no geometry, so they count once: four
// satellites on two signals give eight equations but a count of 4, too few for an estimate.
int DistinctSatellites(const std::vector<PositionEquation>& equations)
{
    std::vector<int32_t> sats;
    for (const auto& eq : equations)
        if (std::find(sats.begin(), sats.end(), eq.obs->satIndex) == sats.end()) sats.push_back(eq.obs->satIndex);
    return static_cast<int>(sats.size());
}

// The clock comes first, in metres, hence its coefficient 1; MeanSquare and ApplyPosition rely on
// this order.
void Coefficients(const SatGeometry& g, double a[kEpochParameters])
{
    a[0] = 1.0;
    for (int i = 0; i < 3; ++i) a[i + 1] = g.partials[i];
}

// Least squares of the equations into x; false when the solve fails.
bool SolvePosition(const std::vector<PositionEquation>& equations, double x[kEpochParameters])
{
    double n[kEpochParameters * kEpochParameters] = {};
    // x carries the right-hand side into the solver and the solution out of it.
    std::fill(x, x + kEpochParameters, 0.0);
    for (const auto& eq : equations)
        for (int i = 0; i < kEpochParameters; ++i) {
            x[i] += eq.w * eq.a[i] * eq.d;
            for (int j = 0; j < kEpochParameters; ++j) n[i * kEpochParameters + j] += eq.w * eq.a[i] * eq.a[j];
        }
    return SolveNormalEquations(n, x, kEpochParameters) > 0.0;
}

// Residuals of the equations; their mean square over the degrees of
// freedom, and the index of the largest.
double MeanSquare(std::vector<PositionEquation>& equations, const double x[kEpochParameters], bool withPosition,
                  std::size_t& worst)
{
    // Residuals are unweighted, and the divisor is the number of equations less four, at least 1:
    // six equations with a squared sum of 1200 give 600, above the code limit of 400.
    double sum = 0.0;
    worst = 0;
    for (std::size_t k = 0; k < equations.size(); ++k) {
        PositionEquation& eq = equations[k];
        double model = x[0];
        // PhasePosition passes false after a code step that was not believed; the residuals then
        // test the clock alone, so a change of position stays in them.
        if (withPosition)
            for (int i = 1; i < kEpochParameters; ++i) model += eq.a[i] * x[i];
        else
            model += kNoPositionTerm;
        eq.residual = eq.d - model;
        sum += eq.residual * eq.residual;
        if (std::fabs(eq.residual) > std::fabs(equations[worst].residual)) worst = k;
    }
    const auto n = static_cast<int>(equations.size());
    return sum / std::max(n - kEpochParameters, 1);
}

// The solution holds the coordinates in 0 to 2 and the clock in metres in 6. The step is added,
// because the equations were formed at the old values.
void ApplyPosition(PreProcEpoch& epoch, const double x[kEpochParameters])
{
    epoch.solution[6] += x[0];
    for (int i = 0; i < 3; ++i) epoch.solution[i] += x[i + 1];
}

// Code single differences of the epoch; a code beyond the limit is dropped
// and its arc list loses its reference.
std::vector<PositionEquation> CodeEquations(PreProcObservations& store, PreProcEpoch& epoch, int32_t referenceFile,
                                            const EquationContext& context)
{
    // The satellite's clock and orbit errors are largely common to both receivers and drop out
    // when the still file's residual is subtracted; what remains is mainly the correction to the
    // moving file's clock and position.
    std::vector<PositionEquation> equations;
    const double clock = epoch.solution[6];
    for (auto& entry : epoch.satellites) {
        if (!UsableObservation(entry)) continue;
        const SatGeometry g = GeometryOf(*entry, epoch.solution);
        if (!(g.range > 0.0)) continue;
        for (int signal = 0; signal < SignalCount(store); ++signal) {
            const double code = entry->Code(signal);
            const FirstObservation* record = RecordOf(context, session::CodeKey(entry->satIndex, signal));
            if (code == 0.0 || record == nullptr) continue;
            PositionEquation eq;
            eq.obs = entry.get();
            eq.signal = signal;
            eq.list = ListOf(store, entry->satIndex, signal);
            eq.d = WrapToHalfMillisecond(code - g.range - clock - record->residual);
            // Written as a negated test so that a NaN is dropped as well.
            if (!(std::fabs(eq.d) <= kCodeLimit)) {
                entry->ClearCode(signal);
                if (eq.list) eq.list->BreakReference();
                continue;
            }
            eq.w = Square(record->file == referenceFile ? 1.0 / kReferenceCodeSigma : kOtherPositionCodeScale);
            Coefficients(g, eq.a);
            equations.push_back(eq);
        }
    }
    return equations;
}

// The code step; true when it was believed (its move, applied or not, was
// below the limit).  Fewer than five satellites or a failed solve leave
// the position and count as believed.
bool CodePosition(PreProcObservations& store, PreProcEpoch& epoch, int32_t referenceFile,
                  const EquationContext& context)
{
    std::vector<PositionEquation> equations = CodeEquations(store, epoch, referenceFile, context);
    if (DistinctSatellites(equations) < kPositionSatellites) return true;
    double x[kEpochParameters];
    std::size_t worst = 0;
    if (!SolvePosition(equations, x)) return true;
    // Each round removes the worst code and solves again, so that x belongs to the equations left.
    // The cleared code is also missing when AddMovingCode forms the epoch's equations, and the
    // broken reference keeps the signal out of the phase step.
    while (DistinctSatellites(equations) >= kPositionSatellites &&
           MeanSquare(equations, x, true, worst) > kCodeMeanSquare) {
        PositionEquation& bad = equations[worst];
        bad.obs->ClearCode(bad.signal);
        if (bad.list) bad.list->BreakReference();
        equations.erase(equations.begin() + static_cast<std::ptrdiff_t>(worst));
        if (!SolvePosition(equations, x)) return true;
    }
    // The limit is a move of 300 m. The negated test refuses a NaN too, and the epoch's position
    // then stays as it was.
    if (!(Square(x[1]) + Square(x[2]) + Square(x[3]) < kMaxCodeMoveSquared)) return false;
    ApplyPosition(epoch, x);
    return true;
}

// Phase changes since the last single difference of each arc list.
std::vector<PositionEquation> PhaseEquations(PreProcObservations& store, PreProcEpoch& epoch, int32_t referenceFile,
                                             const EquationContext& context)
{
    std::vector<PositionEquation> equations;
    const double clock = epoch.solution[6];
    for (auto& entry : epoch.satellites) {
        if (!UsableObservation(entry)) continue;
        const SatGeometry g = GeometryOf(*entry, epoch.solution);
        if (!(g.range > 0.0)) continue;
        for (int signal = 0; signal < SignalCount(store); ++signal) {
            PhaseArcList* list = ListOf(store, entry->satIndex, signal);
            const FirstObservation* record = RecordOf(context, session::PhaseKey(entry->satIndex, signal));
            if (!entry->HasPhaseAndCode(signal) || list == nullptr || record == nullptr || !list->HasReference())
                continue;
            PositionEquation eq;
            eq.obs = entry.get();
            eq.signal = signal;
            eq.list = list;
            // Subtracting the difference kept earlier cancels the constant phase ambiguity while
            // the phase is unbroken. What remains is the error of this epoch's clock and position
            // relative to those the kept difference was formed with.
            eq.d = WrapToHalfMillisecond(entry->Phase(signal) - g.range - clock -
                                         (list->differenceOffset + record->residual));
            if (!(std::fabs(eq.d) <= gnss::kMillisecondRange)) {
                list->BreakReference();
                continue;
            }
            const double scale = record->file == referenceFile ? kReferencePhaseScale : kOtherPhaseScale;
            // At 45 degrees the main reference's phase weighs 0.5 * 33.33^2, about 556.
            eq.w = std::max(static_cast<double>(entry->elevation) / 90.0, kMinElevationWeight) * Square(scale);
            Coefficients(g, eq.a);
            equations.push_back(eq);
        }
    }
    return equations;
}

// The phase step; true when the position took its solution.
bool PhasePosition(PreProcObservations& store, PreProcEpoch& epoch, int32_t referenceFile, bool codeBelieved,
                   const EquationContext& context)
{
    std::vector<PositionEquation> equations = PhaseEquations(store, epoch, referenceFile, context);
    // Every round drops one equation, so the loop ends.
    while (DistinctSatellites(equations) >= kPositionSatellites) {
        double x[kEpochParameters];
        std::size_t worst = 0;
        if (!SolvePosition(equations, x)) return false;
        const double meanSquare = MeanSquare(equations, x, codeBelieved, worst);
        if (meanSquare <= kPhaseMeanSquare) {
            if (meanSquare >= kPhaseMeanSquare) return false;
            ApplyPosition(epoch, x);
            return true;
        }
        PositionEquation& bad = equations[worst];
        // A broken reference keeps the signal out of BuildArcs, so its arc is not extended. Only
        // when the mean square of the whole set exceeds 10 m^2 is the phase itself cleared, which
        // takes it out of AddMovingPhase as well.
        bad.list->BreakReference();
        if (meanSquare > kClearPhaseMeanSquare) bad.obs->ClearPhase(bad.signal);
        equations.erase(equations.begin() + static_cast<std::ptrdiff_t>(worst));
    }
    return false;
}

// Every signal with a record and a referenced arc list extends its arc.
void BuildArcs(PreProcObservations& store, PreProcEpoch& epoch, const EquationContext& context)
{
    // Clock and range come from the position the phase step has just accepted; run earlier, a new
    // arc would take its value from the unrefined one.
    const double clock = epoch.solution[6];
    for (auto& entry : epoch.satellites) {
        if (!UsableObservation(entry)) continue;
        const SatGeometry g = GeometryOf(*entry, epoch.solution);
        if (!(g.range > 0.0)) continue;
        for (int signal = 0; signal < SignalCount(store); ++signal) {
            PhaseArcList* list = ListOf(store, entry->satIndex, signal);
            if (entry->Phase(signal) == 0.0 || list == nullptr || !list->HasReference() ||
                RecordOf(context, session::PhaseKey(entry->satIndex, signal)) == nullptr)
                continue;
            store.AddMovingArcEpoch(*list, store.epochCursor, store.lastDifferenceEpoch,
                                    entry->Phase(signal) - g.range - clock);
        }
    }
}

// ---- the file's own normals ----

NormalSystemView LocalSystem(LocalParameterRegistry& r)
{
    return NormalSystemView{r.normalRows, r.rightHandSide, r.localOfActiveRow, r.activeRowOfLocal,
                            r.activeDimension, r.total};
}

// Arcs that ended before the epoch leave the local normals; outside the
// network stage their stored reduction is carried to the right-hand side.
void CloseMovingArcs(PreProcObservations& store, const SessionStage& stage)
{
    LocalParameterRegistry& r = store.localRegistry;
    for (auto& history : store.histories) {
        if (!history) continue;
        for (PhaseArcList& list : history->arcs) {
            if (!list.active || !ValidIndex(list.current, list.arcs.size())) continue;
            PhaseArc& arc = list.arcs[static_cast<std::size_t>(list.current)];
            // An arc without a local parameter has nothing to eliminate and stays open.
            if (arc.lastEpoch >= store.epochCursor || arc.localParameter < 0) continue;
            list.active = false;
            if (stage.networkStage) {
                // The record is sized for the rows left after this one goes. Its slot is kept in
                // the arc, so that later passes can find the same reduction and apply it to their
                // right-hand side without forming the normals again.
                r.eliminated.push_back(std::make_unique<EliminatedParameter>(std::max(r.activeDimension - 1, 0)));
                arc.eliminatedSlot = static_cast<int32_t>(r.eliminated.size()) - 1;
                r.eliminated.back()->Eliminate(arc.localParameter, store.fileNumber, LocalSystem(r), true);
                continue;
            }
            // The slot may still be the static adjustment's: only a local
            // record of this very parameter is reapplied.
            if (!ValidIndex(arc.eliminatedSlot, r.eliminated.size())) continue;
            EliminatedParameter* record = r.eliminated[static_cast<std::size_t>(arc.eliminatedSlot)].get();
            if (record && record->parameter == arc.localParameter)
                record->Eliminate(arc.localParameter, store.fileNumber, LocalSystem(r), false);
        }
    }
}

// One single difference of the epoch, its epoch terms and, for a phase, the
// local parameter it reaches (-1 none).
struct EpochEquation {
    double a[kEpochParameters] = {};
    double d = 0.0;
    double w = 0.0;
    int32_t local = -1;
};

// The epoch block of AddMovingEpoch and the couplings of its touched local
// parameters, kept in the store's work arrays.
void AccumulateEpoch(PreProcObservations& store, const EpochEquation& eq, std::size_t touchedPosition,
                     bool networkStage)
{
    for (int i = 0; i < kEpochParameters; ++i) {
        store.epochRightHandSide[i] += eq.w * eq.a[i] * eq.d;
        for (int j = 0; j < kEpochParameters; ++j) store.epochNormals[i * kEpochParameters + j] += eq.w * eq.a[i] * eq.a[j];
    }
    // A code reaches no arc parameter and ends here; its touchedPosition is not read.
    if (eq.local < 0) return;
    LocalParameterRegistry& r = store.localRegistry;
    // One row of four couplings per touched parameter: the third one, position 2, uses cells 8 to
    // 11.
    const std::size_t cell = touchedPosition * kEpochParameters;
    if (store.workBuffer.size() < cell + kEpochParameters) store.workBuffer.resize(cell + kEpochParameters, 0.0);
    for (int i = 0; i < kEpochParameters; ++i) store.workBuffer[cell + static_cast<std::size_t>(i)] += eq.w * eq.a[i];
    // The right-hand side grows in each pass, the normals only in the network stage. An arc offset
    // has coefficient 1, so its own normal grows by the bare weight; links between arcs come in
    // through EliminateEpoch.
    if (ValidIndex(eq.local, r.rightHandSide.size())) r.rightHandSide[static_cast<std::size_t>(eq.local)] += eq.w * eq.d;
    if (!networkStage || !ValidIndex(eq.local, r.activeRowOfLocal.size())) return;
    const int32_t row = r.activeRowOfLocal[static_cast<std::size_t>(eq.local)];
    if (ValidIndex(row, r.normalRows.size()) && ValidIndex(row, r.normalRows[static_cast<std::size_t>(row)].size()))
        r.normalRows[static_cast<std::size_t>(row)][static_cast<std::size_t>(row)] += eq.w;
}

// The epoch's clock and position reduced out of the touched parameters.
void EliminateEpoch(PreProcObservations& store, const std::vector<int32_t>& touched, bool networkStage)
{
    double n[kEpochParameters * kEpochParameters];
    double x[kEpochParameters];
    // Copies, because the solve overwrites both: x becomes the epoch's solution and n serves below
    // as the inverse. With C_p the couplings of a touched parameter p, its right-hand side loses
    // C_p x and its normals lose C_p n C_q, so that clock and position need not be carried as
    // unknowns.
    std::copy(store.epochNormals, store.epochNormals + kEpochParameters * kEpochParameters, n);
    std::copy(store.epochRightHandSide, store.epochRightHandSide + kEpochParameters, x);
    if (!(SolveNormalEquations(n, x, kEpochParameters) > 0.0)) return;
    LocalParameterRegistry& r = store.localRegistry;
    const auto coupling = [&](std::size_t t, int i) { return store.workBuffer[t * kEpochParameters + static_cast<std::size_t>(i)]; };
    for (std::size_t t = 0; t < touched.size(); ++t) {
        const int32_t p = touched[t];
        double reduction = 0.0;
        for (int i = 0; i < kEpochParameters; ++i) reduction += coupling(t, i) * x[i];
        if (ValidIndex(p, r.rightHandSide.size())) r.rightHandSide[static_cast<std::size_t>(p)] -= reduction;
        if (!networkStage || !ValidIndex(p, r.activeRowOfLocal.size())) continue;
        const int32_t rp = r.activeRowOfLocal[static_cast<std::size_t>(p)];
        if (!ValidIndex(rp, r.normalRows.size())) continue;
        for (std::size_t u = 0; u < touched.size(); ++u) {
            const int32_t q = touched[u];
            if (!ValidIndex(q, r.activeRowOfLocal.size())) continue;
            const int32_t rq = r.activeRowOfLocal[static_cast<std::size_t>(q)];
            std::vector<double>& row = r.normalRows[static_cast<std::size_t>(rp)];
            // Only the lower triangle is stored: for rows 5 and 2 the product goes into row 5,
            // column 2, and the turn with the two swapped is passed over.
            if (rq < 0 || rq > rp || !ValidIndex(rq, row.size())) continue;
            double product = 0.0;
            for (int i = 0; i < kEpochParameters; ++i)
                for (int j = 0; j < kEpochParameters; ++j)
                    product += coupling(t, i) * n[i * kEpochParameters + j] * coupling(u, j);
            row[static_cast<std::size_t>(rq)] -= product;
        }
    }
}

// The code single difference of one signal into the epoch block; true when
// it entered.
bool AddMovingCode(PreProcObservations& store, EpochSatObs& obs, int signal, const SatGeometry& g,
                   int32_t referenceFile, const EquationContext& context)
{
    const FirstObservation* record = RecordOf(context, session::CodeKey(obs.satIndex, signal));
    if (obs.Code(signal) == 0.0 || record == nullptr) return false;
    const PreProcEpoch& epoch = *store.CurrentRecord();
    EpochEquation eq;
    Coefficients(g, eq.a);
    eq.d = WrapToHalfMillisecond(obs.Code(signal) - g.range - epoch.solution[6] - record->residual);
    // A code 50 m off still enters the earlier passes but not the final one. It is only left out
    // of the equations here; the observation itself is not cleared.
    const double limit = context.stage.finalPass ? kFinalCodeLimit : kCodeLimit;
    if (!(std::fabs(eq.d) <= limit)) return false;
    eq.w = Square(record->file == referenceFile ? 1.0 / kReferenceCodeSigma : kOtherCodeScale);
    AccumulateEpoch(store, eq, 0, context.stage.networkStage);
    return true;
}

// The phase single difference of one signal against its arc, whose local
// parameter is registered at its first equation; true when it entered.
bool AddMovingPhase(PreProcObservations& store, EpochSatObs& obs, int signal, const SatGeometry& g,
                    int32_t referenceFile, const EquationContext& context, std::vector<int32_t>& touched)
{
    PhaseArcList* list = ListOf(store, obs.satIndex, signal);
    const int32_t key = session::PhaseKey(obs.satIndex, signal);
    const FirstObservation* record = RecordOf(context, key);
    if (obs.Phase(signal) == 0.0 || list == nullptr || record == nullptr) return false;
    // Zero is taken as no arc at this epoch: the phase then has nothing to be measured against and
    // is left out.
    const double offset = ArcOffsetAt(*list, store.epochCursor);
    if (offset == 0.0 || !ValidIndex(list->current, list->arcs.size())) return false;
    if (store.millisecondAdjustment != 0.0) obs.SubtractPhase(signal, store.millisecondAdjustment);
    const PreProcEpoch& epoch = *store.CurrentRecord();
    EpochEquation eq;
    Coefficients(g, eq.a);
    eq.d = WrapToHalfMillisecond(obs.Phase(signal) - g.range - offset - epoch.solution[6] - record->residual);
    if (!(std::fabs(eq.d) <= gnss::kMillisecondRange)) return false;
    PhaseArc& arc = list->arcs[static_cast<std::size_t>(list->current)];
    // Later passes only rebuild the right-hand side: a parameter new there
    // would have no normals and take any value.
    if (arc.localParameter < 0 && !context.stage.networkStage) return false;
    // Registered before anything is accumulated, since registering sets the parameter's row and
    // right-hand side to zero. The number stays in the arc, so later epochs and passes add to the
    // same parameter.
    if (arc.localParameter < 0) arc.localParameter = store.RegisterLocalParameter(key);
    eq.local = arc.localParameter;
    eq.w = Square(record->file == referenceFile ? kReferencePhaseScale : kOtherPhaseScale);
    // Pushed first, so that its index in touched is the row its couplings take in the work buffer.
    touched.push_back(eq.local);
    AccumulateEpoch(store, eq, touched.size() - 1, context.stage.networkStage);
    return true;
}

// First pass: every referenced signal keeps this epoch's single difference
// for the next epoch's phase step.
void KeepSingleDifferences(PreProcObservations& store, const PreProcEpoch& epoch, const EquationContext& context)
{
    // Called after the epoch's equations, with the position settled: PhaseEquations has by then
    // read the offsets of the earlier epoch, which are overwritten here.
    for (const auto& entry : epoch.satellites) {
        if (!UsableObservation(entry)) continue;
        const SatGeometry g = GeometryOf(*entry, epoch.solution);
        if (!(g.range > 0.0)) continue;
        for (int signal = 0; signal < SignalCount(store); ++signal) {
            PhaseArcList* list = ListOf(store, entry->satIndex, signal);
            const FirstObservation* record = RecordOf(context, session::PhaseKey(entry->satIndex, signal));
            if (entry->Phase(signal) == 0.0 || list == nullptr || record == nullptr) continue;
            // Not wrapped; the next epoch's phase equation wraps the difference of the two.
            list->differenceOffset = entry->Phase(signal) - g.range - epoch.solution[6] - record->residual;
            list->referenceFile = record->file;
            list->referenceValues[0] = record->ambiguityPosition;
            list->referenceValues[1] = record->coordinatePosition;
            list->lastDifferenceEpoch = store.epochCursor;
        }
    }
    // The store's epoch moves on even when a signal was missing, whose list keeps an older one.
    // AddMovingArcEpoch sees that the two differ and starts a new arc.
    store.lastDifferenceEpoch = store.epochCursor;
}

} // namespace

// Takes the position as known: the epoch's solution is set to the antenna position of its still
// segment, so the residuals written hold mainly the satellite and atmosphere errors that the
// moving files share. Outside a still segment nothing is written, and the moving files depend on
// another file's records for this epoch.
void PreProcObservations::AddReferenceEpoch(int32_t fileNumber, EquationContext& context)
{
    PreProcEpoch* epoch = CurrentRecord();
    if (epoch == nullptr) return;
    SegmentAtCursor(*this);
    OccupationSegment* segment = StillSegment(*this, context.stations);
    if (segment == nullptr) return;
    PlaceOnStation(*segment, context.stations[segment->stationIndex]);
    std::copy(segment->antennaPosition, segment->antennaPosition + 3, epoch->solution);
    solver.nUnknowns = 1;
    epoch->code = session::kSessionSolution;
    const double clock = epoch->solution[6];
    for (auto& entry : epoch->satellites) {
        if (!UsableObservation(entry)) continue;
        const SatGeometry g = GeometryOf(*entry, epoch->solution);
        if (!(g.range > 0.0)) continue;
        for (int signal = 0; signal < SignalCount(*this); ++signal) {
            // Without a code the signal's phase is not written either.
            if (entry->Code(signal) == 0.0) continue;
            WriteReferenceRecord(context, session::CodeKey(entry->satIndex, signal),
                                 entry->Code(signal) - g.range - clock, fileNumber);
            if (entry->Phase(signal) == 0.0) continue;
            // Carries the whole milliseconds found at an earlier phase into this one, so that the
            // file's phases move together; MoveWholeMilliseconds then deals only with what is
            // left.
            if (millisecondAdjustment != 0.0) entry->SubtractPhase(signal, millisecondAdjustment);
            double v = entry->Phase(signal) - g.range - clock;
            MoveWholeMilliseconds(*this, *entry, signal, v);
            WriteReferenceRecord(context, session::PhaseKey(entry->satIndex, signal), v, fileNumber);
        }
    }
}

// Local numbers run on through total, while rows are places among the active parameters. With
// total 5 and activeDimension 3, a coordinate key takes locals 5, 6 and 7 in rows 3, 4 and 5 and
// returns 5; any other key takes one.
int32_t PreProcObservations::RegisterLocalParameter(int32_t key)
{
    LocalParameterRegistry& r = localRegistry;
    const int32_t first = r.total;
    const int parameters = key == session::kCoordinateKey ? 3 : 1;
    for (int k = 0; k < parameters; ++k) {
        const auto local = static_cast<std::size_t>(r.total);
        const auto row = static_cast<std::size_t>(r.activeDimension);
        if (r.localOfActiveRow.size() <= row) r.localOfActiveRow.resize(row + 1, -1);
        if (r.activeRowOfLocal.size() <= local) r.activeRowOfLocal.resize(local + 1, -1);
        if (r.normalRows.size() <= row) r.normalRows.resize(row + 1);
        if (r.rightHandSide.size() <= local) r.rightHandSide.resize(local + 1, 0.0);
        r.localOfActiveRow[row] = r.total;
        r.activeRowOfLocal[local] = r.activeDimension;
        // Row k holds k + 1 values, the lower triangle. The vectors here only grow, so a row may
        // still hold an earlier parameter's values and has to be cleared.
        r.normalRows[row].assign(row + 1, 0.0);
        r.rightHandSide[local] = 0.0;
        ++r.total;
        ++r.activeDimension;
    }
    if (key != session::kCoordinateKey) ++registeredParameters;
    return first;
}

// Only the first pass moves the position; the number of unknowns set for it is put back
// afterwards. A refused phase step leaves the code position and extends no arc. Closing runs in
// every pass, and after BuildArcs, so that an arc continued at this epoch is not eliminated.
void PreProcObservations::MovingEpochPosition(int32_t referenceFile, EquationContext& context)
{
    PreProcEpoch* epoch = CurrentRecord();
    if (epoch != nullptr && FirstPass(context.stage)) {
        const int unknowns = solver.nUnknowns;
        solver.nUnknowns = kEpochParameters;
        const bool codeBelieved = CodePosition(*this, *epoch, referenceFile, context);
        if (PhasePosition(*this, *epoch, referenceFile, codeBelieved, context)) BuildArcs(*this, *epoch, context);
        solver.nUnknowns = unknowns;
    }
    CloseMovingArcs(*this, context.stage);
}

// An arc goes on only if the list's last single difference was made at the store's last one; a gap
// starts a new arc. A list last differenced at epoch 4, when the store's last was 6, gets a new
// arc at epoch 7 that runs from 6 to 7.
void PreProcObservations::AddMovingArcEpoch(PhaseArcList& list, int32_t epoch, int32_t lastDifference, double value)
{
    const bool hasCurrent = list.active && ValidIndex(list.current, list.arcs.size());
    if (hasCurrent && list.lastDifferenceEpoch == lastDifference) {
        list.arcs[static_cast<std::size_t>(list.current)].lastEpoch = epoch;
        return;
    }
    PhaseArc arc;
    arc.firstEpoch = std::max(epoch - 1, 0);
    arc.lastEpoch = epoch;
    arc.meanOffset = value;
    list.arcs.push_back(arc);
    // While an older arc is open, current stays on it: CloseMovingArcs still has to find it there
    // to eliminate its parameter.
    if (!hasCurrent) {
        list.current = static_cast<int32_t>(list.arcs.size()) - 1;
        list.active = true;
    }
}

// Position first, equations second: the equations are formed at epoch->solution, which
// MovingEpochPosition may still move. The epoch block and the couplings then collect all signals,
// and EliminateEpoch reduces the four epoch unknowns out, so that the file's normals need no rows
// for them.
void PreProcObservations::AddMovingEpoch(int32_t referenceFile, EquationContext& context)
{
    PreProcEpoch* epoch = CurrentRecord();
    if (epoch == nullptr) return;
    solver.nUnknowns = kEpochParameters;
    epoch->code = session::kSessionSolution;
    MovingEpochPosition(referenceFile, context);

    std::fill(epochNormals, epochNormals + kEpochParameters * kEpochParameters, 0.0);
    std::fill(epochRightHandSide, epochRightHandSide + kEpochParameters, 0.0);
    // Room for one phase parameter per satellite and signal: ten satellites on two signals take 80
    // cells. The zeros matter, as AccumulateEpoch adds to them.
    workBuffer.assign(static_cast<std::size_t>(kEpochParameters) * epoch->satellites.size() *
                          static_cast<std::size_t>(SignalCount(*this)),
                      0.0);
    std::vector<int32_t> touched;
    int satellites = 0;
    for (auto& entry : epoch->satellites) {
        if (!UsableObservation(entry)) continue;
        const SatGeometry g = GeometryOf(*entry, epoch->solution);
        if (!(g.range > 0.0)) continue;
        bool used = false;
        for (int signal = 0; signal < SignalCount(*this); ++signal) {
            // The |= evaluates both calls, so the phase is tried even when the code has entered. A
            // satellite counts once however many of its signals are used.
            used |= AddMovingCode(*this, *entry, signal, g, referenceFile, context);
            used |= AddMovingPhase(*this, *entry, signal, g, referenceFile, context, touched);
        }
        if (used) ++satellites;
    }
    if (satellites < kEpochParameters) return;
    if (FirstPass(context.stage)) KeepSingleDifferences(*this, *epoch, context);
    EliminateEpoch(*this, touched, context.stage.networkStage);
}
