#pragma once

#include <span>
#include <vector>

// Small dense matrix of the network ambiguity validation.  A matrix owns its
// elements and is a value: operations that make a new matrix return it by
// value, so intermediate results of a chained expression are freed as soon as
// the expression ends.
//
// Three storage forms:
//   Packed   symmetric, the lower triangle row by row, rows * (rows + 1) / 2
//            elements; At(i, j) and At(j, i) are the same element;
//   Full     row-major, rows * cols elements;
//   Diagonal rows elements; At(i, j) is element i whatever j.
//
// Operand shapes are checked always: a mismatch prints the failed condition
// and its place to stderr and aborts rather than reading past the storage.
enum class MatrixForm : int { Packed = 0, Full = 1, Diagonal = 2 };

class Matrix {
public:
    // A 1 x 1 full matrix holding 0.
    Matrix();
    // Zeroed storage of Size(rows, cols, form) elements.
    Matrix(int rows, int cols, MatrixForm form = MatrixForm::Full);

    // Number of elements the form stores; 0 for an unknown form or a negative
    // dimension.
    static int Size(int rows, int cols, MatrixForm form);

    int Rows() const { return rows_; }
    int Cols() const { return cols_; }
    int Count() const { return static_cast<int>(data_.size()); }
    MatrixForm Form() const { return form_; }
    double* Data() { return data_.data(); }
    const double* Data() const { return data_.data(); }

    // Element (i, j) by the addressing of the form.
    double& At(int i, int j);
    double At(int i, int j) const;

    // Every element 0.
    void Clear();
    // A full square matrix becomes packed, keeping its lower triangle.
    void ToPacked();

    // Copies b's elements; b must have this matrix's shape and form.
    Matrix& Assign(const Matrix& b);
    // Subtracts b's elements; b must have this matrix's shape and form.
    Matrix& SubtractAssign(const Matrix& b);

    // The first element.
    double ToScalar() const;

    // At(index[i], index[j]) = s.At(i, j) for every i and, when this matrix is
    // packed, j <= i, else every j.
    void SetSubMatrix(const Matrix& s, std::span<const int> index);

    // New zeroed storage for the new shape; the first min(old, new) elements
    // are kept in storage order, whatever the forms.
    void Resize(int rows, int cols, MatrixForm form);

    // In-place inverse of the leading n x n block of a packed symmetric
    // positive-definite matrix.  False, with the block partly factored, when a
    // pivot falls below 2^-52.
    bool InvertPacked(int n);

private:
    int rows_ = 1;
    int cols_ = 1;
    MatrixForm form_ = MatrixForm::Full;
    std::vector<double> data_;
};

// a read as full (a must be full), transposed: a full cols x rows matrix.
Matrix Transpose(const Matrix& a);

// Full a.Rows() x b.Cols() product, element (i, j) = sum over k of
// a.At(i, k) * b.At(k, j); a.Cols() must equal b.Rows().
Matrix Multiply(const Matrix& a, const Matrix& b);

// a - b element by element, in b's shape and form; the shapes must agree.
Matrix Subtract(const Matrix& a, const Matrix& b);

// n x m matrix of a.At(rows[i], cols[j]).  When rows and cols are the same
// list the result has a's form (a packed result holds j <= i), else it is full.
Matrix SubMatrix(const Matrix& a, std::span<const int> rows, std::span<const int> cols);

// n x 1 matrix of a.At(rows[i], 0).
Matrix SubVector(const Matrix& a, std::span<const int> rows);
