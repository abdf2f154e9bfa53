// The measurement blocks of the PPP filter: their epoch values, design rows,
// residual upkeep after state corrections and post-fit RMS.

#include <algorithm>

#include "foundation/constants.h"
#include "ppp/kalman_filter_ppp.h"

namespace {

// Marks a row's ambiguity index as unused, so real state indices must stay below it.
constexpr std::int32_t kNoState = 0xffff;

std::uint16_t U(int i) { return static_cast<std::uint16_t>(i); }

// The blocks after the ambiguities are given in state order as presence and size, the flags
// serving as presence. With both flags set they add 5 + 3 + 1 = 9 states.
StateLayout PppLayout(const SvSet& n1, const SvSet& n2, const SvSet& iF, int posVelocity, int clockVelocity) {
    return {{n1, n2, iF}, {{1, kPppPosClockStates}, {posVelocity, 3}, {clockVelocity, 1}}, 3};
}

}  // namespace

StateLayout LayoutOf(const KfStatePpp& s) { return PppLayout(s.n1Set, s.n2Set, s.ifSet, s.posVelocity, s.clockVelocity); }

MeasBlockPpp::MeasBlockPpp(LifoArena* arena) : values(kMaxDesignRows, 4, arena), variances(kMaxDesignRows, 4, arena) {
    rows.commonIndex = 0;
    rows.blockStart = 1;
    rows.rowCount = 4;
    rows.dim = 4;
    for (auto& r : rows.row) r = {kNoState, 0.0, kNoState, 0.0, kNoState, 0.0, 0.0, {0.0, 0.0, 0.0, 0.0}};
    values.Fill(0.0);
    variances.Fill(0.0);
}

// The residuals must be in the order of the satellite set, and count must fit the kMaxDesignRows
// capacity. The time kept here later decides whether corrections apply to this block.
void MeasBlockPpp::Load(std::int32_t time, int count, const double* residuals, const SvSet& satellites) {
    timeMs = time;
    values.SetSize(U(count));
    std::copy_n(residuals, count, values.begin);
    sats = satellites;
}

// Needs Load first, since the size and the residuals come from it. The metre values are turned
// into L1 cycles before subtracting: with a wavelength of about 0.19 m, 19 m takes about 100
// cycles off a residual.
void MeasBlockPpp::InitAmbiguityValues(ArenaVector& out, const double* valuesM) const {
    out.SetSize(values.size());
    for (int i = 0; i < values.size(); ++i) out[U(i)] = values[U(i)] - valuesM[i] / gnss::kLambdaL1;
}

// Records the layout the rows refer to, so that RecomputeResiduals can relate them to a state
// whose lists have changed since.
void MeasBlockPpp::TakeLayout(const KfStatePpp& s) {
    n1Set = s.n1Set;
    n2Set = s.n2Set;
    ifSet = s.ifSet;
    posVelocity = s.posVelocity;
    clockVelocity = s.clockVelocity;
}

// Takes one factor and three line-of-sight components per satellite, in set order. With the common
// state at 7 and both velocity blocks present, dim is 7 + 5 + 3 + 1 = 16.
void MeasBlockPpp::BuildCodeRows(const SvSet& satellites, int common, int posVel, int clockVel, const double* factors,
                                 const double* los) {
    rows.commonIndex = common;
    rows.blockStart = common + 1;
    rows.dim = common + kPppPosClockStates + 3 * posVel + clockVel;
    // Capped at the row capacity; satellites beyond it get no row.
    rows.rowCount = std::min<int>(satellites.Count(), kMaxDesignRows);
    for (int i = 0; i < rows.rowCount; ++i)
        rows.row[i] = {kNoState, 0.0,        kNoState,   0.0,        kNoState,
                       0.0,      factors[i], {los[3 * i], los[3 * i + 1], los[3 * i + 2], 1.0}};
}

// Starts from the code rows, which reset the ambiguity indices, then links each satellite to its
// state in the one list given.
void MeasBlockPpp::BuildCarrierRows(const SvSet& satellites, const SvSet& ambiguities, int firstAmbiguity, int list,
                                    int common, int posVel, int clockVel, const double* factors, const double* los) {
    BuildCodeRows(satellites, common, posVel, clockVel, factors, los);
    for (int i = 0; i < rows.rowCount; ++i) {
        const std::uint16_t s = satellites.NthMember(i);
        // Without an ambiguity state the row keeps kNoState and stays the same as a code row.
        if (!ambiguities.Test(s)) continue;
        // With the list starting at state 4, a satellite of rank 2 in the set gets state 6.
        const std::int32_t index = firstAmbiguity + ambiguities.IndexOf(s);
        ObsRowBlock::Row& r = rows.row[i];
        if (list == 0) r.idx1 = index, r.coef1 = 1.0;
        else if (list == 1) r.idx2 = index, r.coef2 = 1.0;
        else r.idx3 = index, r.coef3 = 1.0;
    }
}

void MeasBlockPpp::SetVariances(const ArenaVector& v) { variances.Assign(v); }

void MeasBlockPpp::RecomputeResiduals(std::int32_t time, const StateLayout& current, const ArenaVector& dx) {
    // A block from another epoch is left alone, as dx does not belong to its residuals.
    if (time != timeMs) return;
    CorrectBlockValues(current, PppLayout(n1Set, n2Set, ifSet, posVelocity, clockVelocity), rows, values, dx);
}

double MeasBlockPpp::WeightedRms(int divisor, std::int32_t time, PostfitSection& out) const {
    return BlockRms(sats, values, variances, timeMs == time, divisor, out);
}

// ---------------------------------------------------------------- transition

StateTransition TransitionOf(const KfStatePpp& s) {
    StateTransition F;
    F.Clear();
    F.ambFirst = 0;
    F.ambEnd = static_cast<std::int16_t>(s.AmbiguityCount());
    // The common state lies between the two ranges: with 7 ambiguities they cover 0 to 6, the
    // common state is 7 and the motion block starts at 8.
    F.dynFirst = static_cast<std::int16_t>(s.PosIndex());
    F.stateCount = static_cast<std::int16_t>(s.P.n);
    F.factorCount = 1;
    F.factorLimit = static_cast<std::uint16_t>(s.P.n);
    // The decay reaches the common state's cross terms before the motion
    // block does.
    F.factorCrossFirst = true;
    F.ResetRegions();
    return F;
}
