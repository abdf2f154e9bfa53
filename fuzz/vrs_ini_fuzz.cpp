// The network job's option files: one input read as vrs.ini, flt.ini and the
// estimation-switch file; a refused file leaves its record as it was, and
// whatever was read dumps to a text that reads back to the same settings.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz_input.h"
#include "vrs/vrs_option_files.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    const std::string path = fuzz::WriteScratch("vrs.ini", data, size);
    VrsOptions vrs;
    FltOptions flt;
    std::string vrsError, fltError;
    ReadVrsIniFile(path.c_str(), vrs, &vrsError);
    ReadFltIniFile(path.c_str(), flt, &fltError);
    if ((!vrsError.empty() && VrsIniDumpText(vrs) != VrsIniDumpText(VrsOptions())) ||
        (!fltError.empty() && FltIniDumpText(flt) != FltIniDumpText(FltOptions()))) {
        std::fprintf(stderr, "a refused option file changed its record\n");
        std::abort();
    }
    ReadSwitchFile(path.c_str(), vrs);
    const std::string dump = VrsOptionDumpText(vrs, flt);
    const std::string again = fuzz::WriteScratch("dump.ini", dump);
    VrsOptions vrs2;
    FltOptions flt2;
    std::string error;
    // Every value of the dump lies in its range: reading it back refuses none.
    if (!ReadVrsIniFile(again.c_str(), vrs2, &error) || !ReadFltIniFile(again.c_str(), flt2, &error) ||
        VrsOptionDumpText(vrs2, flt2) != dump) {
        std::fprintf(stderr, "option dump does not read back to itself: %s\n", error.c_str());
        std::abort();
    }
    return 0;
}
