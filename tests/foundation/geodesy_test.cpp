/*
 * Checks the conversion between geodetic and Earth-centred coordinates, and the local
 * east/north/up axes, against references that don't depend on the code under test. The references
 * are published coordinates, frames written by hand for the equator and poles, an ellipsoid-normal
 * construction, and the wgs84ref functions. Angles are in radians and lengths in metres, and the
 * arrays hold latitude, longitude, height in that order. Angular tolerances are tight because
 * 1e-10 rad is already about 0.6 mm on the ground.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "foundation/geodesy.h"
#include "input/wgs84_reference.h"

namespace foundation_geodesy_tests {

namespace {

constexpr double kPi = 3.14159265358979323846;

// Minutes and seconds are added to d whatever its sign, so a negative angle must be passed whole:
// Deg(-33.9) is right, while Deg(-33, 54) would mean -32.1 degrees.
double Deg(double d, double m = 0.0, double s = 0.0) { return (d + m / 60.0 + s / 3600.0) * kPi / 180.0; }

struct PublishedPoint {
    double lat, lon, h;
    double x, y, z;
};

// IOGP Publication 373-7-2 (Geomatics Guidance Note 7, part 2), worked
// examples of the geographic/geocentric conversion (WGS 84, 53°48'33.820"N
// 2°07'46.380"E 73 m) and of the topocentric origin (55°N 5°E 200 m).
const PublishedPoint kPublished[] = {
    {Deg(53, 48, 33.820), Deg(2, 7, 46.380), 73.0, 3771793.968, 140253.342, 5124304.349},
    {Deg(55), Deg(5), 200.0, 3652755.3058, 319574.6799, 5201547.3536},
};

// Works in place and divides by the length, so the vector must not be zero.
void Normalise(double v[3])
{
    const double n = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    for (int i = 0; i < 3; ++i) v[i] /= n;
}

// Local frame built from its definition: up along the gradient of the
// ellipsoid x²/a² + y²/a² + z²/b² through the point, east along z × up,
// north completing the right-handed triple.
void FrameFromNormal(double lat, double lon, double east[3], double north[3], double up[3])
{
    // Height 0 puts the point on the ellipsoid itself, where the gradient is parallel to the
    // geodetic vertical.
    double x, y, z;
    wgs84ref::ToCartesian(lat, lon, 0.0, &x, &y, &z);
    const double b = wgs84ref::kA * (1.0 - wgs84ref::kF);
    // The gradient's common factor 2 is left out, since scaling to unit length removes it anyway.
    up[0] = x / (wgs84ref::kA * wgs84ref::kA);
    up[1] = y / (wgs84ref::kA * wgs84ref::kA);
    up[2] = z / (b * b);
    Normalise(up);
    // z × up is (-up[1], up[0], 0). It shrinks to zero at a pole, so this function needs a point
    // off the poles; the table of axes covers the poles instead.
    east[0] = -up[1];
    east[1] = up[0];
    east[2] = 0.0;
    Normalise(east);
    // Up and east are perpendicular unit vectors, so their cross product already has length 1 and
    // needs no scaling.
    north[0] = up[1] * east[2] - up[2] * east[1];
    north[1] = up[2] * east[0] - up[0] * east[2];
    north[2] = up[0] * east[1] - up[1] * east[0];
}

} // namespace

TEST(Geodesy, PublishedPointsBothWaysToTheMillimetre)
{
    for (const PublishedPoint& p : kPublished) {
        SCOPED_TRACE(p.lat);
        const double llh[3] = {p.lat, p.lon, p.h};
        double xyz[3];
        GeodeticToEcefWgs84(llh, xyz);
        EXPECT_NEAR(xyz[0], p.x, 1e-3);
        EXPECT_NEAR(xyz[1], p.y, 1e-3);
        EXPECT_NEAR(xyz[2], p.z, 1e-3);
        // The start values differ from the expected ones, so a component left unwritten would
        // show. The overload must return its own argument and match the array form bit for bit.
        Xyz v{1.0, 2.0, 3.0};
        EXPECT_EQ(&GeodeticToEcefWgs84(llh, v), &v);
        EXPECT_EQ(v.x, xyz[0]);
        EXPECT_EQ(v.y, xyz[1]);
        EXPECT_EQ(v.z, xyz[2]);

        const double published[3] = {p.x, p.y, p.z};
        double back[3];
        EcefToGeodeticWgs84(published, back);
        // Angle errors are turned into metres so that one limit fits all three: latitude by the
        // semi-major axis, longitude by the distance from the polar axis, which shrinks towards
        // the poles.
        EXPECT_NEAR((back[0] - p.lat) * wgs84ref::kA, 0.0, 1e-3);
        EXPECT_NEAR((back[1] - p.lon) * std::hypot(p.x, p.y), 0.0, 1e-3);
        EXPECT_NEAR(back[2], p.h, 1e-3);
        double fromVector[3];
        EcefToGeodetic(Xyz{p.x, p.y, p.z}, fromVector);
        for (int i = 0; i < 3; ++i) EXPECT_EQ(fromVector[i], back[i]);
    }
}

TEST(Geodesy, EastNorthUpRowsOnTheAxesAndAgainstTheEllipsoidNormal)
{
    struct Case {
        double latDeg, lonDeg;
        double east[3], north[3], up[3];
    };
    // Frames read off a globe: where the axes point at the equator and the poles.
    const Case kAxes[] = {
        {0.0, 0.0, {0, 1, 0}, {0, 0, 1}, {1, 0, 0}},
        {0.0, 90.0, {-1, 0, 0}, {0, 0, 1}, {0, 1, 0}},
        {0.0, -180.0, {0, -1, 0}, {0, 0, 1}, {-1, 0, 0}},
        {90.0, 0.0, {0, 1, 0}, {-1, 0, 0}, {0, 0, 1}},
        {-90.0, 180.0, {0, -1, 0}, {-1, 0, 0}, {0, 0, -1}},
    };
    // At a pole the longitude still fixes the frame: at 90 degrees north, longitude 0, east is +y
    // and north is -x. The limit 1e-15 leaves room for cos(pi/2), which is about 6e-17 in double
    // precision and not zero.
    for (const Case& c : kAxes) {
        SCOPED_TRACE(testing::Message() << c.latDeg << " " << c.lonDeg);
        double rows[3][3];
        EastNorthUpRows(Deg(c.latDeg), Deg(c.lonDeg), rows);
        for (int i = 0; i < 3; ++i) {
            EXPECT_NEAR(rows[0][i], c.east[i], 1e-15);
            EXPECT_NEAR(rows[1][i], c.north[i], 1e-15);
            EXPECT_NEAR(rows[2][i], c.up[i], 1e-15);
        }
    }
    // Ordinary sites in both hemispheres, plus a point close to the pole, one just south of the
    // equator, and a longitude given as 270 instead of -90.
    const double kPoints[][2] = {{53.8094, 2.1295}, {55.0, 5.0}, {-33.9, 151.2}, {89.5, -120.0}, {-0.001, 270.0}};
    for (const auto& pt : kPoints) {
        SCOPED_TRACE(testing::Message() << pt[0] << " " << pt[1]);
        double rows[3][3], east[3], north[3], up[3];
        EastNorthUpRows(Deg(pt[0]), Deg(pt[1]), rows);
        FrameFromNormal(Deg(pt[0]), Deg(pt[1]), east, north, up);
        for (int i = 0; i < 3; ++i) {
            EXPECT_NEAR(rows[0][i], east[i], 1e-12);
            EXPECT_NEAR(rows[1][i], north[i], 1e-12);
            EXPECT_NEAR(rows[2][i], up[i], 1e-12);
        }
    }
}

TEST(Geodesy, FixedPointsOnTheAxes)
{
    double llh[3];
    const double equator[3] = {6378137.0, 0.0, 0.0};
    EcefToGeodeticWgs84(equator, llh);
    EXPECT_DOUBLE_EQ(llh[0], 0.0);
    EXPECT_DOUBLE_EQ(llh[1], 0.0);
    EXPECT_NEAR(llh[2], 0.0, 1e-9);

    const double pole[3] = {0.0, 0.0, 6356752.314245};
    EcefToGeodeticWgs84(pole, llh);
    // Longitude is left unchecked here and at the south pole, because x = y = 0 gives it no
    // direction.
    EXPECT_NEAR(llh[0], kPi / 2, 1e-9);
    EXPECT_NEAR(llh[2], 0.0, 1e-3);

    // 250 m beyond the polar radius along the axis, so the height must come out as +250 although z
    // is negative.
    const double southPole[3] = {0.0, 0.0, -6356752.314245 - 250.0};
    EcefToGeodeticWgs84(southPole, llh);
    EXPECT_NEAR(llh[0], -kPi / 2, 1e-9);
    EXPECT_NEAR(llh[2], 250.0, 1e-3);

    // The centre has no direction: a finite answer, not a division by zero.
    const double centre[3] = {0.0, 0.0, 0.0};
    EcefToGeodeticWgs84(centre, llh);
    EXPECT_DOUBLE_EQ(llh[0], 0.0);
    EXPECT_DOUBLE_EQ(llh[1], 0.0);
    // The height is one equatorial radius below the surface, which goes with latitude 0.
    EXPECT_DOUBLE_EQ(llh[2], -6378137.0);
}

TEST(Geodesy, AgreesWithClosedFormAndRoundTrips)
{
    // The fixed seed repeats the same points with the same standard library, so the index printed
    // on failure leads back to its point.
    std::mt19937 gen(20100701);
    std::uniform_real_distribution<double> uLat(-kPi / 2, kPi / 2);
    std::uniform_real_distribution<double> uLon(-kPi, kPi);
    std::uniform_real_distribution<double> uH(-1000.0, 30000.0);
    for (int i = 0; i < 2000; ++i) {
        // Every fourth point high above the Earth (aircraft to orbit heights).
        const double h = (i % 4 == 3) ? uH(gen) * 700.0 : uH(gen);
        // The scaled heights run from -700 km to 21000 km. Braced initialisers are evaluated left
        // to right, so the order of the random draws is fixed.
        const double llh[3] = {uLat(gen), uLon(gen), h};
        double xyz[3];
        GeodeticToEcefWgs84(llh, xyz);

        double refLat, refLon, refH;
        wgs84ref::ToGeodetic(xyz[0], xyz[1], xyz[2], &refLat, &refLon, &refH);
        // Checks the forward conversion on its own, before the inverse is used; otherwise matching
        // errors in the two could cancel in the round trip.
        ASSERT_NEAR(refLat, llh[0], 1e-10) << i;
        ASSERT_NEAR(refH, llh[2], 2e-4) << i;

        double back[3];
        EcefToGeodeticWgs84(xyz, back);
        ASSERT_NEAR(back[0], llh[0], 2e-10) << i;
        ASSERT_NEAR(back[1], llh[1], 1e-12) << i;
        ASSERT_NEAR(back[2], llh[2], 1e-3) << i;

        double xyz2[3];
        GeodeticToEcefWgs84(back, xyz2);
        // Comparing positions turns the three errors into one distance and stays meaningful near
        // the poles, where a longitude error moves the point very little.
        const double d = std::hypot(xyz2[0] - xyz[0], xyz2[1] - xyz[1], xyz2[2] - xyz[2]);
        ASSERT_LT(d, 1e-3) << i;
    }
}

TEST(Geodesy, NonFiniteInputEndsWithoutHanging)
{
    const double bad[3] = {NAN, 1.0, 2.0};
    double llh[3];
    EcefToGeodeticWgs84(bad, llh);
    // Comparisons with NaN are false, so a loop waiting for its change to become small might never
    // end. Reaching this line shows that the call returned; the NaN must also show in latitude or
    // height.
    EXPECT_TRUE(std::isnan(llh[0]) || std::isnan(llh[2]));
}

}  // namespace foundation_geodesy_tests
