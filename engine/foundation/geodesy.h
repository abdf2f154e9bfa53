#pragma once

// WGS-84 conversions between earth-centred Cartesian coordinates (metres) and
// geodetic latitude, longitude (radians) and ellipsoidal height (metres).

#include "foundation/constants.h"

// llh = (latitude, longitude, height).  Iterates at most 10 times; a point at
// the Earth's centre gives (0, 0, -a).
void EcefToGeodeticWgs84(const double xyz[3], double llh[3]);

void GeodeticToEcefWgs84(const double llh[3], double xyz[3]);
