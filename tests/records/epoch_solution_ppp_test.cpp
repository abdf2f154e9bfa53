// The PPP epoch record as the pass files store it.

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "records/epoch_solution_ppp.h"
#include "support/test_support.h"

namespace records_epoch_solution_ppp_tests {

namespace {

using Bytes = std::array<std::uint8_t, 144>;

// value's n low bytes at at, least significant first.
void PutLe(Bytes& b, std::size_t at, std::uint64_t value, int n) {
    for (int i = 0; i < n; ++i) b[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}
void PutDouble(Bytes& b, std::size_t at, double v) { PutLe(b, at, std::bit_cast<std::uint64_t>(v), 8); }
void PutInt(Bytes& b, std::size_t at, std::int32_t v) { PutLe(b, at, std::bit_cast<std::uint32_t>(v), 4); }

// A distinct value in every field.
EpochSolutionPpp Filled() {
    EpochSolutionPpp s;
    s.valid = 1;
    s.resetType = 0x0A0B0C0D;
    s.resetReason = -0x11223344;
    s.timeMs = 345600123;
    s.runCount = 0x55667788;
    const std::uint8_t used[] = {11, 12, 13, 14, 15, 16};
    const std::uint8_t status[] = {21, 22, 254, 24, 255, 26};
    const double rms[] = {0.875, 1.25, 0.0625, 0.015625, 2.5, 0.003125};
    for (int b = 0; b < kPppBlockCount; ++b) {
        s.used[b] = used[b];
        s.status[b] = status[b];
        s.rms[b] = rms[b];
    }
    s.position[0] = -2694892.125;
    s.position[1] = -4293082.5;
    s.position[2] = 3857878.75;
    s.clock = 1234.0625;
    s.positionSigma = 0.0421;
    s.ambiguities[0] = 9;
    s.ambiguities[1] = 8;
    s.ambiguities[2] = 7;
    s.pdop = 1.75;
    return s;
}

// Filled() as the record lays it out, written here from the field table.
Bytes FilledBytes() {
    Bytes b{};
    b[0] = 1;
    PutInt(b, 4, 0x0A0B0C0D);
    PutInt(b, 8, -0x11223344);
    PutInt(b, 16, 345600123);
    PutInt(b, 20, 0x55667788);
    // Used counts and status bytes: L1, L2, IF carrier, CA, P, IF code.
    const std::uint8_t used[] = {14, 15, 16, 11, 12, 13};
    const std::uint8_t status[] = {24, 255, 26, 21, 22, 254};
    for (int i = 0; i < 6; ++i) {
        b[24 + i] = used[i];
        b[30 + i] = status[i];
    }
    PutDouble(b, 40, -2694892.125);
    PutDouble(b, 48, -4293082.5);
    PutDouble(b, 56, 3857878.75);
    PutDouble(b, 64, 1234.0625);
    PutDouble(b, 72, 0.0421);
    b[80] = 9;
    b[81] = 8;
    b[82] = 7;
    // RMS: L1, CA, L2, P, IF carrier, IF code.
    const double rms[] = {0.015625, 0.875, 2.5, 1.25, 0.003125, 0.0625};
    for (int i = 0; i < 6; ++i) PutDouble(b, 88 + 8 * i, rms[i]);
    PutDouble(b, 136, 1.75);
    return b;
}

Bytes Encoded(const EpochSolutionPpp& s) {
    Bytes b;
    b.fill(0xAA);  // so that a byte the encoder skips shows
    EncodeEpochSolutionPpp(s, b.data());
    return b;
}

TEST(EpochSolutionPpp, EveryFieldAtItsOffset) {
    EXPECT_EQ(Encoded(Filled()), FilledBytes());
}

TEST(EpochSolutionPpp, ReadsBackEveryField) {
    const Bytes golden = FilledBytes();
    const EpochSolutionPpp r = DecodeEpochSolutionPpp(golden.data());
    const EpochSolutionPpp s = Filled();
    EXPECT_EQ(r.valid, s.valid);
    EXPECT_EQ(r.resetType, s.resetType);
    EXPECT_EQ(r.resetReason, s.resetReason);
    EXPECT_EQ(r.timeMs, s.timeMs);
    EXPECT_EQ(r.runCount, s.runCount);
    for (int b = 0; b < kPppBlockCount; ++b) {
        EXPECT_EQ(r.used[b], s.used[b]) << b;
        EXPECT_EQ(r.status[b], s.status[b]) << b;
        EXPECT_EQ(r.rms[b], s.rms[b]) << b;
    }
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(r.position[i], s.position[i]) << i;
        EXPECT_EQ(r.ambiguities[i], s.ambiguities[i]) << i;
    }
    EXPECT_EQ(r.clock, s.clock);
    EXPECT_EQ(r.positionSigma, s.positionSigma);
    EXPECT_EQ(r.pdop, s.pdop);
    EXPECT_EQ(Encoded(r), golden);
}

// A new record and a cleared one: no epoch time (−1), everything else 0.
TEST(EpochSolutionPpp, NewAndClearedRecordsHaveNoEpoch) {
    Bytes expected{};
    PutInt(expected, 16, -1);
    EXPECT_EQ(Encoded(EpochSolutionPpp{}), expected);
    EpochSolutionPpp s = Filled();
    s.Clear();
    EXPECT_EQ(Encoded(s), expected);
}

// A pass file is read whole or not at all: a cut record leaves no records.
TEST(EpochSolutionPpp, FileReadsOnlyWholeRecords) {
    const testsupport::ScratchDir dir;
    const Bytes golden = Encoded(Filled());
    struct Case {
        const char* name;
        std::size_t bytes;  // written, of two records
        bool whole;
    } cases[] = {{"none", 0, true}, {"two", 288, true}, {"cut", 283, false}, {"one and a byte", 145, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.File(c.name);
        std::string bytes(golden.begin(), golden.end());
        bytes += bytes;
        std::ofstream(path, std::ios::binary) << bytes.substr(0, c.bytes);
        std::vector<EpochSolutionPpp> records(3);
        EXPECT_EQ(ReadEpochSolutionFile(path, records), c.whole);
        ASSERT_EQ(records.size(), c.whole ? c.bytes / 144 : 0u);
        for (const EpochSolutionPpp& r : records) EXPECT_EQ(Encoded(r), golden);
    }
    std::vector<EpochSolutionPpp> records(1);
    EXPECT_FALSE(ReadEpochSolutionFile(dir.File("missing"), records));
    EXPECT_TRUE(records.empty());
}

}  // namespace

}  // namespace records_epoch_solution_ppp_tests
