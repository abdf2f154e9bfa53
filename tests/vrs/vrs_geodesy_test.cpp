#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "foundation/geometry.h"
#include "vrs/vrs_geodesy.h"

namespace vrs_vrs_geodesy_tests {

namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kA = 6378137.0;
// WGS-84 semi-minor axis as published with the defining parameters.
constexpr double kB = 6356752.3142;
constexpr double kGpsRange = 20200e3;

double Deg(double d, double m = 0.0, double s = 0.0) { return (d + m / 60.0 + s / 3600.0) * kPi / 180.0; }

Xyz Unit(const Xyz& v) { return (1.0 / Norm(v)) * v; }

// Geodetic to ECEF in closed form, with e^2 taken from the defining
// flattening rather than from the engine's constant.
Xyz ClosedFormEcef(double lat, double lon, double h)
{
    const double f = 1.0 / 298.257223563;
    const double e2 = f * (2.0 - f);
    const double n = kA / std::sqrt(1.0 - e2 * std::sin(lat) * std::sin(lat));
    return Xyz{(n + h) * std::cos(lat) * std::cos(lon), (n + h) * std::cos(lat) * std::sin(lon),
               (n * (1.0 - e2) + h) * std::sin(lat)};
}

// Geocentric horizon frame of a station: up along the station vector, north
// towards the Earth's axis, east completing a right-handed east-north-up.
struct Horizon {
    explicit Horizon(const Xyz& station) : up(Unit(station))
    {
        north = Unit(Xyz{0.0, 0.0, 1.0} - up.z * up);
        east = Xyz{north.y * up.z - north.z * up.y, north.z * up.x - north.x * up.z,
                   north.x * up.y - north.y * up.x};
    }
    Xyz Direction(double elevation, double azimuth) const
    {
        return std::cos(elevation) * (std::cos(azimuth) * north + std::sin(azimuth) * east) +
               std::sin(elevation) * up;
    }
    Xyz up, north, east;
};

// Angular distance on the circle, so that 2 pi - tiny counts as 0.
double AngleError(double a, double b) { return std::fabs(std::remainder(a - b, 2.0 * kPi)); }

struct PublishedPoint {
    double lat, lon, h;
    Xyz ecef;
};

// IOGP Publication 373-7-2 (Geomatics Guidance Note 7, part 2), worked
// examples of the geographic/geocentric conversion (WGS 84, 53°48'33.820"N
// 2°07'46.380"E 73 m) and of the topocentric origin (55°N 5°E 200 m).
const PublishedPoint kPublished[] = {
    {Deg(53, 48, 33.820), Deg(2, 7, 46.380), 73.0, {3771793.968, 140253.342, 5124304.349}},
    {Deg(55), Deg(5), 200.0, {3652755.3058, 319574.6799, 5201547.3536}},
};

} // namespace

TEST(VrsGeodesyElevation, AgainstTheGeocentricHorizon)
{
    const Xyz station = kPublished[1].ecef;
    const Horizon frame(station);
    const double floor = std::asin(1e-9);
    struct Case {
        double elevationDeg, expected, tolerance;
    };
    // At the zenith asin of a cosine a few ulp below 1 is ~1e-8 below pi/2.
    const Case cases[] = {
        {90.0, kPi / 2, 1e-7}, {30.0, kPi / 6, 1e-12}, {5.0, Deg(5), 1e-12},
        {0.0, floor, 0.0},     {-10.0, floor, 0.0},    {-90.0, floor, 0.0},
    };
    for (const Case& c : cases) {
        const Xyz satellite = station + kGpsRange * frame.Direction(Deg(c.elevationDeg), Deg(40));
        EXPECT_NEAR(ElevationAngle(station, satellite), c.expected, c.tolerance) << c.elevationDeg;
    }

    // No vertical, or no line of sight: the floor, not NaN.
    EXPECT_EQ(ElevationAngle(Xyz{}, station), floor);
    EXPECT_EQ(ElevationAngle(station, station), floor);
}

TEST(VrsGeodesyElevation, AgreesWithTheFoundationElevationAboveTheHorizon)
{
    std::mt19937 gen(4321);
    std::uniform_real_distribution<double> uLat(-kPi / 2, kPi / 2);
    std::uniform_real_distribution<double> uLon(-kPi, kPi);
    std::normal_distribution<double> uDir(0.0, 1.0);
    int above = 0, below = 0;
    for (int i = 0; i < 2000; ++i) {
        const Xyz station = ClosedFormEcef(uLat(gen), uLon(gen), 300.0);
        const Xyz satellite = 26560e3 * Unit(Xyz{uDir(gen), uDir(gen), uDir(gen)});
        const double reference =
            ComputeElevation(station.x, station.y, station.z, satellite.x, satellite.y, satellite.z);
        const double e = ElevationAngle(station, satellite);
        if (reference > 1e-6) {
            ++above;
            ASSERT_NEAR(e, reference, 1e-9) << i;
        } else if (reference < -1e-6) {
            ++below;
            ASSERT_EQ(e, std::asin(1e-9)) << i;
        }
    }
    EXPECT_GT(above, 100);
    EXPECT_GT(below, 100);
}

TEST(VrsGeodesyAzimuth, CompassPointsOnTheEquator)
{
    // Exact geometry: the projections carry no rounding.
    const Xyz station{kA, 0.0, 0.0};
    const double r = kGpsRange;
    EXPECT_EQ(AzimuthAngle(station, station + Xyz{r, 0.0, r}), 0.0);
    EXPECT_DOUBLE_EQ(AzimuthAngle(station, station + Xyz{r, r, 0.0}), kPi / 2);
    EXPECT_DOUBLE_EQ(AzimuthAngle(station, station + Xyz{r, 0.0, -r}), kPi);
    EXPECT_DOUBLE_EQ(AzimuthAngle(station, station + Xyz{r, -r, 0.0}), 3 * kPi / 2);
    EXPECT_EQ(AzimuthAngle(station, station + Xyz{r, 0.0, 0.0}), kPi);
}

TEST(VrsGeodesyAzimuth, ConstructedDirectionsAtStationsBothHemispheres)
{
    const Xyz stations[] = {kPublished[0].ecef, ClosedFormEcef(Deg(-33.87), Deg(151.21), 40.0),
                            ClosedFormEcef(Deg(10.0), Deg(-100.0), 1500.0),
                            ClosedFormEcef(Deg(-89.0), Deg(20.0), 2800.0)};
    const double azimuthsDeg[] = {0.0, 30.0, 90.0, 135.0, 180.0, 250.0, 270.0, 330.0, 359.9};
    // acos near +-1 turns a cosine rounded by a few ulp into ~3e-8 rad.
    for (const Xyz& station : stations) {
        const Horizon frame(station);
        for (const double azDeg : azimuthsDeg) {
            for (const double elDeg : {-20.0, 15.0, 70.0}) {
                const Xyz satellite = station + kGpsRange * frame.Direction(Deg(elDeg), Deg(azDeg));
                const double az = AzimuthAngle(station, satellite);
                EXPECT_GE(az, 0.0);
                EXPECT_LE(az, 2 * kPi);
                EXPECT_LT(AngleError(az, Deg(azDeg)), 1e-7) << station.z << " " << azDeg << " " << elDeg;
            }
        }
        // Straight above and straight below: no horizontal direction.
        EXPECT_EQ(AzimuthAngle(station, station + kGpsRange * frame.up), kPi);
        EXPECT_EQ(AzimuthAngle(station, 0.5 * station), kPi);
    }
}

TEST(VrsGeodesyAzimuth, AgreesWithTheFoundationAzimuth)
{
    std::mt19937 gen(8080);
    std::uniform_real_distribution<double> uLat(-Deg(89), Deg(89));
    std::uniform_real_distribution<double> uLon(-kPi, kPi);
    std::normal_distribution<double> uDir(0.0, 1.0);
    for (int i = 0; i < 2000; ++i) {
        const Xyz station = ClosedFormEcef(uLat(gen), uLon(gen), 300.0);
        const Xyz satellite = 26560e3 * Unit(Xyz{uDir(gen), uDir(gen), uDir(gen)});
        const double reference =
            ComputeAzimuth(station.x, station.y, station.z, satellite.x, satellite.y, satellite.z) * kPi / 180;
        ASSERT_LT(AngleError(AzimuthAngle(station, satellite), reference), 1e-7) << i;
    }
}

TEST(VrsGeodesyAzimuth, UndefinedDirectionsGivePiNotNaN)
{
    const Xyz somewhere{15e6, -8e6, 19e6};
    // On the Earth's axis there is no north; at the centre no vertical; at
    // the station no line of sight.
    EXPECT_EQ(AzimuthAngle(Xyz{0.0, 0.0, kB}, somewhere), kPi);
    EXPECT_EQ(AzimuthAngle(Xyz{0.0, 0.0, -kB}, somewhere), kPi);
    EXPECT_EQ(AzimuthAngle(Xyz{}, somewhere), kPi);
    EXPECT_EQ(AzimuthAngle(somewhere, somewhere), kPi);

    // Due north and due south the cosine lands on +-1 and rounding pushes
    // some past it; acos would then give NaN.
    std::mt19937 gen(77);
    std::uniform_real_distribution<double> uLat(-Deg(89), Deg(89));
    std::uniform_real_distribution<double> uLon(-kPi, kPi);
    for (int i = 0; i < 2000; ++i) {
        const Xyz station = ClosedFormEcef(uLat(gen), uLon(gen), 100.0);
        const Horizon frame(station);
        for (const double azimuth : {0.0, kPi}) {
            const double az = AzimuthAngle(station, station + kGpsRange * frame.Direction(Deg(20), azimuth));
            ASSERT_TRUE(std::isfinite(az)) << i;
            ASSERT_LT(AngleError(az, azimuth), 1e-7) << i;
        }
    }
}

TEST(VrsGeodesy, XyzClearReturnsTheObject)
{
    Xyz v{1.0, -2.0, 3.0};
    Xyz& cleared = v.Clear();
    EXPECT_EQ(&cleared, &v);
    EXPECT_EQ(v.x, 0.0);
    EXPECT_EQ(v.y, 0.0);
    EXPECT_EQ(v.z, 0.0);
}

}  // namespace vrs_vrs_geodesy_tests
