// The second fixing algorithm's per-base carrier offsets: what is left of a
// base's fixed carriers once its common term and integers are removed,
// relative to the reference base.

#include "foundation/constants.h"
#include "vrs/vrs_fix_alg2.h"

namespace {

const VrsSatSet kGpsSats(0xFFFFFFFFu, 0u);

struct BandTerms {
    int slot;
    double lambda;
    const double (*fixedValue)[kVrsSatCount];
};

// Mean over F of the base's carrier less its common term and integers, less
// the same of the reference base (cycles).
double MeanCarrierTerm(const VrsState& st, const BandTerms& band, const double common[kVrsMaxBases], const VrsSatSet& F,
                       int b, int ref)
{
    auto term = [&](int base, int s) {
        return Alg2SlotValue(st, base, band.slot, s, st.time) - common[base] / band.lambda - band.fixedValue[base][s];
    };
    double sum = 0.0;
    for (int s = 0; s < kAlg2GpsSats; ++s)
        if (F.Contains(s)) sum += term(b, s) - term(ref, s);
    return sum / F.Count();
}

// The base with the most satellites fixed on L1, among the bases already
// holding offsets when there are any (the first on ties); -1 when it has
// fewer than two.
int ReferenceBase(const VrsSatSet fixedL1[kVrsMaxBases], const VrsSatSet& baseFixedL1)
{
    int ref = -1;
    int most = 0;
    for (int b = 0; b < kVrsMaxBases; ++b) {
        if (!baseFixedL1.Empty() && !baseFixedL1.Contains(b)) continue;
        const int n = fixedL1[b].Count();
        if (n > most) ref = b, most = n;
    }
    return most >= 2 ? ref : -1;
}

}  // namespace

void VrsFixAlg2::UpdateBaseOffsets(const VrsState& st)
{
    double common[kVrsMaxBases];
    EstimateBaseCommonTerms(st.time, common, st);
    const int ref = ReferenceBase(alg2FixedL1, baseFixedL1);
    if (ref < 0) return;

    const BandTerms l1{kVrsStateCarrL1, gnss::kLambdaL1, alg2FixedValueL1};
    const BandTerms l2{kVrsStateCarrL2, gnss::kLambdaL2, alg2FixedValueL2};
    VrsSatSet D;  // bit b: base b
    double e1[kVrsMaxBases] = {};
    double e2[kVrsMaxBases] = {};
    for (int b = 0; b < kVrsMaxBases; ++b) {
        const VrsSatSet F = VrsSatSetBoth(VrsSatSetBoth(alg2FixedL1[b], alg2FixedL1[ref]), kGpsSats);
        if (F.Count() < 2) continue;
        D.Insert(b);
        e1[b] = MeanCarrierTerm(st, l1, common, F, b, ref);
        e2[b] = MeanCarrierTerm(st, l2, common, F, b, ref);
    }
    // A reference that already held offsets keeps them, and the others follow it.
    const bool keep = baseFixedL1.Contains(ref) && baseFixedL2.Contains(ref);
    const double m1 = keep ? e1[ref] - offsetL1[ref] : 0.0;
    const double m2 = keep ? e2[ref] - offsetL2[ref] : 0.0;
    baseFixedL1 |= D;
    baseFixedL2 |= D;
    for (int b = 0; b < kVrsMaxBases; ++b) {
        offsetL1[b] = D.Contains(b) ? e1[b] - m1 : 0.0;
        offsetL2[b] = D.Contains(b) ? e2[b] - m2 : 0.0;
        commonTerm[b] = common[b];
    }
}

void VrsFixAlg2::PublishInto(VrsState& st) const
{
    for (int b = 0; b < kVrsMaxBases; ++b) {
        VrsStateFilterBlock& block = st.filterBlocks[b];
        block.alg2SetL1 = alg2FixedL1[b];
        block.alg2SetL2 = alg2FixedL2[b];
        for (int s = 0; s < kVrsSatCount; ++s) {
            block.alg2OffsetL1[s] = alg2FixedL1[b].Contains(s) ? alg2FixedValueL1[b][s] : 0.0;
            block.alg2OffsetL2[s] = alg2FixedL2[b].Contains(s) ? alg2FixedValueL2[b][s] : 0.0;
        }
        block.alg2Terms[0] = commonTerm[b];
        block.alg2Terms[1] = offsetL1[b];
        block.alg2Terms[2] = offsetL2[b];
        block.alg2BaseFlags[0] = baseFixedL1.Contains(b);
        block.alg2BaseFlags[1] = baseFixedL2.Contains(b);
    }
}
