/*
 * Turns a time into a receiver position by moving in the horizontal plane fixed at one point. The
 * horizon's east and north vectors are worked out once, when a trajectory is made, and each
 * returned closure holds copies of all it needs, so the caller's arrays need not outlive it. The
 * stop-and-go run reuses the circle, with time spent moving in place of elapsed time.
 */
#include "support/trajectories.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "foundation/geodesy.h"

namespace sim {

namespace {

// Unit east and north vectors of the geodetic horizon at p.
void Horizon(const double p[3], double east[3], double north[3])
{
    double llh[3];
    EcefToGeodeticWgs84(p, llh);
    const double sl = std::sin(llh[0]), cl = std::cos(llh[0]), so = std::sin(llh[1]), co = std::cos(llh[1]);
    east[0] = -so, east[1] = co, east[2] = 0.0;
    north[0] = -sl * co, north[1] = -sl * so, north[2] = cl;
}

// Point of the circle about c at angle a from east towards north.
struct CirclePoint {
    double c[3], east[3], north[3], radius;
    void At(double a, double xyz[3]) const
    {
        for (int i = 0; i < 3; ++i) xyz[i] = c[i] + radius * (std::cos(a) * east[i] + std::sin(a) * north[i]);
    }
};

CirclePoint MakeCircle(const double centre[3], double radius)
{
    CirclePoint p{};
    std::copy(centre, centre + 3, p.c);
    Horizon(centre, p.east, p.north);
    p.radius = radius;
    return p;
}

} // namespace

Trajectory Circle(const double centre[3], double radius, double speed)
{
    const CirclePoint circle = MakeCircle(centre, radius);
    // Arc length over radius gives the angle in radians, so radius must not be zero: at 5 m/s on
    // 100 m, t = 20 s gives 1 rad.
    return [=](double t, double xyz[3]) { circle.At(speed * t / radius, xyz); };
}

Trajectory StraightLine(const double start[3], double heading, double speed)
{
    double east[3], north[3], s[3];
    Horizon(start, east, north);
    std::copy(start, start + 3, s);
    const double h = heading * std::numbers::pi / 180.0;
    return [=](double t, double xyz[3]) {
        for (int i = 0; i < 3; ++i) xyz[i] = s[i] + speed * t * (std::sin(h) * east[i] + std::cos(h) * north[i]);
    };
}

StopAndGo MakeStopAndGo(const double centre[3], double radius, double speed, const std::vector<double>& legs)
{
    StopAndGo out;
    double start = 0.0;
    for (std::size_t i = 0; i < legs.size(); ++i) {
        // Even legs stand still: legs of 60, 30 and 60 s give the stops 0-60 and 90-150.
        if (i % 2 == 0) out.stops.push_back({start, start + legs[i]});
        start += legs[i];
    }
    const CirclePoint circle = MakeCircle(centre, radius);
    out.trajectory = [=](double t, double xyz[3]) {
        double moving = 0.0, legStart = 0.0;
        // Sums the moving time up to t. With legs of 60, 30 and 60 s, t = 75 gives 15 s; from t =
        // 90 on it stays at 30 s, which holds the receiver in place.
        for (std::size_t i = 0; i < legs.size() && t > legStart; ++i) {
            if (i % 2 == 1) moving += std::min(t - legStart, legs[i]);
            legStart += legs[i];
        }
        circle.At(speed * moving / radius, xyz);
    };
    return out;
}

} // namespace sim
