#include "foundation/geometry.h"

#include <cmath>

#include "foundation/constants.h"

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
