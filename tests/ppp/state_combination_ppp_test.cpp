// Combination of two PPP states of one epoch, checked against values worked
// by hand and a dense information-form fusion written here.

#include "ppp/state_combination_ppp.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "filter/filter_fixture.h"
#include "ppp/ppp_fixture.h"
#include "ppp/ppp_processor.h"
#include "support/test_support.h"

namespace ppp_state_combination_ppp_tests {

namespace {

std::uint16_t U(int i) { return static_cast<std::uint16_t>(i); }

// f_L1 · 1 ms.
constexpr double kMsCycles = 1575420.0;

struct Layout {
    std::vector<int> n1, n2, iF;
    int posVelocity = 0;
    int clockVelocity = 0;
    int Size() const {
        return static_cast<int>(n1.size() + n2.size() + iF.size()) + 5 + 3 * posVelocity + clockVelocity;
    }
};

// A state of the layout (lists given in slot order) with values x and a
// diagonal covariance var; scales 1 + slot / 100 on the ambiguities.
void Build(KfStatePpp& s, const Layout& L, const std::vector<double>& x, const std::vector<double>& var) {
    const int n = L.Size();
    ASSERT_EQ(static_cast<int>(x.size()), n);
    ASSERT_EQ(static_cast<int>(var.size()), n);
    std::uint8_t* lists[3] = {s.n1Slots, s.n2Slots, s.ifSlots};
    std::uint8_t* counts[3] = {&s.n1Count, &s.n2Count, &s.ifCount};
    SvSet* sets[3] = {&s.n1Set, &s.n2Set, &s.ifSet};
    const std::vector<int>* given[3] = {&L.n1, &L.n2, &L.iF};
    s.P.Resize(U(n));
    s.P.data.Fill(0.0);
    s.x.SetSize(U(n));
    s.scales.SetSize(U(n));
    s.scales.Fill(1.0);
    s.epochCorrection.SetSize(U(n));
    s.epochCorrection.Fill(0.0);
    int k = 0;
    for (int l = 0; l < 3; ++l) {
        sets[l]->Clear();
        *counts[l] = static_cast<std::uint8_t>(given[l]->size());
        for (std::size_t e = 0; e < given[l]->size(); ++e) {
            const int slot = (*given[l])[e];
            lists[l][e] = static_cast<std::uint8_t>(slot);
            sets[l]->Set(U(slot));
            s.scales[U(k++)] = 1.0 + slot / 100.0;
        }
    }
    for (int i = 0; i < n; ++i) {
        s.x[U(i)] = x[static_cast<std::size_t>(i)];
        *s.P.At(U(i), U(i)) = var[static_cast<std::size_t>(i)];
    }
    s.posVelocity = L.posVelocity;
    s.clockVelocity = L.clockVelocity;
}

std::vector<double> Values(const ArenaVector& v) { return {v.begin, v.end}; }

// Fusion of two independent scalars in information form.
double Mean(double a, double va, double b, double vb) { return (a / va + b / vb) / (1.0 / va + 1.0 / vb); }

class PppStateCombination : public PppTest {
protected:
    int Combine(KfStatePpp& A, KfStatePpp& B, KfStatePpp& T, int direction = 0) {
        flags = direction;
        return InitializeStatePpp(A, B, T, &statistic, &count, &flags, &distance, options);
    }
    PppCombinationOptions options;
    double statistic = -1.0, distance = -1.0;
    int count = -1, flags = -1;
};

// Layout of one IF ambiguity (slot 5 in A, 7 in B: nothing in common) and
// the Pos/Clock block; B's clock is A's plus the table's difference.
TEST_F(PppStateCombination, ClocksMoreThanHalfAMillisecondApartAreStepped) {
    struct Case {
        double difference;
        double step;  // the millisecond B's clock takes
    };
    for (const Case c : {Case{787710.0, 0.0}, Case{787711.0, -kMsCycles}, Case{-787710.0, 0.0},
                         Case{-787711.0, kMsCycles}}) {
        SCOPED_TRACE(c.difference);
        KfStatePpp A, B, T;
        const double cA = 100.0, cB = cA + c.difference, ambB = 40.0;
        Build(A, {{}, {}, {5}}, {20.0, 0.0, 1.0, 2.0, 3.0, cA}, std::vector<double>(6, 4.0));
        Build(B, {{}, {}, {7}}, {ambB, 0.0, 1.0, 2.0, 3.0, cB}, std::vector<double>(6, 4.0));
        ASSERT_EQ(Combine(A, B, T), 0);
        EXPECT_EQ(B.x[5], cB + c.step);
        EXPECT_EQ(B.x[0], ambB - c.step);
        ASSERT_EQ(T.P.n, 7);
        EXPECT_NEAR(T.x[6], Mean(cA, 4.0, cB + c.step, 4.0), 1e-6);
        // Each ambiguity keeps its one owner's value.
        EXPECT_NEAR(T.x[0], 20.0, 1e-9);
        EXPECT_NEAR(T.x[1], ambB - c.step, 1e-6);
    }
}

// Shared: N1 of slot 2, IF of slots 9 and 12, each B value off by its own
// offset; the IF of the lowest shared slot sets the common offset.
TEST_F(PppStateCombination, CommonOffsetIsReadOffTheLowestSharedIfAmbiguity) {
    KfStatePpp A, B, T;
    const Layout L{{2}, {}, {9, 12}};
    const double dN1 = 50.0, d9 = 7.0, d12 = -3.0, cA = 10.0, cB = 11.5;
    Build(A, L, {10.0, 20.0, 30.0, 0.0, 1.0, 2.0, 3.0, cA}, std::vector<double>(8, 1.0));
    Build(B, L, {10.0 + dN1, 20.0 + d9, 30.0 + d12, 0.0, 1.0, 2.0, 3.0, cB}, std::vector<double>(8, 1.0));
    ASSERT_EQ(Combine(A, B, T), 0);
    EXPECT_EQ(B.x[0], 10.0 + dN1 - d9);
    EXPECT_EQ(B.x[1], 20.0);
    EXPECT_EQ(B.x[2], 30.0 + d12 - d9);
    EXPECT_EQ(B.x[7], cB + d9);
    EXPECT_NEAR(T.x[1], 20.0, 1e-9);
    EXPECT_EQ(count, 0);  // one N1 entry; the guard leaves its pass count

    // Without a shared IF ambiguity the N1 one sets the offset.
    KfStatePpp A2, B2, T2;
    Build(A2, {{2}, {}, {9}}, {10.0, 20.0, 0.0, 1.0, 2.0, 3.0, cA}, std::vector<double>(7, 1.0));
    Build(B2, {{2}, {}, {12}}, {10.0 + dN1, 20.0, 0.0, 1.0, 2.0, 3.0, cB}, std::vector<double>(7, 1.0));
    ASSERT_EQ(Combine(A2, B2, T2), 0);
    EXPECT_EQ(B2.x[0], 10.0);
    EXPECT_EQ(B2.x[1], 20.0 - dN1);
    EXPECT_EQ(B2.x[6], cB + dN1);
}

TEST_F(PppStateCombination, WithoutASharedAmbiguityTheOffsetsStay) {
    KfStatePpp A, B, T;
    Build(A, {{3}, {}, {4}}, {11.0, 21.0, 0.0, 1.0, 2.0, 3.0, 50.0}, std::vector<double>(7, 2.0));
    Build(B, {{}, {6}, {8}}, {-12.0, 33.0, 0.0, 1.0, 2.0, 3.0, 58.0}, std::vector<double>(7, 2.0));
    ASSERT_EQ(Combine(A, B, T), 0);
    EXPECT_EQ(Values(B.x), (std::vector<double>{-12.0, 33.0, 0.0, 1.0, 2.0, 3.0, 58.0}));
    // N1 3, N2 6, IF 4 and 8, then Pos/Clock.
    ASSERT_EQ(T.P.n, 9);
    const double want[4] = {11.0, -12.0, 21.0, 33.0};
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(T.x[U(i)], want[i], 1e-9) << i;
    EXPECT_NEAR(T.x[8], 54.0, 1e-9);
    EXPECT_EQ(T.n1Count, 1);
    EXPECT_EQ(T.n2Slots[0], 6);
    EXPECT_EQ(T.ifSet.Count(), 2);
    EXPECT_DOUBLE_EQ(T.scales[1], 1.06);
    EXPECT_DOUBLE_EQ(T.scales[3], 1.08);
    EXPECT_EQ(T.scales[8], 1.0);
}

TEST_F(PppStateCombination, DumpsGoToTheDebugLogOnlyWithDebugOutput) {
    std::FILE* f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    options.debugLog = f;
    std::string text[2];
    for (const bool debug : {false, true}) {
        options.debugOutput = debug;
        KfStatePpp A, B, T;
        Build(A, {{}, {}, {4}}, {1.0, 0.0, 2.0, 3.0, 4.0, 5.0}, std::vector<double>(6, 1.0));
        Build(B, {{}, {}, {8}}, {6.0, 0.0, 2.0, 3.0, 4.0, 5.0}, std::vector<double>(6, 1.0));
        ASSERT_EQ(Combine(A, B, T), 0);
        std::fflush(f);
        std::rewind(f);
        char buffer[4096] = {};
        text[debug] = std::string(buffer, std::fread(buffer, 1, sizeof buffer - 1, f));
    }
    std::fclose(f);
    EXPECT_TRUE(text[0].empty());
    const std::string before = "\nbefore initializeState\n 6.000 0.000 2.000 3.000 4.000 5.000\n"
                               " 1.000 0.000 2.000 3.000 4.000 5.000\nbefore initializeState\n";
    const std::string copies = "\n6 6 6, 6\n 6.000 0.000 2.000 3.000 4.000 5.000\n 1.000 0.000 2.000 3.000 4.000 5.000";
    // After the alignment: sizes, then x, y, z and the clock from index 3.
    const std::string aligned = "\n7 7 7, 7, 7,\n3 2.000, 3.000, 4.000, 5.000,\n3 2.000, 3.000, 4.000, 5.000,";
    const std::string copiesAligned = "\n7 7 7, 7\n 1.000 6.000 0.000 2.000 3.000 4.000 5.000\n"
                                      " 1.000 6.000 0.000 2.000 3.000 4.000 5.000";
    const std::string fused = "\n7 3 2.000, 3.000, 4.000, 5.000,\n 1.000 6.000 0.000 2.000 3.000 4.000 5.000";
    EXPECT_EQ(text[1], before + copies + aligned + copiesAligned + fused);
}

// Estimated GLONASS biases: B's GLONASS IF ambiguities (slots 70, 72) carry
// a further offset e against the GPS ones (slot 2); only then is it removed.
TEST_F(PppStateCombination, GlonassOffsetIsRemovedOnlyWhenEstimated) {
    const double d = 4.0, e = 9.0;
    for (const bool estimated : {false, true}) {
        SCOPED_TRACE(estimated);
        KfStatePpp A, B, T;
        const Layout L{{}, {}, {2, 70, 72}};
        Build(A, L, {1.0, 2.0, 3.0, 0.0, 0.0, 0.0, 0.0, 0.0}, std::vector<double>(8, 1.0));
        Build(B, L, {1.0 + d, 2.0 + d + e, 3.0 + d + e, 0.0, 0.0, 0.0, 0.0, 0.0}, std::vector<double>(8, 1.0));
        options.estimateGlonassBiases = estimated;
        ASSERT_EQ(Combine(A, B, T), 0);
        const double left = estimated ? 0.0 : e;
        EXPECT_EQ(Values(B.x), (std::vector<double>{1.0, 2.0 + left, 3.0 + left, 0.0, 0.0, 0.0, 0.0, d}));
    }
}

// A: IF 4 and 6 with Pos velocity; B: IF 6 and 8 with the clock velocity.
TEST_F(PppStateCombination, AlignmentGivesEachSideTheOthersStates) {
    struct Case {
        double gap;  // B's IF 6 minus A's
        bool inflated;
    };
    for (const Case c : {Case{30.0, false}, Case{-30.0, false}, Case{40.5, true}}) {
        SCOPED_TRACE(c.gap);
        KfStatePpp A, B;
        Build(A, {{}, {}, {4, 6}, 1, 0}, {4.0, 6.0, 0.0, 1.0, 2.0, 3.0, 5.0, 0.1, 0.2, 0.3},
              {2.0, 3.0, 1.0, 1.0, 1.0, 1.0, 1.0, 0.5, 0.6, 0.7});
        Build(B, {{}, {}, {6, 8}, 0, 1}, {6.0 + c.gap, 8.0, 0.0, 1.0, 2.0, 3.0, 5.0, 0.01},
              {5.0, 7.0, 1.0, 1.0, 1.0, 1.0, 1.0, 0.9});
        PppUnionLayout T;
        T.count[2] = 3;
        for (int k = 0; k < 3; ++k) {
            T.slots[2][k] = static_cast<std::uint8_t>(4 + 2 * k);
            T.sets[2].Set(U(4 + 2 * k));
        }
        FusionCopies copies(A.P, A.x, B.P, B.x);
        const int n = AlignStatesPpp(A, B, T, copies.PA, copies.PB, copies.xA, copies.xB, options);
        ASSERT_EQ(n, 12);
        ASSERT_TRUE(copies.HaveOrder(12));
        EXPECT_EQ(T.posVelocity, 1);
        EXPECT_EQ(T.clockVelocity, 1);
        const ArenaSymMatrix &PA = copies.PA, &PB = copies.PB;
        // Slot 4 into B, slot 8 into A, with 100 times the owner's variance.
        EXPECT_EQ(copies.xB[0], 4.0);
        EXPECT_EQ(PB.Get(0, 0), 200.0);
        EXPECT_EQ(copies.xA[2], 8.0);
        EXPECT_EQ(PA.Get(2, 2), 700.0);
        // The velocity blocks the other side lacks.
        const double velocity[3] = {0.1, 0.2, 0.3}, velocityVar[3] = {50.0, 60.0, 70.0};
        for (int k = 0; k < 3; ++k) {
            EXPECT_EQ(copies.xB[U(8 + k)], velocity[k]);
            EXPECT_DOUBLE_EQ(PB.Get(U(8 + k), U(8 + k)), velocityVar[k]);
        }
        EXPECT_EQ(copies.xA[11], 0.01);
        EXPECT_DOUBLE_EQ(PA.Get(11, 11), 90.0);
        // Slot 6: beyond 30 cycles the excess, ×100, is shared by the weights.
        const double w = 5.0 / (5.0 + 3.0), excess = c.inflated ? std::fabs(c.gap) - 30.0 : 0.0;
        EXPECT_DOUBLE_EQ(PB.Get(1, 1), 5.0 + excess * w * 100.0);
        EXPECT_DOUBLE_EQ(PA.Get(1, 1), 3.0 + excess * (1.0 - w) * 100.0);
    }
}

TEST_F(PppStateCombination, AOneSidedSatelliteKeepsItsOwnersEstimate) {
    KfStatePpp A, B, T;
    Build(A, {{}, {}, {4, 6}}, {4.0, 6.0, 0.0, 1.0, 2.0, 3.0, 5.0}, std::vector<double>(7, 2.0));
    Build(B, {{}, {}, {6, 8}}, {6.0, 8.5, 0.0, 1.0, 2.0, 3.0, 5.0}, {2.0, 3.0, 2.0, 2.0, 2.0, 2.0, 2.0});
    ASSERT_EQ(Combine(A, B, T), 0);
    ASSERT_EQ(T.P.n, 8);
    EXPECT_NEAR(T.x[0], 4.0, 1e-12);
    EXPECT_NEAR(T.x[2], 8.5, 1e-12);
    // Own variance fused with 100 times itself.
    EXPECT_NEAR(T.P.Get(2, 2), 3.0 * 300.0 / 303.0, 1e-9);
    EXPECT_NEAR(T.P.Get(0, 0), 2.0 * 200.0 / 202.0, 1e-9);
}

// Six states on both sides (IF 11 and the Pos/Clock block), full
// covariances; B's ambiguity and clock carry a common offset against A's.
TEST_F(PppStateCombination, SixStatePairFusesToTheInformationWeightedMean) {
    std::mt19937 rng(71);
    const Dense PA = RandomSpd(6, rng), PB = RandomSpd(6, rng);
    const std::vector<double> xA = {12.25, 0.5, 4.0, -3.0, 2.0, 7.0};
    const double offset = 2.75;
    const std::vector<double> xB = {12.25 + offset, 0.25, 4.5, -2.0, 1.0, 6.5};
    KfStatePpp A, B, T;
    const Layout L{{}, {}, {11}};
    Build(A, L, xA, std::vector<double>(6, 1.0));
    Build(B, L, xB, std::vector<double>(6, 1.0));
    for (int i = 0; i < 6; ++i)
        for (int j = 0; j <= i; ++j) {
            *A.P.At(U(i), U(j)) = static_cast<double>(PA(i, j));
            *B.P.At(U(i), U(j)) = static_cast<double>(PB(i, j));
        }

    // B without the offset: A's ambiguity, the offset moved into the clock.
    // Then x = (PA⁻¹ + PB⁻¹)⁻¹ (PA⁻¹ xA + PB⁻¹ xB).
    std::vector<long double> b(xB.begin(), xB.end());
    const long double d = b[0] - xA[0];
    b[0] -= d;
    b[5] += d;
    const Dense IA = GaussJordanInverse(PA), IB = GaussJordanInverse(PB);
    Dense S(6, 6);
    for (std::size_t i = 0; i < 36; ++i) S.v[i] = IA.v[i] + IB.v[i];
    const Dense P = GaussJordanInverse(S);
    std::vector<long double> y(6, 0.0L), want(6, 0.0L);
    for (int i = 0; i < 6; ++i)
        for (int j = 0; j < 6; ++j) y[i] += IA(i, j) * xA[j] + IB(i, j) * b[j];
    for (int i = 0; i < 6; ++i)
        for (int j = 0; j < 6; ++j) want[i] += P(i, j) * y[j];
    Dense sum(6, 6);
    for (std::size_t i = 0; i < 36; ++i) sum.v[i] = PA.v[i] + PB.v[i];
    const Dense Q = GaussJordanInverse(sum);
    long double chi2 = 0.0L;
    for (int i = 0; i < 6; ++i)
        for (int j = 0; j < 6; ++j) chi2 += (b[i] - xA[i]) * Q(i, j) * (b[j] - xA[j]);
    const double dx = static_cast<double>(b[2] - xA[2]), dy = static_cast<double>(b[3] - xA[3]),
                 dz = static_cast<double>(b[4] - xA[4]);

    KfStatePpp Bcopy;
    Bcopy.CopyFrom(B);
    ASSERT_EQ(Combine(A, B, T), 0);
    EXPECT_EQ(flags, 0);
    ASSERT_EQ(T.P.n, 6);
    for (int i = 0; i < 6; ++i) {
        EXPECT_NEAR(T.x[U(i)], static_cast<double>(want[i]), 1e-9) << i;
        for (int j = 0; j <= i; ++j) EXPECT_NEAR(T.P.Get(U(i), U(j)), static_cast<double>(P(i, j)), 1e-9) << i << j;
    }
    EXPECT_NEAR(statistic, static_cast<double>(chi2), 1e-9);
    EXPECT_NEAR(distance, kLambda1 * std::sqrt(dx * dx + dy * dy + dz * dz), 1e-12);
    EXPECT_EQ(T.ifSlots[0], 11);
    EXPECT_DOUBLE_EQ(T.scales[0], 1.11);

    // The target may be the first state itself.
    KfStatePpp A2;
    Build(A2, L, xA, std::vector<double>(6, 1.0));
    A2.P.data.Fill(0.0);
    for (int i = 0; i < 6; ++i)
        for (int j = 0; j <= i; ++j) *A2.P.At(U(i), U(j)) = static_cast<double>(PA(i, j));
    ASSERT_EQ(Combine(A2, Bcopy, A2), 0);
    EXPECT_EQ(Values(A2.x), Values(T.x));
    EXPECT_EQ(A2.ifSlots[0], 11);
}

// States reduced to their position keep the five-state block, so they
// still fuse; the direction flag reverses B's velocities.
TEST_F(PppStateCombination, TwoReducedStatesFuse) {
    KfStatePpp A, B, T;
    Build(A, {{3}, {}, {5, 9}, 1, 0}, {1.0, 2.0, 3.0, 9.0, 100.0, 200.0, 300.0, 8.0, 0.4, 0.5, 0.6},
          {1.0, 1.0, 1.0, 1.0, 4.0, 4.0, 4.0, 1.0, 1.0, 1.0, 1.0});
    Build(B, {{}, {}, {9}, 0, 1}, {7.0, -9.0, 102.0, 201.0, 297.0, 70.0, 0.2},
          {1.0, 1.0, 1.0, 2.0, 4.0, 1.0, 1.0});
    *A.P.At(6, 5) = 1.5;
    A.KeepPositionOnly();
    B.KeepPositionOnly();
    ASSERT_EQ(A.P.n, 8);
    ASSERT_EQ(B.P.n, 6);
    ASSERT_EQ(Combine(A, B, T, 1), 0);
    ASSERT_EQ(T.P.n, 9);
    EXPECT_EQ(T.AmbiguityCount(), 0);
    EXPECT_EQ(T.posVelocity, 1);
    EXPECT_EQ(T.clockVelocity, 1);
    // y and z of A correlated: x alone, the y-z pair solved in the test.
    EXPECT_NEAR(T.x[1], Mean(100.0, 4.0, 102.0, 1.0), 1e-9);
    const double a = 4.0, c = 1.5;  // A's y-z block [[a, c], [c, a]]
    const double det = a * a - c * c;
    const double ia[2][2] = {{a / det, -c / det}, {-c / det, a / det}};
    const double ib[2] = {1.0 / 2.0, 1.0 / 4.0};
    const double s00 = ia[0][0] + ib[0], s01 = ia[0][1], s11 = ia[1][1] + ib[1];
    const double r0 = ia[0][0] * 200.0 + ia[0][1] * 300.0 + ib[0] * 201.0;
    const double r1 = ia[1][0] * 200.0 + ia[1][1] * 300.0 + ib[1] * 297.0;
    const double sd = s00 * s11 - s01 * s01;
    EXPECT_NEAR(T.x[2], (s11 * r0 - s01 * r1) / sd, 1e-9);
    EXPECT_NEAR(T.x[3], (s00 * r1 - s01 * r0) / sd, 1e-9);
    EXPECT_NEAR(distance, kLambda1 * std::sqrt(4.0 + 1.0 + 9.0), 1e-12);
}

TEST_F(PppStateCombination, StatesThatCannotBeCombinedLeaveTheTargetAlone) {
    KfStatePpp T;
    Build(T, {{}, {}, {1}}, {1.0, 2.0, 3.0, 4.0, 5.0, 6.0}, std::vector<double>(6, 1.0));
    const auto before = Bytes(T);
    {
        // A vector that does not match its lists.
        KfStatePpp A, B;
        Build(A, {{}, {}, {4}}, {1.0, 0.0, 0.0, 0.0, 0.0, 0.0}, std::vector<double>(6, 1.0));
        Build(B, {{}, {}, {4}}, {1.0, 0.0, 0.0, 0.0, 0.0, 0.0}, std::vector<double>(6, 1.0));
        B.x.SetSize(5);
        EXPECT_EQ(Combine(A, B, T, 1), -1);
        EXPECT_EQ(flags, 4);
    }
    {
        // Together they hold more IF ambiguities than a list takes.
        std::vector<int> low, high;
        for (int s = 0; s < 20; ++s) low.push_back(s);
        for (int s = 20; s < 40; ++s) high.push_back(s);
        KfStatePpp A, B;
        Build(A, {{}, {}, low}, std::vector<double>(25, 0.0), std::vector<double>(25, 1.0));
        Build(B, {{}, {}, high}, std::vector<double>(25, 0.0), std::vector<double>(25, 1.0));
        EXPECT_EQ(Combine(A, B, T), -1);
        EXPECT_EQ(flags, 4);
    }
    EXPECT_EQ(Bytes(T), before);
}

// The engine combines with its run's guard values and switches.
TEST(PppStateCombinationEngine, OptionsAreTheRunValues) {
    testsupport::ScratchDir ini, work;
    testsupport::DiagCapture quiet;
    PppEngine engine(EngineFolders{ini.Path(), work.Path()});
    engine.settings.passes.guardThreshold = 12.5;
    engine.settings.passes.guardMaxIterations = 7.0;
    engine.settings.passes.outputGuard = true;
    engine.settings.solver.estimateGlonassBiases = 1;
    PppCombinationOptions o = engine.CombinationOptions();
    EXPECT_EQ(o.guardThreshold, 12.5);
    EXPECT_EQ(o.guardMaxIterations, 7);
    EXPECT_TRUE(o.outputGuard);
    EXPECT_TRUE(o.estimateGlonassBiases);
    EXPECT_EQ(o.trace, &TraceLogPpp);
    // A limit no int holds reads as out of range, which the guard replaces.
    engine.settings.passes.guardMaxIterations = std::numeric_limits<double>::quiet_NaN();
    EXPECT_LT(engine.CombinationOptions().guardMaxIterations, 0);
    engine.settings.passes.guardMaxIterations = 1e300;
    EXPECT_LT(engine.CombinationOptions().guardMaxIterations, 0);
}

}  // namespace

}  // namespace ppp_state_combination_ppp_tests
