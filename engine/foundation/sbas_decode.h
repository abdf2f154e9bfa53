#pragma once

// Decoding of the 250-bit SBAS messages into the correction records of the
// W-file.  The decoder keeps the PRN and IGP masks of up to four GEOs and
// hands every record it builds to a sink; the W-file writer is that sink.
// Every field that indexes a table (GEO number, band, block, mask numbers,
// the number of set mask bits, the message length) is checked before use: a
// message that fails is refused, counted and never used.

#include <cstdint>
#include <functional>

#include "foundation/sbas_store.h"

// One message, a byte per bit (bit 0 first), and the GEO it came from.
struct SbasBits {
    static constexpr int kBits = 250;

    // The 8 bits of value, most significant first, into bits 8 * byteIndex
    // onwards; bits beyond 249 are not kept.
    void SetByte(int value, int byteIndex);
    // Unsigned value of count (0..31) bits from start, first bit most
    // significant; bits outside the message read as 0.
    int GetBits(int start, int count) const;
    int GetUnsigned(int start, int count) const { return GetBits(start, count); }
    // The same bits as a two's-complement number (count 1..32).
    int GetSigned(int start, int count) const;
    static constexpr int Length() { return kBits; }

    uint8_t bits[kBits] = {};
    int32_t geo = 0;
};

struct SbasMsgTypeInfo {
    int type;
    const char* name;
};
extern const SbasMsgTypeInfo kSbasMsgTypes[];
extern const int kSbasMsgTypeCount;
// Name of a known message type; null for a type the decoder does not list.
const char* SbasMessageTypeName(int type);
// The message bytes of its hexadecimal text (2 * kSbasMessageBytes
// characters, read all); a character that is no hex digit reads as 0.
void SbasHexToBytes(const char* hex, uint8_t out[kSbasMessageBytes]);

// One field of a message's field table.
struct SbasFieldDesc {
    static constexpr uint8_t kInteger = 1;
    static constexpr uint8_t kSigned = 2;
    static constexpr uint8_t kSpare = 8;

    int32_t width;          // bits; 0 ends the table
    double scale;
    int32_t repeat;
    uint8_t flags;
    const char* name;
    int32_t output;         // byte offset in the record being built; -1 decoded and dropped
    uint8_t outputSize;     // 1, 2, 4 or 8
    int32_t recordLength;   // record written after this field; 0 none
};

// Values of the 4-bit indicators.
extern const double kSbasUdreTable[16];          // m, by UDREI
extern const double kSbasGiveTable[16];          // m, by GIVEI
extern const double kSbasDegradationTable[16];   // mm/s², message type 7
extern const double kSbasRmsTable[16];           // message type 8

inline constexpr int kSbasGeoSlots = 4;
inline constexpr int kSbasPrnMaskSize = 51;
inline constexpr int kSbasPrnMaskBits = 210;
inline constexpr int kSbasIgpMaskBands = 10;

// Masks of one GEO.
struct SbasGeoMasks {
    void Reset(uint8_t geoNumber);

    uint8_t geo = 0;    // 0: slot free
    uint8_t iodp = 0;
    uint8_t iodi = 0;
    uint8_t prnMask[kSbasPrnMaskSize] = {};                          // position -> PRN-mask bit number 1..210
    uint8_t igpMask[kSbasIgpMaskBands][kSbasIgpsPerBand] = {};       // band, position -> IGP number 1..201
    float lastFastCorrection[kSbasPrnMaskBits + 1] = {};             // by PRN-mask bit number
};

class SbasMessageDecoder {
public:
    // Receives each finished record (length bytes); false when it could not
    // be written.
    using RecordSink = std::function<bool(const uint8_t* record, int length)>;

    SbasMessageDecoder();

    // A message as text: decimal GEO number, a comma, 64 hexadecimal digits.
    // Returns 0 when the message was refused, 1 otherwise; empties the line.
    int DecodeLine(char* line);
    // The same from the GEO number and the 32 message bytes.
    int DecodeMessage(int geo, const uint8_t message[kSbasMessageBytes]);

    // The W-file GEO number (65..96) of a message's GEO number: SatNumbers
    // stay, PRNs 120-138 and the NMEA numbers 33-51 become 65-83; -1 for
    // any other number.
    static int MapGeo(int geo);

    void SetSink(RecordSink sink) { sink_ = std::move(sink); }
    void SetTimeOfWeekMs(int32_t ms) { timeOfWeekMs_ = ms; }

    SbasGeoMasks slots[kSbasGeoSlots];
    int writeRecords = 0;               // records go to the sink only when set
    int32_t recordsWritten = 0;
    int32_t recordsByType[256] = {};
    int32_t refusedMessages = 0;
    int32_t status = 0;                 // 31 once the sink failed

private:
    SbasGeoMasks* FindSlot(int geo);
    bool CheckIndexes(const SbasBits& bits, int type) const;
    void DecodeByType(SbasGeoMasks& slot, const SbasBits& bits, int type);
    void DecodeFastBlock(SbasGeoMasks& slot, const SbasBits& bits, int firstPosition, int count, int iodp,
                         int correctionBit, int udreiBit);
    void DecodeLongTermHalf(SbasGeoMasks& slot, const SbasBits& bits, int start);
    void ApplyTable(SbasGeoMasks& slot, const SbasBits& bits, const SbasFieldDesc* table, int start);
    void BeginRecord(int type);
    // Begins a record of recordType for each satellite of the PRN mask and
    // lets fill(sat, maskPosition) complete and write it.
    template <class Fill>
    void ForEachMaskedSat(const SbasGeoMasks& slot, int recordType, Fill fill);
    void WriteRecord(int length);

    uint8_t record_[wfile::kMaxRecordSize] = {};
    int32_t timeOfWeekMs_ = 0;
    RecordSink sink_;
};
