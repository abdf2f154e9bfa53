// The compare-file replay on a small record of its own: records pass through
// the ring in order, epochs without a solution are passed over or become time
// marks, marks are interpolated, and a record that cannot be read back ends
// the replay with what was read.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "passes/compare_replay.h"
#include "support/test_support.h"

namespace passes_compare_replay_tests {

using testsupport::Exists;
using testsupport::ScratchDir;

namespace {

constexpr int kWeek = 2100;
constexpr std::int32_t kSolved = 6;
constexpr std::int32_t kNoSolution = 3;
constexpr double kVariance = 0.01;

// Seconds of the week (8), status (4), x (8); a debug run writes 4 bytes ahead.
struct TinyRecord {
    GpsTime time;
    std::int32_t status = kSolved;
    double position[3] = {0, 0, 0};
    double covariance[6] = {};
    double pdop = 1.5;
};
constexpr std::size_t kTinySize = 20;
constexpr std::size_t kTinyDebugSize = 4;

TinyRecord DecodeTiny(const std::uint8_t* b)
{
    TinyRecord r;
    double sow = 0.0;
    std::memcpy(&sow, b, 8);
    std::memcpy(&r.status, b + 8, 4);
    std::memcpy(&r.position[0], b + 12, 8);
    r.time = GpsTime(kWeek, sow);
    r.covariance[0] = r.covariance[3] = r.covariance[5] = kVariance;
    return r;
}

const double* TinyPosition(const TinyRecord& r) { return r.position; }

TinyRecord TinyMark(const TinyRecord&, const DeliveredPosition& at)
{
    TinyRecord m;
    m.time = at.time;
    std::copy(at.position, at.position + 3, m.position);
    std::copy(at.covariance, at.covariance + 6, m.covariance);
    m.pdop = kMarkPdop;
    return m;
}

bool TinySound(const TinyRecord& r, const EpochFileIndex& entry) { return r.time == entry.time; }

constexpr CompareRecordFormat<TinyRecord> kTiny{kTinySize, kTinyDebugSize, kNoSolution, DecodeTiny, TinyPosition,
                                                TinyMark, nullptr};
constexpr CompareRecordFormat<TinyRecord> kTinyChecked{kTinySize,    kTinyDebugSize, kNoSolution, DecodeTiny,
                                                       TinyPosition, TinyMark,       TinySound};

struct Written {
    double sow;
    std::int32_t status;
    double x;
};

// compare.bin as a run would leave it in its own folder, with its index list.
struct ReplayFixture {
    ScratchDir dir;
    RunFiles files{dir.Path()};
    RunFile compare;
    EpochIndexList index;
    std::vector<GpsTime> marks;

    void Write(const std::vector<Written>& records, bool debug, std::size_t cut = 0)
    {
        std::vector<std::uint8_t> bytes;
        for (const Written& w : records) {
            EpochFileIndex e;
            e.second = static_cast<std::int32_t>(bytes.size());
            e.time = GpsTime(kWeek, w.sow);
            index.entries.push_back(e);
            if (debug) bytes.insert(bytes.end(), kTinyDebugSize, 0xEE);
            std::uint8_t b[kTinySize];
            std::memcpy(b, &w.sow, 8);
            std::memcpy(b + 8, &w.status, 4);
            std::memcpy(b + 12, &w.x, 8);
            bytes.insert(bytes.end(), b, b + kTinySize);
        }
        bytes.resize(bytes.size() - cut);
        std::FILE* f = std::fopen((files.MakeRunFolder() + "/compare.bin").c_str(), "wb");
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
        std::fclose(f);
    }

    CompareReplay<TinyRecord>::Source Source(const CompareRecordFormat<TinyRecord>& format, bool debug)
    {
        return {format, debug, files, compare, index, marks, [this](const GpsTime& t) { InsertTimeMark(marks, t); }};
    }
};

// Everything the replay hands out, with a cap the test checks it stays under.
std::vector<TinyRecord> HandOut(CompareReplay<TinyRecord>& replay, const CompareReplay<TinyRecord>::Source& s,
                                bool addMarks)
{
    std::vector<TinyRecord> out;
    for (; replay.HasMore() && out.size() < 100; replay.Next(s, addMarks)) out.push_back(replay.Current());
    EXPECT_LT(out.size(), 100u);
    return out;
}

std::vector<double> Seconds(const std::vector<TinyRecord>& records)
{
    std::vector<double> t;
    for (const TinyRecord& r : records) t.push_back(r.time.GetSecOfWeek());
    return t;
}

TEST(CompareReplay, EverySolutionOnceInOrderPastTheRing)
{
    for (const bool debug : {false, true}) {
        ReplayFixture f;
        std::vector<Written> written;
        std::vector<double> solved;
        for (int i = 0; i < 12; ++i) {
            const bool none = i == 3 || i == 7;
            written.push_back({10.0 * i, none ? kNoSolution : kSolved, 100.0 + i});
            if (!none) solved.push_back(10.0 * i);
        }
        f.Write(written, debug);
        CompareReplay<TinyRecord> replay;
        const auto s = f.Source(kTiny, debug);
        ASSERT_TRUE(replay.Start(s, false, CompareReplay<TinyRecord>::kNoMarkLimit));
        const std::vector<TinyRecord> out = HandOut(replay, s, false);
        EXPECT_EQ(Seconds(out), solved) << debug;
        for (const TinyRecord& r : out) EXPECT_EQ(r.position[0], 100.0 + r.time.GetSecOfWeek() / 10.0);
        EXPECT_TRUE(f.marks.empty());
        EXPECT_FALSE(replay.Failed());
        EXPECT_TRUE(f.files.Failures().empty());
        EXPECT_EQ(replay.HandedOut(), static_cast<std::int32_t>(solved.size()));
        EXPECT_EQ(f.compare.f, nullptr);  // closed after the last record
    }
}

// Epochs without a solution after the first solution become marks, the one
// ahead of it does not; marks found while handing out respect the limit.
TEST(CompareReplay, MarksFromTheFileAreInterpolated)
{
    const std::vector<Written> written = {{0, kNoSolution, 0},  {10, kSolved, 10},     {20, kNoSolution, 0},
                                          {30, kSolved, 50},    {40, kSolved, 40},     {50, kSolved, 50},
                                          {60, kSolved, 60},    {70, kSolved, 70},     {80, kSolved, 80},
                                          {90, kNoSolution, 0}, {100, kSolved, 100}};
    // Linear position; each variance widened by the slope over the time to
    // the nearer record.
    const auto at = [](double t0, double x0, double t1, double x1, double t) {
        const double a = t - t0, b = t1 - t, slope = (x1 - x0) / (t1 - t0);
        return std::pair<double, double>{x0 + slope * a, kVariance + std::min(a, b) * std::min(a, b) * slope * slope};
    };
    const struct {
        std::size_t limit;
        std::vector<double> times;
    } cases[] = {
        {CompareReplay<TinyRecord>::kNoMarkLimit, {10, 20, 30, 40, 50, 60, 70, 80, 90, 100}},
        {1, {10, 20, 30, 40, 50, 60, 70, 80, 100}},  // the mark at 90 is found after the limit is reached
    };
    for (const auto& c : cases) {
        ReplayFixture f;
        f.Write(written, false);
        CompareReplay<TinyRecord> replay;
        const auto s = f.Source(kTiny, false);
        ASSERT_TRUE(replay.Start(s, true, c.limit));
        std::vector<TinyRecord> out;
        std::vector<bool> atMark;
        for (; replay.HasMore() && out.size() < 100; replay.Next(s, true)) {
            out.push_back(replay.Current());
            atMark.push_back(replay.AtMark());
        }
        ASSERT_EQ(Seconds(out), c.times) << c.limit;
        EXPECT_EQ(f.marks.front(), GpsTime(kWeek, 20.0));
        for (std::size_t i = 0; i < out.size(); ++i) {
            const double t = out[i].time.GetSecOfWeek();
            const bool mark = t == 20.0 || t == 90.0;
            EXPECT_EQ(atMark[i], mark) << t;
            if (!mark) continue;
            const auto [x, var] = t == 20.0 ? at(10, 10, 30, 50, 20) : at(80, 80, 100, 100, 90);
            EXPECT_DOUBLE_EQ(out[i].position[0], x) << t;
            EXPECT_DOUBLE_EQ(out[i].covariance[0], var) << t;
            EXPECT_EQ(out[i].covariance[1], 0.0);
            EXPECT_EQ(out[i].pdop, kMarkPdop);
        }
    }
}

// A run whose smoothing pass went back in time wrote compare.bin backward:
// its solutions come out forward in time all the same, with the marks found
// on the way interpolated between their neighbours.
TEST(CompareReplay, ARecordFileWrittenBackInTimeIsHandedOutForward)
{
    std::vector<Written> written;
    for (int i = 11; i >= 0; --i) {
        const bool none = i == 4 || i == 9;
        written.push_back({10.0 * i, none ? kNoSolution : kSolved, 100.0 + 2.0 * i});
    }
    const std::vector<double> times = {0, 10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110};
    for (const bool debug : {false, true}) {
        ReplayFixture f;
        f.Write(written, debug);
        CompareReplay<TinyRecord> replay;
        const auto s = f.Source(kTinyChecked, debug);
        ASSERT_TRUE(replay.Start(s, true, CompareReplay<TinyRecord>::kNoMarkLimit));
        std::vector<TinyRecord> out;
        for (; replay.HasMore() && out.size() < 100; replay.Next(s, true)) {
            out.push_back(replay.Current());
            const double t = out.back().time.GetSecOfWeek();
            EXPECT_EQ(replay.AtMark(), t == 40.0 || t == 90.0) << t;
        }
        EXPECT_EQ(Seconds(out), times) << debug;
        // x = 100 + t / 5 throughout, the marks' included.
        for (const TinyRecord& r : out) EXPECT_DOUBLE_EQ(r.position[0], 100.0 + r.time.GetSecOfWeek() / 5.0);
        EXPECT_EQ(f.marks, (std::vector<GpsTime>{GpsTime(kWeek, 40.0), GpsTime(kWeek, 90.0)}));
        EXPECT_FALSE(replay.Failed());
        EXPECT_EQ(f.compare.f, nullptr);
    }

    // An entry whose place lies past the end of the file, or a record cut
    // short (the earliest, read first): the replay ends with what was read.
    const struct {
        const char* what;
        std::size_t cut;
        int badPlace;  // entry given a place past the end, -1 none
        std::vector<double> times;
    } cases[] = {
        {"place past the end", 0, 5, {0, 10, 20, 30, 50}},  // 40 has no solution
        {"earliest record cut short", 3, -1, {}},
    };
    for (const auto& c : cases) {
        ReplayFixture f;
        f.Write(written, false, c.cut);
        if (c.badPlace >= 0) f.index.entries[static_cast<std::size_t>(c.badPlace)].second = 1 << 20;
        CompareReplay<TinyRecord> replay;
        const auto s = f.Source(kTinyChecked, false);
        ASSERT_TRUE(replay.Start(s, false, CompareReplay<TinyRecord>::kNoMarkLimit)) << c.what;
        EXPECT_EQ(Seconds(HandOut(replay, s, false)), c.times) << c.what;
        EXPECT_TRUE(replay.Failed()) << c.what;
        EXPECT_EQ(f.files.Failures(), std::vector<std::string>{"compare.bin: cannot be read back"}) << c.what;
    }
}

// A record cut short, one read with the other debug setting, or one that is
// not the record its index entry describes ends the replay with the
// solutions read before it, and the failure is recorded.
TEST(CompareReplay, AnUnreadableRecordEndsTheReplayWithWhatWasRead)
{
    // Far from zero, so that bytes read out of step never give a record's time.
    constexpr double kStart = 1000.0;
    std::vector<Written> written;
    for (int i = 0; i < 9; ++i) written.push_back({kStart + 10.0 * i, kSolved, 1.0 + i});
    const struct {
        const char* what;
        bool writtenDebug, readDebug;
        bool checked;
        std::size_t cut;
        int wrongTime;  // the record whose time differs from its entry's, -1 none
        std::vector<double> times;
    } cases[] = {
        {"cut short", false, false, false, 7, -1, {0, 10, 20, 30, 40, 50, 60, 70}},
        {"not its entry's time, while filling", false, false, false, 0, 2, {0, 10}},
        {"not its entry's time, while handing out", false, false, false, 0, 6, {0, 10, 20, 30, 40, 50}},
        {"read with debug", false, true, false, 0, -1, {}},
        {"read without debug", true, false, false, 0, -1, {}},
        {"read with debug, engine's check", false, true, true, 0, -1, {}},
    };
    for (const auto& c : cases) {
        ReplayFixture f;
        std::vector<Written> w = written;
        if (c.wrongTime >= 0) w[static_cast<std::size_t>(c.wrongTime)].sow += 1.0;
        f.Write(w, c.writtenDebug, c.cut);
        if (c.wrongTime >= 0)
            f.index.entries[static_cast<std::size_t>(c.wrongTime)].time = GpsTime(kWeek, kStart + 10.0 * c.wrongTime);
        CompareReplay<TinyRecord> replay;
        const auto s = f.Source(c.checked ? kTinyChecked : kTiny, c.readDebug);
        ASSERT_TRUE(replay.Start(s, false, CompareReplay<TinyRecord>::kNoMarkLimit)) << c.what;
        std::vector<double> times;
        for (double t : Seconds(HandOut(replay, s, false))) times.push_back(t - kStart);
        EXPECT_EQ(times, c.times) << c.what;
        EXPECT_TRUE(replay.Failed()) << c.what;
        EXPECT_EQ(f.files.Failures(), std::vector<std::string>{"compare.bin: cannot be read back"}) << c.what;
        EXPECT_EQ(f.compare.f, nullptr) << c.what;
    }
}

TEST(CompareReplay, AnEmptyIndexOpensNothing)
{
    ReplayFixture f;
    CompareReplay<TinyRecord> replay;
    const auto s = f.Source(kTinyChecked, false);
    EXPECT_TRUE(replay.Start(s, true, CompareReplay<TinyRecord>::kNoMarkLimit));
    EXPECT_FALSE(replay.HasMore());
    EXPECT_FALSE(replay.Failed());
    EXPECT_EQ(f.compare.f, nullptr);
    EXPECT_FALSE(Exists(f.files.PathOf("compare.bin")));
    EXPECT_FALSE(Exists(f.dir.File("compare.bin")));
    EXPECT_TRUE(f.files.Failures().empty());

    // No compare.bin where the index lists records: nothing to hand out.
    f.index.entries.resize(2);
    EXPECT_FALSE(replay.Start(s, false, CompareReplay<TinyRecord>::kNoMarkLimit));
    EXPECT_FALSE(replay.HasMore());
    EXPECT_TRUE(replay.Failed());
}

}  // namespace

namespace {

EpochIndexList IndexAt(std::initializer_list<double> seconds)
{
    EpochIndexList list;
    for (double s : seconds) {
        EpochFileIndex e;
        e.time = GpsTime(2000, s);
        list.entries.push_back(e);
    }
    return list;
}

}  // namespace

// A later smoothing pass finds each epoch's record whichever way the first
// wrote the index.
TEST(CompareIndex, AnEntryIsFoundInEitherTimeOrder)
{
    struct Case {
        EpochIndexList list;
        double t;
        int expected;
    } cases[] = {
        {IndexAt({10, 20, 30, 40}), 30, 2}, {IndexAt({40, 30, 20, 10}), 30, 1}, {IndexAt({40, 30, 20, 10}), 40, 0},
        {IndexAt({40, 30, 20, 10}), 10, 3}, {IndexAt({10, 20, 30, 40}), 25, -1}, {IndexAt({40, 30, 20, 10}), 25, -1},
        {IndexAt({40, 30, 20, 10}), 50, -1}, {IndexAt({40, 30, 20, 10}), 5, -1},  {IndexAt({20}), 20, 0},
        {IndexAt({}), 20, -1},
    };
    for (const Case& c : cases) EXPECT_EQ(FindEntryAt(c.list, GpsTime(2000, c.t)), c.expected) << c.t;
}

// A forward pass walks the backward pass's index from its earliest epoch:
// each entry once, an entry before the epoch in hand before that epoch's,
// nothing later than the epoch in hand.
TEST(CompareIndex, ThePairedEntriesAreTakenOnceInTimeOrder)
{
    EpochIndexList list = IndexAt({40, 30, 20, 10});
    list.readPosition = list.Count() - 1;
    const struct {
        double t;
        double taken;  // -1: none
    } steps[] = {{5, -1}, {10, 10}, {10, -1}, {20, 20}, {40, 30}, {40, 40}, {50, -1}};
    for (const auto& s : steps) {
        EpochFileIndex entry;
        const bool took = TakePairedEntry(list, GpsTime(2000, s.t), &entry);
        EXPECT_EQ(took, s.taken >= 0) << s.t;
        if (took) {
            EXPECT_EQ(entry.time, GpsTime(2000, s.taken)) << s.t;
        }
    }
    list.readPosition = 3;
    list.lowerBound = 3;
    EpochFileIndex entry;
    EXPECT_TRUE(TakePairedEntry(list, GpsTime(2000, 10), &entry));
    EXPECT_FALSE(TakePairedEntry(list, GpsTime(2000, 40), &entry));
}

}  // namespace passes_compare_replay_tests
