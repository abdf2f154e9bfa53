#pragma once

// Small numeric pieces the RTK engine uses around its filter.

#include <cstdint>

#include "filter/contrast_ratio_filter.h"

// counters[slot] + 1, wrapping from 255 to 0, when flag is set and slot is 0..95.
void IncrementSatCounter(std::uint8_t counters[96], int slot, bool flag);

// Epochs an ambiguity must stay stable before it counts as fixed, from the
// epoch interval (s), the baseline length (m), dual- or single-frequency data
// and the time span of the data (s): at most a fifth of the span's epochs and
// an hour, at least 6.
double AmbiguityStabilityEpochs(double interval, double baselineLength, bool dualFrequency, double span);
