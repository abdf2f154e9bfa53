// Measurement updates of the network filter, one base and one observable at
// a time: open the states the observations need, build the design rows, run
// the test-and-isolate step and apply what it accepted.

#include <algorithm>
#include <cmath>
#include <vector>

#include "vrs/vrs_filt.h"
#include "vrs/vrs_log.h"
#include "vrs/vrs_update.h"

namespace {

constexpr std::uint8_t kSkipSaturated = 255;

// One millisecond of range, m: the step by which many receivers keep their
// clock near GPS time.
constexpr double kMillisecondRange = 299792.458;
constexpr int kMaxClockStepMs = 20;

// The whole-millisecond step common to more than half of the code rows'
// prefit residuals (each in metres of the clock column), when the rows show
// at most two different steps; 0 otherwise.
int CommonClockStepMs(const VrsDesign& design, int clock)
{
    const unsigned rows = design.residuals.dim();
    int bins[2 * kMaxClockStepMs + 1] = {};
    int used = 0;
    for (unsigned j = 0; j < rows; ++j) {
        const double f = design.H(j, static_cast<unsigned>(clock));
        if (f == 0.0) continue;
        const double k = std::floor(design.residuals[j] / f / kMillisecondRange + 0.5);
        if (k == 0.0 || !(std::fabs(k) <= kMaxClockStepMs)) continue;  // a NaN counts nowhere
        used += bins[static_cast<int>(k) + kMaxClockStepMs]++ == 0;
    }
    if (used == 0 || used > 2) return 0;
    for (int i = 0; i <= 2 * kMaxClockStepMs; ++i)
        if (2 * bins[i] > static_cast<int>(rows)) return i - kMaxClockStepMs;
    return 0;
}

// Rows within this of the common offset agree on it: code noise, orbit and
// atmosphere stay far below.
constexpr double kCommonOffsetSpread = 1000.0;  // m

// The offset shared, to within kCommonOffsetSpread, by more than half of the
// code rows' prefit residuals (in metres of the clock column); 0 when the
// rows share none.
double CommonClockOffset(const VrsDesign& design, int clock)
{
    const unsigned rows = design.residuals.dim();
    std::vector<double> offsets;
    for (unsigned j = 0; j < rows; ++j) {
        const double f = design.H(j, static_cast<unsigned>(clock));
        const double v = f != 0.0 ? design.residuals[j] / f : 0.0;
        if (f != 0.0 && std::isfinite(v)) offsets.push_back(v);
    }
    if (offsets.empty()) return 0.0;
    std::nth_element(offsets.begin(), offsets.begin() + offsets.size() / 2, offsets.end());
    const double median = offsets[offsets.size() / 2];
    const auto agree = std::count_if(offsets.begin(), offsets.end(),
                                     [median](double v) { return std::fabs(v - median) <= kCommonOffsetSpread; });
    return 2 * agree > static_cast<long>(rows) ? median : 0.0;
}

struct FailureTexts {
    const char* singular;
    const char* isolation;
    bool singularAsError;
};

const FailureTexts kFailures[4] = {
    {"\n[EPOCH: %5d][can't invert D matrix - L1Code] rec: %d ", "\n[EPOCH: %5d][can't isolate outliers - L1] rec: %d ",
     false},
    {"\n[EPOCH: %5d][can't invert D matrix - L1Carr] rec: %d ",
     "\n[EPOCH: %5d][can't isolate cycle slips - L1] rec: %d ", true},
    {"\n[EPOCH: %5d][can't invert D matrix - L2Code] rec: %d ", "\n[EPOCH: %5d][can't isolate outliers - L2] rec: %d ",
     true},
    {"\n[EPOCH: %5d][can't invert D matrix - L2Carr] rec: %d ",
     "\n[EPOCH: %5d][can't isolate cycle slips - L2] rec: %d ", true},
};

void LogFailure(int result, int type, int base)
{
    const FailureTexts& t = kFailures[type];
    if (result == -2) {
        const char* text = VrsFormat(t.singular, *VrsLogEpoch(), base);
        if (t.singularAsError) VrsLogError(text);
        else VrsLogMessage(text, true);
    } else {
        VrsLogMessage(VrsFormat(t.isolation, *VrsLogEpoch(), base), true);
    }
}

} // namespace

VrsRows VrsFilt::KeepRows(const VrsBaseBatch& batch, const VrsSatSet& keep, int base) const
{
    VrsRows rows;
    int k = 0;
    for (int s = 0; s < kVrsSatCount; ++s) {
        if (!batch.obs.Contains(s)) continue;
        const int from = k++;
        if (!keep.Contains(s)) {
            VrsLogMessage(VrsFormat("\n[No state room: %2d (rec: %2d) left out of the update]", s, base), true);
            continue;
        }
        const int to = rows.sats.Count();
        rows.sats.Insert(s);
        rows.values[to] = batch.values[from];
        rows.tropoMap[to] = batch.tropoMap[from];
        rows.ionoCoeffs[to] = batch.ionoCoeffs[from];
        rows.variances[to] = batch.variances[from];
        std::copy_n(batch.orbitPartials + 3 * from, 3, rows.orbitPartials + 3 * to);
        std::copy_n(batch.posPartials + 3 * from, 3, rows.posPartials + 3 * to);
    }
    return rows;
}

VrsSatSet VrsFilt::OpenStates(const VrsBaseBatch& batch, const VrsBaseGeometry& geometry, bool correlatedPos,
                              bool noPosRes, int base, int ambiguitySignal)
{
    const VrsFiltParams& p = params;
    if (ambiguitySignal >= 0) {
        VrsSatValues initial(batch.obs.Count());
        for (unsigned k = 0; k < initial.dim(); ++k) initial[k] = batch.values[k] - batch.predicted[k];
        if (ambiguitySignal == 0) space.EnsureN1(base, batch.obs, initial, p.initialL1AmbigSigma);
        else space.EnsureN2(base, batch.obs, initial, p.initialL2AmbigSigma);
    }
    space.AddIonoStates(base, batch.obs, p.sigmaIono, geometry.lonLatDeg, p.xIono, p.yIono, p.sigmaIonoX,
                        p.sigmaIonoV, batch.ionoMarks);
    space.EnsureOrbit(batch.obs, p.sigmaOrbitXYZ, p.sigmaOrbitT, p.sigmaSatBias, batch.tightOrbit);
    if (p.useCorrelatedTropo)
        space.InitTropo(base, p.sigmaTropo, geometry.ecef, geometry.height, p.tropoDistCorr, p.tropoHeightCorr);
    else
        space.EnsureTroposphere(base, p.sigmaTropo, 0.0);
    space.EnsureClock(base, p.initialClockSigma, 0.0);
    space.EnsureCodeBias(base, p.initialCodeBiasSigma, 0.0);
    if (!noPosRes) {
        if (correlatedPos) space.InitPos(base, p.initialPosCommonSigma, geometry.ecef, p.posSpaceCorr);
        else space.EnsurePosResidual(base, p.initialPosSigma, 0.0);
    }
    // What the rows need: the base's clock, and per satellite its ionosphere,
    // orbit and (carriers) a float or fixed ambiguity.
    if (!space.clockBases.Contains(base)) return VrsSatSet();
    VrsSatSet ready = VrsSatSetBoth(batch.obs, VrsSatSetBoth(space.ionoSats[base], space.orbitSats));
    if (ambiguitySignal < 0) return ready;
    ready = VrsSatSetBoth(ready, VrsSatSetUnion(space.FloatSets(ambiguitySignal)[base],
                                                space.FixedSets(ambiguitySignal)[base]));
    // A carrier row needs the signal's wavelength.
    for (int s = 0; s < kVrsSatCount; ++s) {
        double factor = 0.0;
        if (ready.Contains(s) && !VrsCyclesPerMetre(s, ambiguitySignal, design.gloChannels, &factor)) ready.Remove(s);
    }
    return ready;
}

int VrsFilt::Update(const VrsRows& rows, const VrsSatSet& warned, int type, int base)
{
    design.residuals.SubtractProduct(design.H, space.x);
    if (type == kVrsL1Code || type == kVrsL2Code) FollowClockStep(base);
    VrsRowVector variances(rows.sats.Count());
    variances.CopyFrom(rows.variances);
    UpdateWork work(design.H, design.residuals);
    work.Prepare(space.P, rows.variances);
    const bool carrier = type == kVrsL1Carrier || type == kVrsL2Carrier;
    const int r = MeasurementUpdate(work, variances, design.rowSats, warned,
                                    carrier ? params.carrierIsolation : params.codeIsolation, type, base);
    if (r < 0) {
        LogFailure(r, type, base);
        design.rowSats = VrsSatSet();
        return 0;
    }
    ApplyUpdate(work, carrier);
    tropoAge[base].age = clockAge[base].age = codeBiasAge[base].age = 0;
    for (int s = 0; s < kVrsSatCount; ++s) {
        if (!design.rowSats.Contains(s)) continue;
        if (carrier) ambAge[type == kVrsL1Carrier ? 0 : 1][base].age[s] = 0;
        ionoAge[base].age[s] = 0;
        orbitAge.age[s] = 0;
    }
    return design.rowSats.Count();
}

// A receiver clock step of whole milliseconds moves every code and carrier of
// the base by far more than the prefit test allows: unfollowed, it would
// reject all the base's data until its clock state ages out, and its
// ambiguities, fixed ones included, with them.  The step goes into the
// clock state, so that this and the base's later rows see it.
//
// A drifting clock unseen for an epoch or more (a base's gap) has moved by
// what its random walk never predicts: beyond the prefit limit, every row of
// the base would go.  An offset that most rows share and that passes the
// limit is such a drift, and goes into the clock state as a step does.
void VrsFilt::FollowClockStep(int base)
{
    const int clock = space.ClockIndex(base);
    if (clock < 0) return;
    const int k = CommonClockStepMs(design, clock);
    if (k == 0) {
        const double offset = CommonClockOffset(design, clock);
        if (std::fabs(offset) > kVrsPrefitLimitMetres) ShiftClock(base, clock, offset);
        return;
    }
    const double step = k * kMillisecondRange;
    space.x[static_cast<unsigned>(clock)] += step;
    for (unsigned j = 0; j < design.residuals.dim(); ++j)
        design.residuals[j] -= step * design.H(j, static_cast<unsigned>(clock));
    VrsLogMessage(VrsFormat("\n[EPOCH: %5d][receiver clock step %+d ms] rec: %d ", *VrsLogEpoch(), k, base), false);
}

void VrsFilt::ShiftClock(int base, int clock, double offset)
{
    space.x[static_cast<unsigned>(clock)] += offset;
    for (unsigned j = 0; j < design.residuals.dim(); ++j)
        design.residuals[j] -= offset * design.H(j, static_cast<unsigned>(clock));
    VrsLogMessage(VrsFormat("\n[EPOCH: %5d][receiver clock moved %+.1f m] rec: %d ", *VrsLogEpoch(), offset, base),
                  false);
}

void VrsFilt::ApplyUpdate(UpdateWork& work, bool /*carrier*/)
{
    if (VrsIsMatrixDump()) WriteMatrix(work.H, VrsFilePath("design.mat").c_str());
    VrsStateStep dx(0);
    if (params.josephUpdate) {
        JosephUpdate(work, dx, space.P);
    } else {
        VrsGain K(0, 0);
        ComputeGain(work, K);
        if (VrsIsMatrixDump()) WriteMatrix(K, VrsFilePath("k.mat").c_str());
        SimpleUpdate(work, K, dx, space.P);
    }
    space.x += dx;
    work.residuals.SubtractProduct(work.H, dx);
}

int VrsFilt::ProcessCarrier(const VrsBaseBatch& batch, const VrsBaseGeometry& geometry, bool correlatedPos,
                            bool noPosRes, int base, int signal)
{
    if (batch.obs.Empty() || !VrsValidBase(base)) return 0;
    VRS_CHECK(batch.obs.Count() <= kVrsMaxRows, "obs.Count() <= 24", kVrsFiltUnit, 0);
    if (signal == 0) space.SubtractFixedL1(base, batch.values, batch.obs);
    else space.SubtractFixedL2(base, batch.values, batch.obs);
    const VrsSatSet ready = OpenStates(batch, geometry, correlatedPos, noPosRes, base, signal);
    const VrsRows rows = KeepRows(batch, ready, base);
    int kept = 0;
    if (!rows.sats.Empty()) {
        design.Prepare(rows.sats, static_cast<int>(space.P.dim()), rows.values);
        design.BuildCarrierRowsAt(space, base, signal, rows.Model());
        if (signal == 0 && VrsIsMatrixDump()) WriteMatrix(design.H, VrsFilePath("testdsgn.mat").c_str());
        kept = Update(rows, batch.warned, signal == 0 ? kVrsL1Carrier : kVrsL2Carrier, base);
    } else {
        design.rowSats = VrsSatSet();
    }
    SkipRecord& skips = skipCount[signal][base];
    for (int s = 0; s < kVrsSatCount; ++s) {
        if (!batch.obs.Contains(s)) continue;
        if (design.rowSats.Contains(s)) skips.count[s] = 0;
        else if (skips.count[s] < kSkipSaturated) ++skips.count[s];
    }
    return kept;
}

int VrsFilt::ProcessL1Carrier(const VrsBaseBatch& batch, const VrsBaseGeometry& geometry, bool correlatedPos,
                              bool noPosRes, int base)
{
    return ProcessCarrier(batch, geometry, correlatedPos, noPosRes, base, 0);
}

int VrsFilt::ProcessL2Carrier(const VrsBaseBatch& batch, const VrsBaseGeometry& geometry, bool correlatedPos,
                              bool noPosRes, int base)
{
    return ProcessCarrier(batch, geometry, correlatedPos, noPosRes, base, 1);
}

int VrsFilt::ProcessCode(const VrsBaseBatch& batch, const VrsBaseGeometry& geometry, bool correlatedPos,
                         bool noPosRes, int base, bool withIono, int signal)
{
    if (batch.obs.Empty() || !VrsValidBase(base)) return 0;
    VRS_CHECK(batch.obs.Count() <= kVrsMaxRows, "obs.Count() <= 24", kVrsFiltUnit, 0);
    const VrsSatSet ready = OpenStates(batch, geometry, correlatedPos, noPosRes, base, -1);
    const VrsRows rows = KeepRows(batch, ready, base);
    if (rows.sats.Empty()) {
        design.rowSats = VrsSatSet();
        return 0;
    }
    design.Prepare(rows.sats, static_cast<int>(space.P.dim()), rows.values);
    design.BuildCodeRowsAt(space, base, signal, withIono, rows.Model());
    return Update(rows, batch.warned, signal != 0 ? kVrsL2Code : kVrsL1Code, base);
}
