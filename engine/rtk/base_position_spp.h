#pragma once

// The base receiver's position from its own code: a single-point solution of
// the base epoch, with the satellites the solution rejected taken out of the
// epoch's code sets.

class SppSolver;
struct EpochBlock;

// xyz receives the solution (ECEF m).  False, with the epoch unchanged, when
// neither the solution with SBAS nor one without it succeeds.
bool ComputeBasePositionFromSpp(SppSolver& spp, EpochBlock& epoch, double xyz[3]);
