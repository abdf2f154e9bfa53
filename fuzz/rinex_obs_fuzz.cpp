// RINEX observation files, plain and compact, versions 2 and 3: the reader
// tells them apart by their header, as the conversion job's input does.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "foundation/ephemeris_store.h"
#include "fuzz_input.h"
#include "nep/nep.h"
#include "rinex/rinex_file.h"
#include "services/aux_data_server.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    static EphemerisStore ephemerides;
    static AuxDataServer aux;
    // One reader for every input, as the job keeps one over its file sets.
    static RinexFile file;
    ephemerides.Clear();
    aux.Clear();
    const std::string path = fuzz::WriteScratch("fuzz0010.21o", data, size);
    fuzz::WalkInput(file, NEP_FILE_RINEX_OBS, path, size, ephemerides, aux);
    fuzz::EndRun(ephemerides, aux);
    return 0;
}
