// Smoothing of the final solutions: the delivery sequence (records of
// compare.bin and the solutions interpolated at time marks) is run once
// through the band smoother; the delivery applies the result by its counter.

#include "rtk/dgps_processor.h"

#include "passes/delivery_smoothing.h"

void DGPSProcessor::SmoothSolutions()
{
    // Each virtual epoch of the last pass may have left a mark record.
    replayMarkLimit_ = history.gapEpochs + static_cast<int32_t>(timeMarks.size());
    SmoothDelivery(
        replay_, [this] { return ReplayCompareFile(true); }, [this] { AdvanceSolution(true); },
        [](const CompareRecord& r) { return BandSmoother::Vec3{r.afterFix[0], r.afterFix[1], r.afterFix[2]}; },
        smoothCorrections, smoothCovariances);
}
