#pragma once

// Helpers of the SBAS tests: a bit-level message builder that places fields
// at their positions in the 250-bit message (preamble bits 0-7, type 8-13,
// body from bit 14), and W-file records laid out by the format table.  Both
// are written from the message and file definitions, not from the decoder.

#include <cstdint>
#include <vector>

#include "formats/tav_test_util.h"

namespace sbastest {

using tavtest::Bytes;

class MessageBuilder {
public:
    explicit MessageBuilder(int type, int preamble = 0x53)
    {
        Put(0, 8, preamble);
        Put(8, 6, type);
    }
    // value (two's complement when negative) into width bits from start, first bit most significant.
    MessageBuilder& Put(int start, int width, int64_t value)
    {
        const uint64_t u = static_cast<uint64_t>(value);
        for (int k = 0; k < width; ++k) bits[start + k] = static_cast<uint8_t>((u >> (width - 1 - k)) & 1u);
        return *this;
    }
    MessageBuilder& Set(int bit) { bits[bit] = 1; return *this; }
    std::vector<uint8_t> Bytes() const
    {
        std::vector<uint8_t> out(32, 0);
        for (int i = 0; i < 256; ++i)
            if (i < 250 && bits[i]) out[i / 8] = static_cast<uint8_t>(out[i / 8] | (0x80 >> (i % 8)));
        return out;
    }

    uint8_t bits[256] = {};
};

// PRN mask message (type 1) with the given PRN-mask bit numbers (1..210).
inline MessageBuilder PrnMask(const std::vector<int>& prnBits, int iodp)
{
    MessageBuilder m(1);
    for (int b : prnBits) m.Set(14 + b - 1);
    m.Put(224, 2, iodp);
    return m;
}

// W-file records.
inline Bytes WFast(int geo, int32_t ms, int sat, float correction, float udre, int source = 0)
{
    Bytes b;
    b.U8(2).U8(15).U8(geo).I32(ms).U8(sat).F32(correction).F32(udre).U8(source);
    return b;
}

struct LongTerm {
    int iode = 0;
    int velocity = 0;
    int32_t toa = 0;
    float delta[3] = {0, 0, 0};
    float rate[3] = {0, 0, 0};
    float daf0 = 0;
    float daf1 = 0;
};

inline Bytes WLongTerm(int geo, int32_t ms, int sat, const LongTerm& v)
{
    Bytes b;
    b.U8(25).U8(44).U8(geo).I32(ms).U8(sat).U8(v.iode).U8(v.velocity).I32(v.toa);
    for (float d : v.delta) b.F32(d);
    for (float r : v.rate) b.F32(r);
    b.F32(v.daf0).F32(v.daf1);
    return b;
}

inline Bytes WIono(int geo, int32_t ms, int band, int igp, float delay, float give, int iodi = 0)
{
    Bytes b;
    b.U8(26).U8(16).U8(geo).I32(ms).U8(band).U8(igp).F32(delay).F32(give).U8(iodi);
    return b;
}

// A record of a type the store passes over, of the given total length.
inline Bytes WOther(int type, int total, int geo = 65, int32_t ms = 1000)
{
    Bytes b;
    b.U8(type).U8(total - 2).U8(geo).I32(ms).Zeros(static_cast<std::size_t>(total - 7));
    return b;
}

} // namespace sbastest
