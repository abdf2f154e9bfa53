// Observation models of the correction generator's station record: the
// light-time solution against an iteration written here over a closed-form
// orbit, the model letters against the formulas written out, and the
// broadcast ionosphere against the Klobuchar algorithm of IS-GPS-200.

#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/ephemeris_store.h"
#include "services/aux_data_server.h"
#include "support/ephemeris_source_stub.h"
#include "support/geocentric_look.h"
#include "support/receiver_simulator.h"
#include "support/test_support.h"
#include "support/vrs_base_feed.h"
#include "support/vrs_log_scratch.h"
#include "vrs/vrs_base_gm.h"
#include "vrs/vrs_geodesy.h"
#include "vrs/vrs_log.h"

namespace vrs_vrs_base_gm_models_tests {

namespace {

constexpr double kC = 299792458.0;
constexpr double kPi = 3.141592653589793;
constexpr double kOmegaOverC = 2.4323877909897254e-13;  // per metre
constexpr double kGammaGps = (77.0 / 60.0) * (77.0 / 60.0);
constexpr double kGammaGlo = (9.0 / 7.0) * (9.0 / 7.0);
constexpr double kDeg = kPi / 180.0;

Xyz StationAt(double latDeg, double lonDeg, double height)
{
    const double g[3] = {latDeg * kDeg, lonDeg * kDeg, height};
    Xyz p;
    return GeodeticToEcefWgs84(g, p);
}

using testsupport::PointSeenAt;
using testsupport::Unit;

// A satellite on a circle about the Earth's centre through start at t0,
// 3.9 km/s, with a linear clock and a fixed group delay.
class CircularOrbit : public testsupport::EphemerisSourceStub {
public:
    CircularOrbit(const Xyz& start, const GpsTime& t0) : t0_(t0)
    {
        radius_ = Norm(start);
        u_ = Unit(start);
        v_ = Unit(Cross(Xyz{0, 0, 1}, u_));
        rate_ = 3.9e3 / radius_;
    }
    Xyz Position(double sinceT0) const
    {
        const double a = rate_ * sinceT0;
        return radius_ * (std::cos(a) * u_ + std::sin(a) * v_);
    }
    Xyz Velocity(double sinceT0) const
    {
        const double a = rate_ * sinceT0;
        return radius_ * rate_ * (-std::sin(a) * u_ + std::cos(a) * v_);
    }
    double Clock(double sinceT0) const { return clock0 + clockRate * sinceT0; }

    bool GetSatPosition(int sat, const GpsTime& t, Xyz* position, Xyz* velocity, double* clock, double* groupDelay,
                        int* source, int* issue, bool useIssue, int16_t*, Xyz*) override
    {
        times.push_back(t);
        sats.push_back(sat);
        issues.push_back(issue ? *issue : -1);
        usedIssue = useIssue;
        if (sat < 1 || sat > 96 || static_cast<int>(times.size()) >= failFromCall) return false;
        const double dt = t - t0_;
        *position = brokenPosition ? Xyz{std::numeric_limits<double>::quiet_NaN(), 0, 0} : Position(dt);
        *velocity = Velocity(dt);
        *clock = Clock(dt);
        *groupDelay = groupDelayValue;
        *source = 0;
        return true;
    }

    double clock0 = 1.2e-4;        // s
    double clockRate = 3e-12;      // s/s
    double groupDelayValue = -5.6e-9;  // s
    int failFromCall = 1000;       // calls from this one on fail
    bool brokenPosition = false;

    std::vector<GpsTime> times;
    std::vector<int> sats, issues;
    bool usedIssue = false;

private:
    GpsTime t0_;
    double radius_, rate_;
    Xyz u_, v_;
};

// Services with fixed model values: each troposphere model answers with its
// own dry delay, so that the dispatch shows; SBAS and IONEX answer only when
// loaded and switched to answer.
class FixedModels : public AuxDataServer {
public:
    static double DryOf(char model) { return 2.30 + 0.01 * (model - 'A'); }
    static constexpr double kWet = 0.12, kMapping = 1.7;
    static constexpr double kBroadcast = 3.1, kSbasIono = 2.7, kIonex = 3.6, kFast = 0.44;
    static constexpr double kAf0 = 2e-9;
    static constexpr double kDx[3] = {1.0, -2.0, 0.5};

    double SlantDelayHopfield(int station, const double*, const double*, double* d, double* w, double* m) override
    {
        return Tropo('H', station, d, w, m);
    }
    double SlantDelayHopfieldMod(int station, const double*, const double*, double* d, double* w, double* m) override
    {
        return Tropo('S', station, d, w, m);
    }
    double SlantDelayStdAtm(int station, const double*, const double*, double* d, double* w, double* m) override
    {
        return Tropo('N', station, d, w, m);
    }
    double TropoSeasonalDelay(const double*, const double*, double* d, double* w, double* m, GpsTime) override
    {
        return Tropo('W', -1, d, w, m);
    }
    double TropoMopsDelay(const double*, const double*, double* d, double* w, double* m, GpsTime) override
    {
        return Tropo('E', -1, d, w, m);
    }
    double IonoDelayBroadcastEx(double, double, double, double, double, double, double*, double*) override
    {
        ++modelCalls;
        return kBroadcast;
    }
    bool IsSbasLoaded() override { return sbasLoaded; }
    bool GetSbasFastCorrection(int sat, GpsTime, double*, double* correction, double*, double*, double*) override
    {
        sbasSats.push_back(sat);
        if (sbasAnswers) *correction = kFast;
        return sbasAnswers;
    }
    bool GetSbasLongTermCorrection(int sat, GpsTime, int iode, double dxyz[3], double*, double* daf0, double*,
                                   double*, int16_t*, double*, double*) override
    {
        sbasSats.push_back(sat);
        sbasIodes.push_back(iode);
        if (!sbasAnswers) return false;
        for (int i = 0; i < 3; ++i) dxyz[i] = kDx[i];
        *daf0 = kAf0;
        return true;
    }
    bool GetSbasIonoDelay(GpsTime, double, double, double, double, double*, double* delay, double*) override
    {
        if (sbasAnswers) *delay = kSbasIono;
        return sbasAnswers;
    }
    bool IsIonexLoaded() override { return ionexLoaded; }
    bool GetIonexDelay(GpsTime, double, double, double, double, int, double* delay, double*) override
    {
        if (ionexAnswers) *delay = kIonex;
        return ionexAnswers;
    }

    bool sbasLoaded = false, sbasAnswers = false;
    bool ionexLoaded = false, ionexAnswers = false;
    std::string tropoModels;        // letters of the troposphere models asked, in order
    std::vector<int> tropoStations;
    std::vector<int> sbasSats, sbasIodes;
    int modelCalls = 0;

private:
    double Tropo(char model, int station, double* d, double* w, double* m)
    {
        ++modelCalls;
        tropoModels += model;
        tropoStations.push_back(station);
        *d = DryOf(model);
        *w = kWet;
        *m = kMapping;
        return *d + *w;
    }
};

std::string ReadLog()
{
    VrsCloseLog();
    std::ifstream in("vrs.log");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Receive time with few seconds into the week, so that the time itself
// resolves far below 0.1 mm.
const GpsTime kReceive(2100, 200.0);

struct LightTimeCase {
    Xyz station = StationAt(52.0, 4.4, 40.0);
    VrsBaseGM gm;
    FixedModels models;
    CircularOrbit orbit;
    double extra = 1.5;  // m

    explicit LightTimeCase(double elevationDeg)
        : orbit(PointSeenAt(station, elevationDeg, 130.0, 2.2e7), kReceive)
    {
        gm.SetStation(16, station);
    }

    bool Run(int sv, Xyz* pos = nullptr, double* clock = nullptr, double* groupDelay = nullptr, int iod = 77)
    {
        Xyz p, v;
        double c = 0, g = 0;
        return gm.PrepareRawMeas(sv, 'N', &models, &kReceive, extra, true, true, 'Y', false, pos ? pos : &p, &v,
                                 clock ? clock : &c, groupDelay ? groupDelay : &g, &orbit, iod);
    }

    // The code model at the satellite's position tau seconds before the
    // reception, written out: range, Earth rotation, clock less group delay,
    // the fixed troposphere and ionosphere, the extra term.
    double Model(double tau) const
    {
        const double since = -tau;
        const Xyz s = orbit.Position(since);
        const double range = Norm(s - station);
        const double sagnac = kOmegaOverC * (s.x * station.y - s.y * station.x);
        return range + sagnac - kC * (orbit.Clock(since) - orbit.groupDelayValue) + FixedModels::DryOf('N') +
               FixedModels::kWet + FixedModels::kBroadcast + extra;
    }
};

} // namespace

// ---------------------------------------------------------------- record

TEST(VrsBaseGmModels, NewRecordAndStation)
{
    VrsBaseGM gm;
    EXPECT_EQ(gm.station, 16);
    EXPECT_EQ(gm.position.x, 0.0);
    EXPECT_EQ(gm.los.z, 0.0);
    EXPECT_EQ(gm.losRadial + gm.losAlong + gm.losCross, 0.0);
    EXPECT_EQ(gm.ionoMat.dim(), 0u);
    EXPECT_EQ(gm.ionoVec1.dim() + gm.ionoVec2.dim() + gm.ionoVec3.dim(), 0u);

    // The geodetic triple the station was made from; the conversion stops
    // once a pass moves the point by less than 1 cm.
    const Xyz p = StationAt(-33.9, 151.2, 58.0);
    gm.SetStation(3, p);
    EXPECT_EQ(gm.station, 3);
    EXPECT_EQ(gm.position.y, p.y);
    EXPECT_NEAR(gm.latitude, -33.9 * kDeg, 0.01 / 6.3e6);
    EXPECT_NEAR(gm.longitude, 151.2 * kDeg, 0.01 / 6.3e6);
    EXPECT_NEAR(gm.height, 58.0, 0.01);
}

// ---------------------------------------------------------------- geometry

// Line of sight, its projections on the orbit frame's axes in their order,
// the Earth-rotation term, and the troposphere model each letter selects
// (the per-station models with the record's station index).
TEST(VrsBaseGmModels, GeometryAndTroposphereLetters)
{
    VrsBaseGM gm;
    const Xyz station = StationAt(47.3, 8.5, 500.0);
    gm.SetStation(16, station);
    const Xyz sat = PointSeenAt(station, 35.0, 250.0, 2.3e7);
    OrbitFrame frame;
    MakeOrbitFrame(frame, sat, Xyz{1200.0, -3100.0, 1800.0});

    const struct {
        char letter, model;
        int station;
    } cases[] = {{'H', 'H', 16}, {'S', 'S', 16}, {'N', 'N', 16}, {'W', 'W', -1}, {'E', 'E', -1}, {'Q', 'E', -1}};
    for (const auto& c : cases) {
        FixedModels models;
        gm.ModelGeometry(c.letter, &models, 7, &sat, frame, 40, 0.6, 4.3, kReceive);
        EXPECT_EQ(models.tropoModels, std::string(1, c.model)) << c.letter;
        EXPECT_EQ(models.tropoStations.at(0), c.station) << c.letter;
        EXPECT_EQ(gm.dryDelay, FixedModels::DryOf(c.model)) << c.letter;
        EXPECT_EQ(gm.wetDelay, FixedModels::kWet);
        EXPECT_EQ(gm.wetMapping, FixedModels::kMapping);
    }

    const Xyz d = sat - station;
    const double range = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
    EXPECT_NEAR(gm.range, range, 1e-6);
    EXPECT_NEAR(gm.los.x, d.x / range, 1e-12);
    EXPECT_NEAR(gm.los.z, d.z / range, 1e-12);
    EXPECT_NEAR(gm.losRadial, (d.x * frame.e1.x + d.y * frame.e1.y + d.z * frame.e1.z) / range, 1e-12);
    EXPECT_NEAR(gm.losAlong, (d.x * frame.e2.x + d.y * frame.e2.y + d.z * frame.e2.z) / range, 1e-12);
    EXPECT_NEAR(gm.losCross, (d.x * frame.e3.x + d.y * frame.e3.y + d.z * frame.e3.z) / range, 1e-12);
    EXPECT_NEAR(gm.sagnac, kOmegaOverC * (sat.x * station.y - sat.y * station.x), 1e-9);
    EXPECT_GT(std::fabs(gm.sagnac), 1.0);  // a geometry where the term matters
    EXPECT_EQ(gm.elevation, 0.6);
    EXPECT_EQ(gm.azimuth, 4.3);
}

// SBAS terms only for GPS satellites with SBAS data, asked with the host
// number; without an answer (or without data) the SBAS and IONEX delays are
// the broadcast one and the corrections 0.
TEST(VrsBaseGmModels, SbasAndIonexSources)
{
    VrsBaseGM gm;
    const Xyz station = StationAt(47.3, 8.5, 500.0);
    gm.SetStation(16, station);
    const Xyz sat = PointSeenAt(station, 35.0, 250.0, 2.3e7);
    const OrbitFrame frame;
    const auto model = [&](FixedModels& m, int sv) { gm.ModelGeometry('N', &m, sv, &sat, frame, 93, 0.6, 4.3, kReceive); };

    FixedModels none;
    none.sbasAnswers = none.ionexAnswers = true;  // answers nobody asks for
    model(none, 4);
    EXPECT_TRUE(none.sbasSats.empty());
    EXPECT_EQ(gm.ionoBroadcast, FixedModels::kBroadcast);
    EXPECT_EQ(gm.ionoSbas, gm.ionoBroadcast);
    EXPECT_EQ(gm.ionoMap, gm.ionoBroadcast);
    EXPECT_EQ(gm.sbasFast, 0.0);
    EXPECT_EQ(gm.sbasLongTerm, 0.0);

    FixedModels silent;
    silent.sbasLoaded = silent.ionexLoaded = true;
    model(silent, 4);
    EXPECT_EQ(silent.sbasSats, (std::vector<int>{5, 5}));
    EXPECT_EQ(gm.ionoSbas, gm.ionoBroadcast);
    EXPECT_EQ(gm.ionoMap, gm.ionoBroadcast);
    EXPECT_EQ(gm.sbasFast + gm.sbasLongTerm, 0.0);
    const double withBroadcast = gm.ModelCode(4, &kReceive, 0.0, true, true, 'Y', false);
    EXPECT_EQ(gm.ModelCode(4, &kReceive, 0.0, true, true, 'W', false), withBroadcast);
    EXPECT_EQ(gm.ModelCode(4, &kReceive, 0.0, true, true, 'G', false), withBroadcast);

    FixedModels all;
    all.sbasLoaded = all.sbasAnswers = all.ionexLoaded = all.ionexAnswers = true;
    model(all, 4);
    EXPECT_EQ(all.sbasSats, (std::vector<int>{5, 5}));
    EXPECT_EQ(all.sbasIodes, std::vector<int>{93});
    const Xyz los = Unit(sat - station);
    const double dx[3] = {FixedModels::kDx[0], FixedModels::kDx[1], FixedModels::kDx[2]};
    EXPECT_NEAR(gm.sbasLongTerm, kC * FixedModels::kAf0 + dx[0] * los.x + dx[1] * los.y + dx[2] * los.z, 1e-12);
    EXPECT_EQ(gm.sbasFast, FixedModels::kFast);
    EXPECT_EQ(gm.ionoSbas, FixedModels::kSbasIono);
    EXPECT_EQ(gm.ionoMap, FixedModels::kIonex);

    // GLONASS: IONEX only.
    FixedModels glonass;
    glonass.sbasLoaded = glonass.sbasAnswers = glonass.ionexLoaded = glonass.ionexAnswers = true;
    model(glonass, 40);
    EXPECT_TRUE(glonass.sbasSats.empty());
    EXPECT_EQ(gm.ionoSbas, gm.ionoBroadcast);
    EXPECT_EQ(gm.sbasFast + gm.sbasLongTerm, 0.0);
    EXPECT_EQ(gm.ionoMap, FixedModels::kIonex);
}

// The broadcast delay the record takes is IS-GPS-200's Klobuchar algorithm
// with the published parameters of 2020-06-25.  The service uses the
// exponential day shape; it agrees with IS-GPS-200's cosine shape at the
// peak, 14:00 local time at the pierce point, where each direction is
// evaluated.
TEST(VrsBaseGmModels, BroadcastIonosphereFollowsKlobuchar)
{
    float alpha[4], beta[4];
    ASSERT_TRUE(sim::ReadIonParameters(testsupport::DataFile("esbc1770_gps_v2.20n"), alpha, beta));
    sim::ScenarioConfig scenario;
    for (int i = 0; i < 4; ++i) scenario.ionAlpha[i] = alpha[i], scenario.ionBeta[i] = beta[i];
    scenario.start = GpsTime(2111, 382500.0);
    auto services = testsupport::SimulatedServices(scenario);

    const double latDeg = 55.7, lonDeg = 12.5;
    VrsBaseGM gm;
    const Xyz station = StationAt(latDeg, lonDeg, 50.0);
    gm.SetStation(16, station);
    const double phiU = latDeg / 180.0, lambdaU = lonDeg / 180.0;  // semicircles

    const struct {
        double elevationDeg, azimuthDeg;
    } directions[] = {{15.0, 30.0}, {45.0, 200.0}, {75.0, 300.0}};
    for (const auto& dir : directions) {
        const double e = dir.elevationDeg / 180.0, a = dir.azimuthDeg * kDeg;
        const double psi = 0.0137 / (e + 0.11) - 0.022;
        double phiI = phiU + psi * std::cos(a);
        phiI = std::min(0.416, std::max(-0.416, phiI));
        const double lambdaI = lambdaU + psi * std::sin(a) / std::cos(phiI * kPi);
        const double phiM = phiI + 0.064 * std::cos((lambdaI - 1.617) * kPi);
        double amp = 0.0, per = 0.0;
        for (int n = 3; n >= 0; --n) {
            amp = amp * phiM + alpha[n];
            per = per * phiM + beta[n];
        }
        amp = std::max(amp, 0.0);
        per = std::max(per, 72000.0);
        const double f = 1.0 + 16.0 * std::pow(0.53 - e, 3.0);
        // GPS time of week at which the pierce point's local time is 50400 s.
        const double gpsSeconds = std::fmod(50400.0 - 43200.0 * lambdaI + 3.0 * 86400.0, 86400.0) + 2.0 * 86400.0;
        const double localTime = std::fmod(43200.0 * lambdaI + gpsSeconds, 86400.0);
        const double x = 2.0 * kPi * (localTime - 50400.0) / per;
        ASSERT_LT(std::fabs(x), 1e-9);
        const double expected = kC * f * (5e-9 + amp * (1.0 - x * x / 2.0 + x * x * x * x / 24.0));

        const Xyz sat = PointSeenAt(station, dir.elevationDeg, dir.azimuthDeg, 2.2e7);
        gm.ModelGeometry('N', services.get(), 9, &sat, OrbitFrame{}, 12, dir.elevationDeg * kDeg, a,
                         GpsTime(2111, gpsSeconds));
        EXPECT_NEAR(gm.ionoBroadcast, expected, 1e-6) << dir.elevationDeg;
        EXPECT_GT(gm.ionoBroadcast, 1.0);
    }
}

// ---------------------------------------------------------------- letters

namespace {

// A record with every model term set by hand.
VrsBaseGM HandModel()
{
    VrsBaseGM m;
    m.range = 2.1234567e7;
    m.sagnac = 12.3;
    m.satClock = 1.2e-4;
    m.satGroupDelay = -5.5e-9;
    m.dryDelay = 2.3;
    m.wetDelay = 0.12;
    m.ionoBroadcast = 3.1;
    m.ionoSbas = 2.7;
    m.ionoMap = 3.6;
    m.sbasLongTerm = 0.8;
    return m;
}

} // namespace

// Which ionosphere each letter adds: the code model names only 'Y', 'W' and
// 'G'; the general model treats every letter but 'N' as the broadcast model.
// The group delay scales with gamma_GPS on L2 for every system, the
// ionosphere with the system's own gamma; carriers subtract the ionosphere
// and turn into cycles of the satellite's own frequency.
TEST(VrsBaseGmModels, ModelLettersAndSignals)
{
    const VrsBaseGM m = HandModel();
    const double extra = 0.25;
    const double B = m.ionoBroadcast, S = m.ionoSbas, M = m.ionoMap;
    const struct {
        char letter;
        double codeIono, observationIono;
    } letters[] = {{'Y', B, B}, {'W', S, S}, {'G', M, M}, {'N', 0.0, 0.0}, {'K', 0.0, B}, {'X', 0.0, B}};

    // Range, Earth rotation and clock with the group delay scaled by g.
    const auto plain = [&](double g, bool dry, bool wet, bool sbas) {
        return m.range + m.sagnac - kC * (m.satClock - g * m.satGroupDelay) + (dry ? m.dryDelay : 0.0) +
               (wet ? m.wetDelay : 0.0) - (sbas ? m.sbasLongTerm : 0.0);
    };
    const double lambda1 = kC / 1575.42e6, lambda2 = kC / 1227.6e6;
    for (const auto& c : letters) {
        for (int flags = 0; flags < 8; ++flags) {
            const bool dry = flags & 1, wet = flags & 2, sbas = flags & 4;
            SCOPED_TRACE(testing::Message() << c.letter << " flags " << flags);
            const double l1 = plain(1.0, dry, wet, sbas), l2 = plain(kGammaGps, dry, wet, sbas);
            const double I = c.observationIono;
            EXPECT_NEAR(m.ModelCode(4, &kReceive, extra, dry, wet, c.letter, sbas), l1 + c.codeIono + extra, 1e-6);
            EXPECT_NEAR(m.ModelObservation(4, &kReceive, extra, dry, wet, c.letter, sbas, false, false),
                        l1 + I + extra, 1e-6);
            EXPECT_NEAR(m.ModelObservation(4, &kReceive, extra, dry, wet, c.letter, sbas, false, true),
                        l2 + kGammaGps * I + extra, 1e-6);
            EXPECT_NEAR(m.ModelObservation(4, &kReceive, extra, dry, wet, c.letter, sbas, true, false),
                        (l1 - I) / lambda1 + extra, 1e-6);
            EXPECT_NEAR(m.ModelObservation(4, &kReceive, extra, dry, wet, c.letter, sbas, true, true),
                        (l2 - kGammaGps * I) / lambda2 + extra, 1e-6);
        }
    }
}

TEST(VrsBaseGmModels, GlonassCarriersUseTheChannelTable)
{
    VrsBaseGM m = HandModel();
    VrsGloChannels channels{};
    channels[5] = -4;   // index 37
    channels[6] = 20;   // index 38: no such channel
    m.gloChannels = &channels;
    const double f1 = static_cast<double>((2848u - 4u) * 562500u);  // Hz
    ASSERT_EQ(f1, 1599750000.0);
    const double extra = -0.5;
    const double B = m.ionoBroadcast;
    const double l1 = m.range + m.sagnac - kC * (m.satClock - m.satGroupDelay) + m.dryDelay;
    const double l2 = m.range + m.sagnac - kC * (m.satClock - kGammaGps * m.satGroupDelay) + m.dryDelay;

    EXPECT_NEAR(m.ModelObservation(37, &kReceive, extra, true, false, 'Y', false, true, false),
                (l1 - B) * f1 / kC + extra, 1e-6);
    EXPECT_NEAR(m.ModelObservation(37, &kReceive, extra, true, false, 'Y', false, true, true),
                (l2 - kGammaGlo * B) * f1 * 7.0 / 9.0 / kC + extra, 1e-6);
    EXPECT_NEAR(m.ModelObservation(37, &kReceive, extra, true, false, 'Y', false, false, true),
                l2 + kGammaGlo * B + extra, 1e-6);

    // Without a known channel there is no carrier, but the code stands.
    EXPECT_TRUE(std::isnan(m.ModelObservation(38, &kReceive, extra, true, false, 'Y', false, true, false)));
    m.gloChannels = nullptr;
    EXPECT_TRUE(std::isnan(m.ModelObservation(37, &kReceive, extra, true, false, 'Y', false, true, true)));
    EXPECT_NEAR(m.ModelObservation(37, &kReceive, extra, true, false, 'Y', false, false, false), l1 + B + extra,
                1e-6);
}

// ---------------------------------------------------------------- light time

// The transmit time and range against the iteration written here with the
// same stopping rule, and against the fully converged solution.
TEST(VrsBaseGmModels, LightTimeMatchesAnIndependentIteration)
{
    for (int sv : {6, 44}) {
        SCOPED_TRACE(sv);
        LightTimeCase lt(40.0);
        Xyz pos;
        double clock = 0, groupDelay = 0;
        ASSERT_TRUE(lt.Run(sv, &pos, &clock, &groupDelay));

        // tau: flight time of the model's solution, t - T.
        std::vector<double> evaluated;
        double tau = 0.0, d = 0.0;
        do {
            evaluated.push_back(tau);
            d = lt.Model(tau) - kC * tau;
            tau += d / kC;
        } while (std::fabs(d) >= 1e-3 && evaluated.size() < 8);
        ASSERT_LT(std::fabs(d), 1e-3);
        double converged = tau;
        for (int i = 0; i < 20; ++i) converged += (lt.Model(converged) - kC * converged) / kC;

        const std::vector<GpsTime>& asked = lt.orbit.times;
        ASSERT_EQ(asked.size(), evaluated.size());
        ASSERT_LE(asked.size(), 8u);
        EXPECT_EQ(asked.front(), kReceive);
        const double lastTau = kReceive - asked.back();
        EXPECT_NEAR(kC * lastTau, kC * evaluated.back(), 1e-4);
        // The last position is taken one update before the stop: within the
        // stopping threshold of the converged solution.
        EXPECT_LT(kC * std::fabs(lastTau - converged), 1e-3);
        // The light-time equation holds at the last position within 1 mm.
        EXPECT_LT(std::fabs(lt.Model(lastTau) - kC * lastTau), 1e-3);

        const Xyz s = lt.orbit.Position(-lastTau);
        EXPECT_NEAR(lt.gm.range, Norm(s - lt.station), 1e-4);
        EXPECT_NEAR(lt.gm.range, Norm(lt.orbit.Position(-converged) - lt.station), 1e-4);
        EXPECT_NEAR(lt.gm.sagnac, kOmegaOverC * (s.x * lt.station.y - s.y * lt.station.x), 1e-9);
        EXPECT_NEAR(Norm(pos - s), 0.0, 1e-4);
        EXPECT_EQ(clock, lt.orbit.Clock(-lastTau));
        EXPECT_EQ(lt.gm.satClock, clock);
        EXPECT_EQ(groupDelay, lt.orbit.groupDelayValue);
        EXPECT_EQ(lt.gm.satGroupDelay, groupDelay);

        // Satellite number sv + 1 with the observation's issue, every pass.
        for (std::size_t i = 0; i < asked.size(); ++i) {
            EXPECT_EQ(lt.orbit.sats[i], sv + 1);
            EXPECT_EQ(lt.orbit.issues[i], 77);
        }
        EXPECT_TRUE(lt.orbit.usedIssue);
    }
}

// A satellite clock running at 1 s/s keeps the equation from closing: seven
// passes after the first, and the result stands.
TEST(VrsBaseGmModels, LightTimeStopsAfterSevenPasses)
{
    LightTimeCase lt(40.0);
    lt.orbit.clockRate = 1.0;
    EXPECT_TRUE(lt.Run(6));
    EXPECT_EQ(lt.orbit.times.size(), 8u);
}

// 9.9 degrees is refused before any model is made, without a log line;
// 10 degrees is modelled.
TEST(VrsBaseGmModels, ElevationCutOffAtTenDegrees)
{
    testsupport::VrsLogScratch scratch;
    ASSERT_GT(VrsOpenLog("vrs.log"), 2);
    VrsSetFileLog(true);

    LightTimeCase low(9.9);
    EXPECT_FALSE(low.Run(6));
    EXPECT_EQ(low.orbit.times.size(), 1u);
    EXPECT_EQ(low.models.modelCalls, 0);

    LightTimeCase at(10.0);
    const Xyz first = at.orbit.Position(0.0);
    ASSERT_GE(ElevationAngle(at.station, first), 10.0 * kDeg);  // the fixture's geometry
    EXPECT_TRUE(at.Run(6));
    EXPECT_GT(at.models.modelCalls, 0);
    EXPECT_EQ(ReadLog(), "\n\n");
}

// An ephemeris the store cannot evaluate, on the first pass or a later one,
// refuses the satellite with a log line; so does a position that is not a
// number.
TEST(VrsBaseGmModels, EphemerisFailuresAreLogged)
{
    testsupport::VrsLogScratch scratch;
    ASSERT_GT(VrsOpenLog("vrs.log"), 2);
    VrsSetFileLog(true);

    LightTimeCase first(40.0);
    first.orbit.failFromCall = 1;
    EXPECT_FALSE(first.Run(5));

    LightTimeCase second(40.0);
    second.orbit.failFromCall = 2;
    EXPECT_FALSE(second.Run(5));
    ASSERT_EQ(second.orbit.times.size(), 2u);
    const double T = second.orbit.times[1].GetSecOfWeek();
    ASSERT_TRUE(T > 199.85 && T < 199.95);  // printed as 199.9

    LightTimeCase broken(40.0);
    broken.orbit.brokenPosition = true;
    EXPECT_FALSE(broken.Run(33, nullptr, nullptr, nullptr, 12));
    EXPECT_EQ(broken.models.modelCalls, 0);

    // An index outside the engine's range has no host number to ask for.
    LightTimeCase outside(40.0);
    EXPECT_FALSE(outside.Run(64));
    EXPECT_EQ(outside.orbit.sats, std::vector<int>{0});

    EXPECT_EQ(ReadLog(),
              "\nIn PrepareRawMeas: noStaCoord (svId= 5 iod=77  curTime: 2100 200.0  trTime: 2100 200.0)"
              "\nIn PrepareRawMeas: noStaCoord(it=0) (svId= 5 iod=77  curTime: 2100 200.0  trTime: 2100 199.9)"
              "\nIn PrepareRawMeas: noStaCoord (svId=33 iod=12  curTime: 2100 200.0  trTime: 2100 200.0)"
              "\nIn PrepareRawMeas: noStaCoord (svId=64 iod=77  curTime: 2100 200.0  trTime: 2100 200.0)"
              "\n\n");
}

}  // namespace vrs_vrs_base_gm_models_tests
