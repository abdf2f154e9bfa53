#pragma once

// Independent truth for the simulated RTK pair in tests/data (rtk_sim_*):
// the simulator's antenna positions, its observations read straight from
// RINEX, and geometric ranges computed here rather than by the engine.

#include <string>
#include <vector>

#include "nep/gps_time.h"
#include "nep/obs_records.h"

class EphemerisStore;

namespace testsupport::rtksim {

constexpr double kC = 299792458.0;
constexpr double kOmegaEarth = 7.2921151467e-5;
constexpr double kLambda1 = kC / 1575.42e6;
constexpr double kLambda2 = kC / 1227.6e6;
constexpr double kBaseTruth[3] = {4157177.06580187, 671230.476590636, 4774767.03105544};
constexpr double kRoverTruth[3] = {4156857.1195929, 673209.028774142, 4774767.03105544};

// The first `count` epochs of a RINEX observation file in tests/data.
std::vector<ObsEpoch> ReadEpochs(const std::string& name, int count);

// Code (m) and phase (cycles) of both bands.
struct Measured {
    double c1, c2, l1, l2;
};
// False when the satellite lacks one of the four.
bool Measure(const ObsEpoch& ep, int sat, Measured* m);

// Geometric range (m) from a receiver at r, receiving at t, to a satellite:
// light time iterated, the satellite turned with the Earth over it, plus
// the modelled troposphere.  Also the line of sight (receiver to
// satellite), the sine of the elevation and the satellite clock (s).
struct Range {
    double rho = 0, clock = 0, sinElevation = 0;
    double los[3] = {0, 0, 0};
};
bool GeometricRange(EphemerisStore& store, int sat, const GpsTime& t, const double r[3], Range* out);

// Geodetic latitude (rad) and height (m) on WGS 84, by fixed-point iteration.
void LatitudeHeight(const double r[3], double* lat, double* height);

// Saastamoinen's zenith delays in a standard atmosphere (humidity 70 %),
// mapped by 1/cos z.
double Troposphere(const double r[3], const double los[3], double* sinElevation);

} // namespace testsupport::rtksim
