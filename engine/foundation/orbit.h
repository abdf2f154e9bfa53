#pragma once

// Satellite position, velocity and clock from broadcast ephemerides, the
// reference times that order them, and the plausibility tests a record must
// pass before a store keeps it.  Positions are earth-fixed WGS84 metres,
// velocities m/s; the clock is the satellite clock offset in seconds (to be
// subtracted from the signal time).

#include "foundation/ephemeris_records.h"
#include "foundation/xyz.h"
#include "nep/gps_time.h"
#include "foundation/constants.h"

namespace orbit {

using gnss::kNavPi;
inline constexpr double kGpsMu = gnss::kEarthGm;
inline constexpr double kGpsEarthRotation = gnss::kEarthRotationRate;
inline constexpr double kGpsRelativityF = 4.4428e-10;      // s/√m, subtracted
inline constexpr double kHalfWeek = gnss::kHalfWeek;
inline constexpr double kWeek = gnss::kSecondsPerWeek;
inline constexpr double kGloEarthRotation = 7.292115e-5;   // rad/s
inline constexpr double kGloEarthRadius = 6378136.0;       // m
inline constexpr double kGloRelativity = 2.2253e-17;       // 2/c², s²/m²
inline constexpr int kMoscowOffset = 10800;                // s
// First time of the newer GLONASS gravity model and frame.
inline constexpr int kGloFrameSwitchWeek = 1445;
inline constexpr double kGloFrameSwitchSeconds = 417600.0;

// Gravity model of one GLONASS computation.
struct GloGravity {
    double mu;
    double j2;
};
inline constexpr GloGravity kGloGravityOld{3.9860044e14, 1.08263e-3};
inline constexpr GloGravity kGloGravityNew{3.986004418e14, 1.08262575e-3};

} // namespace orbit

// A time difference brought into [-302400, 302400).
double WrapToWeek(double d);

GpsTime GpsReferenceTime(const GpsEphemeris& e);
GpsTime GloReferenceTime(const GloEphemeris& e);
GpsTime GeoReferenceTime(const GeoEphemeris& e);
// By the system of r.sat; invalid for a number outside 1-96.
GpsTime ReferenceTime(const EphemerisRecord& r);

// The orbit functions use the seconds of week of t only (the GLONASS frame
// choice also its week).  Every output pointer may be null.
void ComputeGpsOrbit(const GpsEphemeris& e, const GpsTime& t, Xyz* position, Xyz* velocity, double* clock,
                     double* groupDelay);
void ComputeGloOrbit(const GloEphemeris& e, const GpsTime& t, Xyz* position, Xyz* velocity, double* clock,
                     double* groupDelay);
void ComputeGeoOrbit(const GeoEphemeris& e, const GpsTime& t, Xyz* position, Xyz* velocity, double* clock,
                     double* groupDelay);

// Fourth-order Runge-Kutta over interval seconds in the inertial frame, the
// acceleration held constant.  The gravity model is passed, not kept, so
// that stores of different threads never share it.  Returns 0.
int IntegrateGloOrbit(Xyz* position, Xyz* velocity, const Xyz* acceleration, double interval,
                      const orbit::GloGravity& gravity);
void GloOrbitDerivatives(Xyz* positionRate, Xyz* velocityRate, const Xyz* position, const Xyz* velocity,
                         const Xyz* acceleration, const orbit::GloGravity& gravity);

bool IsValidGpsEphemeris(const GpsEphemeris& e);
bool IsValidGloEphemeris(const GloEphemeris& e);
bool IsValidGeoEphemeris(const GeoEphemeris& e);
