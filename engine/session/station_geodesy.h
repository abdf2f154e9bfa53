#pragma once

// Geodetic position and local east-north-up frame of a station.  Angles are
// in degrees; longitudes run from 0 to 360.

// Arc sine in radians of x clamped to [-1, 1].
double AsinClamped(double x);

// Converts the ECEF position (x, y, z, metres) into latitude, longitude and
// height on the ellipsoid (a, f) with at most maxRounds correction rounds,
// fewer when a round changes latitude and height by at most 1e-14 of the
// radius.  Returns the rounds taken (0 at the Earth's centre).
int EcefToGeodeticRounds(double a, double f, double x, double y, double z, int maxRounds, double& latitude,
                         double& longitude, double& height);

// Mode 0 converts the ECEF position (x, y, z, metres) into latitude,
// longitude and height on the ellipsoid (a, f) in at most 10 rounds.  Returns
// the rounds taken, or -1 for any other mode, which leaves the outputs
// untouched.
int GeodeticEcefConvert(int mode, double a, double f, double& latitude, double& longitude, double& height, double x,
                        double y, double z);

// Fills the rotations between ECEF and the station's local frame (rows of
// toLocal: east, north, up; toEcef is its transpose), both row-major 3 x 3.
// A position no farther than half the WGS-84 semi-major axis from the centre
// is read as (longitude, latitude) in degrees.  Returns toLocal.
double* LocalFrameFromEcef(const double position[3], double toEcef[9], double toLocal[9]);
