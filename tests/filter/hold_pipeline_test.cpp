/*
 * Tests how KfState holds carrier ambiguities at fixed values, against dense long double
 * arithmetic. BuildSearchSystem writes double differences of the unscaled states into the bound
 * workspace, ConditionOnFixed applies the chosen values there, and RestoreStateSpace maps the
 * result back to scaled states. HoldAmbiguities runs the whole path and moves held satellites from
 * the float state to the fixed lists. Basis rows, the position jump check, failed holds, the
 * choice of references and satellite removal are covered as well. The steps share one workspace,
 * so its contents must be read before the next build overwrites them.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "filter/ambiguity_search.h"
#include "filter/kf_state.h"
#include "filter_fixture.h"
#include "support/traced_filter_test.h"

namespace filter_hold_pipeline_tests {

namespace {

constexpr double kGpsL2Scale = 154.0 / 120.0;

std::uint16_t U(int i) { return static_cast<std::uint16_t>(i); }

// A state with the given L1 and L2 ambiguity satellites (ascending slots)
// and the Pos/Clock block; GPS L2 states carry the L1/L2 wavelength ratio as
// scale, GLONASS states one of their own.
void MakeState(KfState& s, const std::vector<int>& l1, const std::vector<int>& l2, std::mt19937& rng) {
    // Counts, slot lists and bit sets describe the same satellites and are filled together. The
    // state order follows from them: L1 entries, L2 entries, then four Pos/Clock states.
    s.n1Count = static_cast<std::uint8_t>(l1.size());
    s.n2Count = static_cast<std::uint8_t>(l2.size());
    s.n1Set.Clear();
    s.n2Set.Clear();
    for (std::size_t i = 0; i < l1.size(); ++i) s.n1Slots[i] = static_cast<std::uint8_t>(l1[i]), s.n1Set.Set(U(l1[i]));
    for (std::size_t i = 0; i < l2.size(); ++i) s.n2Slots[i] = static_cast<std::uint8_t>(l2[i]), s.n2Set.Set(U(l2[i]));
    const int n = static_cast<int>(l1.size() + l2.size()) + 4;
    Dense p = RandomSpd(n, rng);
    // Positions in L1 cycles with a few cycles of sigma.
    std::uniform_real_distribution<double> u(-30.0, 30.0);
    s.x.SetSize(U(n));
    s.scale.SetSize(U(n));
    for (int i = 0; i < n; ++i) {
        double sc = 1.0;
        if (i < static_cast<int>(l1.size())) {
            // Slots from 64 up get a scale that depends on the slot: 66 gives 1 − 0.012 = 0.988,
            // 70 gives 1 and 75 gives 1.015. Differing scales within a group expose code that
            // forgets to divide by them.
            if (l1[i] >= 64) sc = 1.0 + 0.003 * (l1[i] - 70);
        } else if (i < n - 4) {
            const int slot = l2[i - l1.size()];
            // On L2 the same slot factor is multiplied by 9/7, so slot 70 gets 1.2857.
            sc = slot >= 64 ? (1.0 + 0.003 * (slot - 70)) * 9.0 / 7.0 : kGpsL2Scale;
        }
        s.scale[U(i)] = sc;
        s.x[U(i)] = sc * u(rng);
    }
    // Multiplying row i and column j by positive scales keeps the matrix positive definite. It
    // also matches x, so dividing both by the scales gives values in a common unit whose
    // differences are meaningful.
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) p(i, j) *= s.scale[U(i)] * s.scale[U(j)] * 0.05;
    Store(p, s.P);
}

// Rows of the double-difference map in unscaled state space.
struct DdMap {
    std::vector<int> searched;  // state indices
    std::vector<int> refOf;     // their reference state indices
};

// Undoes the scales on both sides. Double differences have to be formed here, since a difference
// of two states with unequal scales would not be one of whole cycles.
Dense ToUnscaled(const KfState& s) {
    const int n = s.P.n;
    Dense out(n, n);
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) out(i, j) = s.P.Get(U(i), U(j)) / (s.scale[U(i)] * s.scale[U(j)]);
    return out;
}

// Dense truth of "hold the searched double differences at targets (nullptr:
// keep them) with variance var": condition the rest on them in DD space and
// map back to the scaled state.  heldValue/heldVariance, when given, set one
// DD to a value with zero covariance before (the basis-row case).
void HoldReference(const KfState& s, const DdMap& m, const std::vector<double>* targetsDd, double var,
                   std::vector<long double>* xOut, Dense* pOut) {
    const int n = s.P.n;
    Dense D(n, n);
    for (int i = 0; i < n; ++i) D(i, i) = 1;
    // Turns the row of a searched state into state minus reference: with searched 1 and reference
    // 0, row 1 reads u1 − u0. References keep their identity rows, so D stays invertible.
    for (std::size_t k = 0; k < m.searched.size(); ++k) D(m.searched[k], m.refOf[k]) = -1;
    const Dense Pu = ToUnscaled(s);
    std::vector<long double> u(n);
    for (int i = 0; i < n; ++i) u[i] = s.x[U(i)] / s.scale[U(i)];
    const Dense C = Multiply(Multiply(D, Pu), Transpose(D));
    std::vector<long double> v(n);
    for (int i = 0; i < n; ++i) {
        v[i] = 0;
        for (int j = 0; j < n; ++j) v[i] += D(i, j) * u[j];
    }
    // A holds the conditioned indices and O the others, among them the references, which are
    // ordinary unknowns in this space.
    std::vector<int> A = m.searched, O;
    for (int i = 0; i < n; ++i)
        if (std::find(A.begin(), A.end(), i) == A.end()) O.push_back(i);
    const int na = static_cast<int>(A.size());
    Dense Caa(na, na);
    for (int i = 0; i < na; ++i)
        for (int j = 0; j < na; ++j) Caa(i, j) = C(A[i], A[j]);
    const Dense Ci = GaussJordanInverse(Caa);
    // C2 and v2 are copies because the updates below keep reading the unconditioned C and v.
    Dense C2 = C;
    std::vector<long double> v2 = v;
    // Without targets this block is skipped, and the result is the input mapped to double
    // differences and back.
    if (targetsDd) {
        std::vector<long double> diff(na);
        // Float minus target. The correction is therefore subtracted from the other states,
        // weighted with C_oa·Caa⁻¹.
        for (int k = 0; k < na; ++k) diff[k] = v[A[k]] - (*targetsDd)[k];
        for (int o : O) {
            long double corr = 0;
            for (int k = 0; k < na; ++k)
                for (int l = 0; l < na; ++l) corr += C(o, A[k]) * Ci(k, l) * diff[l];
            v2[o] -= corr;
        }
        for (int k = 0; k < na; ++k) v2[A[k]] = (*targetsDd)[k];
        for (int o : O)
            for (int q : O) {
                long double corr = 0;
                for (int k = 0; k < na; ++k)
                    for (int l = 0; l < na; ++l) corr += C(o, A[k]) * Ci(k, l) * C(A[l], q);
                // The usual conditional covariance, C_oo − C_oa·Caa⁻¹·C_ao. It does not depend on
                // the target values or on var.
                C2(o, q) = C(o, q) - corr;
            }
        // A held difference keeps var on its diagonal and loses its covariance with everything
        // else, including the other held ones.
        for (int a : A)
            for (int j = 0; j < n; ++j) C2(a, j) = C2(j, a) = (a == j ? var : 0.0);
    }
    // D⁻¹ adds the reference back: a held state becomes its target plus the corrected reference,
    // and so takes on the reference's variance too.
    const Dense Di = GaussJordanInverse(D);
    const Dense Pu2 = Multiply(Multiply(Di, C2), Transpose(Di));
    xOut->assign(n, 0);
    *pOut = Dense(n, n);
    for (int i = 0; i < n; ++i) {
        long double ui = 0;
        for (int j = 0; j < n; ++j) ui += Di(i, j) * v2[j];
        (*xOut)[i] = ui * s.scale[U(i)];
        // Both scales return here, the counterpart of ToUnscaled.
        for (int j = 0; j < n; ++j) (*pOut)(i, j) = Pu2(i, j) * s.scale[U(i)] * s.scale[U(j)];
    }
}

Dense WorkCovDense(const FilterWorkspace& w) { return Load(w.workCov); }

// Copies of the parts of a state that a failed hold must leave alone. The copies are owned by
// ordinary vectors, so taking a snapshot uses no arena space. Numbers in x, P and the basis values
// are compared by their bytes, which catches even a change in the last bit.
struct Snapshot {
    std::vector<double> x, p, ddValue;
    SvSet fixedL1, fixedL2, n1, n2;
    std::uint32_t rowCount;
    std::vector<std::int32_t> rows;
    std::vector<double> values;
    explicit Snapshot(const KfState& s)
        : x(s.x.begin, s.x.end), p(s.P.data.begin, s.P.data.end), ddValue(s.ddValue.begin, s.ddValue.end),
          fixedL1(s.fixedL1), fixedL2(s.fixedL2), n1(s.n1Set), n2(s.n2Set), rowCount(s.basis.rowCount),
          rows(&s.basis.rows[0][0], &s.basis.rows[0][0] + kBasisCapacity * kBasisCapacity),
          values(s.basis.values, s.basis.values + kBasisCapacity) {}
    bool operator==(const Snapshot& o) const {
        auto same = [](const SvSet& a, const SvSet& b) { return std::memcmp(&a, &b, sizeof a) == 0; };
        return std::memcmp(x.data(), o.x.data(), x.size() * 8) == 0 && x.size() == o.x.size() && p.size() == o.p.size() &&
               std::memcmp(p.data(), o.p.data(), p.size() * 8) == 0 && ddValue == o.ddValue &&
               same(fixedL1, o.fixedL1) && same(fixedL2, o.fixedL2) && same(n1, o.n1) && same(n2, o.n2) &&
               rowCount == o.rowCount && rows == o.rows && std::memcmp(values.data(), o.values.data(), values.size() * 8) == 0;
    }
};

class HoldPipelineTest : public testsupport::TracedFilterTest {};

// GPS 3, 7, 12 and GLONASS 66, 70, 75 on L1, GPS 3, 7 on L2.
const std::vector<int> kL1 = {3, 7, 12, 66, 70, 75};
const std::vector<int> kL2 = {3, 7};

// Builds the system with one excluded satellite in each L1 group, checks every block against a
// dense construction, then restores without conditioning. Nothing was held, so the restore has to
// give back the original state.
TEST_F(HoldPipelineTest, RestoreAfterBuildReturnsTheStateAndTheLayoutIsTheDenseOne) {
    std::mt19937 rng(7);
    KfState s;
    MakeState(s, kL1, kL2, rng);
    s.refGpsL1 = 7;
    s.refGlnL1 = 66;
    s.refGpsL2 = 3;
    SvSet ex1{};
    ex1.Set(3);   // below its group's reference
    ex1.Set(75);  // in the second group, after a moved reference
    FilterWorkspace& w = Workspace();
    ASSERT_TRUE(s.BuildSearchSystem(nullptr, &ex1, nullptr, nullptr));
    EXPECT_EQ(w.searchCount, 3u);  // 12−7, 70−66, L2 7−3
    EXPECT_EQ(w.movedCount, 2u);
    EXPECT_EQ(w.basisTransform.n, 0);
    // Workspace order: DDs, excluded in state order, references, the rest.
    // State indices: N1 3,7,12,66,70,75 → 0..5; N2 3,7 → 6,7; Pos/Clock 8..11.
    struct Row {
        int state, ref;
    };
    const Row order[] = {{2, 1}, {4, 3}, {7, 6}, {0, -1}, {5, -1}, {1, -1}, {3, -1}, {6, -1},
                         {8, -1}, {9, -1}, {10, -1}, {11, -1}};
    const Dense Pu = ToUnscaled(s);
    const int n = s.P.n;
    // T reorders and differences in one step: row 0 takes state 2 minus state 1, satellite 12
    // against 7, while a ref of −1 copies the state unchanged.
    Dense T(n, n);
    for (int p = 0; p < n; ++p) {
        T(p, order[p].state) = 1;
        if (order[p].ref >= 0) T(p, order[p].ref) = -1;
    }
    const Dense expected = Multiply(Multiply(T, Pu), Transpose(T));
    EXPECT_TRUE(NearNormwise(WorkCovDense(w), expected, expected, 1e-13));
    for (int p = 0; p < n; ++p) {
        long double v = 0;
        for (int j = 0; j < n; ++j) v += T(p, j) * (s.x[U(j)] / s.scale[U(j)]);
        EXPECT_NEAR(w.workState[U(p)], static_cast<double>(v), 1e-12 * 30) << p;
    }
    // The three searched differences come first, so their covariance is the leading 3×3 block and
    // coa holds the covariance of the nine others with them.
    Dense caa(3, 3), coa(n - 3, 3);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) caa(i, j) = expected(i, j);
    for (int i = 3; i < n; ++i)
        for (int j = 0; j < 3; ++j) coa(i - 3, j) = expected(i, j);
    const Dense info = GaussJordanInverse(caa);
    EXPECT_TRUE(NearNormwise(Load(w.searchInfo), info, info, 1e-12));
    // fixGain is the matrix that turns a change in the searched differences into a correction of
    // the rest: coa times the inverse of caa, here 9×3.
    const Dense gain = Multiply(coa, info);
    EXPECT_TRUE(NearNormwise(Load(w.fixGain), gain, gain, 1e-12));

    s.RestoreStateSpace();
    const Dense P0 = Load(s.P);
    EXPECT_TRUE(NearNormwise(WorkCovDense(w), P0, P0, 1e-12));
    for (int i = 0; i < n; ++i) EXPECT_NEAR(w.workState[U(i)], s.x[U(i)], 1e-12 * 30) << i;
}

// Runs the same hold twice, first step by step on a copy and then through HoldAmbiguities. A
// failure in the first part points to a single step, one in the second to the removal of held
// states.
TEST_F(HoldPipelineTest, HoldEqualsTheConditionalOfTheDenseReference) {
    std::mt19937 rng(11);
    KfState s;
    MakeState(s, {3, 7, 12, 66, 70}, kL2, rng);
    s.refGpsL1 = 3;
    s.refGlnL1 = 66;
    s.refGpsL2 = 3;
    SvSet ex1{};
    ex1.Set(12);
    const double sigma = 0.02;
    // States are L1 3, 7, 12, 66, 70 → 0..4, L2 3, 7 → 5, 6 and Pos/Clock 7..10. Satellite 12 is
    // excluded and so appears in neither list.
    const DdMap map{{1, 4, 6}, {0, 3, 5}};  // N1 7−3, N1 70−66, N2 7−3
    // Integer double differences near the float ones.
    std::vector<double> dd;
    ArenaVector targets(kMaxFilterStates, s.x.size());
    for (int i = 0; i < s.x.size(); ++i) targets[U(i)] = s.x[U(i)];
    for (std::size_t k = 0; k < map.searched.size(); ++k) {
        const int i = map.searched[k], r = map.refOf[k];
        const double f = s.x[U(i)] / s.scale[U(i)] - s.x[U(r)] / s.scale[U(r)];
        // floor(f + 0.5) is the nearest integer. The 70−66 pair goes one cycle further, so its
        // float value is corrected by at least half a cycle and the conditioning has real work to
        // do.
        dd.push_back(std::floor(f + 0.5) + (k == 1 ? 1.0 : 0.0));
        // Targets are given as scaled states, so the integer is put on top of the reference and
        // scaled: a reference of 10 cycles, a difference of 4 and scale 1.2833 give 14 · 1.2833 =
        // 17.97.
        targets[U(i)] = (s.x[U(r)] / s.scale[U(r)] + dd.back()) * s.scale[U(i)];
    }
    std::vector<long double> xr;
    Dense pr(1, 1);
    // The held variance is 0.02² + 1e-5 = 0.00041; the same number goes to ConditionOnFixed below.
    HoldReference(s, map, &dd, sigma * sigma + 1e-5, &xr, &pr);

    // The steps up to the restored workspace, against the reference.
    {
        // The copy and t2 leave s and targets unchanged for the full hold further down.
        // BuildSearchSystem rewrites the targets it is given into double differences in workspace
        // order, as the loop below checks.
        KfState copy;
        copy.CopyFrom(s);
        ArenaVector t2(kMaxFilterStates, targets.size());
        t2 = targets;
        FilterWorkspace& w = Workspace();
        ASSERT_TRUE(copy.BuildSearchSystem(nullptr, &ex1, nullptr, &t2));
        double diff[3];
        for (int i = 0; i < 3; ++i) {
            // The difference has to be taken before workState is overwritten with the target. Its
            // sign, float minus target, is the one used in HoldReference.
            diff[i] = w.workState[U(i)] - t2[U(i)];
            EXPECT_NEAR(t2[U(i)], dd[i], 1e-9);
            w.workState[U(i)] = t2[U(i)];
        }
        // Order matters: the gain and the double difference layout from the build are needed here,
        // and the restore then replaces that layout with state space.
        copy.ConditionOnFixed(diff, sigma * sigma + 1e-5);
        copy.RestoreStateSpace();
        EXPECT_TRUE(NearNormwise(WorkCovDense(w), pr, pr, 1e-11));
        for (int i = 0; i < s.x.size(); ++i) EXPECT_NEAR(w.workState[U(i)], static_cast<double>(xr[i]), 1e-9) << i;
        // The held DD has the held variance, uncorrelated with the rest.
        const double h = w.workCov.Get(1, 1) / (s.scale[1] * s.scale[1]) - 2 * w.workCov.Get(1, 0) / s.scale[1] +
                         w.workCov.Get(0, 0);
        // h is the variance of u1 − u0, P11/s1² − 2·P10/s1 + P00. State 0 is a GPS L1 state with
        // scale 1, so it needs no division.
        EXPECT_NEAR(h, sigma * sigma + 1e-5, 1e-12);
    }

    // The whole pipeline: the held satellites leave the float state with
    // their integers; what stays is the reference's conditional.
    const double scaleBefore[8] = {s.scale[0], s.scale[1], s.scale[2], s.scale[3],
                                   s.scale[4], s.scale[5], s.scale[6], s.scale[7]};
    // The scales were saved above because this call removes states 1, 4 and 6 and moves up those
    // behind them.
    ASSERT_TRUE(s.HoldAmbiguities(nullptr, &ex1, nullptr, sigma, &targets));
    const std::vector<int> kept = {0, 2, 3, 5, 7, 8, 9, 10};  // refs 3, 66, L2 3; excluded 12; Pos/Clock
    // 11 states less the three held ones leave 8.
    ASSERT_EQ(s.x.size(), static_cast<int>(kept.size()));
    // The kept states are outside the conditioned set, so their part of the reference does not
    // contain the held variance. This comparison tests the conditioning and the compaction of x
    // and P.
    for (std::size_t i = 0; i < kept.size(); ++i) {
        EXPECT_NEAR(s.x[U(i)], static_cast<double>(xr[kept[i]]), 1e-9) << i;
        for (std::size_t j = 0; j < kept.size(); ++j)
            EXPECT_NEAR(s.P.Get(U(i), U(j)), static_cast<double>(pr(kept[i], kept[j])), 1e-11) << i << "," << j;
    }
    // Satellites 3, 12 and 66 remain as L1 states. A reference keeps its float state and is marked
    // as fixed too, which is why 3 and 66 are in both sets.
    EXPECT_EQ(s.n1Set.Count(), 3);
    EXPECT_EQ(s.n2Set.Count(), 1);
    EXPECT_TRUE(s.fixedL1.Test(3) && s.fixedL1.Test(7) && s.fixedL1.Test(66) && s.fixedL1.Test(70));
    EXPECT_TRUE(s.fixedL2.Test(3) && s.fixedL2.Test(7));
    ASSERT_EQ(s.ddValue.size(), 6);
    // One run of entries per group, GPS L1, GLONASS L1, GPS L2. The reference opens its group with
    // 0, and each member follows with its integer against that reference.
    const double expectDd[6] = {0, dd[0], 0, dd[1], 0, dd[2]};
    const double expectScale[6] = {1, 1, scaleBefore[3], scaleBefore[4], kGpsL2Scale, kGpsL2Scale};
    for (int k = 0; k < 6; ++k) {
        EXPECT_EQ(s.ddValue[U(k)], expectDd[k]) << k;
        EXPECT_DOUBLE_EQ(s.ddScale[U(k)], expectScale[k]) << k;
    }
    EXPECT_EQ(s.refGpsL1, 3);
    EXPECT_EQ(s.refGlnL1, 66);
    EXPECT_EQ(s.refGpsL2, 3);
}

// A basis row states a combination of ambiguities that is already known. It must drop out of the
// search yet still act on the state with its exact value.
TEST_F(HoldPipelineTest, AFixedBasisRowGoesLastAndIsHeldAtItsValue) {
    std::mt19937 rng(5);
    KfState s;
    MakeState(s, {3, 7, 12, 66, 70}, kL2, rng);
    s.refGpsL1 = 3;
    s.refGlnL1 = 66;
    s.refGpsL2 = 3;
    // The basis gets the same references as the state.
    s.basis.SetReferences(3, 66, 3, -1);
    // N(12) − N(3) = 4 on L1.
    const std::uint32_t c3 = s.basis.AddKey(3);
    const std::uint32_t c12 = s.basis.AddKey(12);
    // Clears the row that rowCount points at. The coefficients are set next, and rowCount is
    // raised last, when the row is complete.
    ASSERT_TRUE(s.basis.ClearNextRow());
    s.basis.rows[0][c3] = -1;
    s.basis.rows[0][c12] = 1;
    s.basis.values[0] = 4.0;
    s.basis.rowCount = 1;
    FilterWorkspace& w = Workspace();
    ASSERT_TRUE(s.BuildSearchSystem(nullptr, nullptr, nullptr, nullptr));
    // Searched: 7−3, 12−3, 70−66 and L2 7−3; the row's combination last.
    EXPECT_EQ(w.basisTransform.n, 4);
    // Four differences less the one the row determines. Its value sits at index 3, right behind
    // the three searched ones.
    EXPECT_EQ(w.searchCount, 3u);
    EXPECT_EQ(w.workState[3], 4.0);
    s.RestoreStateSpace();
    // Truth: DD 12−3 set to 4 with no covariance, everything else as it was.
    const int n = s.P.n;
    // Just the difference 12−3 is formed here. The others are not changed, so they can stay as
    // plain states in the truth matrix.
    Dense D(n, n);
    for (int i = 0; i < n; ++i) D(i, i) = 1;
    D(2, 0) = -1;
    const Dense Pu = ToUnscaled(s);
    Dense C = Multiply(Multiply(D, Pu), Transpose(D));
    // A known value has no variance and no covariance. The other entries are left as they are,
    // since the row is imposed without conditioning the rest on it.
    for (int j = 0; j < n; ++j) C(2, j) = C(j, 2) = 0;
    const Dense Di = GaussJordanInverse(D);
    const Dense Pu2 = Multiply(Multiply(Di, C), Transpose(Di));
    for (int i = 0; i < n; ++i) {
        double u = s.x[U(i)] / s.scale[U(i)];
        // State 2 becomes its reference plus 4 cycles; the other states keep their float values.
        if (i == 2) u = s.x[0] / s.scale[0] + 4.0;
        EXPECT_NEAR(w.workState[U(i)], u * s.scale[U(i)], 1e-9) << i;
        for (int j = 0; j < n; ++j)
            EXPECT_NEAR(w.workCov.Get(U(i), U(j)), static_cast<double>(Pu2(i, j)) * s.scale[U(i)] * s.scale[U(j)],
                        1e-11);
    }
}

// The row's only difference is 12−3, and 12 is excluded. The row then has nothing to act on in the
// search, so no transform is set up and 7−3 remains as the single searched difference.
TEST_F(HoldPipelineTest, RowsOutsideTheSearchLeaveNoTransform) {
    std::mt19937 rng(9);
    KfState s;
    MakeState(s, {3, 7, 12}, {}, rng);
    s.refGpsL1 = 3;
    const std::uint32_t c3 = s.basis.AddKey(3);
    const std::uint32_t c12 = s.basis.AddKey(12);
    s.basis.SetReferences(3, -1, -1, -1);
    ASSERT_TRUE(s.basis.ClearNextRow());
    s.basis.rows[0][c3] = -1;
    s.basis.rows[0][c12] = 1;
    s.basis.values[0] = 2.0;
    s.basis.rowCount = 1;
    SvSet ex{};
    ex.Set(12);
    ASSERT_TRUE(s.BuildSearchSystem(nullptr, &ex, nullptr, nullptr));
    EXPECT_EQ(Workspace().basisTransform.n, 0);
    EXPECT_EQ(Workspace().searchCount, 1u);
}

TEST_F(HoldPipelineTest, FullListsSearchFiftyFourAmbiguities) {
    // 29 satellites a list (15 GPS, 14 GLONASS) on both frequencies: the
    // most a state can hold, 54 double differences, all searchable.
    std::vector<int> l;
    for (int k = 0; k < 15; ++k) l.push_back(k);
    for (int k = 64; k < 78; ++k) l.push_back(k);
    std::mt19937 rng(3);
    KfState s;
    MakeState(s, l, l, rng);
    // No references are set, so the build picks them. Each list loses one GPS and one GLONASS
    // satellite to that role: 14 + 13 = 27 differences, twice 27 = 54.
    ASSERT_TRUE(s.BuildSearchSystem(nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(Workspace().searchCount, 54u);
    s.RestoreStateSpace();
    const Dense P0 = Load(s.P);
    EXPECT_TRUE(NearNormwise(WorkCovDense(Workspace()), P0, P0, 1e-12));
    // The search itself refuses more than a candidate holds.
    ArenaSymMatrix big(kMaxFilterStates, 55);
    // An identity covariance of order 55 is perfectly regular, so the refusal below comes from the
    // order and not from the numbers.
    for (int i = 0; i < 55; ++i) {
        for (int j = 0; j < i; ++j) big.rows[i][j] = 0.0;
        big.rows[i][i] = 1.0;
    }
    std::vector<double> a(55, 0.2);
    std::vector<SearchCandidate> items(4);
    CandidateList list;
    list.n = 55;
    list.items = items.data();
    list.capacity = 4;
    EXPECT_EQ(RtkIntegerSearch(&list, &big, a.data()), 0.0);
}

// The limit lies at a squared distance of 4000000, a jump of 2000. Reaching it exactly is already
// a rejection, 3999999 passes, and without enforce even 1e12 is accepted.
TEST_F(HoldPipelineTest, PositionJumpLimit) {
    std::mt19937 rng(2);
    KfState s;
    MakeState(s, {3, 7}, {}, rng);
    FilterWorkspace& w = Workspace();
    struct Case {
        double squared;
        bool enforce;
        bool accepted;
    };
    const Case cases[] = {{4000000.0, true, false}, {3999999.0, true, true}, {4000000.0, false, true},
                          {1e12, false, true}, {0.0, true, true}};
    for (const Case& c : cases) {
        // Each case starts from the state's own x, so the jump of the case before does not add up.
        w.workState.SetSize(s.x.size());
        w.workState = s.x;
        const int p = s.PositionIndex();
        // Split over x and y: 0.6² + 0.8² = 1.
        w.workState[U(p)] += 0.6 * std::sqrt(c.squared);
        w.workState[U(p + 1)] -= 0.8 * std::sqrt(c.squared);
        // Repeats the split to see whether the squares add up to the wanted number exactly. A
        // rounding error of one bit could put a case on the other side of the limit.
        const double got = std::pow(0.6 * std::sqrt(c.squared), 2) + std::pow(0.8 * std::sqrt(c.squared), 2);
        if (got != c.squared) continue;  // rounding would move the case across the limit
        trace_.clear();
        EXPECT_EQ(s.CheckPositionJump(c.enforce), c.accepted) << c.squared;
        EXPECT_EQ(trace_.find("Too large position jump") != std::string::npos, !c.accepted);
    }
}

// Checks a stored row value against a state whose difference 7−3 is set to a known number. The
// values 2.04 and 2.06 are 0.26 and 0.24 away from 2.3, one on each side of a quarter cycle.
TEST_F(HoldPipelineTest, BasisRowsAreCheckedAgainstTheState) {
    struct Case {
        double value;
        bool kept;
        bool mismatch;
    };
    // The state's double difference is 2.3.
    const Case cases[] = {{2.04, true, true}, {2.06, false, false}, {2.0, true, true}, {2.3 - 0.3, true, true},
                          {40.0, false, false}, {3.0, true, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        std::mt19937 rng(4);
        KfState s;
        MakeState(s, {3, 7, 12}, {}, rng);
        // Both are GPS L1 states with scale 1, so the difference of the raw states is the double
        // difference.
        s.x[1] = s.x[0] + 2.3;
        s.refGpsL1 = 3;
        s.basis.SetReferences(3, -1, -1, -1);
        const std::uint32_t c3 = s.basis.AddKey(3);
        const std::uint32_t c7 = s.basis.AddKey(7);
        ASSERT_TRUE(s.basis.ClearNextRow());
        s.basis.rows[0][c3] = -1;
        s.basis.rows[0][c7] = 1;
        s.basis.values[0] = c.value;
        s.basis.rowCount = 1;
        // The workspace serves all cases of this test, so the mark left by one has to be cleared
        // before the next.
        Workspace().basisMismatch = 0;
        const Snapshot before(s);
        const bool changed = s.CheckBasisRows(0.01);
        EXPECT_EQ(s.basis.rowCount, c.kept ? 1u : 0u);
        EXPECT_EQ(Workspace().basisMismatch != 0, c.mismatch);
        EXPECT_EQ(changed, c.mismatch);
        if (c.mismatch) {
            // The row's value is imposed on the state with the given sigma.
            EXPECT_NEAR(s.x[1] - s.x[0], c.value, 1e-9);
            // Variance of x1 − x0. Matching 0.01² shows that the covariance was conditioned too
            // and not just the value moved.
            const double var = s.P.Get(1, 1) - 2 * s.P.Get(1, 0) + s.P.Get(0, 0);
            EXPECT_NEAR(var, 0.01 * 0.01, 1e-12);
        } else {
            EXPECT_TRUE(std::memcmp(before.x.data(), s.x.begin, before.x.size() * 8) == 0);
        }
    }
}

// Makes HoldAmbiguities fail at three different stages, and after each one the state has to be
// identical to the snapshot and the arena back at its earlier top.
TEST_F(HoldPipelineTest, FailedHoldsLeaveTheStateAsItWas) {
    struct Case {
        const char* what;
        int kind;
    };
    const Case cases[] = {{"nothing searchable", 0}, {"singular matrix", 1}, {"position jump", 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::mt19937 rng(21);
        KfState s;
        MakeState(s, {3, 7, 12, 66, 70}, kL2, rng);
        s.refGpsL1 = 3;
        s.refGlnL1 = 66;
        s.refGpsL2 = 3;
        s.fixedL1.Clear();
        ArenaVector targets(kMaxFilterStates, s.x.size());
        targets = s.x;
        SvSet ex1{}, ex2{};
        if (c.kind == 0) {
            ex1 = s.n1Set;
            ex2 = s.n2Set;
        } else if (c.kind == 1) {
            // DD 7−3 with a negative variance: no inverse even with loading.
            const double v = s.P.Get(0, 0);
            *s.P.At(1, 1) = v;
            *s.P.At(1, 0) = v * 1.001;
        } else {
            // First position state. Its covariance with the ambiguities is cleared except for a
            // 0.9 correlation with state 1, so a false integer there is passed on to the position.
            const int p = s.P.n - 4;
            for (int i = 0; i < p; ++i) *s.P.At(U(p), U(i)) = 0.0;
            *s.P.At(U(p), 1) = 0.9 * std::sqrt(s.P.Get(1, 1) * s.P.Get(U(p), U(p)));
            // Moves the target of satellite 7 by 50000 cycles; through the correlation this
            // becomes a jump beyond the limit.
            targets[1] += 50000.0;
        }
        trace_.clear();
        // Taken after the case has prepared its matrix and targets, so that preparation is not
        // mistaken for a change made by the hold.
        const Snapshot before(s);
        const LifoArena& arena = Arena();
        // targets is still alive at this point, so the expected top lies above it.
        const double* top = arena.dataTop;
        EXPECT_FALSE(s.HoldAmbiguities(nullptr, &ex1, &ex2, 0.01, &targets));
        EXPECT_TRUE(before == Snapshot(s));
        EXPECT_EQ(arena.dataTop, top);
        const char* line = c.kind == 1 ? "can't invert search matrix" : c.kind == 2 ? "Too large position jump" : "";
        EXPECT_NE(trace_.find(line), std::string::npos);
    }
}

TEST_F(HoldPipelineTest, ApplyingFixedValuesTakesReferencesAndDissolvesLoneGroups) {
    struct Case {
        double dd;         // float DD of 7 against 3 (L1 cycles)
        bool sevenFixed;
    };
    // 5.02 is 0.02 from an integer and is accepted as 5; 5.3 is 0.3 away and is refused.
    const Case cases[] = {{5.02, true}, {5.3, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dd);
        std::mt19937 rng(8);
        KfState s;
        MakeState(s, {3, 7, 95}, {}, rng);
        s.x[1] = s.x[0] + c.dd;
        // The basis determines all three satellites, no reference is set.
        s.basis.AddKey(20);
        // Marks the satellites as determined by the basis; these are the candidates for fixing.
        s.basis.baseL1.Set(3);
        s.basis.baseL1.Set(7);
        s.basis.baseL1.Set(95);
        trace_.clear();
        s.ApplyFixedAmbiguities(nullptr);
        // Slot 95 has no group reference to be fixed against: it stays float.
        EXPECT_TRUE(s.n1Set.Test(95));
        EXPECT_FALSE(s.fixedL1.Test(95));
        EXPECT_NE(trace_.find("no reference to fix L1 svId=96"), std::string::npos);
        EXPECT_EQ(s.refGlnL1, -1);
        if (c.sevenFixed) {
            EXPECT_EQ(s.refGpsL1, 3);
            EXPECT_TRUE(s.fixedL1.Test(3) && s.fixedL1.Test(7));
            EXPECT_FALSE(s.n1Set.Test(7));
            // The group's two entries: the reference with 0, then satellite 7 with its rounded
            // difference.
            ASSERT_EQ(s.ddValue.size(), 2);
            EXPECT_EQ(s.ddValue[0], 0.0);
            EXPECT_EQ(s.ddValue[1], 5.0);
            // Only 7 left the float state. Satellite 3 stays as reference and 95 as float, next to
            // the four Pos/Clock states.
            EXPECT_EQ(s.x.size(), 2 + 4);
            EXPECT_EQ(Workspace().basisMismatch, 0);
        } else {
            // 3 became the reference, 7 failed: the lone group is dissolved.
            EXPECT_EQ(s.refGpsL1, -1);
            EXPECT_FALSE(s.fixedL1.Any());
            EXPECT_EQ(s.ddValue.size(), 0);
            // Nothing was removed, so the three ambiguities and four Pos/Clock states are still
            // there.
            EXPECT_EQ(s.x.size(), 3 + 4);
            EXPECT_EQ(Workspace().basisMismatch, 1);
            EXPECT_NE(trace_.find("L1 svId=7 k=1 value=5.300"), std::string::npos) << trace_;
        }
    }
}

TEST_F(HoldPipelineTest, SeededGeneratorPicksTheSameReferencesEveryRun) {
    std::vector<int> picked[2];
    for (int run = 0; run < 2; ++run) {
        // The generator lives in the workspace and advances with each draw, so both runs must
        // start from the same seed to be comparable.
        Workspace().SeedRandom(FilterWorkspace::kRandomSeed);
        for (int round = 0; round < 4; ++round) {
            std::mt19937 rng(100 + round);
            KfState s;
            MakeState(s, {3, 7, 12, 20, 66, 70, 75}, {3, 7, 12}, rng);
            ASSERT_TRUE(s.BuildSearchSystem(nullptr, nullptr, nullptr, nullptr));
            // Four entries per round, in the order the checks below index them. With no GLONASS on
            // L2 the last one stays −1.
            picked[run].insert(picked[run].end(), {s.refGpsL1, s.refGlnL1, s.refGpsL2, s.refGlnL2});
            EXPECT_EQ(s.basis.refGpsL1, s.refGpsL1);
        }
    }
    EXPECT_EQ(picked[0], picked[1]);
    // The draw is the generator's value modulo the candidates.
    std::uint32_t st = FilterWorkspace::kRandomSeed;
    // Recomputes the generator independently: unsigned multiplication wraps modulo 2³², and bits
    // 16 to 30 form the draw. A draw of 10 among four GPS candidates gives 10 % 4 = 2, satellite
    // 12.
    auto next = [&st] {
        st = st * 214013u + 2531011u;
        return static_cast<int>((st >> 16) & 0x7FFF);
    };
    const int gps[] = {3, 7, 12, 20};
    const int gln[] = {66, 70, 75};
    const int l2[] = {3, 7, 12};
    // The calls have to stay in this order, GPS L1, GLONASS L1, GPS L2, because each one advances
    // the state.
    EXPECT_EQ(picked[0][0], gps[next() % 4]);
    EXPECT_EQ(picked[0][1], gln[next() % 3]);
    EXPECT_EQ(picked[0][2], l2[next() % 3]);
    EXPECT_EQ(picked[0][3], -1);
}

}  // namespace

namespace {

SvSet Slots(std::initializer_list<int> slots) {
    SvSet s{};
    for (int slot : slots) s.Set(U(slot));
    return s;
}

TEST_F(HoldPipelineTest, RemoveSvsTakesSatellitesOutOfEveryStructure) {
    // A held state: fixed groups GPS L1 {3, 7, 9}, GLONASS L1 {66, 70}, GPS L2
    // {3, 7}; 12 excluded and float.
    auto held = [](KfState& s, std::mt19937& rng) {
        MakeState(s, {3, 7, 9, 12, 66, 70}, {3, 7}, rng);
        s.refGpsL1 = 3;
        s.refGlnL1 = 66;
        s.refGpsL2 = 3;
        ArenaVector targets(kMaxFilterStates, s.x.size());
        targets = s.x;
        // State indices of member and reference: L1 3, 7, 9, 12, 66, 70 → 0..5 and L2 3, 7 → 6, 7.
        // The pairs are 7−3, 9−3, 70−66 and L2 7−3.
        const int pairs[][2] = {{1, 0}, {2, 0}, {5, 4}, {7, 6}};
        for (auto [i, r] : pairs) {
            const double dd = std::floor(s.x[U(i)] / s.scale[U(i)] - s.x[U(r)] / s.scale[U(r)] + 0.5);
            targets[U(i)] = (s.x[U(r)] / s.scale[U(r)] + dd) * s.scale[U(i)];
        }
        const SvSet ex = Slots({12});
        return s.HoldAmbiguities(nullptr, &ex, nullptr, 0.01, &targets);
    };
    struct Case {
        const char* what;
        std::vector<int> drop1, drop2;
        int gps;          // GPS/SBAS list entries removed
        int n1Listed, n2Listed;
        int refGpsL1, refGlnL1, refGpsL2;
    };
    // The listed counts include fixed satellites, so they start at 6 and 2. Dropping reference 3
    // on L1 passes the role to 7 and leaves L2 alone. In the last case GLONASS 70 and L2 satellite
    // 7 go; each group then has just its reference left and dissolves, and the return value is 1
    // because the GLONASS entry is not counted.
    const Case cases[] = {
        {"nothing listed", {20, 80}, {9}, 0, 6, 2, 3, 66, 3},
        {"float and fixed members", {12, 9}, {}, 2, 4, 2, 3, 66, 3},
        {"a reference hands over its group", {3}, {}, 1, 5, 2, 7, 66, 3},
        {"a two-member group dissolves", {70}, {7}, 1, 5, 1, 3, -1, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::mt19937 rng(31);
        KfState s;
        ASSERT_TRUE(held(s, rng));
        ASSERT_TRUE(s.InvariantsHold());
        // 3, 7 and 9 from GPS, 66 and 70 from GLONASS; the excluded 12 is not among them.
        ASSERT_EQ(s.fixedL1.Count(), 5);
        SvSet d1{}, d2{};
        for (int slot : c.drop1) d1.Set(U(slot));
        for (int slot : c.drop2) d2.Set(U(slot));
        EXPECT_EQ(s.RemoveSvs(&d1, &d2), c.gps);
        EXPECT_EQ(s.n1Count, c.n1Listed);
        EXPECT_EQ(s.n2Count, c.n2Listed);
        EXPECT_EQ(s.refGpsL1, c.refGpsL1);
        EXPECT_EQ(s.refGlnL1, c.refGlnL1);
        EXPECT_EQ(s.refGpsL2, c.refGpsL2);
        // The lists, sets, fixed entries and references must still agree after the removal, not
        // just the members that were dropped.
        EXPECT_TRUE(s.InvariantsHold());
        for (int slot : c.drop1) EXPECT_FALSE(s.n1Set.Test(U(slot)) || s.fixedL1.Test(U(slot))) << slot;
        for (int slot : c.drop2) EXPECT_FALSE(s.n2Set.Test(U(slot)) || s.fixedL2.Test(U(slot))) << slot;
    }
}

TEST_F(HoldPipelineTest, RemoveSvsPassesOverASlotItCannotRemove) {
#ifndef NDEBUG
    GTEST_SKIP() << "debug builds stop at the broken list in the removal's own invariant check";
#endif
    std::mt19937 rng(32);
    KfState s;
    MakeState(s, {3, 7}, {}, rng);
    // Listed without a state or a fixed entry: a broken list entry.
    s.n1Slots[2] = 9;
    // Raising the count makes slot 9 part of the list, while n1Set and the states know nothing of
    // it.
    s.n1Count = 3;
    const SvSet drop = Slots({7, 9});
    trace_.clear();
    // Both slots are asked for, but only 7 can go, so the result is 1. The entry for 9 stays and
    // moves up to index 1.
    EXPECT_EQ(s.RemoveSvs(&drop, nullptr), 1);
    EXPECT_EQ(s.n1Count, 2);
    EXPECT_EQ(s.n1Slots[1], 9);
    // The message names the satellite as slot plus one, so slot 9 appears as 10.
    EXPECT_NE(trace_.find("satellite 10 not removed"), std::string::npos);
}

}  // namespace

}  // namespace filter_hold_pipeline_tests
