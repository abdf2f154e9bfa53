#pragma once

#include <cstddef>
#include <cstdint>

#include "nep/gps_time.h"

// A time tag, a flag byte and 15 bytes that belong to the owner.  The RTK
// engine's occupation lists give the owner's bytes their meaning: the flag is
// 0 for a static occupation of a site and non-zero for a kinematic one, then
// come the site key and the antenna height.
struct TimeTaggedRecord {
    GpsTime time{0, 0.0};
    uint8_t flag = 0;
    uint8_t reserved[3] = {};
    int32_t siteKey = 0;
    double antennaHeight = 0.0;  // m
};

static_assert(sizeof(TimeTaggedRecord) == 32);
static_assert(offsetof(TimeTaggedRecord, flag) == 16);
static_assert(offsetof(TimeTaggedRecord, siteKey) == 20);
static_assert(offsetof(TimeTaggedRecord, antennaHeight) == 24);
