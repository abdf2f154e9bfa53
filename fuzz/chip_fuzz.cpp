// Chip-binary logs through the Vimo decoder, as the conversion job reads
// them.  The decoder is linked in rather than loaded, so that its code is
// instrumented with the reader's.
#include <cstddef>
#include <cstdint>
#include <string>

#include "formats/vimo_file.h"
#include "foundation/ephemeris_store.h"
#include "fuzz_input.h"
#include "nep/nep.h"
#include "services/aux_data_server.h"
#include "vimo/vimodec.h"

namespace {

class LinkedDecoder : public VimoDecoderSource {
public:
    vimodec_EngineClass* Create(vimodec_StreamServerClass* source) override { return CreateDecoder(source); }
    void Delete(vimodec_EngineClass* decoder) override { DeleteDecoder(decoder); }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    static EphemerisStore ephemerides;
    static AuxDataServer aux;
    static LinkedDecoder decoder;
    // One reader for every input, as the job keeps one over its file sets.
    static VimoFile file;
    file.SetDecoderSource(&decoder);
    ephemerides.Clear();
    aux.Clear();
    const std::string path = fuzz::WriteScratch("site10070101.bin", data, size);
    fuzz::WalkInput(file, NEP_FILE_CHIP_BINARY, path, size, ephemerides, aux);
    fuzz::WriteNavigationOutputs(ephemerides, aux, data, size);
    fuzz::EndRun(ephemerides, aux);
    return 0;
}
