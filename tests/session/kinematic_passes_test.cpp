// The kinematic passes' walk over a session (which epochs, which files, in
// which order) and a moving file's pass end, on stores built by hand.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "formats/kelo_file.h"
#include "session/dgps_preprocessor.h"
#include "session/pre_proc_file.h"
#include "session/session_test_access.h"

namespace session_kinematic_passes_tests {

namespace {

using Access = PreProcJobTestAccess;

constexpr double kWeekSeconds = 604800.0;
constexpr int kStill = 0;
constexpr int kMoving = 4;
// A walk makes at most one step per epoch record; far more means it hangs.
constexpr int kStepCap = 10000;

double Absolute(const GpsTime& t) { return t.GetWeek() * kWeekSeconds + t.GetSecOfWeek(); }

std::vector<GpsTime> Every(const GpsTime& first, double step, int count)
{
    std::vector<GpsTime> times;
    for (int i = 0; i < count; ++i) times.push_back(first + i * step);
    return times;
}

struct FileSpec {
    std::vector<GpsTime> times;
    std::vector<int> types;    // segment type per epoch; one type stands for all
    int satellites = 6;
    double interval = 1.0;     // s
    bool finished = false;
    bool treatAsMoving = false;
    int session = 1;
};

int TypeAt(const FileSpec& spec, std::size_t k) { return spec.types.size() == 1 ? spec.types[0] : spec.types[k]; }

// Runs of one type make the segments; an epoch belongs to the first segment
// whose last epoch is not before it.
std::unique_ptr<PreProcFile> MakeFile(const PreProcJob& job, const FileSpec& spec)
{
    auto f = std::make_unique<PreProcFile>(&job.Stations());
    f->SetSessionNumber(spec.session);
    f->SetFinished(spec.finished);
    f->intervals.interval = spec.interval;
    f->intervals.votes = 1;
    PreProcObservations& store = f->observations;
    for (std::size_t k = 0; k < spec.times.size(); ++k) {
        auto e = std::make_unique<PreProcEpoch>();
        e->time = spec.times[k];
        e->code = session::kSinglePointSolution;
        for (int s = 0; s < spec.satellites; ++s) {
            auto obs = std::make_unique<EpochSatObs>();
            obs->satIndex = s;
            obs->code = 2.2e7;
            obs->phase = 2.2e7;
            e->satellites.push_back(std::move(obs));
        }
        store.epochs.push_back(std::move(e));
        const int type = TypeAt(spec, k);
        if (store.segments.empty() || store.segments.back()->type != type) {
            auto segment = std::make_unique<OccupationSegment>();
            segment->firstEpoch = static_cast<int32_t>(k);
            segment->type = type;
            store.segments.push_back(std::move(segment));
        }
        store.segments.back()->lastEpoch = static_cast<int32_t>(k);
        store.hasStaticSegment = store.hasStaticSegment || type == kStill;
    }
    store.movingFile = spec.treatAsMoving;
    return f;
}

void StartSession(PreProcJob& job, const std::vector<FileSpec>& specs, SessionStep step)
{
    for (const FileSpec& s : specs) Access::AddFile(job, MakeFile(job, s), std::make_unique<KeloFile>());
    ASSERT_TRUE(Access::NextSession(job));
    Access::CountSessionFiles(job);
    Access::Stage(job) = StageOf(step, SessionStage());
}

struct PassEpoch {
    double time;   // absolute seconds
    std::vector<int32_t> files;
    bool operator==(const PassEpoch& o) const { return time == o.time && files == o.files; }
};

std::ostream& operator<<(std::ostream& os, const PassEpoch& e)
{
    os << std::fixed << e.time << ":";
    for (int f : e.files) os << " " << f;
    return os;
}

struct PassWalk {
    std::vector<PassEpoch> epochs;
    int steps = 0;
};

PassWalk WalkPass(PreProcJob& job)
{
    PassWalk w;
    for (int n = Access::FirstKinematicEpoch(job); n > 0 && w.steps < kStepCap; ++w.steps) {
        w.epochs.push_back({Absolute(Access::CurrentTime(job)), Access::EpochFiles(job)});
        n = Access::NextKinematicEpoch(job);
    }
    return w;
}

// The expected epochs of a case: times counted from t0 in seconds, with the
// files observing there.
std::vector<PassEpoch> At(const GpsTime& t0, const std::vector<std::pair<double, std::vector<int32_t>>>& list)
{
    std::vector<PassEpoch> epochs;
    for (const auto& [dt, files] : list) epochs.push_back({Absolute(t0) + dt, files});
    return epochs;
}

// A pass takes only the epochs with a usable still reference and a file
// that is not one.
TEST(KinematicPasses, EpochSelection)
{
    const GpsTime t0(2200, 7200.0);
    const std::vector<int> stillThenMoving = {kStill, kStill, kStill, kMoving, kMoving};
    struct Case {
        const char* label;
        std::vector<FileSpec> files;
        std::vector<PassEpoch> expected;
    };
    FileSpec fourSatellites{Every(t0, 1, 5), {kStill}};
    fourSatellites.satellites = 4;
    // Epochs 10 s apart have no neighbour within 5 s: none is usable.
    const FileSpec sparse{Every(t0, 10, 3), {kStill}};
    const Case cases[] = {
        {"every file moving at the last epochs",
         {{Every(t0, 1, 5), stillThenMoving}, {Every(t0, 1, 5), {kMoving}}},
         At(t0, {{0, {0, 1}}, {1, {0, 1}}, {2, {0, 1}}})},
        {"only one file at the ends",
         {{Every(t0, 1, 6), {kStill}}, {Every(t0 + 2, 1, 6), {kMoving}}},
         At(t0, {{2, {0, 1}}, {3, {0, 1}}, {4, {0, 1}}, {5, {0, 1}}})},
        {"a still file of four satellites is no reference",
         {fourSatellites, {Every(t0, 1, 5), {kMoving}}},
         {}},
        {"... but counts as the file that is not one",
         {fourSatellites, {Every(t0, 1, 3), {kStill}}},
         At(t0, {{0, {0, 1}}, {1, {0, 1}}, {2, {0, 1}}})},
        {"an epoch without a neighbour is no reference", {sparse, {Every(t0, 10, 3), {kMoving}}}, {}},
        {"still references only", {{Every(t0, 1, 4), {kStill}}, {Every(t0, 1, 4), {kStill}}}, {}},
        {"a demoted still segment is no reference",
         {{Every(t0, 1, 3), {3}}, {Every(t0, 1, 3), {kStill}}},
         At(t0, {{0, {0, 1}}, {1, {0, 1}}, {2, {0, 1}}})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        for (SessionStep step : {SessionStep::KinematicPass1, SessionStep::KinematicPass2}) {
            PreProcJob job;
            StartSession(job, c.files, step);
            const PassWalk w = WalkPass(job);
            ASSERT_LT(w.steps, kStepCap);
            EXPECT_EQ(w.epochs, c.expected);
        }
    }
}

TEST(KinematicPasses, ReferenceCandidateRules)
{
    const GpsTime t0(2200, 0.0);
    PreProcJob job;
    FileSpec five{Every(t0, 1, 3), {kStill}};
    five.satellites = 5;
    FileSpec four = five;
    four.satellites = 4;
    StartSession(job, {five, four, {Every(t0, 1, 3), {kMoving}}, {{t0, t0 + 6}, {kStill}},
                       {Every(t0, 1, 3), {kStill, kMoving, kMoving}}},
                 SessionStep::KinematicPass1);
    ASSERT_EQ(Access::CollectCommonEpoch(job), 5);
    EXPECT_TRUE(Access::IsReferenceCandidate(job, 0));    // five satellites will do
    EXPECT_FALSE(Access::IsReferenceCandidate(job, 1));   // four will not
    EXPECT_FALSE(Access::IsReferenceCandidate(job, 2));   // moving
    EXPECT_FALSE(Access::IsReferenceCandidate(job, 3));   // next epoch 6 s away
    EXPECT_TRUE(Access::IsReferenceCandidate(job, 4));
    EXPECT_FALSE(Access::IsReferenceCandidate(job, -1));
    EXPECT_FALSE(Access::IsReferenceCandidate(job, 5));
    // File 4's segment cursor follows its epochs into the moving segment.
    ASSERT_EQ(Access::AdvanceToCommonEpoch(job), 4);
    EXPECT_FALSE(Access::IsReferenceCandidate(job, 4));
}

// The remembered reference goes first; every candidate comes once.
TEST(KinematicPasses, EachReferenceOnceAnEpoch)
{
    const GpsTime t0(2200, 0.0);
    FileSpec four{Every(t0, 1, 4), {kStill}};
    four.satellites = 4;
    const FileSpec still{Every(t0, 1, 4), {kStill}};
    const FileSpec moving{Every(t0, 1, 4), {kMoving}};
    PreProcJob job;
    StartSession(job, {still, moving, still, four, still}, SessionStep::KinematicPass1);
    ASSERT_EQ(Access::FirstKinematicEpoch(job), 5);
    struct Row {
        int32_t remembered;
        std::vector<int32_t> order;
    };
    const Row rows[] = {
        {-1, {0, 2, 4}},
        {0, {0, 2, 4}},
        {2, {2, 0, 4}},
        {4, {4, 0, 2}},
        {3, {0, 2, 4}},   // not a candidate: not called first, nor at all
        {1, {0, 2, 4}},   // moving
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.remembered);
        Access::ReferenceFile(job) = r.remembered;
        EXPECT_EQ(Access::EpochReferences(job), r.order);
    }
    // References without a station give no records, so each in turn is
    // taken as the remembered one: the last called stays.
    Access::ReferenceFile(job) = 2;
    Access::AddKinematicEpoch(job);
    EXPECT_EQ(Access::ReferenceFile(job), 4);
    ASSERT_EQ(Access::NextKinematicEpoch(job), 5);
    EXPECT_EQ(Access::EpochReferences(job), (std::vector<int32_t>{4, 0, 2}));
}

// Moving equations come to the epoch's files outside a still segment that
// are recorded at under 5 s, while the session still needs them.
TEST(KinematicPasses, MovingFilesOfAnEpoch)
{
    const GpsTime t0(2200, 0.0);
    const auto moving = [&](double interval, bool finished = false) {
        FileSpec f{Every(t0, 1, 4), {kMoving}};
        f.interval = interval;
        f.finished = finished;
        return f;
    };
    for (bool staticFinished : {false, true}) {
        SCOPED_TRACE(staticFinished);
        FileSpec stillThenMoving{Every(t0, 1, 4), {kMoving, kMoving, kStill, kStill}};
        stillThenMoving.finished = staticFinished;
        FileSpec still{Every(t0, 1, 4), {kStill}};
        still.finished = staticFinished;
        FileSpec fourSatellites = still;
        fourSatellites.satellites = 4;
        PreProcJob job;
        StartSession(job,
                     {still, moving(1.0), moving(5.0), moving(4.9), stillThenMoving, moving(1.0, true),
                      fourSatellites},
                     SessionStep::KinematicPass1);
        ASSERT_EQ(Access::FirstKinematicEpoch(job), 7);
        // File 4 is a still file in a moving segment; file 6 is in a still
        // segment though no reference; finished files only while a static
        // file is unfinished.
        const std::vector<int32_t> expected =
            staticFinished ? std::vector<int32_t>{1, 3} : std::vector<int32_t>{1, 3, 4, 5};
        EXPECT_EQ(Access::EpochMovingFiles(job), expected);
    }
}

// The pass walk ends on data of any GPS week, across a week's end too.
TEST(KinematicPasses, WalkEndsInEveryWeek)
{
    for (int week : {2047, 2048, 2049, 2138}) {
        SCOPED_TRACE(week);
        const GpsTime start(week, 3600.0);
        const GpsTime weekEnd(week, kWeekSeconds - 3.0);
        const std::vector<std::vector<FileSpec>> scenarios = {
            {{Every(start, 1, 20), {kStill}}, {Every(start, 1, 5), {kMoving}}, {Every(start + 8, 1, 6), {kMoving}}},
            {{Every(start, 1, 8), {kStill}}, {Every(start + 300, 1, 5), {kMoving}}, {Every(start + 302, 1, 5), {kStill}}},
            {{Every(weekEnd, 1, 6), {kStill}},
             {{GpsTime(week, kWeekSeconds - 1.0), GpsTime(week + 1, 0.0), GpsTime(week + 1, 1.0)}, {kMoving}}},
        };
        const std::vector<std::vector<PassEpoch>> expected = {
            At(start, {{0, {0, 1}}, {1, {0, 1}}, {2, {0, 1}}, {3, {0, 1}}, {4, {0, 1}}, {8, {0, 2}}, {9, {0, 2}},
                       {10, {0, 2}}, {11, {0, 2}}, {12, {0, 2}}, {13, {0, 2}}}),
            At(start, {{302, {1, 2}}, {303, {1, 2}}, {304, {1, 2}}}),
            At(weekEnd, {{2, {0, 1}}, {3, {0, 1}}, {4, {0, 1}}}),
        };
        for (std::size_t s = 0; s < scenarios.size(); ++s) {
            SCOPED_TRACE(s);
            PreProcJob job;
            StartSession(job, scenarios[s], SessionStep::KinematicPass2);
            const PassWalk w = WalkPass(job);
            ASSERT_LT(w.steps, kStepCap);
            EXPECT_EQ(w.epochs, expected[s]);
            // The three passes over the same files end as well.
            Access::RunKinematicPasses(job);
            EXPECT_EQ(Access::Stage(job).passCounter, 3);
        }
    }
}

// A moving file's own normals: one ambiguity per arc, in a list per signal.
struct LocalSystem {
    std::vector<std::vector<double>> matrix;   // full, symmetric
    std::vector<double> rhs;
};

void LoadRegistry(PreProcObservations& store, const LocalSystem& s)
{
    LocalParameterRegistry& r = store.localRegistry;
    const auto n = static_cast<int32_t>(s.rhs.size());
    r.total = r.activeDimension = n;
    r.localOfActiveRow.clear();
    r.activeRowOfLocal.clear();
    r.normalRows.clear();
    for (int32_t i = 0; i < n; ++i) {
        r.localOfActiveRow.push_back(i);
        r.activeRowOfLocal.push_back(i);
        r.normalRows.emplace_back(s.matrix[static_cast<std::size_t>(i)].begin(),
                                  s.matrix[static_cast<std::size_t>(i)].begin() + i + 1);
    }
    r.rightHandSide = s.rhs;
}

PhaseArcList& AddList(PreProcObservations& store, const std::vector<PhaseArc>& arcs)
{
    auto history = std::make_unique<SatelliteHistory>();
    history->satIndex = static_cast<int32_t>(store.histories.size());
    history->arcs[0].arcs = arcs;
    store.histories.push_back(std::move(history));
    return store.histories.back()->arcs[0];
}

PhaseArc Arc(int32_t first, int32_t last, double mean, int32_t local)
{
    PhaseArc a;
    a.firstEpoch = first;
    a.lastEpoch = last;
    a.meanOffset = mean;
    a.localParameter = local;
    return a;
}

// The solve and the back-substitution of an eliminated ambiguity move the
// arcs by the exact solution of the system they came from.
TEST(KinematicPassEnd, SolvesAndSolvesBackIntoTheArcs)
{
    // x chosen; b = N x.
    const std::vector<std::vector<double>> n = {{4.0, 1.0, 0.5}, {1.0, 3.0, -0.4}, {0.5, -0.4, 2.0}};
    const double x[3] = {0.25, -1.5, 0.75};
    LocalSystem system{n, {}};
    for (int i = 0; i < 3; ++i) system.rhs.push_back(n[i][0] * x[0] + n[i][1] * x[1] + n[i][2] * x[2]);

    PreProcObservations store;
    LoadRegistry(store, system);
    LocalParameterRegistry& r = store.localRegistry;
    // Parameter 1 is eliminated as its arc ends.
    r.eliminated.push_back(std::make_unique<EliminatedParameter>(r.activeDimension - 1));
    r.eliminated.back()->Eliminate(1, 0,
                                   NormalSystemView{r.normalRows, r.rightHandSide, r.localOfActiveRow,
                                                    r.activeRowOfLocal, r.activeDimension, r.total},
                                   true);
    ASSERT_EQ(r.activeDimension, 2);
    PhaseArcList& a = AddList(store, {Arc(0, 10, 100.0, 0), Arc(11, 20, 200.0, 1), Arc(21, 22, 7.0, -1)});
    PhaseArcList& b = AddList(store, {Arc(0, 30, 300.0, 2)});

    store.EndPass(StageOf(SessionStep::KinematicPass1, SessionStage()));
    EXPECT_NEAR(a.arcs[0].meanOffset, 100.0 + x[0], 1e-9);
    EXPECT_NEAR(a.arcs[1].meanOffset, 200.0 + x[1], 1e-9);
    EXPECT_EQ(a.arcs[2].meanOffset, 7.0);
    EXPECT_NEAR(b.arcs[0].meanOffset, 300.0 + x[2], 1e-9);
    for (double v : r.rightHandSide) EXPECT_EQ(v, 0.0);
}

TEST(KinematicPassEnd, FailedSolveOrNoParametersChangeNothing)
{
    const std::vector<LocalSystem> systems = {
        {{{1.0, 2.0}, {2.0, 1.0}}, {1.0, 2.0}},   // indefinite
        {{{-1.0}}, {3.0}},
    };
    for (const LocalSystem& s : systems) {
        PreProcObservations store;
        LoadRegistry(store, s);
        PhaseArcList& list = AddList(store, {Arc(0, 5, 1.0, 0), Arc(5, 5, 2.0, -1)});
        store.EndPass(StageOf(SessionStep::KinematicPass3, SessionStage()));
        EXPECT_EQ(store.localRegistry.rightHandSide, s.rhs);
        ASSERT_EQ(list.arcs.size(), 2u);
        EXPECT_EQ(list.arcs[0].meanOffset, 1.0);
    }
    PreProcObservations store;
    LoadRegistry(store, {{{1.0}}, {0.5}});
    store.localRegistry.activeDimension = 0;
    PhaseArcList& list = AddList(store, {Arc(0, 5, 1.0, 0)});
    store.EndPass(StageOf(SessionStep::KinematicPass3, SessionStage()));
    EXPECT_EQ(list.arcs[0].meanOffset, 1.0);
    EXPECT_EQ(store.localRegistry.rightHandSide[0], 0.5);
}

// After the last pass two arcs that hardly moved and agree become one.
TEST(KinematicPassEnd, FinalPassMergesAgreeingArcs)
{
    struct Case {
        const char* label;
        double corrections[2];
        double apart;   // offsets after the corrections, m
        bool merged;
    };
    const Case cases[] = {
        {"small corrections, 0.05 m apart", {0.005, 0.002}, 0.05, true},
        {"negative small corrections", {-0.005, -0.009}, 0.05, true},
        {"0.09 m apart", {0.005, 0.002}, 0.09, false},
        {"a large negative correction", {0.005, -3.0}, 0.05, false},
        {"a correction of 0.01", {0.01, 0.002}, 0.05, false},
    };
    for (const Case& c : cases) {
        for (bool finalPass : {false, true}) {
            SCOPED_TRACE(std::string(c.label) + (finalPass ? " final" : ""));
            PreProcObservations store;
            LoadRegistry(store, {{{1.0, 0.0}, {0.0, 1.0}}, {c.corrections[0], c.corrections[1]}});
            const double later = 10.0 + c.apart;
            PhaseArcList& list = AddList(store, {Arc(0, 10, 10.0 - c.corrections[0], 0),
                                                 Arc(12, 20, later - c.corrections[1], 1)});
            list.current = 1;
            list.cursor = 1;
            store.EndPass(StageOf(finalPass ? SessionStep::KinematicPass3 : SessionStep::KinematicPass2,
                                  SessionStage()));
            const bool merged = finalPass && c.merged;
            ASSERT_EQ(list.arcs.size(), merged ? 1u : 2u);
            EXPECT_NEAR(list.arcs[0].meanOffset, 10.0, 1e-12);
            EXPECT_EQ(list.arcs[0].firstEpoch, 0);
            EXPECT_EQ(list.arcs[0].lastEpoch, merged ? 20 : 10);
            EXPECT_EQ(list.current, merged ? 0 : 1);
            EXPECT_EQ(list.cursor, merged ? 0 : 1);
        }
    }
}

TEST(KinematicPassEnd, FinalPassDropsSingleEpochArcsAndMergesInTurn)
{
    PreProcObservations store;
    LoadRegistry(store, {{{1.0}}, {0.0}});
    // The merged arc keeps its offset and meets the next one with it.
    PhaseArcList& list = AddList(store, {Arc(0, 0, 1.0, 0), Arc(1, 5, 0.0, 0), Arc(5, 5, 0.0, -1),
                                         Arc(6, 9, 0.05, 0), Arc(10, 14, 0.10, 0), Arc(15, 19, 0.12, 0)});
    list.current = 5;
    store.EndPass(StageOf(SessionStep::KinematicPass3, SessionStage()));
    ASSERT_EQ(list.arcs.size(), 2u);
    EXPECT_EQ(list.arcs[0].firstEpoch, 1);
    EXPECT_EQ(list.arcs[0].lastEpoch, 9);
    EXPECT_EQ(list.arcs[1].firstEpoch, 10);
    EXPECT_EQ(list.arcs[1].lastEpoch, 19);
    EXPECT_EQ(list.current, 1);

    // Before the last pass single-epoch arcs stay.
    PreProcObservations early;
    LoadRegistry(early, {{{1.0}}, {0.0}});
    PhaseArcList& kept = AddList(early, {Arc(0, 0, 1.0, 0), Arc(1, 5, 0.0, 0)});
    early.EndPass(StageOf(SessionStep::KinematicPass2, SessionStage()));
    EXPECT_EQ(kept.arcs.size(), 2u);
}

// The passes run with the stage values of each, the first one afresh, and
// every file's pass end.
TEST(KinematicPasses, ThreePassesOfASession)
{
    const GpsTime t0(2200, 0.0);
    FileSpec moving{Every(t0, 1, 10), {kMoving}};
    moving.treatAsMoving = true;
    const FileSpec still{Every(t0, 1, 10), {kStill}};
    for (bool withMoving : {false, true}) {
        SCOPED_TRACE(withMoving);
        PreProcJob job;
        std::vector<FileSpec> files = {still, withMoving ? moving : still};
        StartSession(job, files, SessionStep::StaticAdjustment);
        Access::Stage(job).passNumber = -1;
        PreProcObservations& second = Access::Store(job, 1);
        PhaseArcList& list = AddList(second, {Arc(0, 4, 1.0, -1)});
        Access::RunKinematicPasses(job);
        const SessionStage& s = Access::Stage(job);
        EXPECT_EQ(s.passCounter, withMoving ? 3 : 0);
        EXPECT_EQ(s.passNumber, withMoving ? 2 : -1);
        EXPECT_EQ(s.finalPass, withMoving);
        EXPECT_EQ(s.networkStage, !withMoving);
        // The first pass drops the moving file's arcs; it builds its own.
        EXPECT_EQ(list.arcs.empty(), withMoving);
    }

    // A pass after the first keeps the normals and solves them at its end,
    // for a file outside the epochs too.
    PreProcJob job;
    FileSpec other = still;
    other.session = 2;
    StartSession(job, {still, moving, other}, SessionStep::KinematicPass2);
    for (int i : {1, 2}) {
        PreProcObservations& store = Access::Store(job, i);
        LoadRegistry(store, {{{2.0}}, {1.0}});
        AddList(store, {Arc(0, 9, 3.0, 0)});
    }
    Access::RunKinematicPass(job);
    for (int i : {1, 2}) {
        SCOPED_TRACE(i);
        const PreProcObservations& store = Access::Store(job, i);
        EXPECT_NEAR(store.histories[0]->arcs[0].arcs[0].meanOffset, 3.5, 1e-12);
        EXPECT_EQ(store.localRegistry.rightHandSide[0], 0.0);
    }
}

} // namespace

}  // namespace session_kinematic_passes_tests
