// Navigation data of the chip stream against a subframe encoder written
// here from the navigation-message layout, with the parity equations spelt
// out bit by bit, and against the broadcast records of a public RINEX file.

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "chipdecoder/vimo_stream.h"
#include "foundation/orbit.h"
#include "support/test_support.h"

namespace chipdecoder_vimo_navigation_tests {

using namespace vimotest;

namespace {

// Writes fields most significant bit first.
class BitWriter {
public:
    explicit BitWriter(size_t bytes) : data(bytes, 0) {}
    // Sends the low width bits of value, so a negative number goes out in two's complement:
    // Put(-3, 8) writes 0xFD. Only ones are stored, since data starts zeroed. The widths must add
    // up to no more than the bytes given to the constructor.
    void Put(int64_t value, int width)
    {
        for (int i = width - 1; i >= 0; --i, ++position)
            if ((static_cast<uint64_t>(value) >> i) & 1u) data[position / 8] |= static_cast<uint8_t>(0x80 >> position % 8);
    }
    std::vector<uint8_t> data;
    size_t position = 0;
};

// Data bit n (1-24) of a 24-bit word.
int D(uint32_t data, int n) { return (data >> (24 - n)) & 1; }

// One navigation word as the chip stores it: D29*, D30* of the previous word,
// the transmitted data (complemented when D30* is set) and the six parity
// bits of the equations D25-D30.
uint32_t EncodeWord(uint32_t data, int d29, int d30)
{
    // The sums run from D25 to D30 over the data before it is complemented. With D30* set, summing
    // the sent bits would flip D29 and D30, which take an odd number of data bits, 15 and 13.
    const int p[6] = {
        d29 ^ D(data, 1) ^ D(data, 2) ^ D(data, 3) ^ D(data, 5) ^ D(data, 6) ^ D(data, 10) ^ D(data, 11) ^
            D(data, 12) ^ D(data, 13) ^ D(data, 14) ^ D(data, 17) ^ D(data, 18) ^ D(data, 20) ^ D(data, 23),
        d30 ^ D(data, 2) ^ D(data, 3) ^ D(data, 4) ^ D(data, 6) ^ D(data, 7) ^ D(data, 11) ^ D(data, 12) ^
            D(data, 13) ^ D(data, 14) ^ D(data, 15) ^ D(data, 18) ^ D(data, 19) ^ D(data, 21) ^ D(data, 24),
        d29 ^ D(data, 1) ^ D(data, 3) ^ D(data, 4) ^ D(data, 5) ^ D(data, 7) ^ D(data, 8) ^ D(data, 12) ^
            D(data, 13) ^ D(data, 14) ^ D(data, 15) ^ D(data, 16) ^ D(data, 19) ^ D(data, 20) ^ D(data, 22),
        d30 ^ D(data, 2) ^ D(data, 4) ^ D(data, 5) ^ D(data, 6) ^ D(data, 8) ^ D(data, 9) ^ D(data, 13) ^
            D(data, 14) ^ D(data, 15) ^ D(data, 16) ^ D(data, 17) ^ D(data, 20) ^ D(data, 21) ^ D(data, 23),
        d30 ^ D(data, 1) ^ D(data, 3) ^ D(data, 5) ^ D(data, 6) ^ D(data, 7) ^ D(data, 9) ^ D(data, 10) ^
            D(data, 14) ^ D(data, 15) ^ D(data, 16) ^ D(data, 17) ^ D(data, 18) ^ D(data, 21) ^ D(data, 22) ^
            D(data, 24),
        d29 ^ D(data, 3) ^ D(data, 5) ^ D(data, 6) ^ D(data, 8) ^ D(data, 9) ^ D(data, 10) ^ D(data, 11) ^
            D(data, 13) ^ D(data, 15) ^ D(data, 19) ^ D(data, 22) ^ D(data, 23) ^ D(data, 24)};
    uint32_t parity = 0;
    // p[5] ends in bit 0, so D29 and D30 sit in bits 1 and 0, where EncodePage picks them up for
    // the next word.
    for (int b : p) parity = parity << 1 | static_cast<uint32_t>(b);
    const uint32_t sent = d30 ? (~data & 0xFFFFFFu) : data;
    // Data 0 after D29* = 0 and D30* = 1 is sent as 0xFFFFFF with parity 010110, so the word is
    // 0x7FFFFFD6.
    return static_cast<uint32_t>(d29) << 31 | static_cast<uint32_t>(d30) << 30 | sent << 6 | parity;
}

// The values bring out sign and range errors: alpha reaches both ends of eight signed bits and a1
// is negative. a0 is kept in two parts because they go into different words. wnt and wnLsf are the
// low eight bits of a week, so 1590 is sent as 54 and 1512 as 232.
struct Page18 {
    uint32_t towCount = 26000;
    uint32_t subframeId = 4;
    uint32_t svId = 56;
    int alpha[4] = {10, -3, 127, -128};
    int beta[4] = {80, -2, -64, 5};
    int32_t a1 = -1234567;
    uint32_t a0High = 0x123456, a0Low = 0x78;
    uint32_t tot = 147, wnt = 54;
    int dtLs = 15;
    uint32_t wnLsf = 232, dn = 5;
    int dtLsf = 15;
};

// Lays the page out as ten 24-bit words and encodes them in order, since each needs the last two
// parity bits of the one before; the first starts from zeros. Inverting flips all 32 bits, but the
// chain goes on from the upright word, so the two polarities are exact complements.
std::vector<uint32_t> EncodePage(const Page18& p, bool inverted)
{
    BitWriter w(30);
    w.Put(0x8B, 8); w.Put(0x1234, 14); w.Put(0, 2);
    w.Put(p.towCount, 17); w.Put(0, 2); w.Put(p.subframeId, 3); w.Put(0, 2);
    w.Put(1, 2); w.Put(p.svId, 6); w.Put(p.alpha[0], 8); w.Put(p.alpha[1], 8);
    w.Put(p.alpha[2], 8); w.Put(p.alpha[3], 8); w.Put(p.beta[0], 8);
    w.Put(p.beta[1], 8); w.Put(p.beta[2], 8); w.Put(p.beta[3], 8);
    w.Put(p.a1, 24);
    w.Put(p.a0High, 24);
    w.Put(p.a0Low, 8); w.Put(p.tot, 8); w.Put(p.wnt, 8);
    w.Put(p.dtLs, 8); w.Put(p.wnLsf, 8); w.Put(p.dn, 8);
    w.Put(p.dtLsf, 8); w.Put(0, 16);
    std::vector<uint32_t> words;
    int d29 = 0, d30 = 0;
    for (int i = 0; i < 10; ++i) {
        const uint32_t data = static_cast<uint32_t>(w.data[3 * i]) << 16 | w.data[3 * i + 1] << 8 | w.data[3 * i + 2];
        const uint32_t word = EncodeWord(data, d29, d30);
        d29 = (word >> 1) & 1;
        d30 = word & 1;
        words.push_back(inverted ? ~word : word);
    }
    return words;
}

// Three leading bytes and ten words of four make 43; word i starts at 3 + 4i, so the last one
// fills bytes 39 to 42.
Bytes SubframeFrame(const std::vector<uint32_t>& words)
{
    Bytes p(43, 0);
    p[0] = 8;
    p[1] = 3;
    p[2] = 17;
    for (int i = 0; i < 10; ++i) PutU32(p, 3 + 4 * i, words[i]);
    return Frame(p);
}

Bytes ClockFrame(uint16_t week)
{
    Clock c;
    c.week = week;
    return Frame(ClockPayload(c));
}

}  // namespace

// The scales are powers of two, so the expected values are exact and EXPECT_EQ will do. a0 is
// joined as 0x123456 << 8 | 0x78. Both record times are 26000 counts of six seconds, 156000 s, and
// not the 100 s of the clock frame.
TEST(VimoSubframe, IonUtcPageInBothPolarities)
{
    const Page18 page;
    for (bool inverted : {false, true}) {
        // The clock frame has to come first; without it wnt 54 would resolve to 1334.
        const auto d = DecodeAll(Join({ClockFrame(1590), SubframeFrame(EncodePage(page, inverted))}));
        ASSERT_EQ(d.ion.size(), 1u) << inverted;
        const IonUtcRecord r = d.ion[0];
        EXPECT_EQ(+r.alpha[0], static_cast<float>(10 * std::pow(2.0, -30)));
        EXPECT_EQ(+r.alpha[1], static_cast<float>(-3 * std::pow(2.0, -27)));
        EXPECT_EQ(+r.alpha[2], static_cast<float>(127 * std::pow(2.0, -24)));
        EXPECT_EQ(+r.alpha[3], static_cast<float>(-128 * std::pow(2.0, -24)));
        EXPECT_EQ(+r.beta[0], 80.0f * 2048);
        EXPECT_EQ(+r.beta[1], -2.0f * 16384);
        EXPECT_EQ(+r.beta[2], -64.0f * 65536);
        EXPECT_EQ(+r.beta[3], 5.0f * 65536);
        EXPECT_EQ(+r.a0, 0x12345678 * std::pow(2.0, -30));
        EXPECT_EQ(+r.a1, -1234567 * std::pow(2.0, -50));
        EXPECT_EQ(+r.tot, 147u * 4096);
        EXPECT_EQ(+r.wnt, 1590);     // 1590 mod 256 = 54
        EXPECT_EQ(+r.dtLs, 15);
        EXPECT_EQ(+r.wnLsf, 1512);   // the leap second of 2009-01-01
        EXPECT_EQ(+r.dn, 5);
        EXPECT_EQ(+r.dtLsf, 15);
        EXPECT_EQ(+r.week, 1590);
        EXPECT_EQ(+r.secondsOfWeek, 26000u * 6);
        EXPECT_EQ(+r.rxWeek, 0);
        EXPECT_EQ(+r.rxSecondsOfWeek, 26000u * 6);
    }
}

// All 32 bits set is -1 in two's complement, hence one unit below zero; an unsigned reading would
// give nearly 4.
TEST(VimoSubframe, AllOnesA0)
{
    Page18 page;
    page.a0High = 0xFFFFFF;
    page.a0Low = 0xFF;
    const auto d = DecodeAll(SubframeFrame(EncodePage(page, false)));
    ASSERT_EQ(d.ion.size(), 1u);
    EXPECT_EQ(+d.ion[0].a0, -std::pow(2.0, -30));
}

// Two polarities, ten words and three bits make sixty pages that differ from a good one in a
// single bit, which parity has to catch. In the page, subframe and preamble cases the word with
// the changed field gets matching parity, so its content has to be refused.
TEST(VimoSubframe, RejectedSubframesMakeNothing)
{
    const Page18 good;
    for (bool inverted : {false, true}) {
        for (int word = 0; word < 10; ++word) {
            for (int bit : {0, 6, 29}) {   // a parity bit, the last and the first data bit
                auto words = EncodePage(good, inverted);
                words[word] ^= 1u << bit;
                EXPECT_TRUE(DecodeAll(SubframeFrame(words)).ion.empty()) << word << " " << bit;
            }
        }
    }
    Page18 otherPage = good;
    otherPage.svId = 57;
    Page18 otherSubframe = good;
    otherSubframe.subframeId = 5;
    EXPECT_TRUE(DecodeAll(SubframeFrame(EncodePage(otherPage, false))).ion.empty());
    EXPECT_TRUE(DecodeAll(SubframeFrame(EncodePage(otherSubframe, false))).ion.empty());
    auto noPreamble = EncodePage(good, false);
    noPreamble[0] = EncodeWord(0x8A0000, 0, 0);
    EXPECT_TRUE(DecodeAll(SubframeFrame(noPreamble)).ion.empty());
    // A subframe message too short for its ten words.
    Bytes shortMessage(30, 0);
    // Ten words need 43 bytes and this message has 30. Checking kinds instead of ion rules out a
    // record of any other kind too.
    shortMessage[0] = 8;
    EXPECT_TRUE(DecodeAll(Frame(shortMessage)).kinds.empty());
}

// The 8-bit weeks resolve against the latest clock status; before any
// clock status they fall in 1280-1535.
TEST(VimoSubframe, UtcWeeksAgainstTheClockWeek)
{
    struct Case {
        int clockWeek;   // 0: no clock status
        uint32_t wnt, wnLsf;
        int fullWnt, fullWnLsf;
    };
    // With clock week 1590, wnLsf 232 could mean 1512 or 1768; the first is 78 weeks away, the
    // second 178, so the nearer is expected. With 2050 the two weeks fall on either side of 2048.
    // Without a clock both are added to 1280.
    const Case cases[] = {
        {0, 54, 232, 1334, 1512},
        {1590, 54, 232, 1590, 1512},
        {2050, 2, 255, 2050, 2047},    // after the 2019 rollover of the 10-bit week
    };
    for (const Case& c : cases) {
        Page18 page;
        page.wnt = c.wnt;
        page.wnLsf = c.wnLsf;
        Bytes stream;
        if (c.clockWeek > 0) Append(stream, ClockFrame(static_cast<uint16_t>(c.clockWeek)));
        Append(stream, SubframeFrame(EncodePage(page, false)));
        const auto d = DecodeAll(stream);
        ASSERT_EQ(d.ion.size(), 1u);
        EXPECT_EQ(+d.ion[0].wnt, c.fullWnt) << c.clockWeek;
        EXPECT_EQ(+d.ion[0].wnLsf, c.fullWnLsf) << c.clockWeek;
        EXPECT_EQ(+d.ion[0].week, c.fullWnt) << c.clockWeek;
    }
}

namespace {

// Rounds to whole units of 2^exponent: Units(0.3, -2) is 0.3 * 4 = 1.2, hence 1. A decoded value
// can thus be half a unit off.
int64_t Units(double value, int exponent) { return std::llround(std::ldexp(value, -exponent)); }

// The ephemeris message of a broadcast record: subframes 1-3 as ten 24-bit
// words each, packed at the positions of the navigation message.
Bytes EphemerisFrame(int sat, const GpsEphemeris& e, int health)
{
    // Three subframes of ten words are 720 bits, or 90 bytes. Angles go in as the record holds
    // them, scaled by a power of two alone. iodc is split, two high bits in word 3 and eight low
    // ones in word 8 of subframe 1; iode is sent in subframes 2 and 3.
    BitWriter w(90);
    // Subframe 1.
    w.Put(0x8B0000, 24);
    w.Put(e.tow / 6, 17); w.Put(1, 7);
    // Week 1590 is sent as 566, its remainder by 1024. The 3 is the ura that the round trip
    // expects back.
    w.Put(e.wn % 1024, 10); w.Put(1, 2); w.Put(3, 4); w.Put(health, 6); w.Put(e.iodc >> 8, 2);
    w.Put(0, 1); w.Put(0x7FFFFF, 23); w.Put(0, 24); w.Put(0xFFFFFF, 24); w.Put(0, 16);
    w.Put(Units(e.tgd, -31), 8);
    w.Put(e.iodc & 0xFF, 8); w.Put(e.toc / 16, 16);
    w.Put(Units(e.af2, -55), 8); w.Put(Units(e.af1, -43), 16);
    w.Put(Units(e.af0, -31), 22); w.Put(0, 2);
    // Subframe 2.
    w.Put(0x8B0000, 24); w.Put(0, 24);
    w.Put(e.iode, 8); w.Put(Units(e.crs, -5), 16);
    w.Put(Units(e.deltaN, -43), 16); w.Put(Units(e.m0, -31), 32);
    w.Put(Units(e.cuc, -29), 16); w.Put(Units(e.e, -33), 32);
    w.Put(Units(e.cus, -29), 16); w.Put(Units(e.sqrtA, -19), 32);
    w.Put(e.toe / 16, 16); w.Put(1, 1); w.Put(31, 5); w.Put(0, 2);
    // Subframe 3.
    w.Put(0x8B0000, 24); w.Put(0, 24);
    w.Put(Units(e.cic, -29), 16); w.Put(Units(e.omega0, -31), 32);
    w.Put(Units(e.cis, -29), 16); w.Put(Units(e.i0, -31), 32);
    w.Put(Units(e.crc, -5), 16); w.Put(Units(e.omega, -31), 32);
    w.Put(Units(e.omegaDot, -43), 24);
    w.Put(e.iode, 8); w.Put(Units(e.idot, -43), 14); w.Put(0, 2);
    // A wrong width above would shift every later field, and the total shows it.
    EXPECT_EQ(+w.position, 720u);
    Bytes p = {15, static_cast<uint8_t>(sat)};
    p.insert(p.end(), w.data.begin(), w.data.end());
    return Frame(p);
}

// Puts the decoded record into the type ComputeGpsOrbit takes, so both ephemerides go through the
// same orbit code. Health, ura and fit interval are not carried over.
GpsEphemeris ToGps(const VimoEphemerisRecord& v)
{
    GpsEphemeris g{};
    g.wn = static_cast<int16_t>(v.week);
    g.tow = static_cast<int32_t>(v.tow);
    g.tgd = v.tgd;
    g.iodc = static_cast<int32_t>(v.iodc);
    g.toc = static_cast<int32_t>(v.toc);
    g.af2 = v.af2; g.af1 = v.af1; g.af0 = v.af0;
    g.iode = static_cast<int32_t>(v.iode);
    g.deltaN = v.deltaN; g.m0 = v.m0; g.e = v.e; g.sqrtA = v.sqrtA;
    g.toe = static_cast<int32_t>(v.toe);
    g.cic = v.cic; g.crc = v.crc; g.cis = v.cis; g.crs = v.crs; g.cuc = v.cuc; g.cus = v.cus;
    g.omega0 = v.omega0; g.omega = v.omega; g.i0 = v.i0; g.omegaDot = v.omegaDot; g.idot = v.idot;
    return g;
}

}  // namespace

// The first, middle and last record of the file are packed, decoded and compared twice: field by
// field, then by the satellite position and clock they yield. The clock frame carries the record's
// own week, which completes the ten bits sent.
TEST(VimoEphemeris, BroadcastRecordRoundTrip)
{
    const auto records = testsupport::ReadGpsNav(testsupport::DataFile("brdc1820.10n"));
    ASSERT_GE(records.size(), 4u);
    for (size_t k : {size_t{0}, records.size() / 2, records.size() - 1}) {
        const EphemerisRecord& rec = records[k];
        const GpsEphemeris o = rec.gps;
        const auto d = DecodeAll(Join({ClockFrame(static_cast<uint16_t>(o.wn)), EphemerisFrame(rec.sat, o, 0x2B)}));
        ASSERT_EQ(d.eph.size(), 1u);
        const VimoEphemerisRecord v = d.eph[0];
        SCOPED_TRACE(rec.sat);
        EXPECT_EQ(+v.sat, static_cast<uint32_t>(rec.sat));
        EXPECT_EQ(+v.week, o.wn);
        EXPECT_EQ(+v.tow, static_cast<uint32_t>(o.tow / 6 * 6));
        EXPECT_EQ(+v.iodc, static_cast<uint32_t>(o.iodc));
        EXPECT_EQ(+v.iode, static_cast<uint32_t>(o.iode));
        EXPECT_EQ(+v.toc, static_cast<uint32_t>(o.toc));
        EXPECT_EQ(+v.toe, static_cast<uint32_t>(o.toe));
        EXPECT_EQ(+v.ura, 3);
        EXPECT_EQ(+v.health, 0x2B);
        EXPECT_EQ(+v.fitInterval, 1);
        // The tolerance is half a unit, here 2^-32 for a unit of 2^-31. Where 1e-7 of the value is
        // added, there is room for rounding to a float, which takes up to about 6e-8 of it.
        EXPECT_NEAR(+v.tgd, o.tgd, std::ldexp(1.0, -32));
        EXPECT_NEAR(+v.af0, o.af0, std::ldexp(1.0, -32) + 1e-7 * std::fabs(o.af0));
        EXPECT_NEAR(+v.af1, o.af1, std::ldexp(1.0, -44) + 1e-7 * std::fabs(o.af1));
        EXPECT_NEAR(+v.m0, o.m0, std::ldexp(1.0, -32));
        EXPECT_NEAR(+v.e, o.e, std::ldexp(1.0, -34));
        EXPECT_NEAR(+v.sqrtA, o.sqrtA, std::ldexp(1.0, -20));
        EXPECT_NEAR(+v.omega0, o.omega0, std::ldexp(1.0, -32));
        EXPECT_NEAR(+v.omega, o.omega, std::ldexp(1.0, -32));
        EXPECT_NEAR(+v.i0, o.i0, std::ldexp(1.0, -32));
        EXPECT_NEAR(+v.crs, o.crs, std::ldexp(1.0, -6));
        EXPECT_NEAR(+v.cuc, o.cuc, std::ldexp(1.0, -30));
        EXPECT_NEAR(+v.omegaDot, o.omegaDot, std::ldexp(1.0, -44) + 1e-7 * std::fabs(o.omegaDot));
        EXPECT_NEAR(+v.idot, o.idot, std::ldexp(1.0, -44) + 1e-7 * std::fabs(o.idot));

        const GpsEphemeris g = ToGps(v);
        // Small field errors can grow away from toe, so the positions are compared up to two hours
        // on either side of it.
        for (double dt : {-7200.0, 0.0, 3600.0, 7200.0}) {
            const GpsTime t(o.wn, o.toe + dt);
            Xyz p0, p1;
            double c0 = 0, c1 = 0;
            ComputeGpsOrbit(o, t, &p0, nullptr, &c0, nullptr);
            ComputeGpsOrbit(g, t, &p1, nullptr, &c1, nullptr);
            EXPECT_NEAR(+p1.x, p0.x, 1e-3);
            EXPECT_NEAR(+p1.y, p0.y, 1e-3);
            EXPECT_NEAR(+p1.z, p0.z, 1e-3);
            EXPECT_NEAR(c1, c0, 1e-12);
        }
    }
}

TEST(VimoEphemeris, TenBitWeekAgainstTheClockWeek)
{
    const auto records = testsupport::ReadGpsNav(testsupport::DataFile("brdc1820.10n"));
    ASSERT_FALSE(records.empty());
    struct Case {
        int week;        // full week of the record
        int clockWeek;   // 0: no clock status before it
        int expected;
    };
    // 2050 is sent as 2, which gives 1024 + 2 = 1026 when no clock week is known. 2047 is sent as
    // 1023; beside clock week 2048 it could be 2047 or 3071, and the nearer is expected.
    const Case cases[] = {
        {1590, 0, 1590},
        {2050, 0, 1026},      // a fixed +1024 misses the 2019 rollover
        {2050, 2050, 2050},
        {2047, 2048, 2047},   // sent before the rollover, seen after it
        {2048, 2048, 2048},
    };
    for (const Case& c : cases) {
        GpsEphemeris e = records[0].gps;
        e.wn = static_cast<int16_t>(c.week);
        Bytes stream;
        if (c.clockWeek > 0) Append(stream, ClockFrame(static_cast<uint16_t>(c.clockWeek)));
        Append(stream, EphemerisFrame(records[0].sat, e, 0));
        const auto d = DecodeAll(stream);
        ASSERT_EQ(d.eph.size(), 1u);
        EXPECT_EQ(+d.eph[0].week, c.expected) << c.week << " " << c.clockWeek;
    }
}

}  // namespace chipdecoder_vimo_navigation_tests
