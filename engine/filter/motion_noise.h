#pragma once

// The transition and process noise of the position, clock and velocity
// states over one prediction, from the noise terms of a kinematic and a clock
// model.  Shared by the filters whose dense block is x, y, z, clock, then the
// optional three velocity states and the clock velocity state.

#include "filter/arena_matrix.h"
#include "filter/motion_models.h"

// out = R·diag(d)·Rᵀ for a 3 × 3 R; out's order becomes 3.
void RotateDiagCov(const ArenaMatrix& R, const double d[3], ArenaSymMatrix& out);

// The model terms in L1 cycles.  vel and acc are the squared sigmas along
// the local axes of R's columns (north or east, east or north, up).
struct MotionNoise {
    double vel[3];
    double acc[3];
    int order;         // of the kinematic model; 2 and above: Gauss–Markov velocity
    double maxHorVel;  // the Gauss–Markov correlation rate is ½·maxHorAcc/maxHorVel
    double maxHorAcc;
    double clockVel;
    double clockAcc;
    bool steering;     // a steered clock keeps its offset bounded
};

// The terms of a kinematic and a clock model row in L1 cycles.
MotionNoise NoiseOf(const KinModel& k, const ClockModel& c, bool steering);

// What the model rows ask of the optional velocity blocks: +1 add, −1
// remove, 0 keep.  For an added position block cov receives its covariance
// rotated from the local frame of R; clockVariance is that of a new clock
// velocity state (both cycles²/s²).
struct VelocityBlockChange {
    int pos = 0;
    int clock = 0;
    double clockVariance = 0.0;
};
VelocityBlockChange VelocityChanges(const KinModel& k, const ClockModel& c, bool posOn, bool clockOn,
                                    const double R[3][3], ArenaSymMatrix& cov);

// Writes the dense transition (d × d, d = 4 + nv + nc, dense[i][j]) and the
// block of Q that starts at state p; nothing when the block passes Q.
void BuildMotionBlock(const double R[3][3], const MotionNoise& m, int nv, int nc, double dt, double (*dense)[8],
                      ArenaSymMatrix& Q, int p);

// R·diag(h, h, v)·Rᵀ for the rotation given as plain rows.
void RotateLocal(const double R[3][3], double h, double v, ArenaSymMatrix& out);
