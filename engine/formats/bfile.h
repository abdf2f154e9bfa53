#pragma once

// Stored records of the raw set's B-file: a 90-byte header, then per epoch a
// 67-byte epoch record and one satellite record (4 bytes plus 31 bytes per
// observation block) per tracked satellite.  Little-endian, packed; the
// records are turned into bytes and back field by field.

#include <cstdint>

struct ObsHeader;

namespace bfile {

inline constexpr int kHeaderSize = 90;
inline constexpr int kEpochRecordSize = 67;
inline constexpr int kSatHeadSize = 4;
inline constexpr int kBlockSize = 31;
inline constexpr int kMaxBlocks = 4;
inline constexpr int kMaxSatRecordSize = kSatHeadSize + kMaxBlocks * kBlockSize;
inline constexpr uint8_t kFormatVersion = 3;
inline constexpr uint16_t kQualityNoFix = 200;
// Block status bytes the writer produces; nothing else interprets them.
inline constexpr uint8_t kBlockStatusCode = 24;
inline constexpr uint8_t kBlockStatusNoCode = 22;
// Satellite status byte whose satellite is not counted under "X1C".
inline constexpr uint8_t kSatStatusNotCounted = 'c';

inline constexpr int kTypeFieldSize = 10;
inline constexpr int kSerialFieldSize = 20;

static_assert(9 + 1 + 1 + 3 * kTypeFieldSize + 2 + 4 + 1 + kSerialFieldSize + 22 == kHeaderSize);
static_assert(4 + 8 + 3 * 8 + 3 * 4 + 8 + 8 + 2 + 1 == kEpochRecordSize);
static_assert(8 + 4 + 2 + 1 + 1 + 1 + 1 + 1 + 4 + 8 == kBlockSize);

struct Header {
    uint8_t formatVersion = 0;
    // Fixed-width texts of the file, terminated here.
    char receiverType[kTypeFieldSize + 1] = {};
    char navFirmware[kTypeFieldSize + 1] = {};
    char channelFirmware[kTypeFieldSize + 1] = {};
    int16_t mode = 0;
    int32_t week = 0;
    uint8_t blockCount = 0;
    char serial[kSerialFieldSize + 1] = {};
};

// False when the text before the first NUL is not "Version:" (any case) or
// the mode lies outside 1..8.
bool DecodeHeader(const uint8_t in[kHeaderSize], Header* out);
void EncodeHeader(const Header& h, uint8_t out[kHeaderSize]);

struct EpochRecord {
    char site[4] = {};
    double time = 0.0;            // receiver time, s of the GPS week
    double position[3] = {};      // m
    float velocity[3] = {};       // m/s
    double clockOffset = 0.0;
    double clockDrift = 0.0;
    uint16_t quality = 0;
    int8_t satCount = 0;          // satellite records that follow
};

void DecodeEpoch(const uint8_t in[kEpochRecordSize], EpochRecord* out);
// An epoch record read from a file can be one: a finite time within the week
// and a satellite count that is not negative.  Anything else is damage.
bool IsPlausibleEpoch(const EpochRecord& e);
// Header weeks a B-file may carry; others are damage and would overflow the
// date arithmetic.
inline constexpr int kMaxWeek = 9999;
inline bool IsPlausibleWeek(int week) { return week >= 0 && week <= kMaxWeek; }
void EncodeEpoch(const EpochRecord& e, uint8_t out[kEpochRecordSize]);

struct SatHead {
    uint8_t satellite = 0;
    uint8_t elevation = 0;        // degrees
    uint8_t azimuthHalf = 0;      // degrees / 2
    uint8_t status = 0;
};

void DecodeSatHead(const uint8_t in[kSatHeadSize], SatHead* out);
void EncodeSatHead(const SatHead& s, uint8_t out[kSatHeadSize]);

struct Block {
    double codeTime = 0.0;        // s
    float codeCorrection = 0.0f;  // m
    uint16_t correctionCount = 0;
    uint8_t phaseStatus = 0;
    uint8_t flags = 0;
    uint8_t status = 0;
    uint8_t snr = 0;              // dB-Hz
    uint8_t blockStatus = 0;
    int32_t rangeRate = 0;        // 1e-4 cycles/s
    double phase = 0.0;           // cycles
};

void DecodeBlock(const uint8_t in[kBlockSize], Block* out);
void EncodeBlock(const Block& b, uint8_t out[kBlockSize]);

// What an observation mode (1..8) puts in a satellite record.
struct ModeInfo {
    int blocks;
    bool phase[4];                // per SignalGroup
    bool code[4];
    int8_t wavelengthL1;
    int8_t wavelengthL2;
};

// Null for a mode outside 1..8.
const ModeInfo* GetModeInfo(int mode);

// Signal group of block j under the block order rule.
int BlockGroup(const ModeInfo& m, int j);

// Bytes of one satellite record of the mode.
inline int SatRecordSize(int blocks) { return kSatHeadSize + blocks * kBlockSize; }

// Mode that holds what the header's observation-type lists name (writer side).
int ChooseMode(const ObsHeader& header);

// Sets the header's type lists, epoch-data kinds and wavelength factors for a
// mode (flag 0x200).  The single list and the "G" list are built from the
// mode's phase and code groups.
void SetTypeLists(const ModeInfo& m, ObsHeader* header);

} // namespace bfile
