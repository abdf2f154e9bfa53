#pragma once

// Broadcast ionosphere (Klobuchar) and UTC parameters, and the store that
// keeps them in time order and follows the processing epoch.  The record
// layout lives in nep/ion_utc_record.h.

#include <cstddef>
#include <cstdint>

#include "foundation/dyn_array.h"
#include "nep/gps_time.h"
#include "nep/ion_utc_record.h"

void EncodeIonUtcRecord(const IonUtcRecord& r, uint8_t out[kIonUtcRecordSize]);
IonUtcRecord DecodeIonUtcRecord(const uint8_t in[kIonUtcRecordSize]);

// (week, secondsOfWeek) of a record.
GpsTime IonUtcTime(const IonUtcRecord& r);

// Whether every ionosphere coefficient of the record is 0 or of a magnitude
// the broadcast can carry (NaN and 1e30 are not): the store drops a record
// of any other.
bool IonCoefficientsPlausible(const IonUtcRecord& r);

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
