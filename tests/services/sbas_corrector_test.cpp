// The SBAS corrector.  Expected values come from formulas written here: the
// pierce point from the intersection of the line of sight with a sphere, the
// grid interpolation from the corner values, the corrections from the
// values that were put into the facade.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "convert/wfile_writer.h"
#include "formats/sbas_test_util.h"
#include "foundation/geometry.h"
#include "foundation/sat_number.h"
#include "foundation/sbas_store.h"
#include "nep/obs_records.h"
#include "nep/status.h"
#include "services/aux_data_server.h"
#include "services/sbas_corrector.h"
#include "support/vec3.h"

namespace services_sbas_corrector_tests {

namespace {

using tavtest::TempDir;

constexpr double kPi = 3.14159265358979323846;
constexpr double kDeg = kPi / 180.0;
constexpr double kC = 299792458.0;
constexpr double kR = 6378137.0;
constexpr double kShell = kR + 350000.0;
constexpr double kGammaGps = 1.6469444444444448;
constexpr double kGammaGlo = 1.6530612244897962;
constexpr double kCode = 0.07;   // s, every code measurement before correction
constexpr int kWeek = 2138;
constexpr double kTow = 432100.0;

using testsupport::Vec;
using testsupport::Dot;
using testsupport::Norm;
using testsupport::Cross;
using testsupport::Unit;

// A point of the sphere of radius kR (geocentric latitude = latitude).
Vec Station(double latDeg, double lonDeg)
{
    const double la = latDeg * kDeg, lo = lonDeg * kDeg;
    return {kR * std::cos(la) * std::cos(lo), kR * std::cos(la) * std::sin(lo), kR * std::sin(la)};
}

// Direction of azimuth/elevation (degrees) in the geocentric horizon of r.
Vec Direction(double latDeg, double lonDeg, double azDeg, double elDeg)
{
    const double la = latDeg * kDeg, lo = lonDeg * kDeg, az = azDeg * kDeg, el = elDeg * kDeg;
    const Vec up{std::cos(la) * std::cos(lo), std::cos(la) * std::sin(lo), std::sin(la)};
    const Vec east{-std::sin(lo), std::cos(lo), 0.0};
    const Vec north{-std::sin(la) * std::cos(lo), -std::sin(la) * std::sin(lo), std::cos(la)};
    return (std::cos(el) * std::cos(az)) * north + (std::cos(el) * std::sin(az)) * east + std::sin(el) * up;
}

// Where the line of sight meets the shell at 350 km: degrees, longitude in (-180, 180].
void TruePierce(double latDeg, double lonDeg, double azDeg, double elDeg, double* phiDeg, double* lambdaDeg)
{
    const Vec r = Station(latDeg, lonDeg);
    const Vec d = Direction(latDeg, lonDeg, azDeg, elDeg);
    const double b = Dot(r, d);
    const double s = -b + std::sqrt(b * b - (Dot(r, r) - kShell * kShell));
    const Vec p = r + s * d;
    *phiDeg = std::asin(p.z / Norm(p)) / kDeg;
    *lambdaDeg = std::atan2(p.y, p.x) / kDeg;
}

double WrapDeg(double d)
{
    d = std::fmod(d, 360.0);
    if (d > 180.0) d -= 360.0;
    if (d <= -180.0) d += 360.0;
    return d;
}

// Bilinear value at a point from a function of the grid corners (5 degree
// grid, 10 degrees beyond 55 degrees of latitude).
double Bilinear(double phi, double lambda, const std::function<double(int, int)>& corner)
{
    const int d = std::fabs(phi) > 55.0 ? 10 : 5;
    const int south = d == 5 ? 5 * static_cast<int>(std::floor(phi / 5.0))
                             : 10 * static_cast<int>(std::floor((phi - 5.0) / 10.0)) + 5;
    const int west = d * static_cast<int>(std::floor(lambda / d));
    const double x = (lambda - west) / d, y = (phi - south) / d;
    return (1 - x) * (1 - y) * corner(south, west) + x * (1 - y) * corner(south, west + d) +
           (1 - x) * y * corner(south + d, west) + x * y * corner(south + d, west + d);
}

// Slant L1 delay (rounded to single precision) of a vertical delay.
double Slant(double vertical, double elDeg)
{
    const double k = kR / kShell * std::cos(elDeg * kDeg);
    return static_cast<float>(vertical / std::sqrt(1.0 - k * k));
}

// A facade whose SBAS answers are set by the test.
class FakeSbas : public AuxDataServer {
public:
    struct Fast {
        double age, correction, sigma;
    };
    struct LongTerm {
        double dxyz[3];
        double daf0;
        int iode;
    };

    bool loaded = true;
    int geos = 2;
    std::map<std::pair<int, int>, Fast> fast;          // (GEO index, satellite)
    std::map<std::pair<int, int>, LongTerm> longTerm;
    // Grid delay of a GEO at a point (whole degrees); false: none.
    std::function<bool(int geo, int lat, int lon, double* delay)> grid;
    // Vertical broadcast delay at a point (degrees); unset: no parameters.
    std::function<double(double lat, double lon)> model;

    bool IsSbasLoaded() override { return loaded; }
    int GetSbasPrnValue(int k) override { return k >= 0 && k < geos ? 65 + k : -1; }
    uint8_t GetSbasPrnFlag(int) override { return 0; }
    bool GetSbasFastCorrectionGeo(int sat, GpsTime, unsigned g, double* age, double* correction, double* rate,
                                  double* sigma, double* rateSigma) override
    {
        const auto it = fast.find({static_cast<int>(g), sat});
        if (it == fast.end()) return false;
        *age = it->second.age;
        *correction = it->second.correction;
        *rate = 0;
        *sigma = it->second.sigma;
        *rateSigma = 0;
        return true;
    }
    bool GetSbasLongTermCorrectionGeo(int sat, GpsTime, unsigned g, int iode, double dxyz[3], double rates[3],
                                      double* daf0, double* daf1, double* age, int16_t* iodeOut, double* sigma,
                                      double* rateSigma) override
    {
        *iodeOut = -1;
        const auto it = longTerm.find({static_cast<int>(g), sat});
        if (it == longTerm.end()) return false;
        for (int k = 0; k < 3; ++k) {
            dxyz[k] = it->second.dxyz[k];
            rates[k] = 0;
        }
        *daf0 = it->second.daf0;
        *daf1 = 0;
        *age = 0;
        *iodeOut = static_cast<int16_t>(it->second.iode);
        *sigma = 1;
        *rateSigma = 0;
        return it->second.iode == iode;
    }
    bool GetSbasIonoData(GpsTime, int lat, int lon, unsigned g, double* delay, double* sigma, double* age) override
    {
        *sigma = 1;
        *age = 0;
        return grid && grid(static_cast<int>(g), lat, lon, delay);
    }
    double IonoDelayBroadcastExp(double, double lat, double lon, double, double, double* variance) override
    {
        if (variance) *variance = 1;
        return model ? model(lat / kDeg, lon / kDeg) : 0.0;
    }
};

// Receiver and satellites placed by azimuth and elevation.
struct Scene {
    double lat = 47.3, lon = 8.6;
    ObsEpoch epoch;
    std::vector<double> elevation, azimuth;

    Scene() { epoch.Clear(); }
    Vec Receiver() const { return Station(lat, lon); }
    // A satellite with the four code groups "1C", "1W", "2W", "2C".
    SatObs& Add(int number, double azDeg, double elDeg, int issue = 0)
    {
        SatObs* s = epoch.AddSat(number);
        const Vec p = Receiver() + 2.2e7 * Direction(lat, lon, azDeg, elDeg);
        s->satPosition[0] = p.x;
        s->satPosition[1] = p.y;
        s->satPosition[2] = p.z;
        s->issue = issue;
        for (const char* code : {"1C", "1W", "2W", "2C"}) s->AddObs(code)->codeTime = kCode;
        elevation.push_back(elDeg);
        azimuth.push_back(azDeg);
        return *s;
    }
    void Correct(SbasCorrector& c, AuxDataServer& aux, double tow = kTow)
    {
        const Vec r = Receiver();
        c.CorrectEpoch(&epoch, &aux, GpsTime(kWeek, tow), lat * kDeg, lon * kDeg, r.x, r.y, r.z);
    }
    // Range change (m) of a code of satellite s.
    double Delta(int s, const char* code) const
    {
        const ObsValue* v = epoch.sats[s].FindObs(code);
        return (v->codeTime - kCode) * kC;
    }
    // Unit vector from satellite s to the receiver.
    Vec LineOfSight(int s) const
    {
        const SatObs& o = epoch.sats[s];
        const Vec d = Receiver() - Vec{o.satPosition[0], o.satPosition[1], o.satPosition[2]};
        return (1.0 / Norm(d)) * d;
    }
    // Vertical delay of satellite s from a function of the grid corners.
    double Vertical(int s, const std::function<double(int, int)>& corner) const
    {
        double phi = 0, lambda = 0;
        TruePierce(lat, lon, azimuth[s], elevation[s], &phi, &lambda);
        return Bilinear(phi, lambda, corner);
    }
    void ExpectIono(int s, double vertical, double satelliteCorrection = 0.0) const
    {
        const double slant = Slant(vertical, elevation[s]);
        const double gamma = SatNumber::FromNumber(epoch.sats[s].satellite).IsGlonass() ? kGammaGlo : kGammaGps;
        EXPECT_NEAR(Delta(s, "1C"), satelliteCorrection - slant, 2e-6) << s;
        EXPECT_NEAR(Delta(s, "1W"), satelliteCorrection - slant, 2e-6) << s;
        EXPECT_NEAR(Delta(s, "2W"), satelliteCorrection - slant * gamma, 2e-6) << s;
        EXPECT_NEAR(Delta(s, "2C"), satelliteCorrection - slant * gamma, 2e-6) << s;
    }
    void ExpectUnchanged(int s) const
    {
        for (const char* code : {"1C", "1W", "2W", "2C"}) EXPECT_EQ(epoch.sats[s].FindObs(code)->codeTime, kCode) << s;
    }
};

// A grid that holds a function at every point.
std::function<bool(int, int, int, double*)> Everywhere(int geo, std::function<double(int, int)> f)
{
    return [geo, f](int g, int lat, int lon, double* d) {
        if (g != geo) return false;
        *d = f(lat, lon);
        return true;
    };
}

double Model(double lat, double lon) { return 4.0 + 0.01 * lat - 0.004 * lon; }

} // namespace

TEST(SbasCorrector, PiercePointAgainstLineOfSight)
{
    struct Case {
        double lat, lon, el, az;
    };
    const Case cases[] = {
        {47.3, 8.6, 10, 30},   {47.3, 8.6, 45, 200}, {-33, 151, 5, 270}, {0, 0, 85, 90},
        {10, -100, 20, 0},     {-75, 40, 20, 180},   {-78, 20, 60, 170},
        {78, 20, 5, 10},       // over the north pole
        {-78, 20, 5, 170},     // over the south pole
        {-80, 20, 3, 180},     // straight over the south pole
    };
    for (const Case& c : cases) {
        double phi = 0, lambda = 0, truePhi = 0, trueLambda = 0;
        SbasCorrector::PiercePoint(c.lat * kDeg, c.lon * kDeg, c.el * kDeg, c.az * kDeg, &phi, &lambda);
        TruePierce(c.lat, c.lon, c.az, c.el, &truePhi, &trueLambda);
        EXPECT_NEAR(phi / kDeg, truePhi, 1e-8) << c.lat << " " << c.el << " " << c.az;
        EXPECT_NEAR(WrapDeg(lambda / kDeg - trueLambda), 0.0, 1e-8) << c.lat << " " << c.el << " " << c.az;
    }
}

TEST(SbasCorrector, GridDelayAndObliquityAtSeveralElevations)
{
    FakeSbas aux;
    const auto delay = [](int lat, int lon) { return 3.0 + 0.05 * lat + 0.02 * lon; };
    aux.grid = Everywhere(0, delay);
    Scene scene;
    const double sky[][2] = {{30, 10}, {135, 30}, {250, 60}, {10, 85}, {300, 15}};
    for (int i = 0; i < 5; ++i) scene.Add(i + 1, sky[i][0], sky[i][1]);
    scene.Add(40, 45, 50);   // GLONASS: its own L2 factor
    SbasCorrector c;
    scene.Correct(c, aux);
    for (int s = 0; s < 6; ++s) {
        scene.ExpectIono(s, scene.Vertical(s, delay));
        EXPECT_EQ(scene.epoch.sats[s].sbasLevel, kSbasIonoOnly);
        EXPECT_EQ(scene.epoch.sats[s].positionSource, 0);
    }

    // Near the south pole: a line of sight over the pole lands on the far
    // meridian, outside the receiver's cell window: no delay there.
    Scene polar;
    polar.lat = -78;
    polar.lon = 20;
    polar.Add(3, 170, 5);
    polar.Add(4, 170, 60);
    SbasCorrector p;
    polar.Correct(p, aux);
    polar.ExpectUnchanged(0);
    EXPECT_EQ(polar.epoch.sats[0].sbasLevel, kSbasNone);
    polar.ExpectIono(1, polar.Vertical(1, delay));
}

TEST(SbasCorrector, OneGeoFromStoreLoadedFromWFile)
{
    using sbastest::WFast;
    using sbastest::WLongTerm;
    TempDir dir;
    const int32_t ms = static_cast<int32_t>(kTow * 1000);
    sbastest::LongTerm a;   // satellite 5: fresh fast correction
    a.iode = 77;
    a.delta[0] = 1.5f;
    a.delta[1] = -2.0f;
    a.delta[2] = 0.75f;
    a.daf0 = 1e-8f;
    sbastest::LongTerm b = a;   // satellite 7: fast correction 150 s old
    b.iode = 12;
    b.delta[0] = -3.0f;
    sbastest::LongTerm other = a;   // satellites 9 and 11: another IODE
    other.iode = 41;
    sbastest::LongTerm only = a;    // satellite 13: long-term only
    only.iode = 20;
    only.daf0 = -2e-8f;

    uint8_t head[wfile::kHeaderSize];
    wfile::BuildHeader(head, kWeek, "RX", "1", "2");
    tavtest::Bytes file;
    for (uint8_t byte : head) file.U8(byte);
    file.Append(WFast(65, ms - 150000, 7, 0.5f, 1.0f)).Append(WFast(65, ms - 150000, 9, 0.25f, 1.0f));
    file.Append(WFast(65, ms, 5, 2.5f, 1.0f)).Append(WFast(65, ms, 11, -1.25f, 1.0f));
    file.Append(WLongTerm(65, ms, 5, a)).Append(WLongTerm(65, ms, 7, b)).Append(WLongTerm(65, ms, 9, other));
    file.Append(WLongTerm(65, ms, 11, other)).Append(WLongTerm(65, ms, 13, only));
    dir.Write("site1230.w21", file);

    AuxDataServer aux;
    aux.LoadSbasFiles(dir.File("none").c_str(), 0, nullptr, nullptr);   // makes the store
    aux.SetSbasMode(1);
    aux.LoadSbasFiles(dir.Path().c_str(), 0, nullptr, nullptr);
    ASSERT_TRUE(aux.IsSbasLoaded());

    Scene scene;
    scene.Add(5, 40, 50, 77);
    scene.Add(7, 120, 35, 12);
    scene.Add(9, 200, 25, 40);
    scene.Add(11, 280, 60, 40);
    scene.Add(13, 330, 20, 20);
    SbasCorrector c;
    scene.Correct(c, aux);
    EXPECT_EQ(c.order[0], 0);
    EXPECT_EQ(c.geoBiasByPosition[0], 0.0);

    const auto longTerm = [&](int s, const sbastest::LongTerm& v) {
        const Vec u = scene.LineOfSight(s);
        return kC * static_cast<double>(v.daf0) + v.delta[0] * u.x + v.delta[1] * u.y + v.delta[2] * u.z;
    };
    struct Expect {
        double range;
        int level, source;
    };
    const Expect expect[] = {
        {2.5 + longTerm(0, a), kSbasFast, kSourceSbasCorrected},
        {0.5 + longTerm(1, b), kSbasFast, kSourceSbasCorrected},
        {0.0, kSbasNone, 0},     // old fast correction without a matching long-term one
        {-1.25, kSbasFast, 0},   // long-term correction of another IODE: none
        {longTerm(4, only), kSbasNone, kSourceSbasCorrected},
    };
    for (int s = 0; s < 5; ++s) {
        for (const char* code : {"1C", "1W", "2W", "2C"}) EXPECT_NEAR(scene.Delta(s, code), expect[s].range, 1e-7) << s;
        EXPECT_EQ(scene.epoch.sats[s].sbasLevel, expect[s].level) << s;
        EXPECT_EQ(scene.epoch.sats[s].positionSource, expect[s].source) << s;
    }
}

TEST(SbasCorrector, GeoScoreTiesAndTheBonusOfTheBestGeo)
{
    FakeSbas aux;
    SbasCorrector c;
    const auto epoch = [&](const std::vector<std::pair<int, int>>& fast) {
        aux.fast.clear();
        for (auto [g, sat] : fast) aux.fast[{g, sat}] = {0.0, g == 0 ? 1.0 : 2.0, 1.0};
        Scene scene;
        for (int sat = 3; sat <= 6; ++sat) scene.Add(sat, 60.0 * sat, 40);
        scene.Correct(c, aux);
        return scene;
    };

    // Equal scores: the later GEO first; absent GEOs last, later first.
    Scene s1 = epoch({{0, 3}, {1, 3}});
    const int32_t tie[7] = {1, 0, 6, 5, 4, 3, 2};
    for (int p = 0; p < 7; ++p) EXPECT_EQ(c.order[p], tie[p]) << p;
    EXPECT_NEAR(s1.Delta(0, "1C"), 2.0, 1e-7);

    // Three corrections against one plus the bonus: the best GEO stays.
    Scene s2 = epoch({{0, 3}, {0, 4}, {0, 5}, {1, 3}});
    EXPECT_EQ(c.order[0], 1);
    EXPECT_NEAR(s2.Delta(0, "1C"), 2.0, 1e-7);
    EXPECT_NEAR(s2.Delta(1, "1C"), 1.0, 1e-7);

    // Four against one plus the bonus: the other GEO leads.
    Scene s3 = epoch({{0, 3}, {0, 4}, {0, 5}, {0, 6}, {1, 3}});
    EXPECT_EQ(c.order[0], 0);
    EXPECT_NEAR(s3.Delta(0, "1C"), 1.0, 1e-7);

    // The best GEO falls silent: it gets no bonus and the other one serves.
    Scene s4 = epoch({{1, 3}});
    EXPECT_EQ(c.order[0], 1);
    EXPECT_NEAR(s4.Delta(0, "1C"), 2.0, 1e-7);
    EXPECT_EQ(s4.epoch.sats[0].sbasLevel, kSbasFast);

    // Reset forgets the best GEO.
    c.Reset();
    EXPECT_EQ(c.order[0], -1);
}

TEST(SbasCorrector, PairBiasEvensOutTheGeos)
{
    FakeSbas aux;
    const auto lt = [](double metres) { return FakeSbas::LongTerm{{0, 0, 0}, metres / kC, 9}; };
    // Satellite 3 at both GEOs, 4 only at GEO 0, 5 and 6 only at GEO 1 (which leads).
    aux.fast[{0, 3}] = {0, 1.0, 1};
    aux.longTerm[{0, 3}] = lt(0.5);
    aux.fast[{0, 4}] = {0, 3.0, 1};
    aux.longTerm[{0, 4}] = lt(0.25);
    aux.fast[{1, 3}] = {0, 1.6, 0.5};
    aux.longTerm[{1, 3}] = lt(0.7);
    aux.fast[{1, 5}] = {0, 0.1, 0.5};
    aux.fast[{1, 6}] = {0, 0.2, 0.5};
    SbasCorrector c;
    const auto run = [&] {
        Scene scene;
        for (int sat = 3; sat <= 6; ++sat) scene.Add(sat, 70.0 * sat, 45, 9);
        scene.Correct(c, aux);
        return scene;
    };
    Scene first = run();
    ASSERT_EQ(c.order[0], 1);
    EXPECT_NEAR(first.Delta(0, "1C"), 2.3, 1e-7);
    double bias = 2.3 - 1.5;
    EXPECT_NEAR(first.Delta(1, "1C"), 3.25 + bias, 1e-7);
    EXPECT_EQ(first.epoch.sats[1].positionSource, kSourceSbasCorrected);

    // The bias is smoothed with a gain of 0.02 (single precision).
    aux.fast[{1, 3}] = {0, 2.6, 0.5};
    Scene second = run();
    bias += (3.3 - 1.5 - bias) * static_cast<double>(0.02f);
    EXPECT_NEAR(c.pairBias[1][0], bias, 1e-12);   // 0.02 itself would be 4.5e-10 off
    EXPECT_NEAR(second.Delta(1, "1C"), 3.25 + bias, 1e-7);
    EXPECT_NEAR(second.Delta(0, "1C"), 3.3, 1e-7);
}

TEST(SbasCorrector, IonosphereOfTheSecondGeoWithItsBias)
{
    FakeSbas aux;
    aux.model = Model;
    aux.fast[{0, 20}] = {0, 0.5, 1};   // keeps GEO 0 first
    bool geo0 = true;
    aux.grid = [&](int g, int lat, int lon, double* d) {
        if (g == 0 && !geo0) return false;
        *d = Model(lat, lon) + (g == 0 ? 2.0 : 5.0);
        return true;
    };
    SbasCorrector c;
    const auto run = [&] {
        Scene scene;
        scene.Add(3, 60, 40);
        scene.Add(20, 0, 80);
        scene.Correct(c, aux);
        return scene;
    };
    const auto level = [](double shift) { return [shift](int lat, int lon) { return Model(lat, lon) + shift; }; };
    Scene first = run();
    ASSERT_EQ(c.order[0], 0);
    first.ExpectIono(0, first.Vertical(0, level(2.0)));

    // GEO 0 stops giving grid points: GEO 1's, brought to GEO 0's level.
    geo0 = false;
    Scene second = run();
    second.ExpectIono(0, second.Vertical(0, level(2.0)));
    EXPECT_EQ(second.epoch.sats[1].sbasLevel, kSbasFastAndIono);
}

TEST(SbasCorrector, CellHistoryStandsInForMissingGridPoints)
{
    FakeSbas aux;
    aux.model = Model;
    aux.fast[{0, 20}] = {0, 0.5, 1};
    const auto difference = [](int lat, int lon) { return 1.0 + 0.2 * lat - 0.1 * lon; };
    const auto withGrid = [&](int lat, int lon) { return Model(lat, lon) + difference(lat, lon); };
    aux.grid = Everywhere(0, withGrid);
    SbasCorrector c;
    const auto run = [&] {
        Scene scene;
        scene.Add(3, 60, 40);
        scene.Add(20, 0, 80);
        scene.Correct(c, aux);
        return scene;
    };
    Scene first = run();
    first.ExpectIono(0, first.Vertical(0, withGrid));
    // No grid at all: each corner's own smoothed difference, not a common mean.
    aux.grid = nullptr;
    Scene second = run();
    second.ExpectIono(0, second.Vertical(0, withGrid));
}

TEST(SbasCorrector, ThreeCornersAndWhereInterpolationFails)
{
    const auto difference = [](int lat, int lon) { return 1.0 + 0.3 * lat + 0.1 * lon; };
    const auto full = [&](int lat, int lon) { return Model(lat, lon) + difference(lat, lon); };
    double phi = 0, lambda = 0;
    Scene probe;
    probe.Add(3, 60, 40);
    TruePierce(probe.lat, probe.lon, 60, 40, &phi, &lambda);
    ASSERT_LT(std::fabs(phi), 55.0);
    const int south = 5 * static_cast<int>(std::floor(phi / 5)), west = 5 * static_cast<int>(std::floor(lambda / 5));

    // The grid without some corners of the satellite's cell.
    const auto without = [&](std::vector<std::pair<int, int>> missing) {
        return [=](int g, int lat, int lon, double* d) {
            for (auto [mlat, mlon] : missing)
                if (lat == mlat && lon == mlon) return false;
            if (g != 0) return false;
            *d = full(lat, lon);
            return true;
        };
    };
    // Three corners: the fourth from the plane through them.
    {
        FakeSbas aux;
        aux.model = Model;
        aux.grid = without({{south + 5, west + 5}});
        Scene scene;
        scene.Add(3, 60, 40);
        SbasCorrector c;
        scene.Correct(c, aux);
        scene.ExpectIono(0, scene.Vertical(0, full));
    }
    // Two corners: the others on the model plus the mean difference.
    {
        FakeSbas aux;
        aux.model = Model;
        aux.grid = without({{south + 5, west}, {south + 5, west + 5}});
        Scene scene;
        scene.Add(3, 60, 40);
        SbasCorrector c;
        scene.Correct(c, aux);
        const double mean = (difference(south, west) + difference(south, west + 5)) / 2.0;
        scene.ExpectIono(0, scene.Vertical(0, [&](int lat, int lon) {
            return lat == south ? full(lat, lon) : Model(lat, lon) + mean;
        }));
    }
    // Without the broadcast model a missing corner has no value: no delay.
    {
        FakeSbas aux;
        aux.grid = without({{south + 5, west + 5}});
        Scene scene;
        scene.Add(3, 60, 40);
        SbasCorrector c;
        scene.Correct(c, aux);
        scene.ExpectUnchanged(0);
        EXPECT_EQ(scene.epoch.sats[0].sbasLevel, kSbasNone);
    }
}

TEST(SbasCorrector, UntouchedWithoutDataOrCode)
{
    FakeSbas aux;
    aux.fast[{0, 3}] = {0, 1.5, 1};
    aux.fast[{0, 4}] = {0, 1.5, 1};
    aux.grid = Everywhere(0, [](int, int) { return 2.0; });

    // No SBAS data: nothing changes, not even the level.
    aux.loaded = false;
    Scene none;
    none.Add(3, 60, 40).sbasLevel = kSbasFastAndIono;
    SbasCorrector c;
    none.Correct(c, aux);
    none.ExpectUnchanged(0);
    EXPECT_EQ(none.epoch.sats[0].sbasLevel, kSbasFastAndIono);

    // An L1 C/A code of 0 leaves the satellite alone; another code of 0 stays 0.
    aux.loaded = true;
    Scene scene;
    scene.Add(3, 60, 40).FindObs("1C")->codeTime = 0.0;
    scene.epoch.sats[0].sbasLevel = kSbasFast;
    scene.Add(4, 200, 50).FindObs("2W")->codeTime = 0.0;
    scene.Correct(c, aux);
    EXPECT_EQ(scene.epoch.sats[0].FindObs("1C")->codeTime, 0.0);
    for (const char* code : {"1W", "2W", "2C"}) EXPECT_EQ(scene.epoch.sats[0].FindObs(code)->codeTime, kCode);
    EXPECT_EQ(scene.epoch.sats[0].sbasLevel, kSbasNone);
    EXPECT_EQ(scene.epoch.sats[1].FindObs("2W")->codeTime, 0.0);
    EXPECT_NEAR(scene.Delta(1, "1C"), 1.5 - Slant(2.0, 50), 2e-6);
    EXPECT_EQ(scene.epoch.sats[1].sbasLevel, kSbasFastAndIono);
}

TEST(SbasCorrector, LevelOfEachCombination)
{
    FakeSbas aux;
    const FakeSbas::LongTerm lt{{0, 0, 0}, 1.0 / kC, 5};
    aux.fast[{0, 3}] = {0, 1.0, 1};   // fast only
    aux.longTerm[{0, 4}] = lt;          // long-term only
    aux.fast[{0, 5}] = {0, 1.0, 1};   // both
    aux.longTerm[{0, 5}] = lt;
    struct Row {
        bool grid;
        int levels[4];   // satellites 3, 4, 5, 6 (6 has no satellite correction)
    };
    const Row rows[] = {
        {false, {kSbasFast, kSbasNone, kSbasFast, kSbasNone}},
        {true, {kSbasFastAndIono, kSbasIonoOnly, kSbasFastAndIono, kSbasIonoOnly}},
    };
    for (const Row& row : rows) {
        aux.grid = row.grid ? Everywhere(0, [](int, int) { return 2.0; }) : nullptr;
        Scene scene;
        for (int sat = 3; sat <= 6; ++sat) scene.Add(sat, 80.0 * sat, 50, 5);
        SbasCorrector c;
        scene.Correct(c, aux);
        for (int s = 0; s < 4; ++s) {
            EXPECT_EQ(scene.epoch.sats[s].sbasLevel, row.levels[s]) << s << " grid " << row.grid;
            EXPECT_EQ(scene.epoch.sats[s].positionSource, s == 1 || s == 2 ? kSourceSbasCorrected : 0) << s;
        }
    }
}

TEST(SbasCorrector, EndToEndFromBitBuiltMessages)
{
    using sbastest::MessageBuilder;
    const auto record = [](int tow, const MessageBuilder& m) {
        SbasRecord r{};
        r.geo = 65;
        r.week = kWeek;
        r.timeOfWeek = tow;
        const std::vector<uint8_t> bytes = m.Bytes();
        std::memcpy(r.message, bytes.data(), 32);
        return r;
    };
    const int tow = static_cast<int>(kTow) - 6;

    // PRNs 5 and 7 in the mask (IODP 1).
    AuxDataServer source;
    source.AddSbasMessage(record(tow, sbastest::PrnMask({5, 7}, 1)));
    // Ionospheric mask, band 4 (IODI 1): the grid points around the receiver's zenith.
    struct Igp {
        int number, lat, lon, delay;   // delay in units of 0.125 m
    };
    const Igp igps[4] = {{149, 45, 5, 16}, {150, 50, 5, 20}, {174, 45, 10, 24}, {175, 50, 10, 28}};
    for (const Igp& p : igps) {
        double lat = 0, lon = 0;
        ASSERT_TRUE(IgpToLatLon(4, p.number - 1, &lat, &lon));
        ASSERT_EQ(lat, p.lat);
        ASSERT_EQ(lon, p.lon);
    }
    MessageBuilder mask(18);
    mask.Put(14, 4, 1).Put(18, 4, 4).Put(22, 2, 1);
    for (const Igp& p : igps) mask.Set(24 + p.number - 1);
    source.AddSbasMessage(record(tow + 1, mask));
    MessageBuilder grid(26);
    grid.Put(14, 4, 4).Put(18, 4, 0).Put(217, 2, 1);
    for (int i = 0; i < 4; ++i) grid.Put(22 + 13 * i, 9, igps[i].delay).Put(31 + 13 * i, 4, 5);
    source.AddSbasMessage(record(tow + 2, grid));
    // Fast corrections: PRN 5 +3 m, PRN 7 -1 m.
    MessageBuilder fast(2);
    fast.Put(16, 2, 1).Put(18, 12, 24).Put(30, 12, -8).Put(174, 4, 2).Put(178, 4, 2);
    source.AddSbasMessage(record(tow + 3, fast));
    // Long-term correction of PRN 5, IODE 77: 1, -2, 0.5 m and 100 * 2^-31 s.
    MessageBuilder longTerm(25);
    longTerm.Put(14, 1, 0).Put(15, 6, 1).Put(21, 8, 77).Put(29, 9, 8).Put(38, 9, -16).Put(47, 9, 4).Put(56, 10, 100);
    longTerm.Put(117, 2, 1);
    source.AddSbasMessage(record(tow + 4, longTerm));

    TempDir dir;
    ObsHeader header;
    header.Clear();
    header.flags = ObsHeader::kFirstEpoch;
    header.firstEpochWeek = kWeek;
    {
        WFileWriter writer;
        ASSERT_EQ(writer.WriteWFile(nullptr, dir.File("site1230.w21").c_str(), &source, &header), kStatusOk);
    }

    AuxDataServer aux;
    aux.LoadSbasFiles(dir.File("none").c_str(), 0, nullptr, nullptr);
    aux.SetSbasMode(1);
    aux.LoadSbasFiles(dir.Path().c_str(), 0, nullptr, nullptr);
    ASSERT_TRUE(aux.IsSbasLoaded());

    Scene scene;
    scene.Add(5, 30, 82, 77);
    scene.Add(7, 250, 78, 3);   // no long-term correction for this ephemeris
    SbasCorrector c;
    scene.Correct(c, aux);

    const auto corner = [&](int lat, int lon) {
        for (const Igp& p : igps)
            if (p.lat == lat && p.lon == lon) return 0.125 * p.delay;
        ADD_FAILURE() << "corner " << lat << " " << lon;
        return 0.0;
    };
    const Vec u = scene.LineOfSight(0);
    const double longTerm5 = kC * static_cast<double>(static_cast<float>(100 * std::ldexp(1.0, -31))) + 1.0 * u.x -
                             2.0 * u.y + 0.5 * u.z;
    scene.ExpectIono(0, scene.Vertical(0, corner), 3.0 + longTerm5);
    scene.ExpectIono(1, scene.Vertical(1, corner), -1.0);
    EXPECT_EQ(scene.epoch.sats[0].sbasLevel, kSbasFastAndIono);
    EXPECT_EQ(scene.epoch.sats[0].positionSource, kSourceSbasCorrected);
    EXPECT_EQ(scene.epoch.sats[1].sbasLevel, kSbasFastAndIono);
    EXPECT_EQ(scene.epoch.sats[1].positionSource, 0);
}

}  // namespace services_sbas_corrector_tests
