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
