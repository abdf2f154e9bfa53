#pragma once

// The rover's approximate place relative to the base: its position with the
// local rotations, the baseline and clock last stored, the known baseline of
// baseline.in and the code solvers that find the rover each epoch.

#include <cstdint>

#include "input/spp_solver.h"
#include "rtk/station_position.h"

class RtkFilter;

class RoverState {
public:
    explicit RoverState(RtkFilter* owner = nullptr) : filter(owner) {}
    RoverState(const RoverState&) = delete;
    RoverState& operator=(const RoverState&) = delete;

    // Forgets the rover's place: no position, not valid, no known baseline
    // waiting.
    void Clear()
    {
        positionAvailable = 0;
        position.valid = 0;
        knownBaselinePending = 0;
    }

    RtkFilter* filter = nullptr;
    StationPosition position;
    double baseline[3] = {0, 0, 0};  // rover - base, m
    double clock = 0.0;              // m
    double knownBaseline[3] = {0, 0, 0};
    double knownBaselineSigma[3] = {0, 0, 0};
    std::uint8_t knownBaselinePending = 0;
    SppSolver spp[2];
    std::int32_t current = 0;
    std::int32_t previous = 0;
    std::uint8_t positionAvailable = 0;
};
