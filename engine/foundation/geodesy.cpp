#include "foundation/geodesy.h"

#include <cmath>

void EcefToGeodeticWgs84(const double xyz[3], double llh[3])
{
    const double x = xyz[0];
    const double y = xyz[1];
    const double z = xyz[2];
    const double lon = std::atan2(y, x);
    const double p = std::sqrt(x * x + y * y);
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
