#pragma once

// Combination of two filter states of one epoch: the state of the running
// pass (A) and the state the pass in the other direction stored for the same
// epoch (B).  InitializeState makes them comparable and writes the fused
// state into C; AlignStates expands working copies of both to C's layout;
// Guard fuses the aligned estimates, in its guarded mode after testing their
// difference and down-weighting the states that disagree.
//
// Everything works in the arena of the workspace bound to the calling thread
// (the states' own arena); trace lines go through the options' trace, the
// dumps to the files given in the options.

#include "filter/arena_matrix.h"
#include "filter/kf_state.h"
#include "filter/satellite_tables.h"
#include "filter/state_fusion.h"

struct StateCombinationOptions : StateFusionOptions {
    // Passed on to the ambiguity initialisation from the other state.
    double ambiguityDrift = 1e-5;     // cycles/s, the hold sigma
    double asInitThreshold = 10.0;    // cycles
    bool estimateGlonassBiases = false;
    int mode = 1;                     // processing mode 1 or 2
};

// Expands PA, PB, xA, xB in place to the layout of C (whose lists and sets
// are the union of A's and B's) and sets C's block flags.  Returns the
// number of states of that layout, or −1 when the inputs do not fit it (a
// state index outside a matrix, or the 98-state capacity).
int AlignStates(const KfState& A, const KfState& B, KfState& C, ArenaSymMatrix& PA, ArenaSymMatrix& PB,
                ArenaVector& xA, ArenaVector& xB, const StateCombinationOptions& options);

// Combines A (current) and B (stored) into C; A and B are changed on the way.
// directionFlag on entry: non-zero reverses B's velocities, zero A's.
// Returns 0 when C was written, −1 when the two states cannot be brought to
// one layout (flag 4; the caller then takes A as the combination), or
// Guard's non-zero result.
int InitializeState(KfState& A, KfState& B, KfState& C, double* statistic, int* ambiguityCount,
                    int* directionFlag, double* positionDifference, int* fixedL1Count, int* fixedL2Count,
                    const ActiveSatList& activeSats, const StateCombinationOptions& options);
