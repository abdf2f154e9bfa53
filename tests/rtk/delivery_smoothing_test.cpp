#include "rtk/dgps_processor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "passes/band_smoother.h"
#include "support/engine_run_setup.h"
#include "support/test_support.h"

namespace rtk_delivery_smoothing_tests {

namespace {

using testsupport::ScratchDir;

constexpr int kWeek = 2200;

using Engine = testsupport::CompareFileEngine;

// A trajectory at 1 s with the given seconds missing: each missing epoch is a
// mark record (no solution), as the epoch loop leaves for a virtual epoch.
void WriteTrajectory(DGPSProcessor& p, int epochs, const std::vector<int>& missing)
{
    for (int k = 0; k < epochs; ++k) {
        CompareRecord r;
        r.time = GpsTime(kWeek, 1000.0 + k);
        const bool gap = std::find(missing.begin(), missing.end(), k) != missing.end();
        r.status = gap ? 3 : 0;
        const double s = 0.3 * k;
        const double noise = 0.004 * std::sin(1.7 * k);
        r.afterFix[0] = 1200.0 + 2.0 * s + noise;
        r.afterFix[1] = -800.0 + s - noise;
        r.afterFix[2] = 150.0 + 0.1 * s + 0.5 * noise;
        r.covariance[0] = 1e-4 * (1 + k % 3);
        r.covariance[1] = 2e-5;
        r.covariance[3] = 1.5e-4;
        r.covariance[4] = -1e-5;
        r.covariance[5] = 4e-4;
        p.WriteCompareRecord(r, EpochSolution(), EpochSolution());
    }
}

// The delivery sequence rebuilt from the bytes of compare.bin: records other
// than mark records in file order, and between two records a solution at each
// mark record's time, interpolated linearly with the variances grown by the
// square of the jump times the shorter side's share.
struct Delivery {
    double t;
    BandSmoother::Vec3 p;
    BandSmoother::Cov6 c;
};

std::vector<Delivery> ReadBack(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    const std::vector<uint8_t> b((std::istreambuf_iterator<char>(in)), {});
    std::vector<CompareRecord> records;
    std::vector<double> marks;
    for (std::size_t o = 0; o + kCompareRecordSize <= b.size(); o += kCompareRecordSize) {
        const CompareRecord r = DecodeCompareRecord(b.data() + o);
        if (r.status == 3) {
            if (!records.empty()) marks.push_back(r.time.GetSecOfWeek());
        } else {
            records.push_back(r);
        }
    }
    std::vector<Delivery> out;
    for (std::size_t k = 0; k < records.size(); ++k) {
        const CompareRecord& r = records[k];
        out.push_back({r.time.GetSecOfWeek(), {r.afterFix[0], r.afterFix[1], r.afterFix[2]},
                       {r.covariance[0], r.covariance[1], r.covariance[2], r.covariance[3], r.covariance[4],
                        r.covariance[5]}});
        if (k + 1 == records.size()) break;
        const CompareRecord& n = records[k + 1];
        for (double m : marks) {
            const double a = m - r.time.GetSecOfWeek(), b2 = n.time.GetSecOfWeek() - m;
            if (a <= 0 || b2 <= 0) continue;
            Delivery d{m, {}, {}};
            const int v[3] = {0, 3, 5};
            for (int i = 0; i < 3; ++i) {
                d.p[i] = (b2 * r.afterFix[i] + a * n.afterFix[i]) / (a + b2);
                const double slope = (r.afterFix[i] - n.afterFix[i]) / (a + b2);
                d.c[v[i]] = (b2 * r.covariance[v[i]] + a * n.covariance[v[i]]) / (a + b2) +
                            std::min(a, b2) * std::min(a, b2) * slope * slope;
            }
            out.push_back(d);
        }
    }
    return out;
}

struct GapCase {
    const char* name;
    int epochs;
    std::vector<int> missing;
};

class SmoothingTable : public ::testing::TestWithParam<GapCase> {};

// The delivered solutions are the ones the smoother gives for the delivery
// sequence read back from the file, time-mark solutions included.
TEST_P(SmoothingTable, DeliveryAppliesTheSmootherOfTheDeliverySequence)
{
    const GapCase& g = GetParam();
    Engine e;
    WriteTrajectory(*e.p, g.epochs, g.missing);
    e.p->CloseRunFiles();
    e.p->history.gapEpochs = static_cast<int>(g.missing.size());
    testsupport::DeliverFinalSolutionsOf(*e.p);

    const std::vector<Delivery> seq = ReadBack(e.work.RunFile("compare.bin"));
    BandSmoother truth;
    for (const Delivery& d : seq) truth.Add(d.t, d.p, d.c);
    truth.Finish();
    ASSERT_EQ(e.p->smoothing.Count(), seq.size());

    ASSERT_TRUE(e.p->ReplayCompareFile(false));
    SolutionRecord s{};
    std::size_t k = 0;
    for (; k < seq.size() + 5 && e.p->GetNextSolution(&s); ++k) {
        ASSERT_LT(k, seq.size());
        SCOPED_TRACE(k);
        EXPECT_DOUBLE_EQ(s.secondsOfWeek, seq[k].t);
        const auto c = truth.Correction(k);
        const auto v = truth.Covariance(k);
        const double var[3] = {v[0], v[3], v[5]};
        for (int i = 0; i < 3; ++i) {
            EXPECT_NEAR(s.baseline[i], seq[k].p[i] - c[i], 1e-9);
            EXPECT_NEAR(s.baselineSigma[i], std::sqrt(var[i]), 1e-12);
        }
        EXPECT_NEAR(s.correlationXY, v[1] / std::sqrt(v[0] * v[3]), 1e-12);
    }
    EXPECT_EQ(k, seq.size());
}

INSTANTIATE_TEST_SUITE_P(SolutionSmoothing, SmoothingTable,
                         ::testing::Values(GapCase{"NoGap", 12, {}},
                                           GapCase{"GapInsideTheFirstRecords", 12, {2, 3}},
                                           GapCase{"GapsLaterInTheFile", 40, {15, 16, 17, 25, 33, 34}},
                                           GapCase{"GapsAtBothEnds", 30, {0, 1, 28, 29}}),
                         [](const auto& info) { return std::string(info.param.name); });

// Mark records beyond the virtual-epoch budget add no marks while the
// smoothing reads on; the arrays still hold exactly one entry per delivery.
TEST(SolutionSmoothingTest, MarksBeyondTheBudgetAreNotAdded)
{
    Engine e;
    WriteTrajectory(*e.p, 40, {15, 16, 17, 25});
    e.p->CloseRunFiles();
    e.p->history.gapEpochs = 2;
    testsupport::DeliverFinalSolutionsOf(*e.p);
    EXPECT_EQ(e.p->timeMarks.size(), 2u);
    EXPECT_EQ(e.p->smoothing.Count(), 36u + 2u);
}

} // namespace

}  // namespace rtk_delivery_smoothing_tests
