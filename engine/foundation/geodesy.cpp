/*
 * Converts earth-centred Cartesian coordinates to latitude, longitude and ellipsoidal height and
 * back, and builds the local east-north-up rotation. Both inverse conversions start from the
 * geocentric latitude and repeatedly project the remaining position error onto the local north and
 * vertical; one is fixed to WGS-84 and works in radians, the other takes any ellipsoid and gives
 * degrees. The Xyz overloads repack their arguments and call the array versions. No state is kept
 * between calls.
 */
#include "foundation/geodesy.h"

#include <algorithm>
#include <cmath>

void EcefToGeodeticWgs84(const double xyz[3], double llh[3])
{
    const double x = xyz[0];
    const double y = xyz[1];
    const double z = xyz[2];
    const double lon = std::atan2(y, x);
    const double p = std::sqrt(x * x + y * y);
    // The height starts as that above a sphere of radius kA. At the centre this is -kA, so n + h
    // is 0 and the loop leaves the start values as they are.
    double h = std::sqrt(p * p + z * z) - wgs84::kA;
    double lat = std::atan2(z, p);
    for (int i = 0; i < 10; ++i) {
        const double s = std::sin(lat);
        const double c = std::cos(lat);
        const double n = wgs84::kA / std::sqrt(1.0 - wgs84::kE2 * s * s);
        const double nh = n + h;
        // Only the centre of the Earth (and non-finite input) reaches here:
        // there is no direction to correct along.
        if (!(std::fabs(nh) > 1e-9))
            break;
        // Error of the current guess along the Earth's axis (dz) and away from it (dp). The next
        // lines rotate it into north and up; dividing by nh turns metres north into radians.
        const double dz = z - s * (n * wgs84::kOneMinusE2 + h);
        const double dp = p - c * nh;
        const double dlat = (c * dz - s * dp) / nh;
        const double dh = s * dz + c * dp;
        lat += dlat;
        h += dh;
        if (dh * dh + (wgs84::kA * dlat) * (wgs84::kA * dlat) < 1e-4)
            break;
    }
    llh[0] = lat;
    llh[1] = lon;
    llh[2] = h;
}

void GeodeticToEcefWgs84(const double llh[3], double xyz[3])
{
    const double sLat = std::sin(llh[0]);
    const double cLat = std::cos(llh[0]);
    const double n = wgs84::kA / std::sqrt(1.0 - wgs84::kE2 * sLat * sLat);
    const double h = llh[2];
    xyz[0] = (n + h) * cLat * std::cos(llh[1]);
    xyz[1] = (n + h) * cLat * std::sin(llh[1]);
    xyz[2] = (n - n * wgs84::kE2 + h) * sLat;
}

void EcefToGeodetic(const Xyz& p, double geodetic[3])
{
    const double xyz[3] = {p.x, p.y, p.z};
    EcefToGeodeticWgs84(xyz, geodetic);
}

Xyz& GeodeticToEcefWgs84(const double geodetic[3], Xyz& out)
{
    double xyz[3];
    GeodeticToEcefWgs84(geodetic, xyz);
    out = Xyz{xyz[0], xyz[1], xyz[2]};
    return out;
}

double AsinClamped(double x)
{
    return std::asin(std::clamp(x, -1.0, 1.0));
}

int EcefToGeodeticRounds(double a, double f, double x, double y, double z, int maxRounds, double& latitude,
                         double& longitude, double& height)
{
    constexpr double kConverged = 1e-14;
    const double e2 = f * (2.0 - f);
    if (x == 0.0)
        x = 0.0001;
    const double p = std::sqrt(x * x + y * y);
    const double r = std::sqrt(p * p + z * z);
    double lambda = std::atan2(y, x);
    if (lambda < 0.0)
        lambda += 2.0 * gnss::kPi;
    longitude = lambda * gnss::kRadToDeg;
    if (r == 0.0) {
        latitude = 0.0;
        height = 0.0;
        return 0;
    }
    const double sinGeocentric = z / r;
    double phi = AsinClamped(sinGeocentric);
    // Height above a first-order ellipsoid radius, which is a at the equator and a * (1 - f) at
    // the poles.
    double h = r - a * (1.0 - f * sinGeocentric * sinGeocentric);
    int rounds = 0;
    while (rounds < maxRounds) {
        ++rounds;
        const double s = std::sin(phi);
        const double c = std::cos(phi);
        const double N = a / std::sqrt(1.0 - e2 * s * s);
        const double dp = p - c * (N + h);
        // (1 - f)^2 equals 1 - e2.
        const double dz = z - s * (h + (1.0 - f) * (1.0 - f) * N);
        const double D = c * dp + s * dz;
        h += D;
        // h already holds this round's correction here, while dp and dz were formed with the old
        // one.
        const double dphi = (c * dz - s * dp) / (a + h);
        phi += dphi;
        if (std::fabs(dphi) <= kConverged && std::fabs(D) / (a + h) <= kConverged)
            break;
    }
    latitude = phi * gnss::kRadToDeg;
    height = h;
    return rounds;
}

void EastNorthUpRows(double latitude, double longitude, double rows[3][3])
{
    const double sp = std::sin(latitude);
    const double cp = std::cos(latitude);
    const double sl = std::sin(longitude);
    const double cl = std::cos(longitude);
    // At latitude and longitude 0 the rows are (0, 1, 0), (0, 0, 1) and (1, 0, 0).
    const double enu[3][3] = {{-sl, cl, 0.0}, {-sp * cl, -sp * sl, cp}, {cp * cl, cp * sl, sp}};
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            rows[r][c] = enu[r][c];
}
