/*
 * Builds output names purely by character position in the input name, without touching the disk.
 * RinexOutputName fills the '?' that MakeRinexNameFromTav leaves in last place, while the ION-file
 * name is worked out on its own.
 */
#include "converter/shared/names.h"

#include <cctype>

std::string MakeRinexNameFromTav(const std::string& rawName)
{
    if (rawName.size() != 12 || rawName[8] != '.' || rawName.find('\0') != std::string::npos) return {};
    std::string r;
    r += rawName.substr(1, 4);
    r += rawName.substr(9, 3);
    const char session = rawName[5];
    const char upper = static_cast<char>(std::toupper(static_cast<unsigned char>(session)));
    // Session letters of either case become digits, 'A' giving '1' and 'I' giving '9'; another
    // character, such as '0', passes through unchanged.
    r += (upper >= 'A' && upper <= 'I') ? static_cast<char>('1' + (upper - 'A')) : session;
    r += '.';
    r += rawName.substr(6, 2);
    r += '?';
    return r;
}

std::string RinexOutputName(const std::string& rawName, char typeLetter)
{
    std::string base = MakeRinexNameFromTav(rawName);
    if (base.empty()) return base;
    // The site's letters decide: the type letter of a raw name is set by the
    // writer, not by the user who named the site.
    bool lower = false;
    // One lower-case letter among the four is enough: "BSiTEA06.123" with 'O' ends in 'o'.
    for (int i = 1; i <= 4; ++i) lower |= std::islower(static_cast<unsigned char>(rawName[i])) != 0;
    base.back() = lower ? static_cast<char>(std::tolower(static_cast<unsigned char>(typeLetter)))
                        : static_cast<char>(std::toupper(static_cast<unsigned char>(typeLetter)));
    return base;
}

std::string MakeIonFileName(const std::string& path)
{
    const auto sep = path.find_last_of("/\\");
    const std::size_t nameStart = sep == std::string::npos ? 0 : sep + 1;
    const auto dot = path.find_last_of('.');
    if (dot != std::string::npos && dot >= nameStart && dot + 1 < path.size()) {
        const char c = path[dot + 1];
        if (c == 'B' || c == 'b' || c == 'E' || c == 'e') {
            std::string r = path;
            r[dot + 1] = 'I';
            return r;
        }
    }
    // "/d/BSITEA06.123" comes down to here because its extension starts with '1', and becomes
    // "/d/ION06.123"; a path under 12 characters is returned unchanged.
    if (path.size() < 12) return path;
    const std::string shortName = path.substr(path.size() - 12);
    return path.substr(0, path.size() - 12) + "ION" + shortName.substr(6, 6);
}
