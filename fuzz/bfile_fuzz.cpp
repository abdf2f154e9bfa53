// The raw set's B-file on its own: header, epoch and satellite records,
// read forwards, backwards and scanned, as the conversion job reads a set.
#include <cstddef>
#include <cstdint>

#include "formats/tav_file_set.h"
#include "foundation/ephemeris_store.h"
#include "fuzz_input.h"
#include "nep/nep.h"
#include "services/aux_data_server.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    static EphemerisStore ephemerides;
    static AuxDataServer aux;
    // One reader for every input, as the job keeps one over its file sets.
    static TavFileSet file;
    ephemerides.Clear();
    aux.Clear();
    const std::string path = fuzz::WriteScratch("BFUZZA10.182", data, size);
    fuzz::WalkInput(file, NEP_FILE_B, path, size, ephemerides, aux);
    fuzz::EndRun(ephemerides, aux);
    return 0;
}
