#include "filter/correction_map.h"

namespace {

std::uint16_t U(int i) { return static_cast<std::uint16_t>(i); }

}  // namespace

// Appends the block's share of a per-satellite group to d: walking the slots
// in order, a satellite of the current set advances the current index and,
// when the block knew it too, its entry goes over; one only the block knew
// gets 0.
void MapSatelliteGroup(const SvSet& current, const SvSet& block, const ArenaVector& dx, int& cur, ArenaVector& d) {
    if (!(current.mask[0] != block.mask[0]) && !(current.mask[1] != block.mask[1])) {
        const int count = current.Count();
        for (int k = 0; k < count; ++k) d.Insert(d.size(), dx[U(cur + k)]);
        cur += count;
        return;
    }
    for (int s = 0; s < 128; ++s) {
        const bool now = current.Test(U(s));
        const bool before = block.Test(U(s));
        if (now) {
            if (before) d.Insert(d.size(), dx[U(cur)]);
            ++cur;
        } else if (before) {
            d.Insert(d.size(), 0.0);
        }
    }
}

// The single-state and fixed-size blocks: present in both, copied; present
// now only, skipped; present in the block only, zeros.
void MapStateBlock(bool now, bool before, int count, const ArenaVector& dx, int& cur, ArenaVector& d) {
    for (int k = 0; k < count; ++k) {
        if (now && before) d.Insert(d.size(), dx[U(cur + k)]);
        else if (before) d.Insert(d.size(), 0.0);
    }
    if (now) cur += count;
}

