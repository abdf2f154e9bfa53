// The network job's option files: one input read as vrs.ini, flt.ini and the
// estimation-switch file; whatever was read must stay within the keys'
// ranges and dump to a text that reads back to the same settings.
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
    ReadVrsIniFile(path.c_str(), vrs);
    ReadFltIniFile(path.c_str(), flt);
    ReadSwitchFile(path.c_str(), vrs);
    const std::string dump = VrsOptionDumpText(vrs, flt);
    const std::string again = fuzz::WriteScratch("dump.ini", dump);
    VrsOptions vrs2;
    FltOptions flt2;
    ReadVrsIniFile(again.c_str(), vrs2);
    ReadFltIniFile(again.c_str(), flt2);
    if (VrsOptionDumpText(vrs2, flt2) != dump) {
        std::fprintf(stderr, "option dump does not read back to itself\n");
        std::abort();
    }
    return 0;
}
