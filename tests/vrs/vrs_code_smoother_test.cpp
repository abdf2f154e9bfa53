#include "vrs/vrs_code_smoother.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <limits>
#include <ostream>
#include <vector>

namespace vrs_vrs_code_smoother_tests {

namespace {

// Carrier constants written from their definitions, apart from the engine's.
constexpr double kC = 299792458.0;
constexpr double kWeek = 604800.0;
constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

struct Carriers {
    double lambda1;
    double lambda2;
    double gamma;  // ionosphere on L2 relative to L1
};

Carriers Gps() { return {kC / 1575.42e6, kC / 1227.60e6, (77.0 / 60.0) * (77.0 / 60.0)}; }

Carriers Glonass(int k)
{
    const double lambda1 = kC / (1602.0e6 + k * 0.5625e6);
    return {lambda1, lambda1 * 9.0 / 7.0, (9.0 / 7.0) * (9.0 / 7.0)};
}

using Four = std::array<double, 4>;

// One satellite seen from a fixed station, tau seconds after the start:
// range rho(tau), ionosphere I(tau) on L1 (gamma I on L2).  Codes carry a
// constant bias each; each phase has an ambiguity of its own.
struct Truth {
    Carriers carriers = Gps();
    double ionoRate = 0.0;   // m/s
    double ionoAccel = 0.0;  // m/s^2
    double codeError = 0.0;  // added to every code (m), for the epochs a test picks

    double Range(double tau) const { return 2.2e7 + 650.0 * tau - 0.04 * tau * tau; }
    double Iono(double tau) const { return 4.0 + ionoRate * tau + 0.5 * ionoAccel * tau * tau; }
    double IonoOn(int s, double tau) const { return (s < 2 ? 1.0 : carriers.gamma) * Iono(tau); }
    // True code of signal s in metres.
    double Code(int s, double tau) const
    {
        constexpr Four kBias = {0.0, 0.35, -0.2, 0.6};
        return Range(tau) + IonoOn(s, tau) + kBias[s];
    }
    Four Codes(double tau) const
    {
        Four c{};
        for (int s = 0; s < 4; ++s) c[s] = (Code(s, tau) + codeError) / kC;
        return c;
    }
    Four Phases(double tau) const
    {
        const double l1 = (Range(tau) - Iono(tau)) / carriers.lambda1;
        const double l2 = (Range(tau) - carriers.gamma * Iono(tau)) / carriers.lambda2;
        return {l1 + 1.0e6, l1 - 3.5e5, l2 + 2.2e5, l2 - 4.4e5};
    }
};

// Seconds of the week of start time t0 plus tau.
double WeekTime(double t0, double tau) { return std::fmod(t0 + tau, kWeek); }

void Feed(CodeSmoother& sm, const Truth& truth, double t0, double tau)
{
    const Four code = truth.Codes(tau);
    const Four phase = truth.Phases(tau);
    sm.Update(WeekTime(t0, tau), code.data(), phase.data());
}

double SmoothedError(const CodeSmoother& sm, const Truth& truth, int s, double tau)
{
    return sm.GetSmoothed(s) * kC - truth.Code(s, tau);
}

void ExpectRaw(const CodeSmoother& sm, const Four& code, const char* what)
{
    for (int s = 0; s < 4; ++s) {
        EXPECT_EQ(sm.GetCount(s), 0) << what << " signal " << s;
        EXPECT_DOUBLE_EQ(sm.GetSmoothed(s), code[s]) << what << " signal " << s;
    }
}

// Rounding of 1e8-cycle phases and 2e7 m codes is ~1e-8 m; the divergence-free
// combination multiplies a phase step's error by at most ~4, so one epoch errs
// by < 5e-8 m and 300 epochs by < 1.5e-5 m even if nothing averaged out.
constexpr double kRoundingTolerance = 1e-4;

struct FollowCase {
    const char* name;
    int glonassChannel;  // INT_MIN: GPS
    double ionoRate;
    double ionoAccel;
};

void PrintTo(const FollowCase& c, std::ostream* os) { *os << c.name; }

class VrsCodeSmootherDivergenceFree : public ::testing::TestWithParam<FollowCase> {};

// Both carriers continuous: the smoothed codes stay on the true codes however
// the ionosphere drifts, and the count grows with the seconds smoothed.
TEST_P(VrsCodeSmootherDivergenceFree, FollowsTheTrueCodes)
{
    const FollowCase& c = GetParam();
    Truth truth;
    truth.ionoRate = c.ionoRate;
    truth.ionoAccel = c.ionoAccel;
    CodeSmoother sm;
    if (c.glonassChannel != INT_MIN) {
        truth.carriers = Glonass(c.glonassChannel);
        sm.SetMode(kCodeSmootherGlonass);
        sm.SetGlonassChannel(c.glonassChannel);
    }
    for (int k = 0; k <= 300; ++k) {
        Feed(sm, truth, 3600.0, k);
        for (int s = 0; s < 4; ++s) {
            ASSERT_NEAR(SmoothedError(sm, truth, s, k), 0.0, kRoundingTolerance) << "epoch " << k << " signal " << s;
            ASSERT_EQ(sm.GetCount(s), std::min(k, 255)) << "epoch " << k << " signal " << s;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(VrsCodeSmoother, VrsCodeSmootherDivergenceFree,
                         ::testing::Values(FollowCase{"GpsLinear", INT_MIN, 2e-3, 0.0},
                                           FollowCase{"GpsQuadratic", INT_MIN, -1e-3, 2e-5},
                                           FollowCase{"GlonassLowest", -7, 2e-3, 2e-5},
                                           FollowCase{"GlonassHighest", 13, -2e-3, 1e-5}),
                         [](const ::testing::TestParamInfo<FollowCase>& info) { return info.param.name; });

// A code error of +-0.5 m alternating from epoch to epoch: with negligible
// process noise the dual-frequency filter averages the codes since its start
// (gain 1/(k+1)), so after k epochs the error is at most about 0.5/(k+1).
TEST(VrsCodeSmoother, DivergenceFreeAveragesCodeNoise)
{
    Truth truth;
    truth.ionoAccel = 2e-5;
    CodeSmoother sm;
    for (int k = 0; k <= 300; ++k) {
        truth.codeError = k % 2 == 0 ? 0.5 : -0.5;
        Feed(sm, truth, 3600.0, k);
        if (k < 100) continue;
        for (int s = 0; s < 4; ++s) ASSERT_NEAR(SmoothedError(sm, truth, s, k), 0.0, 0.01) << "epoch " << k;
    }
}

struct SingleCase {
    const char* name;
    int combined;
    bool keepL1Phases;
    bool keepL2Phases;
    double ionoRate;
    double ionoAccel;
    // d2/dt2 of code minus carrier per unit of ionosphere acceleration, per signal.
    Four divergenceFactor;
};

void PrintTo(const SingleCase& c, std::ostream* os) { *os << c.name; }

class VrsCodeSmootherSingleFrequency : public ::testing::TestWithParam<SingleCase> {};

// One carrier per code: code minus carrier is the ionosphere divergence
// D = (code's + carrier's ionosphere factor) * I, which the value-and-rate
// filter tracks.  With T = Tsingle its process noise R/T^4 against the code
// noise R makes, in continuous time, a second-order loop of natural frequency
// 1/T and damping 1/sqrt(2): no lag on a linear drift, a lag of D'' * T^2 on
// a quadratic one (smoothed code below the true code for D'' > 0).  At 1 s
// steps and T = 100 s the sampled filter departs from that by about
// sqrt(2) * dt / T (1.4 %), and after 1500 s the start has decayed by
// exp(-1500 / (sqrt(2) T)) < 1e-4: 5 % of the lag, or 1 mm, covers both.
TEST_P(VrsCodeSmootherSingleFrequency, LagsByTheDivergence)
{
    const SingleCase& c = GetParam();
    constexpr double kT = 100.0;
    Truth truth;
    truth.ionoRate = c.ionoRate;
    truth.ionoAccel = c.ionoAccel;
    CodeSmoother sm;
    sm.SetLimits(kT, 0.0, c.combined);
    constexpr int kEnd = 1500;
    for (int k = 0; k <= kEnd; ++k) {
        const Four code = truth.Codes(k);
        Four phase = truth.Phases(k);
        if (!c.keepL1Phases) phase[0] = phase[1] = 0.0;
        if (!c.keepL2Phases) phase[2] = phase[3] = 0.0;
        sm.Update(3600.0 + k, code.data(), phase.data());
    }
    for (int s = 0; s < 4; ++s) {
        const double lag = -c.divergenceFactor[s] * c.ionoAccel * kT * kT;
        EXPECT_NEAR(SmoothedError(sm, truth, s, kEnd), lag, std::max(0.05 * std::fabs(lag), 1e-3)) << "signal " << s;
        EXPECT_EQ(sm.GetCount(s), 255);
    }
}

const double kG = Gps().gamma;
INSTANTIATE_TEST_SUITE_P(
    VrsCodeSmoother, VrsCodeSmootherSingleFrequency,
    ::testing::Values(
        // Each code with its own carrier: 2I on L1, 2 gamma I on L2.
        SingleCase{"OwnCarrierQuadratic", 0, true, true, 0.0, 1e-5, {2.0, 2.0, 2.0 * kG, 2.0 * kG}},
        SingleCase{"OwnCarrierLinear", 0, true, true, 2e-3, 0.0, {2.0, 2.0, 2.0 * kG, 2.0 * kG}},
        // Combination on but L2 phases lost: every code rides the L1 carrier.
        SingleCase{"L1CarrierOnly", 1, true, false, 0.0, 1e-5, {2.0, 2.0, 1.0 + kG, 1.0 + kG}},
        // L1 phases lost: every code rides the L2 carrier.
        SingleCase{"L2CarrierOnly", 1, false, true, 0.0, 1e-5, {1.0 + kG, 1.0 + kG, 2.0 * kG, 2.0 * kG}}),
    [](const ::testing::TestParamInfo<SingleCase>& info) { return info.param.name; });

struct GapCase {
    double gap;
    bool restarts;
};

// 50 s of smoothing, then a gap, then one epoch whose codes are 3 m off: a
// smoothed epoch keeps almost none of it, a restarted one takes it whole.
TEST(VrsCodeSmoother, GapOfHundredSecondsIsSmoothedLongerRestarts)
{
    for (const GapCase& c : {GapCase{100.0, false}, GapCase{100.001, true}}) {
        SCOPED_TRACE(c.gap);
        Truth truth;
        truth.ionoRate = 2e-3;
        CodeSmoother sm;
        for (int k = 0; k <= 50; ++k) Feed(sm, truth, 1000.0, k);
        truth.codeError = 3.0;
        const double tau = 50.0 + c.gap;
        Feed(sm, truth, 1000.0, tau);
        for (int s = 0; s < 4; ++s) {
            if (c.restarts) {
                EXPECT_EQ(sm.GetCount(s), 0);
                EXPECT_DOUBLE_EQ(sm.GetSmoothed(s), truth.Codes(tau)[s]);
            } else {
                EXPECT_EQ(sm.GetCount(s), 150);
                EXPECT_NEAR(SmoothedError(sm, truth, s, tau), 0.0, 0.1);
            }
        }
    }
}

struct JumpCase {
    double step;  // m, on every code from epoch 100 on
    bool restarts;
};

// A code step above 10 m puts the smoothed code back on the raw code and
// restarts again at the next epoch; a smaller one is smoothed through.
TEST(VrsCodeSmoother, CodeJumpAboveTenMetresRestarts)
{
    for (const JumpCase& c : {JumpCase{12.0, true}, JumpCase{-12.0, true}, JumpCase{8.0, false}}) {
        SCOPED_TRACE(c.step);
        Truth truth;
        CodeSmoother sm;
        for (int k = 0; k < 100; ++k) Feed(sm, truth, 1000.0, k);
        truth.codeError = c.step;
        Feed(sm, truth, 1000.0, 100);
        if (!c.restarts) {
            for (int s = 0; s < 4; ++s) EXPECT_EQ(sm.GetCount(s), 100);
            continue;
        }
        ExpectRaw(sm, truth.Codes(100), "jump epoch");
        Feed(sm, truth, 1000.0, 101);
        ExpectRaw(sm, truth.Codes(101), "epoch after the jump");
        Feed(sm, truth, 1000.0, 102);
        for (int s = 0; s < 4; ++s) {
            EXPECT_EQ(sm.GetCount(s), 1);
            EXPECT_NEAR(SmoothedError(sm, truth, s, 102), c.step, kRoundingTolerance);
        }
    }
}

// Without a channel (or with one outside -7..13) a GLONASS item has no
// wavelength: every update restarts from the raw code.  A channel set later
// starts the smoothing.
TEST(VrsCodeSmoother, GlonassWithoutChannelNeverSmooths)
{
    for (const int badChannel : {INT_MIN, -8, 14}) {
        SCOPED_TRACE(badChannel);
        Truth truth;
        truth.carriers = Glonass(1);
        truth.ionoRate = 2e-3;
        CodeSmoother sm;
        sm.SetMode(kCodeSmootherGlonass);
        if (badChannel != INT_MIN) sm.SetGlonassChannel(badChannel);
        for (int k = 0; k < 20; ++k) {
            truth.codeError = k % 2 == 0 ? 0.5 : -0.5;
            Feed(sm, truth, 1000.0, k);
            ExpectRaw(sm, truth.Codes(k), "no channel");
        }
        sm.SetGlonassChannel(1);
        truth.codeError = 0.0;
        for (int k = 20; k < 23; ++k) Feed(sm, truth, 1000.0, k);
        for (int s = 0; s < 4; ++s) {
            EXPECT_EQ(sm.GetCount(s), 2);
            EXPECT_NEAR(SmoothedError(sm, truth, s, 22), 0.0, kRoundingTolerance);
        }
    }
}

TEST(VrsCodeSmoother, CountHoldsAt255AndSignalsOutOfRangeReadZero)
{
    Truth truth;
    CodeSmoother sm;
    for (int k = 0; k <= 300; ++k) {
        Feed(sm, truth, 1000.0, k);
        if (k == 254) {
            EXPECT_EQ(sm.GetCount(0), 254);
        }
        if (k == 255) {
            EXPECT_EQ(sm.GetCount(0), 255);
        }
    }
    for (int s = 0; s < 4; ++s) EXPECT_EQ(sm.GetCount(s), 255);
    for (const int s : {-1, 4, INT_MAX, INT_MIN}) {
        EXPECT_EQ(sm.GetCount(s), 0);
        EXPECT_EQ(sm.GetSmoothed(s), 0.0);
    }
}

// Only 0, 1 and 2 are modes: after GLONASS (which cannot smooth without a
// channel) another value keeps GLONASS, while 0 or 2 bring the GPS carriers.
TEST(VrsCodeSmoother, SetModeTakesOnlyKnownSystems)
{
    struct ModeCase {
        int second;
        bool smooths;
    };
    for (const ModeCase& c : {ModeCase{3, false}, ModeCase{-1, false}, ModeCase{0, true}, ModeCase{2, true}}) {
        SCOPED_TRACE(c.second);
        Truth truth;
        CodeSmoother sm;
        sm.SetMode(kCodeSmootherGlonass);
        sm.SetMode(c.second);
        for (int k = 0; k < 10; ++k) Feed(sm, truth, 1000.0, k);
        EXPECT_EQ(sm.GetCount(0), c.smooths ? 9 : 0);
    }
}

// SetLimits(0, -1, 0) switches the combination off and keeps both time
// constants: it runs exactly like explicit defaults (600 s, 3600 s), in the
// single-frequency phase and, once the combination is back, in the dual one.
TEST(VrsCodeSmoother, SetLimitsWithoutPositiveTimesOnlySwitchesCombination)
{
    Truth truth;
    truth.ionoAccel = 2e-5;
    CodeSmoother zeroLimits;
    CodeSmoother explicitDefaults;
    CodeSmoother combined;
    zeroLimits.SetLimits(0.0, -1.0, 0);
    explicitDefaults.SetLimits(600.0, 3600.0, 0);
    double largestDifference = 0.0;
    for (int k = 0; k <= 200; ++k) {
        if (k == 100) {
            zeroLimits.SetLimits(0.0, 0.0, 1);
            explicitDefaults.SetLimits(600.0, 3600.0, 1);
        }
        for (CodeSmoother* sm : {&zeroLimits, &explicitDefaults, &combined}) Feed(*sm, truth, 1000.0, k);
        for (int s = 0; s < 4; ++s) {
            ASSERT_EQ(zeroLimits.GetSmoothed(s), explicitDefaults.GetSmoothed(s)) << "epoch " << k;
            if (k < 100)
                largestDifference =
                    std::max(largestDifference, std::fabs(zeroLimits.GetSmoothed(s) - combined.GetSmoothed(s)) * kC);
        }
    }
    // Without the combination the codes lag the quadratic ionosphere by centimetres.
    EXPECT_GT(largestDifference, 0.01);
}

// Flagged phases count as interrupted at the next update: all four restart
// the blocks; the L2 pair alone leaves one carrier, whose step carries the
// ionosphere divergence -2 dI (here -4 mm) instead of the code's change.
TEST(VrsCodeSmoother, ResetSignalsInterruptsFlaggedPhases)
{
    Truth truth;
    truth.ionoRate = 2e-3;
    CodeSmoother sm;
    for (int k = 0; k <= 30; ++k) Feed(sm, truth, 1000.0, k);
    const char all[4] = {1, 1, 1, 1};
    sm.ResetSignals(all);
    Feed(sm, truth, 1000.0, 31);
    ExpectRaw(sm, truth.Codes(31), "all phases reset");
    for (int k = 32; k <= 60; ++k) Feed(sm, truth, 1000.0, k);
    EXPECT_EQ(sm.GetCount(0), 29);

    const char l2[4] = {0, 0, 1, 1};
    sm.ResetSignals(l2);
    sm.ResetSignals(nullptr);
    Feed(sm, truth, 1000.0, 61);
    EXPECT_EQ(sm.GetCount(0), 30);
    const double divergence = -2.0 * truth.ionoRate * 1.0;
    const double error = SmoothedError(sm, truth, 0, 61);
    EXPECT_LT(error, 0.5 * divergence);
    EXPECT_GT(error, divergence - kRoundingTolerance);
}

// Smoothing runs on through the end of the week (t < last: a new week); a
// time that steps back within the week is a gap and restarts.
TEST(VrsCodeSmoother, WeekChangeContinuesBackStepRestarts)
{
    Truth truth;
    truth.ionoAccel = 2e-5;
    CodeSmoother sm;
    const double t0 = kWeek - 10.0;
    for (int k = 0; k <= 30; ++k) Feed(sm, truth, t0, k);
    for (int s = 0; s < 4; ++s) {
        EXPECT_EQ(sm.GetCount(s), 30);
        EXPECT_NEAR(SmoothedError(sm, truth, s, 30), 0.0, kRoundingTolerance);
    }
    Feed(sm, truth, t0, 29.0);
    ExpectRaw(sm, truth.Codes(29), "time stepped back");
}

// Bad numbers never stay in a block: a non-finite or overflowing code skips
// its signal, a non-finite phase counts as absent, a non-finite time changes
// nothing; the smoothing goes on on the true codes afterwards.
TEST(VrsCodeSmoother, NonFiniteInputsAreSkipped)
{
    Truth truth;
    truth.ionoAccel = 2e-5;
    CodeSmoother sm;
    for (int k = 0; k <= 20; ++k) Feed(sm, truth, 1000.0, k);

    Four code = truth.Codes(21);
    code[0] = kNan;
    code[1] = kInf;
    code[2] = 1e305;  // beyond a double once in metres
    Four phase = truth.Phases(21);
    sm.Update(1021.0, code.data(), phase.data());
    EXPECT_EQ(sm.GetCount(0), 20);
    EXPECT_EQ(sm.GetCount(2), 20);
    EXPECT_EQ(sm.GetCount(3), 21);

    // Phase 0 lost: the L1 codes step with phase 1, as with a zero phase.
    phase = truth.Phases(22);
    phase[0] = kNan;
    code = truth.Codes(22);
    sm.Update(1022.0, code.data(), phase.data());
    for (int s = 0; s < 4; ++s) {
        EXPECT_EQ(sm.GetCount(s), 22);
        EXPECT_NEAR(SmoothedError(sm, truth, s, 22), 0.0, kRoundingTolerance);
    }

    // No finite phase at all: a restart from the raw code.
    const Four noPhase = {kNan, -kInf, kInf, kNan};
    code = truth.Codes(23);
    sm.Update(1023.0, code.data(), noPhase.data());
    ExpectRaw(sm, code, "no finite phase");

    code = truth.Codes(24);
    phase = truth.Phases(24);
    sm.Update(kNan, code.data(), phase.data());
    sm.Update(kInf, code.data(), phase.data());
    ExpectRaw(sm, truth.Codes(23), "non-finite time");

    // The epoch after carries no phase to continue from: one more restart.
    for (int k = 24; k <= 40; ++k) Feed(sm, truth, 1000.0, k);
    for (int s = 0; s < 4; ++s) {
        EXPECT_EQ(sm.GetCount(s), 16);
        EXPECT_NEAR(SmoothedError(sm, truth, s, 40), 0.0, kRoundingTolerance);
    }
}

// Finite phases whose steps overflow (the L2 code's divergence-free step
// reaches infinity, and the smoothed code NaN) restart the block like a code
// jump; a few normal epochs later every signal smooths on the true code.
TEST(VrsCodeSmoother, OverflowingPhaseStepsRestart)
{
    Truth truth;
    CodeSmoother sm;
    for (int k = 0; k <= 10; ++k) Feed(sm, truth, 1000.0, k);
    const Four wild[2] = {{1e308, 1e308, -1e308, -1e308}, {-1e308, -1e308, 1e308, 1e308}};
    for (int k = 11; k <= 12; ++k) {
        const Four code = truth.Codes(k);
        sm.Update(1000.0 + k, code.data(), wild[k - 11].data());
        for (int s = 0; s < 4; ++s) ASSERT_TRUE(std::isfinite(sm.GetSmoothed(s))) << "epoch " << k;
    }
    for (int k = 13; k <= 20; ++k) {
        Feed(sm, truth, 1000.0, k);
        for (int s = 0; s < 4; ++s) ASSERT_TRUE(std::isfinite(sm.GetSmoothed(s))) << "epoch " << k;
    }
    for (int s = 0; s < 4; ++s) {
        EXPECT_GT(sm.GetCount(s), 0);
        EXPECT_NEAR(SmoothedError(sm, truth, s, 20), 0.0, kRoundingTolerance);
    }
}

TEST(VrsCodeSmootherLong, ItemsByIndex)
{
    LongCodeSmoother longSm;
    Truth truth;
    truth.ionoRate = 0.01;
    const Four code = truth.Codes(0);
    const Four phase = truth.Phases(0);
    EXPECT_FALSE(longSm.Create(0));
    EXPECT_FALSE(longSm.Create(-1));
    longSm.Update(0, 1000.0, code.data(), phase.data());  // no items yet
    EXPECT_EQ(longSm.GetSmoothed(0, 0), 0.0);

    ASSERT_TRUE(longSm.Create(3));
    longSm.SetMode(1, kCodeSmootherGlonass);  // item 1: GLONASS without a channel
    for (int k = 0; k <= 10; ++k) {
        const Four c = truth.Codes(k);
        const Four p = truth.Phases(k);
        for (const int i : {-1, 0, 1, 2, 3, INT_MAX}) longSm.Update(i, 1000.0 + k, c.data(), p.data());
    }
    EXPECT_EQ(longSm.GetCount(0, 0), 10);
    EXPECT_EQ(longSm.GetCount(1, 0), 0);
    EXPECT_EQ(longSm.GetCount(2, 3), 10);
    EXPECT_NEAR(longSm.GetSmoothed(2, 1) * kC, truth.Code(1, 10), kRoundingTolerance);
    for (const int i : {-1, 3, INT_MIN}) {
        EXPECT_EQ(longSm.GetCount(i, 0), 0);
        EXPECT_EQ(longSm.GetSmoothed(i, 0), 0.0);
        longSm.SetMode(i, kCodeSmootherGlonass);
        longSm.SetGlonassChannel(i, 1);
        longSm.ResetSignals(i, "\1\1\1\1");
    }

    // SetLimits reaches every item: without the combination the codes step
    // with their own carrier, which misses the ionosphere's 2 dI = 2 cm a
    // second (item 2 restarted by its reset first).
    longSm.SetLimits(0.0, 0.0, 0);
    const char all[4] = {1, 1, 1, 1};
    longSm.ResetSignals(2, all);
    for (int k = 11; k <= 12; ++k) {
        const Four c = truth.Codes(k);
        const Four p = truth.Phases(k);
        for (const int i : {0, 2}) longSm.Update(i, 1000.0 + k, c.data(), p.data());
    }
    EXPECT_EQ(longSm.GetCount(0, 0), 12);
    EXPECT_EQ(longSm.GetCount(2, 0), 1);
    for (const int i : {0, 2}) EXPECT_LT(longSm.GetSmoothed(i, 0) * kC - truth.Code(0, 12), -0.005) << i;

    // A new Create drops the old items.
    ASSERT_TRUE(longSm.Create(1));
    EXPECT_EQ(longSm.GetCount(0, 0), 0);
    EXPECT_EQ(longSm.GetSmoothed(0, 0), 0.0);
    EXPECT_EQ(longSm.GetCount(1, 0), 0);
}

// Bias smoother, hand example: two items (Titem 10000 s, Tcommon 600 s).
// Each step below is the published rule written out.
TEST(VrsCodeSmootherBias, TwoItemsByHand)
{
    BiasSmoother bs;
    ASSERT_TRUE(bs.Create(2));
    // Epoch 1 at t = 100 s.  Ignored: a zero a, an index out of range, a NaN.
    bs.AddMeasurement(100.0, 0.0, 2.0, 1);
    bs.AddMeasurement(100.0, 5.0, 2.0, 2);
    bs.AddMeasurement(100.0, 5.0, 2.0, -1);
    bs.AddMeasurement(100.0, kNan, 2.0, 1);
    bs.AddMeasurement(100.0, 5.0, 2.0, 0);   // d0 = 3
    bs.AddMeasurement(100.0, 1.0, 2.5, 1);   // d1 = -1.5
    bs.AddMeasurement(100.0, 50.0, 2.0, 0);  // second of item 0: ignored
    // Items never updated: dt = 100 + 604800, capped at 30 s.
    const double v1 = 1.0 + 30.0 * 30.0 / 1e8;
    const double g1 = v1 / (v1 + 1.0);
    const double m1 = (3.0 / g1 - 1.5 / g1) / (2.0 / g1);  // 0.75
    // Closed by the next epoch's first measurement.  The epoch before was
    // "none": the common variance grows by the cap 10.
    bs.AddMeasurement(110.0, 6.0, 2.0, 0);
    const double cv1 = 10.0 + 10.0;
    const double gc1 = cv1 / (cv1 + 1.0);
    const double common1 = m1 * gc1;
    const double commonVar1 = cv1 * (1.0 - gc1);
    const double value0 = g1 * (3.0 - m1);
    const double value1 = g1 * (-1.5 - m1);
    const double var0 = v1 * (1.0 - g1);
    const double var1 = v1 * (1.0 - g1);
    double out[2] = {};
    EXPECT_NEAR(bs.GetBiases(out), common1, 1e-12);
    EXPECT_NEAR(out[0], value0, 1e-12);
    EXPECT_NEAR(out[1], value1, 1e-12);

    // Epoch 2 at 110 s: item 0 alone (d = 4 - (value0 + common1)); its whole
    // difference goes to the common bias, the item keeps its value.
    bs.EndEpoch();
    const double v2 = var0 + 10.0 * 10.0 / 1e8;
    const double g2 = v2 / (v2 + 1.0);
    const double d2 = 4.0 - (value0 + common1);
    const double cv2 = commonVar1 + 10.0 * 10.0 / (600.0 * 600.0);
    const double gc2 = cv2 / (cv2 + 1.0);
    const double common2 = common1 + d2 * gc2;
    const double commonVar2 = cv2 * (1.0 - gc2);
    const double var0b = v2 * (1.0 - g2);
    EXPECT_NEAR(bs.GetBiases(out), common2, 1e-12);
    EXPECT_NEAR(out[0], value0, 1e-12);

    // Epoch 3 at 125 s: both items, 15 s and 25 s after their last updates.
    bs.AddMeasurement(125.0, 7.0, 2.0, 0);
    bs.AddMeasurement(125.0, 1.0, 3.0, 1);
    bs.EndEpoch();
    const double v3a = var0b + 15.0 * 15.0 / 1e8;
    const double v3b = var1 + 25.0 * 25.0 / 1e8;
    const double g3a = v3a / (v3a + 1.0);
    const double g3b = v3b / (v3b + 1.0);
    const double d3a = 5.0 - (value0 + common2);
    const double d3b = -2.0 - (value1 + common2);
    const double m3 = (d3a / g3a + d3b / g3b) / (1.0 / g3a + 1.0 / g3b);
    const double cv3 = commonVar2 + 15.0 * 15.0 / (600.0 * 600.0);
    const double gc3 = cv3 / (cv3 + 1.0);
    EXPECT_NEAR(bs.GetBiases(out), common2 + m3 * gc3, 1e-12);
    EXPECT_NEAR(out[0], value0 + g3a * (d3a - m3), 1e-12);
    EXPECT_NEAR(out[1], value1 + g3b * (d3b - m3), 1e-12);
    EXPECT_NEAR(bs.GetValue(1), value1 + g3b * (d3b - m3), 1e-12);
    EXPECT_EQ(bs.GetValue(2), 0.0);
    EXPECT_EQ(bs.GetValue(-1), 0.0);
    EXPECT_NEAR(bs.GetBiases(nullptr), common2 + m3 * gc3, 1e-12);
}

// Across the end of the week the steps are forward in time (15 s), and times
// far outside a week (or not finite) neither hang nor leave non-finite values.
TEST(VrsCodeSmootherBias, WeekChangeAndWildTimes)
{
    BiasSmoother bs;
    bs.SetLimits(0.0, -1.0);  // keeps 600 s and 10000 s
    ASSERT_TRUE(bs.Create(1));
    bs.AddMeasurement(kWeek - 10.0, 3.0, 1.0, 0);
    bs.EndEpoch();
    const double gc1 = 20.0 / 21.0;
    const double common1 = 2.0 * gc1;
    EXPECT_NEAR(bs.GetBiases(nullptr), common1, 1e-12);
    EXPECT_NEAR(bs.GetValue(0), 0.0, 1e-12);

    bs.AddMeasurement(5.0, 4.0, 1.0, 0);
    bs.EndEpoch();
    const double cv2 = 20.0 * (1.0 - gc1) + 15.0 * 15.0 / (600.0 * 600.0);
    const double gc2 = cv2 / (cv2 + 1.0);
    const double common2 = common1 + (3.0 - common1) * gc2;
    EXPECT_NEAR(bs.GetBiases(nullptr), common2, 1e-12);

    for (const double t : {-1e300, 1e300, kNan, kInf, -kInf, 7.0}) {
        bs.AddMeasurement(t, 4.0, 1.0, 0);
        bs.EndEpoch();
    }
    EXPECT_TRUE(std::isfinite(bs.GetBiases(nullptr)));
    EXPECT_TRUE(std::isfinite(bs.GetValue(0)));
}

TEST(VrsCodeSmootherBias, CreateRefusesNonPositiveAndResets)
{
    BiasSmoother bs;
    EXPECT_FALSE(bs.Create(0));
    EXPECT_FALSE(bs.Create(-5));
    bs.AddMeasurement(100.0, 5.0, 2.0, 0);  // no items: ignored
    EXPECT_EQ(bs.GetBiases(nullptr), 0.0);
    ASSERT_TRUE(bs.Create(2));
    bs.AddMeasurement(100.0, 5.0, 2.0, 0);
    bs.EndEpoch();
    EXPECT_NE(bs.GetBiases(nullptr), 0.0);
    ASSERT_TRUE(bs.Create(3));
    double out[3] = {9.0, 9.0, 9.0};
    EXPECT_EQ(bs.GetBiases(out), 0.0);
    for (const double v : out) EXPECT_EQ(v, 0.0);
}

// The factory's kinds; every object, whatever kind it is deleted as, goes
// whole (the leak checker of the sanitizer build would see a lost item array).
TEST(VrsCodeSmootherFactory, KindsAndDeletion)
{
    SmootherObject* code = CreateSmoother(kSmootherKindCode);
    SmootherObject* longSm = CreateSmoother(kSmootherKindLongCode);
    SmootherObject* bias = CreateSmoother(kSmootherKindBias);
    ASSERT_NE(SmootherAs<CodeSmootherBase>(code), nullptr);
    ASSERT_NE(SmootherAs<LongCodeSmootherBase>(longSm), nullptr);
    ASSERT_NE(SmootherAs<BiasSmootherBase>(bias), nullptr);
    EXPECT_EQ(SmootherAs<BiasSmootherBase>(code), nullptr);
    EXPECT_EQ(SmootherAs<CodeSmootherBase>(nullptr), nullptr);
    for (const int kind : {-1, 3, 5, INT_MAX}) EXPECT_EQ(CreateSmoother(kind), nullptr) << kind;

    // Defaults: nothing smoothed, an empty long smoother, a bias smoother
    // without items.
    EXPECT_EQ(SmootherAs<CodeSmootherBase>(code)->GetCount(0), 0);
    EXPECT_EQ(SmootherAs<CodeSmootherBase>(code)->GetSmoothed(0), 0.0);
    EXPECT_EQ(SmootherAs<LongCodeSmootherBase>(longSm)->GetCount(0, 0), 0);
    EXPECT_EQ(SmootherAs<BiasSmootherBase>(bias)->GetValue(0), 0.0);
    ASSERT_TRUE(SmootherAs<LongCodeSmootherBase>(longSm)->Create(96));

    // Another kind leaves the object alive: it is still usable.
    DeleteSmoother(5, longSm);
    DeleteSmoother(-1, longSm);
    SmootherAs<LongCodeSmootherBase>(longSm)->SetMode(95, kCodeSmootherGlonass);
    EXPECT_EQ(SmootherAs<LongCodeSmootherBase>(longSm)->GetCount(95, 0), 0);

    DeleteSmoother(kSmootherKindCode, nullptr);
    DeleteSmoother(kSmootherKindCode, code);
    // Deleted as kind 0 (the code smoother's kind): still freed whole.
    DeleteSmoother(kSmootherKindCode, longSm);
    DeleteSmoother(kSmootherKindBias, bias);
}

} // namespace

}  // namespace vrs_vrs_code_smoother_tests
