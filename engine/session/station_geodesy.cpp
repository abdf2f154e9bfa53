#include "session/station_geodesy.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {

constexpr double kWgs84A = 6378137.0;
constexpr double kWgs84F = 0.00335281066474;
// Positions at most this far from the centre hold longitude and latitude.
constexpr double kAngleInputRadius = kWgs84A / 2.0;
constexpr double kDegPerRad = 180.0 / std::numbers::pi;
constexpr int kMaxRounds = 10;
constexpr double kConverged = 1e-14;

} // namespace

double AsinClamped(double x)
{
    return std::asin(std::clamp(x, -1.0, 1.0));
}

int EcefToGeodeticRounds(double a, double f, double x, double y, double z, int maxRounds, double& latitude,
                         double& longitude, double& height)
{
    const double e2 = f * (2.0 - f);
    // Keeps the longitude defined on the z axis.
    if (x == 0.0)
        x = 0.0001;
    const double p = std::sqrt(x * x + y * y);
    const double r = std::sqrt(p * p + z * z);
    double lambda = std::atan2(y, x);
    if (lambda < 0.0)
        lambda += 2.0 * std::numbers::pi;
    longitude = lambda * kDegPerRad;
    if (r == 0.0) {
        latitude = 0.0;
        height = 0.0;
        return 0;
    }
    const double sinGeocentric = z / r;
    double phi = AsinClamped(sinGeocentric);
    double h = r - a * (1.0 - f * sinGeocentric * sinGeocentric);
    int rounds = 0;
    while (rounds < maxRounds) {
        ++rounds;
        const double s = std::sin(phi);
        const double c = std::cos(phi);
        const double N = a / std::sqrt(1.0 - e2 * s * s);
        const double dp = p - c * (N + h);
        const double dz = z - s * (h + (1.0 - f) * (1.0 - f) * N);
        const double D = c * dp + s * dz;
        h += D;
        const double dphi = (c * dz - s * dp) / (a + h);
        phi += dphi;
        if (std::fabs(dphi) <= kConverged && std::fabs(D) / (a + h) <= kConverged)
            break;
    }
    latitude = phi * kDegPerRad;
    height = h;
    return rounds;
}

int GeodeticEcefConvert(int mode, double a, double f, double& latitude, double& longitude, double& height, double x,
                        double y, double z)
{
    if (mode != 0)
        return -1;
    return EcefToGeodeticRounds(a, f, x, y, z, kMaxRounds, latitude, longitude, height);
}

double* LocalFrameFromEcef(const double position[3], double toEcef[9], double toLocal[9])
{
    const double radius = std::sqrt(position[0] * position[0] + position[1] * position[1] + position[2] * position[2]);
    double latitude = position[1];
    double longitude = position[0];
    if (radius > kAngleInputRadius) {
        double height = 0.0;
        GeodeticEcefConvert(0, kWgs84A, kWgs84F, latitude, longitude, height, position[0], position[1], position[2]);
    }
    const double phi = latitude / kDegPerRad;
    const double lambda = longitude / kDegPerRad;
    const double sp = std::sin(phi);
    const double cp = std::cos(phi);
    const double sl = std::sin(lambda);
    const double cl = std::cos(lambda);
    const double rows[9] = {-sl, cl, 0.0, -sp * cl, -sp * sl, cp, cp * cl, cp * sl, sp};
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            toLocal[i * 3 + j] = rows[i * 3 + j];
            toEcef[j * 3 + i] = rows[i * 3 + j];
        }
    }
    return toLocal;
}
