#pragma once

// Site identifiers of the raw file set and the site-change items that its
// reader builds from the epochs' identifiers.

#include <cstdint>

#include "nep/gps_time.h"

// Four characters with "?" fill, and whether the site has no name.
struct SiteId {
    char chars[5] = {'?', '?', '?', '?', '\0'};
    int32_t unnamed = 1;

    // Starts from "????" (unnamed).  Printable ASCII other than blanks and
    // commas is copied into the four positions in order; the first character
    // names the site unless it is "?" itself.  The first character that
    // cannot be part of an identifier (code 128 or above, a control
    // character, white space, comma) ends the copy and marks the site named;
    // the end of the text ends it without doing so.  Null or empty text
    // leaves "????" unnamed.
    void Assign(const char* text);

    // Same four characters (the unnamed flag is not compared).
    bool SameChars(const SiteId& other) const;
};

// One stretch of epochs that carry the same site identifier.
struct SiteChange {
    static constexpr int kDescriptionSize = 21;   // 20 characters and a terminator

    SiteId site;
    GpsTime start;
    GpsTime end;
    char description[kDescriptionSize] = {};
    float antennaHeight = 0.0f;   // m
};
