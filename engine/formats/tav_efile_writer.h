#pragma once

// The E-file of the raw file set, written from the ephemeris store.

class EphemerisStore;
class GpsTime;

// One byte sat and the 128-byte body per record, in transmission time order
// within [start - 4 h, end + 4 h] (invalid bounds: no limit).  0 written,
// 2 nothing selected (the empty file stays), 7 the file exists or cannot be
// created, 31 a write failed.
int WriteEphemerisFile(EphemerisStore& store, const char* path, const GpsTime& start, const GpsTime& end, bool gps,
                       bool glonass, bool sbas);
