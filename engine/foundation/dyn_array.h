#pragma once

// The engine's growable arrays.  Growth is linear (by growBy elements), so the
// usual 64/64 instances reallocate rarely and predictably.  Storage is always
// value-initialised (numbers and pointers start at zero) and elements are
// moved with their own copy/move operations, so element types may own
// resources.  Pointer arrays never delete what they point to.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <new>
#include <utility>

#include "nep/gps_time.h"
#include "nep/time_tagged_record.h"

// Storage block of a DynArray.
template <class T>
class ArrayBuf {
public:
    ArrayBuf() = default;
    ~ArrayBuf() { delete[] data; }
    ArrayBuf(const ArrayBuf&) = delete;
    ArrayBuf& operator=(const ArrayBuf&) = delete;

    // Reallocates to n elements keeping the first min(capacity, n); new
    // elements are value-initialised.  False (nothing changed) when the block
    // cannot be allocated or n is negative.
    bool Resize(int32_t n) {
        if (n == capacity) return true;
        if (n < 0) return false;
        T* block = new (std::nothrow) T[static_cast<std::size_t>(n)]();
        if (!block) return false;
        const int32_t keep = std::min(capacity, n);
        std::move(data, data + keep, block);
        delete[] data;
        data = block;
        capacity = n;
        return true;
    }

    // Resize, then zero the elements beyond the old capacity.
    bool ResizeZeroed(int32_t n) {
        const int32_t old = capacity;
        if (!Resize(n)) return false;
        for (int32_t i = old; i < capacity; ++i) data[i] = T{};
        return true;
    }

    // Hook before indexed access of pointer arrays; checks nothing.
    void CheckIndex(int32_t) const {}

    void Swap(ArrayBuf& other) noexcept {
        std::swap(capacity, other.capacity);
        std::swap(data, other.data);
    }

    int32_t capacity = 0;
    T* data = nullptr;
};

// Elements held by value.
template <class T>
class DynArray {
public:
    explicit DynArray(int32_t initialCapacity = 64, int32_t growBy = 64)
        : initialCapacity(std::max<int32_t>(initialCapacity, 0)), growBy(growBy), count(0) {
        buf.Resize(this->initialCapacity);
    }
    virtual ~DynArray() = default;

    DynArray(const DynArray& other)
        : initialCapacity(other.initialCapacity), growBy(other.growBy), count(0) {
        CopyFrom(other);
    }
    DynArray& operator=(const DynArray& other) {
        if (this != &other) {
            initialCapacity = other.initialCapacity;
            growBy = other.growBy;
            CopyFrom(other);
        }
        return *this;
    }
    DynArray(DynArray&& other) noexcept
        : initialCapacity(other.initialCapacity), growBy(other.growBy), count(other.count) {
        buf.Swap(other.buf);
        other.count = 0;
    }
    DynArray& operator=(DynArray&& other) noexcept {
        if (this != &other) {
            buf.Swap(other.buf);
            std::swap(initialCapacity, other.initialCapacity);
            std::swap(growBy, other.growBy);
            std::swap(count, other.count);
        }
        return *this;
    }

    // Inserts item before index (0..count; count appends).  Any other index,
    // or a block that cannot grow, changes nothing and gives false.
    bool InsertAt(int32_t index, const T& item) {
        if (index < 0 || index > count) return false;
        T copy(item);   // item may live in the block being replaced
        if (count >= buf.capacity) {
            // A growBy below 1 would never make room; grow by one then.
            const int32_t step = growBy > 0 ? growBy : 1;
            if (count > std::numeric_limits<int32_t>::max() - step) return false;
            if (!buf.Resize(count + step)) return false;
        }
        std::move_backward(buf.data + index, buf.data + count, buf.data + count + 1);
        buf.data[index] = std::move(copy);
        ++count;
        return true;
    }

    bool Add(const T& item) { return InsertAt(count, item); }

    // Removes element index; returns the new count, or 0 for an index outside
    // 0..count-1 (nothing changes then).
    int32_t RemoveAt(int32_t index) {
        if (index < 0 || index >= count) return 0;
        std::move(buf.data + index + 1, buf.data + count, buf.data + index);
        --count;
        buf.data[count] = T{};   // release what the vacated slot still holds
        return count;
    }

    // Address of element i; no check.
    T* At(int32_t i) { return buf.data + i; }
    const T* At(int32_t i) const { return buf.data + i; }
    T& operator[](int32_t i) { return buf.data[i]; }
    const T& operator[](int32_t i) const { return buf.data[i]; }

    // count := 0 and the block back to initialCapacity.
    void Clear() {
        for (int32_t i = 0; i < count; ++i) buf.data[i] = T{};
        count = 0;
        buf.Resize(initialCapacity);
    }

    int32_t Count() const { return count; }
    int32_t Capacity() const { return buf.capacity; }
    bool IsEmpty() const { return count == 0; }
    T* begin() { return buf.data; }
    T* end() { return buf.data + count; }
    const T* begin() const { return buf.data; }
    const T* end() const { return buf.data + count; }

    ArrayBuf<T> buf;
    int32_t initialCapacity;
    int32_t growBy;
    int32_t count;

private:
    void CopyFrom(const DynArray& other) {
        ArrayBuf<T> fresh;
        if (!fresh.Resize(std::max(other.buf.capacity, other.count))) return;
        std::copy(other.buf.data, other.buf.data + other.count, fresh.data);
        buf.Swap(fresh);
        count = other.count;
    }
};

// Pointers to elements the owner keeps; finds an element by the element
// type's equality with a key.
template <class T>
class PtrArray : public DynArray<T*> {
public:
    explicit PtrArray(int32_t initialCapacity = 64, int32_t growBy = 64)
        : DynArray<T*>(initialCapacity, growBy) {}

    // Index of the first element equal to key (linear from 0), or -1.
    template <class K>
    int32_t Find(const K& key) const {
        for (int32_t i = 0; i < this->count; ++i) {
            const T* p = this->buf.data[i];
            if (p && *p == key) return i;
        }
        return -1;
    }
};

// Default ordering of SortedPtrArray: the element type's == and <.
template <class T>
struct ElementOrder {
    bool Equal(const T& a, const T& b) const { return a == b; }
    bool Less(const T& a, const T& b) const { return a < b; }
};

// Pointers kept in ascending order of the pointed-to elements; equal elements
// keep their order of insertion.  Order supplies Equal(a, b) and Less(a, b)
// on element references.
template <class T, class Order = ElementOrder<T>>
class SortedPtrArray : public DynArray<T*> {
public:
    explicit SortedPtrArray(int32_t initialCapacity = 64, int32_t growBy = 64, Order order = Order())
        : DynArray<T*>(initialCapacity, growBy), order_(order) {}

    // Index of the first element equal to item, or -1.
    int32_t BinarySearch(const T* item) const {
        if (!item) return -1;
        int32_t low = 0;
        int32_t high = this->count - 1;
        while (low <= high) {
            const int32_t mid = low + (high - low) / 2;
            const T& m = *this->buf.data[mid];
            if (order_.Equal(m, *item)) {
                int32_t first = mid;
                while (first > 0 && order_.Equal(*this->buf.data[first - 1], *item)) --first;
                return first;
            }
            if (order_.Less(*item, m))
                high = mid - 1;
            else
                low = mid + 1;
        }
        return -1;
    }

    // Inserts item after every element less than or equal to it; returns its
    // index, or -1 when it could not be inserted.
    int32_t InsertSorted(T* item) {
        if (!item) return -1;
        int32_t low = 0;
        int32_t high = this->count - 1;
        int32_t at = 0;
        bool found = false;
        while (low <= high) {
            const int32_t mid = low + (high - low) / 2;
            at = mid;
            const T& m = *this->buf.data[mid];
            if (order_.Equal(m, *item)) {
                found = true;
                break;
            }
            if (order_.Less(*item, m))
                high = mid - 1;
            else
                low = mid + 1;
        }
        if (found) {
            while (at < this->count && order_.Equal(*this->buf.data[at], *item)) ++at;
        } else {
            while (at < this->count && order_.Less(*this->buf.data[at], *item)) ++at;
        }
        return this->InsertAt(at, item) ? at : -1;
    }

    // Length of the run of elements equal to item.
    int32_t CountEqual(const T* item) const {
        int32_t i = BinarySearch(item);
        if (i < 0) return 0;
        int32_t n = 0;
        while (i < this->count && order_.Equal(*this->buf.data[i], *item)) {
            ++i;
            ++n;
        }
        return n;
    }

    // Removes and returns (does not delete) the first element equal to item.
    T* RemoveFirstEqual(const T* item) {
        const int32_t i = BinarySearch(item);
        if (i < 0) return nullptr;
        T* p = this->buf.data[i];
        this->RemoveAt(i);
        return p;
    }

    // Removes the whole run equal to item; returns how many went.
    int32_t RemoveAllEqual(const T* item) {
        const int32_t first = BinarySearch(item);
        if (first < 0) return 0;
        const int32_t n = CountEqual(item);
        for (int32_t k = 0; k < n; ++k) this->RemoveAt(first);
        return n;
    }

private:
    [[no_unique_address]] Order order_;
};


// Time-tagged records in time order with a cursor that follows a moving time.
class TimeOrderedArray : public DynArray<TimeTaggedRecord> {
public:
    TimeOrderedArray();

    // current := all zero with flag byte 1.
    void ResetCurrent();
    // Inserts r after every item with a time at or before r's; cursor and
    // current follow r.
    void InsertByTime(const TimeTaggedRecord* r);
    // Moves current to the last item at or before t (the first item when
    // every item is later); moved says whether it changed.  With no items
    // current is returned unchanged.
    const TimeTaggedRecord* SeekTime(const GpsTime& t);
    void Clear();

    int32_t cursor;
    TimeTaggedRecord current;
    bool moved;

private:
    bool currentIsReset_;
};

// Up to size satellites in the order they were added, with a reverse index
// from satellite number to slot.
class GPSSVTable {
public:
    explicit GPSSVTable(int32_t size);
    GPSSVTable(const GPSSVTable& other);
    // Full copy (takes the other's size).
    GPSSVTable& operator=(const GPSSVTable& other);
    ~GPSSVTable();

    // Copies other when both have the same size; false (nothing changes)
    // otherwise.
    bool Assign(const GPSSVTable& other);
    // True when prn is already in the table.  A new prn is added and false is
    // returned; a prn outside 1..size or a full table is refused: false with
    // nothing changed (count tells the two false cases apart).
    bool Add(int32_t prn);
    bool Contains(int32_t prn) const;
    // -1 for a slot outside 0..count-1.
    int32_t GetPrn(int32_t slot) const;
    // -1 when prn is absent or outside 1..size.
    int32_t GetSlot(int32_t prn) const;
    void Clear();

    int32_t* prns;
    int32_t* slotOfPrn;
    int32_t count;
    int32_t size;
    bool hasGps;
    bool hasOther;
};
