#pragma once

// Geodetic position and local east-north-up frame of a station.  Angles are
// in degrees; longitudes run from 0 to 360.  The conversions themselves are
// the foundation's (AsinClamped, EcefToGeodeticRounds, EastNorthUpRows).

#include "foundation/geodesy.h"

// Mode 0 converts the ECEF position (x, y, z, metres) into latitude,
// longitude and height on the ellipsoid (a, f) in at most 10 rounds.  Returns
// the rounds taken, or -1 for any other mode, which leaves the outputs
// untouched.
int GeodeticEcefConvert(int mode, double a, double f, double& latitude, double& longitude, double& height, double x,
                        double y, double z);

// Fills the rotations between ECEF and the station's local frame (rows of
// toLocal: east, north, up; toEcef is its transpose), both row-major 3 x 3.
// A position no farther than half the WGS-84 semi-major axis from the centre
// is read as (longitude, latitude) in degrees; a farther one is converted on
// WGS-84 with f to 14 places.  Returns toLocal.
double* LocalFrameFromEcef(const double position[3], double toEcef[9], double toLocal[9]);
