#pragma once

// A small reader of RINEX 2.11 and 3.0x observation files for the tests,
// written apart from the engine's readers: per epoch, per satellite ("G05"),
// per observation type ("C1" or "C1C") the value, LLI and signal strength.

#include <map>
#include <string>
#include <vector>

namespace testsupport {

struct RinexValue {
    double value = 0.0;
    int lli = 0;
    int ssi = 0;
    bool present = false;
};

struct RinexTextEpoch {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0;
    double second = 0.0;
    int flag = 0;
    std::map<std::string, std::map<std::string, RinexValue>> sats;
};

struct RinexTextFile {
    double version = 0.0;
    double approx[3] = {0, 0, 0};
    std::map<char, std::vector<std::string>> types;  // by system letter; RINEX 2: the same list for all
    std::vector<RinexTextEpoch> epochs;              // observation epochs (flags 0 and 1)
};

// False when the file cannot be read or has no END OF HEADER.
bool ReadRinexText(const std::string& path, RinexTextFile* out);

// Each observation epoch's time as seconds since 1980-01-06 (two-digit years
// 80-99 are 19xx, the rest 20xx).
std::vector<double> EpochSeconds(const RinexTextFile& f);

} // namespace testsupport
