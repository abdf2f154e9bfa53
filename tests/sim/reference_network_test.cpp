#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "foundation/clock.h"
#include "foundation/ephemeris_store.h"
#include "foundation/geodesy.h"
#include "foundation/tropo_models.h"
#include "support/reference_network.h"
#include "support/test_support.h"
#include "support/vec3.h"

namespace sim_reference_network_tests {

using namespace testsupport;

namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kDeg = kPi / 180.0;
constexpr double kSpeed = 299792458.0;
constexpr double kOmega = 7.2921151467e-5;

Vec Position(const sim::ReceiverConfig& r) { return {r.position[0], r.position[1], r.position[2]}; }

// Code (m) and carrier (cycles) of signal code of sat in a receiver's epoch
// as written; false when absent.
bool Observed(const sim::ReceiverSimulator& sim, int r, int k, int sat, const char* code, double* m, double* cycles)
{
    auto epoch = std::make_unique<ObsEpoch>();
    sim.FillEpoch(r, k, epoch.get());
    for (int i = 0; i < epoch->satCount; ++i) {
        if (epoch->sats[i].satellite != sat) continue;
        for (int j = 0; j < epoch->sats[i].obsCount; ++j) {
            const ObsValue& v = epoch->sats[i].obs[j];
            if (!v.IsCode(code)) continue;
            *m = v.codeTime * kSpeed;
            *cycles = v.phase;
            return true;
        }
    }
    return false;
}

// Truth of every satellite of every receiver and epoch, with its indices.
template <typename F>
void ForEachSat(const sim::ReceiverSimulator& sim, F f)
{
    for (int r = 0; r < sim.ReceiverCount(); ++r)
        for (int k = 0; k < sim.EpochCount(); ++k)
            for (const sim::SatTruth& st : sim.Truth(r, k).sats) f(r, k, st);
}

// Satellites of a receiver's epoch, highest first.
std::vector<int> HighestFirst(const sim::ReceiverSimulator& sim, int r, int k)
{
    std::vector<sim::SatTruth> sats = sim.Truth(r, k).sats;
    std::sort(sats.begin(), sats.end(),
              [](const sim::SatTruth& a, const sim::SatTruth& b) { return a.elevation > b.elevation; });
    std::vector<int> out;
    for (const sim::SatTruth& st : sats) out.push_back(st.sat);
    return out;
}

} // namespace

// ---- The network helper.

// 3-5 stations on the ground, pairwise 20-70 km apart, the held-out one
// inside; other counts give no network.
TEST(ReferenceNetwork, StationsAndSpacing)
{
    for (int n : {3, 4, 5}) {
        sim::NetworkConfig c;
        c.stations = n;
        c.heldOut = true;
        const sim::ReferenceNetwork net = sim::MakeReferenceNetwork(c);
        ASSERT_EQ(net.receivers.size(), static_cast<std::size_t>(n + 1));
        ASSERT_EQ(net.heldOut, n);
        for (int i = 0; i < n; ++i)
            for (int j = i + 1; j < n; ++j) {
                const double d = Norm(Position(net.receivers[i]) - Position(net.receivers[j]));
                EXPECT_GE(d, 20e3) << n << " " << i << " " << j;
                EXPECT_LE(d, 70e3) << n << " " << i << " " << j;
            }
        // Inside: the held-out station lies left of every side of the
        // counter-clockwise polygon (seen from above: up is outward).
        const Vec hold = Position(net.receivers[n]);
        const Vec up = Unit(hold);
        for (int i = 0; i < n; ++i) {
            const Vec a = Position(net.receivers[i]), b = Position(net.receivers[(i + 1) % n]);
            EXPECT_LT(Dot(Cross(b - a, hold - a), up), 0.0) << n << " side " << i;   // stations run clockwise
        }
        for (const sim::ReceiverConfig& r : net.receivers) {
            double llh[3];
            EcefToGeodeticWgs84(r.position, llh);
            EXPECT_GE(llh[2], 10.0) << r.name;
            EXPECT_LE(llh[2], 500.0) << r.name;
            EXPECT_NEAR(llh[0] / kDeg, c.latitude, 0.5) << r.name;
            EXPECT_EQ(r.noise.code, 0.0);
            EXPECT_EQ(r.noise.phase, 0.0);
        }
    }
    for (int n : {0, 2, 6}) {
        sim::NetworkConfig c;
        c.stations = n;
        EXPECT_TRUE(sim::MakeReferenceNetwork(c).receivers.empty()) << n;
    }
}

// Under the GPS + GLONASS sky every station sees GPS and GLONASS satellites
// each epoch, GLONASS on its channel's frequency 1602 + k 0.5625 MHz.
TEST(ReferenceNetwork, GpsAndGlonassSky)
{
    sim::NetworkConfig c;
    c.stations = 3;
    c.glonass = true;
    c.epochs = 60;   // the GLONASS records' whole span, 10:15-10:44:30
    c.interval = 30.0;
    const sim::ReferenceNetwork net = sim::MakeReferenceNetwork(c);
    // The broadcast ionosphere of the navigation file's header.
    EXPECT_FLOAT_EQ(net.scenario.ionAlpha[0], 4.6566e-09f);
    EXPECT_FLOAT_EQ(net.scenario.ionBeta[3], -5.2429e+05f);
    EXPECT_EQ(net.scenario.leapSeconds, 18);
    const sim::ReceiverSimulator sim(net.scenario, net.receivers);
    std::set<int> channels;
    for (int r = 0; r < sim.ReceiverCount(); ++r)
        for (int k = 0; k < sim.EpochCount(); ++k) {
            int gps = 0, glonass = 0;
            for (const sim::SatTruth& st : sim.Truth(r, k).sats) {
                if (st.sat <= 32) {
                    ++gps;
                    EXPECT_DOUBLE_EQ(st.wavelength[0], kSpeed / 1575.42e6);
                    continue;
                }
                ++glonass;
                const int channel = sim.Store().GetGloChannel(st.sat);
                EXPECT_GE(channel, -7);
                EXPECT_LE(channel, 6);
                channels.insert(channel);
                EXPECT_NEAR(st.wavelength[0], kSpeed / (1602e6 + channel * 0.5625e6), 1e-15) << st.sat;
                EXPECT_NEAR(st.wavelength[1], kSpeed / ((1602e6 + channel * 0.5625e6) * 7.0 / 9.0), 1e-15);
            }
            EXPECT_GE(gps, 5) << r << " " << k;
            EXPECT_GE(glonass, 3) << r << " " << k;
        }
    EXPECT_GE(channels.size(), 3u);
}

// The same configuration and seed give the same bytes, another seed other
// ambiguities.
TEST(ReferenceNetwork, SameSeedSameBytes)
{
    // The RINEX header's creation date must not tick between the runs.
    FixClock(UtcDateTime{2024, 5, 6, 7, 8, 9});
    struct Release {
        ~Release() { ReleaseClock(); }
    } release;
    ScratchDir dir;
    std::vector<std::string> texts;
    for (uint64_t seed : {3u, 3u, 4u}) {
        sim::NetworkConfig c;
        c.glonass = true;
        c.heldOut = true;
        c.seed = seed;
        const sim::ReferenceNetwork net = sim::MakeReferenceNetwork(c);
        const sim::ReceiverSimulator sim(net.scenario, net.receivers);
        const std::string tag = std::to_string(texts.size());
        ASSERT_TRUE(sim.WriteTruth(dir.File("truth" + tag)));
        ASSERT_TRUE(sim.WriteRinex(0, dir.File("ref" + tag + ".rnx"), false));
        texts.push_back(ReadWhole(dir.File("truth" + tag)) + ReadWhole(dir.File("ref" + tag + ".rnx")));
    }
    EXPECT_GT(texts[0].size(), 5000u);
    EXPECT_EQ(texts[0], texts[1]);
    EXPECT_NE(texts[0], texts[2]);
}

// ---- Network terms of the simulator.

// A receiver's troposphere is the scenario's times (1 + tropoDifferential),
// in the truth and in code and carrier alike; a common atmosphere keeps the
// first receiver's delay for all.
TEST(SimulatorNetworkTerms, TroposphereDifferential)
{
    sim::NetworkConfig c;
    c.stations = 3;
    c.epochs = 3;
    sim::ReferenceNetwork net = sim::MakeReferenceNetwork(c);
    net.scenario.tropoScale = 1.2;
    const sim::ReceiverSimulator plain(net.scenario, net.receivers);
    const double d[3] = {0.0, 0.05, -0.03};
    for (int r = 0; r < 3; ++r) net.receivers[r].tropoDifferential = d[r];
    const sim::ReceiverSimulator scaled(net.scenario, net.receivers);
    int checked = 0;
    ForEachSat(scaled, [&](int r, int k, const sim::SatTruth& st) {
        const sim::SatTruth* p = sim::FindSatTruth(plain, r, k, st.sat);
        ASSERT_NE(p, nullptr);
        double llh[3];
        EcefToGeodeticWgs84(net.receivers[r].position, llh);
        const double standard = TropoStdAtmDelay(llh[2], st.elevation * kDeg);
        EXPECT_NEAR(p->tropo, standard * 1.2, 1e-9);
        EXPECT_NEAR(st.tropo, standard * 1.2 * (1.0 + d[r]), 1e-9) << r << " " << st.sat;
        double code0, phase0, code1, phase1;
        ASSERT_TRUE(Observed(plain, r, k, st.sat, "1C", &code0, &phase0));
        ASSERT_TRUE(Observed(scaled, r, k, st.sat, "1C", &code1, &phase1));
        EXPECT_NEAR(code1 - code0, p->tropo * d[r], 1e-6);
        EXPECT_NEAR((phase1 - phase0) * st.wavelength[0], p->tropo * d[r], 1e-6);
        ++checked;
    });
    EXPECT_GT(checked, 3 * 3 * 5);
    for (int r = 0; r < 3; ++r)
        EXPECT_NEAR(scaled.Truth(r, 0).zenithDelay, plain.Truth(r, 0).zenithDelay * (1.0 + d[r]), 1e-12);

    ScratchDir dir;
    ASSERT_TRUE(scaled.WriteTruth(dir.File("truth")));
    const std::string text = ReadWhole(dir.File("truth"));
    EXPECT_NE(text.find("\nTRP 1 0.050000000\nTRP 2 -0.030000000\n"), std::string::npos);
    EXPECT_EQ(text.find("TRP 0"), std::string::npos);

    net.scenario.commonAtmosphere = true;
    const sim::ReceiverSimulator common(net.scenario, net.receivers);
    ForEachSat(common, [&](int r, int k, const sim::SatTruth& st) {
        const sim::SatTruth* first = sim::FindSatTruth(common, 0, k, st.sat);
        if (first) {
            EXPECT_EQ(st.tropo, first->tropo) << r;
        }
    });
}

namespace {

// Pierce point (rad) where the line of sight from a receiver on a sphere of
// radius re at lat, lon meets the sphere re + h: the ray's intersection,
// not the angle formula.
void RayPierce(double lat, double lon, double el, double az, double re, double h, double* latPp, double* lonPp)
{
    const Vec up{std::cos(lat) * std::cos(lon), std::cos(lat) * std::sin(lon), std::sin(lat)};
    const Vec east{-std::sin(lon), std::cos(lon), 0.0};
    const Vec north = Cross(up, east);
    const Vec dir = std::cos(el) * std::sin(az) * east + std::cos(el) * std::cos(az) * north + std::sin(el) * up;
    const Vec p = re * up;
    // |p + s dir|² = (re + h)², s > 0.
    const double b = Dot(p, dir);
    const double s = -b + std::sqrt(b * b - Dot(p, p) + (re + h) * (re + h));
    const Vec q = p + s * dir;
    *latPp = std::asin(q.z / Norm(q));
    *lonPp = std::atan2(q.y, q.x);
}

} // namespace

// The field's part of the delay, written here: the vertical plane in the
// pierce point's offset and the drift, times the broadcast obliquity and the
// receiver's differential; code and carrier move by it in opposite senses.
TEST(SimulatorNetworkTerms, IonosphereFieldReproduced)
{
    sim::NetworkConfig c;
    c.stations = 4;
    c.glonass = true;
    c.epochs = 4;
    c.interval = 300.0;
    sim::ReferenceNetwork net = sim::MakeReferenceNetwork(c);
    net.receivers[2].ionoDifferential = 0.1;
    net.scenario.ionoScale = 1.3;
    const sim::ReceiverSimulator plain(net.scenario, net.receivers);
    sim::IonoField& f = net.scenario.ionoField;
    f = {true, 55.3, 11.6, 0.4, -0.3, 20.0};
    const sim::ReceiverSimulator field(net.scenario, net.receivers);

    constexpr double re = 6371e3, layer = 350e3;
    double largest = 0.0;
    int checked = 0;
    ForEachSat(field, [&](int r, int k, const sim::SatTruth& st) {
        const sim::SatTruth* p = sim::FindSatTruth(plain, r, k, st.sat);
        ASSERT_NE(p, nullptr);
        double llh[3];
        EcefToGeodeticWgs84(net.receivers[r].position, llh);
        const double el = st.elevation * kDeg;
        double latPp, lonPp;
        RayPierce(llh[0], llh[1], el, st.azimuth * kDeg, re, layer, &latPp, &lonPp);
        EXPECT_NEAR(st.pierceLatitude, latPp / kDeg, 1e-9);
        EXPECT_NEAR(st.pierceLongitude, lonPp / kDeg, 1e-9);
        const double northKm = re * (latPp - f.latitude * kDeg) / 1000.0;
        const double eastKm = re * std::cos(f.latitude * kDeg) * (lonPp - f.longitude * kDeg) / 1000.0;
        const double hours = (k * c.interval - field.Truth(r, k).clock) / 3600.0;
        const double verticalMm = f.north * northKm + f.east * eastKm + f.drift * hours;
        const double obliquity = 1.0 + 16.0 * std::pow(0.53 - el / kPi, 3);
        const double want = verticalMm / 1000.0 * obliquity * 1.3 * (1.0 + net.receivers[r].ionoDifferential);
        EXPECT_NEAR(st.ionoL1 - p->ionoL1, want, 1e-6) << r << " " << k << " " << st.sat;
        largest = std::max(largest, std::fabs(want));
        if (st.sat <= 32) {
            double code0, phase0, code1, phase1;
            ASSERT_TRUE(Observed(plain, r, k, st.sat, "1C", &code0, &phase0));
            ASSERT_TRUE(Observed(field, r, k, st.sat, "1C", &code1, &phase1));
            EXPECT_NEAR(code1 - code0, want, 1e-6);
            EXPECT_NEAR((phase1 - phase0) * st.wavelength[0], -want, 1e-6);
        }
        ++checked;
    });
    EXPECT_GT(checked, 4 * 4 * 8);
    EXPECT_GT(largest, 0.05);   // the field reaches several centimetres here

    ScratchDir dir;
    ASSERT_TRUE(field.WriteTruth(dir.File("truth")));
    EXPECT_NE(ReadWhole(dir.File("truth")).find("\nION 55.300000000 11.600000000 0.400000 -0.300000 20.000000\n"),
              std::string::npos);
}

namespace {

struct Broadcast {
    double range = 0.0;
    Vec position{0, 0, 0}, velocity{0, 0, 0};   // at transmission, unrotated
    Vec rotated{0, 0, 0};
};

// Light-time solution to the store's (broadcast) orbit, written here.
Broadcast BroadcastRange(EphemerisStore& store, int sat, const GpsTime& t, Vec rx)
{
    Broadcast b;
    double tau = 0.0;
    int issue = 0;
    for (int i = 0; i < 10; ++i) {
        Xyz p, v;
        double clk = 0.0;
        EXPECT_TRUE(store.GetSatPosition(sat, t - tau, &p, &v, &clk, nullptr, nullptr, &issue, i > 0, nullptr,
                                         nullptr));
        const double th = kOmega * tau;
        b.position = {p.x, p.y, p.z};
        b.velocity = {v.x, v.y, v.z};
        b.rotated = {p.x * std::cos(th) + p.y * std::sin(th), -p.x * std::sin(th) + p.y * std::cos(th), p.z};
        b.range = Norm(b.rotated - rx);
        tau = b.range / kSpeed;
    }
    return b;
}

} // namespace

// The observations follow the broadcast orbit moved by the error: the
// range grows by the error's projection on the line of sight (an outward
// radial error lengthens it by radial times the cosine between the radial
// and the line of sight), while satellites without an error keep their
// ranges and the store keeps the broadcast orbit.
TEST(SimulatorNetworkTerms, OrbitErrorMovesTheObservedRange)
{
    sim::NetworkConfig c;
    c.stations = 3;
    c.epochs = 4;
    sim::ReferenceNetwork net = sim::MakeReferenceNetwork(c);
    const sim::ReceiverSimulator plain(net.scenario, net.receivers);
    const std::vector<int> high = HighestFirst(plain, 0, 0);
    ASSERT_GE(high.size(), 5u);
    const int radialSat = high[0], mixedSat = high[1];
    const sim::OrbitError radialOnly{6.0, 0.0, 0.0}, mixed{1.5, -3.0, 2.0};
    net.scenario.orbitErrors = {{radialSat, radialOnly}, {mixedSat, mixed}};
    const sim::ReceiverSimulator moved(net.scenario, net.receivers);

    int checked = 0;
    ForEachSat(moved, [&](int r, int k, const sim::SatTruth& st) {
        const sim::SatTruth* p = sim::FindSatTruth(plain, r, k, st.sat);
        ASSERT_NE(p, nullptr);
        double code0, phase0, code1, phase1;
        ASSERT_TRUE(Observed(plain, r, k, st.sat, "1C", &code0, &phase0));
        ASSERT_TRUE(Observed(moved, r, k, st.sat, "1C", &code1, &phase1));
        if (st.sat != radialSat && st.sat != mixedSat) {
            EXPECT_EQ(st.orbitRangeError, 0.0);
            EXPECT_EQ(st.range, p->range);
            EXPECT_EQ(code1, code0);
            return;
        }
        const sim::OrbitError& e = st.sat == radialSat ? radialOnly : mixed;
        const Vec rx = Position(net.receivers[r]);
        const GpsTime t = net.scenario.start + (k * c.interval - moved.Truth(r, k).clock);
        const Broadcast b = BroadcastRange(moved.Store(), st.sat, t, rx);
        EXPECT_NEAR(b.range, p->range, 1e-4);   // the store still holds the broadcast orbit
        EXPECT_NEAR(st.range - b.range, st.orbitRangeError, 1e-4);
        // The error in the frame of the broadcast position and velocity.
        const Vec radial = Unit(b.position);
        const Vec along = Unit(b.velocity - Dot(b.velocity, radial) * radial);
        const Vec cross = Cross(radial, along);
        const Vec error = e.radial * radial + e.along * along + e.cross * cross;
        const Vec sight = Unit(b.rotated - rx);   // receiver to satellite
        EXPECT_NEAR(st.orbitRangeError, Dot(error, sight), 1e-3) << r << " " << k << " " << st.sat;
        if (st.sat == radialSat) {
            EXPECT_GT(st.orbitRangeError, 0.0);
            EXPECT_NEAR(st.orbitRangeError, e.radial * Dot(radial, sight), 1e-3);
        }
        EXPECT_NEAR(code1 - code0, st.orbitRangeError, 1e-3);
        EXPECT_NEAR((phase1 - phase0) * st.wavelength[0], st.orbitRangeError, 1e-3);
        ++checked;
    });
    EXPECT_EQ(checked, 2 * 3 * 4);

    ScratchDir dir;
    ASSERT_TRUE(moved.WriteTruth(dir.File("truth")));
    const std::string text = ReadWhole(dir.File("truth"));
    EXPECT_NE(text.find(Format("\nORB %d 1.5000 -3.0000 2.0000\n", mixedSat)), std::string::npos);
    EXPECT_NE(text.find(Format("\nORB %d 6.0000 0.0000 0.0000\n", radialSat)), std::string::npos);
}

// ---- Truth helpers.

// The double-difference ambiguity from the arcs (slips included), and the
// carrier's double difference less ranges, clocks and ambiguities is the
// double-difference atmosphere; a satellite missing at a station gives none.
TEST(ReferenceNetworkTruth, DoubleDifferencesAgainstArcsAndCarriers)
{
    sim::NetworkConfig c;
    c.stations = 3;
    c.epochs = 8;
    sim::ReferenceNetwork net = sim::MakeReferenceNetwork(c);
    net.scenario.ionoField = {true, 55.45, 11.8, 0.5, 0.3, 10.0};
    net.receivers[1].tropoDifferential = 0.04;
    net.receivers[2].ionoDifferential = -0.1;
    const std::vector<int> high = HighestFirst(sim::ReceiverSimulator(net.scenario, net.receivers), 0, 0);
    ASSERT_GE(high.size(), 6u);
    const int satS = high[0], satT = high[1], gapSat = high[2], other = high[3];
    net.receivers[1].slips = {{satS, 5, 1, 7, false}, {satT, 3, 2, -4, true}};
    net.receivers[2].gaps = {{gapSat, 2, 3}};
    const sim::ReceiverSimulator sim(net.scenario, net.receivers);

    auto arcAmbiguity = [&](int r, int sat, int band, int k) -> std::optional<int64_t> {
        for (const sim::ArcTruth& a : sim.Arcs())
            if (a.receiver == r && a.sat == sat && a.band == band && a.first <= k && k <= a.last) return a.ambiguity;
        return std::nullopt;
    };
    int checked = 0;
    double largestAtmosphere = 0.0;
    for (int k = 0; k < c.epochs; ++k)
        for (int b = 0; b < 3; ++b)
            for (int r = 0; r < 3; ++r) {
                if (r == b) continue;
                for (const sim::SatTruth& ts : sim.Truth(0, k).sats) {
                    const int u = ts.sat, v = satS;
                    if (u == v) continue;
                    for (int band : {1, 2}) {
                        const auto dd = sim::DdAmbiguity(sim, b, r, u, v, band, k);
                        const auto bu = arcAmbiguity(b, u, band, k), bv = arcAmbiguity(b, v, band, k),
                                   ru = arcAmbiguity(r, u, band, k), rv = arcAmbiguity(r, v, band, k);
                        ASSERT_EQ(dd.has_value(), bu && bv && ru && rv) << b << r << u << v << band << k;
                        if (!dd) continue;
                        EXPECT_EQ(*dd, (*bu - *bv) - (*ru - *rv));
                        // Carrier in metres less range and clocks: T - I_band + lambda N.
                        auto rest = [&](int rcv, int sat) {
                            const sim::SatTruth* x = sim::FindSatTruth(sim, rcv, k, sat);
                            double code, cycles;
                            EXPECT_TRUE(Observed(sim, rcv, k, sat, band == 1 ? "1C" : "2P", &code, &cycles));
                            return cycles * x->wavelength[band - 1] - x->range -
                                   kSpeed * (sim.Truth(rcv, k).clock - x->satClock);
                        };
                        const double lambda = sim::FindSatTruth(sim, b, k, u)->wavelength[band - 1];
                        const double ddCarrier = (rest(b, u) - rest(b, v)) - (rest(r, u) - rest(r, v));
                        const auto atmosphere = sim::DdCarrierAtmosphere(sim, b, r, u, v, band, k);
                        ASSERT_TRUE(atmosphere.has_value());
                        EXPECT_NEAR(ddCarrier - lambda * static_cast<double>(*dd), *atmosphere, 1e-6);
                        largestAtmosphere = std::max(largestAtmosphere, std::fabs(*atmosphere));
                        ++checked;
                    }
                }
            }
    EXPECT_GT(checked, 8 * 6 * 5 * 2);
    EXPECT_GT(largestAtmosphere, 0.01);

    // The slips by hand: station 1's L1 of satS gains 7 cycles at epoch 5,
    // its L2 of satT loses 4 at epoch 3 (silently).
    EXPECT_EQ(*sim::DdAmbiguity(sim, 1, 0, satS, other, 1, 5) - *sim::DdAmbiguity(sim, 1, 0, satS, other, 1, 4), 7);
    EXPECT_EQ(*sim::DdAmbiguity(sim, 0, 1, satT, other, 2, 3) - *sim::DdAmbiguity(sim, 0, 1, satT, other, 2, 2), 4);
    // Missing satellite, band or station.
    EXPECT_FALSE(sim::DdAmbiguity(sim, 0, 2, gapSat, other, 1, 2));
    EXPECT_TRUE(sim::DdAmbiguity(sim, 0, 2, gapSat, other, 1, 4));
    EXPECT_FALSE(sim::DdAmbiguity(sim, 0, 1, satS, other, 3, 0));
    EXPECT_FALSE(sim::DdAmbiguity(sim, 0, 3, satS, other, 1, 0));
    EXPECT_FALSE(sim::DdAmbiguity(sim, 0, 1, satS, 31 + 64, 1, 0));
    EXPECT_FALSE(sim::DdAmbiguity(sim, 0, 1, satS, other, 1, c.epochs));
    EXPECT_FALSE(sim::BetweenBaseIono(sim, 2, 0, gapSat, 3));
    EXPECT_FALSE(sim::BetweenBaseTropo(sim, 2, 0, gapSat, 3));
    EXPECT_FALSE(sim::DdCarrierAtmosphere(sim, 0, 2, gapSat, other, 1, 2));

    // Between-base differences: the standard troposphere of each station's
    // height and elevation (station 1 scaled), the ionosphere from the code
    // less carrier on L1 (2 I).
    for (int r : {1, 2}) {
        const sim::SatTruth* x0 = sim::FindSatTruth(sim, 0, 0, other);
        const sim::SatTruth* xr = sim::FindSatTruth(sim, r, 0, other);
        ASSERT_TRUE(x0 && xr);
        double llh0[3], llhr[3];
        EcefToGeodeticWgs84(net.receivers[0].position, llh0);
        EcefToGeodeticWgs84(net.receivers[r].position, llhr);
        const double tropo = TropoStdAtmDelay(llhr[2], xr->elevation * kDeg) * (r == 1 ? 1.04 : 1.0) -
                             TropoStdAtmDelay(llh0[2], x0->elevation * kDeg);
        EXPECT_NEAR(*sim::BetweenBaseTropo(sim, r, 0, other, 0), tropo, 1e-9);
        auto codeLessCarrier = [&](int rcv, const sim::SatTruth* x) {
            double code, cycles;
            EXPECT_TRUE(Observed(sim, rcv, 0, other, "1C", &code, &cycles));
            return code - cycles * x->wavelength[0] + x->ambiguity[0] * x->wavelength[0] -
                   kSpeed * x->groupDelay;
        };
        EXPECT_NEAR(*sim::BetweenBaseIono(sim, r, 0, other, 0),
                    (codeLessCarrier(r, xr) - codeLessCarrier(0, x0)) / 2.0, 1e-6);
    }
}

}  // namespace sim_reference_network_tests
