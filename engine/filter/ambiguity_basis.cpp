/*
 * Keeps integer equations between ambiguities as a matrix: a row is an equation, a column belongs
 * to a key, and values holds the right-hand sides. Changes to keys and rows set dirty; the
 * counting and checking methods then run Normalize, which reduces the matrix and derives pivotL1
 * and pivotL2, the slots that the rows determine. baseL1 and baseL2 hold the satellites merged by
 * earlier fixes and are the starting point of those pivot sets. Keys 0-95 are L1 slots, and 96-191
 * are the same slots on L2. Removals move the last row or column into the gap, so an index does
 * not outlive them.
 */
#include "filter/ambiguity_basis.h"

#include <cmath>
#include <cstdlib>
#include <numeric>
#include <string>
#include <utility>

#include "filter/trace_log.h"
#include "foundation/text.h"

namespace {

// Key groups: GPS/SBAS L1, GLONASS L1, GPS/SBAS L2, GLONASS L2.
int GroupOf(int key) { return key < 64 ? 0 : key < 96 ? 1 : key < 160 ? 2 : 3; }
int SlotOf(int key) { return key < 96 ? key : key - 96; }

// Coefficients are int32; products and sums are formed in 64 bits and
// stored back modulo 2^32, so a degenerate basis gives wrong numbers rather
// than undefined behaviour.
std::int32_t Narrow(std::int64_t v) { return static_cast<std::int32_t>(v); }
// Widened first, because the magnitude of the smallest int32 does not fit in an int32.
std::int64_t Abs64(std::int32_t v) { return std::llabs(static_cast<std::int64_t>(v)); }

}  // namespace

// Euclid's algorithm with both numbers carried as combinations of the inputs, A = ax*a + ay*b and
// B = bx*a + by*b, so the one that stays nonzero brings its coefficients along. For 6 and 4 it
// returns 2 with x = 1 and y = -1. A negative input gives -1 and zero coefficients; 0 and 0 give
// 0.
int ExtendedGcd(int a, int b, int* x, int* y) {
    if (a < 0 || b < 0) {
        *x = *y = 0;
        return -1;
    }
    int A = a, B = b;
    int ax = 1, ay = 0, bx = 0, by = 1;
    while (A != 0 && B != 0) {
        if (A > B) {
            const int q = A / B;
            A -= q * B;
            ax -= q * bx;
            ay -= q * by;
        } else {
            const int q = B / A;
            B -= q * A;
            bx -= q * ax;
            by -= q * ay;
        }
    }
    if (A != 0) {
        *x = ax;
        *y = ay;
        return A;
    }
    *x = bx;
    *y = by;
    return B;
}

AmbiguityBasis::AmbiguityBasis() : rows{}, keys{}, values{} { Clear(); }

// Resetting the counts empties the matrix without touching its cells, because AddKey and
// ClearNextRow zero the cells they bring into use. strategy is left as it is.
void AmbiguityBasis::Clear() {
    pivotL1.Clear();
    pivotL2.Clear();
    baseL1.Clear();
    baseL2.Clear();
    keyCount = rowCount = 0;
    refGpsL1 = refGlnL1 = refGpsL2 = refGlnL2 = -1;
    dirty = 0;
}

// Copies only the cells within rowCount and keyCount; those beyond keep their old numbers, which
// do not matter until they are zeroed for use.
void AmbiguityBasis::CopyFrom(const AmbiguityBasis& source) {
    if (&source == this) return;
    strategy = source.strategy;
    pivotL1 = source.pivotL1;
    pivotL2 = source.pivotL2;
    baseL1 = source.baseL1;
    baseL2 = source.baseL2;
    keyCount = source.keyCount;
    for (std::uint32_t c = 0; c < keyCount; ++c) keys[c] = source.keys[c];
    rowCount = source.rowCount;
    for (std::uint32_t r = 0; r < rowCount; ++r) {
        values[r] = source.values[r];
        for (std::uint32_t c = 0; c < keyCount; ++c) rows[r][c] = source.rows[r][c];
    }
    refGpsL1 = source.refGpsL1;
    refGlnL1 = source.refGlnL1;
    refGpsL2 = source.refGpsL2;
    refGlnL2 = source.refGlnL2;
    dirty = source.dirty;
}

// The pivot set is current only after Normalize, so a changed basis is normalised first. The count
// includes reference slots and slots merged earlier.
std::uint16_t AmbiguityBasis::NumOfL1() {
    if (dirty) {
        Normalize();
        dirty = 0;
    }
    return pivotL1.Count();
}

std::uint16_t AmbiguityBasis::NumOfL2() {
    if (dirty) {
        Normalize();
        dirty = 0;
    }
    return pivotL2.Count();
}

// Returns keyCount when the key has no column, so callers compare the result with keyCount before
// they use it as an index.
std::uint32_t AmbiguityBasis::FindKey(int key) const {
    std::uint32_t c = 0;
    while (c < keyCount && keys[c] != key) ++c;
    return c;
}

std::uint32_t AmbiguityBasis::AddKey(int key) {
    const std::uint32_t found = FindKey(key);
    if (found < keyCount) return found;
    // A key outside 0–191 would come from an unset reference; past the
    // capacity it would write beyond the coefficient rows.
    if (key < 0 || key >= kBasisKeyLimit || keyCount >= kBasisCapacity) {
        TraceLog(("\n[ambiguity basis: key " + text::Int(key, 0) + " refused]").c_str());
        return kNoColumn;
    }
    keys[keyCount] = key;
    // Zeroed in the unused rows as well, so that no row holds a stale coefficient under the new
    // key.
    for (auto& row : rows) row[keyCount] = 0;
    dirty = 1;
    return keyCount++;
}

// Zeroes the row at index rowCount without raising rowCount: the row stays outside the basis until
// the count is raised. Its entry in values is not reset.
bool AmbiguityBasis::ClearNextRow() {
    if (rowCount >= kBasisCapacity) {
        TraceLog("\n[ambiguity basis: row refused, basis full]");
        return false;
    }
    for (std::uint32_t c = 0; c < keyCount; ++c) rows[rowCount][c] = 0;
    dirty = 1;
    return true;
}

// The last column takes the place of the removed one, so a scan that removes must look at the same
// index again. When no column is left, the rows say nothing and go too.
void AmbiguityBasis::RemoveColumn(std::uint32_t column) {
    if (column >= keyCount) return;
    const std::uint32_t last = keyCount - 1;
    keys[column] = keys[last];
    for (std::uint32_t r = 0; r < rowCount; ++r) rows[r][column] = rows[r][last];
    keyCount = last;
    if (keyCount == 0) rowCount = 0;
}

void AmbiguityBasis::RemoveRow(std::uint32_t row) {
    if (row >= rowCount) return;
    const std::uint32_t last = rowCount - 1;
    for (std::uint32_t c = 0; c < keyCount; ++c) rows[row][c] = rows[last][c];
    values[row] = values[last];
    rowCount = last;
    if (rowCount == 0) keyCount = 0;
}

// The value takes the same step as the coefficients, so the row remains a valid equation.
void AmbiguityBasis::SubtractRow(std::uint32_t target, std::uint32_t source, std::int64_t q) {
    for (std::uint32_t c = 0; c < keyCount; ++c) rows[target][c] = Narrow(rows[target][c] - q * rows[source][c]);
    values[target] -= static_cast<double>(q) * values[source];
}

void AmbiguityBasis::SwapRows(std::uint32_t a, std::uint32_t b) {
    if (a == b) return;
    for (std::uint32_t c = 0; c < keyCount; ++c) std::swap(rows[a][c], rows[b][c]);
    std::swap(values[a], values[b]);
}

// Clears the column in every row but one by repeated division, and returns the row that keeps an
// entry. Entries 3 and 2 become 1 and 2 in the first round, then 1 and 0. The result is rowCount
// when the column is zero throughout or does not exist.
std::uint32_t AmbiguityBasis::PivotRow(std::uint32_t column) {
    if (column >= keyCount) return rowCount;
    for (;;) {
        std::uint32_t p = rowCount;
        for (std::uint32_t r = 0; r < rowCount; ++r)
            if (rows[r][column] != 0 && (p == rowCount || Abs64(rows[r][column]) <= Abs64(rows[p][column]))) p = r;
        if (p == rowCount) return rowCount;
        const std::int64_t pivot = rows[p][column];
        bool remainder = false;
        for (std::uint32_t r = 0; r < rowCount; ++r) {
            const std::int64_t a = rows[r][column];
            if (r == p || a == 0) continue;
            // A remainder is smaller than the pivot, so the next round starts from a smaller pivot
            // and the loop comes to an end.
            if (a % pivot != 0) remainder = true;
            SubtractRow(r, p, a / pivot);
        }
        if (!remainder) return p;
    }
}

// Eliminates the key rather than just dropping its column: one row is given up, and the others
// stay valid equations between the remaining keys. From a - c = 1 and b - c = 2, removing c leaves
// a - b = -1.
void AmbiguityBasis::RemoveKey(int key) {
    const std::uint32_t c = FindKey(key);
    if (c == keyCount) return;
    const std::uint32_t before = rowCount;
    const std::uint32_t p = PivotRow(c);
    RemoveColumn(c);
    // A key that no row uses gives p equal to the old row count, and no row is lost. RemoveColumn
    // may also have emptied the basis, which the second test catches.
    if (p < before && p < rowCount) RemoveRow(p);
    dirty = 1;
}

// Also forgets the slot as merged and as reference; if the group still has keys, the next
// Normalize picks another reference for it.
void AmbiguityBasis::RemoveL1(int slot) {
    pivotL1.Reset(static_cast<std::uint16_t>(slot));
    baseL1.Reset(static_cast<std::uint16_t>(slot));
    if (refGpsL1 == slot) refGpsL1 = -1;
    if (refGlnL1 == slot) refGlnL1 = -1;
    RemoveKey(slot);
}

void AmbiguityBasis::RemoveL2(int slot) {
    pivotL2.Reset(static_cast<std::uint16_t>(slot));
    baseL2.Reset(static_cast<std::uint16_t>(slot));
    if (refGpsL2 == slot) refGpsL2 = -1;
    if (refGlnL2 == slot) refGlnL2 = -1;
    RemoveKey(slot + 96);
}

void AmbiguityBasis::RemoveAllL1() {
    pivotL1.Clear();
    for (std::uint32_t c = 0; c < keyCount;) {
        if (keys[c] < 96) {
            RemoveKey(keys[c]);
            // RemoveKey reorders the columns, so the scan starts again from the first.
            c = 0;
        } else {
            ++c;
        }
    }
    refGpsL1 = refGlnL1 = -1;
}

void AmbiguityBasis::RemoveAllL2() {
    pivotL2.Clear();
    for (std::uint32_t c = 0; c < keyCount;) {
        if (keys[c] >= 96) {
            RemoveKey(keys[c]);
            c = 0;
        } else {
            ++c;
        }
    }
    refGpsL2 = refGlnL2 = -1;
}

std::uint32_t AmbiguityBasis::SetL1Reference(int slot) {
    std::uint32_t c = FindKey(slot);
    if (slot == refGpsL1 || slot == refGlnL1) return c;
    if (c == keyCount) c = AddKey(slot);
    (slot < 64 ? refGpsL1 : refGlnL1) = slot;
    // A reference is never chosen as a pivot, so a new reference makes the present pivot sets out
    // of date.
    dirty = 1;
    return c;
}

std::uint32_t AmbiguityBasis::SetL2Reference(int slot) {
    std::uint32_t c = FindKey(slot + 96);
    if (slot == refGpsL2 || slot == refGlnL2) return c;
    if (c == keyCount) c = AddKey(slot + 96);
    (slot < 64 ? refGpsL2 : refGlnL2) = slot;
    dirty = 1;
    return c;
}

// A value of 0 or more replaces the group's reference. A negative one keeps the present reference
// as long as its slot is merged or still has a column, and otherwise unsets it.
void AmbiguityBasis::SetReferences(int gpsL1, int glnL1, int gpsL2, int glnL2) {
    struct Item {
        int value;
        std::int32_t* field;
        const SvSet* base;
        int keyOffset;
    };
    const Item items[4] = {{gpsL1, &refGpsL1, &baseL1, 0},
                           {glnL1, &refGlnL1, &baseL1, 0},
                           {gpsL2, &refGpsL2, &baseL2, 96},
                           {glnL2, &refGlnL2, &baseL2, 96}};
    for (const Item& it : items) {
        if (it.value >= 0) {
            *it.field = it.value;
            continue;
        }
        const int current = *it.field;
        const bool keep = current >= 0 && (it.base->Test(static_cast<std::uint16_t>(current)) ||
                                           FindKey(current + it.keyOffset) < keyCount);
        if (!keep) *it.field = -1;
    }
}

// References are stored as slots, so an L2 reference gets its 96 back here. The unset -1 is
// handled apart, or it would turn into key 95.
int AmbiguityBasis::ReferenceKeyOf(int key) const {
    switch (GroupOf(key)) {
        case 0: return refGpsL1;
        case 1: return refGlnL1;
        case 2: return refGpsL2 >= 0 ? refGpsL2 + 96 : -1;
        default: return refGlnL2 >= 0 ? refGlnL2 + 96 : -1;
    }
}

bool AmbiguityBasis::IsReferenceKey(int key) const {
    if (key < 96) return key == refGpsL1 || key == refGlnL1;
    return key - 96 == refGpsL2 || key - 96 == refGlnL2;
}

// Replaces each merged key k by its group's reference r, using the known difference d = value[k] -
// value[r]: a coefficient n moves to the column of r, and n*d is taken off the row's value. With d
// = 3, the row 2k - 2r = 6 becomes 0 = 0, and Normalize drops it. value is indexed by key, not by
// column.
void AmbiguityBasis::MergeIntoReference(const SvSet* l1, const SvSet* l2, const double* value) {
    // Satellites merged by an earlier fix stay resolved: a later search
    // covers only the satellites that were still open.
    SvSet::Union(&baseL1, &baseL1, l1);
    SvSet::Union(&baseL2, &baseL2, l2);
    dirty = 0;
    auto inBase = [this](int key) {
        return key < 96 ? baseL1.Test(static_cast<std::uint16_t>(key)) != 0
                        : baseL2.Test(static_cast<std::uint16_t>(key - 96)) != 0;
    };
    bool any = false;
    for (std::uint32_t c = 0; c < keyCount && !any; ++c) any = inBase(keys[c]);
    if (any) {
        for (std::uint32_t c = 0; c < keyCount;) {
            const int k = keys[c];
            const int r = ReferenceKeyOf(k);
            // A group without a reference has nothing to fold into; its keys
            // stay as they are.
            if (!inBase(k) || IsReferenceKey(k) || r < 0) {
                ++c;
                continue;
            }
            // Looked up again for each key, because RemoveColumn may have moved the reference's
            // column.
            std::uint32_t rc = FindKey(r);
            if (rc == keyCount) rc = AddKey(r);
            if (rc == kNoColumn) {
                ++c;
                continue;
            }
            const double shift = value[k] - value[r];
            for (std::uint32_t row = 0; row < rowCount; ++row) {
                rows[row][rc] = Narrow(std::int64_t{rows[row][rc]} + rows[row][c]);
                values[row] -= shift * rows[row][c];
            }
            RemoveColumn(c);
        }
    }
    Normalize();
    dirty = 0;
}

// Decides whether the rows settle all keys that have a column. A row settles one key, and a
// group's reference takes one more column, so the rows and the groups in play must add up to
// keyCount: 5 keys of one group need 4 rows and 1 reference. If they do, the pivot sets are
// returned, otherwise only the satellites merged earlier.
void AmbiguityBasis::CheckReferences(SvSet* outL1, SvSet* outL2) {
    if (dirty) {
        Normalize();
        dirty = 0;
    }
    const int refs[4] = {refGpsL1, refGlnL1, refGpsL2, refGlnL2};
    std::uint32_t complete = 0;
    for (int g = 0; g < 4; ++g) {
        if (refs[g] < 0 || FindKey(g < 2 ? refs[g] : refs[g] + 96) == keyCount) continue;
        const SvSet& pivot = g < 2 ? pivotL1 : pivotL2;
        const SvSet& base = g < 2 ? baseL1 : baseL2;
        // Without the merged slots, a group counts only if the present rows have resolved
        // something in it.
        SvSet open = pivot;
        open.Subtract(base);
        const SvMask& word = open.mask[g & 1];
        if (word.word[0] != 0 || word.word[1] != 0) ++complete;
    }
    if (rowCount + complete == keyCount) {
        *outL1 = pivotL1;
        *outL2 = pivotL2;
    } else {
        *outL1 = baseL1;
        *outL2 = baseL2;
    }
}

// Sorts satellites by how far they are resolved. A slot that is a pivot on one frequency but is
// wanted and still open on the other is half resolved; a wanted slot with no such partner is
// unresolved. The skip sets take slots out of the wanted ones. The results are built in locals and
// stored last, so an output may be the same set as an input.
void AmbiguityBasis::GetUnresolved(const SvSet* skipL1, const SvSet* skipL2, const SvSet* l1, const SvSet* l2,
                                   SvSet* onlyResolved, SvSet* halfResolved, SvSet* unresolved) const {
    SvSet a = *l1;
    a.Subtract(pivotL1);
    a.Subtract(*skipL1);
    SvSet b = *l2;
    b.Subtract(pivotL2);
    b.Subtract(*skipL2);
    SvSet half, open, resolved;
    const SvSet p1b = pivotL1 & b, p2a = pivotL2 & a;
    SvSet::Union(&half, &p1b, &p2a);
    SvSet::Union(&open, &a, &b);
    open.Subtract(half);
    SvSet::Union(&resolved, &pivotL1, &pivotL2);
    resolved.Subtract(half);
    *halfResolved = half;
    *unresolved = open;
    *onlyResolved = resolved;
}

// Reduces l1 and l2 in place to their open slots and counts them. A count below minimum is
// reported only if something is already resolved: with a minimum of 4, two open slots give 2 when
// a pivot exists and 0 when none does.
int AmbiguityBasis::CountUnresolved(SvSet* l1, SvSet* l2, int minimum) const {
    l1->Subtract(pivotL1);
    l2->Subtract(pivotL2);
    const int n = l1->Count() + l2->Count();
    if (n == 0) return 0;
    if (n >= minimum) return n;
    return pivotL1.Any() || pivotL2.Any() ? n : 0;
}

// Removes the keys of satellites missing from the given sets. The index stays put after a removal,
// because another column may have moved there.
void AmbiguityBasis::KeepSatellites(const SvSet* l1, const SvSet* l2) {
    for (std::uint32_t c = 0; c < keyCount;) {
        const int k = keys[c];
        if (k < 96 && !l1->Test(static_cast<std::uint16_t>(k))) {
            RemoveL1(k);
        } else if (k >= 96 && !l2->Test(static_cast<std::uint16_t>(k - 96))) {
            RemoveL2(k - 96);
        } else {
            ++c;
        }
    }
    if (dirty) Normalize();
}

// ---------------------------------------------------------------- normalisation

void AmbiguityBasis::RemoveZeroRows() {
    for (std::uint32_t r = 0; r < rowCount;) {
        bool zero = true;
        for (std::uint32_t c = 0; c < keyCount && zero; ++c) zero = rows[r][c] == 0;
        if (zero)
            RemoveRow(r);
        else
            ++r;
    }
}

void AmbiguityBasis::RemoveZeroColumns() {
    for (std::uint32_t c = 0; c < keyCount;) {
        bool zero = true;
        for (std::uint32_t r = 0; r < rowCount && zero; ++r) zero = rows[r][c] == 0;
        if (zero)
            RemoveColumn(c);
        else
            ++c;
    }
}

// Called when no equation is left. The references survive as long as any satellite is merged,
// because merged satellites were resolved relative to them.
void AmbiguityBasis::ClearReferencesWithoutBase() {
    keyCount = rowCount = 0;
    if (!baseL1.Any() && !baseL2.Any()) refGpsL1 = refGlnL1 = refGpsL2 = refGlnL2 = -1;
}

// Works like PivotRow but only on rows from fromRow down, so the pivot rows already placed above
// stay untouched. Afterwards the pivot row holds the only nonzero entry among them, equal in size
// to their greatest common divisor.
void AmbiguityBasis::ReduceColumn(std::uint32_t column, std::uint32_t fromRow, std::uint32_t* pivot) {
    *pivot = rowCount;
    bool remainder = true;
    while (remainder) {
        std::uint32_t p = rowCount;
        for (std::uint32_t r = fromRow; r < rowCount; ++r)
            if (rows[r][column] != 0 && (p == rowCount || Abs64(rows[r][column]) < Abs64(rows[p][column]))) p = r;
        if (p == rowCount) return;
        *pivot = p;
        const std::int64_t pv = rows[p][column];
        remainder = false;
        for (std::uint32_t r = fromRow; r < rowCount; ++r) {
            const std::int64_t a = rows[r][column];
            if (r == p || a == 0) continue;
            if (a % pv != 0) remainder = true;
            SubtractRow(r, p, a / pv);
        }
    }
}

// Brings the basis into reduced form in three stages: clean-up and choice of references, echelon
// reduction, which fills the pivot sets, and size reduction, which keeps the coefficients small.
// The pivot sets are rebuilt from scratch, so nothing added to them elsewhere survives.
void AmbiguityBasis::Normalize() {
    RemoveZeroRows();
    RemoveZeroColumns();
    // A group with a single key holds no double difference.
    for (int g = 0; g < 4; ++g) {
        std::uint32_t count = 0, at = 0;
        for (std::uint32_t c = 0; c < keyCount; ++c)
            if (GroupOf(keys[c]) == g) {
                ++count;
                at = c;
            }
        if (count == 1) RemoveColumn(at);
    }
    // Starting from the merged satellites also keeps their keys from being chosen as pivots below.
    pivotL1 = baseL1;
    pivotL2 = baseL2;
    if (keyCount == 0) {
        ClearReferencesWithoutBase();
        return;
    }

    std::int32_t* const refs[4] = {&refGpsL1, &refGlnL1, &refGpsL2, &refGlnL2};
    for (int g = 0; g < 4; ++g) {
        if (*refs[g] != -1) continue;
        // A group without a reference takes its highest key: of keys 100, 120 and 150, the
        // reference becomes slot 54.
        int highest = -1;
        for (std::uint32_t c = 0; c < keyCount; ++c)
            if (GroupOf(keys[c]) == g && keys[c] > highest) highest = keys[c];
        if (highest >= 0) *refs[g] = SlotOf(highest);
    }

    // Echelon reduction with a pivot key per row that is neither a
    // reference nor already resolved.
    std::uint32_t r = 0;
    for (;;) {
        for (std::uint32_t i = r; i < rowCount;) {
            std::int64_t g = 0;
            for (std::uint32_t c = 0; c < keyCount; ++c)
                if (rows[i][c] != 0) g = std::gcd(g, Abs64(rows[i][c]));
            // Dividing by the common factor makes the row primitive: 2a - 2b = 6 becomes a - b =
            // 3. With 5 on the right the value would be 2.5, too far from an integer, and the row
            // is dropped.
            if (g > 1) {
                for (std::uint32_t c = 0; c < keyCount; ++c) rows[i][c] = Narrow(rows[i][c] / g);
                values[i] /= static_cast<double>(g);
                // A value that is no longer near an integer was not an
                // integer combination after all.
                if (std::fabs(values[i] - std::floor(values[i] + 0.5)) > 0.05) {
                    RemoveRow(i);
                    continue;
                }
            }
            ++i;
        }
        std::uint32_t pivotColumn = keyCount;
        std::int64_t best = 0;
        // Takes the column whose remaining entries have the smallest common divisor, since that
        // divisor becomes the pivot. A column with 3 and 5 (divisor 1) wins over one with 2 and 4
        // (divisor 2).
        for (std::uint32_t c = 0; c < keyCount; ++c) {
            std::int64_t g = 0;
            for (std::uint32_t i = r; i < rowCount; ++i) g = std::gcd(g, Abs64(rows[i][c]));
            const int key = keys[c];
            if (g == 0 || IsReferenceKey(key)) continue;
            const SvSet& resolved = key < 96 ? pivotL1 : pivotL2;
            if (resolved.Test(static_cast<std::uint16_t>(SlotOf(key)))) continue;
            if (pivotColumn == keyCount || g < best) {
                pivotColumn = c;
                best = g;
            }
        }
        if (pivotColumn == keyCount) break;
        std::uint32_t p = rowCount;
        ReduceColumn(pivotColumn, r, &p);
        if (p == rowCount) break;
        const int key = keys[pivotColumn];
        const int reference = *refs[GroupOf(key)];
        SvSet& resolved = key < 96 ? pivotL1 : pivotL2;
        resolved.Set(static_cast<std::uint16_t>(SlotOf(key)));
        // The reference counts as resolved together with the first pivot of its group, so three
        // pivots in one group give a count of four.
        if (reference >= 0) resolved.Set(static_cast<std::uint16_t>(reference));
        // Moves the pivot row up to the finished part; rows above r are no longer changed by this
        // loop.
        SwapRows(r, p);
        ++r;
    }
    while (rowCount > r) RemoveRow(rowCount - 1);

    // Size reduction: shorten the longest row against the others while a
    // Gram quotient allows it.  Every step lowers the sum of the squared
    // row lengths, so the loop ends.
    for (;;) {
        // Subtracting rows can leave a row or column empty, so both are cleared before the lengths
        // are measured again.
        RemoveZeroColumns();
        RemoveZeroRows();
        if (keyCount == 0 || rowCount == 0) {
            ClearReferencesWithoutBase();
            return;
        }
        auto gram = [this](std::uint32_t a, std::uint32_t b) {
            std::int64_t s = 0;
            for (std::uint32_t c = 0; c < keyCount; ++c) s += std::int64_t{rows[a][c]} * rows[b][c];
            return s;
        };
        std::int64_t norm[kBasisCapacity];
        std::uint32_t longest = 0;
        for (std::uint32_t i = 0; i < rowCount; ++i) {
            norm[i] = gram(i, i);
            if (norm[i] > norm[longest]) longest = i;
        }
        bool reduced = false;
        for (std::uint32_t k = 0; k < rowCount && !reduced; ++k) {
            if (k == longest || norm[k] == 0) continue;
            // The quotient is cut towards zero, so a row is used only if its product with the
            // longest row is at least its own squared length. For (3,1) against (1,0) it is 3,
            // which leaves (0,1).
            const std::int64_t q = gram(longest, k) / norm[k];
            if (q == 0) continue;
            SubtractRow(longest, k, q);
            reduced = true;
        }
        if (!reduced) return;
    }
}
