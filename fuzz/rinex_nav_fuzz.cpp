// RINEX navigation (GPS, GLONASS, GEO), meteorological and SBAS files: the
// companions of an observation file.  The first byte of an input picks the
// companion it becomes; the observation file is a fixed small valid one, so
// the job reaches the transfers.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "foundation/ephemeris_store.h"
#include "fuzz_input.h"
#include "nep/nep.h"
#include "rinex/rinex_file.h"
#include "services/aux_data_server.h"

namespace {

constexpr char kCompanionLetters[] = {'n', 'g', 'h', 'm', 'b'};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    static EphemerisStore ephemerides;
    static AuxDataServer aux;
    // One reader for every input, as the job keeps one over its file sets.
    static RinexFile file;
    static const std::string observation = [] {
        const std::string bytes = fuzz::ReadWhole(NEP_FUZZ_BASE_OBSERVATION);
        if (bytes.empty()) std::abort();
        return fuzz::WriteScratch("fuzz0010.21o", bytes);
    }();
    if (size < 1) return 0;
    ephemerides.Clear();
    aux.Clear();
    const char letter = kCompanionLetters[data[0] % sizeof kCompanionLetters];
    const std::string companion = std::string("fuzz0010.21") + letter;
    fuzz::WriteScratch(companion, data + 1, size - 1);
    fuzz::WalkInput(file, NEP_FILE_RINEX_OBS, observation, size, ephemerides, aux);
    fuzz::WriteNavigationOutputs(ephemerides, aux, data, size);
    std::remove((fuzz::ScratchFolder() + "/" + companion).c_str());
    fuzz::EndRun(ephemerides, aux);
    return 0;
}
