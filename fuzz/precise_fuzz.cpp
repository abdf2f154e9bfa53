// Precise products: SP3 orbits (NEP_FUZZ_PRODUCT 0) or RINEX clock files (1).
// The file is checked and indexed, records are read by epoch and satellite,
// and a precise ephemeris interpolates from it, as the engines use them.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "foundation/precise_ephemeris.h"
#include "foundation/precise_files.h"
#include "fuzz_input.h"

namespace {

std::unique_ptr<PreciseFile> MakeProduct(const std::string& path)
{
    if (NEP_FUZZ_PRODUCT == 0) return std::make_unique<Sp3File>(path.c_str());
    return std::make_unique<ClockFile>(path.c_str());
}

// A few satellites of each system the tables hold, and numbers outside them.
constexpr int kNumbers[] = {-1, 0, 1, 2, 5, 17, 32, 33, 40, 56, 57, 97};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    const std::string path = fuzz::WriteScratch(NEP_FUZZ_PRODUCT == 0 ? "fuzz.sp3" : "fuzz.clk", data, size);
    std::unique_ptr<PreciseFile> file = MakeProduct(path);
    if (file->ReadHeader() != kPreciseOk) return 0;
    char pcv[40];
    file->GetPcvModel(pcv);
    double xyz[3];
    PreciseSample sample;
    sample.position = SampleVector{xyz, 3, 0, 3};
    const int epochs = file->epochCount;
    const int walked = std::min(epochs, 24);
    for (int i = -1; i <= walked; ++i)
        for (const int n : kNumbers) file->ReadEpoch(i, n, &sample);
    for (const int i : {epochs - 1, epochs, epochs + 1})
        for (const int n : kNumbers) file->ReadEpoch(i, n, &sample);
    (void)file->IndexOfEpoch(file->firstEpoch + 0.5 * (file->lastEpoch - file->firstEpoch));

    PreciseEphemeris ephemeris(NEP_FUZZ_PRODUCT == 0 ? 4 : 1, NEP_FUZZ_PRODUCT == 0 ? 9 : 17);
    if (ephemeris.AddFile(file->Clone()) != kPreciseOk) return 0;
    const GpsTime start = ephemeris.GetSpanStart();
    const double span = ephemeris.GetSpanEnd() - start;
    for (const double share : {-0.01, 0.0, 0.1, 0.5, 0.9, 1.0, 1.01}) {
        const GpsTime t = start + share * span;
        for (const int n : kNumbers) {
            double clock = 0.0;
            ephemeris.GetClock(n, t, clock);
            if (NEP_FUZZ_PRODUCT == 0) {
                ephemeris.GetPosition(n, t, sample.position);
                ephemeris.GetVelocity(n, t, sample.position);
            }
        }
    }
    return 0;
}
