#pragma once

// The engine's satellite tables that the filter reads: the slots seen so far
// in ascending order, and the GLONASS frequency channels.

#include <cstdint>

#include "filter/sv_set.h"
#include "foundation/constants.h"

inline constexpr int kActiveSlotCapacity = 96;

// Ascending list of every slot seen since the engine's data manager was
// built, with the same slots as a set.
struct ActiveSatList {
    void Clear() {
        count = 0;
        set.Clear();
    }
    // Inserts a slot in order the first time it is seen; false for a slot
    // outside 0..95 or one that is listed already.
    bool Insert(int slot) {
        if (slot < 0 || slot >= kActiveSlotCapacity) return false;
        const auto u = static_cast<std::uint16_t>(slot);
        if (set.Test(u)) return false;
        int at = count;
        while (at > 0 && slots[at - 1] > slot) {
            slots[at] = slots[at - 1];
            --at;
        }
        slots[at] = static_cast<std::uint8_t>(slot);
        ++count;
        set.Set(u);
        return true;
    }

    std::uint8_t count = 0;
    std::uint8_t slots[kActiveSlotCapacity] = {};
    SvSet set{};
};

// Frequency channel k of each GLONASS slot (64..95, entry slot − 64); the
// L1 carrier is 1602 MHz + k·0.5625 MHz.  The engine fills it from the
// ephemerides before processing; until then it holds a built-in plan.
// The GLONASS slots (64 to 95) leave the set.
inline void ClearGlonassSlots(SvSet& s)
{
    for (std::uint16_t slot = 64; slot < 96; ++slot) s.Reset(slot);
}

struct GlonassChannelTable {
    static constexpr int kFirstSlot = 64;
    static constexpr int kEntries = 32;
    static constexpr int kMinChannel = -7;
    static constexpr int kMaxChannel = 24;

    // False for a slot outside the table or a channel outside −7..24 (an
    // unknown or corrupt entry): no frequency may be formed from it.
    bool Channel(int slot, int* k) const {
        if (slot < kFirstSlot || slot >= kFirstSlot + kEntries) return false;
        const std::int32_t c = channel[slot - kFirstSlot];
        if (c < kMinChannel || c > kMaxChannel) return false;
        *k = c;
        return true;
    }
    // L1 carrier in Hz; every term is a whole number, so the sum is exact.
    static double L1Frequency(int k) { return gnss::kGloL1Base + k * gnss::kGloL1Step; }
    // GPS L1 over the slot's L1 carrier (the scale of its L1 ambiguity);
    // false as Channel.
    bool L1Ratio(int slot, double* ratio) const {
        int k = 0;
        if (!Channel(slot, &k)) return false;
        *ratio = gnss::kFreqL1 / L1Frequency(k);
        return true;
    }

    std::int32_t channel[kEntries] = {23, 5, 21, 12, 23, 13, 21, 2, 6, 9, 4, 22, 6, 9, 4, 22,
                                      24, 10, 3, 1, 24, 10, 3, 1, 0, 0, 0, 0, 0, 0, 0, 0};
};
