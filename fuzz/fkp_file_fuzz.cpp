// FKP correction files: opened, a station selected both ways, records read
// at times across the file and then one after another.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_input.h"
#include "vrs/vrs_fkp_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    const std::string path = fuzz::WriteScratch("fuzz.fkp", data, size);
    FkpFile file;
    if (!file.Open(path.c_str())) return 0;
    double xyz[3] = {};
    const std::int16_t stations = file.GetStationCount();
    for (std::int16_t i = -1; i <= stations && i < 8; ++i) file.GetStation(xyz, i);
    file.SelectStationByGeodetic(0.9, -3.1);
    if (file.GetStation(xyz, 0)) file.SelectStationByXyz(xyz[0], xyz[1], xyz[2]);
    FkpRecord record;
    for (int k = 0; k < 32; ++k) file.ReadEpochAt(&record, 30.0 * k, k % 4 == 0 ? -1 : 2000);
    FkpFile again;
    if (!again.Open(path.c_str())) return 0;
    std::size_t steps = 0;
    while (again.ReadNextRecord(&record) >= 0) fuzz::CheckProgress(++steps, size / 20 + 1, "FKP records");
    return 0;
}
