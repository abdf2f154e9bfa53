// The debugging host's window on a network core: counts and dumps checked
// against the published state read directly, and the log switches.

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/vrs_core_run.h"
#include "support/vrs_log_scratch.h"
#include "vrs/vrs_debug.h"
#include "vrs/vrs_dump_switch.h"
#include "vrs/vrs_log.h"

namespace vrs_vrs_debug_tests {

namespace {

// Objects from CreateVrsDebug go back through DeleteVrsDebug instead of a plain delete. unique_ptr
// skips the deleter when it holds null.
struct DebugDeleter {
    void operator()(VrsDebugInterface* d) const { DeleteVrsDebug(d); }
};
using DebugPtr = std::unique_ptr<VrsDebugInterface, DebugDeleter>;

constexpr int kStations = 3;

// A short three-station run through the real core; the folder is the core's
// work folder.
struct NetworkRun {
    explicit NetworkRun(const std::string& folder)
        : sim(testsupport::MakeNetwork(Spec())), run(*sim, kStations, VrsOptions(), folder)
    {
        // Set before the first epoch so that the whole run has it.
        run.withStore = true;
        for (int k = 0; k < Spec().epochs; ++k) run.Epoch(k);
    }
    // Static, because the constructor calls it in the initializer list, before the members exist.
    static testsupport::NetworkSpec Spec()
    {
        testsupport::NetworkSpec spec;
        spec.stations = kStations;
        spec.epochs = 15;
        return spec;
    }
    // Must stay declared ahead of `run`, which is built from *sim: members are initialized in
    // declaration order and destroyed in reverse.
    std::unique_ptr<sim::ReceiverSimulator> sim;
    testsupport::CoreRun run;
};

// Turns a station id into its position in the state's block arrays, which need not be assumed
// equal. Returns -1 when no block has the id, so check the result before indexing; asking for -1
// finds the first free block instead.
int BlockOf(const VrsState& state, int id)
{
    for (int b = 0; b < kVrsMaxBases; ++b)
        if (state.baseBlocks[b].baseId == id) return b;
    return -1;
}

// Counts the union of the sets: a satellite present in two of them adds one, so {3, 5} and {5}
// give 2.
int Members(const VrsSatSet& a, const VrsSatSet& b = {}, const VrsSatSet& c = {})
{
    int n = 0;
    for (int s = 0; s < 64; ++s) n += a.Contains(s) || b.Contains(s) || c.Contains(s);
    return n;
}

// A file that cannot be opened gives an empty list, just like an empty file, so callers check the
// size before indexing.
std::vector<std::string> Lines(const std::string& path)
{
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Compares folders by name alone, without descending into subfolders; a changed content of an
// existing file does not show.
std::set<std::string> Entries(const std::string& folder)
{
    std::set<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder)) names.insert(e.path().filename().string());
    return names;
}

// The tolerance is absolute up to magnitude 1 and relative above it: 1e-11 for a value of 0.3, but
// 2e-4 for 2e7. This absorbs the digits lost in printing.
void ExpectClose(double printed, double truth)
{
    EXPECT_NEAR(printed, truth, 1e-11 * std::max(1.0, std::fabs(truth)));
}

// WriteStat comes last because its reset flags can clear records in the core, and the other dumps
// should see them intact. The 7 and 123.0 reappear at the start of the expected statistics line.
void WriteAll(VrsDebugInterface& d, VrsCore* core, int resetFlags)
{
    d.WriteEstimates(core, kVrsMaxBases);
    d.WriteAmbiguitiesL1(core, kVrsMaxBases);
    d.WriteAmbiguitiesL2(core, kVrsMaxBases);
    d.WriteBiases(core);
    d.WriteStat(core, 7, 123.0, resetFlags);
}

}  // namespace

TEST(VrsDebugCounts, MatchPublishedBaseBlocks)
{
    testsupport::VrsLogScratch log;
    NetworkRun net(log.Path());
    const VrsState* state = net.run.core->PeekCurrentState();
    ASSERT_NE(state, nullptr);
    DebugPtr d(CreateVrsDebug());
    ASSERT_NE(d, nullptr);

    int total = 0;
    for (int r = 0; r < kStations; ++r) {
        const int b = BlockOf(*state, testsupport::CoreRun::Id(r));
        ASSERT_GE(b, 0);
        const VrsAmbiguityBlock& a = state->filterBlocks[b].ambiguities;
        // No count can be negative, so an output the call leaves untouched still shows -5 and
        // fails.
        int c[4] = {-5, -5, -5, -5};
        d->GetMeasCounts(net.run.core.get(), testsupport::CoreRun::Id(r), &c[0], &c[1], &c[2], &c[3]);
        // The first two counts cover fixed, datum and free ambiguities together; the last two
        // cover the fixed ones alone.
        EXPECT_EQ(c[0], Members(a.ambFixedL1, a.ambDatumL1, a.ambFreeL1));
        EXPECT_EQ(c[1], Members(a.ambFixedL2, a.ambDatumL2, a.ambFreeL2));
        EXPECT_EQ(c[2], Members(a.ambFixedL1));
        EXPECT_EQ(c[3], Members(a.ambFixedL2));
        total += c[0];
    }
    EXPECT_GT(total, 0);  // the run opened ambiguities at all

    // An unknown id, the free blocks' -1 and a null core give zeros.
    const struct {
        const VrsCore* core;
        int id;
    } empty[] = {{net.run.core.get(), 99}, {net.run.core.get(), -1}, {nullptr, testsupport::CoreRun::Id(0)}};
    // The id -1 is the subtle case: it equals the id of a free block, so a plain search by id
    // would find one.
    for (const auto& e : empty) {
        int c[4] = {-5, -5, -5, -5};
        d->GetMeasCounts(e.core, e.id, &c[0], &c[1], &c[2], &c[3]);
        for (int v : c) EXPECT_EQ(v, 0) << e.id;
    }
}

TEST(VrsDebugDumps, WrittenOnlyWithDebugFilesInTheirFormats)
{
    testsupport::VrsLogScratch log;
    NetworkRun net(log.Path());
    VrsCore& core = *net.run.core;
    const VrsState& state = *core.PeekCurrentState();
    const std::string dir = log.Path() + "/";

    // Switched off: nothing is created (file logging on, so only the
    // debug-files switch holds them back).
    VrsSetFileLog(true);
    // Taken after the run, so files the core itself left in the folder do not count as dumps.
    const std::set<std::string> before = Entries(log.Path());
    {
        // The inner scope destroys the debug object before the folder is listed, so files made
        // during its destruction would be noticed too.
        DebugPtr d(CreateVrsDebug());
        WriteAll(*d, &core, 0);
    }
    EXPECT_EQ(Entries(log.Path()), before);

    // The expected statistics line from the state, read before the reset.
    int sums[4] = {};
    // Both words start with all bits set because the sets are intersected station by station;
    // starting empty, they would stay empty.
    VrsSatSet commonL1(~0u, ~0u), commonL2(~0u, ~0u);
    for (int r = 0; r < kStations; ++r) {
        const VrsAmbiguityBlock& a = state.filterBlocks[BlockOf(state, testsupport::CoreRun::Id(r))].ambiguities;
        sums[0] += Members(a.ambFixedL1, a.ambDatumL1, a.ambFreeL1);
        sums[1] += Members(a.ambFixedL2, a.ambDatumL2, a.ambFreeL2);
        sums[2] += Members(a.ambFixedL1);
        sums[3] += Members(a.ambFixedL2);
        // Per station the fixed, datum and free sets are merged first, then intersected with the
        // other stations. Stations seeing {1, 2, 3}, {2, 3} and {2, 3, 4} would add 8 to the sum
        // but leave 2 in common.
        VrsSatSet all1, all2;
        for (int s = 0; s < 64; ++s) {
            if (a.ambFixedL1.Contains(s) || a.ambDatumL1.Contains(s) || a.ambFreeL1.Contains(s)) all1.Insert(s);
            if (a.ambFixedL2.Contains(s) || a.ambDatumL2.Contains(s) || a.ambFreeL2.Contains(s)) all2.Insert(s);
        }
        commonL1 &= all1;
        commonL2 &= all2;
    }
    char statLine[128];
    std::snprintf(statLine, sizeof statLine, "00007     123  %2d %2d %2d %2d      %2d %2d", sums[0], sums[1], sums[2],
                  sums[3], Members(commonL1), Members(commonL2));
    // Without a valid time beforehand, the invalid one expected after the reset would prove
    // nothing.
    ASSERT_TRUE(core.bases[0].previousTime.IsValid());

    VrsSetDebugFiles(true);
    {
        DebugPtr d(CreateVrsDebug());
        WriteAll(*d, nullptr, 255);  // no core: nothing to write
        EXPECT_EQ(Entries(log.Path()), before);
        // The state was read into statLine above, since this call resets the core after writing.
        // Leaving the scope then deletes the debug object before the dumps are read.
        WriteAll(*d, &core, 255);
    }
    EXPECT_FALSE(core.bases[0].previousTime.IsValid());  // Reset(255) cleared the records' epochs

    // vrs.est: the header with the state's time, then every ionosphere state.
    const std::vector<std::string> vrs = Lines(dir + "vrs.est");
    // A blank line and the header come first, so data starts at index 2.
    ASSERT_GE(vrs.size(), 2u);
    EXPECT_EQ(vrs[0], "");
    int week = 0;
    double sec = 0.0;
    ASSERT_EQ(std::sscanf(vrs[1].c_str(), "##NewEstimate: %d %lf", &week, &sec), 2);
    EXPECT_EQ(week, state.time.GetWeek());
    EXPECT_DOUBLE_EQ(sec, state.time.GetSecOfWeek());
    // One line is due for each base and satellite with an ionosphere state. The sum over the first
    // kStations blocks relies on the three stations occupying them.
    int expected = 0;
    for (int b = 0; b < kStations; ++b) expected += Members(state.baseBlocks[b].ionoStateSet);
    ASSERT_GT(expected, 0);
    ASSERT_EQ(static_cast<int>(vrs.size()), 2 + expected);
    for (size_t i = 2; i < vrs.size(); ++i) {
        int b = -1, s = -1;
        double v = 0.0;
        char mark[8] = {};
        // The width in %7s leaves room for the terminator in the eight-byte buffer.
        ASSERT_EQ(std::sscanf(vrs[i].c_str(), "Base: %d Sat: %d Iono: %le %7s", &b, &s, &v, mark), 4) << vrs[i];
        ASSERT_TRUE(b >= 0 && b < kStations && s >= 0 && s < 64);
        EXPECT_TRUE(state.baseBlocks[b].ionoStateSet.Contains(s));
        ExpectClose(v, state.baseBlocks[b].ionoEstimate[s]);
        // The mark of an ionosphere line follows the L2 mask of the correction block, not the
        // ambiguity sets.
        EXPECT_EQ(std::string(mark), state.correctionBlocks[b].l2Mask.Contains(s) ? "FIXED" : "--");
    }

    // ambL1.est: the core's epoch time, value = published ambiguity plus the
    // satellite term.
    const std::vector<std::string> amb = Lines(dir + "ambL1.est");
    ASSERT_GE(amb.size(), 3u);
    ASSERT_EQ(std::sscanf(amb[1].c_str(), "##NewEstimate: %d %lf", &week, &sec), 2);
    EXPECT_EQ(week, core.currentTime.GetWeek());
    EXPECT_DOUBLE_EQ(sec, core.currentTime.GetSecOfWeek());
    int b = -1, s = -1;
    double v = 0.0;
    char mark[8] = {};
    ASSERT_EQ(std::sscanf(amb[2].c_str(), "Base: %d Sat: %d Amb : %le %7s", &b, &s, &v, mark), 4) << amb[2];
    ASSERT_TRUE(b >= 0 && b < kStations && s >= 0 && s < 64);
    const VrsAmbiguityBlock& a = state.filterBlocks[b].ambiguities;
    ExpectClose(v, a.ambL1[s] + state.satTermL1[s]);
    EXPECT_EQ(std::string(mark), a.ambFixedL1.Contains(s) ? "FIXED" : "--");
    // The mark column is seven characters wide with trailing blanks, which sscanf drops, so the
    // raw end of the line is compared as well.
    EXPECT_EQ(amb[2].substr(amb[2].size() - 7), a.ambFixedL1.Contains(s) ? "  FIXED" : "  --   ");

    // refrecL1: seconds, sixteen base columns, 48 zeros.
    const std::vector<std::string> rec = Lines(dir + "refrecL1");
    ASSERT_EQ(rec.size(), 1u);
    std::istringstream tokens(rec[0]);
    std::vector<double> values;
    for (double x; tokens >> x;) values.push_back(x);
    // One time, 16 base columns and 48 zeros make 65 numbers.
    ASSERT_EQ(values.size(), 65u);
    EXPECT_DOUBLE_EQ(values[0], state.time.GetSecOfWeek());
    // Columns 1 to 3 belong to the running stations and are skipped. The remaining 61 must be
    // zero: 13 columns of unused bases and the 48 at the end.
    for (int k = 1 + kStations; k < 65; ++k) EXPECT_EQ(values[k], 0.0) << k;

    // Exactly one line is expected, so the calls with the switch off and with a null core added
    // none.
    EXPECT_EQ(Lines(dir + "stat.out"), std::vector<std::string>{statLine});
    for (const char* name : {"vrsDer.est", "klob.est", "orb.est", "flambL1.est", "fixedDDL2.est",
                             "flambL2_alg2.est", "ambL2.est", "codebias.est", "refrecL2"})
        EXPECT_TRUE(std::filesystem::exists(dir + name)) << name;
}

TEST(VrsDebugSwitches, ReachTheLogService)
{
    testsupport::VrsLogScratch log;
    DebugPtr d(CreateVrsDebug());
    // Pairs each setter of the interface with the log service's own reader, so the check does not
    // depend on the interface's getters.
    struct Row {
        const char* name;
        void (VrsDebugInterface::*set)(bool);
        bool (*read)();
    };
    const Row rows[] = {{"matrixDump", &VrsDebugInterface::SetMatrixDump, &VrsIsMatrixDump},
                        {"debugFiles", &VrsDebugInterface::SetDebugFiles, &VrsIsDebugFiles},
                        {"fileLog", &VrsDebugInterface::SetFileLog, &VrsIsFileLog}};
    for (const Row& row : rows) {
        // Going on and then off catches a setter that ignores its argument, and leaves each switch
        // off for what follows.
        for (bool on : {true, false}) {
            (d.get()->*row.set)(on);
            EXPECT_EQ(row.read(), on) << row.name;
        }
    }
    d->SetMatrixDump(true);
    EXPECT_TRUE(d->GetMatrixDump());
    d->SetDebugFiles(true);
    EXPECT_TRUE(d->GetDebugFiles());

    EXPECT_EQ(d->GetMessageBuffer(), VrsLogMessageBuffer());
    // The pointers themselves are compared: the interface must hand out the log service's own
    // epoch, not a copy.
    EXPECT_EQ(d->GetEpoch(), VrsLogEpoch());
    EXPECT_EQ(*d->GetEpoch(), -1);

    // Echo reaches the console; file logging and the opened log the file.
    d->SetEcho(true);
    d->Message("echoed", true);
    EXPECT_EQ(log.Take(), std::vector<std::string>{"echoed"});
    // Echo goes off before the next message, so that text can reach the log file but must not
    // appear on the console.
    d->SetEcho(false);
    ASSERT_GT(d->OpenLog((log.Path() + "/debug.log").c_str()), 2);
    d->SetFileLog(true);
    d->Message("logged", true);
    EXPECT_TRUE(log.Take().empty());
    // The log is reset before its file is read; the line written earlier must survive that.
    VrsResetLog();
    EXPECT_EQ(Lines(log.Path() + "/debug.log"), std::vector<std::string>{"logged"});
}

}  // namespace vrs_vrs_debug_tests
