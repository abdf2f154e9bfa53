#pragma once

// What an engine's data manager takes from a run's options: the processing
// window, the epoch interval, the systems and satellites used and the flags
// its epochs are assembled by.  Made once per run and copied into the data
// manager and the epoch solver.

#include <cstdint>

#include "foundation/sat_number.h"

class ObsInputManager;

struct RunSettings {
    int32_t reserved = 0;
    bool useGlonass = true;
    bool useSbas = true;
    SvBits excluded;            // bit k-1 for satellite k
    int32_t reserved2 = 0;
    int32_t epochInterval = 0;  // s
    uint8_t runFlags[3] = {0, 0, 1};
    int32_t startWeek = -1;     // -1: the week of the first epoch
    double startSeconds = -1.0; // negative: no start
    int32_t endWeek = -1;       // -1: the week of the last epoch
    double endSeconds = -1.0;   // negative: no end
    bool codeSmoothing = false;
    double residualsThreshold = 0.0;
    double minAmbiguitySpan = 0.0;
    double maxEquivalentBaseline = 0.0;
};

// Sets input's processing window from the settings and excludes their
// forbidden satellites.  A start or end without a week is taken in the week
// of the first or last common epoch of the open files.
void ApplyRunSettings(ObsInputManager& input, const RunSettings& settings);
