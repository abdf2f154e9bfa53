#pragma once

// Raw-file name templates: "?SSSSfyy.ddd" from a RINEX or other file name.

#include <array>
#include <string>
#include <vector>

// True for a bare RINEX 8.3 short name "ssssdddf.yyt" with t one of DONMGHB.
bool IsRinexShortName(const char* name);

// First-epoch year (four digits) and day of year of a file, read by the reader
// that the type letter names ('O' observation, 'N' GPS, 'G' GLONASS, 'H' GEO
// navigation, 'B' SBAS broadcast, 'M' meteorological; '?' probes for it).
// False, outputs untouched, when the file gives no date.
bool ReadFileFirstDate(const std::string& path, char typeLetter, int* year, int* dayOfYear);

// The navigation files that may accompany a RINEX 3 long observation name
// SSSSMRCCC_K_YYYYDDDHHMM_PPU_FFU_xO.rnx (or .crx): the same station, start
// and period with type MN, GN, RN, SN, EN, CN or JN (SSSSMRCCC_K_YYYYDDDHHMM_PPU_TN.rnx),
// the ones with the most that the records hold first.  Empty for any other name.
std::vector<std::string> RinexLongNavigationNames(const std::string& observationName);

// The navigation files found beside a RINEX 3 long-named observation file,
// letter case ignored, by slot: 0 GPS (or the mixed file, which then stands
// alone), 1 GLONASS, 2 SBAS; "" where none.  All "" for any other name.
std::array<std::string, 3> FindRinexLongNavigationFiles(const std::string& observationPath);
