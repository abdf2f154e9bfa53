#pragma once

// Expected bytes of a stored record, written field by field in the test from
// the layout tables: each value appended little-endian, independent of the
// engine's own byte helpers.  Also writes such bytes to a file.

#include <bit>
#include <cstdint>
#include <fstream>
#include <string>
#include <type_traits>
#include <vector>

namespace testsupport {

struct ByteLayout {
    std::vector<std::uint8_t> bytes;

    template <class T>
    ByteLayout& Le(T value)
    {
        static_assert(std::is_arithmetic_v<T>);
        std::uint64_t u = 0;
        if constexpr (sizeof(T) == 1) u = std::bit_cast<std::uint8_t>(value);
        if constexpr (sizeof(T) == 2) u = std::bit_cast<std::uint16_t>(value);
        if constexpr (sizeof(T) == 4) u = std::bit_cast<std::uint32_t>(value);
        if constexpr (sizeof(T) == 8) u = std::bit_cast<std::uint64_t>(value);
        for (std::size_t i = 0; i < sizeof(T); ++i) bytes.push_back(static_cast<std::uint8_t>(u >> (8 * i)));
        return *this;
    }
    ByteLayout& Text(const std::string& text)
    {
        bytes.insert(bytes.end(), text.begin(), text.end());
        return *this;
    }
    ByteLayout& Append(const std::vector<std::uint8_t>& more)
    {
        bytes.insert(bytes.end(), more.begin(), more.end());
        return *this;
    }
    std::size_t Size() const { return bytes.size(); }
};

inline bool WriteBytes(const std::string& path, const std::uint8_t* data, std::size_t n)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(n));
    return static_cast<bool>(out);
}

inline bool WriteBytes(const std::string& path, const std::vector<std::uint8_t>& data)
{
    return WriteBytes(path, data.data(), data.size());
}

} // namespace testsupport
