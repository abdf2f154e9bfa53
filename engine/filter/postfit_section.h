#pragma once

// Post-fit residuals of one observable, as the filters leave them after an
// epoch and the bias filters and checks read them.

#include "filter/kf_state.h"
#include "filter/sv_set.h"

// Residuals in slot order of sats.  The RTK ionosphere section holds up to
// one state per listed satellite, hence room for 29 values.
struct PostfitSection {
    double rms = 0.0;  // m
    double value[kMaxListedSatellites] = {};
    SvSet sats{};
};
