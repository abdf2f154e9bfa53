// The rover's code position relative to the base and the start of the
// filter's position and clock states.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "filter/filter_fixture.h"
#include "rtk/base_station.h"
#include "rtk/rover_state.h"
#include "rtk/rtk_filter.h"
#include "support/synthetic_sky.h"

namespace rtk_rover_init_tests {

namespace {

// The L1 wavelength, about 0.1903 m. The filter keeps position and clock in cycles, so the tests
// multiply states by it to compare them in metres.
constexpr double kLambda1 = 299792458.0 / 1575.42e6;

// Sets up a base station at a given position and a RoverState that starts the states of a separate
// RtkFilter. Tests call Pair() to simulate both receivers, run Initialize() and then compare the
// rover's fields with the filter's states. Trace output is collected in trace_.
class RoverInitTest : public FilterTest {
protected:
    void SetUp() override
    {
        FilterTest::SetUp();
        // The lambda captures nothing and reaches the string through ctx, so traceContext must
        // point to trace_ before anything is traced.
        Workspace().traceSink = [](void* ctx, const char* text) { static_cast<std::string*>(ctx)->append(text); };
        Workspace().traceContext = &trace_;
        sky::Station(35.7, 139.5, 60.0, basePos_);
        station_.SetPosition(basePos_[0], basePos_[1], basePos_[2], BaseStation::kSourceGiven, nullptr, 0);
        filter_ = std::make_unique<RtkFilter>();
        rover_ = std::make_unique<RoverState>(filter_.get());
    }
    void TearDown() override
    {
        // The rover was given a raw pointer to the filter, so it is destroyed first. The sink is
        // removed afterwards because trace_ ends with the fixture.
        rover_.reset();
        filter_.reset();
        Workspace().traceSink = nullptr;
        FilterTest::TearDown();
    }

    // Both receivers see the same satellites and the base's clock term is fixed at 2500 m. A
    // differential solution therefore gives roverClock - 2500 as its clock: -400 comes out as
    // -2900.
    void Pair(const double roverPos[3], double roverClock)
    {
        base_ = sky::Block(sky::GpsSky(), basePos_, basePos_, 2500.0);
        roverBlock_ = sky::Block(sky::GpsSky(), basePos_, roverPos, roverClock);
    }

    // The filter's position covariance (cycles²) and R·diag(var)·Rᵀ/λ1²
    // written from the north, east and up vectors at the rover.
    void ExpectCovariance(const double var[3], const double roverPos[3])
    {
        double llh[3];
        EcefToGeodeticWgs84(roverPos, llh);
        const double sp = std::sin(llh[0]), cp = std::cos(llh[0]), sl = std::sin(llh[1]), cl = std::cos(llh[1]);
        // The rows are the north, east and up unit vectors in ECEF coordinates, so axes[a][i] is
        // the i-th ECEF component of axis a.
        const double axes[3][3] = {{-sp * cl, -sp * sl, cp}, {-sl, cl, 0.0}, {cp * cl, cp * sl, sp}};
        const KalmanFilter& k = filter_->kalman;
        const int pc = k.PositionIndex();
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j <= i; ++j) {
                double expected = 0.0;
                // Rotates the variances from the local axes into ECEF. With three equal variances
                // the sum is a multiple of the identity and the axes do not matter; unequal ones
                // are needed to notice a swapped axis.
                for (int a = 0; a < 3; ++a) expected += var[a] * axes[a][i] * axes[a][j];
                expected /= kLambda1 * kLambda1;
                // Only the lower triangle is compared, as the matrix is symmetric. The tolerance
                // corresponds to 1e-5 m², converted to cycles² like the expected value.
                EXPECT_NEAR(k.P.Get(static_cast<std::uint16_t>(pc + i), static_cast<std::uint16_t>(pc + j)), expected,
                            1e-9 * 1e4 / (kLambda1 * kLambda1))
                    << i << "," << j;
            }
    }

    std::string trace_;
    double basePos_[3];
    BaseStation station_;
    std::unique_ptr<RtkFilter> filter_;
    std::unique_ptr<RoverState> rover_;
    EpochBlock base_, roverBlock_;
};

TEST_F(RoverInitTest, CodeSolutionStartsThePositionStates)
{
    const double roverPos[3] = {basePos_[0] - 2100.0, basePos_[1] + 1500.0, basePos_[2] + 700.0};
    Pair(roverPos, -400.0);
    // Starts as true so that the false expected below must have been written by Initialize(). The
    // first epoch has no earlier solution to measure a displacement from.
    bool displacementValid = true;
    ASSERT_TRUE(rover_->Initialize(0, base_, roverBlock_, station_, 5, &displacementValid, nullptr));
    EXPECT_FALSE(displacementValid);
    EXPECT_EQ(rover_->positionAvailable, 1);
    EXPECT_EQ(rover_->position.valid, 1);
    EXPECT_NEAR(rover_->baseline[0], -2100.0, 1e-3);
    EXPECT_NEAR(rover_->baseline[1], 1500.0, 1e-3);
    EXPECT_NEAR(rover_->baseline[2], 700.0, 1e-3);
    EXPECT_NEAR(rover_->clock, -2900.0, 1e-3);
    EXPECT_NEAR(rover_->position.x, roverPos[0], 1e-3);
    const KalmanFilter& k = filter_->kalman;
    const int pc = k.PositionIndex();
    EXPECT_NEAR(k.x[static_cast<std::uint16_t>(pc)] * kLambda1, -2100.0, 1e-3);
    // The clock state follows the three position states. It holds the differential clock in
    // cycles: (-400 - 2500) / λ1.
    EXPECT_NEAR(k.x[static_cast<std::uint16_t>(pc + 3)] * kLambda1, -2900.0, 1e-3);
    // In m²: a start from code gets a standard deviation of 100 m on each axis.
    const double var[3] = {1e4, 1e4, 1e4};
    ExpectCovariance(var, roverPos);

    // Once available, later epochs refresh the code solution only.
    const double moved[3] = {roverPos[0] + 30.0, roverPos[1], roverPos[2]};
    Pair(moved, -400.0);
    ASSERT_TRUE(rover_->Initialize(0, base_, roverBlock_, station_, 5, &displacementValid, nullptr));
    // The rover has moved 30 m, yet baseline and filter state stay at -2100. Restarting them at
    // each epoch would throw away what the filter has estimated since.
    EXPECT_NEAR(rover_->baseline[0], -2100.0, 1e-3);
    EXPECT_NEAR(k.x[static_cast<std::uint16_t>(pc)] * kLambda1, -2100.0, 1e-3);
}

// Too few rover satellites for a differential solution: the base's own code
// places the rover at the base with the base's clock.
TEST_F(RoverInitTest, WithoutRoverCodeTheBaseOwnSolutionIsTaken)
{
    const double roverPos[3] = {basePos_[0] + 500.0, basePos_[1], basePos_[2]};
    Pair(roverPos, -400.0);
    roverBlock_.code1Set.Clear();
    roverBlock_.code2Set.Clear();
    // Three satellites cannot determine three coordinates and a clock, which takes four.
    for (int slot : {0, 3, 7}) roverBlock_.code1Set.Set(static_cast<std::uint16_t>(slot));
    ASSERT_TRUE(rover_->Initialize(0, base_, roverBlock_, station_, 5, nullptr, nullptr));
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(rover_->baseline[i], 0.0, 1e-3);
    // This is the base's own clock of 2500, not the difference of -2900 that the two receivers
    // would give together.
    EXPECT_NEAR(rover_->clock, 2500.0, 1e-3);
}

TEST_F(RoverInitTest, NoCodeSolutionAndNoKnownBaselineStartsNothing)
{
    const double roverPos[3] = {basePos_[0] + 500.0, basePos_[1], basePos_[2]};
    Pair(roverPos, 0.0);
    // Without base code there is neither a difference to form nor a base solution to fall back on,
    // although the rover's own code is complete.
    base_.code1Set.Clear();
    base_.code2Set.Clear();
    EXPECT_FALSE(rover_->Initialize(0, base_, roverBlock_, station_, 5, nullptr, nullptr));
    EXPECT_EQ(rover_->positionAvailable, 0);

    // Fewer satellites than the minimum: a solution, but no start either.
    Pair(roverPos, 0.0);
    // Pair() has restored the base's code sets, so the minimum of 9 is the sole obstacle; the same
    // sky starts the position when 5 are asked for.
    EXPECT_FALSE(rover_->Initialize(0, base_, roverBlock_, station_, 9, nullptr, nullptr));
    EXPECT_EQ(rover_->positionAvailable, 0);
}

TEST_F(RoverInitTest, KnownBaselineStartsWithoutAnySatellite)
{
    EpochBlock empty;
    const double known[3] = {12.5, -40.25, 3.75};
    const double sigma[3] = {0.5, 2.0, 7.0};
    for (int i = 0; i < 3; ++i) {
        rover_->knownBaseline[i] = known[i];
        rover_->knownBaselineSigma[i] = sigma[i];
    }
    // This flag, not the values above, tells Initialize() to use the known baseline. It works
    // once: a successful start clears it again.
    rover_->knownBaselinePending = 1;
    EpochBlock emptyRover;
    ASSERT_TRUE(rover_->Initialize(0, empty, emptyRover, station_, 5, nullptr, nullptr));
    EXPECT_EQ(rover_->knownBaselinePending, 0);
    EXPECT_NE(trace_.find("\n\n[Known Baseline Init: 12.50 -40.25 3.75, sigma: 0.50 2.00 7.00]"), std::string::npos)
        << trace_;
    // Compared exactly, because the known values are taken over as they are and not computed.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(rover_->baseline[i], known[i]);
    EXPECT_EQ(rover_->clock, 0.0);  // never a code solution
    // Needed for the direction of north, east and up, which the covariance check takes at the
    // rover, not at the base.
    const double roverPos[3] = {basePos_[0] + known[0], basePos_[1] + known[1], basePos_[2] + known[2]};
    // Sigmas apply along north, east and up.
    const double var[3] = {sigma[0] * sigma[0], sigma[1] * sigma[1], sigma[2] * sigma[2]};
    ExpectCovariance(var, roverPos);
    EXPECT_NEAR(filter_->kalman.x[static_cast<std::uint16_t>(filter_->kalman.PositionIndex() + 1)] * kLambda1, -40.25,
                1e-9);
}

TEST_F(RoverInitTest, KnownBaselineTakesTheLastCodeClock)
{
    const double roverPos[3] = {basePos_[0] + 500.0, basePos_[1], basePos_[2]};
    Pair(roverPos, 100.0);
    // A solution with too few satellites still leaves its clock.
    EXPECT_FALSE(rover_->Initialize(0, base_, roverBlock_, station_, 12, nullptr, nullptr));
    rover_->knownBaselinePending = 1;
    rover_->knownBaselineSigma[0] = rover_->knownBaselineSigma[1] = rover_->knownBaselineSigma[2] = 1.0;
    EpochBlock empty;
    EpochBlock emptyRover;
    // The minimum is still 12 and there are no satellites at all, yet the start succeeds: the
    // satellite count does not hold back a known baseline.
    ASSERT_TRUE(rover_->Initialize(0, empty, emptyRover, station_, 12, nullptr, nullptr));
    // These epochs have no code, so the clock of -2400 can only come from the first call, which
    // computed it although it refused to start.
    EXPECT_NEAR(rover_->clock, 100.0 - 2500.0, 1e-3);
}

TEST_F(RoverInitTest, DisplacementComesFromAlternatingSolvers)
{
    const double start[3] = {basePos_[0] + 800.0, basePos_[1] - 300.0, basePos_[2] + 100.0};
    Pair(start, 0.0);
    bool valid = true;
    double d[4];
    ASSERT_TRUE(rover_->Initialize(0, base_, roverBlock_, station_, 5, &valid, nullptr, d));
    EXPECT_FALSE(valid);  // the first epoch only starts the position
    // The two indices name the solver slots for the newest and the preceding code solution. They
    // swap on a call that asks for a displacement, so the earlier solution survives to be
    // subtracted.
    EXPECT_EQ(rover_->current, 1);
    EXPECT_EQ(rover_->previous, 0);

    const double moved[3] = {start[0] + 1.5, start[1] - 2.0, start[2] + 0.25};
    Pair(moved, 7.0);
    ASSERT_TRUE(rover_->Initialize(0, base_, roverBlock_, station_, 5, &valid, nullptr, d));
    EXPECT_TRUE(valid);
    EXPECT_EQ(rover_->current, 0);
    EXPECT_NEAR(d[0], 1.5, 1e-3);
    EXPECT_NEAR(d[1], -2.0, 1e-3);
    EXPECT_NEAR(d[2], 0.25, 1e-3);
    // The fourth element is the change of the clock term: 7 - 2500 minus 0 - 2500 is 7, so the
    // base's clock cancels.
    EXPECT_NEAR(d[3], 7.0, 1e-3);

    // A call without a displacement keeps the solver.
    ASSERT_TRUE(rover_->Initialize(0, base_, roverBlock_, station_, 5, nullptr, nullptr));
    // Had this call swapped the solvers too, the index would be 1 again and the next displacement
    // would span the wrong pair of epochs.
    EXPECT_EQ(rover_->current, 0);
}

TEST_F(RoverInitTest, UnknownBaseClearsTheRover)
{
    const double roverPos[3] = {basePos_[0] + 500.0, basePos_[1], basePos_[2]};
    Pair(roverPos, 0.0);
    ASSERT_TRUE(rover_->Initialize(0, base_, roverBlock_, station_, 5, nullptr, nullptr));
    // Set so that the failing call has something to clear. The successful start above serves the
    // same purpose for the position flags.
    rover_->knownBaselinePending = 1;
    // No SetPosition() call has been made on this station, so there is no base position to add a
    // baseline to.
    BaseStation unknown;
    EXPECT_FALSE(rover_->Initialize(0, base_, roverBlock_, unknown, 5, nullptr, nullptr));
    EXPECT_EQ(rover_->positionAvailable, 0);
    EXPECT_EQ(rover_->position.valid, 0);
    EXPECT_EQ(rover_->knownBaselinePending, 0);
}

TEST_F(RoverInitTest, ScreeningTakesRejectedAndInconsistentSbasSatellitesOut)
{
    const double roverPos[3] = {basePos_[0] + 3000.0, basePos_[1] - 2000.0, basePos_[2] + 1000.0};
    std::vector<sky::Sat> sats = sky::GpsSky();
    sats.push_back({30, 120, 65});
    sats.push_back({40, 160, 40});
    sats.push_back({45, 220, 35});
    base_ = sky::Block(sats, basePos_, basePos_, 0.0);
    roverBlock_ = sky::Block(sats, basePos_, roverPos, 0.0);
    const int bad = sky::RowOf(roverBlock_, 19);
    // Both codes get the same 300 m error, so slot 19 must disappear from the L1 and the L2 code
    // set.
    roverBlock_.rows[bad].code1 += 300.0;
    roverBlock_.rows[bad].code2 += 300.0;
    // The SBAS correction of slot 40 moves its satellite 40 km sideways:
    // seen from two places 3.7 km apart that changes the range difference
    // by centimetres; slot 45 has no correction.
    const int sbas = sky::RowOf(roverBlock_, 40);
    // Only the rover's row gets the correction; the base's row of slot 40 stays without one. The
    // two receivers then disagree about it, and that takes the satellite out although its code
    // fits.
    roverBlock_.rows[sbas].geoCorrection[0] = 40000.0;
    ASSERT_TRUE(rover_->Initialize(0, base_, roverBlock_, station_, 5, nullptr, nullptr));
    // A 300 m code error left in the solution would move the position by far more than this
    // centimetre.
    EXPECT_NEAR(rover_->position.x, roverPos[0], 1e-2);
    EXPECT_NEAR(rover_->position.y, roverPos[1], 1e-2);
    EXPECT_NEAR(rover_->position.z, roverPos[2], 1e-2);
    EXPECT_FALSE(roverBlock_.code1Set.Test(19));
    EXPECT_FALSE(roverBlock_.code2Set.Test(19));
    EXPECT_FALSE(roverBlock_.code1Set.Test(40));
    EXPECT_TRUE(roverBlock_.code1Set.Test(45));
    EXPECT_TRUE(roverBlock_.code1Set.Test(30));
    EXPECT_TRUE(roverBlock_.code2Set.Test(30));
}

} // namespace

}  // namespace rtk_rover_init_tests
