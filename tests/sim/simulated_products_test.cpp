// The simulator's SP3 and RINEX clock files read back by the product readers:
// the store's precise answers must reproduce the orbits and clocks the
// observations were made from.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>

#include "foundation/ephemeris_store.h"
#include "support/receiver_simulator.h"
#include "support/test_support.h"

namespace sim_simulated_products_tests {

namespace fs = std::filesystem;

namespace {

constexpr double kStation[3] = {-3978241.958, 3382840.234, 3649900.853};

struct Sky {
    const char* name;
    bool glonass;
};

class SimulatedProducts : public ::testing::TestWithParam<Sky> {};

TEST_P(SimulatedProducts, StorePreciseAnswersMatchTheSimulatedOrbits)
{
    sim::ScenarioConfig s = sim::PublicSky(GetParam().glonass);
    s.epochs = 120;
    s.interval = 30.0;
    s.oneRecordPerSatellite = true;
    sim::ReceiverConfig rc;
    for (int i = 0; i < 3; ++i) rc.position[i] = kStation[i];
    const sim::ReceiverSimulator simulator(s, {rc});

    const testsupport::ScratchDir scratch;
    const fs::path folder = scratch.Path();
    ASSERT_TRUE(simulator.WriteProducts(folder.string(), "sim"));
    ASSERT_TRUE(fs::exists(folder / "sim.sp3"));
    ASSERT_TRUE(fs::exists(folder / "sim.clk"));

    EphemerisStore store;
    for (const auto& r : s.navigation) store.AddEphemeris(&r);
    ASSERT_TRUE(store.LoadPreciseProducts(folder.string().c_str(), kPreciseSp3Clock));
    ASSERT_EQ(store.GetPreciseKind(), kPreciseSp3Clock);
    ProductEvent event;
    EXPECT_FALSE(store.GetFirstEvent(&event)) << "event " << event.code << " sat " << event.sat;

    const double span = (s.epochs - 1) * s.interval;
    int checked = 0;
    double worstPosition = 0.0, worstClock = 0.0;
    for (int sat = 1; sat <= 64; ++sat) {
        double p0[3], v0[3], c0;
        if (!simulator.SatelliteState(sat, s.start + 0.5 * span, p0, v0, &c0)) continue;
        // Off the grids of both files.
        for (double dt = 17.3; dt < span; dt += 211.7) {
            const GpsTime t = s.start + dt;
            Xyz p;
            double clock = 0.0;
            int source = -1, issue = kPreciseIssue;
            ASSERT_TRUE(store.GetSatPosition(sat, t, &p, nullptr, &clock, nullptr, &source, &issue, false, nullptr,
                                             nullptr));
            ASSERT_EQ(source, kSourcePreciseOrbitClock) << "sat " << sat << " at " << dt;
            // The precise orbit is asked at the signal time less the clock.
            double truth[3], v[3], truthClock;
            ASSERT_TRUE(simulator.SatelliteState(sat, t - clock, truth, v, &truthClock));
            const double d = std::hypot(p.x - truth[0], p.y - truth[1], p.z - truth[2]);
            ASSERT_TRUE(simulator.SatelliteState(sat, t, truth, v, &truthClock));
            EXPECT_LT(d, 1e-3) << "sat " << sat << " at " << dt;
            EXPECT_NEAR(clock, truthClock, 1e-11) << "sat " << sat << " at " << dt;
            worstPosition = std::max(worstPosition, d);
            worstClock = std::max(worstClock, std::fabs(clock - truthClock));
            ++checked;
        }
    }
    EXPECT_GT(checked, 100);
    std::printf("%s: %d answers, position within %.2f mm, clock within %.4f ns\n", GetParam().name, checked,
                worstPosition * 1e3, worstClock * 1e9);
}

// The troposphere scale moves the truth and the observations alike, and the
// zenith delay of the truth maps to every slant delay.
TEST(SimulatedTroposphere, ScaleAndZenithDelay)
{
    sim::ScenarioConfig s = sim::PublicSky(false);
    s.epochs = 3;
    s.ionosphere = false;
    sim::ReceiverConfig rc;
    for (int i = 0; i < 3; ++i) rc.position[i] = kStation[i];
    const sim::ReceiverSimulator standard(s, {rc});
    s.tropoScale = 1.4;
    const sim::ReceiverSimulator scaled(s, {rc});
    int high = 0;
    for (int k = 0; k < s.epochs; ++k) {
        const sim::EpochTruth& a = standard.Truth(0, k);
        const sim::EpochTruth& b = scaled.Truth(0, k);
        EXPECT_GT(a.zenithDelay, 2.0);
        EXPECT_LT(a.zenithDelay, 2.6);
        EXPECT_NEAR(b.zenithDelay, 1.4 * a.zenithDelay, 1e-9);
        ObsEpoch ea, eb;
        standard.FillEpoch(0, k, &ea);
        scaled.FillEpoch(0, k, &eb);
        ASSERT_EQ(a.sats.size(), b.sats.size());
        for (std::size_t i = 0; i < a.sats.size(); ++i) {
            const sim::SatTruth& sa = a.sats[i];
            EXPECT_NEAR(b.sats[i].tropo, 1.4 * sa.tropo, 1e-9);
            const double codeA = ea.FindSat(sa.sat)->FindObs("1C")->codeTime * sim::kC;
            const double codeB = eb.FindSat(sa.sat)->FindObs("1C")->codeTime * sim::kC;
            EXPECT_NEAR(codeB - codeA, 0.4 * sa.tropo, 1e-6) << "sat " << sa.sat;
            // Near the zenith the slant delay is the zenith delay over sin(el).
            if (sa.elevation > 70.0) {
                EXPECT_NEAR(sa.tropo * std::sin(sa.elevation * 3.141592653589793 / 180.0), a.zenithDelay,
                            0.01 * a.zenithDelay);
                ++high;
            }
        }
    }
    EXPECT_GT(high, 0);
}

// GPS only: a GLONASS broadcast orbit integrated over the interpolation
// margin changes its step count with the interval, a step of centimetres to
// decimetres that no 5-minute grid can carry.
INSTANTIATE_TEST_SUITE_P(Skies, SimulatedProducts, ::testing::Values(Sky{"gps", false}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace

}  // namespace sim_simulated_products_tests
