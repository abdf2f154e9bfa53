// The broadcast ephemeris store: list insertion, selection by time and by
// issue of data, age limits, SBAS corrections, the channel table, walks,
// E-files and the precise-product seam.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/ephemeris_fixtures.h"
#include "foundation/ephemeris_lists.h"
#include "foundation/ephemeris_store.h"
#include "foundation/orbit.h"
#include "platform/platform.h"
#include "support/test_support.h"

namespace foundation_ephemeris_store_tests {

using fixtures::GeoRecord;
using fixtures::GloRecord;
using fixtures::GpsRecord;

namespace {

constexpr int kWeek = 1590;

// Fields starting at -1 make an untouched output visible: a query that does not write correction
// leaves {-1, -1, -1} in it.
struct Answer {
    bool ok = false;
    Xyz position, velocity;
    double clock = 0, groupDelay = 0;
    int source = -1, issue = kPreciseIssue;
    int16_t accuracy = -1;
    Xyz correction{-1, -1, -1};
};

// issue travels both ways: it goes in as the issue wanted, which counts when useIssue is set, and
// comes back as the issue of the record used, or kPreciseIssue for a precise answer.
Answer Query(EphemerisStore& store, int sat, const GpsTime& t, int issue = kPreciseIssue, bool useIssue = false)
{
    Answer a;
    a.issue = issue;
    a.ok = store.GetSatPosition(sat, t, &a.position, &a.velocity, &a.clock, &a.groupDelay, &a.source, &a.issue,
                                useIssue, &a.accuracy, &a.correction);
    return a;
}

// A file that cannot be opened and an empty file both give an empty vector, so a caller that cares
// must check existence separately.
std::vector<uint8_t> ReadAll(const std::string& path)
{
    std::vector<uint8_t> bytes;
    const plat::FileHandle h = plat::OpenRead(path);
    if (h == plat::kInvalidHandle) return bytes;
    bytes.resize(static_cast<size_t>(plat::FileSize(h)));
    plat::Read(h, bytes.data(), static_cast<int64_t>(bytes.size()));
    plat::Close(h);
    return bytes;
}

} // namespace

TEST(EphemerisStore, ListInsertionKeepsItsSpacing)
{
    // Existing records at reference times 0 and +40 s (relative); S = 6, 7, 3.
    struct Case { double offset; bool kept; };
    // One body serves the three list types: make turns a second into a record, and S is the least
    // spacing in seconds. The cases run in order on one list, so each kept record becomes a
    // neighbour for the later ones.
    auto run = [](auto& list, auto make, double S) {
        ASSERT_TRUE(list.Add(make(1000)));
        ASSERT_TRUE(list.Add(make(1040)));
        // With S = 6 the seconds 1000 and 1040 are joined by 994, 1020 and 1041, while 1000, 995,
        // 1005 and 1035 are refused. 1041 stays although it follows the last record by 1 s: the
        // spacing rule does not hold for appending.
        const Case cases[] = {
            {0, false},           // same reference time
            {-(S - 1), false},    // too close before the first
            {-S, true},           // just far enough
            {S - 1, false},       // too close after its predecessor
            {40 - (S - 1), false},   // too close before its successor
            {20, true},           // in the middle
            {41, true},           // one second after the last: appended
        };
        for (const Case& c : cases)
            EXPECT_EQ(list.Add(make(1000 + static_cast<int>(c.offset))), c.kept) << S << " offset " << c.offset;
        EXPECT_EQ(list.Count(), 5);
        for (int i = 1; i < list.Count(); ++i) EXPECT_GT(list.RefTime(i) - list.RefTime(i - 1), 0.0);
    };
    GpsEphemerisList gps;
    run(gps, [](int t) { return GpsRecord(3, kWeek, 345600 + t); }, 6.0);
    GloEphemerisList glo;
    run(glo, [](int t) { return GloRecord(40, 1525, 3, t); }, 7.0);
    SbasEphemerisList sbas;
    run(sbas, [](int t) { return GeoRecord(70, kWeek, 2, t); }, 3.0);

    // Its reference time is more than 13000 s after the last record, so spacing cannot be the
    // reason for the refusal; health alone decides.
    EphemerisRecord unhealthy = GpsRecord(3, kWeek, 360000);
    unhealthy.gps.health = 1;
    EXPECT_FALSE(gps.Add(unhealthy));
}

TEST(EphemerisStore, AgeLimitsAreInclusive)
{
    EphemerisStore store;
    const EphemerisRecord gps = GpsRecord(3, kWeek, 352800);
    const EphemerisRecord glo = GloRecord(40, kWeek, 4, 900);
    const EphemerisRecord geo = GeoRecord(70, kWeek, 4, 900);
    ASSERT_TRUE(store.AddEphemeris(&gps));
    ASSERT_TRUE(store.AddEphemeris(&glo));
    ASSERT_TRUE(store.AddEphemeris(&geo));
    // Limits in seconds on either side of the reference time: 4 h for GPS, 15 min for GLONASS, 6
    // min for SBAS.
    const struct { int sat; double ref, limit; } cases[] = {
        {3, 352800.0, 14400.0}, {40, 4 * 86400 + 900.0, 900.0}, {70, 4 * 86400 + 900.0, 360.0},
    };
    for (const auto& c : cases) {
        EXPECT_TRUE(Query(store, c.sat, GpsTime(kWeek, c.ref + c.limit)).ok) << c.sat;
        EXPECT_FALSE(Query(store, c.sat, GpsTime(kWeek, c.ref + c.limit + 0.1)).ok) << c.sat;
        EXPECT_TRUE(Query(store, c.sat, GpsTime(kWeek, c.ref - c.limit)).ok) << c.sat;
        EXPECT_FALSE(Query(store, c.sat, GpsTime(kWeek, c.ref - c.limit - 0.1)).ok) << c.sat;
    }
    EXPECT_FALSE(Query(store, 4, GpsTime(kWeek, 352800.0)).ok);   // no records
    EXPECT_FALSE(Query(store, 0, GpsTime(kWeek, 352800.0)).ok);
    EXPECT_FALSE(Query(store, 97, GpsTime(kWeek, 352800.0)).ok);
}

TEST(EphemerisStore, AnswersCarryTheRecordsValues)
{
    EphemerisStore store;
    const EphemerisRecord gps = GpsRecord(3, kWeek, 352800, 91);
    ASSERT_TRUE(store.AddEphemeris(&gps));
    const GpsTime t(kWeek, 353000.0);
    const Answer a = Query(store, 3, t);
    ASSERT_TRUE(a.ok);
    Xyz p, v;
    double clock = 0;
    ComputeGpsOrbit(gps.gps, t, &p, &v, &clock, nullptr);
    EXPECT_EQ(Norm(a.position - p), 0.0);
    EXPECT_EQ(a.clock, clock);
    EXPECT_EQ(a.groupDelay, static_cast<double>(gps.gps.tgd));
    EXPECT_EQ(a.source, kSourceBroadcast);
    EXPECT_EQ(a.issue, 91);
    EXPECT_EQ(a.accuracy, 2);
    EXPECT_EQ(a.correction.x, -1.0);   // untouched for GPS

    // Every output may be null.
    EXPECT_TRUE(store.GetSatPosition(3, t, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, false, nullptr,
                                     nullptr));
}

TEST(EphemerisStore, SelectionByIssueOfData)
{
    EphemerisStore store;
    const EphemerisRecord r76 = GpsRecord(3, kWeek, 345600, 76);
    const EphemerisRecord r77 = GpsRecord(3, kWeek, 352800, 77);
    ASSERT_TRUE(store.AddEphemeris(&r76));
    ASSERT_TRUE(store.AddEphemeris(&r77));
    // The time is 1400 s after the first reference time and 5800 s before the second, with both
    // inside the 4 h limit, so age cannot decide the outcome.
    const GpsTime t(kWeek, 347000.0);   // nearer to IODE 76
    Xyz p76, p77;
    ComputeGpsOrbit(r76.gps, t, &p76, nullptr, nullptr, nullptr);
    ComputeGpsOrbit(r77.gps, t, &p77, nullptr, nullptr, nullptr);
    // If the two records gave the same place, the exact comparisons below could not show which one
    // was used.
    ASSERT_GT(Norm(p76 - p77), 0.001);

    Answer a = Query(store, 3, t, 77, true);
    ASSERT_TRUE(a.ok);
    EXPECT_EQ(a.issue, 77);
    EXPECT_EQ(Norm(a.position - p77), 0.0);

    // kPreciseIssue as the wanted issue asks for no particular record: selection falls back to the
    // nearest one even with useIssue set.
    a = Query(store, 3, t, kPreciseIssue, true);
    ASSERT_TRUE(a.ok);
    EXPECT_EQ(a.issue, 76);
    EXPECT_EQ(Norm(a.position - p76), 0.0);

    // An ordinary issue that is missing makes the query fail instead of falling back to the
    // nearest record, though one is within the age limit.
    EXPECT_FALSE(Query(store, 3, t, 99, true).ok);   // no record with that issue
    a = Query(store, 3, t, 77, false);                // useIssue off: nearest
    ASSERT_TRUE(a.ok);
    EXPECT_EQ(a.issue, 76);
}

TEST(EphemerisStore, SelectionByIssueFollowsLargeTimeSteps)
{
    // GLONASS records half an hour apart, all with the same age.  A query by
    // issue far from where the cursor was left still finds the record at t.
    EphemerisStore store;
    // References run from 900 to 13500 s of the day. With 1800 s between records and a 900 s
    // limit, a query between midpoints has a single usable record; age stays 0 in all of them, so
    // the issue cannot tell them apart.
    for (int k = 0; k < 8; ++k) {
        const EphemerisRecord r = GloRecord(40, kWeek, 4, 900 + 1800 * k);
        ASSERT_TRUE(store.AddEphemeris(&r));
    }
    ASSERT_TRUE(Query(store, 40, GpsTime(kWeek, 4 * 86400 + 900.0)).ok);
    for (int k : {1, 6, 2, 7}) {
        // 100 s past record k leaves the next one 1700 s away, beyond its limit, so a cursor
        // stopping short would fail the query or give another position.
        const GpsTime t(kWeek, 4 * 86400 + 900.0 + 1800 * k + 100);
        const Answer a = Query(store, 40, t, 0, true);
        ASSERT_TRUE(a.ok) << k;
        Xyz p;
        ComputeGloOrbit(GloRecord(40, kWeek, 4, 900 + 1800 * k).glo, t, &p, nullptr, nullptr, nullptr);
        EXPECT_EQ(Norm(a.position - p), 0.0) << k;
        EXPECT_EQ(a.issue, 0);
    }
}

TEST(EphemerisStore, CursorIgnoresQueriesWithinThirtyMilliseconds)
{
    GpsEphemerisList list;
    ASSERT_TRUE(list.Add(GpsRecord(3, kWeek, 345600)));
    ASSERT_TRUE(list.Add(GpsRecord(3, kWeek, 352800)));
    const GpsTime t(kWeek, 350000.0);
    list.SelectNearest(t);
    EXPECT_EQ(list.nearestIndex, 1);
    EXPECT_TRUE(list.lastQueryTime == t);
    list.SelectNearest(t + 0.02);
    EXPECT_TRUE(list.lastQueryTime == t);
    // This is 45 ms from the previous query but 25 ms from t, and it is skipped: the distance is
    // measured from lastQueryTime, which skipped queries leave alone, so small steps in one
    // direction add up.
    list.SelectNearest(t - 0.025);
    EXPECT_TRUE(list.lastQueryTime == t);
    list.SelectNearest(t + 0.04);
    EXPECT_TRUE(list.lastQueryTime == t + 0.04);
    // Equally near both: a backward walk stops on the earlier record.
    list.SelectNearest(GpsTime(kWeek, 349200.0));
    EXPECT_EQ(list.nearestIndex, 0);
    // Insertion before the cursor keeps it on its record.
    ASSERT_TRUE(list.Add(GpsRecord(3, kWeek, 338400)));
    // The new record took index 0 and pushed toe 345600 up to 1; an index left at 0 would silently
    // mean the new record.
    EXPECT_EQ(list.nearestIndex, 1);
    // The unary plus passes EXPECT_EQ a value rather than a reference to the field inside the
    // record.
    EXPECT_EQ(+list.At(list.nearestIndex).gps.toe, 345600);
}

TEST(EphemerisStore, SbasAccuracyLimitAndCorrections)
{
    for (uint8_t ura : {14, 15}) {
        EphemerisStore store;
        const EphemerisRecord r = GeoRecord(70, kWeek, 2, 1000, ura);
        ASSERT_TRUE(store.AddEphemeris(&r));
        const Answer a = Query(store, 70, GpsTime(kWeek, 2 * 86400 + 1000.0));
        EXPECT_EQ(a.ok, ura < 15) << int(ura);
        if (a.ok) {
            EXPECT_EQ(a.accuracy, 14);
            EXPECT_EQ(Norm(a.correction), 0.0);
        }
    }

    // Two records 120 s apart: the first carries the jump between them at
    // the midpoint, the second its negation; a record 900 s on stands alone.
    EphemerisStore store;
    // Both carry ura 15, which the loop above saw refused for a single record; the neighbour 120 s
    // away is what makes them usable.
    EphemerisRecord r1 = GeoRecord(70, kWeek, 2, 1000, 15);
    EphemerisRecord r2 = GeoRecord(70, kWeek, 2, 1120, 15);
    r2.geo.x += 3.0;
    r2.geo.vz += 0.01;
    for (const auto* r : {&r1, &r2}) ASSERT_TRUE(store.AddEphemeris(r));
    const double mid = 60.0;   // seconds after r1's t0
    // Works out the expected position independently of the store: the clock offset at dt is taken
    // off first, then position, velocity and acceleration are carried to that moment.
    const auto at = [](const GeoEphemeris& e, double dt) {
        const double clk = e.agf0 + static_cast<double>(e.agf1) * dt;
        const double d = dt - clk;
        return Xyz{e.x + e.vx * d + 0.5 * e.ax * d * d, e.y + e.vy * d + 0.5 * e.ay * d * d,
                   e.z + e.vz * d + 0.5 * e.az * d * d};
    };
    // r2 is carried back 60 s and r1 forward 60 s. In x the velocity of 0.8 m/s gives about 3 - 48
    // - 48 = -93 m, with the acceleration terms cancelling; y comes to about -348 m.
    const Xyz jump = at(r2.geo, mid - 120.0) - at(r1.geo, mid);
    Answer a = Query(store, 70, GpsTime(kWeek, 2 * 86400 + 1010.0));
    ASSERT_TRUE(a.ok);   // usable although ura is 15
    EXPECT_LT(Norm(a.correction - jump), 1e-6);
    // 1130 is nearest to r2, whose entry has the opposite sign, so the sum rather than the
    // difference must vanish.
    a = Query(store, 70, GpsTime(kWeek, 2 * 86400 + 1130.0));
    ASSERT_TRUE(a.ok);
    EXPECT_LT(Norm(a.correction + jump), 1e-6);

    // Added after the first query: the table is rebuilt, the new record gets
    // its own entry (ura 15 and 900 s from its neighbour: not usable).
    const EphemerisRecord r3 = GeoRecord(70, kWeek, 2, 2020, 15);
    ASSERT_TRUE(store.AddEphemeris(&r3));
    EXPECT_FALSE(Query(store, 70, GpsTime(kWeek, 2 * 86400 + 2020.0)).ok);
    EXPECT_TRUE(Query(store, 70, GpsTime(kWeek, 2 * 86400 + 1000.0)).ok);
}

TEST(EphemerisStore, GlonassChannelTable)
{
    EphemerisStore store;
    EphemerisRecord refused = GloRecord(40, 1525, 3, 900);
    refused.glo.health = 1;
    refused.glo.channel = -7;
    // The call returns true for an unhealthy record: its channel reaches the table although the
    // record itself answers no query.
    EXPECT_TRUE(store.AddEphemeris(&refused));
    EXPECT_EQ(store.GetGloChannel(40), -7);
    EXPECT_FALSE(Query(store, 40, GpsTime(1525, 3 * 86400 + 900.0)).ok);
    // 0 comes back wherever no GLONASS channel is known: a GPS number, an SBAS number, and a
    // GLONASS number without records.
    EXPECT_EQ(store.GetGloChannel(5), 0);
    EXPECT_EQ(store.GetGloChannel(70), 0);
    EXPECT_EQ(store.GetGloChannel(41), 0);

    EphemerisRecord bad = GpsRecord(3, kWeek, 345600);
    bad.sat = 0;
    EXPECT_FALSE(store.AddEphemeris(&bad));
    bad.sat = 97;
    EXPECT_FALSE(store.AddEphemeris(&bad));
    EXPECT_FALSE(store.AddEphemeris(nullptr));

    store.Clear();   // keeps the channel table
    EXPECT_EQ(store.GetGloChannel(40), -7);
}

TEST(EphemerisStore, IterationInTransmissionOrder)
{
    EphemerisStore store;
    EphemerisRecord r1 = GpsRecord(5, kWeek, 352800), r2 = GpsRecord(3, kWeek, 352800), r3 = GpsRecord(5, kWeek, 360000);
    r1.gps.tow = 345000;
    r2.gps.tow = 346000;
    r3.gps.tow = 347000;
    EphemerisRecord g = GloRecord(40, kWeek, 4, 1000);
    g.glo.tow = 346000;   // same transmission time as r2
    EphemerisRecord s = GeoRecord(70, kWeek, 4, 1000);
    s.geo.tow = 346000;
    // The three records at 346000 go in as 70, 40, 3 and must come out as 3, 40, 70, so ties do
    // not follow the order of adding.
    for (const auto* r : {&r3, &s, &g, &r1, &r2}) ASSERT_TRUE(store.AddEphemeris(r));

    // The flags select GPS, GLONASS and SBAS in that order. NextEphemeris takes no arguments, so
    // the position of the walk lives in the store and another BeginIteration starts over.
    const EphemerisRecord* p = store.BeginIteration(true, false, false);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->sat, 5);
    EXPECT_EQ(+p->gps.tow, 345000);
    const EphemerisRecord* q = store.NextEphemeris();
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(q->sat, 3);
    q = store.NextEphemeris();
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(q->sat, 5);
    EXPECT_EQ(+q->gps.tow, 347000);
    EXPECT_EQ(store.NextEphemeris(), nullptr);

    std::vector<int> order;
    for (p = store.BeginIteration(true, true, true); p; p = store.NextEphemeris()) order.push_back(p->sat);
    EXPECT_EQ(order, (std::vector<int>{5, 3, 40, 70, 5}));
    order.clear();
    for (p = store.BeginIteration(false, true, true); p; p = store.NextEphemeris()) order.push_back(p->sat);
    EXPECT_EQ(order, (std::vector<int>{40, 70}));
}

TEST(EphemerisStore, EphemerisFileWriting)
{
    EphemerisStore store;
    EphemerisRecord a = GpsRecord(5, kWeek, 352800), b = GpsRecord(3, kWeek, 360000);
    a.gps.tow = 345000;
    b.gps.tow = 352800;
    EphemerisRecord g = GloRecord(40, kWeek, 4, 1000);
    for (const auto* r : {&a, &b, &g}) ASSERT_TRUE(store.AddEphemeris(r));

    // No bounds: every record of the selected systems, in transmission order.
    const testsupport::ScratchDir scratch;
    const std::string all = scratch.File("all.e");
    ASSERT_EQ(store.WriteEphemerisFile(all.c_str(), GpsTime(), GpsTime(), true, true, true), 0);
    const auto bytes = ReadAll(all);
    ASSERT_EQ(bytes.size(), 3 * kEphemerisFileRecordSize);
    const EphemerisRecord* expected[] = {&a, &g, &b};   // tow 345000, 346600, 352800
    for (int i = 0; i < 3; ++i) {
        const uint8_t* rec = bytes.data() + i * kEphemerisFileRecordSize;
        EphemerisRecord back{};
        ASSERT_TRUE(DecodeEphemerisBody(rec[0], rec + 1, &back));
        // Comparing whole records works because back and the fixtures both start zeroed; a nonzero
        // field that the file dropped would show as a difference.
        EXPECT_EQ(std::memcmp(&back, expected[i], sizeof back), 0) << i;
    }

    // An existing file is not replaced.
    EXPECT_EQ(store.WriteEphemerisFile(all.c_str(), GpsTime(), GpsTime(), true, true, true), 7);
    EXPECT_EQ(ReadAll(all).size(), 3 * kEphemerisFileRecordSize);

    // Window [start - 4 h, end + 4 h] on transmission times.
    const std::string window = scratch.File("window.e");
    // The widened window runs from 352800 to 360000 + 14400 = 374400. b was sent at exactly 352800
    // and is kept, so the lower bound is inclusive; a at 345000 falls outside and g is deselected
    // by system.
    ASSERT_EQ(store.WriteEphemerisFile(window.c_str(), GpsTime(kWeek, 352800.0 + 14400.0),
                                       GpsTime(kWeek, 360000.0), true, false, false),
              0);
    const auto w = ReadAll(window);
    ASSERT_EQ(w.size(), kEphemerisFileRecordSize);
    EXPECT_EQ(w[0], 3);

    // Nothing selected: status 2, the empty file stays.
    const std::string none = scratch.File("none.e");
    EXPECT_EQ(store.WriteEphemerisFile(none.c_str(), GpsTime(), GpsTime(), false, false, true), 2);
    EXPECT_TRUE(plat::FileExists(none));
    EXPECT_EQ(ReadAll(none).size(), 0u);

    EXPECT_EQ(store.WriteEphemerisFile(scratch.File("absent/x.e").c_str(), GpsTime(), GpsTime(), true, true, true), 7);
}

namespace {

// A product manager that answers what the test tells it.
class FakeProvider : public PreciseProvider {
public:
    // A status is returned as it stands, and the output is written even when the status reports a
    // failure, so a caller that ignores the status would pick up the value.
    int positionStatus = kPreciseOk, clockStatus = kPreciseOk;
    Xyz position, velocity;
    double clock = 0;
    bool apc = false;
    GpsTime spanStart{kWeek, 0.0}, spanEnd{kWeek, 604800.0};
    // Times of the GetPosition calls, which let a test check both how often and for which moment
    // the orbit was asked.
    std::vector<GpsTime> asked;

    int GetPosition(int, const GpsTime& t, Xyz* out) override
    {
        asked.push_back(t);
        *out = position;
        return positionStatus;
    }
    int GetVelocity(int, const GpsTime&, Xyz* out) override
    {
        *out = velocity;
        // Position and velocity share one status, so a test makes the whole orbit fail with a
        // single field.
        return positionStatus;
    }
    int GetClock(int, const GpsTime&, double* out) override
    {
        *out = clock;
        return clockStatus;
    }
    GpsTime GetSpanStart() const override { return spanStart; }
    GpsTime GetSpanEnd() const override { return spanEnd; }
    bool CurrentFileIsApc() const override { return apc; }
};

} // namespace

TEST(EphemerisStore, PreciseAnswersReplaceBroadcastOnes)
{
    const EphemerisRecord r = GpsRecord(3, kWeek, 352800, 40);
    const GpsTime t(kWeek, 353000.0);
    EphemerisStore plain;
    ASSERT_TRUE(plain.AddEphemeris(&r));
    const Answer broadcast = Query(plain, 3, t);
    ASSERT_TRUE(broadcast.ok);

    struct Case { int kind; bool withClock; bool apc; int source; };
    const Case cases[] = {
        {kPreciseSp3, false, false, kSourceSp3Orbit},
        {kPreciseSp3, false, true, kSourceSp3OrbitApc},
        {kPreciseBinary, false, false, kSourceBinaryOrbit},
        {kPreciseSp3Clock, true, false, kSourcePreciseOrbitClock},
        {kPreciseSp3Clock, true, true, kSourcePreciseOrbitClockApc},
    };
    for (const Case& c : cases) {
        EphemerisStore store;
        ASSERT_TRUE(store.AddEphemeris(&r));
        auto orbit = std::make_unique<FakeProvider>();
        // An offset of 5 m (3, 4, 0) is close enough to the broadcast orbit to be accepted; the
        // next test uses 100 m, which is not.
        orbit->position = broadcast.position + Xyz{3.0, 4.0, 0.0};
        orbit->velocity = broadcast.velocity + Xyz{0.0, 0.0, 0.001};
        orbit->apc = c.apc;
        // The provider moves into the store below, so a plain pointer is kept to read what it was
        // asked; the store must outlive its use.
        FakeProvider* orbitSeen = orbit.get();
        std::unique_ptr<PreciseProvider> clock;
        if (c.withClock) {
            auto fake = std::make_unique<FakeProvider>();
            fake->clock = broadcast.clock + 5e-5;
            clock = std::move(fake);
        }
        store.AttachPreciseProviders(c.kind, std::move(orbit), nullptr, std::move(clock), nullptr);
        const Answer a = Query(store, 3, t);
        ASSERT_TRUE(a.ok);
        EXPECT_EQ(a.source, c.source) << c.kind;
        EXPECT_EQ(a.issue, kPreciseIssue);
        EXPECT_EQ(Norm(a.position - orbitSeen->position), 0.0);
        EXPECT_EQ(Norm(a.velocity - orbitSeen->velocity), 0.0);
        // A product clock gains the periodic relativistic term -2 r.v / c^2
        // of the precise orbit; a broadcast clock carries it already.
        const double c2 = 299792458.0 * 299792458.0;
        const double term = -2.0 * Dot(orbitSeen->position, orbitSeen->velocity) / c2;
        if (c.withClock)
            EXPECT_NEAR(a.clock, broadcast.clock + 5e-5 + term, 1e-18);
        else
            EXPECT_EQ(a.clock, broadcast.clock);
        // The orbit is asked at the signal time less the clock used.
        ASSERT_EQ(orbitSeen->asked.size(), 1u);
        // The relativistic term is left out of this time, since working it out needs the orbit
        // first. One request is expected, with no second pass using a corrected clock.
        EXPECT_NEAR(orbitSeen->asked[0] - t, -(c.withClock ? broadcast.clock + 5e-5 : broadcast.clock), 1e-9);
        ProductEvent e;
        EXPECT_FALSE(store.GetFirstEvent(&e));
    }
}

TEST(EphemerisStore, PreciseProblemsFallBackAndAreLogged)
{
    const EphemerisRecord r = GpsRecord(3, kWeek, 352800, 40);
    const GpsTime t(kWeek, 353000.0);
    EphemerisStore plain;
    ASSERT_TRUE(plain.AddEphemeris(&r));
    const Answer broadcast = Query(plain, 3, t);

    // 100 m from the broadcast position: {14, sat, t} at every query.
    {
        EphemerisStore store;
        ASSERT_TRUE(store.AddEphemeris(&r));
        auto orbit = std::make_unique<FakeProvider>();
        orbit->position = broadcast.position + Xyz{100.0, 0.0, 0.0};
        store.AttachPreciseProviders(kPreciseSp3, std::move(orbit), nullptr, nullptr, nullptr);
        for (int i = 0; i < 2; ++i) {
            const Answer a = Query(store, 3, t + i);
            ASSERT_TRUE(a.ok);
            EXPECT_EQ(a.source, kSourceBroadcast);
            EXPECT_EQ(a.issue, 40);
        }
        ProductEvent e;
        ASSERT_TRUE(store.GetFirstEvent(&e));
        EXPECT_EQ(e.code, kEventOrbitProblem);
        EXPECT_EQ(e.sat, 3);
        EXPECT_TRUE(e.time == t);
        // Events come back in the order they were logged, and GetNextEvent returns false at the
        // end instead of starting again.
        ASSERT_TRUE(store.GetNextEvent(&e));
        EXPECT_TRUE(e.time == t + 1);
        EXPECT_FALSE(store.GetNextEvent(&e));
    }

    // Orbit status 2 outside the products' span, clock rejected (10 ms off):
    // the clock and orbit failures once per satellite, the span at every query.
    {
        EphemerisStore store;
        ASSERT_TRUE(store.AddEphemeris(&r));
        auto orbit = std::make_unique<FakeProvider>();
        // The provider's status is itself used as the event code, which is why a plain 2 appears
        // in the list below.
        orbit->positionStatus = 2;
        orbit->spanEnd = GpsTime(kWeek, 350000.0);
        auto clock = std::make_unique<FakeProvider>();
        // 0.001 s is too far from the broadcast clock and gets rejected, while 5e-5 s in the test
        // above was accepted.
        clock->clock = broadcast.clock + 0.001;
        store.AttachPreciseProviders(kPreciseSp3Clock, std::move(orbit), nullptr, std::move(clock), nullptr);
        for (int i = 0; i < 2; ++i) {
            const Answer a = Query(store, 3, t + i);
            ASSERT_TRUE(a.ok);
            EXPECT_EQ(a.source, kSourceBroadcast);
            EXPECT_EQ(a.clock, Query(plain, 3, t + i).clock);
        }
        std::vector<int> codes;
        ProductEvent e;
        for (bool more = store.GetFirstEvent(&e); more; more = store.GetNextEvent(&e)) codes.push_back(e.code);
        // The first query logs clock, orbit and span in that order; the second adds the span
        // alone, giving four events.
        EXPECT_EQ(codes, (std::vector<int>{kEventNoPreciseClock, 2, kEventOutsideSpan, kEventOutsideSpan}));
    }
}

TEST(EphemerisStore, LoadingPreciseProductsWithoutProducts)
{
    const EphemerisRecord r = GpsRecord(3, kWeek, 352800, 40);
    EphemerisStore store;
    ASSERT_TRUE(store.AddEphemeris(&r));
    // A folder of this test's own: a shared one may hold anybody's products.
    const testsupport::ScratchDir empty;
    // Finding nothing is not an error: the call returns true, the kind stays none, and the lack of
    // a clock product is logged as an event.
    EXPECT_TRUE(store.LoadPreciseProducts(empty.Path().c_str(), kPreciseSp3Clock));
    EXPECT_EQ(store.GetPreciseKind(), kPreciseNone);
    ProductEvent e;
    ASSERT_TRUE(store.GetFirstEvent(&e));
    EXPECT_EQ(e.code, kEventNoPreciseClock);
    // The problem concerns the whole load rather than one satellite or moment, so sat is -1 and
    // time is invalid.
    EXPECT_EQ(e.sat, -1);
    EXPECT_FALSE(e.time.IsValid());
    const Answer a = Query(store, 3, GpsTime(kWeek, 353000.0));
    ASSERT_TRUE(a.ok);
    EXPECT_EQ(a.source, kSourceBroadcast);

    store.Clear();   // empties records and events
    EXPECT_FALSE(store.GetFirstEvent(&e));
    EXPECT_FALSE(Query(store, 3, GpsTime(kWeek, 353000.0)).ok);

    // This load also returns true and leaves the kind at none but, unlike the first one, logs no
    // event.
    EXPECT_TRUE(store.LoadPreciseProducts("", 7));
    EXPECT_EQ(store.GetPreciseKind(), kPreciseNone);
    EXPECT_FALSE(store.GetFirstEvent(&e));
}

}  // namespace foundation_ephemeris_store_tests
