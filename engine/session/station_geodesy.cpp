/*
 * Builds the rotations between ECEF and a station's east-north-up axes, first running an iterative
 * geodetic conversion unless the position already holds angles.
 */
#include "session/station_geodesy.h"

#include <cmath>

namespace {

// Positions at most this far from the centre hold longitude and latitude.
constexpr double kAngleInputRadius = wgs84::kA / 2.0;
constexpr int kMaxRounds = 10;

} // namespace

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
    // Even (360, 90) degrees has a radius of only about 371, far below the limit of roughly
    // 3.19e6, so the magnitude alone tells the two kinds of input apart.
    if (radius > kAngleInputRadius) {
        // Needed only as an output argument; the frame does not depend on the height.
        double height = 0.0;
        GeodeticEcefConvert(0, wgs84::kA, wgs84::kFShort, latitude, longitude, height, position[0], position[1],
                            position[2]);
    }
    double rows[3][3];
    EastNorthUpRows(latitude / gnss::kRadToDeg, longitude / gnss::kRadToDeg, rows);
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            toLocal[i * 3 + j] = rows[i][j];
            toEcef[j * 3 + i] = rows[i][j];
        }
    }
    return toLocal;
}
