// The products folder as the engines take it: every file of the folder is
// told by its content (SP3 orbits, RINEX clocks) and loaded for the kind of
// products asked for.  One input is cut into up to three files at lines
// "#==", which land in an otherwise empty folder; positions and clocks are
// then asked for across a day.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "foundation/ephemeris_store.h"
#include "fuzz_input.h"

namespace {


constexpr int kNumbers[] = {0, 1, 5, 17, 32, 33, 40, 65, 97};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    if (size < 1) return 0;
    namespace fs = std::filesystem;
    const fs::path folder = fs::path(fuzz::ScratchFolder()) / "products";
    std::error_code ec;
    fs::remove_all(folder, ec);
    fs::create_directories(folder, ec);
    static const char* const kNames[] = {"igs15904.sp3", "igs15904.clk", "IGS15905.SP3"};
    const std::vector<std::string> parts = fuzz::SplitParts(data + 1, size - 1, 3);
    for (std::size_t k = 0; k < parts.size(); ++k)
        fuzz::WriteScratch("products/" + std::string(kNames[k]), parts[k]);

    EphemerisStore store;
    store.LoadPreciseProducts(folder.string().c_str(), data[0] % 4);
    for (double tow = 0.0; tow < 604800.0; tow += 43200.0) {
        const GpsTime t(1590, tow);
        for (const int n : kNumbers) {
            Xyz position{}, velocity{};
            double clock = 0.0;
            store.GetSatPosition(n, t, &position, &velocity, &clock, nullptr, nullptr, nullptr, false, nullptr,
                                 nullptr);
        }
    }
    ProductEvent event{};
    for (bool more = store.GetFirstEvent(&event); more; more = store.GetNextEvent(&event)) {
    }
    store.Clear();
    return 0;
}
