// The reset dispatcher of the epoch solver: lines, filter flag word and the
// solver state each reset type clears.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "filter/filter_fixture.h"
#include "rtk/rtk_solver.h"

namespace rtk_rtk_solver_reset_tests {

namespace {

// The set, state and matrix accessors used here are called with 16-bit indices; the cast spares a
// narrowing at each call.
std::uint16_t U(int i) { return static_cast<std::uint16_t>(i); }

// Collects the solver's trace text in a string, so that a test can compare what a reset logged.
class RtkSolverResetTest : public FilterTest {
protected:
    void SetUp() override
    {
        FilterTest::SetUp();
        // The lambda captures nothing; the string reaches it through the context pointer, which
        // must point at a live std::string while the sink is set.
        Workspace().traceSink = [](void* ctx, const char* text) { static_cast<std::string*>(ctx)->append(text); };
        Workspace().traceContext = &trace_;
    }
    void TearDown() override
    {
        // Detached before the base tear-down, so that nothing logged from here on is appended to
        // the string.
        Workspace().traceSink = nullptr;
        FilterTest::TearDown();
    }

    // Ambiguities on L1 and L2, an ionosphere state and an advanced epoch.
    void Populate(RtkFilter& f)
    {
        KalmanFilter& k = f.kalman;
        const int n1[] = {3, 7, 12}, n2[] = {3, 7};
        SvSet m1{}, m2{};
        // The slots also enter the workspace's active satellites, which the filters filled in one
        // test share.
        for (int s : n1) Workspace().activeSats.Insert(s), m1.Set(U(s));
        for (int s : n2) m2.Set(U(s));
        const SvSet none{};
        k.AddAmbiguityStates(&m1, nullptr, &none, &k.n1Set, 0, 100.0, kAmbiguityN1);
        // The L2 states start behind the L1 states: the count is 3 once the call above has run, so
        // the two calls cannot change places.
        k.AddAmbiguityStates(&m2, nullptr, &none, &k.n2Set, k.n1Set.Count(), 100.0, kAmbiguityN2);
        k.l1Block.sats = m2;
        k.AddIonoStates(1.5, false);
        f.lastUpdateMs = 345677901;
        f.epochCount = 12;
    }

    std::string trace_;
};

// What one reset type must do. A false flag is checked too: it demands that the state is still
// there afterwards.
struct ResetCase {
    int type;
    int baseSource;
    const char* line;     // after the RESET TYPE line; null: none
    int flags;            // the filter's flag word; -1: no filter reset
    bool roverCleared;
    bool snapshotCleared;
    bool biasCleared;
    bool baseCleared;
};

TEST_F(RtkSolverResetTest, EachTypeLogsClearsAndResetsTheFilterByItsTable)
{
    // Type 7 appears twice because the base position matters: a computed one is forgotten, a given
    // one stays. Type 5 has neither a log line nor a filter reset and so shows the part that is
    // common to the types.
    const ResetCase cases[] = {
        {2, BaseStation::kSourceComputed, "\r\n345678: Kalman Filter Ambiguities and Pos/Clock reset", 19, true,
         false, false, false},
        {7, BaseStation::kSourceComputed, "\r\n345678: Whole RTK reset", 31, true, true, true, true},
        {7, BaseStation::kSourceGiven, "\r\n345678: Whole RTK reset", 31, true, true, true, false},
        {8, BaseStation::kSourceComputed, "\r\n345678: Kalman Filter Soft reset", 32, false, false, false, false},
        {9, BaseStation::kSourceComputed, "\r\n345678: Whole Kalman Filter reset", 31, true, true, false, false},
        {10, BaseStation::kSourceComputed, "\r\n345678: Kalman Filter L2 reset", 2, false, false, false, false},
        {11, BaseStation::kSourceComputed, "\r\n345678: Kalman Filter L1&L2 reset", 3, false, false, false, false},
        {5, BaseStation::kSourceComputed, nullptr, -1, false, false, false, false},
    };
    for (const ResetCase& c : cases) {
        SCOPED_TRACE("type " + std::to_string(c.type) + " base source " + std::to_string(c.baseSource));
        auto solver = std::make_unique<RtkSolver>();
        Populate(solver->filter);
        // The twin receives the expected flag word directly.
        auto twin = std::make_unique<RtkFilter>();
        Populate(*twin);
        RtkSolver& s = *solver;
        // The log shows this time as 345678, whole seconds cut off rather than rounded, which
        // would give 345679.
        s.currentMs = 345678901;
        s.firstEpochMs = 1000;
        // From here on the state gets values that differ from the ones expected after a reset, so
        // that a field left alone is noticed.
        s.carr1ResidSmoother.Update(0.4);
        s.carr2ResidSmoother.Update(0.3);
        s.prevSigma3d = 0.25;
        s.validEpochCount = 9;
        for (GstEstimator* g : {&s.gst.code1, &s.gst.code2, &s.gst.carr1, &s.gst.carr2}) {
            g->st2Mean = 3.0;
            g->scale = 2.0;
            g->count = 8;
        }
        s.waasBias.header.activeMask = 0x5;
        s.glnCode1Bias.header.activeMask = s.glnCode2Bias.header.activeMask = 0x6;
        s.glnCarr1Bias.header.activeMask = s.glnCarr2Bias.header.activeMask = 0x7;
        s.baseStation.source = c.baseSource;
        s.baseStation.id = 4;
        s.roverState.positionAvailable = 1;
        s.roverState.position.valid = 1;
        s.previousRoverMs = 345677901;
        s.codeSnapshotMs = 345677901;
        s.codeSnapshotSet.Set(7);
        // Two entries far apart in the indices, so that clearing part of the array is not enough.
        s.previousFlags[1][0][0][7] = 3;
        s.previousFlags[0][1][1][12] = 9;
        // Drops what the set-up may have logged, since the comparison starts at the first
        // character.
        trace_.clear();

        s.Reset(c.type, 6);

        const std::string expected = std::string("\n[Reset Contrast Ratio Filter]\n[Reset Contrast Ratio Filter]") +
                                     "\nRESET TYPE: " + std::to_string(c.type) + "\n" + (c.line ? c.line : "");
        // Compared as a prefix, because more text may follow the line; without a line the whole
        // trace must match.
        EXPECT_EQ(trace_.substr(0, expected.size()), expected);
        if (!c.line) {
            EXPECT_EQ(trace_, expected);
        }
        EXPECT_EQ(s.solution.resetType, c.type);
        EXPECT_EQ(s.solution.resetReason, 6);
        EXPECT_EQ(s.firstEpochMs, 345678901);
        EXPECT_EQ(s.carr1ResidSmoother.Value(), 0.0);
        EXPECT_EQ(s.carr2ResidSmoother.Value(), 0.0);
        EXPECT_EQ(s.prevSigma3d, 999.0);
        EXPECT_EQ(s.validEpochCount, 0);
        for (GstEstimator* g : {&s.gst.code1, &s.gst.code2, &s.gst.carr1, &s.gst.carr2}) {
            EXPECT_EQ(g->st2Mean, 0.0);
            EXPECT_EQ(g->scale, 0.0);
            EXPECT_EQ(g->count, 1);
        }

        // The filter ends exactly where the expected flag word takes it.
        if (c.flags >= 0) twin->Reset(c.flags);
        const KalmanFilter& got = s.filter.kalman;
        const KalmanFilter& want = twin->kalman;
        EXPECT_EQ(got.P.n, want.P.n);
        EXPECT_EQ(got.n1Set.Count(), want.n1Set.Count());
        EXPECT_EQ(got.n2Set.Count(), want.n2Set.Count());
        EXPECT_EQ(got.ionoSet.Count(), want.ionoSet.Count());
        EXPECT_EQ(s.filter.lastUpdateMs, twin->lastUpdateMs);
        EXPECT_EQ(s.filter.epochCount, twin->epochCount);
        // Different sizes have failed above already; the guard keeps the index inside both
        // matrices.
        if (got.P.n == want.P.n)
            for (int i = 0; i < got.P.n; ++i) {
                // Exact equality is fair here, as both filters start from the same numbers.
                EXPECT_EQ(got.P.Get(U(i), U(i)), want.P.Get(U(i), U(i))) << i;
                EXPECT_EQ(got.x[U(i)], want.x[U(i)]) << i;
            }

        // Comparing two truth values tests both directions: cleared where the table says so,
        // untouched elsewhere.
        EXPECT_EQ(s.roverState.positionAvailable == 0, c.roverCleared);
        EXPECT_EQ(s.roverState.position.valid == 0, c.roverCleared);
        EXPECT_EQ(s.codeSnapshotMs == -1, c.snapshotCleared);
        EXPECT_EQ(s.codeSnapshotSet.Any(), !c.snapshotCleared);
        EXPECT_EQ(s.previousFlags[1][0][0][7] == 0 && s.previousFlags[0][1][1][12] == 0, c.snapshotCleared);
        EXPECT_EQ(s.previousRoverMs, 345677901);
        EXPECT_EQ(s.waasBias.header.activeMask == 0, c.biasCleared);
        // The casts give the braced list one element type.
        for (const GlnBiasFilter* f : {static_cast<const GlnBiasFilter*>(&s.glnCode1Bias),
                                       static_cast<const GlnBiasFilter*>(&s.glnCode2Bias),
                                       static_cast<const GlnBiasFilter*>(&s.glnCarr1Bias),
                                       static_cast<const GlnBiasFilter*>(&s.glnCarr2Bias)})
            EXPECT_EQ(f->header.activeMask == 0, c.biasCleared);
        EXPECT_EQ(s.baseStation.source, c.baseCleared ? BaseStation::kSourceUnknown : c.baseSource);
        EXPECT_EQ(s.baseStation.id, c.baseCleared ? -1 : 4);
    }
}

// A request is executed by the next epoch set-up, which then forgets it.
TEST_F(RtkSolverResetTest, RequestedResetRunsAtTheNextEpoch)
{
    auto solver = std::make_unique<RtkSolver>();
    Populate(solver->filter);
    // Only records the request: both L2 ambiguities are still in the filter on the next line.
    solver->RequestReset(10, 7);
    EXPECT_EQ(solver->filter.kalman.n2Set.Count(), 2);
    EpochBlock base, rover;
    base.timeMs = rover.timeMs = 345678901;
    bool flag = true;
    solver->SetEpoch(base, rover, &flag);
    // Type 10 removes the two L2 ambiguities and leaves the three on L1.
    EXPECT_EQ(solver->filter.kalman.n2Set.Count(), 0);
    EXPECT_EQ(solver->filter.kalman.n1Set.Count(), 3);
    EXPECT_EQ(solver->solution.resetType, 10);
    EXPECT_EQ(solver->solution.resetReason, 7);
    EXPECT_EQ(solver->pendingReset.type, 0);
    EXPECT_NE(trace_.find("\nRESET TYPE: 10\n"), std::string::npos);
}

} // namespace

}  // namespace rtk_rtk_solver_reset_tests
