#pragma once

// The replay of compare.bin at the end of a run: the records go through a
// small ring, records of epochs without a solution are passed over (or become
// time marks), and a solution is interpolated at each time mark between two
// records.  An engine describes its record; the ring does the rest.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <limits>
#include <vector>

#include "nep/gps_time.h"
#include "passes/delivery.h"
#include "passes/run_files.h"

// The quality (PDOP) of a solution interpolated at a time mark.
inline constexpr double kMarkPdop = 20.0;

// An engine's compare record as the replay reads it.  The record carries its
// epoch in `time`, its solution status in `status` and the covariance of its
// position (xx, xy, xz, yy, yz, zz) in `covariance`.
template <class Record>
struct CompareRecordFormat {
    std::size_t size = 0;       // the record proper
    std::size_t debugSize = 0;  // what a run with debug output writes ahead of it
    std::int32_t noSolution = 3;
    Record (*decode)(const std::uint8_t* bytes) = nullptr;
    // The delivered x, y, z.
    const double* (*position)(const Record& r) = nullptr;
    // The record handed out at a time mark after current.
    Record (*markAt)(const Record& current, const DeliveredPosition& at) = nullptr;
    // A check of the engine's own beyond the time every record must carry
    // (the statuses it writes, say); null: none.
    bool (*sound)(const Record& r, const EpochFileIndex& entry) = nullptr;
};

template <class Record>
class CompareReplay {
public:
    // What a replay step works on: the engine's compare.bin with its index,
    // and the run's time marks with how a mark found in the file joins them.
    struct Source {
        const CompareRecordFormat<Record>& format;
        bool debug;
        RunFiles& files;
        RunFile& compare;
        const EpochIndexList& index;
        const std::vector<GpsTime>& marks;
        std::function<void(const GpsTime&)> addMark;
    };
    static constexpr std::size_t kNoMarkLimit = std::numeric_limits<std::size_t>::max();

    // Reopens compare.bin and fills the ring; with addMarks the records
    // without a solution after the first solution become time marks (while
    // Next runs, only while fewer than markLimit marks are held).  Records
    // come in ascending time whichever way the index runs.  False when
    // compare.bin cannot be reopened.  A record that cannot be read back ends
    // the replay with what was read, records the failure and sets Failed.
    bool Start(const Source& s, bool addMarks, std::size_t markLimit)
    {
        reading_ = failed_ = markPending_ = false;
        read_ = write_ = 0;
        handedOut_ = 0;
        if (s.index.Count() == 0) return true;
        count_ = 0;
        bound_ = s.index.Count();
        markLimit_ = markLimit;
        // A run whose first smoothing pass went backward wrote its records
        // back in time; they are handed out forward in time all the same.
        backInTime_ = RunsBackInTime(s.index);
        s.files.Close(s.compare);
        if (!s.files.Open(s.compare, "compare.bin", "rb")) {
            failed_ = true;
            return false;
        }
        reading_ = true;
        bytes_.resize(s.format.size + (s.debug ? s.format.debugSize : 0));
        for (int slot = 0; slot < kRingFill && reading_; ++slot) {
            // Marks ahead of the first solution have nothing to interpolate.
            if (!Read(s, &ring_[write_], addMarks && slot > 0, false, nullptr)) break;
            write_ = Following(write_);
        }
        if (HasMore()) markIndex_ = FirstMarkAfter(s.marks, ring_[read_].time);
        return true;
    }

    // The next solution: one interpolated at a time mark before the next
    // record, else the next record.
    void Next(const Source& s, bool addMarks)
    {
        if (HasMore()) Step(s);
        bool marksAdded = false;
        // One slot stays free: a full ring would read as empty.
        if (reading_ && Held() < kRingSlots - 1 && Read(s, &ring_[write_], addMarks, true, &marksAdded))
            write_ = Following(write_);
        if (marksAdded && HasMore()) markIndex_ = FirstMarkAfter(s.marks, ring_[read_].time);
        ++handedOut_;
    }

    bool HasMore() const { return read_ != write_; }
    // The solution the replay is at: the one interpolated at a time mark, or
    // the ring's current record.
    const Record& Current() const
    {
        return markPending_ ? markRing_[(markSlot_ + kMarkSlots - 1) % kMarkSlots] : ring_[read_];
    }
    bool AtMark() const { return markPending_; }
    // The records in the ring from the current one on; Ahead(0) is the
    // current record, k < Held().
    int Held() const { return (write_ - read_ + kRingSlots) % kRingSlots; }
    const Record& Ahead(int k) const { return ring_[(read_ + k) % kRingSlots]; }
    // How many times Next ran since Start.
    std::int32_t HandedOut() const { return handedOut_; }
    bool Failed() const { return failed_; }
    // Ends the replay: nothing more is read or handed out.
    void Stop()
    {
        read_ = write_ = 0;
        reading_ = markPending_ = false;
    }

private:
    static constexpr int kRingSlots = 7;
    static constexpr int kRingFill = 5;
    static constexpr int kMarkSlots = 3;
    static int Following(int i) { return (i + 1) % kRingSlots; }

    void Step(const Source& s)
    {
        if (markPending_) {
            ++markIndex_;
            markPending_ = false;
        }
        const int next = Following(read_);
        while (markIndex_ < s.marks.size() && next != write_ && s.marks[markIndex_] < ring_[next].time) {
            DeliveredPosition at;
            if (!PositionAtMark(s.marks[markIndex_], Solution(s, ring_[read_]), Solution(s, ring_[next]), &at)) {
                ++markIndex_;
                continue;
            }
            markRing_[markSlot_] = s.format.markAt(ring_[read_], at);
            markSlot_ = (markSlot_ + 1) % kMarkSlots;
            markPending_ = true;
            return;
        }
        read_ = next;
    }

    static DeliveredPosition Solution(const Source& s, const Record& r)
    {
        DeliveredPosition p;
        p.time = r.time;
        const double* x = s.format.position(r);
        std::copy(x, x + 3, p.position);
        std::copy(r.covariance, r.covariance + 6, p.covariance);
        return p;
    }

    // The next record with a solution; records without one read on the way
    // become time marks with addMark (limited: below the replay's limit).
    // False at the end, or when a record cannot be read back.
    bool Read(const Source& s, Record* into, bool addMark, bool limited, bool* marksAdded)
    {
        while (reading_) {
            Record r;
            if (!ReadSound(s, &r)) {
                s.files.RecordFailure(s.compare.name, "cannot be read back");
                failed_ = true;
                reading_ = false;
                s.files.Close(s.compare);
                return false;
            }
            if (++count_ >= bound_) {
                reading_ = false;
                s.files.Close(s.compare);
            }
            if (r.status == s.format.noSolution) {
                if (addMark && (!limited || s.marks.size() < markLimit_)) {
                    s.addMark(r.time);
                    if (marksAdded != nullptr) *marksAdded = true;
                }
                continue;
            }
            *into = r;
            return true;
        }
        return false;
    }

    // The next record, whole and the one the index has at its place: a
    // record read out of step (compare.bin of the other debug setting) does
    // not carry its entry's time.  Back in time the index gives each
    // record's place in the file.
    bool ReadSound(const Source& s, Record* r)
    {
        const std::size_t size = bytes_.size();
        const auto at = static_cast<std::size_t>(backInTime_ ? bound_ - 1 - count_ : count_);
        if (s.compare.f == nullptr || at >= s.index.entries.size()) return false;
        if (backInTime_) {
            const std::int32_t place = s.index.entries[at].second;
            if (place < 0 || std::fseek(s.compare.f, place, SEEK_SET) != 0) return false;
        }
        if (std::fread(bytes_.data(), 1, size, s.compare.f) != size) return false;
        *r = s.format.decode(bytes_.data() + (size - s.format.size));
        const EpochFileIndex& entry = s.index.entries[at];
        return r->time == entry.time && (s.format.sound == nullptr || s.format.sound(*r, entry));
    }

    Record ring_[kRingSlots];
    int read_ = 0, write_ = 0;
    Record markRing_[kMarkSlots];
    int markSlot_ = 0;
    bool markPending_ = false;
    std::size_t markIndex_ = 0;
    bool reading_ = false;
    bool failed_ = false;
    bool backInTime_ = false;
    std::int32_t count_ = 0, bound_ = 0;
    std::size_t markLimit_ = kNoMarkLimit;
    std::int32_t handedOut_ = 0;
    std::vector<std::uint8_t> bytes_;
};
