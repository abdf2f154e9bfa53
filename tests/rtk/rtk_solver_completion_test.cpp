// Completion of an RTK epoch: the post-fit checks, the gating of the
// ambiguity search, the baseline constraint and the estimate logs.

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "filter/filter_fixture.h"
#include "models/station_models.h"
#include "rtk/rtk_solver.h"
#include "support/test_support.h"

namespace rtk_rtk_solver_completion_tests {

namespace {

using testsupport::ReadWhole;
using testsupport::ScratchDir;

// Length of one L1 carrier cycle, c / f ≈ 0.1903 m. The filter holds its states in cycles and its
// covariances in cycles², so the tests divide metres by this on the way in and multiply by it when
// they compare with printed metres.
constexpr double kLambda1 = 299792458.0 / 1575.42e6;

// Matrix, vector and satellite-set indices are 16-bit, while the tests count in int; the cast
// keeps the narrowing explicit. The argument must lie in 0..65535 or it wraps.
std::uint16_t U(int i) { return static_cast<std::uint16_t>(i); }

// "%.4f" of √variance (cycles²) in metres.
std::string Sigma4(double variance)
{
    // snprintf cuts the text at the buffer's size instead of running past it. Example: variance
    // 0.0009 cycles² is 0.03 cycles, times 0.1903 m gives "0.0057".
    char t[32];
    std::snprintf(t, sizeof t, "%.4f", std::sqrt(variance) * kLambda1);
    return t;
}

// Base for the tests below: a fresh solver per test, with everything it traces collected in
// trace_. Tests set solver fields directly and call one step, so no satellite data has to be
// simulated.
class RtkCompletionTest : public FilterTest {
protected:
    void SetUp() override
    {
        FilterTest::SetUp();
        // The sink is a plain function pointer, so the lambda cannot capture; the string to append
        // to travels through traceContext instead. Both are set before the solver is built, so its
        // construction is traced as well.
        Workspace().traceSink = [](void* ctx, const char* text) { static_cast<std::string*>(ctx)->append(text); };
        Workspace().traceContext = &trace_;
        // The old solver must be destroyed before the new one is built. A bare assignment from
        // make_unique would construct the second while the first still holds its arena memory, and
        // the arena releases in last in, first out order.
        solver_.reset();
        solver_ = std::make_unique<RtkSolver>();
    }
    void TearDown() override
    {
        // Teardown mirrors SetUp: the solver goes while the workspace of the base fixture still
        // exists. The sink is then cleared, because its context points at trace_, which dies with
        // this fixture.
        solver_.reset();
        Workspace().traceSink = nullptr;
        FilterTest::TearDown();
    }

    // Position variances that give the 3-D sigma s (m).
    void SetSigma3d(double s)
    {
        KalmanFilter& k = solver_->filter.kalman;
        const int p = k.PositionIndex();
        // Each axis gets a third of the squared sigma, so the three variances add up to (s / λ)².
        // For s = 0.5 m that is 2.6275² / 3 ≈ 2.30 cycles² per axis. Off-diagonal terms are left
        // as they are.
        for (int i = 0; i < 3; ++i) *k.P.At(U(p + i), U(p + i)) = (s / kLambda1) * (s / kLambda1) / 3.0;
    }

    std::string trace_;
    std::unique_ptr<RtkSolver> solver_;
};

// One row of the post-fit table: the fields down to l1Questionable are put into the solver, the
// rest is what CheckPostfit must leave behind.
struct PostfitCase {
    const char* name;
    double sigma, prevSigma;
    char iono;
    double baselineM, distanceM;  // rover baseline length, epoch distance
    double l1Rms, l2Rms, caRms, pRms;
    // Satellite count and update status of the two code measurements. They decide whether a bad
    // carrier residual counts: with six CA satellites and status 1, 0.3 m is rejected, with status
    // -2 and no P satellites the same 0.3 m passes.
    int caSats, caResult, pSats, pResult;
    bool l1Questionable;
    bool ok;
    // The request left in pendingReset: 2/4 for a sigma that is too large, 2/6 for a sudden loss
    // of accuracy, 8/7 for a carrier residual, and 0/0 if the epoch is accepted.
    int resetType, resetReason;
    // The sigma remembered for the next epoch. It is normally the present one, but a degradation
    // stores 999, so that the next epoch, still poor, does not look like another jump: 5.0 after
    // 999.0 passes.
    double prevAfter;
    const char* line;  // the whole trace of the check
};

// The rows also fix the order of the checks. In "rms" the sigma also grows by 100.3 m, yet only
// the RMS line appears; in "carrier 1 first" both carriers are over the limit and only the first
// is reported.
TEST_F(RtkCompletionTest, CheckPostfitTable)
{
    // Carrier limit without ionosphere estimation: 0.1 m plus the ppm term
    // of the baseline and the epoch distance, (1.5 + 3) ppm.
    const double limitN = 0.1 + (2000.0 + 1000.0) * 4.5e-6;  // 0.1135 m
    // The limit itself still passes: 0.1 is accepted and 0.1001 rejected, though both print as
    // 0.100. Carrier lines end with the RMS of the matching code, CA for carrier 1 and P for
    // carrier 2. A questionable L1 satellite excuses a large carrier residual unless the code RMS
    // is huge too, as with 100.5.
    const PostfitCase cases[] = {
        {"rms", 100.5, 0.2, 'Y', 0, 0, 0, 0, 0, 0, 6, 0, 6, 0, false, false, 2, 4, 100.5, "\nToo large RMS: 100.5"},
        {"degradation", 2.0, 0.5, 'Y', 0, 0, 0, 0, 0, 0, 6, 0, 6, 0, false, false, 2, 6, 999.0,
         "\nToo large position degradation: 1.50"},
        {"after degradation", 5.0, 999.0, 'Y', 0, 0, 0, 0, 0, 0, 6, 0, 6, 0, false, true, 0, 0, 5.0, ""},
        {"at iono limit", 0.5, 0.5, 'Y', 0, 0, 0.1, 0, 0, 0, 6, 0, 6, 0, false, true, 0, 0, 0.5, ""},
        {"above iono limit", 0.5, 0.5, 'Y', 0, 0, 0.1001, 0, 0, 0, 6, 0, 6, 0, false, false, 8, 7, 0.5,
         "\nToo large carrier1 postfit RESID: 0.100 0.000000"},
        {"below ppm limit", 0.5, 0.5, 'N', 2000, 1000, limitN - 1e-4, 0, 0, 0, 6, 0, 6, 0, false, true, 0, 0, 0.5,
         ""},
        {"above ppm limit", 0.5, 0.5, 'N', 2000, 1000, limitN + 1e-4, 0, 0, 0, 6, 0, 6, 0, false, false, 8, 7, 0.5,
         "\nToo large carrier1 postfit RESID: 0.114 0.000000"},
        {"carrier 1 first", 0.5, 0.5, 'Y', 0, 0, 0.3, 0.4, 0.5, 0.6, 6, 0, 6, 0, false, false, 8, 7, 0.5,
         "\nToo large carrier1 postfit RESID: 0.300 0.500000"},
        {"carrier 2", 0.5, 0.5, 'Y', 0, 0, 0.05, 0.4, 0.5, 0.6, 6, 0, 6, 0, false, false, 8, 7, 0.5,
         "\nToo large carrier2 postfit RESID: 0.400 0.600000"},
        {"CA empty counts -2", 0.5, 0.5, 'Y', 0, 0, 0.3, 0, 0, 0, 6, -2, 0, 0, false, true, 0, 0, 0.5, ""},
        {"CA five left", 0.5, 0.5, 'Y', 0, 0, 0.3, 0, 0, 0, 6, 1, 0, 0, false, false, 8, 7, 0.5,
         "\nToo large carrier1 postfit RESID: 0.300 0.000000"},
        {"questionable L1", 0.5, 0.5, 'Y', 0, 0, 0.3, 0, 0, 0, 6, 0, 6, 0, true, true, 0, 0, 0.5, ""},
        {"questionable, code", 0.5, 0.5, 'Y', 0, 0, 0.3, 0, 100.5, 0, 6, 0, 6, 0, true, false, 8, 7, 0.5,
         "\nToo large carrier1 postfit RESID: 0.300 100.500000"},
    };
    for (const PostfitCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A new solver per row, because a failing check leaves a pending reset, a changed previous
        // sigma and restarted smoothers that would leak into the next row.
        solver_.reset();
        solver_ = std::make_unique<RtkSolver>();
        RtkSolver& s = *solver_;
        SetSigma3d(c.sigma);
        s.prevSigma3d = c.prevSigma;
        s.settings.main.ionosphereEstimation = c.iono;
        // The parts 0.6 and -0.8 give a vector whose length is exactly baselineM, as 0.36 + 0.64 =
        // 1. For 2000 m they are 1200 and -1600.
        s.roverState.baseline[0] = c.baselineM * 0.6;
        s.roverState.baseline[2] = -c.baselineM * 0.8;
        // The baseline is set in metres, but the filter's epoch distance is in cycles, hence the
        // division: 1000 m become about 5255 cycles.
        s.filter.kalman.epochDistance = c.distanceM / kLambda1;
        // Unit gain so that the smoothed residual is the epoch's.
        s.carr1ResidSmoother.SetGain(1.0);
        s.carr2ResidSmoother.SetGain(1.0);
        s.postfit.l1.rms = c.l1Rms;
        s.postfit.l2.rms = c.l2Rms;
        s.postfit.ca.rms = c.caRms;
        s.postfit.p.rms = c.pRms;
        s.postfit.l1.sats.Set(4);
        s.postfit.l2.sats.Set(4);
        // These arrays are indexed by measurement: 0 is L1, 1 the second carrier, 2 CA and 3 P.
        s.solution.updateSatellites[2] = static_cast<std::uint8_t>(c.caSats);
        s.solution.updateStatus[2] = static_cast<std::int8_t>(c.caResult);
        s.solution.updateSatellites[3] = static_cast<std::uint8_t>(c.pSats);
        s.solution.updateStatus[3] = static_cast<std::int8_t>(c.pResult);
        if (c.l1Questionable) s.l1Questionable.Set(9);
        // Starts as valid, so that a rejected epoch can be seen to clear the flag.
        s.solution.valid = 1;
        trace_.clear();

        // This call has to come first; the expectations after it read the state it leaves.
        EXPECT_EQ(s.CheckPostfit(), c.ok);
        EXPECT_EQ(s.pendingReset.type, c.resetType);
        EXPECT_EQ(s.pendingReset.reason, c.resetReason);
        EXPECT_EQ(s.solution.valid, c.ok ? 1 : 0);
        EXPECT_DOUBLE_EQ(s.prevSigma3d, c.prevAfter);
        // A failed carrier restarts its smoother (no trace line at unit gain
        // would hide it: the value was not 0).
        std::string want = c.line;
        // The smoother's own restart line follows the carrier's line. A single restart is expected
        // even when both carriers are over the limit, since the check stops at the first.
        if (want.find("carrier1") != std::string::npos) want += "\n[Reset Contrast Ratio Filter]";
        if (want.find("carrier2") != std::string::npos) want += "\n[Reset Contrast Ratio Filter]";
        EXPECT_EQ(trace_, want);
    }
}

// The residual smoother feeds the carrier test with its smoothed value.
TEST_F(RtkCompletionTest, CarrierTestUsesTheSmoothedResidual)
{
    // The gain stays at its default here, 0.2, unlike in the table above. The smoother starts from
    // 0 and moves by 0.2 of the difference, so a raw 0.45 m that would break the 0.1 m limit is
    // judged as 0.09 and passes.
    RtkSolver& s = *solver_;
    SetSigma3d(0.5);
    s.prevSigma3d = 0.5;
    s.postfit.l1.sats.Set(4);
    // Enough CA satellites for the carrier test to take place; with too few the large residual
    // would be let through.
    s.solution.updateSatellites[2] = 6;
    s.postfit.l1.rms = 0.45;  // 0.2 · 0.45 = 0.09 ≤ 0.1
    EXPECT_TRUE(s.CheckPostfit());
    EXPECT_DOUBLE_EQ(s.carr1ResidSmoother.Value(), 0.09);
    s.postfit.l1.rms = 0.2;  // 0.09 + 0.2 · 0.11 = 0.112
    EXPECT_FALSE(s.CheckPostfit());
    // The rejection puts the smoother back to 0, so the bad residual does not weigh on the epochs
    // after the reset.
    EXPECT_EQ(s.carr1ResidSmoother.Value(), 0.0);
}

TEST(RtkElapsed, FoldsAcrossTheWeek)
{
    // Times are milliseconds of a 604800000 ms week and the result is an unsigned distance. For
    // 1000 and 604799000 the difference is -604798000, and one week added gives 2000. Swapping the
    // two gives the same 2000, so the direction is lost. Exactly half a week, 302400000, stays as
    // it is.
    struct {
        std::int32_t now, since;
        std::uint32_t want;
    } cases[] = {
        {345678901, 345000000, 678901},
        {1000, 604799000, 2000},
        {604799000, 1000, 2000},
        {302400000, 0, 302400000},
        {0, 0, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(ElapsedMs(c.now, c.since), c.want) << c.now << " " << c.since;
}

// ----------------------------------------------------------- search gating

class RtkSearchGateTest : public RtkCompletionTest {
protected:
    // Seven GPS L1 ambiguities close to integers with small variances: a
    // search fixes them at once.
    void Fixable()
    {
        RtkFilter& f = solver_->filter;
        KalmanFilter& k = f.kalman;
        // Zero-based satellite slots, paired by position with the values below. The values lie at
        // most 0.03 cycles from an integer, and the variance of 1e-4 used further down means a
        // sigma of 0.01 cycles, so the rounding is unambiguous.
        const int slots[] = {2, 5, 9, 14, 21, 27, 30};
        const double values[] = {12.01, -3.02, 7.0, 40.03, -19.98, 3.01, 0.02};
        SvSet m{};
        ArenaVector initial(32, 7, &Workspace().arena);
        for (int i = 0; i < 7; ++i) {
            // No epoch assembly runs in these tests, so the satellites are entered in the active
            // list by hand.
            Workspace().activeSats.Insert(slots[i]);
            m.Set(U(slots[i]));
            // The vector is packed by position, not by slot: entry i belongs to slots[i].
            initial[U(i)] = values[i];
        }
        const SvSet none{};
        k.AddAmbiguityStates(&m, &initial, &none, &k.n1Set, 0, 1e-4, kAmbiguityN1);
        // Sets the seven ambiguities' ages to 100 and their reject counts and idle times to 0. It
        // comes after the states are added, so that there are seven entries to fill.
        f.InitAmbInfo(100);
        for (int i = 0; i < 7; ++i) solver_->rover.rows[i].slot = slots[i];
        solver_->rover.rowCount = 7;
        for (int i = 0; i < 7; ++i) {
            solver_->rover.rows[i].elevation = 0.5;
            solver_->rover.carrier1Set.Set(U(slots[i]));
        }
        // Below the 2 m limit above which no search is made; tests that want the gate closed raise
        // it afterwards.
        SetSigma3d(0.5);
        // The number of L1 satellites in this epoch's update. With 0 here ResolveAmbiguities
        // returns without a search.
        rec_.updateSatellites[0] = 7;
    }
    EpochSolution rec_;
};

TEST_F(RtkSearchGateTest, GstAboveTheLimitSkipsTheSearch)
{
    Fixable();
    RtkSolver& s = *solver_;
    SetSigma3d(2.5);  // "Do not search … GST higher than" 2
    // Update time and last fix start out equal, so the age of the last fix plays no part and the
    // sigma alone decides.
    s.filter.lastUpdateMs = s.filter.lastFixMs = 5000;
    EXPECT_EQ(s.ResolveAmbiguities(rec_, nullptr), 0.0);
    EXPECT_EQ(s.solution.searchResult[1], 0.0);  // a search would set its dimension
    EXPECT_EQ(s.filter.lastFixMs, 5000);
    EXPECT_FALSE(s.filter.kalman.fixedL1.Any());

    SetSigma3d(1.5);
    // New values for time and epoch count, so that a successful fix can be told from the old
    // entries: lastFixMs must go from 5000 to 6000 and lastFixEpoch must become 3.
    s.filter.lastUpdateMs = 6000;
    s.filter.epochCount = 3;
    EXPECT_GT(s.ResolveAmbiguities(rec_, nullptr), 0.0);
    EXPECT_EQ(s.filter.lastFixMs, 6000);
    EXPECT_EQ(s.filter.lastFixEpoch, 3);
}

TEST_F(RtkSearchGateTest, NoCarrierSatellitesNoSearch)
{
    Fixable();
    rec_.updateSatellites[0] = 0;
    solver_->filter.lastUpdateMs = 9000;
    EXPECT_EQ(solver_->ResolveAmbiguities(rec_, nullptr), 0.0);
    // -1 is the value of a solver that has had no fix; the update time of 9000 must not be copied
    // into it.
    EXPECT_EQ(solver_->filter.lastFixMs, -1);
}

TEST_F(RtkSearchGateTest, SmoothersRestartByTimeAndPredictions)
{
    // Two limits are probed from both sides: more than 300000 ms since the last fix, and at least
    // seven epochs since it. The epoch difference is signed, so 7 - 9 = -2 does not restart. In
    // the week-crossing row the restart comes although the folded distance is just 100100 ms.
    struct {
        std::int32_t lastUpdate, lastFix, epochCount, lastFixEpoch;
        bool restart;
    } cases[] = {
        {400000, 100000, 5, 0, false},  // exactly 300 s
        {400001, 100000, 5, 0, true},
        {100, 604700000, 5, 0, true},  // across the week, as the filter's own difference
        {5000, 5000, 6, 0, false},
        {5000, 5000, 7, 0, true},  // seven predictions
        {5000, 5000, 7, 9, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.lastUpdate) + " " + std::to_string(c.epochCount));
        RtkFilter& f = solver_->filter;
        // The ratio smoothers live in the workspace and outlast a case, so both are put into the
        // same known, non-zero state first. Equal histories are why one saved value serves for
        // both comparisons below.
        Workspace().ratioSmoother1.Reset(0.0);
        Workspace().ratioSmoother2.Reset(0.0);
        Workspace().ratioSmoother1.Update(9.0);
        Workspace().ratioSmoother2.Update(9.0);
        const double before = Workspace().ratioSmoother1.Value();
        f.lastUpdateMs = c.lastUpdate;
        f.lastFixMs = c.lastFix;
        f.epochCount = c.epochCount;
        f.lastFixEpoch = c.lastFixEpoch;
        // The resets above can write to the trace as well, so it is emptied just before the call
        // under test.
        trace_.clear();
        double ratio = 0, dim = 0;
        // Nothing to search: only the gating runs.
        EXPECT_EQ(f.FixAmbiguities(solver_->settings, nullptr, nullptr, nullptr, nullptr, 0, 0.1, &ratio, &dim,
                                   nullptr),
                  0.0);
        EXPECT_EQ(Workspace().ratioSmoother1.Value(), c.restart ? 0.0 : before);
        EXPECT_EQ(Workspace().ratioSmoother2.Value(), c.restart ? 0.0 : before);
        EXPECT_EQ(trace_, c.restart ? "\n[Reset Contrast Ratio Filter]\n[Reset Contrast Ratio Filter]" : "");
        // The gating may restart the smoothers, but without a fix the time of the last fix stays
        // put.
        EXPECT_EQ(f.lastFixMs, c.lastFix);
    }
}

TEST_F(RtkSearchGateTest, GlonassSmootherOnlyOnEvenEpochs)
{
    // Of the four combinations, just epoch 4 with GLONASS switched on uses the second smoother;
    // the other three use the first.
    for (int epoch : {4, 5}) {
        for (bool glonass : {true, false}) {
            SCOPED_TRACE(std::to_string(epoch) + (glonass ? " glonass" : ""));
            solver_.reset();
            solver_ = std::make_unique<RtkSolver>();
            // Needs the new solver made above: on the old one the seven ambiguities would be added
            // a second time.
            Fixable();
            RtkFilter& f = solver_->filter;
            f.glonassSwitch = glonass ? 1 : 0;
            f.epochCount = epoch;
            // Equal epochs and times keep both restart limits out of play; otherwise the two
            // smoothers would be reset together and the test could not tell which was in use.
            f.lastFixEpoch = epoch;
            f.lastUpdateMs = f.lastFixMs = 7000;
            // Only the smoother in use moves (smoothed, or restarted by a fix).
            Workspace().ratioSmoother1.Reset(0.5);
            Workspace().ratioSmoother2.Reset(0.5);
            EXPECT_GT(solver_->ResolveAmbiguities(rec_, nullptr), 0.0);
            const bool second = glonass && epoch % 2 == 0;
            EXPECT_EQ(Workspace().ratioSmoother2.Value() != 0.5, second);
            EXPECT_EQ(Workspace().ratioSmoother1.Value() != 0.5, !second);
        }
    }
}

// --------------------------------------------------------- snapshot helpers

TEST_F(RtkSearchGateTest, AmbiguityBookkeepingSurvivesASnapshotRoundTrip)
{
    Fixable();  // seven N1 ambiguities, ages 100
    RtkFilter& f = solver_->filter;
    KalmanFilter& k = f.kalman;
    ASSERT_EQ(k.ambAge.size(), 7);
    ASSERT_EQ(k.ambIdleTime.size(), 7);
    // Different values at different indices, so that a vector restored to the wrong place or mixed
    // up with another would show.
    k.ambRejectCount[2] = 3.0;
    k.ambIdleTime[5] = 1.0;
    f.codeDriftAgeMs = 4000.0;
    f.pcoAgeMs = 9000.0;
    k.l1Block.epochTag = 5000;
    k.l1Block.sats.Set(2);
    {
        // Room for 98 entries but size 0: SaveAmbInfo has to grow them to the filter's seven. The
        // inner scope gives this arena memory back before the test goes on.
        ArenaVector age(98, 0, &Workspace().arena), reject(98, 0, &Workspace().arena),
            idle(98, 0, &Workspace().arena);
        double drift = 0, pco = 0;
        f.SaveAmbInfo(&age, &reject, &idle, &drift, &pco);
        EXPECT_EQ(age.size(), 7);
        // Overwrites everything that was saved, ages with 4 and the rest with 0. Without this step
        // the restore would have nothing to undo and could pass by doing nothing.
        f.InitAmbInfo(4);
        for (int i = 0; i < 7; ++i) {
            EXPECT_EQ(k.ambAge[U(i)], 4.0);
            EXPECT_EQ(k.ambRejectCount[U(i)], 0.0);
            EXPECT_EQ(k.ambIdleTime[U(i)], 0.0);
        }
        EXPECT_EQ(f.codeDriftAgeMs, 0.0);
        EXPECT_EQ(f.pcoAgeMs, 0.0);
        f.RestoreAmbInfo(&age, &reject, &idle, &drift, &pco);
    }
    EXPECT_EQ(k.ambAge[0], 100.0);
    EXPECT_EQ(k.ambRejectCount[2], 3.0);
    EXPECT_EQ(k.ambIdleTime[5], 1.0);
    EXPECT_EQ(f.codeDriftAgeMs, 4000.0);
    EXPECT_EQ(f.pcoAgeMs, 9000.0);

    // With false the measurement blocks are emptied, tag -1 and no satellites, while the ages
    // stay; with true the ages go to 0 as well, but the vector keeps its seven entries.
    f.ClearMeasBlocks(false);
    EXPECT_EQ(k.l1Block.epochTag, -1);
    EXPECT_FALSE(k.l1Block.sats.Any());
    EXPECT_EQ(k.ambAge[0], 100.0);
    f.ClearMeasBlocks(true);
    EXPECT_EQ(k.ambAge.size(), 7);
    EXPECT_EQ(k.ambAge[6], 0.0);
}

// ------------------------------------------------------------------ Arrow

TEST_F(RtkCompletionTest, ArrowPseudoAndKinInit)
{
    // Common start for both kinds of constraint: a position of (6, 8, 0.5) m, about 10.01 m long,
    // with 5 m sigma per axis, and tight 1 cm constraints to pull it.
    auto start = [&](RtkSolver& s) {
        s.filter.kalman.SetPosClock(6.0, 8.0, 0.5, 25.0, 25.0, 25.0, 0.0);
        s.settings.main.arrowOperation = 'Y';
        s.settings.arrow.maxIterations = 5;
        s.settings.arrow.varianceFactor = 5.0;
        s.settings.arrow.lengthSigma = 0.01;
        s.settings.arrow.tiltDeg = 45;
        s.currentMs = 123000;
    };
    double pc[4];
    {
        RtkSolver& s = *solver_;
        start(s);
        s.settings.arrow.pseudo = 1;
        // The pseudo mode constrains all three components. A 0.01 m sigma against a 5 m prior
        // leaves the prior almost no weight, so the state has to land within 2 cm of this vector.
        const double b[3] = {5.5, 7.0, 1.0};
        for (int i = 0; i < 3; ++i) {
            s.settings.arrow.baseline[i] = b[i];
            s.settings.arrow.baselineSigma[i] = 0.01;
        }
        EpochSolution out;
        EXPECT_TRUE(s.ApplyArrow(&out));
        EXPECT_EQ(out.timeMs, 123000u);
        s.filter.GetPosClock(pc);
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(pc[i], b[i], 0.02) << i;
        EXPECT_EQ(s.settings.arrow.length, 0.0);
    }
    // Length mode. An unset length of 0 is replaced by 0.2 in the settings themselves, while a
    // given 10 is kept; in pseudo mode above the 0 stays.
    for (double length : {0.0, 10.0}) {
        solver_.reset();
        solver_ = std::make_unique<RtkSolver>();
        RtkSolver& s = *solver_;
        start(s);
        s.settings.arrow.length = length;
        EpochSolution out;
        s.ApplyArrow(&out);
        EXPECT_EQ(s.settings.arrow.length, length == 0.0 ? 0.2 : 10.0);
        if (length == 10.0) {
            s.filter.GetPosClock(pc);
            EXPECT_NEAR(std::sqrt(pc[0] * pc[0] + pc[1] * pc[1] + pc[2] * pc[2]), 10.0, 0.05);
        }
    }
}

TEST_F(RtkCompletionTest, ArrowThatDoesNotConvergeLeavesTheFilterUntouched)
{
    RtkSolver& s = *solver_;
    s.filter.kalman.SetPosClock(6.0, 8.0, 0.5, 25.0, 25.0, 25.0, 0.0);
    s.settings.main.arrowOperation = 'Y';
    s.settings.arrow.pseudo = 1;
    s.settings.arrow.maxIterations = 0;  // no iteration can converge
    s.settings.arrow.varianceFactor = 5.0;
    for (int i = 0; i < 3; ++i) s.settings.arrow.baselineSigma[i] = 0.01;
    const KalmanFilter& k = s.filter.kalman;
    // Copies of the state and of the lower triangle of the covariance, which is enough because the
    // matrix is symmetric. k refers to the live filter, so the same loops after the call read the
    // new contents.
    std::vector<double> x(k.x.begin, k.x.end), p;
    for (int i = 0; i < k.P.n; ++i)
        for (int j = 0; j <= i; ++j) p.push_back(k.P.Get(U(i), U(j)));
    EpochSolution out;
    s.ApplyArrow(&out);
    // Exact comparison on purpose: an attempt that fails may not leave even a rounding difference
    // behind.
    EXPECT_EQ(std::vector<double>(k.x.begin, k.x.end), x);
    std::vector<double> p2;
    for (int i = 0; i < k.P.n; ++i)
        for (int j = 0; j <= i; ++j) p2.push_back(k.P.Get(U(i), U(j)));
    EXPECT_EQ(p2, p);
}

// ----------------------------------------------------------- estimate logs

class EstimateLogTest : public RtkCompletionTest {
protected:
    // Pos/Clock with velocity, clock velocity, troposphere and antenna
    // offset; covariances in cycles².
    void Build(KalmanFilter& k)
    {
        // Resulting order of states: antenna offset at p, troposphere at p + 1, then from q = p +
        // 2 three positions, the clock, three velocities and the clock velocity. The expected
        // lines below rely on these offsets.
        k.SetPosClock(100.0, -50.0, 20.0, 1.0, 1.0, 1.0, 30.0);
        const double var[3] = {0.04, 0.09, 0.16};
        k.AddPosVelocity(var);
        k.SetClockVelocity(0.25, 2.0);
        // Troposphere and antenna offset just before Pos/Clock.
        const int p = k.PositionIndex();
        // Inserting at p pushes Pos/Clock and all behind it up by one. accumCorrection is indexed
        // like the states, so it needs an entry at the same place, and the flag tells the filter
        // that the state exists.
        k.InsertState(p, 0.0004, 0.0, 1.0);
        k.accumCorrection.Insert(U(p), 0.0);
        k.pcoOn = 1;
        k.InsertState(p + 1, 0.0009, 0.0, 1.0);
        k.accumCorrection.Insert(U(p + 1), 0.0);
        k.tropoOn = 1;
        k.x[U(p)] = 0.03 / kLambda1;
        k.x[U(p + 1)] = 0.12 / kLambda1;
        // The position index is asked for again, since the two insertions have moved it.
        const int q = k.PositionIndex();
        // Symmetric and positive definite, with non-zero off-diagonals, so that using the diagonal
        // alone in the rotation would give wrong sigmas.
        const double pos[3][3] = {{4.0, 1.0, 0.5}, {1.0, 3.0, -0.7}, {0.5, -0.7, 2.0}};
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j <= i; ++j) *k.P.At(U(q + i), U(q + j)) = pos[i][j];
        for (int i = 0; i < 3; ++i) k.x[U(q + 4 + i)] = (i + 1) * 0.5 / kLambda1;
    }
};

TEST_F(EstimateLogTest, LinesMatchTheLocalFrameProductAndIgnoreTheLocale)
{
    KalmanFilter& k = solver_->filter.kalman;
    Build(k);
    // A rotation about z by 30°, then about x by 40°: its columns are the
    // local axes.
    const double a = 30.0 * M_PI / 180.0, b = 40.0 * M_PI / 180.0;
    const double Rz[3][3] = {{std::cos(a), -std::sin(a), 0}, {std::sin(a), std::cos(a), 0}, {0, 0, 1}};
    const double Rx[3][3] = {{1, 0, 0}, {0, std::cos(b), -std::sin(b)}, {0, std::sin(b), std::cos(b)}};
    double R[3][3] = {};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            for (int m = 0; m < 3; ++m) R[i][j] += Rz[i][m] * Rx[m][j];
    ArenaMatrix frame(3, 3, 3, 3, &Workspace().arena);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) frame.rows[i][j] = R[i][j];

    // Rᵀ·P·R written out here, in long double.
    const int q = k.PositionIndex();
    // Sigma along one local axis: with a as that column of R, the variance is aᵀ·P·a. first picks
    // the 3×3 block, q for position and q + 4 for velocity.
    auto localSigma = [&](int first, int axis) {
        long double m = 0;
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                m += static_cast<long double>(R[i][axis]) * k.P.Get(U(first + i), U(first + j)) * R[j][axis];
        return static_cast<double>(std::sqrt(m)) * kLambda1;
    };
    char want[5][200];
    // The expected texts are formatted before the loop changes the locale, so they carry decimal
    // points.
    std::snprintf(want[0], sizeof want[0], "345678.90 %.4f %.4f %.4f %.4f\n", localSigma(q, 0), localSigma(q, 1),
                  localSigma(q, 2), std::sqrt(k.P.Get(U(q + 3), U(q + 3))) * kLambda1);
    std::snprintf(want[1], sizeof want[1], "345678.90 %.4f %.4f %.4f %.4f\n", localSigma(q + 4, 0),
                  localSigma(q + 4, 1), localSigma(q + 4, 2), std::sqrt(k.P.Get(U(q + 7), U(q + 7))) * kLambda1);
    // Velocity in the local frame, Rᵀ·v. The states were set to 0.5, 1.0 and 1.5 m divided by λ,
    // so the metre values can be used here directly.
    double v[3] = {};
    for (int axis = 0; axis < 3; ++axis)
        for (int i = 0; i < 3; ++i) v[axis] += R[i][axis] * (i + 1) * 0.5;
    std::snprintf(want[2], sizeof want[2], "345678.90 %.4f %.4f %.4f\n", v[0], v[1], v[2]);
    std::snprintf(want[3], sizeof want[3], " 345678.90 %.2f  %.4f\n", k.x[U(q + 3)] * kLambda1,
                  k.x[U(q + 7)] * kLambda1);
    std::snprintf(want[4], sizeof want[4], "345678.90 0.1200 %s\n", Sigma4(0.0009).c_str());
    ASSERT_NE(std::string(want[0]).find('.'), std::string::npos);

    // German writes a decimal comma, so any locale-dependent formatting in the log writer would
    // show up in the second run.
    const char* locales[] = {"C", "de_DE.UTF-8"};
    std::string first[6];
    for (int l = 0; l < 2; ++l) {
        // setlocale returns null if the locale is not installed; that pass is then skipped rather
        // than failed.
        if (!std::setlocale(LC_NUMERIC, locales[l])) {
            std::setlocale(LC_NUMERIC, "C");
            continue;
        }
        ScratchDir dir;
        k.logFiles.Open(dir.Path());
        k.WriteEstimateLogs(frame, 345678.9);
        // The files are closed before they are read, so buffered text has reached them. The locale
        // is process-wide and goes back to "C" before anything else is formatted or compared.
        k.logFiles.Close();
        std::setlocale(LC_NUMERIC, "C");
        std::string got[6];
        for (int f = 0; f < KfLogFiles::kCount; ++f) got[f] = ReadWhole(dir.File(KfLogFiles::kNames[f]));
        EXPECT_EQ(got[KfLogFiles::PosCov], want[0]);
        EXPECT_EQ(got[KfLogFiles::VelCov], want[1]);
        EXPECT_EQ(got[KfLogFiles::VelEst], want[2]);
        EXPECT_EQ(got[KfLogFiles::ClockEst], want[3]);
        EXPECT_EQ(got[KfLogFiles::TropoEst], want[4]);
        EXPECT_EQ(got[KfLogFiles::AntOffEst], "345678.90 0.0300 " + Sigma4(0.0004) + "\n");
        // The first run serves as reference; the second must match it byte for byte in all six
        // files.
        if (l == 0)
            for (int f = 0; f < 6; ++f) first[f] = got[f];
        else
            for (int f = 0; f < 6; ++f) EXPECT_EQ(got[f], first[f]) << KfLogFiles::kNames[f];
    }
}

// Golden line for a state whose sigmas are whole metres along the axes.
TEST_F(EstimateLogTest, GoldenPositionLine)
{
    KalmanFilter& k = solver_->filter.kalman;
    // Variances are given in m² here, so 1, 4 and 9 print as sigmas 1, 2 and 3. The clock variance
    // of 0.0625 m² set next gives 0.25.
    k.SetPosClock(1.0, 2.0, 3.0, 1.0, 4.0, 9.0, 12.5);
    *k.P.At(U(k.PositionIndex() + 3), U(k.PositionIndex() + 3)) = 0.0625 / (kLambda1 * kLambda1);
    ArenaMatrix frame(3, 3, 3, 3, &Workspace().arena);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) frame.rows[i][j] = i == j ? 1.0 : 0.0;
    ScratchDir dir;
    k.logFiles.Open(dir.Path());
    k.WriteEstimateLogs(frame, 1000.0);
    k.logFiles.Close();
    EXPECT_EQ(ReadWhole(dir.File("pos.cov")), "1000.00 1.0000 2.0000 3.0000 0.2500\n");
    // Without velocity states the clock line ends after the separating space and the velocity
    // covariance file stays empty.
    EXPECT_EQ(ReadWhole(dir.File("clock.est")), " 1000.00 12.50 \n");
    EXPECT_EQ(ReadWhole(dir.File("vel.cov")), "");
    // The 3-D sigma is the root of the summed variances, √(1 + 4 + 9) ≈ 3.742 m.
    EXPECT_NEAR(k.PositionSigma3d(), std::sqrt(14.0), 1e-12);
}

} // namespace

}  // namespace rtk_rtk_solver_completion_tests
