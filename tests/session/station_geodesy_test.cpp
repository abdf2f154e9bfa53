/*
 * Checks an ECEF-to-geodetic conversion and a local-frame builder against the foundation's WGS-84
 * routines and against values written out by hand. The two sides differ in units: the foundation
 * routines work in radians with signed longitude, the functions under test in degrees with
 * longitude from 0 up to 360. The conversion tests turn a known point into ECEF, convert it back
 * and compare; the frame tests share ExpectFrame for the matrix and ExpectTranspose for its
 * inverse.
 */
#include "session/station_geodesy.h"

#include "foundation/geodesy.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace session_station_geodesy_tests {

namespace {

constexpr double kA = 6378137.0;
constexpr double kF = 1.0 / 298.257223563;
constexpr double kDeg = std::numbers::pi / 180.0;

TEST(StationGeodesy, AsinClampsItsArgument)
{
    EXPECT_DOUBLE_EQ(AsinClamped(0.5), std::numbers::pi / 6.0);
    // The argument lies just past 1, as rounding can leave it; a plain asin would return NaN here.
    EXPECT_EQ(AsinClamped(1.0 + 1e-12), std::numbers::pi / 2.0);
    EXPECT_EQ(AsinClamped(-3.0), -std::numbers::pi / 2.0);
}

TEST(StationGeodesy, GridMatchesTheFoundationConversion)
{
    int points = 0;
    for (int row = 0; row <= 20; ++row) {
        // The 21 rows run from -89 to 89 degrees in steps of 8.9, so the poles, where longitude
        // has no meaning, stay out of the grid.
        const double latitude = -89.0 + 8.9 * row;
        for (double longitude = -180.0; longitude < 180.0; longitude += 37.0) {
            for (double height : {-100.0, 0.0, 431.7, 10000.0}) {
                const double llh[3] = {latitude * kDeg, longitude * kDeg, height};
                double xyz[3];
                GeodeticToEcefWgs84(llh, xyz);
                double reference[3];
                EcefToGeodeticWgs84(xyz, reference);

                // Input longitudes are signed but results count from 0 to 360: -143 must come back
                // as 217, while 42 stays 42.
                const double expectedLongitude = longitude < 0.0 ? longitude + 360.0 : longitude;
                // Five rounds already give the accuracy; the full conversion
                // stops on its own before its cap of 10.
                double lat = 0, lon = 0, h = 0;
                EXPECT_LE(EcefToGeodeticRounds(kA, kF, xyz[0], xyz[1], xyz[2], 5, lat, lon, h), 5);
                EXPECT_NEAR(lat, reference[0] / kDeg, 1e-9) << latitude << " " << longitude << " " << height;
                EXPECT_NEAR(lat, latitude, 1e-9);
                EXPECT_NEAR(h, reference[2], 1e-3);
                EXPECT_NEAR(h, height, 1e-3);
                EXPECT_NEAR(lon, expectedLongitude, 1e-9);
                // The conversion returns the number of rounds it took, so a result below 10 shows
                // that it converged and was not cut off at its cap.
                const int rounds = GeodeticEcefConvert(0, kA, kF, lat, lon, h, xyz[0], xyz[1], xyz[2]);
                EXPECT_GE(rounds, 1);
                EXPECT_LT(rounds, 10) << latitude << " " << longitude << " " << height;
                EXPECT_NEAR(lat, latitude, 1e-11);
                EXPECT_NEAR(h, height, 1e-6);
                EXPECT_NEAR(lon, expectedLongitude, 1e-9);
                EXPECT_GE(lon, 0.0);
                EXPECT_LT(lon, 360.0);
                ++points;
            }
        }
    }
    // The full grid has 21 latitudes, 10 longitudes and 4 heights, 840 points; this fails if the
    // loops shrink to a fraction of that.
    EXPECT_GT(points, 300);
}

TEST(StationGeodesy, WesternLongitudesRunPast180)
{
    const double llh[3] = {35.0 * kDeg, -120.0 * kDeg, 250.0};
    double xyz[3];
    GeodeticToEcefWgs84(llh, xyz);
    double lat = 0, lon = 0, h = 0;
    GeodeticEcefConvert(0, kA, kF, lat, lon, h, xyz[0], xyz[1], xyz[2]);
    EXPECT_NEAR(lon, 240.0, 1e-12);
}

TEST(StationGeodesy, PointsOnTheZAxisGetLongitudeZero)
{
    // The semi-minor axis, about 6356752.3 m: a point on the z axis 120 m beyond it has height
    // 120.
    const double polarRadius = kA * (1.0 - kF);
    for (double sign : {1.0, -1.0}) {
        double lat = 1, lon = 1, h = 1;
        GeodeticEcefConvert(0, kA, kF, lat, lon, h, 0.0, 0.0, sign * (polarRadius + 120.0));
        EXPECT_EQ(lon, 0.0);
        EXPECT_NEAR(lat, sign * 90.0, 1e-9);
        EXPECT_NEAR(h, 120.0, 1e-3);
    }
}

TEST(StationGeodesy, OnlyModeZeroConverts)
{
    // Recognisable start values: a refused mode must return -1 and leave them as they are.
    double lat = 7, lon = 8, h = 9;
    EXPECT_EQ(GeodeticEcefConvert(1, kA, kF, lat, lon, h, 4e6, 3e6, 3e6), -1);
    EXPECT_EQ(lat, 7.0);
    EXPECT_EQ(lon, 8.0);
    EXPECT_EQ(h, 9.0);
}

TEST(StationGeodesy, OtherEllipsoidsUseTheirOwnAxes)
{
    // A sphere: latitude and longitude are the geocentric angles, height the
    // distance beyond the radius.
    const double radius = 6371000.0;
    const double r = radius + 55.0;
    const double phi = 40.0 * kDeg, lambda = 100.0 * kDeg;
    double lat = 0, lon = 0, h = 0;
    // Zero flattening makes the ellipsoid a sphere. Had the call used the WGS-84 axes in place of
    // its arguments, the height would miss 55 m by more than a kilometre.
    GeodeticEcefConvert(0, radius, 0.0, lat, lon, h, r * std::cos(phi) * std::cos(lambda),
                        r * std::cos(phi) * std::sin(lambda), r * std::sin(phi));
    EXPECT_NEAR(lat, 40.0, 1e-12);
    EXPECT_NEAR(lon, 100.0, 1e-12);
    EXPECT_NEAR(h, 55.0, 1e-6);
}

// Rows east, north, up written out from latitude and longitude in degrees.
void ExpectFrame(const double toLocal[9], double latitude, double longitude)
{
    const double p = latitude * kDeg, l = longitude * kDeg;
    const double expected[9] = {-std::sin(l),
                                std::cos(l),
                                0.0,
                                -std::sin(p) * std::cos(l),
                                -std::sin(p) * std::sin(l),
                                std::cos(p),
                                std::cos(p) * std::cos(l),
                                std::cos(p) * std::sin(l),
                                std::sin(p)};
    for (int i = 0; i < 9; ++i)
        EXPECT_NEAR(toLocal[i], expected[i], 1e-12) << i;
}

void ExpectTranspose(const double toEcef[9], const double toLocal[9])
{
    // The frame is orthonormal, so its transpose is its inverse. Equality is exact: for i = 2, j =
    // 0 the up row's x, toLocal[6], must equal toEcef[2], which puts east, north and up in the
    // columns of toEcef.
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            EXPECT_EQ(toEcef[j * 3 + i], toLocal[i * 3 + j]);
}

TEST(StationGeodesy, LocalFrameOfAnEcefStation)
{
    const double llh[3] = {47.3 * kDeg, -71.2 * kDeg, 812.0};
    double position[3];
    GeodeticToEcefWgs84(llh, position);
    double toEcef[9], toLocal[9];
    EXPECT_EQ(LocalFrameFromEcef(position, toEcef, toLocal), toLocal);
    ExpectFrame(toLocal, 47.3, -71.2);
    ExpectTranspose(toEcef, toLocal);
    // A metre along the up axis is a metre of height for the foundation, and a
    // metre north moves the latitude by 1 / (M + h).
    double raised[3], moved[3];
    for (int k = 0; k < 3; ++k) {
        raised[k] = position[k] + toEcef[k * 3 + 2];
        moved[k] = position[k] + toEcef[k * 3 + 1];
    }
    double up[3], north[3];
    EcefToGeodeticWgs84(raised, up);
    EcefToGeodeticWgs84(moved, north);
    EXPECT_NEAR(up[2] - 812.0, 1.0, 1e-6);
    EXPECT_NEAR(up[0], llh[0], 1e-12);
    EXPECT_GT(north[0], llh[0]);
    EXPECT_NEAR(north[1], llh[1], 1e-12);
}

TEST(StationGeodesy, SmallPositionsAreLongitudeAndLatitude)
{
    double toEcef[9], toLocal[9];
    // Exactly half the semi-major axis: still read as degrees.
    const double edge[3] = {3189068.5, 0.0, 0.0};
    LocalFrameFromEcef(edge, toEcef, toLocal);
    // This angle is about 55660 rad, where neighbouring doubles lie some 7e-12 apart, so the 1e-12
    // tolerance holds only if both sides form the very same radian value.
    ExpectFrame(toLocal, 0.0, 3189068.5);
    ExpectTranspose(toEcef, toLocal);
    // Just beyond it the position is ECEF on the x axis.
    const double beyond[3] = {3189068.5 + 1e-6, 0.0, 0.0};
    LocalFrameFromEcef(beyond, toEcef, toLocal);
    ExpectFrame(toLocal, 0.0, 0.0);
    const double angles[3] = {14.25, -33.5, 0.0};
    LocalFrameFromEcef(angles, toEcef, toLocal);
    // The input holds longitude first and ExpectFrame takes latitude first, so the two numbers
    // change places.
    ExpectFrame(toLocal, -33.5, 14.25);
}

TEST(StationGeodesy, FrameAtThePole)
{
    double toEcef[9], toLocal[9];
    const double pole[3] = {25.0, 90.0, 0.0};
    LocalFrameFromEcef(pole, toEcef, toLocal);
    // The cosine of 90 degrees in doubles is about 6e-17 and not zero, so these entries get a
    // tolerance, while the sine rounds to exactly 1.
    EXPECT_NEAR(toLocal[6], 0.0, 1e-15);
    EXPECT_NEAR(toLocal[7], 0.0, 1e-15);
    EXPECT_EQ(toLocal[8], 1.0);
    EXPECT_NEAR(toLocal[5], 0.0, 1e-15);
    ExpectTranspose(toEcef, toLocal);
}

} // namespace

}  // namespace session_station_geodesy_tests
