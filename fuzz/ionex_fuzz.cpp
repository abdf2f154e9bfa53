// IONEX maps: a file loaded into the store, then delays and satellite
// biases looked up across its maps and its grid's edges.
#include <cstddef>
#include <cstdint>
#include <string>

#include "foundation/ionex_store.h"
#include "fuzz_input.h"

// The load's result is not checked: MapCount alone drives the lookups, so a store without maps
// gets none. What the lookups return is dropped, so an input fails only by crashing or tripping a
// sanitizer.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    constexpr double kDeg = 3.14159265358979323846 / 180.0;
    const std::string path = fuzz::WriteScratch("fuzz3380.10i", data, size);
    IonexStore store;
    store.LoadFile(path.c_str(), nullptr, nullptr);
    const int32_t maps = store.MapCount();
    // The cap bounds the cost of an input with many maps: each takes 2 * 6 * 6 * 3 = 216 delay
    // lookups, so 32 maps take 6912.
    for (int32_t i = 0; i < maps && i < 32; ++i) {
        const GpsTime t = store.MapEpoch(i);
        // The second time, half an hour on, falls between two maps that lie further apart than
        // that.
        for (const double at : {0.0, 1800.0}) {
            double delay = 0.0, rms = 0.0, bias = 0.0, biasRms = 0.0;
            for (const double lat : {-90.0, -45.0, 0.0, 52.5, 87.5, 90.0})
                for (const double lon : {-180.0, -10.0, 0.0, 10.0, 179.9, 180.0})
                    for (const double elevation : {0.0, 5.0, 90.0})
                        store.GetIonoDelay(t + at, lat * kDeg, lon * kDeg, elevation * kDeg, 1.0, &delay, &rms);
            for (const int slot : {-1, 0, 1, 31, 32, 63, 95, 96})
                store.GetSatDcb(t + at, slot, &bias, &biasRms);
        }
    }
    return 0;
}
