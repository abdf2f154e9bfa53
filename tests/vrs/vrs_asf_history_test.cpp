#include "vrs/vrs_asf_history.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>

#include "support/vrs_log_scratch.h"
#include "vrs/vrs_log.h"

namespace vrs_vrs_asf_history_tests {

namespace {

VrsSatSet Sats(std::initializer_list<int> ids)
{
    VrsSatSet s;
    for (const int id : ids) s.Insert(id);
    return s;
}

// One epoch's fixed ambiguities: sets per base and the integers in a state
// space of their own.
struct Epoch {
    Epoch() : space(std::make_unique<VrsStateSpace>()) {}
    VrsSatSet l1[kVrsMaxBases];
    VrsSatSet l2[kVrsMaxBases];
    std::unique_ptr<VrsStateSpace> space;
};

// Bases 0-2 with GPS 1, 4, 7, 9 and GLONASS 33, 40 on both frequencies;
// value(signal, base, sat) gives the integers.
Epoch MakeEpoch(const std::function<int(int, int, int)>& value)
{
    Epoch e;
    const VrsSatSet sats = Sats({1, 4, 7, 9, 33, 40});
    for (int b = 0; b < 3; ++b) {
        e.l1[b] = e.l2[b] = sats;
        for (int s = 0; s < kVrsSatCount; ++s) {
            e.space->fixedIntL1[b][s] = value(0, b, s);
            e.space->fixedIntL2[b][s] = value(1, b, s);
        }
    }
    return e;
}

int Truth(int signal, int b, int s) { return 1000 * signal + 37 * b - 11 * s + (s * b) % 5; }

// The same ambiguities in another datum: one integer per base and half and
// one per satellite, different on each frequency.
int Shifted(int signal, int b, int s)
{
    const int baseShift = (s < 32 ? 3 : -8) * (b + 1) + signal;
    const int satShift = 5 - 2 * s + 7 * signal;
    return Truth(signal, b, s) + baseShift + satShift;
}

int Push(AsfHistory& h, const Epoch& e) { return h.PushAndCheck(e.l1, e.l2, *e.space); }

std::string LogText()
{
    VrsCloseLog();
    std::ifstream in("vrs.log");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(VrsAsfHistory, OlderEpochsInAnotherDatumAgree)
{
    AsfHistory h;
    EXPECT_EQ(Push(h, MakeEpoch(Truth)), 0);
    EXPECT_EQ(Push(h, MakeEpoch(Shifted)), 1);
    EXPECT_EQ(Push(h, MakeEpoch(Truth)), 2);
    // The oldest entry, aligned to the newest, now holds its integers.
    const AsfHistoryEntry& oldest = h.entries[1];
    for (int b = 0; b < 3; ++b)
        for (const int s : {1, 4, 7, 9, 33, 40}) {
            EXPECT_EQ(oldest.valuesL1[b][s], Truth(0, b, s)) << b << " " << s;
            EXPECT_EQ(oldest.valuesL2[b][s], Truth(1, b, s)) << b << " " << s;
        }
}

// Per base and frequency: first base anchors nothing but aligns; bases 1 and
// 2 match three further GPS satellites and one GLONASS satellite each.
TEST(VrsAsfHistory, CompareCountsTheMatchesAfterAlignment)
{
    AsfHistoryEntry older;
    AsfHistoryEntry newer;
    Epoch o = MakeEpoch(Shifted);
    Epoch n = MakeEpoch(Truth);
    older.Store(o.l1, o.l2, *o.space);
    newer.Store(n.l1, n.l2, *n.space);
    older.SetStatus(0);
    EXPECT_EQ(older.Compare(newer), 2 * 2 * (3 + 1));
}

TEST(VrsAsfHistory, BaseWithOneCommonSatelliteIsSkipped)
{
    AsfHistoryEntry older;
    AsfHistoryEntry newer;
    Epoch o = MakeEpoch(Shifted);
    Epoch n = MakeEpoch(Truth);
    // Base 2 shares only GPS 1 and GLONASS 33; its older values are wild.
    o.l1[2] = o.l2[2] = Sats({1, 5, 33, 41});
    n.l1[2] = n.l2[2] = Sats({1, 6, 33, 42});
    o.space->fixedIntL1[2][1] = 123456;
    older.Store(o.l1, o.l2, *o.space);
    newer.Store(n.l1, n.l2, *n.space);
    older.SetStatus(0);
    EXPECT_EQ(older.Compare(newer), 2 * (3 + 1));
    EXPECT_EQ(older.valuesL1[2][1], 123456);
}

// Epoch A and C disagree in L1 of GPS 9 at base 1; B, between them, lacks
// that satellite at base 1 and agrees with both.
TEST(VrsAsfHistory, OneMismatchClearsThatEntryAndAllOlder)
{
    testsupport::VrsLogScratch scratch;
    AsfHistory h;
    Epoch a = MakeEpoch(Shifted);
    a.space->fixedIntL1[1][9] += 1;
    Epoch b = MakeEpoch(Shifted);
    b.l1[1].Remove(9);
    const Epoch c = MakeEpoch(Truth);
    ASSERT_GT(VrsOpenLog("vrs.log"), 2);
    VrsSetFileLog(true);
    VrsSetEcho(true);
    EXPECT_EQ(Push(h, a), 0);
    EXPECT_EQ(Push(h, b), 1);
    EXPECT_EQ(Push(h, c), -1);
    EXPECT_TRUE(h.entries[1].setsL1[0].Empty());
    EXPECT_FALSE(h.entries[2].setsL1[0].Empty());
    // Counting starts again from the entries left.
    EXPECT_EQ(Push(h, c), 2);
    EXPECT_TRUE(scratch.Take().empty());  // never echoed
    EXPECT_EQ(LogText(), "\nWrong asf: 2\n\n\n");
}

TEST(VrsAsfHistory, DropSatellitesTouchesOnlyThatBase)
{
    AsfHistoryEntry e;
    Epoch n = MakeEpoch(Truth);
    e.Store(n.l1, n.l2, *n.space);
    EXPECT_TRUE(e.DropSatellites(1, Sats({4, 33}), Sats({9})));
    EXPECT_EQ(e.setsL1[1], Sats({1, 7, 9, 40}));
    EXPECT_EQ(e.setsL2[1], Sats({1, 4, 7, 33, 40}));
    for (const int b : {0, 2}) {
        EXPECT_EQ(e.setsL1[b], n.l1[b]);
        EXPECT_EQ(e.setsL2[b], n.l2[b]);
    }
    EXPECT_FALSE(e.DropSatellites(16, Sats({1}), Sats({1})));
    EXPECT_FALSE(e.DropSatellites(-1, Sats({1}), Sats({1})));
}

TEST(VrsAsfHistory, ClearedEntriesMatchNothing)
{
    AsfHistory h;
    for (const AsfHistoryEntry& e : h.entries) {
        for (int b = 0; b < kVrsMaxBases; ++b) EXPECT_TRUE(e.setsL1[b].Empty() && e.setsL2[b].Empty());
        for (const VrsSatSet& s : e.status) EXPECT_TRUE(s.Empty());
    }
    EXPECT_EQ(h.index, 0);
    Push(h, MakeEpoch(Truth));
    EXPECT_EQ(h.index, 1);
    for (const VrsSatSet& s : h.entries[1].status) EXPECT_EQ(s, VrsSatSet(~0u, ~0u));
}

}  // namespace

}  // namespace vrs_vrs_asf_history_tests
