#pragma once

// A state correction of the filter's current layout carried over to the
// layout a measurement block's rows were built for, part by part in state
// order: cur is the index into dx, d receives the block's entries.

#include "filter/arena_matrix.h"
#include "filter/sv_set.h"

// A per-satellite group: walking the slots in order, a satellite of the
// current set advances the current index and, when the block knew it too,
// its entry goes over; one only the block knew gets 0.
void MapSatelliteGroup(const SvSet& current, const SvSet& block, const ArenaVector& dx, int& cur, ArenaVector& d);
// A block of count states: present in both, copied; present now only,
// skipped; present in the block only, zeros.
void MapStateBlock(bool now, bool before, int count, const ArenaVector& dx, int& cur, ArenaVector& d);
