#pragma once

// How a measurement block is screened: one set for the code blocks, one for
// the carrier blocks.

#include <cstdint>

struct OutlierTestParams {
    // Non-zero: satellites of the suspect set are removed unconditionally.
    std::int32_t dropSuspects = 1;
    // At most this many statistical exclusions per call; negative: only the
    // gross-error stage runs.
    std::int32_t maxExclusions = 3;
    // Base factor of the test thresholds.
    double sigmaScale = 2.0;
    // Non-zero: post-fit residuals are tested instead of innovations.
    std::uint8_t useLsm = 0;
};
