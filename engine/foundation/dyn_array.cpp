#include "foundation/dyn_array.h"

#include <algorithm>

#include "foundation/sat_number.h"

namespace {

TimeTaggedRecord ResetRecord() {
    TimeTaggedRecord r;
    r.time = GpsTime(0, 0.0);
    r.flag = 1;
    return r;
}

} // namespace

TimeOrderedArray::TimeOrderedArray()
    : DynArray<TimeTaggedRecord>(64, 64), cursor(0), current(ResetRecord()), moved(false),
      currentIsReset_(true) {}

void TimeOrderedArray::ResetCurrent() {
    current = ResetRecord();
    currentIsReset_ = true;
}

void TimeOrderedArray::InsertByTime(const TimeTaggedRecord* r) {
    if (!r) return;
    const TimeTaggedRecord item = *r;   // r may point into the block
    int32_t at = 0;
    while (at < count && !(buf.data[at].time > item.time)) ++at;
    if (at >= count) {
        if (!Add(item)) return;
        cursor = count - 1;
    } else {
        if (!InsertAt(at, item)) return;
        cursor = at;
    }
    current = item;
    currentIsReset_ = false;
}

const TimeTaggedRecord* TimeOrderedArray::SeekTime(const GpsTime& t) {
    moved = false;
    if (count <= 0) return &current;
    // The walk is relative to the item at the cursor.  After a reset (or a
    // removal that left the cursor past the end) start from that item, so
    // the first item is found even when every item is later than t.
    if (cursor < 0 || cursor >= count) {
        cursor = std::clamp(cursor, 0, count - 1);
        currentIsReset_ = true;
    }
    if (currentIsReset_) {
        current = buf.data[cursor];
        currentIsReset_ = false;
        moved = true;
    }
    while (current.time < t && cursor + 1 < count) {
        const TimeTaggedRecord& next = buf.data[cursor + 1];
        if (next.time > t) break;
        ++cursor;
        current = next;
        moved = true;
    }
    while (current.time > t && cursor > 0) {
        --cursor;
        current = buf.data[cursor];
        moved = true;
    }
    return &current;
}

void TimeOrderedArray::Clear() {
    DynArray<TimeTaggedRecord>::Clear();
    cursor = 0;
    moved = false;
    ResetCurrent();
}

GPSSVTable::GPSSVTable(int32_t n)
    : prns(nullptr), slotOfPrn(nullptr), count(0), size(std::max<int32_t>(n, 0)), hasGps(false),
      hasOther(false) {
    prns = new int32_t[static_cast<std::size_t>(size)];
    slotOfPrn = new int32_t[static_cast<std::size_t>(size)];
    std::fill(prns, prns + size, -1);
    std::fill(slotOfPrn, slotOfPrn + size, -1);
}

GPSSVTable::GPSSVTable(const GPSSVTable& other) : GPSSVTable(other.size) {
    Assign(other);
}

GPSSVTable& GPSSVTable::operator=(const GPSSVTable& other) {
    if (this == &other) return *this;
    if (other.size != size) {
        int32_t* p = new int32_t[static_cast<std::size_t>(other.size)];
        int32_t* s = new int32_t[static_cast<std::size_t>(other.size)];
        delete[] prns;
        delete[] slotOfPrn;
        prns = p;
        slotOfPrn = s;
        size = other.size;
    }
    Assign(other);
    return *this;
}

GPSSVTable::~GPSSVTable() {
    delete[] prns;
    delete[] slotOfPrn;
}

bool GPSSVTable::Assign(const GPSSVTable& other) {
    // A larger source would not fit our arrays; a smaller one is ignored too.
    if (other.size != size) return false;
    if (this == &other) return true;
    count = other.count;
    hasGps = other.hasGps;
    hasOther = other.hasOther;
    std::copy(other.prns, other.prns + size, prns);
    std::copy(other.slotOfPrn, other.slotOfPrn + size, slotOfPrn);
    return true;
}

bool GPSSVTable::Add(int32_t prn) {
    if (prn < 1 || prn > size) return false;
    if (slotOfPrn[prn - 1] >= 0) return true;
    if (count >= size) return false;
    slotOfPrn[prn - 1] = count;
    prns[count] = prn;
    ++count;
    if (!SatNumber::FromNumber(prn).IsGps())
        hasOther = true;
    else
        hasGps = true;
    return false;
}

bool GPSSVTable::Contains(int32_t prn) const {
    return std::find(prns, prns + count, prn) != prns + count;
}

int32_t GPSSVTable::GetPrn(int32_t slot) const {
    return (slot >= 0 && slot < count) ? prns[slot] : -1;
}

int32_t GPSSVTable::GetSlot(int32_t prn) const {
    return (prn >= 1 && prn <= size) ? slotOfPrn[prn - 1] : -1;
}

void GPSSVTable::Clear() {
    std::fill(prns, prns + size, -1);
    std::fill(slotOfPrn, slotOfPrn + size, -1);
    count = 0;
    hasGps = false;
    hasOther = false;
}
