#pragma once

// Smoothing of a run's final solutions: the delivery sequence (the records
// of compare.bin and the solutions at time marks, in the order the replay
// hands them out) is run once through the band smoother; the delivery
// applies the result by the replay's counter.

#include <algorithm>
#include <cstddef>
#include <vector>

#include "nep/gps_time.h"
#include "passes/band_smoother.h"
#include "passes/compare_replay.h"

class DeliverySmoothing {
public:
    // start opens the replay with marks added (false: nothing to deliver),
    // next moves it on with marks added, position is the record's position
    // to smooth.  A sequence that cannot be read to its end is not smoothed.
    template <class Record, class Start, class Next, class Position>
    void Run(const CompareReplay<Record>& replay, Start&& start, Next&& next, Position&& position)
    {
        Clear();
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
        smoother.TakeResults(&corrections_, &covariances_);
    }

    // The k-th delivery's position (x, y, z) less its correction and its
    // covariance (xx, xy, xz, yy, yz, zz) the smoothed one; a delivery
    // beyond the smoothed sequence keeps both.
    void Apply(std::size_t k, double* position, double* covariance) const
    {
        if (k >= corrections_.size() || k >= covariances_.size()) return;
        for (std::size_t i = 0; i < 3; ++i) position[i] -= corrections_[k][i];
        std::copy(covariances_[k].begin(), covariances_[k].end(), covariance);
    }

    std::size_t Count() const { return std::min(corrections_.size(), covariances_.size()); }
    void Clear()
    {
        corrections_.clear();
        covariances_.clear();
    }

private:
    std::vector<BandSmoother::Vec3> corrections_;
    std::vector<BandSmoother::Cov6> covariances_;
};
