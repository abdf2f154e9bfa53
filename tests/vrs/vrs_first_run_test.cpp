/*
 * Checks VrsFirstRun by playing pass 1 into a scratch folder and reading that folder back in pass
 * 2, and checks its static pruning, alignment, merging and dump functions on small tables. Pass 1
 * runs SetPass(1), then BeginEpoch, events and fix for each epoch, then Clear; pass 2 runs
 * SetPass(2), then BeginEpoch followed by ReadAheadFixedDD for each epoch. Expected values are
 * bytes built by hand, integers from Truth, whose double differences are known, or the results of
 * a naive reader run beside the indexed one. The fixture tests share a log scratch, and TakeErrors
 * empties it, so a count covers only what was logged since the previous count.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/platform.h"
#include "support/byte_layout.h"
#include "support/test_support.h"
#include "support/vrs_log_scratch.h"
#include "support/vrs_naive_read_ahead.h"
#include "support/vrs_state_helpers.h"
#include "vrs/vrs_first_run.h"
#include "vrs/vrs_log.h"

namespace vrs_vrs_first_run_tests {

namespace {

using testsupport::ByteLayout;
using testsupport::FileRecord;
using testsupport::NaiveReadAhead;
using testsupport::NaiveReader;
using testsupport::VrsSats;

constexpr int kWeek = 2150;
// Offsets passed to T run from -1 to 36605 s (epoch 61 of the random run: 61 * 600 + 5), so the
// times stay between 99999 and 136605, inside one GPS week of 604800 s.
constexpr double kStart = 100000.0;

GpsTime T(double s) { return GpsTime(kWeek, kStart + s); }

using BaseSets = std::array<VrsSatSet, kVrsMaxBases>;
using IntTable = std::array<std::array<int, kVrsSatCount>, kVrsMaxBases>;

// Sets of bases 0, 1, ... from lists of satellites.
BaseSets Sets(std::initializer_list<std::initializer_list<int>> perBase)
{
    // Bases beyond the given lists keep an empty set, so Sets({}) is a network that holds nothing.
    // An inner {} leaves a gap, as in {{1, 12}, {}, {12}}, where base 1 is empty.
    BaseSets sets{};
    int b = 0;
    for (const auto& sats : perBase) sets[static_cast<std::size_t>(b++)] = VrsSats(sats);
    return sets;
}

// A fix of the same satellites on both signals at the given bases.
struct Fix {
    // The sets say what is fixed; the integers count only where the set has the satellite. A
    // default Fix has empty sets and zero integers, and writing it still makes a record.
    BaseSets l1{}, l2{};
    int i1[kVrsMaxBases][kVrsSatCount] = {};
    int i2[kVrsMaxBases][kVrsSatCount] = {};
};

// Network integers with a base part and a satellite part, as a filter's fix
// looks: the double differences are those of truth.
int Truth(int b, int s, int signal) { return 1000 * signal + 37 * b - 11 * s + 5 * b * s; }

// The integers are filled for the whole satellite range of a listed base, also outside its sets,
// so a reader that takes a satellite not in the sets is caught by the sets and not by a zero
// integer.
Fix NetworkFix(std::initializer_list<int> bases, std::initializer_list<int> sats)
{
    Fix f;
    for (int b : bases) {
        f.l1[static_cast<std::size_t>(b)] = VrsSats(sats);
        f.l2[static_cast<std::size_t>(b)] = VrsSats(sats);
        for (int s = 0; s < kVrsSatCount; ++s) {
            f.i1[b][s] = Truth(b, s, 0);
            f.i2[b][s] = Truth(b, s, 1);
        }
    }
    return f;
}

void WriteFix(VrsFirstRun& f, const Fix& fix) { f.WriteFixedDD(fix.l1.data(), fix.l2.data(), fix.i1, fix.i2); }

class FirstRunTest : public ::testing::Test {
protected:
    // Runs anew before each test of the fixture, as does the construction of log_, so neither
    // switches nor messages carry over from the test before.
    void SetUp() override
    {
        VrsSetFileLog(true);
        VrsSetEcho(true);
    }
    std::string Dir() const { return log_.Path(); }
    std::string EventPath() const { return Dir() + "/" + kVrsEventFileName; }
    std::string FixedPath() const { return Dir() + "/" + kVrsFixedFileName; }
    // Error lines of the first-run files logged so far; forgets the console.
    int TakeErrors()
    {
        int n = 0;
        for (const auto& [text, stream] : log_.console) n += text.find("First-run") != std::string::npos ? 1 : 0;
        log_.console.clear();
        return n;
    }

    testsupport::VrsLogScratch log_;
};

// Week as 4 bytes and seconds as an 8-byte double, both little endian: the 12 bytes that open an
// event block and a fixed record alike.
ByteLayout& Time(ByteLayout& l, double s) { return l.Le(std::int32_t{kWeek}).Le(kStart + s); }
// The file order is type, base, satellite, the reverse of the argument order of WriteEvent:
// WriteEvent(5, 2, 1) must appear here as Event(l, 1, 2, 5).
ByteLayout& Event(ByteLayout& l, int type, int base, int sat)
{
    return l.Le(static_cast<std::uint8_t>(type)).Le(static_cast<std::uint8_t>(base)).Le(static_cast<std::uint8_t>(sat));
}

// ------------------------------------------------------------ pass 1 bytes

using VrsFirstRunFiles = FirstRunTest;

// A block is 12 + 3n bytes; its end mark comes only when the next epoch
// begins, the last block has none, an epoch without events leaves nothing.
TEST_F(VrsFirstRunFiles, EventBlockIsClosedWhenTheNextEpochBegins)
{
    VrsFirstRun f;
    f.SetPass(1, Dir());
    EXPECT_EQ(f.BeginEpoch(T(0)), 1);
    // The epoch at 0 had no events, so neither its time nor an end mark may show up in the file;
    // the expected bytes below start with the time of epoch 1.
    EXPECT_EQ(f.BeginEpoch(T(1)), 1);
    f.WriteEvent(5, 2, 1);
    f.WriteEvent(33, 0, 2);
    ByteLayout want;
    Event(Event(Time(want, 1), 1, 2, 5), 2, 0, 33);
    // The file is compared while pass 1 is still running, so events must reach the disk when they
    // are written and not only at Clear. Two events make 12 + 3 * 2 = 18 bytes.
    EXPECT_EQ(testsupport::ReadBytes(EventPath()), want.bytes);
    EXPECT_EQ(want.Size(), VrsEventBlockSize(2));
    f.BeginEpoch(T(2));
    want.Le(std::uint8_t{255});
    EXPECT_EQ(testsupport::ReadBytes(EventPath()), want.bytes);
    // Epoch 2 had no events, hence no open block, and beginning epoch 3 must not add a second mark
    // after the one written at epoch 2.
    f.BeginEpoch(T(3));
    f.WriteEvent(7, 1, 1);
    f.WriteEvent(5, 2, 1);
    // The counts run over the whole pass: satellite 5 at base 2 had an event in epoch 1 and
    // another in epoch 3. Type 1 counts on L1, type 2 on L2.
    EXPECT_EQ(f.eventCountL1[2][5], 2);
    EXPECT_EQ(f.eventCountL2[0][33], 1);
    EXPECT_EQ(f.eventCountL1[1][7], 1);
    f.Clear();
    Event(Event(Time(want, 3), 1, 1, 7), 1, 2, 5);
    EXPECT_EQ(testsupport::ReadBytes(EventPath()), want.bytes);
    EXPECT_EQ(TakeErrors(), 0);
}

// 268 bytes of header and sets, then 12 bytes per base with a set and
// satellite of the union, with the event counts of that moment.
TEST_F(VrsFirstRunFiles, FixedRecordLayout)
{
    VrsFirstRun f;
    f.SetPass(1, Dir());
    f.BeginEpoch(T(10));
    f.WriteEvent(1, 0, 1);
    f.WriteEvent(1, 0, 1);
    f.WriteEvent(33, 2, 2);
    // A fix without satellites still gives a record of bare header and sets, 12 + 256 = 268 bytes,
    // which the second record then follows directly.
    Fix empty;
    WriteFix(f, empty);
    Fix fix;
    fix.l1[0] = VrsSats({1, 3});
    fix.l2[0] = VrsSats({1});
    fix.l2[2] = VrsSats({33});
    fix.i1[0][1] = -7;
    fix.i1[0][3] = 12;
    fix.i2[0][1] = 5;
    // Base 2 has satellite 33 on L2 only, yet its L1 integer 99 is expected in the file: an entry
    // carries both integers whatever the sets say.
    fix.i1[2][33] = 99;
    fix.i2[2][33] = -40000;
    WriteFix(f, fix);
    f.Clear();

    ByteLayout want;
    Time(want, 10);
    for (int i = 0; i < 256; ++i) want.Le(std::uint8_t{0});
    ASSERT_EQ(want.Size(), 268u);
    Time(want, 10);
    for (int b = 0; b < kVrsMaxBases; ++b) {
        // Satellite s is bit s of a 64-bit set stored as two words, low word first. Satellites 1
        // and 3 give 0x2 + 0x8 = 0xA; satellite 33 is bit 33 - 32 = 1 of the high word, so 0x2
        // there.
        const std::uint32_t l1 = b == 0 ? 0xAu : 0u, l2lo = b == 0 ? 0x2u : 0u, l2hi = b == 2 ? 0x2u : 0u;
        want.Le(l1).Le(std::uint32_t{0}).Le(l2lo).Le(l2hi);
    }
    // Bases 0 and 2, satellites 1, 3, 33.
    auto entry = [&](int c1, int c2, int i1, int i2) {
        want.Le(static_cast<std::int16_t>(c1)).Le(static_cast<std::int16_t>(c2));
        want.Le(std::int32_t{i1}).Le(std::int32_t{i2});
    };
    // Entries go base by base, satellites ascending within a base. Base 1 has no set and is
    // skipped. Satellite 33 at base 0 and satellites 1 and 3 at base 2 are in the union only
    // through the other base, so they appear as zero entries. In all 268 + 12 * 2 * 3 = 340 bytes.
    entry(2, 0, -7, 5);
    entry(0, 0, 12, 0);
    entry(0, 0, 0, 0);
    entry(0, 0, 0, 0);
    entry(0, 0, 0, 0);
    entry(0, 1, 99, -40000);
    EXPECT_EQ(want.Size(), 268u + VrsFixedRecordSize(2, 3));
    EXPECT_EQ(testsupport::ReadBytes(FixedPath()), want.bytes);
}

TEST_F(VrsFirstRunFiles, PassZeroRemovesBothFiles)
{
    VrsFirstRun f;
    f.SetPass(1, Dir());
    f.BeginEpoch(T(0));
    f.WriteEvent(1, 0, 1);
    ASSERT_TRUE(plat::FileExists(EventPath()));
    // The fixed file must exist although no fix was written, so that the removal below is tested
    // on both files.
    ASSERT_TRUE(plat::FileExists(FixedPath()));
    f.SetPass(0, Dir());
    EXPECT_FALSE(plat::FileExists(EventPath()));
    EXPECT_FALSE(plat::FileExists(FixedPath()));
    EXPECT_EQ(f.whatToDo, 0);
}

// ------------------------------------------------------------ pass 2 events

using VrsFirstRunEvents = FirstRunTest;

// A later block stays for its epoch; two pending blocks go one per epoch; an
// event takes the satellite out of the held and rejected sets.
TEST_F(VrsFirstRunEvents, BlocksAreConsumedInStepWithTheEpochs)
{
    VrsFirstRun f;
    f.SetPass(1, Dir());
    f.BeginEpoch(T(0));
    f.WriteEvent(3, 0, 1);
    f.BeginEpoch(T(1));
    f.WriteEvent(3, 1, 1);
    f.WriteEvent(4, 1, 2);
    f.BeginEpoch(T(2));
    f.SetPass(2, Dir());
    // SetPass(2) starts the counts from zero again; what pass 1 counted must come back from the
    // file, block by block.
    EXPECT_EQ(f.eventCountL1[0][3], 0);
    EXPECT_EQ(f.BeginEpoch(T(-1)), 2);
    EXPECT_EQ(f.eventCountL1[0][3], 0);
    // The sets are put in by hand, so this test sees the effect of the events alone, without a
    // read-ahead.
    f.mergedL1[1] = VrsSats({3, 5});
    f.rejectL1[1] = VrsSats({3});
    // The blocks of epochs 0 and 1 are both due at 5, but one call takes only the older one. Base
    // 1 therefore keeps satellite 3 until the call at 6.
    f.BeginEpoch(T(5));
    EXPECT_EQ(f.eventCountL1[0][3], 1);
    EXPECT_EQ(f.eventCountL1[1][3], 0);
    EXPECT_EQ(f.mergedL1[1], VrsSats({3, 5}));
    f.BeginEpoch(T(6));
    EXPECT_EQ(f.eventCountL1[1][3], 1);
    EXPECT_EQ(f.eventCountL2[1][4], 1);
    EXPECT_EQ(f.mergedL1[1], VrsSats({5}));
    EXPECT_TRUE(f.rejectL1[1].Empty());
    // No block is left, so a further epoch must leave the counts as they are and log nothing.
    f.BeginEpoch(T(7));
    EXPECT_EQ(f.eventCountL1[0][3], 1);
    EXPECT_EQ(f.eventCountL1[1][3], 1);
    EXPECT_EQ(TakeErrors(), 0);
}

// ------------------------------------------------------------ read-ahead

using VrsFirstRunReadAhead = FirstRunTest;

struct PassOne {
    // Epoch offsets with what they write: a fix, events (sat, base, type).
    struct Epoch {
        double t = 0.0;
        bool hasFix = false;
        Fix fix;
        std::vector<std::array<int, 3>> events;
    };
    std::vector<Epoch> epochs;

    void Write(VrsFirstRun& f, const std::string& dir) const
    {
        // Events go before the fix of the same epoch because a fixed record stores the event
        // counts of the moment it is written; the other way round the record would look older than
        // the events of its own epoch.
        f.SetPass(1, dir);
        for (const Epoch& e : epochs) {
            f.BeginEpoch(T(e.t));
            for (const auto& ev : e.events) f.WriteEvent(ev[0], ev[1], ev[2]);
            if (e.hasFix) WriteFix(f, e.fix);
        }
        f.Clear();
    }
};

PassOne::Epoch FixAt(double t, const Fix& fix)
{
    PassOne::Epoch e;
    e.t = t;
    e.hasFix = true;
    e.fix = fix;
    return e;
}

// Events (satellite, base, type) of an epoch without a fix.
PassOne::Epoch EventsAt(double t, std::vector<std::array<int, 3>> events = {})
{
    PassOne::Epoch e;
    e.t = t;
    e.events = std::move(events);
    return e;
}

// BeginEpoch must come first: it sets the epoch from which the read-ahead window is measured, and
// it applies the events that take satellites out of the held sets before new records are merged
// in.
void Step(VrsFirstRun& f, double t)
{
    f.BeginEpoch(T(t));
    f.ReadAheadFixedDD();
}

TEST_F(VrsFirstRunReadAhead, RecordExactlySixHoursAheadIsNotMerged)
{
    PassOne p;
    // 21600 s is 6 * 3600. The window excludes its far end: at epoch 0 the record is exactly 21600
    // s ahead and stays out, at epoch 1 it is 21599 s ahead and is merged.
    p.epochs = {EventsAt(0), FixAt(21600, NetworkFix({0, 1}, {2, 5}))};
    VrsFirstRun f;
    p.Write(f, Dir());
    f.SetPass(2, Dir());
    Step(f, 0);
    for (int b = 0; b < kVrsMaxBases; ++b) EXPECT_TRUE(f.mergedL1[b].Empty()) << b;
    Step(f, 1);
    EXPECT_EQ(f.mergedL1[0], VrsSats({2, 5}));
    EXPECT_EQ(f.mergedL2[1], VrsSats({2, 5}));
    // FixedInteger takes signal, base, satellite, with 0 for L1 and 1 for L2. As the held sets
    // were empty, the integers of the record are expected unchanged.
    EXPECT_EQ(f.FixedInteger(0, 1, 5), Truth(1, 5, 0));
    EXPECT_EQ(f.FixedInteger(1, 0, 2), Truth(0, 2, 1));
    EXPECT_EQ(TakeErrors(), 0);
}

// The fix of epoch 0 is held; the L1 removal of satellite 9 at base 1 in
// epoch 1 ends it there (on both signals, a satellite needs both), the other
// bases keep it.
TEST_F(VrsFirstRunReadAhead, HeldFixEndsWithAnEventOfItsSatellite)
{
    PassOne p;
    p.epochs = {FixAt(0, NetworkFix({0, 1, 2}, {2, 5, 9})), EventsAt(1, {{9, 1, 1}})};
    VrsFirstRun f;
    p.Write(f, Dir());
    f.SetPass(2, Dir());
    Step(f, 0);
    for (int b = 0; b < 3; ++b) {
        EXPECT_EQ(f.mergedL1[b], VrsSats({2, 5, 9})) << b;
        EXPECT_EQ(f.mergedL2[b], VrsSats({2, 5, 9})) << b;
    }
    Step(f, 1);
    EXPECT_EQ(f.mergedL1[1], VrsSats({2, 5}));
    EXPECT_EQ(f.mergedL2[1], VrsSats({2, 5}));
    EXPECT_EQ(f.mergedL1[0], VrsSats({2, 5, 9}));
    EXPECT_EQ(f.mergedL1[2], VrsSats({2, 5, 9}));
    // One more epoch without events shows that the satellite does not come back from the record of
    // epoch 0, which is older than the event.
    Step(f, 2);
    EXPECT_EQ(f.mergedL1[1], VrsSats({2, 5}));
    EXPECT_EQ(TakeErrors(), 0);
}

// GLONASS fixes are recorded but never held: only held satellites may be
// fixed in pass 2.
TEST_F(VrsFirstRunReadAhead, OnlyHeldGpsSatellitesStayFixable)
{
    PassOne p;
    p.epochs = {FixAt(0, NetworkFix({0, 1}, {3, 6, 33, 34}))};
    VrsFirstRun f;
    p.Write(f, Dir());
    f.SetPass(2, Dir());
    Step(f, 0);
    EXPECT_EQ(f.mergedL1[0], VrsSats({3, 6}));
    EXPECT_EQ(f.mergedL2[1], VrsSats({3, 6}));
    // The masks name what may not be fixed. Base 5 has no held satellites, so its mask must become
    // full, over the one bit set here beforehand.
    BaseSets maskL1{}, maskL2{};
    maskL2[5] = VrsSats({1});
    f.MergeMissingMasks(maskL1.data(), maskL2.data());
    // Bits 3 and 6 are 8 + 64 = 72. The low mask word is the complement of that, and the high word
    // is full because no GLONASS satellite is held.
    const unsigned held = (1u << 3) | (1u << 6);
    EXPECT_EQ(maskL1[0], VrsSatSet(~held, 0xFFFFFFFFu));
    EXPECT_EQ(maskL2[1], VrsSatSet(~held, 0xFFFFFFFFu));
    EXPECT_EQ(maskL2[5], VrsSatSet(0xFFFFFFFFu, 0xFFFFFFFFu));
}

// The pass-1 integers, shifted by a constant per base and per satellite, are
// aligned onto the current search and handed out.
TEST_F(VrsFirstRunReadAhead, AlignedIntegersAreHandedToTheSearch)
{
    PassOne p;
    p.epochs = {FixAt(0, NetworkFix({0, 1, 2}, {2, 5, 9}))};
    VrsFirstRun f;
    p.Write(f, Dir());
    f.SetPass(2, Dir());
    Step(f, 0);
    // Each base searches only two of the three held satellites, but the pairs form one connected
    // network: satellite 5 ties base 0 to base 1, satellites 2 and 9 tie base 2 to both. This is
    // what lets the constants be carried to the satellite missing at each base.
    const BaseSets cur = Sets({{2, 5}, {5, 9}, {2, 9}});
    int curI1[kVrsMaxBases][kVrsSatCount] = {}, curI2[kVrsMaxBases][kVrsSatCount] = {};
    for (int b = 0; b < 3; ++b)
        for (int s = 0; s < kVrsSatCount; ++s) {
            // Held and current differ by a part per base plus a part per satellite, which no
            // double difference sees. For L1 at base 1, satellite 2: held 37 - 22 + 10 = 25,
            // current 25 + 40 - 6 = 59. The second signal gets other constants, so each signal
            // needs its own alignment.
            curI1[b][s] = Truth(b, s, 0) + 40 * b - 3 * s;
            curI2[b][s] = Truth(b, s, 1) - 9 * b + 7 * s;
        }
    f.AlignFixedSets(cur.data(), cur.data(), curI1, curI2);
    for (int b = 0; b < 3; ++b)
        for (int s : {2, 5, 9}) {
            // Also checked where the current search lacks the satellite, as satellite 9 at base 0:
            // the handed-out integer must be -99 - 27 = -126, found from the constants alone.
            EXPECT_EQ(f.FixedInteger(0, b, s), curI1[b][s]) << b << " " << s;
            EXPECT_EQ(f.FixedInteger(1, b, s), curI2[b][s]) << b << " " << s;
        }
}

// Pass 1 of a small network over ten hours at 10 min: fixes with a
// per-epoch base and satellite offset, now and then a wrong integer, and
// removal events.
PassOne RandomPassOne(unsigned seed, int epochs, double interval)
{
    // A seeded mt19937 has a sequence fixed by the standard, and taking remainders avoids the
    // library's distributions, whose results may differ between implementations. Adding or moving
    // a draw changes all data after it.
    std::mt19937 rng(seed);
    PassOne p;
    for (int k = 0; k < epochs; ++k) {
        PassOne::Epoch e = EventsAt(k * interval);
        if (rng() % 3 == 0) {
            const int n = 1 + static_cast<int>(rng() % 2);
            // The members of a braced list are evaluated left to right, so the three draws go to
            // satellite, base and type in that order with any compiler.
            for (int i = 0; i < n; ++i)
                e.events.push_back({static_cast<int>(rng() % 10), static_cast<int>(rng() % 4),
                                    1 + static_cast<int>(rng() % 2)});
        }
        if (rng() % 5 != 0) {
            e.hasFix = true;
            int baseShift[4], satShift[kVrsSatCount];
            for (int& a : baseShift) a = static_cast<int>(rng() % 41) - 20;
            for (int& c : satShift) c = static_cast<int>(rng() % 41) - 20;
            for (int b = 0; b < 4; ++b)
                for (int s : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 32, 33}) {
                    if (rng() % 4 == 0) continue;
                    // The L2 set is filled only for satellites that L1 already has, so it is a
                    // subset of the L1 set; about one satellite in eight is on L1 alone.
                    e.fix.l1[b].Insert(s);
                    if (rng() % 8 != 0) e.fix.l2[b].Insert(s);
                    const int wrong = rng() % 20 == 0 ? 1 : 0;
                    // The two shifts cancel in double differences. Only the wrong unit, about one
                    // in twenty and on L1 only, breaks them, and it is what gives the merge
                    // something to reject.
                    e.fix.i1[b][s] = Truth(b, s, 0) + baseShift[b] + satShift[s] + wrong;
                    e.fix.i2[b][s] = Truth(b, s, 1) - baseShift[b] + satShift[s];
                }
        }
        p.epochs.push_back(e);
    }
    return p;
}

TEST_F(VrsFirstRunReadAhead, IndexGivesTheHeldSetsOfANaiveReRead)
{
    const PassOne p = RandomPassOne(5, 60, 600.0);
    VrsFirstRun writer;
    p.Write(writer, Dir());
    // Two objects read the same files and are stepped together with the same times. They differ
    // only in the read-ahead, so any difference in the sets comes from there.
    VrsFirstRun indexed, naive;
    indexed.SetPass(2, Dir());
    naive.SetPass(2, Dir());
    NaiveReader reader(FixedPath(), kWeek);
    auto r = std::make_unique<FileRecord>();
    int heldEpochs = 0, rejects = 0;
    // 62 epochs against 60 in pass 1, so the last two run past the end of the files.
    for (int k = 0; k < 62; ++k) {
        // Every third epoch falls on a pass-1 time and the others lie 5 s behind one, so records
        // are met both exactly at the epoch and between epochs.
        const double t = 600.0 * k + (k % 3 == 0 ? 0.0 : 5.0);
        indexed.BeginEpoch(T(t));
        naive.BeginEpoch(T(t));
        indexed.ReadAheadFixedDD();
        NaiveReadAhead(naive, reader, *r);
        bool held = false;
        for (int b = 0; b < kVrsMaxBases; ++b) {
            // ASSERT stops at the first difference. The held sets carry over from epoch to epoch,
            // so later differences would mostly be consequences of the first.
            ASSERT_EQ(indexed.mergedL1[b], naive.mergedL1[b]) << k << " " << b;
            ASSERT_EQ(indexed.mergedL2[b], naive.mergedL2[b]) << k << " " << b;
            ASSERT_EQ(indexed.rejectL1[b], naive.rejectL1[b]) << k << " " << b;
            ASSERT_EQ(indexed.rejectL2[b], naive.rejectL2[b]) << k << " " << b;
            for (int s = 0; s < kVrsSatCount; ++s) {
                // Integers are compared only where held; outside the sets the two ways may leave
                // different values behind.
                if (indexed.mergedL1[b].Contains(s)) {
                    ASSERT_EQ(indexed.mergedIntL1[b][s], naive.mergedIntL1[b][s]);
                }
                if (indexed.mergedL2[b].Contains(s)) {
                    ASSERT_EQ(indexed.mergedIntL2[b][s], naive.mergedIntL2[b][s]);
                }
            }
            held |= !indexed.mergedL1[b].Empty();
            // A rejection that lasts several epochs is counted in each of them, so this number
            // only shows that rejections occur.
            rejects += indexed.rejectL1[b].Count();
        }
        heldEpochs += held ? 1 : 0;
        log_.console.clear();
    }
    // The case is not trivial: fixes are held most of the time.
    EXPECT_GT(heldEpochs, 30);
    EXPECT_GT(rejects, 0);
}

// ------------------------------------------------------------ pruning

struct PruneCase {
    const char* name;
    BaseSets l1, l2, wantL1, wantL2;
};

TEST(VrsFirstRunPrune, Table)
{
    // The rules can be read from the rows. A satellite must be on both signals and at two bases,
    // and a base needs two satellites in a word, since otherwise no double difference exists. In
    // the "rounds" row satellites 1 and 3 fall first, each being at one base; satellite 2 is then
    // alone at both bases and falls too. Of unconnected groups the larger stays, and on a tie the
    // one with the lowest base, not the lowest satellite. GPS and GLONASS words are judged apart.
    const std::vector<PruneCase> cases = {
        {"single-member word", Sets({{3, 40, 41}, {3, 40, 41}}), Sets({{3, 40, 41}, {3, 40, 41}}),
         Sets({{40, 41}, {40, 41}}), Sets({{40, 41}, {40, 41}})},
        {"held at one base only", Sets({{1, 2, 3}, {1, 2}}), Sets({{1, 2, 3}, {1, 2}}), Sets({{1, 2}, {1, 2}}),
         Sets({{1, 2}, {1, 2}})},
        {"L1 without L2", Sets({{1, 2, 3}, {1, 2, 3}}), Sets({{1, 2}, {1, 2, 3}}), Sets({{1, 2}, {1, 2}}),
         Sets({{1, 2}, {1, 2}})},
        {"rounds until nothing changes", Sets({{1, 2}, {2, 3}}), Sets({{1, 2}, {2, 3}}), Sets({}), Sets({})},
        {"unconnected group leaves", Sets({{1, 2, 3}, {1, 2, 3}, {5, 6}, {5, 6}}),
         Sets({{1, 2, 3}, {1, 2, 3}, {5, 6}, {5, 6}}), Sets({{1, 2, 3}, {1, 2, 3}}), Sets({{1, 2, 3}, {1, 2, 3}})},
        {"connected through a common satellite", Sets({{1, 2, 3}, {1, 2, 3}, {3, 4}, {3, 4}}),
         Sets({{1, 2, 3}, {1, 2, 3}, {3, 4}, {3, 4}}), Sets({{1, 2, 3}, {1, 2, 3}, {3, 4}, {3, 4}}),
         Sets({{1, 2, 3}, {1, 2, 3}, {3, 4}, {3, 4}})},
        {"tie goes to the lowest base", Sets({{5, 6}, {5, 6}, {1, 2}, {1, 2}}), Sets({{5, 6}, {5, 6}, {1, 2}, {1, 2}}),
         Sets({{5, 6}, {5, 6}}), Sets({{5, 6}, {5, 6}})},
        {"GLONASS word on its own", Sets({{1, 2, 40, 41}, {1, 2}, {40, 41}}), Sets({{1, 2, 40, 41}, {1, 2}, {40, 41}}),
         Sets({{1, 2, 40, 41}, {1, 2}, {40, 41}}), Sets({{1, 2, 40, 41}, {1, 2}, {40, 41}})},
    };
    for (const PruneCase& c : cases) {
        // Pruning works in place, so it gets copies and the table row stays as written.
        BaseSets l1 = c.l1, l2 = c.l2;
        VrsFirstRun::PruneFixedSets(l1.data(), l2.data());
        EXPECT_EQ(l1, c.wantL1) << c.name;
        EXPECT_EQ(l2, c.wantL2) << c.name;
    }
}

// ------------------------------------------------------------ alignment

long long Dd(const int (*I)[kVrsSatCount], int b1, int b2, int s1, int s2)
{
    // The first term is widened, which makes the whole sum 64-bit. Parts per base or per satellite
    // cancel; in Truth only 5 * b * s remains, giving 5 * (b1 - b2) * (s1 - s2).
    return static_cast<long long>(I[b1][s1]) - I[b1][s2] - I[b2][s1] + I[b2][s2];
}

// Held = current + a per base + c per satellite: after alignment held equals
// current on every pair held in both, and no double difference moved.
TEST(VrsFirstRunAlign, ConstantsPerBaseAndSatelliteAreTakenOut)
{
    std::mt19937 rng(11);
    for (int trial = 0; trial < 40; ++trial) {
        VrsSatSet H[kVrsMaxBases], C[kVrsMaxBases];
        int I[kVrsMaxBases][kVrsSatCount] = {}, J[kVrsMaxBases][kVrsSatCount] = {};
        // Two to seven bases take part. The loops further down also run over the remaining bases,
        // whose sets are empty.
        const int bases = 2 + static_cast<int>(rng() % 6);
        for (int b = 0; b < bases; ++b) {
            for (int s = 0; s < kVrsSatCount; ++s) {
                if (rng() % 2) H[b].Insert(s);
                if (rng() % 2) C[b].Insert(s);
            }
            // One satellite in common everywhere ties the network together.
            H[b].Insert(7);
            C[b].Insert(7);
        }
        int a[kVrsMaxBases], c[kVrsSatCount];
        for (int& v : a) v = static_cast<int>(rng() % 2001) - 1000;
        for (int& v : c) v = static_cast<int>(rng() % 2001) - 1000;
        for (int b = 0; b < kVrsMaxBases; ++b)
            for (int s = 0; s < kVrsSatCount; ++s) {
                // The current integers have no structure of their own, so an agreement after the
                // alignment can only come from the constants taken out.
                J[b][s] = static_cast<int>(rng() % 2000001) - 1000000;
                I[b][s] = J[b][s] + a[b] + c[s];
            }
        int before[kVrsMaxBases][kVrsSatCount];
        std::memcpy(before, I, sizeof I);
        VrsFirstRun::AlignIntegers(H, I, C, J);
        int unequal = 0, moved = 0, glonass = 0;
        for (int b = 0; b < kVrsMaxBases; ++b)
            for (int s = 0; s < 32; ++s)
                if (H[b].Contains(s) && C[b].Contains(s) && I[b][s] != J[b][s]) ++unequal;
        // The check covers pairs that are not held as well. An alignment that corrected only the
        // held entries would pass the comparison with J but move double differences here; the
        // constants have to be applied to whole rows and columns.
        for (int b1 = 0; b1 < kVrsMaxBases; ++b1)
            for (int b2 = b1 + 1; b2 < kVrsMaxBases; ++b2)
                for (int s1 = 0; s1 < 32; ++s1)
                    for (int s2 = s1 + 1; s2 < 32; ++s2)
                        if (Dd(I, b1, b2, s1, s2) != Dd(before, b1, b2, s1, s2)) ++moved;
        // Satellites from 32 on are GLONASS. They carry the same kind of offsets as the others,
        // and the alignment must still leave them exactly as they were.
        for (int b = 0; b < kVrsMaxBases; ++b)
            for (int s = 32; s < kVrsSatCount; ++s) glonass += I[b][s] != before[b][s] ? 1 : 0;
        EXPECT_EQ(unequal, 0) << trial;
        EXPECT_EQ(moved, 0) << trial;
        EXPECT_EQ(glonass, 0) << trial;
    }
}

// ------------------------------------------------------------ merging

// Three bases hold satellites 1-3.  A record of the same lifetime, offset by
// constants, with one wrong integer (base 2, satellite 3) and a new satellite
// 4 at bases 0 and 1: the wrong one is rejected, the new one joins with the
// double differences of the record.
TEST(VrsFirstRunMerge, WrongIntegerIsRejectedAndNewSatelliteJoins)
{
    testsupport::VrsLogScratch log;
    VrsCountRow RC[kVrsMaxBases] = {}, HC[kVrsMaxBases] = {};
    int RI[kVrsMaxBases][kVrsSatCount] = {}, I[kVrsMaxBases][kVrsSatCount] = {};
    BaseSets H = Sets({{1, 2, 3}, {1, 2, 3}, {1, 2, 3}});
    BaseSets R = Sets({{1, 2, 3, 4}, {1, 2, 3, 4}, {1, 2, 3}});
    BaseSets X{}, K{};
    const int a[3] = {5, -3, 7};
    for (int b = 0; b < 3; ++b)
        for (int s = 0; s < 32; ++s) {
            I[b][s] = Truth(b, s, 0);
            // The offset is a[b] + 100 * s: for base 2, satellite 3 it is 7 + 300 = 307. The extra
            // 1 added below makes it 308, the only value that does not fit the constants of the
            // others.
            RI[b][s] = Truth(b, s, 0) + a[b] + 100 * s;
        }
    RI[2][3] += 1;
    VrsFirstRun::MergeFixedRecord(RC, R.data(), X.data(), RI, HC, H.data(), K.data(), I);
    EXPECT_EQ(K[2], VrsSats({3}));
    EXPECT_EQ(X[2], VrsSats({3}));
    EXPECT_EQ(H[0], VrsSats({1, 2, 3, 4}));
    EXPECT_EQ(H[1], VrsSats({1, 2, 3, 4}));
    // The rejected satellite stays in the held set of base 2 with its old integer; the rejection
    // is shown only in K and X.
    EXPECT_EQ(H[2], VrsSats({1, 2, 3}));
    for (int b = 0; b < 3; ++b)
        for (int s : {1, 2, 3}) EXPECT_EQ(I[b][s], Truth(b, s, 0)) << b << " " << s;
    // The expected double difference is 5 * (0 - 1) * (4 - 1) = -15.
    EXPECT_EQ(Dd(I, 0, 1, 4, 1), Truth(0, 4, 0) - Truth(0, 1, 0) - Truth(1, 4, 0) + Truth(1, 1, 0));
    // The first record into empty held sets is taken whole (GPS only).
    BaseSets H2{}, K2{}, X2{};
    BaseSets R2 = Sets({{1, 2, 33}, {1, 2, 33}});
    VrsCountRow HC2[kVrsMaxBases] = {};
    int I2[kVrsMaxBases][kVrsSatCount] = {};
    // A count that is not zero shows that the event counts travel with the record into the held
    // state.
    RC[1][2] = 4;
    VrsFirstRun::MergeFixedRecord(RC, R2.data(), X2.data(), RI, HC2, H2.data(), K2.data(), I2);
    EXPECT_EQ(H2[0], VrsSats({1, 2}));
    EXPECT_EQ(H2[1], VrsSats({1, 2}));
    EXPECT_EQ(HC2[1][2], 4);
    // With nothing held there is nothing to align to, so the integer is taken as it stands: 25 - 3
    // + 200 = 222.
    EXPECT_EQ(I2[1][2], RI[1][2]);
}

TEST(VrsFirstRunDump, TextOfSetsAndCounts)
{
    testsupport::VrsLogScratch log;
    VrsCountRow counts[kVrsMaxBases] = {}, compare[kVrsMaxBases] = {};
    const BaseSets sets = Sets({{1, 12}, {}, {12}});
    VrsFirstRun::DumpDD(counts, sets.data(), false, nullptr);
    EXPECT_TRUE(log.Take().empty()) << "printed with the debug files off";
    VrsSetDebugFiles(true);
    counts[0][1] = 2;
    compare[0][1] = 2;
    counts[0][12] = 1;
    compare[0][12] = 3;
    counts[2][1] = 4;
    compare[2][1] = 5;
    VrsFirstRun::DumpDD(counts, sets.data(), false, compare);
    VrsFirstRun::DumpDD(counts, sets.data(), true, nullptr);
    VrsFirstRun::DumpDD(counts, sets.data(), false, nullptr);
    const std::vector<std::string> texts = log.Take();
    ASSERT_EQ(texts.size(), 3u);
    // Columns are the union of the sets, here 1 and 12, and base 1 has no line because its set is
    // empty. A held count is bracketed when it equals the comparison count; otherwise both are
    // shown, as in 1 -3. Base 2 does not hold satellite 1, so it gets a dot and the comparison
    // count 5. The match is exact, spaces included.
    EXPECT_EQ(texts[0], "DDD: reult: \nDDD[00] 01-(2 )  12-1 -3  \nDDD[02]   .(5    12-(0 )  \n");
    // With the third argument true, a satellite not held shows a bare dot, without its count of 4,
    // which the next text does show.
    EXPECT_EQ(texts[1], "DDD: reult: \nDDD[00] 01-2  12-1  \nDDD[02]   .   12-0  \n");
    EXPECT_EQ(texts[2], "DDD: reult: \nDDD[00] 01-2  12-1  \nDDD[02]  .(4  12-0  \n");
}

// ------------------------------------------------------------ robustness

using VrsFirstRunRobust = FirstRunTest;

// Events at epochs 1, 3 and 5 (the last block without its mark), fixes at
// 0, 2 and 4.
PassOne SmallPassOne()
{
    PassOne p;
    p.epochs = {FixAt(0, NetworkFix({0, 1, 2}, {1, 2, 3})),
                EventsAt(1, {{1, 0, 1}, {2, 1, 2}}),
                FixAt(2, NetworkFix({0, 1, 2}, {1, 2, 3, 33, 34})),
                EventsAt(3, {{3, 2, 1}}),
                FixAt(4, NetworkFix({0, 1, 2}, {1, 2, 3})),
                EventsAt(5, {{2, 2, 1}})};
    return p;
}

// Adds both signals over the whole table. It gives the number of events read back because pass 2
// starts with zero counts.
int CountedEvents(const VrsFirstRun& f)
{
    int n = 0;
    for (int b = 0; b < kVrsMaxBases; ++b)
        for (int s = 0; s < kVrsSatCount; ++s) n += f.eventCountL1[b][s] + f.eventCountL2[b][s];
    return n;
}

// Pass 2 at the given epochs (default: every epoch of the small run and two
// more).
void RunPassTwo(VrsFirstRun& f, const std::string& dir,
                std::initializer_list<double> epochs = {0, 1, 2, 3, 4, 5, 6, 7})
{
    f.SetPass(2, dir);
    // Each epoch takes at most one event block, so the eight default epochs are more than enough
    // for the three blocks of the small run.
    for (double t : epochs) Step(f, t);
}

TEST_F(VrsFirstRunRobust, EventFileCutAtEveryByte)
{
    VrsFirstRun writer;
    SmallPassOne().Write(writer, Dir());
    const std::vector<std::uint8_t> bytes = testsupport::ReadBytes(EventPath());
    // Blocks (start, events): 2 events, mark; 1 event, mark; 1 event.
    const std::vector<std::pair<std::size_t, int>> blocks = {{0, 2}, {19, 1}, {35, 1}};
    ASSERT_EQ(bytes.size(), 50u);
    std::set<std::size_t> clean = {0, bytes.size()};
    std::vector<std::size_t> eventEnds;
    for (const auto& [start, n] : blocks) {
        clean.insert(start);
        for (int k = 1; k <= n; ++k) {
            // A cut right behind a whole event counts as clean even if the end mark is gone, since
            // the last block of a normal file has no mark either. The event ends are 15, 18, 34
            // and 50.
            clean.insert(start + 12 + 3 * k);
            eventEnds.push_back(start + 12 + 3 * k);
        }
    }
    for (std::size_t cut = 0; cut <= bytes.size(); ++cut) {
        ASSERT_TRUE(testsupport::WriteBytes(EventPath(), bytes.data(), cut));
        VrsFirstRun f;
        RunPassTwo(f, Dir());
        // Events in front of the cut must survive. Cut at 16, the event ending at 15 is counted
        // and the stray byte behind it gives the one error; cut at 12, a block time without any
        // event is an error too.
        const int whole = static_cast<int>(std::count_if(eventEnds.begin(), eventEnds.end(),
                                                         [cut](std::size_t e) { return e <= cut; }));
        EXPECT_EQ(CountedEvents(f), whole) << cut;
        EXPECT_EQ(TakeErrors(), clean.count(cut) ? 0 : 1) << cut;
    }
}

TEST_F(VrsFirstRunRobust, FixedFileCutAtEveryByte)
{
    VrsFirstRun writer;
    SmallPassOne().Write(writer, Dir());
    const std::vector<std::uint8_t> bytes = testsupport::ReadBytes(FixedPath());
    const std::size_t three = VrsFixedRecordSize(3, 3), five = VrsFixedRecordSize(3, 5);
    // The records take 268 + 12 * 9 = 376, 268 + 12 * 15 = 448 and again 376 bytes, so they end at
    // 376, 824 and 1200.
    const std::vector<std::size_t> ends = {three, three + five, 2 * three + five};
    ASSERT_EQ(bytes.size(), ends.back());
    for (std::size_t cut = 0; cut <= bytes.size(); ++cut) {
        ASSERT_TRUE(testsupport::WriteBytes(FixedPath(), bytes.data(), cut));
        VrsFirstRun f;
        // One epoch is enough, as fixedRecords must list each whole record of the file, even those
        // of epochs 0, 2 and 4 that lie behind epoch 5.
        RunPassTwo(f, Dir(), {5});
        const auto whole = static_cast<std::size_t>(
            std::count_if(ends.begin(), ends.end(), [cut](std::size_t e) { return e <= cut; }));
        EXPECT_EQ(f.fixedRecords.size(), whole) << cut;
        const bool atEnd = cut == 0 || std::find(ends.begin(), ends.end(), cut) != ends.end();
        EXPECT_EQ(TakeErrors(), atEnd ? 0 : 1) << cut;
    }
}

TEST_F(VrsFirstRunRobust, RandomBytesNeverAbort)
{
    VrsFirstRun writer;
    SmallPassOne().Write(writer, Dir());
    const std::vector<std::uint8_t> events = testsupport::ReadBytes(EventPath());
    const std::vector<std::uint8_t> fixed = testsupport::ReadBytes(FixedPath());
    std::mt19937 rng(3);
    // The bytes are taken by value, so each trial spoils a fresh copy of the good file and damage
    // does not add up over the trials.
    auto spoil = [&rng](std::vector<std::uint8_t> bytes) {
        const int mode = static_cast<int>(rng() % 3);
        if (mode == 0) {  // a few bytes overwritten
            for (int i = 0, n = 1 + static_cast<int>(rng() % 6); i < n; ++i)
                bytes[rng() % bytes.size()] = static_cast<std::uint8_t>(rng());
        } else if (mode == 1) {  // a run of random bytes from somewhere on
            for (std::size_t i = rng() % bytes.size(); i < bytes.size(); ++i)
                bytes[i] = static_cast<std::uint8_t>(rng());
        } else {  // nothing but noise, of any length
            // The length can be zero, so empty files are among the trials.
            bytes.resize(rng() % 2000);
            for (auto& b : bytes) b = static_cast<std::uint8_t>(rng());
        }
        return bytes;
    };
    for (int trial = 0; trial < 300; ++trial) {
        ASSERT_TRUE(testsupport::WriteBytes(EventPath(), spoil(events)));
        ASSERT_TRUE(testsupport::WriteBytes(FixedPath(), spoil(fixed)));
        VrsFirstRun f;
        RunPassTwo(f, Dir());
        // At most one error for each of the two files. What was read is not checked, as spoiled
        // bytes may still form valid blocks or records.
        EXPECT_LE(TakeErrors(), 2) << trial;
    }
}

TEST_F(VrsFirstRunRobust, FailedWriteIsLoggedOnceAndPassTwoHoldsNothing)
{
    const PassOne p = SmallPassOne();
    VrsFirstRun f;
    {
        // Room for the first fixed record only.
        testsupport::FileSizeLimit limit(VrsFixedRecordSize(3, 3) + 100);
        p.Write(f, Dir());
        // Starting pass 1 again has to re-arm the error message, so the second run logs its own
        // failure.
        f.SetPass(1, Dir());
        for (const auto& e : p.epochs) {
            f.BeginEpoch(T(e.t));
            if (e.hasFix) WriteFix(f, e.fix);
        }
    }
    // Two runs of pass 1, one error each; the files are gone.
    EXPECT_EQ(TakeErrors(), 2);
    EXPECT_FALSE(plat::FileExists(EventPath()));
    EXPECT_FALSE(plat::FileExists(FixedPath()));
    // Missing files are not an error for pass 2: nothing is held, the masks become full so that
    // nothing may be fixed, and the log stays quiet.
    RunPassTwo(f, Dir());
    EXPECT_TRUE(f.fixedRecords.empty());
    BaseSets maskL1{}, maskL2{};
    f.MergeMissingMasks(maskL1.data(), maskL2.data());
    for (int b = 0; b < kVrsMaxBases; ++b) {
        EXPECT_TRUE(f.mergedL1[b].Empty());
        EXPECT_EQ(maskL1[b], VrsSatSet(0xFFFFFFFFu, 0xFFFFFFFFu));
    }
    EXPECT_EQ(TakeErrors(), 0);
}

TEST_F(VrsFirstRunRobust, FolderThatCannotBeWrittenIsLoggedOnce)
{
    const std::string missing = Dir() + "/no/such/folder";
    VrsFirstRun f;
    // The parent folders do not exist either, so neither file can be opened. The later events and
    // fixes of the run must not add messages to the first one.
    SmallPassOne().Write(f, missing);
    EXPECT_EQ(TakeErrors(), 1);
    RunPassTwo(f, missing);
    for (int b = 0; b < kVrsMaxBases; ++b) EXPECT_TRUE(f.mergedL1[b].Empty());
    EXPECT_EQ(TakeErrors(), 0);
}

}  // namespace

}  // namespace vrs_vrs_first_run_tests
