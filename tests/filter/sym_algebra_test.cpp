/*
 * Checks the packed symmetric matrix and the integer decorrelation against plain dense arithmetic,
 * on small cases worked by hand and on seeded random matrices. Store loads a dense matrix into the
 * packed one, the operation under test changes it in place, and Load or Get reads the result for
 * comparison with a separately computed reference. Factoring and inversion come first, then row
 * and column edits, then decorrelation, which must keep Q, its factors, the integer transform and
 * the float vectors consistent. The transform is shared through the workspace, so it has to be
 * reset before each Decorrelate call.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "filter/arena_matrix.h"
#include "filter/z_transform.h"
#include "filter_fixture.h"

namespace filter_sym_algebra_tests {

namespace {

using SymAlgebraTest = FilterTest;

// Writes just the diagonal and relies on a new Dense being zero elsewhere.
Dense Identity(int n) {
    Dense d(n, n);
    for (int i = 0; i < n; ++i) d(i, i) = 1;
    return d;
}

// The first row fixes the column count, so there must be at least one row and no later row may be
// longer.
Dense FromRows(std::initializer_list<std::initializer_list<double>> rows) {
    Dense d(static_cast<int>(rows.size()), static_cast<int>(rows.begin()->size()));
    int r = 0;
    for (auto& row : rows) {
        int c = 0;
        for (double x : row) d(r, c++) = x;
        ++r;
    }
    return d;
}

// Reference LDLᵀ in long double: P = L·D·Lᵀ, L unit lower.
void ReferenceLdl(const Dense& p, Dense& l, std::vector<long double>& d) {
    // Works column by column, since pivot j needs the finished entries of row j to its left. For
    // {{4, 2}, {2, 3}}: d[0] = 4, l(1, 0) = 2 / 4 = 0.5, d[1] = 3 - 0.25 * 4 = 2. Pivots are not
    // tested, so the input must be positive definite.
    const int n = p.rows;
    l = Identity(n);
    d.assign(n, 0);
    for (int j = 0; j < n; ++j) {
        long double s = p(j, j);
        for (int k = 0; k < j; ++k) s -= l(j, k) * l(j, k) * d[k];
        d[j] = s;
        for (int i = j + 1; i < n; ++i) {
            long double t = p(i, j);
            for (int k = 0; k < j; ++k) t -= l(i, k) * l(j, k) * d[k];
            l(i, j) = t / d[j];
        }
    }
}

// After FactorLdl the diagonal holds D and the part below it holds L, whose unit diagonal is not
// stored.
TEST_F(SymAlgebraTest, FactorLdlHandCases) {
    ArenaSymMatrix p(4, 2);
    double fail = 0;
    Store(FromRows({{4, 0}, {0, 9}}), p);
    ASSERT_TRUE(p.FactorLdl(&fail));
    EXPECT_EQ(p.Get(0, 0), 4);
    EXPECT_EQ(p.Get(1, 1), 9);
    EXPECT_EQ(p.Get(1, 0), 0);

    // A pivot of exactly zero is reported as -1e-8 and a negative pivot as its own value, so in
    // both cases the caller receives a negative number.
    Store(FromRows({{1, 0}, {0, 0}}), p);
    EXPECT_FALSE(p.FactorLdl(&fail));
    EXPECT_EQ(fail, -1e-8);
    Store(FromRows({{1, 0}, {0, -1}}), p);
    EXPECT_FALSE(p.FactorLdl(&fail));
    EXPECT_EQ(fail, -1);
    Store(FromRows({{0, 1}, {1, 1}}), p);  // zero pivot met while reducing row 1
    // The output pointer may be null even when there is a failure to report.
    EXPECT_FALSE(p.FactorLdl(nullptr));
}

TEST_F(SymAlgebraTest, InvertHandCases) {
    ArenaSymMatrix p(4, 1);
    *p.At(0, 0) = 2;
    ASSERT_TRUE(p.Invert());
    EXPECT_EQ(p.Get(0, 0), 0.5);
    *p.At(0, 0) = 1e-16;
    // A pivot this small is refused although it is positive, and the matrix keeps its value.
    EXPECT_FALSE(p.Invert());
    EXPECT_EQ(p.Get(0, 0), 1e-16);

    // The determinant is 4 * 3 - 2 * 2 = 8, so the inverse is {{3, -2}, {-2, 4}} / 8.
    Store(FromRows({{4, 2}, {2, 3}}), p);
    ASSERT_TRUE(p.Invert());
    EXPECT_DOUBLE_EQ(p.Get(0, 0), 0.375);
    EXPECT_DOUBLE_EQ(p.Get(1, 0), -0.25);
    EXPECT_DOUBLE_EQ(p.Get(1, 1), 0.5);

    // An empty matrix counts as a failed inversion, not as a trivial success.
    p.Resize(0);
    EXPECT_FALSE(p.Invert());
}

// The Hilbert matrix is badly conditioned, about 5e5 at order 5, yet its inverse has integer
// entries. Rounding alone can therefore cost some six digits, which the relative tolerance of 1e-9
// leaves room for.
TEST_F(SymAlgebraTest, HilbertInverseMatchesThePublishedIntegers) {
    const long double published[5][5] = {{25, -300, 1050, -1400, 630},
                                         {-300, 4800, -18900, 26880, -12600},
                                         {1050, -18900, 79380, -117600, 56700},
                                         {-1400, 26880, -117600, 179200, -88200},
                                         {630, -12600, 56700, -88200, 44100}};
    ArenaSymMatrix p(5, 5);
    // Filling the lower triangle is enough; the check below also reads above the diagonal, where
    // Get must return the mirrored entry.
    for (std::uint16_t i = 0; i < 5; ++i)
        for (std::uint16_t j = 0; j <= i; ++j) *p.At(i, j) = 1.0 / (i + j + 1);
    ASSERT_TRUE(p.Invert());
    for (std::uint16_t i = 0; i < 5; ++i)
        for (std::uint16_t j = 0; j < 5; ++j)
            EXPECT_NEAR(p.Get(i, j), static_cast<double>(published[i][j]),
                        1e-9 * std::fabs(static_cast<double>(published[i][j])))
                << i << "," << j;
}

TEST_F(SymAlgebraTest, FactorAndInverseOfRandomSpdMatrices) {
    std::mt19937 rng(7);
    ArenaSymMatrix p(98, 0);
    // One matrix object serves all these orders, growing from 1 up to 98, the size it was built
    // with.
    for (int n : {1, 2, 3, 4, 5, 6, 7, 8, 11, 16, 23, 24, 31, 47, 54, 63, 97, 98}) {
        const Dense q = RandomSpd(n, rng);
        Dense refL(0, 0);
        std::vector<long double> refD;
        ReferenceLdl(q, refL, refD);

        Store(q, p);
        ASSERT_TRUE(p.FactorLdl(nullptr)) << n;
        // D goes into a one-row Dense so that it can share the normwise comparison with L.
        Dense l = Identity(n), d(1, n), dRef(1, n);
        for (int i = 0; i < n; ++i) {
            d(0, i) = p.Get(i, i);
            dRef(0, i) = refD[i];
            for (int j = 0; j < i; ++j) l(i, j) = p.Get(i, j);
        }
        ASSERT_TRUE(NearNormwise(l, refL, refL, 1e-12)) << "L of order " << n;
        ASSERT_TRUE(NearNormwise(d, dRef, dRef, 1e-12)) << "D of order " << n;

        // The factorization has overwritten p, so q must be stored again before inverting.
        Store(q, p);
        ASSERT_TRUE(p.Invert()) << n;
        // Elimination without an LDL step gives a reference that does not share the method of
        // ReferenceLdl.
        const Dense inv = GaussJordanInverse(q);
        ASSERT_TRUE(NearNormwise(Load(p), inv, inv, 1e-11)) << "inverse of order " << n;
    }
}

// ----------------------------------------------------------------- editing

Dense Congruence(const Dense& p, const Dense& t) { return Multiply(Multiply(t, p), Transpose(t)); }

// Rows and columns of p in the order of `from` (−1: a new state of the
// given variance, uncorrelated).
Dense Reorder(const Dense& p, const std::vector<int>& from, long double variance = 0) {
    // The length of the list sets the new order, so one helper covers inserting, removing and
    // moving. With from = {0, -1, 1} and variance 4, the old state 1 moves to place 2 and the new
    // state has 4 on the diagonal and zeros beside it.
    const int n = static_cast<int>(from.size());
    Dense out(n, n);
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
            if (from[i] < 0 || from[j] < 0) out(i, j) = (i == j) ? variance : 0;
            else out(i, j) = p(from[i], from[j]);
        }
    return out;
}

// Applies to the list 0..n-1 the same edit the matrix receives. Erasing place 4 of seven leaves
// {0, 1, 2, 3, 5, 6}, which Reorder reads as the source rows.
std::vector<int> Order(int n, const std::function<void(std::vector<int>&)>& edit) {
    std::vector<int> o(n);
    for (int i = 0; i < n; ++i) o[i] = i;
    edit(o);
    return o;
}

// Pairs an edit of the packed matrix with the same edit in dense form. The exact flag marks edits
// that just move entries or insert given ones, where no rounding is allowed; the others do
// arithmetic and are compared with a tolerance.
struct EditCase {
    std::string name;
    std::function<void(ArenaSymMatrix&)> apply;
    std::function<Dense(const Dense&)> reference;
    bool exact;
};

TEST_F(SymAlgebraTest, RowColumnEditsMatchDenseOperations) {
    constexpr int n = 7;
    // As a congruence this adds f times state j to state k: the variance of k becomes p(k,k) +
    // 2f·p(k,j) + f²·p(j,j), and the covariances of k change with it.
    auto elementary = [](int k, int j, long double f) {  // I + f·e_k·e_jᵀ
        Dense t = Identity(n);
        t(k, j) += f;
        return t;
    };
    // Two conventions show in the table. An index with the 0x8000 bit set, here 0x8000 and 0x8003,
    // names the last state. IntegerGaussTransform(k, j, mu) subtracts mu times state j from state
    // k, so its reference uses the factor -mu: mu = -2 becomes +2.
    const std::vector<EditCase> cases = {
        {"Insert at 0", [](ArenaSymMatrix& p) { p.InsertRowCol(0, 2.5); },
         [](const Dense& p) { return Reorder(p, Order(n, [](auto& o) { o.insert(o.begin(), -1); }), 2.5); }, true},
        {"Insert at 3", [](ArenaSymMatrix& p) { p.InsertRowCol(3, 4.0); },
         [](const Dense& p) { return Reorder(p, Order(n, [](auto& o) { o.insert(o.begin() + 3, -1); }), 4.0); },
         true},
        {"Insert past the end appends", [](ArenaSymMatrix& p) { p.InsertRowCol(12, 9.0); },
         [](const Dense& p) { return Reorder(p, Order(n, [](auto& o) { o.push_back(-1); }), 9.0); }, true},
        {"Remove 0", [](ArenaSymMatrix& p) { p.RemoveRowCol(0); },
         [](const Dense& p) { return Reorder(p, Order(n, [](auto& o) { o.erase(o.begin()); })); }, true},
        {"Remove 4", [](ArenaSymMatrix& p) { p.RemoveRowCol(4); },
         [](const Dense& p) { return Reorder(p, Order(n, [](auto& o) { o.erase(o.begin() + 4); })); }, true},
        {"Remove last", [](ArenaSymMatrix& p) { p.RemoveRowCol(n - 1); },
         [](const Dense& p) { return Reorder(p, Order(n, [](auto& o) { o.pop_back(); })); }, true},
        {"Swap 2 and 3", [](ArenaSymMatrix& p) { p.SwapAdjacent(2); },
         [](const Dense& p) { return Reorder(p, Order(n, [](auto& o) { std::swap(o[2], o[3]); })); }, true},
        {"Swap 5 and 6", [](ArenaSymMatrix& p) { p.SwapAdjacent(5); },
         [](const Dense& p) { return Reorder(p, Order(n, [](auto& o) { std::swap(o[5], o[6]); })); }, true},
        {"Move 1 down to 5", [](ArenaSymMatrix& p) { p.MoveRowColDown(1, 5); },
         [](const Dense& p) {
             // Gives the order {0, 2, 3, 4, 5, 1, 6}: the states between the two places each move
             // up by one.
             return Reorder(p, Order(n, [](auto& o) { std::rotate(o.begin() + 1, o.begin() + 2, o.begin() + 6); }));
         },
         true},
        {"Move 6 up to 0", [](ArenaSymMatrix& p) { p.MoveRowColUp(6, 0); },
         [](const Dense& p) {
             // Gives the order {6, 0, 1, 2, 3, 4, 5}.
             return Reorder(p, Order(n, [](auto& o) { std::rotate(o.begin(), o.begin() + 6, o.end()); }));
         },
         true},
        {"Eliminate 0", [](ArenaSymMatrix& p) { p.Eliminate(0); },
         [](const Dense& p) {
             // The Schur complement: what remains of the other states once state 0 is eliminated.
             // Row and column 0 come out as zero and are then dropped.
             Dense s(n, n);
             for (int i = 0; i < n; ++i)
                 for (int j = 0; j < n; ++j) s(i, j) = p(i, j) - p(i, 0) * p(0, j) / p(0, 0);
             return Reorder(s, Order(n, [](auto& o) { o.erase(o.begin()); }));
         },
         false},
        {"Eliminate 4", [](ArenaSymMatrix& p) { p.Eliminate(4); },
         [](const Dense& p) {
             // Same formula with a state from the middle, so entries on both sides of the removed
             // row must be updated and closed up.
             Dense s(n, n);
             for (int i = 0; i < n; ++i)
                 for (int j = 0; j < n; ++j) s(i, j) = p(i, j) - p(i, 4) * p(4, j) / p(4, 4);
             return Reorder(s, Order(n, [](auto& o) { o.erase(o.begin() + 4); }));
         },
         false},
        {"Subtract 0 from 3", [](ArenaSymMatrix& p) { EXPECT_EQ(p.SubtractState(3, 0), 3); },
         [&](const Dense& p) { return Congruence(p, elementary(3, 0, -1)); }, false},
        {"Subtract 5 from 1", [](ArenaSymMatrix& p) { p.SubtractState(1, 5); },
         [&](const Dense& p) { return Congruence(p, elementary(1, 5, -1)); }, false},
        {"Subtract the last from 2", [](ArenaSymMatrix& p) { p.SubtractState(2, 0x8000); },
         [&](const Dense& p) { return Congruence(p, elementary(2, n - 1, -1)); }, false},
        {"Add 6 to 0", [](ArenaSymMatrix& p) { EXPECT_EQ(p.AddState(0, 6), 0); },
         [&](const Dense& p) { return Congruence(p, elementary(0, 6, 1)); }, false},
        {"Add the last to 4", [](ArenaSymMatrix& p) { p.AddState(4, 0x8003); },
         [&](const Dense& p) { return Congruence(p, elementary(4, n - 1, 1)); }, false},
        {"Gauss 5 -= 3·2", [](ArenaSymMatrix& p) { p.IntegerGaussTransform(5, 2, 3); },
         [&](const Dense& p) { return Congruence(p, elementary(5, 2, -3)); }, false},
        {"Gauss 1 -= -2·0", [](ArenaSymMatrix& p) { p.IntegerGaussTransform(1, 0, -2); },
         [&](const Dense& p) { return Congruence(p, elementary(1, 0, 2)); }, false},
        {"Gauss 6 -= 1·5", [](ArenaSymMatrix& p) { p.IntegerGaussTransform(6, 5, 1); },
         [&](const Dense& p) { return Congruence(p, elementary(6, 5, -1)); }, false},
    };
    std::mt19937 rng(11);
    ArenaSymMatrix p(10, 0);
    for (const EditCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Dense q = RandomSpd(n, rng);
        // Also restores order 7, which the previous case may have changed to 6 or 8.
        Store(q, p);
        c.apply(p);
        const Dense expect = c.reference(q);
        ASSERT_EQ(p.n, expect.rows);
        // Storage must follow the order, one triangle with its diagonal: 28 entries at order 7, 36
        // after an insertion, 21 after a removal.
        EXPECT_EQ(p.data.size(), p.n * (p.n + 1) / 2);
        if (c.exact) {
            for (int i = 0; i < expect.rows; ++i)
                for (int j = 0; j <= i; ++j) EXPECT_EQ(p.Get(i, j), static_cast<double>(expect(i, j))) << i << "," << j;
        } else {
            // The error is scaled by the input q and not by the result, because elimination and
            // subtraction can cancel large entries and leave rounding of the input's size.
            EXPECT_TRUE(NearNormwise(Load(p), expect, q, 1e-14));
        }
    }
}

TEST_F(SymAlgebraTest, EditHandCases) {
    ArenaSymMatrix p(6, 0);
    const double a = 5, b = 7, c = 2;
    Store(FromRows({{a, c}, {c, b}}), p);
    // State 1 becomes the difference of the two: covariance 2 - 5 = -3, variance 5 - 4 + 7 = 8.
    // Small integers make exact comparison possible.
    p.SubtractState(1, 0);
    EXPECT_EQ(p.Get(0, 0), a);
    EXPECT_EQ(p.Get(1, 0), c - a);
    EXPECT_EQ(p.Get(1, 1), a - 2 * c + b);

    Store(FromRows({{4, 2}, {2, 3}}), p);
    // Leaves 3 - 2 * 2 / 4 = 2.
    p.Eliminate(0);
    ASSERT_EQ(p.n, 1);
    EXPECT_DOUBLE_EQ(p.Get(0, 0), 2.0);
    // Removing the last remaining state is allowed and leaves order 0.
    p.RemoveRowCol(0);
    EXPECT_EQ(p.n, 0);

    Store(FromRows({{1, 2, 3}, {2, 4, 5}, {3, 5, 6}}), p);
    // Index 5 lies beyond order 3, so the new state is appended at place 3 with no gap.
    p.InsertRowCol(5, 9);
    ASSERT_EQ(p.n, 4);
    const double expect[4][4] = {{1, 2, 3, 0}, {2, 4, 5, 0}, {3, 5, 6, 0}, {0, 0, 0, 9}};
    for (std::uint16_t i = 0; i < 4; ++i)
        for (std::uint16_t j = 0; j < 4; ++j) EXPECT_EQ(p.Get(i, j), expect[i][j]);
}

// ----------------------------------------------------------------- decorrelation

void ResetTransform(ZTransform& zt, int n) {
    // Each row takes n four-byte integers. Without this reset the transform would still hold the
    // result of the previous decorrelation.
    zt.n = static_cast<std::uint16_t>(n);
    zt.rowBytes = static_cast<std::uint16_t>(4 * n);
    zt.SetIdentity();
}

TEST_F(SymAlgebraTest, DecorrelateTwoByTwoCases) {
    // Has to be a reference, so that the test works on the workspace's own transform and not on a
    // copy.
    ZTransform& zt = Workspace().decorrelationTransform;
    ArenaSymMatrix ld(2, 2), q(2, 2);
    double a[2] = {1.25, -3.5}, b[2] = {0.5, 0.75};

    ResetTransform(zt, 2);
    Store(FromRows({{1, 0}, {0, 4}}), q);
    // Already reduced: L is zero and 4 is at least 0.75 * 1, so nothing is exchanged and the
    // vectors stay as they are.
    ASSERT_TRUE(ld.Decorrelate(q, zt, a, b));
    EXPECT_EQ(Load(q).v, FromRows({{1, 0}, {0, 4}}).v);
    EXPECT_EQ(zt.Z[0][0] * zt.Z[1][1] - zt.Z[0][1] * zt.Z[1][0], 1);
    EXPECT_EQ(zt.Z[0][1], 0);
    EXPECT_EQ(a[0], 1.25);

    ResetTransform(zt, 2);
    Store(FromRows({{4, 0}, {0, 1}}), q);
    // Here 1 is below 0.75 * 4 = 3, so the two states are exchanged, and both vectors must be
    // exchanged with them.
    ASSERT_TRUE(ld.Decorrelate(q, zt, a, b));
    EXPECT_EQ(Load(q).v, FromRows({{1, 0}, {0, 4}}).v);
    EXPECT_EQ(ld.Get(0, 0), 1);
    EXPECT_EQ(ld.Get(1, 1), 4);
    EXPECT_EQ(a[0], -3.5);
    EXPECT_EQ(a[1], 1.25);
    EXPECT_EQ(b[0], 0.75);
    // A plain exchange is its own inverse transpose, so Z and Zinv hold the same matrix.
    const int swapped[2][2] = {{0, 1}, {1, 0}};
    for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 2; ++j) {
            EXPECT_EQ(zt.Z[i][j], swapped[i][j]);
            EXPECT_EQ(zt.Zinv[i][j], swapped[i][j]);
        }

    // L(1,0) = 0.9 rounds to mu = 1; the reduced pair then fails the
    // Lovász test and is exchanged once.
    ResetTransform(zt, 2);
    // The pivots are 100 and 100 - 0.81 * 100 = 19. Subtracting state 0 from state 1 gives
    // variance 100 - 180 + 100 = 20, covariance 90 - 100 = -10 and L = -0.1. Since 19 < (0.75 -
    // 0.01) * 100 = 74, the states are exchanged, after which L = -10 / 20 = -0.5 and needs no
    // further step.
    Store(FromRows({{100, 90}, {90, 100}}), q);
    double x[2] = {1.3, 2.6}, y[2] = {0, 0};
    ASSERT_TRUE(ld.Decorrelate(q, zt, x, y));
    const int z[2][2] = {{-1, 1}, {1, 0}}, zinv[2][2] = {{0, 1}, {1, 1}};
    for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 2; ++j) {
            EXPECT_EQ(zt.Z[i][j], z[i][j]);
            EXPECT_EQ(zt.Zinv[i][j], zinv[i][j]);
        }
    EXPECT_TRUE(NearNormwise(Load(q), FromRows({{20, -10}, {-10, 100}}), Load(q), 1e-14));
    // The vectors are carried by Zinv, not by Z: its rows {0, 1} and {1, 1} give 2.6 and 1.3 + 2.6
    // = 3.9.
    EXPECT_DOUBLE_EQ(x[0], 2.6);
    EXPECT_DOUBLE_EQ(x[1], 3.9);
    EXPECT_DOUBLE_EQ(ld.Get(1, 0), -0.5);
}

TEST_F(SymAlgebraTest, DecorrelateRefusesANonPositiveDefiniteInput) {
    ZTransform& zt = Workspace().decorrelationTransform;
    ArenaSymMatrix ld(3, 3), q(3, 3);
    // The matrices fail at different pivots: the first has 1 - 4 = -3 in second place, the next 1
    // - 0.25 * 4 = 0 there, and the last a zero at the very start.
    for (const Dense& bad : {FromRows({{1, 2}, {2, 1}}), FromRows({{4, 2, 2}, {2, 1, 1}, {2, 1, 3}}),
                             FromRows({{0, 0}, {0, 1}})}) {
        ResetTransform(zt, bad.rows);
        Store(bad, q);
        // The factor matrix takes the order of q before the call, as the cases differ in size.
        ld.Resize(q.n);
        double a[3] = {1.5, 2.5, 3.5}, b[3] = {0, 0, 0};
        EXPECT_FALSE(ld.Decorrelate(q, zt, a, b));
        // A refusal must leave Q, the vector a and the identity transform as they were, so the
        // caller can go on with its unreduced values.
        EXPECT_EQ(Load(q).v, bad.v);
        EXPECT_EQ(a[0], 1.5);
        EXPECT_EQ(a[1], 2.5);
        for (int i = 0; i < bad.rows; ++i)
            for (int j = 0; j < bad.rows; ++j) EXPECT_EQ(zt.Z[i][j], i == j ? 1 : 0);
    }
}

// Positive definite, but L(1, 0) = 2^32: no int32 transform can take the step.
TEST_F(SymAlgebraTest, DecorrelateRefusesAnIntegerStepBeyondTheTransform) {
    ZTransform& zt = Workspace().decorrelationTransform;
    ArenaSymMatrix ld(2, 2), q(2, 2);
    ResetTransform(zt, 2);
    // L(1, 0) = 2^12 / 2^-20 = 2^32, and the second pivot is 2^44 + 1 - 2^64 * 2^-20 = 1. These
    // values are exact in double.
    const double d0 = std::ldexp(1.0, -20), t = std::ldexp(1.0, 12);
    Store(FromRows({{d0, t}, {t, std::ldexp(1.0, 44) + 1}}), q);
    double a[2] = {0, 0}, b[2] = {0, 0};
    EXPECT_FALSE(ld.Decorrelate(q, zt, a, b));
    // The finished pivot shows that factoring succeeded, so the refusal comes from the integer
    // step and not from the definiteness test.
    EXPECT_EQ(ld.Get(1, 1), 1.0);
    EXPECT_EQ(zt.Z[1][0], 0);
}

// Float-ambiguity covariances of the kind the search sees: small
// independent noise plus a strong common part through a few shared
// parameters (geometry), or a well-conditioned matrix mixed by a random
// unimodular integer matrix.
Dense CorrelatedCovariance(int n, int variant, std::mt19937& rng) {
    std::uniform_real_distribution<double> u(-1, 1);
    if (variant == 0) {
        // Four shared parameters give G·Gᵀ a rank of at most 4, which is singular for larger n.
        // The 0.01 to 0.02 added to the diagonal makes it positive definite while leaving strong
        // correlation.
        Dense g(n, 4);
        for (auto& x : g.v) x = 20 * u(rng);
        Dense q = Multiply(g, Transpose(g));
        for (int i = 0; i < n; ++i) q(i, i) += 0.01 + 0.01 * std::fabs(u(rng));
        return q;
    }
    Dense t = Identity(n);
    std::uniform_int_distribution<int> index(0, n - 1), mu(-2, 2);
    for (int step = 0; step < 2 * n; ++step) {
        const int k = index(rng), j = index(rng);
        // Adding a row to itself would scale it and change the determinant; steps between
        // different rows keep the determinant at 1.
        if (k == j) continue;
        const int m = mu(rng);
        for (int c = 0; c < n; ++c) t(k, c) += m * t(j, c);
        // Takes the step back if an entry grew beyond 20. Row j was not touched and the numbers
        // are small integers, so the undo is exact.
        if (MaxAbs(t) > 20)
            for (int c = 0; c < n; ++c) t(k, c) -= m * t(j, c);
    }
    return Congruence(RandomSpd(n, rng), t);
}

TEST_F(SymAlgebraTest, DecorrelateReducesRandomCovariances) {
    std::mt19937 rng(54);
    ZTransform& zt = Workspace().decorrelationTransform;
    ArenaSymMatrix ld(54, 0), q(54, 0);
    for (int n : {2, 3, 5, 8, 13, 21, 34, 54}) {
        for (int variant = 0; variant < 3; ++variant) {
            SCOPED_TRACE("order " + std::to_string(n) + " variant " + std::to_string(variant));
            // Variant 0 has the shared-parameter form, variant 1 the integer mixing, and variant 2
            // is a plain random matrix without added correlation.
            const Dense q0 = variant < 2 ? CorrelatedCovariance(n, variant, rng) : RandomSpd(n, rng);
            Store(q0, q);
            ld.Resize(q.n);
            ResetTransform(zt, n);
            std::vector<double> a(n), b(n);
            std::uniform_real_distribution<double> u(-50, 50);
            for (auto& x : a) x = u(rng);
            for (auto& x : b) x = u(rng);
            // Decorrelate overwrites the vector, so the original is kept for the check at the end.
            const std::vector<double> a0 = a;
            const double* dataTop = Arena().dataTop;
            ASSERT_TRUE(ld.Decorrelate(q, zt, a.data(), b.data()));
            // Any scratch space taken from the arena must have been given back by the time the
            // call returns.
            EXPECT_EQ(Arena().dataTop, dataTop);

            // Integer arithmetic: Z·Zinvᵀ = I proves unimodular Z and
            // Zinv = Z⁻ᵀ.
            Dense z(n, n), zinv(n, n);
            for (int i = 0; i < n; ++i)
                for (int j = 0; j < n; ++j) {
                    // Sums in 64 bits because the product of two int32 entries can exceed 32 bits.
                    std::int64_t s = 0;
                    for (int k = 0; k < n; ++k) s += std::int64_t{zt.Z[i][k]} * zt.Zinv[j][k];
                    ASSERT_EQ(s, i == j ? 1 : 0) << i << "," << j;
                    z(i, j) = zt.Z[i][j];
                    zinv(i, j) = zt.Zinv[i][j];
                }
            const Dense expectQ = Congruence(q0, z);
            EXPECT_TRUE(NearNormwise(Load(q), expectQ, expectQ, 1e-10));

            // The factors describe the reduced Q, are size-reduced and meet
            // the Lovász condition.
            Dense l = Identity(n), d(n, n);
            // The determinant is the product of the pivots. A unimodular transform leaves it
            // unchanged, so the ratio of the products after and before must be 1.
            long double det = 1, det0 = 1;
            Dense refL(0, 0);
            std::vector<long double> refD;
            ReferenceLdl(q0, refL, refD);
            for (int i = 0; i < n; ++i) {
                d(i, i) = ld.Get(i, i);
                det *= d(i, i);
                det0 *= refD[i];
                for (int j = 0; j < i; ++j) {
                    l(i, j) = ld.Get(i, j);
                    EXPECT_LE(std::fabs(ld.Get(i, j)), 0.5 + 1e-12) << i << "," << j;
                }
                if (i > 0) {
                    const double lk = ld.Get(i, i - 1);
                    // With L = 0.5 the pivot must reach half of the one before it; with L = 0 it
                    // must reach three quarters. The last factor allows for rounding.
                    EXPECT_GE(ld.Get(i, i), (0.75 - lk * lk) * ld.Get(i - 1, i - 1) * (1 - 1e-12)) << i;
                }
            }
            EXPECT_TRUE(NearNormwise(Multiply(Multiply(l, d), Transpose(l)), expectQ, expectQ, 1e-10));
            EXPECT_NEAR(static_cast<double>(det / det0), 1.0, 1e-9);

            Dense av(n, 1), a0v(n, 1);
            for (int i = 0; i < n; ++i) {
                av(i, 0) = a[i];
                a0v(i, 0) = a0[i];
            }
            // Q changes by Z and the vector by its inverse transpose, so the expected vector is
            // Zinv times the saved original.
            const Dense expectA = Multiply(zinv, a0v);
            EXPECT_TRUE(NearNormwise(av, expectA, expectA, 1e-12));
        }
    }
}

}  // namespace

}  // namespace filter_sym_algebra_tests
