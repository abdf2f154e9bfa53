#pragma once

// Run-time binding of the decoder library of a format family.  Each library
// is opened with its own local symbol scope, so families whose libraries
// export the same names (CreateDecoder, DeleteDecoder) never resolve to each
// other, and a missing library becomes the family's status instead of a
// failed start of the engine.

#include <string>

#include "nep/status.h"
#include "vimo/vimodec.h"

// An opened shared library; closed when the object goes.
class SharedLibrary {
public:
    SharedLibrary() = default;
    ~SharedLibrary();
    SharedLibrary(const SharedLibrary&) = delete;
    SharedLibrary& operator=(const SharedLibrary&) = delete;

    bool Open(const std::string& path);
    void Close();
    bool IsOpen() const { return handle != nullptr; }
    // Address of an exported symbol of this library only; null when absent.
    void* Symbol(const char* name) const;

private:
    void* handle = nullptr;
};

// The chip decoder library (libvimo).
class ChipLibrary {
public:
    static constexpr const char* kFileName = "libvimo.so";

    // The library beside the engine's own module, else the loader's search.
    NepStatus Load();
    // kStatusChipFileOpen when the library or one of its exports is missing.
    NepStatus Load(const std::string& path);
    bool IsLoaded() const { return create != nullptr; }

    // Null when the library is not loaded or out of memory.
    vimodec_EngineClass* CreateDecoder(vimodec_StreamServerClass* source) const;
    void DeleteDecoder(vimodec_EngineClass* decoder) const;

private:
    SharedLibrary library;
    VimoCreateDecoderFn create = nullptr;
    VimoDeleteDecoderFn destroy = nullptr;
};
