/*
 * Sets up filter tests around one FilterWorkspace per test and supplies long double matrix
 * arithmetic to check results against. A test builds a Dense, rounds it into an arena matrix with
 * Store, runs the filter code, reads the result back with Load and compares it through
 * NearNormwise. The fixture notes both arena tops before the test body and compares them
 * afterwards, so arena objects made in a test have to be gone when its body ends.
 */
#pragma once

// A fresh filter workspace bound to the test's thread, with dense reference
// helpers that share no code with the arena algebra.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "filter/arena_matrix.h"
#include "filter/filter_workspace.h"

// Dense row-major square or rectangular matrix in long double.
struct Dense {
    int rows = 0;
    int cols = 0;
    std::vector<long double> v;
    Dense(int r, int c) : rows(r), cols(c), v(static_cast<std::size_t>(r) * c, 0.0L) {}
    long double& operator()(int r, int c) { return v[static_cast<std::size_t>(r) * cols + c]; }
    long double operator()(int r, int c) const { return v[static_cast<std::size_t>(r) * cols + c]; }
};

// Needs a.cols == b.rows, which is not checked. The sums build up in out, which the Dense
// constructor has zeroed.
inline Dense Multiply(const Dense& a, const Dense& b) {
    Dense out(a.rows, b.cols);
    for (int i = 0; i < a.rows; ++i)
        for (int k = 0; k < a.cols; ++k)
            for (int j = 0; j < b.cols; ++j) out(i, j) += a(i, k) * b(k, j);
    return out;
}

inline Dense Transpose(const Dense& a) {
    Dense out(a.cols, a.rows);
    for (int i = 0; i < a.rows; ++i)
        for (int j = 0; j < a.cols; ++j) out(j, i) = a(i, j);
    return out;
}

inline long double MaxAbs(const Dense& a) {
    long double m = 0;
    for (long double x : a.v) m = std::max(m, std::fabs(x));
    return m;
}

// Symmetric positive definite: B·Bᵀ + n·I with B uniform in [−1, 1].
inline Dense RandomSpd(int n, std::mt19937& rng) {
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    Dense b(n, n);
    for (auto& x : b.v) x = u(rng);
    Dense p = Multiply(b, Transpose(b));
    // B·Bᵀ alone may be nearly singular. Adding n lifts each eigenvalue to at least n, while the
    // trace of B·Bᵀ is at most n², so the condition number stays at or below n + 1.
    for (int i = 0; i < n; ++i) p(i, i) += n;
    return p;
}

// Gauss–Jordan inverse with partial pivoting.
inline Dense GaussJordanInverse(Dense a) {
    // The argument is a copy because elimination turns it into the identity. It must be square and
    // invertible.
    const int n = a.rows;
    Dense inv(n, n);
    for (int i = 0; i < n; ++i) inv(i, i) = 1;
    for (int c = 0; c < n; ++c) {
        int pivot = c;
        for (int r = c + 1; r < n; ++r)
            if (std::fabs(a(r, c)) > std::fabs(a(pivot, c))) pivot = r;
        // The same row operations go to both matrices; that is what makes inv the inverse once a
        // has become the identity.
        for (int k = 0; k < n; ++k) {
            std::swap(a(c, k), a(pivot, k));
            std::swap(inv(c, k), inv(pivot, k));
        }
        // Copied first, since the loop overwrites a(c, c) with 1 at k = c and later columns still
        // need the old pivot.
        const long double d = a(c, c);
        for (int k = 0; k < n; ++k) {
            a(c, k) /= d;
            inv(c, k) /= d;
        }
        for (int r = 0; r < n; ++r) {
            if (r == c) continue;
            // Copied for the same reason: a(r, c) becomes 0 at k = c.
            const long double f = a(r, c);
            for (int k = 0; k < n; ++k) {
                a(r, k) -= f * a(c, k);
                inv(r, k) -= f * inv(c, k);
            }
        }
    }
    return inv;
}

inline void Store(const Dense& d, ArenaSymMatrix& p) {
    // Resize comes first to set the order. Just the lower triangle and diagonal of d are read, so
    // d has to be symmetric.
    p.Resize(static_cast<std::uint16_t>(d.rows));
    for (int i = 0; i < d.rows; ++i)
        for (int j = 0; j <= i; ++j) p.rows[i][j] = static_cast<double>(d(i, j));
}

inline void Store(const Dense& d, ArenaMatrix& m) {
    m.Resize(static_cast<std::uint16_t>(d.rows), static_cast<std::uint16_t>(d.cols));
    for (int i = 0; i < d.rows; ++i)
        for (int j = 0; j < d.cols; ++j) m.rows[i][j] = static_cast<double>(d(i, j));
}

inline Dense Load(const ArenaSymMatrix& p) {
    Dense d(p.n, p.n);
    for (int i = 0; i < p.n; ++i)
        for (int j = 0; j < p.n; ++j) d(i, j) = p.Get(static_cast<std::uint16_t>(i), static_cast<std::uint16_t>(j));
    return d;
}

inline Dense Load(const ArenaMatrix& m) {
    Dense d(m.nrows, m.ncols);
    for (int i = 0; i < m.nrows; ++i)
        for (int j = 0; j < m.ncols; ++j) d(i, j) = m.rows[i][j];
    return d;
}

// max |a − b| ≤ tol·max |ref|.
inline ::testing::AssertionResult NearNormwise(const Dense& a, const Dense& b, const Dense& ref, double tol) {
    if (a.rows != b.rows || a.cols != b.cols)
        return ::testing::AssertionFailure() << "shape " << a.rows << "x" << a.cols << " vs " << b.rows << "x" << b.cols;
    long double worst = 0;
    for (std::size_t k = 0; k < a.v.size(); ++k) worst = std::max(worst, std::fabs(a.v[k] - b.v[k]));
    // The limit follows the size of ref: a largest entry of 50 and tol 1e-12 allow 5e-11. An
    // all-zero ref demands exact equality.
    const long double limit = tol * MaxAbs(ref);
    if (worst <= limit) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "max difference " << static_cast<double>(worst) << " above "
                                         << static_cast<double>(limit);
}

// Each test runs in a fresh workspace bound to its thread and must leave the
// arena where it found it.
class FilterTest : public ::testing::Test {
protected:
    FilterTest() : workspace_(std::make_unique<FilterWorkspace>()), binding_(*workspace_) {}
    void SetUp() override {
        dataStart_ = Arena().dataTop;
        rowStart_ = Arena().rowTop;
    }
    void TearDown() override {
        EXPECT_EQ(Arena().dataTop, dataStart_) << "arena data not released";
        EXPECT_EQ(Arena().rowTop, rowStart_) << "arena rows not released";
    }
    LifoArena& Arena() { return workspace_->arena; }
    FilterWorkspace& Workspace() { return *workspace_; }

private:
    // Declared before binding_, so the workspace exists when it is bound and outlives the binding
    // on destruction.
    std::unique_ptr<FilterWorkspace> workspace_;
    WorkspaceBinding binding_;
    double* dataStart_ = nullptr;
    double** rowStart_ = nullptr;
};
