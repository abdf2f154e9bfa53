#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "filter/kf_state.h"
#include "rtk/ambiguity_init.h"
#include "rtk/ambiguity_state_fixture.h"

namespace rtk_ambiguity_init_tests {

// Carrying fixed ambiguities between two states of one epoch.  States are
// built from chosen single-difference ambiguities (unscaled, cycles) near
// integers; the other state's fixes are made by holding its floats at the
// integers, and every expectation is the integer arithmetic or a dense
// conditional written here.

namespace {

using namespace ambiguitytest;

class AmbiguityInitTest : public TracedFilterTest {};

// T floats GPS 2, 5, 9, 12 against O, which fixed 2, 5, 9 at the true
// integers (reference 2).  T's float offsets from the truth decide.
TEST_F(AmbiguityInitTest, FloatsConsistentWithTheOtherFixesAreHeldTheRestLoseTheirState) {
    const double truth[4] = {-7, 12, 3, 40};
    const int slots[4] = {2, 5, 9, 12};
    struct Case {
        double offset5;  // T's float error of 5 relative to that of 2 (cycles)
        double threshold;
        bool held;
    } cases[] = {
        {0.3, 0.5, true},
        {0.5, 0.5, false},  // exactly the threshold: removed
        {0.4999, 0.5, true},
        {-2.0, 10.0, true},
        {1.0, 0.5, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.offset5);
        KfState T, O;
        // Offsets are exact in binary so that the difference equals the
        // threshold exactly where the table says so.
        const double off[4] = {0.125, 0.125 + c.offset5, 0.0625, -0.25};
        std::vector<Amb> tl1;
        for (int k = 0; k < 4; ++k) tl1.push_back({slots[k], truth[k] + off[k]});
        MakeState(T, tl1, {}, 7);
        MakeState(O, {{2, truth[0] + 0.2}, {5, truth[1] - 0.1}, {9, truth[2] + 0.3}}, {}, 8);
        Fix(O, {{2, truth[0]}, {5, truth[1]}, {9, truth[2]}}, {}, 2, -1);
        ASSERT_EQ(O.refGpsL1, 2);
        AmbiguityBasis fixedAS;
        fixedAS.CopyFrom(O.basis);
        int flag = 0;
        InitializeAmbiguities(T, &O, &flag, kSigma, c.threshold, &fixedAS);

        EXPECT_EQ(T.refGpsL1, 2);
        EXPECT_TRUE(T.fixedL1.Test(9));
        EXPECT_EQ(T.GetFixedL1(9), truth[2] - truth[0]);
        EXPECT_TRUE(T.n1Set.Test(12)) << "not fixed in O: stays float";
        if (c.held) {
            EXPECT_TRUE(T.fixedL1.Test(5));
            EXPECT_EQ(T.GetFixedL1(5), truth[1] - truth[0]);
        } else {
            EXPECT_FALSE(T.fixedL1.Test(5) || T.n1Set.Test(5));
            for (int p = 0; p < T.n1Count; ++p) EXPECT_NE(T.n1Slots[p], 5);
        }
        EXPECT_EQ(T.x.size(), T.P.n);
        EXPECT_EQ(T.x.size(), T.n1Set.Count() + T.n2Set.Count() + 4);
        EXPECT_TRUE(T.InvariantsHold());
    }
}

// Implied values of GPS L2 (in L1 cycles, 154/120) and GLONASS (each
// state's own scale): held exactly at the other state's integers.
TEST_F(AmbiguityInitTest, ImpliedValuesUseTheL2RatioAndTheTargetsScales) {
    KfState T, O;
    // GLONASS: T's reference candidate is the highest slot (80).
    MakeState(T, {{66, 5.1}, {72, -3.05}, {80, 11.2}}, {{4, 21.1}, {8, -6.95}}, 3);
    MakeState(O, {{66, 5.0}, {72, -3.3}, {80, 10.8}}, {{4, 20.7}, {8, -7.2}}, 4);
    Fix(O, {{66, 5}, {72, -3}, {80, 11}}, {{4, 21}, {8, -7}}, 80, 4);
    ASSERT_EQ(O.refGlnL1, 80);
    ASSERT_EQ(O.refGpsL2, 4);
    AmbiguityBasis fixedAS;
    fixedAS.CopyFrom(O.basis);
    InitializeAmbiguities(T, &O, nullptr, kSigma, 1.0, &fixedAS);
    EXPECT_EQ(T.refGlnL1, 80);
    EXPECT_EQ(T.refGpsL2, 4);
    EXPECT_EQ(T.GetFixedL1(66), 5.0 - 11.0);
    EXPECT_EQ(T.GetFixedL1(72), -3.0 - 11.0);
    EXPECT_EQ(T.GetFixedL2(8), -7.0 - 21.0);
    EXPECT_NEAR(T.ddScale[U(0)], ScaleOf(0, 66), 1e-15);
    EXPECT_TRUE(T.InvariantsHold());
}

// Which satellite anchors a group after the agreement, for both states.
TEST_F(AmbiguityInitTest, ReferenceAgreementRules) {
    struct Case {
        const char* name;
        std::vector<Amb> tFloats;    // T's L1 floats (GPS)
        std::vector<Amb> tFix;       // fixed in T first (empty: none)
        int tRef;
        std::vector<Amb> oFloats;
        std::vector<Amb> oFix;
        int oRef;
        int expectT;
        int expectO;
    } cases[] = {
        // O's reference is among the common satellites: T takes it.
        {"other's", {{3, 1.1}, {6, 2.2}, {9, 2.9}}, {}, -1, {{3, 1}, {6, 2}, {9, 3}}, {{3, 1}, {6, 2}, {9, 3}}, 6, 6, 6},
        // T has fixes and its reference is common, O's is not: O takes T's.
        {"target's", {{3, 1.1}, {6, 2.2}, {9, 2.9}, {11, 4.1}}, {{3, 1}, {6, 2}, {9, 3}}, 3,
         {{3, 1}, {6, 2}, {11, 4}}, {{3, 1}, {6, 2}, {11, 4}}, 11, 3, 3},
        // Neither reference is common: the lowest common GPS slot.
        {"lowest", {{3, 1.1}, {6, 2.2}, {9, 2.9}, {11, 4.1}}, {{3, 1}, {6, 2}, {9, 3}}, 9,
         {{3, 1}, {6, 2}, {11, 4}}, {{3, 1}, {6, 2}, {11, 4}}, 11, 3, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KfState T, O;
        MakeState(T, c.tFloats, {}, 21);
        if (!c.tFix.empty()) Fix(T, c.tFix, {}, c.tRef, -1);
        ASSERT_EQ(T.refGpsL1, c.tFix.empty() ? -1 : c.tRef);
        MakeState(O, c.oFloats, {}, 22);
        Fix(O, c.oFix, {}, c.oRef, -1);
        ASSERT_EQ(O.refGpsL1, c.oRef);
        AmbiguityBasis fixedAS;
        fixedAS.CopyFrom(O.basis);
        InitializeAmbiguities(T, &O, nullptr, kSigma, 10.0, &fixedAS);
        EXPECT_EQ(T.refGpsL1, c.expectT);
        EXPECT_EQ(O.refGpsL1, c.expectO);
        EXPECT_TRUE(T.InvariantsHold());
        EXPECT_TRUE(O.InvariantsHold());
    }
}

// Y1 holding only the reference: nothing is held and T keeps its floats.
TEST_F(AmbiguityInitTest, OnlyTheReferenceConsistentHoldsNothing) {
    KfState T, O;
    MakeState(T, {{1, 4.2}, {2, 7.1}}, {}, 5);
    MakeState(O, {{1, 4.0}, {3, -2.2}}, {}, 6);
    Fix(O, {{1, 4}, {3, -2}}, {}, 1, -1);
    const std::vector<double> x(T.x.begin, T.x.end), p(T.P.data.begin, T.P.data.end);
    AmbiguityBasis fixedAS;
    fixedAS.CopyFrom(O.basis);
    InitializeAmbiguities(T, &O, nullptr, kSigma, 10.0, &fixedAS);
    EXPECT_EQ(std::vector<double>(T.x.begin, T.x.end), x);
    EXPECT_EQ(std::vector<double>(T.P.data.begin, T.P.data.end), p);
    EXPECT_FALSE(T.fixedL1.Any());
    EXPECT_TRUE(Same(T.n1Set, Slots({1, 2})));
    EXPECT_EQ(T.refGpsL1, -1);
}

}  // namespace

namespace {

// Conditional mean and covariance of unscaled states given rows A·u = c.
struct RowConditional {
    std::vector<long double> u;
    Dense p{1, 1};
};

RowConditional ConditionOnRows(const KfState& s, const Dense& A, const std::vector<long double>& c) {
    const int n = s.P.n;
    RowConditional out;
    out.p = Dense(n, n);
    out.u.assign(n, 0);
    for (int i = 0; i < n; ++i) {
        out.u[i] = static_cast<long double>(s.x[U(i)]) / s.scale[U(i)];
        for (int j = 0; j < n; ++j)
            out.p(i, j) = s.P.Get(U(i), U(j)) / (static_cast<long double>(s.scale[U(i)]) * s.scale[U(j)]);
    }
    const Dense PAt = Multiply(out.p, Transpose(A));
    const Dense S = GaussJordanInverse(Multiply(A, PAt));
    std::vector<long double> r(A.rows, 0);
    for (int k = 0; k < A.rows; ++k) {
        for (int j = 0; j < n; ++j) r[k] += A(k, j) * out.u[j];
        r[k] -= c[k];
    }
    const Dense K = Multiply(PAt, S);
    for (int i = 0; i < n; ++i)
        for (int k = 0; k < A.rows; ++k) out.u[i] -= K(i, k) * r[k];
    out.p = [&] {
        Dense q = out.p;
        const Dense KAP = Multiply(K, Transpose(PAt));
        for (int i = 0; i < n; ++i)
            for (int j = 0; j < n; ++j) q(i, j) -= KAP(i, j);
        return q;
    }();
    return out;
}

// T fixed GPS 6 and 7 (reference 6) and floats 1, 2, 4; O fixed 1, 2, 4
// (reference 1).  No satellite is fixed in both, so O's fixes become rows
// N2 − N1 and N4 − N1 that are imposed on T in its search system.
TEST_F(AmbiguityInitTest, OtherFixesWithoutACommonSatelliteBecomeRowsImposedAsTheDenseConditional) {
    KfState T, O;
    MakeState(T, {{1, 10.3}, {2, -4.2}, {4, 7.1}, {6, 30.2}, {7, 19.9}}, {}, 91);
    Fix(T, {{6, 30}, {7, 20}}, {}, 6, -1);
    MakeState(O, {{1, 10.0}, {2, -4.1}, {4, 7.2}}, {}, 92);
    Fix(O, {{1, 10}, {2, -4}, {4, 7}}, {}, 1, -1);
    KfState before;
    before.CopyFrom(T);

    Dense A(2, T.P.n);
    const int i1 = T.n1Set.IndexOf(1), i2 = T.n1Set.IndexOf(2), i4 = T.n1Set.IndexOf(4);
    A(0, i2) = 1, A(0, i1) = -1;
    A(1, i4) = 1, A(1, i1) = -1;
    const RowConditional truth = ConditionOnRows(before, A, {-14.0L, -3.0L});

    AmbiguityBasis fixedAS;  // empty: only the rows formed here
    InitializeAmbiguities(T, &O, nullptr, kSigma, 10.0, &fixedAS);
    EXPECT_EQ(T.refGpsL1, 6);
    ASSERT_EQ(T.P.n, before.P.n);
    ASSERT_TRUE(Same(T.n1Set, before.n1Set));
    const int n = T.P.n;
    for (int i = 0; i < n; ++i) {
        const long double expect = truth.u[i] * T.scale[U(i)];
        EXPECT_NEAR(T.x[U(i)], static_cast<double>(expect), 1e-9 * std::max(1.0L, std::fabs(expect))) << i;
    }
    EXPECT_NEAR(T.x[U(i2)] - T.x[U(i1)], -14.0, 1e-9);
    EXPECT_NEAR(T.x[U(i4)] - T.x[U(i1)], -3.0, 1e-9);
    // Outside the held directions the covariance is the conditional one;
    // inside, the held variance sigma² + 1e-5 is added.
    auto isFloatAmbiguity = [&](int i) { return i == i1 || i == i2 || i == i4; };
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
            const double tol = isFloatAmbiguity(i) && isFloatAmbiguity(j) ? 1e-4 : 1e-9;
            EXPECT_NEAR(T.P.Get(U(i), U(j)), static_cast<double>(truth.p(i, j)), tol) << i << "," << j;
        }
    EXPECT_TRUE(T.InvariantsHold());
    EXPECT_NE(trace_.find("[Ambiguity fixed partial : 2 from 3]"), std::string::npos) << trace_;
}

// T has no fixed GPS satellite and none of its floats is fixed in O: one row
// per non-reference satellite of O; T's single float leaves nothing to
// search, so the rows stay in fixedAS as formed.
TEST_F(AmbiguityInitTest, RowsFormedFromTheOtherFixes) {
    KfState T, O;
    MakeState(T, {{3, 2.2}}, {}, 93);
    MakeState(O, {{1, 10.0}, {2, -4.1}, {4, 7.2}, {70, 3.1}, {75, 8.2}}, {}, 94);
    Fix(O, {{1, 10}, {2, -4}, {4, 7}, {70, 3}, {75, 8}}, {}, 2, -1);
    ASSERT_EQ(O.refGpsL1, 2);
    const int glonassRef = O.refGlnL1;
    ASSERT_GE(glonassRef, 70);
    const std::vector<double> x(T.x.begin, T.x.end);
    AmbiguityBasis fixedAS;
    InitializeAmbiguities(T, &O, nullptr, kSigma, 10.0, &fixedAS);
    EXPECT_EQ(std::vector<double>(T.x.begin, T.x.end), x);
    // Group order GLONASS then GPS; GLONASS walked from the end of the list.
    struct Row {
        int key, ref;
        double value;
    };
    std::vector<Row> expect;
    const int glonassOther = glonassRef == 70 ? 75 : 70;
    expect.push_back({glonassOther, glonassRef, O.GetFixedL1(U(glonassOther))});
    expect.push_back({1, 2, 10.0 - (-4.0)});
    expect.push_back({4, 2, 7.0 - (-4.0)});
    ASSERT_EQ(fixedAS.rowCount, expect.size());
    for (std::size_t r = 0; r < expect.size(); ++r) {
        SCOPED_TRACE(r);
        EXPECT_EQ(fixedAS.values[r], expect[r].value);
        for (std::uint32_t c = 0; c < fixedAS.keyCount; ++c) {
            const int want = fixedAS.keys[c] == expect[r].key ? 1 : fixedAS.keys[c] == expect[r].ref ? -1 : 0;
            EXPECT_EQ(fixedAS.rows[r][c], want) << fixedAS.keys[c];
        }
    }
    EXPECT_EQ(O.GetFixedL1(U(glonassOther)), glonassOther == 70 ? 3.0 - 8.0 : 8.0 - 3.0);
}

// Row screening: the sum of absolute coefficients (at most 20) and the
// prediction from T's floats (within 50.0); a row on satellites T does not
// carry leaves nothing to impose.
TEST_F(AmbiguityInitTest, RowsAreScreenedBeforeTheyAreImposed) {
    struct Case {
        const char* name;
        int key2, coefficient2, key3, coefficient3;
        double valueFromPrediction;  // row value − prediction, in row units
        bool imposed;
    } cases[] = {
        {"coefficients 11 and -10", 2, 11, 3, -10, 0.0, false},
        {"coefficients 10 and -10 within 50", 2, 10, 3, -10, 40.0, true},
        {"coefficients 10 and -10 beyond 50", 2, 10, 3, -10, 60.0, false},
        {"satellites T does not carry", 40, 1, 41, -1, 0.0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KfState T;
        MakeState(T, {{1, 4.3}, {2, 8.1}, {3, -2.4}}, {}, 95);
        T.SetRefN1(1, nullptr);
        const std::vector<double> x(T.x.begin, T.x.end), p(T.P.data.begin, T.P.data.end);
        const double pred = c.key2 < 32 ? c.coefficient2 * T.x[1] + c.coefficient3 * T.x[2] : 0.0;
        // A value whose division by the coefficients' common factor is an
        // integer.
        const double value = 10.0 * std::round((pred + c.valueFromPrediction) / 10.0);
        AmbiguityBasis fixedAS;
        ASSERT_TRUE(fixedAS.ClearNextRow());
        fixedAS.rows[0][fixedAS.AddKey(c.key2)] = c.coefficient2;
        fixedAS.rows[0][fixedAS.AddKey(c.key3)] = c.coefficient3;
        fixedAS.values[0] = value;
        fixedAS.rowCount = 1;
        // Already in T's reference, so that the row reaches the screening as
        // written.
        fixedAS.SetL1Reference(1);
        fixedAS.dirty = 0;
        SvSet prefer = T.n1Set;
        const SvSet none{};
        EXPECT_EQ(reinitAmbiguityStructure(T, &prefer, &none, &none, kSigma, &fixedAS), 1);
        if (c.imposed) {
            EXPECT_NEAR(T.x[1] - T.x[2], value / 10.0, 1e-9);
        } else {
            EXPECT_EQ(std::vector<double>(T.x.begin, T.x.end), x);
            EXPECT_EQ(std::vector<double>(T.P.data.begin, T.P.data.end), p);
        }
        EXPECT_TRUE(T.InvariantsHold());
    }
}

}  // namespace

}  // namespace rtk_ambiguity_init_tests
