#include <gtest/gtest.h>

#include <cmath>

#include "foundation/geometry.h"
#include "support/vec3.h"

namespace foundation_geometry_tests {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kDeg = kPi / 180.0;

using testsupport::Vec;
using testsupport::Dot;
using testsupport::Norm;
using testsupport::Cross;
using testsupport::Unit;

// Geocentric horizon frame of a station: up along the radius, east along
// z x up (the meridian of longitude 0 at a pole), north = up x east.
void Frame(Vec r, Vec* east, Vec* north, Vec* up)
{
    *up = Unit(r);
    Vec e = Cross({0, 0, 1}, *up);
    if (Dot(e, e) < 1e-24)
        e = {0, 1, 0};
    *east = Unit(e);
    *north = Cross(*up, *east);
}

// A point seen from r at the given azimuth and elevation (degrees).
Vec PointAt(Vec r, double azDeg, double elDeg, double distance)
{
    Vec e, n, u;
    Frame(r, &e, &n, &u);
    const double az = azDeg * kDeg, el = elDeg * kDeg;
    const Vec dir = (std::cos(el) * std::cos(az)) * n + (std::cos(el) * std::sin(az)) * e + std::sin(el) * u;
    return r + distance * dir;
}

// Station on a sphere-ish radius at geocentric latitude/longitude.
Vec Station(double latDeg, double lonDeg, double radius)
{
    const double la = latDeg * kDeg, lo = lonDeg * kDeg;
    return {radius * std::cos(la) * std::cos(lo), radius * std::cos(la) * std::sin(lo), radius * std::sin(la)};
}

double AngleDiff(double a, double b)
{
    double d = std::fmod(a - b, 360.0);
    if (d > 180.0)
        d -= 360.0;
    if (d < -180.0)
        d += 360.0;
    return d;
}

} // namespace

TEST(Geometry, ElevationAndAzimuthAgainstLocalFrame)
{
    struct Site {
        const char* name;
        Vec r;
    };
    const Site sites[] = {
        {"equator/Greenwich", {6378137.0, 0.0, 0.0}},
        {"Tsukuba", {-3978241.958, 3382840.234, 3649900.853}},
        {"southern -33", Station(-33.0, 18.5, 6371000.0)},
        {"southern -75", Station(-75.0, -120.0, 6360000.0)},
        {"north pole", {0.0, 0.0, 6356752.3}},
        {"south pole", {0.0, 0.0, -6356752.3}},
    };
    struct Look {
        const char* what;
        double az, el;
    };
    const Look looks[] = {
        {"due north", 0.0, 30.0},     {"due east", 90.0, 30.0},  {"due south", 180.0, 10.0},
        {"due west", 270.0, 45.0},    {"north-west", 315.0, 5.0}, {"below horizon", 135.0, -20.0},
        {"near north, west", 359.5, 60.0}, {"low east", 89.0, 0.5},
    };
    for (const Site& site : sites) {
        for (const Look& look : looks) {
            for (double distance : {20200e3, 26000e3, 1000.0}) {
                const Vec s = PointAt(site.r, look.az, look.el, distance);
                const double el = ComputeElevation(site.r.x, site.r.y, site.r.z, s.x, s.y, s.z);
                const double az = ComputeAzimuth(site.r.x, site.r.y, site.r.z, s.x, s.y, s.z);
                // Independent elevation: angle of the line of sight above the plane normal to the radius.
                const Vec los = Unit(s - site.r);
                const double elRef = std::asin(Dot(los, Unit(site.r)));
                EXPECT_NEAR(el, elRef, 1e-9) << site.name << " " << look.what << " " << distance;
                EXPECT_NEAR(el, look.el * kDeg, 1e-9) << site.name << " " << look.what << " " << distance;
                // sin = sqrt(1 - cos^2) leaves ~1e-6 degrees next to due north and south.
                EXPECT_NEAR(AngleDiff(az, look.az), 0.0, 1e-5) << site.name << " " << look.what << " " << distance;
                EXPECT_GE(az, 0.0);
                EXPECT_LT(az, 360.0);
            }
        }
    }
}

TEST(Geometry, OverheadAndDegenerateCases)
{
    const Vec sites[] = {{-3978241.958, 3382840.234, 3649900.853}, {0.0, 0.0, 6356752.3}, {6378137.0, 0.0, 0.0},
                         Station(-33.0, 18.5, 6371000.0)};
    for (const Vec& r : sites) {
        for (double k : {1.0 + 1e-9, 1.5, 4.17}) {
            const Vec s = k * r;
            EXPECT_NEAR(ComputeElevation(r.x, r.y, r.z, s.x, s.y, s.z), kPi / 2, 1e-6);
            const double az = ComputeAzimuth(r.x, r.y, r.z, s.x, s.y, s.z);
            EXPECT_EQ(az, 0.0);
        }
        // Straight down, through the centre.
        const Vec d = -2.0 * r;
        EXPECT_NEAR(ComputeElevation(r.x, r.y, r.z, d.x, d.y, d.z), -kPi / 2, 1e-6);
        EXPECT_TRUE(std::isfinite(ComputeAzimuth(r.x, r.y, r.z, d.x, d.y, d.z)));
    }
    // Observer at the centre, or both points the same: finite answers.
    EXPECT_TRUE(std::isfinite(ComputeElevation(0, 0, 0, 1e7, 2e7, 3e6)));
    EXPECT_EQ(ComputeAzimuth(0, 0, 0, 1e7, 2e7, 3e6), 0.0);
    EXPECT_TRUE(std::isfinite(ComputeElevation(0, 0, 0, 0, 0, 0)));
    EXPECT_TRUE(std::isfinite(ComputeElevation(7e6, 1, 2, 7e6, 1, 2)));
}

TEST(Geometry, AzimuthOfRealSatelliteFromTsukuba)
{
    // Station and GPS PRN 03 of the 2010-07-01 00:00 final orbit.
    const Vec r = {-3978241.958, 3382840.234, 3649900.853};
    const Vec s = {23137793.666, 7181148.924, 10900702.541};
    Vec e, n, u;
    Frame(r, &e, &n, &u);
    const Vec los = s - r;
    const double azRef = std::atan2(Dot(los, e), Dot(los, n)) / kDeg;
    const double az = ComputeAzimuth(r.x, r.y, r.z, s.x, s.y, s.z);
    EXPECT_NEAR(AngleDiff(az, azRef < 0 ? azRef + 360 : azRef), 0.0, 1e-8);
}

TEST(Geometry, ReceiverAtTheCentreGivesZeroAngles)
{
    EXPECT_EQ(ComputeElevation(0, 0, 0, 1e7, 2e7, 3e6), 0.0);
    EXPECT_EQ(ComputeAzimuth(0, 0, 0, 1e7, 2e7, 3e6), 0.0);
    EXPECT_EQ(ComputeElevation(0, 0, 0, 0, 0, 0), 0.0);
}

}  // namespace foundation_geometry_tests
