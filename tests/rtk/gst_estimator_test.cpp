/*
 * Checks a chi-square based scale estimate against values worked out by hand, first on one channel
 * alone and then as a weighted combination over the channels of a filter. Fill builds a residual
 * block, and either a channel's Test or RtkFilter::ComputeGst consumes it. A channel remembers the
 * last block, its running mean, its count and its scale, so the calls inside a test form a
 * sequence and each expected value depends on the ones before. The remaining tests cover the trace
 * text and the reading of the parameter file.
 */
#include "rtk/gst_estimator.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "filter/filter_fixture.h"
#include "rtk/rtk_filter.h"
#include "support/test_support.h"

namespace rtk_gst_estimator_tests {

namespace {

using testsupport::ScratchDir;

std::uint16_t U(int i) { return static_cast<std::uint16_t>(i); }

// Row i of the values belongs to the i-th satellite, so callers pass the slots in ascending order
// and give v and var the same length.
void Fill(MeasBlock& b, std::int32_t tag, const std::vector<int>& slots, const std::vector<double>& v,
          const std::vector<double>& var)
{
    b.epochTag = tag;
    b.sats = SvSet{};
    for (int s : slots) b.sats.Set(U(s));
    // The tests reuse one block for several epochs; without emptying it the new rows would be
    // appended behind the old ones.
    b.values.SetSize(0);
    b.variances.SetSize(0);
    for (std::size_t i = 0; i < v.size(); ++i) {
        b.values.Insert(b.values.size(), v[i]);
        b.variances.Insert(b.variances.size(), var[i]);
    }
}

// Owns the trace file handle that a GstSet opens through the pointer it is given, so the handle
// outlives the set and is closed even when an assertion ends a test early.
class GstTest : public FilterTest {
protected:
    void TearDown() override
    {
        // Most tests never open the trace, and fclose must not be given a null pointer.
        if (handle) std::fclose(handle);
        FilterTest::TearDown();
    }
    std::FILE* handle = nullptr;
};

TEST_F(GstTest, ChannelFollowsTheHandComputedSequence)
{
    GstSet gst(&handle, "");
    GstEstimator& c = gst.code1;
    MeasBlock b;
    const std::vector<int> slots = {1, 4, 9, 12};
    const std::vector<double> var = {0.25, 1.0, 4.0, 1.0};
    const std::vector<double> v1 = {0.5, -1.0, 3.0, 0.2};
    const unsigned n = 3;
    // The same factor blends two terms: st1 mixes 1 with chi2, and st2 mixes age/τ with dchi2.
    // More redundancy shrinks it and gives the measured part more weight.
    const double bn = 0.125; // 0.5³

    // First epoch: age 1, dchi2 = 1/τ, st2Mean = st2 = 0.01, scale = 0.035·st1.
    Fill(b, 100000, slots, v1, var);
    double o = 0, age = 0;
    // The rows give 1 + 1 + 2.25 + 0.04 = 4.29, so chi2 is 1.43, st1 is 0.125 + 0.875 · 1.43 =
    // 1.37625 and the first scale is about 0.0482.
    const double chi2 = (0.25 / 0.25 + 1.0 + 9.0 / 4.0 + 0.04) / 3.0;
    const double st1 = bn + (1 - bn) * chi2;
    EXPECT_NEAR(GstChi2(n, b), chi2, 1e-15);
    // A redundancy of 0 leaves the sum undivided.
    EXPECT_NEAR(GstChi2(0, b), 3.0 * chi2, 1e-14);
    EXPECT_NEAR(c.Test(n, b, &o, &age), 0.035 * st1, 1e-15);
    EXPECT_EQ(o, 1.0);
    EXPECT_EQ(age, 1.0);
    EXPECT_NEAR(c.st2Mean, 0.01, 1e-17);
    // The count starts at 1 and is raised after use; the reported o is 1/count before the raise,
    // hence 1, 1/2 and 1/3 over the first three epochs.
    EXPECT_EQ(c.count, 2);
    EXPECT_EQ(c.storedTimeMs, 100000);
    const double scale1 = 0.035 * st1;

    // One second later, unchanged residuals: dchi2 = 0, st2 = bⁿ·age/τ.
    Fill(b, 101000, slots, v1, var);
    // DeltaChi2 compares with the stored block, so it has to be asked before Test, which replaces
    // that block with the new one.
    EXPECT_EQ(c.DeltaChi2(n, b), 0.0);
    const double st2 = bn * 1.0 / 100.0;
    const double mean2 = 0.5 * 0.01 + 0.5 * st2;
    // From the second epoch on the raw scale is st1² over the mean of st2, smoothed with gamma
    // 0.035. Here st2 is 0.00125 and the mean 0.005625, so the raw value is about 336.7 and the
    // scale jumps to about 11.83.
    const double scale2 = 0.965 * scale1 + 0.035 * st1 * st1 / mean2;
    EXPECT_NEAR(c.Test(n, b, &o, &age), scale2, 1e-13 * scale2);
    EXPECT_EQ(o, 0.5);
    EXPECT_EQ(age, 1.0);
    EXPECT_NEAR(c.st2Mean, mean2, 1e-17);

    // Changed residuals, one satellite fewer (n stays), one new: ΔChi2 over
    // the common satellites 1, 9, 12 only.
    const std::vector<int> slots3 = {1, 9, 12, 20};
    const std::vector<double> v3 = {1.5, 3.0, -0.8, 7.0};
    Fill(b, 103000, slots3, v3, var);
    // Rows: 1 → v 1.5 vs 0.5 (σ² 0.25); 9 → 3.0 vs 3.0 (σ² 1.0); 12 → −0.8
    // vs 0.2 (σ² 4.0).
    const double delta = 0.5 * (1.0 / 0.25 + 0.0 + 1.0 / 4.0) / n;
    // Half of 4 + 0 + 0.25 is 2.125, over n = 3 about 0.708. Satellite 20 has no earlier residual
    // to compare with and adds nothing here, though it does enter chi2 below with 49.
    EXPECT_NEAR(c.DeltaChi2(n, b), delta, 1e-15);
    EXPECT_NEAR(c.DeltaChi2(0, b), delta * n, 1e-15);
    const double chi2c = (2.25 / 0.25 + 9.0 / 1.0 + 0.64 / 4.0 + 49.0 / 1.0) / n;
    const double st1c = bn + (1 - bn) * chi2c;
    const double st2c = (1 - bn) * delta + bn * 2.0 / 100.0;
    const double mean3 = (2.0 / 3.0) * mean2 + st2c / 3.0;
    const double scale3 = 0.965 * scale2 + 0.035 * st1c * st1c / mean3;
    EXPECT_NEAR(c.Test(n, b, &o, &age), scale3, 1e-13 * scale3);
    EXPECT_EQ(age, 2.0);
    EXPECT_NEAR(o, 1.0 / 3.0, 1e-16);

    // Four satellites where there were four, n reduced by nothing; then a
    // gap of 30 s: the test runs, then the channel restarts.
    Fill(b, 133000, slots3, v3, var);
    // A restart returns 0 and clears the mean but still stores this block, and the count goes to 2
    // rather than 1, so the next epoch averages with weight one half.
    EXPECT_EQ(c.Test(n, b, &o, &age), 0.0);
    EXPECT_EQ(age, 30.0);
    EXPECT_EQ(c.st2Mean, 0.0);
    EXPECT_EQ(c.count, 2);
    EXPECT_EQ(c.storedTimeMs, 133000);

    // A longer block (five satellites against four stored) reduces n by one.
    const std::vector<int> slots5 = {1, 9, 12, 20, 25};
    Fill(b, 134000, slots5, {1.5, 3.0, -0.8, 7.0, 2.0}, {0.25, 1.0, 4.0, 1.0, 1.0});
    const double delta5 = 0.5 * 0.0 / 2.0;
    // Only the st2 blend uses the reduced exponent of 2; chi2 and st1 below keep n = 3 and the
    // factor 0.125.
    const double h = 0.25; // 0.5²
    const double chi25 = (9.0 + 9.0 + 0.16 + 49.0 + 4.0) / 3.0;
    const double st15 = bn + (1 - bn) * chi25;
    const double st25 = (1 - h) * delta5 + h * 1.0 / 100.0;
    const double mean5 = 0.5 * st25; // st2Mean restarted at 0, o = 1/2
    // The 0.965 term is absent because the restart cleared the previous scale too.
    const double scale5 = 0.035 * st15 * st15 / mean5;
    EXPECT_NEAR(c.Test(n, b, &o, &age), scale5, 1e-13 * scale5);
}

TEST_F(GstTest, WeekBoundaryAndTheBlockAgeLimit)
{
    GstSet gst(&handle, "");
    GstParams p;
    p.maxBlockAgeMs = 5000;
    gst.SetParams(p);
    GstEstimator& c = gst.carr1;
    MeasBlock b;
    // Tags are milliseconds of the week. From 604799000 to 1000 the difference is negative until a
    // week of 604800000 ms is added, which leaves 2 s.
    Fill(b, 604799000, {3}, {1.0}, {1.0});
    double o = 0, age = 0;
    c.Test(0, b, &o, &age);
    Fill(b, 1000, {3}, {1.0}, {1.0});
    c.Test(0, b, &o, &age);
    EXPECT_EQ(age, 2.0);
    // Two epochs counted without a restart: the wrap was not taken for a gap.
    EXPECT_EQ(c.count, 3);
    Fill(b, 6000, {3}, {1.0}, {1.0});
    c.Test(0, b, &o, &age);
    EXPECT_EQ(c.count, 2); // 5 s reached the limit
}

class GstFilterTest : public GstTest {
protected:
    void Prepare(RtkFilter& f, std::int32_t t)
    {
        // ComputeGst uses only blocks whose tag equals this time, so both are set together.
        f.lastUpdateMs = t;
        Fill(f.kalman.caBlock, t, {1, 2, 3, 4, 5}, {0.1, 0.2, -0.1, 0.3, 0.0}, {1, 1, 1, 1, 1});
        Fill(f.kalman.pBlock, t, {1, 2, 3, 4}, {1.0, -1.0, 0.5, 0.0}, {4, 4, 4, 4});
        Fill(f.kalman.l1Block, t - 1000, {1, 2}, {0.0, 0.0}, {1, 1}); // not of this epoch
    }
};

TEST_F(GstFilterTest, CombinationWeighsByRedundancyAgeAndCount)
{
    RtkFilter f;
    GstSet gst(&handle, "");
    GstParams p;
    p.tuneConstant = 2.0;
    gst.SetParams(p);
    Prepare(f, 200000);
    // First epoch: o = 1, age 1, so the weights are the redundancies.
    const double e1 = 0.5 * 0.5, e2 = 0.5 * 0.5 * 0.5;
    // Scales are 0.035 · 0.30625 for CA and 0.035 · 0.2890625 for P. Weighted 2 and 3 and doubled
    // by the tuning constant they give about 0.0207; the redundancies 4 and 5 stay out of the
    // divisor because no current block goes with them.
    const double chiCa = (0.01 + 0.04 + 0.01 + 0.09) / 2.0, chiP = (0.25 + 0.25 + 0.0625) / 3.0;
    const double sCa = 0.035 * (e1 + (1 - e1) * chiCa), sP = 0.035 * (e2 + (1 - e2) * chiP);
    EXPECT_NEAR(f.ComputeGst(gst, 2, 3, 4, 5), 2.0 * (2 * sCa + 3 * sP) / 5.0, 1e-15);
    EXPECT_EQ(gst.carr1.count, 1); // the old L1 block was left alone
    EXPECT_EQ(gst.code1.count, 2);

    // Same time again: the CA block has age 0 and weight 0 now, P likewise;
    // nothing divides by zero and the result is the weighted sum alone.
    const double r = f.ComputeGst(gst, 2, 3, 4, 5);
    EXPECT_TRUE(std::isfinite(r));
    EXPECT_EQ(r, 0.0);

    // A redundancy of 0 weighs nothing either.
    Prepare(f, 201000);
    const double r3 = f.ComputeGst(gst, 0, 3, 4, 5);
    // With CA weighted 0, the P channel's freshly updated scale is the whole mean, times the
    // tuning constant 2.
    EXPECT_NEAR(r3, 2.0 * gst.code2.scale, 1e-15);
}

TEST_F(GstFilterTest, SecondCarrierChannelByMode)
{
    struct Case {
        int mode;
        bool carr2Tested;
    };
    for (const Case& c : {Case{4, true}, Case{3, false}, Case{0, true}}) {
        SCOPED_TRACE(c.mode);
        RtkFilter f;
        f.kalman.measMode = c.mode;
        GstSet gst(&handle, "");
        f.lastUpdateMs = 300000;
        // The mode selects the block behind the second carrier channel. Mode 3 gets a current
        // block as well, so an untouched channel shows that the mode itself excludes it.
        MeasBlock& second = c.mode == 4 ? f.kalman.sbfBlock : c.mode == 3 ? f.kalman.ifBlock : f.kalman.l2Block;
        Fill(second, 300000, {7, 8, 9}, {0.1, 0.2, 0.3}, {1, 1, 1});
        const double r = f.ComputeGst(gst, 0, 0, 0, 2);
        EXPECT_EQ(gst.carr2.count, c.carr2Tested ? 2 : 1);
        EXPECT_EQ(gst.carr2.storedSats.Count(), c.carr2Tested ? 3 : 0);
        if (c.carr2Tested) {
            const double e = 0.25;
            EXPECT_NEAR(r, 0.035 * (e + (1 - e) * (0.01 + 0.04 + 0.09) / 2.0), 1e-15);
        } else {
            EXPECT_EQ(r, 0.0);
        }
        for (GstEstimator* other : {&gst.code1, &gst.code2, &gst.carr1}) EXPECT_EQ(other->count, 1);
    }
}

TEST_F(GstFilterTest, TraceLinesOnlyWithDebugOutput)
{
    ScratchDir dir;
    const std::string path = dir.File("gst.out");
    {
        RtkFilter f;
        GstSet gst(&handle, dir.File("."));
        Workspace().debugOutput = 0;
        Prepare(f, 200000);
        f.ComputeGst(gst, 2, 3, 0, 0);
        EXPECT_EQ(handle, nullptr);
        EXPECT_FALSE(testsupport::Exists(path));

        Workspace().debugOutput = 1;
        Prepare(f, 200000);
        // The untraced run above already advanced both channels; without the restart this epoch
        // would have age 0 and the first-epoch values expected below would not hold.
        gst.Restart();
        const double r = f.ComputeGst(gst, 2, 3, 0, 0);
        ASSERT_NE(handle, nullptr);
        // Closing flushes the text before it is read back, and clearing the handle keeps TearDown
        // from closing it twice.
        std::fclose(handle);
        handle = nullptr;

        const double e1 = 0.25, e2 = 0.125;
        const double chiCa = 0.15 / 2.0, chiP = 0.5625 / 3.0;
        const double st1Ca = e1 + (1 - e1) * chiCa, st1P = e2 + (1 - e2) * chiP;
        char expected[1024];
        std::snprintf(expected, sizeof expected,
                      "\n200000 "
                      "code1 chi2: %.6f dchi2: %.6f st1: %.6f  st2: %.6f ST2: %.6f scale_raw: %.6f scale: %.6f"
                      "code2 chi2: %.6f dchi2: %.6f st1: %.6f  st2: %.6f ST2: %.6f scale_raw: %.6f scale: %.6f"
                      "\n%.4f",
                      chiCa, 0.01, st1Ca, 0.01, 0.01, st1Ca, 0.035 * st1Ca, chiP, 0.01, st1P, 0.01, 0.01, st1P,
                      0.035 * st1P, r);
        EXPECT_EQ(testsupport::ReadWhole(path), expected);
    }
    // No folder: nothing is opened, whatever the switch.
    RtkFilter f;
    GstSet gst(&handle, "");
    Workspace().debugOutput = 1;
    Prepare(f, 200000);
    f.ComputeGst(gst, 2, 3, 0, 0);
    EXPECT_EQ(handle, nullptr);
}

// ---------------------------------------------------------------- parameters

void WriteText(const std::string& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

TEST_F(GstTest, ParameterFileValuesAndRefusals)
{
    std::string trace;
    // A lambda without captures converts to the plain function pointer; the string arrives through
    // traceContext and must outlive the reads.
    Workspace().traceSink = [](void* context, const char* text) { static_cast<std::string*>(context)->append(text); };
    Workspace().traceContext = &trace;
    ScratchDir dir;
    const std::string path = dir.File("gstparam.par");
    struct Case {
        const char* what;
        const char* text;
        GstParams expected;
        int refusals;
    };
    // The first case varies capitals, spaces and hyphens in the labels, which must still match. An
    // empty expected value means the defaults.
    const Case cases[] = {
        {"all six by label", "TUNE constant (see 10.10):3\nFactor Base b ( see (10.5) ) : 0.25\n"
                             "correlation-time-tau(see(10.6)):50.5\nGamma ( see (10.9) ) :0.1\nkMax ( see (10.7) ) : 4\n"
                             "Max Block Age( msec) : 9000\n",
         {3.0, 0.25, 50.5, 0.1, 4, 9000}, 0},
        {"kMax below 1", "kMax ( see (10.7) ) : 0\n", {}, 1},
        {"tau zero", "Correlation Time Tau ( see (10.6) ) : 0\n", {}, 1},
        {"tau negative", "Correlation Time Tau ( see (10.6) ) : -5\n", {}, 1},
        {"infinite gamma", "Gamma ( see (10.9) ) : 1e999\n", {}, 1},
        {"not a number", "Tune Constant( see (10.10) ) : x\n", {}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteText(path, c.text);
        trace.clear();
        GstSet gst(&handle, "");
        // Sevens are no default, so a field that ReadParams left alone would show up: a refused or
        // absent entry has to end at its default, not at its earlier value.
        gst.params = GstParams{7.0, 7.0, 7.0, 7.0, 7, 7};
        gst.ReadParams(path);
        EXPECT_EQ(gst.params.tuneConstant, c.expected.tuneConstant);
        EXPECT_EQ(gst.params.factorBase, c.expected.factorBase);
        EXPECT_EQ(gst.params.tau, c.expected.tau);
        EXPECT_EQ(gst.params.gamma, c.expected.gamma);
        EXPECT_EQ(gst.params.kMax, c.expected.kMax);
        EXPECT_EQ(gst.params.maxBlockAgeMs, c.expected.maxBlockAgeMs);
        std::size_t refusals = 0;
        for (std::size_t at = trace.find("refused"); at != std::string::npos; at = trace.find("refused", at + 1))
            ++refusals;
        EXPECT_EQ(refusals, static_cast<std::size_t>(c.refusals)) << trace;
    }

    // Missing: written with the defaults and read back.
    const std::string fresh = dir.File("fresh.par");
    GstSet gst(&handle, "");
    gst.params = GstParams{7.0, 7.0, 7.0, 7.0, 7, 7};
    gst.ReadParams(fresh);
    EXPECT_TRUE(testsupport::Exists(fresh));
    EXPECT_EQ(gst.params.kMax, 10);
    EXPECT_EQ(gst.params.tuneConstant, 1.0);
    GstSet again(&handle, "");
    again.params = GstParams{7.0, 7.0, 7.0, 7.0, 7, 7};
    again.ReadParams(fresh);
    EXPECT_EQ(again.params.kMax, 10);
    EXPECT_EQ(again.params.tau, 100.0);
    EXPECT_EQ(again.params.gamma, 0.035);

    // A folder that cannot take the file: the process lives on with the
    // values it had.
    testsupport::DiagCapture diag;
    GstSet lost(&handle, "");
    lost.ReadParams(dir.File("no/such/folder/gstparam.par"));
    EXPECT_EQ(lost.params.kMax, 10);
    EXPECT_EQ(lost.params.tau, 100.0);
    // The failure is reported exactly once.
    EXPECT_EQ(diag.texts.size(), 1u);
}

} // namespace

}  // namespace rtk_gst_estimator_tests
