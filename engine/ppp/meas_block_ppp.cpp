// The measurement blocks of the PPP filter: their epoch values, design rows,
// residual upkeep after state corrections and post-fit RMS.

#include <algorithm>

#include "filter/correction_map.h"
#include "foundation/constants.h"
#include "ppp/kalman_filter_ppp.h"

namespace {

constexpr std::int32_t kNoState = 0xffff;

std::uint16_t U(int i) { return static_cast<std::uint16_t>(i); }

}  // namespace

int PppLayout::AmbiguityIndex(int l, int slot) const {
    if (l < 0 || l > 2 || slot < 0 || slot >= 128 || !sets[l]->Test(U(slot))) return -1;
    int offset = 0;
    for (int k = 0; k < l; ++k) offset += sets[k]->Count();
    return offset + sets[l]->IndexOf(U(slot));
}

PppLayout LayoutOf(const KfStatePpp& s) { return {{&s.n1Set, &s.n2Set, &s.ifSet}, s.posVelocity, s.clockVelocity}; }

MeasBlockPpp::MeasBlockPpp(LifoArena* arena) : values(kMaxDesignRows, 4, arena), variances(kMaxDesignRows, 4, arena) {
    rows.commonIndex = 0;
    rows.blockStart = 1;
    rows.rowCount = 4;
    rows.dim = 4;
    for (auto& r : rows.row) r = {kNoState, 0.0, kNoState, 0.0, kNoState, 0.0, 0.0, {0.0, 0.0, 0.0, 0.0}};
    values.Fill(0.0);
    variances.Fill(0.0);
}

void MeasBlockPpp::Load(std::int32_t time, int count, const double* residuals, const SvSet& satellites) {
    timeMs = time;
    values.SetSize(U(count));
    std::copy_n(residuals, count, values.begin);
    sats = satellites;
}

void MeasBlockPpp::InitAmbiguityValues(ArenaVector& out, const double* valuesM) const {
    out.SetSize(values.size());
    for (int i = 0; i < values.size(); ++i) out[U(i)] = values[U(i)] - valuesM[i] / gnss::kLambdaL1;
}

void MeasBlockPpp::TakeLayout(const KfStatePpp& s) {
    n1Set = s.n1Set;
    n2Set = s.n2Set;
    ifSet = s.ifSet;
    posVelocity = s.posVelocity;
    clockVelocity = s.clockVelocity;
}

void MeasBlockPpp::BuildCodeRows(const SvSet& satellites, int common, int posVel, int clockVel, const double* factors,
                                 const double* los) {
    rows.commonIndex = common;
    rows.blockStart = common + 1;
    rows.dim = common + kPppPosClockStates + 3 * posVel + clockVel;
    rows.rowCount = std::min<int>(satellites.Count(), kMaxDesignRows);
    for (int i = 0; i < rows.rowCount; ++i)
        rows.row[i] = {kNoState, 0.0,        kNoState,   0.0,        kNoState,
                       0.0,      factors[i], {los[3 * i], los[3 * i + 1], los[3 * i + 2], 1.0}};
}

void MeasBlockPpp::BuildCarrierRows(const SvSet& satellites, const SvSet& ambiguities, int firstAmbiguity, int list,
                                    int common, int posVel, int clockVel, const double* factors, const double* los) {
    BuildCodeRows(satellites, common, posVel, clockVel, factors, los);
    for (int i = 0; i < rows.rowCount; ++i) {
        const std::uint16_t s = satellites.NthMember(i);
        if (!ambiguities.Test(s)) continue;
        const std::int32_t index = firstAmbiguity + ambiguities.IndexOf(s);
        ObsRowBlock::Row& r = rows.row[i];
        if (list == 0) r.idx1 = index, r.coef1 = 1.0;
        else if (list == 1) r.idx2 = index, r.coef2 = 1.0;
        else r.idx3 = index, r.coef3 = 1.0;
    }
}

void MeasBlockPpp::SetVariances(const ArenaVector& v) {
    variances.SetSize(v.size());
    variances = v;
}

void MeasBlockPpp::RecomputeResiduals(std::int32_t time, const PppLayout& current, const ArenaVector& dx) {
    if (time != timeMs || dx.size() < current.Size() || values.size() < rows.rowCount) return;
    const SvSet* stored[3] = {&n1Set, &n2Set, &ifSet};
    bool same = current.posVelocity == posVelocity && current.clockVelocity == clockVelocity;
    for (int l = 0; l < 3; ++l)
        same = same && !(current.sets[l]->mask[0] != stored[l]->mask[0]) &&
               !(current.sets[l]->mask[1] != stored[l]->mask[1]);
    if (same) {
        if (dx.size() >= rows.dim) rows.SubtractProduct(values, dx, 0, kToDim);
        return;
    }
    ArenaVector d(kMaxFilterStates, 0, values.arena);
    int cur = 0;
    for (int l = 0; l < 3; ++l) MapSatelliteGroup(*current.sets[l], *stored[l], dx, cur, d);
    MapStateBlock(true, true, kPppPosClockStates, dx, cur, d);
    MapStateBlock(current.posVelocity, posVelocity, 3, dx, cur, d);
    MapStateBlock(current.clockVelocity, clockVelocity, 1, dx, cur, d);
    if (d.size() >= rows.dim) rows.SubtractProduct(values, d, 0, kToDim);
}

double MeasBlockPpp::WeightedRms(int divisor, std::int32_t time, PostfitSection& out) const {
    out.sats = sats;
    const int m = sats.Count();
    if (timeMs != time || values.size() != m || variances.size() < m || m > kMaxDesignRows) return 0.0;
    std::copy_n(values.begin, m, out.value);
    return ::WeightedRms(values.begin, variances.begin, m, divisor);
}

// ---------------------------------------------------------------- transition

void TransitionSpecPpp::Clear() {
    const int d = std::clamp(BlockSize(), 0, 8);
    for (int r = 0; r < d; ++r)
        for (int c = 0; c < d; ++c) M[r][c] = 0.0;
    decay = 1.0;
}

void TransitionSpecPpp::ApplyToState(ArenaVector& x) const {
    if (decayState >= 0 && decayState < x.size()) x[U(decayState)] *= decay;
    const int d = BlockSize();
    if (d <= 0 || d > 8 || blockEnd > x.size()) return;
    double y[8];
    for (int r = 0; r < d; ++r) {
        y[r] = 0.0;
        for (int c = 0; c < d; ++c) y[r] += M[r][c] * x[U(blockFirst + c)];
    }
    for (int r = 0; r < d; ++r) x[U(blockFirst + r)] = y[r];
}

void TransitionSpecPpp::ApplyToCovariance(ArenaSymMatrix& P) const {
    const int n = P.n;
    if (decayState >= 0 && decayState < n)
        for (int j = 0; j < n; ++j) *P.At(U(decayState), U(j)) *= j == decayState ? decay * decay : decay;
    const int d = BlockSize();
    if (d <= 0 || d > 8 || blockEnd > n) return;
    const int b = blockFirst;
    double t[8];
    // Columns outside the block: P(B, j) := M·P(B, j).
    for (int j = 0; j < n; ++j) {
        if (j >= b && j < blockEnd) continue;
        for (int r = 0; r < d; ++r) {
            t[r] = 0.0;
            for (int c = 0; c < d; ++c) t[r] += M[r][c] * P.Get(U(b + c), U(j));
        }
        for (int r = 0; r < d; ++r) *P.At(U(b + r), U(j)) = t[r];
    }
    // The block: M·P_BB·Mᵀ.
    double mp[8][8];
    for (int r = 0; r < d; ++r)
        for (int c = 0; c < d; ++c) {
            mp[r][c] = 0.0;
            for (int k = 0; k < d; ++k) mp[r][c] += M[r][k] * P.Get(U(b + k), U(b + c));
        }
    for (int r = 0; r < d; ++r)
        for (int c = 0; c <= r; ++c) {
            double sum = 0.0;
            for (int k = 0; k < d; ++k) sum += mp[r][k] * M[c][k];
            *P.At(U(b + r), U(b + c)) = sum;
        }
}
