#pragma once

// Satellites placed by hand around a station: a direction given as a
// geocentric elevation and azimuth (the station vector is the vertical).

#include <cmath>

#include "foundation/xyz.h"

namespace testsupport {

inline Xyz Unit(const Xyz& v) { return (1.0 / Norm(v)) * v; }

// The point seen from station at elevationDeg and azimuthDeg, at slant metres.
inline Xyz PointSeenAt(const Xyz& station, double elevationDeg, double azimuthDeg, double slant = 2.2e7)
{
    constexpr double kDegree = 3.141592653589793 / 180.0;
    const Xyz up = Unit(station);
    const Xyz north = Unit(Xyz{0, 0, 1} - up.z * up);
    const Xyz east = Cross(north, up);
    const double e = elevationDeg * kDegree, a = azimuthDeg * kDegree;
    return station + slant * (std::sin(e) * up + std::cos(e) * (std::cos(a) * north + std::sin(a) * east));
}

}  // namespace testsupport
