#pragma once

// The 74-byte broadcast ionosphere (Klobuchar) and UTC record.  It is the
// ION-file record, the chip decoder's output and the container section alike,
// so its layout is a file format shared by libnep and libvimo; this header
// needs nothing but the standard library.  Members are unaligned: read them
// by value, never bind a reference to one.

#include <cstddef>
#include <cstdint>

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
