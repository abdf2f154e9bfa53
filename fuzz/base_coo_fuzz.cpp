// base.coo and baseline.in: the first numbers of a text, as the RTK engine
// takes its base position and a known baseline.  What it reads is finite and
// never more than asked for.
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
    return 0;
}
