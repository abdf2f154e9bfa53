// The six measurement updates of the RTK filter.  They share one sequence:
// optional states, values into the block, new ambiguity states, design rows,
// innovations, common jump, variances of unmodelled errors, screening, state
// update and the correction of the epoch's other blocks.

#include <cmath>

#include "filter/filter_workspace.h"
#include "filter/trace_log.h"
#include "foundation/constants.h"
#include "rtk/design_rows.h"
#include "rtk/rtk_filter.h"

namespace {

// Turns one epoch's measurements per observable into a correction of the shared Kalman filter.
// Each public update packs its choices into a plan and RunUpdate carries it through, working on
// one of the filter's own measurement blocks. States are inserted before the design rows are
// built, because the rows depend on the state layout. Blocks of one epoch are linked through
// lastUpdateMs and accumCorrection: a later block takes off what earlier ones already corrected,
// and a committed correction is passed on to the other blocks.
std::uint16_t U(int i) { return static_cast<std::uint16_t>(i); }

constexpr std::uint8_t kEmptyBlock = 254;
constexpr std::uint8_t kAbandoned = 255;
// In cycles², so a new ambiguity starts with a sigma of 1000 cycles and its initial value hardly
// constrains the solution.
constexpr double kNewAmbiguityVariance = 1e6;

// Cells of the engine's epoch redundancy.
enum RedundancyCell { CellCA = 0, CellL1 = 1, CellP = 2, CellSecond = 3 };

// Where a common jump goes once it is off the innovations.
enum class JumpTarget { ClockIfSteered, N1, Clock, N2 };

// The second-carrier blocks carry the antenna's phase centre offset.
bool WantsPco(RowKind kind) { return kind == RowKind::L2 || kind == RowKind::IonoFree || kind == RowKind::Sbf; }

} // namespace

// The entry points fill this by position, so the order of the fields is part of the contract. It
// holds references and pointers to the caller's data and must not outlive the update call.
struct RtkFilter::UpdatePlan {
    // What the block's kind decides.
    RowKind kind;
    MeasBlock* block;
    const OutlierTestParams* test;
    // Passed to TestOutlier to tell it which observable is being screened.
    int outlierKind;
    const char* isolateText;
    const char* invertText;
    // Index into the workspace's epochRedundancy. Iono-free, SBF and L2 share one cell, so a
    // second of these in the same epoch would overwrite the first.
    int cell;
    bool carrier;
    bool roundedOnly; // never the unrounded form
    JumpTarget jumpTo;

    const BlockMeasurements& in;
    // Iono-free, SBF and L2 only.
    const double* carrier2 = nullptr;
    const double* rows4 = nullptr;
    // Must be set for SBF: RunUpdate dereferences it without a null test.
    const SvSet* eligible = nullptr;
    const double* carrier1Resid = nullptr;
    int receiverMode = 0;

    bool IsCode() const { return kind == RowKind::CA || kind == RowKind::P; }
};

// Changes the state and accumCorrection together. FormInnovations takes accumCorrection off later
// blocks, so a clock change made in x alone would be missed by the rest of the epoch.
void RtkFilter::AddToClock(double d) { AddToState(kalman.x, kalman.accumCorrection, ClockIndex(), d); }

// Returns before touching the filter when no row is left or there are more than kMaxDesignRows. In
// those cases lastUpdateMs, the block and the caller's redundancy keep their old contents.
int RtkFilter::RunUpdate(const UpdatePlan& plan)
{
    KalmanFilter& kf = kalman;
    const BlockMeasurements& in = plan.in;

    // SBF rows need an L1 ambiguity to difference against.
    if (in.result) *in.result = kEmptyBlock;
    SvSet rowsSet = in.measured;
    if (plan.kind == RowKind::Sbf) {
        SvSet withAmbiguity{};
        SvSet::Union(&withAmbiguity, &kf.n1Set, &kf.fixedL1);
        rowsSet = rowsSet & *plan.eligible & withAmbiguity;
    }
    const int m = rowsSet.Count();
    if (m == 0) return 0;
    if (m > kMaxDesignRows) {
        if (in.result) *in.result = kAbandoned;
        return 0;
    }

    // From here on the filter changes. States added now stay in it even when the screening later
    // abandons the block.
    AddOptionalStates(plan.kind);

    // Held ambiguities: values against the group's reference.
    ArenaVector refScale(kMaxDesignRows, U(m), kf.P.arena);
    refScale.Fill(1.0);
    // Works in place on the caller's values, so it must run before EnterValues hands them to the
    // block.
    if (plan.kind == RowKind::L1) kf.ApplyHeldL1(m, in.slots, in.values, in.measured, refScale.begin);
    if (plan.kind == RowKind::L2) kf.ApplyHeldL2(m, in.slots, in.values, in.measured, refScale.begin);

    // Stays empty except for SBF, where EnterValues picks out the variances that belong to rows.
    ArenaVector sbfVariances(kMaxDesignRows, 0, kf.P.arena);
    EnterValues(plan, rowsSet, sbfVariances);
    AddNewAmbiguities(plan);

    ArenaVector refScale2(kMaxDesignRows, U(m), kf.P.arena);
    refScale2.Fill(1.0);
    if (plan.kind == RowKind::Sbf) ApplyHeldCombination(*plan.block, refScale, refScale2);
    // Ionosphere states are added for the L1 block alone, after its new ambiguities and before
    // BuildRows, so that the rows already have their columns.
    if (plan.kind == RowKind::L1 && estimateIono) kf.AddIonoStates(ionoPpm, ppmByElevation != 0);

    BuildRows(plan, refScale, refScale2);
    FormInnovations(*plan.block);
    RemoveCommonJump(plan);
    AddUnmodelledVariances(plan, sbfVariances);
    return ScreenAndUpdate(plan);
}

void RtkFilter::AddOptionalStates(RowKind kind)
{
    KalmanFilter& kf = kalman;
    const bool code = kind == RowKind::CA || kind == RowKind::P;
    const bool wantsTropo = kind != RowKind::Sbf && (!code || tropoForCode);
    // Troposphere, when on, is directly before the position. With the position at 12 it is at 11,
    // so the offset goes in at 11 and pushes troposphere to 12 and position to 13.
    if (WantsPco(kind) && estimatePco && !kf.pcoOn) {
        // The offset sits before the troposphere state when that is on.
        const int i = PosClockIndex() - kf.tropoOn;
        // Metres to L1 cycles: the default 0.03 m becomes about 0.158 cycles, a variance of about
        // 0.025.
        const double sigma = pcoRms * gnss::kInvLambdaL1;
        kf.InsertState(i, sigma * sigma, 0.0, 1.0);
        // accumCorrection runs parallel to the state vector. Without this insertion its position
        // and clock entries would be one place off.
        kf.accumCorrection.Insert(U(i), 0.0);
        kf.pcoOn = 1;
        kf.LogBlock('+', KfBlock::PhaseCenterOffset, 0);
        pcoAgeMs = 0.0;
    }
    if (wantsTropo && estimateTropo && !kf.tropoOn) {
        const int i = PosClockIndex();
        kf.InsertState(i, tropoSigma * tropoSigma, 0.0, 1.0);
        kf.accumCorrection.Insert(U(i), 0.0);
        kf.tropoOn = 1;
        kf.LogBlock('+', KfBlock::Troposphere, 0);
    }
    // The drift state goes after the N1, N2 and ionosphere states, hence the sum of their counts
    // as index. Its age restarts only when AddCodeDrift reports success.
    if (kind == RowKind::P && estimateCodeDrift &&
        kf.AddCodeDrift(kf.n1Set.Count() + kf.n2Set.Count() + kf.ionoSet.Count(), codeDriftRms))
        codeDriftAgeMs = 0.0;
}

void RtkFilter::EnterValues(const UpdatePlan& plan, const SvSet& rowsSet, ArenaVector& sbfVariances)
{
    const BlockMeasurements& in = plan.in;
    MeasBlock& block = *plan.block;
    if (plan.kind != RowKind::Sbf) {
        SetBlockEpoch(block, in.timeMs, rowsSet.Count(), in.values, rowsSet);
        return;
    }
    SetSbfBlockEpoch(block, in.timeMs, in.values, in.measured, rowsSet);
    // The variances come one per measured satellite, like the values.
    int k = 0;
    // k advances for each measured satellite, whether it has a row or not. With satellites 3, 7
    // and 9 measured and rows for 3 and 9, variances 0 and 2 are kept.
    for (int s = 0; s < 128; ++s) {
        if (!in.measured.Test(U(s))) continue;
        if (rowsSet.Test(U(s))) sbfVariances.Insert(sbfVariances.size(), in.variances[k]);
        ++k;
    }
}

void RtkFilter::AddNewAmbiguities(const UpdatePlan& plan)
{
    if (plan.IsCode()) return;
    KalmanFilter& kf = kalman;
    MeasBlock& block = *plan.block;
    // Fixed satellites count as known although they are not in the float set; otherwise a fixed
    // ambiguity would get a second, float state.
    SvSet known{};
    const bool band1 = plan.kind == RowKind::L1;
    if (band1)
        SvSet::Union(&known, &kf.n1Set, &kf.fixedL1);
    else
        SvSet::Union(&known, &kf.n2Set, &kf.fixedL2);
    SvSet fresh = block.sats;
    fresh.Subtract(known);
    if (!fresh.Any()) return;
    ArenaVector initial(kMaxDesignRows, 0, kf.P.arena);
    if (plan.kind == RowKind::IonoFree)
        IonoFreeInitialValues(block, plan.carrier2, plan.in.codeResid, initial);
    else if (plan.kind == RowKind::Sbf)
        SbfInitialValues(block, plan.carrier1Resid, plan.in.codeResid, *plan.eligible, initial);
    else
        CarrierInitialValues(block, plan.in.codeResid, initial);
    // Receiver mode 2 tracks GLONASS L2 at half the scale; modes 0 and 1
    // make plain N2 states (kind 0 would list them as N1).
    const int kind = band1                                                    ? kAmbiguityN1
                     : plan.kind == RowKind::L2 && plan.receiverMode == 2 ? kAmbiguityN2Half
                                                                            : kAmbiguityN2;
    // N2 states follow the N1 states, so their first index is the N1 count. Iono-free and SBF
    // ambiguities are kept in the N2 set too.
    kf.AddAmbiguityStates(&block.sats, &initial, &known, band1 ? &kf.n1Set : &kf.n2Set,
                          band1 ? 0 : kf.n1Set.Count(), kNewAmbiguityVariance, kind);
}

// Held ambiguities of the SBF combination, once the new states are in (their
// initial values come from the plain values): the first carrier's off the
// value like in its own rows, the second's, which enters negated, back on.
void RtkFilter::ApplyHeldCombination(MeasBlock& block, ArenaVector& refScale, ArenaVector& refScale2)
{
    KalmanFilter& kf = kalman;
    const int rows = block.values.size();
    int slots[kMaxDesignRows];
    for (int i = 0; i < rows; ++i) slots[i] = block.sats.NthMember(i);
    kf.ApplyHeldL1(rows, slots, block.values.begin, block.sats, refScale.begin);
    ArenaVector heldL2(kMaxDesignRows, U(rows), kf.P.arena);
    // Starting from zero leaves only the shift that ApplyHeldL2 makes. If it turns 0 into -5,
    // subtracting it below raises the value by 5.
    heldL2.Fill(0.0);
    kf.ApplyHeldL2(rows, slots, heldL2.begin, block.sats, refScale2.begin);
    for (int i = 0; i < rows; ++i) block.values[U(i)] -= heldL2[U(i)];
}

// The rows are built for the filter's layout of this moment, which the block
// keeps beside them.
void RtkFilter::BuildRows(const UpdatePlan& plan, const ArenaVector& refScale, const ArenaVector& refScale2)
{
    KalmanFilter& kf = kalman;
    MeasBlock& block = *plan.block;
    // A later block of the epoch may insert states, after which these rows no longer match the
    // filter's columns. The copied sets and flags still tell which columns they were built with.
    block.n1Set = kf.n1Set;
    block.n2Set = kf.n2Set;
    block.ionoSet = kf.ionoSet;
    block.codeDriftOn = kf.codeDriftOn;
    block.pcoOn = kf.pcoOn;
    block.tropoOn = kf.tropoOn;
    block.posVelOn = kf.posVelOn;
    block.clkVelOn = kf.clkVelOn;
    RowInputs rowInputs;
    rowInputs.kind = plan.kind;
    rowInputs.state = &kf;
    rowInputs.sinElev = kf.sinElev;
    rowInputs.tropo = plan.in.tropo;
    rowInputs.los = plan.in.los;
    rowInputs.rows4 = plan.rows4;
    rowInputs.refScale = refScale.begin;
    rowInputs.refScale2 = refScale2.begin;
    rowInputs.ionoForCode = ionoForCode != 0;
    rowInputs.tropoForCode = tropoForCode != 0;
    BuildDesignRows(block, kf.P.n, rowInputs);
}

// The caller's residuals refer to the predicted position: corrections made
// since the prediction come off.
void RtkFilter::FormInnovations(MeasBlock& block)
{
    const int pc = PosClockIndex();
    // The states before the position (ambiguities, ionosphere, drift, offset, troposphere) come
    // off in full, since the caller's residuals account only for position and clock.
    block.rows.SubtractProduct(block.values, kalman.x, 0, U(pc));
    // Applies only when an earlier block of this same epoch set lastUpdateMs. The four columns are
    // the three position coordinates and the clock.
    if (lastUpdateMs == block.epochTag)
        block.rows.SubtractProduct(block.values, kalman.accumCorrection, U(pc), U(pc + 4));
}

// A jump common to the whole block is a receiver clock jump, not a set of
// slips: it moves to the clock or the ambiguities instead.
void RtkFilter::RemoveCommonJump(const UpdatePlan& plan)
{
    KalmanFilter& kf = kalman;
    MeasBlock& block = *plan.block;
    // The unrounded form is allowed only with clock steering on and for kinds that do not insist
    // on rounding. Zero means that no jump was taken.
    const double jump = TakeCommonJump(block.values, plan.roundedOnly || !clockSteering);
    if (jump == 0.0) return;
    switch (plan.jumpTo) {
        case JumpTarget::ClockIfSteered:
            if (clockSteering) AddToClock(jump);
            break;
        case JumpTarget::Clock: AddToClock(jump); break;
        case JumpTarget::N1:
            // N1 states fill the indices from 0. The whole set moves, including satellites without
            // a row in this block, so the ambiguities keep their differences.
            for (int i = 0; i < kf.n1Set.Count(); ++i) kf.x[U(i)] += jump;
            break;
        case JumpTarget::N2:
            // N2 states start right after the N1 states, hence the offset by the N1 count.
            for (int i = 0; i < kf.n2Set.Count(); ++i) kf.x[U(kf.n1Set.Count() + i)] += jump;
            break;
    }
}

// The caller's variances, plus the errors of what the filter does not
// estimate: ionosphere, troposphere, phase centre and code drift.
void RtkFilter::AddUnmodelledVariances(const UpdatePlan& plan, const ArenaVector& sbfVariances)
{
    KalmanFilter& kf = kalman;
    MeasBlock& block = *plan.block;
    const bool code = plan.IsCode();
    const int pc = PosClockIndex();
    ArenaVector& E = block.variances;
    const int rows = block.rows.rowCount;
    E.SetSize(U(rows));
    for (int i = 0; i < rows; ++i) E[U(i)] = plan.kind == RowKind::Sbf ? sbfVariances[U(i)] : plan.in.variances[i];
    // Squared distance in cycles², from epochDistance and the current position states. The
    // ionosphere and troposphere terms below grow with it.
    double b2 = kf.epochDistance * kf.epochDistance;
    for (int k = 0; k < 3; ++k) b2 += kf.x[U(pc + k)] * kf.x[U(pc + k)];
    bool ionoTerm = false;
    switch (plan.kind) {
        case RowKind::CA:
        // An estimated ionosphere still leaves its error in the code rows when ionoForCode is off,
        // so the term is needed then as well.
        case RowKind::P: ionoTerm = !estimateIono || !ionoForCode; break;
        case RowKind::L1:
        case RowKind::L2:
        case RowKind::Sbf: ionoTerm = !estimateIono; break;
        case RowKind::IonoFree: break;
    }
    const bool tropoTerm = plan.kind != RowKind::Sbf && (!kf.tropoOn || (code && !tropoForCode));
    const bool pcoTerm = WantsPco(plan.kind) && !kf.pcoOn;
    const bool driftTerm = plan.kind == RowKind::P && !kf.codeDriftOn;
    // kLambdaL1 turns the distance into metres. At 10 km with tropoSigma 1 this gives 0.02, which
    // each row multiplies by its own troposphere coefficient.
    const double T = gnss::kLambdaL1 * 1e-5 * std::sqrt(b2) * tropoSigma * 0.2;
    const double* tropo = plan.in.tropo;
    for (int i = 0; i < rows; ++i) {
        // The row's own satellite (the code blocks name it in slots).
        const int s = code && plan.in.slots ? plan.in.slots[i] : block.sats.NthMember(i);
        // Slots outside 0 to 95 get no elevation-based term, which keeps the sinElev index within
        // that range.
        if (ionoTerm && s >= 0 && s < 96) {
            double sigma = ionoPpm;
            // Low satellites get more: at a sine of 0.5 the variance doubles.
            if (ppmByElevation) sigma /= std::sqrt(kf.sinElev[s]);
            const double g = IonoGamma(s);
            // The band factor enters squared. SBF carries the error of both carriers, so their
            // variances add: g = 1.2 gives 1 + 1.44 = 2.44.
            const double f = plan.kind == RowKind::CA || plan.kind == RowKind::L1 ? 1.0
                             : plan.kind == RowKind::Sbf                          ? 1.0 + g * g
                                                                                  : g * g;
            // 1e-12 is ppm squared. With 1.5 ppm, a sine of 1, f = 1 and 10 km (about 52,550
            // cycles), sigma is 0.079 cycles and the added variance about 0.0062.
            E[U(i)] += f * sigma * sigma * b2 * 1e-12;
        }
        if (tropoTerm && tropo) E[U(i)] += (T * tropo[i]) * (T * tropo[i]);
        if (pcoTerm && s >= 0 && s < 96) {
            const double p = (plan.kind == RowKind::IonoFree ? IonoFreeKappa(s) : 1.0) * kf.sinElev[s];
            const double e = pcoRms * gnss::kInvLambdaL1 * p;
            E[U(i)] += e * e;
        }
        // Metres squared to cycles squared: an RMS of 1 m adds about 27.6.
        if (driftTerm) E[U(i)] += codeDriftRms * codeDriftRms * gnss::kInvLambdaL1Sq;
    }
}

// Screening, the state update and the bookkeeping of the satellites used;
// a block that cannot be screened or inverted leaves the state alone.
int RtkFilter::ScreenAndUpdate(const UpdatePlan& plan)
{
    KalmanFilter& kf = kalman;
    MeasBlock& block = *plan.block;
    const BlockMeasurements& in = plan.in;
    ArenaVector& E = block.variances;
    // Copied before the screening shrinks block.sats; the reject counts compare the two sets.
    const SvSet offered = block.sats;
    auto rejectCounts = [&] {
        if (plan.kind == RowKind::L1)
            kf.UpdateRejectCountsN1(offered, block.sats);
        else if (plan.carrier)
            kf.UpdateRejectCountsN2(offered, block.sats);
    };
    auto abandon = [&](const char* text) {
        TraceLog(text);
        // Must precede rejectCounts, so that every offered carrier satellite is seen as left out.
        if (plan.carrier) block.sats.Clear();
        lastUpdateMs = static_cast<std::int32_t>(in.timeMs);
        rejectCounts();
        return 0;
    };
    if (!kf.PrepareGain(E, block.rows, block.values)) {
        if (in.result) *in.result = kAbandoned;
        return abandon(plan.invertText);
    }
    int* cell = &kf.Workspace().epochRedundancy[plan.cell];
    const int outcome = kf.TestOutlier(E, block.sats, in.suspects, *plan.test, static_cast<int>(in.timeMs),
                                       plan.outlierKind, cell);
    // The caller may pass the workspace cell itself, in which case there is nothing to copy.
    if (in.redundancy && in.redundancy != cell) *in.redundancy = *cell;
    const auto low = static_cast<std::uint8_t>(outcome & 0xFF);
    if (in.result) *in.result = low;
    // The top bit of the low byte marks a failed isolation; lower values are the number of
    // satellites removed.
    if (low & 0x80) return abandon(plan.isolateText);

    const int n = kf.P.n;
    ArenaVector dx(kMaxFilterStates, U(n), kf.P.arena);
    kf.CurrentUpdate().Commit(dx, kf.x, kf.accumCorrection, josephUpdate != 0, TraceLog);
    lastUpdateMs = static_cast<std::int32_t>(in.timeMs);
    // Gives the other blocks of this epoch the same correction, so their innovations agree with
    // the state just committed.
    kf.PropagateCorrection(dx, static_cast<int>(in.timeMs));

    switch (plan.kind) {
        case RowKind::L1:
            // Only satellites that survived the screening are marked, so a rejected one is not
            // taken as used.
            kf.MarkUsedN1(block.sats);
            kf.MarkUsedIono(block.sats);
            break;
        case RowKind::P:
            // A used P block restarts the age of the drift state, as the second-carrier blocks do
            // for the phase centre offset.
            if (kf.codeDriftOn) codeDriftAgeMs = 0.0;
            break;
        case RowKind::L2:
        case RowKind::IonoFree:
        case RowKind::Sbf:
            kf.MarkUsedN2(block.sats);
            if (kf.pcoOn) pcoAgeMs = 0.0;
            break;
        case RowKind::CA: break;
    }
    rejectCounts();
    return block.sats.Count();
}

int RtkFilter::UpdateCA(const BlockMeasurements& in)
{
    // Code blocks are screened with outlierTest, carrier blocks with slipTest. The CA jump reaches
    // the clock only under clock steering.
    return RunUpdate({RowKind::CA, &kalman.caBlock, &outlierTest, OutlierCode1, "\n[can't isolate outliers CA]",
                      "\n[can't invert state matrix - CA]", CellCA, false, false, JumpTarget::ClockIfSteered, in});
}

int RtkFilter::UpdateL1(const BlockMeasurements& in)
{
    return RunUpdate({RowKind::L1, &kalman.l1Block, &slipTest, OutlierCarrier1, "\n[can't isolate cycle slips - L1]",
                      "\n[can't invert state matrix - L1]", CellL1, true, false, JumpTarget::N1, in});
}

int RtkFilter::UpdateP(const BlockMeasurements& in)
{
    return RunUpdate({RowKind::P, &kalman.pBlock, &outlierTest, OutlierCode2, "\n[can't isolate outliers P]",
                      "\n[can't invert state matrix - P]", CellP, false, true, JumpTarget::Clock, in});
}

int RtkFilter::UpdateL2(const BlockMeasurements& in, int receiverMode)
{
    UpdatePlan plan{RowKind::L2, &kalman.l2Block, &slipTest, OutlierCarrier2, "\n[can't isolate cycle slips L2]",
                    "\n[can't invert state matrix - L2]", CellSecond, true, false, JumpTarget::N2, in};
    plan.receiverMode = receiverMode;
    return RunUpdate(plan);
}

int RtkFilter::UpdateIF(const BlockMeasurements& in, const double* carrier2, const double* rows4)
{
    // Rounded jumps go to the clock here, unlike L2, which shifts its N2 states. The carrier2
    // values serve only to start new ambiguities.
    UpdatePlan plan{RowKind::IonoFree, &kalman.ifBlock, &slipTest, OutlierIonoFree,
                    "\n[can't isolate cycle slips Iono-free]", "\n[can't invert state matrix - Iono-free]",
                    CellSecond, true, true, JumpTarget::Clock, in};
    plan.carrier2 = carrier2;
    plan.rows4 = rows4;
    return RunUpdate(plan);
}

int RtkFilter::UpdateSBF(const BlockMeasurements& in, const SvSet& eligible, const double* carrier1Resid)
{
    UpdatePlan plan{RowKind::Sbf, &kalman.sbfBlock, &slipTest, OutlierSbf, "\n[can't isolate cycle slips]",
                    "\n[can't invert state matrix - SBF]", CellSecond, true, true, JumpTarget::Clock, in};
    plan.eligible = &eligible;
    plan.carrier1Resid = carrier1Resid;
    return RunUpdate(plan);
}
