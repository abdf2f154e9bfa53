#pragma once

// The rover's approximate place relative to the base: its position with the
// local rotations, the baseline and clock last stored, the known baseline of
// baseline.in and the code solvers that find the rover each epoch.

#include <cstdint>

#include "input/spp_solver.h"
#include "input/station_position.h"

class AuxDataServerBase;
class BaseStation;
class RtkFilter;
struct EpochBlock;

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

    // Rover position = base + baseline with its rotations; the services
    // learn where station 1 stands.  Always true.
    bool SetPosition(const double base[3], const double baseline[3], AuxDataServerBase* services);

    // Once per epoch: the rover's code position relative to the base, and on
    // the first success (or with a known baseline pending) the filter's
    // position and clock states.  With a displacement output (dx, dy, dz,
    // clock change) the code solvers alternate so that the change since the
    // previous epoch is known.  True when the rover position is available,
    // the base known and the rover position valid.
    bool Initialize(int reserved, const EpochBlock& base, EpochBlock& rover, const BaseStation& station,
                    int minSats, bool* displacementValid, AuxDataServerBase* services,
                    double* displacement = nullptr);
    // Code-differential solution of the pair with three fall-backs; out =
    // baseline x, y, z and clock (m).  Takes satellites the solution rejects
    // out of the rover's code sets.  True with at least minSats used.
    bool ComputeCodePosition(const EpochBlock& base, EpochBlock& rover, const double basePos[3], int minSats,
                             double out[4]);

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
    // Clock of the last successful code solution (m); a known baseline that
    // starts the filter without one takes it.
    double lastCodeClock = 0.0;
};
