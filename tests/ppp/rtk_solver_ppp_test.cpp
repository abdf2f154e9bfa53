// The PPP per-epoch object as built: what its members start from.

#include "ppp/rtk_solver_ppp.h"

#include <array>
#include <cmath>
#include <vector>

#include "ppp_fixture.h"

namespace ppp_rtk_solver_ppp_tests {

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

namespace {

// sqrt of the position part of inv(AᵀA), rows (los, 1), by Gauss-Jordan.
double PdopByHand(const std::vector<std::array<double, 3>>& los)
{
    double n[4][8] = {};
    for (const auto& l : los) {
        const double a[4] = {l[0], l[1], l[2], 1.0};
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 4; ++j) n[i][j] += a[i] * a[j];
    }
    for (int i = 0; i < 4; ++i) n[i][4 + i] = 1.0;
    for (int c = 0; c < 4; ++c) {
        const double p = n[c][c];
        for (int j = 0; j < 8; ++j) n[c][j] /= p;
        for (int r = 0; r < 4; ++r) {
            if (r == c) continue;
            const double f = n[r][c];
            for (int j = 0; j < 8; ++j) n[r][j] -= f * n[c][j];
        }
    }
    return std::sqrt(n[0][4] + n[1][5] + n[2][6]);
}

} // namespace

TEST_F(RtkSolverPppTest, PdopOfTheUsableLinesOfSight)
{
    const std::vector<std::array<double, 3>> sky = {
        {0.0, 0.0, 1.0}, {0.8, 0.0, 0.6}, {-0.4, 0.69282, 0.6}, {-0.4, -0.69282, 0.6}, {0.0, 0.9, 0.43589}};
    for (std::size_t used : {std::size_t{3}, std::size_t{4}, std::size_t{5}}) {
        SCOPED_TRACE(used);
        RtkSolverPpp s(&ws);
        EpochBlock b;
        PppEpochWork e;
        for (std::size_t i = 0; i < sky.size(); ++i) {
            EpochSatRow& row = b.rows[b.rowCount];
            row.slot = static_cast<int>(i) + 1;
            for (int k = 0; k < 3; ++k) row.lineOfSight[k] = sky[i][static_cast<std::size_t>(k)];
            row.code1 = 2.2e7;
            row.geometricRange = 2.2e7;
            b.order[b.orderCount++] = b.rowCount++;
            if (i < used) e.usable.Set(static_cast<std::uint16_t>(row.slot));
        }
        s.SetEpoch(b, nullptr);
        s.CorrectClockJump(e);
        const std::vector<std::array<double, 3>> rows(sky.begin(), sky.begin() + static_cast<long>(used));
        EXPECT_NEAR(s.Solution().pdop, used < 4 ? 200.0 : PdopByHand(rows), 1e-9);
    }
}

// With the settings' strength switch on, the RTK weighting follows a row's
// signal strength and PPP's does not: two rows at one elevation, 35 and 50
// dB-Hz, weigh alike, as the variance of noise plus elevation multipath
// written out here.
TEST(PppMeasWeighting, LeavesTheSignalStrengthOut)
{
    SolverSettings settings;
    settings.useSupplementaryData = 1;
    settings.supp.snrInformation = 'Y';
    settings.supp.multipathByElevation = 'Y';
    settings.supp.carr1Sigma = 0.02;
    settings.main.elevationMask = 5.0;
    const NoiseLevels noise{1.0, 1.0, 0.05 * 0.05, 0.05 * 0.05};
    const double elevation = 0.5;
    const double want = 0.05 * 0.05 + 0.02 * 0.02 * std::sin(5.0 * 3.14159265358979323846 / 180.0 + 1e-9) /
                                          std::sin(elevation + 1e-9);
    const auto l1Variance = [&](const MeasWeighting& w, std::uint8_t snr) {
        EpochSatRow row;
        row.snr = snr;
        row.elevation = elevation;
        double var = 0.0;
        w.AddL1Variance(row, 3, &var);
        return var;
    };
    const MeasWeighting rtk(settings, noise);
    EXPECT_GT(l1Variance(rtk, 35), 10.0 * l1Variance(rtk, 50));
    const MeasWeighting ppp = PppMeasWeighting(settings, noise);
    EXPECT_NEAR(l1Variance(ppp, 35), want, 1e-12);
    EXPECT_NEAR(l1Variance(ppp, 50), want, 1e-12);
}

}  // namespace ppp_rtk_solver_ppp_tests
