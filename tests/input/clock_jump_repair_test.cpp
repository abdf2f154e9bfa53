// Receiver clock-jump estimation and repair, and the fourth-difference
// screening of base phases, on built epochs and on the rtk-sim base.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "foundation/ephemeris_fixtures.h"
#include "foundation/ephemeris_store.h"
#include "input/clock_jump_repair.h"
#include "input/obs_test_epochs.h"

namespace input_clock_jump_repair_tests {

using obstest::kC;
using obstest::kLambda1;
using obstest::kLambda2;

namespace {

constexpr double kMs = kC * 1e-3;  // one millisecond of range, m

// ---- Estimating the common jump

TEST(ClockJumpEstimate, WholeMillisecondMajority)
{
    struct Case {
        const char* name;
        std::vector<double> changesMs;  // range changes in milliseconds of range
        int expected;
    };
    const Case cases[] = {
        {"all eight +1 ms, few metres apart", {1, 1, 1, 1, 1, 1, 1, 1}, 1},
        {"all eight -1 ms", {-1, -1, -1, -1, -1, -1, -1, -1}, -1},
        {"2 of 8 jump: no majority", {1, 1, 0, 0, 0, 0, 0, 0}, 0},
        {"4 of 8 is not more than half", {1, 1, 1, 1, 0, 0, 0, 0}, 0},
        {"5 of 8", {1, 1, 1, 1, 1, 0, 0, 0}, 1},
        {"unjumped values count in the total", {1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0}, 0},
        {"two bins, clear majority", {2, 2, 2, 2, 2, 2, 1, 1}, 2},
        {"three bins: none, even with a majority", {1, 1, 1, 1, 1, 2, 2, 3}, 0},
        {"20 ms is the largest jump", {20, 20, 20, 20, 20, 20, 20, 20}, 20},
        {"21 ms is ignored", {21, 21, 21, 21, 21, 21, 21, 21}, 0},
        {"no values", {}, 0},
    };
    for (const Case& c : cases) {
        std::vector<double> v;
        for (size_t i = 0; i < c.changesMs.size(); ++i)
            v.push_back(c.changesMs[i] * kMs + 3.0 * std::sin(1.0 + i));  // a few metres of motion
        EXPECT_EQ(EstimateClockJumpMs(v.data(), static_cast<int>(v.size())), c.expected) << c.name;
    }
    const double bad[] = {NAN, INFINITY, -INFINITY, 1e300, kMs, kMs, kMs, kMs, kMs};
    EXPECT_EQ(EstimateClockJumpMs(bad, 9), 1);
}

// ---- Reduction of a phase change to half a millisecond of carrier

TEST(ClockJumpReduce, ToHalfMillisecondUpToTheLimit)
{
    EphemerisStore eph;
    EphemerisRecord glo = fixtures::GloRecord(40, 2245, 1, 36000);
    glo.glo.channel = -7;
    eph.AddEphemeris(&glo);
    // Cycles per millisecond: 1575.42 MHz, 1227.6 MHz, and channel -7 at
    // 1602 - 7 x 0.5625 = 1598.0625 MHz with 7/9 of it on L2.
    struct Carrier {
        int frequency;
        int sat;
        double n;
    };
    const Carrier carriers[] = {{0, 5, 1575420.0}, {1, 5, 1227600.0}, {0, 70, 1575420.0},
                                {0, 40, 1598062.5}, {1, 40, 1242937.5}};
    for (const Carrier& k : carriers) {
        EXPECT_DOUBLE_EQ(CarrierCyclesPerMs(k.frequency, k.sat - 1, eph), k.n);
        struct Case {
            double in, out;
        };
        const Case cases[] = {
            {3 * k.n + 0.25, 0.25},          {-3 * k.n - 0.25, -0.25},        {k.n / 2, k.n / 2},
            {-k.n / 2, -k.n / 2},            {0.75 * k.n, -0.25 * k.n},       {10000 * k.n - 0.25, -0.25},
            {-10000 * k.n + 0.25, 0.25},     {10000 * k.n, 10000 * k.n},      {-10000 * k.n, -10000 * k.n},
        };
        for (const Case& c : cases) {
            double x = c.in;
            ReducePhaseToHalfMs(&x, k.frequency, k.sat - 1, eph);
            EXPECT_NEAR(x, c.out, 1e-5) << "sat " << k.sat << " f" << k.frequency << " in " << c.in;
        }
    }
    double nan = NAN;
    ReducePhaseToHalfMs(&nan, 0, 0, eph);
    EXPECT_TRUE(std::isnan(nan));
}

// ---- Chi-square table against quantiles computed here

// Regularised lower incomplete gamma P(a, x): series below a + 1, continued
// fraction (modified Lentz) above.
double GammaP(double a, double x)
{
    if (x <= 0) return 0.0;
    const double lnPrefix = a * std::log(x) - x - std::lgamma(a);
    if (x < a + 1) {
        double term = 1.0 / a, sum = term;
        for (int n = 1; n < 1000 && std::fabs(term) > 1e-17 * std::fabs(sum); ++n) {
            term *= x / (a + n);
            sum += term;
        }
        return sum * std::exp(lnPrefix);
    }
    double b = x + 1 - a, c = 1e300, d = 1 / b, h = d;
    for (int i = 1; i < 1000; ++i) {
        const double an = -i * (i - a);
        b += 2;
        d = an * d + b;
        d = 1 / d;
        c = b + an / c;
        const double del = d * c;
        h *= del;
        if (std::fabs(del - 1) < 1e-16) break;
    }
    return 1.0 - std::exp(lnPrefix) * h;
}

TEST(ClockJumpScreening, ChiSquareTableIsTruncatedQuantiles)
{
    for (int nu = 1; nu <= 19; ++nu) {
        double lo = 0, hi = 200;
        for (int i = 0; i < 200; ++i) {
            const double mid = (lo + hi) / 2;
            (GammaP(nu / 2.0, mid / 2.0) < 0.99 ? lo : hi) = mid;
        }
        const double truncated = std::floor(lo * 1e4) / 1e4;
        EXPECT_NEAR(ChiSquare99(nu), truncated, 1e-9) << nu;
    }
    EXPECT_DOUBLE_EQ(ChiSquare99(1), 6.6348);
    EXPECT_DOUBLE_EQ(ChiSquare99(2), 9.2103);
    EXPECT_DOUBLE_EQ(ChiSquare99(19), 36.1908);
}

// ---- Repair on built epochs

// Eight GPS satellites moving at a few hundred m/s and GLONASS satellite 40
// (channel -7), L1 "1C" and L2 "2P".  Jumps from epoch 1 on: the code by
// codeMs, the phase by phaseMs; jumpingSats limits the jump to the first ones.
ObsEpoch BuiltEpoch(int k, int codeMs, int phaseMs, int jumpingSats = 99)
{
    ObsEpoch ep;
    ep.time = GpsTime(2245, 36000.0 + k);
    const double f1Glo = 1598.0625e6, f2Glo = f1Glo * 7 / 9;
    for (int i = 0; i < 9; ++i) {
        const int sat = i < 8 ? 2 * i + 3 : 40;
        const double range = 2.0e7 + 7.0e5 * i + (300.0 - 90.0 * i) * k;
        const bool jumps = k >= 1 && i < jumpingSats;
        const double codeShift = jumps ? codeMs * kMs : 0.0;
        const double phaseShift = jumps ? phaseMs * kMs : 0.0;
        const double l1 = i < 8 ? kLambda1 : kC / f1Glo;
        const double l2 = i < 8 ? kLambda2 : kC / f2Glo;
        obstest::AddSignal(ep, sat, "1C", range + codeShift, (range + phaseShift) / l1 + 1000 * i);
        obstest::AddSignal(ep, sat, "2P", range + codeShift, (range + phaseShift) / l2 - 700 * i);
    }
    return ep;
}

TEST(ClockJumpRepair, ShiftsPhasesOnlyForCodeOnlyJumps)
{
    EphemerisStore eph;
    EphemerisRecord glo = fixtures::GloRecord(40, 2245, 1, 36000);
    glo.glo.channel = -7;
    eph.AddEphemeris(&glo);
    struct Case {
        const char* name;
        int codeMs, phaseMs, jumpingSats;
        double gpsL1, gpsL2, gloL1, gloL2;  // expected phase shift, cycles
    };
    const Case cases[] = {
        {"code only +1 ms", 1, 0, 99, 1575420.0, 1227600.0, 1598062.5, 1242937.5},
        {"code only -1 ms", -1, 0, 99, -1575420.0, -1227600.0, -1598062.5, -1242937.5},
        {"code only +3 ms", 3, 0, 99, 3 * 1575420.0, 3 * 1227600.0, 3 * 1598062.5, 3 * 1242937.5},
        {"code and phase +1 ms", 1, 1, 99, 0, 0, 0, 0},
        {"2 of 8 satellites", 1, 0, 2, 0, 0, 0, 0},
        {"21 ms", 21, 0, 99, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        for (int frequencies : {1, 2}) {
            ClockJumpRepair repair;
            repair.l1Group = kGroupL1CA;
            repair.l2Group = kGroupL2P;
            repair.frequencyCount = frequencies;
            for (int k = 0; k < 3; ++k) {
                const ObsEpoch in = BuiltEpoch(k, c.codeMs, c.phaseMs, c.jumpingSats);
                ObsEpoch out = in;
                repair.Apply(out, eph);
                for (int i = 0; i < in.satCount; ++i) {
                    const bool gps = in.sats[i].satellite <= 32;
                    const double l1 = k >= 1 ? (gps ? c.gpsL1 : c.gloL1) : 0.0;
                    const double l2 = k >= 1 && frequencies == 2 ? (gps ? c.gpsL2 : c.gloL2) : 0.0;
                    EXPECT_NEAR(out.sats[i].obs[0].phase - in.sats[i].obs[0].phase, l1, 1e-6)
                        << c.name << " epoch " << k << " sat " << in.sats[i].satellite;
                    EXPECT_NEAR(out.sats[i].obs[1].phase - in.sats[i].obs[1].phase, l2, 1e-6)
                        << c.name << " epoch " << k << " sat " << in.sats[i].satellite;
                    EXPECT_EQ(out.sats[i].obs[0].codeTime, in.sats[i].obs[0].codeTime);
                }
            }
            EXPECT_DOUBLE_EQ(repair.RangeOffset(), (c.gpsL1 / 1575420.0) * kMs) << c.name;
        }
    }
}

// ---- The rtk-sim base

std::vector<ObsEpoch> BaseEpochs() { return obstest::RtkSimBase(); }

ClockJumpRepair BaseRepair(bool baseHistory)
{
    ClockJumpRepair r;
    if (baseHistory) r.EnterBaseHistoryMode();
    r.l1Group = kGroupL1CA;
    r.l2Group = kGroupL2Civil;  // 2X
    r.frequencyCount = 2;
    return r;
}

double Cmc(const SatObs& so, int group, double lambda)
{
    const ObsValue* v = so.FindPreferredObs(group);
    return v->codeTime * kC - v->phase * lambda;
}

TEST(ClockJumpRepair, RtkSimBaseCleanAndWithInjectedCodeJump)
{
    const std::vector<ObsEpoch> clean = BaseEpochs();
    ASSERT_EQ(clean.size(), 121u);
    ASSERT_EQ(clean[0].satCount, 12);
    EphemerisStore eph;
    // Clean: nothing changes.
    ClockJumpRepair plain = BaseRepair(false);
    for (const ObsEpoch& e : clean) {
        ObsEpoch out = e;
        plain.Apply(out, eph);
        for (int i = 0; i < out.satCount; ++i)
            for (int j = 0; j < out.sats[i].obsCount; ++j) ASSERT_EQ(out.sats[i].obs[j].phase, e.sats[i].obs[j].phase);
    }
    EXPECT_EQ(plain.repairedMs, 0);

    // +1 ms on every code from epoch 60: after the repair code minus carrier
    // runs on as in the clean data, on both bands.
    ClockJumpRepair repair = BaseRepair(false);
    double worstL1 = 0, worstL2 = 0, worstStep = 0;
    std::vector<ObsEpoch> repaired;
    for (size_t k = 0; k < clean.size(); ++k) {
        ObsEpoch ep = clean[k];
        if (k >= 60)
            for (int i = 0; i < ep.satCount; ++i)
                for (int j = 0; j < ep.sats[i].obsCount; ++j) ep.sats[i].obs[j].codeTime += 1e-3;
        repair.Apply(ep, eph);
        for (int i = 0; i < ep.satCount; ++i) {
            worstL1 = std::max(worstL1, std::fabs(Cmc(ep.sats[i], 0, kLambda1) - Cmc(clean[k].sats[i], 0, kLambda1)));
            worstL2 = std::max(worstL2, std::fabs(Cmc(ep.sats[i], 3, kLambda2) - Cmc(clean[k].sats[i], 3, kLambda2)));
        }
        repaired.push_back(ep);
    }
    EXPECT_EQ(repair.repairedMs, 1);
    EXPECT_LT(worstL1, 1e-4);
    EXPECT_LT(worstL2, 1e-4);
    // Continuous to the data's noise across the jump.
    for (int i = 0; i < repaired[60].satCount; ++i) {
        const SatObs& a = repaired[59].sats[i];
        const SatObs& b = repaired[60].sats[i];
        ASSERT_EQ(a.satellite, b.satellite);
        worstStep = std::max(worstStep, std::fabs(Cmc(b, 0, kLambda1) - Cmc(a, 0, kLambda1)));
        worstStep = std::max(worstStep, std::fabs(Cmc(b, 3, kLambda2) - Cmc(a, 3, kLambda2)));
    }
    EXPECT_LT(worstStep, 2.0);
}

// The clean base relabelled in time: no jump and no slip in base-history
// mode, also across the week end and from second 0 of a week.
TEST(ClockJumpScreening, RtkSimBaseCleanHasNoSlip)
{
    struct Case {
        const char* name;
        int week;
        double firstSecond;
    };
    const Case cases[] = {
        {"as recorded", -1, 0},
        {"across the week end", 2245, 604800.0 - 40},
        {"from second 0", 2246, 0.0},
    };
    EphemerisStore eph;
    for (const Case& c : cases) {
        ClockJumpRepair repair = BaseRepair(true);
        int flagged = 0, marked = 0;
        double worstInterval = 0;
        std::vector<ObsEpoch> epochs = BaseEpochs();
        for (size_t k = 0; k < epochs.size(); ++k) {
            ObsEpoch& ep = epochs[k];
            if (c.week >= 0) {
                double s = c.firstSecond + k;
                int w = c.week;
                if (s >= 604800.0) {
                    s -= 604800.0;
                    ++w;
                }
                ep.time = GpsTime(w, s);
            }
            repair.Apply(ep, eph);
            if (k > 0) worstInterval = std::max(worstInterval, std::fabs(repair.intervals[1] - 1.0));
            for (int s = 0; s < 96; ++s) flagged += repair.satFlags[s][1] + repair.satFlags[s][3];
            for (int i = 0; i < ep.satCount; ++i)
                for (int j = 0; j < ep.sats[i].obsCount; ++j) marked += (ep.sats[i].obs[j].flags & 0xA0) != 0;
        }
        EXPECT_EQ(repair.codeJumpTotalMs, 0) << c.name;
        EXPECT_EQ(repair.phaseJumpTotalMs, 0) << c.name;
        EXPECT_EQ(flagged, 0) << c.name;
        EXPECT_EQ(marked, 0) << c.name;
        EXPECT_EQ(repair.nextSlot, 12) << c.name;
        // Every screened interval is the true 1 s.
        EXPECT_LT(worstInterval, 1e-9) << c.name;
    }
}

// A cycle slip on one satellite: flagged suspect (0x20), and lost (0x80)
// when the fourth difference exceeds T F + 10 cycles.  With 1 s data,
// T = 0.1 + 0.01 x 4 and F = 8, so T F + 10 = 11.12; one slip of d cycles
// among n = 12 satellites lies d (1 - 1/12) from the mean.
TEST(ClockJumpScreening, RtkSimBaseCycleSlipIsCaught)
{
    struct Case {
        double cycles;
        uint8_t flags;
    };
    const Case cases[] = {{10.0, 0x20}, {-10.0, 0x20}, {25.0, 0xA0}};
    const int slipEpoch = 30, slipSat = 13;
    EphemerisStore eph;
    for (const Case& c : cases) {
        ClockJumpRepair repair = BaseRepair(true);
        std::vector<ObsEpoch> epochs = BaseEpochs();
        for (int k = 0; k <= slipEpoch; ++k) {
            ObsEpoch& ep = epochs[k];
            if (k >= slipEpoch) ep.FindSat(slipSat)->FindObs("1C")->phase += c.cycles;
            repair.Apply(ep, eph);
        }
        const ObsEpoch& ep = epochs[slipEpoch];
        for (int i = 0; i < ep.satCount; ++i) {
            const int s = ep.sats[i].satellite;
            const uint8_t expected = s == slipSat ? c.flags : 0;
            EXPECT_EQ(ep.sats[i].FindObs("1C")->flags & 0xA0, expected) << c.cycles << " sat " << s;
            EXPECT_EQ(repair.satFlags[s - 1][1], s == slipSat ? 1 : 0) << c.cycles << " sat " << s;
        }
    }
}

// Without an L2 entry a satellite gets a slot but its differences never
// start, so it is not screened: a slip goes unflagged and nothing breaks.
TEST(ClockJumpScreening, SingleFrequencyBaseIsTrackedButNotScreened)
{
    EphemerisStore eph;
    ClockJumpRepair repair = BaseRepair(true);
    repair.l2Group = kGroupL2P;  // the data have no L2 P: single frequency
    std::vector<ObsEpoch> epochs = BaseEpochs();
    for (int k = 0; k < 40; ++k) {
        ObsEpoch& ep = epochs[k];
        if (k >= 30) ep.FindSat(13)->FindObs("1C")->phase += 25.0;
        repair.Apply(ep, eph);
        for (int s = 0; s < 96; ++s) ASSERT_EQ(repair.satFlags[s][1], 0) << k;
    }
    EXPECT_EQ(repair.nextSlot, 12);
    for (int i = 0; i < epochs[0].satCount; ++i) EXPECT_GE(repair.slotOf[epochs[0].sats[i].satellite - 1], 0);
}

// In base-history mode a clock jump of the codes alone is no break, whichever
// its sign, while one satellite's code minus carrier moving by more than
// 200 m is one, whichever its sign.  The last satellite is relabelled SBAS
// (same carriers) because only the per-satellite code-minus-carrier check
// watches non-GPS satellites.
TEST(ClockJumpScreening, CodeMinusCarrierBreakIsSignFree)
{
    struct Case {
        int jumpMs;         // added to every code from the jump epoch
        double satShiftM;   // added to the SBAS satellite's code from then
        bool broken;        // the SBAS satellite is marked lost at the jump
    };
    const Case cases[] = {
        {1, 0, false},     {-1, 0, false},   {3, 0, false},   {-3, 0, false},
        {0, 500, true},    {0, -500, true},  {0, 150, false}, {0, -150, false},
        {1, -500, true},   {-1, 500, true},
    };
    const int jumpEpoch = 60, sbas = 70;
    EphemerisStore eph;
    for (const Case& c : cases) {
        const std::string name = std::to_string(c.jumpMs) + " ms, " + std::to_string(c.satShiftM) + " m";
        ClockJumpRepair repair = BaseRepair(true);
        std::vector<ObsEpoch> epochs = BaseEpochs();
        int gpsMarked = 0, gpsFlagged = 0;
        for (int k = 0; k <= jumpEpoch + 20; ++k) {
            ObsEpoch& ep = epochs[k];
            SatObs& last = ep.sats[ep.satCount - 1];
            last.satellite = sbas;
            // The receiver's time tags jump with its clock.
            if (k >= jumpEpoch) ep.time = ep.time + c.jumpMs * 1e-3;
            for (int i = 0; k >= jumpEpoch && i < ep.satCount; ++i)
                for (int j = 0; j < ep.sats[i].obsCount; ++j) {
                    ep.sats[i].obs[j].codeTime += c.jumpMs * 1e-3;
                    if (ep.sats[i].satellite == sbas) ep.sats[i].obs[j].codeTime += c.satShiftM / kC;
                }
            repair.Apply(ep, eph);
            for (int i = 0; i < ep.satCount; ++i) {
                const int s = ep.sats[i].satellite;
                const uint8_t flags = ep.sats[i].FindObs("1C")->flags;
                if (s == sbas) {
                    const bool expectLost = c.broken && k == jumpEpoch;
                    EXPECT_EQ((flags & 0x80) != 0, expectLost) << name << " epoch " << k;
                    EXPECT_EQ(repair.satFlags[s - 1][1], expectLost ? 1 : 0) << name << " epoch " << k;
                } else {
                    gpsMarked += (flags & 0xA0) != 0;
                    gpsFlagged += repair.satFlags[s - 1][1];
                }
            }
        }
        EXPECT_EQ(gpsMarked, 0) << name;
        EXPECT_EQ(gpsFlagged, 0) << name;
        EXPECT_EQ(repair.codeJumpTotalMs, c.jumpMs) << name;
        EXPECT_EQ(repair.phaseJumpTotalMs, c.jumpMs) << name;
    }
}

// An epoch with too few satellites breaks every satellite of that epoch, on
// both bands; the next full epoch carries no L2 break.
TEST(ClockJumpScreening, ReceiverWideBreakLastsOneEpoch)
{
    EphemerisStore eph;
    ClockJumpRepair repair = BaseRepair(true);
    std::vector<ObsEpoch> epochs = BaseEpochs();
    for (int k = 0; k <= 41; ++k) {
        ObsEpoch& ep = epochs[k];
        if (k == 40) ep.satCount = 2;
        repair.Apply(ep, eph);
        if (k == 40) {
            for (int i = 0; i < 2; ++i) {
                EXPECT_EQ(repair.satFlags[ep.sats[i].satellite - 1][1], 1);
                EXPECT_EQ(repair.satFlags[ep.sats[i].satellite - 1][3], 1);
            }
            EXPECT_EQ(repair.intervals[1], 0.0);
        }
    }
    for (int s = 0; s < 96; ++s) EXPECT_EQ(repair.satFlags[s][3], 0) << s + 1;
}

} // namespace

}  // namespace input_clock_jump_repair_tests
