/*
 * Tests how DGPSProcessor stores an epoch's solution and combines it with the states of an earlier
 * pass, by calling that step directly instead of running whole passes over data. The tests fill a
 * KfState and an EpochSolution by hand, mostly write a backward pass 0 and then a forward pass 1,
 * and read the outcome back from the 336-byte records of compare.bin. Direction and pass files
 * must be set before a pass's first epoch, history.savedUpdated between the two passes, and the
 * run files are closed before the records are read. The last test checks the fix threshold alone,
 * without pass files.
 */
#include "rtk/dgps_processor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "support/engine_run_setup.h"
#include "support/test_support.h"

namespace rtk_epoch_solution_step_tests {

namespace {

using testsupport::OpenPassFilesOf;
using testsupport::ScratchDir;

// The filter states count in L1 cycles, so metres are divided by this wavelength of about 0.1903 m
// and variances by its square: a coordinate of 100 m becomes about 525.5 cycles.
constexpr double kL1 = 299792458.0 / 1575.42e6;  // m
constexpr int kWeek = 2200;

// Slots and state indices in these tests stay far below 65536, so the narrowing loses nothing; a
// negative argument would wrap to a large index.
std::uint16_t U(int i) { return static_cast<std::uint16_t>(i); }

// The temporary stream is flushed and closed at the end of the statement, so an engine constructed
// afterwards finds the complete text. Binary mode keeps the line ends as written on each platform.
void WriteText(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

constexpr auto& Bytes = testsupport::ReadBytes;

using testsupport::FieldAt;

// The fields of a 336-byte compare.bin record the tests look at, read at
// their offsets.
struct Record {
    double seconds;
    double before[3];
    double after[3];
    // Stays 0 in a first pass, where no fixing takes place; after a successful second fix it lies
    // above the value of SmoothFixThreshold.
    double fixTest;
    double distance;
    int l1AboveMask;
    int fixedL1;
    // The code depends on Form Segment as well as on the epoch: a valid first-pass epoch of type 4
    // with code measurements gets 2 with segments and 0 without.
    int status;
    double quality;
};

// Walks the file in steps of 336 bytes and fails the calling test, without stopping it, when a
// record has another week than kWeek or when the file ends in part of a record.
std::vector<Record> ReadRecords(const std::string& path)
{
    const std::vector<uint8_t> b = Bytes(path);
    std::vector<Record> out;
    // The condition tests the end of the record, not its start, so a cut-off tail is never read;
    // the size check after the loop reports it.
    for (std::size_t at = 0; at + 336 <= b.size(); at += 336) {
        Record r{};
        r.seconds = FieldAt<double>(b, at + 8);
        EXPECT_EQ(FieldAt<int32_t>(b, at), kWeek);
        for (int k = 0; k < 3; ++k) {
            // The two position triples are not adjacent: the first takes bytes 72 to 95, the
            // second starts at 104, so the 8 bytes between them are skipped.
            r.before[k] = FieldAt<double>(b, at + 72 + 8 * k);
            r.after[k] = FieldAt<double>(b, at + 104 + 8 * k);
        }
        r.fixTest = FieldAt<double>(b, at + 144);
        r.distance = FieldAt<double>(b, at + 160);
        r.l1AboveMask = FieldAt<int32_t>(b, at + 172);
        r.fixedL1 = FieldAt<int32_t>(b, at + 180);
        r.status = FieldAt<int32_t>(b, at + 200);
        r.quality = FieldAt<double>(b, at + 208);
        out.push_back(r);
    }
    EXPECT_EQ(b.size() % 336, 0u);
    return out;
}

// An engine in scratch folders of its own, configured by the given ini text. The folders are
// declared before the engine and so are destroyed after it, which keeps them in place for as long
// as the engine may use them.
struct Engine {
    ScratchDir ini, work;
    std::unique_ptr<DGPSProcessor> engine;
    explicit Engine(const std::string& nepIni)
    {
        // The ini file has to be there before the constructor below, which is handed its folder.
        WriteText(ini.File("nep.ini"), nepIni);
        // Captures diagnostics during construction only; it goes out of scope before a test starts
        // to work with the engine.
        testsupport::DiagCapture quiet;
        engine = std::make_unique<DGPSProcessor>(EngineFolders{ini.Path(), work.Path()});
    }
    DGPSProcessor& operator*() { return *engine; }
    DGPSProcessor* operator->() { return engine.get(); }
};

// A state of float L1 ambiguities (slots) and Pos/Clock: position (m) with
// the variance v (m²) per axis, uncorrelated.
void MakeState(KfState& s, const double position[3], double clock, double v, const std::vector<int>& l1Slots = {})
{
    // The state vector holds the ambiguities first, then three coordinates and the clock, so three
    // slots give 3 + 4 = 7 states and an empty list gives 4.
    const int na = static_cast<int>(l1Slots.size());
    const int n = na + 4;
    // The same KfState is refilled for epoch after epoch, so the sets, counts and velocity flags
    // of the previous one must be reset here, or an old satellite would remain in a set without a
    // state of its own.
    s.n1Set.Clear();
    s.n2Set.Clear();
    s.ionoSet.Clear();
    s.fixedL1.Clear();
    s.fixedL2.Clear();
    s.n1Count = static_cast<uint8_t>(na);
    s.n2Count = s.ionoCount = 0;
    s.posVelOn = s.clkVelOn = 0;
    s.x.SetSize(U(n));
    s.scale.SetSize(U(n));
    s.P.Resize(U(n));
    for (int i = 0; i < n; ++i) {
        s.scale[U(i)] = 1.0;
        // Clears the triangle with j <= i, diagonal included. What stays zero off the diagonal
        // keeps the states uncorrelated, so two such states combine element by element, as Fused
        // assumes.
        for (int j = 0; j <= i; ++j) *s.P.At(U(i), U(j)) = 0.0;
    }
    for (int k = 0; k < na; ++k) {
        // State k belongs to the satellite in n1Slots[k], and n1Set holds the same satellites as a
        // set; the two must agree with n1Count.
        s.n1Slots[k] = static_cast<uint8_t>(l1Slots[static_cast<std::size_t>(k)]);
        s.n1Set.Set(U(l1Slots[static_cast<std::size_t>(k)]));
        s.x[U(k)] = 1000.0 + k;
        *s.P.At(U(k), U(k)) = 0.5;
    }
    for (int k = 0; k < 3; ++k) {
        s.x[U(na + k)] = position[k] / kL1;
        *s.P.At(U(na + k), U(na + k)) = v / (kL1 * kL1);
    }
    // The clock gets a variance of 100 m² whatever v is, so it is held loosely, and it has no
    // covariance with the position.
    s.x[U(na + 3)] = clock / kL1;
    *s.P.At(U(na + 3), U(na + 3)) = 100.0 / (kL1 * kL1);
}

// The solution that goes with a state from MakeState; the caller passes the same position and time
// to both. The quality grows with the time, for example 1.5 + 0.101 = 1.601 at 101 s, so a record
// that took its quality from another epoch would show.
EpochSolution Solution(double seconds, const double position[3], int type, bool valid = true, int code1 = 7)
{
    EpochSolution s;
    s.valid = valid ? 1 : 0;
    s.solutionType = type;
    // Rounded, not cut, so that a product just below a whole millisecond does not lose one.
    s.timeMs = static_cast<uint32_t>(std::lround(seconds * 1000.0));
    s.updateSatellites[0] = 6;
    s.updateSatellites[2] = static_cast<uint8_t>(code1);
    for (int k = 0; k < 3; ++k) s.baseline[k] = position[k];
    s.quality = 1.5 + seconds * 1e-3;
    return s;
}

// One epoch of a two-pass fixture: what the backward pass and the forward
// pass have there (a pass without the epoch has no position).
struct PairEpoch {
    // Seconds of week. For a pass without the epoch the position is left empty and the type 0, and
    // RunTwoPasses skips the entry before it reads either.
    double t;
    bool inBackward, inForward;
    double backward[3];
    double forward[3];
    int backwardType, forwardType;
};

// Value-initialised, for the calls that have no known baseline to offer.
const KnownBaselineRecord kNoReference{};

// Pass 0 runs backward and saves its updated states; pass 1 runs forward
// and smooths.
void RunTwoPasses(DGPSProcessor& p, const std::vector<PairEpoch>& epochs, double vBackward, double vForward,
                  const std::vector<int>& slotsBackward = {}, const std::vector<int>& slotsForward = {})
{
    // The binding comes first and the state second, because the state is built on the workspace's
    // arena; they are destroyed in the reverse order.
    WorkspaceBinding bind(p.Workspace());
    KfState state(&p.Workspace().arena);
    p.Data().direction = true;
    OpenPassFilesOf(p, 0);
    // The backward pass meets the epochs from the latest to the earliest, so the list is walked
    // from its end.
    for (auto e = epochs.rbegin(); e != epochs.rend(); ++e) {
        if (!e->inBackward) continue;
        p.Data().currentTime = GpsTime(kWeek, e->t);
        MakeState(state, e->backward, 3.0, vBackward, slotsBackward);
        p.WriteEpochSolution(Solution(e->t, e->backward, e->backwardType), state, 0);
    }
    // Set by hand once the backward states are written and before pass 1 opens its files, since no
    // full pass has run here that could have set it.
    p.history.savedUpdated = true;
    p.Data().direction = false;
    OpenPassFilesOf(p, 1);
    for (const PairEpoch& e : epochs) {
        if (!e.inForward) continue;
        // The current time and the solution's time both come from e.t; they have to agree for the
        // stored epoch to be matched with this one.
        p.Data().currentTime = GpsTime(kWeek, e.t);
        MakeState(state, e.forward, 2.0, vForward, slotsForward);
        EXPECT_EQ(p.ProcessEpochSolution(StartingOverrides(p.settings, 0.0), Solution(e.t, e.forward, e.forwardType), state, kNoReference, 1, false), 0);
    }
    p.CloseRunFiles();
}

// Covers epochs present in both passes, in the backward pass alone (102) and in the forward pass
// alone (105). The types are mixed so that the combined epochs include 1 with 4, 1 with 1, and 4
// with 1.
const std::vector<PairEpoch> kPairs = {
    {101.0, true, true, {100.0, 200.0, 300.0}, {100.6, 199.7, 300.3}, 1, 4},
    {102.0, true, false, {101.0, 201.0, 301.0}, {}, 4, 0},
    {103.0, true, true, {102.0, 202.0, 302.0}, {102.4, 202.8, 301.6}, 1, 1},
    {104.0, true, true, {103.0, 203.0, 303.0}, {103.2, 203.1, 302.5}, 4, 1},
    {105.0, false, true, {}, {104.0, 204.0, 304.0}, 0, 1},
};

// Information-weighted mean of two independent estimates.
double Fused(double a, double va, double b, double vb) { return (a / va + b / vb) / (1.0 / va + 1.0 / vb); }

TEST(EpochSolutionStepTest, ForwardPassCombinesWithTheStoredBackwardStates)
{
    // Form Segment on: statuses by the fixed-count rules; off: by the
    // solutions' types.
    struct Case {
        const char* formSegment;
        // With segments, an epoch of both passes gets 6 and one of a single pass gets 2. Without
        // them the types decide: a 4 in either pass gives 0, as at 101, 102 and 104, and type 1
        // alone gives 6, as at 103 and 105.
        int status[5];  // 101, 102 (stored only), 103, 104, 105 (forward only)
    } cases[] = {
        {"Y", {6, 2, 6, 6, 2}},
        {"N", {0, 0, 6, 0, 6}},
    };
    // The forward position is four times as certain, so it carries 0.8 of the weight: at 101 s the
    // first coordinate becomes 0.8 * 100.6 + 0.2 * 100.0 = 100.48.
    const double vb = 4.0, vf = 1.0;
    for (const Case& c : cases) {
        Engine e(std::string("Whole Number of Runs: 2\nSave Updated State: 1 2\nSmooth Solution by FP: 2\n") +
                 "Form Segment: " + c.formSegment + "\n");
        RunTwoPasses(*e, kPairs, vb, vf);
        const std::vector<Record> r = ReadRecords(e.work.RunFile("compare.bin"));
        // Four forward epochs yield five records: the stored epoch 102, which the forward pass
        // lacks, is written as well, in its place by time.
        ASSERT_EQ(r.size(), 5u) << c.formSegment;
        ASSERT_EQ(e->compareList.Count(), 5);
        for (int i = 0; i < 5; ++i) {
            SCOPED_TRACE(std::string(c.formSegment) + " epoch " + std::to_string(i));
            const PairEpoch& pe = kPairs[static_cast<std::size_t>(i)];
            EXPECT_EQ(r[static_cast<std::size_t>(i)].seconds, pe.t);
            // The list pairs an epoch with the byte offset of its record, so epoch 3 stands at
            // 1008.
            EXPECT_EQ(e->compareList.entries[static_cast<std::size_t>(i)].second, 336 * i);
            EXPECT_EQ(r[static_cast<std::size_t>(i)].status, c.status[i]);
            for (int k = 0; k < 3; ++k) {
                double expected = 0.0;
                if (pe.inBackward && pe.inForward)
                    expected = Fused(pe.forward[k], vf, pe.backward[k], vb);
                else
                    expected = pe.inForward ? pe.forward[k] : pe.backward[k];
                EXPECT_NEAR(r[static_cast<std::size_t>(i)].after[k], expected, 1e-9);
                // These states carry no ambiguities that could be fixed, so the two stored
                // positions must be identical, not merely close.
                EXPECT_EQ(r[static_cast<std::size_t>(i)].before[k], r[static_cast<std::size_t>(i)].after[k]);
            }
            // Distance between the two solutions, straight from their metres.
            if (pe.inBackward && pe.inForward) {
                // At 101 s the differences are 0.6, -0.3 and 0.3 m, which makes about 0.735 m.
                const double d = std::hypot(pe.forward[0] - pe.backward[0], pe.forward[1] - pe.backward[1],
                                            pe.forward[2] - pe.backward[2]);
                EXPECT_NEAR(r[static_cast<std::size_t>(i)].distance, d, 1e-9);
                EXPECT_NEAR(r[static_cast<std::size_t>(i)].quality, 1.5 + pe.t * 1e-3, 1e-12);
            }
        }
        EXPECT_TRUE(e->FileFailures().empty());
    }
}

TEST(EpochSolutionStepTest, FirstPassStatuses)
{
    // No previous pass: nothing to combine, no fixing.
    struct Row {
        // With segments, a missing solution or missing code measurements lead to 3 and the rest to
        // 2. Without segments the type decides as long as the solution is valid, so the row
        // without code still gets 0.
        bool valid;
        int code1;
        int type;
        int withSegments;
        int withoutSegments;
    } rows[] = {
        {true, 8, 4, 2, 0},
        {true, 0, 4, 3, 0},  // no code measurements
        {true, 6, 1, 2, 6},
        {false, 6, 4, 3, 3},  // no solution at all: the delivery passes it over
    };
    for (const char* formSegment : {"Y", "N"}) {
        Engine e(std::string("Whole Number of Runs: 2\nSmooth Solution by FP: 1\nForm Segment: ") + formSegment + "\n");
        DGPSProcessor& p = *e;
        WorkspaceBinding bind(p.Workspace());
        KfState state(&p.Workspace().arena);
        p.Data().direction = true;
        OpenPassFilesOf(p, 0);
        const double position[3] = {10.0, 20.0, 30.0};
        for (int i = 0; i < 4; ++i) {
            // Times fall from 200 to 197 because the pass runs backward; the records are
            // nevertheless expected in the order of the rows.
            const double t = 200.0 - i;
            p.Data().currentTime = GpsTime(kWeek, t);
            MakeState(state, position, 0.0, 1.0);
            const Row& row = rows[i];
            p.ProcessEpochSolution(StartingOverrides(p.settings, 0.0), Solution(t, position, row.type, row.valid, row.code1), state, kNoReference, 0,
                                   false);
        }
        p.CloseRunFiles();
        const std::vector<Record> r = ReadRecords(e.work.RunFile("compare.bin"));
        ASSERT_EQ(r.size(), 4u);
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(r[static_cast<std::size_t>(i)].status,
                      formSegment[0] == 'Y' ? rows[i].withSegments : rows[i].withoutSegments)
                << formSegment << " row " << i;
            EXPECT_EQ(r[static_cast<std::size_t>(i)].fixTest, 0.0);
        }
        // Solution() supplied about 1.697 for this epoch; an invalid solution has its quality
        // replaced by 20.
        EXPECT_EQ(r[3].quality, 20.0);
    }
}

TEST(EpochSolutionStepTest, StatesThatCannotCombineKeepThePassStateWithStatus4)
{
    // Fifteen L1 ambiguities each, on different satellites: their union
    // exceeds the state lists, so the epoch keeps its own state.
    std::vector<int> slotsB, slotsF;
    // The forward state takes slots 0 to 14 and the backward state 15 to 29, so no satellite is
    // shared and the union has 30.
    for (int s = 0; s < 15; ++s) {
        slotsF.push_back(s);
        slotsB.push_back(15 + s);
    }
    const std::vector<PairEpoch> one = {{300.0, true, true, {1, 2, 3}, {1.5, 2.5, 2.5}, 1, 4}};
    for (const char* formSegment : {"Y", "N"}) {
        Engine e(std::string("Whole Number of Runs: 2\nSave Updated State: 1 2\nSmooth Solution by FP: 2\n") +
                 "Form Segment: " + formSegment + "\n");
        // Satellites 0..5 above the mask.
        RtkSolver& solver = e->Solver();
        solver.rover.rowCount = 6;
        for (int s = 0; s < 6; ++s) {
            solver.rover.rows[s].slot = s;
            solver.rover.rows[s].elevation = 0.5;
            solver.rover.carrier1Set.Set(U(s));
        }
        RunTwoPasses(*e, one, 1.0, 1.0, slotsB, slotsF);
        const std::vector<Record> r = ReadRecords(e.work.RunFile("compare.bin"));
        ASSERT_EQ(r.size(), 1u);
        // Without segments the status comes from the types again, and the forward type 4 gives 0,
        // so the failed combination shows in the status only with segments on.
        EXPECT_EQ(r[0].status, formSegment[0] == 'Y' ? 4 : 0);
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(r[0].after[k], one[0].forward[k], 1e-9);
        EXPECT_EQ(r[0].l1AboveMask, 6);
        EXPECT_EQ(r[0].fixedL1, 0);
        EXPECT_EQ(r[0].distance, 0.0);  // only the fixing branch records it
    }
}

TEST(EpochSolutionStepTest, DistantPositionsCutTheStatesOrMarkTheEpoch)
{
    // Forward and backward positions d apart along x, states as far apart
    // as their solutions.
    struct Case {
        // The pairs 29 and 31 m, and 31 and 301 m, enclose the two limits: beyond the first the
        // ambiguities are cut, beyond the second the epoch is also marked 5, but only with
        // segments on.
        double d;
        const char* formSegment;
        bool cut;
        int status;
    } cases[] = {
        {29.0, "Y", false, 6},
        {31.0, "Y", true, 6},
        {301.0, "Y", true, 5},
        {301.0, "N", true, 6},
    };
    const std::vector<int> slots = {1, 2, 3};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.d);
        Engine e(std::string("Whole Number of Runs: 2\nSave Updated State: 1 2\nSmooth Solution by FP: 2\n") +
                 "Form Segment: " + c.formSegment + "\n");
        DGPSProcessor& p = *e;
        RtkSolver& solver = p.Solver();
        solver.rover.rowCount = 3;
        for (int s = 0; s < 3; ++s) {
            // Row index and slot differ by one here: rows 0 to 2 hold satellites 1 to 3, matching
            // the slots given to MakeState.
            solver.rover.rows[s].slot = s + 1;
            solver.rover.rows[s].elevation = 0.5;
            solver.rover.carrier1Set.Set(U(s + 1));
            p.Workspace().activeSats.Insert(s + 1);  // the satellites the run has seen
        }
        const double b[3] = {500.0, 600.0, 700.0};
        const double f[3] = {500.0 + c.d, 600.0, 700.0};
        {
            WorkspaceBinding bind(p.Workspace());
            KfState state(&p.Workspace().arena);
            p.Data().direction = true;
            OpenPassFilesOf(p, 0);
            p.Data().currentTime = GpsTime(kWeek, 50.0);
            MakeState(state, b, 0.0, 400.0, slots);
            p.WriteEpochSolution(Solution(50.0, b, 1), state, 0);
            p.history.savedUpdated = true;
            p.Data().direction = false;
            OpenPassFilesOf(p, 1);
            MakeState(state, f, 0.0, 400.0, slots);
            p.ProcessEpochSolution(StartingOverrides(p.settings, 0.0), Solution(50.0, f, 1), state, kNoReference, 1, false);
            // The step changes the caller's state itself. A cut removes the three ambiguities and
            // leaves three coordinates and the clock, 4 states instead of 7.
            EXPECT_EQ(state.n1Set.Count(), c.cut ? 0 : 3);
            EXPECT_EQ(state.x.size(), c.cut ? 4 : 7);
            p.CloseRunFiles();
        }
        const std::vector<Record> r = ReadRecords(e.work.RunFile("compare.bin"));
        ASSERT_EQ(r.size(), 1u);
        EXPECT_EQ(r[0].status, c.status);
        // The distance is still that of the two solutions, even where the ambiguities were cut.
        EXPECT_NEAR(r[0].distance, c.d, 1e-6);
        EXPECT_EQ(r[0].l1AboveMask, c.cut ? 0 : 3);
    }
}

TEST(EpochSolutionStepTest, CombinedStateIsFixedAgain)
{
    // Both passes float on eight GPS satellites whose L1 ambiguities lie
    // near integers: the combined state resolves all eight.  A satellite the
    // epoch loop dropped leaves one ambiguity unresolved, which lowers the
    // fix to 1 before the last pass only (8 fixed are enough there).
    const std::vector<int> slots = {0, 1, 2, 3, 4, 5, 6, 7};
    struct Case {
        // Pass 1 is the last one when there are 2 runs and an earlier one when there are 4, which
        // is what separates the last two cases.
        int runs;
        int dropped;
        int status;
    } cases[] = {{2, 0, 0}, {4, 0, 0}, {2, 1, 0}, {4, 1, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.runs) + " " + std::to_string(c.dropped));
        Engine e("Whole Number of Runs: " + std::to_string(c.runs) +
                 "\nSave Updated State: 1 2\nSmooth Solution by FP: 2\nForm Segment: Y\n");
        DGPSProcessor& p = *e;
        RtkSolver& solver = p.Solver();
        solver.rover.rowCount = 8;
        for (int s : slots) {
            solver.rover.rows[s].slot = s;
            solver.rover.rows[s].elevation = 0.5;
            solver.rover.carrier1Set.Set(U(s));
            p.Workspace().activeSats.Insert(s);
        }
        const double b[3] = {500.0, 600.0, 700.0};
        const double f[3] = {500.2, 599.9, 700.1};
        {
            WorkspaceBinding bind(p.Workspace());
            KfState state(&p.Workspace().arena);
            // Must follow MakeState, which would overwrite these values. Offsets of 0.03 and 0.05
            // cycles with equal variances of 0.01 average to 0.04 with a variance of 0.005, so the
            // combined ambiguities stay close to 1000, 1003, 1006 and so on.
            const auto nearIntegers = [&](KfState& s, double offset) {
                for (int k = 0; k < 8; ++k) {
                    s.x[U(k)] = 1000.0 + 3 * k + offset;
                    *s.P.At(U(k), U(k)) = 0.01;
                }
            };
            p.Data().direction = true;
            OpenPassFilesOf(p, 0);
            p.Data().currentTime = GpsTime(kWeek, 70.0);
            MakeState(state, b, 0.0, 1.0, slots);
            nearIntegers(state, 0.03);
            p.WriteEpochSolution(Solution(70.0, b, 1), state, 0);
            p.history.savedUpdated = true;
            p.Data().direction = false;
            OpenPassFilesOf(p, 1);
            // Set before the forward epoch is processed, standing in for the count that the epoch
            // loop would have left.
            p.droppedAmbiguityStates = c.dropped;
            MakeState(state, f, 0.0, 1.0, slots);
            nearIntegers(state, 0.05);
            p.ProcessEpochSolution(StartingOverrides(p.settings, 0.0), Solution(70.0, f, 1), state, kNoReference, 1, false);
            p.CloseRunFiles();
        }
        const std::vector<Record> r = ReadRecords(e.work.RunFile("compare.bin"));
        ASSERT_EQ(r.size(), 1u);
        EXPECT_EQ(r[0].status, c.status);
        EXPECT_GT(r[0].fixTest, 1.28 + 0.3);  // the threshold without N2 states or a window
        EXPECT_EQ(r[0].l1AboveMask, 8);
        EXPECT_EQ(r[0].fixedL1, 8);
        const std::vector<uint8_t> bytes = Bytes(e.work.RunFile("compare.bin"));
        // Record has no fields for these two, so they are read straight from the bytes; the file
        // holds a single record, so the offsets count from its start.
        EXPECT_EQ(FieldAt<int32_t>(bytes, 192), 8);  // newly fixed L1
        EXPECT_EQ(FieldAt<int32_t>(bytes, 188), 8);  // fixed sum
    }
}

TEST(EpochSolutionStepTest, ReplayRewritesRecordsAtTheirIndexedPositions)
{
    // A later forward pass replays compare.bin with moved forward positions.
    // Records of a segment that was not fixed are rewritten in place; those
    // of a fixed one stay; an epoch past the indexed ones writes nothing.
    for (int replayedState : {1, 0}) {
        SCOPED_TRACE(replayedState);
        Engine e("Whole Number of Runs: 4\nSave Updated State: 1 2\nSmooth Solution by FP: 2 4\nForm Segment: Y\n");
        DGPSProcessor& p = *e;
        RunTwoPasses(p, kPairs, 4.0, 1.0);
        const std::string path = e.work.RunFile("compare.bin");
        const std::vector<uint8_t> before = Bytes(path);
        ASSERT_EQ(before.size(), 5u * 336u);

        p.replaying = true;
        // With 1 the records of the segment may be rewritten; with 0 it counts as fixed and the
        // file must stay the same byte for byte.
        p.segmentBook.replayed.state = replayedState;
        const double shift = 10.0;
        {
            WorkspaceBinding bind(p.Workspace());
            KfState state(&p.Workspace().arena);
            p.Data().direction = false;
            OpenPassFilesOf(p, 3);
            std::vector<PairEpoch> epochs = kPairs;
            // This epoch has no entry in compareList, so there is no record to overwrite, and the
            // file must not grow.
            epochs.push_back({106.0, false, true, {}, {105.0, 205.0, 305.0}, 0, 1});
            for (const PairEpoch& pe : epochs) {
                if (!pe.inForward) continue;
                double moved[3] = {pe.forward[0] + shift, pe.forward[1], pe.forward[2]};
                p.Data().currentTime = GpsTime(kWeek, pe.t);
                MakeState(state, moved, 2.0, 1.0);
                EXPECT_EQ(p.ProcessEpochSolution(StartingOverrides(p.settings, 0.0), Solution(pe.t, moved, pe.forwardType), state, kNoReference, 3,
                                                 false),
                          0);
            }
            p.CloseRunFiles();
        }
        EXPECT_EQ(p.compareList.Count(), 5);
        const std::vector<uint8_t> after = Bytes(path);
        ASSERT_EQ(after.size(), before.size());
        if (replayedState == 0) {
            EXPECT_EQ(after, before);
            continue;
        }
        const std::vector<Record> r = ReadRecords(path);
        for (std::size_t i = 0; i < 5; ++i) {
            const PairEpoch& pe = kPairs[i];
            EXPECT_EQ(r[i].seconds, pe.t);
            // This pass does not combine: the forward state's own position.
            const double x = pe.inForward ? pe.forward[0] + shift : pe.backward[0];
            EXPECT_NEAR(r[i].after[0], x, 1e-9) << i;
            EXPECT_EQ(r[i].status, 2) << i;
        }
    }
}

TEST(EpochSolutionStepTest, RatioThresholdOfTheSecondFix)
{
    Engine e("Ambiguity ratio threshold for smooth solution: 1.28\n");
    DGPSProcessor& p = *e;
    WorkspaceBinding bind(p.Workspace());
    KfState s(&p.Workspace().arena);
    struct Case {
        int n1, n2;
        // With N2 states, four or fewer of both kinds give 1.0 and five of either give 1.38.
        // Without them a window of at least 240 s gives 0.3 up to four N1 and 1.28 for five, while
        // a shorter or absent window gives 1.58.
        double window;  // s; negative: no window
        double expected;
    } cases[] = {
        {4, 4, -1.0, 1.0},       {4, 4, 300.0, 1.0},      {5, 4, 300.0, 1.28 + 0.1}, {4, 5, -1.0, 1.28 + 0.1},
        {3, 0, 300.0, 0.3},      {4, 0, 240.0, 0.3},      {5, 0, 300.0, 1.28},       {3, 0, 239.0, 1.28 + 0.3},
        {3, 0, -1.0, 1.28 + 0.3},
    };
    for (const Case& c : cases) {
        s.n1Set.Clear();
        s.n2Set.Clear();
        for (int k = 0; k < c.n1; ++k) s.n1Set.Set(U(k));
        for (int k = 0; k < c.n2; ++k) s.n2Set.Set(U(k));
        // Equal default times stand for no window; they are restored for each case so that the
        // window of the previous one does not carry over.
        p.Data().windowStart = p.Data().windowEnd = GpsTime();
        if (c.window >= 0.0) {
            p.Data().windowStart = GpsTime(kWeek, 1000.0);
            p.Data().windowEnd = GpsTime(kWeek, 1000.0 + c.window);
        }
        // Exact comparison works because the expected values are written as the sums 1.28 + 0.1
        // and 1.28 + 0.3 and not as rounded decimals.
        EXPECT_EQ(p.SmoothFixThreshold(s), c.expected) << c.n1 << " " << c.n2 << " " << c.window;
    }
}

} // namespace

}  // namespace rtk_epoch_solution_step_tests
