/*
 * Checks what DGPSProcessor::FinishSmoothingPass leaves behind when a pass ends: the finished
 * segment list, the rover occupations, the debug dumps and the check of the compare list against
 * its file. The tests write a nep.ini, build a processor on scratch folders, open the files of a
 * pass, and then fill the public state by hand in place of processing real epochs. Opening comes
 * first because the compare records and the end of the pass use those files. Text dumps are read
 * back after CloseRunFiles, so that buffered output has reached the disk.
 */
#include "rtk/dgps_processor.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "support/engine_run_setup.h"
#include "support/test_support.h"

namespace rtk_pass_end_tests {

namespace {

using testsupport::OpenPassFilesOf;
using testsupport::ScratchDir;

constexpr int kWeek = 2150;

// Reads in binary so that line ends are compared exactly as written. A file that cannot be opened
// gives an empty string, so a missing dump shows up as a text mismatch.
std::string ReadText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The scratch folders are declared before the processor, so they are destroyed after it and
// outlive the files it may still hold open.
struct Engine {
    ScratchDir ini, work;
    std::unique_ptr<DGPSProcessor> p;
    explicit Engine(const std::string& nepIni)
    {
        // The unnamed stream is closed at the end of this statement, so the settings are on disk
        // before the processor is constructed.
        std::ofstream(ini.File("nep.ini")) << nepIni;
        testsupport::DiagCapture quiet;
        p = std::make_unique<DGPSProcessor>(EngineFolders{ini.Path(), work.Path()});
        p->Data().direction = false;
    }
};

SolutionSegment Segment(double start, double end, int state)
{
    SolutionSegment s;
    s.start = GpsTime(kWeek, start);
    s.end = GpsTime(kWeek, end);
    s.state = state;
    return s;
}

// Times are seconds of week kWeek, and the state uses the codes of SolutionSegment, where 3 is no
// solution.
struct Span {
    double start, end;
    int state;
};

struct StabilityCase {
    const char* name;
    std::vector<Span> listed;    // the pass's segments before the end
    Span open;                   // the open segment
    std::vector<Span> previous;  // the finished list of the pass before
    std::vector<Span> finished;  // what the pass hands on
};

class FinishPassStability : public ::testing::TestWithParam<StabilityCase> {};

TEST_P(FinishPassStability, OpenSegmentIsFiledWithItsStableState)
{
    const StabilityCase& c = GetParam();
    Engine e("Smooth Solution by FP : 1\nWhole Number of Runs : 1\nForm Segment : Y\n");
    DGPSProcessor& p = *e.p;
    OpenPassFilesOf(p, 0);
    // Listed segments go straight into the book, so their states reach the end of the pass exactly
    // as the case gives them.
    for (const Span& s : c.listed) p.segmentBook.segments.push_back(Segment(s.start, s.end, s.state));
    for (const Span& s : c.previous) p.segmentBook.finished.push_back(Segment(s.start, s.end, s.state));
    p.segmentBook.current = Segment(c.open.start, c.open.end, c.open.state);

    ASSERT_TRUE(p.FinishSmoothingPass(0));
    // The sizes must agree before the loop, since it indexes both lists with the same k.
    ASSERT_EQ(p.segmentBook.finished.size(), c.finished.size());
    for (std::size_t k = 0; k < c.finished.size(); ++k) {
        SCOPED_TRACE(k);
        const SolutionSegment& s = p.segmentBook.finished[k];
        EXPECT_EQ(s.state, c.finished[k].state);
        EXPECT_DOUBLE_EQ(s.start.GetSecOfWeek(), c.finished[k].start);
        EXPECT_DOUBLE_EQ(s.end.GetSecOfWeek(), c.finished[k].end);
        // Holds apart from the table: a segment without a solution must not reach the finished
        // list, even if a case were to list one by mistake.
        EXPECT_NE(s.state, 3);
    }
    // The next pass starts a new list from a segment of no solution.
    EXPECT_TRUE(p.segmentBook.segments.empty());
    EXPECT_EQ(p.segmentBook.current.state, 3);
    EXPECT_TRUE(p.replaying);
}

// A fixed segment (0) of 20 s is filed as 6 while one of 40 s stays 0, so the length limit lies
// between them. Time since the last float (2) matters as well. With the float ending at 50, a 15 s
// segment ending at 125 becomes 1. One ending at 75 becomes 6 and takes the segment from 51 to 60
// with it, giving a single entry from 51 to 75. An empty pass whose open segment has state 3 keeps
// the previous finished list.
INSTANTIATE_TEST_SUITE_P(
    PassEnd, FinishPassStability,
    ::testing::Values(
        StabilityCase{"ShortFixedWithEmptyList", {}, {100, 120, 0}, {}, {{100, 120, 6}}},
        StabilityCase{"LongFixedStaysFixed", {}, {100, 140, 0}, {}, {{100, 140, 0}}},
        StabilityCase{"ShortAfterAFloatSegment", {{0, 50, 2}}, {60, 80, 0}, {}, {{0, 50, 2}, {60, 80, 6}}},
        StabilityCase{"ShortLongAfterTheLastFloat",
                      {{0, 50, 2}, {51, 100, 0}},
                      {110, 125, 0},
                      {},
                      {{0, 50, 2}, {51, 100, 0}, {110, 125, 1}}},
        StabilityCase{"ShortSoonAfterTheLastFloatRelabelsTheRest",
                      {{0, 50, 2}, {51, 60, 1}},
                      {65, 75, 0},
                      {},
                      {{0, 50, 2}, {51, 75, 6}}},
        StabilityCase{"NoSolutionStatesAreLeftOut",
                      {{0, 50, 3}, {51, 100, 2}, {101, 110, 3}},
                      {111, 200, 0},
                      {},
                      {{51, 100, 2}, {111, 200, 0}}},
        StabilityCase{"EmptyPassTakesTheOnlyFinishedSegment", {}, {0, 0, 3}, {{10, 90, 2}}, {{10, 90, 2}}}),
    [](const auto& info) { return std::string(info.param.name); });

// The pass is a zero-based index, while passes is the length of the run, so pass 1 is the second
// one.
struct OccupationCase {
    const char* name;
    int passes;
    char useSegment;
    unsigned pass;
    bool expected;
};

class StaticOccupations : public ::testing::TestWithParam<OccupationCase> {};

// Periods: a 120-epoch static period, a 59-epoch one and a last one still
// open.  Only the first becomes an occupation, with its end as a kinematic
// record, and only after pass 1 of a segment run of 4 passes or more.
TEST_P(StaticOccupations, LongPeriodsBecomeOccupations)
{
    const OccupationCase& c = GetParam();
    Engine e("Smooth Solution by FP : 1,2,3,4,5\nForm Segment : Y\nUse adaptive static detection : Y\n"
             "Whole Number of Runs : " +
             std::to_string(c.passes) + "\nUSE Segment : " + c.useSegment + "\n");
    DGPSProcessor& p = *e.p;
    // Proves that the ini text was taken. Without this, a case that expects no occupations could
    // succeed merely because its setting was never read.
    ASSERT_EQ(p.nepIni.useSegment, c.useSegment);
    p.settings.passes.passCount = c.passes;
    // Even passes get true and odd ones false, so both pass numbers used by the cases, 1 and 3,
    // run with the same direction.
    p.Data().direction = c.pass % 2 == 0;
    OpenPassFilesOf(p, c.pass);
    // The one occupation present beforehand, kinematic (flag 1) from time 0. The engine's static
    // occupation is expected to take over its antenna height of 1.25.
    TimeTaggedRecord host;
    host.time = GpsTime(kWeek, 0.0);
    host.flag = 1;
    host.antennaHeight = 1.25;
    p.AddOccupation(1, &host);

    // No end is set for a period. Where one stops follows from the start of the period after it.
    const auto period = [](double start, uint8_t moving, int count) {
        StaticPeriod s;
        s.start = GpsTime(kWeek, start);
        s.moving = moving;
        s.count = count;
        return s;
    };
    // Moving and static periods alternate. The static one from 100 has 120 epochs and is followed
    // by movement at 220, which is where the kinematic record is expected. The one from 300 has 59
    // epochs and yields nothing.
    p.staticPeriods.periods = {period(0, 1, 0),   period(100, 0, 120), period(220, 1, 0),
                               period(300, 0, 59), period(359, 1, 0),   period(500, 0, 3)};
    // Matches the third epoch of the open period: 500, 501, 502.
    p.lastStaticDetection = GpsTime(kWeek, 502.0);
    p.segmentBook.current = Segment(400, 600, 2);

    ASSERT_TRUE(p.FinishSmoothingPass(c.pass));
    const TimeOrderedArray& rover = p.roverOccupations;
    if (!c.expected) {
        // Only the host entered above remains, so nothing was added.
        EXPECT_EQ(rover.Count(), 1);
        return;
    }
    // Records are in time order: the host at 0, the static start at 100 and the return to movement
    // at 220. The count is asserted first because the lines below index up to 2.
    ASSERT_EQ(rover.Count(), 3);
    EXPECT_DOUBLE_EQ(rover[1].time.GetSecOfWeek(), 100.0);
    EXPECT_EQ(rover[1].flag, 0);
    EXPECT_EQ(rover[1].siteKey, 1);
    EXPECT_EQ(rover[1].reserved[0], DGPSProcessor::kEngineOccupation);
    EXPECT_DOUBLE_EQ(rover[1].antennaHeight, 1.25);
    EXPECT_DOUBLE_EQ(rover[2].time.GetSecOfWeek(), 220.0);
    EXPECT_EQ(rover[2].flag, 1);
    EXPECT_EQ(rover[2].siteKey, 2);
    EXPECT_EQ(rover[2].reserved[0], DGPSProcessor::kEngineOccupation);
    // The open period was too short to keep once movement is assumed.
    EXPECT_EQ(p.staticPeriods.periods.size(), 5u);
}

// The first case meets the conditions. The others each change one of them: the run length, the
// segment setting or the pass number.
INSTANTIATE_TEST_SUITE_P(PassEnd, StaticOccupations,
                         ::testing::Values(OccupationCase{"SegmentRunOfFourPasses", 4, 'Y', 1, true},
                                           OccupationCase{"ThreePasses", 3, 'Y', 1, false},
                                           OccupationCase{"WithoutSegments", 4, 'N', 1, false},
                                           OccupationCase{"OtherPass", 4, 'Y', 3, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// Mostly distinct values, so that a column printed from the wrong field or in the wrong order
// changes the expected text.
EpochSolution ValidSolution()
{
    EpochSolution s;
    s.valid = 1;
    s.runCount = 7;
    // The dump prints the middle two swapped: 9, 8, 7, 6 comes out as 9 7 8 6.
    const uint8_t sats[4] = {9, 8, 7, 6};
    std::copy(sats, sats + 4, s.updateSatellites);
    s.baseline[0] = 1.5;
    s.baseline[1] = -2.25;
    s.baseline[2] = 3.125;
    s.clock = -12.0;
    s.positionSigma = 0.03;
    s.l1Ambiguities = 8;
    s.l1BasisKeys = 5;
    s.l2Ambiguities = 6;
    s.l2BasisKeys = 4;
    s.ratio = 3.5;
    s.searchResult[1] = 1.0;
    // Chosen for the general number format with six significant digits: 1e-7 prints as 1e-07 and
    // 123456789 as 1.23457e+08. The entry left out, index 1, is expected as 0.
    s.groupFit[0] = 0.75;
    s.groupFit[2] = 1e-7;
    s.groupFit[3] = 123456789.0;
    return s;
}

// compare0.dat has one line per record, built from the two solutions and the
// record (a withdrawn fix shown withdrawn); the segment dump one per segment.
TEST(PassEndTest, DebugDumpsMatchTheirFormats)
{
    Engine e("Smooth Solution by FP : 1\nWhole Number of Runs : 1\nAllow Debug Output : Y\nForm Segment : Y\n");
    DGPSProcessor& p = *e.p;
    OpenPassFilesOf(p, 0);

    CompareRecord a;
    a.time = GpsTime(kWeek, 345.5);
    const double before[4] = {1, 2, 3, 4}, after[4] = {1.1, 2.2, 3.3, 4.4};
    std::copy(before, before + 4, a.beforeFix);
    std::copy(after, after + 4, a.afterFix);
    a.fixTest = 2.5;
    a.storedDistance = 0.25;
    a.initCount = 3;
    a.l1AboveMask = 7;
    a.l2AboveMask = 6;
    a.fixedL1 = 5;
    a.fixedL2 = 4;
    a.fixedSum = 9;
    a.newFixedL1 = 1;
    a.status = 0;
    p.WriteCompareRecord(a, ValidSolution(), EpochSolution());

    // Status 2 is the withdrawn fix. Its line repeats the beforeFix values where afterFix would
    // stand, shows fixTest 1.25 as -1.25 and gives the 3 new fixes as 0.
    CompareRecord b = a;
    b.time = GpsTime(kWeek, 346.0);
    const double before2[4] = {10, 20, 30, 40}, after2[4] = {10.5, 20.5, 30.5, 40.5};
    std::copy(before2, before2 + 4, b.beforeFix);
    std::copy(after2, after2 + 4, b.afterFix);
    b.fixTest = 1.25;
    b.l1AboveMask = 4;
    b.l2AboveMask = 4;
    b.fixedL1 = 2;
    b.fixedL2 = 1;
    b.fixedSum = 3;
    b.newFixedL1 = 3;
    b.newFixedL2 = 0;
    b.status = 2;
    p.WriteCompareRecord(b, EpochSolution(), ValidSolution());

    // Copies the filled fields of the first record on purpose: with status 3 they must still print
    // as zeros, and the status column reads -1.
    CompareRecord c = a;
    c.time = GpsTime(kWeek, 347.0);
    c.status = 3;
    p.WriteCompareRecord(c, EpochSolution(), EpochSolution());

    p.segmentBook.current = Segment(345.5, 347.0, 2);
    p.segmentBook.current.startStatePosition = 12;
    p.segmentBook.current.endStatePosition = 345;
    ASSERT_TRUE(p.FinishSmoothingPass(0));
    p.CloseRunFiles();

    const std::string valid = " 7 9 7 8 6 1.500 -2.250 3.125 -12.000 0.030 8 5 6 4 3.5 1 0.75 0 1e-07 1.23457e+08";
    const std::string zero = " 0 0 0 0 0 0.000 0.000 0.000 0.000 0.000 0 0 0 0 0 0 0 0 0 0";
    const std::string expected =
        "345.50" + valid + zero +
        " 1.000 2.000 3.000 4.000 2.500 1.100 2.200 3.300 4.400 -1.000 0.250 3 13 9 9 1 0  4\n" + "346.00" + zero +
        valid + " 10.000 20.000 30.000 40.000 -1.250 10.000 20.000 30.000 40.000 -1.000 0.250 3 8 1 3 0 2  7\n" +
        "347.00" + zero + zero + " 0.000 0.000 0.000 0.000 0.000 0.000 0.000 0.000 0.000 0.000 0.000 0 0 0 0 0 -1  0\n";
    EXPECT_EQ(ReadText(e.work.RunFile("compare0.dat")), expected);
    EXPECT_EQ(ReadText(e.work.RunFile("segstr0.dat")), "      345.500       347.000 2 12 345\n");
}

// A segment dump that cannot be made costs only the dump; a compare.bin that
// does not give back what the list holds fails the run.
TEST(PassEndTest, FailuresOfTheDumpAndOfCompareFile)
{
    {
        Engine e("Smooth Solution by FP : 1\nWhole Number of Runs : 1\nAllow Debug Output : Y\nForm Segment : Y\n");
        // A folder that already has the dump's name makes opening a file there fail. It has to
        // exist before the pass ends.
        std::filesystem::create_directory(e.p->MakeRunFolder() + "/segstr0.dat");
        DGPSProcessor& p = *e.p;
        OpenPassFilesOf(p, 0);
        p.segmentBook.current = Segment(100, 200, 0);
        EXPECT_TRUE(p.FinishSmoothingPass(0));
        ASSERT_EQ(p.segmentBook.finished.size(), 1u);
        EXPECT_EQ(p.segmentBook.finished[0].state, 0);
    }
    {
        Engine e("Smooth Solution by FP : 1\nWhole Number of Runs : 1\n");
        DGPSProcessor& p = *e.p;
        OpenPassFilesOf(p, 0);
        CompareRecord r;
        r.time = GpsTime(kWeek, 10.0);
        p.WriteCompareRecord(r, EpochSolution(), EpochSolution());
        // The list now holds two entries against one record in the file, so reading back cannot
        // match.
        p.compareList.entries.push_back(p.compareList.entries.back());  // one more than was written
        EXPECT_FALSE(p.FinishSmoothingPass(0));
        // A failed end must not switch to replaying, whereas a successful one does, as the
        // stability test expects.
        EXPECT_FALSE(p.replaying);
    }
}

// With debug output a smoothing pass and then a pass without smoothing leave
// compare0.dat as the first pass wrote it; no handle is used after its close.
TEST(PassEndTest, PassWithoutSmoothingAfterASmoothingPass)
{
    // Smoothing passes are numbered from 1 in the settings, so of the two runs only pass index 0
    // smooths.
    Engine e("Smooth Solution by FP : 1\nWhole Number of Runs : 2\nAllow Debug Output : Y\nForm Segment : Y\n");
    DGPSProcessor& p = *e.p;
    p.Data().direction = true;
    OpenPassFilesOf(p, 0);
    CompareRecord r;
    r.time = GpsTime(kWeek, 10.0);
    r.status = 3;
    p.WriteCompareRecord(r, EpochSolution(), EpochSolution());
    ASSERT_TRUE(p.FinishSmoothingPass(0));
    p.CloseRunFiles();
    // Taken after the close and before pass 1 opens its files, as the reference for the comparison
    // at the end.
    const std::string first = ReadText(e.work.RunFile("compare0.dat"));
    EXPECT_EQ(std::count(first.begin(), first.end(), '\n'), 1);

    p.Data().direction = false;
    OpenPassFilesOf(p, 1);
    EXPECT_TRUE(p.FinishSmoothingPass(1));
    p.CloseRunFiles();
    // The repeated close is deliberate: with the files already closed it must do nothing, and no
    // file failure may be recorded.
    p.CloseRunFiles();
    EXPECT_EQ(ReadText(e.work.RunFile("compare0.dat")), first);
    EXPECT_TRUE(p.FileFailures().empty());
}

} // namespace

}  // namespace rtk_pass_end_tests
