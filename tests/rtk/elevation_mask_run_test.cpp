// The host's elevation mask decides which low satellites a run uses, also
// below the input's own default of 10 degrees: a simulated pair with
// satellites between 5 and 10 degrees, run with masks of 5 and 15.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "nep/gps_processor.h"
#include "nep/nep.h"
#include "support/engine_run_setup.h"
#include "support/raw_set_builder.h"  // kStation
#include "support/receiver_simulator.h"
#include "support/test_support.h"

namespace rtk_elevation_mask_run_tests {

namespace {

using testsupport::ScratchDir;

constexpr int kEpochs = 30;
// Truth elevations this close to a mask are left out of the scenario, so
// that the engine's own elevations fall on the same side.
constexpr double kMargin = 0.5;  // degrees

// Lowest elevation over both receivers and all epochs, per satellite seen
// in every epoch of both.
std::map<int, double> LowestElevations(const sim::ReceiverSimulator& s)
{
    std::map<int, int> seen;
    std::map<int, double> lowest;
    for (int k = 0; k < s.EpochCount(); ++k)
        for (int r = 0; r < 2; ++r)
            for (const sim::SatTruth& t : s.Truth(r, k).sats) {
                ++seen[t.sat];
                lowest[t.sat] = seen[t.sat] == 1 ? t.elevation : std::min(lowest[t.sat], t.elevation);
            }
    std::map<int, double> out;
    for (const auto& [sat, n] : seen)
        if (n == 2 * s.EpochCount()) out[sat] = lowest[sat];
    return out;
}

bool NearAMask(const sim::ReceiverSimulator& s)
{
    for (int k = 0; k < s.EpochCount(); ++k)
        for (int r = 0; r < 2; ++r)
            for (const sim::SatTruth& t : s.Truth(r, k).sats)
                for (double mask : {5.0, 15.0})
                    if (std::abs(t.elevation - mask) < kMargin) return true;
    return false;
}

int CountAbove(const std::map<int, double>& lowest, double mask)
{
    return static_cast<int>(std::count_if(lowest.begin(), lowest.end(), [&](const auto& e) { return e.second > mask; }));
}

// The largest satellite count of the delivered solutions; -1 when the run
// failed or delivered nothing.
int MostSatellitesUsed(const testsupport::HostedRun& setup)
{
    void* object = testsupport::CreateHostedEngine(setup);
    if (object == nullptr) return -1;
    GPSProcessor* engine = AsGPSProcessor(object);
    int most = -1;
    if (DGPSProcessThreadProc(object) == 1) {
        SolutionRecord r{};
        for (int guard = 0; guard < 10 * kEpochs && engine->GetNextSolution(&r); ++guard)
            most = std::max(most, static_cast<int>(r.satellites));
    }
    NepDeleteObject(NEP_DGPS_PROCESSOR, object);
    return most;
}

} // namespace

TEST(ElevationMaskRun, HostMaskBelowTenBringsLowSatellitesIn)
{
    sim::ScenarioConfig sc = sim::PublicSky(false);
    sc.interval = 1.0;
    sc.epochs = kEpochs;
    sc.ionosphere = false;
    std::vector<sim::ReceiverConfig> r(2);
    r[0].name = "BASE";
    r[1].name = "ROVR";
    for (int i = 0; i < 3; ++i) r[0].position[i] = r[1].position[i] = testsupport::kStation[i];
    r[1].position[2] += 50.0;
    for (sim::ReceiverConfig& c : r) {
        c.elevationMask = 0.0;
        c.noise.code = 0.3;
        c.noise.phase = 0.001;
    }
    // The first start, in steps of ten minutes, with a satellite between 5
    // and 10 degrees all along and none near either mask.
    const GpsTime first = sc.start;
    constexpr int kTries = 36;
    int tries = 0;
    std::map<int, double> lowest;
    for (; tries < kTries; ++tries) {
        sc.start = first + 600.0 * tries;
        sim::ReceiverSimulator probe(sc, r);
        lowest = LowestElevations(probe);
        if (!NearAMask(probe) && CountAbove(lowest, 5.0) > CountAbove(lowest, 10.0)) break;
    }
    ASSERT_LT(tries, kTries) << "no start with a satellite between 5 and 10 degrees";

    sim::ReceiverSimulator simulator(sc, r);
    ScratchDir data, ini;
    ASSERT_TRUE(simulator.WriteRawSet(0, data.Path(), "BASE1.182"));
    ASSERT_TRUE(simulator.WriteRawSet(1, data.Path(), "ROVR1.182"));
    for (const auto& entry : std::filesystem::directory_iterator(NEP_REFERENCE_INI_DIR))
        std::filesystem::copy_file(entry.path(), std::filesystem::path(ini.Path()) / entry.path().filename());
    struct Case {
        int mask;
        int expected;  // satellites above the mask at both receivers
    };
    const Case cases[] = {{5, CountAbove(lowest, 5.0)}, {15, CountAbove(lowest, 15.0)}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mask);
        ScratchDir work;
        testsupport::HostedRun setup{ini.Path(), work.Path(), data.File("BBASE1.182"), data.File("BROVR1.182"),
                                     r[0].position};
        setup.mask = c.mask;
        EXPECT_EQ(MostSatellitesUsed(setup), c.expected);
    }
}

}  // namespace rtk_elevation_mask_run_tests
