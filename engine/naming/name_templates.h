#pragma once

// Raw-file name templates: "?SSSSfyy.ddd" from a RINEX or other file name.

#include <string>

// True for a bare RINEX 8.3 short name "ssssdddf.yyt" with t one of DONMGHB.
bool IsRinexShortName(const char* name);

// First-epoch year (four digits) and day of year of a file, read by the reader
// that the type letter names ('O' observation, 'N' GPS, 'G' GLONASS, 'H' GEO
// navigation, 'B' SBAS broadcast, 'M' meteorological; '?' probes for it).
// False, outputs untouched, when the file gives no date.
bool ReadFileFirstDate(const std::string& path, char typeLetter, int* year, int* dayOfYear);
