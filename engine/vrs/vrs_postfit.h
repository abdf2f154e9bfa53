#pragma once

// Postfit residuals: the smoothed carrier residual per base and satellite,
// and the four ".pfr" text files that take every residual while the
// debug-files switch is on.  The files are process-wide: opened (truncated)
// the first time they are wanted, kept open, closed at process exit.

#include "vrs/vrs_sat_set.h"
#include "vrs/vrs_state_space.h"

struct PostfitTrack {
    explicit PostfitTrack(double alpha);

    double value[kVrsMaxBases][kVrsSatCount];  // cycles
    double limit;
    double alpha;

    // Exponential smoothing of one new residual.
    void Update(int base, int svId, double residual);
};

enum class VrsPostfitStream { kCarrier1 = 0, kCarrier2 = 1, kCode1 = 2, kCode2 = 3 };

// With the debug-files switch on, opens ("w") every stream not yet open.
void VrsOpenPostfitFiles();
// Opens as above, then, when all four streams are open, heads each of them
// (carr1, carr2, code1, code2) with the epoch's "##NewEstimate" line.
void VrsWritePostfitEpoch(int week, double secondsOfWeek);
// One residual line; nothing when the stream is not open.
void VrsWritePostfitLine(VrsPostfitStream stream, int base, int svId, double residual);
// Closes every open stream, so that the next use opens them afresh; for
// test cases (the process exit closes them anyway).
void VrsClosePostfitFiles();
