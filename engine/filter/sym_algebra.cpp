/*
 * Dense linear algebra for a covariance filter and an integer search: products, LDLᵀ factorisation
 * and inversion, lattice decorrelation, and in-place edits of single states. Symmetric matrices
 * store the packed lower triangle, so Get and At serve either index order, while direct access
 * through rows must keep column ≤ row. Invert builds on FactorLdl; Decorrelate makes its own
 * factors and then updates them together with Q, two vectors and the integer transform.
 */
#include <algorithm>
#include <cmath>
#include <utility>

#include "filter/arena_matrix.h"
#include "filter/row_blocks.h"
#include "filter/z_transform.h"

namespace {

constexpr double kTinyPivot = 1e-15;
constexpr double kFailFloor = -1e-8;
constexpr int kMaxDecorrelationPasses = 1000;
constexpr double kLovaszDelta = 0.75;
constexpr double kMaxIntegerStep = 1 << 30;

}  // namespace

// ---------------------------------------------------------------- products

double ArenaMatrix::ColumnDot(const double* v, std::uint16_t col) const {
    double sum = 0.0;
    for (std::uint16_t r = 0; r < nrows; ++r) sum += rows[r][col] * v[r];
    return sum;
}

double ArenaSymMatrix::RowDotStrided(std::uint16_t j, const double* p, std::uint16_t stride) const {
    double sum = 0.0;
    for (std::uint16_t k = 0; k < n; ++k) sum += Get(j, k) * p[std::uint32_t{k} * stride];
    return sum;
}

void ArenaVector::SetProduct(const ArenaMatrix& M, const ArenaVector& x) {
    SetSize(M.nrows);
    for (std::uint16_t i = 0; i < M.nrows; ++i) {
        double sum = 0.0;
        for (std::uint16_t j = 0; j < M.ncols; ++j) sum += x[j] * M.rows[i][j];
        begin[i] = sum;
    }
}

void ArenaVector::SetProductSym(const ArenaSymMatrix& P, const ArenaVector& x) {
    SetSize(P.n);
    for (std::uint16_t i = 0; i < P.n; ++i) begin[i] = P.RowDotStrided(i, x.begin, 1);
}

// Unlike the products that call Resize, this one fills the shape the matrix already has, so nrows
// and ncols must be set beforehand.
void ArenaMatrix::SetProductObs(const ArenaMatrix& M, const ObsRowBlock& A) {
    for (std::uint16_t i = 0; i < nrows; ++i)
        for (std::uint16_t j = 0; j < ncols; ++j) rows[i][j] = A.ColumnDot(M.rows[i], j);
}

void ArenaMatrix::SetProductRows(const ArenaMatrix& M, const FilterRowBlock& R) {
    for (std::uint16_t i = 0; i < nrows; ++i)
        for (std::uint16_t j = 0; j < ncols; ++j) rows[i][j] = R.ColumnDot(M.rows[i], j);
}

void ArenaMatrix::SetProductSym(const ArenaMatrix& M, const ArenaSymMatrix& P) {
    Resize(M.nrows, M.ncols);
    for (std::uint16_t i = 0; i < nrows; ++i)
        for (std::uint16_t j = 0; j < ncols; ++j) {
            double sum = 0.0;
            for (std::uint16_t k = 0; k < M.ncols; ++k) sum += M.rows[i][k] * P.Get(k, j);
            rows[i][j] = sum;
        }
}

// Entry (i, j) of Mᵀ·P is column i of M against row j of P. Starting at element i and stepping by
// M.ncols relies on the rows of M lying back to back.
void ArenaMatrix::SetProductTSym(const ArenaMatrix& M, const ArenaSymMatrix& P) {
    Resize(M.ncols, M.nrows);
    for (std::uint16_t i = 0; i < nrows; ++i)
        for (std::uint16_t j = 0; j < ncols; ++j) rows[i][j] = P.RowDotStrided(j, M.data.begin + i, M.ncols);
}

void ArenaMatrix::SetProductTSymBlock(const ArenaMatrix& M, const SymBlockView& view) {
    Resize(M.ncols, M.nrows);
    const ArenaSymMatrix& P = *view.matrix;
    for (std::uint16_t i = 0; i < nrows; ++i)
        for (std::uint16_t j = 0; j < ncols; ++j) {
            double sum = 0.0;
            for (std::uint16_t k = 0; k < M.nrows; ++k)
                sum += M.rows[k][i] * P.Get(static_cast<std::uint16_t>(view.offset + k),
                                            static_cast<std::uint16_t>(view.offset + j));
            rows[i][j] = sum;
        }
}

// Only the lower triangle is computed, so the result stands for M·N just where that product is
// symmetric.
void ArenaSymMatrix::SetProduct(const ArenaMatrix& M, const ArenaMatrix& N) {
    Resize(M.nrows);
    for (std::uint16_t i = 0; i < n; ++i)
        for (std::uint16_t j = 0; j <= i; ++j) rows[i][j] = N.ColumnDot(M.rows[i], j);
}

void ArenaSymMatrix::SetProductNT(const ArenaMatrix& M, const ArenaMatrix& N) {
    Resize(M.nrows);
    for (std::uint16_t i = 0; i < n; ++i)
        for (std::uint16_t j = 0; j <= i; ++j) {
            double sum = 0.0;
            for (std::uint16_t k = 0; k < M.ncols; ++k) sum += M.rows[i][k] * N.rows[j][k];
            rows[i][j] = sum;
        }
}

void ArenaSymMatrix::SetProductRowsT(const ArenaMatrix& M, const FilterRowBlock& R) {
    Resize(M.nrows);
    for (std::uint16_t i = 0; i < n; ++i)
        for (std::uint16_t j = 0; j <= i; ++j) rows[i][j] = R.RowDot(M.rows[i], j);
}

void ArenaSymMatrix::SetProductObsT(const ArenaMatrix& M, const ObsRowBlock& A) {
    Resize(M.nrows);
    for (std::uint16_t i = 0; i < n; ++i)
        for (std::uint16_t j = 0; j <= i; ++j) rows[i][j] = A.RowDot(M.rows[i], j);
}

// ---------------------------------------------------------------- LDLᵀ, inverse

bool ArenaSymMatrix::FactorLdl(double* failValue) {
    // Factors in place, row by row: unit L ends up below the diagonal and D on it. At its turn, a
    // is L(i, j)·D(j), with earlier columns already taken out. For the rows (4) and (2, 3), a = 2
    // gives L = 0.5 and the last pivot 3 − 2·0.5 = 2. A failure leaves the matrix partly
    // overwritten.
    for (std::uint16_t i = 0; i < n; ++i) {
        double* Pi = rows[i];
        for (std::uint16_t j = 0; j < i; ++j) {
            const double a = Pi[j];
            const double d = rows[j][j];
            if (d > -kTinyPivot && d < kTinyPivot) return false;
            Pi[j] = a / d;
            for (std::uint16_t k = j + 1; k < i; ++k) Pi[k] -= a * rows[k][j];
            Pi[i] -= a * Pi[j];
        }
        if (Pi[i] < kFailFloor) {
            if (failValue) *failValue = Pi[i];
            return false;
        }
        if (Pi[i] < kTinyPivot) {
            if (failValue) *failValue = kFailFloor;
            return false;
        }
    }
    return true;
}

bool ArenaSymMatrix::Invert() {
    if (n == 0) return false;
    if (n == 1) {
        if (std::fabs(rows[0][0]) < kTinyPivot) return false;
        rows[0][0] = 1.0 / rows[0][0];
        return true;
    }
    if (!FactorLdl(nullptr)) return false;
    // W = L⁻¹ below the diagonal, D⁻¹ on it.
    for (std::uint16_t i = 0; i < n; ++i) {
        double* Pi = rows[i];
        Pi[i] = 1.0 / Pi[i];
        // k must rise: entries of row i to the right of k still hold L, while the rows above
        // already hold W.
        for (std::uint16_t k = 0; k < i; ++k) {
            double sum = -Pi[k];
            for (std::uint16_t l = k + 1; l < i; ++l) sum -= rows[l][k] * Pi[l];
            Pi[k] = sum;
        }
    }
    // P⁻¹ = Wᵀ·D⁻¹·W; row j reads only rows below it, still untouched.
    for (std::uint16_t j = 0; j < n; ++j) {
        double* Pj = rows[j];
        for (std::uint16_t k = 0; k <= j; ++k) {
            // The diagonal holds D⁻¹ of row j until k reaches j, so it has to be overwritten last.
            // With L = 0.5 and D = (4, 2), W is −0.5 and the inverse is 0.375, −0.25, 0.5.
            double sum = k == j ? Pj[j] : Pj[j] * Pj[k];
            for (std::uint16_t l = j + 1; l < n; ++l) sum += rows[l][l] * rows[l][k] * rows[l][j];
            Pj[k] = sum;
        }
    }
    return true;
}

// ---------------------------------------------------------------- decorrelation

bool ArenaSymMatrix::Decorrelate(ArenaSymMatrix& Q, ZTransform& zt, double* a, double* b) {
    if (n > kMaxSearchAmbiguities || zt.n > kMaxSearchAmbiguities ||
        zt.rowBytes > kMaxSearchAmbiguities * sizeof(std::int32_t) || Q.n != n)
        ArenaStop("decorrelation order outside the transform");
    // This matrix receives the factors of Q, D on the diagonal and unit L below. Each later step E
    // changes Q to E·Q·Eᵀ, and L, D and Z follow; a, b and Zinv take the inverse transpose of E,
    // which keeps aᵀ·Q·a unchanged. All of them must therefore be updated together.
    const int order = n;
    auto L = [this](int i, int j) -> double& { return rows[i][j]; };
    auto D = [this](int i) -> double& { return rows[i][i]; };

    {
        ArenaSymMatrix T(n, n, arena);
        for (int l = 0; l < order; ++l) {
            D(l) = Q.Get(l, l);
            for (int i = 0; i < l; ++i) {
                double t = Q.Get(l, i);
                for (int m = 0; m < i; ++m) t -= L(i, m) * T.rows[l][m];
                T.rows[l][i] = t;
                L(l, i) = t / D(i);
                D(l) += L(l, i) * (D(i) * L(l, i) - 2.0 * t);
            }
            // A pivot this small means Q is not positive definite; reducing
            // it would divide by it and swap on garbage.
            if (!(D(l) > kTinyPivot)) return false;
        }
    }

    const int rowInts = zt.rowBytes / static_cast<int>(sizeof(std::int32_t));
    int passes = 0;
    int k = 1;
    while (k < order) {
        if (passes > kMaxDecorrelationPasses) return false;
        ++passes;
        int j = k - 1;
        while (j >= 0) {
            // Nearest integer with halves rounded up: 2.6 gives 3 and leaves −0.4, so a reduced
            // entry lies in [−0.5, 0.5).
            const double rounded = std::floor(L(k, j) + 0.5);
            // A step this large cannot be carried by the integer transform.
            if (!(std::fabs(rounded) < kMaxIntegerStep)) return false;
            const int mu = static_cast<int>(rounded);
            if (mu != 0) {
                for (int i = 0; i < j; ++i) L(k, i) -= mu * L(j, i);
                L(k, j) -= mu;
                Q.IntegerGaussTransform(static_cast<std::uint16_t>(k), static_cast<std::uint16_t>(j), mu);
                a[j] += mu * a[k];
                b[j] += mu * b[k];
                for (int c = 0; c < zt.n; ++c) {
                    zt.Z[k][c] -= mu * zt.Z[j][c];
                    zt.Zinv[j][c] += mu * zt.Zinv[k][c];
                }
            }
            if (j == k - 1) {
                const double lk = L(k, k - 1);
                const double w = D(k - 1) * lk * lk;
                // Swap when the leading pivot would shrink enough. With pivots 4 and 1 and lk =
                // −0.5, w is 1 and 3 − 1 > 1 holds; both new pivots are 2, keeping the product 4,
                // and the new L is −1, left for a later reduction.
                if (kLovaszDelta * D(k - 1) - w > D(k)) {
                    Q.SwapAdjacent(static_cast<std::uint16_t>(k - 1));
                    std::swap(a[k - 1], a[k]);
                    std::swap(b[k - 1], b[k]);
                    std::swap_ranges(zt.Z[k - 1], zt.Z[k - 1] + rowInts, zt.Z[k]);
                    std::swap_ranges(zt.Zinv[k - 1], zt.Zinv[k - 1] + rowInts, zt.Zinv[k]);
                    const double delta = D(k) + w;
                    // lk and w were saved because the old L is still needed below. D(k) must be
                    // set before D(k − 1), whose old value it uses.
                    L(k, k - 1) = lk * D(k - 1) / delta;
                    D(k) = D(k - 1) * D(k) / delta;
                    D(k - 1) = delta;
                    for (int i = 0; i < k - 1; ++i) std::swap(L(k - 1, i), L(k, i));
                    for (int i = k + 1; i < order; ++i) {
                        const double t = L(i, k - 1) - lk * L(i, k);
                        L(i, k - 1) = L(i, k) + t * L(k, k - 1);
                        L(i, k) = t;
                    }
                    // The row that moved up may now violate the condition against its own
                    // predecessor, so the search steps back one; at k = 1 there is none and the
                    // same pair is tried again.
                    if (k > 1) --k;
                    j = k - 1;
                    continue;
                }
            }
            --j;
        }
        ++k;
    }
    return true;
}

// ---------------------------------------------------------------- state editing

void ArenaSymMatrix::SwapAdjacent(std::uint16_t i) {
    // The element (i + 1, i) maps to itself under the exchange and stays where it is. i + 1 must
    // be below n.
    const std::uint16_t i1 = i + 1;
    std::swap(rows[i][i], rows[i1][i1]);
    for (std::uint16_t m = 0; m < i; ++m) std::swap(rows[i][m], rows[i1][m]);
    for (std::uint16_t m = i1 + 1; m < n; ++m) std::swap(rows[m][i], rows[m][i1]);
}

// Replaces state k by k minus mu times j, with j different from k. The diagonal goes first, as it
// needs the old covariance: variances 5 and 1, covariance 2 and mu = 2 give 5 + 2·(2 − 4) = 1.
void ArenaSymMatrix::IntegerGaussTransform(std::uint16_t k, std::uint16_t j, int mu) {
    *At(k, k) += mu * (mu * Get(j, j) - 2.0 * Get(k, j));
    for (std::uint16_t i = 0; i < n; ++i)
        if (i != k) *At(k, i) -= mu * Get(j, i);
}

namespace {

// Bit 15 set, as in −1, selects the last state; otherwise the low 16 bits are the index.
std::uint16_t ReferenceState(int ref, std::uint16_t n) {
    return (ref & 0x8000) != 0 ? static_cast<std::uint16_t>(n - 1) : static_cast<std::uint16_t>(ref);
}

}  // namespace

// State i becomes its difference to the reference, which must be another state. The variance is
// updated before the loop overwrites the covariance it uses.
std::uint16_t ArenaSymMatrix::SubtractState(std::uint16_t i, int ref) {
    const std::uint16_t r = ReferenceState(ref, n);
    *At(i, i) += -2.0 * Get(i, r) + Get(r, r);
    for (std::uint16_t k = 0; k < n; ++k)
        if (k != i) *At(i, k) -= Get(r, k);
    return i;
}

std::uint16_t ArenaSymMatrix::AddState(std::uint16_t i, int ref) {
    const std::uint16_t r = ReferenceState(ref, n);
    *At(i, i) += 2.0 * Get(i, r) + Get(r, r);
    for (std::uint16_t k = 0; k < n; ++k)
        if (k != i) *At(i, k) += Get(r, k);
    return i;
}

void ArenaSymMatrix::RemoveRowCol(std::uint16_t i) {
    if (n == 1) {
        Resize(0);
        return;
    }
    // One forward pass over the packed triangle keeps the relative order of
    // everything not in row or column i.
    double* out = data.begin;
    for (std::uint16_t r = 0; r < n; ++r) {
        if (r == i) continue;
        // Row r starts after r·(r + 1)/2 elements, row 3 at element 6. Writing never gets ahead of
        // reading, so the triangle can be packed in place.
        const double* in = data.begin + std::uint32_t{r} * (r + 1u) / 2u;
        for (std::uint16_t c = 0; c <= r; ++c)
            if (c != i) *out++ = in[c];
    }
    Resize(static_cast<std::uint16_t>(n - 1));
}

// Leaves the Schur complement: the rest minus the outer product of row i over its variance, which
// must be positive. The row is saved before its removal. Eliminating the first state of (4), (2,
// 3) gives q = 2·0.5 = 1 and leaves 3 − 1 = 2.
void ArenaSymMatrix::Eliminate(std::uint16_t i) {
    const std::uint16_t rest = static_cast<std::uint16_t>(n - 1);
    ArenaVector q(rest, rest, arena);
    for (std::uint16_t k = 0, r = 0; k < n; ++k)
        if (k != i) q[r++] = Get(i, k);
    const double x = Get(i, i);
    RemoveRowCol(i);
    const double scale = std::sqrt(1.0 / x);
    for (std::uint16_t r = 0; r < rest; ++r) {
        q[r] *= scale;
        for (std::uint16_t c = 0; c <= r; ++c) rows[r][c] -= q[c] * q[r];
    }
}

// The new state starts uncorrelated with the given variance; an i past the end appends it. At
// order 2 with i = 1, the old element (1, 0) moves to (2, 0).
void ArenaSymMatrix::InsertRowCol(std::uint16_t i, double variance) {
    if (n >= maxN) ArenaStop("symmetric matrix order above its capacity");
    i = std::min(i, n);
    const std::uint16_t order = static_cast<std::uint16_t>(n + 1);
    data.SetSize(static_cast<std::uint16_t>(std::uint32_t{order} * (order + 1u) / 2u));
    // Walk backwards: every element moves up (or stays), so nothing is
    // overwritten before it is read.
    double* out = data.end;
    for (int r = order - 1; r >= 0; --r)
        for (int c = r; c >= 0; --c) {
            if (r == i || c == i) {
                *--out = r == c ? variance : 0.0;
            } else {
                const int ro = r > i ? r - 1 : r;
                const int co = c > i ? c - 1 : c;
                *--out = data.begin[ro * (ro + 1) / 2 + co];
            }
        }
    n = order;
    MakeRows();
}

void ArenaSymMatrix::MoveRowColDown(std::uint16_t from, std::uint16_t to) {
    for (std::uint16_t m = from; m < to; ++m) SwapAdjacent(m);
}

void ArenaSymMatrix::MoveRowColUp(std::uint16_t from, std::uint16_t to) {
    // m is signed so that the countdown can pass zero when to is 0.
    for (int m = from - 1; m >= to; --m) SwapAdjacent(static_cast<std::uint16_t>(m));
}
