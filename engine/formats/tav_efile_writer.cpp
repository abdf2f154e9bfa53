/*
 * Writes the ephemerides of a time window to a new file, one fixed-size record each; the store's
 * method forwards to the free function that does the work.
 */
#include "formats/tav_efile_writer.h"

#include <cstdint>

#include "foundation/ephemeris_records.h"
#include "foundation/ephemeris_store.h"
#include "platform/platform.h"

int WriteEphemerisFile(EphemerisStore& store, const char* path, const GpsTime& start, const GpsTime& end, bool gps,
                       bool glonass, bool sbas)
{
    if (!path || !*path) return 7;
    const plat::FileHandle h = plat::CreateNew(path);
    if (h == plat::kInvalidHandle) return 7;

    const bool wanted[3] = {gps, glonass, sbas};
    bool wrote = false;
    const bool complete = store.VisitWindow(start, end, wanted, [&](int, const EphemerisRecord& r) {
        uint8_t bytes[kEphemerisFileRecordSize];
        bytes[0] = static_cast<uint8_t>(r.sat);
        EncodeEphemerisBody(r, bytes + 1);
        if (plat::Write(h, bytes, sizeof bytes) != static_cast<int64_t>(sizeof bytes)) return false;
        wrote = true;
        return true;
    });
    plat::Close(h);
    // Tested before wrote, so a failure after some good records still gives 31; the partial file
    // is left in place.
    if (!complete) return 31;
    return wrote ? 0 : 2;
}

int EphemerisStore::WriteEphemerisFile(const char* path, const GpsTime& start, const GpsTime& end, bool gps,
                                       bool glonass, bool sbas)
{
    // The leading :: is needed: a plain call would find this method, whose parameters do not
    // match.
    return ::WriteEphemerisFile(*this, path, start, end, gps, glonass, sbas);
}
