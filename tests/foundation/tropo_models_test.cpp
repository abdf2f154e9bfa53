#include "foundation/tropo_models.h"

#include <gtest/gtest.h>

#include <cmath>

#include "foundation/calendar.h"
#include "foundation/geodesy.h"

namespace foundation_tropo_models_tests {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kDeg = kPi / 180.0;

// A station at geodetic (lat, lon, h) and a satellite 20000 km above it
// along the geocentric vertical (so the geocentric elevation is 90 deg) or
// tilted to elevation el.
struct Geometry {
    double station[3];
    double sat[3];
};

Geometry Make(double latDeg, double lonDeg, double h, double elDeg)
{
    Geometry g{};
    const double llh[3] = {latDeg * kDeg, lonDeg * kDeg, h};
    GeodeticToEcefWgs84(llh, g.station);
    const double r = std::sqrt(g.station[0] * g.station[0] + g.station[1] * g.station[1] + g.station[2] * g.station[2]);
    double up[3], horiz[3];
    for (int i = 0; i < 3; ++i) up[i] = g.station[i] / r;
    // Any horizontal direction: up x z-axis (east-ish), normalised.
    horiz[0] = up[1];
    horiz[1] = -up[0];
    horiz[2] = 0.0;
    const double n = std::hypot(horiz[0], horiz[1]);
    for (double& v : horiz) v /= n;
    const double e = elDeg * kDeg;
    for (int i = 0; i < 3; ++i) g.sat[i] = g.station[i] + 2.0e7 * (std::sin(e) * up[i] + std::cos(e) * horiz[i]);
    return g;
}

GpsTime DayOfYear(int year, double doy)
{
    const int whole = static_cast<int>(doy);
    const double frac = doy - whole;
    int week = 0;
    double sec = 0.0;
    YearDoyToGpsTime(year, whole, 0, 0, frac * 86400.0, &week, &sec);
    return GpsTime(week, sec);
}

// The SBAS (RTCA DO-229) tropospheric model written out on its own: the
// meteorological table, the seasonal cosine, the zenith delays and the
// 1.001 / sqrt(0.002001 + sin^2 E) mapping.
double MopsReference(double latDeg, double heightM, double doyFromZero, bool leap, double elRad)
{
    const double lat[5] = {15, 30, 45, 60, 75};
    const double avg[5][5] = {{1013.25, 299.65, 26.31, 6.30e-3, 2.77},
                              {1017.25, 294.15, 21.79, 6.05e-3, 3.15},
                              {1015.75, 283.15, 11.66, 5.58e-3, 2.57},
                              {1011.75, 272.15, 6.78, 5.39e-3, 1.81},
                              {1013.00, 263.65, 4.11, 4.53e-3, 1.55}};
    const double sea[5][5] = {{0, 0, 0, 0, 0},
                              {-3.75, 7.0, 8.85, 0.25e-3, 0.33},
                              {-2.25, 11.0, 7.25, 0.32e-3, 0.46},
                              {-1.75, 15.0, 5.36, 0.81e-3, 0.74},
                              {-0.50, 14.5, 3.39, 0.62e-3, 0.30}};
    const double a = std::fabs(latDeg);
    double p[5];
    for (int k = 0; k < 5; ++k) {
        double v0, dv;
        if (a <= 15) {
            v0 = avg[0][k];
            dv = sea[0][k];
        } else if (a >= 75) {
            v0 = avg[4][k];
            dv = sea[4][k];
        } else {
            int i = 0;
            while (!(a >= lat[i] && a < lat[i + 1])) ++i;
            const double w = (a - lat[i]) / 15.0;
            v0 = avg[i][k] * (1 - w) + avg[i + 1][k] * w;
            dv = sea[i][k] * (1 - w) + sea[i + 1][k] * w;
        }
        const double dmin = latDeg > 0 ? 28.0 : 211.0;
        const double day = doyFromZero * 365.25 / (leap ? 366.0 : 365.0);
        p[k] = v0 - dv * std::cos(2 * kPi * (day - dmin) / 365.25);
    }
    const double P = p[0], T = p[1], e = p[2], beta = p[3], lambda = p[4];
    const double k1 = 77.604, k2 = 382000.0, Rd = 287.054, gm = 9.784, g = 9.80665;
    const double zhyd0 = 1e-6 * k1 * Rd * P / gm;
    const double zwet0 = 1e-6 * k2 * Rd / (gm * (lambda + 1) - beta * Rd) * e / T;
    const double base = 1 - beta * heightM / T;
    const double zhyd = std::pow(base, g / (Rd * beta)) * zhyd0;
    const double zwet = std::pow(base, (lambda + 1) * g / (Rd * beta) - 1) * zwet0;
    const double s = std::sin(elRad);
    return (zhyd + zwet) * 1.001 / std::sqrt(0.002001 + s * s);
}

} // namespace

TEST(Geoid, NodesPolesWrapAndEdge)
{
    // Nodes taken from the published 10-degree table: (lat, lon east, value).
    const struct {
        double lat, lon, value;
    } nodes[] = {{0, 80, -103}, {40, 90, -67}, {-30, 180, 48}, {10, 0, 23}, {-80, 350, -10}, {70, 330, 57}};
    for (const auto& n : nodes)
        EXPECT_DOUBLE_EQ(GetGeoidUndulation(n.lat * kDeg, n.lon * kDeg), n.value) << n.lat << " " << n.lon;

    EXPECT_EQ(GetGeoidUndulation(90 * kDeg, 123 * kDeg), 14.0);
    EXPECT_EQ(GetGeoidUndulation(95 * kDeg, 0.0), 14.0);
    EXPECT_EQ(GetGeoidUndulation(-90 * kDeg, 77 * kDeg), -30.0);
    EXPECT_EQ(GetGeoidUndulation(-91 * kDeg, 0.0), -30.0);

    for (double lat : {45.0, -12.3, 3.0})
        EXPECT_DOUBLE_EQ(GetGeoidUndulation(lat * kDeg, -10 * kDeg), GetGeoidUndulation(lat * kDeg, 350 * kDeg));
    EXPECT_DOUBLE_EQ(GetGeoidUndulation(20 * kDeg, -725 * kDeg), GetGeoidUndulation(20 * kDeg, 355 * kDeg));

    // A longitude a hair west of 0 rounds to column 36 after the wrap: it is column 0.
    EXPECT_DOUBLE_EQ(GetGeoidUndulation(10 * kDeg, -1e-17), 23.0);

    // Between nodes: inside the range of the four surrounding nodes (45N 5E:
    // rows 40 and 50, columns 0 and 10: 51, 46, 45, 48).
    const double mid = GetGeoidUndulation(45 * kDeg, 5 * kDeg);
    EXPECT_GT(mid, 45.0);
    EXPECT_LT(mid, 51.0);
    EXPECT_EQ(GetGeoidUndulation(NAN, 0.0), 0.0);
}

TEST(TropoStdAtm, PublishedValuesAndClamps)
{
    EXPECT_NEAR(TropoStdAtmDelay(0.0, kPi / 2), 2.4644042, 1e-9);
    EXPECT_DOUBLE_EQ(TropoStdAtmDelay(-20000.0, 0.7), TropoStdAtmDelay(-10000.0, 0.7));
    EXPECT_DOUBLE_EQ(TropoStdAtmDelay(40000.0, 0.7), TropoStdAtmDelay(30000.0, 0.7));
    EXPECT_NEAR(ZenithDryDelayStdAtm(0.0) * 299792458.0, 2.4644, 1e-4);
    EXPECT_NEAR(ZenithDryDelayStdAtm(1000.0) * 299792458.0, 2.159, 2e-3);
    EXPECT_NEAR(ZenithDryDelayStdAtm(9000.0) * 299792458.0, 0.7374, 1e-4);
    // The seconds profile and the metre profile are the same curve.
    for (double h : {0.0, 500.0, 2500.0, 8000.0, 12000.0})
        EXPECT_NEAR(ZenithDryDelayStdAtm(h) * 299792458.0, TropoStdAtmDelay(h, kPi / 2), 1e-3) << h;
}

TEST(TropoHopfield, ZenithFormulasAndModifiedModel)
{
    // Classic Hopfield: 1e-6/5 * 77.64 P/T * hd for the dry part.
    EXPECT_NEAR(HopfieldDryZenith(0.0, 1013.25, 288.15, 43000.0), 1e-6 / 5 * 77.624 * 1013.25 / 288.15 * 43000.0,
                1e-12);
    EXPECT_NEAR(HopfieldWetZenith(0.0, 288.15, 10.0, 12000.0),
                1e-6 / 5 * (371900.0 / 288.15 - 12.92) * 10.0 / 288.15 * 12000.0, 1e-12);
    EXPECT_EQ(HopfieldModDelay(1.0, 16000.0, 1013.25, 15.0, 50.0f), 0.0);
    EXPECT_EQ(HopfieldModDelay(-0.1, 0.0, 1013.25, 15.0, 50.0f), 0.0);
    // At the zenith the ray integral reduces to the Hopfield zenith delay with
    // the model's own layer tops.
    double dry = 0.0, wet = 0.0;
    HopfieldModDelay(1.0, 0.0, 1013.25, 15.0, 0.0f, &dry, &wet);
    const double tk = 288.15;
    const double top = 0.14666855611666496 * tk;   // km
    EXPECT_NEAR(dry, 7.7624e-5 * 1013.25 / tk * top / 5.0 * 1000.0, 1e-9);
    EXPECT_EQ(wet, 0.0);
    // Slant delays grow towards the horizon.
    EXPECT_GT(HopfieldModDelay(std::sin(10 * kDeg), 0.0, 1013.25, 15.0, 50.0f),
              3.0 * HopfieldModDelay(1.0, 0.0, 1013.25, 15.0, 50.0f));
}

TEST(TropoChao, OverheadAndSlant)
{
    const Geometry up = Make(47, 8, 400, 90);
    double wet = 0.0;
    EXPECT_NEAR(ChaoDryMapping(&wet, up.sat, up.station, 2.0e7), 1.0, 1e-9);
    EXPECT_NEAR(wet, 1.0, 1e-9);
    const Geometry low = Make(47, 8, 400, 15);
    const double el = 15 * kDeg;
    const double dry = ChaoDryMapping(&wet, low.sat, low.station, 2.0e7);
    EXPECT_NEAR(dry, 1.0 / (std::sin(el) + 0.00143 / (std::tan(el) + 0.0445)), 1e-9);
    EXPECT_NEAR(wet, 1.0 / (std::sin(el) + 0.00035 / (std::tan(el) + 0.017)), 1e-9);
}

TEST(TropoMops, MatchesIndependentModelAcrossLatitudesAndSeasons)
{
    const int year = 2010;
    const double lats[] = {-80, -75, -52.5, -15, -10, 0.5, 15, 22.5, 37, 45, 60, 74, 75, 88};
    const double days[] = {0, 27, 100.25, 210, 300.5, 364};
    for (double lat : lats) {
        for (double doy : days) {
            const Geometry g = Make(lat, 30, 350, 35);
            double llh[3];
            EcefToGeodeticWgs84(g.station, llh);
            const double H = llh[2] - GetGeoidUndulation(llh[0], llh[1]);
            const double el = std::asin(std::clamp(
                ((g.sat[0] - g.station[0]) * g.station[0] + (g.sat[1] - g.station[1]) * g.station[1] +
                 (g.sat[2] - g.station[2]) * g.station[2]) /
                    (2.0e7 * std::sqrt(g.station[0] * g.station[0] + g.station[1] * g.station[1] +
                                       g.station[2] * g.station[2])),
                -1.0, 1.0));
            const double want = MopsReference(lat, H, doy, false, el);
            double dry = 0, wet = 0, m = 0;
            const double got = TropoMopsDelay(g.station, g.sat, &dry, &wet, &m, DayOfYear(year, doy + 1));
            EXPECT_NEAR(got, want, 1e-9) << lat << " " << doy;
            EXPECT_NEAR(dry + wet, got, 1e-12);
        }
    }
    // Seasonal extremes: north, the delay is extreme on day 28; south on day 211.
    for (double lat : {45.0, -45.0}) {
        const Geometry g = Make(lat, 0, 0, 90);
        const double peak = lat > 0 ? 28.0 : 211.0;
        const double at = TropoMopsDelay(g.station, g.sat, nullptr, nullptr, nullptr, DayOfYear(year, peak + 1));
        const double before = TropoMopsDelay(g.station, g.sat, nullptr, nullptr, nullptr, DayOfYear(year, peak - 9));
        const double after = TropoMopsDelay(g.station, g.sat, nullptr, nullptr, nullptr, DayOfYear(year, peak + 11));
        EXPECT_EQ(before > at, after > at) << lat;   // same side: an extreme
    }
}

TEST(TropoSeasonal, FiniteAtTheEquatorAndMappingAtZenith)
{
    const GpsTime t = DayOfYear(2010, 100);
    for (double lat : {0.0, 0.3, -0.7, 1.0, 30.0, -45.0}) {
        const Geometry g = Make(lat, 10, 0, 90);
        double delay = 0, second = -1, m = 0;
        const double v = TropoSeasonalDelay(g.station, g.sat, &delay, &second, &m, t);
        EXPECT_TRUE(std::isfinite(v)) << lat;
        EXPECT_GT(v, 2.0) << lat;
        EXPECT_LT(v, 2.8) << lat;
        EXPECT_EQ(delay, v);
        EXPECT_EQ(second, 0.0);
        EXPECT_NEAR(m, 1.0 / std::sin(kPi / 2 + 0.35 * kDeg), 1e-9);
    }
    // Below one degree the latitude divisor is held: 0.3 deg equals 1 deg
    // apart from the height, which is the same here up to the geoid.
    const Geometry a = Make(0.0, 10, 0, 90);
    const Geometry b = Make(1.0, 10, 0, 90);
    const double va = TropoSeasonalDelay(a.station, a.sat, nullptr, nullptr, nullptr, t);
    const double vb = TropoSeasonalDelay(b.station, b.sat, nullptr, nullptr, nullptr, t);
    EXPECT_NEAR(va, vb, 5e-3);
}

TEST(TropoStations, DefaultsWithoutStoreAndRecord)
{
    TropoModels models;
    const Geometry g = Make(47, 8, 400, 30);
    double dry = 0, wet = 0, m = 0;
    // No station list: the default weather (20 C, 10 hPa vapour pressure, 1010 hPa).
    const double v = models.SlantDelayHopfield(5, g.station, g.sat, &dry, &wet, &m);
    double llh[3];
    EcefToGeodeticWgs84(g.station, llh);
    const double H = llh[2] - GetGeoidUndulation(llh[0], llh[1]);
    double fd = 0, fw = 0;
    models.ChaoMappings(g.sat, g.station, 2.0e7, &fd, &fw);
    EXPECT_NEAR(dry, fd * HopfieldDryZenith(H, 1010.0, 293.15, 43000.0), 1e-9);
    EXPECT_NEAR(wet, fw * HopfieldWetZenith(H, 293.15, 10.0, 12000.0), 1e-9);
    EXPECT_NEAR(v, dry + wet, 1e-12);
    EXPECT_GT(models.SlantDelayStdAtm(-1, g.station, g.sat, nullptr, nullptr, nullptr), 4.0);
    EXPECT_GT(models.SlantDelayHopfieldMod(3, g.station, g.sat, nullptr, nullptr, &m), 4.0);
    EXPECT_NEAR(m, 2.0, 1e-3);
}

// Niell's factors against values worked out apart from the engine (the same
// published coefficients, evaluated by hand in a separate script) for a
// station at 55.5 N, 50 m, on day 177; the southern station half a year on
// has the same season.
TEST(TropoNiell, WorkedValuesAndSeasons)
{
    struct Case {
        double elevationDeg, dry, wet;
    } cases[] = {{5.0, 10.1239, 10.7391}, {10.0, 5.5507, 5.6553}, {30.0, 1.9926, 1.9965}, {90.0, 1.0, 1.0}};
    const double lat = 55.5 * kPi / 180.0;
    for (const Case& c : cases) {
        double dry = 0.0, wet = 0.0;
        NiellMappingsOfSine(std::sin(c.elevationDeg * kPi / 180.0), lat, 50.0, 177.0, &dry, &wet);
        EXPECT_NEAR(dry, c.dry, 2e-4) << c.elevationDeg;
        EXPECT_NEAR(wet, c.wet, 2e-4) << c.elevationDeg;
        double southDry = 0.0, southWet = 0.0;
        NiellMappingsOfSine(std::sin(c.elevationDeg * kPi / 180.0), -lat, 50.0, 177.0 + 365.25 / 2.0, &southDry,
                            &southWet);
        EXPECT_NEAR(southDry, dry, 1e-9);
        EXPECT_NEAR(southWet, wet, 1e-9);
    }
    // A height from a position not yet found (the Earth's centre) keeps the
    // factor that of the height's clamp.
    double low = 0.0, clamped = 0.0, wet = 0.0;
    NiellMappingsOfSine(std::sin(5.0 * kPi / 180.0), lat, -6.36e6, 177.0, &low, &wet);
    NiellMappingsOfSine(std::sin(5.0 * kPi / 180.0), lat, -10000.0, 177.0, &clamped, &wet);
    EXPECT_EQ(low, clamped);
    EXPECT_GT(low, 1.0);
    // Nor does a latitude that is not a number reach past the table.
    double nanDry = 0.0, nanWet = 0.0;
    NiellMappingsOfSine(std::sin(5.0 * kPi / 180.0), std::nan(""), 50.0, 177.0, &nanDry, &nanWet);
    EXPECT_TRUE(std::isfinite(nanDry) && std::isfinite(nanWet));
}

}  // namespace foundation_tropo_models_tests
