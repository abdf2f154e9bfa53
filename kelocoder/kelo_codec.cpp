// Frames of the Kelo byte format (see kelo/kelocoder.h): the coder that
// builds them from decoded messages and the decoder that finds them in a
// byte stream, with the four exports.
#include <algorithm>
#include <new>
#include <vector>

#include "kelo/kelo_layout.h"
#include "kelo/kelocoder.h"

// Encode builds a whole frame in one call and keeps nothing between calls, while the decoder
// carries state from byte to byte. ReadMessage gathers source bytes in a pending buffer, aligns it
// on a sync word, checks header, length and CRC in turn, then unpacks the payload into a full-size
// message that GetMessage copies out. A frame that fails a check costs one byte, and the hunt
// resumes inside the bytes already read. Both directions take their sizes from CarriedSize and
// ObservationPayloadSize, so a layout change must keep those two in step with Encode and Unpack.
static_assert(kKeloMaxEncodedSize == kKeloFrameOverhead + 2 + kelo::obs::kHeadSize +
                                         2 * kelo::obs::kRecordsPerSystem * kelo::obs::kRecordSize +
                                         kelo::obs::kTailSize);

namespace {

constexpr uint8_t kSync[4] = {0xD5, 0x4B, 0x45, 0x4C};
constexpr uint8_t kVersion = 1;
constexpr int kHeaderBytes = 10;   // sync, length, version, kind
constexpr int kCrcBytes = 4;
// This comes to 17,714 bytes, a full decoded message plus the two record-count bytes of an
// observation.
constexpr int32_t kMaxPayload = kKeloMaxEncodedSize - kKeloFrameOverhead;

// Table of the reflected CRC-32, one entry per byte value, built at compile time. Entry 128 shows
// the loop: seven shifts bring it to 1, and the eighth shifts that bit out and leaves 0xEDB88320.
struct CrcTable {
    uint32_t t[256];
    constexpr CrcTable() : t{}
    {
        for (uint32_t n = 0; n < 256; ++n) {
            uint32_t c = n;
            for (int k = 0; k < 8; ++k) c = (c & 1u) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[n] = c;
        }
    }
};
constexpr CrcTable kCrc;

// Takes one table step per byte, starting from all ones so that leading zero bytes change the
// result. No bytes at all give 0.
uint32_t Crc32(const uint8_t* p, std::size_t n)
{
    uint32_t c = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < n; ++i) c = kCrc.t[(c ^ p[i]) & 0xFFu] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

void PutU32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

uint32_t GetU32(const uint8_t* p)
{
    // Each byte is widened to unsigned before its shift; a promoted int would overflow for a top
    // byte of 0x80 or more.
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

// Bytes of the decoded message a kind carries whole; 0 for other kinds.
int32_t CarriedSize(int32_t kind)
{
    switch (kind) {
    case kKeloAttribute: return kKeloAttributeSize;
    case kKeloNavigation: return kKeloNavigationSize;
    case kKeloSbasMessage: return kKeloSbasSize;
    // For observations this is the input buffer Encode demands, not the payload length, which
    // depends on the records kept.
    case kKeloObservation: return kKeloMessageSize;
    default: return 0;
    }
}

// Records of a system up to the last one in use.
int KeptRecords(const uint8_t* m, int system)
{
    using namespace kelo::obs;
    // The count byte comes from the caller's message and may exceed 31, so it is clamped before it
    // bounds any record access.
    int kept = std::min<int>(m[SystemBlock(system) + kBlockCount], kRecordsPerSystem);
    // Scans down from the last slot, so a record beyond the stated count is still kept: a count of
    // 3 with an id in slot 5 keeps 6 records, the empty ones between included.
    for (int i = kRecordsPerSystem - 1; i >= kept; --i) {
        if (m[Record(system, i) + kRecId] != 0) {
            kept = i + 1;
            break;
        }
    }
    return kept;
}

// Two records in one system and one in the other give 2 + 64 + 3 * 284 + 40 = 958 bytes.
int32_t ObservationPayloadSize(int n0, int n1)
{
    using namespace kelo::obs;
    return 2 + kHeadSize + (n0 + n1) * kRecordSize + kTailSize;
}

class Coder final : public KeloCoder {
public:
    int32_t Encode(int32_t kind, int32_t size, const void* message, void* out, int32_t capacity,
                   int32_t) override
    {
        const int32_t carried = CarriedSize(kind);
        if (carried == 0 || message == nullptr || out == nullptr || size < carried) return 0;
        const auto* m = static_cast<const uint8_t*>(message);
        auto* o = static_cast<uint8_t*>(out);
        int32_t payload = carried;
        int n0 = 0, n1 = 0;
        if (kind == kKeloObservation) {
            n0 = KeptRecords(m, 0);
            n1 = KeptRecords(m, 1);
            payload = ObservationPayloadSize(n0, n1);
        }
        const int32_t total = kKeloFrameOverhead + payload;
        // Checked before the first write, so a refused call leaves the output untouched.
        if (capacity < total) return 0;
        std::copy(kSync, kSync + 4, o);
        PutU32(o + 4, static_cast<uint32_t>(payload));
        o[8] = kVersion;
        o[9] = static_cast<uint8_t>(kind);
        uint8_t* p = o + kHeaderBytes;
        if (kind == kKeloObservation) {
            using namespace kelo::obs;
            *p++ = static_cast<uint8_t>(n0);
            *p++ = static_cast<uint8_t>(n1);
            p = std::copy(m, m + kHeadSize, p);
            p = std::copy(m + kRecords0, m + kRecords0 + n0 * kRecordSize, p);
            p = std::copy(m + kRecords1, m + kRecords1 + n1 * kRecordSize, p);
            p = std::copy(m + kTailMarks, m + kKeloMessageSize, p);
        } else {
            p = std::copy(m, m + carried, p);
        }
        // Here p stands just past the payload, so the CRC covers length, version, kind and payload
        // but not the sync word.
        PutU32(p, Crc32(o + 4, static_cast<std::size_t>(p - (o + 4))));
        return total;
    }
};

class Decoder final : public KeloDecoder {
public:
    explicit Decoder(KeloStreamServer* source) : source_(source) { message_.reserve(kKeloMessageSize); }

    // Forgets the buffered bytes and restarts positions at 0, but keeps the last decoded message,
    // which GetMessage still delivers.
    void Reset() override
    {
        pending_.clear();
        start_ = 0;
        base_ = 0;
    }

    int32_t ReadMessage(int32_t* kind) override
    {
        int32_t ignored = 0;
        if (kind == nullptr) kind = &ignored;
        for (;;) {
            if (!AlignOnSync()) return End(kind);
            // When the source ends inside a frame, the bytes read so far stay pending, and a later
            // call tries the same frame again.
            if (!Fill(kHeaderBytes)) return End(kind);
            const uint8_t* h = Pending();
            const uint32_t length = GetU32(h + 4);
            const int32_t k = h[9];
            const int32_t position = base_;
            if (h[8] != kVersion || CarriedSize(k) == 0) {
                Reject(position, 1);
                continue;
            }
            // The length is compared unsigned, before any cast, so a huge value cannot turn
            // negative; it also bounds how much the next Fill may buffer. Observation lengths vary
            // and are checked exactly once the record counts can be read.
            if (length > static_cast<uint32_t>(kMaxPayload) ||
                (k != kKeloObservation && length != static_cast<uint32_t>(CarriedSize(k)))) {
                Reject(position, 2);
                continue;
            }
            if (!Fill(kHeaderBytes + static_cast<int32_t>(length) + kCrcBytes)) return End(kind);
            // Fill may have reallocated the buffer, so the earlier header pointer is no longer
            // valid.
            h = Pending();
            const uint8_t* payload = h + kHeaderBytes;
            if (Crc32(h + 4, 6 + length) != GetU32(payload + length)) {
                Reject(position, 3);
                continue;
            }
            // A matching CRC does not prove the counts fit. Without these limits, Unpack could
            // copy more than 31 records and run past a system's area.
            if (k == kKeloObservation &&
                (length < 2 || payload[0] > kelo::obs::kRecordsPerSystem ||
                 payload[1] > kelo::obs::kRecordsPerSystem ||
                 static_cast<int32_t>(length) != ObservationPayloadSize(payload[0], payload[1]))) {
                Reject(position, 2);
                continue;
            }
            // Unpacking must come before Consume, which may clear or shift the buffer that payload
            // points into.
            Unpack(k, payload, static_cast<int32_t>(length));
            Consume(kHeaderBytes + static_cast<int32_t>(length) + kCrcBytes);
            *kind = k;
            if (source_ != nullptr) source_->OnMessage(k, position);
            return position;
        }
    }

    void GetMessage(void* buffer, int32_t size) override
    {
        // Once hasMessage_ is set, message_ holds the full 17,712 bytes, so the copy below stays
        // in range. A 20,000-byte buffer gets all of them and 2,288 zeros.
        if (buffer == nullptr || size <= 0 || !hasMessage_) return;
        auto* b = static_cast<uint8_t*>(buffer);
        const int32_t n = std::min<int32_t>(size, kKeloMessageSize);
        std::copy(message_.begin(), message_.begin() + n, b);
        std::fill(b + n, b + size, 0);
    }

private:
    const uint8_t* Pending() const { return pending_.data() + start_; }
    int32_t PendingSize() const { return static_cast<int32_t>(pending_.size() - start_); }

    // Drops n bytes from the front of the pending bytes.
    void Consume(int32_t n)
    {
        // Advancing an index keeps the one-byte steps of the hunt cheap. The used front is erased
        // only beyond 65,536 bytes, and base_ moves along so that stream positions stay right.
        start_ += static_cast<std::size_t>(n);
        base_ += n;
        if (start_ == pending_.size()) {
            pending_.clear();
            start_ = 0;
        } else if (start_ > 65536) {
            pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(start_));
            start_ = 0;
        }
    }

    // Reads bytes until n are pending; false when the source ends first.
    bool Fill(int32_t n)
    {
        // Reads just enough to reach n, so the source is not read ahead of the frame being tried.
        while (PendingSize() < n) {
            uint8_t b = 0;
            if (source_ == nullptr || !source_->ReadByte(&b)) return false;
            pending_.push_back(b);
        }
        return true;
    }

    // Makes the pending bytes start with a sync word, reading and passing
    // over bytes as needed; false when the source ends first.
    bool AlignOnSync()
    {
        int32_t skipped = 0;
        for (;;) {
            if (!Fill(4)) {
                // What is left cannot start a frame.
                if (skipped + PendingSize() > 0 && source_ != nullptr) source_->OnSkipped(skipped + PendingSize());
                Consume(PendingSize());
                return false;
            }
            const uint8_t* p = Pending();
            if (std::equal(kSync, kSync + 4, p)) break;
            Consume(1);
            ++skipped;
        }
        if (skipped > 0 && source_ != nullptr) source_->OnSkipped(skipped);
        return true;
    }

    // A false sync word: hunt on from the byte after it.
    void Reject(int32_t position, int32_t reason)
    {
        if (source_ != nullptr) source_->OnFrameRejected(position, reason);
        // Dropping only one byte lets a real frame that begins inside the rejected one still be
        // found.
        Consume(1);
    }

    int32_t End(int32_t* kind)
    {
        *kind = 0;
        return -1;
    }

    void Unpack(int32_t kind, const uint8_t* payload, int32_t length)
    {
        // Zeroing the whole message first keeps records of the previous one from showing in slots
        // this payload does not carry.
        message_.assign(kKeloMessageSize, 0);
        if (kind == kKeloObservation) {
            using namespace kelo::obs;
            const int n0 = payload[0], n1 = payload[1];
            const uint8_t* p = payload + 2;
            std::copy(p, p + kHeadSize, message_.begin());
            p += kHeadSize;
            std::copy(p, p + n0 * kRecordSize, message_.begin() + kRecords0);
            p += n0 * kRecordSize;
            std::copy(p, p + n1 * kRecordSize, message_.begin() + kRecords1);
            p += n1 * kRecordSize;
            std::copy(p, p + kTailSize, message_.begin() + kTailMarks);
        } else {
            std::copy(payload, payload + length, message_.begin());
        }
        hasMessage_ = true;
    }

    // Not owned; with a null source Fill fails, so ReadMessage returns -1.
    KeloStreamServer* source_;
    std::vector<uint8_t> pending_;
    // Index in pending_ of the first byte not yet consumed.
    std::size_t start_ = 0;
    int32_t base_ = 0;        // stream position of the first pending byte
    std::vector<uint8_t> message_;
    bool hasMessage_ = false;
};

} // namespace

extern "C" KELO_API KeloDecoder* CreateDecoder(KeloStreamServer* source)
{
    return new (std::nothrow) Decoder(source);
}

extern "C" KELO_API void DeleteDecoder(KeloDecoder* decoder)
{
    // The interface's destructor is protected and not virtual, so the cast to the concrete class
    // is what allows the delete and frees the buffers.
    delete static_cast<Decoder*>(decoder);
}

extern "C" KELO_API KeloCoder* CreateCoder()
{
    return new (std::nothrow) Coder();
}

extern "C" KELO_API void DeleteCoder(KeloCoder* coder)
{
    delete static_cast<Coder*>(coder);
}
