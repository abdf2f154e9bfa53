// Passes that follow the segment list of an earlier smoothing pass: which
// segment an epoch is in, fixed stretches stepped over, stored states read
// at segment ends, the once-per-run easing of the fixing thresholds, and a
// whole four-pass run that uses all of it.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <utility>
#include <string>
#include <vector>

#include "rtk/dgps_processor.h"
#include "rtk/pass_context.h"
#include "support/engine_run_setup.h"
#include "support/raw_set_builder.h"
#include "support/receiver_simulator.h"
#include "support/rtk_pair_source.h"
#include "support/test_support.h"

namespace rtk_segment_mode_tests {

namespace {

using testsupport::OpenPassFilesOf;
using testsupport::ScratchDir;

constexpr double kL1 = 299792458.0 / 1575.42e6;  // m
constexpr int kWeek = 2200;
const GpsTime kSimStart(1590, 349200.0);

std::uint16_t U(int i) { return static_cast<std::uint16_t>(i); }

void WriteText(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// The reference ini set beside the library, with nep.ini's values of the
// given keys replaced.
void CopyReferenceIni(const std::string& folder, const std::vector<std::pair<std::string, std::string>>& values)
{
    namespace fs = std::filesystem;
    for (const auto& entry : fs::directory_iterator(NEP_REFERENCE_INI_DIR))
        fs::copy_file(entry.path(), fs::path(folder) / entry.path().filename(), fs::copy_options::overwrite_existing);
    const std::string path = (fs::path(folder) / "nep.ini").string();
    std::istringstream in(testsupport::ReadWhole(path));
    std::string text, line;
    int replaced = 0;
    while (std::getline(in, line)) {
        for (const auto& [key, value] : values) {
            if (line.rfind("< " + key + " >", 0) == 0) {
                line = "< " + key + " >\t:\t" + value;
                ++replaced;
            }
        }
        text += line + "\n";
    }
    EXPECT_EQ(replaced, static_cast<int>(values.size()));
    WriteText(path, text);
}

struct Engine {
    ScratchDir ini, work;
    std::unique_ptr<DGPSProcessor> p;
    explicit Engine(const std::string& nepIni)
    {
        WriteText(ini.File("nep.ini"), nepIni);
        testsupport::DiagCapture quiet;
        p = std::make_unique<DGPSProcessor>(EngineFolders{ini.Path(), work.Path()});
    }
    // On the reference ini set with nep.ini changed.
    explicit Engine(const std::vector<std::pair<std::string, std::string>>& referenceValues)
    {
        CopyReferenceIni(ini.Path(), referenceValues);
        testsupport::DiagCapture quiet;
        p = std::make_unique<DGPSProcessor>(EngineFolders{ini.Path(), work.Path()});
    }
    DGPSProcessor& operator*() { return *p; }
    DGPSProcessor* operator->() { return p.get(); }
};

struct Span {
    double start, end;
    int state;
    double startNeighbour = -1, endNeighbour = -1;  // -1: not set
};

SolutionSegment Segment(const GpsTime& origin, const Span& s)
{
    SolutionSegment g;
    g.start = origin + s.start;
    g.end = origin + s.end;
    if (s.startNeighbour >= 0) g.startNeighbour = origin + s.startNeighbour;
    if (s.endNeighbour >= 0) g.endNeighbour = origin + s.endNeighbour;
    g.state = s.state;
    return g;
}

void UseSegments(DGPSProcessor& p, const GpsTime& origin, const std::vector<Span>& spans)
{
    p.segmentsUsed = p.segmentsFormed = true;
    p.segmentBook.finished.clear();
    for (const Span& s : spans) p.segmentBook.finished.push_back(Segment(origin, s));
}

// Pos/Clock only, position (m) with variance v (m²) per axis.
void MakeState(KfState& s, const double position[3], double v)
{
    s.n1Set.Clear();
    s.n2Set.Clear();
    s.ionoSet.Clear();
    s.fixedL1.Clear();
    s.fixedL2.Clear();
    s.n1Count = s.n2Count = s.ionoCount = 0;
    s.posVelOn = s.clkVelOn = 0;
    s.x.SetSize(4);
    s.scale.SetSize(4);
    s.P.Resize(4);
    for (int i = 0; i < 4; ++i) {
        s.scale[U(i)] = 1.0;
        for (int j = 0; j <= i; ++j) *s.P.At(U(i), U(j)) = 0.0;
    }
    for (int k = 0; k < 3; ++k) {
        s.x[U(k)] = position[k] / kL1;
        *s.P.At(U(k), U(k)) = v / (kL1 * kL1);
    }
    s.x[3] = 1.0;
    *s.P.At(3, 3) = 1.0;
}

double PositionOf(const KfState& s, int k) { return s.x[U(s.PositionIndex() + k)] * kL1; }

// ---- which segment an epoch is in ----

struct FollowCase {
    const char* name;
    bool backward;
    std::vector<Span> list;
    std::vector<double> times;  // epochs in the pass's order
    std::vector<int> index;     // the segment index after each epoch
    std::vector<DGPSProcessor::SegmentTurn> turns;
};

using Turn = DGPSProcessor::SegmentTurn;
constexpr Turn P = Turn::Process;
constexpr Turn N = Turn::NotProcessed;

class SegmentFollowing : public ::testing::TestWithParam<FollowCase> {};

TEST_P(SegmentFollowing, EpochsFindTheirSegment)
{
    const FollowCase& c = GetParam();
    Engine e("Whole Number of Runs: 4\n");
    DGPSProcessor& p = *e;
    const GpsTime origin(kWeek, 1000.0);
    UseSegments(p, origin, c.list);
    p.Data().direction = c.backward;
    p.StartSegmentFollowing();
    RtkEpochOverrides overrides;
        DGPSProcessor::PassContext ctx(p.Workspace(), p.settings, overrides, PassPlan{});
    ASSERT_EQ(c.times.size(), c.index.size());
    for (std::size_t k = 0; k < c.times.size(); ++k) {
        SCOPED_TRACE(c.times[k]);
        ctx.timeline.current = origin + c.times[k];
        const Turn turn = p.FollowSegments(ctx);
        EXPECT_EQ(p.replayedIndex, c.index[k]);
        if (c.index[k] >= 0 && c.index[k] < static_cast<int>(c.list.size())) {
            const Span& s = c.list[static_cast<std::size_t>(c.index[k])];
            EXPECT_EQ(p.segmentBook.replayed.state, s.state);
            EXPECT_DOUBLE_EQ(p.segmentBook.replayed.start - origin, s.start);
        }
        if (!c.turns.empty()) {
            EXPECT_EQ(turn, c.turns[k]);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    SegmentMode, SegmentFollowing,
    ::testing::Values(
        FollowCase{"Forward", false, {{0, 9, 2}, {10, 19, 1}, {20, 29, 2}}, {0, 5, 9, 10, 15, 19, 20, 29}, {0, 0, 0, 1, 1, 1, 2, 2}, {}},
        FollowCase{"Backward", true, {{0, 9, 2}, {10, 19, 1}, {20, 29, 2}}, {29, 20, 19, 10, 9, 0}, {2, 2, 1, 1, 0, 0}, {}},
        // Epochs between listed segments (of no solution, not listed) keep
        // the next segment in the pass's direction.
        FollowCase{"ForwardOverAHole", false, {{0, 4, 2}, {10, 14, 2}}, {3, 6, 12, 20, 21}, {0, 1, 1, 2, 2}, {}},
        FollowCase{"BackwardOverAHole", true, {{0, 4, 2}, {10, 14, 2}}, {20, 12, 6, 3, -2}, {1, 1, 0, 0, -1}, {}},
        FollowCase{"ZeroLengthSegments", false, {{0, 0, 2}, {1, 1, 1}, {2, 2, 2}, {3, 9, 2}}, {0, 1, 2, 3, 9, 10}, {0, 1, 2, 3, 3, 4}, {}},
        FollowCase{"ZeroLengthBackward", true, {{0, 0, 2}, {1, 1, 1}, {2, 2, 2}}, {2, 1, 0}, {2, 1, 0}, {}},
        FollowCase{"SingleSegment", false, {{5, 8, 1}}, {4, 5, 8, 9, 10}, {0, 0, 0, 1, 1}, {}},
        FollowCase{"SingleSegmentBackward", true, {{5, 8, 1}}, {9, 8, 5, 4, 3}, {0, 0, 0, -1, -1}, {}},
        // A fixed stretch is not processed between its ends, nor at the
        // list's outer ends.
        FollowCase{"FixedForward", false, {{0, 9, 0}, {10, 19, 2}, {20, 29, 0}}, {0, 5, 9, 10, 20, 25, 29}, {0, 0, 0, 1, 2, 2, 2}, {N, N, P, P, P, N, N}},
        FollowCase{"FixedBackward", true, {{0, 9, 0}, {10, 19, 2}, {20, 29, 0}}, {29, 25, 20, 19, 9, 5, 0}, {2, 2, 2, 1, 0, 0, 0}, {N, N, P, P, P, N, N}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SegmentModeTest, WithoutAListEveryEpochIsProcessed)
{
    for (bool formed : {false, true}) {
        Engine e("Whole Number of Runs: 4\n");
        DGPSProcessor& p = *e;
        UseSegments(p, GpsTime(kWeek, 0.0), formed ? std::vector<Span>{} : std::vector<Span>{{0, 9, 0}});
        p.segmentsFormed = formed;
        p.StartSegmentFollowing();
        EXPECT_FALSE(p.SegmentModeOn());
        EXPECT_EQ(p.replayedIndex, -1);
        // A replaying pass then rewrites every record: no fixed segment.
        EXPECT_NE(p.segmentBook.replayed.state, 0);
        RtkEpochOverrides overrides;
        DGPSProcessor::PassContext ctx(p.Workspace(), p.settings, overrides, PassPlan{});
        ctx.timeline.current = GpsTime(kWeek, 5.0);
        EXPECT_EQ(p.FollowSegments(ctx), Turn::Process);
    }
}

// ---- stored states at segment ends ----

struct StoredFixture {
    Engine e{"Whole Number of Runs: 3\nSmooth Solution by FP: 2\nForm Segment: Y\nUSE Segment : Y\n"};
    std::vector<long> positions;  // of each record written
    // Records with the x positions given (y, z fixed), written where the
    // engine keeps its smoothed states, then opened for reading as the last
    // pass does.
    void Write(const std::vector<double>& xs, long truncateBy = 0)
    {
        DGPSProcessor& p = *e;
        WorkspaceBinding bind(p.Workspace());
        p.Data().direction = false;
        OpenPassFilesOf(p, 1);
        p.CloseRunFiles();
        const std::string path = e.work.RunFile("pFILEsmoothedState.LOG");
        std::FILE* f = std::fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        KfState s(&p.Workspace().arena);
        for (double x : xs) {
            positions.push_back(std::ftell(f));
            const double pos[3] = {x, -20.5, 7.25};
            MakeState(s, pos, 1e-4 * (1.0 + positions.size()));
            ASSERT_TRUE(s.Write(f));
        }
        const long size = std::ftell(f);
        std::fclose(f);
        if (truncateBy > 0) std::filesystem::resize_file(path, static_cast<std::uintmax_t>(size - truncateBy));
        p.Data().direction = true;
        OpenPassFilesOf(p, 2);
    }
};

TEST(SegmentModeTest, StoredStateAtASegmentEndIsTheOneWrittenThere)
{
    // Each end has the working state and the backup: a fixed segment's end
    // takes the first, any other the second.
    struct Case {
        int state;
        bool atStart;
        double expectedX;
        double expectedVariance;
    };
    const Case cases[] = {{0, true, 101.5, 2e-4}, {1, true, 102.5, 3e-4}, {0, false, 103.5, 4e-4}, {2, false, 104.5, 5e-4}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.state) + (c.atStart ? " start" : " end"));
        StoredFixture fx;
        fx.Write({101.5, 102.5, 103.5, 104.5});
        DGPSProcessor& p = *fx.e;
        WorkspaceBinding bind(p.Workspace());
        const GpsTime origin(kWeek, 500.0);
        // The list's only segment: both ends are pass ends, so any state
        // reads there.
        UseSegments(p, origin, {{0, 30, c.state}});
        SolutionSegment& s = p.segmentBook.finished[0];
        s.startStatePosition = static_cast<int32_t>(fx.positions[0]);
        s.endStatePosition = static_cast<int32_t>(fx.positions[2]);
        p.StartSegmentFollowing();
        // A float segment starts the filter only after a pass that ended
        // with a whole reset.
        p.settings.passes.resetRtk.set(1);
        RtkEpochOverrides overrides;
        DGPSProcessor::PassContext ctx(p.Workspace(), p.settings, overrides, PassPlan{});
        ctx.pass = 2;
        ctx.timeline.current = origin + (c.atStart ? 0.0 : 30.0);
        p.LoadSegmentBoundary(ctx);
        ASSERT_TRUE(ctx.kbiPending);
        EXPECT_NEAR(ctx.kbiPosition[0], c.expectedX, 1e-9);
        EXPECT_NEAR(ctx.kbiPosition[1], -20.5, 1e-9);
        EXPECT_NEAR(ctx.kbiPosition[2], 7.25, 1e-9);
        EXPECT_NEAR(ctx.kbiSigma[0], std::sqrt(c.expectedVariance), 1e-9);
        const RoverState& rover = p.Solver().roverState;
        EXPECT_EQ(rover.knownBaselinePending, 1);
        EXPECT_NEAR(rover.knownBaseline[0], c.expectedX, 1e-9);
        EXPECT_NEAR(PositionOf(p.Workspace().kfStoredState, 0), c.expectedX, 1e-9);

        // The filter continues from the same state.
        p.StartSegmentFromState(ctx);
        EXPECT_NEAR(PositionOf(p.Solver().filter.kalman, 0), c.expectedX, 1e-9);
        EXPECT_NEAR(PositionOf(p.Solver().filter.kalman, 2), 7.25, 1e-9);
    }
}

TEST(SegmentModeTest, StoredStateThatCannotBeReadLeavesThePassStateAlone)
{
    struct Case {
        const char* name;
        long position;  // -1: the segment's position is invalid
        long truncateBy;
        bool openFile;
    };
    const Case cases[] = {
        {"invalid position", -1, 0, true},
        {"position past the end", 1 << 20, 0, true},
        {"second record cut short", 0, 8, true},
        {"file not open", 0, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StoredFixture fx;
        if (c.openFile) fx.Write({55.0, 66.0}, c.truncateBy);
        DGPSProcessor& p = *fx.e;
        WorkspaceBinding bind(p.Workspace());
        KfState& passState = p.Workspace().kfStoredState;
        const double before[3] = {-1.25, 2.5, 3.75};
        MakeState(passState, before, 0.01);
        const double filterBefore[3] = {9.0, 8.0, 7.0};
        MakeState(p.Solver().filter.kalman, filterBefore, 0.02);

        const GpsTime origin(kWeek, 500.0);
        UseSegments(p, origin, {{0, 30, 1}});
        p.segmentBook.finished[0].startStatePosition = static_cast<int32_t>(c.position);
        p.StartSegmentFollowing();
        RtkEpochOverrides overrides;
        DGPSProcessor::PassContext ctx(p.Workspace(), p.settings, overrides, PassPlan{});
        ctx.timeline.current = origin;
        p.LoadSegmentBoundary(ctx);
        p.StartSegmentFromState(ctx);
        EXPECT_FALSE(ctx.kbiPending);
        EXPECT_EQ(p.Solver().roverState.knownBaselinePending, 0);
        for (int k = 0; k < 3; ++k) {
            EXPECT_DOUBLE_EQ(PositionOf(passState, k), before[k]);
            EXPECT_DOUBLE_EQ(PositionOf(p.Solver().filter.kalman, k), filterBefore[k]);
        }
        EXPECT_EQ(passState.P.n, 4);
    }
}

// ---- the once-per-run easing before the first pass that follows ----

TEST(SegmentModeTest, ThresholdsAreEasedOncePerRun)
{
    struct Case {
        const char* name;
        char decrease;
        int kinematics;
        bool multiStatic;
        bool list;
        double ratio;
        int stability;
    };
    const Case cases[] = {
        {"kinematic", 'Y', 1, false, true, 1.5, 15},
        {"static, one occupation", 'Y', 0, false, true, 1.5, 30},
        {"static, several occupations", 'Y', 0, true, true, 1.5, 15},
        {"no ratio decrease", 'N', 2, false, true, 3.0, 15},
        {"no segment list", 'Y', 1, false, false, 3.0, 30},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Engine e("Whole Number of Runs: 4\n");
        DGPSProcessor& p = *e;
        p.settings.options.decreaseRatioThreshold = c.decrease == 'Y';
        p.settings.multiStatic = c.multiStatic;
        RtkEpochOverrides o = StartingOverrides(p.settings, 3.0);
        o.kinematicsModel = c.kinematics;
        o.stabilityInterval = o.freeStabilityInterval = 30;
        UseSegments(p, GpsTime(kWeek, 0.0), c.list ? std::vector<Span>{{0, 9, 1}} : std::vector<Span>{});
        o.changed = false;
        for (int pass = 0; pass < 3; ++pass) p.AdjustForSegments(p.settings, o);
        EXPECT_DOUBLE_EQ(o.ratioThresholdInit, c.ratio);
        EXPECT_EQ(o.stabilityInterval, c.stability);
        EXPECT_EQ(o.freeStabilityInterval, c.stability);
        EXPECT_EQ(o.changed, c.list);
        EXPECT_EQ(p.segmentsLoaded, c.list);
    }
}

// ---- passes over simulated data ----

// A static base and a rover 800 m (ECEF x) from it, clean dual-frequency
// observations at 1 s.
struct SimPair {
    ScratchDir dir;
    std::string base, rover;
    explicit SimPair(int epochs)
    {
        sim::ScenarioConfig s;
        s.navigation = testsupport::ReadGpsNav(testsupport::DataFile("brdc1820.10n"));
        s.start = kSimStart;
        s.interval = 1.0;
        s.epochs = epochs;
        s.signals = sim::kDualFrequency;
        s.troposphere = false;
        s.ionosphere = false;
        s.seed = 11;
        std::vector<sim::ReceiverConfig> r(2);
        r[0].name = "BASE";
        r[1].name = "ROVR";
        for (int i = 0; i < 3; ++i) r[0].position[i] = r[1].position[i] = testsupport::kStation[i];
        r[1].position[0] += kBaselineX;
        r[0].clockOffset = 2e-4;
        r[1].clockOffset = -3e-4;
        sim::ReceiverSimulator simulator(s, r);
        EXPECT_TRUE(simulator.WriteRawSet(0, dir.Path(), "BASE1.182"));
        EXPECT_TRUE(simulator.WriteRawSet(1, dir.Path(), "ROVR1.182"));
        base = dir.File("BBASE1.182");
        rover = dir.File("BROVR1.182");
    }
    static constexpr double kBaselineX = 800.0;
};

// What the run's preparation takes from the option files and the host's
// file names, as the other run tests set it up.
void Prepare(DGPSProcessor& p, const SimPair& data)
{
    testsupport::PrepareEngineForPasses(p, data.base, data.rover);
    p.SetBaseCoord(testsupport::kStation[0], testsupport::kStation[1], testsupport::kStation[2]);
}

int Count(const std::string& text, const std::string& what)
{
    int n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

std::vector<double> IndexedTimes(const EpochIndexList& list, const GpsTime& origin)
{
    std::vector<double> t;
    for (int i = 0; i < list.Count(); ++i) t.push_back(list.entries[static_cast<std::size_t>(i)].time - origin);
    return t;
}

std::vector<double> Seconds(int from, int to)
{
    std::vector<double> t;
    for (int k = from; k <= to; ++k) t.push_back(k);
    return t;
}

TEST(SegmentModeTest, FixedStretchIsSteppedOverAndTheFilterResetOnceAfterIt)
{
    // Two passes (backward, forward) over 20 epochs follow a list.  A fixed
    // stretch is stepped over from its end neighbour to its start backward,
    // from its start neighbour to its end forward, and the filter is reset
    // once after it; a stretch that runs past the data ends the pass.
    struct Case {
        const char* name;
        std::vector<Span> list;
        std::vector<double> backward, forward;  // epochs processed, in time order
        int extraResets;                        // over a list without fixed segments
    };
    std::vector<double> middleLeft = Seconds(0, 6);
    for (double t : Seconds(14, 19)) middleLeft.push_back(t);
    const Case cases[] = {
        {"float middle", {{0, 5, 2}, {6, 14, 2, 7, 13}, {15, 19, 2}}, Seconds(0, 19), Seconds(0, 19), 0},
        {"fixed middle", {{0, 5, 2}, {6, 14, 0, 7, 13}, {15, 19, 2}}, middleLeft, middleLeft, 2},
        // Backward its end neighbour never comes: the epochs inside are
        // passed by one at a time.
        {"fixed past the data", {{0, 5, 2}, {6, 30, 0, 7, 29}}, Seconds(0, 6), Seconds(0, 6), 1},
    };
    SimPair data(20);
    const auto run = [&data](const std::vector<Span>& list, std::vector<double>* backward,
                             std::vector<double>* forward) {
        Engine e("Whole Number of Runs: 2\nAllow Debug Output: Y\nForm Segment: Y\nUSE Segment : Y\n");
        DGPSProcessor& p = *e;
        Prepare(p, data);
        UseSegments(p, kSimStart, list);
        EXPECT_EQ(p.Process() & 0xFF, 1);
        p.CloseRunFiles();
        *backward = IndexedTimes(p.backwardList, kSimStart);
        std::reverse(backward->begin(), backward->end());
        *forward = IndexedTimes(p.forwardList, kSimStart);
        // Stepping over a stretch is no gap to fill.
        EXPECT_EQ(p.history.gapEpochs, 0);
        return Count(testsupport::ReadWhole(e.work.RunFile("PC_LOG.LOG")), "Whole Kalman Filter reset");
    };
    std::vector<double> backward, forward;
    const int baseResets = run({{0, 19, 2}}, &backward, &forward);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int resets = run(c.list, &backward, &forward);
        EXPECT_EQ(backward, c.backward);
        EXPECT_EQ(forward, c.forward);
        EXPECT_EQ(resets - baseResets, c.extraResets);
    }
}

// The simulator's exact antenna positions of the rtk-sim static pair (ECEF m).
constexpr double kSimBase[3] = {4157177.06580187, 671230.476590636, 4774767.03105544};
constexpr double kSimRover[3] = {4156857.1195929, 673209.028774142, 4774767.03105544};

TEST(SegmentModeTest, FourPassRunWithSegmentsDeliversFixedSolutionsOnTheTruth)
{
    ScratchDir data;
    const std::string nav = testsupport::DataFile("rtk_sim_nav.23n");
    const std::string base =
        testsupport::ConvertRinexToRawSet(testsupport::DataFile("rtk_sim_base_10h00.obs"), nav, data.File("base"));
    const std::string rover = testsupport::ConvertRinexToRawSet(
        testsupport::DataFile("rtk_sim_rover_static_10h00.obs"), nav, data.File("rover"));
    ASSERT_FALSE(base.empty());
    ASSERT_FALSE(rover.empty());

    Engine e({{"Whole Number of Runs", "4"},
              {"Save Updated State", "1 2 3 4"},
              {"Smooth Solution by FP", "2 4"},
              {"Form Segment", "Y"},
              {"USE Segment ", "Y"},
              {"Init from whole KF State", "Y"},
              {"Allow Debug Output", "Y"}});
    DGPSProcessor& p = *e;
    p.SetInputFile(0, base.c_str());
    p.SetInputFile(1, rover.c_str());
    p.SetBaseCoord(kSimBase[0], kSimBase[1], kSimBase[2]);
    p.SetElevationMask(10.0);
    TimeTaggedRecord baseOccupation, roverOccupation;
    roverOccupation.flag = 1;  // kinematic: one delivery per epoch
    roverOccupation.siteKey = 1;
    p.AddOccupation(0, &baseOccupation);
    p.AddOccupation(1, &roverOccupation);
    {
        testsupport::DiagCapture quiet;
        ASSERT_EQ(p.Process() & 0xFF, 1);
    }
    EXPECT_TRUE(p.FileFailures().empty());
    // The passes after the first smoothing pass followed its segments and
    // started from the states stored at their ends.
    EXPECT_TRUE(p.segmentsLoaded);
    ASSERT_FALSE(p.segmentBook.finished.empty());
    const std::string trace = testsupport::ReadWhole(e.work.RunFile("PC_LOG.LOG"));
    EXPECT_GT(Count(trace, "init From State"), 0);
    EXPECT_EQ(Count(trace, "check KBI failed"), 0);

    const double truth[3] = {kSimRover[0] - kSimBase[0], kSimRover[1] - kSimBase[1], kSimRover[2] - kSimBase[2]};
    int fixed = 0, delivered = 0;
    SolutionRecord s{};
    for (int guard = 0; guard < 1000 && p.GetNextSolution(&s); ++guard) {
        ++delivered;
        if (s.fixed == 0) continue;
        ++fixed;
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(s.baseline[k], truth[k], 0.01) << s.secondsOfWeek << " axis " << k;
    }
    EXPECT_LT(delivered, 1000);
    EXPECT_GT(fixed, 60);
}

} // namespace

}  // namespace rtk_segment_mode_tests
