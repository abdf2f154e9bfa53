#pragma once

// Helpers shared by the ambiguity search, the hold pipeline and the fixing
// entries: the four ambiguity groups (GPS/SBAS L1, GLONASS L1, GPS/SBAS L2,
// GLONASS L2, walked in that order), the bound workspace and the scratch
// copies of search-space matrices.

#include <cstdint>
#include <string>

#include "filter/filter_workspace.h"
#include "filter/kf_state.h"
#include "filter/lifo_arena.h"
#include "foundation/text.h"

namespace ambiguity {

inline constexpr int kGroupCount = 4;
inline constexpr int kGlonassFirstSlot = 64;

inline FilterWorkspace& Workspace() {
    FilterWorkspace* w = BoundWorkspace();
    if (!w) ArenaStop("no filter workspace bound to this thread");
    return *w;
}

inline bool IsL2(int group) { return group >= 2; }
inline int WordOf(int group) { return group & 1; }
inline bool InGroup(int group, int slot) { return (slot >= kGlonassFirstSlot) == (WordOf(group) == 1); }

inline const SvSet& FloatSet(const KfState& s, int group) { return IsL2(group) ? s.n2Set : s.n1Set; }
inline const SvSet& FixedSet(const KfState& s, int group) { return IsL2(group) ? s.fixedL2 : s.fixedL1; }
inline const std::uint8_t* Slots(const KfState& s, int group) { return IsL2(group) ? s.n2Slots : s.n1Slots; }
inline int SlotCount(const KfState& s, int group) { return IsL2(group) ? s.n2Count : s.n1Count; }

inline std::int32_t& Reference(KfState& s, int group) {
    switch (group) {
        case 0: return s.refGpsL1;
        case 1: return s.refGlnL1;
        case 2: return s.refGpsL2;
        default: return s.refGlnL2;
    }
}

inline std::int32_t BasisReference(const AmbiguityBasis& b, int group) {
    switch (group) {
        case 0: return b.refGpsL1;
        case 1: return b.refGlnL1;
        case 2: return b.refGpsL2;
        default: return b.refGlnL2;
    }
}

inline bool WordHasMembers(const SvSet& set, int group) {
    const SvMask& m = set.mask[WordOf(group)];
    return (m.word[0] | m.word[1]) != 0;
}

inline int WordCount(const SvSet& set, int group) {
    const SvMask& m = set.mask[WordOf(group)];
    return PopCount64(m.word[0], m.word[1]);
}

// The group's reference when it can anchor double differences: a member of
// the group's float set on the group's side of slot 64.  −1 otherwise.
inline int UsableReference(KfState& s, int group) {
    const int r = Reference(s, group);
    if (r < 0 || r >= 96 || !InGroup(group, r) || !FloatSet(s, group).Test(static_cast<std::uint16_t>(r))) return -1;
    return r;
}

// State index of a slot's ambiguity in the group's frequency, −1 if none.
inline int StateIndex(const KfState& s, int group, int slot) {
    const int i = FloatSet(s, group).IndexOf(static_cast<std::uint16_t>(slot));
    if (i < 0) return -1;
    return IsL2(group) ? s.n1Set.Count() + i : i;
}

inline std::uint16_t U16(int i) { return static_cast<std::uint16_t>(i); }

inline std::string Int(long long v) { return text::Int(v, 0); }
inline std::string Fix3(double v) { return text::Fixed(v, 0, 3); }

// The group's word of s alone.
inline SvSet WordOnly(const SvSet& s, int group) {
    SvSet out{};
    out.mask[WordOf(group)] = s.mask[WordOf(group)];
    return out;
}

// The member a group prefers as reference: the lowest GPS/SBAS slot, the
// highest GLONASS slot; −1 for an empty word.
inline int Chosen(const SvSet& s, int group) {
    if (WordOf(group) == 0) {
        for (int slot = 0; slot < kGlonassFirstSlot; ++slot)
            if (s.Test(U16(slot))) return slot;
    } else {
        for (int slot = 95; slot >= kGlonassFirstSlot; --slot)
            if (s.Test(U16(slot))) return slot;
    }
    return -1;
}

inline void SetGroupReference(KfState& s, int group, int slot) {
    if (IsL2(group))
        s.SetRefN2(slot, nullptr);
    else
        s.SetRefN1(slot, nullptr);
}

}  // namespace ambiguity
