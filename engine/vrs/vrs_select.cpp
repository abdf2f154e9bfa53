#include "vrs/vrs_select.h"

#include <cmath>
#include <cstddef>

namespace {

// 1/32766: a draw of 32767 lands just beyond the total and reaches no item.
constexpr double kDrawScale = 3.051944088384301e-05;
constexpr double kPickFloor = 0.001;
constexpr double kFixedBonus = 1.5;
constexpr double kSameHalfBoost = 4.0;

// A satellite or a base with the ambiguities it brings.
struct PickItem {
    double weight = 0.0;
    int count = 0;
};

template <std::size_t N>
using PickItems = std::array<PickItem, N>;

// Draws items with probability proportional to their weight until `limit`
// ambiguities are picked; the first two picks are always taken.  A picked
// item's weight becomes 0.0.  afterFirst(items, index, total) may reweigh the
// rest once and returns the new total.  Returns the ambiguities picked.
template <std::size_t N, class AfterFirst>
int WeightedPick(PickItems<N>& items, int limit, LcgRandom& rng, AfterFirst afterFirst)
{
    double total = 0.0;
    for (const PickItem& item : items) total += item.weight;
    int picked = 0, picks = 0;
    while ((picked < limit || picks < 2) && total >= kPickFloor) {
        const double threshold = rng.Next() * total * kDrawScale;
        double running = kPickFloor;
        std::size_t i = 0;
        for (; i < N; ++i) {
            if (items[i].weight == 0.0) continue;
            running += items[i].weight;
            if (threshold <= running) break;
        }
        if (i == N) break;
        if (picks > 1 && picked + items[i].count > limit) break;
        total -= items[i].weight;
        picked += items[i].count;
        items[i].weight = 0.0;
        if (++picks == 1) total = afterFirst(items, i, total);
    }
    return picked;
}

const VrsSatSet kAllSats(0xFFFFFFFFu, 0xFFFFFFFFu);

void MaskBase(VrsFixMasks& l1, VrsFixMasks& l2, int base)
{
    l1[base] = kAllSats;
    l2[base] = kAllSats;
}

void MaskAll(VrsFixMasks& l1, VrsFixMasks& l2)
{
    for (int b = 0; b < kVrsMaxBases; ++b) MaskBase(l1, l2, b);
}

// Satellites of a base with both float states and in neither mask.
VrsSatSet Eligible(const VrsStateSpace& space, const VrsFixMasks& l1, const VrsFixMasks& l2, int base)
{
    const VrsSatSet both = VrsSatSetBoth(space.n1Sets[base], space.n2Sets[base]);
    return VrsSatSetMinus(both, VrsSatSetUnion(l1[base], l2[base]));
}

bool HasFixedInHalf(const VrsSatSet& fixed, int half) { return half == kVrsHalfGps ? fixed.lo != 0 : fixed.hi != 0; }

void SelectSatellites(const VrsStateSpace& space, VrsFixMasks& l1, VrsFixMasks& l2, const double satWeight[],
                      int limit, LcgRandom& rng)
{
    PickItems<kVrsSatCount> sats{};
    for (int b = 0; b < kVrsMaxBases; ++b) {
        const VrsSatSet eligible = Eligible(space, l1, l2, b);
        for (int s = 0; s < kVrsSatCount; ++s) {
            if (!eligible.Contains(s)) continue;
            const double factor = space.TotalFixedL1()[s] > 0 ? kFixedBonus : 1.0;
            sats[s].weight += factor * satWeight[s];
            sats[s].count += 1;
        }
    }
    // Staying within one constellation keeps the double differences free of
    // inter-system biases.
    const auto boostHalf = [](PickItems<kVrsSatCount>& items, std::size_t first, double total) {
        for (std::size_t s = 0; s < items.size(); ++s) {
            if (VrsHalfOf(static_cast<int>(s)) != VrsHalfOf(static_cast<int>(first))) continue;
            total += (kSameHalfBoost - 1.0) * items[s].weight;
            items[s].weight *= kSameHalfBoost;
        }
        return total;
    };
    if (WeightedPick(sats, limit, rng, boostHalf) == 0) return MaskAll(l1, l2);
    for (int s = 0; s < kVrsSatCount; ++s) {
        if (sats[s].weight <= 0.0) continue;
        for (int b = 0; b < kVrsMaxBases; ++b) {
            l1[b].Insert(s);
            l2[b].Insert(s);
        }
    }
}

bool IsAbsent(const Xyz& p) { return p.x == 0.0 && p.y == 0.0 && p.z == 0.0; }

void SelectBases(const VrsStateSpace& space, VrsFixMasks& l1, VrsFixMasks& l2, const Xyz baseXyz[], int limit,
                 LcgRandom& rng)
{
    Xyz mean;
    int present = 0;
    for (int b = 0; b < kVrsMaxBases; ++b) {
        if (IsAbsent(baseXyz[b])) {
            MaskBase(l1, l2, b);
            continue;
        }
        mean += baseXyz[b];
        ++present;
    }
    if (present == 0) return;
    mean *= 1.0 / present;
    PickItems<kVrsMaxBases> bases{};
    for (int b = 0; b < kVrsMaxBases; ++b) {
        const double f = VrsBaseDistanceFactor(Norm(baseXyz[b] - mean));
        const VrsSatSet eligible = Eligible(space, l1, l2, b);
        for (int s = 0; s < kVrsSatCount; ++s) {
            if (!eligible.Contains(s)) continue;
            const double factor = HasFixedInHalf(space.fixedL1[b], VrsHalfOf(s)) ? kFixedBonus : 1.0;
            bases[b].weight += factor * f;
            bases[b].count += 1;
        }
    }
    const auto keep = [](PickItems<kVrsMaxBases>&, std::size_t, double total) { return total; };
    if (WeightedPick(bases, limit, rng, keep) == 0) return MaskAll(l1, l2);
    for (int b = 0; b < kVrsMaxBases; ++b)
        if (bases[b].weight > 0.0) MaskBase(l1, l2, b);
}

}  // namespace

double VrsBaseDistanceFactor(double d)
{
    if (d < 10.0) return 2.0;
    if (d < 30.0) return 2.0 - (d - 10.0) * 0.05;
    return 1.0;
}

void SelectAmbiguitiesToFix(const VrsStateSpace& space, VrsFixMasks& fixMaskL1, VrsFixMasks& fixMaskL2,
                            const double satWeight[kVrsSatCount], const Xyz baseXyz[kVrsMaxBases], int limit,
                            char letter, LcgRandom& rng)
{
    if (letter == 'B') SelectBases(space, fixMaskL1, fixMaskL2, baseXyz, limit, rng);
    else SelectSatellites(space, fixMaskL1, fixMaskL2, satWeight, limit, rng);
}
