#pragma once

// Choice of the ambiguities a network search may try this epoch.  The search
// grows steeply with the number of ambiguities, so whole satellites ('S') or
// whole bases ('B') are drawn at random, weighted, until about `limit`
// ambiguities stay eligible; the rest join the fix masks.  The draws come
// from the caller's generator, so a run seeded alike picks alike.

#include <array>

#include "foundation/lcg_random.h"
#include "foundation/xyz.h"
#include "vrs/vrs_sat_set.h"
#include "vrs/vrs_state_space.h"

using VrsFixMasks = std::array<VrsSatSet, kVrsMaxBases>;

// Weight per satellite of a base at distance d (m) from the network's mean
// position: near bases count double.
double VrsBaseDistanceFactor(double d);

// Adds to fixMaskL1/fixMaskL2 whatever is not chosen for this epoch's search.
// satWeight: per satellite the largest sin(elevation); baseXyz: all zero = no
// base.  letter 'B' selects bases, any other satellites.
void SelectAmbiguitiesToFix(const VrsStateSpace& space, VrsFixMasks& fixMaskL1, VrsFixMasks& fixMaskL2,
                            const double satWeight[kVrsSatCount], const Xyz baseXyz[kVrsMaxBases], int limit,
                            char letter, LcgRandom& rng);
