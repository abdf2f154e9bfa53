#pragma once

// Kelo byte streams for the tests: a byte source over memory with a
// position and a limit, the coder library bound from its build path, and
// every message of a stream decoded in order.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "formats/kelo_library.h"
#include "kelo/kelo_layout.h"
#include "support/test_support.h"

namespace kelotest {

using Bytes = std::vector<uint8_t>;

class MemorySource : public KeloStreamServer {
public:
    explicit MemorySource(Bytes data = {}) : data(std::move(data)) {}
    bool ReadByte(uint8_t* out) override
    {
        if (position >= data.size() || (limit > 0 && position + 1 > limit)) return false;
        *out = data[position++];
        return true;
    }
    void OnSkipped(int32_t bytes) override { skipped += bytes; }
    void OnMessage(int32_t, int32_t) override {}
    void OnFrameRejected(int32_t, int32_t) override { ++rejected; }

    Bytes data;
    size_t position = 0;
    size_t limit = 0;
    int64_t skipped = 0;
    int rejected = 0;
};

// The library as the build made it.
inline const KeloLibrary& Library()
{
    static KeloLibrary library;
    if (!library.IsLoaded()) library.Load(NEP_KELO_LIBRARY_PATH);
    return library;
}

inline Bytes Encode(const KeloMessage& m, int32_t kind, int32_t size)
{
    KeloCoder* coder = Library().CreateCoder();
    Bytes out(kKeloMaxEncodedSize);
    const int32_t n = coder->Encode(kind, size, m.data(), out.data(), kKeloMaxEncodedSize, 0);
    Library().DeleteCoder(coder);
    out.resize(static_cast<size_t>(n > 0 ? n : 0));
    return out;
}

struct Decoded {
    int32_t kind;
    int32_t position;
    KeloMessage message;
};

inline std::vector<Decoded> DecodeAll(const Bytes& stream)
{
    std::vector<Decoded> out;
    MemorySource source(stream);
    KeloDecoder* d = Library().CreateDecoder(&source);
    int32_t kind = 0;
    for (size_t calls = 0; calls <= stream.size(); ++calls) {
        const int32_t p = d->ReadMessage(&kind);
        if (p < 0) break;
        Decoded one{kind, p, KeloMessage()};
        d->GetMessage(one.message.data(), one.message.size());
        out.push_back(one);
    }
    Library().DeleteDecoder(d);
    return out;
}

inline std::vector<Decoded> DecodeFile(const std::string& path)
{
    const std::string text = testsupport::ReadWhole(path);
    return DecodeAll(Bytes(text.begin(), text.end()));
}

} // namespace kelotest
