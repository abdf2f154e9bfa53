// The fixed flag of the delivered solutions against the truth: a kinematic
// run of the simulated dynamic rover, whole and with the rover left with
// three satellites for its last seven epochs, where the ambiguities held for
// the satellites out of view must not pass the epochs off as fixed.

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
#include <vector>

#include "nep/gps_processor.h"
#include "nep/nep.h"
#include "support/engine_run_setup.h"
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

}  // namespace rtk_fixed_status_run_tests
