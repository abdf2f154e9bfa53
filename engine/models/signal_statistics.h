#pragma once

// Running means, over a run's epochs, of a receiver's signal strength and
// code-smoothing count on its L1 code rows: the engines turn strength
// weighting and code smoothing off while the data carry too little of them.

#include "models/engine_run_settings.h"
#include "models/epoch_block.h"

struct SignalStatistics {
    static constexpr double kSnrFloor = 10.0;        // dB-Hz
    static constexpr double kSmoothingFloor = 10.0;  // epochs

    // The epoch's means join the running ones.
    void Add(const EpochBlock& epoch);
    void Clear() { *this = SignalStatistics{}; }

    double snrMean = 0.0;
    double smoothingMean = 0.0;
    long count = 0;
};

// The epoch joins the running means, and each of the overrides' SNR and
// code-smoothing switches that the run has on follows its mean: 'N' below
// the floor, 'Y' above it, unchanged at it.  A switch the run's own rules
// turned off stays off.  A switch that turns marks the overrides changed.
void FollowSignalStatistics(SignalStatistics& statistics, const EpochBlock& epoch, const SolverSettings& run,
                            EpochOverrides& overrides);
