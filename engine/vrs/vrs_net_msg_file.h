#pragma once

// The network message file (nFile): the network corrections of each epoch as
// messages 1014 (auxiliary station data), 1015 (ionospheric), 1016
// (geometric) and 1017 (combined correction differences), held as plain
// records.  Every field is stored in its natural little-endian width, the
// messages one after the other, each led by its number; there is no other
// framing, length or checksum.
//   header  "nFile", int16 version 2
//   1014    int16 msg, int16 networkId, int16 subnetworkId, uint8 auxCount,
//           int16 masterId, int16 auxId, double dX, dY, dZ
//   1015-7  int16 msg, uint8 networkId, uint8 subnetworkId, float tow,
//           uint8 multipleMessage, int16 masterId, int16 auxId, uint8 satCount,
//           then satCount entries: uint8 id, ambiguityStatus, nonSyncCount and
//           float ionoDiff (1015); float geoDiff, int32 iod (1016); float
//           ionoDiff, float geoDiff, int32 iod (1017)

#include <cstdint>

#include "vrs/vrs_record_file.h"

inline constexpr int kNetMsgMaxSats = 16;
// An entry's ambiguityStatus: fixed at both bases, or not.
inline constexpr std::uint8_t kNetMsgAmbiguityFixed = 1, kNetMsgAmbiguityNotFixed = 3;

struct NetMsg1014 {
    static constexpr std::int16_t kNumber = 1014;
    std::int16_t msg = kNumber;
    std::int16_t networkId = 0;
    std::int16_t subnetworkId = 0;
    std::int16_t masterId = 0;
    // Auxiliary minus master: latitude and longitude in radians, height in metres.
    double dX = 0.0;
    double dY = 0.0;
    double dZ = 0.0;
    std::int16_t auxId = 0;
    std::uint8_t auxCount = 0;
};

struct NetMsgHeader {
    std::int16_t msg = 0;
    std::int16_t masterId = 0;
    std::int16_t auxId = 0;
    std::uint8_t networkId = 0;
    std::uint8_t subnetworkId = 0;
    float tow = 0.0f;  // GPS seconds of week
    std::uint8_t multipleMessage = 0;  // 1 when more messages of the epoch follow
    std::uint8_t satCount = 0;  // valid entries, at most 16
};

struct NetMsg1015Sat {
    std::uint8_t id = 0;
    std::uint8_t ambiguityStatus = 0;
    std::uint8_t nonSyncCount = 0;
    float ionoDiff = 0.0f;
};

struct NetMsg1016Sat {
    std::uint8_t id = 0;
    std::uint8_t ambiguityStatus = 0;
    std::uint8_t nonSyncCount = 0;
    float geoDiff = 0.0f;
    std::int32_t iod = 0;
};

struct NetMsgSat {
    std::uint8_t id = 0;
    std::uint8_t ambiguityStatus = 0;
    std::uint8_t nonSyncCount = 0;
    float ionoDiff = 0.0f;
    float geoDiff = 0.0f;
    std::int32_t iod = 0;
};

struct NetMsg1015 {
    static constexpr std::int16_t kNumber = 1015;
    NetMsgHeader header{kNumber};
    NetMsg1015Sat sats[kNetMsgMaxSats] = {};
};

struct NetMsg1016 {
    static constexpr std::int16_t kNumber = 1016;
    NetMsgHeader header{kNumber};
    NetMsg1016Sat sats[kNetMsgMaxSats] = {};
};

struct NetMsg1017 {
    static constexpr std::int16_t kNumber = 1017;
    NetMsgHeader header{kNumber};
    NetMsgSat sats[kNetMsgMaxSats] = {};
};

// Writes or reads one file.  A reader peeks at the next message number and
// then reads (or skips) the message of that kind; one message can be pushed
// back and is then returned first.  Damage in the file (a cut message, more
// than 16 entries, an unknown number skipped) makes that call fail and ends
// reading: every later peek gives -1.
class NetworkMsgFile {
public:
    NetworkMsgFile() = default;
    NetworkMsgFile(const NetworkMsgFile&) = delete;
    NetworkMsgFile& operator=(const NetworkMsgFile&) = delete;

    bool Create(const char* path);
    // The message writers store the number of their kind; more than 16
    // entries are refused.
    bool WriteMsg1014(const NetMsg1014* msg);
    // The head of a 1015-1017 alone (its number as given); the caller
    // writes its entries.
    bool WriteHeader(const NetMsgHeader* header);
    bool WriteMsg1015(const NetMsg1015* msg);
    bool WriteMsg1016(const NetMsg1016* msg);
    bool WriteMsg1017(const NetMsg1017* msg);
    void Close();

    bool Open(const char* path);
    // -1 without a file or at damage, 0 at the end of the file, else the
    // number of the next message (a pushed-back one first).
    std::int16_t PeekMsgNumber();
    // Each read takes the next message only when it is of its kind.
    bool ReadMsg1014(NetMsg1014* out);
    // The header of the next message from the file, when it is a 1015-1017;
    // its entries follow.
    bool ReadHeader(NetMsgHeader* out);
    bool ReadMsg1015(NetMsg1015* out);
    bool ReadMsg1016(NetMsg1016* out);
    bool ReadMsg1017(NetMsg1017* out);
    // Drops the next message (a pushed-back one included); false at the end
    // of the file or at damage.
    bool SkipMsg();
    // False when a message is pushed back already or the record holds more
    // than 16 entries.
    bool UnreadMsg1014(const NetMsg1014* msg);
    bool UnreadMsg1015(const NetMsg1015* msg);
    bool UnreadMsg1016(const NetMsg1016* msg);
    bool UnreadMsg1017(const NetMsg1017* msg);

private:
    template <class M>
    bool WriteCorrections(const M* msg);
    template <class M>
    bool ReadCorrections(M* out, const M& pushedCopy);
    template <class M>
    bool Unread(const M* msg, M& pushedCopy);
    bool ReadExactly(std::uint8_t* bytes, std::size_t n);
    void EndReading();

    VrsRecordFile file_;
    std::int16_t pending_ = 0;  // a number read from the file
    std::int16_t pushed_ = 0;   // the number of the pushed-back message
    NetMsg1014 pushed1014_;
    NetMsg1015 pushed1015_;
    NetMsg1016 pushed1016_;
    NetMsg1017 pushed1017_;
};
