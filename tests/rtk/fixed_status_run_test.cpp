// The fixed flag of the delivered solutions against the truth: a kinematic
// run of the simulated dynamic rover, whole and with the rover left with
// three satellites for its last seven epochs, where the ambiguities held for
// the satellites out of view must not pass the epochs off as fixed; and a
// simulated pair left with its four highest satellites, whose fixes are no
// centimetre positions.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "nep/gps_processor.h"
#include "nep/nep.h"
#include "support/engine_run_setup.h"
#include "support/raw_set_builder.h"  // kStation
#include "support/receiver_simulator.h"
#include "support/rtk_pair_source.h"
#include "support/rtk_sim_truth.h"
#include "support/test_support.h"

namespace rtk_fixed_status_run_tests {

namespace {

using testsupport::ScratchDir;

// The rover excerpt with only `keep` left from second of day `from` on (the
// day begins the GPS week): the other satellites' lines dropped and the
// epoch lines' counts set to match.
bool WriteThinnedRover(const std::string& path, double from, const std::set<std::string>& keep)
{
    const auto lines = testsupport::ReadLines(testsupport::DataFile("rtk_sim_rover_dynamic_10h00.obs"));
    std::vector<std::string> out;
    bool inHeader = true;
    bool thinning = false;
    std::size_t epochLine = 0;
    int count = 0;
    const auto closeEpoch = [&] {
        if (epochLine == 0) return;
        char n[4];
        std::snprintf(n, sizeof n, "%3d", count);
        out[epochLine].replace(32, 3, n);
    };
    for (const std::string& line : lines) {
        if (inHeader) {
            out.push_back(line);
            inHeader = line.find("END OF HEADER") == std::string::npos;
            continue;
        }
        if (!line.empty() && line[0] == '>') {
            closeEpoch();
            const double second = std::stod(line.substr(13, 2)) * 3600 + std::stod(line.substr(16, 2)) * 60 +
                                  std::stod(line.substr(18, 11));
            thinning = second >= from;
            epochLine = out.size();
            count = 0;
            out.push_back(line);
            continue;
        }
        if (thinning && keep.count(line.substr(0, 3)) == 0) continue;
        ++count;
        out.push_back(line);
    }
    closeEpoch();
    std::ofstream f(path, std::ios::binary);
    for (const std::string& line : out) f << line << '\n';
    return static_cast<bool>(f);
}

// The dynamic rover's truth by GPS week and second of week.
std::map<long, std::array<double, 3>> DynamicTruth()
{
    std::map<long, std::array<double, 3>> truth;
    for (const std::string& line : testsupport::ReadLines(testsupport::DataFile("rtk_sim_rover_dynamic_truth_10h00.csv"))) {
        long week = 0, tow = 0;
        std::array<double, 3> x{};
        if (std::sscanf(line.c_str(), "%ld,%ld,%lf,%lf,%lf", &week, &tow, &x[0], &x[1], &x[2]) == 5)
            truth[week * 604800 + tow] = x;
    }
    return truth;
}

std::vector<SolutionRecord> Deliveries(const testsupport::HostedRun& s)
{
    std::vector<SolutionRecord> out;
    void* object = testsupport::CreateHostedEngine(s);
    if (object == nullptr) return out;
    GPSProcessor* engine = AsGPSProcessor(object);
    if (DGPSProcessThreadProc(object) == 1) {
        SolutionRecord r{};
        for (int guard = 0; guard < 100000 && engine->GetNextSolution(&r); ++guard) out.push_back(r);
    }
    NepDeleteObject(NEP_DGPS_PROCESSOR, object);
    return out;
}

} // namespace

// With the reference ini set (main.ini's fixing reliability not 0) a sigma is
// one standard deviation, 0.03 m more when the status is not 0.  A fixed
// solution's sigmas stay within 2 cm, and its 3-D error within three times
// the length of its sigma vector.
TEST(RtkFixedStatusRun, FixedEpochsKeepToTheirSigmas)
{
    using namespace testsupport::rtksim;
    constexpr double kFixedSigma = 0.02;     // m, one standard deviation
    constexpr double kNotZeroSigma = 0.03;   // m the delivery adds to status 1
    constexpr double kThinFrom = 36114.0;    // 10:01:54, seven epochs before the end
    struct Case {
        const char* name;
        std::set<std::string> keep;  // none: every satellite throughout
        // rnx2rtkp -p 2 -f 2 -m 10 -sys G on the same files: fixed epochs,
        // and no solution at all for the three-satellite epochs.
        int peerFixed;
    };
    const Case cases[] = {
        {"every satellite", {}, 121},
        {"three satellites at the end", {"G05", "G13", "G14"}, 114},
    };
    const auto truth = DynamicTruth();
    ASSERT_EQ(truth.size(), 121u);
    ScratchDir ini;
    for (const auto& entry : std::filesystem::directory_iterator(NEP_REFERENCE_INI_DIR))
        std::filesystem::copy_file(entry.path(), std::filesystem::path(ini.Path()) / entry.path().filename());
    const std::string nav = testsupport::DataFile("rtk_sim_nav.23n");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir, work;
        const std::string roverObs = dir.File("rover.obs");
        ASSERT_TRUE(WriteThinnedRover(roverObs, c.keep.empty() ? 1e9 : kThinFrom, c.keep));
        const std::string base =
            testsupport::ConvertRinexToRawSet(testsupport::DataFile("rtk_sim_base_10h00.obs"), nav, dir.File("b"));
        const std::string rover = testsupport::ConvertRinexToRawSet(roverObs, nav, dir.File("r"));
        ASSERT_NE(base, "");
        ASSERT_NE(rover, "");
        const auto solutions = Deliveries({ini.Path(), work.Path(), base, rover, kBaseTruth, true});
        ASSERT_EQ(solutions.size(), 121u);
        int fixed = 0;
        double worst = 0.0;
        for (const SolutionRecord& s : solutions) {
            const auto at = truth.find(s.week * 604800L + std::lround(s.secondsOfWeek));
            ASSERT_NE(at, truth.end()) << s.secondsOfWeek;
            if (s.fixed == 0) continue;
            ++fixed;
            double error2 = 0.0, sigma2 = 0.0;
            for (int k = 0; k < 3; ++k) {
                const double e = kBaseTruth[k] + s.baseline[k] - at->second[static_cast<std::size_t>(k)];
                error2 += e * e;
                sigma2 += s.baselineSigma[k] * s.baselineSigma[k];
                const double own = s.baselineSigma[k] - (s.status != 0 ? kNotZeroSigma : 0.0);
                EXPECT_LE(own, kFixedSigma) << s.secondsOfWeek << " axis " << k << " status " << s.status;
            }
            EXPECT_LE(std::sqrt(error2), 3.0 * std::sqrt(sigma2)) << s.secondsOfWeek;
            worst = std::max(worst, std::sqrt(error2));
        }
        EXPECT_GE(fixed, c.peerFixed);
        std::printf("dynamic rover, %s: %d of 121 delivered fixed (rnx2rtkp %d), worst 3-D error %.4f m\n", c.name,
                    fixed, c.peerFixed, worst);
    }
}

namespace {

constexpr int kEpochs = 300;
constexpr int kDropEpoch = 200;      // from here only the highest satellites are tracked
constexpr int kKept = 4;
constexpr int kSettleEpochs = 60;    // the default stability interval and some
constexpr double kFixedBound = 0.05;  // m per axis

// The kKept satellites highest at the drop epoch (as the base sees them).
std::vector<int> Highest(const sim::ReceiverSimulator& s)
{
    std::vector<std::pair<double, int>> byElevation;
    for (const sim::SatTruth& t : s.Truth(0, kDropEpoch).sats) byElevation.emplace_back(t.elevation, t.sat);
    std::sort(byElevation.rbegin(), byElevation.rend());
    std::vector<int> out;
    for (std::size_t i = 0; i < byElevation.size() && i < static_cast<std::size_t>(kKept); ++i)
        out.push_back(byElevation[i].second);
    return out;
}

} // namespace

// The simulated static pair of the tests' sky at 2 km, tracked whole and then
// only by its four highest satellites, clustered near the zenith: the epochs
// before keep their fixes, and no epoch delivered as fixed lies more than a
// few centimetres from the truth.
TEST(RtkFixedStatusRun, PoorGeometryAtTheEndIsNotDeliveredAsFixed)
{
    sim::ScenarioConfig sc = sim::PublicSky(false);
    sc.interval = 1.0;
    sc.epochs = kEpochs;
    sc.ionosphere = false;
    std::vector<sim::ReceiverConfig> r(2);
    r[0].name = "BASE";
    r[1].name = "ROVR";
    for (int i = 0; i < 3; ++i) r[0].position[i] = r[1].position[i] = testsupport::kStation[i];
    r[1].position[0] += 1200.0;
    r[1].position[1] -= 900.0;
    for (sim::ReceiverConfig& c : r) {
        c.noise.code = 0.3;
        c.noise.phase = 0.003;
    }
    std::vector<int> kept;
    {
        const sim::ReceiverSimulator probe(sc, r);
        kept = Highest(probe);
        ASSERT_EQ(kept.size(), static_cast<std::size_t>(kKept));
        std::vector<int> all;
        for (int k = 0; k < kEpochs; ++k)
            for (const sim::SatTruth& t : probe.Truth(0, k).sats) all.push_back(t.sat);
        std::sort(all.begin(), all.end());
        all.erase(std::unique(all.begin(), all.end()), all.end());
        ASSERT_GE(all.size(), 7u);
        for (int sat : all)
            if (std::find(kept.begin(), kept.end(), sat) == kept.end())
                for (sim::ReceiverConfig& c : r) c.gaps.push_back({sat, kDropEpoch, kEpochs - 1});
    }
    const sim::ReceiverSimulator simulator(sc, r);
    ScratchDir data, ini, work;
    ASSERT_TRUE(simulator.WriteRawSet(0, data.Path(), "BASE1.182"));
    ASSERT_TRUE(simulator.WriteRawSet(1, data.Path(), "ROVR1.182"));
    for (const auto& entry : std::filesystem::directory_iterator(NEP_REFERENCE_INI_DIR))
        std::filesystem::copy_file(entry.path(), std::filesystem::path(ini.Path()) / entry.path().filename());
    testsupport::HostedRun setup{ini.Path(), work.Path(), data.File("BBASE1.182"), data.File("BROVR1.182"),
                                 r[0].position};
    setup.kinematic = true;
    void* object = testsupport::CreateHostedEngine(setup);
    ASSERT_NE(object, nullptr);
    ASSERT_EQ(DGPSProcessThreadProc(object), 1u);
    const double start = sc.start.GetSecOfWeek();
    int delivered = 0, fixedBefore = 0, settledBefore = 0;
    SolutionRecord s{};
    for (int guard = 0; guard < 2 * kEpochs && AsGPSProcessor(object)->GetNextSolution(&s); ++guard) {
        ++delivered;
        const double epoch = (s.secondsOfWeek - start) / sc.interval;
        if (epoch >= kSettleEpochs && epoch < kDropEpoch) {
            ++settledBefore;
            fixedBefore += s.fixed != 0 ? 1 : 0;
        }
        if (s.fixed == 0) continue;
        for (int k = 0; k < 3; ++k)
            EXPECT_LE(std::fabs(s.baseline[k] - (r[1].position[k] - r[0].position[k])), kFixedBound)
                << "epoch " << epoch << " axis " << k << " sigma " << s.baselineSigma[k];
    }
    NepDeleteObject(NEP_DGPS_PROCESSOR, object);
    EXPECT_LT(delivered, 2 * kEpochs);
    EXPECT_EQ(settledBefore, kDropEpoch - kSettleEpochs);
    EXPECT_EQ(fixedBefore, settledBefore);
}

}  // namespace rtk_fixed_status_run_tests
