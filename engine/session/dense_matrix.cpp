#include "session/dense_matrix.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace {

// Pivots after the first that come out this small (either sign) are floored
// to +kPivotFloor while factorising; every pivot gets kFinalPivotFloor.
constexpr double kPivotFloor = 3e-5;
constexpr double kFinalPivotFloor = 3e-8;

inline std::size_t Idx(int i, int j, int columns)
{
    return static_cast<std::size_t>(i) * static_cast<std::size_t>(columns) + static_cast<std::size_t>(j);
}

// Smallest pivot of a factorised matrix, capped at 1.
double CappedSmallestPivot(const double* A, int n)
{
    double r = 1.0;
    for (int i = 0; i < n; ++i)
        r = std::min(r, A[Idx(i, i, n)]);
    return r;
}

// Steps after InvertUnitUpper: pivots become reciprocals, row i of the lower
// triangle becomes column i of (L^T)^-1 over D(i) (giving D^-1 L^-1), then
// A^-1 = (L^T)^-1 (D^-1 L^-1) is formed row by row.  Row i's upper part is
// written left to right, each entry needing only later entries of its row,
// and mirrored into column i, which no later row reads.
void InverseFromFactors(double* A, int n)
{
    for (int i = 0; i < n; ++i) {
        const double inv = 1.0 / A[Idx(i, i, n)];
        A[Idx(i, i, n)] = inv;
        for (int k = 0; k < i; ++k)
            A[Idx(i, k, n)] = A[Idx(k, i, n)] * inv;
    }
    for (int i = 0; i < n; ++i) {
        for (int j = i; j < n; ++j) {
            long double sum = (j == i) ? A[Idx(j, j, n)] : static_cast<long double>(A[Idx(i, j, n)]) * A[Idx(j, j, n)];
            for (int k = j + 1; k < n; ++k)
                sum += static_cast<long double>(A[Idx(i, k, n)]) * A[Idx(k, j, n)];
            A[Idx(i, j, n)] = static_cast<double>(sum);
        }
        for (int j = i + 1; j < n; ++j)
            A[Idx(j, i, n)] = A[Idx(i, j, n)];
    }
}

// Factorise and invert the upper factor: the common start of the inversions.
// Returns the capped smallest pivot, kDenseSingular on failure; only a
// positive result goes on to the inverse.
double FactorAndInvertUpper(double* A, int n)
{
    if (LdlDecompose(A, static_cast<uint16_t>(n)) != 0)
        return kDenseSingular;
    const double r = CappedSmallestPivot(A, n);
    if (!(r > 0.0))
        return r;
    InvertUnitUpper(A, static_cast<uint16_t>(n));
    return r;
}

} // namespace

void MatrixProduct(const double* A, const double* B, double* C, uint16_t m, uint16_t k, uint16_t n)
{
    for (int i = 0; i < m; ++i) {
        for (int j = 0; j < n; ++j) {
            long double sum = 0.0L;
            for (int l = 0; l < k; ++l)
                sum += static_cast<long double>(A[Idx(i, l, k)]) * B[Idx(l, j, n)];
            C[Idx(i, j, n)] = static_cast<double>(sum);
        }
    }
}

void CopyValues(double* dst, const double* src, uint16_t rows, uint16_t columns)
{
    std::copy_n(src, static_cast<std::size_t>(rows) * columns, dst);
}

void AddValues(double* dst, const double* src, uint16_t rows, uint16_t columns)
{
    const std::size_t count = static_cast<std::size_t>(rows) * columns;
    for (std::size_t i = 0; i < count; ++i)
        dst[i] += src[i];
}

void SubtractValues(double* dst, const double* src, uint16_t rows, uint16_t columns)
{
    const std::size_t count = static_cast<std::size_t>(rows) * columns;
    for (std::size_t i = 0; i < count; ++i)
        dst[i] -= src[i];
}

short LdlDecompose(double* A, uint16_t n)
{
    for (int j = 1; j < n; ++j) {
        A[Idx(0, j, n)] = A[Idx(j, 0, n)] / A[0];
        long double pivot = A[Idx(j, j, n)];
        for (int k = 0; k < j; ++k)
            pivot -= static_cast<long double>(A[Idx(j, k, n)]) * A[Idx(k, j, n)];
        double d = static_cast<double>(pivot);
        if (std::fabs(d) <= kPivotFloor)
            d = kPivotFloor;
        A[Idx(j, j, n)] = d;
        for (int g = j + 1; g < n; ++g) {
            long double sum = A[Idx(g, j, n)];
            for (int k = 0; k < j; ++k)
                sum -= static_cast<long double>(A[Idx(g, k, n)]) * A[Idx(k, j, n)];
            A[Idx(g, j, n)] = static_cast<double>(sum);
            A[Idx(j, g, n)] = A[Idx(g, j, n)] / d;
        }
    }
    for (int k = 0; k < n; ++k) {
        double& d = A[Idx(k, k, n)];
        if (std::fabs(d) <= kFinalPivotFloor)
            d = kFinalPivotFloor;
        if (!(d > 0.0))
            return 1;
    }
    return 0;
}

double InvertSymmetric(double* A, uint16_t n)
{
    const double r = FactorAndInvertUpper(A, n);
    if (!(r > 0.0))
        return r;
    InverseFromFactors(A, n);
    return r;
}

double SolveNormalEquations(double* N, double* b, uint16_t n)
{
    const double r = FactorAndInvertUpper(N, n);
    if (!(r > 0.0))
        return r;
    // y = L^-1 b, where L^-1 is the transpose of the inverted upper factor X.
    for (int i = n - 1; i >= 1; --i) {
        long double sum = b[i];
        for (int k = 0; k < i; ++k)
            sum += static_cast<long double>(N[Idx(k, i, n)]) * b[k];
        b[i] = static_cast<double>(sum);
    }
    for (int j = 0; j < n; ++j)
        b[j] /= N[Idx(j, j, n)];
    for (int i = 0; i + 1 < n; ++i) {
        long double sum = b[i];
        for (int k = i + 1; k < n; ++k)
            sum += static_cast<long double>(N[Idx(i, k, n)]) * b[k];
        b[i] = static_cast<double>(sum);
    }
    InverseFromFactors(N, n);
    return r;
}

namespace {

// Row b of the strictly upper triangle, left to right: entries left of j in
// row b are already inverted, the rows below are not.
void InvertUnitUpperRow(double* A, int n, int b)
{
    for (int j = b + 1; j < n; ++j) {
        long double sum = A[Idx(b, j, n)];
        for (int k = b + 1; k < j; ++k)
            sum += static_cast<long double>(A[Idx(b, k, n)]) * A[Idx(k, j, n)];
        A[Idx(b, j, n)] = static_cast<double>(-sum);
    }
}

// Column c of the strictly lower triangle, top to bottom: entries above row r
// in column c are already inverted, row r's entries right of c are not.
void InvertUnitLowerColumn(double* A, int n, int c)
{
    for (int r = c + 1; r < n; ++r) {
        long double sum = A[Idx(r, c, n)];
        for (int k = c + 1; k < r; ++k)
            sum += static_cast<long double>(A[Idx(r, k, n)]) * A[Idx(k, c, n)];
        A[Idx(r, c, n)] = static_cast<double>(-sum);
    }
}

} // namespace

void InvertUnitUpper(double* A, uint16_t n)
{
    for (int b = 0; b + 1 < n; ++b)
        InvertUnitUpperRow(A, n, b);
}

int InvertUnitLower(double* A, uint16_t n)
{
    for (int c = 0; c + 1 < n; ++c)
        InvertUnitLowerColumn(A, n, c);
    return n - 1;
}

int InvertTriangularPair(double* A, uint16_t n)
{
    // The two triangles never read each other, so one sweep does both.
    for (int b = 0; b + 1 < n; ++b) {
        InvertUnitUpperRow(A, n, b);
        InvertUnitLowerColumn(A, n, b);
    }
    return n <= 1 ? n - 1 : n;
}

int TriangularFactor(double* A, uint16_t n)
{
    for (int j = 1; j < n; ++j)
        A[Idx(0, j, n)] /= A[0];
    // While factorising, the lower triangle holds L(j, i) * D(i).
    for (int i = 1; i < n; ++i) {
        long double diag = A[Idx(i, i, n)];
        for (int k = 0; k < i; ++k)
            diag -= static_cast<long double>(A[Idx(i, k, n)]) * A[Idx(k, i, n)];
        A[Idx(i, i, n)] = static_cast<double>(diag);
        for (int j = i + 1; j < n; ++j) {
            long double lower = A[Idx(j, i, n)];
            long double upper = A[Idx(i, j, n)];
            for (int k = 0; k < i; ++k) {
                lower -= static_cast<long double>(A[Idx(j, k, n)]) * A[Idx(k, i, n)];
                upper -= static_cast<long double>(A[Idx(i, k, n)]) * A[Idx(k, j, n)];
            }
            A[Idx(j, i, n)] = static_cast<double>(lower);
            A[Idx(i, j, n)] = static_cast<double>(upper / A[Idx(i, i, n)]);
        }
    }
    for (int i = 0; i < n; ++i)
        for (int j = i + 1; j < n; ++j)
            A[Idx(j, i, n)] /= A[Idx(i, i, n)];
    return n;
}

short ReverseLdlDecompose(double* A, uint16_t n)
{
    short result = 0;
    for (int i = n - 1; i >= 0; --i) {
        for (int j = n - 1; j > i; --j) {
            long double sum = A[Idx(j, i, n)];
            for (int m = j + 1; m < n; ++m)
                sum -= static_cast<long double>(A[Idx(m, j, n)]) * A[Idx(m, i, n)] * A[Idx(m, m, n)];
            A[Idx(j, i, n)] = static_cast<double>(sum / A[Idx(j, j, n)]);
        }
        long double d = A[Idx(i, i, n)];
        for (int m = i + 1; m < n; ++m)
            d -= static_cast<long double>(A[Idx(m, i, n)]) * A[Idx(m, i, n)] * A[Idx(m, m, n)];
        A[Idx(i, i, n)] = static_cast<double>(d);
        if (!(A[Idx(i, i, n)] > 0.0))
            result = 1;
    }
    return result;
}

double InvertSymmetricCond(double* A, uint16_t n)
{
    if (LdlDecompose(A, n) != 0)
        return kDenseSingular;
    double largest = 0.0;
    double smallest = 1e30;
    for (int i = 0; i < n; ++i) {
        largest = std::max(largest, A[Idx(i, i, n)]);
        smallest = std::min(smallest, A[Idx(i, i, n)]);
    }
    const double ratio = largest / smallest;
    if (ratio == 0.0)
        return ratio;
    InvertUnitUpper(A, n);
    InverseFromFactors(A, n);
    return ratio;
}

double SolveNormalEquationsEx(const double* A, const double* l, double* N, double* x, uint16_t m, uint16_t n)
{
    if (m < n)
        return kDenseSingular;
    for (int i = 0; i < n; ++i) {
        for (int j = 0; j <= i; ++j) {
            long double sum = 0.0L;
            for (int r = 0; r < m; ++r)
                sum += static_cast<long double>(A[Idx(r, i, n)]) * A[Idx(r, j, n)];
            N[Idx(i, j, n)] = static_cast<double>(sum);
        }
        long double sum = 0.0L;
        for (int r = 0; r < m; ++r)
            sum += static_cast<long double>(A[Idx(r, i, n)]) * l[r];
        x[i] = static_cast<double>(sum);
    }
    return SolveNormalEquations(N, x, n) == kDenseSingular ? kDenseSingular : 0.0;
}

double SqrtTraceFrom3(const double* A, uint16_t n)
{
    if (n < 4)
        return 0.0;
    long double sum = 0.0L;
    for (int i = 3; i < n; ++i)
        sum += A[Idx(i, i, n)];
    return std::sqrt(static_cast<double>(sum));
}

double TraceFirst3(const double* A, uint16_t n)
{
    double sum = 0.0;
    for (int i = 0; i < std::min<int>(n, 3); ++i)
        sum += A[Idx(i, i, n)];
    return sum;
}

double GammaHalfInteger(double x)
{
    constexpr double kSqrtPi = 1.7724538509055160273;
    double a = x;
    double g = 1.0;
    // Once g overflows the product can only stay infinite; stopping there also
    // ends the loop for arguments too large for a - 1 to differ from a.
    while (a > 1.0 && std::isfinite(g)) {
        a -= 1.0;
        g *= a;
    }
    return a == 1.0 ? g : g * kSqrtPi;
}

void JacobiRotate(double* g, double* h, double s, double tau)
{
    const double g0 = *g;
    const double h0 = *h;
    *g = g0 - s * (h0 + g0 * tau);
    *h = h0 + s * (g0 - h0 * tau);
}

namespace {

// Rotates the pair (p, q) of A's upper triangle and of V's columns once its
// tangent t is known.
void ApplyJacobiRotation(int n, double* A, double* V, bool withVectors, int p, int q, double t)
{
    const double c = 1.0 / std::sqrt(t * t + 1.0);
    const double s = t * c;
    const double tau = s / (1.0 + c);
    for (int j = 0; j < p; ++j)
        JacobiRotate(&A[Idx(j, p, n)], &A[Idx(j, q, n)], s, tau);
    for (int j = p + 1; j < q; ++j)
        JacobiRotate(&A[Idx(p, j, n)], &A[Idx(j, q, n)], s, tau);
    for (int j = q + 1; j < n; ++j)
        JacobiRotate(&A[Idx(p, j, n)], &A[Idx(q, j, n)], s, tau);
    if (withVectors)
        for (int j = 0; j < n; ++j)
            JacobiRotate(&V[Idx(j, p, n)], &V[Idx(j, q, n)], s, tau);
}

double OffDiagonalSum(int n, const double* A)
{
    long double sum = 0.0L;
    for (int p = 0; p < n; ++p)
        for (int q = p + 1; q < n; ++q)
            sum += std::fabs(A[Idx(p, q, n)]);
    return static_cast<double>(sum);
}

} // namespace

int JacobiEigen(uint16_t n, double* A, double* d, double* V, bool withVectors, double tolerance)
{
    constexpr int kMaxSweeps = 50;
    for (int i = 0; i < n; ++i) {
        d[i] = A[Idx(i, i, n)];
        if (withVectors)
            for (int j = 0; j < n; ++j)
                V[Idx(i, j, n)] = (i == j) ? 1.0 : 0.0;
    }
    if (n == 0)
        return 1;
    for (int sweep = 0; sweep < kMaxSweeps; ++sweep) {
        const double sum = OffDiagonalSum(n, A);
        if (sum < tolerance)
            break;
        const double threshold = sweep < 4 ? 0.2 * sum * sum / (static_cast<double>(n) * n) : 0.0;
        for (int p = 0; p < n; ++p) {
            for (int q = p + 1; q < n; ++q) {
                double& apq = A[Idx(p, q, n)];
                const double h = apq;
                const double g = 100.0 * std::fabs(h);
                // An element too small to change either diagonal value is dropped.
                if (sweep >= 5 && std::fabs(d[p]) + g == std::fabs(d[p]) && std::fabs(d[q]) + g == std::fabs(d[q])) {
                    apq = 0.0;
                    continue;
                }
                if (!(std::fabs(h) > threshold))
                    continue;
                const double delta = d[q] - d[p];
                double t;
                if (std::fabs(delta) + g == std::fabs(delta)) {
                    t = h / delta;
                } else {
                    const double theta = delta / (2.0 * h);
                    t = 1.0 / (std::fabs(theta) + std::sqrt(theta * theta + 1.0));
                    if (theta < 0.0)
                        t = -t;
                }
                d[p] -= t * h;
                d[q] += t * h;
                apq = 0.0;
                ApplyJacobiRotation(n, A, V, withVectors, p, q, t);
            }
        }
    }
    return 1;
}
