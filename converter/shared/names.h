#pragma once

// Name helpers of the converter: RINEX names that belong to Tavrune raw
// names, and the ION-file of a raw set.

#include <string>

// "BSITEA06.123" -> "SITE1231.06?": site, day of year, session digit, '.',
// year and a placeholder for the type letter.  Empty unless the name has the
// raw layout (12 characters, '.' at index 8).  The name's letter case is kept.
std::string MakeRinexNameFromTav(const std::string& rawName);

// The RINEX name base with its placeholder replaced by the output's letter
// (O, N, G, H, B, M), lower case when the raw name's site is.
std::string RinexOutputName(const std::string& rawName, char typeLetter);

// The ION-file of a raw file: an extension starting with B or E gets I in its
// place; otherwise the last 12 characters become "ION" + year '.' day of year.
std::string MakeIonFileName(const std::string& path);
