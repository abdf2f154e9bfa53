#pragma once

// Raw SBAS messages as the file formats, the services facade and the SBAS
// writers exchange them, and the session's SBAS store.  The store holds the
// message list and the per-GEO bookkeeping the services facade reads; the
// W-file reading and the correction lists are added with the SBAS
// corrections.

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "foundation/dyn_array.h"

inline constexpr std::size_t kSbasRecordSize = 39;
inline constexpr int kSbasMessageBytes = 32;
inline constexpr int kMaxSbasGeos = 32;

#pragma pack(push, 1)
// One raw 250-bit message: first message bit in the most significant bit of
// message[0], 6 filler bits at the end.
struct SbasRecord {
    uint8_t geo;          // SatNumber of the GEO
    int16_t week;         // GPS week
    int32_t timeOfWeek;   // whole seconds
    uint8_t message[kSbasMessageBytes];
};
#pragma pack(pop)
static_assert(sizeof(SbasRecord) == kSbasRecordSize);

class SbasStore {
public:
    SbasStore() : messages(2, 100000) { ResetIndexes(); }
    SbasStore(const SbasStore&) = delete;
    SbasStore& operator=(const SbasStore&) = delete;

    void AddMessage(const SbasRecord& record) { messages.Add(record); }
    // Copies the first message; false when there is none.
    bool GetFirstMessage(SbasRecord* out)
    {
        cursor = 0;
        return CopyMessage(out);
    }
    // Copies the next message; false past the last.
    bool GetNextMessage(SbasRecord* out)
    {
        if (cursor < messages.Count()) ++cursor;
        return CopyMessage(out);
    }
    int32_t MessageCount() const { return messages.Count(); }

    // Empties the messages and every GEO's data; the object stays usable.
    void Clear()
    {
        messages.Clear();
        cursor = 0;
        bestFastGeo = bestLongTermGeo = bestIonoGeo = 0;
        loaded = 0;
        readFastCorrections = 0;
        ResetIndexes();
    }

    int32_t geoIndexOf[kMaxSbasGeos];   // GEO index of SatNumber 65 + k, -1 none
    int32_t geoOfIndex[kMaxSbasGeos];   // SatNumber of GEO index k, -1 none
    uint8_t testPatternGeo[kMaxSbasGeos];
    int32_t bestFastGeo = 0;
    int32_t bestLongTermGeo = 0;
    int32_t bestIonoGeo = 0;
    uint8_t loaded = 0;                 // a correction record of a W-file was taken
    uint8_t readFastCorrections = 0;
    DynArray<SbasRecord> messages;
    int32_t cursor = 0;

private:
    bool CopyMessage(SbasRecord* out) const
    {
        if (cursor < 0 || cursor >= messages.Count()) return false;
        if (out) *out = messages[cursor];
        return true;
    }
    void ResetIndexes()
    {
        for (int k = 0; k < kMaxSbasGeos; ++k) {
            geoIndexOf[k] = -1;
            geoOfIndex[k] = -1;
        }
        std::memset(testPatternGeo, 0, sizeof testPatternGeo);
    }
};
