#pragma once

// The part of the W-file that the raw file set reads itself besides the
// header (whose layout is in formats/sbas_store.h): the raw-message record.
// The other record types are passed over by their length.

#include <cstdint>

#include "foundation/sbas_store.h"

namespace tav_wfile {

inline constexpr uint8_t kRawMessageType = wfile::kRawMessage;
inline constexpr uint8_t kRawMessageLength = 37;     // bytes after the length byte
inline constexpr int kMessageBytes = kSbasMessageBytes;

static_assert(1 + 4 + kMessageBytes == kRawMessageLength);

} // namespace tav_wfile
