#pragma once

// The one home of the engines' geodesy: conversions between earth-centred
// Cartesian coordinates (metres) and geodetic latitude, longitude and
// ellipsoidal height, and the rotation into the local east-north-up frame.

#include "foundation/constants.h"
#include "foundation/xyz.h"

// llh = (latitude, longitude, height), radians and metres, on WGS-84.
// Iterates at most 10 times, stopping once a step moves the point by less
// than 1 cm; a point at the Earth's centre gives (0, 0, -a).
void EcefToGeodeticWgs84(const double xyz[3], double llh[3]);

void GeodeticToEcefWgs84(const double llh[3], double xyz[3]);

// The same two conversions on earth-centred vectors.
void EcefToGeodetic(const Xyz& p, double geodetic[3]);
Xyz& GeodeticToEcefWgs84(const double geodetic[3], Xyz& out);

// Arc sine in radians of x clamped to [-1, 1].
double AsinClamped(double x);

// The conversion on any ellipsoid (a, f), in degrees: latitude, longitude in
// [0, 360) and height.  Starts from the geocentric latitude and runs at most
// maxRounds correction rounds, fewer when a round changes latitude and
// height by at most 1e-14 of the radius.  An x of exactly 0 is taken as
// 0.1 mm so that the longitude stays defined on the axis.  Returns the
// rounds taken (0 at the Earth's centre, which gives latitude and height 0).
int EcefToGeodeticRounds(double a, double f, double x, double y, double z, int maxRounds, double& latitude,
                         double& longitude, double& height);

// Rows east, north and up, in earth-centred components, of the local level
// frame at the given latitude and longitude (radians).
void EastNorthUpRows(double latitude, double longitude, double rows[3][3]);
