// The chip log's site text (.crw beside the log): parsed into the site items
// the chip file reports its occupations by.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "formats/vimo_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::vector<VimoSiteItem> items = ParseVimoSiteText(text);
    // Every item comes from a line of its own; no unreadable field stands as a value.
    if (items.size() > size) {
        std::fprintf(stderr, "more site items than bytes\n");
        std::abort();
    }
    for (const VimoSiteItem& item : items) {
        for (double v : {item.x, item.y, item.z, item.height, item.eccentricity, item.azimuth}) {
            if (!std::isfinite(v)) {
                std::fprintf(stderr, "a site item holds a value that is not finite\n");
                std::abort();
            }
        }
    }
    return 0;
}
