/*
 * Holds matrices as vectors of rows and multiplies, transposes and inverts them with plain loops,
 * returning a new matrix each time. Column counts are read from the first row, so a matrix given
 * to the product or the transpose needs at least one row, and rows of equal length.
 */
#pragma once

// Plain dense matrices for checking the engines' own matrix code: written the
// textbook way, sharing nothing with the code under test.

#include <cmath>
#include <utility>
#include <vector>

namespace testsupport {

using DenseRows = std::vector<std::vector<double>>;

inline DenseRows DenseZeros(size_t rows, size_t cols) { return DenseRows(rows, std::vector<double>(cols, 0.0)); }

inline DenseRows DenseMultiply(const DenseRows& a, const DenseRows& b)
{
    DenseRows out = DenseZeros(a.size(), b[0].size());
    for (size_t i = 0; i < a.size(); ++i)
        for (size_t j = 0; j < b[0].size(); ++j)
            for (size_t k = 0; k < b.size(); ++k) out[i][j] += a[i][k] * b[k][j];
    return out;
}

inline DenseRows DenseTranspose(const DenseRows& a)
{
    DenseRows out = DenseZeros(a[0].size(), a.size());
    for (size_t i = 0; i < a.size(); ++i)
        for (size_t j = 0; j < a[0].size(); ++j) out[j][i] = a[i][j];
    return out;
}

// Gauss-Jordan inverse with partial pivoting.
inline DenseRows ReferenceInverse(DenseRows a)
{
    const size_t n = a.size();
    DenseRows inv = DenseZeros(n, n);
    for (size_t i = 0; i < n; ++i) inv[i][i] = 1.0;
    for (size_t c = 0; c < n; ++c) {
        // The largest remaining entry of the column becomes the pivot, which limits rounding error
        // and avoids a zero divisor as long as the matrix is square and nonsingular.
        size_t p = c;
        for (size_t r = c + 1; r < n; ++r)
            if (std::fabs(a[r][c]) > std::fabs(a[p][c])) p = r;
        std::swap(a[c], a[p]);
        std::swap(inv[c], inv[p]);
        // Copied first, because the loop overwrites a[c][c] when k reaches c; f below is saved for
        // the same reason.
        const double d = a[c][c];
        for (size_t k = 0; k < n; ++k) a[c][k] /= d, inv[c][k] /= d;
        for (size_t r = 0; r < n; ++r) {
            if (r == c) continue;
            const double f = a[r][c];
            for (size_t k = 0; k < n; ++k) a[r][k] -= f * a[c][k], inv[r][k] -= f * inv[c][k];
        }
    }
    return inv;
}

} // namespace testsupport
