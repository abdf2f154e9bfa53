/*
 * Compares what a simulated GNSS receiver observes with ranges computed here, with the engine's
 * single-point solver, with the rnx2rtkp program and with the simulator's own files read back. A
 * test fills a scenario and its receiver configurations first and hands both to a
 * ReceiverSimulator, which then gives observations through FillEpoch, the values behind them
 * through Truth and Arcs, and files through its Write methods. Observations and truth are matched
 * by receiver index and epoch index. The last tests turn whole runs into text and hold them to a
 * stored digest or to each other.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "formats/tav_file_set.h"
#include "foundation/clock.h"
#include "foundation/ephemeris_store.h"
#include "nep/nep.h"
#include "rinex/rinex_file.h"
#include "input/spp_solver.h"
#include "support/receiver_simulator.h"
#include "support/test_support.h"

namespace sim_receiver_simulator_tests {

using namespace testsupport;

namespace {

// The Earth's rotation rate in rad/s and the speed of light in m/s, as GPS defines them.
constexpr double kOmega = 7.2921151467e-5;
constexpr double kSpeed = 299792458.0;
// A station in Japan (ECEF, m); 2010-07-01 01:00 GPST (week 1590).
constexpr double kBase[3] = {-3978241.958, 3382840.234, 3649900.853};
constexpr int kWeek = 1590;
// Seconds of the week: four full days of 86400 s and one hour.
constexpr double kStartSow = 345600.0 + 3600.0;

// A point 2 km east of kBase along the local horizon.
void TwoKmEast(double out[3])
{
    // The east direction at this longitude is (-sin, cos, 0), so the step is about -1296 m in x
    // and -1524 m in y, with z unchanged. The point lies on the horizon plane and so ends up about
    // 0.3 m higher than kBase.
    const double lon = std::atan2(kBase[1], kBase[0]);
    out[0] = kBase[0] - 2000.0 * std::sin(lon);
    out[1] = kBase[1] + 2000.0 * std::cos(lon);
    out[2] = kBase[2];
}

sim::ScenarioConfig Scenario(int epochs, double interval)
{
    sim::ScenarioConfig s;
    s.navigation = ReadGpsNav(DataFile("brdc1820.10n"));
    // The broadcast ionosphere coefficients come from the header of the same navigation file, so
    // orbits and ionosphere belong to one day.
    EXPECT_TRUE(sim::ReadIonParameters(DataFile("brdc1820.10n"), s.ionAlpha, s.ionBeta));
    s.start = GpsTime(kWeek, kStartSow);
    s.epochs = epochs;
    s.interval = interval;
    s.leapSeconds = 15;
    // A fixed seed makes the noise repeat from run to run, so the statistical limits in the tests
    // give the same verdict each time.
    s.seed = 42;
    return s;
}

sim::ReceiverConfig Receiver(const std::string& name, const double xyz[3])
{
    sim::ReceiverConfig r;
    r.name = name;
    for (int i = 0; i < 3; ++i) r.position[i] = xyz[i];
    return r;
}

// Geometric range from rx receiving at GPS time t, written here: the
// satellite is taken at t - tau and turned with the Earth by omega * tau.
// issue: the ephemeris record to use (kept when pinned, else the nearest).
double LightTimeRange(EphemerisStore& store, int sat, const GpsTime& t, const double rx[3], double* satClock,
                      int* issue = nullptr, bool pinned = false, double* groupDelay = nullptr)
{
    // The travel time depends on the range and the range on the travel time, so both are iterated
    // from zero. Each round shrinks the error by roughly satellite speed over light speed, about
    // 1e-5, so eight rounds are more than enough.
    double tau = 0.0;
    double rho = 0.0;
    int localIssue = 0;
    // A caller that does not care which record is used still gets one variable carried through the
    // rounds.
    if (issue == nullptr) issue = &localIssue;
    for (int i = 0; i < 8; ++i) {
        Xyz p;
        double clk = 0.0;
        EXPECT_TRUE(store.GetSatPosition(sat, t - tau, &p, nullptr, &clk, groupDelay, nullptr, issue, pinned, nullptr,
                                         nullptr));
        // Over a travel time of 0.07 s the Earth turns by about 5e-6 rad, which shifts a GPS
        // satellite by some 135 m in the Earth-fixed frame. Without this turn the ranges would
        // miss the millimetre limits of the tests by metres.
        const double th = kOmega * tau;
        const double x = p.x * std::cos(th) + p.y * std::sin(th) - rx[0];
        const double y = -p.x * std::sin(th) + p.y * std::cos(th) - rx[1];
        const double z = p.z - rx[2];
        rho = std::sqrt(x * x + y * y + z * z);
        tau = rho / kSpeed;
        *satClock = clk;
    }
    return rho;
}

} // namespace

// Pseudoranges without noise and atmosphere, less the clock terms, are the
// light-time ranges computed here; the receiver clock includes drift and the
// millisecond steps of a receiver that keeps its clock near zero.
TEST(ReceiverSimulator, PseudorangesAreTheLightTimeRanges)
{
    auto sc = Scenario(11, 60.0);
    // The range computed here has no atmosphere in it, so both models must be off for the
    // comparison.
    sc.troposphere = sc.ionosphere = false;
    auto a = Receiver("BASE", kBase);
    a.clockOffset = 2.5e-4;
    a.clockDrift = 1e-6;   // 0.25 ms + 0.6 ms over the span: one step
    a.millisecondJumps = true;
    double east[3];
    TwoKmEast(east);
    auto b = Receiver("ROVR", east);
    b.clockOffset = -3e-5;
    // A vehicle driving north at 20 m/s from the base.
    auto c = Receiver("MOVE", kBase);
    c.clockOffset = 5e-5;
    // The argument is seconds since the start of the scenario and the result an ECEF position. The
    // motion is along the z axis, which lets the test follow it by changing one coordinate.
    c.trajectory = [](double t, double xyz[3]) {
        for (int i = 0; i < 3; ++i) xyz[i] = kBase[i];
        xyz[2] += 20.0 * t;
    };
    sim::ReceiverSimulator sim(sc, {a, b, c});

    auto epoch = std::make_unique<ObsEpoch>();
    int steps = 0;
    double previousClock = 0.0;
    for (int r = 0; r < 3; ++r)
        for (int k = 0; k < sim.EpochCount(); ++k) {
            const sim::ReceiverConfig& rc = sim.Receiver(r);
            double clock = rc.clockOffset + rc.clockDrift * k * sc.interval;
            // The clock grows by 0.06 ms per epoch from 0.25 ms: epoch 4 has 0.49 ms and is left
            // alone, epoch 5 has 0.55 ms and becomes -0.45 ms. It then reaches -0.15 ms at epoch
            // 10 without another step.
            if (rc.millisecondJumps) clock -= 1e-3 * std::round(clock * 1e3);
            // Drift moves the clock by 0.06 ms between epochs and a step by 0.94 ms, so half a
            // millisecond separates them. The test on k keeps the first epoch from being compared
            // with the initial zero.
            if (r == 0 && k > 0 && std::fabs(clock - previousClock) > 5e-4) ++steps;
            previousClock = clock;
            sim.FillEpoch(r, k, epoch.get());
            ASSERT_GE(epoch->satCount, 6);
            // The receiver samples when its own clock shows k * interval; with a clock that is
            // ahead, that moment comes earlier in true time by the clock error.
            const GpsTime tTrue = sc.start + (k * sc.interval - clock);
            double rx[3] = {rc.position[0], rc.position[1], rc.position[2]};
            // The vehicle must be placed at the true time as well: its clock error of 5e-5 s at 20
            // m/s is 1 mm, as much as the tolerance below.
            if (rc.trajectory) rx[2] = kBase[2] + 20.0 * (k * sc.interval - clock);
            for (int i = 0; i < epoch->satCount; ++i) {
                const SatObs& s = epoch->sats[i];
                double satClock = 0.0, groupDelay = 0.0;
                const double rho = LightTimeRange(sim.Store(), s.satellite, tTrue, rx, &satClock, nullptr, false,
                                                  &groupDelay);
                // The broadcast clock is the iono-free pair's: each code
                // carries the group delay, f1²/f2² times on L2.
                const double delayL1 = kSpeed * groupDelay;
                // The L1 and L2 carriers stand in the ratio 77 to 60, so the delay on L2 is about
                // 1.647 times that on L1.
                const double delays[3] = {delayL1, delayL1, delayL1 * (77.0 / 60.0) * (77.0 / 60.0)};
                const char* codes[3] = {"1C", "1P", "2P"};
                for (int c = 0; c < 3; ++c) {
                    const ObsValue* v = s.FindObs(codes[c]);
                    ASSERT_NE(v, nullptr) << codes[c];
                    // The code time is in seconds. Taking off the receiver clock less the
                    // satellite clock and the group delay leaves the geometric range in metres.
                    EXPECT_NEAR(v->codeTime * kSpeed - kSpeed * (clock - satClock) - delays[c], rho, 1e-3)
                        << r << " " << k << " G" << s.satellite << " " << codes[c];
                }
                EXPECT_GE(s.elevation, 10);
                // Doppler of the L1 phase: the range rate by a central difference here.
                double rx0[3] = {rx[0], rx[1], rx[2]}, rx1[3] = {rx[0], rx[1], rx[2]};
                // Both assignments belong to the if through the comma operator. They move the
                // vehicle 10 m back and 10 m forward, its way in half a second.
                if (rc.trajectory) rx0[2] -= 20.0 * 0.5, rx1[2] += 20.0 * 0.5;
                double c0 = 0.0, c1 = 0.0;
                // One ephemeris record for both ends: the epoch starts on a record change.
                int issue = 0;
                // This call, not pinned, picks the record for the middle of the interval; the two
                // pinned calls below then keep it. If the ends used different records, the jump
                // between the records would enter the rate.
                LightTimeRange(sim.Store(), s.satellite, tTrue, rx, &c0, &issue);
                const double rate = LightTimeRange(sim.Store(), s.satellite, tTrue + 0.5, rx1, &c1, &issue, true) -
                                    LightTimeRange(sim.Store(), s.satellite, tTrue - 0.5, rx0, &c0, &issue, true) -
                                    kSpeed * (c1 - c0) + kSpeed * rc.clockDrift;
                const double lambda1 = kSpeed / 1575.42e6;
                // The stored rate is in units of 1e-4 cycles per second, so the factor and the
                // wavelength turn it into m/s, positive while the range grows.
                EXPECT_NEAR(s.FindObs("1C")->rangeRate * 1e-4 * lambda1, rate, 2e-3) << r << " " << k;
            }
        }
    EXPECT_EQ(steps, 1);
}

// The engine's single-point solver on a noise-free epoch finds the receiver
// and its clock.
TEST(ReceiverSimulator, SinglePointSolverFindsTheReceiver)
{
    auto sc = Scenario(1, 1.0);
    sc.troposphere = sc.ionosphere = false;
    auto a = Receiver("BASE", kBase);
    a.clockOffset = 1.2e-4;
    sim::ReceiverSimulator sim(sc, {a});
    auto epoch = std::make_unique<ObsEpoch>();
    sim.FillEpoch(0, 0, epoch.get());
    const sim::EpochTruth& truth = sim.Truth(0, 0);
    // The loop below pairs observation i with truth entry i, which needs both lists to be of equal
    // length and in the same satellite order.
    ASSERT_EQ(static_cast<int>(truth.sats.size()), epoch->satCount);

    auto solver = std::make_unique<SppSolver>();
    solver->Reset();
    solver->input.count = 0;
    solver->nFreq = 1;
    for (int i = 0; i < epoch->satCount; ++i) {
        const int sat = epoch->sats[i].satellite;
        // Records are addressed by satellite number and not by loop index; clearing the record
        // first keeps stale fields out of the solution.
        SppSatRecord& rec = solver->input.sat[sat];
        rec = SppSatRecord{};
        rec.number = sat;
        rec.status = kSppNotUsable;
        rec.x = truth.sats[i].satPosition[0];
        rec.y = truth.sats[i].satPosition[1];
        rec.z = truth.sats[i].satPosition[2];
        SppObsRecord* o = solver->input.Obs(sat);
        *o = SppObsRecord{};
        // Adding the satellite clock and taking off the group delay leaves the range plus the
        // receiver clock. That clock is then the one unknown besides the position.
        o->pseudorange =
            (epoch->sats[i].FindObs("1C")->codeTime + truth.sats[i].satClock - truth.sats[i].groupDelay) * kSpeed;
        ASSERT_TRUE(solver->input.AddId(sat));
    }
    solver->Solve(false);
    ASSERT_EQ(solver->ok, 1) << std::hex << solver->flags;
    const double d = std::hypot(solver->pos.X - kBase[0], solver->pos.Y - kBase[1], solver->pos.Z - kBase[2]);
    EXPECT_LT(d, 1e-3);
    // The solver gives the clock bias in metres: 1.2e-4 s is about 35975 m.
    EXPECT_NEAR(solver->pos.clockBias, kSpeed * a.clockOffset, 1e-3);
}

// Double differences of the phases less the geometric double differences are
// the truth ambiguities (the atmosphere cancels, the noise is as set), and a
// cycle slip moves exactly its phase by its cycles and flags it.
TEST(ReceiverSimulator, DoubleDifferencesGiveTheTruthAmbiguities)
{
    auto sc = Scenario(21, 30.0);
    // With an atmosphere common to both receivers its terms vanish in the difference between them,
    // so the single differences below need not remove it.
    sc.commonAtmosphere = true;
    double east[3];
    TwoKmEast(east);
    auto a = Receiver("BASE", kBase);
    auto b = Receiver("ROVR", east);
    a.clockOffset = 3e-4;
    b.clockOffset = -2e-4;
    b.clockDrift = 2e-8;
    constexpr double kSigma = 0.002;
    a.noise.phase = b.noise.phase = kSigma;
    a.noise.code = b.noise.code = 0.3;
    sim::ReceiverSimulator sim(sc, {a, b});

    int count = 0;
    double sumSq = 0.0;
    for (int k = 0; k < sim.EpochCount(); ++k) {
        const sim::EpochTruth& ta = sim.Truth(0, k);
        const sim::EpochTruth& tb = sim.Truth(1, k);
        auto ea = std::make_unique<ObsEpoch>(), eb = std::make_unique<ObsEpoch>();
        sim.FillEpoch(0, k, ea.get());
        sim.FillEpoch(1, k, eb.get());
        // Single differences (cycles) less geometry and satellite clocks, per band.
        auto single = [&](int sat, int band, double* value, double* truthN) {
            // A satellite has to be present in the observations and in the truth of both
            // receivers; otherwise the function returns false and leaves its outputs unwritten.
            const SatObs* oa = ea->FindSat(sat);
            const SatObs* ob = eb->FindSat(sat);
            const sim::SatTruth *sa = nullptr, *sb = nullptr;
            for (const auto& s : ta.sats) sa = s.sat == sat ? &s : sa;
            for (const auto& s : tb.sats) sb = s.sat == sat ? &s : sb;
            if (!oa || !ob || !sa || !sb) return false;
            const char* code = band == 0 ? "1C" : "2P";
            const double lambda = sa->wavelength[band];
            // Geometry and satellite clock are taken off in cycles of the band. What remains in
            // the difference is the ambiguity, the receiver clocks and noise.
            const double ga = (sa->range - kSpeed * sa->satClock) / lambda;
            const double gb = (sb->range - kSpeed * sb->satClock) / lambda;
            *value = (oa->FindObs(code)->phase - ga) - (ob->FindObs(code)->phase - gb);
            *truthN = static_cast<double>(sa->ambiguity[band] - sb->ambiguity[band]);
            return true;
        };
        // The first satellite of the base epoch serves as reference for both bands; the rover must
        // see it too, or the test stops at the assertion below.
        const int ref = ea->sats[0].satellite;
        for (int band = 0; band < 2; ++band) {
            double refValue, refN;
            ASSERT_TRUE(single(ref, band, &refValue, &refN));
            for (int i = 1; i < ea->satCount; ++i) {
                double v, n;
                // A satellite seen by the base but not by the rover has no double difference and
                // is passed over.
                if (!single(ea->sats[i].satellite, band, &v, &n)) continue;
                // The satellites are GPS and share one wavelength per band, so the value of the
                // first one serves for the rest.
                const double lambda = ta.sats[0].wavelength[band];
                // The receiver clocks cancel in the double difference.
                const double residual = (v - refValue - (n - refN)) * lambda;
                // One double difference has a sigma of 4 mm, so the limit is five sigma, 20 mm.
                EXPECT_LT(std::fabs(residual), 5.0 * 2.0 * kSigma) << k << " " << ea->sats[i].satellite;
                // Twenty millimetres are about a tenth of the 0.19 m L1 wavelength, so rounding to
                // whole cycles cannot reach a neighbouring integer.
                EXPECT_EQ(std::round(v - refValue), n - refN);
                sumSq += residual * residual;
                ++count;
            }
        }
    }
    // Over 21 epochs and two bands, five satellites besides the reference already give 210 values,
    // enough for the estimate of sigma below.
    ASSERT_GT(count, 200);
    // Four phases of sigma s in a double difference: 2 s.
    EXPECT_NEAR(std::sqrt(sumSq / count), 2.0 * kSigma, 0.3 * kSigma);
}

// Runs the same scenario and seed with and without one slip. The noise is then the same in both,
// and the difference of the phases shows the slip alone.
TEST(ReceiverSimulator, CycleSlipShowsAsItsCyclesAndLossOfLock)
{
    auto sc = Scenario(12, 30.0);
    auto plain = Receiver("BASE", kBase);
    plain.noise.phase = 0.003;
    sim::ReceiverSimulator reference(sc, {plain});
    auto first = std::make_unique<ObsEpoch>();
    reference.FillEpoch(0, 0, first.get());
    // The highest satellite at the first epoch stays in view through the 330 s of the run, so the
    // lookups below can be used without a null check.
    int sat = 0, best = -1;
    for (int i = 0; i < first->satCount; ++i)
        if (first->sats[i].elevation > best) best = first->sats[i].elevation, sat = first->sats[i].satellite;

    struct Case {
        int band, cycles, epoch;
        bool silent = false;  // the phase jumps without the flag
    };
    // The epochs cover a slip at epoch 1, which leaves an arc of a single epoch before it. The
    // last case jumps by four cycles on band 2 without raising the flag.
    for (const Case c : {Case{1, 7, 5}, Case{2, -3, 8}, Case{1, 1, 1}, Case{2, 4, 6, true}}) {
        auto slipped = plain;
        // The slip takes satellite, epoch, band, cycles and the silent mark, in another order than
        // the fields of Case.
        slipped.slips.push_back({sat, c.epoch, c.band, c.cycles, c.silent});
        sim::ReceiverSimulator sim(sc, {slipped});
        for (int k = 0; k < sc.epochs; ++k) {
            auto e0 = std::make_unique<ObsEpoch>(), e1 = std::make_unique<ObsEpoch>();
            reference.FillEpoch(0, k, e0.get());
            sim.FillEpoch(0, k, e1.get());
            for (const char* code : {"1C", "2P"}) {
                // The first character of the code is the band, counted from 1 as in the slip; the
                // truth arrays count bands from 0.
                const bool slippedBand = (code[0] - '0') == c.band;
                const ObsValue* v0 = e0->FindSat(sat)->FindObs(code);
                const ObsValue* v1 = e1->FindSat(sat)->FindObs(code);
                // A slip lasts: for 7 cycles at epoch 5 the difference is 0 up to epoch 4 and 7
                // from epoch 5 on.
                const double expected = slippedBand && k >= c.epoch ? c.cycles : 0.0;
                EXPECT_NEAR(v1->phase - v0->phase, expected, 1e-7) << code << " " << k;
                // The flag marks the epoch of the slip and no later one, although the phase offset
                // stays. A silent slip never raises it.
                EXPECT_EQ((v1->flags & ObsValue::kLossOfLock) != 0, slippedBand && k == c.epoch && !c.silent)
                    << code << " " << k;
                // Codes are compared exactly, since a slip must neither touch them nor shift the
                // sequence of random numbers.
                EXPECT_EQ(v1->codeTime, v0->codeTime);
            }
        }
        // The truth closes the arc at the slip and opens one n cycles away.
        const sim::ArcTruth *before = nullptr, *after = nullptr;
        for (const auto& arc : sim.Arcs()) {
            if (arc.sat != sat || arc.band != c.band) continue;
            if (arc.first == 0) before = &arc;
            if (arc.first == c.epoch) after = &arc;
        }
        // Both arcs must exist before they are dereferenced; an arc is known here by its first
        // epoch.
        ASSERT_TRUE(before && after);
        EXPECT_EQ(before->last, c.epoch - 1);
        // The slip must appear in the truth with the same sign as in the phase, so a slip of -3
        // cycles lowers the ambiguity by 3.
        EXPECT_EQ(after->ambiguity - before->ambiguity, c.cycles);
    }
}

// A gap ends the arcs of the satellites it hides; they come back with new
// ambiguities and the loss-of-lock flag.
TEST(ReceiverSimulator, GapsStartNewArcs)
{
    auto sc = Scenario(10, 30.0);
    auto r = Receiver("BASE", kBase);
    // Satellite 0 hides the whole sky, from epoch 4 to epoch 5 inclusive.
    r.gaps.push_back({0, 4, 5});
    sim::ReceiverSimulator sim(sc, {r});
    auto e = std::make_unique<ObsEpoch>();
    sim.FillEpoch(0, 4, e.get());
    EXPECT_EQ(e->satCount, 0);
    sim.FillEpoch(0, 6, e.get());
    ASSERT_GT(e->satCount, 4);
    for (int i = 0; i < e->satCount; ++i) {
        EXPECT_TRUE(e->sats[i].FindObs("1C")->flags & ObsValue::kLossOfLock);
        int arcs = 0;
        for (const auto& a : sim.Arcs())
            if (a.sat == e->sats[i].satellite && a.band == 1) {
                ++arcs;
                // The run lasts 4.5 minutes, and the satellites of epoch 6 are expected to be in
                // view throughout, so the gap is the sole break: epochs 0 to 3 and 6 to 9.
                EXPECT_TRUE((a.first == 0 && a.last == 3) || (a.first == 6 && a.last == 9)) << a.first;
            }
        EXPECT_EQ(arcs, 2);
    }
}

// The same seed gives the same bytes; another seed other noise.
TEST(ReceiverSimulator, SameSeedSameBytes)
{
    // The headers' creation date must not tick between the runs.
    FixClock(UtcDateTime{2024, 5, 6, 7, 8, 9});
    // The destructor also runs when a failed assertion leaves the test early, so the fixed clock
    // does not leak into later tests.
    struct Release {
        ~Release() { ReleaseClock(); }
    } release;
    ScratchDir dir;
    auto sc = Scenario(6, 30.0);
    auto r = Receiver("BASE", kBase);
    r.noise = {0.3, 0.002, 0.05};
    std::vector<std::string> texts;
    // Two runs with seed 7 must agree and one with seed 8 must differ. The number of texts
    // gathered so far gives each run its own file names.
    for (uint64_t seed : {7u, 7u, 8u}) {
        sc.seed = seed;
        sim::ReceiverSimulator sim(sc, {r});
        const std::string tag = std::to_string(texts.size());
        ASSERT_TRUE(sim.WriteRinex(0, dir.File("s" + tag + ".10o"), true));
        ASSERT_TRUE(sim.WriteRinex(0, dir.File("t" + tag + ".rnx"), false));
        ASSERT_TRUE(sim.WriteRawSet(0, dir.Path(), "S" + tag + "A.182"));
        ASSERT_TRUE(sim.WriteTruth(dir.File("truth" + tag + ".txt")));
        // The contents of both RINEX files, the B-file and the truth go into the comparison; the
        // E-file and D-file are checked for existence.
        texts.push_back(ReadWhole(dir.File("s" + tag + ".10o")) + ReadWhole(dir.File("t" + tag + ".rnx")) +
                        ReadWhole(dir.File("BS" + tag + "A.182")) + ReadWhole(dir.File("truth" + tag + ".txt")));
        EXPECT_TRUE(Exists(dir.File("ES" + tag + "A.182")));
        EXPECT_TRUE(Exists(dir.File("DS" + tag + "A.182")));
    }
    // Without a minimum size, empty files would pass the equality test below.
    EXPECT_GT(texts[0].size(), 10000u);
    EXPECT_EQ(texts[0], texts[1]);
    EXPECT_NE(texts[0], texts[2]);
}

// ---- The distribution's rnx2rtkp on RINEX written by the project.

namespace {

const char* const kRnx2rtkp = "/usr/bin/rnx2rtkp";

// What the tests need from a solution file: the number of epochs, how many had quality 1, which in
// rnx2rtkp is a fixed solution, and the last position with its quality.
struct Solution {
    int lines = 0;
    int fixed = 0;
    double last[3] = {0, 0, 0};
    int lastQuality = 0;
};

// ECEF solutions of a .pos file (x y z Q ...).
Solution ReadPos(const std::string& path)
{
    Solution s;
    for (const std::string& l : ReadLines(path)) {
        if (l.empty() || l[0] == '%') continue;
        std::istringstream in(l);
        std::string date, time;
        double x, y, z;
        int q;
        // Lines that do not parse are passed over without an error; the tests notice them because
        // they compare the line count with the number of epochs.
        if (!(in >> date >> time >> x >> y >> z >> q)) continue;
        ++s.lines;
        s.fixed += q == 1;
        // Each line overwrites the last position, so after the loop it is that of the final epoch.
        s.last[0] = x, s.last[1] = y, s.last[2] = z;
        s.lastQuality = q;
    }
    return s;
}

// Static L1+L2 GPS baseline with fixed ambiguities; the base at its truth.
Solution RunBaseline(const sim::ReceiverSimulator& sim, const ScratchDir& dir)
{
    const std::string rover = dir.File("rovr1820.10o"), base = dir.File("base1820.10o"),
                      nav = dir.File("base1820.10n"), conf = dir.File("static.conf"), pos = dir.File("rovr.pos");
    // Receiver 0 is the base and receiver 1 the rover. The navigation file is written along with
    // the base and serves both.
    EXPECT_TRUE(sim.WriteRinex(0, base, true, nav));
    EXPECT_TRUE(sim.WriteRinex(1, rover, true));
    const double* b = sim.Receiver(0).position;
    std::ofstream c(conf);
    // The default of six digits would turn the x of the base, -3978241.958, into -3.97824e+06,
    // almost 2 m off, and the rover would be shifted with it.
    c.precision(12);
    c << "pos1-posmode=static\npos1-frequency=l1+l2\npos1-soltype=forward\npos1-elmask=15\n"
         "pos1-ionoopt=brdc\npos1-tropopt=saas\npos1-navsys=1\npos2-armode=fix-and-hold\n"
         "pos2-arthres=3\nout-solformat=xyz\nout-outhead=on\nant2-postype=xyz\n"
      << "ant2-pos1=" << b[0] << "\nant2-pos2=" << b[1] << "\nant2-pos3=" << b[2] << "\n";
    // The file has to be closed so that its content is on disk before the other program reads it.
    c.close();
    // The program takes the first observation file as the rover and the second as the base, so
    // their order matters.
    EXPECT_EQ(RunProgram({kRnx2rtkp, "-k", conf, "-o", pos, rover, base, nav}), 0);
    return ReadPos(pos);
}

sim::ScenarioConfig BaselineScenario()
{
    // Both ends count: 600 s at 5 s intervals make 121 epochs.
    auto sc = Scenario(121, 5.0);   // 10 minutes
    sc.seed = 2024;
    return sc;
}

} // namespace

TEST(ReceiverSimulatorRnx2rtkp, TwoKilometreStaticPairFixesAtTheTruth)
{
    if (!HaveProgram(kRnx2rtkp)) GTEST_SKIP() << "rnx2rtkp is not installed: no outside baseline check";
    double east[3];
    TwoKmEast(east);
    auto a = Receiver("BASE", kBase);
    auto b = Receiver("ROVR", east);
    a.clockOffset = 1e-4;
    b.clockOffset = -2.5e-4;
    b.clockDrift = 1e-8;
    a.noise = b.noise = {0.3, 0.002, 0.05};
    ScratchDir dir;
    sim::ReceiverSimulator sim(BaselineScenario(), {a, b});
    const Solution s = RunBaseline(sim, dir);
    ASSERT_EQ(s.lines, 121);
    // Up to ten epochs may pass without a fix, which leaves the filter time to settle its
    // ambiguities at the start.
    EXPECT_GT(s.fixed, 110);
    EXPECT_EQ(s.lastQuality, 1);
    const double d = std::hypot(s.last[0] - east[0], s.last[1] - east[1], s.last[2] - east[2]);
    EXPECT_LT(d, 5e-3);
    std::printf("rnx2rtkp 2 km static pair: %d of %d epochs fixed, %.2f mm from the truth\n", s.fixed, s.lines,
                d * 1e3);
}

TEST(ReceiverSimulatorRnx2rtkp, ZeroBaselineWithinAMillimetre)
{
    if (!HaveProgram(kRnx2rtkp)) GTEST_SKIP() << "rnx2rtkp is not installed: no outside baseline check";
    auto a = Receiver("BASE", kBase);
    // Both receivers stand at the same point, so ranges and atmosphere are alike and leave just
    // the clocks and the noise to the solution.
    auto b = Receiver("ROVR", kBase);
    a.clockOffset = 1e-4;
    b.clockOffset = 3e-4;
    a.noise = b.noise = {0.3, 0.002, 0.05};
    ScratchDir dir;
    sim::ReceiverSimulator sim(BaselineScenario(), {a, b});
    const Solution s = RunBaseline(sim, dir);
    ASSERT_EQ(s.lines, 121);
    EXPECT_EQ(s.lastQuality, 1);
    const double d = std::hypot(s.last[0] - kBase[0], s.last[1] - kBase[1], s.last[2] - kBase[2]);
    EXPECT_LT(d, 1e-3);
    std::printf("rnx2rtkp zero baseline: %d of %d epochs fixed, %.2f mm from the truth\n", s.fixed, s.lines, d * 1e3);
}

// What the writers stored reads back through the same families: every
// satellite with its codes, phases and loss-of-lock flags (the arc after a
// slip shows in the files too).
TEST(ReceiverSimulator, RawSetAndRinexReadBack)
{
    ScratchDir dir;
    auto sc = Scenario(8, 30.0);
    auto r = Receiver("BASE", kBase);
    r.noise = {0.3, 0.002, 0.05};
    r.clockOffset = 4e-4;
    sim::ReceiverSimulator sim(sc, {r});
    auto first = std::make_unique<ObsEpoch>();
    // This first run serves to find a satellite in view at epoch 0; the slip is then added for
    // that satellite and a second simulator writes the files.
    sim.FillEpoch(0, 0, first.get());
    r.slips.push_back({first->sats[0].satellite, 3, 1, 5});
    sim::ReceiverSimulator slipped(sc, {r});
    ASSERT_TRUE(slipped.WriteRawSet(0, dir.Path(), "BASE182.10"));
    ASSERT_TRUE(slipped.WriteRinex(0, dir.File("base1820.10o"), false));

    // Both readers are used through FormatFile, so one loop can put the two file families through
    // the same calls.
    struct Family {
        std::unique_ptr<FormatFile> file;
        int type;
        std::string path;
    };
    std::vector<Family> families;
    families.push_back({std::make_unique<TavFileSet>(), NEP_FILE_B, dir.File("BBASE182.10")});
    families.push_back({std::make_unique<RinexFile>(), NEP_FILE_RINEX_OBS, dir.File("base1820.10o")});
    for (Family& f : families) {
        SCOPED_TRACE(f.path);
        f.file->SetFileName(f.type, f.path.c_str());
        ASSERT_TRUE(f.file->Open()) << f.file->GetLastError();
        f.file->Rewind(false);
        auto got = std::make_unique<ObsEpoch>(), want = std::make_unique<ObsEpoch>();
        int k = 0;
        // ReadEpoch leaves the position alone and NextEpoch advances it. The limit of 20 ends the
        // loop if a reader never reports the end.
        for (; f.file->HasEpoch() && k < 20; ++k) {
            f.file->ReadEpoch(got.get(), nullptr);
            // Checked before FillEpoch, which must not be asked for an epoch beyond the run.
            ASSERT_LT(k, slipped.EpochCount());
            slipped.FillEpoch(0, k, want.get());
            EXPECT_LT(std::fabs(got->time - want->time), 1e-6) << k;
            ASSERT_EQ(got->satCount, want->satCount) << k;
            for (int i = 0; i < want->satCount; ++i) {
                // Satellites are matched by number, so the order in which a file stores them does
                // not matter.
                const SatObs* g = got->FindSat(want->sats[i].satellite);
                ASSERT_NE(g, nullptr);
                for (const char* code : {"1C", "2P"}) {
                    const ObsValue* w = want->sats[i].FindObs(code);
                    const ObsValue* v = g->FindObs(code);
                    ASSERT_NE(v, nullptr) << code;
                    // RINEX keeps three decimals, so code in metres and phase in cycles come back
                    // within 0.001 and not exactly.
                    EXPECT_NEAR(v->codeTime * kSpeed, w->codeTime * kSpeed, 1e-3) << k << code;
                    EXPECT_NEAR(v->phase, w->phase, 1e-3) << k << code;
                    // The mask leaves the loss-of-lock bit; other flags may differ between memory
                    // and file.
                    EXPECT_EQ(v->flags & ObsValue::kLossOfLock, w->flags & ObsValue::kLossOfLock) << k << code;
                }
            }
            f.file->NextEpoch(false);
        }
        EXPECT_EQ(k, slipped.EpochCount());
    }
}

// The sky after the week number's second rollover: satellites in view all
// along, and every written family reads back at week 2138.
TEST(ReceiverSimulator, Sky2021ReadsBackAtWeek2138)
{
    ScratchDir dir;
    sim::ScenarioConfig sc = sim::PublicSky2021();
    sc.epochs = 61;
    sc.interval = 30.0;
    const GpsTime noon = DateAsGps(2021, 1, 1, 12, 0, 0.0);
    // In the ten bits that GPS broadcasts, week 2138 is 2138 - 2048 = 90, so two rollovers have to
    // be restored.
    EXPECT_EQ(sc.start.GetWeek(), 2138);
    EXPECT_EQ(sc.start.GetWeek(), noon.GetWeek());
    EXPECT_DOUBLE_EQ(sc.start.GetSecOfWeek(), noon.GetSecOfWeek());
    sim::ReceiverSimulator sim(sc, {Receiver("SKY1", kBase)});
    auto want = std::make_unique<ObsEpoch>();
    for (int k = 0; k < sim.EpochCount(); ++k) {
        sim.FillEpoch(0, k, want.get());
        EXPECT_GE(want->satCount, 6) << k;
    }
    ASSERT_TRUE(sim.WriteRawSet(0, dir.Path(), "SKY10.001"));
    ASSERT_TRUE(sim.WriteRinex(0, dir.File("sky10010.21o"), true));
    ASSERT_TRUE(sim.WriteRinex(0, dir.File("sky1.rnx"), false));

    struct Family {
        std::unique_ptr<FormatFile> file;
        int type;
        std::string path;
    };
    std::vector<Family> families;
    families.push_back({std::make_unique<TavFileSet>(), NEP_FILE_B, dir.File("BSKY10.001")});
    families.push_back({std::make_unique<RinexFile>(), NEP_FILE_RINEX_OBS, dir.File("sky10010.21o")});
    families.push_back({std::make_unique<RinexFile>(), NEP_FILE_RINEX_OBS, dir.File("sky1.rnx")});
    for (Family& f : families) {
        SCOPED_TRACE(f.path);
        f.file->SetFileName(f.type, f.path.c_str());
        ASSERT_TRUE(f.file->Open()) << f.file->GetLastError();
        f.file->Rewind(false);
        auto got = std::make_unique<ObsEpoch>();
        int k = 0;
        // The loop may run one epoch past the end, so that the assertion on k reports a file
        // holding too many epochs.
        for (; f.file->HasEpoch() && k <= sim.EpochCount(); ++k) {
            f.file->ReadEpoch(got.get(), nullptr);
            ASSERT_LT(k, sim.EpochCount());
            sim.FillEpoch(0, k, want.get());
            EXPECT_EQ(got->time.GetWeek(), 2138) << k;
            // Noon on that Friday is second 475200 of the week and the last epoch 477000, so the
            // run stays clear of the end of the week.
            EXPECT_NEAR(got->time.GetSecOfWeek(), noon.GetSecOfWeek() + 30.0 * k, 1e-6) << k;
            EXPECT_EQ(got->satCount, want->satCount) << k;
            f.file->NextEpoch(false);
        }
        EXPECT_EQ(k, sim.EpochCount());
    }
}

// ---- Runs without the network terms keep the bytes they had before them.

namespace {

// The 64-bit FNV-1a hash. Reading the bytes as unsigned char matters, since negative values would
// be sign-extended before the XOR; the product wraps modulo 2^64 by definition.
uint64_t Fnv1a(const std::string& s)
{
    uint64_t h = 0xcbf29ce484222325ull;
    for (unsigned char c : s) h = (h ^ c) * 0x100000001b3ull;
    return h;
}

// Every value a run gives, exactly (hexadecimal floating point): the truth
// file, the epochs as records and the per-satellite truth.
std::string RunDump(const sim::ReceiverSimulator& sim, const ScratchDir& dir)
{
    // The truth file is read back at once, so a second run may overwrite it in the same directory.
    EXPECT_TRUE(sim.WriteTruth(dir.File("truth.txt")));
    std::string out = ReadWhole(dir.File("truth.txt"));
    auto epoch = std::make_unique<ObsEpoch>();
    // The order of the loops and the format strings below are part of the stored digest: changing
    // either changes it even if the simulator stays the same.
    for (int r = 0; r < sim.ReceiverCount(); ++r)
        for (int k = 0; k < sim.EpochCount(); ++k) {
            sim.FillEpoch(r, k, epoch.get());
            for (int i = 0; i < epoch->satCount; ++i) {
                const SatObs& so = epoch->sats[i];
                out += Format("S %d %d %d\n", so.satellite, so.elevation, so.azimuth);
                for (int j = 0; j < so.obsCount; ++j) {
                    const ObsValue& v = so.obs[j];
                    out += Format("%c%c %a %a %a %d %d\n", v.code[0], v.code[1], v.codeTime, v.phase, v.rangeRate,
                                  v.snr, v.flags);
                }
            }
            const sim::EpochTruth& et = sim.Truth(r, k);
            out += Format("E %a %a\n", et.clock, et.zenithDelay);
            for (const sim::SatTruth& st : et.sats)
                out += Format("T %d %a %a %a %a %a %a %a %a %a %a %lld %lld\n", st.sat, st.range, st.satClock,
                              st.groupDelay, st.satPosition[0], st.satPosition[1], st.satPosition[2], st.tropo,
                              st.ionoL1, st.elevation, st.azimuth, static_cast<long long>(st.ambiguity[0]),
                              static_cast<long long>(st.ambiguity[1]));
        }
    return out;
}

// Two receivers under the GPS sky with every old model on (noise, slip,
// differential ionosphere, scaled troposphere) and one under GLONASS.
std::string DefaultRunsDump(const ScratchDir& dir, const std::function<void(sim::ScenarioConfig&)>& edit)
{
    auto sc = Scenario(6, 30.0);
    sc.tropoScale = 1.1;
    auto base = Receiver("BASE", kBase);
    base.noise = {0.3, 0.002, 0.05};
    base.ionoDifferential = 0.2;
    // Satellite 12 slips by 5 cycles on band 1 at epoch 3, with the flag raised.
    base.slips = {{12, 3, 1, 5, false}};
    double east[3];
    TwoKmEast(east);
    // The caller's edit must come before the simulator is built from the scenario; the GLONASS
    // scenario below gets the same edit.
    edit(sc);
    std::string out = RunDump(sim::ReceiverSimulator(sc, {base, Receiver("ROVR", east)}), dir);
    auto glo = sim::PublicSky(true);
    glo.epochs = 3;
    edit(glo);
    return out + RunDump(sim::ReceiverSimulator(glo, {Receiver("GLON", kBase)}), dir);
}

} // namespace

// The digest of DefaultRunsDump as the simulator gave it before it had
// network terms: runs that do not switch them on stay byte for byte.
TEST(ReceiverSimulator, RunsWithoutNetworkTermsKeepTheirBytes)
{
    ScratchDir dir;
    const std::string dump = DefaultRunsDump(dir, [](sim::ScenarioConfig&) {});
    EXPECT_GT(dump.size(), 20000u);
    // A difference in the last bit of one dumped value changes the digest. The size printed on
    // failure tells a change in the amount of output from one in the values.
    EXPECT_EQ(Fnv1a(dump), 0x5d04888e3826105cull) << dump.size();
}

// Network terms present but off (a field not enabled, zero orbit errors)
// change no byte either.
TEST(ReceiverSimulator, NetworkTermsSwitchedOffChangeNothing)
{
    ScratchDir dir;
    const std::string plain = DefaultRunsDump(dir, [](sim::ScenarioConfig&) {});
    const std::string off = DefaultRunsDump(dir, [](sim::ScenarioConfig& sc) {
        // The field is switched off by its first member while the other values are not zero, so a
        // simulator that ignored the switch would give another dump.
        sc.ionoField = {false, 36.0, 138.0, 5.0, -4.0, 30.0};
        // Every satellite number gets an entry whose errors are zero, which exercises the case of
        // entries that exist but have no effect.
        for (int sat = 1; sat <= 64; ++sat) sc.orbitErrors[sat] = {};
    });
    // Comparing inside EXPECT_TRUE keeps the two long dumps out of the failure message.
    EXPECT_TRUE(off == plain) << "the dumps differ";
}

}  // namespace sim_receiver_simulator_tests
