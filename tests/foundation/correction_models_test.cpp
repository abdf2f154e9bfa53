#include "foundation/correction_models.h"

#include <gtest/gtest.h>

#include <cmath>

#include "foundation/calendar.h"
#include "foundation/geodesy.h"

namespace foundation_correction_models_tests {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kDeg = kPi / 180.0;

double Norm(const double v[3]) { return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); }
double AngleDeg(const double a[3], const double b[3])
{
    const double c = (a[0] * b[0] + a[1] * b[1] + a[2] * b[2]) / (Norm(a) * Norm(b));
    return std::acos(std::clamp(c, -1.0, 1.0)) / kDeg;
}

GpsTime Date(int y, int mo, int d, int h)
{
    int week = 0;
    double sec = 0.0;
    DateToGpsTime(y, mo, d, h, 0, 0.0, &week, &sec);
    return GpsTime(week, sec);
}

double JulianDaysFromJ2000(const GpsTime& t)
{
    int mjd = 0;
    double f = 0.0;
    GpsTimeToMjd(t.GetWeek(), t.GetSecOfWeek(), &mjd, &f);
    return mjd + f - 51544.5;
}

// Greenwich mean sidereal time, IAU 1982 (radians).
double Gmst(double d)
{
    const double tu = d / 36525.0;
    const double sec = 67310.54841 + (876600.0 * 3600.0 + 8640184.812866) * tu + 0.093104 * tu * tu;
    double g = std::fmod(sec / 240.0, 360.0) * kDeg;
    if (g < 0) g += 2 * kPi;
    return g;
}

void InertialToEarthFixed(const double in[3], double theta, double out[3])
{
    out[0] = std::cos(theta) * in[0] + std::sin(theta) * in[1];
    out[1] = -std::sin(theta) * in[0] + std::cos(theta) * in[1];
    out[2] = in[2];
}

// Low-precision sun of the Astronomical Almanac (section C), earth-fixed.
void AlmanacSun(const GpsTime& t, double out[3])
{
    const double n = JulianDaysFromJ2000(t);
    const double L = (280.460 + 0.9856474 * n) * kDeg;
    const double g = (357.528 + 0.9856003 * n) * kDeg;
    const double lam = L + (1.915 * std::sin(g) + 0.020 * std::sin(2 * g)) * kDeg;
    const double eps = (23.439 - 0.0000004 * n) * kDeg;
    const double r = 1.00014 - 0.01671 * std::cos(g) - 0.00014 * std::cos(2 * g);
    const double in[3] = {r * std::cos(lam), r * std::cos(eps) * std::sin(lam), r * std::sin(eps) * std::sin(lam)};
    InertialToEarthFixed(in, Gmst(n), out);
}

// Low-precision moon of the Astronomical Almanac (section D), earth-fixed direction.
void AlmanacMoon(const GpsTime& t, double out[3])
{
    const double d = JulianDaysFromJ2000(t);
    const double T = d / 36525.0;
    auto s = [](double deg) { return std::sin(deg * kDeg); };
    const double lam = 218.32 + 481267.881 * T + 6.29 * s(135.0 + 477198.87 * T) - 1.27 * s(259.3 - 413335.36 * T) +
                       0.66 * s(235.7 + 890534.22 * T) + 0.21 * s(269.9 + 954397.74 * T) -
                       0.19 * s(357.5 + 35999.05 * T) - 0.11 * s(186.5 + 966404.03 * T);
    const double bet = 5.13 * s(93.3 + 483202.02 * T) + 0.28 * s(228.2 + 960400.89 * T) -
                       0.28 * s(318.3 + 6003.15 * T) - 0.17 * s(217.6 - 407332.21 * T);
    const double l = lam * kDeg, b = bet * kDeg, eps = 23.439 * kDeg;
    const double ecl[3] = {std::cos(b) * std::cos(l), std::cos(b) * std::sin(l), std::sin(b)};
    const double in[3] = {ecl[0], std::cos(eps) * ecl[1] - std::sin(eps) * ecl[2],
                          std::sin(eps) * ecl[1] + std::cos(eps) * ecl[2]};
    InertialToEarthFixed(in, Gmst(d), out);
}

// The Keplerian lunar orbit with Brown's mean elements, by rotation
// matrices: Rz(-node) Rx(-i) applied to the in-plane position at argument u.
void KeplerMoon(const GpsTime& t, double out[3], double* dist)
{
    int mjd = 0;
    double f = 0.0;
    GpsTimeToMjd(t.GetWeek(), t.GetSecOfWeek(), &mjd, &f);
    const double T = (mjd + f - 15019.5) / 36525.0;
    const double node = 4.52360151485191 - 33.7571462465523 * T;
    const double peri = 5.83515153117374 + 71.0180412573714 * T;
    const double M = 8328.69110366802 * T - 1.11518496143468;
    const double inc = 0.0898022320773918, e = 0.054900489, a = 384385243.0, eps = 0.409148809898771;
    double E = M;
    for (int k = 0; k < 7; ++k) E = M + e * std::sin(E);
    const double nu = std::atan2(std::sqrt(1 - e * e) * std::sin(E), std::cos(E) - e);
    const double r = a * (1 - e * std::cos(E));
    *dist = r;
    // The argument is measured from the node line's reference: rotate the
    // plane (x along the node) by the inclination, then by the node.
    const double u = peri + nu - node;
    const double p[3] = {r * std::cos(u), r * std::sin(u), 0.0};
    const double q[3] = {p[0], p[1] * std::cos(inc), p[1] * std::sin(inc)};
    const double ecl[3] = {q[0] * std::cos(node) - q[1] * std::sin(node), q[0] * std::sin(node) + q[1] * std::cos(node),
                           q[2]};
    const double eq[3] = {ecl[0], ecl[1] * std::cos(eps) - ecl[2] * std::sin(eps),
                          ecl[1] * std::sin(eps) + ecl[2] * std::cos(eps)};
    const double s = std::fmod(std::floor(t.GetSecOfWeek()), 86400.0);
    const double theta = (6.697374558 + 0.06570982441908 * (mjd - 51544.5)) * kPi / 12.0 + 7.292115e-5 * s;
    InertialToEarthFixed(eq, theta, out);
}

StationAntennaInfo Antenna(double n, double e, double u)
{
    StationAntennaInfo a{};
    a.offsetL1[0] = n;
    a.offsetL1[1] = e;
    a.offsetL1[2] = u;
    a.offsetL2[0] = 2 * n;
    a.offsetL2[1] = 2 * e;
    a.offsetL2[2] = 2 * u;
    for (int j = 0; j < 19; ++j) {
        a.pcvL1[j] = 0.001 * j;
        a.pcvL2[j] = -0.002 * j;
    }
    return a;
}

} // namespace

TEST(SunMoon, AgainstAlmanacAndKeplerModel)
{
    for (const GpsTime& t : {Date(2010, 12, 4, 12), Date(2000, 1, 1, 0), Date(2021, 6, 21, 18), Date(1995, 3, 10, 5)}) {
        CorrectionModels m;
        m.SetEpoch(t);
        m.ComputeSunPosition();
        m.ComputeMoonPosition();
        double sun[3];
        AlmanacSun(t, sun);
        EXPECT_LT(AngleDeg(m.sun, sun), 0.02);
        EXPECT_NEAR(m.sunDistance / 149597870691.0, Norm(sun), 1e-4);

        double moon[3], dist = 0.0;
        KeplerMoon(t, moon, &dist);
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(m.moon[i], moon[i], 1e-9 * dist);
        EXPECT_NEAR(m.moonDistance, dist, 1e-9 * dist);
        EXPECT_GE(m.moonDistance, 384385243.0 * (1 - 0.054900489));
        EXPECT_LE(m.moonDistance, 384385243.0 * (1 + 0.054900489));

        double almanac[3];
        AlmanacMoon(t, almanac);
        EXPECT_LT(AngleDeg(m.moon, almanac), 3.0);
    }
}

TEST(Attitude, EclipseStatesAndOffsets)
{
    CorrectionModels m;
    SatAntennaInfo body = Antenna(0.1, 0.2, 1.5);   // body x, y, z
    for (int sat = 1; sat <= 4; ++sat) m.SetSatAntenna(sat, &body, 2);
    m.SetEpoch(Date(2010, 12, 4, 12));
    ASSERT_TRUE(m.sunValid);
    double s[3];
    for (int i = 0; i < 3; ++i) s[i] = m.sun[i] / m.sunDistance;
    const double r = 26.56e6;
    // 1: between earth and sun; 2: straight behind the earth; 3: behind,
    // 10 degrees off the shadow axis; 4: perpendicular.
    double perp[3] = {-s[1], s[0], 0.0};
    const double pn = Norm(perp);
    for (double& v : perp) v /= pn;
    const double off = 10 * kDeg;
    m.SetSatPosition(1, r * s[0], r * s[1], r * s[2]);
    m.SetSatPosition(2, -r * s[0], -r * s[1], -r * s[2]);
    m.SetSatPosition(3, r * (-std::cos(off) * s[0] + std::sin(off) * perp[0]),
                     r * (-std::cos(off) * s[1] + std::sin(off) * perp[1]),
                     r * (-std::cos(off) * s[2] + std::sin(off) * perp[2]));
    m.SetSatPosition(4, r * perp[0], r * perp[1], r * perp[2]);
    EXPECT_EQ(m.GetEclipseState(0), 2);
    EXPECT_EQ(m.GetEclipseState(1), 3);
    EXPECT_EQ(m.GetEclipseState(2), 1);
    EXPECT_EQ(m.GetEclipseState(3), 0);

    // State 2: only the offset along the vertical (towards the earth).
    double x, y, z;
    ASSERT_TRUE(m.GetSatPcoL1(1, &x, &y, &z));
    EXPECT_NEAR(x, -1.5 * s[0], 1e-9);
    EXPECT_NEAR(y, -1.5 * s[1], 1e-9);
    EXPECT_NEAR(z, -1.5 * s[2], 1e-9);
    // Sunlit: the full body offset, its length preserved, its z part towards the earth.
    ASSERT_TRUE(m.GetSatPcoL2(4, &x, &y, &z));
    const double o[3] = {x, y, z};
    EXPECT_NEAR(Norm(o), 2 * std::sqrt(0.01 + 0.04 + 2.25), 1e-9);
    EXPECT_NEAR(-(x * perp[0] + y * perp[1] + z * perp[2]), 3.0, 1e-9);
    // Not type 2 or no position: nothing.
    EXPECT_FALSE(m.GetSatPcoL1(5, &x, &y, &z));
    EXPECT_FALSE(m.GetSatPcoL1(97, &x, &y, &z));
}

// A satellite without a record under nominal yaw: placed where the sun is
// square to its vertical, its x axis is the sun's direction, so the antenna's
// place is known without the model's axes and the range is the exact
// distance difference.
TEST(Attitude, NominalOffsetRangeWithoutARecord)
{
    CorrectionModels m;
    m.SetEpoch(Date(2020, 6, 25, 6));
    m.ComputeSunPosition();
    double s[3];
    for (int i = 0; i < 3; ++i) s[i] = m.sun[i] / m.sunDistance;
    double perp[3] = {-s[1], s[0], 0.0};
    const double pn = Norm(perp);
    for (double& v : perp) v /= pn;
    const double r = 25.51e6, re = 6.371e6;
    const double sat[3] = {r * perp[0], r * perp[1], r * perp[2]};
    m.SetSatPosition(1, sat[0], sat[1], sat[2]);
    m.SetSatPosition(2, r * s[0], r * s[1], r * s[2]);   // sun on its vertical: no yaw

    const auto exact = [&](const double sta[3], const double off[3]) {
        double apc[3], a[3], b[3];
        for (int i = 0; i < 3; ++i) {
            // body x towards the sun, z towards the Earth's centre, y = z x x
            const double y = (-perp[(i + 1) % 3]) * s[(i + 2) % 3] - (-perp[(i + 2) % 3]) * s[(i + 1) % 3];
            apc[i] = sat[i] + off[0] * s[i] + off[1] * y - off[2] * perp[i];
            a[i] = apc[i] - sta[i];
            b[i] = sat[i] - sta[i];
        }
        return Norm(a) - Norm(b);
    };
    const double glonassM[3] = {-0.545, 0.0, 0.0}, mixed[3] = {0.3, -0.2, 2.0};
    for (double side : {0.4, -0.4}) {
        double sta[3] = {perp[0] + side * s[0], perp[1] + side * s[1], perp[2] + side * s[2]};
        const double n = Norm(sta);
        for (double& v : sta) v *= re / n;
        m.SetStationPosition(1, sta[0], sta[1], sta[2]);
        for (const double* off : {glonassM, mixed}) {
            double range = 9.0;
            ASSERT_TRUE(m.GetNominalOffsetRange(1, 1, off, &range)) << side;
            EXPECT_NEAR(range, exact(sta, off), 1e-6) << side;
        }
        // An antenna moved away from the sun is farther from a sunlit station.
        double range = 0.0;
        m.GetNominalOffsetRange(1, 1, glonassM, &range);
        EXPECT_EQ(range > 0.0, side > 0.0) << range;
        EXPECT_LT(std::abs(range), 0.545 * std::sin(14.5 * kDeg));
        EXPECT_FALSE(m.GetNominalOffsetRange(1, 2, glonassM, &range));
        EXPECT_EQ(range, 0.0);
    }
    double range = 1.0;
    EXPECT_FALSE(m.GetNominalOffsetRange(1, 3, glonassM, &range));   // no position this epoch
    EXPECT_FALSE(m.GetNominalOffsetRange(4, 1, glonassM, &range));   // no such station
    EXPECT_EQ(range, 0.0);
}

TEST(StationAntenna, OffsetsVariationsAndRangeCorrections)
{
    CorrectionModels m;
    const double llh[3] = {47 * kDeg, 8 * kDeg, 400.0};
    double xyz[3];
    GeodeticToEcefWgs84(llh, xyz);
    m.SetStationPosition(0, xyz[0], xyz[1], xyz[2]);
    const double up[3] = {std::cos(llh[0]) * std::cos(llh[1]), std::cos(llh[0]) * std::sin(llh[1]), std::sin(llh[0])};
    double x, y, z;
    for (bool l2 : {false, true}) {
        if (l2) m.GetStationPcoL2(0, 1.5, &x, &y, &z); else m.GetStationPcoL1(0, 1.5, &x, &y, &z);
        EXPECT_NEAR(x, 1.5 * up[0], 1e-12);
        EXPECT_NEAR(y, 1.5 * up[1], 1e-12);
        EXPECT_NEAR(z, 1.5 * up[2], 1e-12);
    }
    m.GetStationPcoL1(7, 1.5, &x, &y, &z);
    EXPECT_EQ(x, 0.0);

    const StationAntennaInfo ant = Antenna(0.01, 0.02, 0.1);
    m.SetStationAntenna(0, &ant, 1);
    m.SetSatPosition(3, xyz[0] + 2e7 * up[0], xyz[1] + 2e7 * up[1], xyz[2] + 2e7 * up[2]);
    double c1 = 0, c2 = 0;
    EXPECT_TRUE(m.GetPcoRangeCorr(0, 3, &c1, &c2, false));
    EXPECT_NEAR(c1, 0.1, 1e-6);   // satellite overhead: the up offset
    EXPECT_NEAR(c2, 0.2, 1e-6);
    EXPECT_FALSE(m.GetPcoRangeCorr(0, 3, &c1, &c2, true));   // station type 1: no satellite term
    EXPECT_FALSE(m.GetPcoRangeCorr(0, 9, &c1, &c2, false));
    EXPECT_EQ(c1, 0.0);

    // Variations: entry j at 90 - 5 j degrees.
    const struct {
        double el, want;
    } rows[] = {{45, 0.009}, {47, 0.6 * 0.009 + 0.4 * 0.008}, {3, 0.018}, {90, 0.0}, {95, 0.0}, {-4, 0.018}};
    for (const auto& row : rows) {
        double p1 = -1, p2 = -1;
        EXPECT_TRUE(m.GetPcvCorr(0, 3, &p1, &p2, false, &row.el)) << row.el;
        EXPECT_NEAR(p1, row.want, 1e-12) << row.el;
        EXPECT_NEAR(p2, -2 * row.want, 1e-12) << row.el;
    }
    double p1 = -1, p2 = -1;
    EXPECT_TRUE(m.GetPcvCorr(0, 3, &p1, &p2, false, nullptr));   // overhead: entry 0
    EXPECT_NEAR(p1, 0.0, 1e-4);
    EXPECT_TRUE(m.GetPcvCorr(5, 3, &p1, &p2, false, nullptr));   // no such station
    EXPECT_EQ(p1, 0.0);
    EXPECT_FALSE(m.GetPcvCorr(5, 3, &p1, &p2, true, nullptr));
    EXPECT_FALSE(m.GetOceanLoading(0, &x, &y, &z));
    EXPECT_FALSE(m.GetPoleTide(0, &x, &y, &z));
}

TEST(SolidTide, AgainstIersFirstOrderFormula)
{
    for (double latDeg : {0.0, 35.0, 47.0, -60.0}) {
        for (int hour : {0, 7, 15}) {
            CorrectionModels m;
            const GpsTime t = Date(2010, 12, 4, hour);
            m.SetEpoch(t);
            const double llh[3] = {latDeg * kDeg, 20 * kDeg, 100.0};
            double xyz[3];
            GeodeticToEcefWgs84(llh, xyz);
            m.SetStationPosition(0, xyz[0], xyz[1], xyz[2]);
            double d[3];
            ASSERT_TRUE(m.GetSolidTide(0, &d[0], &d[1], &d[2]));

            // IERS Conventions (2010) eq. 7.5, degree 2, nominal Love numbers,
            // with the step-2 K1 radial term; same sun and moon positions.
            const double re = 6378136.6, gmE = 3.986004418e14;
            const double r = Norm(xyz);
            double rh[3];
            for (int i = 0; i < 3; ++i) rh[i] = xyz[i] / r;
            double want[3] = {0, 0, 0};
            const double* bodies[2] = {m.moon, m.sun};
            const double gms[2] = {4.9028e12, 1.32712442e20};
            for (int b = 0; b < 2; ++b) {
                const double R = Norm(bodies[b]);
                double bh[3];
                for (int i = 0; i < 3; ++i) bh[i] = bodies[b][i] / R;
                const double c = bh[0] * rh[0] + bh[1] * rh[1] + bh[2] * rh[2];
                const double k = gms[b] * std::pow(re, 4) / (gmE * std::pow(R, 3));
                for (int i = 0; i < 3; ++i)
                    want[i] += k * (0.6078 * rh[i] * (1.5 * c * c - 0.5) + 3 * 0.0847 * c * (bh[i] - c * rh[i]));
            }
            const double k1 = -0.0253 * std::sin(llh[0]) * std::cos(llh[0]) *
                              std::sin(Gmst(JulianDaysFromJ2000(t)) + llh[1]);
            for (int i = 0; i < 3; ++i) want[i] += k1 * rh[i];
            for (int i = 0; i < 3; ++i) EXPECT_NEAR(d[i], want[i], 0.01) << latDeg << " " << hour;
        }
    }
    CorrectionModels m;
    double a, b, c;
    EXPECT_FALSE(m.GetSolidTide(0, &a, &b, &c));
}

}  // namespace foundation_correction_models_tests
