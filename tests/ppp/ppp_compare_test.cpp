// The PPP smoothing pass: the epoch's state combined with the one the pass
// in the other direction kept, and compare.bin written and read back.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/text.h"
#include "passes/band_smoother.h"
#include "ppp/ppp_engine_fixture.h"
#include "records/compare_record_ppp.h"

namespace ppp_ppp_compare_tests {

namespace {

using namespace pppengine;

constexpr double kStart = 349200.0;
constexpr double kLambda1 = 299792458.0 / 1575.42e6;

struct Slot {
    EpochSolutionPpp current, other;
    CompareRecordPpp record;
};

std::vector<Slot> ReadCompareFile(const std::string& path, bool debug)
{
    std::ifstream in(path, std::ios::binary);
    const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
    const std::size_t size = debug ? kCompareSlotPppSize : kCompareRecordPppSize;
    EXPECT_EQ(bytes.size() % size, 0u);
    std::vector<Slot> slots;
    for (std::size_t at = 0; at + size <= bytes.size(); at += size) {
        Slot s;
        if (debug) {
            s.current = DecodeEpochSolutionPpp(&bytes[at]);
            s.other = DecodeEpochSolutionPpp(&bytes[at + kEpochSolutionPppSize]);
        }
        s.record = DecodeCompareRecordPpp(&bytes[at + size - kCompareRecordPppSize]);
        slots.push_back(s);
    }
    return slots;
}

std::vector<SolutionRecord> Delivered(PppEngine& engine)
{
    std::vector<SolutionRecord> out;
    SolutionRecord r;
    while (out.size() < 1000 && engine.GetNextSolution(&r)) out.push_back(r);
    return out;
}

double Distance3(const double a[3], const double b[3])
{
    return std::sqrt(std::pow(a[0] - b[0], 2) + std::pow(a[1] - b[1], 2) + std::pow(a[2] - b[2], 2));
}

// A two-pass run whose forward pass combines its states with the backward
// pass's into compare.bin.
std::unique_ptr<Engine> SmoothedRun(const SimulatedRover& rover, bool debug)
{
    auto e = std::make_unique<Engine>(
        Files{{"nep.ini", std::string("Whole Number of Runs : 2\nSave Updated State : 1, 2\n") +
                              "Smooth Solution by FP : 2\nAllow Debug Output : " + (debug ? "Y" : "N") + "\n"}});
    (*e)->SetInputFile(1, rover.path.c_str());
    EXPECT_EQ(e->Process(), 1) << debug;
    return e;
}

// The times the replay hands out, marks included.
std::vector<GpsTime> Replayed(PppEngine& engine)
{
    std::vector<GpsTime> times;
    if (!engine.ReplayCompareFile(false)) return times;
    for (; engine.HasMoreSolutions() && times.size() < 1000; engine.NextCompareSolution(false))
        times.push_back(engine.CurrentSolution().time);
    return times;
}

TEST(PppSmoothingPass, EveryEpochGetsOneCombinedRecordInTimeOrder)
{
    const int kEpochs = 12;
    const SimulatedRover rover(kStart, kEpochs);
    for (const bool debug : {false, true}) {
        const std::unique_ptr<Engine> run = SmoothedRun(rover, debug);
        Engine& e = *run;
        const std::vector<Slot> slots = ReadCompareFile(e.work.RunFile("compare.bin"), debug);
        ASSERT_EQ(static_cast<int>(slots.size()), kEpochs) << debug;
        ASSERT_EQ(e->CompareIndex().Count(), kEpochs);
        EXPECT_EQ(std::filesystem::exists(e.work.RunFile("compare1.dat")), debug);
        if (debug) {
            // One dump line per record: the time, both solutions, the
            // combination, and the status with the ambiguity count last.
            std::ifstream dump(e.work.RunFile("compare1.dat"));
            std::string line;
            int lines = 0;
            while (std::getline(dump, line)) {
                std::istringstream in(line);
                const std::vector<std::string> f{std::istream_iterator<std::string>(in), {}};
                ASSERT_EQ(f.size(), 61u) << line;
                const CompareRecordPpp& r = slots[static_cast<std::size_t>(lines)].record;
                EXPECT_EQ(f[0], text::Fixed(r.time.GetSecOfWeek(), 0, 2));
                EXPECT_EQ(f[59], "6");
                EXPECT_EQ(f[60], std::to_string(r.n1 + r.n2));
                ++lines;
            }
            EXPECT_EQ(lines, kEpochs);
        }
        int fused = 0;
        for (int i = 0; i < kEpochs; ++i) {
            const CompareRecordPpp& r = slots[static_cast<std::size_t>(i)].record;
            EXPECT_EQ(r.time, GpsTime(kWeek, kStart + 30.0 * i)) << i;
            EXPECT_EQ(e->CompareIndex().entries[static_cast<std::size_t>(i)].time, r.time);
            EXPECT_EQ(r.status, 6);
            if (r.fusedCount == 0 && r.statistic <= 0.0) continue;
            ++fused;
            if (!debug) continue;
            // Fusion adds information: the combined position variance is
            // no larger than either solution's.
            const Slot& s = slots[static_cast<std::size_t>(i)];
            ASSERT_TRUE(s.current.valid && s.other.valid) << i;
            const double trace = r.covariance[0] + r.covariance[3] + r.covariance[5];
            const double smaller = std::min(s.current.positionSigma, s.other.positionSigma);
            EXPECT_LE(trace, smaller * smaller * (1 + 1e-9)) << i;
            EXPECT_EQ(r.pdop, std::min(s.current.pdop, s.other.pdop));
        }
        EXPECT_GT(fused, kEpochs / 2) << debug;
    }
}

// With debug output the guard writes to delta.dat, per fusion, the
// difference of the two states it fuses: its position part is the other
// pass's position less this pass's, in L1 cycles ("%.2f").
TEST(PppSmoothingPass, DeltaFileHoldsTheStateDifferenceOfEachFusion)
{
    const SimulatedRover rover(kStart, 8);
    const std::unique_ptr<Engine> run = SmoothedRun(rover, true);
    const std::vector<Slot> slots = ReadCompareFile(run->work.RunFile("compare.bin"), true);
    ASSERT_EQ(slots.size(), 8u);
    std::ifstream delta(run->work.RunFile("delta.dat"));
    int fusions = 0;
    for (const Slot& s : slots) {
        // A fusion leaves its chi-square; an epoch standing alone -1, a
        // failed fusion 0.
        if (!(s.current.valid && s.other.valid && s.record.statistic > 0.0)) continue;
        ++fusions;
        std::string line;
        ASSERT_TRUE(std::getline(delta, line)) << fusions;
        std::istringstream in(line);
        const std::vector<double> d{std::istream_iterator<double>(in), {}};
        // The ambiguity states come first, the position after them.
        ASSERT_GE(d.size(), static_cast<std::size_t>(s.record.fusedCount) + 5);
        bool found = false;
        for (std::size_t i = static_cast<std::size_t>(s.record.fusedCount); i + 3 <= d.size() && !found; ++i) {
            found = true;
            for (std::size_t k = 0; k < 3; ++k)
                found = found && std::fabs(d[i + k] - (s.other.position[k] - s.current.position[k]) / kLambda1) <= 0.006;
        }
        EXPECT_TRUE(found) << line;
    }
    EXPECT_GT(fusions, 4);
    std::string more;
    EXPECT_FALSE(std::getline(delta, more)) << more;
}

// A first smoothing pass that runs back in time writes its records back in
// time; the next smoothing pass still finds each epoch's record and rewrites
// it with the combination of both passes.
TEST(PppSmoothingPass, RecordsWrittenBackInTimeAreRewrittenByTheNextSmoothingPass)
{
    const int kEpochs = 10;
    const SimulatedRover rover(kStart, kEpochs);
    Engine e(Files{{"nep.ini", "Whole Number of Runs : 2\nSave Updated State : 1, 2\n"
                               "Smooth Solution by FP : 1, 2\nAllow Debug Output : Y\n"}});
    e->SetInputFile(1, rover.path.c_str());
    ASSERT_EQ(e.Process(), 1);
    const EpochIndexList& index = e->CompareIndex();
    ASSERT_EQ(index.Count(), kEpochs);
    EXPECT_GT(index.entries.front().time, index.entries.back().time);
    const std::vector<Slot> slots = ReadCompareFile(e.work.RunFile("compare.bin"), true);
    ASSERT_EQ(static_cast<int>(slots.size()), kEpochs);
    int fused = 0;
    for (int i = 0; i < kEpochs; ++i) {
        const Slot& s = slots[static_cast<std::size_t>(i)];
        EXPECT_EQ(s.record.time, GpsTime(kWeek, kStart + 30.0 * (kEpochs - 1 - i))) << i;
        // Only the second pass has the other direction's state to pair with.
        if (s.current.valid && s.other.valid && s.record.statistic > 0.0) ++fused;
    }
    EXPECT_GT(fused, kEpochs / 2);
}

// A window between two epochs holds none: the first smoothing pass leaves
// compare.bin complete without a record, and the later smoothing pass has
// none to rewrite.  Even an epoch handed to its step writes nothing.
TEST(PppSmoothingPass, AnEmptyCompareIndexLeavesLaterPassesWithoutCompareOutput)
{
    const SimulatedRover rover(kStart, 4);
    Engine e(Files{{"nep.ini", "Whole Number of Runs : 3\nSave Updated State : 1, 2, 3\n"
                               "Smooth Solution by FP : 1, 3\n"}});
    e->SetInputFile(1, rover.path.c_str());
    e->SetStartTime(kWeek, kStart + 40.0);
    e->SetEndTime(kWeek, kStart + 50.0);
    EXPECT_EQ(e.Process(), 1);
    const char* file = nullptr;
    EXPECT_EQ(e->GetRunCause(&file), RunCause::kNoEpochs);
    const std::string compare = e.work.RunFile("compare.bin");
    EXPECT_EQ(e->CompareIndex().Count(), 0);
    EXPECT_EQ(std::filesystem::file_size(compare), 0u);
    SolutionRecord none;
    EXPECT_FALSE(e->GetNextSolution(&none));

    PppWorkspaceBinding binding(e->Workspace());
    OpenPassFilesOf(*e.engine, 2);
    EpochSolutionPpp solution;
    solution.valid = 1;
    solution.used[kPppCA] = 8;
    e->ProcessEpochSolution(solution, e->Workspace().Work(3), 2, false);
    EndPassFilesOf(*e.engine, 2);
    EXPECT_EQ(std::filesystem::file_size(compare), 0u);
    EXPECT_EQ(e->CompareIndex().Count(), 0);
}

TEST(PppReplay, HandsOutTheRecordsAndInterpolatesAtTimeMarks)
{
    const SimulatedRover rover(kStart, 8);
    const std::unique_ptr<Engine> run = SmoothedRun(rover, false);
    Engine& e = *run;
    const std::vector<Slot> slots = ReadCompareFile(e.work.RunFile("compare.bin"), false);
    ASSERT_EQ(slots.size(), 8u);
    std::vector<GpsTime> records;
    for (const Slot& s : slots) records.push_back(s.record.time);
    EXPECT_EQ(Replayed(*e.engine), records);

    // A mark 10 s after the third record, and one on the fifth.
    const GpsTime mark(kWeek, kStart + 70.0);
    e->AddTimeMark(mark);
    e->AddTimeMark(GpsTime(kWeek, kStart + 120.0));
    ASSERT_TRUE(e->ReplayCompareFile(false));
    int handed = 0;
    bool seen = false;
    for (; e->HasMoreSolutions(); e->NextCompareSolution(false), ++handed) {
        if (!e->AtTimeMark()) continue;
        const CompareRecordPpp& m = e->CurrentSolution();
        ASSERT_EQ(m.time, mark);
        seen = true;
        const CompareRecordPpp& a = slots[2].record;
        const CompareRecordPpp& b = slots[3].record;
        const double d1 = 10.0, d2 = 20.0;
        for (int i = 0; i < 3; ++i) {
            EXPECT_NEAR(m.position[i], (d2 * a.position[i] + d1 * b.position[i]) / (d1 + d2), 1e-9);
            const int c = i == 0 ? 0 : i == 1 ? 3 : 5;
            const double slope = (b.position[i] - a.position[i]) / (d1 + d2);
            EXPECT_NEAR(m.covariance[c],
                        (d2 * a.covariance[c] + d1 * b.covariance[c]) / (d1 + d2) + slope * slope * d1 * d1, 1e-12);
        }
        EXPECT_EQ(m.covariance[1], 0.0);
        EXPECT_EQ(m.status, 6);
        EXPECT_EQ(m.satellites, 0);
        EXPECT_EQ(m.pdop, 20.0);
    }
    EXPECT_TRUE(seen);
    // The mark on a record adds nothing.
    EXPECT_EQ(handed, 9);
}

// Records without a solution (a file the engine did not write itself) become
// time marks while the ring fills; later ones only while the marks stay
// within the last pass's filler epochs and the marks held before.
TEST(PppReplay, MarksFromTheFileStayWithinTheFillerEpochs)
{
    const SimulatedRover rover(kStart, 8);
    const std::unique_ptr<Engine> run = SmoothedRun(rover, false);
    Engine& e = *run;
    ASSERT_EQ(e->FillerEpochs(), 0);
    const std::string path = e.work.RunFile("compare.bin");
    {
        std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
        const char noSolution[4] = {3, 0, 0, 0};
        for (int i : {2, 6}) {
            f.seekp(i * static_cast<std::streamoff>(kCompareRecordPppSize) + 144);
            f.write(noSolution, 4);
        }
    }
    DeliverFinalSolutionsOf(*e.engine);
    // The record at 2 is met while the ring fills, the one at 6 after.
    EXPECT_EQ(e->timeMarks, std::vector<GpsTime>{GpsTime(kWeek, kStart + 60.0)});
}

TEST(PppReplay, ADamagedCompareFileEndsTheReplayWithTheSolutionsReadSoFar)
{
    const SimulatedRover rover(kStart, 8);
    struct Case {
        bool writtenWithDebug;
        std::uintmax_t keepBytes;  // 0: all
        std::size_t whole;         // records still whole
    } cases[] = {
        {false, 5 * 280 + 100, 5},  // cut short
        {true, 3 * 568 + 300, 3},
        {true, 0, 0},   // read as 280-byte records
        {false, 0, 0},  // read as 568-byte records
    };
    for (const Case& c : cases) {
        const std::unique_ptr<Engine> run = SmoothedRun(rover, c.writtenWithDebug);
        Engine& e = *run;
        const std::string path = e.work.RunFile("compare.bin");
        const std::vector<Slot> slots = ReadCompareFile(path, c.writtenWithDebug);
        ASSERT_EQ(slots.size(), 8u);
        if (c.keepBytes > 0)
            std::filesystem::resize_file(path, c.keepBytes);
        else
            e->settings.solver.debugOutput = c.writtenWithDebug ? 0 : 1;
        const std::vector<GpsTime> times = Replayed(*e.engine);
        // Only records that are really there are handed out.
        ASSERT_LE(times.size(), c.whole) << c.keepBytes;
        if (c.keepBytes > 0) {
            EXPECT_EQ(times.size(), c.whole);
        }
        for (std::size_t i = 0; i < times.size(); ++i) EXPECT_EQ(times[i], slots[i].record.time);
    }
}

// The run keeps the debug switch it started with: an option set edited
// after it changes neither how compare.bin is read back nor which scratch
// files the end of the run leaves.
TEST(PppReplay, AnOptionSetEditedAfterTheRunReachesNeitherTheReplayNorTheScratchFiles)
{
    const SimulatedRover rover(kStart, 8);
    for (const bool debug : {false, true}) {
        const std::unique_ptr<Engine> run = SmoothedRun(rover, debug);
        Engine& e = *run;
        e->dataIn.allowDebugOutput = debug ? 'N' : 'Y';
        EXPECT_EQ(Replayed(*e.engine).size(), 8u) << debug;
        EXPECT_EQ(e->Terminate(), 1);
        EXPECT_EQ(std::filesystem::exists(e.work.RunFile("compare.bin")), debug);
    }
}

// A sequence that cannot be read to its end is not smoothed: what is read
// of it is delivered with the records' own positions and covariances.
TEST(PppDelivery, ADamagedCompareFileIsNotSmoothed)
{
    const SimulatedRover rover(kStart, 8);
    const std::unique_ptr<Engine> run = SmoothedRun(rover, false);
    Engine& e = *run;
    const std::string path = e.work.RunFile("compare.bin");
    const std::vector<Slot> slots = ReadCompareFile(path, false);
    ASSERT_EQ(slots.size(), 8u);
    std::filesystem::resize_file(path, 5 * kCompareRecordPppSize + 100);
    testsupport::DiagCapture quiet;
    DeliverFinalSolutionsOf(*e.engine);
    ASSERT_TRUE(e->ReplayCompareFile(false));
    const std::vector<SolutionRecord> out = Delivered(*e.engine);
    ASSERT_EQ(out.size(), 5u);
    for (std::size_t i = 0; i < out.size(); ++i) {
        const CompareRecordPpp& r = slots[i].record;
        for (int k = 0; k < 3; ++k) {
            const int c = k == 0 ? 0 : k == 1 ? 3 : 5;
            EXPECT_NEAR(out[i].roverMark[k], r.position[k], 1e-6) << i;
            EXPECT_NEAR(out[i].baselineSigma[k], 3 * std::sqrt(r.covariance[c]) + 0.03, 1e-9) << i;
        }
    }
}

TEST(PppDelivery, EveryRecordIsHandedOutNotFixedWithTheFloatMargin)
{
    const SimulatedRover rover(kStart, 12);
    const std::unique_ptr<Engine> run = SmoothedRun(rover, false);
    const std::vector<SolutionRecord> out = Delivered(*run->engine);
    ASSERT_EQ(out.size(), 12u);
    for (std::size_t i = 0; i < out.size(); ++i) {
        const SolutionRecord& s = out[i];
        EXPECT_DOUBLE_EQ(s.secondsOfWeek, kStart + 30.0 * static_cast<double>(i));
        EXPECT_EQ(s.status, 6);
        EXPECT_EQ(s.fixed, 0);
        EXPECT_EQ(s.averagedEpochs, 0);
        for (double sigma : s.baselineSigma) EXPECT_GT(sigma, 0.03);
        EXPECT_LT(Distance3(s.roverMark, testsupport::kStation), 1.0) << i;
    }
    SolutionRecord none;
    EXPECT_FALSE((*run)->GetNextSolution(&none));
}

TEST(PppDelivery, AStaticOccupationIsAveragedIntoOneSolution)
{
    const SimulatedRover rover(kStart, 12);
    auto e = std::make_unique<Engine>(Files{{"nep.ini", "Whole Number of Runs : 2\nSave Updated State : 1, 2\n"
                                                        "Smooth Solution by FP : 2\n"}});
    (*e)->SetInputFile(1, rover.path.c_str());
    TimeTaggedRecord occupation;
    occupation.time = GpsTime(kWeek, kStart);
    occupation.flag = 0;
    (*e)->AddOccupation(1, &occupation);
    ASSERT_EQ(e->Process(), 1);
    const std::vector<SolutionRecord> out = Delivered(*e->engine);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].averagedEpochs, 12);
    EXPECT_DOUBLE_EQ(out[0].averagedSpan, 330.0);
    EXPECT_DOUBLE_EQ(out[0].secondsOfWeek, kStart + 165.0);
    EXPECT_EQ(out[0].status, 6);
    EXPECT_LT(Distance3(out[0].roverMark, testsupport::kStation), 1.0);
}

// The trajectory smoothing reaches every delivered solution, the one at a
// time mark included, by its place in the delivery.
TEST(PppDelivery, EachSolutionTakesItsOwnSmoothingCorrection)
{
    const SimulatedRover rover(kStart, 8);
    auto e = std::make_unique<Engine>(Files{{"nep.ini", "Whole Number of Runs : 2\nSave Updated State : 1, 2\n"
                                                        "Smooth Solution by FP : 2\n"}});
    (*e)->SetInputFile(1, rover.path.c_str());
    const double markAt = kStart + 100.0;  // between the fourth and fifth records
    (*e)->AddTimeMark(GpsTime(kWeek, markAt));
    ASSERT_EQ(e->Process(), 1);
    const std::vector<Slot> slots = ReadCompareFile(e->work.RunFile("compare.bin"), false);
    ASSERT_EQ(slots.size(), 8u);

    // The delivery sequence: the records, with the mark's solution
    // interpolated between the fourth and fifth.
    struct Input {
        double t;
        BandSmoother::Vec3 p;
        BandSmoother::Cov6 c;
        bool mark;
    };
    std::vector<Input> sequence;
    for (std::size_t i = 0; i < slots.size(); ++i) {
        const CompareRecordPpp& r = slots[i].record;
        Input in{r.time.GetSecOfWeek(), {r.position[0], r.position[1], r.position[2]}, {}, false};
        std::copy(r.covariance, r.covariance + 6, in.c.begin());
        sequence.push_back(in);
        if (i != 3) continue;
        const CompareRecordPpp& b = slots[4].record;
        const double d1 = 10.0, d2 = 20.0;
        Input m{markAt, {}, {}, true};
        for (int k = 0; k < 3; ++k) {
            m.p[static_cast<std::size_t>(k)] = (d2 * r.position[k] + d1 * b.position[k]) / (d1 + d2);
            const int c = k == 0 ? 0 : k == 1 ? 3 : 5;
            const double slope = (b.position[k] - r.position[k]) / (d1 + d2);
            m.c[static_cast<std::size_t>(c)] = (d2 * r.covariance[c] + d1 * b.covariance[c]) / (d1 + d2) +
                                              slope * slope * d1 * d1;
        }
        sequence.push_back(m);
    }
    BandSmoother smoother;
    for (const Input& in : sequence) smoother.Add(in.t, in.p, in.c);
    smoother.Finish();

    const std::vector<SolutionRecord> out = Delivered(*e->engine);
    ASSERT_EQ(out.size(), sequence.size());
    for (std::size_t i = 0; i < out.size(); ++i) {
        EXPECT_DOUBLE_EQ(out[i].secondsOfWeek, sequence[i].t) << i;
        const BandSmoother::Vec3 d = smoother.Correction(i);
        const BandSmoother::Cov6 c = smoother.Covariance(i);
        const double var[3] = {c[0], c[3], c[5]};
        for (std::size_t k = 0; k < 3; ++k) {
            // No antenna is given: the mark is the phase centre.
            EXPECT_NEAR(out[i].roverMark[k], sequence[i].p[k] - d[k], 1e-6) << i;
            EXPECT_NEAR(out[i].baselineSigma[k], 3 * std::sqrt(var[k]) + (sequence[i].mark ? 0.0 : 0.03), 1e-9) << i;
        }
    }
}

// A backward pass that smooths itself writes its records back in time; they
// are delivered forward in time, and a time mark between two of them is
// interpolated as in a forward run.
TEST(PppDelivery, AOnePassBackwardRunDeliversItsEpochsForwardInTime)
{
    const SimulatedRover rover(kStart, 6);
    Engine e(Files{{"nep.ini", "Whole Number of Runs : 1\nSave Projected State : 1\nSmooth Solution by FP : 1\n"}});
    e->SetInputFile(1, rover.path.c_str());
    const double markAt = kStart + 40.0;  // between the second and third epochs
    e->AddTimeMark(GpsTime(kWeek, markAt));
    ASSERT_EQ(e.Process(), 1);
    std::vector<Slot> slots = ReadCompareFile(e.work.RunFile("compare.bin"), false);
    ASSERT_EQ(slots.size(), 6u);
    EXPECT_EQ(slots.front().record.time, GpsTime(kWeek, kStart + 150.0));  // written back in time
    std::reverse(slots.begin(), slots.end());

    const std::vector<SolutionRecord> out = Delivered(*e.engine);
    const std::vector<double> expected = {kStart, kStart + 30.0, markAt, kStart + 60.0, kStart + 90.0,
                                          kStart + 120.0, kStart + 150.0};
    ASSERT_EQ(out.size(), expected.size());
    for (std::size_t i = 0; i < out.size(); ++i) EXPECT_DOUBLE_EQ(out[i].secondsOfWeek, expected[i]) << i;

    // The mark's solution before smoothing: 10 s after the second record,
    // 20 s before the third.
    ASSERT_TRUE(e->ReplayCompareFile(false));
    for (; e->HasMoreSolutions() && !e->AtTimeMark(); e->NextCompareSolution(false)) {}
    ASSERT_TRUE(e->HasMoreSolutions());
    const CompareRecordPpp& m = e->CurrentSolution();
    const CompareRecordPpp& a = slots[1].record;
    const CompareRecordPpp& b = slots[2].record;
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(m.position[i], (20.0 * a.position[i] + 10.0 * b.position[i]) / 30.0, 1e-9);
}

TEST(PppDelivery, ARunWithoutCompareRecordsDeliversNothing)
{
    const SimulatedRover rover(kStart, 6);
    Engine e(Files{{"nep.ini", "Whole Number of Runs : 2\nSave Updated State : 1, 2\n"}});
    e->SetInputFile(1, rover.path.c_str());
    ASSERT_EQ(e.Process(), 1);
    SolutionRecord none;
    EXPECT_FALSE(e->GetNextSolution(&none));
}

}  // namespace

}  // namespace ppp_ppp_compare_tests
