/*
 * Checks the stored form of the filter state and the operations that rearrange it. Most tests
 * start from BuildKnownState, whose 13 states hold a distinct number in every position, so a
 * shifted or swapped element changes the result. The record is compared byte by byte with one
 * assembled here, read back into another filter, and then spoiled in various ways to see that a
 * refused read changes nothing. The remaining tests cover copying, frequency scales, reduction to
 * the position, velocity reversal and satellite removal, where state indices move and must be
 * looked up again.
 */
#include "ppp/kf_state_ppp.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>

#include "ppp/ppp_fixture.h"

namespace ppp_kf_state_ppp_tests {

namespace {

std::uint16_t U(int i) { return static_cast<std::uint16_t>(i); }

// Little-endian bytes of a record written out field by field.
struct Expected {
    std::vector<unsigned char> b;
    template <class T>
    void Put(T v) {
        // The type of the argument fixes the number of bytes written, so the casts to one-byte and
        // two-byte types at the calls are part of the expected format.
        unsigned char raw[sizeof(T)];
        std::memcpy(raw, &v, sizeof(T));  // the test host is little-endian
        b.insert(b.end(), raw, raw + sizeof(T));
    }
    void PutSet(std::vector<int> slots) {
        // A set takes four 32-bit words, 16 bytes. Slot 70 lands in word 2 as bit 6.
        std::uint32_t w[4] = {};
        for (int s : slots) w[s / 32] |= 1u << (s % 32);
        for (std::uint32_t x : w) Put(x);
    }
};

class KfStatePppTest : public PppTest {
protected:
    // 2 N1 (slots 3, 10), 1 N2 (3), 2 IF (5, 70), Pos velocity: 13 states
    // whose values and covariance are set to known numbers.
    void BuildKnownState(KalmanFilterPpp& kf) {
        kf.Reset(kPppResetAll);
        // The slots are handed over out of order, while the expected record lists them ascending.
        AddStates(kf, 0, {10, 3});
        AddStates(kf, 1, {3});
        AddStates(kf, 2, {70, 5});
        const double var[3] = {1.0, 2.0, 3.0};
        kf.AddPosVelocity(var);
        for (int i = 0; i < kf.P.n; ++i) {
            // Quarters and eighths are exact in binary, so the values can be compared bit for bit
            // after a round trip.
            kf.x[U(i)] = 100.0 * i + 0.25;
            kf.scales[U(i)] = 1.0 + i / 8.0;
            // The off-diagonal formula is not symmetric in i and j: row 2, column 1 gives 1.375,
            // the exchanged indices 0.75. A transposed triangle would therefore show in the bytes.
            for (int j = 0; j <= i; ++j) *kf.P.At(U(i), U(j)) = i == j ? 10.0 + i : 0.5 * (i + 1) - 0.125 * j;
        }
    }
};

TEST_F(KfStatePppTest, RecordHasTheGoldenBytesAndReadsBack) {
    KalmanFilterPpp kf(&ws);
    BuildKnownState(kf);
    ASSERT_EQ(kf.P.n, 13);

    Expected e;
    // Each list is stored as a count followed by its slots, one byte apiece, in the order N1, N2,
    // IF. The three sets follow and repeat the membership.
    for (std::vector<int> list : {std::vector<int>{3, 10}, {3}, {5, 70}}) {
        e.Put(static_cast<std::uint8_t>(list.size()));
        for (int s : list) e.Put(static_cast<std::uint8_t>(s));
    }
    e.PutSet({3, 10});
    e.PutSet({3});
    e.PutSet({5, 70});
    e.Put(std::uint16_t{13});
    // Only the lower triangle is stored, row by row: 13 · 14 / 2 = 91 elements.
    e.Put(std::uint16_t{91});
    for (int i = 0; i < 13; ++i)
        for (int j = 0; j <= i; ++j) e.Put(i == j ? 10.0 + i : 0.5 * (i + 1) - 0.125 * j);
    e.Put(std::uint16_t{13});
    for (int i = 0; i < 13; ++i) e.Put(100.0 * i + 0.25);
    e.Put(std::uint16_t{13});
    for (int i = 0; i < 13; ++i) e.Put(1.0 + i / 8.0);
    // The last two fields tell whether position velocity and clock velocity states exist; only the
    // first kind does here.
    e.Put(std::int32_t{1});
    e.Put(std::int32_t{0});
    const auto bytes = Bytes(kf);
    EXPECT_EQ(bytes, e.b);

    // Read into a filter of another order, then write again.
    KalmanFilterPpp other(&ws);
    // A full reset leaves five states, so the read has to enlarge the filter to 13.
    other.Reset(kPppResetAll);
    std::FILE* f = std::tmpfile();
    ASSERT_TRUE(kf.Write(f));
    std::rewind(f);
    ASSERT_TRUE(other.Read(f));
    std::fclose(f);
    EXPECT_EQ(Bytes(other), bytes);
    // Corrections, ages and rejections are not part of the record, but their lengths must follow
    // the order just read: 13 states, 5 ambiguities plus 5, and 5 ambiguities.
    EXPECT_EQ(other.epochCorrection.size(), 13);
    EXPECT_EQ(other.ambAgeMs.size(), 10);
    EXPECT_EQ(other.ambRejects.size(), 5);
    EXPECT_EQ(other.GetIfScale(5), 1.0 + 3 / 8.0);  // state 3
}

TEST_F(KfStatePppTest, CorruptRecordsLeaveTheStateUntouched) {
    KalmanFilterPpp kf(&ws);
    BuildKnownState(kf);
    const auto good = Bytes(kf);
    // Offsets into the golden layout: lists 3 + 2 + 4 bytes, sets 48, order,
    // element count, covariance, x, scales, flags.
    const std::size_t order = 9 + 48, count = order + 2, cov = count + 2, xSize = cov + 91 * 8;
    struct Case {
        const char* name;
        std::function<void(std::vector<unsigned char>&)> spoil;
    };
    const std::vector<Case> cases = {
        {"N1 count 200", [](auto& b) { b[0] = 200; }},
        {"order 500", [&](auto& b) { b[order] = 500 & 0xff, b[order + 1] = 500 >> 8; }},
        {"element count one off", [&](auto& b) { b[count] = 90; }},
        {"cut after the covariance", [&](auto& b) { b.resize(xSize); }},
        {"N1 set lacks a listed slot", [](auto& b) { b[9] = 1u << 3; }},
        {"IF list out of order", [](auto& b) { std::swap(b[7], b[8]); }},
        {"x size differs", [&](auto& b) { b[xSize] = 12; }},
        {"velocity flag 2", [](auto& b) { b[b.size() - 8] = 2; }},
        {"flags disagree with the order", [](auto& b) { b[b.size() - 4] = 1; }},
    };
    for (const Case& c : cases) {
        // Every case spoils a fresh copy of the good bytes, while the filter itself is kept from
        // case to case. A refused read that had changed part of the state would show in the
        // comparison right after it.
        auto bad = good;
        c.spoil(bad);
        std::FILE* f = std::tmpfile();
        std::fwrite(bad.data(), 1, bad.size(), f);
        std::rewind(f);
        EXPECT_FALSE(kf.Read(f)) << c.name;
        std::fclose(f);
        EXPECT_EQ(Bytes(kf), good) << c.name;
    }
}

TEST_F(KfStatePppTest, CopyResizesAndScalesDefaultToOne) {
    KalmanFilterPpp kf(&ws);
    BuildKnownState(kf);
    // A new state on the same arena starts with the five-state block alone, so CopyFrom has to
    // grow it.
    KfStatePpp small(&ws.filter.arena);
    ASSERT_EQ(small.P.n, 5);
    small.CopyFrom(kf);
    EXPECT_EQ(small.P.n, 13);
    EXPECT_EQ(Bytes(small), Bytes(kf));
    // Scales are looked up per list. Slot 10 has a scale of 1.125 as N1 state 1, but asking for
    // its N2 scale finds no state and yields 1.
    EXPECT_EQ(kf.GetN2Scale(10), 1.0);  // 10 has an N1 state only
    EXPECT_EQ(kf.GetN1Scale(10), 1.0 + 1 / 8.0);
    EXPECT_EQ(kf.GetN2Scale(3), 1.0 + 2 / 8.0);
}

TEST_F(KfStatePppTest, NewStatesTakeTheirFrequencyScales) {
    KalmanFilterPpp kf(&ws);
    kf.Reset(kPppResetAll);
    // Channels are indexed by slot minus 64. This one is set before the states are added because
    // the scale is stored with the state on entry; channel -7 gives 1598.0625 MHz and a ratio of
    // about 0.98583.
    ws.filter.glonassChannels.channel[70 - 64] = -7;
    // The lists are filled in the order N2, IF, N1, yet the states come out as N1, N2, IF. Later
    // insertions thus push earlier states up.
    AddStates(kf, 1, {4, 70});
    AddStates(kf, 2, {70});
    AddStates(kf, 0, {70});
    const double ratio = 1575.42 / (1602.0 - 7 * 0.5625);
    EXPECT_NEAR(kf.GetN2Scale(70), 9.0 / 7.0 * ratio, 1e-15);
    EXPECT_NEAR(kf.GetIfScale(70), 9.0 / 7.0 * ratio, 1e-15);
    EXPECT_NEAR(kf.GetN1Scale(70), ratio, 1e-15);
    EXPECT_EQ(kf.GetN2Scale(4), 77.0 / 60.0);
    // The state order is N1, N2, IF, then the Pos/Clock block.
    EXPECT_EQ(kf.StateIndexOf(0, 70), 0);
    EXPECT_EQ(kf.StateIndexOf(1, 4), 1);
    EXPECT_EQ(kf.StateIndexOf(1, 70), 2);
    EXPECT_EQ(kf.StateIndexOf(2, 70), 3);
    EXPECT_EQ(kf.PosIndex(), 5);
    EXPECT_NE(trace.find("\n[+N2 : 71]"), std::string::npos);
}

TEST_F(KfStatePppTest, KeepPositionOnlyKeepsTheFiveStateLayout) {
    KalmanFilterPpp kf(&ws);
    BuildKnownState(kf);
    // Position and its covariance are saved first because the indices move: x is state 6 before
    // the call and state 1 after it.
    const int p = kf.PosIndex();
    double pos[3], cov[3][3];
    for (int i = 0; i < 3; ++i) {
        pos[i] = kf.x[U(p + i)];
        for (int j = 0; j < 3; ++j) cov[i][j] = kf.P.Get(U(p + i), U(p + j));
    }
    // Drops the five ambiguities and keeps the velocity block, leaving 5 + 3 states. Only position
    // survives with its covariance; the others are set to zero with a variance of 1e6 and no
    // correlations.
    kf.KeepPositionOnly();
    ASSERT_EQ(kf.P.n, 8);
    EXPECT_EQ(kf.AmbiguityCount(), 0);
    EXPECT_EQ(kf.posVelocity, 1);
    EXPECT_EQ(kf.PosIndex(), 1);
    for (int i = 0; i < 8; ++i)
        for (int j = 0; j <= i; ++j) {
            const bool position = i >= 1 && i <= 3 && j >= 1 && j <= 3;
            const double want = position ? cov[i - 1][j - 1] : i == j ? 1e6 : 0.0;
            EXPECT_EQ(kf.P.Get(U(i), U(j)), want) << i << "," << j;
        }
    for (int i = 0; i < 8; ++i) EXPECT_EQ(kf.x[U(i)], i >= 1 && i <= 3 ? pos[i - 1] : 0.0);
    // Later operations address the same layout.
    kf.SetPosClock(1.0, 2.0, 3.0, 4.0, 4.0, 4.0, 5.0, 6.0);
    // Position comes from the first three arguments and the common state from the eighth, all
    // given in metres and stored in cycles.
    EXPECT_NEAR(kf.x[1] * kLambda1, 1.0, 1e-12);
    EXPECT_NEAR(kf.x[0] * kLambda1, 6.0, 1e-12);
    AddStates(kf, 0, {8});
    EXPECT_EQ(kf.PosIndex(), 2);
}

}  // namespace

namespace {

TEST_F(KfStatePppTest, RemovingSatellitesAndReversingVelocity) {
    KalmanFilterPpp kf(&ws);
    BuildKnownState(kf);
    const double clockVar = 5.0;
    kf.AddClockVelocity(clockVar, 0.75);
    const int n = kf.P.n;  // 14: velocity at 10..12, clock velocity 13
    // One covariance between a velocity and another state, one inside the velocity block and one
    // for the clock velocity, read before the reversal so that their signs can be compared.
    const double cross = kf.P.Get(11, 4), inner = kf.P.Get(12, 10), clockCross = kf.P.Get(13, 2);
    // Reversal negates the velocity states, so a covariance changes sign when just one of its two
    // states is a velocity. Variances stay as they are.
    kf.ReverseVelocity();
    EXPECT_EQ(kf.x[11], -(100.0 * 11 + 0.25));
    EXPECT_EQ(kf.x[13], -0.75);
    EXPECT_EQ(kf.P.Get(11, 4), -cross);
    EXPECT_EQ(kf.P.Get(12, 10), inner);  // within the block: both signs turn
    EXPECT_EQ(kf.P.Get(13, 2), -clockCross);
    EXPECT_EQ(kf.P.Get(13, 13), clockVar);
    // a names N1 states (3) and IF states (5); b names N2 states (10 has
    // none) and IF states.
    SvSet a{}, b{};
    a.Set(3), a.Set(5), b.Set(10);
    // Two states go, N1 of slot 3 and IF of slot 5. Slot 10 in b removes nothing, since its only
    // state is in N1, which b does not address.
    EXPECT_EQ(kf.RemoveSvs(a, b), 2);
    EXPECT_EQ(kf.n1Count, 1);  // 10 keeps its N1 state
    EXPECT_EQ(kf.n2Count, 1);  // 3 keeps its N2 state
    EXPECT_EQ(kf.ifCount, 1);
    EXPECT_EQ(kf.P.n, n - 2);
}

}  // namespace

}  // namespace ppp_kf_state_ppp_tests
