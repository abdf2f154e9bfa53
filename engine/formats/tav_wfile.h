#pragma once

// The parts of the W-file that the raw file set reads itself: the header's
// magic text and week, and the raw-message record.  The other record types
// are passed over by their length.

#include <cstdint>
#include <cstring>

#include "foundation/byte_order.h"

namespace tav_wfile {

inline constexpr int kHeaderSize = 100;
inline constexpr char kMagic[] = "This is w-file";   // compared with its NUL: 15 bytes
inline constexpr int kWeekOffset = 36;
inline constexpr uint8_t kRawMessageType = 0;
inline constexpr uint8_t kRawMessageLength = 37;     // bytes after the length byte
inline constexpr int kMessageBytes = 32;

static_assert(sizeof kMagic == 15);
static_assert(1 + 4 + kMessageBytes == kRawMessageLength);

inline bool IsHeader(const uint8_t* head) { return std::memcmp(head, kMagic, sizeof kMagic) == 0; }
inline int32_t HeaderWeek(const uint8_t* head) { return le::Get<int32_t>(head + kWeekOffset); }

} // namespace tav_wfile
