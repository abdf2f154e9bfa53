#pragma once

#include <cstdint>

#include "nep/gps_time.h"

// A problem with the precise products.  code 0-11: a provider status (8 is
// never logged); the others are the kEvent codes of the ephemeris store.
struct ProductEvent {
    int32_t code = 0;
    int32_t sat = -1;   // -1: no satellite concerned
    GpsTime time;       // invalid when there is none
};

// Codes of ProductEvent beside the provider statuses.
inline constexpr int kEventNoPreciseClock = 12;
inline constexpr int kEventOrbitProblem = 14;    // provider not made, or precise far from broadcast
inline constexpr int kEventOutsideSpan = 15;
inline constexpr int kEventNoOrbitFiles = 16;
// An orbit (17) or clock (18) file ends before its stated span; time: its
// last whole epoch, which it serves up to.
inline constexpr int kEventOrbitFileCut = 17;
inline constexpr int kEventClockFileCut = 18;
// An orbit record whose position the file marks as missing; sat, time: its
// epoch.
inline constexpr int kEventMissingPosition = 19;
// A clock file with no epoch within the orbit files' span (another day):
// not used; time: its first epoch.
inline constexpr int kEventClockOtherSpan = 20;
