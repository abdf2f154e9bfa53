// Re-use of the ambiguity structure: the integers an earlier pass resolved
// per satellite, band and time span are imposed on a copy of the filter
// state epoch by epoch.

#include <cmath>

#include "filter/ambiguity_groups.h"
#include "filter/arena_matrix.h"
#include "filter/kf_state.h"
#include "filter/sv_set.h"
#include "rtk/pass_records.h"
#include "rtk/rtk_data_manager.h"

using namespace ambiguity;

namespace {

// The single segment status that may be imposed on the state. It has the same value as
// kAnchoredFixed, which the structure pass gives to integers tied to a reference.
constexpr int kFixedStatus = 1;
// Values of a segment's useMark. kApplied means its satellite was fixed after an earlier
// successful call, and kToApplyAgain means a changed restart count has cancelled that.
constexpr int kApplied = 2;
constexpr int kToApplyAgain = 1;
// GPS L2 values enter the state in L1 cycles.
constexpr double kGpsL2ToL1 = 154.0 / 120.0;
// With more than this many independent fixed ambiguities on a frequency the
// state is tight enough to demand a hundredth of the tolerance.
constexpr int kTightenAbove = 3;
constexpr double kTightFactor = 0.01;


}  // namespace

// Linear search that returns the first segment covering the time, or -1. Both ends are inclusive,
// so at a moment shared by two touching segments the lower index wins. The index holds until the
// list is erased from or reordered.
int RtkDataManager::FindAsSegment(const AsKey& key) const
{
    for (std::size_t i = 0; i < asSegments.size(); ++i) {
        const AsSegment& seg = asSegments[i];
        if (seg.slot == key.slot && seg.band == key.band && !(seg.start > key.t) && !(seg.end < key.t))
            return static_cast<int>(i);
    }
    return -1;
}

// Looks up the segment of each float ambiguity, picks one reference per group, computes the value
// every other ambiguity should have relative to it, and passes targets, preferred and excluded
// sets to HoldAmbiguities. Returns false for a null state or when the hold fails. The state's
// basis may already have been changed by then, so a caller that needs the old state must pass a
// copy.
bool RtkDataManager::UseAmbiguityStructure(EpochSolution* status, KfState* state, int mode, const SvSet* keepL1,
                                           const SvSet* keepL2, double sigma, double tolerance, bool onlyNew,
                                           bool copyCounts)
{
    (void)status;
    if (!state) return false;
    KfState& s = *state;
    const SvSet none{};
    const SvSet* keep[2] = {keepL1 ? keepL1 : &none, keepL2 ? keepL2 : &none};

    s.SyncBasisRefs();
    s.basis.Normalize();
    s.basis.dirty = 0;
    for (int g = 0; g < kGroupCount; ++g) {
        asReference[g] = -1;
        asReferenceIndex[g] = -1;
    }

    // The segment of each float ambiguity at this epoch.
    auto segmentOf = [this](int key) -> AsSegment* {
        // The cached index can be -1 or lie past the end of a list that has since shrunk, so both
        // cases come back as null and each use has to allow for it.
        const int i = asSegmentIndex[static_cast<std::size_t>(key)];
        return i >= 0 && i < static_cast<int>(asSegments.size()) ? &asSegments[static_cast<std::size_t>(i)] : nullptr;
    };
    SvSet fixedSegment[2] = {};
    SvSet applied[2] = {};
    for (int f = 0; f < 2; ++f) {
        const std::uint8_t* slots = f ? s.n2Slots : s.n1Slots;
        const int count = f ? s.n2Count : s.n1Count;
        const SvSet& floats = f ? s.n2Set : s.n1Set;
        for (int p = 0; p < count; ++p) {
            const int slot = slots[p];
            if (slot >= kSlots || !floats.Test(U16(slot))) continue;
            const int key = slot + kSlots * f;
            // The cached segment is kept while it still covers the epoch, and the list is searched
            // again only when it does not. The slot and band are compared too, because an index
            // may refer to another satellite's segment once the list has changed.
            const AsSegment* current = segmentOf(key);
            if (!current || current->slot != slot || current->band != f || current->end < epochTime ||
                current->start > epochTime)
                asSegmentIndex[static_cast<std::size_t>(key)] = FindAsSegment({slot, f, epochTime});
            AsSegment* seg = segmentOf(key);
            if (!seg || seg->status != kFixedStatus) continue;
            const std::uint8_t restarts = asRestartCounts[f] ? asRestartCounts[f][slot] : 0;
            // A restart count that differs from the stored copy means the ambiguity began anew, so
            // an applied segment must count as not applied and onlyNew will not skip it. In mode 2
            // the L1 copy is not refreshed, so a later call sees the same difference again.
            if (asRestartCopy[f][slot] != restarts) {
                if (seg->useMark == kApplied) seg->useMark = kToApplyAgain;
                if (copyCounts && (f == 1 || mode != 2)) asRestartCopy[f][slot] = restarts;
            }
            fixedSegment[f].Set(U16(slot));
            if (seg->useMark == kApplied && !keep[f]->Test(U16(slot))) applied[f].Set(U16(slot));
        }
    }

    // A reference per group for this call; its segment anchors the targets.
    SvSet excluded[2] = {};
    for (int g = 0; g < kGroupCount; ++g) {
        const int f = IsL2(g);
        const SvSet& fixed = FixedSet(s, g);
        const SvSet as = WordOnly(fixedSegment[f], g);
        const SvSet reuse = WordOnly(applied[f], g);
        const int ref = Reference(s, g);
        int chosen = -1;
        // Without a reference in the state the group is free to take one, and satellites whose
        // segments were applied before come ahead of the rest.
        if (ref < 0) {
            chosen = reuse.Any() ? Chosen(reuse, g) : Chosen(as, g);
            if (chosen >= 0) SetGroupReference(s, g, chosen);
        } else {
            const SvSet reuseFixed = reuse & fixed;
            const SvSet asFixed = as & fixed;
            // With a reference in place, a pool is used only if one of its members is already
            // fixed in the state, applied segments first. Otherwise the group gets no anchor and
            // its floats are excluded below.
            const SvSet* pool = reuseFixed.Any() ? &reuse : asFixed.Any() ? &as : nullptr;
            if (pool) {
                if (pool->Test(U16(ref)) || !fixed.Test(U16(ref))) {
                    // A reference without a fixed segment of its own gives
                    // no value to anchor the group's targets at.
                    chosen = as.Test(U16(ref)) ? ref : -1;
                } else {
                    chosen = Chosen(*pool & fixed, g);
                    SetGroupReference(s, g, chosen);
                }
            }
        }
        asReference[g] = chosen;
    }
    for (int g = 0; g < kGroupCount; ++g) {
        if (asReference[g] >= 0) asReferenceIndex[g] = StateIndex(s, g, asReference[g]);
        if (asReferenceIndex[g] < 0) {
            asReference[g] = -1;
            excluded[IsL2(g)].mask[WordOf(g)] |= FloatSet(s, g).mask[WordOf(g)];
        }
    }

    ArenaVector targets(kMaxFilterStates, s.x.size());
    targets = s.x;
    double limit = tolerance;
    // Either band is enough to tighten both. With a tolerance of 0.5 and four independent L1
    // ambiguities the limit becomes 0.005.
    if (s.basis.NumOfL1() > kTightenAbove || s.basis.NumOfL2() > kTightenAbove) limit *= kTightFactor;

    SvSet prefer[2] = {};
    for (int g = 0; g < kGroupCount; ++g) {
        const int r = asReference[g];
        const int ir = asReferenceIndex[g];
        if (r < 0) continue;
        const int f = IsL2(g);
        excluded[f].mask[WordOf(g)] = SvMask{};
        const double vr = segmentOf(r + kSlots * f)->value;
        const std::uint8_t* slots = Slots(s, g);
        for (int p = 0; p < SlotCount(s, g); ++p) {
            const int slot = slots[p];
            if (!InGroup(g, slot) || !FloatSet(s, g).Test(U16(slot))) continue;
            const AsSegment* seg = segmentOf(slot + kSlots * f);
            // The reference is exempt from the onlyNew skip, since the new segments still need it
            // as their anchor.
            if (!seg || seg->status != kFixedStatus || (onlyNew && slot != r && seg->useMark == kApplied)) {
                excluded[f].Set(U16(slot));
                continue;
            }
            if (slot == r) {
                prefer[f].Set(U16(slot));
                continue;
            }
            const int i = StateIndex(s, g, slot);
            const double vs = seg->value;
            double t = 0.0;
            // The target is the reference's state value plus the difference of the segment
            // integers, in the units of the group. With a reference state of 105, vr 3 and vs 7,
            // group 0 gives 109. Group 2 stretches the difference by 154/120. The other groups
            // divide by the reference's scale and multiply by the satellite's own: 30 at scale 1.5
            // gives 20, then 24, then 48 at scale 2.
            if (g == 0)
                t = targets[U16(ir)] - vr + vs;
            else if (g == 2)
                t = targets[U16(ir)] - (vr - vs) * kGpsL2ToL1;
            else
                t = (targets[U16(ir)] / s.scale[U16(ir)] - vr + vs) * s.scale[U16(i)];
            // A target too far from the float estimate shows that the old integer does not fit
            // this epoch, so the ambiguity is left out rather than pulled over.
            if (std::fabs(s.x[U16(i)] - t) >= limit || keep[f]->Test(U16(slot))) {
                excluded[f].Set(U16(slot));
            } else {
                targets[U16(i)] = t;
                prefer[f].Set(U16(slot));
            }
        }
    }

    SvSet preferred;
    SvSet::Union(&preferred, &prefer[0], &prefer[1]);
    if (!s.HoldAmbiguities(&preferred, &excluded[0], &excluded[1], sigma, &targets)) return false;

    SvSet fixed[2];
    s.GetFixedSets(&fixed[0], &fixed[1]);
    for (int f = 0; f < 2; ++f) {
        const std::uint8_t* slots = f ? s.n2Slots : s.n1Slots;
        const int count = f ? s.n2Count : s.n1Count;
        for (int p = 0; p < count; ++p) {
            const int slot = slots[p];
            if (slot >= kSlots || !fixed[f].Test(U16(slot))) continue;
            // Marks are set after the hold and only for satellites the state now reports as fixed,
            // so a failed hold leaves the marks as they were and a later onlyNew call tries those
            // segments again.
            if (AsSegment* seg = segmentOf(slot + kSlots * f)) seg->useMark = kApplied;
        }
    }
    return true;
}
