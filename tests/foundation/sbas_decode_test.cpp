// SBAS message decoding: each message type built bit by bit at its field
// positions, decoded, and the W-file records checked field by field against
// values worked out from the field definitions (scales, indicator tables).

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/sbas_decode.h"
#include "formats/sbas_test_util.h"
#include "foundation/diagnostics.h"
#include "support/test_support.h"

namespace foundation_sbas_decode_tests {

namespace {

using sbastest::MessageBuilder;
using sbastest::PrnMask;
using Record = std::vector<uint8_t>;

// Little-endian fields of a record, assembled by shifting.
uint32_t U32At(const Record& r, int at)
{
    // Each byte is widened to uint32_t before its shift, as a byte of 0x80 or more moved 24 places
    // in a signed int would reach the sign bit. This also works at odd offsets, such as the time
    // at byte 3.
    return static_cast<uint32_t>(r[at]) | static_cast<uint32_t>(r[at + 1]) << 8 |
           static_cast<uint32_t>(r[at + 2]) << 16 | static_cast<uint32_t>(r[at + 3]) << 24;
}
int32_t I32At(const Record& r, int at) { return static_cast<int32_t>(U32At(r, at)); }
int16_t I16At(const Record& r, int at) { return static_cast<int16_t>(r[at] | r[at + 1] << 8); }
float F32At(const Record& r, int at)
{
    // The bits are copied with memcpy because reading an integer through a float pointer would
    // break the aliasing rules.
    const uint32_t u = U32At(r, at);
    float f;
    std::memcpy(&f, &u, 4);
    return f;
}
double F64At(const Record& r, int at)
{
    const uint64_t u = static_cast<uint64_t>(U32At(r, at)) | static_cast<uint64_t>(U32At(r, at + 4)) << 32;
    double d;
    std::memcpy(&d, &u, 8);
    return d;
}

// A decoder that collects what it writes.
struct Harness {
    // The sink captures this, so a Harness has to stay where it was built; a copy would still fill
    // the records of the first one.
    Harness()
    {
        decoder.writeRecords = 1;
        decoder.SetTimeOfWeekMs(345600000);
        decoder.SetSink([this](const uint8_t* r, int n) {
            records.emplace_back(r, r + n);
            return true;
        });
    }
    int Decode(int geo, const MessageBuilder& m)
    {
        // The bytes are held in a local so that the pointer stays valid through the call. The
        // result is 1 for an accepted message, even if it wrote nothing, and 0 for a refused one.
        const std::vector<uint8_t> bytes = m.Bytes();
        return decoder.DecodeMessage(geo, bytes.data());
    }
    SbasMessageDecoder decoder;
    std::vector<Record> records;
};

// Checks the 7 bytes that open a record: type, length, GEO and time of week in ms. The length
// leaves out the type and length bytes themselves, so a 17-byte record carries 15. The GEO is a
// satellite number such as 67, not the PRN 122.
void ExpectHead(const Record& r, int type, int total, int geo, int32_t ms = 345600000)
{
    ASSERT_EQ(static_cast<int>(r.size()), total);
    EXPECT_EQ(r[0], type);
    EXPECT_EQ(r[1], total - 2);
    EXPECT_EQ(r[2], geo);
    EXPECT_EQ(I32At(r, 3), ms);
}

// Mask positions 0..3 hold GPS 1, GPS 5, GLONASS slot 3 (bit 40) and PRN 122.
const std::vector<int> kMask = {1, 5, 40, 122};
// The satellite numbers for these mask bits: GLONASS slot 3 is 32 + 3 = 35 and PRN 122 is 65 + 2 =
// 67. Change both lists together.
const int kMaskSats[] = {1, 5, 35, 67};

} // namespace

TEST(SbasBits, BitOperations)
{
    SbasBits b;
    // 0xE5 is 1110 0101 and its highest bit goes to position 0. The first four bits, 1110, are
    // therefore 14 unsigned and 14 - 16 = -2 signed.
    b.SetByte(0xE5, 0);
    const int expected[8] = {1, 1, 1, 0, 0, 1, 0, 1};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(b.bits[i], expected[i]) << i;
    EXPECT_EQ(b.GetSigned(0, 4), -2);
    EXPECT_EQ(b.GetUnsigned(0, 4), 14);
    EXPECT_EQ(b.GetBits(0, 8), 0xE5);
    EXPECT_EQ(b.GetSigned(5, 3), 1 * -4 + 0 + 1);   // bits 1, 0, 1
    EXPECT_EQ(SbasBits::Length(), 250);

    // The last byte keeps only bits 248 and 249; bits past the message read 0.
    b.SetByte(0xFF, 31);
    EXPECT_EQ(b.GetBits(248, 4), 0b1100);
    EXPECT_EQ(b.GetBits(-3, 4), 1);   // three outside, then bit 0

    SbasBits w;
    w.SetByte(0x80, 0);
    // A full-width field leaves no higher bits to fill, so sign extension must not shift by 32
    // here.
    EXPECT_EQ(w.GetSigned(0, 32), INT32_MIN);
}

TEST(SbasDecode, FastCorrectionsAndMask)
{
    Harness h;
    // The mask must come first, since fast corrections name satellites only by their position in
    // it. It is accepted without a record of its own and carries IODP 2, which the corrections
    // have to match.
    EXPECT_EQ(h.Decode(122, PrnMask(kMask, 2)), 1);
    EXPECT_TRUE(h.records.empty());

    // Corrections: -2048, 2047, 8, -1 (x 0.125 m); UDREI 0, 15, 12, 13.
    MessageBuilder fast(2);
    fast.Put(16, 2, 2);
    const int raw[4] = {-2048, 2047, 8, -1};
    const int udrei[4] = {0, 15, 12, 13};
    // Thirteen 12-bit corrections fill bits 18 to 173, and thirteen 4-bit UDREIs start at 174. The
    // mask has four satellites, so four slots are set and the other nine give no record.
    for (int i = 0; i < 4; ++i) fast.Put(18 + 12 * i, 12, raw[i]).Put(174 + 4 * i, 4, udrei[i]);
    EXPECT_EQ(h.Decode(122, fast), 1);
    ASSERT_EQ(h.records.size(), 4u);
    const float corr[4] = {-256.0f, 255.875f, 1.0f, -0.125f};
    const float udre[4] = {0.75f, 250.0f, 50.0f, 150.0f};
    for (int i = 0; i < 4; ++i) {
        const Record& r = h.records[i];
        ExpectHead(r, 2, 17, 67);   // GEO 122 is SatNumber 67
        EXPECT_EQ(r[7], kMaskSats[i]);
        EXPECT_EQ(F32At(r, 8), corr[i]);
        EXPECT_EQ(F32At(r, 12), udre[i]);
        EXPECT_EQ(r[16], 0);
    }
    EXPECT_EQ(h.decoder.recordsByType[2], 4);

    // Another IODP, or a block beyond the mask: nothing.
    h.records.clear();
    MessageBuilder stale = fast;
    stale.Put(16, 2, 1);
    h.Decode(122, stale);
    MessageBuilder type3(3);
    type3.Put(16, 2, 2);
    // Type 3 starts at mask position 13, past the four satellites in the mask, though its IODP
    // fits.
    h.Decode(122, type3);
    EXPECT_TRUE(h.records.empty());
}

TEST(SbasDecode, TypeFiveCoversPositions39To50)
{
    Harness h;
    std::vector<int> full;
    for (int b = 1; b <= 51; ++b) full.push_back(b);
    h.Decode(65, PrnMask(full, 0));
    MessageBuilder m(5);
    // Type 5 starts at position 3 x 13 = 39, so its thirteen slots reach position 51 while the
    // mask of 51 satellites ends at 50. The last slot is filled too and must be dropped, which
    // leaves 12 records.
    for (int i = 0; i < 13; ++i) m.Put(18 + 12 * i, 12, i + 1).Put(174 + 4 * i, 4, 1);
    h.Decode(65, m);
    ASSERT_EQ(h.records.size(), 12u);
    for (int i = 0; i < 12; ++i) {
        // Position 39 + i is PRN-mask bit 40 + i: GLONASS slot 3 + i.
        EXPECT_EQ(h.records[i][7], 35 + i);
        EXPECT_EQ(F32At(h.records[i], 8), 0.125f * static_cast<float>(i + 1));
        EXPECT_EQ(F32At(h.records[i], 12), 1.0f);
    }
}

TEST(SbasDecode, IntegrityDegradationAndRms)
{
    Harness h;
    h.Decode(65, PrnMask(kMask, 0));
    MessageBuilder fast(2);
    fast.Put(18, 12, 40);   // position 0: 5 m; the others 0
    h.Decode(65, fast);
    h.records.clear();

    MessageBuilder integrity(6);
    const int udrei[4] = {3, 14, 0, 9};
    for (int p = 0; p < 4; ++p) integrity.Put(22 + 4 * p, 4, udrei[p]);
    // A type 6 message has UDREIs but no corrections. Each is written as a type 2 record that
    // joins the new UDRE to the last correction received, so position 0 still shows 5 m. Byte 16
    // is 1 to mark this origin.
    h.Decode(65, integrity);
    ASSERT_EQ(h.records.size(), 4u);
    const float udre[4] = {1.75f, 200.0f, 0.75f, 6.0f};
    for (int p = 0; p < 4; ++p) {
        ExpectHead(h.records[p], 2, 17, 65);
        EXPECT_EQ(h.records[p][7], kMaskSats[p]);
        EXPECT_EQ(F32At(h.records[p], 8), p == 0 ? 5.0f : 0.0f);
        EXPECT_EQ(F32At(h.records[p], 12), udre[p]);
        EXPECT_EQ(h.records[p][16], 1);
    }

    h.records.clear();
    MessageBuilder degradation(7);
    degradation.Put(14, 4, 9);
    const int ai[4] = {0, 15, 6, 1};
    for (int p = 0; p < 4; ++p) degradation.Put(22 + 4 * p, 4, ai[p]);
    h.Decode(65, degradation);
    ASSERT_EQ(h.records.size(), 4u);
    const float factor[4] = {0.0f, 5.8f, 0.3f, 0.05f};
    for (int p = 0; p < 4; ++p) {
        ExpectHead(h.records[p], 7, 16, 65);
        EXPECT_EQ(h.records[p][7], kMaskSats[p]);
        EXPECT_EQ(I32At(h.records[p], 8), 9);
        EXPECT_EQ(F32At(h.records[p], 12), factor[p]);
    }

    h.records.clear();
    MessageBuilder rms(8);
    // The indexes run 15, 14, 13, 12 and read a table of their own: 15 gives 150 here but 250 as a
    // UDREI.
    for (int p = 0; p < 4; ++p) rms.Put(22 + 4 * p, 4, 15 - p);
    h.Decode(65, rms);
    ASSERT_EQ(h.records.size(), 4u);
    const float value[4] = {150.0f, 50.0f, 15.0f, 8.0f};
    for (int p = 0; p < 4; ++p) {
        ExpectHead(h.records[p], 8, 16, 65);
        EXPECT_EQ(I32At(h.records[p], 8), 0);
        EXPECT_EQ(F32At(h.records[p], 12), value[p]);
    }
}

TEST(SbasDecode, DegradationParameters)
{
    Harness h;
    MessageBuilder m(10);
    // Field starts: Brrc 14, Cltc_lsb 24, Cltc_v1 34, Iltc_v1 44, Cltc_v0 53,
    // Iltc_v0 63, Cgeo_lsb 72, Cgeo_v 82, Igeo 92, Cer 101, Ciono_step 107,
    // Iiono 117, Ciono_ramp 126, RSSudre 136, RSSiono 137.
    m.Put(14, 10, 1023).Put(24, 10, 500).Put(34, 10, 100).Put(44, 9, 300).Put(53, 10, 7).Put(63, 9, 511);
    m.Put(72, 10, 20).Put(82, 10, 1).Put(92, 9, 42).Put(101, 6, 63).Put(107, 10, 999).Put(117, 9, 1);
    m.Put(126, 10, 1000).Put(136, 1, 1).Put(137, 1, 0);
    h.Decode(66, m);
    ASSERT_EQ(h.records.size(), 1u);
    const Record& r = h.records[0];
    ExpectHead(r, 10, 67, 66);
    // The record does not keep the message order: nine scaled floats fill bytes 7 to 42, then six
    // unscaled integers fill bytes 43 to 66. Iltc_v1, fourth in the message, is thus found at byte
    // 43. The floats are compared exactly, so a scale formed in single precision could fail.
    EXPECT_EQ(F32At(r, 7), static_cast<float>(1023 * 0.002));
    EXPECT_EQ(F32At(r, 11), static_cast<float>(500 * 0.002));
    EXPECT_EQ(F32At(r, 15), static_cast<float>(100 * 0.00005));
    EXPECT_EQ(F32At(r, 19), static_cast<float>(7 * 0.002));
    EXPECT_EQ(F32At(r, 23), static_cast<float>(20 * 0.0005));
    EXPECT_EQ(F32At(r, 27), static_cast<float>(1 * 0.00005));
    EXPECT_EQ(F32At(r, 31), 31.5f);
    EXPECT_EQ(F32At(r, 35), static_cast<float>(999 * 0.001));
    EXPECT_EQ(F32At(r, 39), static_cast<float>(1000 * 0.000005));
    EXPECT_EQ(I32At(r, 43), 300);
    EXPECT_EQ(I32At(r, 47), 511);
    EXPECT_EQ(I32At(r, 51), 42);
    EXPECT_EQ(I32At(r, 55), 1);
    EXPECT_EQ(I32At(r, 59), 1);
    EXPECT_EQ(I32At(r, 63), 0);
}

TEST(SbasDecode, NetworkTimeWritesOneRecord)
{
    Harness h;
    MessageBuilder m(12);
    // A1WNT 14 (24), A0WNT 38 (32), t0t 70, WNt 78, dtLS 86, WNLSF 94, DN 102,
    // dtLSF 110 (8 each), UTC id 118 (3), GPS TOW 121 (20), GPS week 141 (10).
    m.Put(14, 24, -1).Put(38, 32, INT32_MIN).Put(70, 8, 144).Put(78, 8, 200).Put(86, 8, 18).Put(94, 8, 137);
    m.Put(102, 8, 7).Put(110, 8, 18).Put(118, 3, 5).Put(121, 20, 345600).Put(141, 10, 566);
    h.Decode(67, m);
    ASSERT_EQ(h.records.size(), 1u);
    const Record& r = h.records[0];
    ExpectHead(r, 12, 39, 67);
    // A1WNT is signed, so 24 set bits mean -1 step of 2^-50. A0WNT at its lowest value is -2^31
    // steps of 2^-30, which is exactly -2.
    EXPECT_EQ(F64At(r, 7), -std::ldexp(1.0, -50));
    EXPECT_EQ(F64At(r, 15), -2.0);
    EXPECT_EQ(I32At(r, 23), 144);
    EXPECT_EQ(r[27], 200);
    EXPECT_EQ(r[28], 18);
    EXPECT_EQ(r[29], 137);
    EXPECT_EQ(r[30], 7);
    EXPECT_EQ(r[31], 18);
    EXPECT_EQ(r[32], 5);
    EXPECT_EQ(I32At(r, 33), 345600);
    EXPECT_EQ(I16At(r, 37), 566);
}

TEST(SbasDecode, IonoMaskAndGridDelays)
{
    Harness h;
    // Band 3, IODI 1, IGPs 1, 2, 5 and 20 in the mask.
    MessageBuilder mask(18);
    mask.Put(14, 4, 4).Put(18, 4, 3).Put(22, 2, 1);
    for (int igp : {1, 2, 5, 20}) mask.Set(24 + igp - 1);
    h.Decode(68, mask);

    MessageBuilder grid(26);
    grid.Put(14, 4, 3).Put(18, 4, 0).Put(217, 2, 1);
    // Each of the 15 slots takes 13 bits, 9 of delay and 4 of GIVEI, from bit 22 up to the IODI at
    // 22 + 15 x 13 = 217. All slots are filled, yet only the four IGPs in the mask give records.
    for (int i = 0; i < 15; ++i) grid.Put(22 + 13 * i, 9, 10 * i + 1).Put(31 + 13 * i, 4, 15 - i);
    h.Decode(68, grid);
    ASSERT_EQ(h.records.size(), 4u);
    const int igps[4] = {1, 2, 5, 20};
    const float give[4] = {200.0f, 45.0f, 15.0f, 6.0f};
    for (int i = 0; i < 4; ++i) {
        const Record& r = h.records[i];
        ExpectHead(r, 26, 18, 68);
        EXPECT_EQ(r[7], 3);
        // Slots count through the set mask bits, not through the IGP numbers, so the fourth slot
        // belongs to IGP 20 and not to IGP 4.
        EXPECT_EQ(r[8], igps[i]);
        EXPECT_EQ(F32At(r, 9), 0.125f * static_cast<float>(10 * i + 1));
        EXPECT_EQ(F32At(r, 13), give[i]);
        EXPECT_EQ(r[17], 1);
    }

    // Another IODI, another block, another band: nothing.
    h.records.clear();
    MessageBuilder otherIodi = grid;
    otherIodi.Put(217, 2, 2);
    MessageBuilder block1 = grid;
    block1.Put(18, 4, 1);
    MessageBuilder band4 = grid;
    band4.Put(14, 4, 4);
    // Each copy changes one field of the accepted message. Block 1 starts at the sixteenth IGP of
    // the mask, but band 3 has four, and band 4 has no mask yet.
    for (const MessageBuilder* m : {&otherIodi, &block1, &band4}) h.Decode(68, *m);
    EXPECT_TRUE(h.records.empty());

    // The last block of a full band ends at IGP 201.
    MessageBuilder full(18);
    full.Put(14, 4, 1).Put(18, 4, 8).Put(22, 2, 1);
    for (int k = 0; k < 201; ++k) full.Set(24 + k);
    h.Decode(68, full);
    MessageBuilder last(26);
    last.Put(14, 4, 8).Put(18, 4, 13).Put(217, 2, 1);
    // Block 13 starts after 13 x 15 = 195 IGPs, so its first slot is 196 and nine of its fifteen
    // slots lie past the band.
    h.Decode(68, last);
    ASSERT_EQ(h.records.size(), 6u);
    EXPECT_EQ(h.records.front()[8], 196);
    EXPECT_EQ(h.records.back()[8], 201);
}

TEST(SbasDecode, LongTermHalves)
{
    Harness h;
    h.Decode(65, PrnMask(kMask, 3));
    MessageBuilder m(25);
    // First half, velocity code 0: two satellites of 51 bits from bit 15.
    m.Put(14, 1, 0);
    // The fields are mask number, IODE, three 9-bit deltas and a 10-bit clock offset. The values
    // -256, 255 and -512 are range ends, so a wrong width or a lost sign shows.
    m.Put(15, 6, 1).Put(21, 8, 77).Put(29, 9, -256).Put(38, 9, 255).Put(47, 9, 1).Put(56, 10, -512);
    m.Put(66, 6, 2).Put(72, 8, 78).Put(80, 9, 8).Put(89, 9, -8).Put(98, 9, 0).Put(107, 10, 511);
    m.Put(117, 2, 3);
    // Second half, velocity code 1.
    m.Put(120, 1, 1).Put(121, 6, 3).Put(127, 8, 99).Put(135, 11, -1024).Put(146, 11, 1023).Put(157, 11, 0);
    m.Put(168, 11, 1023).Put(179, 8, -128).Put(187, 8, 127).Put(195, 8, 1).Put(203, 8, -1).Put(211, 13, 8191);
    m.Put(224, 2, 3);
    h.Decode(65, m);
    ASSERT_EQ(h.records.size(), 3u);
    for (const Record& r : h.records) ExpectHead(r, 25, 46, 65);

    const Record& a = h.records[0];
    EXPECT_EQ(a[7], 1);
    EXPECT_EQ(a[8], 77);
    EXPECT_EQ(a[9], 0);
    EXPECT_EQ(I32At(a, 10), 0);
    EXPECT_EQ(F32At(a, 14), -32.0f);
    EXPECT_EQ(F32At(a, 18), 31.875f);
    EXPECT_EQ(F32At(a, 22), 0.125f);
    for (int off : {26, 30, 34, 42}) EXPECT_EQ(F32At(a, off), 0.0f) << off;
    EXPECT_EQ(F32At(a, 38), static_cast<float>(-512 * std::ldexp(1.0, -31)));

    const Record& b = h.records[1];
    EXPECT_EQ(b[7], 5);
    EXPECT_EQ(b[8], 78);
    EXPECT_EQ(F32At(b, 14), 1.0f);
    EXPECT_EQ(F32At(b, 18), -1.0f);
    EXPECT_EQ(F32At(b, 38), static_cast<float>(511 * std::ldexp(1.0, -31)));

    const Record& c = h.records[2];
    EXPECT_EQ(c[7], 35);
    EXPECT_EQ(c[8], 99);
    EXPECT_EQ(c[9], 1);
    EXPECT_EQ(I32At(c, 10), 8191 * 16);
    EXPECT_EQ(F32At(c, 14), -128.0f);
    EXPECT_EQ(F32At(c, 18), 127.875f);
    EXPECT_EQ(F32At(c, 22), 0.0f);
    EXPECT_EQ(F32At(c, 26), static_cast<float>(-128 * std::ldexp(1.0, -11)));
    EXPECT_EQ(F32At(c, 30), static_cast<float>(127 * std::ldexp(1.0, -11)));
    EXPECT_EQ(F32At(c, 34), static_cast<float>(std::ldexp(1.0, -11)));
    EXPECT_EQ(F32At(c, 38), static_cast<float>(1023 * std::ldexp(1.0, -31)));
    EXPECT_EQ(F32At(c, 42), static_cast<float>(-std::ldexp(1.0, -39)));

    // Mask number 0 is no satellite.
    h.records.clear();
    MessageBuilder none(25);
    // Number 0 is skipped without dropping the rest of the message, so number 4 behind it in the
    // same half is still written.
    none.Put(15, 6, 0).Put(66, 6, 4).Put(121, 6, 0);
    h.Decode(65, none);
    ASSERT_EQ(h.records.size(), 1u);
    EXPECT_EQ(h.records[0][7], 67);   // position 3: PRN 122
}

TEST(SbasDecode, MixedFastAndLongTerm)
{
    Harness h;
    std::vector<int> full;
    for (int b = 1; b <= 20; ++b) full.push_back(b);
    h.Decode(65, PrnMask(full, 1));
    MessageBuilder m(24);
    // Only six corrections fit before the long-term half: 6 x 12 bits from 14 and 6 x 4 bits from
    // 86, which puts the IODP at 110.
    for (int i = 0; i < 6; ++i) m.Put(14 + 12 * i, 12, -(i + 1)).Put(86 + 4 * i, 4, i);
    m.Put(110, 2, 1).Put(112, 2, 1);   // IODP 1, block 1: positions 13..18
    m.Put(120, 1, 0).Put(121, 6, 2).Put(127, 8, 5).Put(135, 9, 16);
    h.Decode(65, m);
    ASSERT_EQ(h.records.size(), 7u);
    for (int i = 0; i < 6; ++i) {
        ExpectHead(h.records[i], 2, 17, 65);
        EXPECT_EQ(h.records[i][7], 14 + i);
        EXPECT_EQ(F32At(h.records[i], 8), -0.125f * static_cast<float>(i + 1));
        EXPECT_EQ(F32At(h.records[i], 12), static_cast<float>(kSbasUdreTable[i]));
    }
    ExpectHead(h.records[6], 25, 46, 65);
    EXPECT_EQ(h.records[6][7], 2);
    EXPECT_EQ(h.records[6][8], 5);
    EXPECT_EQ(F32At(h.records[6], 14), 2.0f);
}

TEST(SbasDecode, TestModeUnknownAndSilentTypes)
{
    Harness h;
    h.Decode(65, PrnMask(kMask, 0));
    // A type-0 message with a body is read as a fast-correction message.
    MessageBuilder test(0);
    test.Put(18, 12, 16);
    EXPECT_EQ(h.Decode(65, test), 1);
    ASSERT_EQ(h.records.size(), 4u);
    EXPECT_EQ(F32At(h.records[0], 8), 2.0f);

    // An empty one (no preamble, no body), unknown types and the rest: nothing.
    h.records.clear();
    // The result is 1 for each of these: a type that writes nothing is not a refusal and must not
    // raise refusedMessages.
    EXPECT_EQ(h.Decode(65, MessageBuilder(0, 0)), 1);
    EXPECT_EQ(h.Decode(65, MessageBuilder(11)), 1);
    EXPECT_EQ(h.Decode(65, MessageBuilder(63)), 1);
    EXPECT_EQ(h.Decode(65, MessageBuilder(9).Put(22, 30, -5)), 1);
    EXPECT_EQ(h.Decode(65, MessageBuilder(17)), 1);
    EXPECT_TRUE(h.records.empty());
    EXPECT_EQ(h.decoder.refusedMessages, 0);

    // Without writeRecords nothing is written or counted.
    h.decoder.writeRecords = 0;
    h.Decode(65, test);
    EXPECT_TRUE(h.records.empty());
    EXPECT_EQ(h.decoder.recordsWritten, 4);
}

TEST(SbasDecode, GeoNumbers)
{
    // Accepted numbers and their W-file GEO.
    const struct {
        int geo;
        int mapped;
    } good[] = {{65, 65}, {96, 96}, {120, 65}, {122, 67}, {138, 83}, {33, 65}, {35, 67}, {51, 83}};
    for (const auto& g : good) {
        Harness h;
        h.Decode(g.geo, PrnMask({1}, 0));
        MessageBuilder fast(2);
        EXPECT_EQ(h.Decode(g.geo, fast), 1) << g.geo;
        ASSERT_EQ(h.records.size(), 1u) << g.geo;
        EXPECT_EQ(h.records[0][2], g.mapped) << g.geo;
    }
    // Anything else indexes no GEO: refused, counted, no slot taken.
    for (int geo : {0, 1, 32, 52, 64, 97, 119, 139, 255, 256, -1, 100000}) {
        Harness h;
        EXPECT_EQ(h.Decode(geo, PrnMask({1}, 0)), 0) << geo;
        EXPECT_EQ(h.decoder.refusedMessages, 1) << geo;
        // A slot with geo 0 is free, so a refused number must not use up one of the four slots.
        for (const SbasGeoMasks& s : h.decoder.slots) EXPECT_EQ(s.geo, 0) << geo;
    }
}

TEST(SbasDecode, FifthGeoIsRefused)
{
    testsupport::DiagCapture diag;
    Harness h;
    for (int geo = 65; geo <= 68; ++geo) EXPECT_EQ(h.Decode(geo, MessageBuilder(63)), 1);
    EXPECT_EQ(h.Decode(69, PrnMask({1}, 0)), 0);
    EXPECT_EQ(h.decoder.refusedMessages, 1);
    ASSERT_EQ(diag.texts.size(), 1u);
    EXPECT_EQ(diag.texts[0], "Error:Cannot assign more WAAS slots");
    EXPECT_EQ(h.Decode(66, MessageBuilder(63)), 1);   // the four keep working
}

TEST(SbasDecode, HostileIndexesAreRefused)
{
    struct Case {
        const char* what;
        MessageBuilder message;
        const char* diagnostic;
    };
    auto longTerm = [](int prn1, int prn2, int prn3) {
        MessageBuilder m(25);
        m.Put(14, 1, 0).Put(15, 6, prn1).Put(66, 6, prn2).Put(120, 1, 0).Put(121, 6, prn3);
        return m;
    };
    std::vector<int> tooMany;
    for (int b = 1; b <= 52; ++b) tooMany.push_back(b);
    MessageBuilder mixed(24);
    mixed.Put(120, 1, 1).Put(121, 6, 63);
    const Case cases[] = {
        {"IGP mask band 10", MessageBuilder(18).Put(14, 4, 1).Put(18, 4, 10), "Error:Incorrect band_num"},
        {"IGP mask band 15", MessageBuilder(18).Put(14, 4, 1).Put(18, 4, 15), "Error:Incorrect band_num"},
        {"grid band 10", MessageBuilder(26).Put(14, 4, 10), nullptr},
        {"grid band 15", MessageBuilder(26).Put(14, 4, 15), nullptr},
        {"grid block 14", MessageBuilder(26).Put(18, 4, 14), nullptr},
        {"grid block 15", MessageBuilder(26).Put(18, 4, 15), nullptr},
        {"long-term mask number 52", longTerm(52, 1, 1), nullptr},
        {"second satellite mask number 63", longTerm(1, 63, 1), nullptr},
        {"second half mask number 60", longTerm(1, 1, 60), nullptr},
        {"mixed half mask number 63", mixed, nullptr},
        {"PRN mask of 52 satellites", PrnMask(tooMany, 1), nullptr},
    };
    for (const Case& c : cases) {
        testsupport::DiagCapture diag;
        Harness h;
        h.Decode(65, PrnMask(kMask, 0));
        MessageBuilder igpMask(18);
        igpMask.Put(14, 4, 1).Put(18, 4, 0).Put(22, 2, 0).Set(24);
        h.Decode(65, igpMask);
        // The message is refused as a whole. Where the bad number stands in the second half, the
        // first half is good, so the decoder has to check all mask numbers before it writes its
        // first record.
        EXPECT_EQ(h.Decode(65, c.message), 0) << c.what;
        EXPECT_EQ(h.decoder.refusedMessages, 1) << c.what;
        EXPECT_TRUE(h.records.empty()) << c.what;
        if (c.diagnostic) {
            ASSERT_EQ(diag.texts.size(), 1u) << c.what;
            EXPECT_EQ(diag.texts[0], c.diagnostic);
        }
        // The masks in force are untouched.
        EXPECT_EQ(h.decoder.slots[0].prnMask[3], 122) << c.what;
        EXPECT_EQ(h.decoder.slots[0].prnMask[4], 0) << c.what;
        EXPECT_EQ(h.decoder.slots[0].igpMask[0][0], 1) << c.what;
    }
    // A band count of 0 is an empty mask message, not an error.
    Harness h;
    // Band 12 would be out of range, but with no bands announced it does not cause a refusal.
    EXPECT_EQ(h.Decode(65, MessageBuilder(18).Put(18, 4, 12)), 1);
    EXPECT_EQ(h.decoder.refusedMessages, 0);
}

TEST(SbasDecode, DecodeLine)
{
    Harness h;
    h.decoder.DecodeMessage(67, PrnMask({7}, 0).Bytes().data());
    // "122," then the bytes of a type-2 message with 1 m at position 0.
    const std::vector<uint8_t> bytes = MessageBuilder(2).Put(18, 12, 8).Bytes();
    std::string hex;
    for (uint8_t b : bytes) {
        static const char* digits = "0123456789abcdef";
        hex += digits[b >> 4];
        hex += digits[b & 15];
    }
    std::string text = " 67," + hex;
    // DecodeLine works in the buffer it is given and leaves it as an empty string, so it needs
    // writable text and a caller cannot use the line again afterwards.
    EXPECT_EQ(h.decoder.DecodeLine(text.data()), 1);
    EXPECT_EQ(text.c_str()[0], '\0');
    ASSERT_EQ(h.records.size(), 1u);
    EXPECT_EQ(h.records[0][7], 7);
    EXPECT_EQ(F32At(h.records[0], 8), 1.0f);

    // A missing comma, one hex digit too few, no digits, and an empty line. Each must count as
    // refused and write nothing.
    const std::string bad[] = {"67" + hex, "67," + hex.substr(0, 63), "67,", ""};
    for (const std::string& b : bad) {
        std::string line = b;
        EXPECT_EQ(h.decoder.DecodeLine(line.data()), 0) << b;
    }
    EXPECT_EQ(h.decoder.refusedMessages, 4);
    EXPECT_EQ(h.records.size(), 1u);
}

}  // namespace foundation_sbas_decode_tests
