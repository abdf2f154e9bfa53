#include "filter/correction_map.h"

#include "filter/kf_state.h"
#include "filter/row_blocks.h"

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


int StateLayout::Size() const {
    int n = sets[0].Count() + sets[1].Count() + sets[2].Count();
    for (int b = 0; b < blockCount; ++b) n += blocks[b].on * blocks[b].states;
    return n;
}

bool StateLayout::SameAs(const StateLayout& o) const {
    bool same = blockCount == o.blockCount;
    for (int l = 0; l < 3; ++l)
        same = same && !(sets[l].mask[0] != o.sets[l].mask[0]) && !(sets[l].mask[1] != o.sets[l].mask[1]);
    for (int b = 0; same && b < blockCount; ++b) same = blocks[b].on == o.blocks[b].on;
    return same;
}

template <class Rows>
void CorrectBlockValues(const StateLayout& current, const StateLayout& built, const Rows& rows, ArenaVector& values,
                        const ArenaVector& dx) {
    if (dx.size() < current.Size() || values.size() < rows.rowCount) return;
    if (current.SameAs(built)) {
        if (dx.size() >= rows.dim) rows.SubtractProduct(values, dx, 0, kToDim);
        return;
    }
    ArenaVector d(kMaxFilterStates, 0, values.arena);
    int cur = 0;
    for (int l = 0; l < 3; ++l) MapSatelliteGroup(current.sets[l], built.sets[l], dx, cur, d);
    for (int b = 0; b < current.blockCount && b < built.blockCount; ++b)
        MapStateBlock(current.blocks[b].on, built.blocks[b].on, current.blocks[b].states, dx, cur, d);
    if (d.size() >= rows.dim) rows.SubtractProduct(values, d, 0, kToDim);
}

template void CorrectBlockValues<FilterRowBlock>(const StateLayout&, const StateLayout&, const FilterRowBlock&,
                                                 ArenaVector&, const ArenaVector&);
template void CorrectBlockValues<ObsRowBlock>(const StateLayout&, const StateLayout&, const ObsRowBlock&, ArenaVector&,
                                              const ArenaVector&);
