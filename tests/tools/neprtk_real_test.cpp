// The RTK engine on a real 3.3 km pair (half an hour at 30 s, both antennas
// still), as a host runs it, beside rnx2rtkp's static answer on the same
// files: the static solution's sigmas cover its error, also for each
// quarter hour, and a kinematic run fixes every epoch near that answer.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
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

std::vector<SolutionRecord> RunPair(bool kinematic, double from, double to)
{
    const Pair& p = RealPair();
    ScratchDir work;
    testsupport::HostedRun setup{p.ini.Path(), work.Path(), p.base, p.rover, kBase};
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

}  // namespace tools_neprtk_real_tests
