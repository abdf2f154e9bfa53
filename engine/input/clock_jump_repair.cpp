/*
 * Finds whole-millisecond jumps of a receiver clock from one epoch to the next and either shifts
 * the phases to follow them or, while tracking, looks for cycle slips. Apply is the entry per
 * epoch: the two detectors compare the GPS satellites with the values stored at the previous call,
 * then the repair or the screening uses their results. Epochs must therefore arrive in order and
 * once each. Screening builds time-divided phase differences up to the fourth order, tests their
 * scatter across satellites and finally shifts them down to serve as history. A stored difference
 * or interval of exactly 0.0 means that there is none.
 */
#include "input/clock_jump_repair.h"

#include <algorithm>
#include <cmath>

#include "foundation/constants.h"
#include "foundation/ephemeris_store.h"
#include "foundation/saturated_int.h"
#include "foundation/sat_number.h"
#include "nep/obs_records.h"

namespace {

using gnss::kMillisecondRange;
using gnss::kSpeedOfLight;

// A phase smaller than this in magnitude is no phase.
constexpr double kMinPhase = 1e-8;
// Code-minus-carrier change that counts as a phase break, m.
constexpr double kBreakRange = 200.0;
// Steering: a common code-minus-carrier drift above this (m) with a scatter
// below kSteeringScatter (m).
constexpr double kSteeringMean = 200.0;
constexpr double kSteeringScatter = 2.0;

// 0.99 quantiles of chi-square, 1..19 degrees of freedom, truncated to four
// decimals.
constexpr double kChiSquare99[19] = {
    6.6348,  9.2103,  11.3448, 13.2767, 15.0862, 16.8118, 18.4753, 20.0902, 21.6659, 23.2092,
    24.7249, 26.2169, 27.6882, 29.1412, 30.5779, 31.9999, 33.4086, 34.8053, 36.1908,
};

bool ValidSat(int s) { return SatNumber::FromNumber(s).IsValid(); }
bool IsGpsSat(int s) { return SatNumber::FromNumber(s).IsGps(); }

// Both ends count as inside; a NaN fails the comparisons and is rejected.
bool CodeInWindow(double travelTime)
{
    return travelTime >= gnss::kMinTravelTime && travelTime <= gnss::kMaxTravelTime;
}

// The null test comes first, so callers can pass the result of FindPreferredObs directly and
// dereference it once this returns true.
bool HasPhase(const ObsValue* v) { return v != nullptr && std::isfinite(v->phase) && std::fabs(v->phase) >= kMinPhase; }

// Wavelength of the satellite's L1 carrier, m.
double L1Wavelength(int satIndex, EphemerisStore& eph)
{
    // Metres per millisecond over cycles per millisecond gives metres per cycle: about 299792.458
    // / 1575420 = 0.1903 m for GPS.
    return kMillisecondRange / CarrierCyclesPerMs(0, satIndex, eph);
}

// Whole milliseconds of a range change.
int WholeMs(double range) { return SaturatedInt(std::floor(range / kMillisecondRange + 0.5), 0); }

// Leaves phase and cmc alone, so the satellite can start a new chain from its current phase at the
// next ShiftDifferences.
void ClearDifferences(SatScreenRecord& r) { r.d1 = r.d2 = r.d3 = r.d4 = 0.0; }

} // namespace

// Each usable change votes for its nearest whole millisecond. Of five changes 299800, 299790,
// 299795, 299792 and 10 m, four vote for 1 and the last is passed over; 4 > 5 / 2, so the result
// is 1. Two votes out of four are not enough, since 2 > 2 fails.
int EstimateClockJumpMs(const double* values, int count)
{
    if (values == nullptr || count <= 0) return 0;
    int bins[2 * kMaxClockJumpMs + 1] = {};
    for (int i = 0; i < count; ++i) {
        const double ms = std::floor(values[i] / kMillisecondRange + 0.5);
        // Also false for NaN, so nothing below converts an unusable value.
        if (!(std::fabs(ms) <= kMaxClockJumpMs) || ms == 0.0) continue;
        // The offset maps -20..20 ms to the indices 0..40.
        ++bins[static_cast<int>(ms) + kMaxClockJumpMs];
    }
    int occupied = 0;
    int best = 0;
    for (int k = -kMaxClockJumpMs; k <= kMaxClockJumpMs; ++k) {
        const int n = bins[k + kMaxClockJumpMs];
        if (n == 0) continue;
        ++occupied;
        // More than half of count can be in one bin at most, so the order of the loop doesn't
        // affect the result.
        if (n > count / 2) best = k;
    }
    // A third occupied bin voids even a clear majority: with ten changes, seven at 1 ms, one at 2
    // ms and one at -3 ms give 0.
    return occupied < 3 ? best : 0;
}

double CarrierCyclesPerMs(int frequency, int satIndex, EphemerisStore& eph)
{
    const SatNumber sat = SatNumber::FromNumber(satIndex + 1);
    if (sat.IsGlonass()) {
        // GLONASS satellites transmit on separate channel frequencies, so the cycle count depends
        // on the satellite; L2 is 7/9 of its L1.
        const double f1 = gnss::kGloL1Base + eph.GetGloChannel(sat.number()) * gnss::kGloL1Step;
        return (frequency == 0 ? f1 : f1 * 7.0 / 9.0) / 1000.0;
    }
    // SBAS satellites take this path as well and get the GPS frequencies.
    return (frequency == 0 ? gnss::kFreqL1 : gnss::kFreqL2) / 1000.0;
}

// With n = 1575420 cycles (GPS L1), a change of 1575430 lies above n / 2, loses one whole n and
// becomes 10: the clock's millisecond goes, the real motion stays.
void ReducePhaseToHalfMs(double* cycles, int frequency, int satIndex, EphemerisStore& eph)
{
    if (cycles == nullptr) return;
    const double n = CarrierCyclesPerMs(frequency, satIndex, eph);
    double x = *cycles;
    // Written as a negation so that NaN also returns here; the bound keeps the division and the
    // loops below to moderate values.
    if (!(std::fabs(x) < 10000.0 * n)) return;
    const double half = n / 2.0;
    // Whole milliseconds in one step, then at most one more to settle a
    // rounding at the boundary.
    if (x > half) x -= std::ceil((x - half) / n) * n;
    else if (x < -half) x += std::ceil((-half - x) / n) * n;
    while (x > half) x -= n;
    while (x < -half) x += n;
    *cycles = x;
}

double ChiSquare99(int degreesOfFreedom)
{
    return kChiSquare99[std::clamp(degreesOfFreedom, 1, 19) - 1];
}

ClockJumpRepair::ClockJumpRepair() { Reset(); }

void ClockJumpRepair::Reset()
{
    // Old entries of prevCode, prevCmc and records may stay, because haveCode, havePhase and
    // slotOf now say that none of them is valid.
    codeJumpTotalMs = phaseJumpTotalMs = 0;
    for (auto& f : satFlags) f[0] = f[1] = f[2] = f[3] = 0;
    std::fill(std::begin(slotOf), std::end(slotOf), -1);
    std::fill(std::begin(haveCode), std::end(haveCode), false);
    std::fill(std::begin(havePhase), std::end(havePhase), false);
    screeningStarted = false;
    lastTime = GpsTime();
    std::fill(std::begin(intervals), std::end(intervals), 0.0);
    nextSlot = 0;
    thresholdBase = 0.01;
    thresholdSlope = 0.001;
    screenStats = tracking = steeringDetected = false;
    repairPhase = true;
}

void ClockJumpRepair::SetLooseThresholds()
{
    thresholdBase = 0.1;
    thresholdSlope = 0.01;
}

void ClockJumpRepair::EnterBaseHistoryMode()
{
    // Has to come first: Reset turns tracking and screenStats off, repairPhase on, and restores
    // the tight thresholds.
    Reset();
    tracking = true;
    SetLooseThresholds();
    screenStats = true;
    repairPhase = false;
}

double ClockJumpRepair::RangeOffset() const { return repairedMs * kMillisecondRange; }

// Compares only satellites with a usable code in both this epoch and the previous one. The call
// replaces the stored codes, so a second call with the same epoch would find no change and return
// 0.
int ClockJumpRepair::DetectCodeJump(const ObsEpoch& ep)
{
    bool have[kRepairGpsSatellites] = {};
    double code[kRepairGpsSatellites] = {};
    const int nsat = ep.UsedSatellites();
    for (int i = 0; i < nsat; ++i) {
        const SatObs& so = ep.sats[i];
        if (!IsGpsSat(so.satellite)) continue;
        const ObsValue* v = so.FindPreferredObs(l1Group);
        if (v == nullptr || !CodeInWindow(v->codeTime)) continue;
        have[so.satellite - 1] = true;
        code[so.satellite - 1] = v->codeTime * kSpeedOfLight;
    }
    double diff[kRepairGpsSatellites];
    int sat[kRepairGpsSatellites];
    int n = 0;
    for (int s = 0; s < kRepairGpsSatellites; ++s) {
        if (!haveCode[s] || !have[s]) continue;
        diff[n] = code[s] - prevCode[s];
        sat[n++] = s;
    }
    const int k = EstimateClockJumpMs(diff, n);
    if (tracking) {
        codeJumpTotalMs += k;
        // A satellite without a pair of codes keeps its earlier flag, as only the differenced ones
        // are written.
        for (int i = 0; i < n; ++i) satFlags[sat[i]][kFlagL1Code] = WholeMs(diff[i]) != k;
    }
    // A satellite missing now is forgotten, so its return is not differenced across the gap; its
    // stale prevCode is unreachable until haveCode is set again.
    for (int s = 0; s < kRepairGpsSatellites; ++s) {
        haveCode[s] = have[s];
        if (have[s]) prevCode[s] = code[s];
    }
    return k;
}

// Range and satellite motion largely cancel in code minus carrier. If the clock moves code and
// phase together the change is near 0; if it moves the code alone the change is the whole jump,
// which is how Apply tells the two kinds of receiver apart.
int ClockJumpRepair::DetectPhaseJump(const ObsEpoch& ep)
{
    bool have[kRepairGpsSatellites] = {};
    double cmc[kRepairGpsSatellites] = {};
    const int nsat = ep.UsedSatellites();
    for (int i = 0; i < nsat; ++i) {
        const SatObs& so = ep.sats[i];
        if (!IsGpsSat(so.satellite)) continue;
        const ObsValue* v = so.FindPreferredObs(l1Group);
        if (v == nullptr || !CodeInWindow(v->codeTime) || !HasPhase(v)) continue;
        have[so.satellite - 1] = true;
        cmc[so.satellite - 1] = v->codeTime * kSpeedOfLight - gnss::kLambdaL1 * v->phase;
    }
    double diff[kRepairGpsSatellites];
    int sat[kRepairGpsSatellites];
    int n = 0;
    for (int s = 0; s < kRepairGpsSatellites; ++s) {
        if (!havePhase[s] || !have[s]) continue;
        diff[n] = cmc[s] - prevCmc[s];
        sat[n++] = s;
    }
    const int k = EstimateClockJumpMs(diff, n);
    if (tracking) {
        phaseJumpTotalMs += k;
        double sum = 0.0, sum2 = 0.0;
        int m = 0;
        for (int i = 0; i < n; ++i) {
            const double r = diff[i] - k * kMillisecondRange;
            // Satellites off by a millisecond or more, and NaN, would swamp the mean, so they are
            // left out of it.
            if (!(std::fabs(r) < kMillisecondRange)) continue;
            sum += r;
            sum2 += r * r;
            ++m;
        }
        if (m > 0) {
            const double mean = sum / m;
            const double var = sum2 / m - mean * mean;
            // Rounding can make the difference of the two squares slightly negative when the
            // residuals are almost equal.
            const double sd = var > 0.0 ? std::sqrt(var) : 0.0;
            // Residuals of 249, 250 and 251 m have mean 250 and scatter 0.82, so they count as a
            // common drift. The flag then holds until Reset.
            if (mean > kSteeringMean && sd < kSteeringScatter) steeringDetected = true;
        }
        // A drift shared by the satellites is no break of a single one, so this test stops writing
        // flags once steering has been seen.
        if (!steeringDetected) {
            for (int i = 0; i < n; ++i)
                satFlags[sat[i]][kFlagL1Phase] = std::fabs(diff[i] - k * kMillisecondRange) > kBreakRange;
        }
    }
    for (int s = 0; s < kRepairGpsSatellites; ++s) {
        havePhase[s] = have[s];
        if (have[s]) prevCmc[s] = cmc[s];
    }
    return k;
}

// The repair changes phases in place after detection, so the detectors see the phases as delivered
// and the stored code minus carrier stays unrepaired. Applying it twice to one epoch would add the
// shift twice.
void ClockJumpRepair::Apply(ObsEpoch& ep, EphemerisStore& eph)
{
    // Both detectors run in either mode because they also renew the history, and ScreenPhases
    // needs their totals, havePhase and flags for this same epoch.
    const int codeJump = DetectCodeJump(ep);
    const int phaseJump = DetectPhaseJump(ep);
    if (repairPhase) {
        // The code jumped and the code minus carrier with it: the phase did not.
        if (phaseJump != 0 && codeJump == phaseJump) repairedMs += phaseJump;
        // The whole accumulated shift goes on this and later epochs, not just the one with the
        // jump, since the receiver's phases stay behind. After one jump of +1 ms a GPS L1 phase
        // gets 1575420 cycles from then on.
        if (repairedMs != 0) {
            const int nsat = ep.UsedSatellites();
            for (int i = 0; i < nsat; ++i) {
                SatObs& so = ep.sats[i];
                if (!ValidSat(so.satellite)) continue;
                if (ObsValue* v = so.FindPreferredObs(l1Group); HasPhase(v))
                    v->phase += repairedMs * CarrierCyclesPerMs(0, so.satellite - 1, eph);
                if (frequencyCount <= 1) continue;
                if (ObsValue* v = so.FindPreferredObs(l2Group); HasPhase(v))
                    v->phase += repairedMs * CarrierCyclesPerMs(1, so.satellite - 1, eph);
            }
        }
    }
    if (tracking) ScreenPhases(ep, eph);
}

// Slots are handed out in order of first appearance and kept until Reset. The record's cmc needs
// no clearing: with d1 at 0 it is overwritten before it is compared.
int ClockJumpRepair::GiveSlot(int satIndex)
{
    if (slotOf[satIndex] >= 0) return slotOf[satIndex];
    if (nextSlot >= kRepairSatellites) return -1;
    const int slot = nextSlot++;
    slotOf[satIndex] = slot;
    records[slot].phase = 0.0;
    ClearDifferences(records[slot]);
    recordFlags[slot][0] = 0;
    return slot;
}

namespace {

// Inserts after equal values, so the list stays in ascending d4 with ties in
// arrival order.
template <typename Entry>
void InsertSorted(Entry* list, int& n, const Entry& e)
{
    // ScreenOutliers depends on this order, which puts the value farthest from the mean at one end
    // of the list.
    int i = n;
    while (i > 0 && list[i - 1].d4 > e.d4) {
        list[i] = list[i - 1];
        --i;
    }
    list[i] = e;
    ++n;
}

} // namespace

// Differences reach full order gradually: the first epoch only stores phases, and each later one
// adds an order, so a fourth difference exists from the fifth unbroken epoch on. The final
// ShiftDifferences must run on every path that has updated the records, or the next epoch would
// difference against the wrong values.
void ClockJumpRepair::ScreenPhases(ObsEpoch& ep, EphemerisStore& eph)
{
    if (!tracking) return;
    const int nsat = ep.UsedSatellites();

    for (int s = 0; s < kRepairGpsSatellites; ++s) {
        // havePhase already describes this epoch, so a GPS satellite without a usable code and
        // phase loses its chain here.
        if (havePhase[s] || slotOf[s] < 0) continue;
        records[slotOf[s]].phase = 0.0;
        ClearDifferences(records[slotOf[s]]);
    }
    // The detectors write GPS rows only, so the flags of the other satellites have to be cleared
    // here.
    for (int s = kRepairGpsSatellites; s < kRepairSatellites; ++s) satFlags[s][0] = satFlags[s][1] = satFlags[s][2] = satFlags[s][3] = 0;
    // An L2 break belongs to the epoch of the reset that set it; nothing else
    // clears it, and a kept flag would break every later L2 arc.
    for (int s = 0; s < kRepairGpsSatellites; ++s) satFlags[s][kFlagL2Phase] = 0;

    // Time corrected by the clock jumps, so that the intervals are true ones.
    const GpsTime t = ep.time - codeJumpTotalMs * 0.001;

    if (!screeningStarted) {
        screeningStarted = true;
        nextSlot = 0;
        lastTime = t;
        std::fill(std::begin(intervals), std::end(intervals), 0.0);
        for (int i = 0; i < nsat; ++i) {
            SatObs& so = ep.sats[i];
            if (!ValidSat(so.satellite)) continue;
            ObsValue* e1 = so.FindPreferredObs(l1Group);
            ObsValue* e2 = so.FindPreferredObs(l2Group);
            if (e1 == nullptr || e2 == nullptr) continue;
            // Unusable phases become exactly 0.0 in the observation itself, which the equality
            // tests below rely on.
            if (!HasPhase(e1)) e1->phase = 0.0;
            if (!HasPhase(e2)) e2->phase = 0.0;
            if (e1->phase == 0.0 && e2->phase == 0.0) continue;
            const int slot = GiveSlot(so.satellite - 1);
            if (slot < 0) continue;
            SatScreenRecord& rec = records[slot];
            if (e1->phase == 0.0) {
                rec.phase = 0.0;
            } else {
                rec.phase = e1->phase;
                recordFlags[slot][0] = e1->flags;
                rec.cmc = e1->codeTime * kSpeedOfLight - e1->phase * L1Wavelength(so.satellite - 1, eph) -
                          phaseJumpTotalMs * kMillisecondRange;
            }
            ClearDifferences(rec);
        }
        ShiftDifferences(ep);
        return;
    }

    // Intervals: I1 new, the older ones become the mean spacing of the
    // differences of the next order; rho are the ratios of neighbours.
    double rho[3] = {0.0, 0.0, 0.0};
    intervals[0] = std::fabs(t - lastTime);
    // Works in place: intervals[j - 1] is already new while intervals[j] is still the old one.
    // With 3 s now and 1 s before, the ratio is 3 and the second interval becomes (3 + 1) / 2 = 2.
    // The first zero ends the history.
    for (int j = 1; j < 4 && intervals[j] != 0.0; ++j) {
        rho[j - 1] = intervals[j - 1] / intervals[j];
        intervals[j] = (intervals[j - 1] + intervals[j]) / 2.0;
    }
    lastTime = t;

    ScreenEntry list[ObsEpoch::kMaxSatellites];
    int listCount = 0;
    for (int i = 0; i < nsat; ++i) {
        SatObs& so = ep.sats[i];
        if (!ValidSat(so.satellite)) continue;
        const int s = so.satellite - 1;
        ObsValue* e1 = so.FindPreferredObs(l1Group);
        if (e1 == nullptr) continue;
        const int slot = GiveSlot(s);
        if (slot < 0) continue;
        SatScreenRecord& rec = records[slot];
        if (!HasPhase(e1)) {
            ClearDifferences(rec);
            continue;
        }
        rec.phase = e1->phase;
        // Taken before the screening adds its own marks, so the flag pass in ScreenOutliers sees
        // only what the observation arrived with.
        recordFlags[slot][0] = e1->flags;
        // Kept free of the common clock jumps seen so far: a jump of the
        // receiver clock moves every code minus carrier alike and is no
        // break, whichever its sign.
        const double cmc = e1->codeTime * kSpeedOfLight - e1->phase * L1Wavelength(s, eph) -
                           phaseJumpTotalMs * kMillisecondRange;
        // DetectPhaseJump found a break: the old chain is dropped, and the phase stored above
        // becomes the start of the next one.
        if (satFlags[s][kFlagL1Phase]) {
            ClearDifferences(rec);
            e1->flags |= kScreenLossOfLock;
            rec.cmc = cmc;
            continue;
        }
        // Without a previous phase or a time step there is nothing to divide; the code minus
        // carrier is still kept for the next comparison.
        if (intervals[0] == 0.0 || rec.d1 == 0.0) {
            rec.cmc = cmc;
            continue;
        }
        // Reaches GLONASS and SBAS satellites too, which DetectPhaseJump doesn't examine.
        if (std::fabs(rec.cmc - cmc) > kBreakRange) {
            satFlags[s][kFlagL1Phase] = 1;
            e1->flags |= kScreenLossOfLock;
        }
        rec.cmc = cmc;
        const double old[4] = {rec.d1, rec.d2, rec.d3, rec.d4};
        double step = rec.phase - old[0];
        // Removes whole milliseconds of carrier, so a receiver whose phases do jump with its clock
        // shows only the remaining change.
        ReducePhaseToHalfMs(&step, 0, s, eph);
        double d[4] = {step / intervals[0], 0.0, 0.0, 0.0};
        int computed = 1;
        // At 1 s spacing the phases 1, 16, 81, 256, 625 leave old differences 175, 110 and 60; the
        // last step gives 369, then 369 - 175 = 194, 194 - 110 = 84 and 84 - 60 = 24.
        for (int j = 1; j < 4 && intervals[j] != 0.0 && old[j] != 0.0; ++j) {
            d[j] = (d[j - 1] - old[j]) / intervals[j];
            computed = j + 1;
        }
        rec.d1 = d[0];
        if (computed >= 2) rec.d2 = d[1];
        if (computed >= 3) rec.d3 = d[2];
        if (computed >= 4) {
            rec.d4 = d[3];
            if (listCount < ObsEpoch::kMaxSatellites) InsertSorted(list, listCount, ScreenEntry{s, d[3], e1});
        }
    }

    // Stays true when there is no full history or no fourth difference to test, so a short history
    // alone causes no break.
    bool accepted = true;
    if (intervals[3] != 0.0 && screenStats && listCount > 0) {
        // For equal intervals of 1 s, p is 1, s, q1 and q2 are 1 and f is 8; the loose threshold
        // becomes 0.1 + 0.01 * 4 = 0.14 cycles.
        const double i1 = intervals[0], i2 = intervals[1], i3 = intervals[2], i4 = intervals[3];
        const double p = i1 * i2 * i3 * i4;
        const double s = i2 / (4 * i4 - 4 * i3 + i2);
        const double q1 = i1 / (4 * i3 - 4 * i2 + i1);
        const double q2 = i1 / (8 * i4 - 12 * i3 + 6 * i2 - i1);
        const double f = (q2 + q1) * rho[2] * s + (rho[0] + q1) * (rho[2] + 1) * rho[1] + rho[0] + 1;
        const double threshold = thresholdBase + thresholdSlope * (8 * i4 - 8 * i3 + 4 * i2);
        // Uneven intervals can bring a denominator to zero; a factor that is then not finite
        // counts as a failed test instead of entering the scatter.
        accepted = nsat >= 3 && std::isfinite(f) && f != 0.0 && std::isfinite(p) &&
                   ScreenOutliers(list, listCount, p, f, threshold);
    }
    if (!accepted) {
        // Receiver-wide break: every difference restarts.
        std::fill(std::begin(intervals), std::end(intervals), 0.0);
        // With the intervals zeroed, the next epoch can form first differences only, and the
        // higher orders return one per epoch.
        for (int i = 0; i < nsat; ++i) {
            const int sat = ep.sats[i].satellite;
            if (!ValidSat(sat)) continue;
            satFlags[sat - 1][kFlagL1Phase] = 1;
            satFlags[sat - 1][kFlagL2Phase] = 1;
        }
    }
    ShiftDifferences(ep);
}

// Repeatedly removes the value farthest from the mean until the rest agree, marking those that are
// far off. It ends early when the scatter is small, starts again from a reduced list when it was
// very large, and gives up with fewer than three values.
bool ClockJumpRepair::ScreenOutliers(const ScreenEntry* epochList, int listCount, double p, double f,
                                     double threshold)
{
    ScreenEntry cur[ObsEpoch::kMaxSatellites];
    int n = listCount;
    std::copy(epochList, epochList + n, cur);

    // Scatter of the fourth differences, scaled back to phase.
    auto scatter = [&](double s1, double s2, int m) {
        // num / m is the sum of squared deviations. For 0, 0, 9 with p = 1 and f = 8 it is 162 / 3
        // = 54, and sqrt(54 / 11.3448) / 8 = 0.27 cycles. Rounding below zero counts as no
        // scatter.
        const double num = m * s2 - s1 * s1;
        if (!(num > 0.0)) return 0.0;
        return std::sqrt(num / (m * ChiSquare99(std::min(m, 19)))) * p / f;
    };

    bool flagPassDone = false;
    for (int start = 0; start <= 2 * ObsEpoch::kMaxSatellites + 2; ++start) {
        if (n < 3) return false;
        double s1 = 0.0, s2 = 0.0;
        for (int i = 0; i < n; ++i) {
            s1 += cur[i].d4;
            s2 += cur[i].d4 * cur[i].d4;
        }
        const double sdStart = scatter(s1, s2, n);
        if (!std::isfinite(sdStart)) return false;
        if (sdStart < threshold) return true;

        double mu = s1 / n;
        int lo = 0, hi = n - 1, m = n;
        int removed[ObsEpoch::kMaxSatellites];
        int removedCount = 0;
        bool restart = false;
        for (;;) {
            // In 1, 2, 3, 20 the mean is 6.5; the low end is 5.5 away and the high end 13.5, so 20
            // goes first. A tie takes the low end.
            const bool low = mu - cur[lo].d4 >= cur[hi].d4 - mu;
            const ScreenEntry e = low ? cur[lo++] : cur[hi--];
            const double deviation = std::fabs(e.d4 - mu) * p;
            // With threshold 0.14 and f = 8 the limits are 1.62 for a suspect and 11.12 for loss
            // of lock. A value within the limits leaves the statistics unmarked. The pointer l1
            // leads into the caller's epoch, so the marks are delivered with it.
            if (deviation > threshold * f + 0.5) {
                satFlags[e.satIndex][kFlagL1Phase] = 1;
                if (screenStats) e.l1->flags |= kScreenSuspect;
                if (deviation > threshold * f + 10.0) {
                    e.l1->flags |= kScreenLossOfLock;
                    ClearDifferences(records[slotOf[e.satIndex]]);
                }
            }
            s1 -= e.d4;
            s2 -= e.d4 * e.d4;
            --m;
            removed[removedCount++] = e.satIndex;
            // m is at least 2 here: a pass starts with three or more values and goes on only while
            // four remain.
            mu = s1 / m;
            const double sdNew = scatter(s1, s2, m);
            // Taking 20 out of 1, 2, 3, 20 lowers the scatter from 0.54 to 0.05 cycles, less than
            // a third and below 0.14, so the epoch is accepted with that one satellite marked.
            if (m >= 3 && 3 * sdNew < sdStart) {
                if (sdStart > threshold + 10.0) {
                    // A zero d4 also keeps the removed satellites out if the flag pass rebuilds
                    // the list.
                    for (int i = 0; i < removedCount; ++i) records[slotOf[removed[i]]].d4 = 0.0;
                    std::copy(cur + lo, cur + hi + 1, cur);
                    n = hi - lo + 1;
                    restart = true;
                    break;
                }
                if (sdNew < threshold) return true;
            }
            if (m >= 4 && removedCount < 8) continue;
            // Removal alone did not help. Once per call, satellites that arrived with either of
            // the top two flag bits are dropped and the list is rebuilt from epochList, so others
            // removed in this pass return unless their d4 was zeroed. The ascending order is
            // preserved.
            if (!flagPassDone) {
                flagPassDone = true;
                bool cleared = false;
                for (int i = 0; i < listCount; ++i) {
                    const int slot = slotOf[epochList[i].satIndex];
                    if ((recordFlags[slot][0] & 0xC0) == 0) continue;
                    records[slot].d4 = 0.0;
                    cleared = true;
                }
                if (cleared) {
                    n = 0;
                    for (int i = 0; i < listCount; ++i) {
                        const int slot = slotOf[epochList[i].satIndex];
                        if (records[slot].d4 != 0.0) cur[n++] = {epochList[i].satIndex, records[slot].d4, epochList[i].l1};
                    }
                    restart = true;
                    break;
                }
            }
            // No clear outlier: a starting scatter up to 10 cycles above the threshold is
            // tolerated, a larger one asks for the break.
            return !(sdStart > threshold + 10.0);
        }
        if (!restart) break;
    }
    return false;
}

void ClockJumpRepair::ShiftDifferences(ObsEpoch& ep)
{
    // Copies from the oldest end so that nothing is overwritten before it has moved; intervals[0]
    // is set afresh at the next epoch.
    intervals[3] = intervals[2];
    intervals[2] = intervals[1];
    intervals[1] = intervals[0];
    const int nsat = ep.UsedSatellites();
    for (int i = 0; i < nsat; ++i) {
        SatObs& so = ep.sats[i];
        if (!ValidSat(so.satellite)) continue;
        const int slot = slotOf[so.satellite - 1];
        if (slot < 0) continue;
        const ObsValue* e1 = so.FindPreferredObs(l1Group);
        const ObsValue* e2 = so.FindPreferredObs(l2Group);
        if (e1 == nullptr || e2 == nullptr || (!HasPhase(e1) && !HasPhase(e2))) continue;
        SatScreenRecord& rec = records[slot];
        rec.d4 = rec.d3;
        rec.d3 = rec.d2;
        rec.d2 = rec.d1;
        // Puts the current phase where the next epoch looks for the previous one; after a cleared
        // chain this is what starts the new one.
        rec.d1 = rec.phase;
        for (int k = 4; k > 0; --k) recordFlags[slot][k] = recordFlags[slot][k - 1];
    }
}
