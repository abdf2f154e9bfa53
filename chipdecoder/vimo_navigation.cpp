// The navigation-data messages: the 50-bps subframe that carries the
// ionosphere/UTC page, and the ephemeris message.

#include <bit>
#include <cmath>
#include <cstring>

#include "vimo_parser.h"
#include "vimo_wire.h"

namespace vimo {

namespace {

constexpr uint8_t kClockStatus = 7;
constexpr uint8_t kSubframe = 8;
constexpr uint8_t kEphemeris = 15;
constexpr uint8_t kMeasurement = 28;
constexpr uint8_t kNavSolution = 41;

// Three leading bytes, then ten words of four bytes each.
constexpr uint32_t kSubframeLength = 3 + 40;
constexpr uint32_t kEphemerisLength = 2 + 3 * 30;

// Parity equations of the navigation words: bit 31 = D29 and bit 30 = D30
// of the previous word, bits 29-6 the data, 5-0 the parity.
constexpr uint32_t kParityMasks[6] = {0xBB1F3480, 0x5D8F9A40, 0xAEC7CD00, 0x5763E680, 0x6BB1F340, 0x8B7A89C0};
constexpr uint32_t kDataBits = 0x3FFFFFC0;

bool ParityOk(uint32_t word)
{
    // A set D30 of the previous word means the data bits were sent inverted, and the equations
    // apply to the true data. The mask leaves the two carried bits and the six parity bits as they
    // are.
    if (word & 0x40000000u) word ^= kDataBits;
    uint32_t parity = 0;
    // Each mask picks the bits of one equation, and an odd count gives 1. The first mask ends up
    // as bit 5, matching the order of the received parity.
    for (uint32_t mask : kParityMasks) parity = parity << 1 | (std::popcount(word & mask) & 1u);
    return parity == (word & 0x3Fu);
}

double Scaled(double value, int exponent) { return std::ldexp(value, exponent); }

}  // namespace

void VimoParser::Dispatch(const uint8_t* data, uint32_t length)
{
    if (length == 0) return;
    switch (data[0]) {
    case kClockStatus: DecodeClockStatus(data, length); break;
    case kSubframe: DecodeSubframe(data, length); break;
    case kEphemeris: DecodeEphemeris(data, length); break;
    case kMeasurement: DecodeMeasurement(data, length); break;
    case kNavSolution: DecodeNavSolution(data, length); break;
    default: break;
    }
}

// Picks the latest week not after the reference that has the same remainder. With reference 2300
// and modulus 256, a count of 250 gives (2300 - 250) % 256 = 2, so 2298. Without a reference the
// fixed offset chooses the cycle: 250 + 1280 = 1530.
int32_t VimoParser::ResolveWeek(uint32_t truncated, int32_t modulus, int32_t fallbackOffset) const
{
    const int32_t w = static_cast<int32_t>(truncated);
    if (referenceWeek == 0) return w + fallbackOffset;
    const int32_t ref = referenceWeek;
    // The second addition and remainder keep the distance from 0 to modulus - 1, since % in C++
    // keeps the sign of a negative difference.
    const int32_t full = ref - (((ref - w) % modulus) + modulus) % modulus;
    return full < 0 ? full + modulus : full;
}

void VimoParser::DecodeSubframe(const uint8_t* data, uint32_t length)
{
    if (length < kSubframeLength) return;
    uint32_t words[10];
    for (int i = 0; i < 10; ++i) {
        words[i] = GetU32(data + 3 + 4 * i);
        // One bad word drops the whole subframe, so no record mixes checked and damaged fields.
        if (!ParityOk(words[i])) return;
    }
    // Nine bits: the carried D30, then the eight preamble bits. 0x174 is the bitwise complement of
    // 0x08B, so it marks a subframe received with reversed polarity.
    const uint32_t head = (words[0] >> 22) & 0x1FFu;
    bool inverted;
    if (head == 0x08B) inverted = false;
    else if (head == 0x174) inverted = true;
    else return;
    uint8_t bytes[40];
    for (int i = 0; i < 10; ++i) {
        uint32_t w = words[i];
        // The first word is left as received because the reader below starts after it. For the
        // others, polarity is corrected first, since that also flips the carried D30 tested next.
        if (i > 0) {
            if (inverted) w = ~w;
            if (w & 0x40000000u) w ^= kDataBits;
        }
        // Only the 24 data bits of each word are kept, back to back.
        const uint32_t d = (w >> 6) & 0xFFFFFFu;
        bytes[3 * i] = static_cast<uint8_t>(d >> 16);
        bytes[3 * i + 1] = static_cast<uint8_t>(d >> 8);
        bytes[3 * i + 2] = static_cast<uint8_t>(d);
    }
    BitReader r(bytes, 30, 24);   // after the TLM word
    const uint32_t towCount = r.Read(17);
    r.Skip(2);
    if (r.Read(3) != 4) return;   // subframe id
    r.Skip(2 + 2);                // parity-fixing bits, data id
    if (r.Read(6) != 56) return;  // page 18
    int32_t alpha[4], beta[4];
    for (int32_t& a : alpha) a = r.ReadSigned(8);
    for (int32_t& b : beta) b = r.ReadSigned(8);
    const int32_t a1 = r.ReadSigned(24);
    const uint32_t a0High = r.Read(24);
    const uint32_t a0Low = r.Read(8);
    const uint32_t tot = r.Read(8);
    const uint32_t wnt = r.Read(8);
    const int32_t dtLs = r.ReadSigned(8);
    const uint32_t wnLsf = r.Read(8);
    const uint32_t dn = r.Read(8);
    const int32_t dtLsf = r.ReadSigned(8);
    // Joined as unsigned before the cast, so the top bit of the high part becomes the sign: all
    // ones gives -1.
    const int32_t a0 = static_cast<int32_t>(a0High << 8 | a0Low);

    IonUtcRecord rec{};
    // The exponents are the weights of the lowest bit, so a raw alpha[0] of 8 means 8 * 2^-30.
    rec.alpha[0] = static_cast<float>(Scaled(alpha[0], -30));
    rec.alpha[1] = static_cast<float>(Scaled(alpha[1], -27));
    rec.alpha[2] = static_cast<float>(Scaled(alpha[2], -24));
    rec.alpha[3] = static_cast<float>(Scaled(alpha[3], -24));
    rec.beta[0] = static_cast<float>(Scaled(beta[0], 11));
    rec.beta[1] = static_cast<float>(Scaled(beta[1], 14));
    rec.beta[2] = static_cast<float>(Scaled(beta[2], 16));
    rec.beta[3] = static_cast<float>(Scaled(beta[3], 16));
    rec.a0 = Scaled(a0, -30);
    rec.a1 = Scaled(a1, -50);
    // The raw count is in steps of 4096 s: 99 gives 405504 s.
    rec.tot = tot * 4096u;
    rec.wnt = static_cast<int16_t>(ResolveWeek(wnt, 256, 1280));
    rec.dtLs = static_cast<int16_t>(dtLs);
    rec.wnLsf = static_cast<int16_t>(ResolveWeek(wnLsf, 256, 1280));
    rec.dn = static_cast<int16_t>(dn);
    rec.dtLsf = static_cast<int16_t>(dtLsf);
    rec.week = rec.wnt;
    // The count runs in steps of 6 s, so 100 gives second 600.
    rec.secondsOfWeek = towCount * 6u;
    rec.rxWeek = 0;
    rec.rxSecondsOfWeek = towCount * 6u;
    ionUtc = rec;
    pending = kVimoIonUtc;
}

void VimoParser::DecodeEphemeris(const uint8_t* data, uint32_t length)
{
    if (length < kEphemerisLength) return;
    VimoEphemerisRecord e{};
    e.sat = data[1];
    // Each subframe is 30 bytes, ten words of 24 data bits with no parity between them, so fields
    // can be read straight across word borders.
    const uint8_t* sf1 = data + 2;
    const uint8_t* sf2 = sf1 + 30;
    const uint8_t* sf3 = sf2 + 30;

    BitReader r1(sf1, 30, 24);
    const uint32_t towCount = r1.Read(17);
    r1.Skip(7);
    const uint32_t week = r1.Read(10);
    r1.Skip(2);                       // L2 code
    e.ura = static_cast<uint16_t>(r1.Read(4));
    e.health = static_cast<uint16_t>(r1.Read(6));
    const uint32_t iodcHigh = r1.Read(2);
    // Moves from bit 72 to bit 160, the last byte of the seventh word.
    r1.Skip(1 + 87);                  // L2 P flag, reserved
    e.tgd = static_cast<float>(Scaled(r1.ReadSigned(8), -31));
    // The ten-bit issue number is split: high bits 2 and low byte 0x15 give 0x215, or 533.
    e.iodc = iodcHigh << 8 | r1.Read(8);
    e.toc = r1.Read(16) * 16u;
    e.af2 = static_cast<float>(Scaled(r1.ReadSigned(8), -55));
    e.af1 = static_cast<float>(Scaled(r1.ReadSigned(16), -43));
    e.af0 = static_cast<float>(Scaled(r1.ReadSigned(22), -31));
    e.week = static_cast<uint16_t>(ResolveWeek(week, 1024, 1024));
    e.tow = towCount * 6u;

    // Offset 48 passes the first two words, whose time count was already taken from subframe 1.
    BitReader r2(sf2, 30, 48);
    r2.Skip(8);                       // IODE, taken from subframe 3
    e.crs = static_cast<float>(Scaled(r2.ReadSigned(16), -5));
    e.deltaN = static_cast<float>(Scaled(r2.ReadSigned(16), -43));
    e.m0 = Scaled(r2.ReadSigned(32), -31);
    e.cuc = static_cast<float>(Scaled(r2.ReadSigned(16), -29));
    // Eccentricity and the root of the semi-major axis are read unsigned; a signed read would turn
    // values with the top bit set negative.
    e.e = Scaled(r2.Read(32), -33);
    e.cus = static_cast<float>(Scaled(r2.ReadSigned(16), -29));
    e.sqrtA = Scaled(r2.Read(32), -19);
    e.toe = r2.Read(16) * 16u;
    e.fitInterval = static_cast<uint16_t>(r2.Read(1));

    BitReader r3(sf3, 30, 48);
    e.cic = static_cast<float>(Scaled(r3.ReadSigned(16), -29));
    e.omega0 = Scaled(r3.ReadSigned(32), -31);
    e.cis = static_cast<float>(Scaled(r3.ReadSigned(16), -29));
    e.i0 = Scaled(r3.ReadSigned(32), -31);
    e.crc = static_cast<float>(Scaled(r3.ReadSigned(16), -5));
    e.omega = Scaled(r3.ReadSigned(32), -31);
    e.omegaDot = static_cast<float>(Scaled(r3.ReadSigned(24), -43));
    e.iode = r3.Read(8);
    e.idot = static_cast<float>(Scaled(r3.ReadSigned(14), -43));

    // The record is built locally and published whole, together with its pending kind.
    ephemeris = e;
    pending = kVimoEphemeris;
}

}  // namespace vimo
