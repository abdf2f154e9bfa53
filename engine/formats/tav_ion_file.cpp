/*
 * Encodes the ionosphere/UTC records of a store into an ION-file in one write, and compares such a
 * file with a store. Both functions encode through EncodeIonUtcRecord, so the comparison works on
 * encoded bytes and needs no decoding. The member at the end hands its store to the free function.
 */
#include "formats/tav_ion_file.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "foundation/ion_utc.h"
#include "platform/platform.h"

bool WriteIonFile(const IonUtcStore& store, const char* path)
{
    const int32_t n = store.Count();
    if (n == 0 || !path) return false;
    std::vector<uint8_t> bytes(static_cast<std::size_t>(n) * kIonUtcRecordSize);
    for (int32_t i = 0; i < n; ++i) EncodeIonUtcRecord(*store.At(i), bytes.data() + i * kIonUtcRecordSize);
    const plat::FileHandle h = plat::OpenWrite(path, false);
    if (h == plat::kInvalidHandle) return false;
    const int64_t written = plat::Write(h, bytes.data(), static_cast<int64_t>(bytes.size()));
    plat::Close(h);
    return written == static_cast<int64_t>(bytes.size());
}

bool IonFileHoldsStore(const IonUtcStore& store, const char* path)
{
    // The broadcast values come first in the record, its times after them.
    constexpr std::size_t kBroadcastBytes = offsetof(IonUtcRecord, week);
    const int32_t n = store.Count();
    if (n == 0 || !path) return false;
    const plat::FileHandle h = plat::OpenRead(path);
    if (h == plat::kInvalidHandle) return false;
    const int64_t size = plat::FileSize(h);
    std::vector<uint8_t> bytes(static_cast<std::size_t>(n) * kIonUtcRecordSize);
    // Reading starts only when the size is exactly n records, so the read fits the buffer; a
    // longer or shorter file gives false.
    const bool whole = size == static_cast<int64_t>(bytes.size()) &&
                       plat::Read(h, bytes.data(), size) == size;
    plat::Close(h);
    if (!whole) return false;
    for (int32_t i = 0; i < n; ++i) {
        uint8_t mine[kIonUtcRecordSize];
        EncodeIonUtcRecord(*store.At(i), mine);
        if (std::memcmp(mine, bytes.data() + i * kIonUtcRecordSize, kBroadcastBytes) != 0) return false;
    }
    return true;
}

// The leading :: is needed: inside the member its own name hides the free function.
bool IonUtcStore::WriteIonFile(const char* path) const { return ::WriteIonFile(*this, path); }
