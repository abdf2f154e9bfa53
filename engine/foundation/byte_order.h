/*
 * Stores numbers least significant byte first by shifting an unsigned integer of the same size.
 * Writer and Reader wrap these functions with a pointer that moves past each field. Neither knows
 * where its block ends, so the caller provides enough bytes and reads the fields in the order and
 * with the types they were written.
 */
#pragma once

// Little-endian field access for the stored binary records, independent of
// the host's byte order.

#include <bit>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace le {

template <class T>
inline void Put(uint8_t* p, T value)
{
    static_assert(std::is_arithmetic_v<T>);
    using U = std::conditional_t<sizeof(T) == 1, uint8_t,
              std::conditional_t<sizeof(T) == 2, uint16_t,
              std::conditional_t<sizeof(T) == 4, uint32_t, uint64_t>>>;
    // Stops types such as a 16-byte long double, which would fall through to uint64_t.
    static_assert(sizeof(U) == sizeof(T));
    U u = std::bit_cast<U>(value);
    for (std::size_t i = 0; i < sizeof(T); ++i) {
        p[i] = static_cast<uint8_t>(u & 0xFFu);
        if constexpr (sizeof(T) > 1) u = static_cast<U>(u >> 8);
    }
}

template <class T>
inline T Get(const uint8_t* p)
{
    static_assert(std::is_arithmetic_v<T>);
    using U = std::conditional_t<sizeof(T) == 1, uint8_t,
              std::conditional_t<sizeof(T) == 2, uint16_t,
              std::conditional_t<sizeof(T) == 4, uint32_t, uint64_t>>>;
    U u = 0;
    // Starts at the top byte; testing before the decrement ends the unsigned count after index 0.
    // Hex bytes 34 12 build 0x12, then 0x1234.
    for (std::size_t i = sizeof(T); i-- > 0;) {
        if constexpr (sizeof(T) > 1) u = static_cast<U>(u << 8);
        u = static_cast<U>(u | p[i]);
    }
    return std::bit_cast<T>(u);
}

// Sequential writer and reader over a byte block.
class Writer {
public:
    explicit Writer(uint8_t* p) : p_(p) {}
    template <class T>
    void Put(T value) { le::Put(p_, value); p_ += sizeof(T); }
    void Bytes(const uint8_t* src, std::size_t n) { std::memcpy(p_, src, n); p_ += n; }
    uint8_t* Position() const { return p_; }
private:
    uint8_t* p_;
};

class Reader {
public:
    explicit Reader(const uint8_t* p) : p_(p) {}
    template <class T>
    T Get() { T v = le::Get<T>(p_); p_ += sizeof(T); return v; }
    void Bytes(uint8_t* dst, std::size_t n) { std::memcpy(dst, p_, n); p_ += n; }
    const uint8_t* Position() const { return p_; }
private:
    const uint8_t* p_;
};

} // namespace le
