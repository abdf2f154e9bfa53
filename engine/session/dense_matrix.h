#pragma once

#include <cstdint>
#include <vector>

// Dense matrix routines of the session engine's normal equations.  Matrices
// are row-major arrays of doubles, element (i, j) of a c-column matrix at
// i * c + j; symmetric matrices are stored in full.  Sums are accumulated in
// long double.  Apart from SvdSolver nothing here allocates.
//
// The pivot floors of the factorisation (3e-5 while factorising, 3e-8 in the
// final check) and the results of the inversions (smallest pivot capped at 1,
// -999 on failure) are part of the session results: the callers weigh and
// skip equations by them.

// Result of the inversions when the factorisation meets a negative pivot.
inline constexpr double kDenseSingular = -999.0;

// C (m x n) = A (m x k) * B (k x n).
void MatrixProduct(const double* A, const double* B, double* C, uint16_t m, uint16_t k, uint16_t n);

void CopyValues(double* dst, const double* src, uint16_t rows, uint16_t columns);
void AddValues(double* dst, const double* src, uint16_t rows, uint16_t columns);
void SubtractValues(double* dst, const double* src, uint16_t rows, uint16_t columns);

// A = L D L^T without pivoting, read from the lower triangle and diagonal.
// Afterwards the diagonal holds D, the strictly upper triangle L^T and the
// strictly lower triangle L(i, j) * D(j).  Pivots after the first with
// |D| <= 3e-5 become +3e-5; 1 when a pivot is still not positive, else 0.
short LdlDecompose(double* A, uint16_t n);

// A becomes its inverse.  Returns min(1, smallest pivot), or kDenseSingular
// when the factorisation fails (A is then left partly factorised).
double InvertSymmetric(double* A, uint16_t n);

// Solves N x = b from N's lower triangle: b becomes x, N becomes N^-1.
// Result as for InvertSymmetric.
double SolveNormalEquations(double* N, double* b, uint16_t n);

// The strictly upper triangle, read as a unit upper triangular U, becomes
// that of U^-1; the rest of A is untouched.
void InvertUnitUpper(double* A, uint16_t n);

// The strictly lower triangle, read as a unit lower triangular L, becomes that
// of L^-1.  Returns n - 1.
int InvertUnitLower(double* A, uint16_t n);

// InvertUnitUpper and InvertUnitLower in one sweep.  Returns n, or n - 1 when
// n <= 1.
int InvertTriangularPair(double* A, uint16_t n);

// A = L D U (Crout, no pivoting): strictly lower unit L, diagonal D, strictly
// upper unit U.  Returns n.
int TriangularFactor(double* A, uint16_t n);

// A = L^T D L from the lower triangle: strictly lower unit L, diagonal D; no
// pivot is replaced.  1 when some pivot is not positive, else 0.
short ReverseLdlDecompose(double* A, uint16_t n);

// As InvertSymmetric, but returns largest / smallest pivot.  When that ratio
// is 0 (no pivots) A stays factorised.
double InvertSymmetricCond(double* A, uint16_t n);

// Least squares of A (m x n) x = l: N = A^T A and x = A^T l, then solved and
// inverted as by SolveNormalEquations.  0, or kDenseSingular when m < n or
// the factorisation fails.
double SolveNormalEquationsEx(const double* A, const double* l, double* N, double* x, uint16_t m, uint16_t n);

// sqrt of the trace from element (3, 3) on; 0 when n < 4.
double SqrtTraceFrom3(const double* A, uint16_t n);

// Trace of the leading 3 x 3 block (of the whole matrix when n < 3).
double TraceFirst3(const double* A, uint16_t n);

// Gamma function of a positive integer or half-integer.
double GammaHalfInteger(double x);

// One Jacobi rotation of the element pair (g, h).
void JacobiRotate(double* g, double* h, double s, double tau);

// Cyclic Jacobi eigenvalues d (and, with vectors, eigenvectors as the columns
// of V) of the symmetric n x n matrix A, whose strictly upper triangle is used
// and destroyed.  Ends when the off-diagonal sum falls below the tolerance or
// after 50 sweeps; returns 1 either way.
int JacobiEigen(uint16_t n, double* A, double* d, double* V, bool withVectors, double tolerance);

// Singular value decomposition A = U W V^T (Householder bidiagonalisation and
// implicit-shift QR).  Singular values at or below the tolerance count as 0
// in Solve and PseudoInverse.
class SvdSolver {
public:
    // A is rows x columns.  False when a dimension is 0, A is null, the
    // arrays cannot be had or the QR iteration does not converge.
    bool Decompose(const double* A, uint16_t columns, uint16_t rows);
    // x = V W^+ U^T b for b of `rows` entries.  With x null the solution
    // replaces the first `columns` entries of b, which must hold that many.
    bool Solve(double* b, double* x);
    // The pseudo-inverse V W^+ U^T into out, columns x rows.
    bool PseudoInverse(double* out);

private:
    std::vector<double> U_;   // max(rows, columns) x columns
    std::vector<double> V_;   // columns x columns
    std::vector<double> w_;   // columns
    std::vector<double> work_;
    uint16_t rows_ = 0;
    uint16_t columns_ = 0;
    uint8_t decomposed_ = 0;
    double tolerance_ = 0.0;
};
