#pragma once

// WGS-84 conversions between earth-centred Cartesian coordinates (metres) and
// geodetic latitude, longitude (radians) and ellipsoidal height (metres).

namespace wgs84 {
inline constexpr double kA = 6378137.0;
inline constexpr double kE2 = 0.0066943799901413;
inline constexpr double kOneMinusE2 = 0.9933056200098587;
} // namespace wgs84

// llh = (latitude, longitude, height).  Iterates at most 10 times; a point at
// the Earth's centre gives (0, 0, -a).
void EcefToGeodeticWgs84(const double xyz[3], double llh[3]);

void GeodeticToEcefWgs84(const double llh[3], double xyz[3]);
