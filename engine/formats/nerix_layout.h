#pragma once

// Byte layout of the Nerix container: one table of sizes, names and widths
// that the reader, the writer and the tests share.  Everything is
// little-endian and packed; reals are 8-byte doubles.

#include <cstdint>

namespace nerix {

inline constexpr char kMagicText[] = "THIS IS NERIX FORMAT FILE";   // compared over 25 bytes
inline constexpr int kMagicTextSize = 25;
inline constexpr int kMagicSize = 32;         // text, its NUL, 2 zero bytes, int32 1
inline constexpr int kMagicVersionOffset = 28;
inline constexpr int kTrailerSize = 12;       // table offset, entry count, reserved
inline constexpr int kNameSize = 20;
inline constexpr int kEntrySize = 28;         // name, section start, index block
inline constexpr char kSectionPrefix[] = "NERIX SECTION ";
inline constexpr int kSectionPrefixSize = 14;
inline constexpr int kSectionHeaderSize = kSectionPrefixSize + kNameSize;
inline constexpr int kRecordHeadSize = 16;    // double seconds, int32 week, kind, 3 reserved

// Kind byte of a record head.
inline constexpr uint8_t kKindTypeTable = 0;
inline constexpr uint8_t kKindBlock = 0xFF;   // summary block, attribute header block

enum Section : int { kObservation, kIonUtc, kNavigation, kAttribute, kSbasCorrection, kMeteo, kSectionCount };
inline constexpr const char* kSectionNames[kSectionCount] = {"OBSERVATION",     "ION_UTC", "NAVIGATION", "ATTRIBUTE",
                                                              "SBAS_CORRECTION", "METEO"};

inline constexpr int kMaxSystems = 4;
inline constexpr int kMaxTypesPerSystem = 256;
inline constexpr int kMaxItems = 255;
inline constexpr int kMaxStatSatellites = 96;
inline constexpr int kMaxStatId = 96;         // ids the statistics map holds
inline constexpr int kTypeEntrySize = 4;      // type letter, band, attribute, width

// Bytes of an epoch-data kind as the writer records it in the type table; 0
// for a kind the writer leaves out.  "W", "V", "S", "L" are preceded by a
// presence byte in the epoch record and carry their values only when present.
constexpr int EpochItemSize(char kind)
{
    switch (kind) {
    case 'L': return 48;
    case 'P': return 8;
    case 'S': return 24;
    case 'T': return 16;
    case 'V': return 24;
    case 'W': return 24;
    default: return 0;
    }
}

// Width of an observation type in a satellite block; 0 for a letter that this
// system neither reads nor writes.
constexpr int TypeWidth(char letter)
{
    switch (letter) {
    case '1': return 9;    // code correction (double), correction count (byte)
    case '2': return 1;    // flags
    case 'C': return 8;    // code travel time
    case 'D': return 8;    // range rate
    case 'I': return 8;    // extra value
    case 'L': return 10;   // phase (double), phase status, phase counter
    case 'S': return 1;    // signal strength
    case 'X': return 1;    // satellite status
    default: return 0;
    }
}

// Satellite ids of the blocks: SatNumber of an id, 0 when the records cannot
// hold it; the id of a SatNumber, 0 when the system letter has none.
constexpr int SatNumberOfId(char system, int id)
{
    switch (system) {
    case 'G': return id >= 1 && id <= 32 ? id : 0;
    case 'R': return id >= 1 && id <= 32 ? id + 32 : 0;
    case 'S': return id >= 20 && id <= 51 ? id + 45 : 0;
    default: return 0;   // "E" and unknown systems are not held
    }
}
constexpr int IdOfSatNumber(char system, int sat)
{
    switch (system) {
    case 'G': return sat >= 1 && sat <= 32 ? sat : 0;
    case 'R': return sat >= 33 && sat <= 64 ? sat - 32 : 0;
    case 'S': return sat >= 65 && sat <= 96 ? sat - 45 : 0;
    default: return 0;
    }
}

inline constexpr int kNavRecordSize = 1 + 128;   // SatNumber byte, ephemeris body
inline constexpr int kMetRecordSize = 40;        // int32 week, 4 filler, 4 doubles
inline constexpr int kSbasRawRecordSize = 39;    // type, length 37, GEO, int32 ms, 32 bytes
inline constexpr uint8_t kSbasRawLength = 37;

// Attribute record types and the header parts they carry.
enum AttributeType : uint8_t {
    kAttrMarker = 1,
    kAttrSiteText = 2,
    kAttrAntenna = 3,
    kAttrMeteo = 4,
    kAttrComment = 5,
    kAttrReceiver = 6,
    kAttrAntennaId = 7,
    kAttrPosition = 8,
    kAttrObserver = 9,
    kAttrRunBy = 10,
};
inline constexpr int kAttributeLengthSize = 4;

} // namespace nerix
