#pragma once

// Delivery of a run's solutions to the host: the host's time marks, kept in
// order, and the position at a mark between two delivered solutions.

#include <cstddef>
#include <vector>

#include "nep/gps_time.h"

// Inserts a mark in time order; a mark already there is not repeated.
void InsertTimeMark(std::vector<GpsTime>& marks, const GpsTime& t);
// The index of the first mark after t.
std::size_t FirstMarkAfter(const std::vector<GpsTime>& marks, const GpsTime& t);

// A delivered position with its covariance (xx, xy, xz, yy, yz, zz).
struct DeliveredPosition {
    GpsTime time;
    double position[3] = {0, 0, 0};
    double covariance[6] = {};
};

// The position at a mark strictly between two solutions: linear in time;
// each variance interpolated and widened by the motion over the time to the
// nearer solution; no correlations.  False when the mark is not between them.
bool PositionAtMark(const GpsTime& mark, const DeliveredPosition& before, const DeliveredPosition& after,
                    DeliveredPosition* out);
