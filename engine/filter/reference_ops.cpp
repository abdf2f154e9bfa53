/*
 * Moves the role of reference satellite from one slot to another, for GPS or GLONASS on L1 or L2.
 * The flag f picks the carrier, the slot number the constellation. If the new slot is in the fixed
 * set and the old reference has a state, that state is converted through the difference of their
 * ddValue entries, where all L1 entries stand before the L2 ones. A companion vector, when given,
 * is edited in step with the states.
 */
#include "filter/ambiguity_groups.h"
#include "filter/kf_state.h"

using namespace ambiguity;

void KfState::SyncBasisRefs() {
    // A group whose fixed set is empty loses its reference first, so that basis receives −1 for
    // it; the single setters below are then skipped for it.
    if (!fixedL1.mask[0].word[0] && !fixedL1.mask[0].word[1]) refGpsL1 = -1;
    if (!fixedL1.mask[1].word[0] && !fixedL1.mask[1].word[1]) refGlnL1 = -1;
    if (!fixedL2.mask[0].word[0] && !fixedL2.mask[0].word[1]) refGpsL2 = -1;
    if (!fixedL2.mask[1].word[0] && !fixedL2.mask[1].word[1]) refGlnL2 = -1;
    basis.SetReferences(refGpsL1, refGlnL1, refGpsL2, refGlnL2);
    if (refGpsL1 != -1) basis.SetL1Reference(refGpsL1);
    if (refGlnL1 != -1) basis.SetL1Reference(refGlnL1);
    if (refGpsL2 != -1) basis.SetL2Reference(refGpsL2);
    if (refGlnL2 != -1) basis.SetL2Reference(refGlnL2);
}

namespace {

void SetReference(KfState& s, int f, int slot, ArenaVector* companion) {
    SvSet& fixed = f ? s.fixedL2 : s.fixedL1;
    SvSet& floats = f ? s.n2Set : s.n1Set;
    const int g = 2 * f + (slot >= kGlonassFirstSlot);
    std::int32_t& ref = Reference(s, g);
    auto setInBasis = [&](int t) {
        if (f)
            s.basis.SetL2Reference(t);
        else
            s.basis.SetL1Reference(t);
    };
    if (!fixed.Test(U16(slot))) {
        setInBasis(slot);
        ref = slot;
        return;
    }
    if (slot == ref) return;
    const int offset = f ? s.fixedL1.Count() : 0;
    if (WordCount(fixed, g) == 1) {
        // GLONASS slots sort after GPS ones, so a lone GLONASS member is the last entry: with 5 L1
        // entries and 4 on L2 it is 5 + 4 − 1 = 8, while a lone GPS slot on L2 is entry 5.
        const int entry = offset + (WordOf(g) ? fixed.Count() - 1 : 0);
        s.ddValue.Erase(U16(entry));
        s.ddScale.Erase(U16(entry));
        fixed.mask[WordOf(g)] = SvMask{};
        ref = -1;
        return;
    }
    if (ref < 0) return;
    const int entryT = offset + fixed.IndexOf(U16(slot));
    const int entryA = offset + fixed.IndexOf(U16(ref));
    int a = StateIndex(s, g, ref);
    if (a < 0 || entryA < offset) return;
    const double dt = s.ddValue[U16(entryT)];
    const double da = s.ddValue[U16(entryA)];
    const double scaleT = s.ddScale[U16(entryT)];
    double v = 0.0;
    double w = companion ? (*companion)[U16(a)] : 0.0;
    if (WordOf(g) == 1) {
        v = (s.x[U16(a)] / s.scale[U16(a)] + dt - da) * scaleT;
        w = w * scaleT / s.scale[U16(a)];
    } else {
        // 77/60 is the ratio of the GPS L1 and L2 frequencies. With a state of 10 and dt − da = 2
        // this gives 12 on L1 and about 12.57 on L2.
        v = s.x[U16(a)] + (dt - da) * (f ? 77.0 / 60.0 : 1.0);
    }
    floats.Set(U16(slot));
    floats.Reset(U16(ref));
    ref = slot;
    setInBasis(slot);
    const int i = StateIndex(s, g, slot);
    const double variance = s.P.Get(U16(a), U16(a));
    s.InsertState(i, variance, v, scaleT);
    if (companion) companion->Insert(U16(i), w);
    // Inserting at or before the old state pushes it back by one: with i = 2, a = 4 becomes 5.
    if (i <= a) ++a;
    for (int j = 0; j < s.P.n; ++j)
        if (j != i && j != a) *s.P.At(U16(i), U16(j)) = s.P.Get(U16(a), U16(j));
    s.RemoveState(a);
    if (companion) companion->Erase(U16(a));
}

}  // namespace

void KfState::SetRefN1(int slot, ArenaVector* companion) { SetReference(*this, 0, slot, companion); }
void KfState::SetRefN2(int slot, ArenaVector* companion) { SetReference(*this, 1, slot, companion); }
