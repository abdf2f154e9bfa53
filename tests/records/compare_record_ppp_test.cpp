// The PPP compare.bin record as the file stores it.

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstring>
#include <vector>

#include "records/compare_record_ppp.h"

namespace records_compare_record_ppp_tests {

namespace {

using Bytes = std::vector<std::uint8_t>;

// Shifting bytes out of the value, instead of copying memory, gives the same little-endian order
// on any host: 280 with n = 4 becomes 18 01 00 00 in hex. Keep n at 8 or less, since a 64-bit
// shift of 64 is undefined, and at + n within b, which is not checked here.
void PutLe(Bytes& b, std::size_t at, std::uint64_t value, int n)
{
    for (int i = 0; i < n; ++i) b[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value >> (8 * i));
}
// bit_cast keeps the exact bit pattern of the double, so a comparison of the bytes tolerates no
// rounding.
void PutDouble(Bytes& b, std::size_t at, double v) { PutLe(b, at, std::bit_cast<std::uint64_t>(v), 8); }
void PutInt(Bytes& b, std::size_t at, std::int32_t v) { PutLe(b, at, std::bit_cast<std::uint32_t>(v), 4); }

// A distinct value in every field.
CompareRecordPpp Filled()
{
    // status is deliberately not assigned: it keeps the default of a new record, which the offset
    // test requires to be 6 and Expected() writes at 144.
    CompareRecordPpp r;
    r.time = GpsTime(2291, 345612.25);
    for (int i = 0; i < 4; ++i) {
        r.combined[i] = 1000.5 + i;
        r.position[i] = 2000.25 + i;
    }
    r.satellites = 17;
    r.statistic = 3.125;
    r.distance = 0.0625;
    r.fusedCount = 23;
    r.n1 = 9;
    r.n2 = 8;
    r.pdop = 1.75;
    for (int i = 0; i < 6; ++i) {
        r.covariance[i] = 0.001 * (i + 1);
        r.velocitySpread[i] = 0.01 * (i + 1);
    }
    for (int i = 0; i < 3; ++i) r.velocity[i] = -0.5 * (i + 1);
    return r;
}

// The same record written field by field at its documented offsets.
Bytes Expected(const CompareRecordPpp& r)
{
    // The zero fill is part of the expectation: the bytes no Put call reaches (4-7, 80-83, 88-95,
    // 124-143 and 148-151) must come out of the encoder as 0.
    Bytes b(280, 0);
    // The scalars are literals repeated from Filled(), and just the arrays are read from r, so a
    // value changed in one place must be changed in the other.
    PutInt(b, 0, 2291);
    PutDouble(b, 8, 345612.25);
    for (int i = 0; i < 4; ++i) {
        PutDouble(b, 16 + 8 * static_cast<std::size_t>(i), r.combined[i]);
        PutDouble(b, 48 + 8 * static_cast<std::size_t>(i), r.position[i]);
    }
    PutInt(b, 84, 17);
    PutDouble(b, 96, 3.125);
    PutDouble(b, 104, 0.0625);
    PutInt(b, 112, 23);
    PutInt(b, 116, 9);
    PutInt(b, 120, 8);
    PutInt(b, 144, 6);
    PutDouble(b, 152, 1.75);
    // The three tail arrays meet without gaps: covariance takes 160-207, velocity 208-231 and
    // velocitySpread 232-279, which ends the 280 bytes.
    for (int i = 0; i < 6; ++i) {
        PutDouble(b, 160 + 8 * static_cast<std::size_t>(i), r.covariance[i]);
        PutDouble(b, 232 + 8 * static_cast<std::size_t>(i), r.velocitySpread[i]);
    }
    for (int i = 0; i < 3; ++i) PutDouble(b, 208 + 8 * static_cast<std::size_t>(i), r.velocity[i]);
    return b;
}

void ExpectSame(const CompareRecordPpp& a, const CompareRecordPpp& b)
{
    EXPECT_EQ(a.time, b.time);
    // memcmp compares the arrays bit for bit, so it would tell -0.0 from 0.0, while the scalars
    // below are compared by value.
    EXPECT_EQ(0, std::memcmp(a.combined, b.combined, sizeof a.combined));
    EXPECT_EQ(0, std::memcmp(a.position, b.position, sizeof a.position));
    EXPECT_EQ(0, std::memcmp(a.covariance, b.covariance, sizeof a.covariance));
    EXPECT_EQ(0, std::memcmp(a.velocity, b.velocity, sizeof a.velocity));
    EXPECT_EQ(0, std::memcmp(a.velocitySpread, b.velocitySpread, sizeof a.velocitySpread));
    EXPECT_EQ(a.satellites, b.satellites);
    EXPECT_EQ(a.statistic, b.statistic);
    EXPECT_EQ(a.distance, b.distance);
    EXPECT_EQ(a.fusedCount, b.fusedCount);
    EXPECT_EQ(a.n1, b.n1);
    EXPECT_EQ(a.n2, b.n2);
    EXPECT_EQ(a.status, b.status);
    EXPECT_EQ(a.pdop, b.pdop);
}

TEST(CompareRecordPpp, MainPartHasEveryFieldAtItsOffset)
{
    const CompareRecordPpp r = Filled();
    EXPECT_EQ(r.status, 6);
    // Filling with 0xAA makes a byte the encoder skips differ from the expected 0 in the gaps.
    Bytes out(280, 0xAA);
    EncodeCompareRecordPpp(r, out.data());
    EXPECT_EQ(out, Expected(r));
    // Decoding starts from bytes already compared with Expected(), so a mistake shared by encoder
    // and decoder cannot cancel out.
    ExpectSame(DecodeCompareRecordPpp(out.data()), r);
}

TEST(CompareRecordPpp, DebugSlotCarriesBothEpochRecordsFirst)
{
    const CompareRecordPpp r = Filled();
    EpochSolutionPpp current, other;
    current.valid = 1;
    current.timeMs = 345612250;
    other.timeMs = 345612000;
    Bytes out(568, 0xAA);
    // With the flag set, the slot is two epoch records of 144 bytes and then the main part: 288 +
    // 280 = 568. The ASSERT stops the test before the offsets below are used on a slot of another
    // size.
    ASSERT_EQ(EncodeCompareSlotPpp(r, current, other, true, out.data()), 568u);
    Bytes first(144), second(144);
    EncodeEpochSolutionPpp(current, first.data());
    EncodeEpochSolutionPpp(other, second.data());
    EXPECT_TRUE(std::equal(first.begin(), first.end(), out.begin()));
    EXPECT_TRUE(std::equal(second.begin(), second.end(), out.begin() + 144));
    const Bytes main = Expected(r);
    EXPECT_TRUE(std::equal(main.begin(), main.end(), out.begin() + 288));

    Bytes plain(568, 0xAA);
    // Without the flag the epoch records are left out and the main part moves from 288 to the
    // start, so the slot is 280 bytes long.
    ASSERT_EQ(EncodeCompareSlotPpp(r, current, other, false, plain.data()), 280u);
    EXPECT_TRUE(std::equal(main.begin(), main.end(), plain.begin()));
}

TEST(CompareRecordPpp, PdopAndSatellitesComeFromTheValidSolutions)
{
    // The invalid solution has the lowest PDOP and a count above a's 7, so it would win if valid
    // were ignored.
    EpochSolutionPpp a, b, invalid;
    a.valid = b.valid = 1;
    a.pdop = 2.5;
    b.pdop = 1.8;
    invalid.pdop = 0.9;
    // The iono-free blocks are not counted even when they are the largest.
    a.used[kPppL1] = 7;
    a.used[kPppCarrierIF] = 12;
    b.used[kPppP] = 9;
    b.used[kPppCodeIF] = 14;
    invalid.used[kPppCA] = 11;
    struct Case {
        const EpochSolutionPpp* current;
        const EpochSolutionPpp* other;
        double pdop;
        std::int32_t satellites;
    } cases[] = {
        {&a, &b, 1.8, 9},         {&b, &a, 1.8, 9},       {&a, nullptr, 2.5, 7},
        {nullptr, &b, 1.8, 9},    {&invalid, &a, 2.5, 7}, {&invalid, nullptr, 20.0, 0},
        {nullptr, nullptr, 20.0, 0},
    };
    // PDOP is the smaller and the satellite count the larger of the valid solutions: a and b give
    // min(2.5, 1.8) = 1.8 and max(7, 9) = 9 in either order. With no valid solution the results
    // are 20.0 and 0.
    for (const Case& c : cases) {
        EXPECT_EQ(ComparePdop(c.current, c.other), c.pdop);
        EXPECT_EQ(CompareSatellites(c.current, c.other), c.satellites);
    }
}

}  // namespace

}  // namespace records_compare_record_ppp_tests
