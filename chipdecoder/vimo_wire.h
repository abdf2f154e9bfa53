#pragma once

// Big-endian fields of the chip's messages, and the bit reader of the
// navigation data.

#include <bit>
#include <cstdint>

namespace vimo {

inline uint16_t GetU16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
inline uint32_t GetU32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
           static_cast<uint32_t>(p[2]) << 8 | p[3];
}
inline int16_t GetS16(const uint8_t* p) { return static_cast<int16_t>(GetU16(p)); }
inline int32_t GetS32(const uint8_t* p) { return static_cast<int32_t>(GetU32(p)); }
inline float GetF32(const uint8_t* p) { return std::bit_cast<float>(GetU32(p)); }
// Two big-endian halves, the low half first.
inline double GetF64(const uint8_t* p)
{
    return std::bit_cast<double>(static_cast<uint64_t>(GetU32(p + 4)) << 32 | GetU32(p));
}

// Reads fields most significant bit first from a byte buffer of `size` bytes;
// bits past the end read as 0.
class BitReader {
public:
    BitReader(const uint8_t* data, uint32_t size, uint32_t bitOffset = 0)
        : data(data), size(size), position(bitOffset) {}

    uint32_t Read(int width)
    {
        if (width < 0 || width > 32) return 0;
        uint32_t value = 0;
        for (int i = 0; i < width; ++i, ++position) {
            const uint32_t byte = position / 8;
            const uint32_t bit = byte < size ? (data[byte] >> (7 - position % 8)) & 1u : 0u;
            value = value << 1 | bit;
        }
        return value;
    }
    int32_t ReadSigned(int width)
    {
        const uint32_t v = Read(width);
        if (width <= 0 || width >= 32) return static_cast<int32_t>(v);
        const uint32_t sign = 1u << (width - 1);
        return static_cast<int32_t>((v ^ sign) - sign);
    }
    void Skip(int width) { position += static_cast<uint32_t>(width); }

private:
    const uint8_t* data;
    uint32_t size;
    uint32_t position;
};

}  // namespace vimo
