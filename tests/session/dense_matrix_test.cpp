/*
 * Checks dense linear-algebra routines (symmetric inversion, normal equations, triangular factors,
 * Jacobi eigenvalues, SVD) against hand-worked numbers, long double references and multiply-back
 * identities. Matrices are flat row-major vectors, and many routines overwrite their input, so a
 * test keeps a copy of the original to compare with. The helpers build random or structured
 * inputs, pull the factors packed in one array apart into full matrices, and multiply them
 * together again. Random inputs come from generators with fixed seeds, so a failure repeats with
 * the same numbers.
 */
#include "session/dense_matrix.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <random>
#include <vector>

namespace session_dense_matrix_tests {

namespace {

using Matrix = std::vector<double>;

// Row-major access: in a 6-column matrix, (2, 3) is element 2 * 6 + 3 = 15. The cast comes first
// so that the product is formed in size_t rather than int.
double& At(Matrix& A, int n, int i, int j)
{
    return A[static_cast<std::size_t>(i) * n + j];
}

double At(const Matrix& A, int n, int i, int j)
{
    return A[static_cast<std::size_t>(i) * n + j];
}

// Uniform in [-1, 1) from the raw generator, so the draws repeat everywhere.
double Draw(std::mt19937& rng)
{
    // The 32-bit draw is divided by 2^31 and shifted: 0 gives -1, 2^31 gives 0, and the largest
    // draw stays just below 1.
    return static_cast<double>(rng()) / 2147483648.0 - 1.0;
}

// Elements are drawn in row order from the caller's generator, so changing the size or order of a
// call changes the matrices that later calls draw from it.
Matrix RandomMatrix(std::mt19937& rng, int rows, int columns)
{
    Matrix M(rows * columns);
    for (double& v : M)
        v = Draw(rng);
    return M;
}

// Symmetric positive definite: B B^T + 0.1 I, with some pivots well below 1.
Matrix RandomSpd(std::mt19937& rng, int n)
{
    const Matrix B = RandomMatrix(rng, n, n);
    Matrix A(n * n);
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
            // B B^T alone is only guaranteed to be semidefinite; the 0.1 on the diagonal lifts its
            // eigenvalues to at least 0.1. The sum runs in long double and is rounded to double
            // once, at the end.
            long double s = (i == j) ? 0.1L : 0.0L;
            for (int k = 0; k < n; ++k)
                s += static_cast<long double>(B[i * n + k]) * B[j * n + k];
            A[i * n + j] = static_cast<double>(s);
        }
    return A;
}

// Gauss-Jordan with partial pivoting in long double: inverts A and solves
// A x = b (b may be empty).
std::vector<long double> GaussJordan(const Matrix& A, int n, std::vector<long double>& b)
{
    // Works on a copy, so A is kept, while b is overwritten with the solution. A must be regular:
    // a zero pivot is not caught and would be divided by.
    std::vector<long double> M(A.begin(), A.end());
    std::vector<long double> inv(n * n, 0.0L);
    for (int i = 0; i < n; ++i)
        inv[i * n + i] = 1.0L;
    for (int c = 0; c < n; ++c) {
        // The row with the largest entry in column c, at or below the diagonal, becomes the pivot
        // row. Its swap has to reach inv and b too, or they would belong to a different row order
        // than M.
        int p = c;
        for (int r = c + 1; r < n; ++r)
            if (std::fabs(M[r * n + c]) > std::fabs(M[p * n + c]))
                p = r;
        for (int j = 0; j < n; ++j) {
            std::swap(M[c * n + j], M[p * n + j]);
            std::swap(inv[c * n + j], inv[p * n + j]);
        }
        if (!b.empty())
            std::swap(b[c], b[p]);
        // Kept in a variable because the loop sets M[c][c] to 1 when j reaches c; dividing by the
        // element itself would leave the later columns unscaled.
        const long double d = M[c * n + c];
        for (int j = 0; j < n; ++j) {
            M[c * n + j] /= d;
            inv[c * n + j] /= d;
        }
        if (!b.empty())
            b[c] /= d;
        for (int r = 0; r < n; ++r) {
            if (r == c)
                continue;
            // Copied for the same reason as the pivot: the element becomes 0 at j = c, and the
            // columns after it still need the factor. Rows above the pivot are cleared as well, so
            // no back substitution follows.
            const long double f = M[r * n + c];
            for (int j = 0; j < n; ++j) {
                M[r * n + j] -= f * M[c * n + j];
                inv[r * n + j] -= f * inv[c * n + j];
            }
            if (!b.empty())
                b[r] -= f * b[c];
        }
    }
    return inv;
}

// Largest magnitude, 0 for an empty matrix. Tests multiply their tolerance by it, so that matrices
// with large entries are judged by relative error.
double MaxAbs(const Matrix& A)
{
    double m = 0.0;
    for (double v : A)
        m = std::max(m, std::fabs(v));
    return m;
}

// A is m x k, B is k x n and the result m x n. The inner dimension k is the second of the three
// sizes, which matters in the calls with non-square operands.
Matrix Multiply(const Matrix& A, const Matrix& B, int m, int k, int n)
{
    Matrix C(m * n, 0.0);
    for (int i = 0; i < m; ++i)
        for (int j = 0; j < n; ++j) {
            long double s = 0.0L;
            for (int l = 0; l < k; ++l)
                s += static_cast<long double>(A[i * k + l]) * B[l * n + j];
            C[i * n + j] = static_cast<double>(s);
        }
    return C;
}

// Takes an m x n matrix and returns it as n x m; the sizes passed are those of the input.
Matrix Transpose(const Matrix& A, int m, int n)
{
    Matrix T(n * m);
    for (int i = 0; i < m; ++i)
        for (int j = 0; j < n; ++j)
            T[j * m + i] = A[i * n + j];
    return T;
}

// The parts of a factorised n x n matrix F as full matrices.
Matrix UnitUpperOf(const Matrix& F, int n)
{
    // The diagonal of F is replaced by ones and its lower triangle by zeros, because a packed
    // factorisation keeps other data there.
    Matrix R(n * n, 0.0);
    for (int i = 0; i < n; ++i) {
        R[i * n + i] = 1.0;
        for (int j = i + 1; j < n; ++j)
            R[i * n + j] = F[i * n + j];
    }
    return R;
}

Matrix UnitLowerOf(const Matrix& F, int n)
{
    // Transposing first moves the lower triangle of F to where UnitUpperOf reads; the second
    // transpose puts it back below the diagonal.
    return Transpose(UnitUpperOf(Transpose(F, n, n), n), n, n);
}

Matrix DiagonalOf(const Matrix& F, int n)
{
    Matrix R(n * n, 0.0);
    for (int i = 0; i < n; ++i)
        R[i * n + i] = F[i * n + i];
    return R;
}

// The size check leaves this helper before any element is read out of range, but the calling test
// goes on. A tolerance of 0 demands equal values, and a NaN in either matrix fails.
void ExpectNearMatrix(const Matrix& actual, const Matrix& expected, double tolerance)
{
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t i = 0; i < actual.size(); ++i)
        EXPECT_NEAR(actual[i], expected[i], tolerance) << "element " << i;
}

TEST(DenseMatrix, InvertSymmetricResultFollowsTheSmallestPivot)
{
    struct Case {
        const char* what;
        Matrix A;
        double result;
    };
    // The second pivot is a11 - a10 * a01 / a00. {4, 2, 2, -3} gives -3 - 1 = -4 and fails with
    // -999; {1, 1, 1, 1} gives 0 and is raised to 3e-5; {4, 2, 2, 5} gives 4, so the smallest
    // pivot is above 1 and 1 is returned; {1, 0.5, 0.5, 0.5} gives 0.5 - 0.25 = 0.25. A slightly
    // negative second pivot is floored, whereas a negative first one fails.
    const Case cases[] = {
        {"negative second pivot fails", {4, 2, 2, -3}, -999.0},
        {"zero second pivot is floored", {1, 1, 1, 1}, 3e-5},
        {"small negative pivot is floored positive", {1, 1, 1, 1 - 1e-6}, 3e-5},
        {"pivots above 1 are capped", {4, 2, 2, 5}, 1.0},
        {"pivot 0.25", {1, 0.5, 0.5, 0.5}, 0.25},
        {"tiny first pivot gets the final floor", {1e-9}, 3e-8},
        {"negative first pivot fails", {-1e-7}, -999.0},
    };
    for (const Case& c : cases) {
        Matrix A = c.A;
        // The order is recovered from the element count: 4 elements give 2, 1 element gives 1.
        EXPECT_DOUBLE_EQ(InvertSymmetric(A.data(), static_cast<uint16_t>(std::sqrt(A.size()))), c.result) << c.what;
    }
}

TEST(DenseMatrix, InvertSymmetricOfASingularMatrixInvertsTheFlooredFactors)
{
    // [[1,1],[1,1]] is factorised as L D L^T with D = (1, 3e-5), that is the
    // matrix [[1,1],[1,1+3e-5]], whose inverse is written out here.
    Matrix A = {1, 1, 1, 1};
    ASSERT_DOUBLE_EQ(InvertSymmetric(A.data(), 2), 3e-5);
    // Determinant of the floored matrix: 1 * (1 + 3e-5) - 1 * 1. The first entry of the inverse is
    // thus 1 / 3e-5 + 1 = 33334.33.
    const double det = 3e-5;
    const Matrix expected = {(1 + 3e-5) / det, -1 / det, -1 / det, 1 / det};
    ExpectNearMatrix(A, expected, 1e-6);
    EXPECT_NEAR(A[0], 33334.33, 0.01);
    EXPECT_NEAR(A[1], -33333.33, 0.01);
}

TEST(DenseMatrix, SolveNormalEquationsReadsOnlyTheLowerTriangle)
{
    // The garbage sits at (0, 1), above the diagonal. NaN is the strictest case, since it would
    // spread into every result computed from it. The element is still written: it ends as the 0 of
    // the full symmetric inverse.
    for (double garbage : {0.0, 1e6, std::numeric_limits<double>::quiet_NaN()}) {
        Matrix N = {2, garbage, 0, 4};
        double b[2] = {2, 8};
        EXPECT_DOUBLE_EQ(SolveNormalEquations(N.data(), b, 2), 1.0);
        EXPECT_DOUBLE_EQ(b[0], 1.0);
        EXPECT_DOUBLE_EQ(b[1], 2.0);
        ExpectNearMatrix(N, {0.5, 0, 0, 0.25}, 0.0);
    }
}

TEST(DenseMatrix, LdlDecomposeIgnoresTheUpperTriangle)
{
    std::mt19937 rng(7);
    const int n = 6;
    const Matrix original = RandomSpd(rng, n);
    Matrix A = original;
    Matrix B = A;
    // Overwrites the part above the diagonal with values up to 1e8 in size, so any use of it would
    // show in the exact comparison of A and B below.
    for (int i = 0; i < n; ++i)
        for (int j = i + 1; j < n; ++j)
            At(B, n, i, j) = 1e8 * Draw(rng);
    ASSERT_EQ(LdlDecompose(A.data(), n), 0);
    ASSERT_EQ(LdlDecompose(B.data(), n), 0);
    EXPECT_EQ(A, B);
    // The factors multiply back: L D L^T with L^T read from the upper
    // triangle; the lower triangle holds L D.
    const Matrix L = Transpose(UnitUpperOf(A, n), n, n);
    const Matrix D = DiagonalOf(A, n);
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < i; ++j)
            EXPECT_NEAR(At(A, n, i, j), At(A, n, j, i) * At(A, n, j, j), 1e-12);
    ExpectNearMatrix(Multiply(Multiply(L, D, n, n, n), Transpose(L, n, n), n, n, n), original, 1e-12);
}

TEST(DenseMatrix, RandomSpdMatricesMatchLongDoubleGaussJordan)
{
    std::mt19937 rng(20240611);
    for (int n : {1, 2, 3, 5, 8, 13, 21, 40}) {
        const Matrix A = RandomSpd(rng, n);
        // x starts as the right-hand side. b must be copied from it before GaussJordan runs,
        // because that call turns x into the reference solution.
        std::vector<long double> x(n);
        for (long double& v : x)
            v = 10.0 * Draw(rng);
        std::vector<double> b(x.begin(), x.end());
        const std::vector<long double> inv = GaussJordan(A, n, x);
        const Matrix expected(inv.begin(), inv.end());
        const double scale = MaxAbs(expected);

        Matrix inverted = A;
        const double r = InvertSymmetric(inverted.data(), n);
        EXPECT_GT(r, 0.0) << n;
        EXPECT_LE(r, 1.0) << n;
        ExpectNearMatrix(inverted, expected, 1e-11 * scale);

        Matrix N = A;
        // Both routines must report the identical smallest-pivot value for the same matrix, hence
        // the exact comparison.
        EXPECT_EQ(SolveNormalEquations(N.data(), b.data(), n), r) << n;
        ExpectNearMatrix(N, expected, 1e-11 * scale);
        // Right-hand sides are at most 10 in size, so a solution element is bounded by 10 * n *
        // scale; the tolerance is 1e-10 of that bound.
        for (int i = 0; i < n; ++i)
            EXPECT_NEAR(b[i], static_cast<double>(x[i]), 1e-10 * scale * 10.0 * n) << n;

        Matrix C = A;
        EXPECT_GE(InvertSymmetricCond(C.data(), n), 1.0) << n;
        ExpectNearMatrix(C, expected, 1e-11 * scale);
    }
}

TEST(DenseMatrix, InvertSymmetricCondIsTheRatioOfPivots)
{
    // The pivots are 2, 8 and 4, and largest over smallest is 8 / 2 = 4. The order of the pivots
    // plays no part.
    Matrix A = {2, 0, 0, 0, 8, 0, 0, 0, 4};
    EXPECT_DOUBLE_EQ(InvertSymmetricCond(A.data(), 3), 4.0);
    ExpectNearMatrix(A, {0.5, 0, 0, 0, 0.125, 0, 0, 0, 0.25}, 0.0);
    Matrix failing = {4, 2, 2, -3};
    EXPECT_EQ(InvertSymmetricCond(failing.data(), 2), -999.0);
    // An empty matrix gives 0 here, unlike InvertSymmetric, which gives 1.
    EXPECT_EQ(InvertSymmetricCond(nullptr, 0), 0.0);
}

TEST(DenseMatrix, SolveNormalEquationsExIsLeastSquares)
{
    // Fit of a line through four points, written out by hand: x = (1, 2) fits
    // l = 1 + 2 t exactly at t = 0..3.
    const Matrix A = {1, 0, 1, 1, 1, 2, 1, 3};
    const double l[4] = {1, 3, 5, 7};
    Matrix N(4);
    double x[2];
    // Success is reported as 0, not as a smallest pivot as SolveNormalEquations does.
    EXPECT_EQ(SolveNormalEquationsEx(A.data(), l, N.data(), x, 4, 2), 0.0);
    EXPECT_NEAR(x[0], 1.0, 1e-14);
    EXPECT_NEAR(x[1], 2.0, 1e-14);
    // (A^T A)^-1 of [[4,6],[6,14]] is [[14,-6],[-6,4]] / 20.
    ExpectNearMatrix(N, {0.7, -0.3, -0.3, 0.2}, 1e-15);
    // One observation cannot determine two unknowns, which is reported as a failure.
    EXPECT_EQ(SolveNormalEquationsEx(A.data(), l, N.data(), x, 1, 2), -999.0);
    // The second column is minus the first, so A^T A is [[5, -5], [-5, 5]] with second pivot 5 -
    // 25 / 5 = 0. This still counts as success; the solution itself is not checked.
    const Matrix collinear = {1, -1, 2, -2};
    EXPECT_EQ(SolveNormalEquationsEx(collinear.data(), l, N.data(), x, 2, 2), 0.0);
}

// With order 0 the pointers are null and must not be followed. The return values differ by routine
// and are part of what is pinned down here.
TEST(DenseMatrix, EmptyMatricesAreHarmless)
{
    EXPECT_EQ(LdlDecompose(nullptr, 0), 0);
    EXPECT_EQ(InvertSymmetric(nullptr, 0), 1.0);
    EXPECT_EQ(SolveNormalEquations(nullptr, nullptr, 0), 1.0);
    InvertUnitUpper(nullptr, 0);
    EXPECT_EQ(InvertUnitLower(nullptr, 0), -1);
    EXPECT_EQ(InvertTriangularPair(nullptr, 0), -1);
    EXPECT_EQ(TriangularFactor(nullptr, 0), 0);
    EXPECT_EQ(ReverseLdlDecompose(nullptr, 0), 0);
    EXPECT_EQ(JacobiEigen(0, nullptr, nullptr, nullptr, true, 1e-12), 1);
}

TEST(DenseMatrix, UnitTriangularInversesMultiplyBackToIdentity)
{
    std::mt19937 rng(3);
    const int n = 7;
    const Matrix A = RandomMatrix(rng, n, n);
    const Matrix U = UnitUpperOf(A, n);
    const Matrix L = UnitLowerOf(A, n);
    const Matrix I = UnitUpperOf(Matrix(n * n, 0.0), n);  // identity

    // One random matrix serves as both triangles. Its own diagonal is not 1, which shows that the
    // routines treat the diagonal as ones without reading or changing it.
    Matrix upper = A;
    InvertUnitUpper(upper.data(), n);
    ExpectNearMatrix(Multiply(U, UnitUpperOf(upper, n), n, n, n), I, 1e-12);
    Matrix lower = A;
    EXPECT_EQ(InvertUnitLower(lower.data(), n), n - 1);
    ExpectNearMatrix(Multiply(L, UnitLowerOf(lower, n), n, n, n), I, 1e-12);
    Matrix both = A;
    EXPECT_EQ(InvertTriangularPair(both.data(), n), n);
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
            // The combined inversion must equal the two single ones side by side: above the
            // diagonal from upper, below it from lower, with the diagonal still that of A.
            const double expected = (j > i) ? At(upper, n, i, j) : (j < i) ? At(lower, n, i, j) : At(A, n, i, i);
            EXPECT_DOUBLE_EQ(At(both, n, i, j), expected);
            // Each single inversion leaves the other triangle and the diagonal alone.
            if (j <= i) {
                EXPECT_EQ(At(upper, n, i, j), At(A, n, i, j));
            }
            if (j >= i) {
                EXPECT_EQ(At(lower, n, i, j), At(A, n, i, j));
            }
        }
    // A 1 x 1 matrix has nothing off the diagonal, so 5 stays. The return value is 0 for order 1,
    // n for order 7 and -1 for order 0.
    Matrix one = {5.0};
    EXPECT_EQ(InvertTriangularPair(one.data(), 1), 0);
    EXPECT_EQ(one[0], 5.0);
}

TEST(DenseMatrix, TriangularFactorsMultiplyBack)
{
    std::mt19937 rng(11);
    const int n = 6;
    Matrix A = RandomMatrix(rng, n, n);
    for (int i = 0; i < n; ++i)
        At(A, n, i, i) += 4.0;  // no pivoting: keep the leading minors well away from 0
    Matrix F = A;
    EXPECT_EQ(TriangularFactor(F.data(), n), n);
    // The packed result is A = L D U, with both triangular factors having unit diagonals and D
    // stored on the diagonal of F.
    const Matrix product = Multiply(Multiply(UnitLowerOf(F, n), DiagonalOf(F, n), n, n, n), UnitUpperOf(F, n), n, n, n);
    ExpectNearMatrix(product, A, 1e-12);
}

TEST(DenseMatrix, ReverseLdlFactorsMultiplyBack)
{
    std::mt19937 rng(5);
    const int n = 9;
    const Matrix A = RandomSpd(rng, n);
    Matrix F = A;
    for (int i = 0; i < n; ++i)
        for (int j = i + 1; j < n; ++j)
            At(F, n, i, j) = -77.0;  // not read, not written
    ASSERT_EQ(ReverseLdlDecompose(F.data(), n), 0);
    for (int i = 0; i < n; ++i)
        for (int j = i + 1; j < n; ++j)
            EXPECT_EQ(At(F, n, i, j), -77.0);
    const Matrix L = UnitLowerOf(F, n);
    // The order is L^T D L, the reverse of the L D L^T that LdlDecompose yields, so the
    // elimination starts from the last row.
    ExpectNearMatrix(Multiply(Multiply(Transpose(L, n, n), DiagonalOf(F, n), n, n, n), L, n, n, n), A, 1e-12);

    // From the last row up, the pivots are 1 and then 1 - 2 * 2 / 1 = -3; the negative one makes
    // the call return 1.
    Matrix indefinite = {1, 2, 2, 1};
    EXPECT_EQ(ReverseLdlDecompose(indefinite.data(), 2), 1);
}

TEST(DenseMatrix, ProductsSumsAndTraces)
{
    const Matrix A = {1, 2, 3, 4, 5, 6};
    const Matrix B = {7, 8, 9, 10, 11, 12};
    Matrix C(4);
    MatrixProduct(A.data(), B.data(), C.data(), 2, 3, 2);
    // The first element is 1 * 7 + 2 * 9 + 3 * 11 = 58.
    EXPECT_EQ(C, (Matrix{58, 64, 139, 154}));
    Matrix S = A;
    AddValues(S.data(), B.data(), 2, 3);
    EXPECT_EQ(S, (Matrix{8, 10, 12, 14, 16, 18}));
    // The sizes are swapped against the call above on purpose: the operation is elementwise, so 3
    // x 2 and 2 x 3 cover the same six values.
    SubtractValues(S.data(), A.data(), 3, 2);
    EXPECT_EQ(S, B);

    Matrix D(25, 0.0);
    for (int i = 0; i < 5; ++i)
        At(D, 5, i, i) = i + 1.0;
    // The diagonal is 1 to 5: the first three sum to 6, and the rest give sqrt(4 + 5) = 3. For the
    // 2 x 2 matrix below, the first trace stops at 2 + 5 = 7 and the second has no elements left.
    EXPECT_DOUBLE_EQ(TraceFirst3(D.data(), 5), 6.0);
    EXPECT_DOUBLE_EQ(SqrtTraceFrom3(D.data(), 5), 3.0);
    const Matrix small = {2, 9, 9, 5};
    EXPECT_EQ(SqrtTraceFrom3(small.data(), 2), 0.0);
    EXPECT_DOUBLE_EQ(TraceFirst3(small.data(), 2), 7.0);
}

TEST(DenseMatrix, GammaHalfIntegerMatchesTheLibraryGamma)
{
    for (double x : {0.5, 1.0, 1.5, 2.0, 2.5, 3.0, 7.5, 20.0, 40.5})
        EXPECT_NEAR(GammaHalfInteger(x), std::tgamma(x), 1e-14 * std::tgamma(x)) << x;
    EXPECT_DOUBLE_EQ(GammaHalfInteger(0.5), std::sqrt(std::numbers::pi));
    // Gamma(2.5) = 1.5 * 0.5 * sqrt(pi), about 1.32934.
    EXPECT_NEAR(GammaHalfInteger(2.5), 1.32934, 1e-5);
    EXPECT_EQ(GammaHalfInteger(3.0), 2.0);
    // Arguments whose Gamma overflows end with infinity instead of looping.
    EXPECT_EQ(GammaHalfInteger(1e300), std::numeric_limits<double>::infinity());
    EXPECT_EQ(GammaHalfInteger(std::numeric_limits<double>::infinity()), std::numeric_limits<double>::infinity());
}

// Q = I - 2 v v^T / v^T v, orthogonal and symmetric.
Matrix Reflector(const std::vector<double>& v)
{
    const int n = static_cast<int>(v.size());
    // v must not be all zeros, since its squared length is the divisor.
    double vv = 0.0;
    for (double x : v)
        vv += x * x;
    Matrix Q(n * n);
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j)
            Q[i * n + j] = (i == j ? 1.0 : 0.0) - 2.0 * v[i] * v[j] / vv;
    return Q;
}

TEST(DenseMatrix, JacobiEigenFindsKnownEigenvalues)
{
    const int n = 6;
    const std::vector<double> lambda = {-3.0, 0.5, 1.0, 2.0, 7.0, 7.25};
    const Matrix Q = Reflector({1.0, -2.0, 0.5, 3.0, 1.5, -1.0});
    Matrix Lambda(n * n, 0.0);
    for (int i = 0; i < n; ++i)
        At(Lambda, n, i, i) = lambda[i];
    // Q is its own inverse, so Q Lambda Q has exactly the eigenvalues in lambda, up to rounding,
    // with the columns of Q as eigenvectors.
    const Matrix original = Multiply(Multiply(Q, Lambda, n, n, n), Q, n, n, n);
    Matrix A = original;
    std::vector<double> d(n);
    Matrix V(n * n);
    EXPECT_EQ(JacobiEigen(n, A.data(), d.data(), V.data(), true, 1e-13), 1);
    // Sorted in a copy because lambda is ascending, while d has to keep its order: d[j] belongs to
    // column j of V in the check below.
    std::vector<double> sorted = d;
    std::sort(sorted.begin(), sorted.end());
    for (int i = 0; i < n; ++i)
        EXPECT_NEAR(sorted[i], lambda[i], 1e-12);
    // Each column of V is an eigenvector of unit length.
    Matrix AV = Multiply(original, V, n, n, n);
    for (int j = 0; j < n; ++j) {
        double norm = 0.0;
        for (int i = 0; i < n; ++i) {
            EXPECT_NEAR(At(AV, n, i, j), d[j] * At(V, n, i, j), 1e-12);
            norm += At(V, n, i, j) * At(V, n, i, j);
        }
        EXPECT_NEAR(norm, 1.0, 1e-13);
    }
    // Without vectors the same values come out and V is not touched.
    Matrix B = original;
    std::vector<double> e(n);
    JacobiEigen(n, B.data(), e.data(), nullptr, false, 1e-13);
    for (int i = 0; i < n; ++i)
        EXPECT_DOUBLE_EQ(e[i], d[i]);
}

TEST(DenseMatrix, JacobiEigenStopsAtOnceOnADiagonalMatrix)
{
    const int n = 3;
    Matrix A = {3, 0, 0, 0, -1, 0, 0, 0, 2};
    std::vector<double> d(n);
    // Filled with 5 so that the identity expected below must have been written by the call, even
    // though no rotation is needed.
    Matrix V(n * n, 5.0);
    EXPECT_EQ(JacobiEigen(n, A.data(), d.data(), V.data(), true, 1e-12), 1);
    EXPECT_EQ(d, (std::vector<double>{3, -1, 2}));
    EXPECT_EQ(V, (Matrix{1, 0, 0, 0, 1, 0, 0, 0, 1}));
}

void ExpectPseudoInverseProperty(const Matrix& A, int rows, int columns)
{
    SvdSolver svd;
    // Decompose takes the column count before the row count, the other way round from this
    // helper's parameters.
    ASSERT_TRUE(svd.Decompose(A.data(), columns, rows));
    Matrix P(columns * rows);
    ASSERT_TRUE(svd.PseudoInverse(P.data()));
    // The two Penrose conditions A P A = A and P A P = P also hold for rank-deficient input, where
    // A has no ordinary inverse. Inverting a singular value that is zero but for rounding would
    // blow P up and break them.
    const Matrix APA = Multiply(Multiply(A, P, rows, columns, rows), A, rows, rows, columns);
    ExpectNearMatrix(APA, A, 1e-12 * MaxAbs(A));
    const Matrix PAP = Multiply(Multiply(P, A, columns, rows, columns), P, columns, columns, rows);
    ExpectNearMatrix(PAP, P, 1e-12 * MaxAbs(P));
}

TEST(DenseMatrix, SvdSolverPseudoInverse)
{
    // Full rank, taller and wider than square.
    const Matrix tall = {2, -1, 0, 1, 3, 1, 0, 1, 4, 1, 0, -2, 5, 1, 1};
    ExpectPseudoInverseProperty(tall, 5, 3);
    ExpectPseudoInverseProperty(Transpose(tall, 5, 3), 3, 5);
    // Rank 2: the third column is the sum of the first two, the last row 0.
    const Matrix deficient = {1, 2, 3, 4, 0, 4, -1, 1, 0, 0, 0, 0};
    ExpectPseudoInverseProperty(deficient, 4, 3);
    // A zero column and a zero row.
    const Matrix zeroColumn = {1, 0, 2, 0, 0, 0};
    ExpectPseudoInverseProperty(zeroColumn, 3, 2);
}

TEST(DenseMatrix, SvdSolverSolvesConsistentSystems)
{
    std::mt19937 rng(17);
    const int rows = 8, columns = 5;
    const Matrix A = RandomMatrix(rng, rows, columns);
    const Matrix x0 = {1.5, -2.0, 0.25, 3.0, -0.75};
    // b is computed from x0, so the 8 equations in 5 unknowns agree and the least-squares solution
    // is x0 itself.
    const Matrix b = Multiply(A, x0, rows, columns, 1);
    SvdSolver svd;
    ASSERT_TRUE(svd.Decompose(A.data(), columns, rows));
    Matrix x(columns);
    Matrix rhs = b;
    ASSERT_TRUE(svd.Solve(rhs.data(), x.data()));
    ExpectNearMatrix(x, x0, 1e-13);
    // With no output array the solution replaces the first 5 elements of rhs. This second solve
    // also relies on the first one having left rhs unchanged.
    ASSERT_TRUE(svd.Solve(rhs.data(), nullptr));
    ExpectNearMatrix(Matrix(rhs.begin(), rhs.begin() + columns), x0, 1e-13);
    EXPECT_FALSE(svd.Solve(nullptr, x.data()));
    EXPECT_FALSE(svd.PseudoInverse(nullptr));
}

TEST(DenseMatrix, SvdSolverRefusesEmptyInputAndUndecomposedUse)
{
    SvdSolver svd;
    double b[2] = {1, 2};
    double P[4];
    EXPECT_FALSE(svd.Solve(b, nullptr));
    EXPECT_FALSE(svd.PseudoInverse(P));
    const double A[4] = {1, 0, 0, 1};
    EXPECT_FALSE(svd.Decompose(A, 0, 2));
    EXPECT_FALSE(svd.Decompose(A, 2, 0));
    // A refused Decompose leaves the solver without a usable decomposition; the same object works
    // again after a successful one.
    EXPECT_FALSE(svd.Solve(b, nullptr));
    ASSERT_TRUE(svd.Decompose(A, 2, 2));
    EXPECT_TRUE(svd.Solve(b, nullptr));
    EXPECT_DOUBLE_EQ(b[0], 1.0);
    EXPECT_DOUBLE_EQ(b[1], 2.0);
}

} // namespace

}  // namespace session_dense_matrix_tests
