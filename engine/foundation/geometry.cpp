#include "foundation/geometry.h"

#include <cmath>

#include "foundation/constants.h"

namespace {

// The part of v perpendicular to the unit vector u.
Xyz Perpendicular(const Xyz& v, const Xyz& u) { return v - Dot(v, u) * u; }

} // namespace

double ComputeElevation(double rx, double ry, double rz, double sx, double sy, double sz)
{
    // Angle at r of the triangle centre-r-s by the half-angle form of Heron's
    // formula, less a right angle.
    const double a = std::sqrt(rx * rx + ry * ry + rz * rz);
    const double dx = rx - sx;
    const double dy = ry - sy;
    const double dz = rz - sz;
    const double b = std::sqrt(dx * dx + dy * dy + dz * dz);
    const double c = std::sqrt(sx * sx + sy * sy + sz * sz);
    const double s = 0.5 * (a + b + c);
    // Without a receiver vector there is no horizon to measure from.
    if (!(a > 0.0) || !(s > 0.0))
        return 0.0;
    const double sc = s - c;
    // s - c vanishes (or turns negative by rounding) only when s lies straight
    // above r: the angle at r is then a straight one.
    if (sc <= 0.0)
        return gnss::kHalfPi;
    double q = (s - a) * (s - b) * sc / s;
    if (q < 0.0)
        q = 0.0;
    return 2.0 * std::atan2(std::sqrt(q), sc) - gnss::kHalfPi;
}

double ComputeAzimuth(double rx, double ry, double rz, double sx, double sy, double sz)
{
    const double rr = rx * rx + ry * ry + rz * rz;
    if (!(rr > 0.0))
        return 0.0;
    // Horizontal part of s (and so of s - r).
    const double k = (rx * sx + ry * sy + rz * sz) / rr;
    const double vx = sx - k * rx;
    const double vy = sy - k * ry;
    const double vz = sz - k * rz;
    const double vLen = std::sqrt(vx * vx + vy * vy + vz * vz);
    const double sLen = std::sqrt(sx * sx + sy * sy + sz * sz);
    if (!(vLen > 1e-12 * sLen))
        return 0.0;

    const bool atPole = rx == 0.0 && ry == 0.0;
    double nx, ny, nz;
    double eastward; // sign carrier: component of s towards local east
    if (atPole) {
        nx = -1.0;
        ny = 0.0;
        nz = 0.0;
        eastward = sy;
    } else {
        nx = -rx;
        ny = -ry;
        nz = rz != 0.0 ? (rx * rx + ry * ry) / rz : 1.0;
        if (rz == 0.0) {
            nx = 0.0;
            ny = 0.0;
        }
        eastward = rx * sy - ry * sx;
    }
    const double nLen = std::sqrt(nx * nx + ny * ny + nz * nz);
    double cosA = (vx * nx + vy * ny + vz * nz) / (vLen * nLen);
    if (rz < 0.0)
        cosA = -cosA;
    if (cosA > 1.0)
        cosA = 1.0;
    else if (cosA < -1.0)
        cosA = -1.0;
    double sinA = std::sqrt(1.0 - cosA * cosA);
    if (eastward < 0.0)
        sinA = -sinA;
    double az = std::atan2(sinA, cosA) * gnss::kRadToDeg;
    if (az < 0.0)
        az += 360.0;
    if (!(az < 360.0) || az == 0.0)
        az = 0.0; // also turns -0 into 0

    return az;
}

double ElevationAngle(const Xyz& station, const Xyz& satellite)
{
    const Xyz d = satellite - station;
    double sinElevation = Dot(station, d) / (Norm(d) * Norm(station));
    if (sinElevation > 1.0)
        sinElevation = 1.0;
    // Also catches 0/0: no line of sight or no vertical.
    if (!(sinElevation >= 1e-9))
        sinElevation = 1e-9;
    return std::asin(sinElevation);
}

double AzimuthAngle(const Xyz& station, const Xyz& satellite)
{
    const Xyz up = (1.0 / Norm(station)) * station;
    const Xyz d = satellite - station;
    const Xyz lineOfSight = Perpendicular(d, up);
    // Straight above or below there is no horizontal direction, only
    // rounding noise; a station at the centre (no vertical) lands here too.
    if (!(Norm(lineOfSight) > 1e-12 * Norm(d)))
        return gnss::kPi;
    const Xyz north = Perpendicular(Xyz{0.0, 0.0, 1.0}, up);
    double cosAzimuth = Dot(lineOfSight, north) / (Norm(north) * Norm(lineOfSight));
    if (cosAzimuth > 1.0)
        cosAzimuth = 1.0;
    // On the Earth's axis north has no length: 0/0 falls to pi.
    if (!(cosAzimuth >= -1.0))
        cosAzimuth = -1.0;
    const double angle = std::acos(cosAzimuth);
    // East of north, line of sight x north points up.
    return Dot(Cross(lineOfSight, north), station) >= 0.0 ? angle : gnss::kTwoPi - angle;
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
