/*
 * Provides vectors, packed symmetric matrices and dense matrices whose storage comes from a LIFO
 * arena. Each object takes its full capacity when built, so later size changes only move the end
 * and the row pointers. Destruction sets the arena's tops back to where the object began, which
 * also releases whatever was taken after it; objects on one arena must therefore be destroyed in
 * reverse order of construction. Requests beyond a capacity go to ArenaStop.
 */
#include "filter/arena_matrix.h"

#include <algorithm>

namespace {

// Element counts are 16-bit: a capacity that would wrap is refused rather
// than handing out a short block.
std::uint16_t SymCapacity(std::uint16_t maxN) {
    // Order 361 needs 65341 elements and fits; order 362 would need 65703.
    const std::uint32_t count = std::uint32_t{maxN} * (maxN + 1u) / 2u;
    if (count > 0xFFFF) ArenaStop("symmetric matrix order above 361");
    return static_cast<std::uint16_t>(count);
}

std::uint16_t DenseCapacity(std::uint16_t maxRows, std::uint16_t maxCols) {
    // The product is formed in 32 bits, where two 16-bit factors cannot overflow: 255 × 257 =
    // 65535 passes, 256 × 256 is refused.
    const std::uint32_t count = std::uint32_t{maxRows} * maxCols;
    if (count > 0xFFFF) ArenaStop("matrix capacity above 65535 elements");
    return static_cast<std::uint16_t>(count);
}

// Also the offset of row n in the packed lower triangle: row 3 starts at element 6, after rows of
// 1, 2 and 3 elements.
std::uint16_t Triangle(std::uint16_t n) { return static_cast<std::uint16_t>(std::uint32_t{n} * (n + 1u) / 2u); }

}  // namespace

ArenaObject::ArenaObject(LifoArena* arena) : arena(arena ? arena : DefaultArena()) {}

// ---------------------------------------------------------------- vector

ArenaVector::ArenaVector(std::uint16_t capacity, std::uint16_t size, LifoArena* arena)
    : ArenaObject(arena), capacity(capacity) {
    if (size > capacity) ArenaStop("vector size above its capacity");
    begin = this->arena->AllocDoubles(capacity);
    end = begin + size;
}

ArenaVector::~ArenaVector() { arena->dataTop = begin; }

// The destination's size decides how much is copied, so other must hold at least that many
// elements. Assign takes over the size as well.
ArenaVector& ArenaVector::operator=(const ArenaVector& other) {
    if (this != &other) std::copy(other.begin, other.begin + size(), begin);
    return *this;
}

void ArenaVector::Assign(const ArenaVector& other) {
    SetSize(other.size());
    *this = other;
}

// Growing does not clear the elements it uncovers.
void ArenaVector::SetSize(std::uint16_t size) {
    if (size > capacity) ArenaStop("vector size above its capacity");
    end = begin + size;
}

void ArenaVector::Erase(std::uint16_t i) {
    if (i >= size()) return;
    std::copy(begin + i + 1, end, begin + i);
    --end;
}

// An index past the end appends, whereas Erase ignores one.
void ArenaVector::Insert(std::uint16_t i, double value) {
    if (size() >= capacity) ArenaStop("vector insert past its capacity");
    i = std::min(i, size());
    // Copies from the back because the ranges overlap and the elements move up.
    std::copy_backward(begin + i, end, end + 1);
    begin[i] = value;
    ++end;
}

void ArenaVector::Fill(double value) { std::fill(begin, end, value); }

double ArenaVector::Dot(const ArenaVector& v) const {
    double sum = 0.0;
    for (std::uint16_t k = 0; k < size(); ++k) sum += begin[k] * v.begin[k];
    return sum;
}

ArenaVector& ArenaVector::operator*=(double s) {
    for (double* p = begin; p != end; ++p) *p *= s;
    return *this;
}

ArenaVector& ArenaVector::operator/=(double s) {
    for (double* p = begin; p != end; ++p) *p /= s;
    return *this;
}

void ArenaVector::AddScalar(double s) {
    for (double* p = begin; p != end; ++p) *p += s;
}

ArenaVector& ArenaVector::operator+=(const ArenaVector& v) {
    for (std::uint16_t k = 0; k < size(); ++k) begin[k] += v.begin[k];
    return *this;
}

ArenaVector& ArenaVector::operator-=(const ArenaVector& v) {
    for (std::uint16_t k = 0; k < size(); ++k) begin[k] -= v.begin[k];
    return *this;
}

// ---------------------------------------------------------------- symmetric

ArenaSymMatrix::ArenaSymMatrix(std::uint16_t maxN, std::uint16_t n, LifoArena* arena)
    : ArenaObject(arena), data(SymCapacity(maxN), 0, this->arena), maxN(maxN) {
    // The row table is sized for maxN, so Resize never needs the arena again.
    rows = this->arena->AllocRows(maxN);
    if (n > maxN) ArenaStop("symmetric matrix order above its capacity");
    this->n = n;
    data.SetSize(Triangle(n));
    MakeRows();
}

ArenaSymMatrix::~ArenaSymMatrix() {
    arena->rowTop = rows;
    arena->dataTop = data.begin;
}

// Only columns 0 to i exist in row i; a larger column would run into the next rows.
void ArenaSymMatrix::MakeRows() {
    for (std::uint16_t i = 0; i < n; ++i) rows[i] = data.begin + Triangle(i);
}

// Row offsets do not depend on the order, so the leading block survives a change of order.
void ArenaSymMatrix::Resize(std::uint16_t order) {
    if (order == n) return;
    if (order > maxN) ArenaStop("symmetric matrix order above its capacity");
    n = order;
    data.SetSize(Triangle(order));
    MakeRows();
}

void ArenaSymMatrix::Assign(const ArenaSymMatrix& other) {
    Resize(other.n);
    std::copy(other.data.begin, other.data.end, data.begin);
}

// ---------------------------------------------------------------- dense

ArenaMatrix::ArenaMatrix(std::uint16_t maxRows, std::uint16_t maxCols, std::uint16_t rows, std::uint16_t cols,
                         LifoArena* arena)
    : ArenaObject(arena), data(DenseCapacity(maxRows, maxCols), 0, this->arena), maxRows(maxRows), maxCols(maxCols) {
    this->rows = this->arena->AllocRows(maxRows);
    Resize(rows, cols);
}

ArenaMatrix::~ArenaMatrix() {
    arena->rowTop = rows;
    arena->dataTop = data.begin;
}

void ArenaMatrix::MakeRows() {
    // Offsets depend on ncols, so a new column count reassigns the stored elements: going from 2×3
    // to 3×2, element 3 changes from (1,0) to (1,1).
    for (std::uint16_t r = 0; r < nrows; ++r) rows[r] = data.begin + std::uint32_t{r} * ncols;
}

// Columns may exceed maxCols as long as the total fits: a capacity of 4×6 also takes 3×8.
void ArenaMatrix::Resize(std::uint16_t r, std::uint16_t c) {
    if (r == nrows && c == ncols) return;
    // The row table has maxRows entries and the data maxRows·maxCols
    // elements; any shape inside both is safe to reinterpret.
    if (r > maxRows || std::uint32_t{r} * c > data.capacity) ArenaStop("matrix shape above its capacity");
    nrows = r;
    ncols = c;
    data.SetSize(static_cast<std::uint16_t>(std::uint32_t{r} * c));
    MakeRows();
}
