#include "rtk/dgps_processor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "support/engine_run_setup.h"
#include "support/test_support.h"

namespace rtk_final_solutions_tests {

namespace {

using testsupport::OpenPassFilesOf;
using testsupport::ScratchDir;

constexpr int kWeek = 2100;

struct Rec {
    double t;
    int status;
    double p[3];
    double var[3];
    double cov[3] = {0, 0, 0};  // xy, xz, yz
    // The fix's move from the float position (afterFix − beforeFix); a
    // record with one carries four new fixed ambiguities.
    double shift[3] = {0, 0, 0};
};

CompareRecord ToRecord(const Rec& r)
{
    CompareRecord c;
    c.time = GpsTime(kWeek, r.t);
    c.status = r.status;
    for (int i = 0; i < 3; ++i) {
        c.afterFix[i] = r.p[i];
        c.beforeFix[i] = r.p[i] - r.shift[i];
        if (r.shift[i] != 0.0) c.newFixedL1 = 4;
    }
    c.covariance[0] = r.var[0];
    c.covariance[1] = r.cov[0];
    c.covariance[2] = r.cov[1];
    c.covariance[3] = r.var[1];
    c.covariance[4] = r.cov[2];
    c.covariance[5] = r.var[2];
    c.maxSatellites = 8;
    c.quality = 1.5;
    return c;
}

// An engine on scratch folders whose first pass writes compare.bin.
struct Engine {
    ScratchDir ini, work;
    std::unique_ptr<DGPSProcessor> p;
    Engine(int reliability, const std::vector<Rec>& records, bool debug = false)
    {
        std::ofstream(ini.File("nep.ini")) << "Smooth Solution by FP : 1\nWhole Number of Runs : 1\n"
                                           << (debug ? "Allow Debug Output : Y\n" : "");
        std::ofstream(ini.File("main.ini")) << "Ambiguity fixing reliability : " << reliability << "\n";
        testsupport::DiagCapture quiet;
        p = std::make_unique<DGPSProcessor>(EngineFolders{ini.Path(), work.Path()});
        p->Data().direction = false;
        OpenPassFilesOf(*p, 0);
        for (const Rec& r : records) p->WriteCompareRecord(ToRecord(r), EpochSolution(), EpochSolution());
    }
    std::vector<SolutionRecord> Deliver(bool addMarks = false)
    {
        std::vector<SolutionRecord> out;
        EXPECT_TRUE(p->ReplayCompareFile(addMarks));
        SolutionRecord s{};
        for (int guard = 0; guard < 1000 && p->GetNextSolution(&s); ++guard) out.push_back(s);
        EXPECT_LT(out.size(), 1000u);
        return out;
    }
};

// Sigma of one axis as the delivery must give it: k·σ, 1 ppm of the baseline
// when the fixing reliability is 0, 3 cm for an epoch that is not fixed.
double Sigma(double var, double length, int status, bool mark, int reliability)
{
    double s = (reliability != 0 ? 1.0 : 3.0) * std::sqrt(std::max(var, 0.0));
    if (reliability == 0) s += 1e-6 * length;
    if (status != 0 && !mark) s += 0.03;
    return s;
}

struct Expected {
    double t;
    int status;
    double p[3];
    double var[3];
    bool mark = false;
    int averaged = 0;
    double span = 0.0;
};

struct Case {
    const char* name;
    int reliability;
    std::vector<Rec> records;
    std::vector<double> hostMarks;
    bool addMarks;
    std::vector<Expected> expected;
};

Expected Same(const Rec& r) { return {r.t, r.status, {r.p[0], r.p[1], r.p[2]}, {r.var[0], r.var[1], r.var[2]}}; }

// The solution at a mark between two records: the mean of the two, with each
// variance grown by the square of half the step.
Expected Halfway(const Rec& a, const Rec& b)
{
    Expected e{(a.t + b.t) / 2, 6, {}, {}, true};
    for (int i = 0; i < 3; ++i) {
        e.p[i] = (a.p[i] + b.p[i]) / 2;
        const double half = 0.5 * (a.p[i] - b.p[i]);
        e.var[i] = (a.var[i] + b.var[i]) / 2 + half * half;
    }
    return e;
}

const Rec kA{100.0, 2, {1000.0, 2000.0, 3000.0}, {0.01, 0.02, 0.03}};
const Rec kB{101.0, 2, {1000.4, 1999.8, 3000.2}, {0.03, 0.02, 0.01}};
const Rec kC{102.0, 0, {1000.5, 1999.7, 3000.1}, {0.0001, 0.0002, 0.0003}};
// A fix whose own covariance leaves it 3 cm uncertain in y: no centimetre
// position, delivered as float (status 6).
const Rec kLooseFix{103.0, 0, {1000.5, 1999.7, 3000.1}, {0.0001, 0.0009, 0.0001}};
// The same fix 2 cm and 1 cm away from its float position: withdrawn, the
// float position goes out with the fixed variances grown by the squared move.
const Rec kMovedLooseFix{104.0, 0, {1000.5, 1999.7, 3000.1}, {0.0001, 0.0009, 0.0001}, {0, 0, 0}, {0.02, -0.01, 0.0}};
const Rec kMarkStart{99.0, 3, {0, 0, 0}, {0, 0, 0}};
const Rec kMarkMiddle{100.5, 3, {0, 0, 0}, {0, 0, 0}};
const Rec kFloat{200.0, 2, {3000.0, 4000.0, 0.0}, {0.0004, 0.0009, 0.0016}};

std::vector<Case> DeliveryCases()
{
    return {
        {"MarkExactlyAtAnEpochIsSkipped", 2, {kA, kB, kC}, {101.0}, false, {Same(kA), Same(kB), Same(kC)}},
        {"MarkHalfwayGivesTheMean", 0, {kA, kB, kC}, {100.5}, false, {Same(kA), Halfway(kA, kB), Same(kB), Same(kC)}},
        {"MarkRecordAtTheStartAddsNoMark", 2, {kMarkStart, kA, kMarkMiddle, kB}, {}, true,
         {Same(kA), Halfway(kA, kB), Same(kB)}},
        {"MarkRecordsAreNeverDelivered", 2, {kMarkStart, kA, kMarkMiddle, kB}, {}, false, {Same(kA), Same(kB)}},
        {"FloatEpochWithReliabilityZero", 0, {kFloat}, {}, false, {Same(kFloat)}},
        {"FixedEpochWithReliability", 1, {kC}, {}, false, {Same(kC)}},
        {"LooseFixGoesOutAsFloat", 1, {kC, kLooseFix}, {}, false,
         {Same(kC), {kLooseFix.t, 6, {1000.5, 1999.7, 3000.1}, {0.0001, 0.0009, 0.0001}}}},
        {"WithdrawnFixTakesItsMoveAsUncertainty", 1, {kC, kMovedLooseFix}, {}, false,
         {Same(kC), {kMovedLooseFix.t, 6, {1000.48, 1999.71, 3000.1}, {0.0005, 0.001, 0.0001}}}},
    };
}

class DeliveryTable : public ::testing::TestWithParam<Case> {};

TEST_P(DeliveryTable, SolutionsFollowTheirFormulas)
{
    const Case& c = GetParam();
    Engine e(c.reliability, c.records);
    const double base[3] = {4000000.0, 1000000.0, 4800000.0};
    e.p->SetBaseCoord(base[0], base[1], base[2]);
    for (double m : c.hostMarks) e.p->AddTimeMark(GpsTime(kWeek, m));
    const std::vector<SolutionRecord> got = e.Deliver(c.addMarks);
    ASSERT_EQ(got.size(), c.expected.size());
    for (std::size_t k = 0; k < got.size(); ++k) {
        SCOPED_TRACE(k);
        const Expected& x = c.expected[k];
        const SolutionRecord& s = got[k];
        EXPECT_EQ(s.week, kWeek);
        EXPECT_DOUBLE_EQ(s.secondsOfWeek, x.t);
        EXPECT_EQ(s.status, x.status);
        EXPECT_EQ(s.fixed, x.status <= 1 ? 1 : 0);
        EXPECT_EQ(s.averagedEpochs, x.averaged);
        EXPECT_DOUBLE_EQ(s.averagedSpan, x.span);
        const double length = std::sqrt(x.p[0] * x.p[0] + x.p[1] * x.p[1] + x.p[2] * x.p[2]);
        for (int i = 0; i < 3; ++i) {
            EXPECT_NEAR(s.baseline[i], x.p[i], 1e-9);
            EXPECT_NEAR(s.roverMark[i], base[i] + x.p[i], 1e-6);
            EXPECT_NEAR(s.baselineSigma[i], Sigma(x.var[i], length, x.status, x.mark, c.reliability), 1e-12);
        }
        EXPECT_EQ(s.satellites, x.mark ? 0 : 8);
        EXPECT_DOUBLE_EQ(s.quality, x.mark ? 20.0 : 1.5);
    }
    if (c.addMarks) {
        // Only the mark record after the first solution became a time mark.
        ASSERT_EQ(e.p->timeMarks.size(), 1u);
        EXPECT_DOUBLE_EQ(e.p->timeMarks[0].GetSecOfWeek(), 100.5);
    }
}

INSTANTIATE_TEST_SUITE_P(FinalSolutions, DeliveryTable, ::testing::ValuesIn(DeliveryCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// Correlations come from the covariance, stay inside [-1, 1], and are 0 where
// a variance gives no scale; no field of the record is ever NaN.
TEST(FinalSolutionsTest, CorrelationsAndSigmasNeverLeaveTheirRange)
{
    struct Row {
        double var[3];
        double cov[3];  // xy, xz, yz
        double rho[3];  // xy, yz, xz
    };
    const Row rows[] = {
        {{0.04, 0.01, 0.09}, {0.01, -0.03, 0.0}, {0.01 / std::sqrt(0.04 * 0.01), 0.0, -0.03 / std::sqrt(0.04 * 0.09)}},
        {{0.0, 0.01, 0.09}, {0.01, 0.02, 0.03}, {0.0, 0.03 / std::sqrt(0.01 * 0.09), 0.0}},
        {{0.01, 0.01, 0.01}, {0.5, -0.5, 0.02}, {1.0, 1.0, -1.0}},
        {{-0.01, 0.01, 0.01}, {0.005, 0.005, 0.005}, {0.0, 0.5, 0.0}},
    };
    for (const Row& row : rows) {
        Rec r{50.0, 0, {10.0, 20.0, 30.0}, {row.var[0], row.var[1], row.var[2]}, {row.cov[0], row.cov[1], row.cov[2]}};
        Engine e(1, {r});
        const std::vector<SolutionRecord> got = e.Deliver();
        ASSERT_EQ(got.size(), 1u);
        const SolutionRecord& s = got[0];
        EXPECT_NEAR(s.correlationXY, row.rho[0], 1e-12);
        EXPECT_NEAR(s.correlationYZ, row.rho[1], 1e-12);
        EXPECT_NEAR(s.correlationXZ, row.rho[2], 1e-12);
        // Decimetre variances make no centimetre fix: float, with its 3 cm.
        EXPECT_EQ(s.fixed, 0);
        for (int i = 0; i < 3; ++i) {
            EXPECT_DOUBLE_EQ(s.baselineSigma[i], std::sqrt(std::max(row.var[i], 0.0)) + 0.03);
            // No base coordinates: no mark position.
            EXPECT_EQ(s.roverMark[i], 0.0);
        }
    }
}

// A rover standing on a static occupation for 60 epochs gives one solution at
// the middle of its span: the information-weighted mean of the epochs, with
// a covariance that counts the stretch once and its correlated epochs as few.
TEST(FinalSolutionsTest, StaticOccupationIsAveragedIntoOneSolution)
{
    for (int reliability : {1, 0}) {
        SCOPED_TRACE(reliability);
        std::vector<Rec> records;
        double sumWp[3] = {}, sumW[3] = {};
        for (int k = 0; k < 60; ++k) {
            Rec r{300.0 + k, 0, {100.0 + 0.001 * (k % 7), 200.0 - 0.002 * (k % 5), 50.0 + 0.0015 * (k % 3)},
                  {1e-6 * (1 + k % 4), 2e-6 * (1 + k % 3), 3e-6 * (1 + k % 2)}};
            for (int i = 0; i < 3; ++i) {
                sumWp[i] += r.p[i] / r.var[i];
                sumW[i] += 1.0 / r.var[i];
            }
            records.push_back(r);
        }
        Rec after{400.0, 2, {120.0, 220.0, 70.0}, {0.01, 0.01, 0.01}};
        records.push_back(after);
        Engine e(reliability, records);
        TimeTaggedRecord standing;
        standing.time = GpsTime(kWeek, 300.0);
        standing.flag = 0;
        e.p->AddOccupation(1, &standing);
        TimeTaggedRecord moving = standing;
        moving.time = GpsTime(kWeek, 360.0);
        moving.flag = 1;
        e.p->AddOccupation(1, &moving);

        const std::vector<SolutionRecord> got = e.Deliver();
        ASSERT_EQ(got.size(), 2u);
        const SolutionRecord& s = got[0];
        EXPECT_DOUBLE_EQ(s.secondsOfWeek, 329.5);
        EXPECT_EQ(s.averagedEpochs, 60);
        EXPECT_DOUBLE_EQ(s.averagedSpan, 29.5);
        EXPECT_EQ(s.status, 0);
        // Every epoch's state holds the whole stretch, and its 59 s count as
        // 1 + 59 / 300 independent epochs: the summed information over 60
        // times that, in both reliability modes.
        const double scale = 60.0 * 60.0 / (1.0 + 59.0 / 300.0);
        const double length = std::sqrt(sumWp[0] * sumWp[0] / (sumW[0] * sumW[0]) +
                                        sumWp[1] * sumWp[1] / (sumW[1] * sumW[1]) +
                                        sumWp[2] * sumWp[2] / (sumW[2] * sumW[2]));
        for (int i = 0; i < 3; ++i) {
            EXPECT_NEAR(s.baseline[i], sumWp[i] / sumW[i], 1e-9);
            EXPECT_NEAR(s.baselineSigma[i], Sigma(scale / sumW[i], length, 0, false, reliability), 1e-9);
        }
        EXPECT_DOUBLE_EQ(got[1].secondsOfWeek, 400.0);
        EXPECT_EQ(got[1].averagedEpochs, 0);
    }
}

// Without the multi-pass segment run a static period of pass 1 stands for
// the epochs it covers: its weighted mean and covariance (kept in the order
// xx, yy, zz, xy, yz, xz) are delivered.
TEST(FinalSolutionsTest, StaticPeriodReplacesTheEpochsItCovers)
{
    const Rec before{98.0, 0, {1.0, 2.0, 3.0}, {0.0001, 0.0001, 0.0001}};
    const Rec inside{100.0, 0, {5.01, 6.02, 6.97}, {0.0001, 0.0001, 0.0001}};
    Engine e(1, {before, inside});
    StaticPeriod period;
    period.start = GpsTime(kWeek, 99.0);
    period.moving = 0;
    period.count = 42;
    const double mean[3] = {5.0, 6.0, 7.0};
    const double info[6] = {0.01, 0.04, 0.09, 0.002, 0.003, 0.004};
    std::copy(mean, mean + 3, period.mean);
    std::copy(info, info + 6, period.information);
    StaticPeriod marker;
    marker.start = GpsTime(kWeek, 10.0);
    e.p->staticPeriods.periods = {marker, period};
    e.p->settings.passes.passCount = 1;

    const std::vector<SolutionRecord> got = e.Deliver();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].averagedEpochs, 0);
    EXPECT_DOUBLE_EQ(got[0].baseline[0], 1.0);
    EXPECT_DOUBLE_EQ(got[0].baselineSigma[0], 0.01);
    const SolutionRecord& s = got[1];
    EXPECT_EQ(s.averagedEpochs, 42);
    for (int i = 0; i < 3; ++i) {
        EXPECT_DOUBLE_EQ(s.baseline[i], mean[i]);
        EXPECT_NEAR(s.baselineSigma[i], std::sqrt(info[i]), 1e-15);
    }
    EXPECT_NEAR(s.correlationXY, 0.002 / std::sqrt(0.01 * 0.04), 1e-12);
    EXPECT_NEAR(s.correlationYZ, 0.003 / std::sqrt(0.04 * 0.09), 1e-12);
    EXPECT_NEAR(s.correlationXZ, 0.004 / std::sqrt(0.09 * 0.01), 1e-12);
}

// compare.bin shorter than its list says fails the replay instead of
// delivering a part as if it were all.
TEST(FinalSolutionsTest, ShortCompareFileFailsTheReplay)
{
    for (bool debug : {false, true}) {
        Engine e(2, {kA, kB, kC}, debug);
        e.p->CloseRunFiles();
        const std::string path = e.work.RunFile("compare.bin");
        std::filesystem::resize_file(path, std::filesystem::file_size(path) - 10);
        EXPECT_FALSE(e.p->ReplayCompareFile(false));
        SolutionRecord s{};
        EXPECT_FALSE(e.p->GetNextSolution(&s));

        Engine missing(2, {kA});
        missing.p->CloseRunFiles();
        std::filesystem::remove(missing.work.RunFile("compare.bin"));
        EXPECT_FALSE(missing.p->ReplayCompareFile(false));
        EXPECT_FALSE(missing.p->GetNextSolution(&s));
    }
}

// compare.bin read with the other debug setting than it was written with is
// refused rather than delivered out of step.
TEST(FinalSolutionsTest, CompareFileOfTheOtherDebugSizeIsRefused)
{
    for (bool debug : {false, true}) {
        Engine e(2, {kA, kB, kC, kA, kB, kC, kA, kB, kC}, debug);
        e.p->CloseRunFiles();
        e.p->settings.solver.debugOutput = debug ? 0 : 1;
        EXPECT_FALSE(e.p->ReplayCompareFile(false)) << debug;
        SolutionRecord s{};
        EXPECT_FALSE(e.p->GetNextSolution(&s)) << debug;
        EXPECT_EQ(e.p->FileFailures(), std::vector<std::string>{"compare.bin: cannot be read back"}) << debug;
    }
}

// The debug layout (two solutions in front of each record) delivers the same.
TEST(FinalSolutionsTest, DebugRecordsDeliverTheSame)
{
    Engine plain(2, {kA, kB, kC});
    Engine debug(2, {kA, kB, kC}, true);
    const auto a = plain.Deliver();
    const auto b = debug.Deliver();
    ASSERT_EQ(a.size(), 3u);
    ASSERT_EQ(b.size(), 3u);
    for (std::size_t k = 0; k < 3; ++k) {
        EXPECT_EQ(a[k].secondsOfWeek, b[k].secondsOfWeek);
        EXPECT_EQ(a[k].baseline[1], b[k].baseline[1]);
    }
}

} // namespace

}  // namespace rtk_final_solutions_tests
