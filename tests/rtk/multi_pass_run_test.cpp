// Whole runs of several passes as a host makes them, checked against the
// truth: the reference two-pass run on the simulated 2 km pair of the test
// data, and a four-pass run with the ambiguity structure and the segments on
// receiver-simulator data with cycle slips and a data gap.  compare.bin is
// decoded here from its record layout, not by the engine's reader.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "nep/gps_processor.h"
#include "nep/nep.h"
#include "nep/time_tagged_record.h"
#include "support/engine_run_setup.h"
#include "support/raw_set_builder.h"
#include "support/receiver_simulator.h"
#include "support/rtk_pair_source.h"
#include "support/rtk_sim_truth.h"
#include "support/test_support.h"

namespace rtk_multi_pass_run_tests {

namespace {

namespace fs = std::filesystem;
using testsupport::FieldAt;
using testsupport::ScratchDir;

// compare.bin with debug output on: each 336-byte record is preceded by the
// epoch's current and stored 144-byte epoch solutions.
constexpr std::size_t kSolutionBytes = 144;
constexpr std::size_t kDebugBytes = 2 * kSolutionBytes;
constexpr std::size_t kRecordBytes = 336;
constexpr std::size_t kDebugRecordBytes = kDebugBytes + kRecordBytes;
static_assert(kDebugRecordBytes == 624);

struct EpochPart {
    bool valid = false;
    int solutionType = 0;
    uint32_t ms = 0;
};

struct CompareEntry {
    int week = 0;
    double sow = 0.0;
    double position[3] = {0, 0, 0};  // m, after the fixing attempt
    int status = -1;
    int fixedL1 = 0, fixedL2 = 0;
    EpochPart current, stored;
};

EpochPart DecodeEpochPart(const std::vector<uint8_t>& b, std::size_t at)
{
    EpochPart p;
    p.valid = b[at] != 0;
    p.solutionType = FieldAt<int32_t>(b, at + 12);
    p.ms = FieldAt<uint32_t>(b, at + 16);
    return p;
}

// The records of compare.bin; false when the file is not a whole number of
// records.
bool DecodeCompareFile(const std::vector<uint8_t>& bytes, std::vector<CompareEntry>* out)
{
    out->clear();
    if (bytes.empty() || bytes.size() % kDebugRecordBytes != 0) return false;
    for (std::size_t at = 0; at < bytes.size(); at += kDebugRecordBytes) {
        CompareEntry e;
        e.current = DecodeEpochPart(bytes, at);
        e.stored = DecodeEpochPart(bytes, at + kSolutionBytes);
        const std::size_t r = at + kDebugBytes;
        e.week = FieldAt<int32_t>(bytes, r);
        e.sow = FieldAt<double>(bytes, r + 8);
        for (int k = 0; k < 3; ++k) e.position[k] = FieldAt<double>(bytes, r + 104 + 8 * static_cast<std::size_t>(k));
        e.fixedL1 = FieldAt<int32_t>(bytes, r + 180);
        e.fixedL2 = FieldAt<int32_t>(bytes, r + 184);
        e.status = FieldAt<int32_t>(bytes, r + 200);
        out->push_back(e);
    }
    return true;
}

double Distance(const double a[3], const double b[3])
{
    return std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) + (a[2] - b[2]) * (a[2] - b[2]));
}

using HostRun = testsupport::HostedRun;

struct HostOutcome {
    unsigned result = 0;
    std::vector<SolutionRecord> solutions;
    std::vector<uint8_t> compare;  // compare.bin after the run
};

// A hosted run: the thread procedure, compare.bin, the delivered solutions;
// the engine is deleted before this returns.
HostOutcome RunHost(const HostRun& s)
{
    HostOutcome out;
    void* object = testsupport::CreateHostedEngine(s);
    if (object == nullptr) return out;
    GPSProcessor* engine = AsGPSProcessor(object);
    out.result = DGPSProcessThreadProc(object);
    char run[4096] = "";
    NepGetRunFolder(object, run, sizeof run);
    out.compare = testsupport::ReadBytes(std::string(run) + "/compare.bin");
    SolutionRecord r{};
    // A run never delivers more solutions than it has epochs.
    for (int guard = 0; guard < 100000 && engine->GetNextSolution(&r); ++guard) out.solutions.push_back(r);
    NepDeleteObject(NEP_DGPS_PROCESSOR, object);
    return out;
}

// The status column of a pass's compare dump (the next-to-last number of a
// line), counted.
std::map<int, int> DumpStatuses(const std::string& path)
{
    std::map<int, int> h;
    for (const std::string& line : testsupport::ReadLines(path)) {
        std::istringstream in(line);
        std::vector<std::string> words;
        for (std::string w; in >> w;) words.push_back(w);
        if (words.size() >= 2) ++h[std::stoi(words[words.size() - 2])];
    }
    return h;
}

std::string Histogram(const std::map<int, int>& h)
{
    std::string s;
    for (const auto& [status, count] : h) s += " " + std::to_string(status) + ":" + std::to_string(count);
    return s;
}

// ---- the simulated 2 km pair with the reference set --------------------

struct SimPairRawSets {
    ScratchDir dir;
    std::string base, rover;
    SimPairRawSets()
    {
        const std::string nav = testsupport::DataFile("rtk_sim_nav.23n");
        base = testsupport::ConvertRinexToRawSet(testsupport::DataFile("rtk_sim_base_10h00.obs"), nav,
                                                 dir.File("base"));
        rover = testsupport::ConvertRinexToRawSet(testsupport::DataFile("rtk_sim_rover_static_10h00.obs"), nav,
                                                  dir.File("rover"));
    }
};

TEST(MultiPassRun, ReferenceRunKeepsFixedRecordsAtTheTruthAndRepeats)
{
    using namespace testsupport::rtksim;
    SimPairRawSets sets;
    ASSERT_NE(sets.base, "");
    ASSERT_NE(sets.rover, "");
    ScratchDir ini, first, second;
    ASSERT_TRUE(testsupport::WriteReferenceIni(ini.Path(), {{"Allow Debug Output", "Y"}}));
    const double truth[3] = {kRoverTruth[0] - kBaseTruth[0], kRoverTruth[1] - kBaseTruth[1],
                             kRoverTruth[2] - kBaseTruth[2]};
    // 2023-01-08 10:00:00 to 10:02:00 GPS time at 1 s.
    const GpsTime start = testsupport::DateAsGps(2023, 1, 8, 10, 0, 0.0);
    constexpr int kEpochs = 121;

    const HostOutcome a = RunHost({ini.Path(), first.Path(), sets.base, sets.rover, kBaseTruth, false});
    ASSERT_EQ(a.result, 1u);
    std::vector<CompareEntry> records;
    ASSERT_TRUE(DecodeCompareFile(a.compare, &records)) << a.compare.size() << " bytes";
    ASSERT_EQ(records.size(), static_cast<std::size_t>(kEpochs));

    std::map<int, int> statuses;
    int fixed = 0;
    double worst = 0.0;
    for (std::size_t k = 0; k < records.size(); ++k) {
        const CompareEntry& e = records[k];
        SCOPED_TRACE(e.sow);
        // The smoothing pass runs forward over every epoch.
        EXPECT_EQ(e.week, start.GetWeek());
        EXPECT_DOUBLE_EQ(e.sow, start.GetSecOfWeek() + static_cast<double>(k));
        if (e.current.valid) {
            EXPECT_EQ(e.current.ms, static_cast<uint32_t>(std::lround(e.sow * 1000)));
        }
        if (e.stored.valid) {
            EXPECT_EQ(e.stored.ms, static_cast<uint32_t>(std::lround(e.sow * 1000)));
        }
        ++statuses[e.status];
        if (e.status != 0) continue;
        // Without segments a record is fixed when a solution of its epoch is.
        EXPECT_TRUE((e.current.valid && e.current.solutionType == 4) || (e.stored.valid && e.stored.solutionType == 4));
        ++fixed;
        const double error = Distance(e.position, truth);
        worst = std::max(worst, error);
        EXPECT_LE(error, 0.01);
    }
    // The peer program fixes every epoch of this pair.
    EXPECT_GE(fixed, kEpochs * 9 / 10);
    std::printf("reference run on the simulated pair: %d of %d compare records fixed, worst 3-D error %.4f m, "
                "statuses%s\n",
                fixed, kEpochs, worst, Histogram(statuses).c_str());

    const HostOutcome b = RunHost({ini.Path(), second.Path(), sets.base, sets.rover, kBaseTruth, false});
    ASSERT_EQ(b.result, 1u);
    EXPECT_TRUE(a.compare == b.compare) << "compare.bin differs between two runs";
}

// ---- four passes with the structure and the segments -------------------

// The four-pass run: the structure formed by the first (backward) pass is
// used on the raw data of the second and fourth and initialises the third
// and fourth; segments are formed and used; the second and fourth passes
// smooth.  Every pass keeps its updated states, so that each smoothing pass
// starts from the backward pass before it.
const std::vector<std::pair<std::string, std::string>> kFourPasses = {
    {"Whole Number of Runs", "4"},      {"Form AS", "1"},
    {"Use AS for RawData", "2 4"},      {"Init from AS", "3 4"},
    {"Form Segment", "Y"},              {"USE Segment ", "Y"},
    {"Smooth Solution by FP", "2 4"},   {"Save Updated State", "1 2 3 4"},
    {"Allow Debug Output", "Y"},        {"Use P2 slot", "Y"}};

struct FourPassFigures {
    std::size_t records = 0;
    std::map<int, int> statuses;
    int fixed = 0;                 // records of status 0
    int deliveredFixed = 0, delivered = 0;
    double worstFixed = 0.0;       // m, records of status 0
    double worstCounted = 0.0;     // m, records the delivery counts as fixed (status 0 or 1)
    double worstDelivered = 0.0;   // m, delivered fixed solutions
};

// Runs the four passes and checks every status-0 record of compare.bin;
// with checkDelivery also every delivered fixed solution.
void RunFourPasses(const testsupport::SlipScenario& data, bool kinematic, bool checkDelivery, FourPassFigures* f)
{
    const double truth[3] = {data.roverPos[0] - data.basePos[0], data.roverPos[1] - data.basePos[1],
                             data.roverPos[2] - data.basePos[2]};
    ScratchDir ini, work;
    ASSERT_TRUE(testsupport::WriteReferenceIni(ini.Path(), kFourPasses));
    const HostOutcome run = RunHost({ini.Path(), work.Path(), data.base, data.rover, data.basePos, kinematic});
    ASSERT_EQ(run.result, 1u);
    std::vector<CompareEntry> records;
    ASSERT_TRUE(DecodeCompareFile(run.compare, &records)) << run.compare.size() << " bytes";
    f->records = records.size();
    // One record an epoch, the gap's epochs included.
    EXPECT_EQ(records.size(), static_cast<std::size_t>(data.epochs));
    for (const CompareEntry& e : records) {
        ++f->statuses[e.status];
        if (e.status > 1) continue;
        const double error = Distance(e.position, truth);
        f->worstCounted = std::max(f->worstCounted, error);
        if (e.status != 0) continue;
        ++f->fixed;
        f->worstFixed = std::max(f->worstFixed, error);
        EXPECT_LE(error, 0.01) << e.sow;
    }
    for (const SolutionRecord& s : run.solutions) {
        ++f->delivered;
        if (s.fixed == 0) continue;
        ++f->deliveredFixed;
        const double error = Distance(s.baseline, truth);
        f->worstDelivered = std::max(f->worstDelivered, error);
        if (checkDelivery) {
            EXPECT_LE(error, 0.01) << s.secondsOfWeek;
        }
    }
    std::printf("four passes (%s rover): compare.bin %zu records, %d of status 0, worst %.4f m (status 0 or 1: "
                "%.4f m), statuses%s; second pass%s; fourth pass%s; delivered %d, %d fixed, worst %.4f m\n",
                kinematic ? "kinematic" : "static", f->records, f->fixed, f->worstFixed, f->worstCounted,
                Histogram(f->statuses).c_str(), Histogram(DumpStatuses(work.RunFile("compare1.dat"))).c_str(),
                Histogram(DumpStatuses(work.RunFile("compare3.dat"))).c_str(), f->delivered, f->deliveredFixed,
                f->worstDelivered);
}

TEST(MultiPassRun, FourPassesOnAStaticRoverStayAtTheTruth)
{
    testsupport::SlipScenario data;
    ASSERT_TRUE(testsupport::MakeSlipScenario(&data));
    FourPassFigures f;
    RunFourPasses(data, false, true, &f);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_GT(f.fixed, data.epochs / 2);
    // The static occupation is delivered as one fixed solution.
    EXPECT_EQ(f.delivered, 1);
    EXPECT_EQ(f.deliveredFixed, 1);
}

TEST(MultiPassRun, FourPassesOnAKinematicRoverStayAtTheTruth)
{
    testsupport::SlipScenario data;
    ASSERT_TRUE(testsupport::MakeSlipScenario(&data));
    FourPassFigures f;
    RunFourPasses(data, true, true, &f);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_GT(f.fixed, data.epochs / 2);
    // One solution an epoch: those of the gap are interpolated at its marks.
    EXPECT_EQ(f.delivered, data.epochs);
    EXPECT_GT(f.deliveredFixed, 0);
}

// The last pass steps over the fixed stretches of the one before; the
// segment list it leaves must still hold them, or the delivery hands those
// fixed epochs out as not fixed.
TEST(MultiPassRun, FourPassesDeliverTheFixedEpochsOfAKinematicRoverFixed)
{
    testsupport::SlipScenario data;
    ASSERT_TRUE(testsupport::MakeSlipScenario(&data));
    FourPassFigures f;
    RunFourPasses(data, true, true, &f);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_GE(f.deliveredFixed, f.fixed * 9 / 10);
}

} // namespace

}  // namespace rtk_multi_pass_run_tests
