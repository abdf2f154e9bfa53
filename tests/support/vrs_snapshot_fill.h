#pragma once

// What the second fixing algorithm reads of the published snapshot, filled
// from the core the way the job's publication will: per base in use its
// position, working set, model tables and the four smoothed slots at the
// snapshot time, and the option copies of the common terms.

#include "vrs/vrs_core.h"
#include "vrs/vrs_state.h"

namespace testsupport {

// state.time must be the network epoch; what the filter filled is kept.
void FillAlg2Snapshot(const VrsCore& core, VrsState& state);

// Per satellite the largest elevation sine over the bases whose current
// epoch has models for it; 0 where none has.
void Alg2ElevationSines(const VrsCore& core, double elevSin[kVrsSatCount]);

} // namespace testsupport
