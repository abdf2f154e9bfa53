/*
 * Builds byte streams for the decoder tests and runs them through a decoder. The payload builders
 * turn small structs with default values into message bytes, Frame wraps a payload for sending,
 * and Join strings frames together. DecodeAll serves the result from a MemorySource and gathers
 * the records. The Put helpers write in place, so the buffer must already have its full size.
 */
#pragma once

// Byte streams of the chip protocol built by the tests: frames, the message
// payloads, and a byte source over memory.

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "vimo/vimo_records.h"
#include "vimo/vimodec.h"

namespace vimotest {

using Bytes = std::vector<uint8_t>;

// Running out of data is not final: ReadByte returns false and leaves position alone, so bytes
// appended later are read next. position counts the bytes handed out, seen the OnByte calls.
class MemorySource : public vimodec_StreamServerClass {
public:
    explicit MemorySource(Bytes data = {}) : data(std::move(data)) {}
    bool ReadByte(uint8_t* out) override
    {
        if (position >= data.size()) return false;
        *out = data[position++];
        return true;
    }
    void OnByte(uint8_t) override { ++seen; }
    void OnStreamEvent(int32_t, int32_t) override {}
    void Append(const Bytes& more) { data.insert(data.end(), more.begin(), more.end()); }

    Bytes data;
    size_t position = 0;
    size_t seen = 0;
};

inline void PutU16(Bytes& b, size_t at, uint16_t v)
{
    b[at] = static_cast<uint8_t>(v >> 8);
    b[at + 1] = static_cast<uint8_t>(v);
}
inline void PutU32(Bytes& b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}
inline void PutF32(Bytes& b, size_t at, float v) { PutU32(b, at, std::bit_cast<uint32_t>(v)); }
// Low 32-bit half first, each half big-endian.
inline void PutF64(Bytes& b, size_t at, double v)
{
    // 1.0 is 0x3FF0000000000000 and goes out as 00 00 00 00 3F F0 00 00.
    const uint64_t u = std::bit_cast<uint64_t>(v);
    PutU32(b, at, static_cast<uint32_t>(u));
    PutU32(b, at + 4, static_cast<uint32_t>(u >> 32));
}

// A whole frame: start bytes, big-endian length, payload, 15-bit checksum,
// end bytes.
inline Bytes Frame(const Bytes& payload, uint8_t endSecond = 0xB3)
{
    // This is room for the header and payload; four more bytes are pushed behind them, so a frame
    // is eight bytes longer than its payload.
    Bytes f(payload.size() + 4);
    f[0] = 0xA0;
    f[1] = 0xA2;
    f[2] = static_cast<uint8_t>(payload.size() >> 8);
    f[3] = static_cast<uint8_t>(payload.size());
    std::copy(payload.begin(), payload.end(), f.begin() + 4);
    uint32_t sum = 0;
    // Only payload bytes are summed: 15 and 7 give 22, sent as 00 16.
    for (uint8_t v : payload) sum += v;
    sum &= 0x7FFF;
    f.push_back(static_cast<uint8_t>(sum >> 8));
    f.push_back(static_cast<uint8_t>(sum));
    f.push_back(0xB0);
    f.push_back(endSecond);
    return f;
}

// more must not be the same vector as to, since insert may not take its range from the vector it
// grows.
inline void Append(Bytes& to, const Bytes& more) { to.insert(to.end(), more.begin(), more.end()); }
inline Bytes Join(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const auto& p : parts) Append(all, p);
    return all;
}

struct Clock {
    uint16_t week = 1590;
    double tow = 100.0;     // s; sent in 0.01 s
    uint8_t sats = 6;
    uint32_t drift = 96000;      // Hz
    uint32_t bias = 200000;      // ns
};

inline Bytes ClockPayload(const Clock& c)
{
    Bytes p(20, 0);
    p[0] = 7;
    PutU16(p, 1, c.week);
    // Adding 0.5 rounds to the nearest hundredth before the cast drops the fraction: 100.0 s
    // becomes 10000.
    PutU32(p, 3, static_cast<uint32_t>(c.tow * 100.0 + 0.5));
    p[7] = c.sats;
    PutU32(p, 8, c.drift);
    PutU32(p, 12, c.bias);
    PutU32(p, 16, static_cast<uint32_t>(c.tow * 1000.0));
    return p;
}

struct Meas {
    uint8_t channel = 0;
    uint8_t sat = 5;
    double time = 100.0;
    double pseudorange = 22000000.0;
    float rate = 0;              // carrier frequency as range rate, m/s
    uint8_t sync = 0x06;
    uint8_t cn0 = 45;
    uint16_t deltaRangeInterval = 1000;
    uint8_t phaseErrors = 0;
    uint8_t lowPower = 0;
};

inline Bytes MeasPayload(const Meas& m)
{
    Bytes p(56, 0);
    p[0] = 28;
    p[1] = m.channel;
    p[6] = m.sat;
    PutF64(p, 7, m.time);
    PutF64(p, 15, m.pseudorange);
    PutF32(p, 23, m.rate);
    p[37] = m.sync;
    for (int i = 0; i < 10; ++i) p[38 + i] = m.cn0;
    PutU16(p, 48, m.deltaRangeInterval);
    p[54] = m.phaseErrors;
    p[55] = m.lowPower;
    return p;
}

struct Nav {
    uint16_t validity = 0;
    uint16_t type = 0x0200;
    double tow = 100.0;
    int32_t lat = 523456789;   // 1e-7 degrees
    int32_t lon = 45678901;
    int32_t height = 12345;    // cm
    int16_t speed = 150;       // cm/s
};

inline Bytes NavPayload(const Nav& n)
{
    Bytes p(76, 0);
    p[0] = 41;
    PutU16(p, 1, n.validity);
    PutU16(p, 3, n.type);
    PutU16(p, 5, 1590);
    PutU32(p, 7, static_cast<uint32_t>(n.tow * 1000.0 + 0.5));
    // The casts keep the two's complement bits, so negative values survive.
    PutU32(p, 23, static_cast<uint32_t>(n.lat));
    PutU32(p, 27, static_cast<uint32_t>(n.lon));
    PutU32(p, 31, static_cast<uint32_t>(n.height));
    // The second height lies 40 m below the first: 12345 cm gives 8345.
    PutU32(p, 35, static_cast<uint32_t>(n.height - 4000));
    p[39] = 21;
    PutU16(p, 40, static_cast<uint16_t>(n.speed));
    return p;
}

// Every record the decoder hands out for a stream, in order.
struct Decoded {
    std::vector<int32_t> kinds;
    std::vector<IonUtcRecord> ion;
    std::vector<VimoEphemerisRecord> eph;
    std::vector<VimoEpochRecord> epochs;
};

inline Decoded DecodeAll(const Bytes& stream)
{
    Decoded out;
    MemorySource source(stream);
    vimodec_EngineClass* d = CreateDecoder(&source);
    int32_t kind = -7;
    size_t calls = 0;
    // A decoder that kept reporting a record without using up input would never end the loop, so
    // the records are capped at one per stream byte. A kind without a branch here is noted in
    // kinds but not fetched.
    while (d->ReadMessage(&kind) == 0 && ++calls <= stream.size()) {
        out.kinds.push_back(kind);
        if (kind == kVimoIonUtc) {
            IonUtcRecord r;
            d->GetMessage(&r, sizeof r);
            out.ion.push_back(r);
        } else if (kind == kVimoEphemeris) {
            VimoEphemerisRecord r;
            d->GetMessage(&r, sizeof r);
            out.eph.push_back(r);
        } else if (kind == kVimoEpoch) {
            VimoEpochRecord r;
            d->GetMessage(&r, sizeof r);
            out.epochs.push_back(r);
        }
    }
    DeleteDecoder(d);
    return out;
}

}  // namespace vimotest
