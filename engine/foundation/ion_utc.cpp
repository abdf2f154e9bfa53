/*
 * Converts ionosphere and UTC parameter records to and from their byte form and keeps plausible
 * ones in a time-ordered store with a movable current record. ReadIonFile decodes each record and
 * passes it to Add, which checks it, then appends it or slots it in between older ones.
 * SelectNearest moves the current record to follow the processing epoch, while GetFirst and
 * GetNext move the same index to step through the store, so the two uses disturb each other.
 */
#include "foundation/ion_utc.h"

#include <cmath>
#include <vector>

#include "foundation/byte_order.h"
#include "platform/platform.h"

// The order and width of these writes are the file layout and must mirror DecodeIonUtcRecord.
// Eight floats, two doubles, three 32-bit and seven 16-bit integers make 32 + 16 + 12 + 14 = 74
// bytes.
void EncodeIonUtcRecord(const IonUtcRecord& r, uint8_t out[kIonUtcRecordSize])
{
    le::Writer w(out);
    // Indexed, not range-for: no reference may bind to a packed member.
    for (int i = 0; i < 4; ++i) w.Put(r.alpha[i]);
    for (int i = 0; i < 4; ++i) w.Put(r.beta[i]);
    w.Put(r.a0);
    w.Put(r.a1);
    w.Put(r.tot);
    w.Put(r.wnt);
    w.Put(r.dtLs);
    w.Put(r.wnLsf);
    w.Put(r.dn);
    w.Put(r.dtLsf);
    w.Put(r.week);
    w.Put(r.secondsOfWeek);
    w.Put(r.rxWeek);
    w.Put(r.rxSecondsOfWeek);
}

IonUtcRecord DecodeIonUtcRecord(const uint8_t in[kIonUtcRecordSize])
{
    IonUtcRecord r{};
    le::Reader rd(in);
    for (int i = 0; i < 4; ++i) r.alpha[i] = rd.Get<float>();
    for (int i = 0; i < 4; ++i) r.beta[i] = rd.Get<float>();
    r.a0 = rd.Get<double>();
    r.a1 = rd.Get<double>();
    r.tot = rd.Get<uint32_t>();
    r.wnt = rd.Get<int16_t>();
    r.dtLs = rd.Get<int16_t>();
    r.wnLsf = rd.Get<int16_t>();
    r.dn = rd.Get<int16_t>();
    r.dtLsf = rd.Get<int16_t>();
    r.week = rd.Get<int16_t>();
    r.secondsOfWeek = rd.Get<uint32_t>();
    r.rxWeek = rd.Get<int16_t>();
    r.rxSecondsOfWeek = rd.Get<uint32_t>();
    return r;
}

GpsTime IonUtcTime(const IonUtcRecord& r)
{
    return GpsTime(r.week, static_cast<double>(r.secondsOfWeek));
}

namespace {

constexpr int32_t kIonCapacity = 64;
constexpr double kInsertSpacing = 600.0;
constexpr int kMaxWeek = 2560;

// A zero value always passes; otherwise lo <= |v| < hi.
bool InRange(double v, double lo, double hi)
{
    if (v == 0.0) return true;
    const double a = std::fabs(v);
    return a >= lo && a < hi;
}

// One coefficient out of range fails the whole record. For alpha[0], 0 and 1e-8 pass while 1e-10
// and 1e-6 do not.
bool IonosphereOk(const IonUtcRecord& r)
{
    static constexpr double kAlphaLo[4] = {9.31e-10, 7.45e-9, 5.96e-8, 5.96e-8};
    static constexpr double kAlphaHi[4] = {2.39e-7, 4.77e-7, 1.53e-5, 1.53e-5};
    static constexpr double kBetaLo[4] = {2040.0, 16300.0, 65500.0, 65500.0};
    static constexpr double kBetaHi[4] = {525000.0, 4200000.0, 1.68e7, 1.68e7};
    for (int i = 0; i < 4; ++i) {
        if (!InRange(r.alpha[i], kAlphaLo[i], kAlphaHi[i])) return false;
        if (!InRange(r.beta[i], kBetaLo[i], kBetaHi[i])) return false;
    }
    return true;
}

bool UtcOk(const IonUtcRecord& r)
{
    return InRange(r.a0, 9.31e-10, 4.0) && InRange(r.a1, 8.88e-16, 1.49e-8) &&
           (r.tot == 0 || (r.tot >= 256 && r.tot < 603000)) && r.wnt >= 0 && r.wnt <= kMaxWeek;
}

} // namespace

bool IonCoefficientsPlausible(const IonUtcRecord& r) { return IonosphereOk(r); }

IonUtcStore::IonUtcStore()
    : hasCurrent(false), currentIndex(-1), previousIndex(-1), records(kIonCapacity, kIonCapacity)
{
}

void IonUtcStore::Add(IonUtcRecord record)
{
    // Second 604800 itself is still accepted.
    if (record.week < 0 || record.week > kMaxWeek || record.secondsOfWeek > 604800u) return;
    if (!IonosphereOk(record)) return;
    // Bad UTC values do not cost the ionosphere part: the record stays, with these four fields
    // zeroed.
    if (!UtcOk(record)) {
        record.a0 = 0.0;
        record.a1 = 0.0;
        record.tot = 0;
        record.wnt = 0;
    }
    const GpsTime t = IonUtcTime(record);
    const int32_t n = records.Count();
    bool append = n == 0;
    if (!append) {
        // Without a current record, as after GetNext has run off the end, the last one is taken
        // before the new record is placed.
        if (!hasCurrent) {
            hasCurrent = true;
            currentIndex = n - 1;
            currentTime = IonUtcTime(records[n - 1]);
        }
        append = t - IonUtcTime(records[n - 1]) > 0.0;
    }
    // A record later than the last needs no minimum spacing and becomes the current one.
    if (append) {
        if (!records.Add(record)) return;
        hasCurrent = true;
        currentIndex = records.Count() - 1;
        currentTime = t;
        return;
    }
    for (int32_t i = 0; i < n; ++i) {
        // The first record with d > 0 is the first one later than t, so i is the insertion place.
        // An equal time means a duplicate, and the record stored first wins.
        const double d = IonUtcTime(records[i]) - t;
        if (d == 0.0) return;
        if (d > 0.0) {
            // An inserted record must lie at least 600 s from both neighbours. Between records at
            // 0 s and 7200 s, one at 3600 s goes in and one at 6900 s is dropped.
            if (d < kInsertSpacing) return;
            if (i > 0 && t - IonUtcTime(records[i - 1]) < kInsertSpacing) return;
            if (!records.InsertAt(i, record)) return;
            // Keep the current record where it was.
            if (hasCurrent && currentIndex >= i) ++currentIndex;
            if (previousIndex >= i) ++previousIndex;
            return;
        }
    }
}

void IonUtcStore::SelectNearest(const GpsTime& t)
{
    const int32_t n = records.Count();
    if (!hasCurrent) {
        if (n == 0) return;
        hasCurrent = true;
        currentIndex = 0;
        currentTime = IonUtcTime(records[0]);
    }
    previousIndex = currentIndex;
    const double d = t - currentTime;
    // Within 0.03 s of the last epoch nothing moves. Otherwise the search goes only in the
    // direction time moved and stops once the distance grows, which relies on the time order. A
    // tie moves on: from 0 s, an epoch of 3600 s selects the record at 7200 s.
    if (d > 0.03) {
        double best = std::fabs(t - IonUtcTime(records[currentIndex]));
        for (int32_t j = currentIndex + 1; j < n; ++j) {
            const double dj = std::fabs(t - IonUtcTime(records[j]));
            if (dj > best) break;
            currentIndex = j;
            best = dj;
        }
        // Keeps the epoch asked for, not the record's time, so that the next call sees which way
        // time moved.
        currentTime = t;
    } else if (d < -0.03) {
        double best = std::fabs(t - IonUtcTime(records[currentIndex]));
        for (int32_t j = currentIndex - 1; j >= 0; --j) {
            const double dj = std::fabs(t - IonUtcTime(records[j]));
            if (dj > best) break;
            currentIndex = j;
            best = dj;
        }
        currentTime = t;
    }
}

void IonUtcStore::ReadIonFile(const char* path)
{
    if (!path) return;
    const plat::FileHandle h = plat::OpenRead(path);
    if (h == plat::kInvalidHandle) return;
    uint8_t block[kIonUtcRecordSize];
    // The first read that is not a whole record ends the loop, so a cut-off tail is ignored.
    while (plat::Read(h, block, kIonUtcRecordSize) == static_cast<int64_t>(kIonUtcRecordSize))
        Add(DecodeIonUtcRecord(block));
    plat::Close(h);
}

const IonUtcRecord* IonUtcStore::GetFirst()
{
    hasCurrent = records.Count() > 0;
    if (hasCurrent) currentIndex = 0;
    return GetCurrent();
}

const IonUtcRecord* IonUtcStore::GetNext()
{
    const int32_t n = records.Count();
    if (n > 0) {
        const int32_t old = currentIndex;
        // The index moves even past the last record; GetCurrent then returns null.
        ++currentIndex;
        hasCurrent = old < n - 1;
    } else {
        hasCurrent = false;
    }
    return GetCurrent();
}

const IonUtcRecord* IonUtcStore::GetCurrent() const
{
    return hasCurrent && currentIndex >= 0 && currentIndex < records.Count() ? records.At(currentIndex) : nullptr;
}

void IonUtcStore::Clear()
{
    records.Clear();
    // currentTime may keep its old value: the next Add that stores a record sets it anew.
    hasCurrent = false;
    currentIndex = -1;
    previousIndex = -1;
}
