/*
 * Checks the WGS84 conversions between Earth-centred x, y, z in metres and latitude, longitude in
 * radians and height. Fixed points on the axes pin known answers, random points are compared with
 * a reference conversion and taken there and back, and a NaN input must still return.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "input/geodesy.h"
#include "input/wgs84_reference.h"

namespace input_geodesy_tests {

namespace {

constexpr double kPi = 3.14159265358979323846;

} // namespace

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
    EXPECT_NEAR(llh[0], kPi / 2, 1e-9);
    // Longitude goes unchecked at both poles, since every meridian meets there.
    EXPECT_NEAR(llh[2], 0.0, 1e-3);

    // Height counts outwards, so 250 m further along negative z must give +250.
    const double southPole[3] = {0.0, 0.0, -6356752.314245 - 250.0};
    EcefToGeodeticWgs84(southPole, llh);
    EXPECT_NEAR(llh[0], -kPi / 2, 1e-9);
    EXPECT_NEAR(llh[2], 250.0, 1e-3);

    // The centre has no direction: a finite answer, not a division by zero.
    const double centre[3] = {0.0, 0.0, 0.0};
    EcefToGeodeticWgs84(centre, llh);
    EXPECT_DOUBLE_EQ(llh[0], 0.0);
    EXPECT_DOUBLE_EQ(llh[1], 0.0);
    EXPECT_DOUBLE_EQ(llh[2], -6378137.0);
}

TEST(Geodesy, AgreesWithClosedFormAndRoundTrips)
{
    std::mt19937 gen(20100701);
    std::uniform_real_distribution<double> uLat(-kPi / 2, kPi / 2);
    std::uniform_real_distribution<double> uLon(-kPi, kPi);
    std::uniform_real_distribution<double> uH(-1000.0, 30000.0);
    for (int i = 0; i < 2000; ++i) {
        // Every fourth point high above the Earth (aircraft to orbit heights).
        const double h = (i % 4 == 3) ? uH(gen) * 700.0 : uH(gen);
        // The factor 700 stretches heights to between -700 km and 21,000 km.
        const double llh[3] = {uLat(gen), uLon(gen), h};
        double xyz[3];
        GeodeticToEcefWgs84(llh, xyz);

        double refLat, refLon, refH;
        // Tests the forward conversion by itself, so that matching errors in the two directions
        // cannot cancel out unnoticed.
        wgs84ref::ToGeodetic(xyz[0], xyz[1], xyz[2], &refLat, &refLon, &refH);
        ASSERT_NEAR(refLat, llh[0], 1e-10) << i;
        ASSERT_NEAR(refH, llh[2], 2e-4) << i;

        double back[3];
        EcefToGeodeticWgs84(xyz, back);
        ASSERT_NEAR(back[0], llh[0], 2e-10) << i;
        ASSERT_NEAR(back[1], llh[1], 1e-12) << i;
        ASSERT_NEAR(back[2], llh[2], 1e-3) << i;

        // Converting back again turns the angle and height errors into one distance, which must
        // stay below 1 mm.
        double xyz2[3];
        GeodeticToEcefWgs84(back, xyz2);
        const double d = std::hypot(xyz2[0] - xyz[0], xyz2[1] - xyz[1], xyz2[2] - xyz[2]);
        ASSERT_LT(d, 1e-3) << i;
    }
}

TEST(Geodesy, NonFiniteInputEndsWithoutHanging)
{
    const double bad[3] = {NAN, 1.0, 2.0};
    double llh[3];
    EcefToGeodeticWgs84(bad, llh);
    EXPECT_TRUE(std::isnan(llh[0]) || std::isnan(llh[2]));
}

}  // namespace input_geodesy_tests
