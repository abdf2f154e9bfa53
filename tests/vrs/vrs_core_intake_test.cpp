// How the network core takes a base epoch in: the return codes of the
// intake, a rejected satellite's emptied channel, the GLONASS channel plan,
// the satellite orbit at transmission, the ionosphere's pierce points, the
// broadcast-scaled ionosphere noise and the code-bias estimate.

#include <algorithm>
#include <array>
#include <cmath>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "nep/ion_utc_record.h"
#include "services/aux_data_server.h"
#include "support/ephemeris_source_stub.h"
#include "support/vrs_log_scratch.h"
#include "vrs/vrs_core.h"
#include "vrs/vrs_design.h"
#include "vrs/vrs_geodesy.h"
#include "vrs/vrs_ids.h"
#include "vrs/vrs_log.h"

namespace vrs_vrs_core_intake_tests {

namespace {

constexpr double kC = 299792458.0;
constexpr double kPi = 3.141592653589793;
constexpr double kLambdaL1 = kC / 1575.42e6;
constexpr double kGamma = (154.0 / 120.0) * (154.0 / 120.0);
constexpr double kShell = 6728136.0;
const GpsTime kT0(2200, 3600.0);
const Xyz kBase{4177000.0, 855000.0, 4728000.0};

Xyz Unit(const Xyz& v) { return (1.0 / Norm(v)) * v; }

// A straight-line orbit per host satellite number, high above the base; the
// stub answers with it and the tests evaluate it on their own.
Xyz OrbitPosition(int host, const GpsTime& t)
{
    const Xyz up = Unit(kBase);
    const Xyz east = Unit(Xyz{-kBase.y, kBase.x, 0.0});
    const Xyz north = Cross(up, east);
    const double k = host % 7;
    const Xyz start = kBase + 2.0e7 * Unit(up + (0.15 * k) * east + (0.1 * k - 0.3) * north);
    const Xyz velocity = 2500.0 * east + 1500.0 * north;
    return start + (t - kT0) * velocity;
}

class OrbitEphemeris : public testsupport::EphemerisSourceStub {
public:
    bool GetSatPosition(int sat, const GpsTime& t, Xyz* position, Xyz* velocity, double* clock, double* groupDelay,
                        int* source, int* issue, bool, int16_t*, Xyz*) override
    {
        if (unknown.count(sat)) return false;
        asked[sat] = t;
        *position = OrbitPosition(sat, t);
        *velocity = Xyz{0.0, 2500.0, 1500.0};
        *clock = 1e-5 * sat;
        *groupDelay = 2e-9;
        *source = 2;
        *issue = 100 + sat;
        return true;
    }
    int GetGloChannel(int sat) override { return channels.count(sat) ? channels[sat] : 1; }

    std::set<int> unknown;
    std::map<int, GpsTime> asked;
    std::map<int, int> channels;
};

// One channel of a host epoch: codes in seconds, carrier in cycles.
struct Channel {
    int host;
    double codeL1 = 0.0;
    double codeL2P = 0.0;
    double phaseL1 = 0.0;
    bool lossOfLock = false;
};

// Travel time of a satellite's signal to the base at kT0, seconds.
double Travel(int host) { return Norm(OrbitPosition(host, kT0) - kBase) / kC; }

Channel Coded(int host) { return Channel{host, Travel(host), Travel(host) + 1e-8, 1.2e8, false}; }

ObsEpoch MakeEpoch(const GpsTime& t, const std::vector<Channel>& channels, const Xyz& position = Xyz{})
{
    ObsEpoch e;
    e.time = t;
    e.position[0] = position.x, e.position[1] = position.y, e.position[2] = position.z;
    for (const Channel& c : channels) {
        SatObs* so = e.AddSat(c.host);
        ObsValue* l1 = so->AddObs("1C");
        l1->codeTime = c.codeL1;
        l1->phase = c.phaseL1;
        if (c.lossOfLock) l1->flags |= ObsValue::kLossOfLock;
        if (c.codeL2P != 0.0) so->AddObs("2P")->codeTime = c.codeL2P;
    }
    return e;
}

std::vector<Channel> Coded(const std::vector<int>& hosts)
{
    std::vector<Channel> out;
    for (const int h : hosts) out.push_back(Coded(h));
    return out;
}

struct Intake {
    std::unique_ptr<VrsCore> core = std::make_unique<VrsCore>();
    std::unique_ptr<AuxDataServer> services = std::make_unique<AuxDataServer>();
    OrbitEphemeris eph;

    // Record r holds base id at kBase.
    void Place(int r, int id, const Xyz& position = kBase)
    {
        VrsBase& b = core->bases[r];
        b.id = id;
        b.position = position;
        EcefToGeodetic(b.position, b.geodetic);
        core->PlaceBase(r);
    }
    int Take(int id, const ObsEpoch& e) { return core->NewBaseEpoch(id, e, &eph, *services); }
    VrsBase& Base(int r) { return core->bases[r]; }
};

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void ExpectNear(const Xyz& a, const Xyz& b, double tol)
{
    EXPECT_NEAR(a.x, b.x, tol);
    EXPECT_NEAR(a.y, b.y, tol);
    EXPECT_NEAR(a.z, b.z, tol);
}

Xyz SatPosition(const SatObs& so) { return Xyz{so.satPosition[0], so.satPosition[1], so.satPosition[2]}; }

} // namespace

// The intake's codes in the order a run meets them; a refused epoch leaves
// the buffer, its time and the published-state flag as they were.
TEST(VrsCoreIntake, NewBaseEpochCodes)
{
    Intake in;
    in.Place(0, 7);
    in.Place(1, 9, Xyz{});
    struct Step {
        const char* what;
        int id;
        double dt;            // seconds after kT0
        int satellites;
        Xyz position;         // the receiver's own, for a base without one
        bool lockOnFirst;     // loss of lock on the first channel
        bool markProcessed;   // the buffered epoch went through the network first
        int expected;
    };
    const Xyz inside{1000.0, 1000.0, 1000.0};  // 3e6 m^2: no position
    const Step steps[] = {
        {"unknown id", 3, 0.0, 6, kBase, false, false, -1},
        {"first epoch, loss of lock on it", 7, 0.0, 6, Xyz{}, true, false, 0},
        {"same time", 7, 0.0, 6, Xyz{}, false, false, -2},
        {"older", 7, -1.0, 6, Xyz{}, false, false, -2},
        {"replaces an unprocessed epoch", 7, 1.0, 6, Xyz{}, false, false, 1},
        {"after processing", 7, 2.0, 6, Xyz{}, false, true, 0},
        {"no position, four satellites", 9, 0.0, 4, kBase, false, false, -4},
        {"position inside the radius", 9, 0.0, 6, inside, false, false, -4},
        {"position not finite", 9, 0.0, 6, Xyz{NAN, 0.0, 0.0}, false, false, -4},
        {"receiver position taken", 9, 0.0, 5, kBase, false, false, 0},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        const int r = in.core->RecordOf(s.id);
        if (r >= 0 && s.markProcessed) in.Base(r).processed = true;
        std::array<bool, kVrsMaxBases> had{};
        std::array<GpsTime, kVrsMaxBases> times{};
        for (int i = 0; i < kVrsMaxBases; ++i) had[i] = in.Base(i).hasEpoch, times[i] = in.Base(i).epoch.time;
        std::vector<Channel> chans = Coded(std::vector<int>{1, 2, 3, 4, 5, 6});
        chans.resize(static_cast<size_t>(s.satellites));
        chans[0].lossOfLock = s.lockOnFirst;
        in.core->stateFilled = true;
        EXPECT_EQ(in.Take(s.id, MakeEpoch(kT0 + s.dt, chans, s.position)), s.expected);
        if (s.expected < 0) {
            EXPECT_TRUE(in.core->stateFilled);
            for (int i = 0; i < kVrsMaxBases; ++i) {
                EXPECT_EQ(in.Base(i).hasEpoch, had[i]) << i;
                EXPECT_EQ(in.Base(i).epoch.time, times[i]) << i;
            }
            continue;
        }
        const VrsBase& b = in.Base(in.core->RecordOf(s.id));
        EXPECT_FALSE(in.core->stateFilled);
        EXPECT_TRUE(b.hasEpoch);
        EXPECT_FALSE(b.processed);
        EXPECT_EQ(b.epoch.time, kT0 + s.dt);
        const ObsValue* l1 = b.epoch.sats[0].FindGroupObs(kGroupL1CA);
        ASSERT_NE(l1, nullptr);
        EXPECT_EQ((l1->flags & ObsValue::kLossOfLock) != 0, s.lockOnFirst || s.expected == 1);
    }
    EXPECT_EQ(in.Base(1).position.x, kBase.x);
    EXPECT_EQ(in.Base(1).position.z, kBase.z);
    // An epoch without a time cannot follow the buffered one, nor start a buffer.
    in.Place(2, 12);
    EXPECT_EQ(in.Take(7, MakeEpoch(GpsTime(), Coded(std::vector<int>{1, 2, 3, 4, 5}))), -2);
    EXPECT_EQ(in.Take(12, MakeEpoch(GpsTime(), Coded(std::vector<int>{1, 2, 3, 4, 5}))), -2);
    EXPECT_FALSE(in.Base(2).hasEpoch);
}

// A rejected G02 leaves an emptied channel that no reader takes for G01,
// whether or not G01 is in the epoch.
TEST(VrsCoreIntake, EmptiedChannelNeverStandsForG01)
{
    for (const bool withG01 : {true, false}) {
        SCOPED_TRACE(withG01 ? "G01 present" : "G01 absent");
        Intake in;
        in.Place(0, 4);
        in.core->vrsOptions.rejectSat.Insert(1);
        std::vector<Channel> chans = Coded(std::vector<int>{2, 5, 6});
        chans[0].lossOfLock = true;
        if (withG01) chans.push_back(Coded(1));
        ASSERT_EQ(in.Take(4, MakeEpoch(kT0, chans)), 0);
        VrsBase& b = in.Base(0);
        const SatObs& emptied = b.epoch.sats[0];
        EXPECT_EQ(emptied.satellite, kVrsNoSatIndex);
        EXPECT_EQ(emptied.obsCount, 0);
        EXPECT_EQ(b.ChannelOf(1), nullptr);
        EXPECT_FALSE(b.modelSet.Contains(1));
        EXPECT_EQ(in.eph.asked.count(2), 0u);  // no orbit asked for a rejected satellite

        const SatObs* g01 = b.ChannelOf(0);
        EXPECT_EQ(g01 != nullptr, withG01);
        EXPECT_EQ(b.modelSet.Contains(0), withG01);
        if (g01) {
            EXPECT_EQ(g01->FindGroupObs(kGroupL1CA)->codeTime, Travel(1) * kC);
            const GpsTime tx = kT0 - Travel(1);
            ExpectNear(SatPosition(*g01), OrbitPosition(1, tx), 1e-6);
        }
        VrsSatSet code;
        b.SelectCodeSatellites(VrsSatSet(), in.core->vrsOptions, code, kGroupL1CA);
        EXPECT_FALSE(code.Contains(1));
        EXPECT_EQ(code.Contains(0), withG01);
        EXPECT_TRUE(code.Contains(4));
        VrsLliSets slips{}, locks{};
        b.GetLliMasks(slips, locks);
        EXPECT_TRUE(locks[kGroupL1CA].Empty());  // G02's flag went with its channel
        in.core->ComputePiercePoints(0, b.epoch);
        EXPECT_EQ(Norm(in.core->piercePoints[0][0]) != 0.0, withG01);
        EXPECT_EQ(Norm(in.core->piercePoints[0][1]), 0.0);

        // Nothing happens outside the epoch.
        const int kept = b.ChannelOf(4)->obsCount;
        b.InvalidateRawData(b.epoch.satCount);
        b.InvalidateRawData(-1);
        EXPECT_EQ(b.ChannelOf(4)->obsCount, kept);
    }
}

// The channel plan comes from the ephemerides whenever GLONASS is used,
// whatever the code-smoothing letter.
TEST(VrsCoreIntake, GlonassChannelFromEphemeridesUnderEverySmoothingLetter)
{
    const double expected = (-4.0 + 2848.0) * 562500.0;  // Hz
    for (const char letter : {'Y', 'N', 'S'}) {
        SCOPED_TRACE(letter);
        Intake in;
        in.Place(0, 1);
        in.core->vrsOptions.useGlonass = 'Y';
        in.core->vrsOptions.useCodeSmoothingCorrections = letter;
        in.eph.channels[40] = -4;  // R08
        ASSERT_EQ(in.Take(1, MakeEpoch(kT0, Coded(std::vector<int>{3, 40}))), 0);
        double perMetre = 0.0;
        ASSERT_TRUE(VrsCyclesPerMetre(39, 0, &in.core->gloChannels, &perMetre));
        EXPECT_NEAR(perMetre * kC, expected, 1e-6);
        EXPECT_EQ(in.core->gloChannels[7], -4);
    }
}

// The transmit time takes the first code found (L1 C/A, L1 P, L2 P, L2
// civil); without any code the smoothers rebuild the range from the carrier;
// without those the channel goes.  A channel that has an orbit keeps it.
TEST(VrsCoreIntake, PredictBaseDataAtTransmitTime)
{
    Intake in;
    in.Place(0, 2);
    const double dt = 1.0;
    // G04: code on L2 P only; G06: carrier only, smoothers running; G07: carrier only.
    std::vector<Channel> chans = Coded(std::vector<int>{3, 4, 6, 7});
    chans[1].codeL1 = 0.0;
    chans[2].codeL1 = chans[2].codeL2P = 0.0;
    chans[3].codeL1 = chans[3].codeL2P = 0.0;
    const double phi = 1.05e8;  // cycles
    chans[2].phaseL1 = phi;
    BaseSmoothers& sm = in.core->smoothers[0];
    const double code0 = 2.01e7, codeRate = 120.0, carr0 = 1.6e7, carrRate = 119.0;  // m, m/s
    for (const auto& [slot, x0, x1] : {std::tuple{kSmootherCodeL1, code0, codeRate},
                                       std::tuple{kSmootherCarrL1, carr0, carrRate}}) {
        SlotSmoother& s = sm.slots[slot];
        s.time = kT0 - dt;
        s.active.Insert(5);
        s.entries[5].x = SmootherState{x0, x1};
    }
    ObsEpoch e = MakeEpoch(kT0, chans);
    // G09 arrives with its orbit already placed.
    SatObs* placed = e.AddSat(9);
    placed->AddObs("1C")->codeTime = Travel(9);
    const Xyz given = OrbitPosition(9, kT0) + Xyz{10.0, 0.0, 0.0};
    placed->satPosition[0] = given.x, placed->satPosition[1] = given.y, placed->satPosition[2] = given.z;
    ASSERT_EQ(in.Take(2, e), 0);

    const double rebuilt = kLambdaL1 * phi + (code0 + codeRate * dt) - (carr0 + carrRate * dt);
    const std::map<int, double> ranges = {{3, Travel(3) * kC}, {4, (Travel(4) + 1e-8) * kC}, {6, rebuilt}};
    const VrsBase& b = in.Base(0);
    for (const auto& [host, rho] : ranges) {
        SCOPED_TRACE(host);
        ASSERT_EQ(in.eph.asked.count(host), 1u);
        EXPECT_NEAR(in.eph.asked[host] - kT0, -rho / kC, 1e-12);
        const SatObs* so = b.ChannelOf(host - 1);
        ASSERT_NE(so, nullptr);
        ExpectNear(SatPosition(*so), OrbitPosition(host, kT0 - rho / kC), 1e-6);
        EXPECT_EQ(so->issue, 100 + host);
        EXPECT_EQ(so->positionSource, 2);
        EXPECT_DOUBLE_EQ(so->satClock, 1e-5 * host);
        EXPECT_GT(so->elevation, 0);
        EXPECT_TRUE(b.modelSet.Contains(host - 1));
    }
    EXPECT_EQ(b.ChannelOf(6), nullptr);  // G07: no range at all
    EXPECT_EQ(in.eph.asked.count(7), 0u);
    EXPECT_EQ(in.eph.asked.count(9), 0u);
    ExpectNear(SatPosition(*b.ChannelOf(8)), given, 0.0);
}

// Without an orbit (no ephemerides, or none for the satellite) a channel that
// needs one is emptied with a log line; the rest of the epoch stays usable.
TEST(VrsCoreIntake, ChannelsWithoutOrbitAreEmptied)
{
    testsupport::VrsLogScratch scratch;
    ASSERT_GT(VrsOpenLog("vrs.log"), 2);
    VrsSetFileLog(true);
    for (const bool withEphemerides : {false, true}) {
        SCOPED_TRACE(withEphemerides);
        Intake in;
        in.Place(0, 5);
        in.eph.unknown.insert(3);
        const int code = in.core->NewBaseEpoch(5, MakeEpoch(kT0, Coded(std::vector<int>{3, 4})),
                                               withEphemerides ? &in.eph : nullptr, *in.services);
        EXPECT_EQ(code, 0);
        const VrsBase& b = in.Base(0);
        EXPECT_TRUE(b.hasEpoch);
        EXPECT_EQ(b.ChannelOf(2), nullptr);
        EXPECT_EQ(b.ChannelOf(3) != nullptr, withEphemerides);
    }
    const std::string log = ReadFile("vrs.log");
    const std::string g03 = "\nUnable to compute satCoord (2) for rec: 0 -- InvalidateRawData";
    const std::string g04 = "\nUnable to compute satCoord (3) for rec: 0 -- InvalidateRawData";
    const size_t first = log.find(g03);
    ASSERT_NE(first, std::string::npos);
    EXPECT_NE(log.find(g03, first + 1), std::string::npos);  // both runs
    EXPECT_NE(log.find(g04), std::string::npos);
    EXPECT_EQ(log.find(g04, log.find(g04) + 1), std::string::npos);  // only without ephemerides
}

// Pierce points on the 350 km shell, on the line from the base to the
// satellite, for every record from the processed base's satellites.
TEST(VrsCoreIntake, PiercePointsOnTheShell)
{
    Intake in;
    in.Place(0, 1);
    const Xyz other = kBase + Xyz{30000.0, -20000.0, 10000.0};
    in.Place(3, 8, other);
    ObsEpoch e = MakeEpoch(kT0, Coded(std::vector<int>{2, 3}));
    // G04 has an orbit but observed nothing.
    SatObs* silent = e.AddSat(4);
    silent->AddObs("1C");
    const Xyz g04 = OrbitPosition(4, kT0);
    silent->satPosition[0] = g04.x, silent->satPosition[1] = g04.y, silent->satPosition[2] = g04.z;
    ASSERT_EQ(in.Take(1, e), 0);
    ASSERT_NE(in.Base(0).ChannelOf(3), nullptr);
    const VrsBase& b = in.Base(0);
    for (const int r : {0, 3}) in.core->ComputePiercePoints(r, b.epoch);
    for (const int r : {0, 3}) {
        const Xyz base = in.Base(r).position;
        for (const int host : {2, 3}) {
            SCOPED_TRACE(host);
            const Xyz p = in.core->piercePoints[r][host - 1];
            const Xyz sat = SatPosition(*b.ChannelOf(host - 1));
            EXPECT_NEAR(Norm(p), kShell, 1e-6);
            const Xyz toSat = sat - base, toP = p - base;
            EXPECT_LT(Norm(Cross(toP, Unit(toSat))), 1e-6);  // on the line
            EXPECT_GT(Dot(toP, toSat), 0.0);                 // towards the satellite
            EXPECT_LT(Norm(toP), Norm(toSat));
        }
        EXPECT_EQ(Norm(in.core->piercePoints[r][3]), 0.0);
    }
}

namespace {

// Broadcast ionosphere of a chosen value; the arguments of the last call kept.
class FixedBroadcast : public AuxDataServer {
public:
    double IonoDelayBroadcastEx(double latitude, double longitude, double elevation, double azimuth, double,
                                double gpsSeconds, double* vertical, double* obliquity) override
    {
        args = {latitude, longitude, elevation, azimuth, gpsSeconds};
        if (vertical) *vertical = delay;
        if (obliquity) *obliquity = 1.0;
        return delay;
    }
    double delay = 0.0;
    std::array<double, 5> args{};
};

} // namespace

// The filter's ionosphere noise follows the broadcast model: the options'
// sigmas less the model's 5 ns floor plus the zenith delay at the first base.
TEST(VrsCoreIntake, PseudoKlobucharScaling)
{
    const double K = 5e-9 * kC;
    const double sigmaIono = 1.2, sigmaX = 10.0, sigmaV = 0.001, tau = 0.02, tau2 = 0.995;
    struct Case {
        double delay;
        char scaleX, scaleV;
        bool ionex;
        double sigma, x, v;  // expected
    };
    const Case cases[] = {
        {2.0, 'Y', 'Y', false, 2.0, sigmaX - K + 2.0, sigmaV * 2.0 / K},
        {0.5, 'N', 'N', false, 0.5, sigmaX, sigmaV},
        {3.0, 'Y', 'N', true, 0.1 * sigmaIono, sigmaX - K + 3.0, sigmaV},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.delay);
        Intake in;
        FixedBroadcast services;
        services.delay = c.delay;
        in.Place(2, 6);
        if (c.ionex) in.Base(2).ionexSet.Insert(40);
        FltOptions& f = in.core->fltOptions;
        f.sigmaIono = sigmaIono, f.sigmaIonoX = sigmaX, f.sigmaIonoV = sigmaV;
        f.tauIono = tau, f.tauIonoForSecondOrder = tau2;
        in.core->vrsOptions.performPseudoKlobucharScaling = 'Y';
        in.core->vrsOptions.ionoXPseudoKlobucharScaling = c.scaleX;
        in.core->vrsOptions.ionoVPseudoKlobucharScaling = c.scaleV;
        in.core->currentTime = kT0 + 100.0;
        in.core->PseudoKlobucharScaling(services);
        const VrsFiltParams& p = in.core->filt.params;
        EXPECT_NEAR(p.sigmaIono, c.sigma, 1e-12);
        EXPECT_NEAR(in.core->filt.GetIonoSigma(), c.sigma, 1e-12);
        EXPECT_NEAR(p.sigmaIonoX, c.x, 1e-12);
        EXPECT_NEAR(p.sigmaIonoV, c.v, 1e-15);
        EXPECT_EQ(p.tauIono, tau);
        EXPECT_EQ(p.tauIonoForSecondOrder, tau2);
        const std::array<double, 5> args = {in.Base(2).geodetic[0], in.Base(2).geodetic[1], kPi / 2.0, kPi / 2.0,
                                            3700.0};
        for (int i = 0; i < 5; ++i) EXPECT_DOUBLE_EQ(services.args[i], args[i]) << i;
    }
    // Switched off: nothing changes; no base: the model is asked at 0, 0.
    Intake in;
    FixedBroadcast services;
    services.delay = 2.0;
    in.core->vrsOptions.performPseudoKlobucharScaling = 'N';
    const double before = in.core->filt.GetIonoSigma();
    in.core->PseudoKlobucharScaling(services);
    EXPECT_EQ(in.core->filt.GetIonoSigma(), before);
    EXPECT_EQ(services.args[4], 0.0);
    in.core->vrsOptions.performPseudoKlobucharScaling = 'Y';
    in.core->PseudoKlobucharScaling(services);
    EXPECT_EQ(services.args[0], 0.0);
    EXPECT_EQ(services.args[1], 0.0);
}

// With the real services: at the pierce point's 14:00 local time the
// zenith delay is IS-GPS-200's peak, F (5 ns + AMP) c, whatever the shape of
// the model's day curve.
TEST(VrsCoreIntake, PseudoKlobucharScalingAtTheBroadcastPeak)
{
    const float alpha[4] = {1.1e-8f, 1.5e-8f, -6.0e-8f, -6.0e-8f};
    IonUtcRecord record{};
    for (int i = 0; i < 4; ++i) record.alpha[i] = alpha[i], record.beta[i] = 1.2e5f;
    record.week = 2200;
    AuxDataServer services;
    services.AddIonUtc(record);
    Intake in;
    in.Place(0, 3);
    in.core->vrsOptions.performPseudoKlobucharScaling = 'Y';
    in.core->fltOptions.sigmaIono = 3.0;

    // IS-GPS-200 20.3.3.5.2.5 for the zenith (E = 0.5 semicircles), azimuth 90 degrees.
    const double E = 0.5;
    const double psi = 0.0137 / (E + 0.11) - 0.022;
    const double phiI = in.Base(0).geodetic[0] / kPi + psi * std::cos(kPi / 2.0);
    const double lambdaI = in.Base(0).geodetic[1] / kPi + psi * std::sin(kPi / 2.0) / std::cos(phiI * kPi);
    const double phiM = phiI + 0.064 * std::cos((lambdaI - 1.617) * kPi);
    double amp = 0.0;
    for (int n = 0; n < 4; ++n) amp += double{alpha[n]} * std::pow(phiM, n);
    ASSERT_GT(amp, 0.0);
    const double F = 1.0 + 16.0 * std::pow(0.53 - E, 3);
    const double peak = F * (5e-9 + amp) * kC;
    // The GPS time of the week whose local time at the pierce point is 50400 s.
    const double seconds = 86400.0 + 50400.0 - 43200.0 * lambdaI;
    in.core->currentTime = GpsTime(2200, seconds);
    in.core->PseudoKlobucharScaling(services);
    EXPECT_NEAR(in.core->filt.GetIonoSigma(), 3.0 - 5e-9 * kC + peak, 1e-6);
}

namespace {

// One code-pair row of a hand-made base epoch.
struct IonoRow {
    int sv;
    double verticalDelay, obliquity, delay;  // m, -, m
};

void HandEpoch(VrsBase& b, int id, const std::vector<IonoRow>& rows, double delayScale)
{
    b.id = id;
    b.hasEpoch = true;
    b.epoch.Clear();
    for (const IonoRow& r : rows) {
        SatObs* so = b.epoch.AddSat(r.sv);  // already a VRS index, as after SetEpoch
        so->elevation = 40;
        ObsValue* p1 = so->AddObs("1C");
        ObsValue* p2 = so->AddObs("2P");
        p1->codeTime = 2.2e7;
        p2->codeTime = 2.2e7 - r.delay * delayScale * (1.0 - kGamma);
        p1->correctionCount = p2->correctionCount = 200;  // full weight: 1
        p1->codeCorrection = p2->codeCorrection = 0.4;     // the count's smoothing
        b.modelSet.Insert(r.sv);
        b.ionoKlobDelay[r.sv] = r.verticalDelay;
        b.ionoKlobObliquity[r.sv] = r.obliquity;
    }
}

// Plain Gaussian elimination with partial pivoting.
std::vector<double> Solve(std::vector<std::vector<double>> a, std::vector<double> y)
{
    const size_t n = y.size();
    for (size_t c = 0; c < n; ++c) {
        size_t pivot = c;
        for (size_t r = c + 1; r < n; ++r)
            if (std::fabs(a[r][c]) > std::fabs(a[pivot][c])) pivot = r;
        std::swap(a[c], a[pivot]);
        std::swap(y[c], y[pivot]);
        for (size_t r = c + 1; r < n; ++r) {
            const double f = a[r][c] / a[c][c];
            for (size_t k = c; k < n; ++k) a[r][k] -= f * a[c][k];
            y[r] -= f * y[c];
        }
    }
    std::vector<double> x(n);
    for (size_t i = n; i-- > 0;) {
        double s = y[i];
        for (size_t k = i + 1; k < n; ++k) s -= a[i][k] * x[k];
        x[i] = s / a[i][i];
    }
    return x;
}

} // namespace

// Two bases' code-pair rows: scale, offset and one bias per base from the
// normal equations with their weak priors; the scale is held within
// [0.25, 1.5]; the smoothers start at the estimate.
TEST(VrsCoreIntake, CodeBiasEstimateOnAHandExample)
{
    const std::vector<IonoRow> base0 = {{2, 2.0, 1.5, 4.1}, {7, 2.5, 1.1, 3.2}, {11, 1.8, 2.0, 5.0}};
    const std::vector<IonoRow> base1 = {{2, 2.1, 1.4, 3.6}, {19, 3.0, 1.2, 4.4}};
    struct Case {
        const char* what;
        double delayScale;
        int clamp;  // -1 below 0.25, 0 inside, 1 above 1.5
    };
    for (const Case& c : {Case{"as measured", 1.0, 0}, Case{"negative delays", -1.0, -1}, Case{"large", 6.0, 1}}) {
        SCOPED_TRACE(c.what);
        Intake in;
        HandEpoch(in.Base(0), 10, base0, c.delayScale);
        HandEpoch(in.Base(1), 11, base1, c.delayScale);
        in.core->currentTime = kT0;

        std::vector<std::vector<double>> n(18, std::vector<double>(18, 0.0));
        std::vector<double> y(18, 0.0);
        const std::vector<IonoRow>* rows[2] = {&base0, &base1};
        for (int base = 0; base < 2; ++base)
            for (const IonoRow& r : *rows[base]) {
                double h[18] = {};
                h[0] = r.verticalDelay * r.obliquity;
                h[1] = r.obliquity;
                h[base + 2] = 1.0;
                for (int i = 0; i < 18; ++i) {
                    for (int j = 0; j < 18; ++j) n[i][j] += h[i] * h[j];
                    y[i] += h[i] * r.delay * c.delayScale;
                }
            }
        for (int i = 4; i < 18; ++i) n[i][i] = 1.0;
        y[0] += 1.0;
        n[0][0] += 2.0;
        n[1][1] += 2.0;
        std::vector<double> p = Solve(n, y);
        ASSERT_EQ(p[0] < 0.25 ? -1 : p[0] > 1.5 ? 1 : 0, c.clamp) << p[0];
        p[0] = std::clamp(p[0], 0.25, 1.5);

        in.core->EstimateIonoCodeBiases();
        for (int k = 0; k < 18; ++k) {
            EXPECT_NEAR(in.core->codeBiasSmoothers[k].value, p[k], 1e-8) << k;
            EXPECT_EQ(in.core->codeBiasSmoothers[k].variance, 2.0);
        }
        for (int r = 0; r < kVrsMaxBases; ++r)
            EXPECT_NEAR(in.Base(r).codeBias, (kGamma - 1.0) * p[r + 2], 1e-8) << r;
    }
}

// The smoother's noise grows with the squared gap; a gap beyond 1800 s
// starts it again at the measurement.
TEST(VrsCoreIntake, WeightSmootherRestartsAfterLongGaps)
{
    VrsWeightSmoother s;
    s.measurementVariance = 2.0;
    const double q = 2.0, T = 1800.0;
    const double p1 = 2.0 + 600.0 * 600.0 * q / (T * T);
    const double g1 = p1 / (q + p1);
    const double v1 = 1.0 + g1 * (3.0 - 1.0);
    const double p2 = 2.0 + T * T * q / (T * T);
    const double g2 = p2 / (q + p2);
    struct Step {
        double t;  // s after kT0
        double x;
        double value, variance;
    };
    const Step steps[] = {
        {0.0, 1.0, 1.0, 2.0},                            // first: starts at x
        {600.0, 3.0, v1, p1 * (1.0 - g1)},               // 600 s later
        {600.0, 5.0, v1, p1 * (1.0 - g1)},               // no time passed
        {2401.0, -1.0, -1.0, 2.0},                       // 1801 s: restart
        {4201.0, 0.0, -1.0 + g2 * 1.0, p2 * (1.0 - g2)}, // exactly 1800 s: still smoothing
    };
    for (const Step& st : steps) {
        SCOPED_TRACE(st.t);
        EXPECT_NEAR(VrsUpdateWeightSmoother(s, st.x, kT0 + st.t), st.value, 1e-12);
        EXPECT_NEAR(s.variance, st.variance, 1e-12);
        EXPECT_EQ(s.lastTime, kT0 + st.t);
    }
}

// The ionosphere estimates go to "codeL1.prEst" of the work folder, only
// while debug files are on; the counts and masks of the ambiguity sets to
// the log.
TEST(VrsCoreIntake, DiagnosticsOfTheNetworkEpoch)
{
    testsupport::VrsLogScratch scratch;
    testsupport::ScratchDir work;
    ASSERT_GT(VrsOpenLog("vrs.log"), 2);
    VrsSetFileLog(true);
    auto core = std::make_unique<VrsCore>(false, work.Path());
    VrsStateSpace& space = core->filt.space;
    space.ionoSats[1].Insert(5);
    ASSERT_TRUE(space.InsertState(0, 0.25, 0.0));
    space.UpdateStarts();
    ASSERT_EQ(space.IonoIndex(1, 5), 0);

    core->DumpIonoEstimates(space, kT0);
    EXPECT_FALSE(std::ifstream(work.File("codeL1.prEst")).good());
    VrsSetDebugFiles(true);
    core->DumpIonoEstimates(space, kT0);
    core->DumpIonoEstimates(space, kT0 + 1.0);
    VrsSetDebugFiles(false);
    EXPECT_FALSE(std::ifstream("codeL1.prEst").good());  // not in the current folder
    EXPECT_EQ(ReadFile(work.File("codeL1.prEst")),
              "\n##NewEstimate: 2200 3600\nBase:  1 Sat:  5 Iono:       0.5000\n"
              "\n##NewEstimate: 2200 3601\nBase:  1 Sat:  5 Iono:       0.5000\n");

    space.n1Sets[0] = VrsSatSet(0x5u, 0u);
    space.fixedL1[3] = VrsSatSet(0x1u, 0x2u);
    space.n2Sets[3] = VrsSatSet(0x80000000u, 0u);
    core->DumpSatCounts(space);
    VrsSatSet bases;
    bases.Insert(3);
    core->DumpSatMasks(bases, space);
    const std::string log = ReadFile("vrs.log");
    EXPECT_NE(log.find("  2  2  1  0"), std::string::npos) << log;
    EXPECT_NE(log.find("00000000|00000000  00000001|00000002  80000000|00000000  00000000|00000000    "),
              std::string::npos)
        << log;
}

}  // namespace vrs_vrs_core_intake_tests
