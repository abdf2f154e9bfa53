#pragma once

// Small numeric pieces the RTK engine uses around its filter.

#include <cstdint>

#include "filter/contrast_ratio_filter.h"
#include "models/postfit_screening.h"

// Epochs an ambiguity must stay stable before it counts as fixed, from the
// epoch interval (s), the baseline length (m), dual- or single-frequency data
// and the time span of the data (s): at most a fifth of the span's epochs and
// an hour, at least 6.
double AmbiguityStabilityEpochs(double interval, double baselineLength, bool dualFrequency, double span);
