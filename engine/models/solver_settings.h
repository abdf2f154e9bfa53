#pragma once

// The settings block an engine's solver takes: the run settings with the
// epoch's overrides on top (SolverSettingsFor), handed over before an epoch
// whenever an override changed.

#include <cstdint>

#include "models/engine_options.h"

// The baseline-constraint record: a length with its sigma and tilt, or a
// known baseline vector with sigmas.
struct ArrowRecord {
    double length = 0.0;         // m
    double lengthSigma = 0.0;    // m
    std::int32_t tiltDeg = 0;
    std::int32_t maxIterations = 0;
    double unused = 0.0;
    double varianceFactor = 0.0;
    double baseline[3] = {0, 0, 0};       // m
    double baselineSigma[3] = {0, 0, 0};  // m
    std::int32_t pseudo = 0;
};

struct SolverSettings {
    MainSettings main;
    SuppSettings supp;
    VectorWithSigma knownBaseline;  // baseline.in
    ArrowRecord arrow;
    // Run switches (0/1).
    std::uint8_t debugOutput = 0;
    std::uint8_t useSupplementaryData = 1;
    std::uint8_t useClockSteering = 1;
    std::uint8_t useAdaptiveDynamic = 0;
    std::uint8_t estimateDynamic = 0;
    std::uint8_t useNewCovariation = 0;
    std::uint8_t useNewSnrZ = 0;
    std::uint8_t useNewSnrZP2 = 0;
    std::uint8_t estimateGlonassBiases = 0;
    std::uint8_t fixGlonass = 0;
    // Set by the engine's receiver-model rules for the handheld receiver.
    std::uint8_t handheld1 = 0;
    std::uint8_t handheld2 = 0;
};
