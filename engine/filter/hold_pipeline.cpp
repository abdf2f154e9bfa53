/*
 * Pulls the searched ambiguities of the filter state to target values, then takes ambiguities that
 * the integer basis determines out of the float state. HoldAmbiguities prepares the result in the
 * workspace's workState and workCov, and copies it to x and P only after the position check has
 * passed. UpdateBasisFromSearch records the held differences in basis, ApplyFixedAmbiguities acts
 * on them, and CheckBasisRows compares the basis rows with the float state. RemoveSvs applies the
 * basis again when dropping satellites has left it dirty.
 */
#include <algorithm>
#include <bit>
#include <cmath>

#include "filter/ambiguity_groups.h"
#include "filter/arena_matrix.h"
#include "filter/kf_state.h"
#include "filter/trace_log.h"

using namespace ambiguity;

namespace {

// 4,000,000 in the units of the position states (2,000 cycles when they are
// held in L1 cycles): more than that between float and fixed solution is not
// a plausible fix.
constexpr double kMaxSquaredPositionJump = 4000000.0;
constexpr double kIntegerTolerance = 0.05;
constexpr double kMaxRowDisagreement = 30.0;
// Added to sigma² so that a hold with sigma 0 still passes a positive variance to
// ConditionOnFixed.
constexpr double kHeldVarianceFloor = 1e-5;
// GPS L2 ambiguity states are carried in L1 cycles.
constexpr double kL2ToL1Cycles = 154.0 / 120.0;
// The slot walk in ApplyFixedAmbiguities does not pick a slot above this as a new reference.
constexpr int kLastGlonassReferenceSlot = 94;

// Gives the place slot takes in an ascending member list: with members 3, 7 and 12, slot 10 gives
// 2.
int MembersBelow(const SvSet& set, int slot) {
    int n = 0;
    for (int s = 0; s < slot; ++s) n += set.Test(U16(s));
    return n;
}

// Halves go upwards: 2.5 becomes 3 and -2.5 becomes -2.
double Nearest(double v) { return std::floor(v + 0.5); }

}  // namespace

// Compares x with workState at b-4 to b-2, below the optional velocity states: with P.n = 20 and
// both switches 1, b is 16 and states 12 to 14 are compared. So workState must already be back in
// x's order. A state too short for this passes, and without enforce a large jump returns true as
// well.
bool KfState::CheckPositionJump(bool enforce) {
    FilterWorkspace& w = Workspace();
    const int b = P.n - 3 * posVelOn - clkVelOn;
    if (b < 4 || w.workState.size() < b) return true;
    double sum = 0.0;
    for (int i = b - 4; i <= b - 2; ++i) {
        const double d = x[U16(i)] - w.workState[U16(i)];
        sum += d * d;
    }
    if (sum >= kMaxSquaredPositionJump && enforce) {
        TraceLog("\n[Too large position jump]\n");
        SyncBasisRefs();
        return false;
    }
    return true;
}

void KfState::UpdateBasisFromSearch() {
    FilterWorkspace& w = Workspace();
    double value[kBasisKeyLimit] = {};
    for (int g = 0; g < kGroupCount; ++g) {
        const SvSet& searched = IsL2(g) ? w.searchL2 : w.searchL1;
        const int r = Reference(*this, g);
        const int ir = r >= 0 ? StateIndex(*this, g, r) : -1;
        // L1 keys are the slots themselves and L2 keys are slot + 96, so slot 5 on L2 is key 101.
        const int keyOffset = IsL2(g) ? 96 : 0;
        const std::uint8_t* slots = Slots(*this, g);
        for (int k = 0; k < SlotCount(*this, g); ++k) {
            const int slot = slots[k];
            if (!InGroup(g, slot) || !searched.Test(U16(slot))) continue;
            const int i = StateIndex(*this, g, slot);
            if (i < 0 || ir < 0) continue;
            // Each state is divided by its own scale before the difference is taken: states 12.0
            // and 4.0 with scales 2.0 and 1.0 give 6.0 - 4.0 = 2.0.
            value[slot + keyOffset] =
                w.workState[U16(i)] / scale[U16(i)] - w.workState[U16(ir)] / scale[U16(ir)];
            value[r + keyOffset] = 0.0;
            basis.AddKey(r + keyOffset);
        }
    }
    basis.SetReferences(refGpsL1, refGlnL1, refGpsL2, refGlnL2);
    basis.MergeIntoReferenceNoCheck(&w.usedL1, &w.usedL2, value);
    // ApplyFixedAmbiguities reads x, so the conditioned state has to be in place before it runs.
    std::copy_n(w.workCov.data.begin, P.data.size(), P.data.begin);
    std::copy_n(w.workState.begin, x.size(), x.begin);
}

// ddValue and ddScale run parallel to the fixed sets: the members of fixedL1 in slot order, then
// those of fixedL2. With five fixed on L1, the L2 member of rank 2 is entry 7. L1 is finished
// before L2 because the L2 offsets use the final L1 counts. companion, when given, is a vector in
// x's order that loses the same entries.
void KfState::ApplyFixedAmbiguities(ArenaVector* companion) {
    FilterWorkspace& w = Workspace();
    w.basisMismatch = 0;
    SyncBasisRefs();
    SvSet determined[2];
    basis.CheckReferences(&determined[0], &determined[1]);

    auto fixedOf = [this](int f) -> SvSet& { return f ? fixedL2 : fixedL1; };
    auto floatOf = [this](int f) -> SvSet& { return f ? n2Set : n1Set; };
    auto stateScale = [this](int g, int slot) {
        const int i = StateIndex(*this, g, slot);
        return i >= 0 ? scale[U16(i)] : 1.0;
    };

    for (int g = 0; g < kGroupCount; ++g) {
        const int f = IsL2(g);
        std::int32_t& ref = Reference(*this, g);
        if (ref == -1 && WordCount(determined[f], g) > 1) ref = BasisReference(basis, g);
        if (ref < 0 || fixedOf(f).Test(U16(ref))) continue;
        const int at = (f ? fixedL1.Count() : 0) + MembersBelow(fixedOf(f), ref);
        ddValue.Insert(U16(at), 0.0);
        ddScale.Insert(U16(at), stateScale(g, ref));
        fixedOf(f).Set(U16(ref));
    }

    for (int f = 0; f < 2; ++f) {
        SvSet& fixed = fixedOf(f);
        SvSet& floats = floatOf(f);
        SvSet l = determined[f] & floats;
        SvSet fresh = l;
        fresh.Subtract(fixed);
        if (fresh.Any()) {
            const std::uint8_t* slots = f ? n2Slots : n1Slots;
            const int count = f ? n2Count : n1Count;
            int k = f ? fixedL1.Count() : 0;
            // k walks the fixed entries and i the float states in step with the slot list, so the
            // list must be in the order of both.
            int i = f ? n1Set.Count() : 0;
            for (int p = 0; p < count; ++p) {
                const int slot = slots[p];
                const int g = 2 * f + (slot >= kGlonassFirstSlot);
                std::int32_t& ref = Reference(*this, g);
                if (fixed.Test(U16(slot))) {
                    ++k;
                } else if (!l.Test(U16(slot))) {
                    // not determined by the basis: stays float
                } else if (slot == ref || (ref == -1 && (slot < kGlonassFirstSlot || slot <= kLastGlonassReferenceSlot))) {
                    // The reference is listed as fixed with offset 0 but keeps its float state,
                    // against which the other members are measured.
                    ddValue.Insert(U16(k), 0.0);
                    ddScale.Insert(U16(k), scale[U16(i)]);
                    fixed.Set(U16(slot));
                    ref = slot;
                    ++k;
                } else if (ref == -1) {
                    TraceLog(("\n[no reference to fix " + std::string(f ? "L2" : "L1") + " svId=" + Int(slot + 1) + "]")
                                 .c_str());
                } else {
                    const int ir = StateIndex(*this, g, ref);
                    const int kr = (f ? fixedL1.Count() : 0) + fixed.IndexOf(U16(ref));
                    double v = 0.0;
                    if (ir >= 0 && kr >= 0) {
                        // A GPS L2 state difference of 7.70 L1 cycles becomes 7.70 / 1.28333 = 6.0
                        // L2 cycles.
                        if (f == 1 && g == 2)
                            v = (x[U16(i)] - x[U16(ir)]) / kL2ToL1Cycles + ddValue[U16(kr)];
                        else
                            v = x[U16(i)] / scale[U16(i)] - x[U16(ir)] / scale[U16(ir)] + ddValue[U16(kr)];
                    }
                    // With v = 6.04 the ambiguity is fixed to 6 and its state removed; with 6.06
                    // it stays float.
                    if (ir >= 0 && kr >= 0 && std::fabs(v - Nearest(v)) < kIntegerTolerance) {
                        ddValue.Insert(U16(k), Nearest(v));
                        ddScale.Insert(U16(k), scale[U16(i)]);
                        fixed.Set(U16(slot));
                        ++k;
                        floats.Reset(U16(slot));
                        RemoveState(i);
                        if (companion) companion->Erase(U16(i));
                    } else {
                        TraceLog(((f ? "L2 svId=" : "L1 svId=") + Int(slot) + " k=" + Int(i) + " value=" + Fix3(v))
                                     .c_str());
                        // CheckBasisRows reads this flag and then imposes the basis on the state
                        // again.
                        w.basisMismatch = 1;
                    }
                }
                // A removed state's successor has moved into place i, so i advances only past
                // slots that are still float.
                if (floats.Test(U16(slot))) ++i;
            }
        }
        // A fixed group holding only its reference fixes nothing: dissolve it.
        for (int g = 2 * f; g < 2 * f + 2; ++g) {
            if (WordCount(fixed, g) != 1) continue;
            const SvMask& m = fixed.mask[WordOf(g)];
            const int bit = m.word[0] ? std::countr_zero(m.word[0]) : 32 + std::countr_zero(m.word[1]);
            const int member = 64 * WordOf(g) + bit;
            if (f)
                basis.RemoveL2(member);
            else
                basis.RemoveL1(member);
            // A lone member of word 0 comes first in its frequency's entries, one of word 1 last:
            // with 6 fixed on L1 and 4 on L2, the latter is entry 6 + 3 = 9.
            const int entry = (f ? fixedL1.Count() : 0) + (WordOf(g) ? fixed.Count() - 1 : 0);
            ddValue.Erase(U16(entry));
            ddScale.Erase(U16(entry));
            fixed.mask[WordOf(g)] = SvMask{};
            Reference(*this, g) = -1;
        }
    }
}

// Compares each row's value with the same combination of float states. For a value of 7, a sum of
// 7.03 passes, 7.4 sets the mismatch flag and 40 removes the row. True is returned only when x and
// P have been rewritten; the flag may also come from ApplyFixedAmbiguities.
bool KfState::CheckBasisRows(double sigma) {
    FilterWorkspace& w = Workspace();
    for (std::uint32_t r = 0; r < basis.rowCount;) {
        double sum = 0.0;
        bool checkable = true;
        for (std::uint32_t c = 0; c < basis.keyCount && checkable; ++c) {
            const std::int32_t coefficient = basis.rows[r][c];
            if (coefficient == 0) continue;
            const int key = basis.keys[c];
            const int j = key < 96 ? StateIndex(*this, 0, key) : StateIndex(*this, 2, key - 96);
            // A key without a float state cannot be compared: the row stays.
            if (j < 0) {
                checkable = false;
                break;
            }
            sum += coefficient * x[U16(j)] / scale[U16(j)];
        }
        if (!checkable) {
            ++r;
            continue;
        }
        const double value = basis.values[r];
        if (std::fabs(value - Nearest(value)) > kIntegerTolerance || std::fabs(value - sum) > kMaxRowDisagreement) {
            // r stays, so the row that takes this place is tested too.
            basis.RemoveRow(r);
            continue;
        }
        if (std::fabs(value - sum) > kIntegerTolerance) w.basisMismatch = 1;
        ++r;
    }
    if (!w.basisMismatch || basis.rowCount == 0) return false;

    SvSet all;
    SvSet::Union(&all, &n1Set, &n2Set);
    const SvSet none{};
    if (!BuildSearchSystem(&all, &none, &none, nullptr)) return false;
    const double variance = sigma * sigma;
    const int order = w.workCov.n;
    for (int j = static_cast<int>(w.searchCount); j < w.basisTransform.n; ++j) {
        for (int k = 0; k < order; ++k) *w.workCov.At(U16(j), U16(k)) = 0.0;
        // Written after the loop, which also clears the diagonal.
        w.workCov.rows[j][j] = variance;
    }
    RestoreStateSpace();
    if (!CheckPositionJump(true)) return false;
    std::copy_n(w.workCov.data.begin, P.data.size(), P.data.begin);
    std::copy_n(w.workState.begin, x.size(), x.begin);
    return true;
}

bool KfState::HoldAmbiguities(const SvSet* prefer, const SvSet* excludeL1, const SvSet* excludeL2, double sigma,
                              ArenaVector* targets) {
    if (!targets || targets->size() != x.size()) return false;
    if (!BuildSearchSystem(prefer, excludeL1, excludeL2, targets)) return false;
    FilterWorkspace& w = Workspace();
    double diff[kMaxSearchAmbiguities];
    // The difference is saved before the target overwrites the float value, because
    // ConditionOnFixed needs it: float 4.1 and target 4.0 leave 0.1.
    for (std::uint32_t i = 0; i < w.searchCount; ++i) {
        diff[i] = w.workState[U16(i)] - (*targets)[U16(i)];
        w.workState[U16(i)] = (*targets)[U16(i)];
    }
    ConditionOnFixed(diff, sigma * sigma + kHeldVarianceFloor);
    RestoreStateSpace();
    if (!CheckPositionJump(true)) return false;
    UpdateBasisFromSearch();
    ApplyFixedAmbiguities(nullptr);
    // The result is not used: the hold counts as done whether or not the state was adjusted again.
    CheckBasisRows(sigma);
    return true;
}

void KfState::GetFixedSets(SvSet* l1, SvSet* l2) const {
    *l1 = fixedL1;
    *l2 = fixedL2;
}

// A null set skips its frequency. The result counts removals below kGlonassFirstSlot per
// frequency, so a satellite dropped on both counts twice.
int KfState::RemoveSvs(const SvSet* dropL1, const SvSet* dropL2) {
    int gpsRemoved = 0;
    for (int f = 0; f < 2; ++f) {
        const SvSet* drop = f ? dropL2 : dropL1;
        if (!drop) continue;
        const std::uint8_t* slots = f ? n2Slots : n1Slots;
        // A reference, because the removals shrink the list while the loop runs.
        const std::uint8_t& count = f ? n2Count : n1Count;
        for (int p = 0; p < count;) {
            const int slot = slots[p];
            if (!drop->Test(U16(slot))) {
                ++p;
                continue;
            }
            int entry = -1;
            if (f)
                RemoveN2(slot, &entry, nullptr);
            else
                RemoveN1(slot, &entry, nullptr);
            // A slot the removal could not take out of the list is passed
            // over; the next one has moved into this place otherwise.
            if (p < count && slots[p] == slot) {
                TraceLog(("\n[satellite " + Int(slot + 1) + " not removed]").c_str());
                ++p;
                continue;
            }
            if (slot < kGlonassFirstSlot) ++gpsRemoved;
        }
    }
    if (basis.dirty) ApplyFixedAmbiguities(nullptr);
    return gpsRemoved;
}
