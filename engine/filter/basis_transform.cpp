// The integer transform that turns the fixed rows of an ambiguity basis
// into single transformed ambiguities of the next search.

#include <algorithm>
#include <cstdlib>
#include <numeric>
#include <utility>

#include "filter/ambiguity_basis.h"
#include "filter/trace_log.h"
#include "filter/z_transform.h"

namespace {

constexpr int kOrder = kMaxSearchAmbiguities;
using Square = std::int64_t[kOrder][kOrder];

// Exact inverse of a unimodular integer matrix by Euclidean row reduction;
// false when the matrix is not unimodular.
bool InvertUnimodular(int k, const Square& w, Square& inv) {
    Square a;
    for (int i = 0; i < k; ++i)
        for (int j = 0; j < k; ++j) {
            a[i][j] = w[i][j];
            inv[i][j] = i == j;
        }
    auto subtract = [&](int target, int source, std::int64_t q) {
        for (int c = 0; c < k; ++c) {
            a[target][c] -= q * a[source][c];
            inv[target][c] -= q * inv[source][c];
        }
    };
    for (int j = 0; j < k; ++j) {
        int p = -1;
        for (;;) {
            p = -1;
            for (int i = j; i < k; ++i)
                if (a[i][j] != 0 && (p < 0 || std::llabs(a[i][j]) < std::llabs(a[p][j]))) p = i;
            if (p < 0) return false;
            bool others = false;
            for (int i = j; i < k; ++i) {
                if (i == p || a[i][j] == 0) continue;
                subtract(i, p, a[i][j] / a[p][j]);
                others = others || a[i][j] != 0;
            }
            if (!others) break;
        }
        for (int c = 0; c < k; ++c) {
            std::swap(a[p][c], a[j][c]);
            std::swap(inv[p][c], inv[j][c]);
        }
        if (a[j][j] == -1)
            for (int c = 0; c < k; ++c) {
                a[j][c] = -a[j][c];
                inv[j][c] = -inv[j][c];
            }
        if (a[j][j] != 1) return false;
        for (int i = 0; i < k; ++i)
            if (i != j && a[i][j] != 0) subtract(i, j, a[i][j]);
    }
    return true;
}

struct Scratch {
    Square u;
    Square w;
    Square winv;
    Square oldZ;
    Square oldZinv;
};

// The columns S of one row, whose coefficients aS have the Bézout
// combination v that gives 1, and the row's other float columns.
struct RowSplit {
    int k = 0;
    std::uint32_t columnOf[kOrder];
    std::int64_t aS[kOrder];
    std::int64_t v[kOrder];
    bool inS[kBasisCapacity] = {};
    std::uint32_t restColumn[kBasisCapacity];
    std::int64_t restCoef[kBasisCapacity];
    int restCount = 0;
};

// Divides the row by the common factor of its float columns and makes the
// pivot (the smallest of them) positive; keyCount for a row without a float
// column.
std::uint32_t NormalizeRow(std::int32_t* row, double* value, std::uint32_t keyCount, const int* floatIndex) {
    std::uint32_t pivot = keyCount;
    std::int64_t g = 0;
    for (std::uint32_t c = 0; c < keyCount; ++c) {
        if (floatIndex[c] < 0 || row[c] == 0) continue;
        const std::int64_t a = std::llabs(std::int64_t{row[c]});
        g = std::gcd(g, a);
        if (pivot == keyCount || a < std::llabs(std::int64_t{row[pivot]})) pivot = c;
    }
    if (pivot == keyCount) return pivot;
    if (g > 1) {
        for (std::uint32_t c = 0; c < keyCount; ++c) row[c] = static_cast<std::int32_t>(row[c] / g);
        *value /= static_cast<double>(g);
    }
    if (row[pivot] < 0) {
        for (std::uint32_t c = 0; c < keyCount; ++c) row[c] = -row[c];
        *value = -*value;
    }
    return pivot;
}

// Descent from the pivot: collects columns until their Bézout combination
// gives 1; false for a row that is not primitive.
bool SplitRow(const std::int32_t* row, std::uint32_t keyCount, const int* floatIndex, std::uint32_t pivot,
              RowSplit& split) {
    int k = 1;
    split.columnOf[0] = pivot;
    split.aS[0] = row[pivot];
    split.v[0] = 1;
    split.inS[pivot] = true;
    int d = row[pivot];
    while (d > 1) {
        std::uint32_t next = keyCount;
        int best = d, bx = 0, by = 0;
        for (std::uint32_t c = 0; c < keyCount; ++c) {
            if (floatIndex[c] < 0 || row[c] == 0 || split.inS[c]) continue;
            int x = 0, y = 0;
            const int gc = ExtendedGcd(d, std::abs(row[c]), &x, &y);
            if (gc >= 1 && gc < best) {
                best = gc;
                next = c;
                bx = x;
                by = y;
            }
        }
        if (next == keyCount) break;
        for (int i = 0; i < k; ++i) split.v[i] *= bx;
        split.v[k] = row[next] < 0 ? -by : by;
        split.aS[k] = row[next];
        split.columnOf[k] = next;
        split.inS[next] = true;
        ++k;
        d = best;
    }
    split.k = k;
    if (d != 1) return false;
    for (std::uint32_t c = 0; c < keyCount; ++c)
        if (floatIndex[c] >= 0 && row[c] != 0 && !split.inS[c]) {
            split.restColumn[split.restCount] = c;
            split.restCoef[split.restCount++] = row[c];
        }
    return true;
}

// Unimodular completion: U·v ends as ±1 at p, so the other rows of U are
// orthogonal to v and complete aS to a unimodular W (s.w, inverse s.winv).
// Uses up split.v; false when the completion is not unimodular.
bool CompleteUnimodular(RowSplit& split, Scratch& s) {
    const int k = split.k;
    std::int64_t* v = split.v;
    for (int i = 0; i < k; ++i)
        for (int j = 0; j < k; ++j) s.u[i][j] = i == j;
    int p = 0;
    for (bool remainder = true; remainder;) {
        p = -1;
        for (int i = 0; i < k; ++i)
            if (v[i] != 0 && (p < 0 || std::llabs(v[i]) < std::llabs(v[p]))) p = i;
        remainder = false;
        for (int i = 0; i < k; ++i) {
            if (i == p || v[i] == 0) continue;
            const std::int64_t q = v[i] / v[p];
            for (int j = 0; j < k; ++j) s.u[i][j] -= q * s.u[p][j];
            v[i] -= q * v[p];
            remainder = remainder || v[i] != 0;
        }
    }
    for (int j = 0; j < k; ++j) s.w[0][j] = split.aS[j];
    for (int i = 0, out = 1; i < k - 1; ++i, ++out) {
        const int from = i == p ? k - 1 : i;
        for (int j = 0; j < k; ++j) s.w[out][j] = s.u[from][j];
    }
    return InvertUnimodular(k, s.w, s.winv);
}

// Zinv ← E·Zinv and Z ← E⁻ᵀ·Z, both from the old rows; S holds the float
// indices of the row's columns S.
void ApplyRowTransform(ZTransform* zt, int m, const int* S, const RowSplit& split, const int* floatIndex,
                       Scratch& s) {
    const int k = split.k;
    for (int i = 0; i < k; ++i)
        for (int c = 0; c < m; ++c) {
            s.oldZ[i][c] = zt->Z[S[i]][c];
            s.oldZinv[i][c] = zt->Zinv[S[i]][c];
        }
    for (int c = 0; c < m; ++c) {
        std::int64_t lead = 0;  // Σi W⁻¹[i][0]·old row S_i of Z
        for (int i = 0; i < k; ++i) lead += s.winv[i][0] * s.oldZ[i][c];
        for (int i = 0; i < k; ++i) {
            std::int64_t zi = 0, zinv = 0;
            for (int l = 0; l < k; ++l) {
                zi += s.winv[l][i] * s.oldZ[l][c];
                zinv += s.w[i][l] * s.oldZinv[l][c];
            }
            if (i == 0)
                for (int j = 0; j < split.restCount; ++j)
                    zinv += split.restCoef[j] * zt->Zinv[floatIndex[split.restColumn[j]]][c];
            zt->Z[S[i]][c] = static_cast<std::int32_t>(zi);
            zt->Zinv[S[i]][c] = static_cast<std::int32_t>(zinv);
        }
        for (int j = 0; j < split.restCount; ++j) {
            std::int32_t& z = zt->Z[floatIndex[split.restColumn[j]]][c];
            z = static_cast<std::int32_t>(z - split.restCoef[j] * lead);
        }
    }
}

// Carries every row from r on into the new coordinates, then clears the
// pivot column of the rows after r.
void CarryRows(AmbiguityBasis& basis, std::uint32_t r, std::uint32_t pivot, const RowSplit& split, const Scratch& s) {
    const int k = split.k;
    for (std::uint32_t i = r; i < basis.rowCount; ++i) {
        std::int32_t* row = basis.rows[i];
        std::int64_t b[kOrder];
        for (int l = 0; l < k; ++l) {
            b[l] = 0;
            for (int j = 0; j < k; ++j) b[l] += row[split.columnOf[j]] * s.winv[j][l];
        }
        for (int l = 0; l < k; ++l) row[split.columnOf[l]] = static_cast<std::int32_t>(b[l]);
        for (int j = 0; j < split.restCount; ++j) {
            std::int32_t& c = row[split.restColumn[j]];
            c = static_cast<std::int32_t>(c - split.restCoef[j] * b[0]);
        }
    }
    for (std::uint32_t i = r + 1; i < basis.rowCount; ++i) {
        const std::int64_t a = basis.rows[i][pivot];
        if (a == 0) continue;
        for (std::uint32_t c = 0; c < basis.keyCount; ++c)
            basis.rows[i][c] = static_cast<std::int32_t>(basis.rows[i][c] - a * basis.rows[r][c]);
        basis.values[i] -= static_cast<double>(a) * basis.values[r];
    }
}

// Moves each fixed combination to its place at the end (or the start).
void PlaceCombinations(AmbiguityBasis& basis, int* recorded, ZTransform* zt, int m, bool withReferences) {
    const std::uint32_t rowCount = basis.rowCount;
    for (std::uint32_t r = 0; r < rowCount; ++r) {
        const int t = withReferences ? m - 1 - static_cast<int>(r) : static_cast<int>(r);
        std::uint32_t holder = rowCount;
        for (std::uint32_t c = 0; c < rowCount; ++c)
            if (recorded[c] == t) holder = c;
        if (holder < rowCount) {
            std::swap(recorded[holder], recorded[r]);
            std::swap(basis.values[holder], basis.values[r]);
        } else {
            std::swap_ranges(zt->Z[recorded[r]], zt->Z[recorded[r]] + m, zt->Z[t]);
            std::swap_ranges(zt->Zinv[recorded[r]], zt->Zinv[recorded[r]] + m, zt->Zinv[t]);
            recorded[r] = t;
        }
    }
}

}  // namespace

void AmbiguityBasis::BuildZTransform(const SvSet* l1, const SvSet* l2, ZTransform* zt, bool withReferences) {
    Normalize();
    auto refuse = [zt](const char* why) {
        zt->n = 0;
        zt->rowBytes = 0;
        TraceLog(why);
    };
    const int count1 = l1->Count();
    const int m = count1 + l2->Count();
    if (m > kOrder) return refuse("\n[integer transform not built: more than 54 float ambiguities]");

    // Float index of each column; -1 for the reference keys, which take no
    // part in the transform.
    int floatIndex[kBasisCapacity];
    for (std::uint32_t c = 0; c < keyCount; ++c) {
        const int key = keys[c];
        if (IsReferenceKey(key)) {
            floatIndex[c] = -1;
            continue;
        }
        const int i = key < 96 ? l1->IndexOf(static_cast<std::uint16_t>(key))
                               : l2->IndexOf(static_cast<std::uint16_t>(key - 96));
        if (i < 0) return refuse("\n[integer transform not built: basis key without a float ambiguity]");
        floatIndex[c] = key < 96 ? i : count1 + i;
    }
    if (rowCount > static_cast<std::uint32_t>(m))
        return refuse("\n[integer transform not built: more rows than float ambiguities]");

    zt->n = static_cast<std::uint16_t>(m);
    zt->rowBytes = static_cast<std::uint16_t>(m * sizeof(std::int32_t));
    zt->SetIdentity();

    Scratch s;
    int recorded[kBasisCapacity];
    for (std::uint32_t r = 0; r < rowCount; ++r) {
        const std::uint32_t pivot = NormalizeRow(rows[r], &values[r], keyCount, floatIndex);
        if (pivot == keyCount) return refuse("\n[integer transform not built: row without a float ambiguity]");
        RowSplit split;
        if (!SplitRow(rows[r], keyCount, floatIndex, pivot, split))
            return refuse("\n[integer transform not built: row not primitive]");
        if (!CompleteUnimodular(split, s))
            return refuse("\n[integer transform not built: completion not unimodular]");
        int S[kOrder];
        for (int i = 0; i < split.k; ++i) S[i] = floatIndex[split.columnOf[i]];
        ApplyRowTransform(zt, m, S, split, floatIndex, s);
        CarryRows(*this, r, pivot, split, s);
        recorded[r] = S[0];
    }
    PlaceCombinations(*this, recorded, zt, m, withReferences);
}
