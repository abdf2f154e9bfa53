// Ionosphere/UTC records and their store: plausibility edges, ordering,
// the current record, and the ION-file round trip.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "foundation/byte_order.h"
#include "foundation/ion_utc.h"
#include "platform/platform.h"
#include "support/test_support.h"

namespace foundation_ion_utc_tests {

namespace {

// The 2010-07-01 broadcast parameters.
IonUtcRecord Record(int week, uint32_t seconds)
{
    // Value initialisation zeroes whatever is not set below, so that records can be compared as
    // bytes.
    IonUtcRecord r{};
    const float alpha[4] = {0.4657e-8f, 0.1490e-7f, -0.5960e-7f, -0.1192e-6f};
    const float beta[4] = {0.8192e5f, 0.8192e5f, -0.6554e5f, -0.5243e6f};
    std::memcpy(r.alpha, alpha, sizeof alpha);
    std::memcpy(r.beta, beta, sizeof beta);
    r.a0 = -0.838190317154e-8;
    r.a1 = -0.213162820728e-13;
    r.tot = 503808;
    r.wnt = 1590;
    r.dtLs = 15;
    r.wnLsf = 1560;
    r.dn = 7;
    r.dtLsf = 15;
    r.week = static_cast<int16_t>(week);
    r.secondsOfWeek = seconds;
    // The receive week stays 0 although the receive seconds are set; the file test gives both real
    // values.
    r.rxWeek = 0;
    r.rxSecondsOfWeek = seconds;
    return r;
}

// Not a neutral look at the store: GetFirst and GetNext move its current record, and after the
// loop GetCurrent returns null until a new selection or an append.
std::vector<uint32_t> Times(IonUtcStore& s)
{
    std::vector<uint32_t> out;
    for (const IonUtcRecord* r = s.GetFirst(); r; r = s.GetNext()) out.push_back(uint32_t{r->secondsOfWeek});
    return out;
}

} // namespace

TEST(IonUtc, RecordLayoutIsLittleEndian)
{
    IonUtcRecord r = Record(1590, 345600);
    uint8_t b[kIonUtcRecordSize];
    EncodeIonUtcRecord(r, b);
    // The offsets checked here are part of the 74-byte file format: alpha from 0, a0 at 32, tot at
    // 48, wnt at 52, week at 62, the seconds at 64 and the receive seconds at 70. Moving a field
    // would make existing files unreadable.
    EXPECT_EQ(le::Get<float>(b + 12), r.alpha[3]);
    // The unary plus hands the macro a copy of the value, so no reference to the record's field is
    // taken.
    EXPECT_EQ(le::Get<double>(b + 32), +r.a0);
    // 503808 is 0x0007B000, stored lowest byte first.
    const uint8_t tot[] = {0x00, 0xB0, 0x07, 0x00};   // 503808
    EXPECT_EQ(std::memcmp(b + 48, tot, 4), 0);
    const uint8_t week[] = {0x36, 0x06};             // 1590
    // wnt and week are both 1590 (0x0636) in this record, so the same two bytes are expected at
    // both places.
    EXPECT_EQ(std::memcmp(b + 52, week, 2), 0);
    EXPECT_EQ(std::memcmp(b + 62, week, 2), 0);
    EXPECT_EQ(le::Get<uint32_t>(b + 64), 345600u);
    EXPECT_EQ(le::Get<uint32_t>(b + 70), 345600u);
    const IonUtcRecord back = DecodeIonUtcRecord(b);
    // Comparing whole records also covers the fields that have no offset check above.
    EXPECT_EQ(std::memcmp(&back, &r, sizeof r), 0);
}

TEST(IonUtc, PlausibilityEdges)
{
    // kept tells whether Add stores the record at all, utcKept whether a stored record still has
    // its UTC values. Each case alters one good record through a lambda without captures, which
    // converts to the plain function pointer.
    struct Case {
        const char* what;
        void (*change)(IonUtcRecord&);
        bool kept;
        bool utcKept;
    };
    // There are two grades of failure. A bad week, second or ionosphere coefficient drops the
    // whole record; a bad tot, a0, a1 or wnt costs just the UTC part. Limits apply to magnitudes,
    // as -9.32e-10 passes for alpha0 and 9.0e-10 does not. Zero is accepted apart from the lower
    // limits: tot 0 and 256 pass, 255 fails.
    const Case cases[] = {
        {"as broadcast", [](IonUtcRecord&) {}, true, true},
        {"week 2560", [](IonUtcRecord& r) { r.week = 2560; }, true, true},
        {"week 2561", [](IonUtcRecord& r) { r.week = 2561; }, false, false},
        {"week -1", [](IonUtcRecord& r) { r.week = -1; }, false, false},
        {"604800 s", [](IonUtcRecord& r) { r.secondsOfWeek = 604800; }, true, true},
        {"604801 s", [](IonUtcRecord& r) { r.secondsOfWeek = 604801; }, false, false},
        {"all coefficients 0", [](IonUtcRecord& r) { std::memset(r.alpha, 0, 32); }, true, true},
        {"alpha0 at its floor", [](IonUtcRecord& r) { r.alpha[0] = -9.32e-10f; }, true, true},
        {"alpha0 below its floor", [](IonUtcRecord& r) { r.alpha[0] = 9.0e-10f; }, false, false},
        {"alpha0 at its ceiling", [](IonUtcRecord& r) { r.alpha[0] = 2.39e-7f; }, false, false},
        {"beta3 too large", [](IonUtcRecord& r) { r.beta[3] = -1.7e7f; }, false, false},
        {"beta0 too small", [](IonUtcRecord& r) { r.beta[0] = 2000.0f; }, false, false},
        {"tot 0", [](IonUtcRecord& r) { r.tot = 0; }, true, true},
        {"tot 255", [](IonUtcRecord& r) { r.tot = 255; }, true, false},
        {"tot 256", [](IonUtcRecord& r) { r.tot = 256; }, true, true},
        {"tot 603000", [](IonUtcRecord& r) { r.tot = 603000; }, true, false},
        {"a0 4.0", [](IonUtcRecord& r) { r.a0 = 4.0; }, true, false},
        {"a0 -3.9", [](IonUtcRecord& r) { r.a0 = -3.9; }, true, true},
        {"a0 0", [](IonUtcRecord& r) { r.a0 = 0.0; }, true, true},
        {"a1 too large", [](IonUtcRecord& r) { r.a1 = 1.5e-8; }, true, false},
        {"wnt 2561", [](IonUtcRecord& r) { r.wnt = 2561; }, true, false},
    };
    for (const Case& c : cases) {
        // A new store for each case keeps the spacing rule between neighbours out of the result.
        IonUtcStore store;
        IonUtcRecord r = Record(1590, 345600);
        c.change(r);
        store.Add(r);
        ASSERT_EQ(store.HasData(), c.kept) << c.what;
        if (!c.kept) continue;
        const IonUtcRecord* s = store.GetCurrent();
        ASSERT_NE(s, nullptr) << c.what;
        if (c.utcKept) {
            EXPECT_EQ(+s->a0, +r.a0) << c.what;
            EXPECT_EQ(+s->tot, +r.tot) << c.what;
            EXPECT_EQ(+s->wnt, +r.wnt) << c.what;
        } else {
            // These four fields are cleared together even if just one was implausible, so a reader
            // never meets a mixture of good and bad UTC values.
            EXPECT_EQ(+s->a0, 0.0) << c.what;
            EXPECT_EQ(+s->a1, 0.0) << c.what;
            EXPECT_EQ(+s->tot, 0u) << c.what;
            EXPECT_EQ(+s->wnt, 0) << c.what;
        }
        // Leap-second fields and the ionosphere stay in every case.
        EXPECT_EQ(+s->dtLs, 15) << c.what;
        EXPECT_EQ(+s->wnLsf, 1560) << c.what;
        EXPECT_EQ(+s->dn, 7) << c.what;
        EXPECT_EQ(+s->dtLsf, 15) << c.what;
        EXPECT_EQ(s->alpha[1], r.alpha[1]) << c.what;
    }
}

TEST(IonUtc, OrderAndSpacing)
{
    // The 600 s spacing applies to records put in front of or between others, not to those
    // appended at the end. So 9401 is refused before 10000 but 9400 is taken, and 19500 and 15300
    // are refused near their neighbours, while 20001 is appended one second after 20000.
    IonUtcStore store;
    store.Add(Record(1590, 10000));
    store.Add(Record(1590, 20000));
    store.Add(Record(1590, 20000));   // duplicate of the last
    store.Add(Record(1590, 10000));   // duplicate of the first
    store.Add(Record(1590, 9401));    // 599 s before the first
    store.Add(Record(1590, 9400));    // 600 s before: at the front
    store.Add(Record(1590, 15000));   // between, far enough
    store.Add(Record(1590, 19500));   // 500 s before its successor
    store.Add(Record(1590, 15300));   // 300 s after its predecessor
    store.Add(Record(1590, 20001));   // 1 s after the last: appended
    // Order goes by full time, not by seconds of week: 604000 of week 1589 is 10200 s before 9400
    // of week 1590 and goes to the front.
    store.Add(Record(1589, 604000));  // the previous week
    EXPECT_EQ(Times(store), (std::vector<uint32_t>{604000, 9400, 10000, 15000, 20000, 20001}));
    EXPECT_EQ(+store.At(0)->week, 1589);
}

// The order of the calls matters throughout this test, since each selection walks from the record
// the last one left current.
TEST(IonUtc, CurrentRecordFollowsTheEpoch)
{
    IonUtcStore store;
    EXPECT_EQ(store.GetCurrent(), nullptr);
    store.SelectNearest(GpsTime(1590, 0.0));   // empty: nothing
    EXPECT_EQ(store.GetCurrent(), nullptr);
    for (uint32_t s : {10000u, 12000u, 14000u}) store.Add(Record(1590, s));
    ASSERT_NE(store.GetCurrent(), nullptr);
    EXPECT_EQ(+store.GetCurrent()->secondsOfWeek, 14000u);   // the last appended

    // Starts from 14000 and walks back: 10000 is 500 s away, 12000 is 1500 s away.
    store.SelectNearest(GpsTime(1590, 10500.0));
    EXPECT_EQ(+store.GetCurrent()->secondsOfWeek, 10000u);
    // Both neighbours are 1000 s away. A walk goes on while the next record is no farther than the
    // present one, so a tie falls to the side it is heading for.
    store.SelectNearest(GpsTime(1590, 11000.0));            // tie, walking forward: the later
    EXPECT_EQ(+store.GetCurrent()->secondsOfWeek, 12000u);
    store.SelectNearest(GpsTime(1590, 11000.02));           // within 0.03 s: no walk
    EXPECT_EQ(+store.GetCurrent()->secondsOfWeek, 12000u);
    store.SelectNearest(GpsTime(1590, 13000.0));            // tie, forward: the later
    EXPECT_EQ(+store.GetCurrent()->secondsOfWeek, 14000u);
    // The same epoch as before now gives the other record, because the walk comes down from 14000.
    // Results for a tied epoch thus depend on history.
    store.SelectNearest(GpsTime(1590, 11000.0));            // tie, backward: the earlier
    EXPECT_EQ(+store.GetCurrent()->secondsOfWeek, 10000u);

    // An insertion in front keeps the current record.
    store.Add(Record(1590, 5000));
    EXPECT_EQ(+store.GetCurrent()->secondsOfWeek, 10000u);
    // Earlier than all records, so the walk ends at the first one instead of running off the
    // front.
    store.SelectNearest(GpsTime(1590, 4000.0));
    EXPECT_EQ(+store.GetCurrent()->secondsOfWeek, 5000u);

    // Iteration shares the current record; after it ran out, a selection
    // starts again from the first.
    EXPECT_EQ(Times(store).size(), 4u);
    EXPECT_EQ(store.GetCurrent(), nullptr);
    EXPECT_EQ(store.GetNext(), nullptr);
    // With no current record to walk from, the selection must still find 14000, 100 s away.
    store.SelectNearest(GpsTime(1590, 13900.0));
    EXPECT_EQ(+store.GetCurrent()->secondsOfWeek, 14000u);

    store.Clear();
    EXPECT_FALSE(store.HasData());
    EXPECT_EQ(store.GetCurrent(), nullptr);
    EXPECT_EQ(store.GetFirst(), nullptr);
}

TEST(IonUtc, IonFileRoundTrip)
{
    const testsupport::ScratchDir scratch;
    IonUtcStore empty;
    const std::string none = scratch.File("none.ion");
    // An empty store reports failure and leaves no file behind, not even one of zero length.
    EXPECT_FALSE(empty.WriteIonFile(none.c_str()));
    EXPECT_FALSE(plat::FileExists(none));

    IonUtcStore store;
    for (uint32_t s : {10000u, 12000u, 14000u}) {
        IonUtcRecord r = Record(1590, s);
        // Receive times differ from the record times here, so swapped or lost receive fields would
        // show in the byte comparison.
        r.rxWeek = 1590;
        r.rxSecondsOfWeek = s + 6;
        store.Add(r);
    }
    const std::string path = scratch.File("round.ion");
    ASSERT_TRUE(store.WriteIonFile(path.c_str()));
    const plat::FileHandle h = plat::OpenRead(path);
    ASSERT_NE(h, plat::kInvalidHandle);
    // Three records of 74 bytes and nothing else: the file has no header or trailer.
    EXPECT_EQ(plat::FileSize(h), 3 * 74);
    plat::Close(h);

    IonUtcStore back;
    back.ReadIonFile(path.c_str());
    // The records are 2000 s apart and in ascending order, so the store's spacing rule drops none
    // of them on reading.
    ASSERT_EQ(back.Count(), 3);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(std::memcmp(back.At(i), store.At(i), kIonUtcRecordSize), 0) << i;

    // Replacing an existing file.
    IonUtcStore one;
    // 74 bytes now replace 222. Had the old tail survived, the records 12000 and 14000 would be
    // read as well.
    one.Add(Record(1590, 30000));
    ASSERT_TRUE(one.WriteIonFile(path.c_str()));
    IonUtcStore again;
    again.ReadIonFile(path.c_str());
    EXPECT_EQ(again.Count(), 1);

    // 150 bytes: two records, the trailing 2 bytes ignored.
    uint8_t bytes[150] = {};
    EncodeIonUtcRecord(Record(1590, 1000), bytes);
    EncodeIonUtcRecord(Record(1590, 2000), bytes + 74);
    const std::string partial = scratch.File("partial.ion");
    const plat::FileHandle w = plat::OpenWrite(partial, false);
    ASSERT_NE(w, plat::kInvalidHandle);
    ASSERT_EQ(plat::Write(w, bytes, sizeof bytes), 150);
    plat::Close(w);
    IonUtcStore two;
    two.ReadIonFile(partial.c_str());
    EXPECT_EQ(two.Count(), 2);

    IonUtcStore missing;
    // Reading returns no status; a missing file is noticed by the store staying empty.
    missing.ReadIonFile(scratch.File("absent.ion").c_str());
    EXPECT_FALSE(missing.HasData());
    // The folder "absent" does not exist in the scratch directory, so the file cannot be created
    // and the write must report it.
    EXPECT_FALSE(store.WriteIonFile(scratch.File("absent/x.ion").c_str()));
}

}  // namespace foundation_ion_utc_tests
