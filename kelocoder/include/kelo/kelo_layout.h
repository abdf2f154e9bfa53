#pragma once

// Layouts of the decoded Kelo messages: the 17,712-byte buffer in which every
// message travels between the coder library and its host, field by field.
// All integers are little-endian and every field is packed, so fields are
// read and written by offset (KeloMessage::Get/Put), never through a struct
// member.  One table for the library, the engine's reader and writer and the
// tests.

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

#include "kelo/kelocoder.h"

static_assert(std::endian::native == std::endian::little, "decoded messages are little-endian host images");

namespace kelo {

// Every kind: 0 kind, 1 writer byte, 2 uint16 (0), 4 uint16 sub-type.
inline constexpr int kKind = 0;
inline constexpr int kWriterByte = 1;
inline constexpr int kSubType = 4;

// ---- KeloTime (16 bytes) ----
namespace time {
inline constexpr int kFraction = 0;       // f64, s
inline constexpr int kSecondOfHour = 8;   // uint16
inline constexpr int kRelative = 10;      // uint8: 0 absolute
inline constexpr int kHour = 11;          // uint8
inline constexpr int kDay = 12;           // uint8, day of the GPS week
inline constexpr int kSize = 16;
} // namespace time

// ---- observation message (kind 2) ----
namespace obs {
inline constexpr int kVirtualBase = 5;
inline constexpr int kPositionValid = 6;
inline constexpr int kSystemPresent0 = 7;   // + system (0, 1)
inline constexpr int kThirdSystem = 9;
inline constexpr int kTimeSystem = 10;      // int8
inline constexpr int kEpochTime = 16;       // KeloTime
inline constexpr int kSystemBlocks = 32;    // 2 x 16 bytes
inline constexpr int kSystemBlockSize = 16;
inline constexpr int kRecords0 = 64;        // 31 records of system 0
inline constexpr int kRecords1 = 8868;      // 31 records of system 1
inline constexpr int kRecordSize = 284;
inline constexpr int kRecordsPerSystem = 31;
inline constexpr int kTailMarks = 17672;    // 2 x uint8
inline constexpr int kPosition = 17680;     // 3 x f64
inline constexpr int kHeadSize = 64;        // bytes before the records
inline constexpr int kTailSize = kKeloMessageSize - kTailMarks;

// KeloSystemBlock, from the block's start.
inline constexpr int kBlockCount = 0;
inline constexpr int kBlockL1Mode = 1;
inline constexpr int kBlockL2Mode = 2;
inline constexpr int kBlockDetail = 4;
inline constexpr int kBlockCode = 5;
inline constexpr int kBlockPhase = 6;
inline constexpr int kBlockWholeMs = 8;

// KeloSatRecord, from the record's start.
inline constexpr int kRecRange = 0;         // f64, m below one millisecond
inline constexpr int kRecRangeRate = 8;     // f64, m/s
inline constexpr int kRecId = 16;           // uint8
inline constexpr int kRecWholeMs = 17;      // uint16
inline constexpr int kRecAzimuth = 19;      // uint16
inline constexpr int kRecElevation = 21;    // uint8
inline constexpr int kRecSignals = 24;      // 4 x 65 bytes
inline constexpr int kSignalSize = 65;

// KeloSignalBlock, from the block's start.
inline constexpr int kSigPCode = 0;
inline constexpr int kSigCode = 8;          // f64, m
inline constexpr int kSigPhase = 16;        // f64, cycles
inline constexpr int kSigLock = 24;         // uint16
inline constexpr int kSigPhaseValid = 26;   // uint8
inline constexpr int kSigCorrections = 32;  // uint16
inline constexpr int kSigStrength = 34;     // uint16
inline constexpr int kSigRateResidual = 40; // f64, m/s
inline constexpr int kSigCodeCorrection = 48;   // f64, m, sign reversed
inline constexpr int kSigStatus = 56;       // uint8
inline constexpr int kSigFlags = 64;        // uint8

// Signal block of each SignalGroup (0 L1 C/A, 1 L1 P, 2 L2 P, 3 L2 civil).
inline constexpr int kBlockOfGroup[4] = {0, 1, 3, 2};

constexpr int SystemBlock(int system) { return kSystemBlocks + system * kSystemBlockSize; }
constexpr int Record(int system, int index) { return (system == 0 ? kRecords0 : kRecords1) + index * kRecordSize; }
constexpr int Signal(int system, int index, int block) { return Record(system, index) + kRecSignals + block * kSignalSize; }

static_assert(kRecords0 + kRecordsPerSystem * kRecordSize == kRecords1);
static_assert(kRecords1 + kRecordsPerSystem * kRecordSize == kTailMarks);
static_assert(kRecSignals + 4 * kSignalSize == kRecordSize);
static_assert(kPosition + 24 <= kKeloMessageSize);
} // namespace obs

// ---- attribute messages (kind 4) ----
namespace attr {
inline constexpr int kAntenna = 1;
inline constexpr int kReceiver = 2;
inline constexpr int kComment = 5;
inline constexpr int kOffsets = 21;
inline constexpr int kHeight = 22;
inline constexpr int kSite = 23;

inline constexpr int kAntennaType = 6;
inline constexpr int kAntennaNumber = 39;
inline constexpr int kReceiverType = 6;
inline constexpr int kReceiverVersion = 39;
inline constexpr int kReceiverNumber = 72;
inline constexpr int kCommentText = 13;
inline constexpr int kSlant = 6;
inline constexpr int kRadius = 14;
inline constexpr int kVertical = 22;
inline constexpr int kEccAzimuth = 30;
inline constexpr int kEccentricity = 38;
inline constexpr int kSiteTime = 6;
inline constexpr int kMarkerKind = 22;
inline constexpr int kMoving = 23;
inline constexpr int kMarkerName = 24;
inline constexpr int kMarkerNumber = 280;
// Characters a text field of a shared message holds (receiver and antenna).
inline constexpr int kShortText = 31;
} // namespace attr

// ---- navigation messages (kind 5) ----
namespace nav {
inline constexpr int kGps = 1;
inline constexpr int kGlonass = 2;
inline constexpr int kGeo = 3;
inline constexpr int kIonUtc = 21;
inline constexpr int kTimeMarker = 22;

// GPS ephemeris.
inline constexpr int kGpsPrn = 6, kGpsWeek = 7, kGpsAccuracy = 9, kGpsIdot = 12, kGpsIode = 16, kGpsToc = 20,
                     kGpsAf2 = 24, kGpsAf1 = 28, kGpsAf0 = 32, kGpsIodc = 36, kGpsCrs = 40, kGpsDeltaN = 44,
                     kGpsM0 = 48, kGpsCuc = 56, kGpsE = 60, kGpsCus = 68, kGpsSqrtA = 72, kGpsToe = 80,
                     kGpsCic = 84, kGpsOmega0 = 88, kGpsCis = 96, kGpsOmega = 100, kGpsCrc = 108, kGpsI0 = 112,
                     kGpsOmegaDot = 120, kGpsTgd = 128, kGpsHealth = 132, kGpsReserved = 135;
// GLONASS ephemeris.
inline constexpr int kGloFlagsValid = 6, kGloSlot = 8, kGloChannel = 9, kGloFlagP = 12, kGloTk = 13,
                     kGloHealth = 17, kGloFlag18 = 18, kGloTb = 19, kGloVx = 23, kGloX = 31, kGloAx = 39,
                     kGloVy = 47, kGloY = 55, kGloAy = 63, kGloVz = 71, kGloZ = 79, kGloAz = 87, kGloFlag95 = 95,
                     kGloGamma = 96, kGloTau = 106, kGloAge = 122, kGloDay = 125, kGloTauC = 131;
inline constexpr uint16_t kGloFlagsValidMark = 1020;
// SBAS GEO ephemeris.
inline constexpr int kGeoX = 6, kGeoY = 14, kGeoZ = 22, kGeoVx = 30, kGeoVz = 38, kGeoVy = 46, kGeoAx = 54,
                     kGeoAy = 62, kGeoAz = 70, kGeoAgf0 = 78, kGeoAgf1 = 86, kGeoT0 = 94, kGeoUra = 98,
                     kGeoIodn = 99, kGeoSat = 100;
// Ionosphere/UTC.
inline constexpr int kIonAlpha = 6, kIonBeta = 38, kIonA0 = 70, kIonA1 = 78, kIonDtLs = 86, kIonTot = 87,
                     kIonWnt = 91, kIonWnLsf = 93, kIonDn = 95, kIonDtLsf = 96;
// Time marker.
inline constexpr int kMarkerSeconds = 6, kMarkerWeek = 10, kMarkerFlag = 12;
} // namespace nav

// ---- SBAS message (kind 6) ----
namespace sbas {
inline constexpr int kSubTypeMessage = 3;
inline constexpr int kTimeOfWeek = 8;   // uint32
inline constexpr int kGeo = 12;         // uint8, SatNumber - 64
inline constexpr int kCount = 15;       // uint8
inline constexpr int kMessage = 16;     // 32 bytes
inline constexpr int kMessageBytes = 32;
inline constexpr int kType = 48;        // uint8
} // namespace sbas

} // namespace kelo

// One decoded message, zeroed at construction.
class KeloMessage {
public:
    KeloMessage() { bytes_.fill(0); }

    uint8_t* data() { return bytes_.data(); }
    const uint8_t* data() const { return bytes_.data(); }
    static constexpr int32_t size() { return kKeloMessageSize; }
    void Clear() { bytes_.fill(0); }

    int Kind() const { return bytes_[kelo::kKind]; }
    int SubType() const { return Get<uint16_t>(kelo::kSubType); }

    // A field of type T at a byte offset; offsets outside the buffer read 0
    // and write nothing.
    template <class T>
    T Get(int offset) const
    {
        T v{};
        if (offset >= 0 && offset + static_cast<int>(sizeof(T)) <= kKeloMessageSize)
            std::memcpy(&v, bytes_.data() + offset, sizeof(T));
        return v;
    }
    template <class T>
    void Put(int offset, T v)
    {
        if (offset >= 0 && offset + static_cast<int>(sizeof(T)) <= kKeloMessageSize)
            std::memcpy(bytes_.data() + offset, &v, sizeof(T));
    }
    uint8_t Byte(int offset) const { return Get<uint8_t>(offset); }
    void SetByte(int offset, int v) { Put<uint8_t>(offset, static_cast<uint8_t>(v)); }

private:
    std::array<uint8_t, kKeloMessageSize> bytes_;
};
