// Apart from the rest of the system helpers: it is the one that needs the
// engine library's exported rule, and the settings reader must link without it.
#include <array>
#include <string>
#include <vector>

#include "converter/core/system.h"
#include "nep/nep.h"

namespace fmconv {

std::array<std::string, 3> FindLongNameNavigation(const std::string& observationPath)
{
    std::array<std::string, 3> found;
    std::array<std::vector<char>, 3> buffers;
    char* out[3];
    for (int k = 0; k < 3; ++k) {
        buffers[k].assign(4097, '\0');
        out[k] = buffers[k].data();
    }
    if (FindRinexNavigationFiles(observationPath.c_str(), out, 4097) == 0) return found;
    // Files of one system in RINEX 3 are all navigation files of the GPS kind.
    for (int k = 0; k < 3; ++k)
        if (out[k][0] != '\0' && CheckNavfile(out[k]) == 0) found[k] = out[k];
    return found;
}

} // namespace fmconv
