// Kelo raw-data files through the Kelo coder library, bound at run time as
// the engine binds it (the fuzz build's library is instrumented too).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "formats/kelo_file.h"
#include "foundation/ephemeris_store.h"
#include "fuzz_input.h"
#include "nep/nep.h"
#include "services/aux_data_server.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    static EphemerisStore ephemerides;
    static AuxDataServer aux;
    // One reader for every input, as the job keeps one over its file sets.
    static KeloFile file;
    static const bool bound = [] {
        if (file.UseLibrary(NEP_FUZZ_KELO_LIBRARY) != 0) std::abort();
        return true;
    }();
    (void)bound;
    ephemerides.Clear();
    aux.Clear();
    const std::string path = fuzz::WriteScratch("Kfuzz021.001", data, size);
    fuzz::WalkInput(file, NEP_FILE_KELO, path, size, ephemerides, aux);
    fuzz::WriteNavigationOutputs(ephemerides, aux, data, size);
    fuzz::EndRun(ephemerides, aux);
    return 0;
}
