/*
 * Scales an ambiguity's required stable time with baseline length, then bounds it in epochs.
 */
#include "rtk/filter_helpers.h"

#include <cmath>

double AmbiguityStabilityEpochs(double interval, double baselineLength, bool dualFrequency, double span)
{
    // No usable interval: the smallest stability there is.
    if (!(interval > 0.0) || !std::isfinite(interval)) return 6.0;
    double n = dualFrequency ? 12.0 + 0.015 * baselineLength / interval : 30.0 + 0.03 * baselineLength / interval;
    const double m = 0.2 * std::floor(span / interval);
    if (n > m) n = m;
    if (n * interval > 3600.0) n = 3600.0 / interval;
    // The floor outranks both caps: a 600 s span at 30 s caps n at 4, yet 6 returns.
    return (n < 6.0 || !std::isfinite(n)) ? 6.0 : n;
}
