#pragma once

// East, north and up at a point on the WGS84 ellipsoid, for tests that
// compare positions in a local frame.

#include <cmath>

namespace testsupport {

struct LocalFrame {
    double east[3], north[3], up[3];
};

// The unit vectors (ECEF) at p; the geodetic latitude by fixed-point
// iteration.
inline LocalFrame FrameAt(const double p[3])
{
    constexpr double a = 6378137.0;
    constexpr double e2 = 6.69437999014e-3;
    const double lon = std::atan2(p[1], p[0]);
    const double rho = std::hypot(p[0], p[1]);
    double lat = std::atan2(p[2], rho * (1.0 - e2));
    for (int it = 0; it < 8; ++it) {
        const double n = a / std::sqrt(1.0 - e2 * std::sin(lat) * std::sin(lat));
        const double h = rho / std::cos(lat) - n;
        lat = std::atan2(p[2], rho * (1.0 - e2 * n / (n + h)));
    }
    const double sl = std::sin(lat), cl = std::cos(lat), so = std::sin(lon), co = std::cos(lon);
    return {{-so, co, 0.0}, {-sl * co, -sl * so, cl}, {cl * co, cl * so, sl}};
}

inline double Dot(const double a[3], const double b[3]) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

struct Enu {
    double e = 0.0, n = 0.0, u = 0.0;
    double Horizontal() const { return std::hypot(e, n); }
};

inline Enu Rotate(const LocalFrame& f, const double d[3]) { return {Dot(f.east, d), Dot(f.north, d), Dot(f.up, d)}; }

} // namespace testsupport
