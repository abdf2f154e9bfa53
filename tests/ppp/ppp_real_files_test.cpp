// The PPP run on real files: a simulated receiver on the real IGS orbit and
// clock products of its day, and a real station's data on its broadcast
// orbits.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <string>

#include "ppp/ppp_file_run.h"

namespace ppp_ppp_real_files_tests {

namespace {

using namespace pppengine;
namespace fs = std::filesystem;

// Header position of the station of esbc1770_1012.20o (ECEF m); 2020-06-25
// 10:00 GPS is week 2111, 381600 s.
constexpr double kEsbc[3] = {3582105.2910, 532589.7313, 5232754.8054};
constexpr int kEsbcWeek = 2111;
constexpr double kEsbcStart = 381600.0;

// A receiver under the 2010-07-01 sky on the real products of the day: SP3
// at 15 min from 00:00 and RINEX clocks at 5 min over 00:00-00:55.  The SP3
// file serves from its first epoch on; a clock is served between any two of
// its samples, so within the clock file every satellite it holds runs on
// its precise clock and the others (G01, G25) are reported once without one
// (event 12); after it every satellite is reported so and runs on its
// broadcast clock, which made the observations.
std::map<int, std::multiset<int>> RunOnRealProducts(double start, int epochs, double* worst)
{
    sim::ScenarioConfig s = sim::PublicSky(false);
    s.start = GpsTime(kWeek, start);
    s.interval = 30.0;
    s.epochs = epochs;
    s.oneRecordPerSatellite = true;
    s.phaseWindUp = true;
    s.tropoScale = 1.1;
    s.ionoExponential = true;
    s.seed = 7;
    EXPECT_TRUE(sim::ReadIonParameters(testsupport::DataFile("brdc1820.10n"), s.ionAlpha, s.ionBeta));
    sim::ReceiverConfig r;
    r.name = "REAL";
    for (int i = 0; i < 3; ++i) r.position[i] = testsupport::kStation[i];
    r.noise = {0.3, 0.002, 0.0};
    r.clockDrift = 1e-8;
    const sim::ReceiverSimulator simulator(s, {r});
    ScratchDir data, products;
    EXPECT_TRUE(simulator.WriteRawSet(0, data.Path(), "REAL001.182"));
    for (const char* name : {"igs15904.sp3", "igs15904.clk"})
        fs::copy_file(testsupport::DataFile(name), products.File(name));

    FileRun run;
    run.rover = data.File("BREAL001.182");
    run.products = products.Path();
    run.first = s.start;
    const FileRunOutcome out = RunOnFiles(run);
    EXPECT_EQ(out.result & 0xFF, 1);

    std::map<int, std::multiset<int>> events;
    for (int e = 0; e < epochs; ++e)
        for (const sim::SatTruth& t : simulator.Truth(0, e).sats) events[t.sat];
    for (const ProductEvent& e : out.events) events[e.sat].insert(e.code);
    *worst = 0.0;
    int valid = 0;
    for (const EpochSolutionPpp& rec : out.passes[0]) {
        valid += rec.valid;
        const int epoch = static_cast<int>(std::lround((rec.timeMs * 0.001 - start) / 30.0));
        EXPECT_TRUE(epoch >= 0 && epoch < epochs) << rec.timeMs;
        if (rec.valid && epoch >= 0 && epoch < epochs)
            *worst = std::max(*worst, Distance(rec.position, simulator.Truth(0, epoch).position));
    }
    EXPECT_EQ(valid, epochs);
    return events;
}

TEST(PppRealFiles, SimulatedReceiverOnTheRealProducts)
{
    const struct {
        double start;
        int epochs;
        bool clocks;
    } cases[] = {
        {kMidnight + 300.0, 91, true},    // 00:05-00:50, within the clock file
        {kMidnight + 6330.0, 30, false},  // 01:45:30-02:00, precise orbits
    };
    for (const auto& c : cases) {
        double worst = 0.0;
        const std::map<int, std::multiset<int>> events = RunOnRealProducts(c.start, c.epochs, &worst);
        std::printf("real products from %.0f s: largest 3-D error %.3f m\n", c.start - kMidnight, worst);
        for (const auto& [sat, codes] : events) {
            const bool held = c.clocks && sat != 1 && sat != 25;
            // A satellite without clocks is named at each stretch of its epochs.
            const std::set<int> kinds(codes.begin(), codes.end());
            EXPECT_TRUE(kinds == (held ? std::set<int>{} : std::set<int>{12})) << c.start << " sat " << sat;
        }
        // The observations carry the broadcast clocks: where the precise
        // clocks replace them, the error measures the broadcast clocks.
        if (!c.clocks) {
            EXPECT_LT(worst, 10.0) << c.start;
        }
    }
}

// Pass 0 of the station excerpt on broadcast orbits: the records after its
// first ten minutes (it runs backward: from 11:50 on down).
std::vector<EpochSolutionPpp> SettledStationRecords()
{
    ScratchDir dir;
    FileRun run;
    run.rover = ConvertToRawSet(testsupport::DataFile("esbc1770_1012.20o"), testsupport::DataFile("esbc1770_gps.20n"),
                                dir.Path(), "esbc1770.20");
    EXPECT_FALSE(run.rover.empty());
    run.first = GpsTime(kEsbcWeek, kEsbcStart);
    const FileRunOutcome out = RunOnFiles(run);
    EXPECT_EQ(out.result & 0xFF, 1);
    const std::vector<EpochSolutionPpp>& pass = out.passes[0];
    EXPECT_EQ(pass.size(), 241u);
    if (pass.empty()) return {};
    const std::int32_t settled = pass.front().timeMs - 600000;
    std::vector<EpochSolutionPpp> late;
    for (const EpochSolutionPpp& rec : pass)
        if (rec.timeMs <= settled) late.push_back(rec);
    return late;
}

TEST(PppRealFiles, StationExcerptStaysNearItsHeaderPosition)
{
    const std::vector<EpochSolutionPpp> late = SettledStationRecords();
    ASSERT_EQ(late.size(), 221u);
    double worst = 0.0;
    int without = 0;
    for (const EpochSolutionPpp& rec : late) {
        const double d = Distance(rec.position, kEsbc);
        worst = std::max(worst, d);
        EXPECT_LT(d, 5.0) << rec.timeMs;
        without += rec.valid ? 0 : 1;
    }
    std::printf("station excerpt: largest 3-D distance %.3f m over %zu epochs, %d without a solution\n", worst,
                late.size(), without);
}

TEST(PppRealFiles, StationExcerptHasASolutionEveryEpoch)
{
    for (const EpochSolutionPpp& rec : SettledStationRecords()) EXPECT_TRUE(rec.valid) << rec.timeMs;
}

} // namespace

}  // namespace ppp_ppp_real_files_tests
