#pragma once

// Sparse design rows of a measurement block and the state transition of one
// prediction.  An index at or above dim marks a term absent.

#include <cstdint>

class ArenaMatrix;
class ArenaSymMatrix;
class ArenaVector;

inline constexpr std::uint16_t kMaxDesignRows = 24;
// `to` of SubtractProduct meaning "up to dim".
inline constexpr std::uint16_t kToDim = 0xFFFF;

// Rows of the filter's own measurement blocks.  Row i stands for
// x[commonIndex] + secondCoef·x[secondIndex] + thirdCoef·x[thirdIndex]
// + Σ block[m]·x[blockStart + m] + Σ coefk·x[idxk].
struct FilterRowBlock {
    struct Row {
        std::uint16_t idx1;
        double coef1;
        std::uint16_t idx2;
        double coef2;
        std::uint16_t idx3;
        double coef3;
        double secondCoef;
        double thirdCoef;
        double block[4];
    };

    double RowDot(const double* x, int i) const;
    // Coefficient of one state in one row, decided as in ColumnDot.
    double Coef(std::uint16_t row, std::uint16_t state) const;
    // (Aᵀv)(k); the coefficient of state k is decided by the shared states
    // first, then the block, then the first pair naming k.
    double ColumnDot(const double* v, std::uint16_t k) const;
    // out = A·P, resized to rowCount × dim.
    void MulSym(const ArenaSymMatrix& P, ArenaMatrix& out) const;
    // v(i) −= Σ A(i, k)·x(k) over the terms with k in [from, to).
    void SubtractProduct(ArenaVector& v, const ArenaVector& x, std::uint16_t from, std::uint16_t to) const;

    std::uint16_t commonIndex;
    std::uint16_t secondIndex;
    std::uint16_t thirdIndex;
    std::uint16_t blockStart;
    Row row[kMaxDesignRows];
    std::uint16_t rowCount;
    std::uint16_t dim;
};

// Rows of the PPP variant's measurement blocks: one shared state with a
// coefficient per row, a four-state block and three pairs.  Indices compare
// unsigned against dim, so −1 marks a term absent.
struct ObsRowBlock {
    struct Row {
        std::int32_t idx1;
        double coef1;
        std::int32_t idx2;
        double coef2;
        std::int32_t idx3;
        double coef3;
        double commonCoef;
        double block[4];
    };

    double RowDot(const double* x, int i) const;
    // Coefficient of one state in one row, decided as in ColumnDot.
    double Coef(std::uint16_t row, std::uint16_t state) const;
    double ColumnDot(const double* v, std::uint16_t k) const;
    void MulSym(const ArenaSymMatrix& P, ArenaMatrix& out) const;
    void SubtractProduct(ArenaVector& v, const ArenaVector& x, std::uint16_t from, std::uint16_t to) const;

    std::int32_t commonIndex;
    std::int32_t blockStart;
    Row row[kMaxDesignRows];
    std::int32_t rowCount;
    std::int32_t dim;
};

// The dense part of a transition: the d × d matrix M (d ≤ 8) acting on the
// states [first, first + d) of the filters that predict with one.
// x(B) := M·x(B).
void DenseToVector(const double (&M)[8][8], int first, int d, ArenaVector& x);
// P(B, B) := M·P(B, B)·Mᵀ.
void DenseToBlock(const double (&M)[8][8], int first, int d, ArenaSymMatrix& P);
// State i outside the block: P(i, B) := factor·M·P(B, i).
void DenseToCross(const double (&M)[8][8], int first, int d, ArenaSymMatrix& P, int i, double factor);

// P += Q, element by element, when both have one order.
void AddProcessNoise(ArenaSymMatrix& P, const ArenaSymMatrix& Q);

// The transition F of one prediction: identity on the ambiguities, diagonal
// factors up to dynFirst and a dense block over the dynamic states.
struct StateTransition {
    void Clear();
    // Zeroes the leading d × d part of dense (d = stateCount − dynFirst) and
    // sets the first factorCount factors to 1.
    void ResetRegions();
    // factors of the ionosphere states := d[0 .. ionoEnd − ionoFirst).
    void SetDiagonal(const ArenaVector& d);
    // The Troposphere state's factor, when that state exists.
    void SetFactor(double f);
    // x := F·x and P := F·P·Fᵀ.  F is the identity outside the factor region
    // (factorCount states from ambEnd − ambFirst) and the dense region
    // [dynFirst, stateCount).
    void ApplyToVector(ArenaVector& x) const;
    void ApplyToCovariance(ArenaSymMatrix& P) const;

    std::int16_t ambFirst;
    std::int16_t ambEnd;
    std::int16_t ionoFirst;
    std::int16_t ionoEnd;
    std::int16_t codeDriftIndex;
    std::int16_t pcoIndex;
    std::int16_t tropoIndex;
    std::int16_t dynFirst;
    std::int16_t stateCount;
    double dense[8][8];
    double factors[32];
    std::uint16_t factorCount;
    std::uint16_t factorLimit;
    // The engines differ in when a factored state's cross terms with the
    // dense block take its factor: before the block acts on them, or after.
    bool factorCrossFirst = false;
};
