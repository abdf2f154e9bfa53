#pragma once

// The mean of a cluster of values after one more value joins it, for the
// loops that group values by closeness (common jumps, averaged positions).

// The same arithmetic mean can be formed with its terms in another order,
// which rounds differently in the last bits.  Each loop keeps the order its
// results were first produced with, so that a run repeats them bit for bit;
// the order is named at the call rather than left to look like a slip.
enum class MeanOrder {
    kFractionsFirst,  // n/(n+1)·mean + 1/(n+1)·value
    kScaledMeanFirst, // mean·n/(n+1) + value/(n+1)
};

// The mean of n values with value added as the (n+1)-th.
inline double JoinMean(double mean, int n, double value, MeanOrder order)
{
    const double k = n;
    if (order == MeanOrder::kFractionsFirst) return k / (k + 1.0) * mean + 1.0 / (k + 1.0) * value;
    return mean * k / (k + 1.0) + value / (k + 1.0);
}
