#pragma once

// A state correction of the filter's current layout carried over to the
// layout a measurement block's rows were built for, part by part in state
// order: cur is the index into dx, d receives the block's entries.

#include "filter/arena_matrix.h"
#include "filter/sv_set.h"

// A filter's state layout as the mapping sees it: three per-satellite groups
// in state order, then blocks of fixed size, each present or not.
struct StateLayout {
    struct Block {
        int on;
        int states;
    };
    SvSet sets[3];
    Block blocks[6];
    int blockCount;

    int Size() const;
    bool SameAs(const StateLayout& o) const;
};

// values −= rows·dx for dx of the layout current, carried over to the layout
// the rows were built for; nothing when dx or values are too short for it.
template <class Rows>
void CorrectBlockValues(const StateLayout& current, const StateLayout& built, const Rows& rows, ArenaVector& values,
                        const ArenaVector& dx);

// A per-satellite group: walking the slots in order, a satellite of the
// current set advances the current index and, when the block knew it too,
// its entry goes over; one only the block knew gets 0.
void MapSatelliteGroup(const SvSet& current, const SvSet& block, const ArenaVector& dx, int& cur, ArenaVector& d);
// A block of count states: present in both, copied; present now only,
// skipped; present in the block only, zeros.
void MapStateBlock(bool now, bool before, int count, const ArenaVector& dx, int& cur, ArenaVector& d);
