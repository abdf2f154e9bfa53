/*
 * Wraps the parser in an engine object that callers create and delete through two C functions.
 * ReadMessage pulls bytes from the stream server into the parser until a message is pending, and
 * GetMessage then copies it out. At the end of the stream, EndOfStream may still release a last
 * epoch to fetch.
 */
#include <new>

#include "vimo_parser.h"

namespace {

class VimoDecoderEngine final : public vimodec_EngineClass {
public:
    explicit VimoDecoderEngine(vimodec_StreamServerClass* source) : source(source) {}
    ~VimoDecoderEngine() = default;

    void Reset() override { parser.Reset(); }

    int32_t ReadMessage(int32_t* kind) override
    {
        int32_t ignored = 0;
        if (kind == nullptr) kind = &ignored;
        for (;;) {
            uint8_t b = 0;
            if (source == nullptr || !source->ReadByte(&b)) {
                *kind = kVimoNone;
                return -1;
            }
            source->OnByte(b);
            parser.Feed(b);
            if (parser.PendingKind() != kVimoNone) {
                *kind = parser.PendingKind();
                return 0;
            }
        }
    }

    bool GetMessage(void* buffer, uint32_t size) override { return parser.GetMessage(buffer, size); }

    int32_t EndOfStream(int32_t* kind) override
    {
        const bool cut = parser.Finish();
        if (kind != nullptr) *kind = parser.PendingKind();
        return cut ? 1 : 0;
    }

private:
    vimodec_StreamServerClass* source;
    vimo::VimoParser parser;
};

}  // namespace

extern "C" VIMO_API vimodec_EngineClass* CreateDecoder(vimodec_StreamServerClass* source)
{
    return new (std::nothrow) VimoDecoderEngine(source);
}

extern "C" VIMO_API void DeleteDecoder(vimodec_EngineClass* decoder)
{
    // The cast makes delete run the concrete class's destructor; a null pointer is harmless.
    delete static_cast<VimoDecoderEngine*>(decoder);
}
