// Satellite models of a reference station's epoch against the simulator's
// exact truth, and the record's handling of odd channels and carried flags.

#include <cmath>
#include <fstream>
#include <memory>
#include <sstream>

#include <gtest/gtest.h>

#include "support/receiver_simulator.h"
#include "support/reference_network.h"
#include "support/test_support.h"
#include "support/vrs_base_feed.h"
#include "support/vrs_log_scratch.h"
#include "vrs/vrs_base.h"
#include "vrs/vrs_geodesy.h"
#include "vrs/vrs_log.h"
#include "vrs/vrs_options.h"

namespace vrs_vrs_base_models_tests {

namespace {

constexpr double kC = 299792458.0;
constexpr double kPi = 3.141592653589793;

Xyz StationAt(double latDeg, double lonDeg, double height)
{
    const double g[3] = {latDeg * kPi / 180.0, lonDeg * kPi / 180.0, height};
    Xyz p;
    return GeodeticToEcefWgs84(g, p);
}

// Elevation and azimuth on the geocentric horizon, written out here.
void LookAngles(const Xyz& b, const Xyz& s, double* el, double* az)
{
    const double bn = std::sqrt(b.x * b.x + b.y * b.y + b.z * b.z);
    const double up[3] = {b.x / bn, b.y / bn, b.z / bn};
    const double d[3] = {s.x - b.x, s.y - b.y, s.z - b.z};
    const double dn = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    *el = std::asin((up[0] * d[0] + up[1] * d[1] + up[2] * d[2]) / dn);
    double north[3] = {-up[2] * up[0], -up[2] * up[1], 1.0 - up[2] * up[2]};
    const double nn = std::sqrt(north[0] * north[0] + north[1] * north[1] + north[2] * north[2]);
    for (double& v : north) v /= nn;
    const double east[3] = {north[1] * up[2] - north[2] * up[1], north[2] * up[0] - north[0] * up[2],
                            north[0] * up[1] - north[1] * up[0]};
    *az = std::atan2(d[0] * east[0] + d[1] * east[1] + d[2] * east[2],
                     d[0] * north[0] + d[1] * north[1] + d[2] * north[2]);
    if (*az < 0.0) *az += 2.0 * kPi;
}

// The simulator's noise-free code on band b (0, 1) of a satellite, metres.
double TruthCode(const sim::EpochTruth& et, const sim::SatTruth& st, int band, double f1)
{
    const double scale = std::pow(f1 / (kC / st.wavelength[band]), 2.0);
    return st.range + kC * (et.clock - st.satClock) + st.tropo + (st.ionoL1 + kC * st.groupDelay) * scale;
}

sim::ScenarioConfig GpsSky()
{
    sim::ScenarioConfig s = sim::PublicSky(false);
    EXPECT_TRUE(sim::ReadIonParameters(testsupport::DataFile("brdc1820.10n"), s.ionAlpha, s.ionBeta));
    s.ionoExponential = true;   // the variant the broadcast model service computes
    s.epochs = 3;
    return s;
}

std::vector<sim::ReceiverConfig> TwoStations()
{
    std::vector<sim::ReceiverConfig> rx(2);
    const Xyz a = StationAt(52.0, 4.4, 40.0), b = StationAt(52.1, 4.85, 120.0);
    rx[0].position[0] = a.x, rx[0].position[1] = a.y, rx[0].position[2] = a.z;
    rx[1].position[0] = b.x, rx[1].position[1] = b.y, rx[1].position[2] = b.z;
    rx[1].name = "SIM2";
    return rx;
}

struct Deviations {
    double range = 0, elevation = 0, azimuth = 0, ionoRelative = 0, tropoZenith = 0, code = 0;
    int satellites = 0;
};

Deviations ModelDeviations(const sim::ReceiverSimulator& sim, double f1, char tropoModel)
{
    Deviations dev;
    VrsOptions opts;
    opts.computationalTropoModel = tropoModel;
    auto services = testsupport::SimulatedServices(sim.Scenario());
    for (int r = 0; r < sim.ReceiverCount(); ++r) {
        auto base = testsupport::SimulatedBase(sim, r, r);
        for (int k = 0; k < sim.EpochCount(); ++k) {
            const sim::EpochTruth& et = sim.Truth(r, k);
            base->SetEpoch(testsupport::SimulatedBaseEpoch(sim, r, k), opts, *services);
            for (int ch = 0; ch < base->epoch.UsedSatellites(); ++ch) {
                const SatObs& so = base->epoch.sats[ch];
                const int s = so.satellite;
                const sim::SatTruth* st = sim::FindSatTruth(sim, r, k, s + 1);
                EXPECT_TRUE(st != nullptr && base->modelSet.Contains(s)) << "satellite " << s;
                if (st == nullptr || !base->modelSet.Contains(s)) continue;
                ++dev.satellites;
                const Xyz sat{st->satPosition[0], st->satPosition[1], st->satPosition[2]};
                double el, az;
                LookAngles(base->position, sat, &el, &az);
                dev.range = std::max(dev.range, std::fabs(base->rangeL1[s] + base->sagnac[s] - st->range));
                dev.elevation = std::max(dev.elevation, std::fabs(base->elevation[s] - el));
                dev.azimuth = std::max(dev.azimuth, std::fabs(base->azimuth[s] - az));
                EXPECT_EQ(so.elevation, static_cast<int>(std::floor(el * 180.0 / kPi)));
                if (st->ionoL1 > 0.0)
                    dev.ionoRelative = std::max(dev.ionoRelative, std::fabs(base->ionoKlob[s] / st->ionoL1 - 1.0));
                const double tropo = base->tropoDry[s] + base->tropoWet[s];
                dev.tropoZenith = std::max(dev.tropoZenith, std::fabs(tropo - st->tropo) * std::sin(el));
                const double code = so.FindPreferredObs(kGroupL1CA)->codeTime;
                dev.code = std::max(dev.code, std::fabs(code - TruthCode(et, *st, 0, f1)));
            }
        }
    }
    return dev;
}

} // namespace

// Range with the Earth-rotation term, look angles and the stored code against
// the simulator's exact values; the broadcast ionosphere against the
// simulator's undisturbed one (look angles on the geocentric against the
// geodetic horizon differ by up to 0.2 degrees, a few per mille of the delay);
// the troposphere model's difference from the simulator's standard one.
TEST(VrsBaseModels, MatchSimulatorTruth)
{
    sim::ReceiverSimulator gps(GpsSky(), TwoStations());
    const Deviations d = ModelDeviations(gps, 1575.42e6, 'N');
    EXPECT_GT(d.satellites, 40);
    EXPECT_LT(d.range, 1e-3);
    EXPECT_LT(d.elevation, 1e-6);
    EXPECT_LT(d.azimuth, 1e-6);
    EXPECT_LT(d.code, 1e-3);
    EXPECT_LT(d.ionoRelative, 0.02);
    EXPECT_LT(d.tropoZenith, 0.3);
    std::printf("GPS: %d satellites; deviations: range+Sagnac %.2e m, elevation %.1e rad, azimuth %.1e rad, "
                "code %.1e m, broadcast iono %.2f %%, troposphere 'N' %.3f m zenith\n",
                d.satellites, d.range, d.elevation, d.azimuth, d.code, 100 * d.ionoRelative, d.tropoZenith);
    for (const char letter : {'H', 'S', 'W', 'M'})
        std::printf("troposphere '%c': %.3f m zenith from the simulator's\n", letter,
                    ModelDeviations(gps, 1575.42e6, letter).tropoZenith);
}

// GLONASS code times carry whole seconds of the time-system offset, which the
// record removes before scaling to metres.
TEST(VrsBaseModels, GlonassCodesLoseWholeSecondsAndMatchTruth)
{
    sim::ScenarioConfig s = sim::PublicSky(true);
    s.epochs = 2;
    s.leapSeconds = 15;
    s.ionosphere = false;
    sim::ReceiverSimulator glo(s, TwoStations());
    // Every GLONASS band-1 code is measured on the satellite's own frequency:
    // with the ionosphere off only the range terms are left.
    const Deviations d = ModelDeviations(glo, 0.0, 'N');
    EXPECT_GT(d.satellites, 10);
    EXPECT_LT(d.range, 1e-3);
    EXPECT_LT(d.code, 1e-3);
}

TEST(VrsBaseModels, OrbitFrameAxesAndDegenerateGeometry)
{
    OrbitFrame f;
    MakeOrbitFrame(f, Xyz{26e6, 0, 0}, Xyz{0, 3.9e3, 0});
    EXPECT_NEAR(f.e1.y, 1.0, 1e-15);
    EXPECT_NEAR(f.e2.x, -1.0, 1e-15);
    EXPECT_NEAR(f.e3.z, 1.0, 1e-15);

    // An inclined orbit: e2 is the inward radial made orthogonal to e1.
    MakeOrbitFrame(f, Xyz{20e6, 5e6, 15e6}, Xyz{1e3, 2e3, -1e3});
    EXPECT_NEAR(Dot(f.e1, f.e2), 0.0, 1e-15);
    EXPECT_NEAR(Norm(f.e3), 1.0, 1e-15);
    EXPECT_LT(Dot(f.e2, Xyz{20e6, 5e6, 15e6}), 0.0);

    OrbitFrame still;
    still.e1 = still.e2 = still.e3 = Xyz{7, 7, 7};
    MakeOrbitFrame(still, Xyz{26e6, 0, 0}, Xyz{0, 0, 0});
    EXPECT_EQ(still.e1.x, 7.0);
    MakeOrbitFrame(still, Xyz{26e6, 0, 0}, Xyz{5, 0, 0});   // moving along the radius
    EXPECT_EQ(still.e1.x, 1.0);
    EXPECT_EQ(still.e2.x, 7.0);
    EXPECT_EQ(still.e3.x, 7.0);
}

// ---------------------------------------------------------------- hand epochs

namespace {

struct HandEpoch {
    VrsOptions opts;
    std::unique_ptr<AuxDataServer> services = std::make_unique<AuxDataServer>();
    std::unique_ptr<VrsBase> base = std::make_unique<VrsBase>();
    ObsEpoch obs;

    HandEpoch()
    {
        base->id = 2;
        base->position = StationAt(52.0, 4.4, 40.0);
        EcefToGeodetic(base->position, base->geodetic);
        obs.time = GpsTime(1590, 349200.0);
    }
    // A channel with a position straight above the station (unless noPosition).
    SatObs* Add(int number, bool withPosition = true)
    {
        SatObs* so = obs.AddSat(number);
        if (withPosition) {
            const Xyz p = (1.0 + 20.2e6 / Norm(base->position)) * base->position;
            so->satPosition[0] = p.x, so->satPosition[1] = p.y, so->satPosition[2] = p.z;
            so->satVelocity[1] = 3.9e3;
        }
        return so;
    }
    static ObsValue* Signal(SatObs* so, const char* code, double codeTime, double phase, uint8_t flags = 0)
    {
        ObsValue* v = so->AddObs(code);
        v->codeTime = codeTime;
        v->phase = phase;
        v->flags = flags;
        return v;
    }
};

} // namespace

// Satellite numbers without a VRS index get no models, keep their codes
// untouched and never reach a set; a satellite without a position still has
// its codes in metres but no models.
TEST(VrsBaseModels, ChannelsWithoutIndexOrPositionGetNoModels)
{
    for (const int number : {0, 65, 97}) {
        HandEpoch h;
        HandEpoch::Signal(h.Add(number), "1C", 0.07, 1e7, 0xC0);
        HandEpoch::Signal(h.Add(3, false), "1C", 0.07, 1e7);
        h.base->SetEpoch(h.obs, h.opts, *h.services);
        EXPECT_TRUE(h.base->modelSet.Empty()) << number;
        EXPECT_EQ(h.base->epoch.sats[0].satellite, kVrsNoSatIndex);
        EXPECT_EQ(h.base->epoch.sats[0].obs[0].codeTime, 0.07);
        EXPECT_EQ(h.base->epoch.sats[1].satellite, 2);
        EXPECT_DOUBLE_EQ(h.base->epoch.sats[1].obs[0].codeTime, 0.07 * kC);
        VrsLliSets slips, locks;
        h.base->GetLliMasks(slips, locks);
        VrsSatSet s1, s2, l1, l2;
        h.base->GetSlipFlags(s1, s2, l1, l2, false, true);
        for (int g = 0; g < 4; ++g) EXPECT_TRUE(slips[g].Empty() && locks[g].Empty());
        EXPECT_TRUE(s1.Empty() && l1.Empty());
    }
}

TEST(VrsBaseModels, GlonassGroupZeroReductionUsesWhicheverEntryExists)
{
    HandEpoch h;
    SatObs* so = h.Add(40);
    HandEpoch::Signal(so, "1 ", 15.071, 0.0);
    HandEpoch::Signal(so, "2P", 15.072, 0.0);
    SatObs* none = h.Add(41);
    HandEpoch::Signal(none, "1P", 15.073, 0.0);
    h.base->SetEpoch(h.obs, h.opts, *h.services);
    EXPECT_NEAR(h.base->epoch.sats[0].FindObs("1 ")->codeTime, 0.071 * kC, 1e-3);
    EXPECT_NEAR(h.base->epoch.sats[0].FindObs("2P")->codeTime, 0.072 * kC, 1e-3);
    EXPECT_NEAR(h.base->epoch.sats[1].FindObs("1P")->codeTime, 0.073 * kC, 1e-3);
    EXPECT_TRUE(h.base->modelSet.Contains(39) && h.base->modelSet.Contains(40));
}

// Precise positions (issue of data 1024): kinds whose satellite antenna is
// known get 1025; a centre-of-mass position of a satellite without antenna
// data is marked from week 1404 on.
TEST(VrsBaseModels, PreciseIssueMarks)
{
    const struct {
        int kind, antennaType, week;
        int issueAfter;
        bool marked;
        int returned;
    } cases[] = {
        {3, 0, 1590, 1024, true, 0},  {3, 0, 1403, 1024, false, 0}, {1, 0, 1590, 1025, false, 0},
        {3, 1, 1590, 1025, false, 1}, {0, 0, 1590, 1025, false, 0},
    };
    for (const auto& c : cases) {
        HandEpoch h;
        h.obs.time = GpsTime(c.week, 349200.0);
        if (c.antennaType) h.services->SetSatAntenna(5, nullptr, c.antennaType);
        SatObs* so = h.Add(5);
        so->issue = 1024;
        so->positionSource = c.kind;
        HandEpoch::Signal(so, "1C", 0.07, 0.0);
        h.base->SetEpoch(h.obs, h.opts, *h.services);
        EXPECT_EQ(h.base->epoch.sats[0].issue, c.issueAfter) << c.kind << " " << c.week;
        EXPECT_EQ(h.base->iodMarkSet.Contains(4), c.marked) << c.kind << " " << c.week;
        EXPECT_EQ(h.base->satAntType[4], c.antennaType);
        OrbitFrame f;
        EXPECT_EQ(h.base->ComputeSatModels(h.opts, *h.services, 4, Xyz{0, 0, 26e6}, f, 1024, c.kind, 1.0, 0.0,
                                           h.obs.time),
                  c.kind == 1 || c.kind == 3 ? c.antennaType : c.kind);
    }
}

// The core reads the flags of the epoch being replaced and carries them into
// the new one, so that a slip raised between two consumed epochs is not lost.
TEST(VrsBaseModels, FlagsCarryIntoTheReplacingEpoch)
{
    HandEpoch h;
    HandEpoch::Signal(h.Add(5), "1C", 0.07, 1e7, 0x40);
    SatObs* seven = h.Add(7);
    HandEpoch::Signal(seven, "1C", 0.07, 1e7, 0xC0);
    HandEpoch::Signal(seven, "2W", 0.07, 1e7, 0x80);
    h.base->SetEpoch(h.obs, h.opts, *h.services);
    VrsLliSets slips, locks;
    h.base->GetLliMasks(slips, locks);
    EXPECT_TRUE(slips[0].Contains(4) && slips[0].Contains(6) && locks[0].Contains(6) && locks[2].Contains(6));
    EXPECT_FALSE(locks[0].Contains(4));

    HandEpoch next;
    HandEpoch::Signal(next.Add(5), "1C", 0.07, 1e7);
    h.base->SetEpoch(next.obs, h.opts, *h.services);
    h.base->CarryLliFlags(slips, locks);
    ASSERT_EQ(h.base->epoch.UsedSatellites(), 2);
    EXPECT_EQ(h.base->epoch.sats[0].FindObs("1C")->flags, 0x40);
    EXPECT_EQ(h.base->epoch.sats[1].satellite, 6);   // carried in an empty channel
    EXPECT_EQ(h.base->epoch.sats[1].obsCount, 0);

    // A full epoch has no room for a missing satellite.
    HandEpoch full;
    for (int n = 10; n < 34; ++n) HandEpoch::Signal(full.Add(n), "1C", 0.07, 1e7);
    h.base->SetEpoch(full.obs, h.opts, *h.services);
    h.base->CarryLliFlags(slips, locks);
    EXPECT_EQ(h.base->epoch.UsedSatellites(), 24);
}

// Slip flags of the chosen entries, logged only where a carrier was measured;
// both frequencies end with the union, and earlier members stay.
TEST(VrsBaseModels, SlipFlagsUniteBothFrequencies)
{
    testsupport::VrsLogScratch scratch;
    ASSERT_GT(VrsOpenLog("vrs.log"), 2);
    VrsSetFileLog(true);
    HandEpoch h;
    HandEpoch::Signal(h.Add(5), "1C", 0.07, 1e7, 0x40);
    SatObs* seven = h.Add(7);
    HandEpoch::Signal(seven, "1P", 0.07, 1e7, 0x40);   // not the chosen L1 entry
    HandEpoch::Signal(seven, "2C", 0.07, 1e7, 0x80);
    HandEpoch::Signal(h.Add(9), "1C", 0.07, 0.0, 0xC0); // no carrier: flags ignored
    h.base->SetEpoch(h.obs, h.opts, *h.services);
    VrsSatSet l1s(1u << 20, 0), l2s, l1l, l2l;
    h.base->GetSlipFlags(l1s, l2s, l1l, l2l, false, false);
    EXPECT_EQ(l1s, VrsSatSet((1u << 4) | (1u << 20), 0));
    EXPECT_EQ(l2s, l1s);
    EXPECT_EQ(l1l, VrsSatSet(1u << 6, 0));
    EXPECT_EQ(l2l, l1l);
    VrsCloseLog();
    std::ifstream in("vrs.log");
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), "\n[Flag L1: cycleSlip  4 (rec  2)\n[Flag L2: lossOfLock  6 (rec  2)\n\n");
}

// A new orbit for one channel replaces its models; channels outside the epoch
// are refused.
TEST(VrsBaseModels, SatGeometryReplacesTheChannelsModels)
{
    HandEpoch h;
    HandEpoch::Signal(h.Add(5), "1C", 0.07, 0.0);
    h.base->SetEpoch(h.obs, h.opts, *h.services);
    const double straightUp = h.base->rangeL1[4];
    EXPECT_NEAR(h.base->elevation[4], kPi / 2.0, 1e-3);

    const Xyz up = (1.0 / Norm(h.base->position)) * h.base->position;
    const Xyz east{-up.y, up.x, 0.0};
    const Xyz sat = h.base->position + 20.2e6 * up + 20.2e6 * (1.0 / Norm(east)) * east;
    EXPECT_TRUE(h.base->SetSatGeometry(0, sat, Xyz{0, 0, 3.9e3}, 1e-4, 2e-9, 77, 2, h.opts, *h.services));
    EXPECT_NEAR(h.base->rangeL1[4], std::sqrt(2.0) * 20.2e6, 1e-3);
    EXPECT_GT(h.base->rangeL1[4], straightUp);
    EXPECT_EQ(h.base->epoch.sats[0].issue, 77);
    EXPECT_EQ(h.base->epoch.sats[0].satClock, 1e-4);
    EXPECT_EQ(h.base->epoch.sats[0].positionSource, 2);
    EXPECT_NEAR(h.base->elevation[4], kPi / 4.0, 1e-3);
    EXPECT_FALSE(h.base->SetSatGeometry(1, sat, Xyz{}, 0, 0, 0, 0, h.opts, *h.services));
    EXPECT_FALSE(h.base->SetSatGeometry(-1, sat, Xyz{}, 0, 0, 0, 0, h.opts, *h.services));
}

}  // namespace vrs_vrs_base_models_tests
