#pragma once

// Helpers the benchmark files share.

#include <string>

#include "rinex/rinex_obs_reader.h"

namespace bench {

// Reads every epoch of a plain or compact RINEX observation file; the epoch
// count, or -1 when the file cannot be read to its end.
inline int ReadAllEpochs(const std::string& path, RinexEpochRecord* e)
{
    RinexCompactReader reader;
    if (reader.Open(path.c_str()) != 0 || reader.ReadHeader(-1) != 0) return -1;
    int n = 0;
    while (reader.ReadEpoch(e) == 0) ++n;
    return reader.GetStatus() == 0 ? n : -1;
}

} // namespace bench
