/*
 * Multiplies sparse measurement rows with state vectors and symmetric covariances by visiting just
 * the terms a row names, and prepares the regions of a state transition. Both row types follow one
 * scheme: a term whose index is not below dim is passed over, and the remaining ones are summed.
 * The products add a state named by two terms twice, whereas the column lookups take the first
 * match, so the two agree only if a row names each state once. They differ in how an index is
 * stored, unsigned 16-bit in one and signed in the other, and in the order of the sums.
 */
#include "filter/row_blocks.h"

#include <algorithm>

#include "filter/arena_matrix.h"

namespace {

// Adds coef·P(k, ·) to the row out[0..dim).
void AddScaledRow(double* out, const ArenaSymMatrix& P, std::uint16_t k, double coef, std::uint16_t dim) {
    // Goes through Get for each element because P stores n(n + 1)/2 values for order n, so there
    // is no full row to step along. P must have at least order dim.
    for (std::uint16_t c = 0; c < dim; ++c) out[c] += coef * P.Get(k, c);
}

bool InRange(std::uint32_t k, std::uint32_t from, std::uint32_t to) { return k >= from && k < to; }

}  // namespace

// ---------------------------------------------------------------- filter rows

double FilterRowBlock::RowDot(const double* x, int i) const {
    const Row& r = row[i];
    double sum = 0.0;
    if (commonIndex < dim) sum += x[commonIndex];
    if (secondIndex < dim) sum += r.secondCoef * x[secondIndex];
    if (thirdIndex < dim) sum += r.thirdCoef * x[thirdIndex];
    // Only the start is tested, so a block that is present must fit whole: with dim 12, blockStart
    // may be at most 8, or x is read past its last state.
    if (blockStart < dim)
        for (int m = 0; m < 4; ++m) sum += r.block[m] * x[blockStart + m];
    if (r.idx1 < dim) sum += r.coef1 * x[r.idx1];
    if (r.idx2 < dim) sum += r.coef2 * x[r.idx2];
    if (r.idx3 < dim) sum += r.coef3 * x[r.idx3];
    return sum;
}

double FilterRowBlock::ColumnDot(const double* v, std::uint16_t k) const {
    double sum = 0.0;
    for (std::uint16_t i = 0; i < rowCount; ++i) {
        const Row& r = row[i];
        double coef;
        // For k below dim an absent term cannot match, since its index is at or above dim; that is
        // why no index is tested against dim here.
        if (k == commonIndex) coef = 1.0;
        else if (k == secondIndex) coef = r.secondCoef;
        else if (k == thirdIndex) coef = r.thirdCoef;
        else if (k >= blockStart && k - blockStart < 4) coef = r.block[k - blockStart];
        else if (k == r.idx1) coef = r.coef1;
        else if (k == r.idx2) coef = r.coef2;
        else if (k == r.idx3) coef = r.coef3;
        else coef = 0.0;
        sum += coef * v[i];
    }
    return sum;
}

void FilterRowBlock::MulSym(const ArenaSymMatrix& P, ArenaMatrix& out) const {
    out.Resize(rowCount, dim);
    // The rows are built by adding, so whatever the matrix held before must be zeroed first. Each
    // output row is then a sum of at most ten scaled rows of P, instead of a full product over dim
    // states.
    out.data.Fill(0.0);
    for (std::uint16_t i = 0; i < rowCount; ++i) {
        const Row& r = row[i];
        double* o = out.rows[i];
        if (commonIndex < dim) AddScaledRow(o, P, commonIndex, 1.0, dim);
        if (secondIndex < dim) AddScaledRow(o, P, secondIndex, r.secondCoef, dim);
        if (thirdIndex < dim) AddScaledRow(o, P, thirdIndex, r.thirdCoef, dim);
        if (r.idx1 < dim) AddScaledRow(o, P, r.idx1, r.coef1, dim);
        if (r.idx2 < dim) AddScaledRow(o, P, r.idx2, r.coef2, dim);
        if (r.idx3 < dim) AddScaledRow(o, P, r.idx3, r.coef3, dim);
        if (blockStart < dim)
            for (int m = 0; m < 4; ++m) AddScaledRow(o, P, static_cast<std::uint16_t>(blockStart + m), r.block[m], dim);
    }
}

void FilterRowBlock::SubtractProduct(ArenaVector& v, const ArenaVector& x, std::uint16_t from,
                                     std::uint16_t to) const {
    // Each term belongs to one state, so calls over adjoining ranges, such as [0, 6) and [6, dim),
    // together subtract the whole product up to rounding.
    const std::uint16_t stop = to == kToDim ? dim : to;
    for (std::uint16_t i = 0; i < rowCount; ++i) {
        const Row& r = row[i];
        double sum = 0.0;
        // The test against dim stays necessary beside the range: with dim 12 and to = 20, an
        // absent term marked by index 15 would otherwise count as in range.
        if (commonIndex < dim && InRange(commonIndex, from, stop)) sum += x[commonIndex];
        if (secondIndex < dim && InRange(secondIndex, from, stop)) sum += r.secondCoef * x[secondIndex];
        if (thirdIndex < dim && InRange(thirdIndex, from, stop)) sum += r.thirdCoef * x[thirdIndex];
        if (r.idx1 < dim && InRange(r.idx1, from, stop)) sum += r.coef1 * x[r.idx1];
        if (r.idx2 < dim && InRange(r.idx2, from, stop)) sum += r.coef2 * x[r.idx2];
        if (r.idx3 < dim && InRange(r.idx3, from, stop)) sum += r.coef3 * x[r.idx3];
        if (blockStart < dim) {
            // Clips the block to the range, so a range may cut through it: blockStart 6 with the
            // range [8, 10) and dim 12 leaves k = 8 and 9, which take block[2] and block[3].
            const int first = std::max<int>(from, blockStart);
            const int last = std::min<int>(std::min<int>(stop, dim), blockStart + 4);
            for (int k = first; k < last; ++k) sum += r.block[k - blockStart] * x[static_cast<std::uint16_t>(k)];
        }
        v[i] -= sum;
    }
}

// ---------------------------------------------------------------- PPP rows

namespace {

bool Present(std::int32_t index, std::int32_t dim) {
    // The cast turns −1 into 4294967295, so one comparison rejects both ends. dim must not be
    // negative, as it would become a huge limit in the same way.
    return static_cast<std::uint32_t>(index) < static_cast<std::uint32_t>(dim);
}

}  // namespace

double ObsRowBlock::RowDot(const double* x, int i) const {
    const Row& r = row[i];
    double sum = 0.0;
    // The pairs come before the shared state and the block, unlike in FilterRowBlock. The order
    // affects the last bits of a floating-point sum, so reordering the terms can change results
    // slightly.
    if (Present(r.idx1, dim)) sum += r.coef1 * x[r.idx1];
    if (Present(r.idx2, dim)) sum += r.coef2 * x[r.idx2];
    if (Present(r.idx3, dim)) sum += r.coef3 * x[r.idx3];
    if (Present(commonIndex, dim)) sum += r.commonCoef * x[commonIndex];
    if (Present(blockStart, dim))
        for (int m = 0; m < 4; ++m) sum += r.block[m] * x[blockStart + m];
    return sum;
}

double ObsRowBlock::Coef(std::uint16_t i, std::uint16_t k) const {
    if (i >= rowCount) return 0.0;
    const Row& r = row[i];
    if (k == commonIndex) return r.commonCoef;
    // The presence test matters for blockStart = −1: without it k = 0 would pass both comparisons
    // and return block[1] of a block that is absent.
    if (Present(blockStart, dim) && k >= blockStart && k - blockStart < 4) return r.block[k - blockStart];
    if (k == r.idx1) return r.coef1;
    if (k == r.idx2) return r.coef2;
    if (k == r.idx3) return r.coef3;
    return 0.0;
}

double ObsRowBlock::ColumnDot(const double* v, std::uint16_t k) const {
    double sum = 0.0;
    // Goes through Coef, so that the precedence between terms naming the same state is settled in
    // one place.
    for (std::int32_t i = 0; i < rowCount; ++i) sum += Coef(static_cast<std::uint16_t>(i), k) * v[i];
    return sum;
}

void ObsRowBlock::MulSym(const ArenaSymMatrix& P, ArenaMatrix& out) const {
    // The matrix and covariance calls take 16-bit indices, so dim and rowCount must fit in 16
    // bits; each index is narrowed only after Present has accepted it.
    const auto d = static_cast<std::uint16_t>(dim);
    out.Resize(static_cast<std::uint16_t>(rowCount), d);
    out.data.Fill(0.0);
    for (std::int32_t i = 0; i < rowCount; ++i) {
        const Row& r = row[i];
        double* o = out.rows[i];
        if (Present(commonIndex, dim)) AddScaledRow(o, P, static_cast<std::uint16_t>(commonIndex), r.commonCoef, d);
        if (Present(r.idx1, dim)) AddScaledRow(o, P, static_cast<std::uint16_t>(r.idx1), r.coef1, d);
        if (Present(r.idx2, dim)) AddScaledRow(o, P, static_cast<std::uint16_t>(r.idx2), r.coef2, d);
        if (Present(r.idx3, dim)) AddScaledRow(o, P, static_cast<std::uint16_t>(r.idx3), r.coef3, d);
        if (Present(blockStart, dim))
            for (int m = 0; m < 4; ++m) AddScaledRow(o, P, static_cast<std::uint16_t>(blockStart + m), r.block[m], d);
    }
}

void ObsRowBlock::SubtractProduct(ArenaVector& v, const ArenaVector& x, std::uint16_t from, std::uint16_t to) const {
    const std::int32_t stop = to == kToDim ? dim : to;
    // Compares as signed numbers once Present has ruled out negative indices.
    auto take = [&](std::int32_t k) { return Present(k, dim) && k >= from && k < stop; };
    for (std::int32_t i = 0; i < rowCount; ++i) {
        const Row& r = row[i];
        double sum = 0.0;
        if (take(r.idx1)) sum += r.coef1 * x[static_cast<std::uint16_t>(r.idx1)];
        if (take(r.idx2)) sum += r.coef2 * x[static_cast<std::uint16_t>(r.idx2)];
        if (take(r.idx3)) sum += r.coef3 * x[static_cast<std::uint16_t>(r.idx3)];
        if (take(commonIndex)) sum += r.commonCoef * x[static_cast<std::uint16_t>(commonIndex)];
        // The start is tested before its four states because with −1 the states 0 to 2 would pass
        // take on their own.
        if (Present(blockStart, dim))
            for (std::int32_t k = blockStart; k < blockStart + 4; ++k)
                if (take(k)) sum += r.block[k - blockStart] * x[static_cast<std::uint16_t>(k)];
        v[static_cast<std::uint16_t>(i)] -= sum;
    }
}

// ---------------------------------------------------------------- transition

void StateTransition::Clear() {
    // With dynFirst and stateCount both −1, ResetRegions finds a dense order of 0. The dense
    // matrix, the factors and factorCount keep their old contents.
    ambFirst = ambEnd = ionoFirst = ionoEnd = -1;
    codeDriftIndex = pcoIndex = tropoIndex = dynFirst = stateCount = -1;
}

void StateTransition::ResetRegions() {
    // Needs stateCount and dynFirst set beforehand: 20 and 14 give d = 6. Elements of dense
    // outside that corner keep old values, and the clamp keeps the loops inside the 8 × 8 array.
    const int d = std::clamp(stateCount - dynFirst, 0, 8);
    for (int r = 0; r < d; ++r)
        for (int c = 0; c < d; ++c) dense[r][c] = 0.0;
    // The array holds 32 factors, so a larger factorCount is cut to that here.
    std::fill(factors, factors + std::min<int>(factorCount, 32), 1.0);
}
