/*
 * Compares products of the sparse row blocks and the arena matrices with plain dense arithmetic.
 * For the random tests a block is filled, expanded into a dense A by DenseOf, and handed to
 * CheckRowBlock, which runs each block operation next to its dense counterpart. One seeded
 * generator supplies both the rows and the operands, so the order of the draws decides the data.
 * The edge-case tests use small hand-made values instead, whose results can be compared exactly.
 */
#include "filter/row_blocks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>
#include <type_traits>
#include <utility>
#include <vector>

#include "filter/arena_matrix.h"
#include "filter_fixture.h"

namespace filter_row_blocks_tests {

namespace {

using RowBlockTest = FilterTest;

// Larger than both dimensions used with filter rows here (20 and 8), so a plain index < dim test
// drops it. The observation rows mark absence in other ways.
constexpr std::uint16_t kAbsent = 0xFFFF;

// Dense A of a filter row block, built term by term from its description.
Dense DenseOf(const FilterRowBlock& r) {
    // The terms are added with +=, so the result relies on a fresh Dense holding zeros.
    Dense a(r.rowCount, r.dim);
    for (int i = 0; i < r.rowCount; ++i) {
        const auto& row = r.row[i];
        // An index named twice in a row gets the sum of both coefficients, and an index at or
        // beyond dim contributes nothing.
        auto add = [&](std::uint32_t k, double coef) {
            if (k < r.dim) a(i, static_cast<int>(k)) += coef;
        };
        add(r.commonIndex, 1.0);
        add(r.secondIndex, row.secondCoef);
        add(r.thirdIndex, row.thirdCoef);
        if (r.blockStart < r.dim)
            for (int m = 0; m < 4; ++m) add(r.blockStart + m, row.block[m]);
        add(row.idx1, row.coef1);
        add(row.idx2, row.coef2);
        add(row.idx3, row.coef3);
    }
    return a;
}

// The indices are signed here, and the common state has a coefficient per row where the filter
// rows use a fixed 1.
Dense DenseOf(const ObsRowBlock& r) {
    Dense a(r.rowCount, r.dim);
    for (int i = 0; i < r.rowCount; ++i) {
        const auto& row = r.row[i];
        auto add = [&](std::int32_t k, double coef) {
            // The cast turns -1 into 4294967295, so one comparison rejects negative indices as
            // well as those past the end.
            if (static_cast<std::uint32_t>(k) < static_cast<std::uint32_t>(r.dim)) a(i, k) += coef;
        };
        add(r.commonIndex, row.commonCoef);
        // The start has to be tested before the offsets are added: from a start of -1, the offsets
        // 1 to 3 would land on states 0 to 2.
        if (static_cast<std::uint32_t>(r.blockStart) < static_cast<std::uint32_t>(r.dim))
            for (int m = 0; m < 4; ++m) add(r.blockStart + m, row.block[m]);
        add(row.idx1, row.coef1);
        add(row.idx2, row.coef2);
        add(row.idx3, row.coef3);
    }
    return a;
}

// Filter rows over 20 states: Code Drift 12, Troposphere 11, PCO 10, the
// Pos/Clock block at 13, pairs on the ambiguity states 0–9 (distinct within
// a row, some absent).  present switches the shared states on or off.
FilterRowBlock RandomFilterRows(std::mt19937& rng, bool present) {
    std::uniform_real_distribution<double> u(-2, 2);
    FilterRowBlock r{};
    r.dim = 20;
    r.rowCount = 9;
    r.commonIndex = present ? 12 : kAbsent;
    r.secondIndex = present ? 11 : kAbsent;
    r.thirdIndex = present ? 10 : 20;  // at dim: absent too
    r.blockStart = present ? 13 : kAbsent;
    for (int i = 0; i < r.rowCount; ++i) {
        auto& row = r.row[i];
        std::vector<std::uint16_t> amb(10);
        std::iota(amb.begin(), amb.end(), 0);
        std::shuffle(amb.begin(), amb.end(), rng);
        row.idx1 = amb[0];
        // The two conditions give every mix of pairs: rows 2, 4 and 8 have all three, row 3 has
        // only idx1, rows 1, 5 and 7 lack idx3, and rows 0 and 6 lack idx2.
        row.idx2 = i % 3 == 0 ? kAbsent : amb[1];
        row.idx3 = i % 2 == 0 ? amb[2] : kAbsent;
        // Coefficients are drawn for absent indices too, so a product that failed to skip such an
        // index would give a visibly different number.
        row.coef1 = u(rng);
        row.coef2 = u(rng);
        row.coef3 = u(rng);
        row.secondCoef = u(rng);
        row.thirdCoef = u(rng);
        for (double& b : row.block) b = u(rng);
    }
    return r;
}

// The 16 states are ambiguities 0–7, the common state 8 and the block at 9–12, which leaves
// columns 13–15 empty. Absence appears as -1, as exactly dim (16) and as 40, so both sides of the
// valid range are covered.
ObsRowBlock RandomObsRows(std::mt19937& rng, bool present) {
    std::uniform_real_distribution<double> u(-2, 2);
    ObsRowBlock r{};
    r.dim = 16;
    r.rowCount = 7;
    r.commonIndex = present ? 8 : -1;
    r.blockStart = present ? 9 : 16;
    for (int i = 0; i < r.rowCount; ++i) {
        auto& row = r.row[i];
        std::vector<int> amb(8);
        std::iota(amb.begin(), amb.end(), 0);
        std::shuffle(amb.begin(), amb.end(), rng);
        row.idx1 = amb[0];
        row.idx2 = i % 3 == 0 ? -1 : amb[1];
        row.idx3 = i % 2 == 0 ? amb[2] : 40;
        row.coef1 = u(rng);
        row.coef2 = u(rng);
        row.coef3 = u(rng);
        row.commonCoef = u(rng);
        for (double& b : row.block) b = u(rng);
    }
    return r;
}

Dense RandomDense(int rows, int cols, std::mt19937& rng) {
    std::uniform_real_distribution<double> u(-3, 3);
    Dense d(rows, cols);
    for (auto& x : d.v) x = u(rng);
    return d;
}

Dense Column(const ArenaVector& v) {
    Dense d(v.size(), 1);
    for (int i = 0; i < v.size(); ++i) d(i, 0) = v[i];
    return d;
}

void StoreColumn(const Dense& d, ArenaVector& v) {
    v.SetSize(static_cast<std::uint16_t>(d.rows));
    for (int i = 0; i < d.rows; ++i) v[i] = static_cast<double>(d(i, 0));
}

// Overwrites each entry above the diagonal with its mirror below, for example (0, 2) with (2, 0),
// so the expected matrix rests on the lower triangle alone. d has to be square.
Dense LowerOf(const Dense& d) {
    Dense out = d;
    for (int i = 0; i < d.rows; ++i)
        for (int j = i + 1; j < d.cols; ++j) out(i, j) = d(j, i);
    return out;
}

// The same checks for both kinds of row block.
template <class Rows>
void CheckRowBlock(const Rows& rows, std::mt19937& rng) {
    const Dense a = DenseOf(rows);
    const int m = a.rows, n = a.cols;
    const Dense x = RandomDense(n, 1, rng), v = RandomDense(m, 1, rng);
    const Dense ax = Multiply(a, x), atv = Multiply(Transpose(a), v);
    std::vector<double> xs(n), vs(m);
    for (int k = 0; k < n; ++k) xs[k] = static_cast<double>(x(k, 0));
    for (int i = 0; i < m; ++i) vs[i] = static_cast<double>(v(i, 0));
    for (int i = 0; i < m; ++i) EXPECT_NEAR(rows.RowDot(xs.data(), i), static_cast<double>(ax(i, 0)), 1e-13) << i;
    // Columns that no row touches are included and must give zero. The random rows never name a
    // state twice, because ColumnDot does not sum duplicates as DenseOf does.
    for (int k = 0; k < n; ++k)
        EXPECT_NEAR(rows.ColumnDot(vs.data(), static_cast<std::uint16_t>(k)), static_cast<double>(atv(k, 0)), 1e-13)
            << k;

    const Dense p = RandomSpd(n, rng);
    ArenaSymMatrix P(24, 0);
    Store(p, P);
    // After MulSym this holds A·P and later serves as the left factor of (A·P)·Aᵀ, so it must not
    // be overwritten in between.
    ArenaMatrix out(24, 24, 1, 1);
    rows.MulSym(P, out);
    const Dense ap = Multiply(a, p);
    EXPECT_TRUE(NearNormwise(Load(out), ap, ap, 1e-14));

    // M·A and the lower triangle of (A·P)·Aᵀ.
    const Dense mDense = RandomDense(5, m, rng);
    ArenaMatrix M(24, 24, 0, 0), prod(24, 24, 5, static_cast<std::uint16_t>(n));
    Store(mDense, M);
    // The branch not taken is discarded at compile time, so the call meant for the other kind of
    // block need not compile.
    if constexpr (std::is_same_v<Rows, FilterRowBlock>) prod.SetProductRows(M, rows);
    else prod.SetProductObs(M, rows);
    const Dense ma = Multiply(mDense, a);
    EXPECT_TRUE(NearNormwise(Load(prod), ma, ma, 1e-14));
    ArenaSymMatrix apat(24, 0);
    if constexpr (std::is_same_v<Rows, FilterRowBlock>) apat.SetProductRowsT(out, rows);
    else apat.SetProductObsT(out, rows);
    const Dense expect = LowerOf(Multiply(ap, Transpose(a)));
    EXPECT_TRUE(NearNormwise(Load(apat), expect, expect, 1e-14));

    // v −= A·x restricted to the states in [from, to).
    for (auto [from, to] : {std::pair<int, int>{0, kToDim}, {0, n}, {3, 11}, {n - 3, n - 1}, {5, 5}}) {
        SCOPED_TRACE(::testing::Message() << "from " << from << " to " << to);
        const int stop = to == kToDim ? n : to;
        // Only the reference has x zeroed outside the range. The tested call gets the full x and
        // must honour the limits itself.
        Dense xr = x;
        for (int k = 0; k < n; ++k)
            if (k < from || k >= stop) xr(k, 0) = 0;
        Dense expectV = Multiply(a, xr);
        for (int i = 0; i < m; ++i) expectV(i, 0) = v(i, 0) - expectV(i, 0);
        ArenaVector vv(24, 0), xx(24, 0);
        StoreColumn(v, vv);
        StoreColumn(x, xx);
        rows.SubtractProduct(vv, xx, static_cast<std::uint16_t>(from), static_cast<std::uint16_t>(to));
        EXPECT_TRUE(NearNormwise(Column(vv), expectV, v, 1e-14));
    }
}

TEST_F(RowBlockTest, FilterRowsMatchTheirDenseMatrix) {
    std::mt19937 rng(137);
    for (bool present : {true, false}) {
        SCOPED_TRACE(present ? "shared states present" : "shared states absent");
        // The pass with present states runs first and advances rng, so a change to its draws also
        // changes the data of the second pass.
        CheckRowBlock(RandomFilterRows(rng, present), rng);
    }
}

TEST_F(RowBlockTest, ObsRowsMatchTheirDenseMatrix) {
    std::mt19937 rng(103);
    for (bool present : {true, false}) {
        SCOPED_TRACE(present ? "shared states present" : "shared states absent");
        CheckRowBlock(RandomObsRows(rng, present), rng);
    }
}

TEST_F(RowBlockTest, FilterRowEdgeCases) {
    FilterRowBlock r{};
    r.dim = 8;
    r.rowCount = 1;
    r.commonIndex = r.secondIndex = r.thirdIndex = kAbsent;
    r.blockStart = 2;
    auto& row = r.row[0];
    row.idx1 = row.idx2 = row.idx3 = kAbsent;
    // Large coefficients on absent indices: one that leaked in would spoil the small expected
    // values.
    row.coef1 = row.coef2 = row.coef3 = 100;
    row.block[0] = 1;
    row.block[1] = 2;
    row.block[2] = 3;
    row.block[3] = 4;
    // The block covers states 2–5, so the row gives 1·1 + 2·10 + 3·100 + 4·1000 = 4321, exact in
    // double.
    const double x[8] = {10, 20, 1, 10, 100, 1000, 30, 40};
    EXPECT_EQ(r.RowDot(x, 0), 4321.0);

    // State 3 is block[1] and idx2: the block coefficient decides.
    row.idx2 = 3;
    row.coef2 = -7;
    const double v[1] = {1};
    // Adding both terms would give 2 - 7 = -5.
    EXPECT_EQ(r.ColumnDot(v, 3), 2.0);
    // coef2 keeps its -7, so from here on the index alone makes the pair absent.
    row.idx2 = kAbsent;

    ArenaVector vv(4, 1), xx(8, 8);
    std::copy(x, x + 8, xx.begin);
    vv[0] = 0;
    r.SubtractProduct(vv, xx, 0, kToDim);
    EXPECT_EQ(vv[0], -4321.0);
    vv[0] = 0;
    // States 4 and 5 give 3·100 + 4·1000 = 4300.
    r.SubtractProduct(vv, xx, 4, 6);  // only blockStart + 2 and + 3
    EXPECT_EQ(vv[0], -4300.0);
}

TEST_F(RowBlockTest, DenseAndSymmetricProducts) {
    std::mt19937 rng(5);
    const Dense p = RandomSpd(6, rng), big = RandomSpd(9, rng);
    const Dense m = RandomDense(4, 6, rng), n = RandomDense(3, 4, rng), x = RandomDense(6, 1, rng);
    ArenaSymMatrix P(10, 0), B(10, 0), S(10, 0);
    ArenaMatrix M(10, 10, 0, 0), N(10, 10, 0, 0), R(10, 10, 0, 0), MT(10, 10, 0, 0);
    ArenaVector X(10, 0), Y(10, 0);
    Store(p, P);
    Store(big, B);
    Store(m, M);
    Store(n, N);
    Store(Transpose(m), MT);
    StoreColumn(x, X);

    R.SetProductSym(M, P);
    const Dense mp = Multiply(m, p);
    EXPECT_TRUE(NearNormwise(Load(R), mp, mp, 1e-14));
    R.SetProductTSym(MT, P);  // (Mᵀ)ᵀ·P
    EXPECT_TRUE(NearNormwise(Load(R), mp, mp, 1e-14));
    // Mᵀ·B for the 4 × 4 block of B at state 3 (M is 4 × 6 here).
    R.SetProductTSymBlock(M, SymBlockView{&B, 3, 4});
    Dense block(4, 4);
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) block(i, j) = big(3 + i, 3 + j);
    const Dense mtb = Multiply(Transpose(m), block);
    // R held a 4 × 6 result before, so the new shape is asserted before the values are compared.
    ASSERT_EQ(R.nrows, 6);
    ASSERT_EQ(R.ncols, 4);
    EXPECT_TRUE(NearNormwise(Load(R), mtb, mtb, 1e-14));

    S.SetProduct(N, M);  // lower triangle of N·M (3 × 6): order 3, j ≤ i < 3
    const Dense nm = Multiply(n, m);
    // Only entries on and below the diagonal are filled in either matrix. The rest stays equal on
    // both sides, so nothing is claimed about S above the diagonal.
    Dense nmSquare(3, 3), got(3, 3);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j <= i; ++j) {
            nmSquare(i, j) = nm(i, j);
            got(i, j) = S.Get(i, j);
        }
    EXPECT_TRUE(NearNormwise(got, nmSquare, nmSquare, 1e-14));
    S.SetProductNT(M, M);
    const Dense mmt = Multiply(m, Transpose(m));
    EXPECT_TRUE(NearNormwise(Load(S), mmt, mmt, 1e-14));

    Y.SetProduct(M, X);
    const Dense mx = Multiply(m, x);
    EXPECT_TRUE(NearNormwise(Column(Y), mx, mx, 1e-14));
    Y.SetProductSym(P, X);
    const Dense px = Multiply(p, x);
    EXPECT_TRUE(NearNormwise(Column(Y), px, px, 1e-14));
    long double column2 = 0;  // column 2 of M against the first 4 entries of x
    for (int r = 0; r < 4; ++r) column2 += m(r, 2) * x(r, 0);
    EXPECT_NEAR(M.ColumnDot(X.begin, 2), static_cast<double>(column2), 1e-13);
}

TEST_F(RowBlockTest, StateTransitionRegions) {
    StateTransition t;
    t.Clear();
    for (std::int16_t f : {t.ambFirst, t.ambEnd, t.ionoFirst, t.ionoEnd, t.codeDriftIndex, t.pcoIndex, t.tropoIndex,
                           t.dynFirst, t.stateCount})
        EXPECT_EQ(f, -1);
    // Sevens mark the storage, so the checks below can tell what ResetRegions wrote from what it
    // left alone.
    for (auto& row : t.dense)
        for (double& x : row) x = 7;
    for (double& f : t.factors) f = 7;
    // States 3 to 6 are dynamic, 7 - 3 = 4 of them, so only the leading 4 × 4 corner of the 8 × 8
    // storage is zeroed, and only the first three factors become 1.
    t.stateCount = 7;
    t.dynFirst = 3;
    t.factorCount = 3;
    t.ResetRegions();
    for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 8; ++c) EXPECT_EQ(t.dense[r][c], r < 4 && c < 4 ? 0.0 : 7.0) << r << "," << c;
    for (int k = 0; k < 32; ++k) EXPECT_EQ(t.factors[k], k < 3 ? 1.0 : 7.0) << k;
}

}  // namespace

}  // namespace filter_row_blocks_tests
