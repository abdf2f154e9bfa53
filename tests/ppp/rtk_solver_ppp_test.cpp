// The PPP per-epoch object as built: what its members start from.

#include "ppp/rtk_solver_ppp.h"

#include "ppp_fixture.h"

namespace {

using RtkSolverPppTest = PppTest;

TEST_F(RtkSolverPppTest, StartsWithoutHistory)
{
    RtkSolverPpp s(&ws);
    for (const BiasFilterHeader* h : {&s.sbasBias.header, &s.glnCode1Bias.header, &s.glnCode2Bias.header,
                                      &s.glnIfBias.header}) {
        EXPECT_EQ(h->measVar, 1.0);
        EXPECT_EQ(h->steadyVar, 0.0);
        EXPECT_EQ(h->tau, 1.0);
        EXPECT_EQ(h->activeMask, 0u);
    }
    EXPECT_EQ(s.pendingReset.type, 0);
    EXPECT_EQ(s.elapsedReferenceMs, -1);
    EXPECT_EQ(s.Solution().timeMs, -1);
    EXPECT_EQ(s.Solution().valid, 0);
    EXPECT_EQ(s.bookkeeping.codeTimeMs, -1);
    EXPECT_EQ(s.bookkeeping.previousSigma, 999.0);
    for (const PostfitSection& g : s.postfit.group) EXPECT_FALSE(g.sats.Any());
    EXPECT_EQ(s.station.position.valid, 0);
    EXPECT_EQ(s.station.clock, 0.0);
    EXPECT_EQ(s.roverAntenna, 0);
    EXPECT_EQ(s.consecutiveEpochs, 0);
}

} // namespace
