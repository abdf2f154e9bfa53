// Smoothing of the final solutions: the delivery sequence (records of
// compare.bin and the solutions interpolated at time marks) is run once
// through the band smoother; the delivery applies the result by its counter.

#include "rtk/dgps_processor.h"

#include <algorithm>

#include "models/band_smoother.h"

void DGPSProcessor::SmoothSolutions()
{
    smoothCorrections.clear();
    smoothCovariances.clear();
    // Each virtual epoch of the last pass may have left a mark record.
    replayMarkLimit_ = history.gapEpochs + static_cast<int32_t>(timeMarks.size());
    if (!ReplayCompareFile(true) || !HasMoreSolutions()) return;

    BandSmoother smoother;
    while (HasMoreSolutions()) {
        const CompareRecord& r = replay_.Current();
        const double t = r.time.GetWeek() * GpsTime::kSecondsPerWeek + r.time.GetSecOfWeek();
        BandSmoother::Cov6 cov;
        std::copy(r.covariance, r.covariance + 6, cov.begin());
        smoother.Add(t, {r.afterFix[0], r.afterFix[1], r.afterFix[2]}, cov);
        AdvanceSolution(true);
    }
    if (replay_.Failed()) return;
    smoother.Finish();
    smoother.TakeResults(&smoothCorrections, &smoothCovariances);
}
