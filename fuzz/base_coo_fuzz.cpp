// base.coo and baseline.in: the first numbers of a text, as the RTK engine
// takes a known baseline, and the three numbers of a base position.  What is
// read is finite and never more than asked for; a base position is taken
// whole or refused with its cause.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz_input.h"
#include "models/option_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    const std::string path = fuzz::WriteScratch("base.coo", data, size);
    for (int max : {3, 6}) {
        double v[7] = {0, 0, 0, 0, 0, 0, 7.0};
        const int n = ReadNumberFile(path, v, max);
        bool sound = n >= 0 && n <= max && v[6] == 7.0;
        for (int k = 0; k < n && sound; ++k) sound = std::isfinite(v[k]);
        if (!sound) {
            std::fprintf(stderr, "base.coo read %d numbers of %d, or one that is not finite\n", n, max);
            std::abort();
        }
    }
    double xyz[4] = {0, 0, 0, 7.0};
    bool read = false;
    const std::string problem = ReadBasePositionFile(path, xyz, &read);
    const bool sound = read == problem.empty() && xyz[3] == 7.0 &&
                       (!read || (std::isfinite(xyz[0]) && std::isfinite(xyz[1]) && std::isfinite(xyz[2])));
    if (!sound) {
        std::fprintf(stderr, "base.coo taken as a position with a cause, or with a value that is not finite\n");
        std::abort();
    }
    return 0;
}
