// The session engine end to end through nepsession, against the receiver
// simulator's exact truth: a 40-minute network after GPS week 2048 with four
// still receivers on their antennas and a stop-and-go receiver with three
// stops on named marks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "support/local_frame.h"
#include "support/raw_set_builder.h"
#include "support/receiver_simulator.h"
#include "support/test_support.h"
#include "support/trajectories.h"

namespace tools_nepsession_truth_tests {

namespace {

using testsupport::ScratchDir;

constexpr int kEpochs = 2400;   // 40 min at 1 s
constexpr double kStopLength = 300.0;
constexpr double kLegLength = 500.0;

using testsupport::Enu;
using testsupport::FrameAt;
using testsupport::LocalFrame;

void Offset(double east, double north, double up, double out[3])
{
    const LocalFrame f = FrameAt(testsupport::kStation);
    for (int k = 0; k < 3; ++k)
        out[k] = testsupport::kStation[k] + east * f.east[k] + north * f.north[k] + up * f.up[k];
}

Enu Rotate(const double d[3]) { return testsupport::Rotate(FrameAt(testsupport::kStation), d); }

sim::ReceiverConfig Still(const char* name, double east, double north, double up, sim::AntennaSetup antenna)
{
    sim::ReceiverConfig rc;
    rc.name = name;
    rc.antenna = antenna;
    Offset(east, north, up, rc.position);
    rc.sites.push_back({0.0, kEpochs, false, name, ""});
    return rc;
}

// Three still legs of five minutes on marks P001-P003, with 2 m/s legs on a
// 300 m circle between them, named in the site records; the circle's
// centre 1.8 km from the first receiver, 3 m above it.  So gentle a curve is
// no movement to the epoch screening: the site records say it.
sim::ReceiverConfig StopAndGo()
{
    sim::ReceiverConfig rc;
    rc.name = "SG01";
    rc.antenna.verticalHeight = 2.0;
    double centre[3];
    Offset(1500.0, 1000.0, 3.0, centre);
    const sim::StopAndGo path =
        sim::MakeStopAndGo(centre, 300.0, 2.0, {kStopLength, kLegLength, kStopLength, kLegLength, kStopLength, kLegLength});
    rc.trajectory = path.trajectory;
    rc.stops = path.stops;
    const char* marks[] = {"P001", "P002", "P003"};
    for (std::size_t i = 0; i < path.stops.size(); ++i) {
        rc.sites.push_back({path.stops[i].start, path.stops[i].end, false, marks[i], ""});
        const double next = i + 1 < path.stops.size() ? path.stops[i + 1].start : kEpochs;
        rc.sites.push_back({path.stops[i].end, next, true, "", ""});
    }
    return rc;
}

struct Row {
    std::string kind, file, site;
    double tow = 0.0, endTow = 0.0;
    double xyz[3] = {0.0, 0.0, 0.0};
    double antennaHeight = 0.0;
};

std::vector<std::string> Fields(const std::string& line)
{
    std::vector<std::string> f;
    std::stringstream in(line);
    for (std::string s; std::getline(in, s, ',');) f.push_back(s);
    return f;
}

std::vector<Row> Rows(const std::string& csv)
{
    std::vector<Row> rows;
    const std::vector<std::string> lines = testsupport::ReadLines(csv);
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const std::vector<std::string> f = Fields(lines[i]);
        if (f.size() < 10) {
            ADD_FAILURE() << lines[i];
            continue;
        }
        Row r;
        r.kind = f[0], r.file = f[1], r.site = f[2];
        r.tow = std::stod(f[4]);
        r.endTow = f[6].empty() ? 0.0 : std::stod(f[6]);
        for (int k = 0; k < 3; ++k) r.xyz[k] = std::stod(f[7 + static_cast<std::size_t>(k)]);
        r.antennaHeight = f.size() > 13 && !f[13].empty() ? std::stod(f[13]) : 0.0;
        rows.push_back(r);
    }
    return rows;
}

struct Variant {
    const char* name;
    bool noise;
    bool ionosphere = false;   // the broadcast ionosphere, different at each receiver
};

void PrintTo(const Variant& v, std::ostream* os) { *os << v.name; }

// The five receivers of a variant written as raw sets, and nepsession's rows.
struct SessionRun {
    explicit SessionRun(const Variant& v);
    std::unique_ptr<sim::ReceiverSimulator> simulator;
    std::vector<sim::ReceiverConfig> receivers;
    ScratchDir dir, out;
    std::vector<std::string> files;
    std::vector<Row> rows;
    double t0 = 0.0;
    int ReceiverOf(const Row& r) const
    {
        for (std::size_t k = 0; k < files.size(); ++k)
            if (files[k] == r.file) return static_cast<int>(k);
        return -1;
    }
};

sim::ScenarioConfig Sky(bool ionosphere)
{
    sim::ScenarioConfig sky = sim::PublicSky2021();
    sky.interval = 1.0;
    sky.epochs = kEpochs;
    sky.signals = sim::kDualFrequency;
    sky.troposphere = true;
    sky.commonAtmosphere = false;
    sky.ionosphere = ionosphere;
    sky.oneRecordPerSatellite = true;
    return sky;
}

// The satellite highest above the stop-and-go receiver at epoch k.
int HighestSatellite(const sim::ScenarioConfig& sky, const sim::ReceiverConfig& receiver, int k)
{
    sim::ScenarioConfig one = sky;
    one.start = sky.start + static_cast<double>(k);
    one.epochs = 1;
    sim::ReceiverConfig still = receiver;
    still.sites.clear();
    still.stops.clear();
    const sim::ReceiverSimulator probe(one, {still});
    int best = 0;
    double highest = -1.0;
    for (const sim::SatTruth& s : probe.Truth(0, 0).sats)
        if (s.elevation > highest) highest = s.elevation, best = s.sat;
    return best;
}

SessionRun::SessionRun(const Variant& v)
{
    const sim::ScenarioConfig sky = Sky(v.ionosphere);
    t0 = sky.start.GetSecOfWeek();
    receivers = {
        Still("TR01", 0.0, 0.0, 0.0, {}),
        Still("TR02", 1800.0, 900.0, 35.0, {1.5, 0.132, 0.0}),
        Still("TR03", -9000.0, 12000.0, -25.0, {0.0, 0.0, 1.2}),
        Still("TR04", 12000.0, -16000.0, 10.0, {}),
        StopAndGo(),
    };
    for (std::size_t r = 0; r < receivers.size(); ++r) {
        sim::ReceiverConfig& rc = receivers[r];
        rc.clockOffset = 1e-4 * static_cast<double>(r + 1);
        rc.clockDrift = 1e-9 * static_cast<double>(r + 1);
        if (!v.noise) continue;
        rc.noise = {0.3, 0.003, 0.0};
        if (r == 3 || r == 4) {
            // Drifts that cross the half millisecond during the run.
            rc.millisecondJumps = true;
            rc.clockOffset = 3e-4;
            rc.clockDrift = 1e-6;
        }
    }
    if (v.noise) receivers[4].slips.push_back({HighestSatellite(sky, receivers[4], 1300), 1300, 1, 7, false});
    simulator = std::make_unique<sim::ReceiverSimulator>(sky, receivers);
    std::vector<std::string> args = {NEP_NEPSESSION_PATH, "--format", "csv", "--work-dir", out.Path()};
    for (int r = 0; r < simulator->ReceiverCount(); ++r) {
        // Names of a raw set's own length, by which it finds its ION-file;
        // a sky without ionosphere broadcasts no model of one.
        const std::string name = receivers[static_cast<std::size_t>(r)].name + "001.001";
        EXPECT_TRUE(simulator->WriteRawSet(r, dir.Path(), name));
        if (!v.ionosphere) {
            EXPECT_EQ(std::remove(dir.File("ION" + name.substr(name.size() - 6)).c_str()), 0) << name;
        }
        files.push_back(dir.File("B" + name));
        args.push_back(files.back());
    }
    EXPECT_EQ(testsupport::RunProgram(args, out.File("rows.csv"), out.File("rows.err")), 0)
        << testsupport::ReadWhole(out.File("rows.err"));
    rows = Rows(out.File("rows.csv"));
}

const SessionRun& RunOf(const Variant& v)
{
    static std::map<std::string, std::unique_ptr<SessionRun>> runs;
    std::unique_ptr<SessionRun>& run = runs[v.name];
    if (!run) run = std::make_unique<SessionRun>(v);
    return *run;
}

// The row's difference from the truth, both taken from the first receiver's
// mark: the network rests on that station's single-point mean.
Enu Error(const SessionRun& run, const double origin[3], const double xyz[3], const double truth[3])
{
    double originTruth[3];
    EXPECT_TRUE(run.simulator->Mark(0, originTruth));
    double d[3];
    for (int i = 0; i < 3; ++i) d[i] = (xyz[i] - origin[i]) - (truth[i] - originTruth[i]);
    return Rotate(d);
}

bool Origin(const SessionRun& run, double origin[3])
{
    for (const Row& r : run.rows) {
        if (r.kind != "station" || run.ReceiverOf(r) != 0) continue;
        std::copy(r.xyz, r.xyz + 3, origin);
        return true;
    }
    return false;
}

const sim::StopTruth* StopAt(const std::vector<sim::StopTruth>& stops, double seconds)
{
    for (const sim::StopTruth& s : stops)
        if (seconds >= s.start - 5.0 && seconds <= s.end) return &s;
    return nullptr;
}

class NepsessionTruth : public testing::TestWithParam<Variant> {};

// A station row per still receiver on its mark, and one per stop of the
// stop-and-go receiver on the stop's mark and span.  The stops belong to a
// moving file, whose positions follow one epoch's code solution and then
// the phase: with code noise they keep that seed's error.
TEST_P(NepsessionTruth, StationsAndStops)
{
    const SessionRun& run = RunOf(GetParam());
    const bool noise = GetParam().noise;
    double origin[3];
    ASSERT_TRUE(Origin(run, origin));
    const std::vector<sim::StopTruth> stops = run.simulator->Stops(4);
    int stillRows = 0, stopRows = 0;
    for (const Row& r : run.rows) {
        const int k = run.ReceiverOf(r);
        if (r.kind != "station") continue;
        const sim::ReceiverConfig& rc = run.receivers[static_cast<std::size_t>(k)];
        EXPECT_NEAR(r.antennaHeight, sim::VerticalAntennaHeightTruth(rc.antenna), 1e-3) << rc.name;
        double truth[3];
        if (k < 4) {
            ASSERT_TRUE(run.simulator->Mark(k, truth));
            ++stillRows;
        } else {
            const sim::StopTruth* stop = StopAt(stops, r.tow - run.t0);
            ASSERT_NE(stop, nullptr) << r.site << " at " << r.tow;
            std::copy(stop->mark, stop->mark + 3, truth);
            ++stopRows;
            // The re-cut stop against the true one, in epochs of 1 s.
            EXPECT_NEAR(r.tow - run.t0, stop->firstEpoch, 2.0) << r.site;
            EXPECT_NEAR(r.endTow - run.t0, stop->lastEpoch, 2.0) << r.site;
            std::printf("NepsessionTruth %s stop %s epochs %.0f-%.0f, truth %d-%d\n", GetParam().name, r.site.c_str(),
                        r.tow - run.t0, r.endTow - run.t0, stop->firstEpoch, stop->lastEpoch);
        }
        const Enu e = Error(run, origin, r.xyz, truth);
        std::printf("NepsessionTruth %s station %s %s dE %8.4f dN %8.4f dU %8.4f\n", GetParam().name, rc.name.c_str(),
                    r.site.c_str(), e.e, e.n, e.u);
        if (k < 4) {
            EXPECT_LT(e.Horizontal(), 0.10) << rc.name;
            EXPECT_LT(std::fabs(e.u), 0.20) << rc.name;
        } else {
            // The stops are the moving file's: its code seed is theirs too.
            EXPECT_LT(std::hypot(e.e, e.n, e.u), noise ? 5.0 : 0.02) << r.site;
        }
    }
    EXPECT_EQ(stillRows, 4);
    EXPECT_EQ(stopRows, 3);
}

// A moving row per epoch between the stops: within 2 cm of the truth without
// noise; with it, within 5 m (a code solution seeds each moving stretch),
// and its epoch-to-epoch moves within 1.5 cm RMS of the true ones.
TEST_P(NepsessionTruth, MovingRows)
{
    const SessionRun& run = RunOf(GetParam());
    const bool noise = GetParam().noise;
    double origin[3];
    ASSERT_TRUE(Origin(run, origin));
    std::vector<std::pair<int, const Row*>> moving;
    for (const Row& r : run.rows)
        if (r.kind == "moving" && run.ReceiverOf(r) == 4) moving.emplace_back(std::lround(r.tow - run.t0), &r);
    EXPECT_GE(moving.size(), static_cast<std::size_t>(3 * kLegLength) - 10);
    double worst = 0.0, squares[3] = {0.0, 0.0, 0.0};
    int steps = 0;
    for (std::size_t i = 0; i < moving.size(); ++i) {
        const int epoch = moving[i].first;
        ASSERT_TRUE(epoch >= 0 && epoch < kEpochs) << moving[i].second->tow;
        const double* truth = run.simulator->Truth(4, epoch).position;
        const Enu e = Error(run, origin, moving[i].second->xyz, truth);
        worst = std::max(worst, std::hypot(e.e, e.n, e.u));
        if (i == 0 || moving[i - 1].first != epoch - 1) continue;
        const double* before = run.simulator->Truth(4, epoch - 1).position;
        double d[3];
        for (int k = 0; k < 3; ++k)
            d[k] = (moving[i].second->xyz[k] - moving[i - 1].second->xyz[k]) - (truth[k] - before[k]);
        const Enu step = Rotate(d);
        squares[0] += step.e * step.e, squares[1] += step.n * step.n, squares[2] += step.u * step.u;
        ++steps;
    }
    ASSERT_GT(steps, 0);
    const double rms[3] = {std::sqrt(squares[0] / steps), std::sqrt(squares[1] / steps),
                           std::sqrt(squares[2] / steps)};
    std::printf("NepsessionTruth %s moving rows %zu: worst %.4f m, step RMS dE %.4f dN %.4f dU %.4f\n",
                GetParam().name, moving.size(), worst, rms[0], rms[1], rms[2]);
    EXPECT_LT(worst, noise ? 5.0 : 0.02);
    if (noise) {
        for (double r : rms) EXPECT_LT(r, 0.015);
    }
}

// A second opinion on the still receivers' vectors: the RTK engine, static,
// on each receiver against the first one, the base at its true antenna.  Its
// fixed baselines, lowered by the antenna heights here, lie within 1 cm of
// the true marks and agree with the session rows.
TEST(NepsessionTruthPeer, NeprtkAgreesOnTheStillVectors)
{
    const SessionRun& run = RunOf(Variant{"NoiseFree", false});
    double origin[3], base[3];
    ASSERT_TRUE(Origin(run, origin));
    ASSERT_TRUE(run.simulator->Mark(0, base));   // no antenna height: the antenna
    for (int k = 1; k < 4; ++k) {
        ScratchDir work;
        const std::string out = work.File("rtk.csv");
        ASSERT_EQ(testsupport::RunProgram({NEP_NEPRTK_PATH, "--ini", NEP_REFERENCE_INI_DIR, "--work-dir", work.Path(),
                                           "--format", "csv", "--base-xyz", std::to_string(base[0]),
                                           std::to_string(base[1]), std::to_string(base[2]), run.files[0],
                                           run.files[static_cast<std::size_t>(k)]},
                                          out),
                  0);
        const std::vector<std::string> lines = testsupport::ReadLines(out);
        ASSERT_EQ(lines.size(), 2u);
        const std::vector<std::string> f = Fields(lines[1]);
        ASSERT_GE(f.size(), 9u);
        EXPECT_EQ(f[3], "1") << "not fixed: " << lines[1];
        const sim::ReceiverConfig& rc = run.receivers[static_cast<std::size_t>(k)];
        double antenna[3], mark[3], truth[3];
        for (int i = 0; i < 3; ++i) antenna[i] = base[i] + std::stod(f[5 + static_cast<std::size_t>(i)]);
        const LocalFrame frame = FrameAt(antenna);
        const double height = sim::VerticalAntennaHeightTruth(rc.antenna);
        for (int i = 0; i < 3; ++i) mark[i] = antenna[i] - height * frame.up[i];
        ASSERT_TRUE(run.simulator->Mark(k, truth));
        double d[3];
        for (int i = 0; i < 3; ++i) d[i] = mark[i] - truth[i];
        const Enu rtk = Rotate(d);
        EXPECT_LT(std::hypot(rtk.e, rtk.n, rtk.u), 0.01) << rc.name;
        for (const Row& r : run.rows) {
            if (r.kind != "station" || run.ReceiverOf(r) != k) continue;
            for (int i = 0; i < 3; ++i) d[i] = (r.xyz[i] - origin[i]) - (mark[i] - base[i]);
            const Enu beside = Rotate(d);
            EXPECT_LT(beside.Horizontal(), 0.10) << rc.name;
            EXPECT_LT(std::fabs(beside.u), 0.20) << rc.name;
            std::printf("NepsessionTruth neprtk %s: from the truth dE %8.4f dN %8.4f dU %8.4f, from nepsession "
                        "dE %8.4f dN %8.4f dU %8.4f\n",
                        rc.name.c_str(), rtk.e, rtk.n, rtk.u, beside.e, beside.n, beside.u);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Sky2021, NepsessionTruth,
                         testing::Values(Variant{"NoiseFree", false}, Variant{"Noisy", true},
                                         Variant{"Ionosphere", false, true}),
                         [](const testing::TestParamInfo<Variant>& i) { return std::string(i.param.name); });

} // namespace

}  // namespace tools_nepsession_truth_tests
