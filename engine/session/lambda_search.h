#pragma once

// Integer least-squares search of the network ambiguities: decorrelation of
// the weight matrix by integer Gauss transformations and neighbour swaps, a
// depth-first zig-zag search of the decorrelated space, and the way back.
// Matrices are row-major n x n arrays of doubles (see dense_matrix.h).
//
// A factored weight matrix W = L D L^T holds D on its diagonal and the unit
// lower factor L in its strictly lower triangle, W(i, j) = L(i, j) for i > j.
// The squared norm of an integer vector z is (z - zhat)^T W (z - zhat).

// Largest order the dense routines address.
inline constexpr int kMaxLambdaOrder = 65535;

// The count best integer vectors of the floats a under the weight matrix W
// (the inverse of their covariance; its lower triangle and diagonal are
// read), best first: candidates receives count rows of n integers stored as
// doubles, norms their squared norms.  W and a are not changed.
// 0, or -1 (outputs untouched) when n or count is out of range, W is not
// positive definite or a value is not finite.
int LambdaResolve(const double* W, const double* a, double* candidates, int n, double* norms, int count);

// Factors W in place and decorrelates it; zhat (the floats on entry) and the
// integer transformation Z follow, so that a = zhat * Z for row vectors.
// Afterwards W holds the factored form above with L mirrored into the upper
// triangle.  False when the factor is not positive definite: W then holds
// that factor, Z is the identity and zhat is unchanged.
bool LambdaDecorrelate(double* W, double* zhat, double* Z, int n);

// Searches the factored W around zhat and stores up to count vectors of
// decorrelated integers, sorted by norm (vectors of equal norm in the order
// found).  Returns the number stored; 0, with nothing written, when n or
// count is below 1, a pivot of D is not positive or a value is not finite.
int SearchAmbiguityCandidates(const double* W, const double* zhat, double* candidates, int n, double* norms,
                              int count);
int LambdaSearch(const double* W, const double* zhat, double* candidates, int n, double* norms, int count);

// mode 0: every element 0; mode 1: the identity (1 on every (cols + 1)-th
// element, 0 elsewhere); any other mode leaves the buffer as it is.
void InitMatrixValues(double* buffer, int rows, int cols, int mode);

// W(i, j) = W(j, i) for every j > i.
void MirrorLowerToUpper(double* W, int n);

// mu = floor(x + 0.5); x becomes x - mu.  True when mu is not 0.
bool RoundGaussFactor(double& x, double& mu);

// row[k] -= mu * row[k - distance] for k < count.
void ApplyGaussFactor(double* row, int distance, double mu, int count);

// Exchanges count elements of the rows at a and b.
void SwapRows(double* a, double* b, int count);
