#pragma once

// Look angles: the direction of a point s seen from a point r, both
// earth-centred (metres).  The engines measure it three ways, each with its
// own horizon, units and edge values, and each keeps its own formula so that
// no result moves.

#include "foundation/xyz.h"

// ComputeElevation and ComputeAzimuth refer to the geocentric horizon: the
// plane through r normal to the line from the Earth's centre.

// Elevation in radians, -pi/2 .. pi/2; 0 when r is the Earth's centre.
double ComputeElevation(double rx, double ry, double rz, double sx, double sy, double sz);

// Azimuth in degrees, [0, 360), clockwise from north.  Where no horizontal
// direction exists (s straight above or below r, or r at the centre) the
// result is 0.  At a pole, north is taken along the meridian of longitude 0.
double ComputeAzimuth(double rx, double ry, double rz, double sx, double sy, double sz);

// ElevationAngle and AzimuthAngle also refer to the geocentric horizon.
// Elevation in radians, asin(1e-9) .. pi/2: a satellite at or below the
// horizon, and a geometry without a direction (station at the centre or at
// the satellite), gives the floor asin(1e-9).
double ElevationAngle(const Xyz& station, const Xyz& satellite);

// Azimuth in radians, 0 .. 2 pi, clockwise from the projected Earth axis
// (north); 0 .. pi towards east.  Where no horizontal direction exists (the
// satellite straight above or below, a station on the Earth's axis or at the
// centre) the result is pi.
double AzimuthAngle(const Xyz& station, const Xyz& satellite);

// Elevation and azimuth (rad, azimuth 0..2π) of sat seen from station, in
// the ellipsoidal horizon given by the cosine and sine of the station's
// geodetic latitude and longitude.
void ComputeAzEl(double cosLat, double sinLat, double cosLon, double sinLon, const Xyz& station, const Xyz& sat,
                 double* elevation, double* azimuth);
