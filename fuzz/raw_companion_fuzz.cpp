// One companion of the raw set (E, S, D, W or ION-file, chosen at build time
// by NEP_FUZZ_COMPANION) beside a fixed small valid B-file: the set is read
// as the conversion job reads it, and what it delivered is written out.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "convert/rinex_sbas_writer.h"
#include "formats/tav_file_set.h"
#include "foundation/ephemeris_store.h"
#include "fuzz_input.h"
#include "nep/nep.h"
#include "services/aux_data_server.h"

namespace {

// Names of the companions of "BFUZZA10.182" by NepFileType.
const char* CompanionName(int type)
{
    switch (type) {
    case NEP_FILE_E: return "EFUZZA10.182";
    case NEP_FILE_S: return "SFUZZA10.182";
    case NEP_FILE_D: return "DFUZZA10.182";
    case NEP_FILE_W: return "WFUZZA10.182";
    case NEP_FILE_ION: return "ION10.182";
    default: std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    static EphemerisStore ephemerides;
    static AuxDataServer aux;
    // One reader for every input, as the job keeps one over its file sets.
    static TavFileSet file;
    static const std::string observations = [] {
        const std::string bytes = fuzz::ReadWhole(NEP_FUZZ_BASE_BFILE);
        if (bytes.empty()) std::abort();
        return fuzz::WriteScratch("BFUZZA10.182", bytes);
    }();
    ephemerides.Clear();
    aux.Clear();
    const std::string companion = fuzz::WriteScratch(CompanionName(NEP_FUZZ_COMPANION), data, size);
    fuzz::WalkInput(file, NEP_FILE_B, observations, size, ephemerides, aux);
    if (NEP_FUZZ_COMPANION == NEP_FILE_E || NEP_FUZZ_COMPANION == NEP_FILE_ION)
        fuzz::WriteNavigationOutputs(ephemerides, aux, data, size);
    if (NEP_FUZZ_COMPANION == NEP_FILE_W) {
        const std::string out = fuzz::ScratchFolder() + "/out.21b";
        std::remove(out.c_str());
        SbasBFileWriter writer(companion.c_str(), out.c_str());
        float percent = 0.0f;
        writer.Write(&percent, nullptr, nullptr);
    }
    std::remove(companion.c_str());
    fuzz::EndRun(ephemerides, aux);
    return 0;
}
