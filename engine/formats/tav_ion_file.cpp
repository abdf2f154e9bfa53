#include "formats/tav_ion_file.h"

#include <cstdint>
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

bool IonUtcStore::WriteIonFile(const char* path) const { return ::WriteIonFile(*this, path); }
