#include "vrs/vrs_search.h"

#include <cmath>

#include "foundation/ratio_table.h"

namespace {

constexpr double kShrinkFloor = 1e-9;
constexpr double kInt32Limit = 2147483647.0;

bool FitsInt32(double v) { return std::fabs(v) <= kInt32Limit; }

// Slot 0 first, then the others from the back; a later slot wins only when
// strictly worse.
VrsCandidate* WorstSlot(VrsCandidateList* list) {
    unsigned worst = 0;
    for (unsigned s = list->count - 1; s >= 1; --s)
        if (list->items[s].norm > list->items[worst].norm) worst = s;
    return &list->items[worst];
}

// The whole path shares the cut: every level's remaining bound drops with it.
void ShrinkBounds(VrsSearchLevels& lv, unsigned n, double g) {
    if (!(g > kShrinkFloor)) return;
    const double cut = lv.bound[n - 1] - g;
    lv.bound[n - 1] = g;
    for (unsigned k = 0; k + 1 < n; ++k) lv.bound[k] -= cut;
}

}  // namespace

double NormRatio(double second, double best)
{
    if (best > 0.0 && second / best < kVrsMaxRatio) return second / best;
    return best == 0.0 && second == 0.0 ? 1.0 : kVrsMaxRatio;
}

double RatioCriticalValue(unsigned n, unsigned level) {
    unsigned row = n - 1u, col = level - 1u;
    if (row >= 16) row = 15;
    if (col >= 4) col = 3;
    return static_cast<double>(kRatioCriticalTable[row][col]);
}

bool VrsListUsable(const VrsCandidateList* list) {
    return list && list->items && list->capacity >= 2 && list->n >= 1 && list->n <= kVrsMaxAmbiguities;
}

void VrsResetList(VrsCandidateList* list) {
    list->count = 0;
    list->current = list->items;
    list->bestIndex = -1;
}

void VrsEnterLevel(VrsSearchLevels& lv, unsigned j, double cond) {
    lv.cond[j] = cond;
    lv.z[j] = std::floor(cond + 0.5);
    lv.step[j] = cond <= lv.z[j] ? -1.0 : 1.0;
}

// Zig-zag around the rounded value: +1, −2, +3, −4, … from the first step.
void VrsNextValue(VrsSearchLevels& lv, unsigned j) {
    lv.z[j] += lv.step[j];
    lv.step[j] = lv.step[j] <= 0.0 ? 1.0 - lv.step[j] : -1.0 - lv.step[j];
}

bool VrsStoreCandidate(VrsCandidateList* list, VrsSearchLevels& lv) {
    const unsigned n = list->n;
    double norm = 0.0;
    for (unsigned k = n; k-- > 0;) norm += lv.term[k];
    if (!std::isfinite(norm)) return false;
    for (unsigned k = 0; k < n; ++k)
        if (!FitsInt32(lv.z[k])) return false;
    // Below the shrink floor the bound stays open and worse paths arrive:
    // they must not push out a kept candidate.
    if (list->count == list->capacity && norm > list->current->norm) return true;
    if (list->count < list->capacity) list->current = &list->items[list->count++];
    VrsCandidate& slot = *list->current;
    for (unsigned k = 0; k < n; ++k) slot.z[k] = static_cast<std::int32_t>(lv.z[k]);
    slot.norm = norm;
    if (list->count == list->capacity) {
        list->current = WorstSlot(list);
        ShrinkBounds(lv, n, list->current->norm);
    }
    return true;
}

double VrsFinishSearch(VrsCandidateList* list) {
    if (list->count < 2) return 0.0;
    const VrsCandidate* items = list->items;
    unsigned best = 0;
    for (unsigned s = 1; s < list->count; ++s)
        if (items[s].norm < items[best].norm) best = s;
    unsigned second = best == 0 ? 1 : 0;
    for (unsigned s = second + 1; s < list->count; ++s)
        if (s != best && items[s].norm < items[second].norm) second = s;
    list->bestIndex = static_cast<int>(best);
    return NormRatio(items[second].norm, items[best].norm);
}

void VrsSubtractIntegerRow(double* z, unsigned m, unsigned k, unsigned j, double mu) {
    for (unsigned c = 0; c < m; ++c) z[k * m + c] -= mu * z[j * m + c];
}

void VrsSwapIntegerRows(double* z, unsigned m, unsigned a, unsigned b) {
    for (unsigned c = 0; c < m; ++c) std::swap(z[a * m + c], z[b * m + c]);
}

bool CandidateToUnreduced(const double* z, const std::int32_t* c, unsigned m, std::int32_t* out) {
    for (unsigned i = 0; i < m; ++i) {
        double v = 0.0;
        for (unsigned j = 0; j < m; ++j) v += z[j * m + i] * c[j];
        if (!FitsInt32(v)) return false;
        out[i] = static_cast<std::int32_t>(v);
    }
    return true;
}
