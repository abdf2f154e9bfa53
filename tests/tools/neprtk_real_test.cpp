// The RTK engine on a real 3.3 km pair (half an hour at 30 s, both antennas
// still), as a host runs it, beside rnx2rtkp's static answer on the same
// files: a kinematic run fixes every epoch near that answer.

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
