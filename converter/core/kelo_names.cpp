/*
 * Swaps the first character of a path's file name for a type letter, leaving the folder alone.
 */
#include "converter/core/kelo_names.h"

#include "converter/core/paths.h"

#include <cctype>

namespace fmconv {

std::string WithTypeLetter(const std::string& path, char letter)
{
    const std::string dir = GetDirectoryPart(path);
    std::string name = GetFileNamePart(path);
    if (name.empty()) return path;
    const auto c = static_cast<unsigned char>(letter);
    // A digit is not lower case, so 1site becomes Gsite.
    name[0] = static_cast<char>(std::islower(static_cast<unsigned char>(name[0])) ? std::tolower(c) : std::toupper(c));
    return dir + name;
}

} // namespace fmconv
