// The measurement step's satellite-class screen and ionosphere penalty on
// long baselines, and the kinematic-model row that "Estimate Dynamic"
// writes from the rover's velocity, on hand-made epoch pairs.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "filter/filter_fixture.h"
#include "foundation/geodesy.h"
#include "rtk/rtk_solver.h"
#include "support/synthetic_sky.h"

namespace rtk_measurement_screens_tests {

namespace {

constexpr double kLambda1 = 299792458.0 / 1575.42e6;
constexpr int kStartMs = 345600000;
constexpr int kGlonassSlot = 70;

std::uint16_t U(int i) { return static_cast<std::uint16_t>(i); }

class MeasurementScreensTest : public FilterTest {
protected:
    using Edit = std::function<void(EpochBlock&, EpochBlock&)>;

    void SetUp() override
    {
        FilterTest::SetUp();
        sky::Station(47.4, 8.5, 480.0, basePos_);
        SetBaselineEast(3.0);
        // Every satellite high enough for the long-baseline elevation screen.
        sats_ = {{0, 0, 75},    {3, 40, 50},   {7, 100, 40},  {10, 150, 55}, {14, 200, 45},
                 {18, 250, 50}, {22, 300, 40}, {26, 340, 60}, {kGlonassSlot, 60, 45}};
        settings_.supp.carriersCombination = 4;
    }
    void TearDown() override
    {
        solver_.reset();
        FilterTest::TearDown();
    }

    // The rover km kilometres east of the base, level.
    void SetBaselineEast(double km)
    {
        const double lon = std::atan2(basePos_[1], basePos_[0]);
        roverPos_[0] = basePos_[0] - km * 1000.0 * std::sin(lon);
        roverPos_[1] = basePos_[1] + km * 1000.0 * std::cos(lon);
        roverPos_[2] = basePos_[2];
    }

    void Start()
    {
        solver_.reset();
        solver_ = std::make_unique<RtkSolver>();
        solver_->ApplySettings(settings_);
        solver_->baseStation.SetPosition(basePos_[0], basePos_[1], basePos_[2], BaseStation::kSourceGiven, nullptr, 0);
    }

    // Exact codes and GPS carriers; the GLONASS satellite brings its codes
    // only.  classOf gives each slot's satellite class.
    bool Epoch(int k, const std::function<int(int)>& classOf, const Edit& edit = {})
    {
        const int ms = kStartMs + 1000 * k;
        EpochBlock base = sky::Block(sats_, basePos_, basePos_, 150.0, ms);
        EpochBlock rover = sky::Block(sats_, basePos_, roverPos_, -300.0, ms);
        sky::AddCarriers(base, 1000);
        sky::AddCarriers(rover, 4000);
        for (EpochBlock* b : {&base, &rover}) {
            for (int i = 0; i < b->rowCount; ++i) {
                EpochSatRow& row = b->rows[i];
                row.satClass = classOf(row.slot);
                if (row.slot < 64) continue;
                row.l1Group[kGroupMarker] = row.l2Group[kGroupMarker] = 0;
                b->carrier1Set.Reset(U(row.slot));
                b->carrier2Set.Reset(U(row.slot));
            }
        }
        if (edit) edit(base, rover);
        for (int i = 0; i < rover.rowCount; ++i) Workspace().activeSats.Insert(rover.rows[i].slot);
        bool flag = true;
        solver_->SetEpoch(base, rover, &flag);
        return solver_->UpdateMeasurements(&out_, GpsTime(1590, ms * 1e-3), nullptr, 0, 0);
    }

    // The screens' ionosphere variance (cycles²) of the baseline the
    // solver works with: 1.6e-15 per m² of baseline, times 4 for GPS and
    // 625 for GLONASS.
    double IonoQ() const
    {
        const double* b = solver_->roverState.baseline;
        return (b[0] * b[0] + b[1] * b[1] + b[2] * b[2]) / (kLambda1 * kLambda1) * 1.6e-15;
    }

    const KalmanFilter& Kalman() const { return solver_->filter.kalman; }

    double basePos_[3];
    double roverPos_[3];
    std::vector<sky::Sat> sats_;
    SolverSettings settings_;
    std::unique_ptr<RtkSolver> solver_;
    EpochSolution out_{};
};

// With six or more satellites of the precise classes 1 and 3, a satellite
// of another class whose ionosphere variance exceeds 0.25 cycles² is left
// out of the code blocks; GPS needs over 1000 km for that, GLONASS (625q)
// about 95 km.
TEST_F(MeasurementScreensTest, ClassScreenDropsImpreciseSatellitesOfLargeIonosphereVariance)
{
    struct Case {
        int precise;  // GPS satellites of class 1 or 3
        double km;
        int glonassClass;
    };
    const Case cases[] = {{6, 150.0, 0}, {5, 150.0, 0}, {6, 150.0, 1}, {6, 150.0, 3},
                          {6, 80.0, 0},  {8, 150.0, 6}, {8, 40.0, 6}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.precise << " precise, " << c.km << " km, GLONASS class "
                                        << c.glonassClass);
        SetBaselineEast(c.km);
        Start();
        auto classOf = [&](int slot) {
            if (slot == kGlonassSlot) return c.glonassClass;
            int index = 0;
            while (sats_[static_cast<std::size_t>(index)].slot != slot) ++index;
            if (index >= c.precise) return 0;
            return index % 2 == 0 ? 1 : 3;
        };
        ASSERT_TRUE(Epoch(0, classOf));
        ASSERT_NEAR(std::sqrt(IonoQ() * kLambda1 * kLambda1 / 1.6e-15), c.km * 1000.0, 1.0);
        const bool preciseGlonass = c.glonassClass == 1 || c.glonassClass == 3;
        const int classCount = c.precise + (preciseGlonass ? 1 : 0);
        const bool screened = classCount >= 6 && !preciseGlonass && 625.0 * IonoQ() > 0.25;
        EXPECT_EQ(Kalman().caBlock.sats.Test(U(kGlonassSlot)) == 0, screened);
        EXPECT_EQ(Kalman().pBlock.sats.Test(U(kGlonassSlot)) == 0, screened);
        // An imprecise GPS satellite (4q, well below 0.25) always stays.
        EXPECT_TRUE(Kalman().caBlock.sats.Test(26));
        EXPECT_EQ(out_.updateSatellites[2], static_cast<int>(sats_.size()) - (screened ? 1 : 0));
    }
}

// With four or more precise satellites an imprecise one carries its
// ionosphere variance 4q in the L1 and plain-L2 rows; the SBF and
// iono-free rows never do.  The same epoch is run with slot 26 imprecise
// and precise, and the row variances compared.
TEST_F(MeasurementScreensTest, IonospherePenaltyOnlyInTheL1AndPlainL2Rows)
{
    SetBaselineEast(150.0);
    struct Case {
        int combination;
        int precise;  // precise satellites besides slot 26
        bool penalised;
    };
    const Case cases[] = {{0, 6, true}, {4, 6, true}, {3, 6, true}, {0, 3, false}, {4, 4, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "combination " << c.combination << ", " << c.precise << " precise");
        settings_.supp.carriersCombination = c.combination;
        auto run = [&](int class26, double* l1Var, double* secondVar) {
            Start();
            auto classOf = [&](int slot) {
                if (slot == 26) return class26;
                int index = 0;
                while (sats_[static_cast<std::size_t>(index)].slot != slot) ++index;
                return index < c.precise ? 1 : 0;
            };
            ASSERT_TRUE(Epoch(0, classOf));
            const MeasBlock& l1 = Kalman().l1Block;
            const MeasBlock& second =
                c.combination == 4 ? Kalman().sbfBlock : c.combination == 3 ? Kalman().ifBlock : Kalman().l2Block;
            ASSERT_TRUE(l1.sats.Test(26));
            ASSERT_TRUE(second.sats.Test(26));
            *l1Var = l1.variances[U(l1.sats.IndexOf(26))];
            *secondVar = second.variances[U(second.sats.IndexOf(26))];
        };
        double l1Imprecise = 0, secondImprecise = 0, l1Precise = 0, secondPrecise = 0;
        run(0, &l1Imprecise, &secondImprecise);
        if (HasFatalFailure()) return;
        const double q4 = 4.0 * IonoQ();
        ASSERT_GT(q4, 1e-3);
        run(1, &l1Precise, &secondPrecise);
        if (HasFatalFailure()) return;
        EXPECT_NEAR(l1Imprecise - l1Precise, c.penalised ? q4 : 0.0, 1e-12);
        EXPECT_NEAR(secondImprecise - secondPrecise, c.penalised && c.combination == 0 ? q4 : 0.0, 1e-12);
    }
}

// "Estimate Dynamic" rewrites the kinematic-model row of the level that the
// rover's speed selects from its velocity: components below the floor
// raised to it, the vector turned into north, east and up when it is given
// in the local frame flag's sense, horizontal components raised to a
// quarter of the horizontal speed when the velocity is known.
TEST_F(MeasurementScreensTest, EstimateDynamicWritesTheLevelsRowFromTheVelocity)
{
    settings_.useAdaptiveDynamic = 1;
    settings_.estimateDynamic = 1;
    sats_.pop_back();  // GPS only
    struct Case {
        double v[3];  // ECEF, m/s
        double speed;
        bool localFrame;
        bool known;
        bool handheld2;
    };
    const Case cases[] = {
        {{0.6, -0.8, 0.3}, 1.0, true, false, false},     {{30.0, 20.0, -35.0}, 50.0, true, true, false},
        {{0.0005, 1.2, 0.0}, 1.2, true, true, false},    {{1.5, -0.0002, 0.7}, 1.7, false, true, false},
        {{0.1, -0.2, 3.0}, 3.0, true, false, true},      {{-70.0, 0.05, 0.0}, 70.0, false, true, false},
        {{9.0, -12.0, 0.0}, 15.0, true, true, true},
    };
    double llh[3];
    EcefToGeodeticWgs84(roverPos_, llh);
    const double sp = std::sin(llh[0]), cp = std::cos(llh[0]), sl = std::sin(llh[1]), cl = std::cos(llh[1]);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "speed " << c.speed << " local " << c.localFrame << " known " << c.known
                                        << " handheld " << c.handheld2);
        settings_.handheld2 = c.handheld2 ? 1 : 0;
        Start();
        auto moving = [&](EpochBlock&, EpochBlock& rover) {
            for (int i = 0; i < 3; ++i) rover.velocity[i] = c.v[i];
            rover.speed = c.speed;
            rover.localFrame = c.localFrame ? 1 : 0;
            rover.velocityKnown = c.known ? 1 : 0;
        };
        auto gps = [](int) { return 0; };
        ASSERT_TRUE(Epoch(0, gps, moving));
        ASSERT_TRUE(Epoch(1, gps, moving));

        int level = 0;
        for (double threshold : {0.0, 0.1, 2.0, 20.0, 60.0, 90.0})
            if (threshold <= c.speed) ++level;
        EXPECT_EQ(solver_->settings.main.kinematicsModel, level);

        const double floor = c.handheld2 ? 0.25 : 0.001;
        double v[3];
        for (int i = 0; i < 3; ++i) v[i] = std::fabs(c.v[i]) < floor ? floor : c.v[i];
        double a = v[0], b = v[1], u = v[2];
        if (c.localFrame) {
            a = -sp * cl * v[0] - sp * sl * v[1] + cp * v[2];  // north
            b = -sl * v[0] + cl * v[1];                         // east
            u = cp * cl * v[0] + cp * sl * v[1] + sp * v[2];    // up
        }
        const double h = std::sqrt(a * a + b * b);
        if (c.known) {
            a = std::max(std::fabs(a), h / 4.0);
            b = std::max(std::fabs(b), h / 4.0);
        }
        const bool slow = level < 3;
        const double t = c.known ? std::fabs(u) : std::fabs(u) * (slow ? 0.1 : 0.5);
        const double k = slow ? 0.25 : 0.05;
        const double expected[10] = {h,           t,           h * (slow ? 0.25 : 0.1), t * (slow ? 0.5 : 0.1),
                                     std::fabs(a), std::fabs(b), t,                       std::fabs(v[0]) * k,
                                     std::fabs(v[1]) * k,        std::fabs(v[2]) * k};
        const KinModel& m = Workspace().modelTables.kin[static_cast<std::size_t>(level)];
        const double got[10] = {m.maxHorVel,   m.maxVertVel,  m.maxHorAcc,   m.maxVerAcc,   m.reserved[0],
                                m.reserved[1], m.reserved[2], m.reserved[3], m.reserved[4], m.reserved[5]};
        // The rover's code position stands for its true place: its
        // latitude and longitude differ by far less than 1e-9 rad.
        for (int i = 0; i < 10; ++i) EXPECT_NEAR(got[i], expected[i], 1e-7 * (1.0 + std::fabs(expected[i]))) << i;
    }
}

} // namespace

}  // namespace rtk_measurement_screens_tests
