#pragma once

// The first-run read-ahead of pass 2 done the naive way, on the fixed-DD file
// itself: re-read from the saved position at every epoch, with its own
// decoding of the records.  The index's result is checked against it, and
// its cost is the benchmark's measure beside the index's.

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "nep/gps_time.h"
#include "vrs/vrs_first_run.h"

namespace testsupport {

template <class V>
inline V LeAt(const std::uint8_t* p)
{
    static_assert(std::endian::native == std::endian::little);
    V v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

struct FileRecord {
    double time = 0.0;  // seconds after the start of the reader's week
    std::array<VrsSatSet, kVrsMaxBases> l1{}, l2{};
    std::int16_t c1[kVrsMaxBases][kVrsSatCount] = {}, c2[kVrsMaxBases][kVrsSatCount] = {};
    int i1[kVrsMaxBases][kVrsSatCount] = {}, i2[kVrsMaxBases][kVrsSatCount] = {};
};

class NaiveReader {
public:
    // Times count from the start of GPS week `week`.
    NaiveReader(const std::string& path, int week) : in_(path, std::ios::binary), week_(week) {}

    // False at the end of the file (or at a cut).
    bool Read(std::streamoff at, FileRecord& r)
    {
        in_.clear();
        in_.seekg(at);
        std::uint8_t head[268];
        if (!in_.read(reinterpret_cast<char*>(head), sizeof head)) return false;
        r.time = (LeAt<std::int32_t>(head) - week_) * 604800.0 + LeAt<double>(head + 4);
        VrsSatSet all;
        std::vector<int> bases;
        for (int b = 0; b < kVrsMaxBases; ++b) {
            const std::uint8_t* q = head + 12 + 16 * b;
            r.l1[b] = VrsSatSet(LeAt<std::uint32_t>(q), LeAt<std::uint32_t>(q + 4));
            r.l2[b] = VrsSatSet(LeAt<std::uint32_t>(q + 8), LeAt<std::uint32_t>(q + 12));
            if (!r.l1[b].Empty() || !r.l2[b].Empty()) bases.push_back(b);
            all |= r.l1[b];
            all |= r.l2[b];
        }
        for (int b : bases)
            for (int s = 0; s < kVrsSatCount; ++s) {
                if (!all.Contains(s)) continue;
                std::uint8_t e[12];
                if (!in_.read(reinterpret_cast<char*>(e), sizeof e)) return false;
                r.c1[b][s] = LeAt<std::int16_t>(e);
                r.c2[b][s] = LeAt<std::int16_t>(e + 2);
                r.i1[b][s] = LeAt<std::int32_t>(e + 4);
                r.i2[b][s] = LeAt<std::int32_t>(e + 8);
            }
        next_ = in_.tellg();
        return true;
    }
    std::streamoff Next() const { return next_; }
    int Week() const { return week_; }

    std::streamoff start = 0;

private:
    std::ifstream in_;
    int week_ = 0;
    std::streamoff next_ = 0;
};

inline void ExpireNaive(VrsSatSet* sets, const VrsCountRow* held, const VrsCountRow* events)
{
    for (int b = 0; b < kVrsMaxBases; ++b)
        for (int s = 0; s < kVrsSatCount; ++s)
            if (held[b][s] != events[b][s]) sets[b].Remove(s);
}

inline void DropNaive(VrsSatSet* rec, const VrsCountRow* rc, const VrsCountRow* events, const VrsSatSet* reject,
               bool notLater)
{
    for (int b = 0; b < kVrsMaxBases; ++b)
        for (int s = 0; s < kVrsSatCount; ++s) {
            if (notLater && rc[b][s] != events[b][s]) rec[b].Remove(s);
            if (reject[b].Contains(s) && rc[b][s] == events[b][s]) rec[b].Remove(s);
        }
}

// The read-ahead of the held tables of f (which reads its own events),
// walking the file: six hours from f.runTime, back to the latest record not
// later than it.
inline void NaiveReadAhead(VrsFirstRun& f, NaiveReader& file, FileRecord& r)
{
    const double t = f.runTime - GpsTime(file.Week(), 0.0);
    std::streamoff at = file.start, saved = file.start;
    if (!file.Read(at, r)) return;
    ExpireNaive(f.mergedL1, f.mergedCountL1, f.eventCountL1);
    ExpireNaive(f.mergedL2, f.mergedCountL2, f.eventCountL2);
    VrsFirstRun::PruneFixedSets(f.mergedL1, f.mergedL2);
    while (r.time < t + 21600.0) {
        const bool notLater = r.time <= t;
        if (notLater) saved = at;
        std::copy(r.l1.begin(), r.l1.end(), f.recordL1);
        std::copy(r.l2.begin(), r.l2.end(), f.recordL2);
        std::memcpy(f.recordCountL1, r.c1, sizeof r.c1);
        std::memcpy(f.recordCountL2, r.c2, sizeof r.c2);
        std::memcpy(f.recordIntL1, r.i1, sizeof r.i1);
        std::memcpy(f.recordIntL2, r.i2, sizeof r.i2);
        for (int b = 0; b < kVrsMaxBases; ++b) f.conflictL1[b] = f.conflictL2[b] = VrsSatSet();
        DropNaive(f.recordL1, f.recordCountL1, f.eventCountL1, f.rejectL1, notLater);
        DropNaive(f.recordL2, f.recordCountL2, f.eventCountL2, f.rejectL2, notLater);
        VrsFirstRun::PruneFixedSets(f.recordL1, f.recordL2);
        VrsFirstRun::MergeFixedRecord(f.recordCountL1, f.recordL1, f.conflictL1, f.recordIntL1, f.mergedCountL1,
                                      f.mergedL1, f.rejectL1, f.mergedIntL1);
        VrsFirstRun::MergeFixedRecord(f.recordCountL2, f.recordL2, f.conflictL2, f.recordIntL2, f.mergedCountL2,
                                      f.mergedL2, f.rejectL2, f.mergedIntL2);
        bool dropped = false;
        for (int b = 0; b < kVrsMaxBases; ++b) {
            for (int s = 0; s < kVrsSatCount; ++s) {
                for (auto [merged, reject] : {std::pair{f.mergedL1, f.rejectL1}, std::pair{f.mergedL2, f.rejectL2}}) {
                    if (!reject[b].Contains(s) || !merged[b].Contains(s)) continue;
                    merged[b].Remove(s);
                    dropped = true;
                }
            }
        }
        if (dropped) VrsFirstRun::PruneFixedSets(f.mergedL1, f.mergedL2);
        at = file.Next();
        if (!file.Read(at, r)) break;
    }
    ExpireNaive(f.mergedL1, f.mergedCountL1, f.eventCountL1);
    ExpireNaive(f.mergedL2, f.mergedCountL2, f.eventCountL2);
    VrsFirstRun::PruneFixedSets(f.mergedL1, f.mergedL2);
    file.start = saved;
}

} // namespace testsupport
