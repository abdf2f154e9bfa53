#include "support/trajectories.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "foundation/geodesy.h"
#include "support/raw_set_builder.h"
#include "support/receiver_simulator.h"
#include "support/vec3.h"

namespace sim_trajectories_tests {

namespace {

using testsupport::Norm;
using testsupport::Vec;

const Vec kCentre{testsupport::kStation[0], testsupport::kStation[1], testsupport::kStation[2]};

// True positions of a receiver on `trajectory` at 1 s epochs; its clock is
// perfect, so epoch k is true time k.
std::vector<Vec> SimulatedPositions(const sim::Trajectory& trajectory, int epochs)
{
    sim::ScenarioConfig sky = sim::PublicSky(false);
    sky.interval = 1.0;
    sky.epochs = epochs;
    sim::ReceiverConfig rc;
    rc.trajectory = trajectory;
    const sim::ReceiverSimulator simulator(sky, {rc});
    std::vector<Vec> out;
    for (int k = 0; k < epochs; ++k) {
        const double* p = simulator.Truth(0, k).position;
        out.push_back({p[0], p[1], p[2]});
    }
    return out;
}

double Height(Vec p)
{
    const double xyz[3] = {p.x, p.y, p.z};
    double llh[3];
    EcefToGeodeticWgs84(xyz, llh);
    return llh[2];
}

// Second difference of positions a second apart: the acceleration.
double Acceleration(const std::vector<Vec>& p, int k) { return Norm(p[k + 1] - 2.0 * p[k] + p[k - 1]); }

TEST(Trajectories, CircleKeepsItsRadiusSpeedAndTurn)
{
    const double radius = 20.0, speed = 2.0;
    const auto p = SimulatedPositions(sim::Circle(testsupport::kStation, radius, speed), 40);
    const double centreHeight = Height(kCentre);
    // A chord of one second and the second difference of three points on a
    // circle, each from the turn of speed / radius per second.
    const double turn = speed / radius;
    for (int k = 0; k < 40; ++k) {
        EXPECT_NEAR(Norm(p[k] - kCentre), radius, 1e-6) << k;
        // Level within the bulge of the Earth under 20 m (3e-5 m).
        EXPECT_NEAR(Height(p[k]), centreHeight, 1e-4) << k;
        if (k > 0) {
            EXPECT_NEAR(Norm(p[k] - p[k - 1]), 2.0 * radius * std::sin(turn / 2.0), 1e-6) << k;
        }
        if (k > 0 && k < 39) {
            EXPECT_NEAR(Acceleration(p, k), 2.0 * radius * (1.0 - std::cos(turn)), 1e-6) << k;
        }
    }
    // Due east at the start: the longitude grows from the centre's.
    EXPECT_GT(std::atan2(p[0].y, p[0].x), std::atan2(kCentre.y, kCentre.x));
    EXPECT_NEAR(std::atan2(p[0].z, std::hypot(p[0].x, p[0].y)), std::atan2(kCentre.z, std::hypot(kCentre.x, kCentre.y)),
                1e-9);
}

TEST(Trajectories, StraightLineRunsAtConstantVelocity)
{
    const double speed = 2.0;
    const auto p = SimulatedPositions(sim::StraightLine(testsupport::kStation, 0.0, speed), 40);
    const double startHeight = Height(kCentre);
    for (int k = 0; k < 40; ++k) {
        EXPECT_NEAR(Norm(p[k] - kCentre), speed * k, 1e-6) << k;
        // The tangent plane rises by d² / 2R over the Earth.
        const double d = speed * k;
        EXPECT_NEAR(Height(p[k]), startHeight + d * d / (2.0 * 6.37e6), 1e-4) << k;
        if (k > 0 && k < 39) {
            EXPECT_LT(Acceleration(p, k), 1e-6) << k;
        }
    }
    // Heading north: the latitude grows, the longitude stays.
    EXPECT_NEAR(std::atan2(p[39].y, p[39].x), std::atan2(kCentre.y, kCentre.x), 1e-12);
    EXPECT_GT(p[39].z, kCentre.z);
}

TEST(Trajectories, StopAndGoStandsExactlyInItsStops)
{
    const double radius = 20.0, speed = 2.0;
    const std::vector<double> legs = {10.0, 15.5, 12.0, 20.0, 14.5};
    const sim::StopAndGo trip = sim::MakeStopAndGo(testsupport::kStation, radius, speed, legs);
    ASSERT_EQ(trip.stops.size(), 3u);
    const double starts[3] = {0.0, 25.5, 57.5}, ends[3] = {10.0, 37.5, 72.0};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(trip.stops[i].start, starts[i]);
        EXPECT_EQ(trip.stops[i].end, ends[i]);
    }

    const int epochs = 80;
    const auto p = SimulatedPositions(trip.trajectory, epochs);
    auto stopOf = [&](int k) {
        for (int i = 0; i < 3; ++i)
            if (k >= starts[i] && k <= ends[i]) return i;
        return k > ends[2] ? 2 : -1;
    };
    for (int k = 1; k < epochs; ++k) {
        EXPECT_NEAR(Norm(p[k] - kCentre), radius, 1e-6) << k;
        const bool still = stopOf(k) >= 0 && stopOf(k - 1) == stopOf(k);
        const double step = Norm(p[k] - p[k - 1]);
        if (still) {
            EXPECT_EQ(step, 0.0) << k;
        } else {
            EXPECT_GT(step, 0.5) << k;
        }
        // Whole seconds of a move: a chord of speed / radius.
        if (stopOf(k - 1) < 0 && stopOf(k) < 0) {
            EXPECT_NEAR(step, 2.0 * radius * std::sin(speed / radius / 2.0), 1e-6) << k;
        }
    }
    // From stop to stop the receiver turns by speed × the move's time / radius.
    for (int i = 0; i < 2; ++i) {
        const Vec a = p[static_cast<int>(ends[i])] - kCentre, b = p[static_cast<int>(starts[i + 1]) + 1] - kCentre;
        const double angle = std::acos(std::clamp(testsupport::Dot(a, b) / (radius * radius), -1.0, 1.0));
        const double turn = speed * (starts[i + 1] - ends[i]) / radius;
        EXPECT_NEAR(angle, std::fabs(std::remainder(turn, 2.0 * std::numbers::pi)), 1e-6) << i;
    }
}

} // namespace

}  // namespace sim_trajectories_tests
