#pragma once

// Run-time binding of the Kelo coder library (libkelocoder).  It is opened
// with its own local symbol scope, like the chip decoder library, so the two
// libraries' CreateDecoder/DeleteDecoder never resolve to each other, and a
// missing library becomes the Kelo family's status instead of a failed start
// of the engine.

#include <string>

#include "formats/chip_library.h"
#include "kelo/kelocoder.h"
#include "nep/status.h"

class KeloLibrary {
public:
    static constexpr const char* kFileName = "libkelocoder.so";

    // The library beside the engine's own module, else the loader's search.
    NepStatus Load();
    // kStatusKeloEmpty when the library or one of its exports is missing.
    NepStatus Load(const std::string& path);
    bool IsLoaded() const { return createDecoder != nullptr; }

    // Null when the library is not loaded or out of memory.
    KeloDecoder* CreateDecoder(KeloStreamServer* source) const;
    void DeleteDecoder(KeloDecoder* decoder) const;
    KeloCoder* CreateCoder() const;
    void DeleteCoder(KeloCoder* coder) const;

private:
    SharedLibrary library;
    KeloCreateDecoderFn createDecoder = nullptr;
    KeloDeleteDecoderFn deleteDecoder = nullptr;
    KeloCreateCoderFn createCoder = nullptr;
    KeloDeleteCoderFn deleteCoder = nullptr;
};
