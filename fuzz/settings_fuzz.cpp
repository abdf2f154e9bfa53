// The converter's settings file: loaded, every folder and flag read, saved.
#include <cstddef>
#include <cstdint>
#include <string>

#include "converter/core/settings.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    const std::string path = fuzz::WriteScratch("FMCONV.CFG", data, size);
    fmconv::AppSettings settings;
    settings.Load(path);
    std::size_t total = 0;
    for (int slot = 0; slot < fmconv::kSettingsSlotCount; ++slot) total += settings.Directory(slot).size();
    for (int page = 1; page <= 6; ++page)
        for (const auto flag : {fmconv::UseFlag::Gps, fmconv::UseFlag::Glonass, fmconv::UseFlag::Sbas})
            total += settings.GetUseFlag(page, flag) ? 1 : 0;
    // Folders read back are stored again, as the program does when it closes.
    settings.SetDirectories(0, settings.Directory(0), settings.Directory(1), settings.Directory(2),
                            settings.Directory(3));
    if (!settings.Save()) return 0;
    fmconv::AppSettings again;
    again.Load(path);
    // A record saved and loaded again reads the same.
    for (int slot = 0; slot < fmconv::kSettingsSlotCount; ++slot)
        if (again.Directory(slot) != settings.Directory(slot)) __builtin_trap();
    (void)total;
    return 0;
}
