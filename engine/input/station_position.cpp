#include "input/station_position.h"

#include <cmath>

#include "foundation/constants.h"
#include "input/geodesy.h"

void StationPosition::UpdateRotation()
{
    const double sp = std::sin(latitude), cp = std::cos(latitude);
    const double sl = std::sin(longitude), cl = std::cos(longitude);
    const double l2e[3][3] = {{-sp * cl, -sl, cp * cl}, {-sp * sl, cl, cp * sl}, {cp, 0.0, sp}};
    const double e2l[3][3] = {{-sl, cl, 0.0}, {-sp * cl, -sp * sl, cp}, {cp * cl, cp * sl, sp}};
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) {
            localToEcef[r][c] = l2e[r][c];
            ecefToLocal[r][c] = e2l[r][c];
        }
}

void StationPosition::SetEcef(double px, double py, double pz)
{
    x = px;
    y = py;
    z = pz;
    const double xyz[3] = {px, py, pz};
    double llh[3];
    EcefToGeodeticWgs84(xyz, llh);
    latitude = llh[0];
    longitude = llh[1];
    height = llh[2];
    UpdateRotation();
}

void ComputeAzEl(double cosLat, double sinLat, double cosLon, double sinLon, const Xyz& station, const Xyz& sat,
                 double* elevation, double* azimuth)
{
    const Xyz d = sat - station;
    const double east = d.y * cosLon - d.x * sinLon;
    const double horizontal = d.x * cosLon + d.y * sinLon;
    const double north = d.z * cosLat - horizontal * sinLat;
    const double up = horizontal * cosLat + d.z * sinLat;
    double az = std::atan2(east, north);
    if (az < 0.0) az += gnss::kTwoPi;
    *azimuth = az;
    *elevation = std::atan2(up, std::sqrt(east * east + north * north));
}
