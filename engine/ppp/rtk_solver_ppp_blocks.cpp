// The PPP measurement step's six blocks, with the code variances they use,
// the geometry-free continuity of the carriers and the code bookkeeping.

#include <algorithm>
#include <cstdio>

#include "foundation/constants.h"
#include "models/slot_number.h"
#include "models/station_models.h"
#include "services/aux_data_server.h"
#include "ppp/ppp_workspace.h"
#include "ppp/rtk_solver_ppp.h"

namespace {

using Rows = PppEpochWork::BlockRows;

constexpr double kLambda1 = gnss::kLambdaL1;
// f2/f1 of GPS and SBAS, and of GLONASS.
constexpr double kGpsRatio = 60.0 / 77.0;
constexpr double kGloRatio = 7.0 / 9.0;
// Without a baseline the geometry-free tolerance only gains this much.
constexpr double kGeometryFreeMargin = 0.00002;
// Cap of the SBAS bias variance a doubtful carrier takes on.
constexpr double kMaxBiasVar = 0.25;
// Range sigma (m) above which an SBAS satellite's code bias is doubtful.
constexpr double kDoubtfulRangeSigma = 100.0;
constexpr char kCodeQualityLetters[4] = {' ', 's', 'b', 'b'};
// A GLONASS satellite's antenna sits about 0.55 m off its body's axis, which
// moves the range by up to 0.55 m x sin 14.5 deg (its largest nadir angle)
// with the attitude.  The conventional offset is modelled under nominal yaw,
// but a satellite of another series or one turning off that yaw can be off
// by the whole of it: the variance (L1 cycles²) of that range, given once to
// each carrier row of a satellite whose offsets the run does not know.
constexpr double kOffAxisAntennaVar = (0.136 / kLambda1) * (0.136 / kLambda1);
// Ambiguity lists of the filter.
enum AmbiguityList : int { kListN1 = 0, kListN2 = 1, kListIF = 2 };

// The filter's update of a block.
int UpdateOf(RtkFilterPpp& filter, PppBlock block, const PppBlockInput& in)
{
    switch (block) {
    case kPppCA: return filter.UpdateCA(in);
    case kPppP: return filter.UpdateP(in);
    case kPppCodeIF: return filter.UpdateCodeIF(in);
    case kPppL1: return filter.UpdateL1(in);
    case kPppL2: return filter.UpdateL2(in);
    case kPppCarrierIF: return filter.UpdateIF(in);
    default: return 0;
    }
}

std::uint16_t U(int slot) { return static_cast<std::uint16_t>(slot); }

bool In(const SvSet& set, const EpochSatRow& row) { return row.slot >= 0 && row.slot < 96 && set.Test(U(row.slot)); }

bool IsGlonassBiasSlot(int slot) { return slot >= 64 && slot <= 94; }

double L2Ratio(int slot) { return slot > 63 ? kGloRatio : kGpsRatio; }

SvSet Union(const SvSet& a, const SvSet& b)
{
    SvSet out{};
    SvSet::Union(&out, &a, &b);
    return out;
}

SvSet Minus(SvSet a, const SvSet& b)
{
    a.Subtract(b);
    return a;
}

void TraceSlot(const char* format, int slot)
{
    char text[64];
    std::snprintf(text, sizeof text, format, slot + 1);
    TraceLogPpp(text);
}

// f(row, row index) for each row of the set, in ascending slot order.
template <typename F>
void ForRows(const EpochBlock& b, const SvSet& set, F f)
{
    const int n = OrderCount(b);
    for (int i = 0; i < n; ++i) {
        const int r = b.order[i];
        if (r >= 0 && r < RowCount(b) && In(set, b.rows[r])) f(b.rows[r], r);
    }
}

// A new row of the block with the row's geometry; −1 when the slot is in the
// block already (a damaged epoch), so that rows and set always agree.
int AddRow(Rows& b, const EpochSatRow& row)
{
    if (b.sats.Test(U(row.slot)) || b.count >= EpochBlock::kMaxRows) return -1;
    const int i = b.count++;
    b.sats.Set(U(row.slot));
    b.factors[i] = row.wetDelay;
    // The range shrinks as the station moves towards the satellite.
    for (int k = 0; k < 3; ++k) b.los[3 * i + k] = -row.lineOfSight[k];
    return i;
}

// The block's rows afresh, one per row of the set with its geometry;
// fill(row, row index, block row) gives the rest.
template <typename F>
void BuildRows(Rows& b, const EpochBlock& rover, const SvSet& set, F fill)
{
    b = Rows{};
    ForRows(rover, set, [&](const EpochSatRow& row, int r) {
        const int i = AddRow(b, row);
        if (i >= 0) fill(row, r, i);
    });
}

// Code value (cycles) and variance corrected by a bias filter's estimate.
template <typename BiasFilter>
void RemoveCodeBias(BiasFilter& filter, int slot, double* value, double* var)
{
    double bias = 0.0, biasVar = 0.0;
    filter.GetBias(slot, &bias, &biasVar);
    *value -= bias;
    *var += biasVar;
}

// The bias (cycles) a carrier's code part (m) loses, with its variance.
template <typename BiasFilter>
void RemoveCodePartBias(BiasFilter& filter, int slot, double* codeM, double* biasVar)
{
    double bias = 0.0;
    filter.GetBias(slot, &bias, biasVar);
    *codeM -= bias * kLambda1;
}

void RemoveAmbiguity(KalmanFilterPpp& kf, int list, int slot)
{
    if (list == kListN1)
        kf.RemoveN1(slot);
    else if (list == kListN2)
        kf.RemoveN2(slot);
    else
        kf.RemoveIF(slot);
}

// Ambiguities of interrupted carriers restart: a changed loss-of-lock count
// (logged when the carrier is present), and the slip warnings given.
void RestartAmbiguities(const EpochBlock& rover, KalmanFilterPpp& kf, int list, const SvSet& lockChange,
                        const SvSet& slipRestart, const SvSet& carriers, const char* lockText)
{
    ForRows(rover, Union(lockChange, slipRestart), [&](const EpochSatRow& row, int) {
        if (In(lockChange, row) && In(carriers, row)) TraceSlot(lockText, row.slot);
        RemoveAmbiguity(kf, list, row.slot);
    });
}

// The geometry-free combination of each row must continue its last value
// at its last rate: under an active ionosphere it moves by more than the
// tolerance within an epoch, smoothly, and taking that for a jump would
// restart the ambiguities of most satellites every few epochs.  An entry
// younger than the minimum count costs the satellite its ambiguity of the
// list, and that ambiguity alone.
void CheckGeometryFree(const EpochBlock& rover, const SvSet& set, SbfTracker& sbf, KalmanFilterPpp& kf, int list)
{
    const double tolerance = sbf.Tolerance() + kGeometryFreeMargin;
    const double timeS = static_cast<double>(rover.timeMs) / 1000.0;
    ForRows(rover, set, [&](const EpochSatRow& row, int) {
        const double g = row.carrier1 - row.carrier2 / L2Ratio(row.slot);
        const SbfTracker::Outcome o = sbf.TrackDrift(row.slot, g, timeS, tolerance, nullptr);
        if (o == SbfTracker::Outcome::kLongJump)
            TraceSlot("\n[sbf reset - long jump : %d]", row.slot);
        else if (o == SbfTracker::Outcome::kMismatch || o == SbfTracker::Outcome::kInvalid)
            TraceSlot("\n[sbf reset : %d]", row.slot);
        if (sbf.Count(row.slot) < sbf.MinCount()) RemoveAmbiguity(kf, list, row.slot);
    });
}

// A carrier's variance with the penalties of a questionable phase or a slip
// warning.
double CarrierVariance(const PppEpochWork& e, const EpochSatRow& row, int band, const SvSet& questionable)
{
    double var = 0.0;
    if (band == 0)
        e.weighting.AddL1Variance(row, row.slot, &var);
    else
        e.weighting.AddL2Variance(row, row.slot, &var);
    if (e.weighting.flags & kWeightPenalties)
        e.weighting.AddListPenalty(questionable, e.slip[band], row, row.slot, &var);
    return var;
}

// The range the carriers of a satellite without a known antenna carry
// (L1 cycles²): GLONASS only.  Of GPS only Block IIF sits off the axis
// (0.39 m), and which satellites those are the run cannot tell.
double UnmodelledAntennaVar(const PppEpochWork& e, int slot)
{
    if (!IsGlonassSlot(slot)) return 0.0;
    if (e.services != nullptr && HasOwnSatelliteAntenna(*e.services, slot)) return 0.0;
    return kOffAxisAntennaVar;
}

void TraceCodeQuality(const EpochSatRow& row, int band, int flags)
{
    const std::uint8_t group = band == 0 ? row.l1Group[kGroupFlags] : row.l2Group[kGroupFlags];
    int quality = (group >> 6) & 3;
    if (band == 0 && quality == 1 && (flags & kWeightHandheld2)) quality = 2;
    if (quality == 0) return;
    char text[32];
    std::snprintf(text, sizeof text, "\ncode%d#%d: %c", band + 1, row.slot + 1, kCodeQualityLetters[quality]);
    TraceLogPpp(text);
}

// The satellites of the set whose carrier was interrupted (slip warnings of
// phases not already questionable), when slip warnings restart ambiguities.
SvSet SlipRestarts(const SuppSettings& supp, const SvSet& slips, const SvSet& questionable)
{
    return supp.cycleSlipWarning == 1 ? Minus(slips, questionable) : SvSet{};
}

void RememberTracking(const EpochBlock& rover, const SvSet& carriers, int band, SatBookkeepingPpp& book)
{
    ForRows(rover, carriers, [&](const EpochSatRow& row, int) {
        const std::uint8_t* group = band == 0 ? row.l1Group : row.l2Group;
        book.lock[band][row.slot] = group[kGroupLossOfLockCount];
        book.slip[band][row.slot] = group[kGroupSlipCount];
    });
}

// Hands a block's rows to its update: the used count and status go into the
// record, the satellites the update kept into the epoch's accepted sets.
void RunBlock(PppEpochWork& e, PppBlock block, RtkFilterPpp& filter, EpochSolutionPpp& solution,
                     std::int32_t* redundancy, std::int32_t timeMs)
{
    const Rows& b = e.blocks[block];
    PppBlockInput in;
    in.timeMs = timeMs;
    in.sats = b.sats;
    in.residuals = b.residuals;
    in.factors = b.factors;
    in.los = b.los;
    const bool carrier = block == kPppL1 || block == kPppL2 || block == kPppCarrierIF;
    in.codeM = carrier ? b.codeM : nullptr;
    in.variances = b.variances;
    in.status = &solution.status[block];
    in.redundancy = redundancy;
    const int used = UpdateOf(filter, block, in);
    solution.used[block] = static_cast<std::uint8_t>(used);
    e.accepted[block] = used > 0 ? filter.kalman.Block(block).sats : SvSet{};
}

// A single-band code carries what the broadcast ionosphere model misses:
// metres under an active ionosphere, the same sign on both bands and slow
// to change, so no amount of epochs averages it out.  A satellite the
// iono-free code was offered has its geometry there without it; only the
// others take their single-band codes, and all do when the iono-free code
// update failed as a whole.
SvSet SingleBandCodeSet(const PppEpochWork& e, const SvSet& codes)
{
    return e.accepted[kPppCodeIF].Any() ? Minus(codes, e.blocks[kPppCodeIF].sats) : codes;
}

} // namespace

void RtkSolverPpp::ComputeCodeVariances(PppEpochWork& e)
{
    const int flags = e.weighting.flags;
    const SvSet second = e.usable & e.l2Code;
    ForRows(rover, e.usable, [&](const EpochSatRow& row, int r) {
        for (int band = 0; band < 2; ++band) {
            if (band == 1 && !In(second, row)) continue;
            e.codeVariance[r][band] = e.weighting.CodeVariance(row, row.slot, band);
            if (flags & kWeightPenalties) TraceCodeQuality(row, band, flags);
        }
    });
}

// Rows need both codes: a row without P2 has no iono-free value at all.
void RtkSolverPpp::UpdateCodeIFBlock(PppEpochWork& e)
{
    Rows& b = e.blocks[kPppCodeIF];
    BuildRows(b, rover, e.usable & e.l2Code, [&](const EpochSatRow& row, int r, int i) {
        const double q = L2Ratio(row.slot) * L2Ratio(row.slot);
        const double d = 1.0 - q;
        e.ifCode[r] = ((row.code1 - q * row.code2) / d - (station.clock + row.geometricRange)) / kLambda1;
        b.residuals[i] = e.ifCode[r];
        b.variances[i] = (q * q * e.codeVariance[r][1] + e.codeVariance[r][0]) / (d * d);
        if (IsGlonassBiasSlot(row.slot)) RemoveCodeBias(glnIfBias, row.slot, &b.residuals[i], &b.variances[i]);
    });
    RunBlock(e, kPppCodeIF, filter, solution, &workspace_.blockRedundancy[kPppCodeIF], rover.timeMs);
}

void RtkSolverPpp::UpdateIFCarrierBlock(PppEpochWork& e)
{
    KalmanFilterPpp& kf = filter.kalman;
    const SvSet both = e.l1Carrier & e.l2Carrier;
    if (e.useSupplementary) {
        const SvSet slips = SlipRestarts(settings.supp, Union(e.slip[0], e.slip[1]),
                                         Union(l1Questionable, l2Questionable));
        RestartAmbiguities(rover, kf, kListIF, Union(e.lockChange[0], e.lockChange[1]), slips, both,
                           "\ncarrIF#%d: lc");
    }
    const SvSet set = e.usable & both;
    CheckGeometryFree(rover, set, station.sbf, kf, kListIF);

    // A phase whose code the iono-free code update refused is questionable here.
    const SvSet refused = Minus(set, e.accepted[kPppCodeIF]);
    const SvSet questionable[2] = {Union(l1Questionable, refused), Union(l2Questionable, refused)};
    const SvSet withCode = e.usable & e.l2Code;
    Rows& b = e.blocks[kPppCarrierIF];
    BuildRows(b, rover, set, [&](const EpochSatRow& row, int r, int i) {
        const double a = L2Ratio(row.slot);
        const double d = 1.0 - a * a;
        const double rho = station.clock + row.geometricRange;
        b.residuals[i] = (row.carrier1 - a * row.carrier2) / d - rho / kLambda1;
        // Without P2 the new ambiguity starts from the first code.
        b.codeM[i] = In(withCode, row) ? e.ifCode[r] * kLambda1 : row.code1 - rho;
        const double u1 = CarrierVariance(e, row, 0, questionable[0]);
        const double u2 = CarrierVariance(e, row, 1, questionable[1]);
        b.variances[i] = (a * a * u2 + u1) / (d * d) + UnmodelledAntennaVar(e, row.slot);
        double biasVar = 0.0;
        if (e.glonassBiases && IsGlonassBiasSlot(row.slot))
            RemoveCodePartBias(glnIfBias, row.slot, &b.codeM[i], &biasVar);
    });
    RunBlock(e, kPppCarrierIF, filter, solution, &workspace_.blockRedundancy[kPppCarrierIF], rover.timeMs);
}

void RtkSolverPpp::UpdateCABlock(PppEpochWork& e)
{
    Rows& b = e.blocks[kPppCA];
    BuildRows(b, rover, SingleBandCodeSet(e, e.usable), [&](const EpochSatRow& row, int r, int i) {
        b.residuals[i] = (row.code1 - (station.clock + row.geometricRange)) / kLambda1;
        b.variances[i] = e.codeVariance[r][0];
        if (IsSbasSlot(row.slot))
            RemoveCodeBias(sbasBias, row.slot, &b.residuals[i], &b.variances[i]);
        else if (IsGlonassBiasSlot(row.slot))
            RemoveCodeBias(glnCode1Bias, row.slot, &b.residuals[i], &b.variances[i]);
    });
    RunBlock(e, kPppCA, filter, solution, &workspace_.blockRedundancy[kPppCA], rover.timeMs);
}

// The epoch's code satellites and their C1 values; the data-gap test of the
// next epochs counts from here.
void RtkSolverPpp::KeepCodeBookkeeping(PppEpochWork& e)
{
    if (solution.used[kPppCA] == 0 && solution.used[kPppCodeIF] == 0) return;
    const SvSet codeSet = Union(e.accepted[kPppCodeIF], e.accepted[kPppCA]);
    if (!codeSet.Any()) return;
    bookkeeping.codeSet = codeSet;
    bookkeeping.codeTimeMs = rover.timeMs;
    const int n = RowCount(rover);
    for (int r = 0; r < n; ++r)
        bookkeeping.codeC1[r] = In(codeSet, rover.rows[r]) ? rover.rows[r].code1 : 0.0;
}

void RtkSolverPpp::UpdateL1Block(PppEpochWork& e)
{
    KalmanFilterPpp& kf = filter.kalman;
    if (e.useSupplementary)
        RestartAmbiguities(rover, kf, kListN1, e.lockChange[0], SlipRestarts(settings.supp, e.slip[0], l1Questionable),
                           e.l1Carrier, "\ncarr1#%d: lc");
    // A satellite the iono-free carrier was offered has its geometry there;
    // its single-band carrier would add only the broadcast ionosphere's error,
    // which drifts by decimetres within hours and which no ambiguity follows.
    // Offered, not accepted: a satellite the iono-free update set aside (an
    // isolated slip) would otherwise land here, fail the post-fit test on
    // that error and restart its ambiguities again, epoch after epoch.
    const SvSet set = Minus(e.usable & e.l1Carrier, e.blocks[kPppCarrierIF].sats);
    l1Questionable = Union(l1Questionable, Minus(set, Union(e.accepted[kPppCA], e.accepted[kPppCodeIF])));

    Rows& b = e.blocks[kPppL1];
    BuildRows(b, rover, set, [&](const EpochSatRow& row, int, int i) {
        const double rho = station.clock + row.geometricRange;
        b.codeM[i] = row.code1 - rho;
        b.residuals[i] = row.carrier1 - rho / kLambda1;
        b.variances[i] = CarrierVariance(e, row, 0, l1Questionable) + UnmodelledAntennaVar(e, row.slot);
        double biasVar = 0.0;
        if (IsSbasSlot(row.slot)) {
            RemoveCodePartBias(sbasBias, row.slot, &b.codeM[i], &biasVar);
            if (row.extraSigma > kDoubtfulRangeSigma) b.variances[i] += std::min(biasVar, kMaxBiasVar);
        } else if (e.glonassBiases && IsGlonassBiasSlot(row.slot)) {
            RemoveCodePartBias(glnCode1Bias, row.slot, &b.codeM[i], &biasVar);
        }
    });
    RunBlock(e, kPppL1, filter, solution, &workspace_.blockRedundancy[kPppL1], rover.timeMs);
    RememberTracking(rover, e.l1Carrier, 0, bookkeeping);
}

// Rows need both codes, as the iono-free code block's.
void RtkSolverPpp::UpdatePBlock(PppEpochWork& e)
{
    Rows& b = e.blocks[kPppP];
    BuildRows(b, rover, SingleBandCodeSet(e, e.usable & e.l2Code), [&](const EpochSatRow& row, int r, int i) {
        const double rho = station.clock + row.carrier2RangeCorrection + row.geometricRange;
        b.residuals[i] = (row.code2 - rho) / kLambda1;
        b.variances[i] = e.codeVariance[r][1];
        if (IsGlonassBiasSlot(row.slot)) RemoveCodeBias(glnCode2Bias, row.slot, &b.residuals[i], &b.variances[i]);
    });
    RunBlock(e, kPppP, filter, solution, &workspace_.blockRedundancy[kPppP], rover.timeMs);
}

void RtkSolverPpp::UpdateL2Block(PppEpochWork& e)
{
    KalmanFilterPpp& kf = filter.kalman;
    if (e.useSupplementary)
        RestartAmbiguities(rover, kf, kListN2, e.lockChange[1], SlipRestarts(settings.supp, e.slip[1], l2Questionable),
                           e.l2Carrier, "\ncarr2#%d: lc");
    CheckGeometryFree(rover, e.usable & e.l2Carrier, station.sbf, kf, kListN2);

    Rows& b = e.blocks[kPppL2];
    // As the L1 block: the iono-free carrier's satellites stay out.
    const SvSet coded = Union(e.accepted[kPppP], e.accepted[kPppCodeIF]);
    const SvSet set = Minus(e.usable & e.l2Carrier & coded, e.blocks[kPppCarrierIF].sats);
    BuildRows(b, rover, set, [&](const EpochSatRow& row, int, int i) {
        const double rho = station.clock + row.carrier2RangeCorrection + row.geometricRange;
        b.codeM[i] = row.code2 - rho;
        // GLONASS carriers are in cycles of the GPS L1 frequency already.
        b.residuals[i] = row.carrier2 / L2Ratio(row.slot) - rho / kLambda1;
        b.variances[i] = CarrierVariance(e, row, 1, l2Questionable) + UnmodelledAntennaVar(e, row.slot);
        double biasVar = 0.0;
        if (e.glonassBiases && IsGlonassBiasSlot(row.slot))
            RemoveCodePartBias(glnCode2Bias, row.slot, &b.codeM[i], &biasVar);
    });
    RunBlock(e, kPppL2, filter, solution, &workspace_.blockRedundancy[kPppL2], rover.timeMs);
    RememberTracking(rover, e.l2Carrier, 1, bookkeeping);
}
