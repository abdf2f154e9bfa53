// End-to-end truth of the session job's static network: still simulator
// receivers written as raw sets, run through the job, and the station
// vectors read through the host interface set against the simulator's exact
// positions.  The adjustment fixes no station, so the absolute network
// follows the single-point positions: only station-to-station vectors are
// compared.  Each case prints per vector the error of the single-point means
// and of the adjusted stations, in east, north and up at the vector's first
// station.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "session/dgps_preprocessor.h"
#include "session/pre_proc_file.h"
#include "session/session_test_access.h"
#include "support/local_frame.h"
#include "support/raw_set_builder.h"
#include "support/receiver_simulator.h"
#include "support/test_support.h"

namespace session_static_network_truth_tests {

namespace {

using testsupport::ScratchDir;

constexpr int kEpochs = 1800;   // 30 min at 1 s
constexpr int kMaxFiles = 8;
constexpr int kMaxOccupations = 64;

using testsupport::Dot;
using testsupport::Enu;
using testsupport::FrameAt;
using testsupport::LocalFrame;
using testsupport::Rotate;

// ---------------------------------------------------------------- scenarios

// A still receiver east, north and up (m) of the test station, in its frame.
struct Receiver {
    const char* site;
    double east, north, up;
    int late = 0;    // first epochs left unrecorded
    int early = 0;   // last epochs left unrecorded
    int pieces = 1;  // files the receiver is recorded in, one after the other
};

enum class Tolerance {
    CentimetrePerAxis,   // every ECEF axis within 0.01 m
    Network,             // 0.10 m horizontal, 0.20 m vertical
};

struct Case {
    const char* name;
    bool after2048;
    bool noise;              // code 0.3 m, phase 3 mm
    bool millisecondJumps;
    bool gap;                // the second receiver sees no satellite for 2 min
    Tolerance tolerance;
    std::vector<Receiver> receivers;
    bool ionosphere = false;  // the broadcast ionosphere, different at each receiver
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

const Receiver kOrigin{"TR01", 0.0, 0.0, 0.0};
// A network of 2.0, 15.0 and 15.5 km.
const Receiver kNear{"TR02", 1800.0, 900.0, 35.0};
const Receiver kFar{"TR03", -9000.0, 12000.0, -25.0};

std::vector<Case> Cases()
{
    const Receiver two{"TR02", 1600.0, 1200.0, 25.0};
    const Receiver ten{"TR02", -6000.0, 8000.0, 40.0};
    const Receiver twenty{"TR02", 12000.0, -16000.0, -30.0};
    Receiver lateTen = ten;
    lateTen.late = 300;
    Receiver lateFar = kFar, earlyNear = kNear;
    lateFar.late = 600;
    earlyNear.early = 600;
    Receiver farInThree = kFar;
    farInThree.pieces = 3;
    const auto pair = Tolerance::CentimetrePerAxis;
    const auto net = Tolerance::Network;
    return {
        {"Pair2km", false, false, false, false, pair, {kOrigin, two}},
        {"Pair10km", false, false, false, false, pair, {kOrigin, ten}},
        {"Pair20km", false, false, false, false, pair, {kOrigin, twenty}},
        {"Pair10kmMillisecondJumps", false, false, true, false, pair, {kOrigin, ten}},
        {"Pair10kmTwoMinuteGap", false, false, false, true, pair, {kOrigin, ten}},
        {"Pair10kmLateJoiner", false, false, false, false, pair, {kOrigin, lateTen}},
        {"NetworkNoiseFree", false, false, false, false, net, {kOrigin, kNear, kFar}},
        {"NetworkNoisy", false, true, false, false, net, {kOrigin, kNear, kFar}},
        {"Network2021LateAndEarly", true, false, false, false, net, {kOrigin, earlyNear, lateFar}},
        {"Pair2kmIonosphere", false, false, false, false, pair, {kOrigin, two}, true},
        {"Pair10kmIonosphere", false, false, false, false, pair, {kOrigin, ten}, true},
        {"Pair20kmIonosphere", false, false, false, false, pair, {kOrigin, twenty}, true},
        {"NetworkIonosphere", false, false, false, false, net, {kOrigin, kNear, kFar}, true},
        {"NetworkIonosphereFarInThreeFiles", false, false, false, false, net, {kOrigin, kNear, farInThree}, true},
    };
}

sim::ScenarioConfig Sky(const Case& c)
{
    sim::ScenarioConfig s = c.after2048 ? sim::PublicSky2021() : sim::PublicSky(false);
    // 2010: nearer the 02:00 broadcast records than the 00:00 ones for every
    // epoch, so that the orbit records the job takes do not change midway.
    if (!c.after2048) s.start = GpsTime(1590, 349800.0);
    s.interval = 1.0;
    s.epochs = kEpochs;
    s.signals = sim::kDualFrequency;
    s.troposphere = true;
    s.commonAtmosphere = false;
    s.ionosphere = c.ionosphere;
    s.oneRecordPerSatellite = true;
    return s;
}

void Place(const Receiver& r, double xyz[3])
{
    const LocalFrame f = FrameAt(testsupport::kStation);
    for (int k = 0; k < 3; ++k)
        xyz[k] = testsupport::kStation[k] + r.east * f.east[k] + r.north * f.north[k] + r.up * f.up[k];
}

sim::ReceiverConfig Configure(const Case& c, int index)
{
    const Receiver& r = c.receivers[static_cast<std::size_t>(index)];
    sim::ReceiverConfig rc;
    rc.name = r.site;
    Place(r, rc.position);
    rc.clockOffset = 1e-4 * (index + 1);
    rc.clockDrift = 1e-9 * (index + 1);
    if (c.millisecondJumps) {
        // Drifts that cross the half millisecond two and four times.
        rc.millisecondJumps = true;
        rc.clockOffset = 3e-4 + 1e-4 * index;
        rc.clockDrift = 1e-6 * (index + 1);
    }
    if (c.noise) rc.noise = {0.3, 0.003, 0.0};
    if (c.gap && index == 1) rc.gaps.push_back({0, 600, 719});
    for (int k = 0; k < r.late; ++k) rc.unrecorded.push_back(k);
    for (int k = kEpochs - r.early; k < kEpochs; ++k) rc.unrecorded.push_back(k);
    return rc;
}

// ---------------------------------------------------------------- the job

struct Station {
    double xyz[3] = {0.0, 0.0, 0.0};
    int positions = 0;          // epoch records behind the position
    bool occupation = false;    // from a still occupation; else the file's mean
    std::string site;
};

// Mean of the file's positioned epochs over its whole span: the session's
// positions where it set them, else the single-point ones.
Station FileMean(PreProcFile& f)
{
    Station s;
    if (!f.HasPositions()) return s;
    const GpsTime first = f.GetFirstPositionTime();
    const GpsTime end = f.GetLastPositionTime() + 1.0;
    f.ComputeMeanPosition(first.GetWeek(), first.GetSecOfWeek(), end.GetWeek(), end.GetSecOfWeek(), false);
    s.xyz[0] = f.GetX(), s.xyz[1] = f.GetY(), s.xyz[2] = f.GetZ();
    s.positions = f.GetPositionCount();
    return s;
}

// The file's still occupation with the most epoch records; the file's mean
// when it has none.
Station StationOf(PreProcFile& f)
{
    Station s;
    int n = 0;
    if (f.Count() > 0) {
        for (bool more = f.FirstOccupation(1, false); more && n < kMaxOccupations; more = f.NextOccupation(1, false)) {
            ++n;
            if (f.IsMovingOccupation() != 0 || f.GetPositionCount() <= s.positions) continue;
            s.xyz[0] = f.GetX(), s.xyz[1] = f.GetY(), s.xyz[2] = f.GetZ();
            s.positions = f.GetPositionCount();
            s.occupation = true;
            s.site.assign(f.GetSiteName(), strnlen(f.GetSiteName(), 4));
        }
    }
    EXPECT_LT(n, kMaxOccupations);
    return s.occupation ? s : FileMean(f);
}

// Stations of the files in the order they were added; convergedAt takes the
// count of static epochs after which the adjustment held its stations.
std::vector<Station> RunJob(const std::vector<std::string>& paths, bool occupations, int* convergedAt = nullptr)
{
    PreProcJob job;
    for (const std::string& p : paths) EXPECT_GT(job.AddFile(p.c_str(), 0), 0) << p;
    EXPECT_EQ(job.Process(), 0);
    std::vector<Station> stations;
    for (bool more = job.FirstFile(); more && static_cast<int>(stations.size()) < kMaxFiles; more = job.NextFile()) {
        auto* f = dynamic_cast<PreProcFile*>(job.GetCurrentFile());
        if (f == nullptr) {
            ADD_FAILURE() << "no session file";
            stations.emplace_back();
            continue;
        }
        stations.push_back(occupations ? StationOf(*f) : FileMean(*f));
    }
    EXPECT_EQ(stations.size(), paths.size());
    if (convergedAt != nullptr) *convergedAt = PreProcJobTestAccess::ConvergedAtEpoch(job);
    return stations;
}

// ---------------------------------------------------------------- the test

struct VectorErrors {
    std::string name;
    double length = 0.0;
    Enu spp, adjusted;
    double adjustedEcef[3] = {0.0, 0.0, 0.0};
};

VectorErrors Compare(const Case& c, const sim::ReceiverSimulator& simulator, std::size_t i, std::size_t j,
                     const std::vector<Station>& spp, const std::vector<Station>& adjusted)
{
    const double* pi = simulator.Receiver(static_cast<int>(i)).position;
    const double* pj = simulator.Receiver(static_cast<int>(j)).position;
    double truth[3], sppError[3];
    VectorErrors v;
    v.name = std::string(c.receivers[i].site) + "-" + c.receivers[j].site;
    for (int k = 0; k < 3; ++k) {
        truth[k] = pj[k] - pi[k];
        sppError[k] = spp[j].xyz[k] - spp[i].xyz[k] - truth[k];
        v.adjustedEcef[k] = adjusted[j].xyz[k] - adjusted[i].xyz[k] - truth[k];
    }
    v.length = std::sqrt(Dot(truth, truth));
    const LocalFrame frame = FrameAt(pi);
    v.spp = Rotate(frame, sppError);
    v.adjusted = Rotate(frame, v.adjustedEcef);
    return v;
}

void Print(const Case& c, const VectorErrors& v, const Station& a, const Station& b)
{
    std::printf("StaticNetworkTruth %-24s %s %8.1f m  single-point mean dE %8.4f dN %8.4f dU %8.4f  "
                "adjusted dE %8.4f dN %8.4f dU %8.4f  (records %d/%d%s)\n",
                c.name, v.name.c_str(), v.length, v.spp.e, v.spp.n, v.spp.u, v.adjusted.e, v.adjusted.n, v.adjusted.u,
                a.positions, b.positions, a.occupation && b.occupation ? "" : ", file means");
}

// Receiver r's raw set, or, for a receiver in pieces, its piece-th part of
// the span (a logger restarted into a new file, same marker and serial).
bool WritePiece(const Case& c, const sim::ReceiverSimulator& simulator, const std::vector<sim::ReceiverConfig>& all,
                int r, int piece, const ScratchDir& dir, const std::string& name)
{
    const int pieces = c.receivers[static_cast<std::size_t>(r)].pieces;
    if (pieces == 1) return simulator.WriteRawSet(r, dir.Path(), name);
    sim::ReceiverConfig rc = all[static_cast<std::size_t>(r)];
    const int from = kEpochs * piece / pieces, to = kEpochs * (piece + 1) / pieces;
    for (int k = 0; k < kEpochs; ++k)
        if (k < from || k >= to) rc.unrecorded.push_back(k);
    const sim::ReceiverSimulator one(Sky(c), {rc});
    return one.WriteRawSet(0, dir.Path(), name);
}

// One case run through the job: each file alone for its single-point mean,
// then all together; the vectors' errors against the simulator's truth.
std::vector<VectorErrors> RunCase(const Case& c)
{
    const int n = static_cast<int>(c.receivers.size());
    std::vector<sim::ReceiverConfig> receivers;
    for (int r = 0; r < n; ++r) receivers.push_back(Configure(c, r));
    const sim::ReceiverSimulator simulator(Sky(c), receivers);
    for (int r = 0; r < n && c.millisecondJumps; ++r) {
        int jumps = 0;
        for (int k = 1; k < simulator.EpochCount(); ++k)
            jumps += std::fabs(simulator.Truth(r, k).clock - simulator.Truth(r, k - 1).clock) > 0.9e-3;
        EXPECT_GE(jumps, 2) << "receiver " << r;
    }

    ScratchDir dir;
    std::vector<std::string> paths;
    std::vector<int> receiverOf;   // per file
    for (int r = 0; r < n; ++r) {
        const Receiver& receiver = c.receivers[static_cast<std::size_t>(r)];
        for (int piece = 0; piece < receiver.pieces; ++piece) {
            // Names of a raw set's own length, by which it finds its ION-file.
            const std::string name = std::string(receiver.site) + "00" + static_cast<char>('1' + piece) + ".001";
            EXPECT_TRUE(WritePiece(c, simulator, receivers, r, piece, dir, name));
            // A sky without ionosphere broadcasts no model of one.
            if (!c.ionosphere) {
                EXPECT_EQ(std::remove(dir.File("ION" + name.substr(name.size() - 6)).c_str()), 0) << name;
            }
            paths.push_back(dir.File("B" + name));
            receiverOf.push_back(r);
        }
    }
    // Single-point means: a file alone makes no network, so its epochs keep
    // their single-point positions or their still stretch's mean of them.
    std::vector<Station> spp;
    for (const std::string& p : paths) spp.push_back(RunJob({p}, false).at(0));
    int convergedAt = -1;
    std::vector<Station> adjusted = RunJob(paths, true, &convergedAt);
    std::vector<VectorErrors> vectors;
    if (adjusted.size() != paths.size()) {
        ADD_FAILURE() << "files lost";
        return vectors;
    }
    // The pieces of one receiver are one station: the first stands for all.
    for (std::size_t f = 1; f < paths.size(); ++f) {
        if (receiverOf[f] != receiverOf[f - 1]) continue;
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(adjusted[f].xyz[k], adjusted[f - 1].xyz[k], 1e-4) << paths[f];
        EXPECT_EQ(adjusted[f].site, adjusted[f - 1].site) << paths[f];
        adjusted.erase(adjusted.begin() + static_cast<std::ptrdiff_t>(f));
        spp.erase(spp.begin() + static_cast<std::ptrdiff_t>(f));
        receiverOf.erase(receiverOf.begin() + static_cast<std::ptrdiff_t>(f));
        paths.erase(paths.begin() + static_cast<std::ptrdiff_t>(f));
        --f;
    }
    std::printf("StaticNetworkTruth %-24s stations held after static epoch %d (-1: never)\n", c.name, convergedAt);

    for (std::size_t i = 0; i < adjusted.size(); ++i) {
        EXPECT_TRUE(adjusted[i].occupation) << "file " << i << " has no still occupation";
        EXPECT_GT(spp[i].positions, 0) << "file " << i << " has no single-point position";
        for (int k = 0; k < 3; ++k) EXPECT_TRUE(std::isfinite(adjusted[i].xyz[k])) << "file " << i;
        for (std::size_t j = 0; j < i; ++j) {
            if (!adjusted[i].occupation || !adjusted[j].occupation) continue;
            EXPECT_NE(adjusted[i].site, adjusted[j].site) << "files " << j << " and " << i << " share a station";
        }
    }
    for (std::size_t i = 0; i < adjusted.size(); ++i) {
        for (std::size_t j = i + 1; j < adjusted.size(); ++j) {
            vectors.push_back(Compare(c, simulator, i, j, spp, adjusted));
            Print(c, vectors.back(), adjusted[i], adjusted[j]);
        }
    }
    return vectors;
}

class StaticNetworkTruth : public testing::TestWithParam<Case> {};

// Every network, also one read after GPS week 2048 with files that start
// late and end early, runs to its end and gives each file a station.
TEST_P(StaticNetworkTruth, NetworkRunsToTheEnd)
{
    const std::vector<VectorErrors> vectors = RunCase(GetParam());
    const std::size_t files = GetParam().receivers.size();
    EXPECT_EQ(vectors.size(), files * (files - 1) / 2);
}

// The vectors against their tolerances.
TEST_P(StaticNetworkTruth, VectorsMeetTheirTolerance)
{
    const Case& c = GetParam();
    for (const VectorErrors& v : RunCase(c)) {
        if (c.tolerance == Tolerance::CentimetrePerAxis) {
            for (int k = 0; k < 3; ++k) EXPECT_LT(std::fabs(v.adjustedEcef[k]), 0.01) << v.name << " axis " << k;
        } else {
            EXPECT_LT(v.adjusted.Horizontal(), 0.10) << v.name;
            EXPECT_LT(std::fabs(v.adjusted.u), 0.20) << v.name;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(StaticNetworkTruth, StaticNetworkTruth, testing::ValuesIn(Cases()),
                         [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

} // namespace

}  // namespace session_static_network_truth_tests
