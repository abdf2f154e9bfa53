// Screening of a measurement block (gross errors, suspects, statistical
// outliers), the gain terms and the Joseph-form update, and the correction
// of carrier measurements by held ambiguities.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "filter/filter_workspace.h"
#include "filter/kalman_filter.h"
#include "filter/trace_log.h"
#include "foundation/constants.h"

namespace {

// Passed on through the ScreeningStyle built in TestOutlier, so the wording of a trace line is
// chosen here.
constexpr const char* kOutlierNames[] = {"code1 outlier",   "carr1 cycle slip", "code2  outlier",
                                         "carr2 cycle slip", "sbf cycle slip",   "iono-free cycle slip"};
// Length of one GPS L2 cycle in L1 cycles, since L1 and L2 are 154 and 120 times the same base
// frequency. A double difference of 3 L2 cycles thus becomes 3.85.
constexpr double kGpsL2Scale = 154.0 / 120.0;

std::uint16_t U(int i) { return static_cast<std::uint16_t>(i); }

}  // namespace

bool KalmanFilter::PrepareGain(ArenaVector& variances, FilterRowBlock& rows, ArenaVector& innov) {
    return CurrentUpdate().PrepareGain(variances, rows, innov, TraceLog);
}

double KalmanFilter::Redundancy(int m) const {
    return BlockRedundancy(innovCov, gainRows, *currentRows, m);
}

int KalmanFilter::TestOutlier(ArenaVector& variances, SvSet& sats, const SvSet& suspects,
                              const OutlierTestParams& prm, int /*epoch*/, int kind, int* redundancy) {
    // The threshold loosens with the baseline length.
    const int p = PositionIndex();
    const double bx = x[U(p)], by = x[U(p + 1)], bz = x[U(p + 2)];
    // Position states are in L1 wavelengths, so this term is one millionth of the baseline in the
    // same unit: 10 km gives 0.01 m, about 0.05 cycles.
    const ScreeningStyle style{kOutlierNames, TraceLog, 1e-6 * std::sqrt(bx * bx + by * by + bz * bz)};
    return CurrentUpdate().TestOutlier(variances, sats, suspects, prm, kind, style, redundancy);
}

void KalmanFilter::UpdateJoseph(ArenaVector& dx) { CurrentUpdate().Commit(dx, x, accumCorrection, true, TraceLog); }

// Takes the known integer part out of carrier values whose ambiguity is fixed, so that only the
// ambiguity of the reference satellite is left to estimate. Slots that fail a check keep their
// value and refScale unchanged.
void KalmanFilter::ApplyHeld(int band, int count, const int* slots, double* values, const SvSet& measured,
                             double* refScale) {
    const SvSet& floats = band ? n2Set : n1Set;
    const SvSet& fixed = band ? fixedL2 : fixedL1;
    // A satellite that is both fixed and float is a reference: its own state is still estimated,
    // so it does not count as held.
    SvSet held = fixed;
    held.Subtract(floats);
    held = held & measured;
    if (!held.Any() || count <= 0) return;
    // ddValue and ddScale list the L1 entries first, so an L2 entry starts after all of the fixed
    // L1 ones; the float states follow the same order.
    const int offset = band ? fixedL1.Count() : 0;
    const int stateOffset = band ? n1Set.Count() : 0;
    for (int i = 0; i < count; ++i) {
        const int s = slots[i];
        if (s < 0 || s >= 96 || floats.Test(U(s)) || !fixed.Test(U(s))) continue;
        const int e = offset + fixed.IndexOf(U(s));
        const bool gln = s >= 64;
        const int ref = band ? (gln ? refGlnL2 : refGpsL2) : (gln ? refGlnL1 : refGpsL1);
        // Without a reference (or its anchor) there is nothing to difference against.
        if (ref < 0 || !fixed.Test(U(ref)) || !floats.Test(U(ref))) continue;
        const int er = offset + fixed.IndexOf(U(ref));
        // Both entries are relative to the same anchor, which cancels here and leaves the
        // difference to the reference.
        const double dd = ddValue[U(e)] - ddValue[U(er)];
        if (!gln) {
            values[i] -= band ? dd * kGpsL2Scale : dd;
        } else {
            const int a = stateOffset + floats.IndexOf(U(ref));
            // GLONASS wavelengths differ between satellites, so the reference state enters with a
            // ratio of scales instead of 1.
            refScale[i] = ddScale[U(e)] / scale[U(a)];
            values[i] -= ddScale[U(e)] * dd;
        }
    }
}

void KalmanFilter::ApplyHeldL1(int count, const int* slots, double* values, const SvSet& measured, double* refScale) {
    ApplyHeld(0, count, slots, values, measured, refScale);
}

void KalmanFilter::ApplyHeldL2(int count, const int* slots, double* values, const SvSet& measured, double* refScale) {
    ApplyHeld(1, count, slots, values, measured, refScale);
}

// Reads one coefficient from the compact row form. The tests run in order and the first matching
// index wins; an index that matches none has coefficient 0.
double FilterRowBlock::Coef(std::uint16_t r, std::uint16_t k) const {
    if (r >= rowCount) return 0.0;
    const Row& w = row[r];
    if (k == commonIndex) return 1.0;
    if (k == secondIndex) return w.secondCoef;
    if (k == thirdIndex) return w.thirdCoef;
    if (k >= blockStart && k - blockStart < 4) return w.block[k - blockStart];
    if (k == w.idx1) return w.coef1;
    if (k == w.idx2) return w.coef2;
    if (k == w.idx3) return w.coef3;
    return 0.0;
}
