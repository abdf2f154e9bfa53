#pragma once

// Closed-form WGS-84 Cartesian to geodetic conversion (Heikkinen/Zhu), written
// separately from the engine's iterative one so that tests can check it and
// the solver against an independent result.  Valid away from the centre.

#include <cmath>

namespace wgs84ref {

inline constexpr double kA = 6378137.0;
inline constexpr double kF = 1.0 / 298.257223563;

inline void ToGeodetic(double x, double y, double z, double* lat, double* lon, double* h)
{
    const double e2 = kF * (2.0 - kF);
    const double b = kA * (1.0 - kF);
    const double ep2 = (kA * kA - b * b) / (b * b);
    const double p = std::sqrt(x * x + y * y);
    const double bigF = 54.0 * b * b * z * z;
    const double g = p * p + (1.0 - e2) * z * z - e2 * (kA * kA - b * b);
    const double c = e2 * e2 * bigF * p * p / (g * g * g);
    const double s = std::cbrt(1.0 + c + std::sqrt(c * c + 2.0 * c));
    const double k = s + 1.0 / s + 1.0;
    const double bigP = bigF / (3.0 * k * k * g * g);
    const double q = std::sqrt(1.0 + 2.0 * e2 * e2 * bigP);
    const double r0 = -(bigP * e2 * p) / (1.0 + q) +
                      std::sqrt(0.5 * kA * kA * (1.0 + 1.0 / q) - bigP * (1.0 - e2) * z * z / (q * (1.0 + q)) -
                                0.5 * bigP * p * p);
    const double t = p - e2 * r0;
    const double u = std::sqrt(t * t + z * z);
    const double v = std::sqrt(t * t + (1.0 - e2) * z * z);
    const double z0 = b * b * z / (kA * v);
    *h = u * (1.0 - b * b / (kA * v));
    *lat = std::atan2(z + ep2 * z0, p);
    *lon = std::atan2(y, x);
}

// Geodetic (radians, metres) to Cartesian.
inline void ToCartesian(double lat, double lon, double h, double* x, double* y, double* z)
{
    const double e2 = kF * (2.0 - kF);
    const double n = kA / std::sqrt(1.0 - e2 * std::sin(lat) * std::sin(lat));
    *x = (n + h) * std::cos(lat) * std::cos(lon);
    *y = (n + h) * std::cos(lat) * std::sin(lon);
    *z = (n * (1.0 - e2) + h) * std::sin(lat);
}

} // namespace wgs84ref
