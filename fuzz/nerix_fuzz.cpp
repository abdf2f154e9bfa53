// Nerix containers, as the conversion job and the input manager read them.
#include <cstddef>
#include <cstdint>
#include <string>

#include "formats/nerix_file.h"
#include "foundation/ephemeris_store.h"
#include "fuzz_input.h"
#include "nep/nep.h"
#include "services/aux_data_server.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    static EphemerisStore ephemerides;
    static AuxDataServer aux;
    // One reader for every input, as the job keeps one over its file sets.
    static NerixFile file;
    ephemerides.Clear();
    aux.Clear();
    const std::string path = fuzz::WriteScratch("Nfuzz021.001", data, size);
    fuzz::WalkInput(file, NEP_FILE_NERIX, path, size, ephemerides, aux);
    fuzz::WriteNavigationOutputs(ephemerides, aux, data, size);
    fuzz::EndRun(ephemerides, aux);
    return 0;
}
