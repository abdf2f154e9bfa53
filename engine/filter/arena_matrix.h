#pragma once

// Vectors, packed symmetric matrices and dense matrices whose storage lives
// in a LifoArena.  Storage is taken from the arena top at construction and
// given back at destruction; objects must therefore be destroyed in the
// reverse order of their construction.  Elements are not initialised.
//
// Every object keeps the arena it was built in, so releasing needs no thread
// binding.  A null arena means the arena of the workspace bound to this
// thread.  Capacities are 16-bit counts, as are the element counts derived
// from them; a request that would wrap or pass a capacity stops the process.

#include <cstdint>

#include "filter/lifo_arena.h"

class ArenaMatrix;
class ArenaSymMatrix;
struct FilterRowBlock;
struct ObsRowBlock;
struct ZTransform;

class ArenaObject {
public:
    explicit ArenaObject(LifoArena* arena);
    ArenaObject(const ArenaObject&) = delete;

    LifoArena* arena;

protected:
    ~ArenaObject() = default;
    ArenaObject& operator=(const ArenaObject&) { return *this; }
};

class ArenaVector : public ArenaObject {
public:
    ArenaVector(std::uint16_t capacity, std::uint16_t size, LifoArena* arena = nullptr);
    ~ArenaVector();
    ArenaVector(const ArenaVector&) = delete;
    // Copies size() elements of other: the target keeps its own size.
    ArenaVector& operator=(const ArenaVector& other);
    // Takes other's size and elements.
    void Assign(const ArenaVector& other);

    std::uint16_t size() const { return static_cast<std::uint16_t>(end - begin); }
    // Stops when size exceeds the capacity.
    void SetSize(std::uint16_t size);
    double& operator[](std::uint16_t i) { return begin[i]; }
    double operator[](std::uint16_t i) const { return begin[i]; }

    void Erase(std::uint16_t i);
    // i is clamped to the size, so an index past the end appends.
    void Insert(std::uint16_t i, double value);
    void Fill(double value);
    double Dot(const ArenaVector& v) const;
    ArenaVector& operator*=(double s);
    ArenaVector& operator/=(double s);
    void AddScalar(double s);
    ArenaVector& operator+=(const ArenaVector& v);
    ArenaVector& operator-=(const ArenaVector& v);

    // this = M·x, size M.nrows.
    void SetProduct(const ArenaMatrix& M, const ArenaVector& x);
    // this = P·x, size P.n.
    void SetProductSym(const ArenaSymMatrix& P, const ArenaVector& x);

    double* begin = nullptr;
    double* end = nullptr;
    std::uint16_t capacity = 0;
};

// The square sub-block of a symmetric matrix that starts at state offset.
struct SymBlockView {
    ArenaSymMatrix* matrix;
    std::uint16_t offset;
    std::uint16_t order;
};

// Symmetric matrix stored as its packed lower triangle: rows[i] points at
// element (i, 0) and row i holds i + 1 elements.
class ArenaSymMatrix : public ArenaObject {
public:
    ArenaSymMatrix(std::uint16_t maxN, std::uint16_t n, LifoArena* arena = nullptr);
    ~ArenaSymMatrix();
    ArenaSymMatrix(const ArenaSymMatrix&) = delete;
    ArenaSymMatrix& operator=(const ArenaSymMatrix&) = delete;

    void MakeRows();
    // Reinterprets the packed storage at order n; nothing moves.
    void Resize(std::uint16_t n);
    // Takes other's order and elements.
    void Assign(const ArenaSymMatrix& other);
    double* At(std::uint16_t i, std::uint16_t j) { return i >= j ? rows[i] + j : rows[j] + i; }
    const double* At(std::uint16_t i, std::uint16_t j) const {
        return i >= j ? rows[i] + j : rows[j] + i;
    }
    double Get(std::uint16_t i, std::uint16_t j) const { return *At(i, j); }

    // Σ over k < n of P(j, k)·p[k·stride].
    double RowDotStrided(std::uint16_t j, const double* p, std::uint16_t stride) const;

    // Lower triangles of products; the order becomes M.nrows.
    void SetProduct(const ArenaMatrix& M, const ArenaMatrix& N);
    void SetProductNT(const ArenaMatrix& M, const ArenaMatrix& N);
    void SetProductRowsT(const ArenaMatrix& M, const FilterRowBlock& R);
    void SetProductObsT(const ArenaMatrix& M, const ObsRowBlock& A);

    // In place: the strictly lower part becomes the unit factor L, the
    // diagonal D.  False for a pivot or final diagonal below 1e-15 (the
    // matrix is then partly factored); *failValue, when given, receives the
    // failing diagonal when it is below -1e-8, else -1e-8.
    bool FactorLdl(double* failValue);
    bool Invert();
    // Integer decorrelation of Q (order n of this object) with delta 0.75;
    // this object receives the L and D factors of the reduced Q, zt the
    // transform, a and b are carried along.  False when Q is not positive
    // definite (nothing changed but this object), after 1000 passes or for
    // an integer step beyond 2^30.
    bool Decorrelate(ArenaSymMatrix& Q, ZTransform& zt, double* a, double* b);

    void SwapAdjacent(std::uint16_t i);
    // P := T·P·Tᵀ for x_k := x_k − mu·x_j, j < k.
    void IntegerGaussTransform(std::uint16_t k, std::uint16_t j, int mu);
    // P := T·P·Tᵀ for x_i := x_i ∓ x_ref; bit 0x8000 of ref names the last
    // state.  Both return i.
    std::uint16_t SubtractState(std::uint16_t i, int ref);
    std::uint16_t AddState(std::uint16_t i, int ref);
    void RemoveRowCol(std::uint16_t i);
    // Removes state i and conditions the rest on it (Schur complement);
    // the caller guarantees P(i, i) > 0.
    void Eliminate(std::uint16_t i);
    // i is clamped to the order.
    void InsertRowCol(std::uint16_t i, double variance);
    void MoveRowColDown(std::uint16_t from, std::uint16_t to);
    void MoveRowColUp(std::uint16_t from, std::uint16_t to);

    std::uint16_t n = 0;
    double** rows = nullptr;
    ArenaVector data;
    std::uint16_t maxN;
};

// Dense row-major matrix; the rows are packed with the current column count
// as stride, so a resize reinterprets the elements.
class ArenaMatrix : public ArenaObject {
public:
    ArenaMatrix(std::uint16_t maxRows, std::uint16_t maxCols, std::uint16_t rows, std::uint16_t cols,
                LifoArena* arena = nullptr);
    ~ArenaMatrix();
    ArenaMatrix(const ArenaMatrix&) = delete;
    ArenaMatrix& operator=(const ArenaMatrix&) = delete;

    void MakeRows();
    void Resize(std::uint16_t rows, std::uint16_t cols);
    double At(std::uint16_t row, std::uint16_t col) const { return rows[row][col]; }

    // Σ over r < nrows of M(r, col)·v[r].
    double ColumnDot(const double* v, std::uint16_t col) const;

    // this = M·A (sparse rows); not resized.
    void SetProductObs(const ArenaMatrix& M, const ObsRowBlock& A);
    void SetProductRows(const ArenaMatrix& M, const FilterRowBlock& R);
    // this = M·P, shape M.nrows × M.ncols.
    void SetProductSym(const ArenaMatrix& M, const ArenaSymMatrix& P);
    // this = Mᵀ·P, shape M.ncols × M.nrows.
    void SetProductTSym(const ArenaMatrix& M, const ArenaSymMatrix& P);
    // this = Mᵀ·B for the sub-block B of view, shape M.ncols × M.nrows.
    void SetProductTSymBlock(const ArenaMatrix& M, const SymBlockView& view);

    std::uint16_t nrows = 0;
    std::uint16_t ncols = 0;
    double** rows = nullptr;
    ArenaVector data;
    std::uint16_t maxRows;
    std::uint16_t maxCols;
};
