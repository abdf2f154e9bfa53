// Corrections computed directly at the model record's position, per
// satellite: from the network's correction values (N), from the bases'
// smoothed observations with the filter's fixes (S) or with the second fixing
// algorithm's (A), and the uninterpolated values of one base.

#include "vrs/vrs_base_gm.h"
#include "vrs/vrs_design.h"
#include "vrs/vrs_fix_alg2.h"
#include "vrs/vrs_options.h"

namespace {

// Cycles per metre on L1 and L2 and the L2 ionosphere factor of a satellite.
struct Carrier {
    double k1, k2, gamma;
};

bool CarrierOf(int sv, const VrsGloChannels* channels, Carrier* c)
{
    c->gamma = VrsIonoSignalFactor(sv, 1);
    return VrsCyclesPerMetre(sv, 0, channels, &c->k1) && VrsCyclesPerMetre(sv, 1, channels, &c->k2);
}

bool InUse(const VrsState& state, int base) { return state.baseBlocks[base].baseId != -1; }

// The two bands are judged apart: fixed on L1 with datum on L2 passes, fixed on L1 with a free L2
// does not.
bool FixedOrDatum(const VrsAmbiguityBlock& amb, int sv)
{
    return (amb.ambFixedL1.Contains(sv) || amb.ambDatumL1.Contains(sv)) &&
           (amb.ambFixedL2.Contains(sv) || amb.ambDatumL2.Contains(sv));
}

bool InAmbiguitySets(const VrsAmbiguityBlock& amb, int sv)
{
    return (amb.ambFixedL1.Contains(sv) || amb.ambDatumL1.Contains(sv) || amb.ambFreeL1.Contains(sv)) &&
           (amb.ambFixedL2.Contains(sv) || amb.ambDatumL2.Contains(sv) || amb.ambFreeL2.Contains(sv));
}

// Ratio of variances that CreateVRS takes as its last argument: a noise of 0.01 with a sigma of
// 0.02 gives 0.25. The sigma must not be zero.
double NoiseRatio(double noise, double sigma) { return noise * noise / (sigma * sigma); }

// Bases fixed on sv whose corrections may count as fixed data (variant N).
VrsSatSet FixedBasesN(const VrsState& state, int sv, const char sw[kVrsStateSwitchCount])
{
    VrsSatSet F;
    bool anyFailing = false;
    for (int b = 0; b < kVrsMaxBases; ++b) {
        if (!InUse(state, b)) continue;
        const bool fixed = state.correctionBlocks[b].l2Mask.Contains(sv);
        const bool active = VrsBaseActiveFor(state, b, sv);
        // Counted before the mask and switch tests below, so a base that cannot enter F still
        // counts as failing for the fixed-for-all switch.
        anyFailing = anyFailing || !fixed || !active;
        if (!state.correctionBlocks[b].l1Mask.Contains(sv)) continue;
        if ((sw[kSwitchOnlyFixedMeas] == 'Y' && !fixed) || (sw[kSwitchOnlyActiveMeas] == 'Y' && !active)) continue;
        F.Insert(b);
    }
    if (sw[kSwitchOnlyFixedForAll] == 'Y' && anyFailing) return VrsSatSet();
    // All or nothing: with bases 0 and 2 in F, an L2 ambiguity at base 2 that is neither fixed nor
    // datum empties the set instead of leaving base 0 in it.
    for (int b = 0; b < kVrsMaxBases; ++b)
        if (F.Contains(b) && !FixedOrDatum(state.filterBlocks[b].ambiguities, sv)) return VrsSatSet();
    return F;
}

// One base's four values of sv at t (codes m, carriers cycles).
struct Quad {
    double codeL1 = 0.0, codeL2 = 0.0, carrL1 = 0.0, carrL2 = 0.0;
};

// The base's smoothed values at t less its carrier terms, with the models
// removed that the switches leave out of the interpolation.
Quad BaseValues(const VrsState& state, int b, int sv, const GpsTime& t, const double carrierTerms[2],
                const Carrier& k, const char sw[kVrsStateSwitchCount])
{
    const VrsStateBaseBlock& base = state.baseBlocks[b];
    Quad q;
    q.codeL1 = Alg2SlotValue(state, b, kVrsStateCodeL1, sv, t);
    q.codeL2 = Alg2SlotValue(state, b, kVrsStateCodeL2, sv, t);
    q.carrL1 = Alg2SlotValue(state, b, kVrsStateCarrL1, sv, t) - carrierTerms[0];
    q.carrL2 = Alg2SlotValue(state, b, kVrsStateCarrL2, sv, t) - carrierTerms[1];
    // The troposphere delays codes and carriers alike, so its model leaves all four values with
    // the same sign, scaled to cycles for the carriers: 2.4 m is about 12.6 cycles on GPS L1.
    if ((base.tropoModelFlag || base.wetTropoFlag) && sw[kSwitchInterpolateTropo] == 'N') {
        const double T = base.tropoModel[sv];
        q.codeL1 -= T, q.codeL2 -= T, q.carrL1 -= k.k1 * T, q.carrL2 -= k.k2 * T;
    }
    // The ionosphere delays the code and advances the carrier, hence the opposite signs, and is
    // gamma times larger on L2. With I = 2 m on GPS, codeL1 drops by 2 m, codeL2 by about 3.29 m,
    // and carrL1 rises by about 10.5 cycles.
    if (sw[kSwitchInterpolateIono] == 'N' && base.ionoLetter != 'N') {
        const double I = VrsBaseIonoModel(base, sv);
        q.codeL1 -= I, q.codeL2 -= k.gamma * I, q.carrL1 += k.k1 * I, q.carrL2 += k.k2 * k.gamma * I;
    }
    // No gamma here, as orbit and clock errors do not depend on the frequency. The term is added,
    // opposite in sign to the troposphere.
    if (base.sbasLongTermFlag && sw[kSwitchInterpolateSbasLongTerm] == 'N') {
        const double O = base.sbasLongTerm[sv];
        q.codeL1 += O, q.codeL2 += O, q.carrL1 += k.k1 * O, q.carrL2 += k.k2 * O;
    }
    return q;
}

void RemoveCommonTerm(Quad& q, double term, const Carrier& k)
{
    q.codeL1 -= term, q.codeL2 -= term, q.carrL1 -= k.k1 * term, q.carrL2 -= k.k2 * term;
}

void Store(VrsGmCorrections& out, int sv, const Quad& q)
{
    out.codeL1[sv] = q.codeL1, out.codeL2[sv] = q.codeL2;
    out.carrierL1[sv] = q.carrL1, out.carrierL2[sv] = q.carrL2;
}

// Codes interpolated over S; carriers over F, only when a base holds fixes.
void InterpolateQuad(VrsBaseGM& model, const Quad q[kVrsMaxBases], const VrsState& state, VrsSatSet S, VrsSatSet F,
                     double a, int sv, VrsGmCorrections& out)
{
    // CreateVRS takes one value per base, so the quads are turned into four arrays. Bases that did
    // not join leave zeros there, and the sets passed along tell those from real values.
    double v[4][kVrsMaxBases] = {};
    for (int b = 0; b < kVrsMaxBases; ++b) {
        v[0][b] = q[b].codeL1, v[1][b] = q[b].codeL2;
        v[2][b] = q[b].carrL1, v[3][b] = q[b].carrL2;
    }
    out.corrected.Insert(sv);
    out.codeL1[sv] = model.CreateVRS(v[0], &state, &S, a);
    out.codeL2[sv] = model.CreateVRS(v[1], &state, &S, a);
    // Without a fixed base the satellite still gets its codes, but its carrier entries keep what
    // the callers' reset of out left there.
    if (F.Empty()) return;
    out.fromFixed.Insert(sv);
    out.carrierL1[sv] = model.CreateVRS(v[2], &state, &F, a);
    out.carrierL2[sv] = model.CreateVRS(v[3], &state, &F, a);
}

// Join rule of variant S for base b, and whether b vetoes the satellite.
struct JoinS {
    bool joins = false;
    bool vetoes = false;
};

// The filter block's ambiguity event sets are the two per-base sets that the
// switch-4 'N' rule reads.
JoinS JoinVariantS(const VrsState& state, int b, int sv, const GpsTime& t, const char sw[kVrsStateSwitchCount])
{
    JoinS j;
    if (!InUse(state, b)) return j;
    const VrsStateFilterBlock& fb = state.filterBlocks[b];
    const bool active = VrsBaseActiveFor(state, b, sv);
    const bool leaves = sw[kSwitchOnlyActiveMeas] == 'Y' && !active;
    if (sw[kSwitchNotFixed] == 'N') {
        const bool inEvents = fb.ambEventsL1.Contains(sv) && fb.ambEventsL2.Contains(sv);
        const bool unfixed = !state.correctionBlocks[b].l2Mask.Contains(sv);
        j.joins = inEvents && Alg2Tracked(state, b, sv) && !(sw[kSwitchOnlyFixedMeas] == 'Y' && unfixed) && !leaves;
        // The veto looks at neither tracking nor the correction mask: a base with events on one
        // band alone, or an inactive one under the active-only switch, blocks sv for the whole
        // network when fixed-for-all is on.
        j.vetoes = sw[kSwitchOnlyFixedForAll] == 'Y' && (!inEvents || leaves);
        return j;
    }
    // Outside the 'N' rule each smoothed slot must hold sv at t; one missing slot keeps the base
    // out. No veto is set on this path, so the other bases stay usable.
    bool tracked = true;
    for (const VrsSmoothedSlot& slot : fb.smoothed) tracked = tracked && HasSatAtEpoch(slot.time, t, sv, 0, &slot.set);
    j.joins = InAmbiguitySets(fb.ambiguities, sv) && tracked && !leaves;
    return j;
}

}  // namespace

void VrsBaseGM::CorrectionsN(const GpsTime& /*t*/, const VrsState& state, const char switches[10],
                             VrsGmCorrections& out)
{
    out = VrsGmCorrections{};
    const double aIono = NoiseRatio(state.options.vrsNoise, state.options.filterSigmaIono);
    const double aOther = NoiseRatio(state.options.vrsNoise, state.options.sigmaIono);
    for (int sv = 0; sv < kVrsSatCount; ++sv) {
        Carrier k;
        VrsSatSet S = VrsCorrectionBaseSet(state, sv, switches);
        if (S.Empty() || !CarrierOf(sv, gloChannels, &k)) continue;
        const VrsSatSet F = switches[kSwitchNotFixed] != 'Y' ? FixedBasesN(state, sv, switches) : VrsSatSet();
        const VrsBaseCorrectionValues v = VrsCorrectionValues(state, sv, S, switches);
        const double I = CreateVRS(v.iono, &state, &S, aIono);
        const double G = CreateVRS(v.tropo, &state, &S, aOther) + CreateVRS(v.orbit, &state, &S, aOther);
        out.corrected.Insert(sv);
        // The carriers are stored below even when F is empty, unlike in variants S and A, so
        // fromFixed is what tells whether they rest on fixes.
        if (!F.Empty()) out.fromFixed.Insert(sv);
        Store(out, sv, Quad{G + I, G + k.gamma * I, (G - I) * k.k1, (G - k.gamma * I) * k.k2});
    }
}

// Reduces the smoothed values of the joining bases by the filter's ambiguities, the left-out
// models and the base's common term, then interpolates what remains. Bases in F are a subset of
// those in S.
void VrsBaseGM::CorrectionsS(const GpsTime& t, const VrsState& state, const char switches[10],
                             VrsGmCorrections& out)
{
    out = VrsGmCorrections{};
    double common[kVrsMaxBases];
    EstimateBaseCommonTerms(t, common, state);
    const double a = NoiseRatio(state.options.vrsNoise, state.options.sigmaIono);
    for (int sv = 0; sv < kVrsSatCount; ++sv) {
        Carrier k;
        if (!CarrierOf(sv, gloChannels, &k)) continue;
        VrsSatSet S, F;
        bool vetoed = false;
        Quad q[kVrsMaxBases];
        for (int b = 0; b < kVrsMaxBases; ++b) {
            const JoinS j = JoinVariantS(state, b, sv, t, switches);
            // Taken before the join test, since a base that does not join may still veto the
            // satellite.
            vetoed = vetoed || j.vetoes;
            if (!j.joins) continue;
            S.Insert(b);
            const VrsAmbiguityBlock& amb = state.filterBlocks[b].ambiguities;
            if (FixedOrDatum(amb, sv)) F.Insert(b);
            // The filter's ambiguity values are the carrier terms that go
            // with its fixed sets.
            const double terms[2] = {amb.ambL1[sv], amb.ambL2[sv]};
            q[b] = BaseValues(state, b, sv, t, terms, k, switches);
            RemoveCommonTerm(q[b], common[b], k);
        }
        if (S.Empty() || vetoed) continue;
        InterpolateQuad(*this, q, state, S, F, a, sv, out);
    }
}

// Follows the path of CorrectionsS with a plainer join rule: a base in use that tracks sv enters
// S, there is no veto, and the switches act through BaseValues alone.
void VrsBaseGM::CorrectionsA(const GpsTime& t, const VrsState& state, const char switches[10],
                             VrsGmCorrections& out)
{
    out = VrsGmCorrections{};
    double common[kVrsMaxBases];
    EstimateBaseCommonTerms(t, common, state);
    const double a = state.options.sigmaIono * state.options.sigmaIono;
    for (int sv = 0; sv < kVrsSatCount; ++sv) {
        Carrier k;
        if (!CarrierOf(sv, gloChannels, &k)) continue;
        VrsSatSet S, F;
        Quad q[kVrsMaxBases];
        for (int b = 0; b < kVrsMaxBases; ++b) {
            if (!InUse(state, b) || !Alg2Tracked(state, b, sv)) continue;
            S.Insert(b);
            const VrsStateFilterBlock& fb = state.filterBlocks[b];
            // Both bands must be in the algorithm's sets and both flags set; otherwise the base
            // supports the codes but not the carriers.
            if (fb.alg2SetL1.Contains(sv) && fb.alg2SetL2.Contains(sv) && fb.alg2BaseFlags[0] && fb.alg2BaseFlags[1])
                F.Insert(b);
            // The algorithm's integers and its per-base carrier offsets
            // (alg2Terms 1 and 2, cycles) go with its fixed sets.
            const double terms[2] = {fb.alg2OffsetL1[sv] + fb.alg2Terms[1], fb.alg2OffsetL2[sv] + fb.alg2Terms[2]};
            q[b] = BaseValues(state, b, sv, t, terms, k, switches);
            RemoveCommonTerm(q[b], common[b], k);
        }
        if (S.Empty()) continue;
        InterpolateQuad(*this, q, state, S, F, a, sv, out);
    }
}

// Neither interpolates nor removes a common term, so the values still contain whatever is common
// to the base's satellites. An invalid row returns freshly reset corrections.
void VrsBaseGM::CorrectionsForBase(const GpsTime& t, const VrsState& state, const char switches[10], int row,
                                   VrsGmCorrections& out)
{
    out = VrsGmCorrections{};
    if (!VrsValidBase(row)) return;
    const VrsAmbiguityBlock& amb = state.filterBlocks[row].ambiguities;
    for (int sv = 0; sv < kVrsSatCount; ++sv) {
        Carrier k;
        // A free ambiguity is enough here, provided both bands have one of the three kinds and the
        // base tracks sv.
        if (!InAmbiguitySets(amb, sv) || !Alg2Tracked(state, row, sv) || !CarrierOf(sv, gloChannels, &k)) continue;
        const double terms[2] = {amb.ambL1[sv], amb.ambL2[sv]};
        Store(out, sv, BaseValues(state, row, sv, t, terms, k, switches));
        out.corrected.Insert(sv);
        out.fromFixed.Insert(sv);
    }
}
