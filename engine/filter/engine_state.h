#pragma once

// Per-engine values that the filter, the ambiguity resolution and the RTK
// engine's epoch assembly share during a run.

#include <cstdint>
#include <random>

#include "filter/sv_set.h"

// The slots of every satellite seen since the engine's data manager was
// built, in ascending order; the post-fit lists follow this order.
struct ActiveSatList {
    static constexpr int kMaxSlots = 96;

    void Clear()
    {
        count = 0;
        set.Clear();
    }
    // Inserts slot in order; false when it is already listed or outside 0..95.
    bool Insert(int slot)
    {
        if (slot < 0 || slot >= kMaxSlots || set.Test(static_cast<std::uint16_t>(slot))) return false;
        int at = count;
        while (at > 0 && slots[at - 1] > slot) {
            slots[at] = slots[at - 1];
            --at;
        }
        slots[at] = static_cast<std::uint8_t>(slot);
        ++count;
        set.Set(static_cast<std::uint16_t>(slot));
        return true;
    }

    std::uint8_t slots[kMaxSlots] = {};
    std::uint8_t count = 0;
    SvSet set{};
};

struct EngineRunState {
    ActiveSatList activeSats;
    // On while GLONASS ambiguities may be fixed in this run.
    std::uint8_t glonassSwitch = 0;
    // Frequency channel k by GLONASS slot (SvSlot - 64).
    std::int32_t gloChannel[32] = {};
    // The random reference choice of the ambiguity search; seeded at each
    // run preparation so that runs repeat.
    std::minstd_rand random{0x12345678u};
};
