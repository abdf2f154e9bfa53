// SvdSolver: Golub-Reinsch singular value decomposition.  The input (padded
// with zero rows to at least square) is reduced to upper bidiagonal form by
// Householder reflections, whose products give the starting U and V; the
// bidiagonal is then diagonalised by implicit-shift QR steps (Golub-Kahan),
// each rotation carried into U or V.

#include "session/dense_matrix.h"

#include <cfloat>
#include <cmath>
#include <cstddef>
#include <new>

namespace {

constexpr double kToleranceScale = 1e-60;
constexpr int kMaxQrStepsPerValue = 75;

struct MatrixView {
    double* data;
    int columns;
    double& operator()(int i, int j) const
    {
        return data[static_cast<std::size_t>(i) * static_cast<std::size_t>(columns) + static_cast<std::size_t>(j)];
    }
};

// Householder reflection H = I - beta v v^T with H x = alpha e1; v overwrites x
// (its tail is x's tail, so only the head changes).  beta 0: nothing to reflect.
struct Reflection {
    double beta;
    double alpha;
};

Reflection MakeReflection(double* x, int length, std::ptrdiff_t stride)
{
    long double tail = 0.0L;
    for (std::ptrdiff_t k = 1; k < length; ++k)
        tail += static_cast<long double>(x[k * stride]) * x[k * stride];
    const double x0 = x[0];
    if (tail == 0.0L)
        return {0.0, x0};
    const double norm = static_cast<double>(std::sqrt(static_cast<long double>(x0) * x0 + tail));
    const double alpha = x0 <= 0.0 ? norm : -norm;
    const double v0 = x0 - alpha;
    x[0] = v0;
    return {-1.0 / (alpha * v0), alpha};
}

// x -= beta (v . x) v over `length` entries taken with the given strides.
void Reflect(double* x, std::ptrdiff_t xStride, const double* v, std::ptrdiff_t vStride, int length, double beta)
{
    long double dot = 0.0L;
    for (std::ptrdiff_t k = 0; k < length; ++k)
        dot += static_cast<long double>(v[k * vStride]) * x[k * xStride];
    const double f = static_cast<double>(beta * dot);
    for (std::ptrdiff_t k = 0; k < length; ++k)
        x[k * xStride] -= f * v[k * vStride];
}

// Plane rotation of two columns of M: (a, b) -> (c a + s b, -s a + c b).
void RotateColumns(const MatrixView& M, int rows, int a, int b, double c, double s)
{
    for (int r = 0; r < rows; ++r) {
        const double x = M(r, a);
        const double y = M(r, b);
        M(r, a) = c * x + s * y;
        M(r, b) = -s * x + c * y;
    }
}

struct Bidiagonal {
    double* d;  // diagonal
    double* f;  // f[i] = B(i, i + 1)
    int n;
};

// Reduces A (m x n, m >= n) to bidiagonal form; U (m x n) and V (n x n) get
// the products of the reflections.  A is overwritten by the reflections.
void Bidiagonalise(const MatrixView& A, int m, int n, const Bidiagonal& B, double* betaLeft, double* betaRight,
                   const MatrixView& U, const MatrixView& V)
{
    for (int i = 0; i < n; ++i) {
        const Reflection left = MakeReflection(&A(i, i), m - i, A.columns);
        for (int c = i + 1; c < n; ++c)
            Reflect(&A(i, c), A.columns, &A(i, i), A.columns, m - i, left.beta);
        B.d[i] = left.alpha;
        betaLeft[i] = left.beta;
        betaRight[i] = 0.0;
        B.f[i] = 0.0;
        if (i + 1 < n) {
            const Reflection right = MakeReflection(&A(i, i + 1), n - i - 1, 1);
            for (int r = i + 1; r < m; ++r)
                Reflect(&A(r, i + 1), 1, &A(i, i + 1), 1, n - i - 1, right.beta);
            B.f[i] = right.alpha;
            betaRight[i] = right.beta;
        }
    }
    for (int i = 0; i < m; ++i)
        for (int j = 0; j < n; ++j)
            U(i, j) = (i == j) ? 1.0 : 0.0;
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j)
            V(i, j) = (i == j) ? 1.0 : 0.0;
    for (int i = n - 1; i >= 0; --i) {
        // U = Q_0 Q_1 ... and V = P_0 P_1 ..., built from the last reflection
        // back; columns before i are still those of the identity.
        for (int c = i; c < n; ++c)
            Reflect(&U(i, c), U.columns, &A(i, i), A.columns, m - i, betaLeft[i]);
        for (int c = i + 1; c < n; ++c)
            Reflect(&V(i + 1, c), V.columns, &A(i, i + 1), 1, n - i - 1, betaRight[i]);
    }
}

// d[i] == 0 with i < k: row i's superdiagonal is chased out to the right by
// rotations of rows i and j, carried into U.
void ClearRowOfZeroPivot(const Bidiagonal& B, int i, int k, const MatrixView& U, int m)
{
    double x = B.f[i];
    B.f[i] = 0.0;
    for (int j = i + 1; j <= k && x != 0.0; ++j) {
        const double r = std::hypot(B.d[j], x);
        const double c = B.d[j] / r;
        const double s = x / r;
        B.d[j] = r;
        RotateColumns(U, m, j, i, c, s);
        if (j < k) {
            x = -s * B.f[j];
            B.f[j] *= c;
        }
    }
}

// d[k] == 0: column k's superdiagonal is chased up by rotations of columns j
// and k, carried into V.
void ClearColumnOfZeroPivot(const Bidiagonal& B, int l, int k, const MatrixView& V, int n)
{
    double x = B.f[k - 1];
    B.f[k - 1] = 0.0;
    for (int j = k - 1; j >= l && x != 0.0; --j) {
        const double r = std::hypot(B.d[j], x);
        const double c = B.d[j] / r;
        const double s = x / r;
        B.d[j] = r;
        RotateColumns(V, n, j, k, c, s);
        if (j > l) {
            x = -s * B.f[j - 1];
            B.f[j - 1] *= c;
        }
    }
}

// Wilkinson shift: the eigenvalue of the trailing 2 x 2 of B^T B (block l..k)
// nearer its last diagonal element.
double WilkinsonShift(const Bidiagonal& B, int l, int k)
{
    const double before = (k - 1 > l) ? B.f[k - 2] : 0.0;
    const double a = B.d[k - 1] * B.d[k - 1] + before * before;
    const double b = B.d[k - 1] * B.f[k - 1];
    const double c = B.d[k] * B.d[k] + B.f[k - 1] * B.f[k - 1];
    if (b == 0.0)
        return c;
    const double half = (a - c) / 2.0;
    const double root = std::hypot(half, b);
    return c - b * b / (half + (half >= 0.0 ? root : -root));
}

void Givens(double y, double z, double& c, double& s)
{
    const double r = std::hypot(y, z);
    if (r == 0.0) {
        c = 1.0;
        s = 0.0;
        return;
    }
    c = y / r;
    s = z / r;
}

// One implicit-shift QR step on the unreduced block l..k, chasing the bulge
// down the bidiagonal.
void GolubKahanStep(const Bidiagonal& B, int l, int k, const MatrixView& U, int m, const MatrixView& V, int n)
{
    const double mu = WilkinsonShift(B, l, k);
    double y = B.d[l] * B.d[l] - mu;
    double z = B.d[l] * B.f[l];
    for (int j = l; j < k; ++j) {
        double c;
        double s;
        // Right rotation of columns j, j + 1: clears the bulge above (row j - 1).
        Givens(y, z, c, s);
        if (j > l)
            B.f[j - 1] = std::hypot(y, z);
        const double dj = c * B.d[j] + s * B.f[j];
        const double fj = -s * B.d[j] + c * B.f[j];
        double bulge = s * B.d[j + 1];
        B.d[j + 1] *= c;
        RotateColumns(V, n, j, j + 1, c, s);
        // Left rotation of rows j, j + 1: clears the bulge below the diagonal.
        Givens(dj, bulge, c, s);
        B.d[j] = std::hypot(dj, bulge);
        B.f[j] = c * fj + s * B.d[j + 1];
        B.d[j + 1] = -s * fj + c * B.d[j + 1];
        RotateColumns(U, m, j, j + 1, c, s);
        if (j + 1 < k) {
            bulge = s * B.f[j + 1];
            B.f[j + 1] *= c;
            y = B.f[j];
            z = bulge;
        }
    }
}

// Diagonalises the bidiagonal.  False when a value fails to converge.
bool Diagonalise(const Bidiagonal& B, const MatrixView& U, int m, const MatrixView& V)
{
    const int n = B.n;
    double norm = 0.0;
    for (int i = 0; i < n; ++i)
        norm = std::fmax(norm, std::fabs(B.d[i]) + std::fabs(B.f[i]));
    const double small = DBL_EPSILON * norm;
    for (int k = n - 1; k >= 0; --k) {
        for (int step = 0;; ++step) {
            int l = k;
            while (l > 0 && std::fabs(B.f[l - 1]) > small)
                --l;
            if (l > 0)
                B.f[l - 1] = 0.0;
            if (l == k)
                break;
            if (step == kMaxQrStepsPerValue)
                return false;
            int zero = -1;
            for (int i = l; i <= k; ++i) {
                if (std::fabs(B.d[i]) <= small) {
                    B.d[i] = 0.0;
                    zero = i;
                }
            }
            if (zero >= 0 && zero < k)
                ClearRowOfZeroPivot(B, zero, k, U, m);
            else if (zero == k)
                ClearColumnOfZeroPivot(B, l, k, V, n);
            else
                GolubKahanStep(B, l, k, U, m, V, n);
        }
        if (B.d[k] < 0.0) {
            B.d[k] = -B.d[k];
            for (int r = 0; r < n; ++r)
                V(r, k) = -V(r, k);
        }
    }
    return true;
}

} // namespace

bool SvdSolver::Decompose(const double* A, uint16_t columns, uint16_t rows)
{
    decomposed_ = 0;
    if (columns == 0 || rows == 0 || A == nullptr)
        return false;
    const int n = columns;
    const int m = rows < columns ? columns : rows;
    const std::size_t inputSize = static_cast<std::size_t>(rows) * n;
    const std::size_t paddedSize = static_cast<std::size_t>(m) * n;
    try {
        U_.resize(paddedSize);
        V_.resize(static_cast<std::size_t>(n) * n);
        w_.resize(n);
        work_.resize(static_cast<std::size_t>(3) * n + paddedSize);
    } catch (const std::bad_alloc&) {
        return false;
    }
    rows_ = rows;
    columns_ = columns;
    tolerance_ = static_cast<double>(rows) * columns * kToleranceScale;

    // The reflections are kept in a working copy of A; U then receives their product.
    double* work = work_.data();
    double* f = work;
    double* betaLeft = work + n;
    double* betaRight = work + 2 * n;
    const MatrixView copy{work + 3 * n, n};
    for (std::size_t i = 0; i < paddedSize; ++i)
        copy.data[i] = i < inputSize ? A[i] : 0.0;
    const MatrixView U{U_.data(), n};
    const MatrixView V{V_.data(), n};
    const Bidiagonal B{w_.data(), f, n};
    Bidiagonalise(copy, m, n, B, betaLeft, betaRight, U, V);
    if (!Diagonalise(B, U, m, V))
        return false;

    double largest = 0.0;
    for (int j = 0; j < n; ++j)
        largest = std::fmax(largest, w_[j]);
    tolerance_ = std::fmax(tolerance_, largest * rows * columns * kToleranceScale);
    decomposed_ = 1;
    return true;
}

bool SvdSolver::Solve(double* b, double* x)
{
    if (!decomposed_ || b == nullptr)
        return false;
    const MatrixView U{U_.data(), columns_};
    const MatrixView V{V_.data(), columns_};
    double* t = work_.data();
    for (int j = 0; j < columns_; ++j) {
        t[j] = 0.0;
        if (w_[j] > tolerance_) {
            long double s = 0.0L;
            for (int k = 0; k < rows_; ++k)
                s += static_cast<long double>(U(k, j)) * b[k];
            t[j] = static_cast<double>(s / w_[j]);
        }
    }
    double* out = x != nullptr ? x : b;
    for (int i = 0; i < columns_; ++i) {
        long double s = 0.0L;
        for (int j = 0; j < columns_; ++j)
            s += static_cast<long double>(V(i, j)) * t[j];
        out[i] = static_cast<double>(s);
    }
    return true;
}

bool SvdSolver::PseudoInverse(double* out)
{
    if (!decomposed_ || out == nullptr)
        return false;
    const MatrixView U{U_.data(), columns_};
    const MatrixView V{V_.data(), columns_};
    const MatrixView P{out, rows_};
    for (int i = 0; i < columns_; ++i) {
        for (int j = 0; j < rows_; ++j) {
            long double s = 0.0L;
            for (int k = 0; k < columns_; ++k)
                if (w_[k] > tolerance_)
                    s += static_cast<long double>(V(i, k)) * U(j, k) / w_[k];
            P(i, j) = static_cast<double>(s);
        }
    }
    return true;
}
