// Ambiguity-state operations of the filter state: releasing fixed
// ambiguities, moving a group's reference, removing ambiguities and cutting
// a state down to its position part.

#include <algorithm>

#include "filter/kf_state.h"
#include "filter/lifo_arena.h"

namespace {

// A GPS/SBAS double difference on L2 enters the state in L2 cycles scaled to
// the L1 unit.
constexpr double kGpsL2Ratio = 77.0 / 60.0;
// The anchor's copy keeps a tiny independent part so that P stays positive
// definite.
constexpr double kAnchorCopyVariance = 1e-8;
// Slots 0 to 63 form group 0 (GPS/SBAS) and slots 64 to 95 form group 1 (GLONASS). The references,
// the masks and the successor search all rest on this split.
constexpr int kSlotCount = 96;

bool ValidSlot(int slot) { return slot >= 0 && slot < kSlotCount; }
int GroupOf(int slot) { return slot < 64 ? 0 : 1; }
// One SvMask spans the 64 slots of a group, so this counts the members of one group.
int WordCount(const SvMask& m) { return PopCount64(m.word[0], m.word[1]); }

// One frequency of a state: 0 L1, 1 L2.
struct Band {
    // Held by reference, so the const accessors below still hand out parts of the live state for
    // writing.
    KfState& s;
    int band;

    SvSet& Floats() const { return band ? s.n2Set : s.n1Set; }
    SvSet& Fixed() const { return band ? s.fixedL2 : s.fixedL1; }
    std::uint8_t* List() const { return band ? s.n2Slots : s.n1Slots; }
    std::uint8_t& Count() const { return band ? s.n2Count : s.n1Count; }
    int ListOffset() const { return band ? s.n1Count : 0; }
    // Slot number of the reference of group g, or -1 when the group has none.
    std::int32_t& RefOfGroup(int g) const {
        if (band) return g ? s.refGlnL2 : s.refGpsL2;
        return g ? s.refGlnL1 : s.refGpsL1;
    }
    std::int32_t& Ref(int slot) const { return RefOfGroup(GroupOf(slot)); }
    // An unset reference is -1 and therefore matches no valid slot.
    bool IsReference(int slot) const { return slot == RefOfGroup(0) || slot == RefOfGroup(1); }
    SvMask& Word(int g) const { return Fixed().mask[g]; }

    // L2 ambiguities follow the L1 ones in x: with 5 L1 states, an L2 satellite at k = 2 is state
    // 7. The index is worked out from the float sets on each call, so an index taken earlier goes
    // stale once a bit in them changes.
    int StateIndex(int slot) const {
        const int k = Floats().IndexOf(static_cast<std::uint16_t>(slot));
        if (k < 0) return -1;
        return band ? s.n1Set.Count() + k : k;
    }
    // Position in ddValue and ddScale, where the L2 entries follow the L1 entries. Take it before
    // the slot's bit in the fixed set is reset; afterwards it is -1 and EraseEntry would leave the
    // entry behind.
    int EntryIndex(int slot) const {
        const int k = Fixed().IndexOf(static_cast<std::uint16_t>(slot));
        if (k < 0) return -1;
        return band ? s.fixedL1.Count() + k : k;
    }
    void BasisRemove(int slot) const { band ? s.basis.RemoveL2(slot) : s.basis.RemoveL1(slot); }
    void BasisSetReference(int slot) const {
        band ? s.basis.SetL2Reference(slot) : s.basis.SetL1Reference(slot);
    }
    // The two vectors run in parallel, so both lose the same element; a negative index means there
    // is no entry and is ignored.
    void EraseEntry(int e) const {
        if (e < 0) return;
        s.ddValue.Erase(static_cast<std::uint16_t>(e));
        s.ddScale.Erase(static_cast<std::uint16_t>(e));
    }
};

double& Cov(KfState& s, int i, int j) { return *s.P.At(static_cast<std::uint16_t>(i), static_cast<std::uint16_t>(j)); }

// Lowest (GPS/SBAS) or highest (GLONASS) member of a group other than skip.
int SuccessorInGroup(const Band& b, int g, int skip) {
    const SvSet& fixed = b.Fixed();
    if (g == 0) {
        for (int slot = 0; slot < 64; ++slot)
            if (slot != skip && fixed.Test(static_cast<std::uint16_t>(slot))) return slot;
    } else {
        for (int slot = kSlotCount - 1; slot >= 64; --slot)
            if (slot != skip && fixed.Test(static_cast<std::uint16_t>(slot))) return slot;
    }
    // No other member is left. Unfix tests for this before it changes anything.
    return -1;
}

// A group reduced to its reference alone is no group: the reference keeps
// its float state and leaves the fixed structure.
void DissolveIfAlone(const Band& b, int g) {
    SvMask& word = b.Word(g);
    // An empty group also returns here, so callers may run this on both groups without knowing
    // which one shrank.
    if (WordCount(word) != 1) return;
    int member = -1;
    for (int slot = 64 * g; slot < 64 * g + 64 && member < 0; ++slot)
        if (b.Fixed().Test(static_cast<std::uint16_t>(slot))) member = slot;
    b.BasisRemove(member);
    // The entry index is looked up in the fixed set, so the entry has to go before the word is
    // cleared.
    b.EraseEntry(b.EntryIndex(member));
    word = SvMask{};
    b.RefOfGroup(g) = -1;
}

// All that a fixed member needs to become a float state. It is worked out in full before entries
// are erased and indices shift.
struct Transfer {
    double value;
    double companion;
    double scale;
};

// The float state of fixed member t derived from the anchor state a of its
// group's reference ref.
Transfer AnchorTransfer(const Band& b, int t, int ref, int a, const ArenaVector* companion) {
    KfState& s = b.s;
    const auto et = static_cast<std::uint16_t>(b.EntryIndex(t));
    const auto ea = static_cast<std::uint16_t>(b.EntryIndex(ref));
    const auto ia = static_cast<std::uint16_t>(a);
    // Only the difference of two entries is used, so the other members' entries can stay as they
    // are when the group's reference changes.
    const double dd = s.ddValue[et] - s.ddValue[ea];
    const double memberScale = s.ddScale[et];
    const double w = companion ? (*companion)[ia] : 0.0;
    // Group 0 adds the difference straight to the anchor, on L2 after scaling: a difference of 60
    // moves the value by 77.
    if (t < 64) return {s.x[ia] + dd * (b.band ? kGpsL2Ratio : 1.0), w, memberScale};
    // Group 1 states carry a scale of their own, so the anchor is divided by its scale, shifted,
    // and multiplied by the member's. With x = 10, anchor scale 2, dd = 3 and member scale 4 the
    // value is (5 + 3) * 4 = 32, and the companion element is doubled.
    return {(s.x[ia] / s.scale[ia] + dd) * memberScale, w * memberScale / s.scale[ia], memberScale};
}

// Gives t a float state fully correlated with the anchor at a.
void InsertAnchoredCopy(const Band& b, int t, int a, const Transfer& tr, ArenaVector* companion) {
    KfState& s = b.s;
    b.Floats().Set(static_cast<std::uint16_t>(t));
    // Needs the bit set above: the index is the place the new state will have, not one in the old
    // layout.
    const int i = b.StateIndex(t);
    s.InsertState(i, Cov(s, a, a), tr.value, tr.scale);
    if (companion) companion->Insert(static_cast<std::uint16_t>(i), tr.companion);
    // The insertion pushes the anchor up when it lies at or behind i: with a = 3 and i = 2 the
    // anchor is now state 4.
    if (i <= a) ++a;
    // The copy takes over the anchor's covariance with each other state. The elements that join i
    // and a are set separately below, since copying them here would mix the two rows.
    for (int j = 0; j < s.P.n; ++j)
        if (j != i && j != a) Cov(s, i, j) = Cov(s, a, j);
    Cov(s, i, a) = Cov(s, a, a);
    Cov(s, i, i) += kAnchorCopyVariance;
}

// Runs after each public change in builds without NDEBUG and ends the process on a broken state;
// with NDEBUG it does nothing.
void DebugCheck(const KfState& s) {
#ifndef NDEBUG
    if (!s.InvariantsHold()) ArenaStop("filter state invariants broken by an ambiguity operation");
#else
    (void)s;
#endif
}

// Turns a fixed ambiguity back into a float state and leaves the group consistent. An ordinary
// member gets a copy of the anchor shifted by its fixed difference. A reference already has a
// float state, so its successor gets the copy instead and takes over as reference. With fixed
// members 3, 7 and 12 and reference 3, releasing 3 leaves 3 and 7 as float states and 7 as the
// reference of 12. A slot that is invalid or not fixed is ignored.
void Unfix(const Band& b, int slot, ArenaVector* companion) {
    if (!ValidSlot(slot) || !b.Fixed().Test(static_cast<std::uint16_t>(slot))) return;
    const int g = GroupOf(slot);
    // Refers to the field in the state, so the assignment further down changes the group's
    // reference itself.
    std::int32_t& ref = b.Ref(slot);
    int t = slot;
    int a = -1;
    Transfer tr{};
    if (slot == ref) {
        if (WordCount(b.Word(g)) == 1) {
            DissolveIfAlone(b, g);
            return;
        }
        t = SuccessorInGroup(b, g, slot);
        a = b.StateIndex(slot);
        // Nothing has been changed up to here, so giving up leaves the state as it was.
        if (t < 0 || a < 0) return;
        // Reads the entries of both satellites, so it must come before either is erased.
        tr = AnchorTransfer(b, t, slot, a, companion);
        b.EraseEntry(b.EntryIndex(slot));
        b.Fixed().Reset(static_cast<std::uint16_t>(slot));
        b.BasisRemove(slot);
        // The old reference has left the fixed set but keeps its float state, which still serves
        // as the anchor for the copy made below.
        ref = t;
        b.BasisSetReference(t);
    } else {
        a = ref >= 0 ? b.StateIndex(ref) : -1;
        if (a < 0) return;
        tr = AnchorTransfer(b, slot, ref, a, companion);
        b.BasisRemove(slot);
        b.EraseEntry(b.EntryIndex(slot));
        b.Fixed().Reset(static_cast<std::uint16_t>(slot));
    }
    InsertAnchoredCopy(b, t, a, tr, companion);
    // A group of two is down to its reference now: with 3 and 7 fixed, releasing either one ends
    // with both as plain float states and no reference.
    DissolveIfAlone(b, 0);
    DissolveIfAlone(b, 1);
}

// Makes slot the reference of its group by moving the anchor state to it. Unlike Unfix, the number
// of states stays the same: the new reference gains a state and the old one loses its own but
// remains fixed.
void SetReference(const Band& b, int slot, ArenaVector* companion) {
    if (!ValidSlot(slot)) return;
    if (!b.Fixed().Test(static_cast<std::uint16_t>(slot))) {
        // A slot that is not fixed is only recorded as reference. InvariantsHold accepts this just
        // while the group has no fixed members; in a populated group the reference must be one of
        // them.
        b.BasisSetReference(slot);
        b.Ref(slot) = slot;
        return;
    }
    if (b.IsReference(slot)) return;
    const int g = GroupOf(slot);
    if (WordCount(b.Word(g)) == 1) {
        b.EraseEntry(b.EntryIndex(slot));
        b.Word(g) = SvMask{};
        b.Ref(slot) = -1;
        return;
    }
    const int old = b.Ref(slot);
    int a = old >= 0 ? b.StateIndex(old) : -1;
    if (a < 0) return;
    KfState& s = b.s;
    const Transfer tr = AnchorTransfer(b, slot, old, a, companion);
    // The new state goes in while the old anchor is still in place, so its
    // index counts the old anchor; removing the anchor then leaves it at its
    // place in the new float set.
    b.Floats().Set(static_cast<std::uint16_t>(slot));
    // Also the insertion point in x. It has to be taken before the old reference's bit is reset,
    // because x still contains the old anchor.
    const int i = b.StateIndex(slot);
    b.Floats().Reset(static_cast<std::uint16_t>(old));
    b.Ref(slot) = slot;
    b.BasisSetReference(slot);
    s.InsertState(i, Cov(s, a, a), tr.value, tr.scale);
    if (companion) companion->Insert(static_cast<std::uint16_t>(i), tr.companion);
    if (i <= a) ++a;
    // The element joining i and a is left out because a is removed next. No kAnchorCopyVariance is
    // added either, as only one of the two copies stays.
    for (int j = 0; j < s.P.n; ++j)
        if (j != i && j != a) Cov(s, i, j) = Cov(s, a, j);
    // Uses the shifted index. With the anchor at 0 and the new state at 1, removing 0 brings the
    // new state to 0, which matches the float set.
    s.RemoveState(a);
    if (companion) companion->Erase(static_cast<std::uint16_t>(a));
}

// Takes a satellite out of the band altogether: fixed structure, basis, slot list and float state.
// Returns the index of the removed state, or -1 when it had none, and puts its position in the
// joined L1 and L2 lists in *entry. Element i of companion is not erased here; the returned index
// tells the caller which one it is.
int Remove(const Band& b, int slot, int* entry, ArenaVector* companion) {
    if (entry) *entry = -1;
    if (!ValidSlot(slot)) return -1;
    const auto u = static_cast<std::uint16_t>(slot);
    if (b.IsReference(slot)) {
        // Hands the reference to a successor first, so the satellite is an ordinary float state by
        // the time it is removed below. Unfix may insert a state, and the returned index counts
        // it.
        Unfix(b, slot, companion);
    } else if (b.Fixed().Test(u)) {
        // A fixed member that is not the reference has no state, so its slot is taken out of the
        // list by hand rather than through RemoveListedState.
        std::uint8_t* list = b.List();
        std::uint8_t& count = b.Count();
        std::uint8_t* end = list + count;
        std::uint8_t* it = std::find(list, end, static_cast<std::uint8_t>(slot));
        if (it != end) {
            // The L2 list counts on from the L1 list: with n1Count = 5, position 2 of the L2 list
            // is entry 7.
            if (entry) *entry = b.ListOffset() + static_cast<int>(it - list);
            std::copy(it + 1, end, it);
            --count;
        }
        b.EraseEntry(b.EntryIndex(slot));
        b.Fixed().Reset(u);
        DissolveIfAlone(b, 0);
        DissolveIfAlone(b, 1);
    }
    b.BasisRemove(slot);
    if (!b.Floats().Test(u)) return -1;
    // The index must be read before the bit is reset on the next step, or it would be -1.
    const int i = b.StateIndex(slot);
    b.Floats().Reset(u);
    const int e = b.s.RemoveListedState(i, slot, static_cast<char>(b.band));
    if (entry) *entry = e;
    return i;
}

double FixedValue(const KfState& s, int band, std::uint16_t slot) {
    Band b{const_cast<KfState&>(s), band};
    const int e = b.EntryIndex(slot);
    // A slot that is not fixed gives 0.0, the same as a fixed value of zero, so the result does
    // not tell whether it is fixed.
    return e < 0 ? 0.0 : s.ddValue[static_cast<std::uint16_t>(e)];
}

// A fixed reference has both a state and an entry, and the state's scale wins. Other fixed members
// have just the entry; a satellite with neither gets the neutral 1.0.
double ScaleOf(const KfState& s, int band, std::uint16_t slot) {
    Band b{const_cast<KfState&>(s), band};
    const int i = b.StateIndex(slot);
    if (i >= 0) return s.scale[static_cast<std::uint16_t>(i)];
    const int e = b.EntryIndex(slot);
    return e < 0 ? 1.0 : s.ddScale[static_cast<std::uint16_t>(e)];
}

// With equal counts, strictly ascending slots that are all in the set prove that the list holds
// exactly the set, without duplicates.
bool ListMatches(const std::uint8_t* slots, int count, const SvSet& set) {
    if (count > kMaxListedSatellites || set.Count() != count) return false;
    for (int i = 0; i < count; ++i)
        if (!set.Test(slots[i]) || (i > 0 && slots[i] <= slots[i - 1])) return false;
    return true;
}

// The upper word of the second mask would hold slots from 96 on, which are outside the slot range.
bool SlotsOnly(const SvSet& set) { return set.mask[1].word[1] == 0; }

}  // namespace

double KfState::GetFixedL1(std::uint16_t slot) const { return FixedValue(*this, 0, slot); }
double KfState::GetFixedL2(std::uint16_t slot) const { return FixedValue(*this, 1, slot); }
double KfState::GetN1Scale(std::uint16_t slot) const { return ScaleOf(*this, 0, slot); }
double KfState::GetN2Scale(std::uint16_t slot) const { return ScaleOf(*this, 1, slot); }

double KfState::GetN2Value(std::uint16_t slot) const {
    const int k = n2Set.IndexOf(slot);
    return k < 0 ? 0.0 : x[static_cast<std::uint16_t>(n1Set.Count() + k)];
}

void KfState::UnfixN1(int slot, ArenaVector* companion) {
    Unfix(Band{*this, 0}, slot, companion);
    DebugCheck(*this);
}

void KfState::UnfixN2(int slot, ArenaVector* companion) {
    Unfix(Band{*this, 1}, slot, companion);
    DebugCheck(*this);
}

void KfState::SetRefN1(int slot, ArenaVector* companion) {
    SetReference(Band{*this, 0}, slot, companion);
    DebugCheck(*this);
}

void KfState::SetRefN2(int slot, ArenaVector* companion) {
    SetReference(Band{*this, 1}, slot, companion);
    DebugCheck(*this);
}

int KfState::RemoveN1(int slot, int* entry, ArenaVector* companion) {
    const int i = Remove(Band{*this, 0}, slot, entry, companion);
    DebugCheck(*this);
    return i;
}

int KfState::RemoveN2(int slot, int* entry, ArenaVector* companion) {
    const int i = Remove(Band{*this, 1}, slot, entry, companion);
    DebugCheck(*this);
    return i;
}

// Drops the references of groups without fixed members, including those SetReference merely
// recorded, and then passes the remaining ones to the basis. The clearing comes first so that the
// basis gets no reference for an empty group.
void KfState::SyncBasisRefs() {
    if (!fixedL1.mask[0].word[0] && !fixedL1.mask[0].word[1]) refGpsL1 = -1;
    if (!fixedL1.mask[1].word[0] && !fixedL1.mask[1].word[1]) refGlnL1 = -1;
    if (!fixedL2.mask[0].word[0] && !fixedL2.mask[0].word[1]) refGpsL2 = -1;
    if (!fixedL2.mask[1].word[0] && !fixedL2.mask[1].word[1]) refGlnL2 = -1;
    basis.SetReferences(refGpsL1, refGlnL1, refGpsL2, refGlnL2);
    if (refGpsL1 != -1) basis.SetL1Reference(refGpsL1);
    if (refGlnL1 != -1) basis.SetL1Reference(refGlnL1);
    if (refGpsL2 != -1) basis.SetL2Reference(refGpsL2);
    if (refGlnL2 != -1) basis.SetL2Reference(refGlnL2);
    DebugCheck(*this);
}

// Keeps the states from the position index to the end and drops the rest, with all sets, lists,
// entries and references. Does nothing when there is no position index.
void KfState::KeepPositionOnly() {
    const int p = PositionIndex();
    if (p < 0) return;
    // Taken before P shrinks. With P.n = 20 and p = 13, seven states stay and scale[13..19] moves
    // to scale[0..6]; copying upward never overwrites an element still to be read.
    const int m = P.n - p;
    for (int i = 0; i < m; ++i) scale[static_cast<std::uint16_t>(i)] = scale[static_cast<std::uint16_t>(p + i)];
    scale.SetSize(static_cast<std::uint16_t>(m));
    KeepPositionStates(P, x, p, m, 0);
    n1Set.Clear();
    n2Set.Clear();
    ionoSet.Clear();
    n1Count = n2Count = ionoCount = 0;
    // posVelOn and clkVelOn are not cleared, since their states belong to the part that is kept
    // and InvariantsHold still counts them.
    codeDriftOn = 0;
    pcoOn = 0;
    tropoOn = 0;
    basis.Clear();
    ddValue.SetSize(0);
    ddScale.SetSize(0);
    fixedL1.Clear();
    fixedL2.Clear();
    refGlnL1 = refGpsL1 = refGlnL2 = refGpsL2 = -1;
    DebugCheck(*this);
}

bool KfState::InvariantsHold() const {
    for (const SvSet* set : {&n1Set, &n2Set, &ionoSet, &fixedL1, &fixedL2})
        if (!SlotsOnly(*set)) return false;
    SvSet listed1, listed2;
    // A slot list names each satellite that is float, fixed or both, so it is compared with the
    // union of the two sets.
    SvSet::Union(&listed1, &n1Set, &fixedL1);
    SvSet::Union(&listed2, &n2Set, &fixedL2);
    if (!ListMatches(n1Slots, n1Count, listed1) || !ListMatches(n2Slots, n2Count, listed2) ||
        !ListMatches(ionoSlots, ionoCount, ionoSet))
        return false;
    // The four states that are always present plus one for each ambiguity, ionosphere entry and
    // switched-on option, three for posVelOn. P, x and scale must all have this size.
    const int layout = n1Set.Count() + n2Set.Count() + ionoSet.Count() + codeDriftOn + pcoOn + tropoOn + 4 +
                       3 * posVelOn + clkVelOn;
    if (layout != P.n || x.size() != P.n || scale.size() != P.n) return false;
    const int fixedCount = fixedL1.Count() + fixedL2.Count();
    if (ddValue.size() != fixedCount || ddScale.size() != fixedCount) return false;
    for (int band = 0; band < 2; ++band) {
        Band b{const_cast<KfState&>(*this), band};
        for (int g = 0; g < 2; ++g) {
            const int ref = b.RefOfGroup(g);
            const int members = WordCount(b.Word(g));
            if (members == 0) {
                // A reference recorded for a group that has no fixed members yet.
                if (ref != -1 && (ref < 64 * g || ref >= 64 * g + 64)) return false;
                continue;
            }
            // A lone fixed member is not allowed, which is why the operations above end with
            // DissolveIfAlone.
            if (members < 2 || ref < 64 * g || ref >= 64 * g + 64) return false;
            for (int slot = 64 * g; slot < 64 * g + 64; ++slot) {
                const auto u = static_cast<std::uint16_t>(slot);
                if (!b.Fixed().Test(u)) continue;
                // The reference carries the anchor; every other member has no state.
                if (b.Floats().Test(u) != (slot == ref)) return false;
            }
            if (!b.Fixed().Test(static_cast<std::uint16_t>(ref))) return false;
        }
    }
    return true;
}
