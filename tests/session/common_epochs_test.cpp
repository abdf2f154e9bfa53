// A session's walk over its common epochs and the order of a session's
// steps, on stores built by hand.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "formats/kelo_file.h"
#include "session/dgps_preprocessor.h"
#include "session/pre_proc_file.h"
#include "session/session_test_access.h"

namespace session_common_epochs_tests {

namespace {

using Access = PreProcJobTestAccess;

constexpr double kWeekSeconds = 604800.0;
// A walk makes at most one step per epoch record; far more means it hangs.
constexpr int kStepCap = 10000;

// A time as seconds since the start of GPS week 0, for the expected walk.
double Absolute(const GpsTime& t) { return t.GetWeek() * kWeekSeconds + t.GetSecOfWeek(); }

struct FileSpec {
    std::vector<GpsTime> times;
    int session = 1;
    bool still = true;         // one still segment over the whole file
    bool treatAsMoving = false;
    bool finished = false;
    std::vector<int> unpositioned = {};   // records without a position
};

bool IsPositionedRecord(const FileSpec& spec, int k)
{
    return std::find(spec.unpositioned.begin(), spec.unpositioned.end(), k) == spec.unpositioned.end();
}

std::vector<GpsTime> Every(const GpsTime& first, double step, int count)
{
    std::vector<GpsTime> times;
    for (int i = 0; i < count; ++i) times.push_back(first + i * step);
    return times;
}

// A store of positioned records at the given times, each with two satellites.
std::unique_ptr<PreProcFile> MakeFile(const PreProcJob& job, const FileSpec& spec)
{
    auto f = std::make_unique<PreProcFile>(&job.Stations());
    f->SetSessionNumber(spec.session);
    f->SetFinished(spec.finished);
    PreProcObservations& store = f->observations;
    for (int k = 0; k < static_cast<int>(spec.times.size()); ++k) {
        auto e = std::make_unique<PreProcEpoch>();
        e->time = spec.times[static_cast<std::size_t>(k)];
        e->code = IsPositionedRecord(spec, k) ? session::kSinglePointSolution : session::kNoPosition;
        for (int sat : {4, 17}) {
            auto obs = std::make_unique<EpochSatObs>();
            obs->satIndex = sat;
            obs->code = 2.2e7;
            obs->phase = 2.2e7;
            e->satellites.push_back(std::move(obs));
        }
        store.epochs.push_back(std::move(e));
    }
    auto segment = std::make_unique<OccupationSegment>();
    segment->lastEpoch = std::max(0, static_cast<int>(spec.times.size()) - 1);
    segment->type = spec.still ? 0 : 4;
    store.segments.push_back(std::move(segment));
    store.hasStaticSegment = spec.still;
    store.movingFile = spec.treatAsMoving;
    return f;
}

void AddFiles(PreProcJob& job, const std::vector<FileSpec>& specs)
{
    for (const FileSpec& s : specs) Access::AddFile(job, MakeFile(job, s), std::make_unique<KeloFile>());
}

struct CommonEpoch {
    double time;               // absolute seconds
    std::vector<int32_t> files;
    bool operator==(const CommonEpoch& o) const { return time == o.time && files == o.files; }
};

std::ostream& operator<<(std::ostream& os, const CommonEpoch& e)
{
    os << std::fixed << e.time << ":";
    for (int f : e.files) os << " " << f;
    return os;
}

// Every time at which two or more files have a record, with those files in
// the order they joined: by their first record, then by index.
std::vector<CommonEpoch> ExpectedWalk(const std::vector<FileSpec>& specs)
{
    std::vector<std::vector<double>> positioned(specs.size());
    std::vector<int> order;
    for (int i = 0; i < static_cast<int>(specs.size()); ++i) {
        if (specs[i].session != 1) continue;
        for (int k = 0; k < static_cast<int>(specs[i].times.size()); ++k)
            if (IsPositionedRecord(specs[i], k)) positioned[i].push_back(Absolute(specs[i].times[k]));
        if (!positioned[i].empty()) order.push_back(i);
    }
    std::stable_sort(order.begin(), order.end(),
                     [&](int a, int b) { return positioned[a].front() < positioned[b].front(); });
    std::map<double, std::vector<int32_t>> byTime;
    for (int i : order)
        for (double t : positioned[i]) {
            // A file meets an epoch once, whatever number of its records share the time.
            std::vector<int32_t>& files = byTime[t];
            if (files.empty() || files.back() != i) files.push_back(i);
        }
    std::vector<CommonEpoch> walk;
    for (const auto& [t, files] : byTime)
        if (files.size() >= 2) walk.push_back({t, files});
    return walk;
}

struct Walked {
    std::vector<CommonEpoch> epochs;
    int steps = 0;
};

Walked Walk(PreProcJob& job)
{
    Walked w;
    // As the static adjustment walks: a first epoch of fewer than two files
    // is followed by a search for the next.
    for (int n = Access::CollectCommonEpoch(job); n != 0 && w.steps < kStepCap; ++w.steps) {
        if (n >= 2) w.epochs.push_back({Absolute(Access::CurrentTime(job)), Access::EpochFiles(job)});
        n = Access::AdvanceToCommonEpoch(job);
    }
    return w;
}

// Starts session 1 of the job in stage.
void StartSession(PreProcJob& job, SessionStage stage)
{
    ASSERT_TRUE(Access::NextSession(job));
    ASSERT_EQ(Access::SessionCounter(job), 1);
    Access::Stage(job) = stage;
}

std::vector<SessionStage> WalkStages()
{
    return {SessionStage(), StageOf(SessionStep::StaticAdjustment, SessionStage()),
            StageOf(SessionStep::KinematicPass1, SessionStage())};
}

struct WalkCase {
    const char* label;
    std::vector<FileSpec> files;
};

std::vector<WalkCase> WalkCases()
{
    const GpsTime t0(2200, 3600.0);
    std::vector<WalkCase> cases;
    cases.push_back({"all together", {{Every(t0, 10, 11)}, {Every(t0, 10, 11)}, {Every(t0, 10, 11)}}});
    cases.push_back({"one stops early", {{Every(t0, 10, 11)}, {Every(t0, 10, 6)}, {Every(t0, 10, 11)}}});
    cases.push_back({"late joiner on the grid", {{Every(t0, 10, 11)}, {Every(t0, 10, 11)}, {Every(t0 + 30, 10, 5)}}});
    cases.push_back({"late joiner between epochs",
                     {{Every(t0, 10, 11)}, {Every(t0, 20, 6)}, {Every(t0 + 35, 5, 10)}}});
    cases.push_back({"no overlap", {{Every(t0, 10, 5)}, {Every(t0 + 100, 10, 5)}}});
    cases.push_back({"interleaved", {{Every(t0, 10, 5)}, {Every(t0 + 5, 10, 5)}}});
    cases.push_back({"gap then a third file", {{Every(t0, 10, 4)}, {Every(t0, 10, 4)}, {Every(t0 + 500, 10, 4)}}});
    cases.push_back({"a file of another session stays out",
                     {{Every(t0, 10, 5)}, {Every(t0, 10, 5), 2}, {Every(t0, 10, 5)}}});
    cases.push_back({"an empty store", {{Every(t0, 10, 5)}, {{}}, {Every(t0, 10, 5)}}});
    cases.push_back({"only one file with data", {{Every(t0, 10, 5)}, {{}}}});
    cases.push_back({"repeated times", {{{t0, t0, t0 + 10, t0 + 10}}, {Every(t0, 10, 2)}}});
    FileSpec late{Every(t0, 10, 8)};
    late.unpositioned = {0, 1, 4, 7};
    FileSpec none{Every(t0, 10, 8)};
    none.unpositioned = {0, 1, 2, 3, 4, 5, 6, 7};
    cases.push_back({"records without a position", {{Every(t0, 10, 8)}, late, none, {Every(t0 + 10, 10, 3)}}});
    return cases;
}

TEST(CommonEpochs, WalkMeetsEveryEpochOfTwoOrMoreFiles)
{
    for (const WalkCase& c : WalkCases()) {
        for (const SessionStage& stage : WalkStages()) {
            SCOPED_TRACE(std::string(c.label) + (stage.networkStage ? " network" : "") +
                         (stage.staticStage ? " static" : ""));
            PreProcJob job;
            AddFiles(job, c.files);
            StartSession(job, stage);
            const Walked w = Walk(job);
            ASSERT_LT(w.steps, kStepCap);
            EXPECT_EQ(w.epochs, ExpectedWalk(c.files));
            // At the end of the walk no candidate is left open.
            EXPECT_TRUE(Access::Candidates(job).empty());
        }
    }
}

// A file that stops while the others go on is closed at its last record and
// leaves the candidates; with fewer than two files left the session ends,
// though one file still has epochs.
TEST(CommonEpochs, FileThatStopsIsClosedAndTheSessionEnds)
{
    const GpsTime t0(2200, 0.0);
    PreProcJob job;
    AddFiles(job, {{Every(t0, 10, 11)}, {Every(t0, 10, 4)}, {Every(t0, 10, 8)}});
    StartSession(job, SessionStage());
    ASSERT_EQ(Access::CollectCommonEpoch(job), 3);
    EXPECT_EQ(Access::Candidates(job), (std::vector<int32_t>{0, 1, 2}));
    for (int k = 1; k < 4; ++k) ASSERT_EQ(Access::AdvanceToCommonEpoch(job), 3);
    // Past file 1's last record (t0 + 30).
    ASSERT_EQ(Access::AdvanceToCommonEpoch(job), 2);
    EXPECT_EQ(Access::CurrentTime(job), t0 + 40);
    EXPECT_EQ(Access::Candidates(job), (std::vector<int32_t>{0, 2}));
    EXPECT_EQ(Access::EpochFiles(job), (std::vector<int32_t>{0, 2}));
    const PreProcObservations& stopped = Access::File(job, 1).observations;
    EXPECT_EQ(stopped.epochCursor, static_cast<int32_t>(stopped.epochs.size()));

    for (int k = 5; k < 8; ++k) ASSERT_EQ(Access::AdvanceToCommonEpoch(job), 2);
    EXPECT_EQ(Access::CurrentTime(job), t0 + 70);
    // File 2 ends at t0 + 70; file 0 alone goes on to t0 + 100.
    EXPECT_EQ(Access::AdvanceToCommonEpoch(job), 0);
    EXPECT_TRUE(Access::Candidates(job).empty());
    EXPECT_TRUE(Access::EpochFiles(job).empty());
    for (int i : {0, 2}) {
        const PreProcObservations& s = Access::File(job, i).observations;
        EXPECT_EQ(s.epochCursor, static_cast<int32_t>(s.epochs.size())) << i;
    }
}

// A file that starts while the others run joins at its first record.
TEST(CommonEpochs, LateJoinerJoinsAtItsFirstRecord)
{
    const GpsTime t0(2200, 0.0);
    PreProcJob job;
    AddFiles(job, {{Every(t0 + 40, 10, 5)}, {Every(t0, 10, 10)}, {Every(t0, 10, 10)}});
    StartSession(job, SessionStage());
    ASSERT_EQ(Access::CollectCommonEpoch(job), 2);
    EXPECT_EQ(Access::Candidates(job), (std::vector<int32_t>{1, 2}));
    for (int k = 1; k < 4; ++k) ASSERT_EQ(Access::AdvanceToCommonEpoch(job), 2);
    EXPECT_EQ(Access::AdvanceToCommonEpoch(job), 3);
    EXPECT_EQ(Access::CurrentTime(job), t0 + 40);
    EXPECT_EQ(Access::File(job, 0).observations.epochCursor, 0);
    EXPECT_EQ(Access::EpochFiles(job), (std::vector<int32_t>{1, 2, 0}));
}

// The walk ends on data of any GPS week, also across a week's end where one
// file counts second 604800 of the old week and another second 0 of the new.
TEST(CommonEpochs, WalkEndsInEveryWeek)
{
    for (int week : {2047, 2048, 2049, 2138}) {
        SCOPED_TRACE(week);
        const GpsTime start(week, 3600.0);
        const GpsTime weekEnd(week, kWeekSeconds - 20.0);
        const std::vector<std::vector<FileSpec>> scenarios = {
            // Common epochs, then two files that never meet again, then one alone.
            {{Every(start, 10, 20)}, {Every(start, 10, 5)}, {Every(start + 45, 10, 10)}},
            // A late file after a gap, and one that stops early.
            {{Every(start, 10, 8)}, {Every(start, 10, 3)}, {Every(start + 300, 10, 5)}, {Every(start + 350, 10, 5)}},
            // Across the end of the week.
            {{Every(weekEnd, 10, 6)}, {{GpsTime(week, kWeekSeconds - 10.0), GpsTime(week + 1, 0.0),
                                        GpsTime(week + 1, 10.0), GpsTime(week + 1, 25.0)}}},
        };
        for (const auto& files : scenarios) {
            for (const SessionStage& stage : WalkStages()) {
                PreProcJob job;
                AddFiles(job, files);
                StartSession(job, stage);
                const Walked w = Walk(job);
                ASSERT_LT(w.steps, kStepCap);
                EXPECT_EQ(w.epochs, ExpectedWalk(files));
            }
        }
    }
}

// In the network stage every step of the walk notes where the eliminations
// of the epoch before it end, once per count.
TEST(CommonEpochs, NetworkStageNotesEpochBoundaries)
{
    const GpsTime t0(2200, 0.0);
    PreProcJob job;
    AddFiles(job, {{Every(t0, 10, 6)}, {Every(t0, 10, 6)}});
    StartSession(job, StageOf(SessionStep::KinematicPass1, SessionStage()));
    NetworkEquations& network = Access::Network(job);
    network.epochBoundaries = {7};
    ASSERT_EQ(Access::CollectCommonEpoch(job), 2);
    EXPECT_TRUE(network.epochBoundaries.empty());   // a new walk starts a new network
    ASSERT_EQ(Access::AdvanceToCommonEpoch(job), 2);
    EXPECT_TRUE(network.epochBoundaries.empty());   // nothing eliminated yet
    network.eliminated.resize(2);
    ASSERT_EQ(Access::AdvanceToCommonEpoch(job), 2);
    ASSERT_EQ(Access::AdvanceToCommonEpoch(job), 2);
    EXPECT_EQ(network.epochBoundaries, (std::vector<int32_t>{2}));
    network.eliminated.resize(3);
    ASSERT_EQ(Access::AdvanceToCommonEpoch(job), 2);
    EXPECT_EQ(network.epochBoundaries, (std::vector<int32_t>{2, 3}));

    // Outside the network stage the list is left alone.
    Access::Stage(job) = StageOf(SessionStep::KinematicPass2, SessionStage());
    network.eliminated.resize(4);
    Access::AdvanceToCommonEpoch(job);
    EXPECT_EQ(network.epochBoundaries, (std::vector<int32_t>{2, 3}));
}

// A walk in the network stage starts from an empty network and stations
// without occupations; outside it only the right-hand sides are cleared.
TEST(CommonEpochs, WalkStartClearsTheNetwork)
{
    const GpsTime t0(2200, 0.0);
    for (bool networkStage : {false, true}) {
        SCOPED_TRACE(networkStage);
        PreProcJob job;
        AddFiles(job, {{Every(t0, 10, 3)}, {Every(t0, 10, 3)}});
        StationTable& stations = Access::Stations(job);
        PreProcStation station;
        station.epochMark = 5;
        station.occupations = {0, 1};
        station.parameterIndices = {0, 3};
        stations.Append(station);
        NetworkEquations& network = Access::Network(job);
        int32_t table = 0;
        network.Register(session::kCoordinateKey, 0, 0, table);
        network.rightHandSide.assign(3, 1.5);
        network.timeWeights.assign(3, 2.5);
        StartSession(job, networkStage ? StageOf(SessionStep::StaticAdjustment, SessionStage()) : SessionStage());
        ASSERT_EQ(Access::CollectCommonEpoch(job), 2);
        for (double v : network.rightHandSide) EXPECT_EQ(v, 0.0);
        for (double v : network.timeWeights) EXPECT_EQ(v, 0.0);
        EXPECT_EQ(network.total, networkStage ? 0 : 3);
        EXPECT_EQ(stations[0].epochMark, networkStage ? 0 : 5);
        EXPECT_EQ(stations[0].occupations.empty(), networkStage);
        EXPECT_EQ(stations[0].parameterIndices.empty(), networkStage);
    }
}

// The flags of each stage of a session.
TEST(SessionStages, FlagsOfEachStage)
{
    struct Row {
        SessionStep step;
        bool staticStage, networkStage, passInit, finalPass;
        int32_t passNumber;
    };
    const Row rows[] = {
        {SessionStep::KinematicPass1, false, true, true, false, 0},
        {SessionStep::KinematicPass2, false, false, false, false, 1},
        {SessionStep::KinematicPass3, false, false, false, true, 2},
    };
    for (bool before : {false, true}) {
        SessionStage previous;
        previous.passInitA = previous.passInitB = before;
        previous.finalPass = true;
        previous.passCounter = 2;
        // The static adjustment leaves the pass initialisation as it was.
        const SessionStage s = StageOf(SessionStep::StaticAdjustment, previous);
        EXPECT_TRUE(s.staticStage);
        EXPECT_TRUE(s.networkStage);
        EXPECT_EQ(s.passInitA, before);
        EXPECT_EQ(s.passInitB, before);
        EXPECT_FALSE(s.finalPass);
        EXPECT_EQ(s.passNumber, -1);
        EXPECT_EQ(s.passCounter, 2);
        for (const Row& r : rows) {
            SCOPED_TRACE(r.passNumber);
            const SessionStage p = StageOf(r.step, previous);
            EXPECT_EQ(p.staticStage, r.staticStage);
            EXPECT_EQ(p.networkStage, r.networkStage);
            EXPECT_EQ(p.passInitA, r.passInit);
            EXPECT_EQ(p.passInitB, r.passInit);
            EXPECT_EQ(p.finalPass, r.finalPass);
            EXPECT_EQ(p.passNumber, r.passNumber);
            EXPECT_EQ(p.passCounter, 2);
        }
    }
}

struct SessionCase {
    const char* label;
    std::vector<FileSpec> files;
    bool adjusted;             // the static adjustment's stage was entered
    bool passes;               // a static and a moving file: the three kinematic passes ran
};

std::vector<SessionCase> SessionCases()
{
    const GpsTime t0(2200, 0.0);
    const auto still = [&](bool finished = false) { return FileSpec{Every(t0, 10, 30), 1, true, false, finished}; };
    const auto moving = [&](bool treatAsMoving = false) {
        return FileSpec{Every(t0, 10, 30), 1, treatAsMoving, treatAsMoving};
    };
    FileSpec later = still();
    later.session = 2;
    return {
        {"two static files", {still(), still()}, true, false},
        {"two static files, one finished", {still(true), still()}, true, false},
        {"two finished static files and a moving one", {still(true), still(true), moving()}, false, true},
        {"one static and one moving", {still(), moving()}, false, true},
        {"a static segment treated as moving", {still(), moving(true)}, false, true},
        {"only moving files", {moving(), moving(), moving(true)}, false, false},
        {"static files of another session", {still(), moving(), later, later}, false, true},
    };
}

TEST(SessionSteps, AdjustmentOnlyForTwoOrMoreStaticFiles)
{
    for (const SessionCase& c : SessionCases()) {
        SCOPED_TRACE(c.label);
        PreProcJob job;
        AddFiles(job, c.files);
        SessionStage before;
        before.passInitA = before.passInitB = true;
        before.passNumber = 2;
        before.passCounter = 3;
        StartSession(job, before);
        Access::ProcessSession(job);

        // The stage the session leaves: the third pass's after passes, else
        // the adjustment's (or none), pass initialisation left as it was.
        const SessionStage& s = Access::Stage(job);
        EXPECT_EQ(s.staticStage, c.adjusted && !c.passes);
        EXPECT_EQ(s.networkStage, c.adjusted && !c.passes);
        EXPECT_EQ(s.passInitA, !c.passes);
        EXPECT_EQ(s.passInitB, !c.passes);
        EXPECT_EQ(s.finalPass, c.passes);
        EXPECT_EQ(s.passNumber, c.passes ? 2 : -1);
        EXPECT_EQ(s.passCounter, c.passes ? 3 : 0);
        // The occupations of the session's files are rebuilt, and only theirs.
        for (int i = 0; i < static_cast<int>(c.files.size()); ++i) {
            const int count = Access::File(job, i).Count();
            if (c.files[i].session == 1) EXPECT_GE(count, 1) << i;
            else EXPECT_EQ(count, 0) << i;
        }
    }
}

} // namespace

}  // namespace session_common_epochs_tests
