// A receiver that keeps its clock within half a millisecond by whole
// millisecond steps: the PPP engine's repair moves its filter clock and its
// clock term by the step.

#include <algorithm>
#include <cmath>
#include <vector>

#include "ppp/ppp_fixture.h"
#include "ppp/ppp_station.h"
#include "support/receiver_simulator.h"

namespace ppp_ppp_clock_jump_tests {

namespace {

// Drives CorrectClockJumpPpp with code residuals from a simulated fixed receiver and compares each
// result with the step found in the simulator's true clocks. The filter and the station live
// through the whole loop, so corrections accumulate and the test compares changes per epoch, not
// totals.
constexpr double kStation[3] = {-3978241.958, 3382840.234, 3649900.853};

class PppClockJump : public PppTest {};

} // namespace

TEST_F(PppClockJump, MillisecondStepsMoveClockStateAndTerm)
{
    sim::ScenarioConfig s = sim::PublicSky(false);
    s.epochs = 12;
    s.phaseWindUp = true;
    sim::ReceiverConfig rc;
    for (int i = 0; i < 3; ++i) rc.position[i] = kStation[i];
    // The offset starts 0.01 ms below half a millisecond; a drift of 1e-7 covers that in 100 s.
    rc.clockOffset = 0.49e-3;
    rc.clockDrift = 1e-7;
    rc.millisecondJumps = true;
    const sim::ReceiverSimulator simulator(s, {rc});

    RtkFilterPpp filter(&ws);
    KalmanFilterPpp& kf = filter.kalman;
    kf.SetPosClock(kStation[0], kStation[1], kStation[2], 1.0, 1.0, 1.0, 1000.0, 0.0);
    const int ci = kf.ClockIndex();
    // The index is cast to an unsigned type below, so a negative one must stop the test here.
    ASSERT_GE(ci, 0);
    PppStation station;
    station.clock = 1000.0;

    int jumps = 0;
    // Starts at 1 because every epoch needs the clock of the one before.
    for (int k = 1; k < s.epochs; ++k) {
        const sim::EpochTruth& before = simulator.Truth(0, k - 1);
        const sim::EpochTruth& now = simulator.Truth(0, k);
        ObsEpoch epoch;
        simulator.FillEpoch(0, k, &epoch);
        // Code less its model with the last epoch's receiver clock.
        std::vector<double> residuals;
        for (const sim::SatTruth& t : now.sats) {
            const double code = epoch.FindSat(t.sat)->FindObs("1C")->codeTime * sim::kC;
            // Taking off the previous clock leaves only its change: about 299792 m in every
            // residual for a one millisecond step, otherwise just the small drift.
            residuals.push_back(code - (t.range - sim::kC * t.satClock + t.tropo + t.ionoL1) - sim::kC * before.clock);
        }
        // Rounding to whole milliseconds drops the drift between epochs.
        const int expected = static_cast<int>(std::lround((now.clock - before.clock) * 1e3));
        const double stateBefore = kf.x[static_cast<std::uint16_t>(ci)];
        const double clockBefore = station.clock;
        trace.clear();
        const int got = CorrectClockJumpPpp(filter, station, residuals.data(), static_cast<int>(residuals.size()));
        EXPECT_EQ(got, expected) << "epoch " << k;
        // One millisecond is 1575420 L1 cycles in the filter state, but 299792.458 m in the
        // station's clock term.
        EXPECT_NEAR(kf.x[static_cast<std::uint16_t>(ci)] - stateBefore, expected * 1575420.0, 1e-6);
        EXPECT_NEAR(station.clock - clockBefore, expected * 299792.458, 1e-9);
        if (expected != 0) {
            ++jumps;
            const std::string line = "\r\n[" + std::to_string(expected) + " milisecond correction detected]";
            EXPECT_EQ(trace, line);
        } else {
            EXPECT_TRUE(trace.empty()) << trace;
        }
    }
    // Without a single jump the loop would pass while testing no repair.
    EXPECT_GE(jumps, 1);
}

}  // namespace ppp_ppp_clock_jump_tests
