#pragma once

// Where a raw file set's receiver stands by its own codes, for hosts that
// check a position they are given, or the navigation data of a run, before
// the run starts.

#include <cstdint>

#include "nep/export.h"
#include "nep/gps_time.h"

struct RawSetPlacement {
    int32_t epochs = 0;       // epochs read in the window
    int32_t solved = 0;       // of them, those with a single-point solution
    int32_t observed = 0;     // satellites with a first-frequency code in some epoch
    int32_t covered = 0;      // of them, those with an ephemeris at some epoch they are observed
    int32_t mostCovered = 0;  // most satellites with a code and an ephemeris in one epoch
    // Most satellites with a code and an ephemeris at or above the elevation
    // mask in one epoch, seen from that epoch's solution.
    int32_t mostAboveMask = 0;
    double xyz[3] = {0.0, 0.0, 0.0};  // per axis the median of the solutions, ECEF m; zeros without one
    double scatter = 0.0;             // median distance of the solutions from xyz, m; 0 without one
};

// Places the receiver of the raw set whose B-file is `bFile` epoch by epoch,
// as the conversion job places the epochs it converts, with the ephemerides
// of the E-files beside the B-files `navSets` (`navCount` of them, the set's
// own among them or not), over its epochs from `from` to `to` (an invalid
// time leaves that end open), counting satellites above `maskDegrees`.  0, or
// the set's status when it cannot be opened (-1 without a B-file or `out`).
NEP_API int NepPlaceRawSet(const char* bFile, const char* const* navSets, int navCount, GpsTime from, GpsTime to,
                           double maskDegrees, RawSetPlacement* out);

// Both receivers placed as NepPlaceRawSet places each: *mostShared receives
// the most satellites that both see at or above the mask in epochs of the
// same time (to the millisecond), each from its own epoch's solution.  0, or
// the status of the set that cannot be opened (-1 without an argument).
NEP_API int NepSharedAboveMask(const char* baseB, const char* roverB, const char* const* navSets, int navCount,
                               GpsTime from, GpsTime to, double maskDegrees, int32_t* mostShared);
