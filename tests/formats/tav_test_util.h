#pragma once

// Helpers of the raw file set tests: a scratch folder, and a small byte
// builder that lays out B-, E-, ION- and W-file records by the format tables,
// independently of the readers and writers under test.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "support/test_support.h"

namespace tavtest {

// Little-endian bytes, built by shifting (not by the code under test).
class Bytes {
public:
    Bytes& U8(unsigned v) { data.push_back(static_cast<uint8_t>(v)); return *this; }
    Bytes& I8(int v) { return U8(static_cast<uint8_t>(static_cast<int8_t>(v))); }
    Bytes& U16(unsigned v) { return Uint(v, 2); }
    Bytes& I16(int v) { return Uint(static_cast<uint16_t>(static_cast<int16_t>(v)), 2); }
    Bytes& U32(uint32_t v) { return Uint(v, 4); }
    Bytes& I32(int32_t v) { return Uint(static_cast<uint32_t>(v), 4); }
    Bytes& F32(float v) { uint32_t u; std::memcpy(&u, &v, 4); return Uint(u, 4); }
    Bytes& F64(double v) { uint64_t u; std::memcpy(&u, &v, 8); return Uint(u, 8); }
    // Text in a field of width bytes, NUL-padded.
    Bytes& Text(const char* s, std::size_t width)
    {
        std::size_t n = std::strlen(s);
        for (std::size_t i = 0; i < width; ++i) U8(i < n ? static_cast<uint8_t>(s[i]) : 0);
        return *this;
    }
    Bytes& Zeros(std::size_t n) { data.insert(data.end(), n, 0); return *this; }
    Bytes& Append(const Bytes& other) { data.insert(data.end(), other.data.begin(), other.data.end()); return *this; }
    std::size_t Size() const { return data.size(); }

    std::vector<uint8_t> data;

private:
    Bytes& Uint(uint64_t v, int n)
    {
        for (int i = 0; i < n; ++i) data.push_back(static_cast<uint8_t>((v >> (8 * i)) & 0xFF));
        return *this;
    }
};

// B-file header: "Version:" NUL, 0, version, type, nav, channel, mode, week,
// block count, serial, 22 zero bytes (90 in all).
inline Bytes BHeader(int mode, int week, int blockByte, const char* type = "RX", const char* nav = "N1",
                     const char* channel = "C1", const char* serial = "SER1", const char* versionText = "Version:")
{
    Bytes b;
    b.Text(versionText, 9).U8(0).U8(3).Text(type, 10).Text(nav, 10).Text(channel, 10);
    b.I16(mode).I32(week).U8(static_cast<unsigned>(blockByte)).Text(serial, 20).Zeros(22);
    return b;
}

// Epoch record, 67 bytes.
inline Bytes BEpoch(const char* site, double time, int satCount, double x = 0, double y = 0, double z = 0,
                    float vx = 0, float vy = 0, float vz = 0, double clock = 0, double drift = 0,
                    unsigned quality = 0)
{
    Bytes b;
    b.Text(site, 4).F64(time).F64(x).F64(y).F64(z).F32(vx).F32(vy).F32(vz).F64(clock).F64(drift);
    b.U16(quality).I8(satCount);
    return b;
}

inline Bytes BSat(int sat, int elevation, int azimuthHalf, int status)
{
    Bytes b;
    b.U8(sat).U8(elevation).U8(azimuthHalf).U8(status);
    return b;
}

struct BlockValues {
    double code = 0.0;
    float correction = 0.0f;
    unsigned count = 0;
    unsigned phaseStatus = 0;
    unsigned flags = 0;
    unsigned status = 0;
    unsigned snr = 0;
    unsigned blockStatus = 0;
    int32_t rangeRate = 0;
    double phase = 0.0;
};

inline Bytes BBlock(const BlockValues& v)
{
    Bytes b;
    b.F64(v.code).F32(v.correction).U16(v.count).U8(v.phaseStatus).U8(v.flags).U8(v.status).U8(v.snr);
    b.U8(v.blockStatus).I32(v.rangeRate).F64(v.phase);
    return b;
}

// E-file record: satellite byte and a 128-byte body whose first 16 bits are
// the week and next 32 bits the time of week.
inline Bytes ERecord(int sat, int week, int32_t tow, uint8_t fill = 0)
{
    Bytes b;
    b.U8(sat).U16(static_cast<unsigned>(week) & 0xFFFF).I32(tow);
    for (int i = 6; i < 128; ++i) b.U8(fill);
    return b;
}

// W-file header (100 bytes) with the week at offset 36.
inline Bytes WHeader(int32_t week, const char* magic = "This is w-file")
{
    Bytes b;
    b.Text(magic, 15).U8(1).Zeros(20).I32(week).Zeros(60);
    return b;
}

// Raw-message record: type 0, length 37, GEO, time in ms, 32 message bytes.
inline Bytes WRaw(int geo, int32_t ms, uint8_t fill)
{
    Bytes b;
    b.U8(0).U8(37).U8(geo).I32(ms);
    for (int i = 0; i < 32; ++i) b.U8(static_cast<uint8_t>(fill + i));
    return b;
}

// ION-file record (74 bytes): coefficients, UTC part, then week and seconds.
inline Bytes IonRecord(int week, uint32_t seconds)
{
    Bytes b;
    const float alpha[4] = {1.1176e-8f, 7.4506e-9f, -5.9605e-8f, -5.9605e-8f};
    const float beta[4] = {90112.f, 0.f, -196608.f, -65536.f};
    for (float a : alpha) b.F32(a);
    for (float v : beta) b.F32(v);
    b.F64(0.0).F64(0.0).U32(0).I16(0).I16(15).I16(0).I16(0).I16(15);
    b.I16(week).U32(seconds).I16(0).U32(0);
    return b;
}

// A scratch folder per test that also lays out input files.
class TempDir : public testsupport::ScratchDir {
public:
    std::string Write(const std::string& name, const Bytes& b) const
    {
        const std::string p = File(name);
        std::ofstream f(p, std::ios::binary);
        f.write(reinterpret_cast<const char*>(b.data.data()), static_cast<std::streamsize>(b.data.size()));
        return p;
    }
    std::string WriteText(const std::string& name, const std::string& text) const
    {
        const std::string p = File(name);
        std::ofstream f(p, std::ios::binary);
        f << text;
        return p;
    }
};

inline std::vector<uint8_t> ReadAll(const std::string& path)
{
    const std::string bytes = testsupport::ReadWhole(path);
    return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

inline long FileSize(const std::string& path) { return static_cast<long>(ReadAll(path).size()); }

} // namespace tavtest
