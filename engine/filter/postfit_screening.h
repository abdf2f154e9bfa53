#pragma once

// Per-satellite pieces of an engine's screening of its post-fit residuals:
// a satellite's residual in a section, its change since the previous epoch
// and the wrapping outlier counters.

#include <cstdint>

#include "filter/postfit_section.h"
#include "filter/sv_set.h"

// One band's residuals of the previous screened epoch.
struct PreviousResiduals {
    double value = 0.0;
    double residuals[24] = {};
    SvSet sats{};
    SvSet excluded{};
};

// The section's residual of slot s by its rank among the members; 0 when s
// is no member.
double SectionResidual(const PostfitSection& section, int s);

// r minus the previous epoch's residual of s, when both exist and s is not
// excluded; 0 otherwise.  *stored points at the previous residual then.
double ChangeSincePrevious(PreviousResiduals& previous, int s, double r, double** stored);

// counters[slot] + 1, wrapping from 255 to 0, when flag is set and slot is 0..95.
void IncrementSatCounter(std::uint8_t counters[96], int slot, bool flag);
