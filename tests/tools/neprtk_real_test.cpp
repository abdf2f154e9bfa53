// The RTK engine on a real 3.3 km pair (half an hour at 30 s, both antennas
// still), as a host runs it, beside rnx2rtkp's static answer on the same
// files: the static solution's sigmas cover its error, also for each
// quarter hour, and a kinematic run fixes every epoch near that answer; and
// the same with unflagged slips of both carriers written into the rover's
// file.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "nep/gps_processor.h"
#include "nep/nep.h"
#include "support/engine_run_setup.h"
#include "support/rtk_pair_source.h"
#include "support/test_support.h"

namespace tools_neprtk_real_tests {

namespace {

using testsupport::ScratchDir;

// The base file's header position, the run's given base.
constexpr double kBase[3] = {-3978242.4348, 3382841.1715, 3649902.7667};
// rnx2rtkp (Debian rtklib 2.4.3) static, GPS L1+L2, mask 15 degrees, the
// same base, whole half hour: rover antenna minus base antenna, m.
constexpr double kPeerBaseline[3] = {2022.7702, -468.6300, 2610.2889};
constexpr int kWeek = 1316;
constexpr double kFirstHalfEnd = 519270.0;     // 00:14:30
constexpr double kSecondHalfStart = 519300.0;  // 00:15:00
constexpr int kEpochs = 60;

struct Pair {
    Pair()
    {
        const std::string nav = testsupport::DataFile("rtk_real_nav.05n");
        base = testsupport::ConvertRinexToRawSet(testsupport::DataFile("rtk_real_base_3040.05o"), nav, dir.File("b"));
        rover =
            testsupport::ConvertRinexToRawSet(testsupport::DataFile("rtk_real_rover_0759.05o"), nav, dir.File("r"));
        for (const auto& entry : std::filesystem::directory_iterator(NEP_REFERENCE_INI_DIR))
            std::filesystem::copy_file(entry.path(), std::filesystem::path(ini.File(entry.path().filename().string())));
    }
    ScratchDir dir, ini;
    std::string base, rover;
};

const Pair& RealPair()
{
    static const Pair pair;
    return pair;
}

std::vector<SolutionRecord> RunPair(bool kinematic, double from, double to, const std::string& rover = "")
{
    const Pair& p = RealPair();
    ScratchDir work;
    testsupport::HostedRun setup{p.ini.Path(), work.Path(), p.base, rover.empty() ? p.rover : rover, kBase};
    setup.kinematic = kinematic;
    setup.mask = 15;
    std::vector<SolutionRecord> out;
    void* object = testsupport::CreateHostedEngine(setup);
    if (object == nullptr) return out;
    GPSProcessor* engine = AsGPSProcessor(object);
    if (from > 0.0) engine->SetStartTime(kWeek, from);
    if (to > 0.0) engine->SetEndTime(kWeek, to);
    if (DGPSProcessThreadProc(object) == 1) {
        SolutionRecord r{};
        for (int guard = 0; guard < 10 * kEpochs && engine->GetNextSolution(&r); ++guard) out.push_back(r);
    }
    NepDeleteObject(NEP_DGPS_PROCESSOR, object);
    return out;
}

// Whole cycles added to one satellite's carriers from one epoch (0-based)
// on, with no loss-of-lock flag, as a receiver leaves a short outage it did
// not notice.
struct Slip {
    const char* satellite;  // as the file's epoch lines write it
    int epoch;
    int l1, l2;             // cycles
};

// The rover's RINEX 2 text with the slip written into its L1 and L2 fields.
std::string SlippedRover(const Slip& slip)
{
    const std::vector<std::string> lines =
        testsupport::ReadLines(testsupport::DataFile("rtk_real_rover_0759.05o"));
    std::ostringstream out;
    std::vector<std::string> types;
    std::size_t i = 0;
    for (; i < lines.size(); ++i) {
        out << lines[i] << '\n';
        if (lines[i].find("# / TYPES OF OBSERV") != std::string::npos) {
            std::istringstream words(lines[i].substr(6, 54));
            for (std::string w; words >> w;) types.push_back(w);
        }
        if (lines[i].find("END OF HEADER") != std::string::npos) break;
    }
    int epoch = -1;
    for (++i; i < lines.size(); ++i) {
        const std::string& head = lines[i];
        out << head << '\n';
        if (head.size() < 32) continue;
        ++epoch;
        const int count = std::stoi(head.substr(29, 3));
        std::string sats = head.substr(32);
        while (static_cast<int>(sats.size()) < 3 * count && i + 1 < lines.size()) {
            out << lines[++i] << '\n';
            sats += lines[i].substr(32);
        }
        for (int k = 0; k < count && i + 1 < lines.size(); ++k) {
            std::string record = lines[++i];
            if (sats.substr(3 * k, 3) == slip.satellite && epoch >= slip.epoch) {
                record.resize(std::max<std::size_t>(record.size(), 16 * types.size()), ' ');
                for (std::size_t t = 0; t < types.size(); ++t) {
                    const int cycles = types[t] == "L1" ? slip.l1 : types[t] == "L2" ? slip.l2 : 0;
                    const std::string field = record.substr(16 * t, 14);
                    if (cycles == 0 || field.find_first_not_of(' ') == std::string::npos) continue;
                    char text[32];
                    std::snprintf(text, sizeof text, "%14.3f", std::stod(field) + cycles);
                    record.replace(16 * t, 14, text);
                }
            }
            out << record << '\n';
        }
    }
    return out.str();
}

} // namespace

// One averaged solution per span; each axis within three of its sigmas of
// the peer's answer, and the two quarter hours within three sigmas of their
// difference.
TEST(NeprtkRealPair, StaticSigmasCoverTheError)
{
    ASSERT_NE(RealPair().rover, "");
    struct Case {
        const char* name;
        double from, to;
    };
    const Case cases[] = {{"half hour", 0.0, 0.0}, {"first quarter", 0.0, kFirstHalfEnd},
                          {"second quarter", kSecondHalfStart, 0.0}};
    std::vector<SolutionRecord> got;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<SolutionRecord> s = RunPair(false, c.from, c.to);
        ASSERT_EQ(s.size(), 1u);
        EXPECT_NE(s[0].fixed, 0);
        for (int k = 0; k < 3; ++k) {
            EXPECT_GT(s[0].baselineSigma[k], 0.0) << k;
            EXPECT_LE(std::fabs(s[0].baseline[k] - kPeerBaseline[k]), 3.0 * s[0].baselineSigma[k]) << "axis " << k;
        }
        std::printf("real pair static, %s: error %.4f %.4f %.4f m, sigma %.4f %.4f %.4f m, %d epochs\n", c.name,
                    s[0].baseline[0] - kPeerBaseline[0], s[0].baseline[1] - kPeerBaseline[1],
                    s[0].baseline[2] - kPeerBaseline[2], s[0].baselineSigma[0], s[0].baselineSigma[1],
                    s[0].baselineSigma[2], static_cast<int>(s[0].averagedEpochs));
        got.push_back(s[0]);
    }
    for (int k = 0; k < 3; ++k) {
        const double d = got[1].baseline[k] - got[2].baseline[k];
        EXPECT_LE(std::fabs(d), 3.0 * std::hypot(got[1].baselineSigma[k], got[2].baselineSigma[k])) << "axis " << k;
    }
}

// rnx2rtkp kinematic on the same files fixes 60 of 60 epochs.  Every epoch
// the engine delivers as fixed lies within 5 cm of the static answer.
TEST(NeprtkRealPair, KinematicFixesEveryEpochNearTheStaticAnswer)
{
    ASSERT_NE(RealPair().rover, "");
    const std::vector<SolutionRecord> s = RunPair(true, 0.0, 0.0);
    ASSERT_EQ(s.size(), static_cast<std::size_t>(kEpochs));
    int fixed = 0;
    double worst = 0.0, sum2 = 0.0;
    for (const SolutionRecord& r : s) {
        if (r.fixed == 0) continue;
        ++fixed;
        const double e = std::hypot(r.baseline[0] - kPeerBaseline[0], r.baseline[1] - kPeerBaseline[1],
                                    r.baseline[2] - kPeerBaseline[2]);
        EXPECT_LE(e, 0.05) << r.secondsOfWeek;
        worst = std::max(worst, e);
        sum2 += e * e;
    }
    EXPECT_EQ(fixed, kEpochs);
    std::printf("real pair kinematic: %d of %d fixed (rnx2rtkp 60), 3-D error RMS %.4f m, worst %.4f m\n", fixed,
                kEpochs, fixed > 0 ? std::sqrt(sum2 / fixed) : 0.0, worst);
}

namespace {

// The rover slipped by `slip`, kinematic and static: no fixed epoch more
// than 5 cm from rnx2rtkp's static answer and at least half the epochs after
// the slip fixed again; static, fixed and each axis within three of its
// sigmas of that answer.
void CheckSlippedRun(const Slip& slip)
{
    const std::string nav = testsupport::DataFile("rtk_real_nav.05n");
    const double firstTow = 518400.0;  // 2005-04-02 00:00:00
    SCOPED_TRACE(std::string(slip.satellite) + " from epoch " + std::to_string(slip.epoch));
    ScratchDir dir;
    const std::string obs = dir.File("rtk_real_rover_0759.05o");
    const std::string text = SlippedRover(slip);
    ASSERT_NE(text, testsupport::ReadWhole(testsupport::DataFile("rtk_real_rover_0759.05o")));
    std::ofstream(obs, std::ios::binary) << text;
    const std::string rover = testsupport::ConvertRinexToRawSet(obs, nav, dir.File("r"));
    ASSERT_NE(rover, "");

    const std::vector<SolutionRecord> kinematic = RunPair(true, 0.0, 0.0, rover);
    ASSERT_EQ(kinematic.size(), static_cast<std::size_t>(kEpochs));
    int fixed = 0, after = 0, fixedAfter = 0;
    for (const SolutionRecord& r : kinematic) {
        const bool later = r.secondsOfWeek >= firstTow + 30.0 * slip.epoch;
        after += later ? 1 : 0;
        if (r.fixed == 0) continue;
        ++fixed;
        fixedAfter += later ? 1 : 0;
        const double e = std::hypot(r.baseline[0] - kPeerBaseline[0], r.baseline[1] - kPeerBaseline[1],
                                    r.baseline[2] - kPeerBaseline[2]);
        EXPECT_LE(e, 0.05) << r.secondsOfWeek;
    }
    EXPECT_GE(2 * fixedAfter, after);

    const std::vector<SolutionRecord> s = RunPair(false, 0.0, 0.0, rover);
    ASSERT_EQ(s.size(), 1u);
    EXPECT_NE(s[0].fixed, 0);
    double worst = 0.0;
    for (int k = 0; k < 3; ++k) {
        const double e = std::fabs(s[0].baseline[k] - kPeerBaseline[k]);
        EXPECT_LE(e, 3.0 * s[0].baselineSigma[k]) << "axis " << k;
        if (s[0].baselineSigma[k] > 0.0) worst = std::max(worst, e / s[0].baselineSigma[k]);
    }
    std::printf("real pair, %s slipped (%d, %d) from epoch %d: kinematic %d of %d fixed, %d of %d after; "
                "static worst axis %.1f sigmas\n",
                slip.satellite, slip.l1, slip.l2, slip.epoch, fixed, kEpochs, fixedAfter, after, worst);
}

} // namespace

// Unflagged slips of both carriers by whole cycles (one cycle on each moves
// the wide-lane not at all and the geometry-free combination by 5.4 cm), at
// satellites and times where they once made wrong fixes.  (rnx2rtkp on the
// same slips: tests/data/README.md.)
TEST(NeprtkRealPair, SlipsOfBothCarriersMakeNoWrongFix)
{
    ASSERT_NE(RealPair().rover, "");
    const Slip slips[] = {{"G11", 10, 1, 1}, {"G11", 40, 1, 1}, {"G19", 30, 1, 1}, {"G19", 40, 1, 1},
                          {"G20", 20, 1, 1}, {"G20", 40, 1, 1}, {"G 7", 40, 1, 1}, {"G24", 50, -1, -1}};
    for (const Slip& slip : slips) CheckSlippedRun(slip);
}

// Slips whose cycles on the two carriers nearly keep the geometry-free
// combination ((9, 7) moves it by 0.017 cycles, (4, 3) by 0.15, (5, 4) by
// 0.13): the fixed solution's carrier residuals show them.  Cases where they
// once made wrong fixes of up to 90 cm.
TEST(NeprtkRealPair, SlipsTheGeometryFreeCombinationHidesMakeNoWrongFix)
{
    ASSERT_NE(RealPair().rover, "");
    const Slip slips[] = {{"G 7", 10, 9, 7}, {"G11", 20, 9, 7}, {"G24", 10, 9, 7}, {"G20", 30, 5, 4},
                          {"G 7", 20, 4, 3}};
    for (const Slip& slip : slips) CheckSlippedRun(slip);
}

}  // namespace tools_neprtk_real_tests
