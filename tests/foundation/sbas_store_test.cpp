// The SBAS store: IGP numbering against the published band layout, the
// run lists and their limits, W-file reading, and the correction queries
// with independent interpolation and pierce-point formulas.

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "services/aux_data_server.h"
#include "foundation/sbas_store.h"
#include "formats/sbas_test_util.h"

namespace foundation_sbas_store_tests {

namespace {

using sbastest::Bytes;
using sbastest::LongTerm;
using sbastest::WFast;
using sbastest::WIono;
using sbastest::WLongTerm;
using sbastest::WOther;
using tavtest::TempDir;
using tavtest::WHeader;
using tavtest::WRaw;

constexpr double kPi = 3.14159265358979323846;
constexpr double kD2R = kPi / 180.0;
constexpr int kWeek = 1600;

struct Point {
    int lat;
    int lon;
};

// The IGPs of a band as the band definitions list them: eight columns of 5°
// from the band's west edge, each from south to north; 10° meridians carry
// 75S, 65S, 55S..55N and 65N, 75N, the others 55S..55N; 85N is on 180W,
// 90W, 0 and 90E, 85S on 140W, 50W, 40E and 130E.
std::vector<Point> BandPoints(int band)
{
    std::vector<Point> points;
    for (int c = 0; c < 8; ++c) {
        const int lon = -180 + 40 * band + 5 * c;
        const bool tenDegree = c % 2 == 0;
        if (lon == -140 || lon == -50 || lon == 40 || lon == 130) points.push_back({-85, lon});
        if (tenDegree) points.push_back({-75, lon}), points.push_back({-65, lon});
        for (int lat = -55; lat <= 55; lat += 5) points.push_back({lat, lon});
        if (tenDegree) points.push_back({65, lon}), points.push_back({75, lon});
        if (lon == -180 || lon == -90 || lon == 0 || lon == 90) points.push_back({85, lon});
    }
    return points;
}

// Band and IGP number (1-based) of a grid point, from the listing above.
void IgpOf(int lat, int lon, int* band, int* igp)
{
    for (int b = 0; b <= 8; ++b) {
        const std::vector<Point> p = BandPoints(b);
        for (std::size_t i = 0; i < p.size(); ++i)
            if (p[i].lat == lat && p[i].lon == lon) {
                *band = b;
                *igp = static_cast<int>(i) + 1;
                return;
            }
    }
    ADD_FAILURE() << "no IGP " << lat << " " << lon;
}

Bytes IonoAt(int geo, int32_t ms, int lat, int lon, float delay, float give = 0.3f, int iodi = 0)
{
    int band = 0, igp = 0;
    IgpOf(lat, lon, &band, &igp);
    return WIono(geo, ms, band, igp, delay, give, iodi);
}

struct Fast {
    double age = -1, correction = 0, rate = 0, sigma = 0, rateSigma = 0;
};

bool QueryFast(SbasStore& s, int sat, GpsTime t, Fast* f, int geoIndex = -1)
{
    if (geoIndex < 0) return s.GetFastCorrection(sat, t, &f->age, &f->correction, &f->rate, &f->sigma, &f->rateSigma);
    return s.GetFastCorrectionGeo(sat, t, static_cast<unsigned>(geoIndex), &f->age, &f->correction, &f->rate,
                                  &f->sigma, &f->rateSigma);
}

struct Lt {
    double dxyz[3] = {0, 0, 0}, rates[3] = {0, 0, 0}, daf0 = 0, daf1 = 0, age = 0, sigma = 0, rateSigma = 0;
    int16_t iode = 99;
};

bool QueryLt(SbasStore& s, int sat, GpsTime t, int iode, Lt* v, int geoIndex = -1)
{
    if (geoIndex < 0)
        return s.GetLongTermCorrection(sat, t, iode, v->dxyz, v->rates, &v->daf0, &v->daf1, &v->age, &v->iode,
                                       &v->sigma, &v->rateSigma);
    return s.GetLongTermCorrectionGeo(sat, t, static_cast<unsigned>(geoIndex), iode, v->dxyz, v->rates, &v->daf0,
                                      &v->daf1, &v->age, &v->iode, &v->sigma, &v->rateSigma);
}

std::string WriteW(const TempDir& dir, const std::string& name, const std::vector<Bytes>& records, int week = kWeek)
{
    Bytes w = WHeader(week);
    for (const Bytes& r : records) w.Append(r);
    return dir.Write(name, w);
}

GpsTime At(double seconds, int week = kWeek) { return GpsTime(week, seconds); }

} // namespace

TEST(SbasIgp, NumberingMatchesBandDefinitions)
{
    for (int band = 0; band <= 8; ++band) {
        const std::vector<Point> points = BandPoints(band);
        ASSERT_EQ(static_cast<int>(points.size()), band == 8 ? 200 : 201) << band;
        EXPECT_EQ(IgpCountOfBand(band), static_cast<int>(points.size()));
        for (int i = 0; i < static_cast<int>(points.size()); ++i) {
            double lat = 0, lon = 0;
            ASSERT_TRUE(IgpToLatLon(band, i, &lat, &lon)) << band << " " << i;
            EXPECT_EQ(lat, points[i].lat) << band << " " << i;
            EXPECT_EQ(lon, points[i].lon) << band << " " << i;
            int b = -1, index = -1;
            ASSERT_TRUE(LatLonToIgp(points[i].lat, points[i].lon, &b, &index)) << band << " " << i;
            EXPECT_EQ(b, band);
            EXPECT_EQ(index, i);
        }
        double lat = 0, lon = 0;
        EXPECT_FALSE(IgpToLatLon(band, static_cast<int>(points.size()), &lat, &lon));
    }

    // Spot values: band 0 IGP 1 is 75S 180W, IGP 28 85N 180W, IGP 29 55S 175W;
    // band 1 IGP 1 85S 140W; band 8 IGP 200 55N 175E.
    const struct {
        int band, index, lat, lon;
    } spots[] = {{0, 0, -75, -180}, {0, 27, 85, -180}, {0, 28, -55, -175}, {1, 0, -85, -140},
                 {4, 127, 85, 0},   {8, 199, 55, 175}, {2, 77, 85, -90},   {7, 150, -85, 130}};
    for (const auto& s : spots) {
        double lat = 0, lon = 0;
        ASSERT_TRUE(IgpToLatLon(s.band, s.index, &lat, &lon));
        EXPECT_EQ(lat, s.lat);
        EXPECT_EQ(lon, s.lon);
    }
    EXPECT_EQ(IgpPolarIndex(0), 27);
    EXPECT_EQ(IgpPolarIndex(1), 0);
    EXPECT_EQ(IgpPolarIndex(4), 127);

    // Rounding, longitude 180 as 180W, and points that are no IGP.
    int b = -1, i = -1;
    ASSERT_TRUE(LatLonToIgp(-74.6, -179.6, &b, &i));
    EXPECT_EQ(b, 0);
    EXPECT_EQ(i, 0);
    ASSERT_TRUE(LatLonToIgp(20, 180, &b, &i));
    double lat = 0, lon = 0;
    IgpToLatLon(b, i, &lat, &lon);
    EXPECT_EQ(lat, 20);
    EXPECT_EQ(lon, -180);
    const Point none[] = {{60, -180}, {70, 0}, {85, -170}, {-85, -180}, {57, 0}, {90, 0}, {-90, 0}, {65, 5}};
    for (const Point& p : none) EXPECT_FALSE(LatLonToIgp(p.lat, p.lon, &b, &i)) << p.lat << " " << p.lon;
    EXPECT_FALSE(IgpToLatLon(9, 0, &lat, &lon));
    EXPECT_FALSE(IgpToLatLon(-1, 0, &lat, &lon));
}

TEST(SbasStoreLists, MergeLimitsAndLocate)
{
    // Equal values merge within each list's gap limit; another value or a
    // longer gap starts a run; a time already covered is refused.
    SbasFastList fast;
    const SbasFastValue v{1.5f, 2.25f};
    EXPECT_TRUE(fast.Insert(v, At(1000)));
    EXPECT_TRUE(fast.Insert(v, At(1170)));
    EXPECT_EQ(fast.Count(), 1);
    EXPECT_TRUE(fast.Insert(v, At(1360)));   // 190 s after the run's end
    EXPECT_EQ(fast.Count(), 2);
    EXPECT_FALSE(fast.Insert(v, At(1100)));
    EXPECT_FALSE(fast.Insert(SbasFastValue{9.0f, 2.25f}, At(1360)));
    EXPECT_TRUE(fast.Insert(SbasFastValue{1.5f, 3.0f}, At(1370)));
    EXPECT_EQ(fast.Count(), 3);
    EXPECT_TRUE(fast.Insert(v, At(500)));   // before every run
    ASSERT_EQ(fast.Count(), 4);
    EXPECT_EQ(fast.entries[0].start - At(500), 0.0);

    SbasIgpList igp;
    const SbasIgpValue g{3.0f, 1.5f};
    igp.Insert(g, At(0));
    igp.Insert(g, At(600));
    EXPECT_EQ(igp.Count(), 1);
    igp.Insert(g, At(1201));
    EXPECT_EQ(igp.Count(), 2);

    SbasLongTermList lt;
    SbasLongTermValue a;
    a.iode = 3;
    a.delta[0] = 1.0f;
    SbasLongTermValue b = a;
    b.rate[0] = 0.5f;   // rates do not count with velocity code 0
    lt.Insert(a, At(0));
    lt.Insert(b, At(360));
    EXPECT_EQ(lt.Count(), 1);
    lt.Insert(a, At(721));
    EXPECT_EQ(lt.Count(), 2);
    a.velocityCode = b.velocityCode = 1;
    lt.Insert(a, At(800));
    lt.Insert(b, At(810));
    EXPECT_EQ(lt.Count(), 4);

    // In a gap the nearer run; at equal distance the run across the gap.
    SbasFastList two;
    two.Insert(SbasFastValue{1, 1}, At(100));
    two.Insert(SbasFastValue{2, 1}, At(300));
    two.current = 0;
    EXPECT_EQ(two.Locate(At(150)), 0);
    EXPECT_EQ(two.Locate(At(250)), 1);
    two.current = 0;
    EXPECT_EQ(two.Locate(At(200)), 1);
    EXPECT_EQ(two.Locate(At(200)), 0);
    EXPECT_EQ(two.Locate(At(-5000)), 0);
    EXPECT_EQ(two.Locate(At(9000)), 1);
    EXPECT_EQ(SbasFastList().Locate(At(0)), -1);
}

TEST(SbasStoreRead, FastCorrectionsAndQueries)
{
    TempDir dir;
    SbasStore s;
    s.readFastCorrections = 1;
    // Satellite 5: 1 m over [1000, 1100] s, 3 m over [1300, 1400] s.
    const std::string path = WriteW(dir, "a.w10", {WFast(65, 1000000, 5, 1.0f, 3.29f), WFast(65, 1100000, 5, 1.0f, 3.29f),
                                                   WFast(65, 1100000, 5, 1.0f, 3.29f),   // covered: refused
                                                   WFast(65, 1300000, 5, 3.0f, 6.0f), WFast(65, 1400000, 5, 3.0f, 6.0f)});
    s.ReadWFile(path.c_str(), 0, nullptr, nullptr);
    ASSERT_EQ(s.GeoCount(), 1);
    EXPECT_EQ(s.geoOfIndex[0], 65);
    EXPECT_EQ(s.geoIndexOf[0], 0);
    EXPECT_EQ(s.fastGeos[0]->accepted, 4);
    EXPECT_EQ(s.loaded, 1);

    const double rate = (3.0 - 1.0) / (1300.0 - 1100.0);
    const struct {
        double t;
        bool ok;
        double correction, rate, age;
    } cases[] = {
        {1050, true, 1.0, 0.0, 0.0},                  // inside a run
        {1110, true, 1.0 + rate * 10, rate, 10.0},    // after a run, towards the next
        {1290, true, 3.0 - rate * 10, rate, 10.0},    // before a run, from the previous
        {1410, true, 3.0, 0.0, 10.0},                 // after the last run
        {1000 - 1200, true, 1.0, 0.0, 1200.0},        // before the first run
        {1400 + 1201, false, 0, 0, 0},
        {1000 - 1201, false, 0, 0, 0},
    };
    for (const auto& c : cases) {
        Fast f;
        ASSERT_EQ(QueryFast(s, 5, At(c.t), &f, 0), c.ok) << c.t;
        if (!c.ok) continue;
        EXPECT_NEAR(f.correction, c.correction, 1e-12) << c.t;
        EXPECT_NEAR(f.rate, c.rate, 1e-15) << c.t;
        EXPECT_DOUBLE_EQ(f.age, c.age) << c.t;
        EXPECT_DOUBLE_EQ(f.rateSigma, static_cast<double>(0.01f));
    }
    Fast f;
    ASSERT_TRUE(QueryFast(s, 5, At(1350), &f));
    EXPECT_NEAR(f.sigma, 6.0 / 3.29, 1e-12);

    // The query over all GEOs stops at 180 s of age, the per-GEO one does not.
    EXPECT_TRUE(QueryFast(s, 5, At(1400 + 179), &f));
    EXPECT_FALSE(QueryFast(s, 5, At(1400 + 181), &f));
    EXPECT_TRUE(QueryFast(s, 5, At(1400 + 181), &f, 0));
    EXPECT_FALSE(QueryFast(s, 5, At(1400), &f, 1));
    EXPECT_FALSE(QueryFast(s, 6, At(1400), &f));
    EXPECT_FALSE(QueryFast(s, 0, At(1400), &f));
    EXPECT_FALSE(QueryFast(s, 200, At(1400), &f));
}

TEST(SbasStoreRead, LongTermCorrections)
{
    TempDir dir;
    SbasStore s;
    LongTerm moving;
    moving.iode = 5;
    moving.velocity = 1;
    moving.toa = 86000;
    moving.delta[0] = 1, moving.delta[1] = 2, moving.delta[2] = 3;
    moving.rate[0] = 0.125f, moving.rate[1] = 0.25f, moving.rate[2] = -0.5f;
    moving.daf0 = 1e-8f;
    moving.daf1 = 1e-11f;
    LongTerm still;
    still.iode = 7;
    still.delta[0] = 4;
    still.daf0 = 2e-9f;
    LongTerm other = still;
    other.iode = 8;
    const int32_t day3 = 86400 * 3;
    const std::string path = WriteW(dir, "lt.w01", {WLongTerm(65, (day3 + 50) * 1000, 9, moving),
                                                    WLongTerm(65, 10000000, 10, still), WLongTerm(65, 10100000, 10, still),
                                                    WLongTerm(65, 10500000, 10, other)});
    s.ReadWFile(path.c_str(), 0, nullptr, nullptr);

    // Velocity code 1: dt is the seconds of day since the time of
    // applicability, within half a day (500 s, not -85900 s).
    Lt v;
    ASSERT_TRUE(QueryLt(s, 9, At(day3 + 100), 5, &v, 0));
    EXPECT_DOUBLE_EQ(v.age, 500.0);
    EXPECT_DOUBLE_EQ(v.dxyz[0], 1 + 500 * 0.125);
    EXPECT_DOUBLE_EQ(v.dxyz[1], 2 + 500 * 0.25);
    EXPECT_DOUBLE_EQ(v.dxyz[2], 3 - 500 * 0.5);
    EXPECT_DOUBLE_EQ(v.rates[2], -0.5);
    EXPECT_DOUBLE_EQ(v.daf0, static_cast<double>(1e-8f) + 500 * static_cast<double>(1e-11f));
    EXPECT_DOUBLE_EQ(v.daf1, static_cast<double>(1e-11f));
    EXPECT_EQ(v.iode, 5);
    EXPECT_DOUBLE_EQ(v.sigma, 1.0);
    // Over all GEOs an age of 500 s is too old.
    EXPECT_FALSE(QueryLt(s, 9, At(day3 + 100), 5, &v));
    EXPECT_TRUE(QueryLt(s, 9, At(day3 + 100 - 200), 5, &v));

    // Another IODE: the values come, the answer is false, the IODE is told.
    Lt w;
    EXPECT_FALSE(QueryLt(s, 9, At(day3 + 100), 6, &w, 0));
    EXPECT_EQ(w.iode, 5);
    EXPECT_DOUBLE_EQ(w.dxyz[0], 1 + 500 * 0.125);
    EXPECT_FALSE(QueryLt(s, 9, At(day3 + 100), 6, &w));
    EXPECT_EQ(w.iode, 5);

    // Velocity code 0: no rates; the age is the distance to the run.
    ASSERT_TRUE(QueryLt(s, 10, At(10150), 7, &w));
    EXPECT_DOUBLE_EQ(w.age, 50.0);
    EXPECT_DOUBLE_EQ(w.dxyz[0], 4.0);
    EXPECT_DOUBLE_EQ(w.rates[0], 0.0);
    EXPECT_DOUBLE_EQ(w.daf1, 0.0);
    // The run with the wanted IODE is taken while it is within 360 s ...
    ASSERT_TRUE(QueryLt(s, 10, At(10400), 7, &w));
    EXPECT_EQ(w.iode, 7);
    // ... beyond that a nearer run of another IODE decides.
    EXPECT_FALSE(QueryLt(s, 10, At(10490), 7, &w));
    EXPECT_EQ(w.iode, 8);
    ASSERT_TRUE(QueryLt(s, 10, At(10490), 8, &w));
    // An IODE no run has: the nearest run answers false.
    EXPECT_FALSE(QueryLt(s, 10, At(10490), 1, &w));
    EXPECT_EQ(w.iode, 8);
    EXPECT_FALSE(QueryLt(s, 10, At(10490), 1, &w));
    // Nothing within 1200 s, another satellite, a GEO index beyond the GEOs.
    EXPECT_FALSE(QueryLt(s, 10, At(10500 + 1201), 8, &w));
    EXPECT_EQ(w.iode, -1);
    EXPECT_FALSE(QueryLt(s, 11, At(10000), 7, &w));
    EXPECT_EQ(w.iode, -1);
    EXPECT_FALSE(QueryLt(s, 10, At(10000), 7, &w, 1));
    EXPECT_EQ(w.iode, -1);
}

TEST(SbasStoreRead, IonosphericDelays)
{
    TempDir dir;
    SbasStore s;
    // The 5° cell 40N-45N, 10E-15E with 1, 2, 3, 4 m at its south-west,
    // north-west, north-east and south-east corners; a second GEO holds a
    // 10° cell 55N-65N, 10E-20E.
    const std::string path = WriteW(
        dir, "iono.w01",
        {IonoAt(65, 1000000, 40, 10, 1.0f, 0.3f), IonoAt(65, 1000000, 45, 10, 2.0f, 0.6f),
         IonoAt(65, 1010000, 45, 15, 3.0f, 0.9f), IonoAt(65, 1020000, 40, 15, 4.0f, 1.2f),
         IonoAt(66, 1000000, 55, 10, 1.0f), IonoAt(66, 1000000, 65, 10, 2.0f), IonoAt(66, 1000000, 65, 20, 3.0f),
         IonoAt(66, 1000000, 55, 20, 4.0f), IonoAt(66, 1000000, 75, 10, 5.0f), IonoAt(66, 1000000, 85, 0, 5.0f)});
    s.ReadWFile(path.c_str(), 0, nullptr, nullptr);
    ASSERT_EQ(s.GeoCount(), 2);

    // At the zenith the pierce point is the receiver and the obliquity 1.
    auto bilinear = [](double x, double y, const double c[4]) {
        return (1 - x) * (1 - y) * c[0] + (1 - x) * y * c[1] + x * y * c[2] + x * (1 - y) * c[3];
    };
    const double cell[4] = {1, 2, 3, 4};
    const double give[4] = {0.3f, 0.6f, 0.9f, 1.2f};
    double age = -1, delay = 0, sigma = 0;
    ASSERT_TRUE(s.GetIonoDelay(At(1030), 41 * kD2R, 12 * kD2R, kPi / 2, 0.0, &age, &delay, &sigma));
    EXPECT_NEAR(delay, bilinear(0.4, 0.2, cell), 1e-9);
    EXPECT_NEAR(sigma, bilinear(0.4, 0.2, give) / 3.29, 1e-9);
    EXPECT_DOUBLE_EQ(age, 10.0);   // of the south-east corner, evaluated last

    // At 60N the 10° grid of the second GEO.
    ASSERT_TRUE(s.GetIonoDelay(At(1030), 60 * kD2R, 15 * kD2R, kPi / 2, 0.0, &age, &delay, &sigma));
    EXPECT_NEAR(delay, 2.5, 1e-9);
    EXPECT_FALSE(s.GetIonoDelay(At(1030), 80 * kD2R, 5 * kD2R, kPi / 2, 0.0, &age, &delay, &sigma));

    // Away from the zenith: the pierce point and obliquity of the thin shell.
    const double lat = 40.5 * kD2R, lon = 12 * kD2R, el = 50 * kD2R, az = 20 * kD2R;
    const double k = 6378136.5 / (6378136.5 + 350000.0) * std::cos(el);
    const double psi = kPi / 2 - el - std::asin(k);
    const double phiP = std::asin(std::sin(lat) * std::cos(psi) + std::cos(lat) * std::sin(psi) * std::cos(az));
    const double lamP = lon + std::asin(std::sin(psi) * std::sin(az) / std::cos(phiP));
    const double x = (lamP / kD2R - 10) / 5, y = (phiP / kD2R - 40) / 5;
    ASSERT_GT(y, 0.0);
    ASSERT_LT(y, 1.0);
    ASSERT_TRUE(s.GetIonoDelay(At(1030), lat, lon, el, az, &age, &delay, &sigma));
    EXPECT_NEAR(delay, bilinear(x, y, cell) / std::sqrt(1 - k * k), 1e-9);

    // One grid point of one GEO; GEO indexes beyond the GEOs; far times.
    ASSERT_TRUE(s.GetIonoDataGeo(At(1015), 45, 15, 0, &delay, &sigma, &age));
    EXPECT_DOUBLE_EQ(delay, 3.0);
    EXPECT_NEAR(sigma, 0.9f / 3.29, 1e-7);
    EXPECT_DOUBLE_EQ(age, 5.0);
    EXPECT_FALSE(s.GetIonoDataGeo(At(1015), 45, 20, 0, &delay, &sigma, &age));
    EXPECT_FALSE(s.GetIonoDataGeo(At(1015), 45, 15, 2, &delay, &sigma, &age));
    EXPECT_FALSE(s.GetIonoDataGeo(At(1020 + 1201), 45, 15, 0, &delay, &sigma, &age));
    // Over all GEOs the age must stay below 600 s.
    EXPECT_TRUE(s.GetIonoDelay(At(1020 + 599), 41 * kD2R, 12 * kD2R, kPi / 2, 0.0, &age, &delay, &sigma));
    EXPECT_FALSE(s.GetIonoDelay(At(1020 + 700), 41 * kD2R, 12 * kD2R, kPi / 2, 0.0, &age, &delay, &sigma));
}

TEST(SbasStoreRead, IonosphereThreeCorners)
{
    TempDir dir;
    SbasStore s;
    // The south-west corner is missing; the plane through the other three is
    // 3 + x - y (x east, y north, in cells).
    const std::string path = WriteW(dir, "tri.w01", {IonoAt(65, 1000000, 45, 10, 2.0f), IonoAt(65, 1000000, 45, 15, 3.0f),
                                                     IonoAt(65, 1000000, 40, 15, 4.0f)});
    s.ReadWFile(path.c_str(), 0, nullptr, nullptr);
    double age, delay, sigma;
    auto at = [&](double latDeg, double lonDeg) {
        return s.GetIonoDelay(At(1000), latDeg * kD2R, lonDeg * kD2R, kPi / 2, 0.0, &age, &delay, &sigma);
    };
    EXPECT_FALSE(at(41, 12));   // the half next to the missing corner
    ASSERT_TRUE(at(44, 14));
    EXPECT_NEAR(delay, 3 + 0.8 - 0.8, 1e-9);
    ASSERT_TRUE(at(42.5, 12.5));   // on the diagonal
    EXPECT_NEAR(delay, 3.0, 1e-9);
    ASSERT_TRUE(at(44.9999999, 14.9999999));
    EXPECT_NEAR(delay, 3.0, 1e-6);
    ASSERT_TRUE(at(44.9, 10.2));
    EXPECT_NEAR(delay, 3 + 0.04 - 0.98, 1e-9);
}

TEST(SbasStoreRead, IodiGrids)
{
    TempDir dir;
    SbasStore s;
    // Two grids: IODI 1 until 2000 s, IODI 2 from 2100 s.
    const std::string path =
        WriteW(dir, "iodi.w01", {IonoAt(65, 1000000, 40, 10, 1.0f, 0.3f, 1), IonoAt(65, 2000000, 40, 10, 1.0f, 0.3f, 1),
                                 IonoAt(65, 2100000, 40, 10, 7.0f, 0.3f, 2), IonoAt(65, 2200000, 40, 10, 7.0f, 0.3f, 2)});
    s.ReadWFile(path.c_str(), 0, nullptr, nullptr);
    ASSERT_EQ(s.ionoGeos[0]->grids.size(), 2u);
    EXPECT_EQ(s.ionoGeos[0]->accepted, 4);
    double delay = 0, sigma = 0, age = 0;
    ASSERT_TRUE(s.GetIonoDataGeo(At(1500), 40, 10, 0, &delay, &sigma, &age));
    EXPECT_EQ(delay, 1.0);
    ASSERT_TRUE(s.GetIonoDataGeo(At(2150), 40, 10, 0, &delay, &sigma, &age));
    EXPECT_EQ(delay, 7.0);
}

TEST(SbasStoreRead, RecordFilteringAndTime)
{
    TempDir dir;
    SbasStore s;
    s.readFastCorrections = 1;
    Bytes empty = WRaw(66, 500000, 0);
    for (int i = 7 + 5; i < 7 + 32; ++i) empty.data[i] = 0;   // message bytes 5..31 zero
    const std::string path = WriteW(
        dir, "f.w01",
        {
            WFast(65, 0, 1, 1.0f, 1.0f),                 // time of week 0 before the reference: dropped
            WFast(65, 604790000, 1, 1.0f, 1.0f),         // the reference, in week 1600
            empty,                                       // GEO 66 broadcasts empty messages
            WOther(7, 16), WOther(8, 16), WOther(10, 67), WOther(12, 39), WOther(99, 20),
            WFast(66, 604795000, 2, 0.0f, 1.0f),         // zero from the flagged GEO: dropped
            WFast(66, 604795000, 3, 0.5f, 1.0f),
            WFast(65, 604795000, 4, 0.0f, 1.0f),         // zero from another GEO: kept
            WFast(65, 604795000, 5, 1.0f, 150.5f),       // UDRE above 150
            WFast(65, 604795000, 0, 1.0f, 1.0f),         // satellite 0
            WFast(65, 604795000, 97, 1.0f, 1.0f),        // satellite 97
            WFast(0, 604795000, 6, 1.0f, 1.0f),          // no SBAS GEO
            WFast(200, 604795000, 6, 1.0f, 1.0f),
            WFast(65, 604795000, 7, std::nanf(""), 1.0f),
            WFast(65, 10000, 8, 2.0f, 1.0f),             // after the week's end: week 1601
            IonoAt(65, 20000, 40, 10, 64.0f),            // delay above 63.625 m
            IonoAt(65, 20000, 40, 15, 1.0f, 50.5f),      // GIVE above 50 m
            WIono(65, 20000, 11, 1, 1.0f, 1.0f),         // band 11
            WIono(65, 20000, 0, 0, 1.0f, 1.0f),          // IGP 0
            WIono(65, 20000, 0, 202, 1.0f, 1.0f),        // IGP 202
            WIono(65, 20000, 10, 201, 1.0f, 1.0f),       // the last IGP of band 10: kept
            WFast(65, 604700000, 9, 1.0f, 1.0f),         // back over the week's end: week 1600
        });
    s.ReadWFile(path.c_str(), 0, nullptr, nullptr);
    ASSERT_EQ(s.GeoCount(), 2);
    EXPECT_EQ(s.geoOfIndex[0], 65);
    EXPECT_EQ(s.geoOfIndex[1], 66);
    EXPECT_EQ(s.testPatternGeo[1], 1);
    EXPECT_EQ(s.testPatternGeo[0], 0);
    EXPECT_EQ(s.fastGeos[0]->accepted, 4);   // satellites 1, 4, 8, 9
    EXPECT_EQ(s.fastGeos[1]->accepted, 1);   // satellite 3
    EXPECT_EQ(s.ionoGeos[0]->accepted, 1);
    Fast f;
    EXPECT_FALSE(QueryFast(s, 1, At(0), &f, 0));
    ASSERT_TRUE(QueryFast(s, 1, At(604790), &f, 0));
    EXPECT_EQ(f.age, 0.0);
    EXPECT_TRUE(QueryFast(s, 4, At(604795), &f, 0));
    EXPECT_FALSE(QueryFast(s, 2, At(604795), &f, 1));
    ASSERT_TRUE(QueryFast(s, 8, At(10, 1601), &f, 0));
    EXPECT_EQ(f.age, 0.0);
    ASSERT_TRUE(QueryFast(s, 9, At(604700), &f, 0));
    EXPECT_EQ(f.age, 0.0);

    // The flag belongs to the file read last.
    const std::string next = WriteW(dir, "g.w01", {WFast(66, 1000, 2, 0.0f, 1.0f)});
    s.ReadWFile(next.c_str(), 0, nullptr, nullptr);
    EXPECT_EQ(s.testPatternGeo[1], 0);
    EXPECT_EQ(s.fastGeos[1]->accepted, 2);

    // Fast-correction records are passed over unless asked for.
    SbasStore plain;
    plain.ReadWFile(path.c_str(), 0, nullptr, nullptr);
    EXPECT_EQ(plain.fastGeos[0]->accepted, 0);
    EXPECT_EQ(plain.ionoGeos[0]->accepted, 1);
}

TEST(SbasStoreRead, GeoAndTimeFilters)
{
    TempDir dir;
    const std::string path = WriteW(dir, "t.w01", {WFast(65, 10000000, 1, 1.0f, 1.0f), WFast(66, 10000000, 1, 1.0f, 1.0f),
                                                   WFast(65, 20000000, 2, 1.0f, 1.0f), WFast(65, 30000000, 3, 1.0f, 1.0f)});
    SbasStore s;
    s.readFastCorrections = 1;
    const GpsTime t0 = At(10000 + 1300), t1 = At(20000 + 1200);
    s.ReadWFile(path.c_str(), 65, &t0, &t1);
    ASSERT_EQ(s.GeoCount(), 1);
    EXPECT_EQ(s.geoOfIndex[0], 65);
    EXPECT_EQ(s.fastGeos[0]->accepted, 1);   // 10000 s is 1300 s before t0, 30000 s far after t1
    Fast f;
    EXPECT_TRUE(QueryFast(s, 2, At(20000), &f));
}

TEST(SbasStoreRead, EmptyBrokenAndHostileFiles)
{
    TempDir dir;
    // Header only, another header, a cut header: nothing taken.
    Bytes cut = WHeader(kWeek);
    cut.data.resize(60);
    const std::string paths[] = {WriteW(dir, "h.w01", {}), dir.Write("x.w01", WHeader(kWeek, "This is x-file")),
                                 dir.Write("c.w01", cut), dir.File("missing.w01")};
    for (const std::string& p : paths) {
        SbasStore s;
        s.readFastCorrections = 1;
        s.ReadWFile(p.c_str(), 0, nullptr, nullptr);
        EXPECT_EQ(s.loaded, 0) << p;
        EXPECT_EQ(s.GeoCount(), 0) << p;
    }

    // A record cut short, a length that runs past the end: what came before stays.
    Bytes tail = WFast(65, 5000, 2, 1.0f, 1.0f);
    tail.data.resize(10);
    const std::string cutRecord = WriteW(dir, "r.w01", {WFast(65, 1000, 1, 1.0f, 1.0f), tail});
    Bytes past;
    past.U8(40).U8(250).U8(65);
    const std::string pastEnd = WriteW(dir, "p.w01", {WFast(65, 1000, 1, 1.0f, 1.0f), past});
    for (const std::string& p : {cutRecord, pastEnd}) {
        SbasStore s;
        s.readFastCorrections = 1;
        s.ReadWFile(p.c_str(), 0, nullptr, nullptr);
        ASSERT_EQ(s.GeoCount(), 1) << p;
        EXPECT_EQ(s.fastGeos[0]->accepted, 1) << p;
    }

    // Random bodies after a valid header end cleanly (no read outside the
    // file or the tables, no endless loop).
    std::mt19937 rng(12345);
    for (int round = 0; round < 40; ++round) {
        Bytes w = WHeader(kWeek);
        const int n = 200 + static_cast<int>(rng() % 3000);
        for (int i = 0; i < n; ++i) {
            const unsigned r = rng();
            // Mostly record types the store reads, with sane and wild bytes.
            w.U8(i % 23 == 0 ? (r >> 8) % 30 : r & 0xFF);
        }
        const std::string p = dir.Write("z.w01", w);
        SbasStore s;
        s.readFastCorrections = 1;
        s.ReadWFile(p.c_str(), 0, nullptr, nullptr);
        EXPECT_LE(s.GeoCount(), kMaxSbasGeos);
        Fast f;
        QueryFast(s, 1, At(1000), &f);
        double a, d, g;
        s.GetIonoDelay(At(1000), 0.5, 0.2, 0.8, 1.0, &a, &d, &g);
    }
}

TEST(SbasStoreFolder, LoadThroughFacadeAndBestGeo)
{
    TempDir dir;
    WriteW(dir, "a.w21", {WFast(65, 1000, 1, 1.0f, 1.0f), WFast(65, 1000, 2, 1.0f, 1.0f)});
    WriteW(dir, "W0010.dat", {WFast(66, 1000, 1, 2.0f, 1.0f), WFast(66, 1000, 2, 2.0f, 1.0f),
                              WFast(66, 1000, 3, 2.0f, 1.0f)});
    WriteW(dir, "w5.W02", {WFast(67, 1000, 1, 3.0f, 1.0f)});   // matches both patterns: read twice
    WriteW(dir, "other.txt", {WFast(68, 1000, 1, 4.0f, 1.0f)});

    AuxDataServer aux;
    aux.AddSbasMessage(SbasRecord{});
    aux.SetSbasMode(1);
    aux.LoadSbasFiles(dir.Path().c_str(), 0, nullptr, nullptr);
    SbasStore* s = aux.Sbas();
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(s->GeoCount(), 3);
    EXPECT_TRUE(aux.IsSbasLoaded());
    // "*.w*" first (a.w21, w5.W02), then "w*.*" (W0010.dat, w5.W02).
    EXPECT_EQ(aux.GetSbasPrnValue(0), 65);
    EXPECT_EQ(aux.GetSbasPrnValue(1), 67);
    EXPECT_EQ(aux.GetSbasPrnValue(2), 66);
    EXPECT_EQ(s->fastGeos[1]->accepted, 1);
    EXPECT_EQ(s->bestFastGeo, 2);
    EXPECT_EQ(s->bestIonoGeo, 0);   // a tie: the first

    // The facade's queries reach the store; the best GEO answers first.
    double age, corr, rate, sigma, rateSigma;
    ASSERT_TRUE(aux.GetSbasFastCorrection(1, At(1), &age, &corr, &rate, &sigma, &rateSigma));
    EXPECT_EQ(corr, 2.0);
    ASSERT_TRUE(aux.GetSbasFastCorrectionGeo(1, At(1), 0, &age, &corr, &rate, &sigma, &rateSigma));
    EXPECT_EQ(corr, 1.0);
    double dxyz[3], rates[3], daf0, daf1;
    int16_t iode = 5;
    EXPECT_FALSE(aux.GetSbasLongTermCorrection(1, At(1), 1, dxyz, rates, &daf0, &daf1, &age, &iode, &sigma,
                                               &rateSigma));
    EXPECT_EQ(iode, -1);
    EXPECT_FALSE(aux.GetSbasIonoDelay(At(1), 0, 0, 1, 0, &age, &corr, &sigma));
    EXPECT_FALSE(aux.GetSbasIonoData(At(1), 0, 0, 0, &corr, &sigma, &age));

    aux.Clear();
    EXPECT_EQ(s->GeoCount(), 0);
    EXPECT_EQ(s->bestFastGeo, 0);
    EXPECT_FALSE(aux.GetSbasFastCorrection(1, At(1), &age, &corr, &rate, &sigma, &rateSigma));
    EXPECT_FALSE(aux.GetSbasLongTermCorrectionGeo(1, At(1), 0, 1, dxyz, rates, &daf0, &daf1, &age, &iode, &sigma,
                                                  &rateSigma));

    // Without a store every query says no.
    AuxDataServer fresh;
    iode = 5;
    EXPECT_FALSE(fresh.GetSbasFastCorrection(1, At(1), &age, &corr, &rate, &sigma, &rateSigma));
    EXPECT_FALSE(fresh.GetSbasLongTermCorrection(1, At(1), 1, dxyz, rates, &daf0, &daf1, &age, &iode, &sigma,
                                                 &rateSigma));
    EXPECT_EQ(iode, -1);
    EXPECT_EQ(fresh.Sbas(), nullptr);
}

}  // namespace foundation_sbas_store_tests
