#pragma once

// Smoothing of a run's final solutions: the delivery sequence (the records
// of compare.bin and the solutions at time marks, in the order the replay
// hands them out) is run once through the band smoother; the delivery
// applies the result by the replay's counter.

#include <algorithm>
#include <vector>

#include "nep/gps_time.h"
#include "passes/band_smoother.h"
#include "passes/compare_replay.h"

// start opens the replay with marks added (false: nothing to deliver), next
// moves it on with marks added, position is the record's position to
// smooth.  A sequence that cannot be read to its end is not smoothed.
template <class Record, class Start, class Next, class Position>
void SmoothDelivery(const CompareReplay<Record>& replay, Start&& start, Next&& next, Position&& position,
                    std::vector<BandSmoother::Vec3>& corrections, std::vector<BandSmoother::Cov6>& covariances)
{
    corrections.clear();
    covariances.clear();
    if (!start() || !replay.HasMore()) return;
    BandSmoother smoother;
    for (; replay.HasMore(); next()) {
        const Record& r = replay.Current();
        const double t = r.time.GetWeek() * GpsTime::kSecondsPerWeek + r.time.GetSecOfWeek();
        BandSmoother::Cov6 cov;
        std::copy(r.covariance, r.covariance + 6, cov.begin());
        smoother.Add(t, position(r), cov);
    }
    if (replay.Failed()) return;
    smoother.Finish();
    smoother.TakeResults(&corrections, &covariances);
}
