#pragma once

// Receiver trajectories for the simulator (ReceiverConfig::trajectory): the
// position at t seconds of true time after the scenario start.  Moves run in
// the local horizontal plane (geodetic) of the point they are laid around.

#include <functional>
#include <vector>

namespace sim {

using Trajectory = std::function<void(double t, double xyz[3])>;

// A circle of radius m about centre at speed m/s, starting due east of the
// centre and turning towards north (anticlockwise seen from above).  Its
// acceleration is speed² / radius throughout.
Trajectory Circle(const double centre[3], double radius, double speed);

// From start towards heading (degrees clockwise from north) at speed m/s.
Trajectory StraightLine(const double start[3], double heading, double speed);

// A still period of a trajectory, s of true time after the scenario start.
struct Stop {
    double start = 0.0;
    double end = 0.0;
};

// Still and moving legs in turn, still first: the receiver stands, then runs
// along the circle of Circle(centre, radius, speed) for the next leg's
// duration, stands again where it stopped, and so on; after the last leg it
// stays where it is.  stops holds the exact times of every still leg.
struct StopAndGo {
    Trajectory trajectory;
    std::vector<Stop> stops;
};
StopAndGo MakeStopAndGo(const double centre[3], double radius, double speed, const std::vector<double>& legs);

} // namespace sim
