/*
 * Finds the integer vectors closest to a float vector under a quadratic form, nearest first.
 * LambdaResolve works on copies: LambdaDecorrelate factors the matrix and reshapes it by integer
 * row steps recorded in Z, a depth-first search collects the best vectors, and a product with Z
 * carries them back to the caller's ambiguities. From the factorisation on, the working matrix
 * holds pivots on its diagonal and the unit factor L below it, and the search expects exactly that
 * layout. Matrices are row-major, and candidates are stored one vector per row.
 */
#include "session/lambda_search.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "session/dense_matrix.h"

namespace {

// A neighbour pair is swapped while its new first pivot would fall below
// this share of the old one.
constexpr double kSwapShare = 0.75;

std::size_t Idx(int i, int j, int n) {
    return static_cast<std::size_t>(i) * static_cast<std::size_t>(n) + static_cast<std::size_t>(j);
}

bool AllFinite(const double* values, std::size_t count) {
    return std::all_of(values, values + count, [](double v) { return std::isfinite(v); });
}

// LdlDecompose leaves L * D below the diagonal and the unit L above it; the
// reduction and the search work on the unit factor.
void CopyUnitFactorBelow(double* W, int n) {
    for (int i = 1; i < n; ++i)
        for (int j = 0; j < i; ++j) W[Idx(i, j, n)] = W[Idx(j, i, n)];
}

// Integer Gauss transformation of row i by row j < i: L(i, j) reduced to at
// most 1/2, Z and zhat carried along.
void ReduceByRow(double* W, double* zhat, double* Z, int n, int i, int j) {
    double mu = 0.0;
    if (!RoundGaussFactor(W[Idx(i, j, n)], mu)) return;
    // Only the columns left of j are touched: column j was already reduced by RoundGaussFactor,
    // and row j of the unit factor is zero beyond its diagonal.
    ApplyGaussFactor(&W[Idx(i, 0, n)], (i - j) * n, mu, j);
    ApplyGaussFactor(&Z[Idx(i, 0, n)], (i - j) * n, mu, n);
    // The opposite update on zhat keeps the row product zhat * Z equal to the original float
    // vector, which is what lets candidates be mapped back through Z.
    zhat[j] += mu * zhat[i];
}

// Swaps ambiguities i - 1 and i when that lowers pivot i - 1 enough, and
// refactors the pair.  True when swapped.
bool SwapIfReducing(double* W, double* zhat, double* Z, int n, int i) {
    const double d1 = W[Idx(i - 1, i - 1, n)];
    const double d2 = W[Idx(i, i, n)];
    const double l = W[Idx(i, i - 1, n)];
    const double delta = d1 * l * l + d2;
    // With d1 = 4, d2 = 1 and l = 0.5, delta is 2, below 0.75 * 4 = 3, so the pair is swapped and
    // both pivots become 2; their product stays 4. Requiring a clear drop rather than any drop
    // keeps near-ties from being swapped back and forth.
    if (!(delta < kSwapShare * d1)) return false;
    const double t = d1 / delta * l;
    W[Idx(i, i, n)] = d1 / delta * d2;
    W[Idx(i - 1, i - 1, n)] = delta;
    W[Idx(i, i - 1, n)] = t;
    // Rows below the pair need their two factors recomputed, from the old l and the new t; rows i
    // - 1 and i themselves only trade their first i - 1 columns.
    for (int r = i + 1; r < n; ++r) {
        const double v = W[Idx(r, i, n)];
        const double w = W[Idx(r, i - 1, n)] - v * l;
        W[Idx(r, i, n)] = w;
        W[Idx(r, i - 1, n)] = v + w * t;
    }
    std::swap(zhat[i], zhat[i - 1]);
    SwapRows(&W[Idx(i, 0, n)], &W[Idx(i - 1, 0, n)], i - 1);
    SwapRows(&Z[Idx(i, 0, n)], &Z[Idx(i - 1, 0, n)], n);
    return true;
}

// Enumeration state of one ambiguity. It outlives the descent to lower levels, so the search can
// come back and continue with the next integer.
struct AmbiguitySearchLevel {
    double conditional = 0.0;  // float estimate given the levels above
    double nearest = 0.0;
    double norm = 0.0;         // partial norm including this level
    // Signed distance of the current integer from nearest; step is the jump to the next one.
    int offset = 0;
    int step = 1;
    // Consecutive integers at this level whose norm reached the bound.
    int outOfBound = 0;
};

class AmbiguitySearch {
public:
    AmbiguitySearch(const double* W, const double* zhat, int n, double* candidates, double* norms, int count)
        : W_(W), zhat_(zhat), n_(n), candidates_(candidates), norms_(norms), count_(count),
          levels_(static_cast<std::size_t>(n)), z_(static_cast<std::size_t>(n), 0.0) {}

    int Run();

private:
    double Pivot(int k) const { return W_[Idx(k, k, n_)]; }
    double NormAbove(int k) const { return k == n_ - 1 ? 0.0 : levels_[k + 1].norm; }
    double InitialBound() const;
    void Start(int k);
    void Next(int k);
    void Store(double norm);

    const double* W_;
    const double* zhat_;
    int n_;
    double* candidates_;
    double* norms_;
    int count_;
    std::vector<AmbiguitySearchLevel> levels_;
    std::vector<double> z_;
    double bound_ = 0.0;
    int stored_ = 0;
};

// Wide enough to hold count vectors: conditional rounding alone stays within
// the sum of the pivots, and the first count values of level 0 within the
// second term.
double AmbiguitySearch::InitialBound() const {
    double sum = 0.0;
    for (int k = 0; k < n_; ++k) sum += Pivot(k);
    // Integer division: two candidates give h = 1 and a second term of 2 pivots, three give h = 2
    // and 6 pivots.
    const double h = (count_ + 1) / 2;
    return sum + Pivot(0) * (h + 1.0) * h;
}

// Opens level k with the integer nearest to its conditional estimate. Levels above k must already
// hold their integers, because their deviations from zhat shift the estimate through column k of
// L.
void AmbiguitySearch::Start(int k) {
    AmbiguitySearchLevel& level = levels_[k];
    double s = zhat_[k];
    for (int i = k + 1; i < n_; ++i) s -= (z_[i] - zhat_[i]) * W_[Idx(i, k, n_)];
    level.conditional = s;
    level.nearest = std::floor(s + 0.5);
    level.step = s >= level.nearest ? 1 : -1;
    level.offset = 0;
    level.outOfBound = 0;
    z_[k] = level.nearest;
    const double e = z_[k] - s;
    level.norm = NormAbove(k) + e * e * Pivot(k);
}

// Zig-zag about the nearest integer: r, r + 1, r - 1, r + 2, ... (mirrored
// when the estimate lies below r), in order of distance.
void AmbiguitySearch::Next(int k) {
    AmbiguitySearchLevel& level = levels_[k];
    level.offset += level.step;
    // For an estimate of 2.3 the steps 1, -2, 3 turn the nearest integer 2 into 3, 1, 4.
    level.step = level.step > 0 ? -level.step - 1 : -level.step + 1;
    z_[k] = level.nearest + level.offset;
    const double e = z_[k] - level.conditional;
    level.norm = NormAbove(k) + e * e * Pivot(k);
}

// Sorted insertion; a vector of equal norm goes behind those already kept.
void AmbiguitySearch::Store(double norm) {
    int place = 0;
    if (count_ > 1) {
        place = static_cast<int>(std::upper_bound(norms_, norms_ + stored_, norm) - norms_);
        if (place == count_) return;
        // When the list is full, the worst vector is overwritten by the shift.
        const int last = std::min(stored_, count_ - 1);
        for (int m = last; m > place; --m) {
            norms_[m] = norms_[m - 1];
            std::copy_n(&candidates_[Idx(m - 1, 0, n_)], n_, &candidates_[Idx(m, 0, n_)]);
        }
    }
    norms_[place] = norm;
    std::copy_n(z_.data(), n_, &candidates_[Idx(place, 0, n_)]);
    stored_ = std::min(stored_ + 1, count_);
    // Until count vectors are held the initial bound stays; afterwards only a norm strictly below
    // the worst kept one gets in, so the bound can only shrink.
    if (stored_ == count_) bound_ = norms_[count_ - 1];
}

// Walks from the last ambiguity down to level 0. Positive pivots make the partial norm grow with
// depth, so a prefix that reaches the bound can be dropped with everything beneath it.
int AmbiguitySearch::Run() {
    bound_ = InitialBound();
    int k = n_ - 1;
    Start(k);
    for (;;) {
        AmbiguitySearchLevel& level = levels_[k];
        if (level.norm >= bound_) {
            // Two more integers are tried after the first one out of bound; then the search climbs
            // one level, or ends if it is at the top.
            if (level.outOfBound < 2) {
                ++level.outOfBound;
                Next(k);
            } else if (k == n_ - 1) {
                return stored_;
            } else {
                Next(++k);
            }
            continue;
        }
        level.outOfBound = 0;
        if (k > 0) {
            Start(--k);
        } else {
            Store(level.norm);
            Next(0);
        }
    }
}

bool PivotsPositive(const double* W, int n) {
    // The negated comparison also rejects NaN.
    for (int k = 0; k < n; ++k)
        if (!(W[Idx(k, k, n)] > 0.0) || !std::isfinite(W[Idx(k, k, n)])) return false;
    return true;
}

}  // namespace

void InitMatrixValues(double* buffer, int rows, int cols, int mode) {
    if (mode != 0 && mode != 1) return;
    const std::size_t size = static_cast<std::size_t>(rows) * static_cast<std::size_t>(cols);
    std::fill_n(buffer, size, 0.0);
    // A stride of cols + 1 walks the diagonal, elements 0, 4 and 8 of a 3 x 3 matrix.
    if (mode == 1)
        for (std::size_t k = 0; k < size; k += static_cast<std::size_t>(cols) + 1) buffer[k] = 1.0;
}

void MirrorLowerToUpper(double* W, int n) {
    for (int i = 0; i < n; ++i)
        for (int j = i + 1; j < n; ++j) W[Idx(i, j, n)] = W[Idx(j, i, n)];
}

// Leaves x in [-0.5, 0.5): 2.5 gives mu = 3 and x = -0.5. False means there is nothing to
// subtract.
bool RoundGaussFactor(double& x, double& mu) {
    mu = std::floor(x + 0.5);
    x -= mu;
    return mu != 0.0;
}

// The distance is in elements, not rows, and points back to the row being subtracted.
void ApplyGaussFactor(double* row, int distance, double mu, int count) {
    for (int k = 0; k < count; ++k) row[k] -= mu * row[k - distance];
}

void SwapRows(double* a, double* b, int count) {
    std::swap_ranges(a, a + count, b);
}

bool LambdaDecorrelate(double* W, double* zhat, double* Z, int n) {
    InitMatrixValues(Z, n, n, 1);
    if (n < 2) return n < 1 || PivotsPositive(W, n);
    const bool positive = LdlDecompose(W, static_cast<std::uint16_t>(n)) == 0;
    CopyUnitFactorBelow(W, n);
    if (!positive || !PivotsPositive(W, n)) return false;
    int i = 1;
    while (i < n) {
        ReduceByRow(W, zhat, Z, n, i, i - 1);
        if (SwapIfReducing(W, zhat, Z, n, i)) {
            // The swap changed row i - 1, so its pair with the row above must be tested again.
            if (i > 1) --i;
            continue;
        }
        // The rest of the row is reduced only once the pair has settled. Going down in j matters,
        // since subtracting row j alters the columns left of it and leaves those already reduced
        // alone.
        for (int j = i - 2; j >= 0; --j) ReduceByRow(W, zhat, Z, n, i, j);
        ++i;
    }
    // The upper triangle still holds the factor from before the reduction.
    MirrorLowerToUpper(W, n);
    return true;
}

// Takes the factored form, not the plain matrix, and returns how many vectors were stored, 0 for
// rejected input.
int SearchAmbiguityCandidates(const double* W, const double* zhat, double* candidates, int n, double* norms,
                              int count) {
    if (n < 1 || count < 1 || n > kMaxLambdaOrder) return 0;
    // A NaN norm would compare as inside the bound, and the search would not end.
    if (!PivotsPositive(W, n) || !AllFinite(W, Idx(n, 0, n)) || !AllFinite(zhat, static_cast<std::size_t>(n)))
        return 0;
    return AmbiguitySearch(W, zhat, n, candidates, norms, count).Run();
}

int LambdaSearch(const double* W, const double* zhat, double* candidates, int n, double* norms, int count) {
    return SearchAmbiguityCandidates(W, zhat, candidates, n, norms, count);
}

// Returns 0 on success and -1 on failure; candidates and norms are written only after a full set
// of count vectors has been found.
int LambdaResolve(const double* W, const double* a, double* candidates, int n, double* norms, int count) {
    if (n < 1 || n > kMaxLambdaOrder || count < 1 || count > kMaxLambdaOrder) return -1;
    const std::size_t size = Idx(n, 0, n);
    if (!AllFinite(W, size) || !AllFinite(a, static_cast<std::size_t>(n))) return -1;
    std::vector<double> w(W, W + size);
    std::vector<double> zhat(a, a + n);
    std::vector<double> Z(size);
    if (!LambdaDecorrelate(w.data(), zhat.data(), Z.data(), n)) return -1;
    std::vector<double> found(Idx(count, 0, n), 0.0);
    std::vector<double> foundNorms(static_cast<std::size_t>(count), 0.0);
    if (SearchAmbiguityCandidates(w.data(), zhat.data(), found.data(), n, foundNorms.data(), count) != count)
        return -1;
    const auto rows = static_cast<std::uint16_t>(count);
    const auto order = static_cast<std::uint16_t>(n);
    // The norms need no conversion, because the integer transformation leaves the quadratic form's
    // value unchanged.
    MatrixProduct(found.data(), Z.data(), candidates, rows, order, order);
    std::copy(foundNorms.begin(), foundNorms.end(), norms);
    return 0;
}
