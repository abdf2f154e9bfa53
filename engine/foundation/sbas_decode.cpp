/*
 * Turns the 250-bit messages of SBAS satellites into the binary records of the W-file. Text goes
 * through DecodeLine to DecodeMessage, which unpacks the bytes into one array element per bit,
 * checks the numbers used as indexes and lets DecodeByType pick the layout. Fields are collected
 * in the shared buffer record_, and WriteRecord hands a converted copy to the sink. Each GEO has
 * its own slot of masks, filled by message types 1 and 18; corrections name satellites and grid
 * points only by their position in these masks, so a mask has to arrive before the corrections
 * that refer to it.
 */
#include "foundation/sbas_decode.h"

#include <cmath>
#include <cstring>
#include <string>

#include "foundation/byte_order.h"
#include "foundation/diagnostics.h"

// ---------------------------------------------------------------- bits

void SbasBits::SetByte(int value, int byteIndex)
{
    // The 32 message bytes hold 256 bits but only 250 are kept: byte 31 covers bits 248 to 255,
    // and the range test drops the last six.
    for (int k = 0; k < 8; ++k) {
        const int at = 8 * byteIndex + k;
        if (at < 0 || at >= kBits) continue;
        bits[at] = static_cast<uint8_t>((value >> (7 - k)) & 1);
    }
}

namespace {

// A bit outside the message still shifts the value, so a field keeps its width: reading 4 bits
// from 248 with bits 248 and 249 set gives binary 1100, that is 12.
uint32_t RawBits(const SbasBits& b, int start, int count)
{
    uint32_t v = 0;
    for (int k = 0; k < count && k < 32; ++k) {
        const int at = start + k;
        const uint32_t bit = (at >= 0 && at < SbasBits::kBits) ? (b.bits[at] & 1u) : 0u;
        v = (v << 1) | bit;
    }
    return v;
}

// Works in 64 bits so that subtracting 2^32 for a 32-bit field cannot overflow. A 12-bit field
// with all bits set reads 4095, has its top bit set, and becomes 4095 - 4096 = -1.
int64_t SignedBits(const SbasBits& b, int start, int count)
{
    // Without this return, a count of 0 would shift by -1 below, which is undefined.
    if (count <= 0) return 0;
    // The same limit as in RawBits, so the sign bit tested is the top bit of what was actually
    // read.
    if (count > 32) count = 32;
    const int64_t v = RawBits(b, start, count);
    const int64_t top = int64_t{1} << (count - 1);
    return (v & top) ? v - 2 * top : v;
}

} // namespace

int SbasBits::GetBits(int start, int count) const { return static_cast<int>(RawBits(*this, start, count)); }

int SbasBits::GetSigned(int start, int count) const { return static_cast<int>(SignedBits(*this, start, count)); }

// ---------------------------------------------------------------- tables

const SbasMsgTypeInfo kSbasMsgTypes[] = {
    {0, "Test mode"},  {1, "PRN Mask"},    {2, "Fast Corr"},     {3, "Fast Corr"},   {4, "Fast Corr"},
    {5, "Fast Corr"},  {6, "Integrity"},   {7, "FC Degr"},       {8, "RMS Error"},   {9, "GEO Nav"},
    {10, "Degr Param"}, {12, "WAAS"},      {17, "GEO Almanacs"}, {18, "Ion Grid"},   {24, "Mixed Fast"},
    {25, "Long Term"}, {26, "Ion Corr"},   {63, "Null"},
};
// The header declares the array without a size, so other files can't compute this count
// themselves.
const int kSbasMsgTypeCount = static_cast<int>(sizeof kSbasMsgTypes / sizeof kSbasMsgTypes[0]);

// DecodeMessage uses a null result as its test for types to pass over, so a new case in
// DecodeByType is reached only if its type is also listed in kSbasMsgTypes.
const char* SbasMessageTypeName(int type)
{
    for (const SbasMsgTypeInfo& info : kSbasMsgTypes)
        if (info.type == type) return info.name;
    return nullptr;
}

// This table and the three after it are indexed directly with 4-bit reads, 0 to 15, so their 16
// entries cover every possible index without a range check.
const double kSbasUdreTable[16] = {0.75, 1.0, 1.25, 1.75, 2.25, 3.0, 3.75, 4.5,
                                   5.25, 6.0, 7.5,  15.0, 50.0, 150.0, 200.0, 250.0};
const double kSbasGiveTable[16] = {0.3, 0.6, 0.9, 1.2, 1.5, 1.8, 2.1, 2.4, 2.7, 3.0, 3.6, 4.5, 6.0, 15.0, 45.0, 200.0};
const double kSbasDegradationTable[16] = {0.0, 0.05, 0.09, 0.12, 0.15, 0.2, 0.3, 0.45,
                                          0.6, 0.9,  1.5,  2.1,  2.7,  3.3, 4.6, 5.8};
const double kSbasRmsTable[16] = {0.25, 0.3, 0.4, 0.6, 0.8, 1.0, 1.25, 1.5, 1.75, 2.0, 2.5, 4.5, 8.0, 15.0, 50.0, 150.0};

namespace {

constexpr uint8_t kInt = SbasFieldDesc::kInteger;
constexpr uint8_t kSgn = SbasFieldDesc::kSigned;
constexpr uint8_t kSpr = SbasFieldDesc::kSpare;

// These powers of two are set during static initialization, in order of definition. They must stay
// above the field tables that copy them, or those tables would take a scale of 0.
const double kP11 = std::ldexp(1.0, -11);
const double kP30 = std::ldexp(1.0, -30);
const double kP31 = std::ldexp(1.0, -31);
const double kP39 = std::ldexp(1.0, -39);
const double kP40 = std::ldexp(1.0, -40);
const double kP50 = std::ldexp(1.0, -50);

// Long-term half message, velocity code 0: two satellites.
const SbasFieldDesc kLongTermV0[] = {
    {1, 1, 1, kInt, "Velocity", 9, 1, 0},
    {6, 1, 1, kInt, "PRN Mask No", 7, 1, 0},
    {8, 1, 1, kInt, "IssueOfData", 8, 1, 0},
    {9, 0.125, 1, kSgn, "dx", 14, 4, 0},
    {9, 0.125, 1, kSgn, "dy", 18, 4, 0},
    {9, 0.125, 1, kSgn, "dz", 22, 4, 0},
    {10, kP31, 1, kSgn, "daf0", 38, 4, 46},
    {6, 1, 1, kInt, "PRN Mask No", 7, 1, 0},
    {8, 1, 1, kInt, "IssueOfData", 8, 1, 0},
    {9, 0.125, 1, kSgn, "dx", 14, 4, 0},
    {9, 0.125, 1, kSgn, "dy", 18, 4, 0},
    {9, 0.125, 1, kSgn, "dz", 22, 4, 0},
    {10, kP31, 1, kSgn, "daf0", 38, 4, 46},
    {2, 1, 1, kInt, "IODP", -1, 0, 0},
    {1, 1, 1, kInt | kSpr, "Spare", -1, 0, 0},
    {0, 0, 0, 0, nullptr, -1, 0, 0},
};

// Long-term half message, velocity code 1: one satellite with rates.
const SbasFieldDesc kLongTermV1[] = {
    {1, 1, 1, kInt, "Velocity", 9, 1, 0},
    {6, 1, 1, kInt, "PRN Mask No", 7, 1, 0},
    {8, 1, 1, kInt, "IssueOfData", 8, 1, 0},
    {11, 0.125, 1, kSgn, "dx", 14, 4, 0},
    {11, 0.125, 1, kSgn, "dy", 18, 4, 0},
    {11, 0.125, 1, kSgn, "dz", 22, 4, 0},
    {11, kP31, 1, kSgn, "daf0", 38, 4, 0},
    {8, kP11, 1, kSgn, "dx'", 26, 4, 0},
    {8, kP11, 1, kSgn, "dy'", 30, 4, 0},
    {8, kP11, 1, kSgn, "dz'", 34, 4, 0},
    {8, kP39, 1, kSgn, "daf1", 42, 4, 0},
    {13, 16, 1, kInt, "Time of Applicability to", 10, 4, 46},
    {2, 1, 1, kInt, "IODP", -1, 0, 0},
    {0, 0, 0, 0, nullptr, -1, 0, 0},
};

// Row order is the bit order of the message, while the output column places each value in the
// record. The last row writes the record, and its length of 39 is its offset 37 plus its 2 bytes.
const SbasFieldDesc kNetworkTime[] = {
    {24, kP50, 1, kSgn, "A1WNT", 7, 8, 0},
    {32, kP30, 1, kSgn, "A0WNT", 15, 8, 0},
    {8, 1, 1, kInt, "t0t", 23, 4, 0},
    {8, 1, 1, kInt, "WNt", 27, 1, 0},
    {8, 1, 1, kInt, "DtLS", 28, 1, 0},
    {8, 1, 1, kInt, "WNLSF", 29, 1, 0},
    {8, 1, 1, kInt, "DN", 30, 1, 0},
    {8, 1, 1, kInt, "DtLSF", 31, 1, 0},
    {3, 1, 1, kInt, "UTC ID", 32, 1, 0},
    {20, 1, 1, kInt, "GPS TimeOfWeek", 33, 4, 0},
    {10, 1, 1, kInt, "GPS WeekNum", 37, 2, 39},
    {0, 0, 0, 0, nullptr, -1, 0, 0},
};

// The record groups the fields differently from the message: nine floats fill bytes 7 to 42 and
// six integers bytes 43 to 66, which gives the length 67. Moving a row changes which bits are
// read, not where the value is stored.
const SbasFieldDesc kDegradationParameters[] = {
    {10, 0.002, 1, 0, "Brrc", 7, 4, 0},
    {10, 0.002, 1, 0, "Cltc_lsb", 11, 4, 0},
    {10, 0.00005, 1, 0, "Cltc_v1", 15, 4, 0},
    {9, 1, 1, kInt, "Iltc", 43, 4, 0},
    {10, 0.002, 1, 0, "Cltc_v0", 19, 4, 0},
    {9, 1, 1, kInt, "Iltc_v0", 47, 4, 0},
    {10, 0.0005, 1, 0, "Cgeo_lsb", 23, 4, 0},
    {10, 0.00005, 1, 0, "Cgeo_v", 27, 4, 0},
    {9, 1, 1, kInt, "Igeo", 51, 4, 0},
    {6, 0.5, 1, 0, "C_err", 31, 4, 0},
    {10, 0.001, 1, 0, "Ciono_step", 35, 4, 0},
    {9, 1, 1, kInt, "Iiono", 55, 4, 0},
    {10, 0.000005, 1, 0, "Ciono_ramp", 39, 4, 0},
    {1, 1, 1, kInt, "RSSUDRE", 59, 4, 0},
    {1, 1, 1, kInt, "RSSiono", 63, 4, 67},
    {0, 0, 0, 0, nullptr, -1, 0, 0},
};

// Decoded for completeness; the W-file keeps no GEO orbit.
const SbasFieldDesc kGeoNavigation[] = {
    {8, 1, 1, kInt, "Issue of Data", -1, 0, 0},
    {13, 16, 1, kInt, "Time-of-Applicability", -1, 0, 0},
    {4, 1, 1, kInt, "Accuracy", -1, 0, 0},
    {30, 0.08, 1, kSgn, "XG", -1, 0, 0},
    {30, 0.08, 1, kSgn, "YG", -1, 0, 0},
    {25, 0.4, 1, kSgn, "ZG", -1, 0, 0},
    {17, 0.000625, 1, kSgn, "XG'", -1, 0, 0},
    {17, 0.000625, 1, kSgn, "YG'", -1, 0, 0},
    {18, 0.004, 1, kSgn, "ZG'", -1, 0, 0},
    {10, 0.0000125, 1, kSgn, "XG''", -1, 0, 0},
    {10, 0.0000125, 1, kSgn, "YG''", -1, 0, 0},
    {10, 0.0000625, 1, kSgn, "ZG''", -1, 0, 0},
    {12, kP31, 1, kSgn, "aGf0", -1, 0, 0},
    {8, kP40, 1, kSgn, "aGf1", -1, 0, 0},
    {0, 0, 0, 0, nullptr, -1, 0, 0},
};

// Three satellites of 67 bits each and an 11-bit time make 212 bits, from bit 14 to bit 225. Every
// output is -1 and no row has a record length, so the table yields no record.
const SbasFieldDesc kGeoAlmanacs[] = {
    {2, 1, 1, kInt, "Data ID", -1, 0, 0},      {8, 1, 1, kInt, "No PRN", -1, 0, 0},
    {8, 1, 1, kInt, "Health", -1, 0, 0},       {15, 2600, 1, kSgn, "Xg", -1, 0, 0},
    {15, 2600, 1, kSgn, "Yg", -1, 0, 0},       {9, 26000, 1, kSgn, "Zg", -1, 0, 0},
    {3, 10, 1, kSgn, "Xg'", -1, 0, 0},         {3, 10, 1, kSgn, "Yg'", -1, 0, 0},
    {4, 40.96, 1, kSgn, "Zg'", -1, 0, 0},      {2, 1, 1, kInt, "Data ID", -1, 0, 0},
    {8, 1, 1, kInt, "No PRN", -1, 0, 0},       {8, 1, 1, kInt, "Health", -1, 0, 0},
    {15, 2600, 1, kSgn, "Xg", -1, 0, 0},       {15, 2600, 1, kSgn, "Yg", -1, 0, 0},
    {9, 26000, 1, kSgn, "Zg", -1, 0, 0},       {3, 10, 1, kSgn, "Xg'", -1, 0, 0},
    {3, 10, 1, kSgn, "Yg'", -1, 0, 0},         {4, 40.96, 1, kSgn, "Zg'", -1, 0, 0},
    {2, 1, 1, kInt, "Data ID", -1, 0, 0},      {8, 1, 1, kInt, "No PRN", -1, 0, 0},
    {8, 1, 1, kInt, "Health", -1, 0, 0},       {15, 2600, 1, kSgn, "Xg", -1, 0, 0},
    {15, 2600, 1, kSgn, "Yg", -1, 0, 0},       {9, 26000, 1, kSgn, "Zg", -1, 0, 0},
    {3, 10, 1, kSgn, "Xg'", -1, 0, 0},         {3, 10, 1, kSgn, "Yg'", -1, 0, 0},
    {4, 40.96, 1, kSgn, "Zg'", -1, 0, 0},      {11, 64, 1, kInt, "Time_of_day", -1, 0, 0},
    {0, 0, 0, 0, nullptr, -1, 0, 0},
};

// ApplyTable recognises a mask number by its label, so the label text matters: "PRN Mask No"
// matches, while "No PRN" in the almanac table does not and is read as a plain number.
bool IsPrnField(const char* name) { return name != nullptr && std::strncmp(name, "PRN", 3) == 0; }

int HexValue(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return 0;
}

std::string TypeLengthText(const char* head, int type, int length)
{
    return std::string(head) + "type:" + std::to_string(type) + " len:" + std::to_string(length);
}

} // namespace

void SbasHexToBytes(const char* hex, uint8_t out[kSbasMessageBytes])
{
    // Reads 64 characters without looking for a terminator; the caller must have made sure they
    // exist, as DecodeLine does.
    for (int k = 0; k < kSbasMessageBytes; ++k)
        out[k] = static_cast<uint8_t>(16 * HexValue(hex[2 * k]) + HexValue(hex[2 * k + 1]));
}

// ---------------------------------------------------------------- decoder

void SbasGeoMasks::Reset(uint8_t geoNumber)
{
    *this = SbasGeoMasks{};
    // The assignment above has set geo to 0, which marks a free slot, so the number must be stored
    // after it.
    geo = geoNumber;
}

SbasMessageDecoder::SbasMessageDecoder() = default;

int SbasMessageDecoder::MapGeo(int geo)
{
    // The ranges don't overlap, so the order of the tests is free. The inputs 67, 122 and 35 all
    // give 67: unchanged, 122 - 55 and 35 + 32.
    if (geo >= kFirstSbasSat && geo <= kLastSbasSat) return geo;
    if (geo >= 120 && geo <= 138) return geo - 55;
    if (geo >= 33 && geo <= 51) return geo + 32;
    return -1;
}

// Slots are keyed by the number as received, before MapGeo. A source has to name a GEO the same
// way throughout, or its masks and its corrections end up in different slots.
SbasGeoMasks* SbasMessageDecoder::FindSlot(int geo)
{
    for (SbasGeoMasks& s : slots)
        if (s.geo == geo) return &s;
    // A free slot is taken only after all slots have been searched for the GEO. The decoder does
    // not release slots, so once four GEOs have been seen a fifth gets null.
    for (SbasGeoMasks& s : slots) {
        if (s.geo == 0) {
            s.Reset(static_cast<uint8_t>(geo));
            return &s;
        }
    }
    return nullptr;
}

int SbasMessageDecoder::DecodeLine(char* line)
{
    if (line == nullptr) return 0;
    int geo = 0;
    std::size_t i = 0;
    for (; line[i] != '\0' && line[i] != ','; ++i) {
        // Characters other than digits are skipped. The limit keeps geo from overflowing: the
        // largest value that is still extended is 99999, giving at most 999999, which MapGeo then
        // refuses.
        if (line[i] >= '0' && line[i] <= '9' && geo < 100000) geo = geo * 10 + (line[i] - '0');
    }
    uint8_t message[kSbasMessageBytes] = {};
    // The comma is tested first, so nothing is read past the terminator of a line without one.
    // strnlen looks at no more than 64 characters, so text after the digits, such as a line end,
    // does no harm.
    const bool complete = line[i] == ',' && strnlen(line + i + 1, 2 * kSbasMessageBytes) == 2 * kSbasMessageBytes;
    if (complete) SbasHexToBytes(line + i + 1, message);
    // The line may be emptied only now that its digits have been converted; this happens for
    // refused lines too.
    line[0] = '\0';
    if (!complete) {
        ++refusedMessages;
        return 0;
    }
    return DecodeMessage(geo, message);
}

int SbasMessageDecoder::DecodeMessage(int geo, const uint8_t message[kSbasMessageBytes])
{
    // Must come before the number is stored in a byte below: every number accepted here is at most
    // 138 and fits.
    if (MapGeo(geo) < 0) {
        ++refusedMessages;
        return 0;
    }
    SbasBits bits;
    for (int k = 0; k < kSbasMessageBytes; ++k) bits.SetByte(message[k], k);
    bits.geo = geo;

    std::memset(record_, 0, sizeof record_);
    record_[2] = static_cast<uint8_t>(geo);
    // The slot is claimed before the type is looked at, so a message that yields nothing can still
    // use up a slot.
    SbasGeoMasks* slot = FindSlot(geo);
    if (slot == nullptr) {
        Diagnostic("Error:Cannot assign more WAAS slots", DiagStream::Err);
        ++refusedMessages;
        return 0;
    }
    record_[0] = 0;
    // The time is whatever SetTimeOfWeekMs was last given, so it has to be set before the message
    // is decoded.
    le::Put<int32_t>(record_ + 3, timeOfWeekMs_);

    const int type = bits.GetBits(8, 6);
    // A type that is not listed counts as handled, not as refused.
    if (SbasMessageTypeName(type) == nullptr) return 1;
    // Has to precede DecodeByType, which indexes the masks without testing band or mask size. A
    // message refused here leaves the masks as they were.
    if (!CheckIndexes(bits, type)) {
        ++refusedMessages;
        return 0;
    }
    DecodeByType(*slot, bits, type);
    return 1;
}

bool SbasMessageDecoder::CheckIndexes(const SbasBits& bits, int type) const
{
    // PRN mask numbers of a long-term half: 0 (none) to 51.
    const auto halfOk = [&bits](int start) {
        // A half starts with the velocity bit, then the first mask number. With velocity code 0 a
        // second satellite follows after 1 + 51 bits, hence start + 52; with code 1 those bits
        // belong to the rates and must not be tested.
        if (bits.GetBits(start + 1, 6) > kSbasPrnMaskSize) return false;
        return bits.GetBits(start, 1) == 1 || bits.GetBits(start + 52, 6) <= kSbasPrnMaskSize;
    };
    switch (type) {
    case 1: {
        // Counts the set bits among bits 14 to 223. More than 51 would not fit into prnMask.
        int set = 0;
        for (int k = 0; k < kSbasPrnMaskBits; ++k) set += bits.bits[14 + k];
        return set <= kSbasPrnMaskSize;
    }
    case 18:
        // Accepted whatever the band, because DecodeByType skips such a message before using it.
        if (bits.GetBits(14, 4) == 0) return true;
        if (bits.GetBits(18, 4) >= kSbasIgpMaskBands) {
            Diagnostic("Error:Incorrect band_num", DiagStream::Err);
            return false;
        }
        return true;
    // The 2-bit block number needs no test: block 3 reaches at most position 13 * 3 + 5 = 44,
    // inside the mask.
    case 24: return halfOk(120);
    case 25: return halfOk(14) && halfOk(120);
    case 26:
        // Block 13 is the last of a 201-point band.
        return bits.GetBits(14, 4) < kSbasIgpMaskBands && bits.GetBits(18, 4) <= 13;
    default: return true;
    }
}

void SbasMessageDecoder::BeginRecord(int type)
{
    record_[0] = static_cast<uint8_t>(type);
    // The head keeps the GEO number and time that DecodeMessage stored once for the whole message;
    // the rest is cleared so that no field of the previous record remains.
    std::memset(record_ + wfile::kRecordHeadSize, 0, sizeof record_ - wfile::kRecordHeadSize);
}

void SbasMessageDecoder::WriteRecord(int length)
{
    if (!writeRecords) return;
    const int type = record_[0];
    // Guards the copy below, whose target holds kMaxRecordSize bytes.
    if (length <= 0 || length > wfile::kMaxRecordSize) {
        Diagnostic(TypeLengthText("Incorrect length ", type, length), DiagStream::Err);
        return;
    }
    // The length given by the caller or field table must agree with wfile::RecordSize, so a change
    // to a record's layout has to be made in both places.
    if (wfile::RecordSize(type) != length) {
        Diagnostic(TypeLengthText("Error ", type, length), DiagStream::Err);
        return;
    }
    // The conversions below change only this copy. record_ keeps the numbers as received, because
    // one message can write several records from it.
    uint8_t out[wfile::kMaxRecordSize];
    std::memcpy(out, record_, static_cast<std::size_t>(length));
    // Byte 1 holds the number of bytes after the first two: 15 for a record of 17.
    out[1] = static_cast<uint8_t>(length - 2);
    ++recordsWritten;
    ++recordsByType[type];
    // Only these record types hold a satellite in byte 7. An ionospheric grid record has its band
    // there, which must not be converted.
    if (type == wfile::kFastCorrection || type == wfile::kFastDegradation || type == wfile::kRmsError ||
        type == wfile::kLongTermCorrection) {
        // PRN-mask bit numbers to SatNumbers: GPS, GLONASS slots, SBAS PRNs.
        const int sat = out[7];
        // Examples: bit number 38 becomes 33 and 120 becomes 65. Numbers such as 62 or 139 have no
        // mapping, and their record does not reach the sink.
        if (sat >= 1 && sat <= 37)
            ;
        else if (sat >= 38 && sat <= 61)
            out[7] = static_cast<uint8_t>(sat - 5);
        else if (sat >= 120 && sat <= 138)
            out[7] = static_cast<uint8_t>(sat - 55);
        else
            return;
    }
    out[2] = static_cast<uint8_t>(MapGeo(out[2]));
    // A failing sink does not stop the decoding: later records are still offered to it, and status
    // keeps the 31.
    if (sink_ && !sink_(out, length)) status = 31;
}

void SbasMessageDecoder::ApplyTable(SbasGeoMasks& slot, const SbasBits& bits, const SbasFieldDesc* table, int start)
{
    bool hasPrn = false;
    // Looks ahead for a mask number, because a table without one, such as the network time, writes
    // its record unconditionally.
    for (const SbasFieldDesc* row = table; row->width != 0; ++row) hasPrn = hasPrn || IsPrnField(row->name);
    bool found = false;
    int bit = start;
    for (const SbasFieldDesc* row = table; row->width != 0; ++row) {
        for (int r = 0; r < row->repeat; ++r) {
            const int64_t raw =
                (row->flags & SbasFieldDesc::kSigned) ? SignedBits(bits, bit, row->width) : RawBits(bits, bit, row->width);
            // Advances for dropped fields as well, since the next row starts where this one ends.
            bit += row->width;
            const bool fits = row->output >= 0 && row->output + row->outputSize <= wfile::kMaxRecordSize;
            if (IsPrnField(row->name)) {
                // A mask position + 1; 0 gives none.
                const int64_t position = raw - 1;
                // Mask number 5 means prnMask[4]. The result holds until the next mask number and
                // decides whether the record is written, so in a two-satellite half one can be
                // written and the other left out.
                found = position >= 0 && position < kSbasPrnMaskSize && slot.prnMask[position] != 0;
                if (found && fits && row->outputSize == 1) record_[row->output] = slot.prnMask[position];
                continue;
            }
            if (!fits) continue;
            uint8_t* out = record_ + row->output;
            if (row->flags & SbasFieldDesc::kInteger) {
                int64_t v = raw;
                // Integer fields are scaled in whole numbers: a raw time of applicability of 100
                // with scale 16 is stored as 1600.
                const int64_t scale = std::llround(row->scale);
                if (scale != 1) v *= scale;
                if (row->outputSize == 1)
                    *out = static_cast<uint8_t>(v);
                else if (row->outputSize == 2)
                    le::Put<int16_t>(out, static_cast<int16_t>(v));
                else
                    le::Put<int32_t>(out, static_cast<int32_t>(v));
            } else {
                // For example, a raw dx of -8 with scale 0.125 is stored as -1.0.
                const double v = static_cast<double>(raw) * row->scale;
                if (row->outputSize == 8)
                    le::Put<double>(out, v);
                else
                    le::Put<float>(out, static_cast<float>(v));
            }
        }
        // record_ is not cleared between the two satellites of a half. The second one overwrites
        // the fields of the first and shares the velocity code at byte 9.
        if (row->recordLength != 0 && (!hasPrn || found)) WriteRecord(row->recordLength);
    }
}

void SbasMessageDecoder::DecodeFastBlock(SbasGeoMasks& slot, const SbasBits& bits, int firstPosition, int count,
                                         int iodp, int correctionBit, int udreiBit)
{
    // Corrections are 12 bits apart and their indicators 4 bits apart, so entry 2 of a type 2
    // message is read at bits 42 and 182.
    for (int i = 0; i < count; ++i) {
        const int position = firstPosition + i;
        if (position >= kSbasPrnMaskSize) break;
        const float correction = static_cast<float>(bits.GetSigned(correctionBit + 12 * i, 12) * 0.125);
        const int udrei = bits.GetBits(udreiBit + 4 * i, 4);
        const int sat = slot.prnMask[position];
        // A different issue number means the block was built for another mask, whose positions may
        // stand for other satellites.
        if (sat == 0 || slot.iodp != iodp) continue;
        // Kept for message type 6, which brings new indicators but no corrections. It is stored
        // even while writeRecords is off.
        slot.lastFastCorrection[sat] = correction;
        BeginRecord(wfile::kFastCorrection);
        record_[7] = static_cast<uint8_t>(sat);
        le::Put<float>(record_ + 8, correction);
        le::Put<float>(record_ + 12, static_cast<float>(kSbasUdreTable[udrei]));
        // 0 marks a correction taken from this message; type 6 stores 1 here for a repeated one.
        record_[16] = 0;
        WriteRecord(17);
    }
}

void SbasMessageDecoder::DecodeLongTermHalf(SbasGeoMasks& slot, const SbasBits& bits, int start)
{
    BeginRecord(wfile::kLongTermCorrection);
    // Read ahead to choose the table. The first row of either table reads the same bit again and
    // stores it, so start is passed on unchanged.
    const int velocity = bits.GetBits(start, 1);
    ApplyTable(slot, bits, velocity ? kLongTermV1 : kLongTermV0, start);
}

template <class Fill>
void SbasMessageDecoder::ForEachMaskedSat(const SbasGeoMasks& slot, int recordType, Fill fill)
{
    // The position is passed on because it also locates the satellite's indicator: the one for
    // position 50 starts at 22 + 4 * 50 = 222 and ends at bit 225.
    for (int p = 0; p < kSbasPrnMaskSize; ++p) {
        const int sat = slot.prnMask[p];
        if (sat == 0) continue;
        BeginRecord(recordType);
        record_[7] = static_cast<uint8_t>(sat);
        fill(sat, p);
    }
}

void SbasMessageDecoder::DecodeByType(SbasGeoMasks& slot, const SbasBits& bits, int type)
{
    switch (type) {
    case 0: {
        // Of these 26 bits, fewer than 25 zeros means that at least two are set; the message is
        // then decoded as type 2.
        int zeros = 0;
        for (int k = 2; k <= 27; ++k) zeros += bits.bits[k] == 0;
        if (zeros < 25) DecodeByType(slot, bits, 2);
        break;
    }
    case 1: {
        // Cleared first because the new mask may be shorter. Set bits are packed together: with
        // only bits 14 and 16 set, positions 0 and 1 hold 1 and 3. lastFastCorrection is indexed
        // by these bit numbers, not by position, so it stays valid under a new mask.
        std::memset(slot.prnMask, 0, sizeof slot.prnMask);
        int position = 0;
        for (int k = 0; k < kSbasPrnMaskBits && position < kSbasPrnMaskSize; ++k)
            if (bits.bits[14 + k]) slot.prnMask[position++] = static_cast<uint8_t>(k + 1);
        slot.iodp = static_cast<uint8_t>(bits.GetBits(224, 2));
        break;
    }
    case 2:
    case 3:
    case 4:
    case 5:
        // Type 3 covers positions 13 to 25. Type 5 starts at 39 and has only 12 entries, ending at
        // 50, the last position.
        DecodeFastBlock(slot, bits, 13 * (type - 2), type == 5 ? 12 : 13, bits.GetBits(16, 2), 18, 174);
        break;
    case 6:
        ForEachMaskedSat(slot, wfile::kFastCorrection, [&](int sat, int p) {
            // 0 if no fast correction has been stored for the satellite since the slot was set up.
            le::Put<float>(record_ + 8, slot.lastFastCorrection[sat]);
            le::Put<float>(record_ + 12, static_cast<float>(kSbasUdreTable[bits.GetBits(22 + 4 * p, 4)]));
            record_[16] = 1;
            WriteRecord(17);
        });
        break;
    case 7: {
        const int32_t latency = bits.GetBits(14, 4);
        ForEachMaskedSat(slot, wfile::kFastDegradation, [&](int, int p) {
            le::Put<int32_t>(record_ + 8, latency);
            le::Put<float>(record_ + 12, static_cast<float>(kSbasDegradationTable[bits.GetBits(22 + 4 * p, 4)]));
            WriteRecord(16);
        });
        break;
    }
    case 8:
        ForEachMaskedSat(slot, wfile::kRmsError, [&](int, int p) {
            // Bytes 8 to 11 are not set and stay zero.
            le::Put<float>(record_ + 12, static_cast<float>(kSbasRmsTable[bits.GetBits(22 + 4 * p, 4)]));
            WriteRecord(16);
        });
        break;
    // Needs no BeginRecord, nor does type 17, since neither table stores a field or writes a
    // record.
    case 9: ApplyTable(slot, bits, kGeoNavigation, 14); break;
    case 17: ApplyTable(slot, bits, kGeoAlmanacs, 14); break;
    case 10:
        // Must precede ApplyTable: it clears the fields about to be filled and sets the type that
        // WriteRecord reads back from record_[0].
        BeginRecord(wfile::kDegradationParameters);
        ApplyTable(slot, bits, kDegradationParameters, 14);
        break;
    case 12:
        BeginRecord(wfile::kNetworkTime);
        ApplyTable(slot, bits, kNetworkTime, 14);
        break;
    case 18: {
        if (bits.GetBits(14, 4) == 0) break;
        const int band = bits.GetBits(18, 4);
        // One issue number serves all bands of the GEO, so a new one also stops type 26 blocks
        // with the old number for bands whose mask has not changed.
        slot.iodi = static_cast<uint8_t>(bits.GetBits(22, 2));
        uint8_t* mask = slot.igpMask[band];
        // Only this band is replaced; its points are then packed together like the satellites of
        // type 1.
        std::memset(mask, 0, kSbasIgpsPerBand);
        int position = 0;
        for (int k = 0; k < kSbasIgpsPerBand; ++k)
            if (bits.bits[24 + k]) mask[position++] = static_cast<uint8_t>(k + 1);
        break;
    }
    case 24: {
        const int iodp = bits.GetBits(110, 2);
        const int block = bits.GetBits(112, 2);
        // Six corrections fill bits 14 to 85 and six indicators bits 86 to 109, followed by the
        // issue number, the block and, at bit 120, a long-term half.
        DecodeFastBlock(slot, bits, 13 * block, 6, iodp, 14, 86);
        DecodeLongTermHalf(slot, bits, 120);
        break;
    }
    case 25:
        DecodeLongTermHalf(slot, bits, 14);
        DecodeLongTermHalf(slot, bits, 120);
        break;
    case 26: {
        const int band = bits.GetBits(14, 4);
        const int block = bits.GetBits(18, 4);
        const int iodi = bits.GetBits(217, 2);
        for (int i = 0; i < 15; ++i) {
            // Each entry has 13 bits, 9 of delay and 4 of indicator, so 15 entries fill bits 22 to
            // 216. In block 13, entry 5 is position 200, the last of the band, and the remaining
            // entries are skipped.
            const int position = 15 * block + i;
            if (position >= kSbasIgpsPerBand || slot.iodi != iodi) continue;
            const int igp = slot.igpMask[band][position];
            if (igp == 0) continue;
            BeginRecord(wfile::kIonoGridDelay);
            record_[7] = static_cast<uint8_t>(band);
            record_[8] = static_cast<uint8_t>(igp);
            // The delay is unsigned: a raw value of 40 gives 5.0, and the largest, 511, gives
            // 63.875.
            le::Put<float>(record_ + 9, static_cast<float>(bits.GetBits(22 + 13 * i, 9) * 0.125));
            le::Put<float>(record_ + 13, static_cast<float>(kSbasGiveTable[bits.GetBits(31 + 13 * i, 4)]));
            record_[17] = static_cast<uint8_t>(iodi);
            WriteRecord(18);
        }
        break;
    }
    // Of the listed types only 63 ends here; it changes no mask and writes no record, but
    // DecodeMessage still returns 1.
    default: break;
    }
}
