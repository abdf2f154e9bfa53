/*
 * Checks fixed-capacity vectors, matrices and packed symmetric matrices, and the stack-like arena
 * behind their pooled forms, against slow long double arithmetic. Inputs come from deterministic
 * generators as Dense tables, go through the Load helpers into the type under test, and return
 * through the From helpers to be compared by MaxDiff with a reference built from Mul, Transpose or
 * GaussJordanInverse. The fixture records the arena top before a test and expects the same top
 * after it, so pooled objects must be released within the test body, newest first. Death tests
 * match the exact text of failed checks, and the last part compares dump files byte by byte.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "support/scratch_dir.h"
#include "vrs/vrs_dump_switch.h"
#include "vrs/vrs_tmatrix.h"

namespace vrs_vrs_tmatrix_tests {

namespace {

// ------------------------------------------------------------ dense reference

using Dense = std::vector<std::vector<long double>>;

Dense Zero(std::size_t rows, std::size_t cols)
{
    return Dense(rows, std::vector<long double>(cols, 0.0L));
}

Dense Identity(std::size_t n)
{
    Dense a = Zero(n, n);
    for (std::size_t i = 0; i < n; ++i) a[i][i] = 1.0L;
    return a;
}

// The columns of a must equal the rows of b, since k runs over the rows of b and indexes both. An
// empty b has no row to take a width from, so the result then has zero columns.
Dense Mul(const Dense& a, const Dense& b)
{
    Dense c = Zero(a.size(), b.empty() ? 0 : b[0].size());
    for (std::size_t i = 0; i < a.size(); ++i)
        for (std::size_t j = 0; j < c[i].size(); ++j)
            for (std::size_t k = 0; k < b.size(); ++k) c[i][j] += a[i][k] * b[k][j];
    return c;
}

Dense Transpose(const Dense& a)
{
    Dense t = Zero(a.empty() ? 0 : a[0].size(), a.size());
    for (std::size_t i = 0; i < a.size(); ++i)
        for (std::size_t j = 0; j < a[i].size(); ++j) t[j][i] = a[i][j];
    return t;
}

// Gauss-Jordan with partial pivoting in long double.
Dense GaussJordanInverse(Dense a)
{
    // The argument is a by-value copy because it is reduced to the identity in place while the
    // same row operations turn inv into the inverse. The input must be nonsingular, since the
    // pivot is divided by as it stands. For n = 0 no loop runs and an empty matrix is returned.
    const std::size_t n = a.size();
    Dense inv = Identity(n);
    for (std::size_t c = 0; c < n; ++c) {
        // The search starts at the diagonal, so finished rows above it are never swapped again.
        // When the diagonal is already the largest, the swaps exchange a row with itself.
        std::size_t pivot = c;
        for (std::size_t r = c + 1; r < n; ++r)
            if (std::fabs(a[r][c]) > std::fabs(a[pivot][c])) pivot = r;
        std::swap(a[c], a[pivot]);
        std::swap(inv[c], inv[pivot]);
        // The pivot is copied first because the loop overwrites a[c][c] with 1 when j reaches c;
        // dividing by the element itself would leave later columns unscaled.
        const long double d = a[c][c];
        for (std::size_t j = 0; j < n; ++j) {
            a[c][j] /= d;
            inv[c][j] /= d;
        }
        for (std::size_t r = 0; r < n; ++r) {
            if (r == c) continue;
            // The factor is copied for the same reason as the pivot: a[r][c] becomes zero at j =
            // c, and the columns after it still need the old value.
            const long double f = a[r][c];
            for (std::size_t j = 0; j < n; ++j) {
                a[r][j] -= f * a[c][j];
                inv[r][j] -= f * inv[c][j];
            }
        }
    }
    return inv;
}

// Symmetric positive definite: B B^T + I / 2 with smooth non-repeating B.
Dense Spd(std::size_t n, double seed)
{
    Dense b = Zero(n, n);
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = 0; j < n; ++j) b[i][j] = std::sin(1.3 * i + 0.7 * j * j + seed);
    Dense a = Mul(b, Transpose(b));
    // B B^T alone only guarantees eigenvalues of at least zero. Adding one half to the diagonal
    // lifts them to at least 0.5, so the matrix stays invertible whatever the seed.
    for (std::size_t i = 0; i < n; ++i) a[i][i] += 0.5L;
    return a;
}

// Symmetric positive definite but badly conditioned, which makes it a hard case for inversion. For
// n = 2 the rows are 1, 1/2 and 1/2, 1/3.
Dense Hilbert(std::size_t n)
{
    Dense a = Zero(n, n);
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = 0; j < n; ++j) a[i][j] = 1.0L / static_cast<long double>(i + j + 1);
    return a;
}

// Has no symmetry, so swapped indices or a forgotten transpose change the result. The values
// depend on the arguments alone, which lets tests call it again with the same seed to rebuild a
// reference.
Dense General(std::size_t rows, std::size_t cols, double seed)
{
    Dense a = Zero(rows, cols);
    for (std::size_t i = 0; i < rows; ++i)
        for (std::size_t j = 0; j < cols; ++j) a[i][j] = std::cos(0.9 * i * i + 1.7 * j + seed);
    return a;
}

// Supplies the scale for relative tolerances. An empty matrix gives 0, so its permitted difference
// can be 0 as well.
long double MaxAbs(const Dense& a)
{
    long double m = 0.0L;
    for (const auto& row : a)
        for (long double x : row) m = std::max(m, std::fabs(x));
    return m;
}

// A shape mismatch is reported as a test failure, and the loops then stop at the shorter size so
// that nothing is read out of range. EXPECT is used because ASSERT macros need a function that
// returns void.
long double MaxDiff(const Dense& a, const Dense& b)
{
    EXPECT_EQ(a.size(), b.size());
    long double m = 0.0L;
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
        EXPECT_EQ(a[i].size(), b[i].size());
        for (std::size_t j = 0; j < a[i].size() && j < b[i].size(); ++j)
            m = std::max(m, std::fabs(a[i][j] - b[i][j]));
    }
    return m;
}

// Writes only the lower triangle, j <= i, because the two halves share storage. Values are rounded
// from long double to double here, which is why many comparisons allow a small tolerance.
template <class S>
void LoadSym(S& s, const Dense& a)
{
    s.Resize(static_cast<unsigned>(a.size()));
    for (unsigned i = 0; i < a.size(); ++i)
        for (unsigned j = 0; j <= i; ++j) s(i, j) = static_cast<double>(a[i][j]);
}

// Reads the full square, including j > i, so a comparison also checks that access above the
// diagonal finds the mirrored element.
template <class S>
Dense FromSym(const S& s)
{
    Dense a = Zero(s.dim(), s.dim());
    for (unsigned i = 0; i < s.dim(); ++i)
        for (unsigned j = 0; j < s.dim(); ++j) a[i][j] = s(i, j);
    return a;
}

template <class M>
void LoadMatrix(M& m, const Dense& a)
{
    m.Resize(static_cast<unsigned>(a.size()), static_cast<unsigned>(a.empty() ? 0 : a[0].size()));
    for (unsigned i = 0; i < m.nrows(); ++i)
        for (unsigned j = 0; j < m.ncols(); ++j) m(i, j) = static_cast<double>(a[i][j]);
}

template <class M>
Dense FromMatrix(const M& m)
{
    Dense a = Zero(m.nrows(), m.ncols());
    for (unsigned i = 0; i < m.nrows(); ++i)
        for (unsigned j = 0; j < m.ncols(); ++j) a[i][j] = m(i, j);
    return a;
}

template <class V>
Dense FromVector(const V& v)
{
    Dense a = Zero(v.dim(), 1);
    for (unsigned i = 0; i < v.dim(); ++i) a[i][0] = v[i];
    return a;
}

// Takes an n x 1 Dense, the same shape that FromVector returns, so vectors can go through Mul and
// MaxDiff like matrices.
template <class V>
void LoadVector(V& v, const Dense& column)
{
    v.Resize(column.size());
    for (unsigned i = 0; i < column.size(); ++i) v[i] = static_cast<double>(column[i][0]);
}

// EXPECT_DEATH takes a regular expression, while the expected messages are C++ expressions full of
// brackets. For example, "dim() <= n_limit" becomes "dim\(\) <= n_limit" and so matches literally.
std::string RegexQuote(const std::string& text)
{
    std::string out;
    for (char c : text) {
        if (std::string("\\^$.|?*+()[]{}").find(c) != std::string::npos) out += '\\';
        out += c;
    }
    return out;
}

// Every test starts and ends with the arena top at the same place, and reads
// of released arena memory show up as NaN.
class VrsTmatrixTest : public testing::Test {
protected:
    void SetUp() override
    {
        // The starting level is taken as a baseline instead of assuming an empty arena. The peak
        // is reset afterwards, so TearDown can report the use of this test alone as Peak() -
        // start_.
        start_ = TmatrixPool::InUse();
        TmatrixPool::ResetPeak();
        SetPoolPoisoning(true);
    }
    void TearDown() override
    {
        // Runs after the locals of the test body are destroyed, so any difference means a pooled
        // object did not give its block back.
        EXPECT_EQ(TmatrixPool::InUse(), start_);
        RecordProperty("pool_peak", static_cast<int>(TmatrixPool::Peak() - start_));
        SetPoolPoisoning(false);
    }

    std::ptrdiff_t start_ = 0;
};

using VrsTmatrixDeathTest = VrsTmatrixTest;

// ------------------------------------------------------------ arena

TEST_F(VrsTmatrixTest, PoolTakesAnExactFitAndRestoresTheTopInReverseOrder)
{
    SetPoolPoisoning(false);  // the exact fit would otherwise fill 128 MB on release
    double* const top = curPtr();
    // Measured in doubles. The request of exactly this size must pass, while one more, or a
    // negative size, must be refused.
    const std::ptrdiff_t avail = TmatrixPool::End() - top;
    EXPECT_TRUE(checkAvailMem(avail));
    EXPECT_FALSE(checkAvailMem(avail + 1));
    EXPECT_FALSE(checkAvailMem(-1));
    {
        TpoolBlock all(static_cast<int>(avail));
        EXPECT_EQ(all.p, top);
        EXPECT_EQ(curPtr(), TmatrixPool::End());
        EXPECT_FALSE(checkAvailMem(1));
    }
    EXPECT_EQ(curPtr(), top);
    {
        TpoolVector<8> a(2);
        TpoolVector<16> b(0);  // takes its full capacity whatever its length
        // 24 is 8 + 16, the two capacities; the lengths 2 and 0 play no part. For the same reason
        // b starts 8 doubles after a and not 2.
        EXPECT_EQ(curPtr(), top + 24);
        EXPECT_EQ(b.begin(), a.begin() + 8);
    }
    EXPECT_EQ(curPtr(), top);
}

TEST_F(VrsTmatrixTest, ReleasedBlocksArePoisoned)
{
    // The pointer deliberately outlives the vector. Releasing the block fills its four slots with
    // NaN, and the loop below reads them at the old address.
    const double* stale = nullptr;
    {
        TpoolVector<4> v(4);
        v.Fill(1.0);
        stale = v.begin();
    }
    for (int i = 0; i < 4; ++i) EXPECT_TRUE(std::isnan(stale[i])) << i;
}

TEST_F(VrsTmatrixDeathTest, PoolMisuseDies)
{
    // The threadsafe style starts the test program anew for a death statement and runs this test
    // again up to it, so the code before such a statement has to be repeatable.
    testing::GTEST_FLAG(death_test_style) = "threadsafe";
    const std::ptrdiff_t avail = TmatrixPool::End() - curPtr();
    EXPECT_DEATH({ TpoolBlock tooMuch(static_cast<int>(avail + 1)); },
                 RegexQuote("checkAvailMem( size ), file VrsTmatrix, line 109"));
    // The optionals allow a release out of order, which plain scopes cannot produce. The first
    // vector sits at p and the second at p + 4, so on the first reset the top is p + 8: the
    // distance is 8 where the block saved 4, and the check ends the process.
    EXPECT_DEATH(
        {
            std::optional<TpoolVector<4>> first;
            std::optional<TpoolVector<4>> second;
            first.emplace(1);
            second.emplace(1);
            first.reset();
        },
        RegexQuote("saved_size == ( curPtr() - p ), file VrsTmatrix, line 126"));
}

// ------------------------------------------------------------ factorisation and inverse

struct SpdCase {
    const char* name;
    Dense a;
    double tolerance;  // relative to the largest element of the reference
};

// The empty case can demand a tolerance of 0. The others loosen with size, and the Hilbert matrix
// gets 1e-6 because its poor conditioning magnifies rounding errors. The largest case, 40, exactly
// fills the TsymMatrix<40> used by the tests.
std::vector<SpdCase> SpdCases()
{
    return {{"n0", Zero(0, 0), 0.0},         {"n1", Spd(1, 0.1), 1e-14},
            {"n2", Spd(2, 0.2), 1e-13},      {"n5", Spd(5, 0.3), 1e-12},
            {"n40", Spd(40, 0.4), 1e-10},    {"hilbert6", Hilbert(6), 1e-6}};
}

TEST_F(VrsTmatrixTest, LdlReproducesTheMatrix)
{
    for (const SpdCase& c : SpdCases()) {
        SCOPED_TRACE(c.name);
        TsymMatrix<40, PoolStore> s(0);
        LoadSym(s, c.a);
        ASSERT_TRUE(s.FactorLdl());
        const std::size_t n = c.a.size();
        // FactorLdl leaves D on the diagonal and L below it; the unit diagonal of L is not stored,
        // so it comes from Identity. For rows 4, 2 and 2, 3 the factors are d = 4 and 2 with l =
        // 0.5, and multiplying back gives 0.5 * 4 = 2 and 0.5 * 4 * 0.5 + 2 = 3.
        Dense l = Identity(n);
        Dense d = Zero(n, n);
        for (unsigned i = 0; i < n; ++i) {
            d[i][i] = s(i, i);
            for (unsigned j = 0; j < i; ++j) l[i][j] = s(i, j);
        }
        const Dense back = Mul(Mul(l, d), Transpose(l));
        // The floor of 1 keeps the bound from shrinking to nothing for matrices with small
        // elements, and for the empty one.
        EXPECT_LE(MaxDiff(back, c.a), 1e-14L * std::max(1.0L, MaxAbs(c.a)));
    }
}

TEST_F(VrsTmatrixTest, InverseMatchesGaussJordan)
{
    for (const SpdCase& c : SpdCases()) {
        SCOPED_TRACE(c.name);
        TsymMatrix<40, PoolStore> s(0);
        LoadSym(s, c.a);
        // Invert replaces the contents of s, so the reference is computed from the untouched c.a.
        ASSERT_TRUE(s.Invert());
        const Dense truth = GaussJordanInverse(c.a);
        EXPECT_LE(MaxDiff(FromSym(s), truth), c.tolerance * MaxAbs(truth));
    }
}

TEST_F(VrsTmatrixTest, SmallInversesAndRefusals)
{
    struct Case {
        const char* name;
        Dense a;
        bool invertible;
        Dense inverse;
    };
    // A single element follows a looser rule than larger matrices: -2 is inverted, although a 2x2
    // diagonal of -2 is refused. A single 1e-16 is refused as too small. In the singular case the
    // second pivot is 1 - 1 * 1 = 0.
    const std::vector<Case> cases = {
        {"negative 1x1 is accepted", {{-2}}, true, {{-0.5L}}},
        {"tiny 1x1", {{1e-16L}}, false, {}},
        {"negative 2x2 diagonal", {{-2, 0}, {0, -2}}, false, {}},
        {"diagonal 4 and 9", {{4, 0}, {0, 9}}, true, {{0.25L, 0}, {0, 1.0L / 9.0L}}},
        {"singular", {{1, 1}, {1, 1}}, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TsymMatrix<4> s(0);
        LoadSym(s, c.a);
        ASSERT_EQ(s.Invert(), c.invertible);
        if (c.invertible) {
            // The tolerance covers the rounding of 1/9 to double, an error below 1e-17; the other
            // expected inverses are exact in double.
            EXPECT_LE(MaxDiff(FromSym(s), c.inverse), 1e-16L);
        }
    }
    // Dimension zero counts as success for both operations, so callers need no special case for
    // it.
    TsymMatrix<4> empty(0);
    EXPECT_TRUE(empty.FactorLdl());
    EXPECT_TRUE(empty.Invert());
    TsymMatrix<4> negative(0);
    LoadSym(negative, {{-2}});
    // The same 1x1 matrix that Invert accepts above is refused here, so the two functions must not
    // be assumed to agree on negative input.
    EXPECT_FALSE(negative.FactorLdl());
}

// ------------------------------------------------------------ congruences

Dense Elementary(std::size_t n, std::size_t i, std::size_t j, long double a)
{
    Dense t = Identity(n);
    // Adds to the entry instead of setting it, which matters when i == j. With a = 0.5 the
    // diagonal becomes 1.5, so T P T^T scales the row and column by 1.5 and their crossing element
    // by 2.25; with a = -1 both are cleared.
    t[i][j] += a;
    return t;
}

// Row r of the result is row order[r] of the input.
Dense Selection(std::size_t n, const std::vector<std::size_t>& order)
{
    Dense t = Zero(order.size(), n);
    // In T P T^T, element (r, s) is then P[order[r]][order[s]]. An order shorter than n gives a T
    // with fewer rows than columns, which models removal.
    for (std::size_t r = 0; r < order.size(); ++r) t[r][order[r]] = 1.0L;
    return t;
}

// The target position is counted after the row has been taken out. For n = 6, from 1 to 4, the
// remaining 0, 2, 3, 4, 5 become 0, 2, 3, 4, 1, 5, so old row 1 ends up exactly at index 4.
std::vector<std::size_t> MovedOrder(std::size_t n, std::size_t from, std::size_t to)
{
    std::vector<std::size_t> order;
    for (std::size_t i = 0; i < n; ++i)
        if (i != from) order.push_back(i);
    order.insert(order.begin() + static_cast<std::ptrdiff_t>(to), from);
    return order;
}

// Works in two directions: as the rows kept by a removal, and as the new places of old rows after
// an insertion. WithoutIndex(5, 2) is 0, 1, 3, 4, so after inserting at 2, old row 2 is found at
// 3.
std::vector<std::size_t> WithoutIndex(std::size_t n, std::size_t index)
{
    std::vector<std::size_t> order;
    for (std::size_t i = 0; i < n; ++i)
        if (i != index) order.push_back(i);
    return order;
}

using Sym8 = TsymMatrix<8, PoolStore>;

// Each operation must equal T P T^T for a T written out in full, so one formula checks combining,
// moving, removing and the block transition alike.
TEST_F(VrsTmatrixTest, CongruencesEqualExplicitTransforms)
{
    constexpr std::size_t n = 6;
    Tmatrix<8, 8> work(0, 0);
    Tvector<16> diag(4), left(2), right(2);
    // CopyFrom takes as many values as the vector is long, so the lengths are set before it. The
    // temporary std::vector lives until the end of the statement, long enough for the copy.
    diag.CopyFrom(std::vector<double>{0.9, 1.1, 1.2, 0.8}.data());
    left.CopyFrom(std::vector<double>{0.3, -0.4}.data());
    right.CopyFrom(std::vector<double>{-0.2, 0.5}.data());
    Dense phi = Identity(n);  // pairs (1, 3) and (2, 4)
    // With start index 1, the four diag values go to rows 1 to 4, right couples 1 to 3 and 2 to 4
    // above the diagonal, and left holds the couplings below it. Rows 0 and 5 stay as in the
    // identity, which checks that the surroundings follow correctly.
    phi[1][1] = 0.9, phi[1][3] = -0.2, phi[3][1] = 0.3, phi[3][3] = 1.2;
    phi[2][2] = 1.1, phi[2][4] = 0.5, phi[4][2] = -0.4, phi[4][4] = 0.8;

    struct Case {
        const char* name;
        std::function<void(Sym8&)> apply;
        Dense t;
    };
    // The combine cases put the destination before, after and on the source, since packed storage
    // reaches the elements differently in each. In the subtract case, -1 names the last row, index
    // 5 here.
    const std::vector<Case> cases = {
        {"combine dest != src", [](Sym8& s) { s.CombineRowColumn(2, 4, -3.0); }, Elementary(n, 2, 4, -3)},
        {"combine dest < src", [](Sym8& s) { s.CombineRowColumn(4, 1, 2.0); }, Elementary(n, 4, 1, 2)},
        {"combine dest = src", [](Sym8& s) { s.CombineRowColumn(3, 3, 0.5); }, Elementary(n, 3, 3, 0.5)},
        {"subtract", [](Sym8& s) { s.SubtractRowColumn(1, 4); }, Elementary(n, 1, 4, -1)},
        {"subtract the last", [](Sym8& s) { s.SubtractRowColumn(2, -1); }, Elementary(n, 2, 5, -1)},
        {"subtract itself clears", [](Sym8& s) { s.SubtractRowColumn(3, 3); }, Elementary(n, 3, 3, -1)},
        {"move down", [](Sym8& s) { s.MoveRowColumn(1, 4); }, Selection(n, MovedOrder(n, 1, 4))},
        {"move up", [](Sym8& s) { s.MoveRowColumn(5, 0); }, Selection(n, MovedOrder(n, 5, 0))},
        {"move in place", [](Sym8& s) { s.MoveRowColumn(2, 2); }, Identity(n)},
        {"remove first", [](Sym8& s) { s.RemoveRowColumn(0); }, Selection(n, WithoutIndex(n, 0))},
        {"remove middle", [](Sym8& s) { s.RemoveRowColumn(3); }, Selection(n, WithoutIndex(n, 3))},
        {"remove last", [](Sym8& s) { s.RemoveRowColumn(5); }, Selection(n, WithoutIndex(n, 5))},
        {"block transition",
         [&](Sym8& s) { s.ApplyBlockTransition(diag, left, right, 1, work); }, phi},
    };
    const Dense p = Spd(n, 0.7);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Sym8 s(0);
        LoadSym(s, p);
        c.apply(s);
        const Dense truth = Mul(Mul(c.t, p), Transpose(c.t));
        EXPECT_LE(MaxDiff(FromSym(s), truth), 1e-13L * MaxAbs(truth));
    }

    Tvector<8> x(static_cast<int>(n));
    LoadVector(x, General(n, 1, 0.3));
    // A vector is transformed once, as phi x, while the symmetric matrix takes phi on both sides.
    x.ApplyBlockTransition(diag, left, right, 1);
    EXPECT_LE(MaxDiff(FromVector(x), Mul(phi, General(n, 1, 0.3))), 1e-15L);

    Sym8 one(0);
    LoadSym(one, {{4}});
    one.RemoveRowColumn(0);
    EXPECT_EQ(one.dim(), 0u);
}

TEST_F(VrsTmatrixTest, InsertionsPlaceAZeroRowWithTheVariance)
{
    const Dense p = Spd(4, 0.9);
    // Positions outside the range are clamped: -3 inserts at 0 and 9 inserts at 4, the end. The
    // reference applies the same clamp.
    for (int index : {-3, 0, 2, 4, 9}) {
        SCOPED_TRACE(index);
        const std::size_t at = static_cast<std::size_t>(std::clamp(index, 0, 4));
        Sym8 s(0);
        LoadSym(s, p);
        const double variance = 7.5;
        s.InsertRowColumn(index, &variance);
        Dense truth = Zero(5, 5);
        const std::vector<std::size_t> old = WithoutIndex(5, at);  // new index of each old one
        // Insertion only moves values, so the comparison is exact. The reference therefore has to
        // be rounded to double first, just as LoadSym rounded its input.
        for (std::size_t i = 0; i < 4; ++i)
            for (std::size_t j = 0; j < 4; ++j) truth[old[i]][old[j]] = static_cast<double>(p[i][j]);
        truth[at][at] = variance;
        EXPECT_EQ(MaxDiff(FromSym(s), truth), 0.0L);

        Tvector<8> v(4);
        LoadVector(v, General(4, 1, 0.1));
        v.InsertAt(index, &variance);
        Dense column = General(4, 1, 0.1);
        for (auto& x : column) x[0] = static_cast<double>(x[0]);
        column.insert(column.begin() + static_cast<std::ptrdiff_t>(at), std::vector<long double>{variance});
        EXPECT_EQ(MaxDiff(FromVector(v), column), 0.0L);
    }
}

// The matrix holds the inverse of N and must become the inverse of N - w h h^T. The outcome hinges
// on 1 - w h^T N^-1 h, which has to stay positive.
TEST_F(VrsTmatrixTest, RemoveObservationEqualsReinversion)
{
    constexpr std::size_t n = 5;
    const Dense normal = Spd(n, 1.1);
    const Dense h = General(n, 1, 0.5);
    const long double hNh = Mul(Mul(Transpose(h), GaussJordanInverse(normal)), h)[0][0];
    // These weights give the factor 0.5, a value above 1 and exactly 1: a partial removal, a
    // negative weight that adds information, and a change of nothing.
    for (double w : {0.5 / static_cast<double>(hNh), -2.0, 0.0}) {
        SCOPED_TRACE(w);
        Sym8 s(0);
        LoadSym(s, GaussJordanInverse(normal));
        // Both s and hv live in the arena. Declaring hv later means it is destroyed first, the
        // order the arena demands.
        TpoolVector<8> hv(0);
        LoadVector(hv, h);
        ASSERT_TRUE(s.RemoveObservation(hv, w));
        Dense downdated = normal;
        for (std::size_t i = 0; i < n; ++i)
            for (std::size_t j = 0; j < n; ++j) downdated[i][j] -= w * h[i][0] * h[j][0];
        const Dense truth = GaussJordanInverse(downdated);
        EXPECT_LE(MaxDiff(FromSym(s), truth), 1e-12L * MaxAbs(truth));
    }
    // Removing the whole information along h leaves no inverse.
    for (double w : {1.0 / static_cast<double>(hNh), 3.0 / static_cast<double>(hNh)}) {
        Sym8 s(0);
        LoadSym(s, GaussJordanInverse(normal));
        const Dense before = FromSym(s);
        Tvector<8> hv(0);
        LoadVector(hv, h);
        EXPECT_FALSE(s.RemoveObservation(hv, w));
        EXPECT_EQ(MaxDiff(FromSym(s), before), 0.0L);
    }
}

// ------------------------------------------------------------ products

TEST_F(VrsTmatrixTest, ProductsMatchExplicitLoops)
{
    const Dense p = Spd(5, 0.2);
    const Dense h = General(3, 5, 0.4);
    const Dense v5 = General(5, 1, 0.6);
    // The operands are pooled while the results below are stored inline, so the products also have
    // to work across the two kinds of storage.
    Tmatrix<8, 8, PoolStore> hm(0, 0);
    LoadMatrix(hm, h);
    TsymMatrix<8, PoolStore> pm(0);
    LoadSym(pm, p);
    Tvector<8, PoolStore> v(0);
    LoadVector(v, v5);
    const long double eps = 1e-14L;

    Tmatrix<8, 8> hp(0, 0);
    hp.SetProduct(hm, pm);
    EXPECT_LE(MaxDiff(FromMatrix(hp), Mul(h, p)), eps * 10);

    Tmatrix<8, 8> htp(0, 0);
    Tmatrix<8, 8> ht(0, 0);
    LoadMatrix(ht, Transpose(h));
    // SetSquareProduct expects a target that already has its shape, unlike SetProduct, which
    // resizes the 0 x 0 target above by itself.
    Tmatrix<8, 8> square(3, 3);
    square.SetSquareProduct(hm, ht);
    EXPECT_LE(MaxDiff(FromMatrix(square), Mul(h, Transpose(h))), eps * 10);

    TsymMatrix<4> spd3(0);
    LoadSym(spd3, Spd(3, 0.8));
    htp.SetTransposedProduct(hm, spd3);
    EXPECT_LE(MaxDiff(FromMatrix(htp), Mul(Transpose(h), Spd(3, 0.8))), eps * 10);

    TsymMatrix<8> outer(0);
    outer.SetProductTransposed(hm, hm);
    EXPECT_LE(MaxDiff(FromSym(outer), Mul(h, Transpose(h))), eps * 10);
    // A general product is stored in a symmetric target here. That is valid only because the
    // second factor is the transpose of the first, which makes the result symmetric.
    TsymMatrix<8> viaProduct(0);
    viaProduct.SetProduct(hm, ht);
    EXPECT_LE(MaxDiff(FromSym(viaProduct), Mul(h, Transpose(h))), eps * 10);

    Tvector<8> pv(0);
    pv.SetProduct(pm, v);
    EXPECT_LE(MaxDiff(FromVector(pv), Mul(p, v5)), eps * 10);
    Tvector<8> hv(0);
    hv.SetProduct(hm, v);
    EXPECT_LE(MaxDiff(FromVector(hv), Mul(h, v5)), eps * 10);
    EXPECT_NEAR(v.Dot(v), static_cast<double>(Mul(Transpose(v5), v5)[0][0]), 1e-14);

    struct Range {
        int first, last;
    };
    // The column range is half open, and -1 as the end means up to the last column, 5 here. Range
    // {1, 3} subtracts columns 1 and 2, while {2, 2} is empty and leaves the ones in y unchanged.
    for (Range r : {Range{0, -1}, Range{2, -1}, Range{1, 3}, Range{2, 2}}) {
        SCOPED_TRACE(r.first);
        Tvector<8> y(3);
        y.Fill(1.0);
        y.SubtractProduct(hm, v, r.first, r.last);
        const int last = r.last == -1 ? 5 : r.last;
        for (unsigned j = 0; j < 3; ++j) {
            long double expected = 1.0L;
            for (int k = r.first; k < last; ++k) expected -= h[j][k] * v5[k][0];
            EXPECT_NEAR(y[j], static_cast<double>(expected), 1e-14);
        }
    }
}

TEST_F(VrsTmatrixTest, ElementwiseAndShapeOperations)
{
    const Dense p = Spd(4, 0.5);
    const Dense d = General(4, 1, 0.2);
    TsymMatrix<4> s(0);
    LoadSym(s, p);
    Tvector<4> dv(0);
    LoadVector(dv, d);
    // Computes D P D in place: element (i, j) is multiplied by both d[i] and d[j], and the
    // diagonal therefore by d[i] squared.
    s.ScaleBy(dv);
    Dense diag = Zero(4, 4);
    for (std::size_t i = 0; i < 4; ++i) diag[i][i] = d[i][0];
    EXPECT_LE(MaxDiff(FromSym(s), Mul(Mul(diag, p), diag)), 1e-15L);

    LoadSym(s, p);
    s.AddDiagonal(dv);
    // The operand is the target itself, so the operators must cope with aliasing; the subtraction
    // further down has to give exact zeros.
    s += s;
    Dense twice = p;
    for (std::size_t i = 0; i < 4; ++i)
        for (std::size_t j = 0; j < 4; ++j) twice[i][j] = 2 * (p[i][j] + (i == j ? d[i][0] : 0.0L));
    EXPECT_LE(MaxDiff(FromSym(s), twice), 1e-15L);
    s -= s;
    EXPECT_EQ(MaxAbs(FromSym(s)), 0.0L);

    TsymMatrix<8> big(0);
    LoadSym(big, Spd(6, 0.3));
    // The dimension is set before the assignment because the target keeps its own size and takes
    // only what fits. A source smaller than the target would fail the check instead. Vectors
    // behave the same way below.
    TsymMatrix<4> lead(3);
    lead = big;  // takes the leading 3 x 3 block
    Dense block = Zero(3, 3);
    for (std::size_t i = 0; i < 3; ++i)
        for (std::size_t j = 0; j < 3; ++j) block[i][j] = Spd(6, 0.3)[i][j];
    EXPECT_LE(MaxDiff(FromSym(lead), block), 1e-15L);

    Tvector<8> five(5), three(3);
    LoadVector(five, General(5, 1, 0.0));
    three = five;
    Dense firstThree = General(5, 1, 0.0);
    firstThree.resize(3);
    EXPECT_LE(MaxDiff(FromVector(three), firstThree), 0.0L);
    three.ScaleBy(three);
    // A tolerance of 0 demands the exact square. It works because five was only copied from, so
    // five[2] still holds the value from before the scaling.
    EXPECT_NEAR(three[2], five[2] * five[2], 0.0);
    // The later elements move up by one, so the value from index 2 is expected at index 1.
    five.RemoveAt(1);
    EXPECT_EQ(five.dim(), 4u);
    EXPECT_EQ(five[1], static_cast<double>(General(5, 1, 0.0)[2][0]));

    Tmatrix<4, 3> m(0, 0);
    LoadMatrix(m, General(4, 3, 0.1));
    m.RemoveRow(1);
    Dense rows = General(4, 3, 0.1);
    rows.erase(rows.begin() + 1);
    EXPECT_EQ(MaxDiff(FromMatrix(m), rows), 0.0L);
    m.RemoveRow(2);  // the last row: only shrinks
    rows.pop_back();
    EXPECT_EQ(MaxDiff(FromMatrix(m), rows), 0.0L);
}

TEST_F(VrsTmatrixTest, ThirtyTwoSquareWorksInlineAndPooled)
{
    const Dense a = General(32, 32, 0.3);
    const Dense b = General(32, 32, 1.3);
    Tmatrix<32, 32> am(32, 32);
    Tmatrix<32, 32, PoolStore> bm(32, 32);
    LoadMatrix(am, a);
    LoadMatrix(bm, b);
    Tmatrix<32, 32, PoolStore> product(32, 32);
    product.SetSquareProduct(am, bm);
    EXPECT_LE(MaxDiff(FromMatrix(product), Mul(a, b)), 1e-13L);
    // The pooled copy needs a block of its own above product. Being declared last, it is also
    // released first.
    const Tmatrix<32, 32, PoolStore> copy(product);
    EXPECT_EQ(MaxDiff(FromMatrix(copy), FromMatrix(product)), 0.0L);
}

// The network's pool-backed objects take their full capacities, and the largest
// set a measurement update holds at once fits the arena together.
TEST_F(VrsTmatrixTest, NetworkCapacitiesFitTheArenaTogether)
{
    SetPoolPoisoning(false);  // tens of megabytes; released untouched
    double* const top = curPtr();
    {
        TsymMatrix<1888, PoolStore> covariance(1888);
        Tmatrix<1888, 1888, PoolStore> square(0, 0);
        Tmatrix<1887, 767, PoolStore> work(1887, 767);
        Tmatrix<24, 1888, PoolStore> design(24, 1888);
        Tmatrix<1888, 24, PoolStore> gain(1888, 24);
        TpoolVector<1888> state(1888);
        // The top must rise by the sum of the capacities in doubles: 1888 * 1889 / 2 = 1783216 for
        // the packed triangle, 1888 * 1888 = 3564544 for square although it is 0 x 0, then 1887 *
        // 767, 24 * 1888 twice, and 1888. Changing a capacity means changing its term.
        EXPECT_EQ(curPtr() - top, 1783216 + 3564544 + 1447329 + 45312 + 45312 + 1888);
        // Written below the diagonal and read back above it, since both index pairs name the same
        // stored element in the far corner of the triangle.
        covariance(1887, 0) = 1.0;
        EXPECT_EQ(covariance(0, 1887), 1.0);
        work(1886, 766) = 2.0;
        EXPECT_EQ(work[1886][766], 2.0);
    }
    EXPECT_EQ(curPtr(), top);
}

// ------------------------------------------------------------ checks

struct DeathCase {
    // Called only in the child process that is expected to die, so pooled objects left behind by
    // the abort do not disturb the arena of the parent.
    std::function<void()> misuse;
    const char* text;
    // Compared exactly along with the text, so a check that reports another number fails the test
    // even if its expression is unchanged.
    int line;
};

// Each misuse dies reporting its expression, unit and line.
void ExpectDeaths(const std::vector<DeathCase>& cases)
{
    testing::GTEST_FLAG(death_test_style) = "threadsafe";
    for (const DeathCase& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_DEATH(c.misuse(),
                     RegexQuote(std::string(c.text) + ", file VrsTmatrix, line " + std::to_string(c.line)));
    }
}

TEST_F(VrsTmatrixDeathTest, VectorChecksDieWithTheirTexts)
{
    const double one = 1.0;
    // A case often has to pass earlier checks before it reaches the expected one, so sizes are
    // picked with care. Inserting into a full Tvector<3> fails on the length 4 it would need, and
    // a negative length is caught by the upper limit check.
    ExpectDeaths({
        {[] { Tarray<4> a(5); }, "size <= limit", 54},
        {[] { Tvector<4> v(5); }, "dim() <= n_limit", 267},
        {[] { TpoolVector<4> v(-1); }, "dim() <= n_limit", 267},
        {[&] { Tvector<3> v(3); v.InsertAt(0, &one); }, "dim() <= n_limit", 267},
        {[] { Tvector<4> v(3); v[3] = 0; }, "i < dim()", 274},
        {[] { const Tvector<4> v(3); (void)v[3]; }, "i < dim()", 281},
        {[] { Tvector<4> v(3), w(2); v = w; }, "dim() <= other.dim()", 178},
        {[] { Tvector<4> v(3), w(2); v += w; }, "dim() == other.dim()", 232},
        {[] { Tvector<4> v(3), w(2); v -= w; }, "dim() == other.dim()", 244},
        {[] { Tvector<4> v(3); v.RemoveAt(3); }, "index < dim()", 384},
        {[] { Tvector<4> v(3), w(2); (void)v.Dot(w); }, "dim() == v.dim()", 392},
        {[] { Tvector<2> y(0); TsymMatrix<4> p(3); Tvector<4> x(3); y.SetProduct(p, x); }, "dim() <= n_limit", 267},
        {[] { Tvector<4> y(0); TsymMatrix<4> p(3); Tvector<4> x(2); y.SetProduct(p, x); }, "P.dim() == v.dim()", 328},
        {[] { Tvector<4> y(0); Tmatrix<4, 4> k(2, 3); Tvector<4> x(2); x.Fill(0.0); y.SetProduct(k, x); }, "K.ncols() == v.dim()", 348},
        {[] { Tvector<4> y(3); Tmatrix<4, 4> h(3, 3); Tvector<4> x(3); y.SubtractProduct(h, x, 2, 4); },
         "first >= 0 && first <= last && last <= H.ncols()", 431},
        {[] {
             Tvector<8> x(4), d(3), l(2), r(2);
             // Filled so that the operands hold defined values. The failure comes from the
             // lengths: a diag of 3 gives 3 / 2 = 1 in integer division, while left has 2.
             for (auto* v : {&x, &d, &l, &r}) v->Fill(0.0);
             x.ApplyBlockTransition(d, l, r, 0);
         },
         "(diag.dim() / 2) == left.dim()", 290},
        {[] { Tvector<4> y(2); Tmatrix<4, 4> h(3, 3); Tvector<4> x(3); y.SubtractProduct(h, x); }, "dim() == H.nrows()", 429},
    });
}

TEST_F(VrsTmatrixDeathTest, MatrixChecksDieWithTheirTexts)
{
    // The element count is checked before the shape. In a 2 x 3 matrix, 3 x 3 needs 9 of 6
    // elements and fails there; 3 x 1 and 1 x 4 need only 3 and 4, so they pass it and fail on
    // rows and columns.
    ExpectDeaths({
        {[] { Tmatrix<2, 3> m(3, 3); }, "dim() <= n_limit", 267},
        {[] { Tmatrix<2, 3> m(3, 1); }, "_n <= max_rows", 498},
        {[] { Tmatrix<2, 3> m(1, 4); }, "_m <= max_cols", 499},
        {[] { Tmatrix<2, 3> m(1, 1); m.Resize(3, 1); }, "nrows <= max_rows", 488},
        {[] { Tmatrix<2, 3> m(1, 1); m.Resize(1, 4); }, "ncols <= max_cols", 489},
        {[] { Tmatrix<2, 3> m(2, 3); (void)m(2, 0); }, "i < _n", 520},
        {[] { Tmatrix<2, 3> m(2, 2); (void)m(0, 2); }, "j < _m", 521},
        {[] { Tmatrix<2, 3> m(2, 3); (void)m[2]; }, "i < _n", 527},
        {[] { Tmatrix<2, 3> m(1, 1); m.RemoveRow(1); }, "index < nrows()", 592},
        {[] { Tmatrix<2, 2> t(0, 0); Tmatrix<4, 4> h(3, 2); TsymMatrix<4> p(2); t.SetProduct(h, p); },
         "nrows <= max_rows", 488},
        {[] { Tmatrix<4, 4> t(3, 3); Tmatrix<4, 4> a(3, 2), b(2, 2); t.SetSquareProduct(a, b); },
         "H1.nrows() == H2.ncols()", 618},
        {[] { Tmatrix<4, 4> t(3, 2); Tmatrix<4, 4> a(3, 2), b(2, 3); t.SetSquareProduct(a, b); }, "_n == _m", 621},
        {[] { Tmatrix<4, 4> t(0, 0); Tmatrix<4, 4> h(3, 2); TsymMatrix<4> p(3); t.SetProduct(h, p); },
         "H.ncols() == P.dim()", 553},
        {[] { Tmatrix<4, 4> t(0, 0); Tmatrix<4, 4> h(3, 2); TsymMatrix<4> p(2); t.SetTransposedProduct(h, p); },
         "H.nrows() == P.dim()", 573},
    });
}

TEST_F(VrsTmatrixDeathTest, SymmetricShapeChecksDieWithTheirTexts)
{
    const double one = 1.0;
    // Indices are checked against the current dimension and not the capacity: TsymMatrix<3> has
    // room for row 2, but with dimension 2 that row is refused. A dimension of 4 is stopped
    // earlier, because its 10 packed elements exceed the 6 available.
    ExpectDeaths({
        {[] { TsymMatrix<2> s(0); Tmatrix<4, 4> h(3, 2); s.SetProductTransposed(h, h); }, "_n <= max_dim", 714},
        {[&] { TsymMatrix<2> s(2); s.InsertRowColumn(0, &one); }, "_n <= max_dim", 714},
        {[] { TsymMatrix<3> s(4); }, "dim() <= n_limit", 267},
        {[] { TsymMatrix<3> s(2); (void)s(2, 0); }, "i < _n", 746},
        {[] { TsymMatrix<3> s(2); (void)s(0, 2); }, "j < _n", 747},
        {[] { TsymMatrix<3> s(2); (void)s[2]; }, "i < _n", 754},
        {[] { TsymMatrix<3> s(2), t(1); s = t; }, "_n <= other.dim()", 927},
    });
}

TEST_F(VrsTmatrixDeathTest, SymmetricOperationChecksDieWithTheirTexts)
{
    ExpectDeaths({
        {[] { TsymMatrix<3> s(2), t(1); s += t; }, "_n == p.dim()", 1153},
        {[] { TsymMatrix<3> s(2), t(1); s -= t; }, "_n == p.dim()", 1146},
        {[] { TsymMatrix<3> s(2); s.RemoveRowColumn(2); }, "index < _n", 1095},
        {[] { TsymMatrix<3> s(2); s.CombineRowColumn(-1, 0, 1.0); }, "dest >= 0", 1304},
        {[] { TsymMatrix<3> s(2); s.CombineRowColumn(0, 2, 1.0); }, "src < static_cast<int>(_n)", 1307},
        {[] { TsymMatrix<3> s(2); s.MoveRowColumn(0, 2); }, "to >= 0 && to < static_cast<int>(_n)", 1201},
        {[] { TsymMatrix<3> s(2); Tvector<4> d(1); s.ScaleBy(d); }, "D.dim() == dim()", 863},
        {[] {
             TsymMatrix<8> s(4);
             Tmatrix<2, 2> w(0, 0);
             Tvector<8> d(4), l(2), r(2);
             for (auto* v : {&d, &l, &r}) v->Fill(0.0);
             // The block would cover rows 1 to 4, and 1 + 4 = 5 exceeds the dimension 4. The work
             // matrix may be empty because the check comes before its use.
             s.ApplyBlockTransition(d, l, r, 1, w);
         },
         "dim() >= (start_index + diag.dim())", 776},
    });
}

// ------------------------------------------------------------ dump files

std::string HexOfFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::string hex;
    // Room for two hex digits and the terminating zero.
    char buffer[3];
    for (std::istreambuf_iterator<char> it(in), end; it != end; ++it) {
        // Without the cast, a byte such as f0 would be negative where char is signed, and would be
        // widened to fffffff0 before being cut to the buffer size.
        std::snprintf(buffer, sizeof buffer, "%02x", static_cast<unsigned char>(*it));
        hex += buffer;
    }
    return hex;
}

class VrsMatrixDumpTest : public VrsTmatrixTest {
protected:
    // Off at the start: an earlier test of the process may have left it on.
    void SetUp() override
    {
        // An override replaces the base version, so the arena bookkeeping runs only because it is
        // called explicitly. TearDown undoes the steps in the opposite order.
        VrsTmatrixTest::SetUp();
        VrsSetMatrixDump(false);
    }
    void TearDown() override
    {
        VrsSetMatrixDump(false);
        VrsTmatrixTest::TearDown();
    }
    // Must stay declared before dir_: members are initialised in declaration order, and dir_ takes
    // its path from this object.
    testsupport::ScratchDir scratch_;
    const std::filesystem::path dir_ = scratch_.Path();
};

TEST_F(VrsMatrixDumpTest, RecordsAreLittleEndianAndAppended)
{
    Tmatrix<2, 3> m(0, 0);
    LoadMatrix(m, {{1.0L, -2.0L, 0.5L}, {0, 3, 1}});
    TsymMatrix<2> s(0);
    LoadSym(s, {{1.0L, -2.0L}, {-2.0L, 0.5L}});
    const std::string path = (dir_ / "p.mat").string();

    WriteMatrix(m, path.c_str());  // switch off: nothing, not even a file
    EXPECT_FALSE(std::filesystem::exists(path));

    VrsSetMatrixDump(true);
    WriteMatrix(m, path.c_str());
    WriteSymMatrix(s, path.c_str());
    // A record holds rows, columns and element count, then the elements row by row, then the count
    // again: 2, 3, 6, six doubles, 6. Low bytes come first, so 1.0 ends in f03f.
    const std::string matrix = "02000000" "03000000" "06000000"
                               "000000000000f03f" "00000000000000c0" "000000000000e03f"
                               "0000000000000000" "0000000000000840" "000000000000f03f"
                               "06000000";
    // A symmetric record has ffffffff where the other has its row count, then the dimension 2 and
    // the packed count 2 * 3 / 2 = 3. It follows the first record in the same file, so the second
    // call must append and not truncate.
    const std::string sym = "ffffffff" "02000000" "03000000"
                            "000000000000f03f" "00000000000000c0" "000000000000e03f"
                            "03000000";
    EXPECT_EQ(HexOfFile(path), matrix + sym);

    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    // Only the owner bits are compared, because the process umask may remove group and other
    // permissions.
    EXPECT_EQ(info.st_mode & S_IRWXU, static_cast<mode_t>(S_IRWXU));

    // A file that cannot be opened is skipped without an error, and the missing directory is not
    // created either.
    WriteMatrix(m, (dir_ / "missing" / "p.mat").string().c_str());  // silent
    EXPECT_FALSE(std::filesystem::exists(dir_ / "missing"));
}

}  // namespace

}  // namespace vrs_vrs_tmatrix_tests
