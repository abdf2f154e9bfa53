// The PPP epoch's completion: the post-fit statistics in the record, the
// position-sigma and carrier-residual checks with the resets they ask for,
// the station placed at the filter's position, and the reset dispatcher's
// effect on the filter, the smoothers and the solver's memory.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "ppp/rtk_solver_ppp.h"
#include "ppp_fixture.h"
#include "services/aux_data_server.h"

namespace ppp_rtk_solver_ppp_checks_tests {

namespace {

// Drives the solver's end-of-epoch steps directly, with states, residuals and flags written by
// hand instead of simulated observations. CollectSolution turns the loaded residual blocks into
// statistics, and CheckPostfit judges them; a failure clears the solution's valid flag and leaves
// a type and reason in pendingReset. The reset itself runs in the next SetEpoch, through the same
// Reset that the tests also call directly. FinishEpoch is tested for the station's placement and
// the output record. Table-driven tests that reuse one solver must restore its pending request,
// smoothers and trace between cases, since the checks change them.
constexpr double kStation[3] = {-3978241.958, 3382840.234, 3649900.853};

// Stands in for the auxiliary data service and keeps the last position handed to it. The call
// count lets a test tell a position that was never published from one published with unexpected
// values.
class StationRecorder : public AuxDataServer {
public:
    int calls = 0;
    int station = -1;
    double xyz[3] = {0, 0, 0};
    void SetStationPosition(int s, double x, double y, double z) override
    {
        ++calls;
        station = s;
        xyz[0] = x, xyz[1] = y, xyz[2] = z;
    }
};

// The search resumes one character after each hit, so overlapping occurrences would count
// separately.
int CountOf(const std::string& text, const std::string& what)
{
    int n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// The solver s works on the fixture's workspace ws. Tests that need a fresh solver per case build
// a local one on the same workspace.
class PppChecks : public PppTest {
protected:
    // Position variances in m² (the sigma is the root of their sum).
    void SetPositionVariances(double vx, double vy, double vz)
    {
        s.filter.kalman.SetPosClock(kStation[0], kStation[1], kStation[2], vx, vy, vz, 0.0, 0.0);
    }

    // Builds a satellite set from slot numbers, which are zero-based indices and not satellite
    // numbers. An empty list gives an empty set.
    SvSet Slots(std::vector<int> slots)
    {
        SvSet out{};
        for (int k : slots) out.Set(static_cast<std::uint16_t>(k));
        return out;
    }

    RtkSolverPpp s{&ws};
};

TEST_F(PppChecks, CollectSolutionDividesEachBlockByItsRedundancy)
{
    // The variances add up to 9 m², so the expected position sigma is 3 m.
    SetPositionVariances(2.0, 3.0, 4.0);
    KalmanFilterPpp& kf = s.filter.kalman;
    // States before and after the position must not enter its sigma.
    AddStates(kf, 0, {4, 7});
    const double velocity[3] = {50.0, 60.0, 70.0};
    // The velocity and clock-velocity numbers are far larger than the position variances, so a
    // sigma that picked up a wrong state would miss 3 m clearly.
    kf.AddPosVelocity(velocity);
    kf.AddClockVelocity(80.0, 0.0);
    // The same time stamp as the two blocks loaded below. The four blocks left unloaded must
    // report an RMS of zero.
    kf.lastUpdateMs = 6000;
    struct Load {
        PppBlock block;
        double values[3];
        double variances[3];
        int redundancy;
    };
    // The redundancies 2 and 1 differ from the three residuals per block, so dividing by the
    // measurement count instead would give another RMS.
    const Load loads[] = {{kPppCA, {1.0, -2.0, 0.5}, {1.0, 4.0, 1.0}, 2}, {kPppL1, {0.1, 0.3, -0.2}, {1.0, 1.0, 2.0}, 1}};
    for (const Load& l : loads) {
        ArenaVector v(kMaxFilterStates, 0, kf.P.arena);
        // Inserting at the current size appends, which keeps the variances in the order of the
        // residuals.
        for (double x : l.variances) v.Insert(v.size(), x);
        kf.Block(l.block).Load(6000, 3, l.values, Slots({2, 5, 9}));
        kf.Block(l.block).SetVariances(v);
        ws.blockRedundancy[l.block] = l.redundancy;
    }
    EpochSolutionPpp out;
    EXPECT_TRUE(s.CollectSolution(&out));
    for (const Load& l : loads) {
        double weighted = 0.0, weights = 0.0;
        for (int i = 0; i < 3; ++i) {
            weighted += l.values[i] * l.values[i] / l.variances[i];
            weights += 1.0 / l.variances[i];
        }
        // Weighted mean square scaled by count over redundancy, then taken from cycles to metres.
        // For the C/A block the weighted sum is 1 + 1 + 0.25 = 2.25 and the weights are 1 + 0.25 +
        // 1 = 2.25, giving √(2.25 / 2 / 2.25 · 3) = √1.5 ≈ 1.225 cycles. For L1 it is √(0.12 / 1 /
        // 2.5 · 3) ≈ 0.379 cycles.
        const double rms = std::sqrt(weighted / l.redundancy / weights * 3.0) * kLambda1;
        EXPECT_NEAR(out.rms[l.block], rms, 1e-12) << l.block;
        EXPECT_EQ(s.postfit.group[l.block].rms, out.rms[l.block]);
    }
    for (PppBlock b : {kPppP, kPppCodeIF, kPppL2, kPppCarrierIF}) EXPECT_EQ(out.rms[b], 0.0) << b;
    EXPECT_NEAR(out.positionSigma, 3.0, 1e-12);
    EXPECT_EQ(s.Solution().positionSigma, out.positionSigma);
}

// The position sigma here is √(4 + 4 + 1) = 3 m.
TEST_F(PppChecks, PositionSigmaAgainstItsLimitAndThePreviousEpoch)
{
    struct Case {
        const char* name;
        double maxRms;        // NAN: exactly the sigma, below: just under it
        double previous;      // previous sigma before the check
        bool resetFirst;      // a reset just before the check
        bool passes;
        ResetRequest request;
        const char* trace;
        double previousAfter;  // NAN: the sigma
    };
    // A marker, not a limit: it selects the largest double under the sigma. Together with the NAN
    // case it pins the comparison as strictly greater, because a sigma equal to the limit passes.
    const double below = -1.0;
    // The degradation limit is 1 m. From 2.5 m to 3 m is a loss of 0.5 m and passes; from 1.5 m it
    // is 1.5 m and fails. Both failures ask for reset type 2 and differ only in the reason. After
    // a failed degradation test the stored sigma becomes 999, whereas the limit test leaves the
    // current sigma there.
    const Case cases[] = {
        {"sigma equal to the limit", NAN, 2.5, false, true, {}, "", NAN},
        {"sigma above the limit", below, 2.5, false, false, {2, 4}, "\nToo large RMS: 3.0", NAN},
        {"degradation", 100.0, 1.5, false, false, {2, 6}, "\nToo large position degradation: 1.50", 999.0},
        {"degradation right after a reset", 100.0, 1.5, true, true, {}, "", NAN},
    };
    SetPositionVariances(4.0, 4.0, 1.0);
    // Taken from the filter rather than written as 3.0, because the equality case needs the limit
    // to match the computed sigma to the last bit.
    const double sigma = s.filter.kalman.GetPositionSigma();
    ASSERT_NEAR(sigma, 3.0, 1e-12);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        s.settings.supp.maxRms = std::isnan(c.maxRms) ? sigma : c.maxRms == below ? std::nextafter(sigma, 0.0) : c.maxRms;
        s.settings.supp.maxPositionDegradation = 1.0;
        s.bookkeeping.previousSigma = c.previous;
        // Reset overwrites the 1.5 m stored just above with 999, so the next sigma cannot look
        // like a degradation. Type 8 leaves the position variances alone, and the sigma stays at 3
        // m.
        if (c.resetFirst) s.Reset(8, 1);
        s.solution.valid = 1;
        trace.clear();
        EXPECT_EQ(s.CheckPostfit(), c.passes);
        EXPECT_EQ(s.pendingReset.type, c.request.type);
        EXPECT_EQ(s.pendingReset.reason, c.request.reason);
        EXPECT_EQ(s.solution.valid, c.passes ? 1 : 0);
        if (!c.resetFirst) {
            EXPECT_EQ(trace, c.trace);
        }
        EXPECT_EQ(s.bookkeeping.previousSigma, std::isnan(c.previousAfter) ? sigma : c.previousAfter);
        // The request would otherwise survive into the next case, where a passing check is
        // expected to leave none.
        s.pendingReset = {};
    }
}

// Carrier groups whose RMS a first smoothing step (gain 1/5) takes to 0.2 m
// against a limit of 0.1 m, unless their code is too thin.
TEST_F(PppChecks, CarrierResidualTests)
{
    struct Group {
        double rms;
        bool present;
    };
    struct Block {
        int used;
        int status;
        double rms;
    };
    struct Case {
        const char* name;
        Group l1, l2, carrierIf;
        Block codeIf, ca, p;
        std::vector<int> q1, q2;
        bool passes;
        const char* trace;
        double smoothed[3];  // L1, L2, IF after the check
    };
    // The absent group carries a large RMS on purpose: if it were smoothed in, its smoother would
    // show 7 / 5 = 1.4 instead of 0.
    const Group bad{1.0, true}, none{7.0, false};
    // Statuses are stored in one byte, where 254 has the bit pattern of −2. Read that way, used
    // plus status in the second case is (2 + 1) + (1 + 0) + (2 − 2) = 4, too few for any carrier
    // test, even with a code RMS of 500 m. A questionable phase in one band holds back the
    // iono-free carrier test too, but not the code limit of 1000 · 0.1 = 100 m: 150 fails and 99
    // passes.
    const Case cases[] = {
        {"IF carrier first", bad, none, bad, {5, 0, 0.0}, {5, 0, 0.0}, {5, 0, 0.0}, {}, {}, false,
         "\nToo large carrierIF postfit RESID: 0.200 0.000000\n[Reset Contrast Ratio Filter]", {0.2, 0.0, 0.0}},
        {"four code measurements", bad, bad, bad, {2, 1, 500.0}, {1, 0, 500.0}, {2, 254, 500.0}, {}, {}, true, "",
         {0.2, 0.2, 0.2}},
        {"no data counts minus two", none, bad, bad, {0, 254, 0.0}, {6, 0, 0.0}, {3, 0, 2.5}, {}, {}, false,
         "\nToo large carrier2 postfit RESID: 0.200 2.500000\n[Reset Contrast Ratio Filter]", {0.0, 0.0, 0.2}},
        {"questionable L1", bad, bad, bad, {5, 0, 0.0}, {5, 0, 0.0}, {5, 0, 0.25}, {3}, {}, false,
         "\nToo large carrier2 postfit RESID: 0.200 0.250000\n[Reset Contrast Ratio Filter]", {0.2, 0.0, 0.2}},
        {"code beyond a thousand limits", bad, bad, none, {5, 0, 150.0}, {5, 0, 0.0}, {5, 0, 0.0}, {3}, {4}, false,
         "\nToo large carrierIF postfit RESID: 0.000 150.000000", {0.2, 0.2, 0.0}},
        {"questionable both bands", bad, bad, bad, {5, 0, 99.0}, {5, 0, 99.0}, {5, 0, 99.0}, {3}, {4}, true, "",
         {0.2, 0.2, 0.2}},
    };
    // The sigma is √0.03 ≈ 0.17 m, far under the limit of 100 m, so only the residual tests can
    // fail here.
    SetPositionVariances(0.01, 0.01, 0.01);
    s.settings.supp.maxRms = 100.0;
    s.settings.supp.maxCarrierResidualNorm = 0.1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case starts its smoothers at zero, so one step with an RMS of 1 m gives exactly
        // 0.2 m. The trace is cleared after this, which keeps any text from these resets out of
        // the comparison.
        for (ContrastRatioFilter* f : {&s.carr1Smoother, &s.carr2Smoother, &s.carrIfSmoother}) f->Reset(0.0);
        const std::pair<PppBlock, Group> groups[] = {{kPppL1, c.l1}, {kPppL2, c.l2}, {kPppCarrierIF, c.carrierIf}};
        for (const auto& [b, g] : groups) {
            s.postfit.group[b].rms = g.rms;
            s.postfit.group[b].sats = g.present ? Slots({1, 2, 3, 4, 5}) : SvSet{};
        }
        const std::pair<PppBlock, Block> blocks[] = {{kPppCodeIF, c.codeIf}, {kPppCA, c.ca}, {kPppP, c.p}};
        for (const auto& [b, k] : blocks) {
            s.solution.used[b] = static_cast<std::uint8_t>(k.used);
            s.solution.status[b] = static_cast<std::uint8_t>(k.status);
            s.postfit.group[b].rms = k.rms;
        }
        s.l1Questionable = Slots(c.q1);
        s.l2Questionable = Slots(c.q2);
        s.solution.valid = 1;
        // A previous sigma of 999 rules out a degradation failure, which would ask for a different
        // reset.
        s.bookkeeping.previousSigma = 999.0;
        trace.clear();
        EXPECT_EQ(s.CheckPostfit(), c.passes);
        EXPECT_EQ(trace, c.trace);
        // Residual failures ask for the soft reset, type 8, which keeps the ambiguity states and
        // only widens their variances.
        EXPECT_EQ(s.pendingReset.type, c.passes ? 0 : 8);
        EXPECT_EQ(s.pendingReset.reason, c.passes ? 0 : 7);
        EXPECT_EQ(s.solution.valid, c.passes ? 1 : 0);
        EXPECT_NEAR(s.carr1Smoother.Value(), c.smoothed[0], 1e-15);
        EXPECT_NEAR(s.carr2Smoother.Value(), c.smoothed[1], 1e-15);
        EXPECT_NEAR(s.carrIfSmoother.Value(), c.smoothed[2], 1e-15);
        s.pendingReset = {};
    }
}

// The L1 smoother stands at 0.5 m, above the 0.1 m limit, and eight code measurements are in use.
// The check still passes, so a group without satellites is neither smoothed nor tested.
TEST_F(PppChecks, CarrierGroupWithoutSatellitesLeavesItsSmootherAlone)
{
    SetPositionVariances(0.01, 0.01, 0.01);
    s.settings.supp.maxRms = 100.0;
    s.settings.supp.maxCarrierResidualNorm = 0.1;
    s.carr1Smoother.Reset(0.5);
    s.postfit.group[kPppL1].rms = 9.0;
    s.solution.used[kPppCA] = 8;
    EXPECT_TRUE(s.CheckPostfit());
    EXPECT_EQ(s.carr1Smoother.Value(), 0.5);
}

// What each reset type leaves of a filter with N1 and N2 states for slots 1
// and 2, IF states for 3 and 4 and a known position, and of the solver's
// smoothers, station, code memory and code-bias filters.
TEST_F(PppChecks, ResetTypesActOnTheFilterAndTheSolversMemory)
{
    struct Case {
        int type;
        const char* line;
        bool keepsN1, keepsN2, keepsIf;
        bool restartsPosition;
        bool whole;     // the filter starts again: no states, no last update
        bool inflates;  // ambiguity variances grow by 4 cycles²
        bool smoothers[3];  // L1, L2, IF reset
        bool clearsStation, clearsCode, clearsBiases;
    };
    // Some rows go against their trace text. Types 2 and 11 keep the iono-free states, although
    // type 2 announces an ambiguity reset and type 11 resets all three smoothers. Types 7 and 9
    // restart the filter alike; only type 7 also clears the code-bias filters.
    const Case cases[] = {
        {2, "Kalman Filter Ambiguities and Pos/Clock reset", false, false, true, true, false, false, {1, 1, 1}, true,
         false, false},
        {7, "Whole PPP reset", false, false, false, true, true, false, {1, 1, 1}, true, true, true},
        {8, "Kalman Filter Soft reset", true, true, true, false, false, true, {1, 1, 1}, false, false, false},
        {9, "Whole Kalman Filter reset", false, false, false, true, true, false, {1, 1, 1}, true, true, false},
        {10, "Kalman Filter L2 reset", true, false, true, false, false, false, {0, 1, 0}, false, false, false},
        {11, "Kalman Filter L1&L2 reset", false, false, true, false, false, false, {1, 1, 1}, false, false, false},
        {12, "Kalman Filter L1 reset", false, true, true, false, false, false, {1, 0, 0}, false, false, false},
        {13, "Kalman Filter IF reset", true, true, false, false, false, false, {0, 0, 1}, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        RtkSolverPpp r(&ws);
        KalmanFilterPpp& kf = r.filter.kalman;
        kf.SetPosClock(kStation[0], kStation[1], kStation[2], 1.0, 1.0, 1.0, 1000.0, 0.0);
        AddStates(kf, 0, {1, 2});
        AddStates(kf, 1, {1, 2});
        AddStates(kf, 2, {3, 4});
        kf.lastUpdateMs = 5000;
        kf.predictionCount = 7;
        // The L1 ambiguities come before the position in the state vector, so element (0, 0) is
        // the variance of the first one. The soft reset must raise it by exactly 4.
        const double ambiguityVariance = kf.P.Get(0, 0);
        r.station.position.valid = 1;
        r.bookkeeping.codeTimeMs = 4000;
        r.bookkeeping.codeSet = Slots({1, 2});
        r.bookkeeping.lock[1][2] = 3;
        r.bookkeeping.previousSigma = 2.0;
        r.consecutiveEpochs = 12;
        r.sbasBias.header.activeMask = r.glnCode1Bias.header.activeMask = 5;
        r.glnCode2Bias.header.activeMask = r.glnIfBias.header.activeMask = 6;
        for (ContrastRatioFilter* f : {&r.carr1Smoother, &r.carr2Smoother, &r.carrIfSmoother}) f->Reset(0.3);
        // The trace prints whole seconds: 123456789 ms appears as 123456.
        r.rover.timeMs = 123456789;
        trace.clear();

        r.Reset(c.type, 9);
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test. Smoother messages may follow.
        EXPECT_EQ(trace.rfind("\nRESET TYPE: " + std::to_string(c.type) + "\n\r\n123456: " + c.line, 0), 0u) << trace;
        EXPECT_EQ(r.elapsedReferenceMs, 123456789);
        EXPECT_EQ(r.Solution().resetType, c.type);
        EXPECT_EQ(r.Solution().resetReason, 9);
        EXPECT_EQ(r.bookkeeping.previousSigma, 999.0);
        EXPECT_EQ(r.consecutiveEpochs, 0);

        EXPECT_EQ(kf.n1Set.Any(), c.keepsN1);
        EXPECT_EQ(kf.n2Set.Any(), c.keepsN2);
        EXPECT_EQ(kf.ifSet.Any(), c.keepsIf);
        double pc[4];
        kf.GetPosClock(pc);
        // The station's x is far from zero, so a zero here can only come from a restarted
        // position.
        EXPECT_EQ(pc[0] == 0.0, c.restartsPosition);
        EXPECT_EQ(kf.P.n == kPppPosClockStates && kf.lastUpdateMs == -1, c.whole);
        if (c.inflates) {
            EXPECT_DOUBLE_EQ(kf.P.Get(0, 0), ambiguityVariance + 4.0);
        }
        // The prediction count survives the soft reset alone; each of the other types in the table
        // sets it back to zero.
        EXPECT_EQ(kf.predictionCount, c.inflates ? 7 : 0);

        const ContrastRatioFilter* smoothers[3] = {&r.carr1Smoother, &r.carr2Smoother, &r.carrIfSmoother};
        int resets = 0;
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(smoothers[i]->Value(), c.smoothers[i] ? 0.0 : 0.3) << i;
            resets += c.smoothers[i];
        }
        EXPECT_EQ(CountOf(trace, "\n[Reset Contrast Ratio Filter]"), resets);
        EXPECT_EQ(r.station.position.valid, c.clearsStation ? 0 : 1);
        EXPECT_EQ(r.bookkeeping.codeTimeMs, c.clearsCode ? -1 : 4000);
        EXPECT_EQ(r.bookkeeping.codeSet.Any(), !c.clearsCode);
        EXPECT_EQ(r.bookkeeping.lock[1][2], c.clearsCode ? 0 : 3);
        EXPECT_EQ(r.sbasBias.header.activeMask, c.clearsBiases ? 0u : 5u);
        EXPECT_EQ(r.glnCode1Bias.header.activeMask, c.clearsBiases ? 0u : 5u);
        EXPECT_EQ(r.glnCode2Bias.header.activeMask, c.clearsBiases ? 0u : 6u);
        EXPECT_EQ(r.glnIfBias.header.activeMask, c.clearsBiases ? 0u : 6u);

        // The smoothers are at 0 now: a second reset has nothing to say of them.
        trace.clear();
        r.Reset(c.type, 9);
        EXPECT_EQ(CountOf(trace, "[Reset Contrast Ratio Filter]"), 0);
    }
}

TEST_F(PppChecks, UnknownResetTypeOnlyRecordsItself)
{
    KalmanFilterPpp& kf = s.filter.kalman;
    kf.SetPosClock(kStation[0], kStation[1], kStation[2], 1.0, 1.0, 1.0, 1000.0, 0.0);
    AddStates(kf, 0, {1, 2});
    s.station.position.valid = 1;
    s.bookkeeping.codeTimeMs = 4000;
    s.bookkeeping.previousSigma = 2.0;
    s.consecutiveEpochs = 3;
    s.carr1Smoother.Reset(0.3);
    s.rover.timeMs = 86400000;
    for (int type : {0, 1, 3, 14, -2}) {
        SCOPED_TRACE(type);
        // A byte-wise snapshot catches any change to the filter, also in members this test does
        // not name.
        const std::vector<unsigned char> before = Bytes(kf);
        trace.clear();
        s.Reset(type, 5);
        // An unknown type gets only the heading; the line with time and description that known
        // types add is absent. The stored sigma, epoch count and reference time are still updated,
        // so that part does not depend on the type.
        EXPECT_EQ(trace, "\nRESET TYPE: " + std::to_string(type) + "\n");
        EXPECT_EQ(Bytes(kf), before);
        EXPECT_EQ(s.Solution().resetType, type);
        EXPECT_EQ(s.Solution().resetReason, 5);
        EXPECT_EQ(s.elapsedReferenceMs, 86400000);
        EXPECT_EQ(s.bookkeeping.previousSigma, 999.0);
        EXPECT_EQ(s.consecutiveEpochs, 0);
        EXPECT_EQ(s.carr1Smoother.Value(), 0.3);
        EXPECT_EQ(s.station.position.valid, 1);
        EXPECT_EQ(s.bookkeeping.codeTimeMs, 4000);
    }
}

// The filter at (a, 0, 0) on the equator; the station dz metres north of it.
TEST_F(PppChecks, StationJumpTestOnTheFirstEpochAfterAReset)
{
    struct Case {
        const char* name;
        double dz;
        int consecutive;
        std::uint8_t validBefore;
        bool placed;
    };
    // The distance limit applies only while no epochs have been counted since a reset, and 1000 m
    // itself is already too far. An invalid solution leaves the station where it was without
    // asking for a reset.
    const Case cases[] = {
        {"1000 m on the first epoch", 1000.0, 0, 1, false},
        {"just under 1000 m on the first epoch", 999.999, 0, 1, true},
        {"far on a later epoch", 1.0e5, 4, 1, true},
        {"no solution", 5.0, 4, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RtkSolverPpp r(&ws);
        KalmanFilterPpp& kf = r.filter.kalman;
        kf.SetPosClock(6378137.0, 0.0, 0.0, 1.0, 1.0, 1.0, 1500.0, 0.0);
        AddStates(kf, 0, {1, 2, 3});
        AddStates(kf, 2, {5});
        double pc[4];
        kf.GetPosClock(pc);
        ASSERT_EQ(pc[1], 0.0);
        ASSERT_EQ(pc[2], 0.0);
        // Sharing the filter's exact x, with y and z checked to be zero, makes the distance
        // between station and filter exactly dz.
        r.station.position.SetEcef(pc[0], 0.0, c.dz);
        r.consecutiveEpochs = c.consecutive;
        r.solution.valid = c.validBefore;
        r.rover.timeMs = 7000;
        r.postfit.group[kPppCA].rms = 0.75;
        StationRecorder services;
        EpochSolutionPpp out;
        // The low byte of the result is 1 in every case, also when the solution is rejected, so it
        // does not tell whether the epoch is valid. That is in out.valid.
        EXPECT_EQ(r.FinishEpoch(&out, &services) & 0xFF, 1);

        const bool valid = c.validBefore && c.placed;
        EXPECT_EQ(out.valid, valid ? 1 : 0);
        EXPECT_EQ(r.pendingReset.type, c.validBefore && !c.placed ? 2 : 0);
        EXPECT_EQ(r.pendingReset.reason, c.validBefore && !c.placed ? 6 : 0);
        EXPECT_EQ(r.station.position.z, c.placed ? 0.0 : c.dz);
        EXPECT_EQ(r.station.position.x, pc[0]);
        EXPECT_EQ(r.station.position.valid, c.placed ? 1 : 0);
        if (c.placed) {
            // On the equator: the local up axis lies in the equatorial plane.
            EXPECT_NEAR(r.station.position.latitude, 0.0, 1e-12);
            EXPECT_NEAR(r.station.position.localToEcef[2][2], 0.0, 1e-12);
        }
        EXPECT_EQ(services.calls, c.placed ? 1 : 0);
        if (c.placed) {
            EXPECT_EQ(services.station, 1);
            EXPECT_EQ(services.xyz[0], pc[0]);
        }
        // The record carries the count from before this epoch and the solver's own counter moves
        // on afterwards: a valid epoch entered with 4 reports 4 and leaves 5. An invalid one sets
        // both to zero.
        EXPECT_EQ(out.runCount, valid ? c.consecutive : 0);
        EXPECT_EQ(r.consecutiveEpochs, valid ? c.consecutive + 1 : 0);
        EXPECT_EQ(out.timeMs, 7000);
        // The record reports the filter's position even when the station was not moved to it.
        for (int i = 0; i < 3; ++i) EXPECT_EQ(out.position[i], pc[i]);
        EXPECT_NEAR(out.clock, 1500.0, 1e-9);
        EXPECT_EQ(out.rms[kPppCA], 0.75);
        EXPECT_NEAR(out.positionSigma, std::sqrt(3.0), 1e-12);
        // Counts of the L1, L2 and iono-free ambiguity states, in that order.
        EXPECT_EQ(out.ambiguities[0], 3);
        EXPECT_EQ(out.ambiguities[1], 0);
        EXPECT_EQ(out.ambiguities[2], 1);
    }
}

TEST_F(PppChecks, RequestedResetRunsAtTheNextEpoch)
{
    KalmanFilterPpp& kf = s.filter.kalman;
    // The sigma is √30000 ≈ 173 m, over the limit of 100 m set below, so the check asks for type 2
    // with reason 4.
    kf.SetPosClock(kStation[0], kStation[1], kStation[2], 1e4, 1e4, 1e4, 0.0, 0.0);
    AddStates(kf, 0, {1, 2});
    AddStates(kf, 2, {3});
    s.settings.supp.maxRms = 100.0;
    s.solution.valid = 1;
    ASSERT_FALSE(s.CheckPostfit());
    // The failed check only files its request: no reset is recorded yet and the ambiguities are
    // still there.
    EXPECT_EQ(s.Solution().resetType, 0);
    EXPECT_TRUE(kf.n1Set.Any());

    trace.clear();
    EpochBlock next;
    next.timeMs = 31000;
    EpochSolutionPpp out;
    // Set beforehand to show that SetEpoch clears the valid flag of the record passed in when it
    // carries out the reset.
    out.valid = 1;
    s.SetEpoch(next, &out);
    // The request is used up when it runs, so the following epoch does not reset again.
    EXPECT_EQ(s.pendingReset.type, 0);
    EXPECT_EQ(s.Solution().resetType, 2);
    EXPECT_EQ(s.Solution().resetReason, 4);
    EXPECT_EQ(trace.find("\nRESET TYPE: 2\n"), 0u);
    EXPECT_FALSE(kf.n1Set.Any());
    // Type 2 keeps the iono-free ambiguities also when it runs through the pending request.
    EXPECT_TRUE(kf.ifSet.Any());
    EXPECT_EQ(out.valid, 0);
    EXPECT_EQ(s.rover.timeMs, 31000);
}

} // namespace

}  // namespace ppp_rtk_solver_ppp_checks_tests
