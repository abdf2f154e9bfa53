// Post-fit statistics of the PPP blocks and the code-bias filters the PPP
// engine keeps, built in its workspace.

#include <gtest/gtest.h>

#include <cmath>

#include "filter/bias_filters.h"
#include "ppp/ppp_fixture.h"

namespace ppp_postfit_and_bias_ppp_tests {

namespace {

// Checks post-fit statistics, reject counts, code-bias filters and trace lines against numbers
// worked out in the tests themselves. The PostfitPpp constructor runs one carrier update, and the
// statistics tests then read the block which that update left in the filter. The last two tests
// need no such update, so they start from PppTest and build their own filters on its workspace.
std::uint16_t U(int i) { return static_cast<std::uint16_t>(i); }

const int kSlots[6] = {1, 4, 8, 11, 17, 22};

class PostfitPpp : public PppTest {
protected:
    // Six satellites with IF states; one IF carrier block updated at 3000 ms.
    PostfitPpp() : f(&ws) {
        KalmanFilterPpp& kf = f.kalman;
        AddStates(kf, 2, std::vector<int>(kSlots, kSlots + 6));
        kf.SetPosClock(4.0e6, 0.5e6, 4.9e6, 1.0, 1.0, 1.0, 0.0, 0.0);
        // The ambiguities occupy states 0 to 5 in kSlots order. A variance of 1e-6 leaves them
        // little room to absorb the residuals.
        for (int i = 0; i < 6; ++i) kf.x[U(i)] = 0.0, *kf.P.At(U(i), U(i)) = 1e-6;
        *kf.P.At(6, 6) = 1e-6;
        SvSet sats{};
        for (int i = 0; i < 6; ++i) {
            sats.Set(U(kSlots[i]));
            // Elevations run from 20 to 70 degrees and azimuths in steps of 60, so the directions
            // are well spread and the factor 1/sin(e) falls from about 2.92 to 1.06.
            const double e = (20.0 + 10 * i) * M_PI / 180.0, a = 60.0 * i * M_PI / 180.0;
            los[3 * i] = -std::cos(e) * std::sin(a), los[3 * i + 1] = -std::cos(e) * std::cos(a);
            los[3 * i + 2] = -std::sin(e);
            factors[i] = 1.0 / std::sin(e);
            residuals[i] = 0.01 * (i - 2.5);
            variances[i] = 1e-4 * (1 + i);
        }
        // The statistics belong to this time: the tests must ask for 3000 to get them.
        in.timeMs = 3000;
        in.sats = sats;
        in.factors = factors;
        in.los = los;
        in.residuals = residuals;
        in.variances = variances;
        EXPECT_EQ(f.UpdateIF(in), 6);
    }

    RtkFilterPpp f;
    PppBlockInput in;
    double los[18], factors[6], residuals[6], variances[6];
};

TEST_F(PostfitPpp, RmsOfTheIfCarrierIsInL2Units) {
    const MeasBlockPpp& b = f.kalman.Block(kPppCarrierIF);
    double weighted = 0.0, weights = 0.0;
    for (int i = 0; i < 6; ++i) {
        weighted += b.values[U(i)] * b.values[U(i)] / b.variances[U(i)];
        weights += 1.0 / b.variances[U(i)];
    }
    PostfitRecordPpp out;
    // Blocks with divisor 0 report an rms of 0, as the L1 check below expects.
    const int divisors[kPppBlockCount] = {0, 0, 0, 0, 0, 2};
    f.kalman.StorePostfitRms(divisors, 3000, out);
    // The weighted square sum over the divisor 2 is divided by the mean weight, which is weights /
    // 6.
    const double rms = std::sqrt(weighted / 2.0 / weights * 6.0);
    EXPECT_NEAR(out.group[kPppCarrierIF].rms, rms * kLambda1 * 60.0 / 77.0, 1e-15);
    EXPECT_EQ(out.group[kPppCarrierIF].sats.Count(), 6);
    EXPECT_EQ(out.group[kPppL1].rms, 0.0);
    // Another epoch's statistics are 0.
    f.kalman.StorePostfitRms(divisors, 4000, out);
    EXPECT_EQ(out.group[kPppCarrierIF].rms, 0.0);
}

TEST_F(PostfitPpp, ResidualsAgainstAnotherStateFollowItsCorrection) {
    KalmanFilterPpp& kf = f.kalman;
    double before[6];
    for (int i = 0; i < 6; ++i) before[i] = kf.Block(kPppCarrierIF).values[U(i)];
    KalmanFilterPpp other(&ws);
    other.CopyFrom(kf);
    const int clock = other.ClockIndex();
    // The clock enters each carrier residual with coefficient 1, so adding 0.5 here lowers all six
    // by 0.5.
    other.x[U(clock)] += 0.5;
    other.x[U(2)] += 400.0;  // another integer: not a correction
    PostfitRecordPpp out;
    kf.ComputePostfit(other, 3000, out);
    for (int i = 0; i < 6; ++i) EXPECT_NEAR(out.group[kPppCarrierIF].value[i], before[i] - 0.5, 1e-12) << i;
    // A state without a clock leaves the record alone.
    other.x[U(clock)] = 0.0;
    // No computed rms can be negative, so -1 surviving the call proves that nothing was written.
    out.group[kPppCarrierIF].rms = -1.0;
    kf.ComputePostfit(other, 3000, out);
    EXPECT_EQ(out.group[kPppCarrierIF].rms, -1.0);
}

TEST_F(PostfitPpp, RejectCountsStopAt255) {
    KalmanFilterPpp& kf = f.kalman;
    SvSet observed{};
    observed.Set(U(kSlots[0]));
    // One below the limit: the first call reaches 255 and the second must stay there.
    kf.ambRejects[0] = 254.0;
    kf.CountRejects(2, observed, {});
    kf.CountRejects(2, observed, {});
    EXPECT_EQ(kf.ambRejects[0], 255.0);
    EXPECT_TRUE(kf.RejectedSet(2).Test(U(kSlots[0])));
    // A satellite present in both sets clears its count; above, it was observed but absent from
    // the second set.
    kf.CountRejects(2, observed, observed);
    EXPECT_EQ(kf.ambRejects[0], 0.0);
}

TEST_F(PppTest, CodeBiasFiltersOfTheEngine) {
    WaasBiasFilter sbas(nullptr, 1.0, &ws.filter);
    GlnBiasFilter gln1("glnbias1.cod", 1.0, &ws.filter), gln2("glnbias2.cod", 1.0, &ws.filter),
        glnIf("glnbiasIF.cod", 1.0, &ws.filter);
    for (GlnBiasFilter* g : {&gln1, &gln2, &glnIf}) {
        // Both start values differ from the expected ones, so the checks fail unless GetBias
        // writes each output.
        double b = 1.0, v = 0.0;
        g->GetBias(70, &b, &v);
        EXPECT_EQ(b, 0.0);
        EXPECT_EQ(v, 62500.0);
    }
    // Two updates of the SBAS bias: a scalar Gauss–Markov filter by hand.
    sbas.header.steadyVar = 4.0;
    sbas.header.tau = 10.0;
    ws.filter.activeSats.Insert(40);
    PostfitSection r;
    r.sats.Set(40);
    r.value[0] = 2.0;
    sbas.Update(100.0, r);
    double b = 0.0, v = 0.0;
    sbas.GetBias(40, &b, &v);
    EXPECT_NEAR(b, 2.0 * 4.0 / 5.0, 1e-12);
    EXPECT_NEAR(v, 4.0 / 5.0, 1e-12);
    r.value[0] = 1.0;
    sbas.Update(105.0, r);
    // Five seconds at tau 10 give exp(-0.5). The predicted variance is about 2.82 and the gain
    // about 0.74.
    const double decay = std::exp(-0.5);
    const double predicted = decay * decay * 0.8 + (1.0 - decay * decay) * 4.0;
    const double gain = predicted / (predicted + 1.0);
    sbas.GetBias(40, &b, &v);
    // The gain multiplies the full 1.0, not 1.0 less the decayed bias: the section's value is
    // already a residual against the current bias.
    EXPECT_NEAR(b, 1.6 * decay + gain * 1.0, 1e-12);
    EXPECT_NEAR(v, predicted * (1.0 - gain), 1e-12);
}

TEST_F(PppTest, LogLinesOfTheBlocks) {
    KalmanFilterPpp kf(&ws);
    kf.Reset(kPppResetAll);
    kf.SetPosClock(1.234, -2.0, 3.5, 1.0, 1.0, 1.0, 4.0, 0.0);
    AddStates(kf, 0, {9});
    // Removing the ambiguity adds no trace line; it shows only in n1ResetCount. The trace names
    // slot 9 as 10.
    kf.RemoveN1(9);
    const double var[3] = {1, 1, 1};
    kf.AddPosVelocity(var);
    kf.RemovePosVelocity();
    EXPECT_EQ(trace, "\n[-ALL]\n[+Pos/Clock : 1.23 -2.00 3.50 4.00]\n[+N1 : 10]\n[+Pos velocity]\n[-Pos velocity]");
    // Matrix and vectors must shrink together when states are removed, or their indices no longer
    // match.
    EXPECT_EQ(kf.P.n, 5);
    EXPECT_EQ(kf.x.size(), 5);
    EXPECT_EQ(kf.scales.size(), 5);
    EXPECT_EQ(kf.epochCorrection.size(), 5);
    EXPECT_EQ(ws.n1ResetCount[9], 1);
}

}  // namespace

}  // namespace ppp_postfit_and_bias_ppp_tests
