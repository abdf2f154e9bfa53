#pragma once

// Broadcast ionosphere (Klobuchar) and UTC parameters, and the store that
// keeps them in time order and follows the processing epoch.  The 74-byte
// record is the ION-file record, the chip decoder's output and the container
// section alike, so its layout is a file format.  Members are unaligned: read
// them by value, never bind a reference to one.

#include <cstddef>
#include <cstdint>

#include "foundation/dyn_array.h"
#include "nep/gps_time.h"

inline constexpr std::size_t kIonUtcRecordSize = 74;

#pragma pack(push, 1)
struct IonUtcRecord {
    float alpha[4];             // s, s/semicircle, s/semicircle², s/semicircle³
    float beta[4];              // s, s/semicircle, ...
    double a0;                  // s
    double a1;                  // s/s
    uint32_t tot;               // UTC reference time, s of week
    int16_t wnt;                // UTC reference week (full)
    int16_t dtLs;               // current GPS - UTC, s
    int16_t wnLsf;              // week of the next leap second (full)
    int16_t dn;                 // day of the event in that week
    int16_t dtLsf;              // GPS - UTC after the event, s
    int16_t week;               // time the record belongs to: week ...
    uint32_t secondsOfWeek;     // ... and whole seconds; orders the store
    int16_t rxWeek;             // reception time (0 when unknown); carried only
    uint32_t rxSecondsOfWeek;
};
#pragma pack(pop)

static_assert(sizeof(IonUtcRecord) == kIonUtcRecordSize);
static_assert(offsetof(IonUtcRecord, a0) == 32 && offsetof(IonUtcRecord, tot) == 48 &&
              offsetof(IonUtcRecord, week) == 62 && offsetof(IonUtcRecord, rxSecondsOfWeek) == 70);

void EncodeIonUtcRecord(const IonUtcRecord& r, uint8_t out[kIonUtcRecordSize]);
IonUtcRecord DecodeIonUtcRecord(const uint8_t in[kIonUtcRecordSize]);

// (week, secondsOfWeek) of a record.
GpsTime IonUtcTime(const IonUtcRecord& r);

using IonUtcArray = DynArray<IonUtcRecord>;

// Records of one job in strictly increasing time order; implausible records
// are dropped (or lose their UTC part) without a message.  Records handed out
// are read-only views, valid until the next Add or Clear.
class IonUtcStore {
public:
    IonUtcStore();

    void Add(IonUtcRecord record);
    // Moves the current record to the one nearest t.
    void SelectNearest(const GpsTime& t);
    // Adds the whole 74-byte records of an ION-file; nothing when it cannot
    // be opened.
    void ReadIonFile(const char* path);
    // Forwards to the ION-file writer (formats/tav_ion_file.h).
    bool WriteIonFile(const char* path) const;
    const IonUtcRecord* GetFirst();
    const IonUtcRecord* GetNext();
    const IonUtcRecord* GetCurrent() const;
    bool HasData() const { return records.Count() > 0; }
    void Clear();

    int32_t Count() const { return records.Count(); }
    const IonUtcRecord* At(int32_t i) const { return (i >= 0 && i < records.Count()) ? records.At(i) : nullptr; }

private:
    GpsTime currentTime;
    bool hasCurrent;         // the current record is records[currentIndex]
    int32_t currentIndex;
    int32_t previousIndex;   // record current when SelectNearest was last entered, or -1
    IonUtcArray records;
};
