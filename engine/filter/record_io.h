#pragma once

// Byte records of filter states: little-endian, no padding.  A sink collects
// a record and writes it at once; a source reads field by field and
// remembers the first short read, after which every field reads as 0.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "filter/kf_state.h"
#include "filter/sv_set.h"
#include "foundation/byte_order.h"

class RecordSink {
public:
    template <class T>
    void Put(T value) {
        std::uint8_t b[sizeof(T)];
        le::Put(b, value);
        bytes_.insert(bytes_.end(), b, b + sizeof(T));
    }
    void PutSet(const SvSet& s) {
        for (const SvMask& m : s.mask) Put(static_cast<std::uint64_t>(m.word[0]) | std::uint64_t{m.word[1]} << 32);
    }
    void PutDoubles(const double* v, int count) {
        for (int i = 0; i < count; ++i) Put(v[i]);
    }
    bool WriteTo(std::FILE* f) const {
        // Flushed here so that a full disk shows up at this record.
        return std::fwrite(bytes_.data(), 1, bytes_.size(), f) == bytes_.size() && std::fflush(f) == 0;
    }

private:
    std::vector<std::uint8_t> bytes_;
};

class RecordSource {
public:
    explicit RecordSource(std::FILE* f) : f_(f) {}
    template <class T>
    T Get() {
        std::uint8_t b[sizeof(T)] = {};
        if (ok_ && std::fread(b, 1, sizeof(T), f_) != sizeof(T)) ok_ = false;
        return le::Get<T>(b);
    }
    SvSet GetSet() {
        SvSet s{};
        for (SvMask& m : s.mask) {
            const auto w = Get<std::uint64_t>();
            m.word[0] = static_cast<std::uint32_t>(w);
            m.word[1] = static_cast<std::uint32_t>(w >> 32);
        }
        return s;
    }
    void GetDoubles(double* v, int count) {
        for (int i = 0; i < count && ok_; ++i) v[i] = Get<double>();
    }
    bool ok() const { return ok_; }

private:
    std::FILE* f_;
    bool ok_ = true;
};

// Slots 96–127 exist in a set's storage but name no satellite.
inline bool SlotsOnly(const SvSet& s) { return s.mask[1].word[1] == 0; }

// A list holds exactly the members of its set, ascending.
inline bool ListMatches(const std::uint8_t* slots, int count, const SvSet& set) {
    if (set.Count() != count) return false;
    for (int i = 0; i < count; ++i)
        if (!set.Test(slots[i]) || (i > 0 && slots[i] <= slots[i - 1])) return false;
    return true;
}


// The head of a filter state record: per satellite list a count byte and
// that many slot bytes, then the three lists' sets.
struct RecordLists {
    static void Put(RecordSink& out, const std::uint8_t* const slots[3], const std::uint8_t count[3],
                    const SvSet* const sets[3]) {
        for (int l = 0; l < 3; ++l) {
            out.Put(count[l]);
            for (int i = 0; i < count[l]; ++i) out.Put(slots[l][i]);
        }
        for (int l = 0; l < 3; ++l) out.PutSet(*sets[l]);
    }
    // False for a short read or a count above the list capacity.
    bool Get(RecordSource& in) {
        for (int l = 0; l < 3; ++l) {
            count[l] = in.Get<std::uint8_t>();
            if (!in.ok() || count[l] > kMaxListedSatellites) return false;
            for (int i = 0; i < count[l]; ++i) slots[l][i] = in.Get<std::uint8_t>();
        }
        for (SvSet& set : sets) set = in.GetSet();
        return in.ok();
    }
    void CopyTo(std::uint8_t* const toSlots[3], std::uint8_t* const toCount[3], SvSet* const toSets[3]) const {
        for (int l = 0; l < 3; ++l) {
            *toCount[l] = count[l];
            for (int i = 0; i < count[l]; ++i) toSlots[l][i] = slots[l][i];
            *toSets[l] = sets[l];
        }
    }

    std::uint8_t count[3];
    std::uint8_t slots[3][kMaxListedSatellites];
    SvSet sets[3];
};

// The body of a filter state record after its lists: the order n, then the
// covariance, the state vector and the scales, each behind its size.
struct RecordCore {
    static void Put(RecordSink& out, const ArenaSymMatrix& P, const ArenaVector& x, const ArenaVector& scale) {
        out.Put(P.n);
        out.Put(P.data.size());
        out.PutDoubles(P.data.begin, P.data.size());
        out.Put(x.size());
        out.PutDoubles(x.begin, x.size());
        out.Put(scale.size());
        out.PutDoubles(scale.begin, scale.size());
    }
    // False for a short read, an order above the capacity or a size that
    // does not fit the order.
    bool Get(RecordSource& in) {
        n = in.Get<std::uint16_t>();
        if (!in.ok() || n > kMaxFilterStates) return false;
        return GetSized(in, covariance, static_cast<std::uint16_t>(n * (n + 1) / 2)) && GetSized(in, x, n) &&
               GetSized(in, scale, n);
    }
    void CopyTo(ArenaSymMatrix& toP, ArenaVector& toX, ArenaVector& toScale) const {
        toP.Resize(n);
        std::copy_n(covariance, toP.data.size(), toP.data.begin);
        toX.SetSize(n);
        std::copy_n(x, n, toX.begin);
        toScale.SetSize(n);
        std::copy_n(scale, n, toScale.begin);
    }

    std::uint16_t n;
    double covariance[kMaxFilterStates * (kMaxFilterStates + 1) / 2];
    double x[kMaxFilterStates];
    double scale[kMaxFilterStates];

private:
    static bool GetSized(RecordSource& in, double* out, std::uint16_t expected) {
        const auto size = in.Get<std::uint16_t>();
        if (!in.ok() || size != expected) return false;
        in.GetDoubles(out, size);
        return in.ok();
    }
};
