#pragma once

// RINEX navigation files written from the ephemeris store.

#include <string>

class EphemerisStore;
class GpsTime;
struct IonUtcRecord;
struct ObsHeader;

// type: 'N', 'G' or 'H' with useVersion2; 'G', 'R', 'S' or 'M' (mixed, of
// the systems gps/glonass/sbas) for RINEX 3.  0 written or a status: 1 an
// unknown type, 17/19/23 the file exists or cannot be created, 2/36/39 no
// record of the system in the window, 31 a write failed.
int WriteRinexNavFile(EphemerisStore& store, const char* path, const GpsTime& start, const GpsTime& end,
                      bool useVersion2, char type, const ObsHeader* header, const IonUtcRecord* ionUtc, bool gps,
                      bool glonass, bool sbas);

// The file a RINEX 3 mixed ('M') file of path goes to: its last letter tells
// the systems the window holds (P several, N GPS, G GLONASS, H SBAS).
std::string RinexMixedNavPath(EphemerisStore& store, const char* path, const GpsTime& start, const GpsTime& end,
                              bool gps, bool glonass, bool sbas);
