#pragma once

// Pieces of the between-receiver single differences that the static
// adjustment and the kinematic passes form alike.

#include <cstdint>

struct EquationContext;
struct FirstObservation;
struct OccupationSegment;
struct PreProcObservations;
struct PreProcStation;
class EpochSatObs;
class StationTable;

// Range, line of sight (with the Earth's turn) and elevation weight factor
// of one satellite seen from a receiver.  range is 0 when it cannot be had.
struct SatGeometry {
    double range = 0.0;
    double partials[3] = {};
    double factor = 1.0;
};

SatGeometry GeometryOf(const EpochSatObs& obs, const double r[3]);

// Appends record to the epoch's first observations and points the key
// table at it.
void WriteFirst(EquationContext& context, const FirstObservation& record);

// The cursor's still segment with a registered station, null otherwise.
OccupationSegment* StillSegment(PreProcObservations& store, const StationTable& stations);

// The segment onto its station: the station's position, and the antenna
// raised along the station's vertical.
void PlaceOnStation(OccupationSegment& segment, const PreProcStation& station);
