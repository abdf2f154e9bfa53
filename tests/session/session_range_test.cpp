#include "session/session_range.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "support/raw_set_builder.h"
#include "support/receiver_simulator.h"

namespace session_session_range_tests {

namespace {

constexpr double kOmegaOverC = 7.2921151467e-5 / 299792458.0;

// The simulator's truth range is its own light-time solution with the
// satellite rotated by the Earth's turn during the flight; the satellite
// position it reports is the one at transmission, unrotated.
TEST(SessionRange, EqualsTheSimulatorsLightTimeRange)
{
    for (bool glonass : {false, true}) {
        sim::ScenarioConfig sky = sim::PublicSky(glonass);
        sky.interval = 900.0;
        sky.epochs = 4;
        sim::ReceiverConfig still;
        std::copy(testsupport::kStation, testsupport::kStation + 3, still.position);
        sim::ReceiverConfig far = still;
        far.position[0] = 4157177.066, far.position[1] = 671230.477, far.position[2] = 4774767.031;
        const sim::ReceiverSimulator simulator(sky, {still, far});

        int sats = 0;
        double largestMiss = 0.0;
        for (int r = 0; r < simulator.ReceiverCount(); ++r)
            for (int k = 0; k < simulator.EpochCount(); ++k) {
                const sim::EpochTruth& truth = simulator.Truth(r, k);
                for (const sim::SatTruth& sat : truth.sats) {
                    const double* s = sat.satPosition;
                    const double* p = truth.position;
                    EXPECT_NEAR(SessionRange(s, p), sat.range, 1e-3) << glonass << r << k << " sat " << sat.sat;
                    // The opposite sign of the rotation term.
                    const double dx = s[0] - p[0], dy = s[1] - p[1], dz = s[2] - p[2];
                    const double flipped =
                        std::sqrt(dx * dx + dy * dy + dz * dz) + (p[0] * s[1] - s[0] * p[1]) * kOmegaOverC;
                    largestMiss = std::max(largestMiss, std::fabs(flipped - sat.range));
                    ++sats;
                }
            }
        EXPECT_GE(sats, 40);
        EXPECT_GT(largestMiss, 10.0) << glonass;
    }
}

} // namespace

}  // namespace session_session_range_tests
