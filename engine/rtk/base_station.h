#pragma once

// The base receiver as the RTK solver knows it: where it stands, where that
// position came from, and the dry zenith delay above it.

#include <cstdint>

#include "input/spp_solver.h"
#include "input/station_position.h"

class AuxDataServerBase;
struct EpochBlock;

// Known base coordinates as the pass driver hands them over.
struct BaseCoordRecord {
    double x = 0.0, y = 0.0, z = 0.0;  // ECEF m
    std::int32_t id = 0;
};

class BaseStation {
public:
    static constexpr int kSourceUnknown = 0;
    static constexpr int kSourceComputed = 1;
    static constexpr int kSourceGiven = 2;

    BaseStation() = default;
    BaseStation(const BaseStation&) = delete;
    BaseStation& operator=(const BaseStation&) = delete;

    // Stores the position, source and id, derives the geodetic coordinates,
    // the rotations and the dry zenith delay, and tells the services where
    // station 0 stands (services may be null).
    void SetPosition(double x, double y, double z, int source, AuxDataServerBase* services, int id);
    // Single-point position of the base from its own epoch (xyz, ECEF m);
    // satellites the solution rejects leave the epoch's code sets.  False,
    // epoch unchanged, without a solution.
    bool ComputeFromSpp(EpochBlock& epoch, double xyz[3]);
    // Takes known coordinates (source given) and seeds the single-point
    // context with them.  True when the station's id changed.
    bool Update(const BaseCoordRecord& record, AuxDataServerBase* services);

    std::int32_t id = -1;      // 0 after a computed position, -1 unknown
    std::int32_t source = kSourceUnknown;
    StationPosition position;
    double dryZenithDelay = 0.0;  // m
    SppSolver spp;
};
