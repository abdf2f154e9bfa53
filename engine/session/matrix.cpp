/*
 * Stores small dense matrices in one flat vector and does arithmetic on them: products,
 * differences, block extraction and insertion, and an in-place inverse. At turns (i, j) into an
 * offset by the storage form, so code written on it takes packed and full operands alike, while
 * Assign, Subtract and Transpose walk the storage directly and therefore check the form first. A
 * failed check ends the process; a matrix that is not positive definite makes InvertPacked return
 * false.
 */
#include "session/matrix.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace {

// Smallest pivot the packed inversion accepts (2^-52).
constexpr double kPivotFloor = 2.220446e-16;

[[noreturn]] void ShapeCheckFailed(const char* expression, const char* file, int line) {
    std::fprintf(stderr, "%s:%d: matrix check failed: %s\n", file, line, expression);
    std::fflush(stderr);
    std::abort();
}

}  // namespace

#define MATRIX_CHECK(condition) \
    ((condition) ? static_cast<void>(0) : ShapeCheckFailed(#condition, __FILE__, __LINE__))

namespace {

bool SameShape(const Matrix& a, const Matrix& b) {
    return a.Rows() == b.Rows() && a.Cols() == b.Cols() && a.Form() == b.Form();
}

// Offset of element (i, j), j <= i, in packed storage.
int PackedOffset(int i, int j) {
    // Rows 0 to i - 1 hold 1 + 2 + ... + i elements, so (3, 1) lies at 6 + 1 = 7. The order of the
    // matrix plays no part, so a leading block keeps its offsets when a packed matrix grows.
    return i * (i + 1) / 2 + j;
}

}  // namespace

Matrix::Matrix() : data_(1, 0.0) {}

Matrix::Matrix(int rows, int cols, MatrixForm form)
    : rows_(rows), cols_(cols), form_(form), data_(static_cast<size_t>(Size(rows, cols, form)), 0.0) {}

int Matrix::Size(int rows, int cols, MatrixForm form) {
    if (rows < 0 || cols < 0) return 0;
    switch (form) {
    case MatrixForm::Packed: return rows * (rows + 1) / 2;
    case MatrixForm::Full: return rows * cols;
    case MatrixForm::Diagonal: return rows;
    }
    return 0;
}

double& Matrix::At(int i, int j) {
    MATRIX_CHECK(i >= 0 && i < rows_);
    switch (form_) {
    case MatrixForm::Full:
        MATRIX_CHECK(j >= 0 && j < cols_);
        return data_[static_cast<size_t>(i * cols_ + j)];
    case MatrixForm::Diagonal:
        return data_[static_cast<size_t>(i)];
    case MatrixForm::Packed:
        MATRIX_CHECK(j >= 0 && j < rows_);
        return data_[static_cast<size_t>(j < i ? PackedOffset(i, j) : PackedOffset(j, i))];
    }
    MATRIX_CHECK(!data_.empty());
    return data_[0];
}

double Matrix::At(int i, int j) const {
    return const_cast<Matrix*>(this)->At(i, j);
}

void Matrix::Clear() {
    std::fill(data_.begin(), data_.end(), 0.0);
}

void Matrix::ToPacked() {
    MATRIX_CHECK(form_ == MatrixForm::Full && rows_ == cols_);
    std::vector<double> packed(static_cast<size_t>(Size(rows_, rows_, MatrixForm::Packed)));
    for (int i = 0; i < rows_; ++i)
        for (int j = 0; j <= i; ++j) packed[static_cast<size_t>(PackedOffset(i, j))] = At(i, j);
    // At has to read the full layout until the last element is copied, so storage and form change
    // only now, together.
    data_ = std::move(packed);
    form_ = MatrixForm::Packed;
}

Matrix& Matrix::Assign(const Matrix& b) {
    MATRIX_CHECK(SameShape(*this, b));
    std::copy(b.data_.begin(), b.data_.end(), data_.begin());
    return *this;
}

Matrix& Matrix::SubtractAssign(const Matrix& b) {
    MATRIX_CHECK(SameShape(*this, b));
    for (size_t k = 0; k < data_.size(); ++k) data_[k] -= b.data_[k];
    return *this;
}

double Matrix::ToScalar() const {
    MATRIX_CHECK(!data_.empty());
    return data_[0];
}

void Matrix::SetSubMatrix(const Matrix& s, std::span<const int> index) {
    const int n = static_cast<int>(index.size());
    for (int i = 0; i < n; ++i) {
        // In packed form (i, j) and (j, i) are one element, so the lower half writes the whole
        // block.
        const int last = form_ == MatrixForm::Packed ? i + 1 : n;
        for (int j = 0; j < last; ++j) At(index[i], index[j]) = s.At(i, j);
    }
}

void Matrix::Resize(int rows, int cols, MatrixForm form) {
    std::vector<double> fresh(static_cast<size_t>(Size(rows, cols, form)), 0.0);
    // Elements are not re-addressed: a full 2 x 2 of 1 2 3 4 made 2 x 3 reads 1 2 3 in its first
    // row and 4 0 0 in its second.
    std::copy_n(data_.begin(), std::min(fresh.size(), data_.size()), fresh.begin());
    data_ = std::move(fresh);
    rows_ = rows;
    cols_ = cols;
    form_ = form;
}

bool Matrix::InvertPacked(int n) {
    MATRIX_CHECK(form_ == MatrixForm::Packed && n >= 0 && n <= rows_);
    double* a = data_.data();
    auto el = [a](int i, int j) -> double& { return a[PackedOffset(i, j)]; };
    // Cholesky factor; the diagonal keeps the reciprocal of each pivot's root.
    for (int i = 0; i < n; ++i) {
        for (int j = 0; j <= i; ++j) {
            double e = el(i, j);
            for (int k = 0; k < j; ++k) e -= el(i, k) * el(j, k);
            if (j == i) {
                if (e < kPivotFloor) return false;
                el(i, i) = 1.0 / std::sqrt(e);
            } else {
                // The stored diagonal is a reciprocal root, so this product divides by the pivot's
                // root. The packed rows (4), (2, 3) become (0.5), (1, 0.707).
                el(i, j) = e * el(j, j);
            }
        }
    }
    // Inverse of the lower factor, in place.
    for (int i = 0; i < n; ++i) {
        for (int j = i + 1; j < n; ++j) {
            double sum = 0.0;
            // Columns run left to right: the (k, i) read here are already inverted below the
            // diagonal, while the (j, k) still hold the factor. The diagonal needs no step, being
            // stored as reciprocals. In the example (1, 0) becomes -(1 * 0.5) * 0.707 = -0.354.
            for (int k = i; k < j; ++k) sum += el(j, k) * el(k, i);
            el(j, i) = -sum * el(j, j);
        }
    }
    // A^-1 = F^-T F^-1; element (k, j), j <= k, needs only rows l >= k.
    for (int j = 0; j < n; ++j) {
        for (int k = j; k < n; ++k) {
            double sum = 0.0;
            // Later sums read only rows below k in this column, or columns further right, so
            // overwriting (k, j) loses nothing they need. The example ends as (0.375), (-0.25,
            // 0.5).
            for (int l = k; l < n; ++l) sum += el(l, k) * el(l, j);
            el(k, j) = sum;
        }
    }
    return true;
}

Matrix Transpose(const Matrix& a) {
    MATRIX_CHECK(a.Form() == MatrixForm::Full);
    Matrix t(a.Cols(), a.Rows());
    const double* src = a.Data();
    for (int i = 0; i < a.Rows(); ++i)
        for (int j = 0; j < a.Cols(); ++j) t.At(j, i) = src[i * a.Cols() + j];
    return t;
}

Matrix Multiply(const Matrix& a, const Matrix& b) {
    MATRIX_CHECK(a.Cols() == b.Rows());
    // The result is full even for packed operands, since a product of symmetric matrices need not
    // be symmetric.
    Matrix c(a.Rows(), b.Cols());
    for (int i = 0; i < a.Rows(); ++i) {
        for (int j = 0; j < b.Cols(); ++j) {
            double sum = 0.0;
            for (int k = 0; k < a.Cols(); ++k) sum += a.At(i, k) * b.At(k, j);
            c.At(i, j) = sum;
        }
    }
    return c;
}

Matrix Subtract(const Matrix& a, const Matrix& b) {
    MATRIX_CHECK(SameShape(a, b));
    Matrix d(b.Rows(), b.Cols(), b.Form());
    for (int k = 0; k < a.Count(); ++k) d.Data()[k] = a.Data()[k] - b.Data()[k];
    return d;
}

Matrix SubMatrix(const Matrix& a, std::span<const int> rows, std::span<const int> cols) {
    // One list on both axes picks a symmetric block from a symmetric matrix, which packed form can
    // hold. The test compares addresses, so equal indices in two separate arrays give a full
    // result.
    const bool sameList = rows.data() == cols.data() && rows.size() == cols.size();
    const MatrixForm form = sameList ? a.Form() : MatrixForm::Full;
    const int n = static_cast<int>(rows.size());
    const int m = static_cast<int>(cols.size());
    Matrix s(n, m, form);
    for (int i = 0; i < n; ++i) {
        const int last = form == MatrixForm::Packed ? i + 1 : m;
        for (int j = 0; j < last; ++j) s.At(i, j) = a.At(rows[i], cols[j]);
    }
    return s;
}

Matrix SubVector(const Matrix& a, std::span<const int> rows) {
    static constexpr int kFirstColumn[1] = {0};
    return SubMatrix(a, rows, std::span<const int>(kFirstColumn));
}
