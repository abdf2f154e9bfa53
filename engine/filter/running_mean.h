#pragma once

#include <cmath>

// The mean of a cluster of values after one more value joins it, for the
// loops that group values by closeness (common jumps, averaged positions).

// The same arithmetic mean can be formed with its terms in another order,
// which rounds differently in the last bits.  Each loop keeps the order its
// results were first produced with, so that a run repeats them bit for bit;
// the order is named at the call rather than left to look like a slip.
enum class MeanOrder {
    kFractionsFirst,  // n/(n+1)·mean + 1/(n+1)·value
    kScaledMeanFirst, // mean·n/(n+1) + value/(n+1)
    kSumFirst,        // (n·mean + value)/(n+1)
};

// The mean of n values with value added as the (n+1)-th.
inline double JoinMean(double mean, int n, double value, MeanOrder order)
{
    const double k = n;
    if (order == MeanOrder::kFractionsFirst) return k / (k + 1.0) * mean + 1.0 / (k + 1.0) * value;
    if (order == MeanOrder::kSumFirst) return (k * mean + value) / (k + 1.0);
    return mean * k / (k + 1.0) + value / (k + 1.0);
}

// Clusters of values by closeness, in the order given: a value joins the
// first cluster whose mean lies within radius (strictly), else opens one;
// with maxClusters open, the smallest (the last among equals) makes room.
// mean and count hold the clusters already open (clusters of them) and the
// result; returns the number of clusters.
inline int GroupByCloseness(const double* values, int n, double radius, MeanOrder order, double* mean, int* count,
                            int clusters, int maxClusters)
{
    for (int i = 0; i < n; ++i) {
        const double v = values[i];
        int c = 0;
        while (c < clusters && !(std::fabs(v - mean[c]) < radius)) ++c;
        if (c < clusters) {
            mean[c] = JoinMean(mean[c], count[c], v, order);
            ++count[c];
            continue;
        }
        if (clusters < maxClusters) {
            c = clusters++;
        } else {
            c = 0;
            for (int k = 1; k < clusters; ++k)
                if (count[k] <= count[c]) c = k;
        }
        mean[c] = v;
        count[c] = 1;
    }
    return clusters;
}
