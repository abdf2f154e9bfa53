#pragma once

// The memory of a two-pass network run.  Pass 1 writes two files into the
// run's work folder: the ambiguity removal events of every epoch and the fixed
// double-difference integers of every fixed epoch.  Pass 2 reads both in step
// with its epochs and holds, per base and signal, the fixes of pass 1 (also
// those found up to six hours later) so that the same integers are fixed from
// the start.
//
// Event file: blocks of int32 week, double seconds, events of uint8 type
// (1 L1, 2 L2), uint8 base, uint8 satellite, and an end mark 255 written when
// the next epoch begins (the last block has none).
// Fixed file: records of int32 week, double seconds, for each of the 16 bases
// the words of its L1 and L2 sets (uint32 x 4), then for each base with a set
// (ascending) and each satellite of the union U of all sets (ascending):
// int16 L1 and L2 event counts, int32 L1 and L2 integers.
// Little-endian, no padding; the lifetime of an ambiguity is its event count.
//
// A pass-1 write that fails ends writing: both files are removed and one
// error is logged, so pass 2 holds nothing.  Damage met in pass 2 ends the
// reading of that file with one logged error; what came before stays.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "nep/gps_time.h"
#include "vrs/vrs_filt.h"
#include "vrs/vrs_record_file.h"
#include "vrs/vrs_sat_set.h"

inline constexpr const char* kVrsFirstRunUnit = "VrsFirstRun";
inline constexpr const char* kVrsEventFileName = "vrs___outLoc___.tmp";
inline constexpr const char* kVrsFixedFileName = "vrs___outDD___.tmp";

inline constexpr int kVrsWriteRun = 1;
inline constexpr int kVrsReadRun = 2;
// Fixes up to this many seconds after the epoch are merged.
inline constexpr double kVrsReadAheadSeconds = 21600.0;
inline constexpr std::uint8_t kVrsEventEndMark = 255;

using VrsCountRow = std::int16_t[kVrsSatCount];
using VrsIntRow = int[kVrsSatCount];
using VrsCountTable = VrsCountRow[kVrsMaxBases];
using VrsIntTable = VrsIntRow[kVrsMaxBases];

// Stored sizes, shared by the writer, the reader and the tests.
inline constexpr std::size_t kVrsRunTimeSize = sizeof(std::int32_t) + sizeof(double);
inline constexpr std::size_t kVrsEventSize = 3;
inline constexpr std::size_t kVrsFixedSetsSize = kVrsMaxBases * 4 * sizeof(std::uint32_t);
inline constexpr std::size_t kVrsFixedEntrySize = 2 * sizeof(std::int16_t) + 2 * sizeof(std::int32_t);

constexpr std::size_t VrsEventBlockSize(int events) { return kVrsRunTimeSize + kVrsEventSize * events; }
constexpr std::size_t VrsFixedRecordSize(int bases, int sats)
{
    return kVrsRunTimeSize + kVrsFixedSetsSize + kVrsFixedEntrySize * static_cast<std::size_t>(bases * sats);
}

static_assert(kVrsRunTimeSize == 12);
static_assert(VrsEventBlockSize(1) == 15);
static_assert(kVrsFixedEntrySize == 12);
static_assert(VrsFixedRecordSize(0, 0) == 268);
static_assert(VrsFixedRecordSize(2, 3) == 268 + 12 * 2 * 3);
static_assert(sizeof(int) == sizeof(std::int32_t));

// The bases and GPS satellites an alignment tied together, as bit masks.
struct VrsAlignedSets {
    std::uint32_t bases = 0;  // bit b: base b aligned
    std::uint32_t sats = 0;   // bit s: GPS satellite s aligned
};

class VrsFirstRun final : public VrsFirstRunReadBack, public VrsAmbiguityEventSink {
public:
    VrsFirstRun() { Clear(); }
    VrsFirstRun(const VrsFirstRun&) = delete;
    VrsFirstRun& operator=(const VrsFirstRun&) = delete;

    // Closes both files; time unset, event counts zero, nothing to do.
    void Clear();
    // Clear, then pass 1 creates both files in folder for writing, pass 2
    // opens them for reading (the fixed file is loaded whole), pass 0 removes
    // them.  An empty folder is the current one.
    void SetPass(int pass, const std::string& folder);

    // Every network epoch of both passes; returns the pass being run, 0 while
    // the event file is not open.
    int BeginEpoch(const GpsTime& t);
    // Pass 1: an ambiguity state of the satellite at the base is removed.
    void WriteEvent(int svId, int recNum, int type) override;
    // Pass 1, after every fixed epoch.
    void WriteFixedDD(const VrsSatSet fixedL1[kVrsMaxBases], const VrsSatSet fixedL2[kVrsMaxBases],
                      const VrsIntRow intL1[kVrsMaxBases], const VrsIntRow intL2[kVrsMaxBases]);
    // Pass 2, before every fixing attempt: merges the fixes of the next six
    // hours into the held sets.
    void ReadAheadFixedDD();
    // Only held satellites may be fixed in pass 2.
    void MergeMissingMasks(VrsSatSet maskL1[kVrsMaxBases], VrsSatSet maskL2[kVrsMaxBases]) const;
    // Shifts the held integers onto the current search's.
    void AlignFixedSets(const VrsSatSet curL1[kVrsMaxBases], const VrsSatSet curL2[kVrsMaxBases],
                        const VrsIntRow curIntL1[kVrsMaxBases], const VrsIntRow curIntL2[kVrsMaxBases]) override;
    int FixedInteger(int signal, int base, int svId) const override;

    // Keeps only satellites that can form double differences: fixed at two
    // bases or more, on both signals, connected to the largest base set.
    static void PruneFixedSets(VrsSatSet setsL1[kVrsMaxBases], VrsSatSet setsL2[kVrsMaxBases]);
    // GPS only: shifts I by a constant per base and per satellite so that it
    // equals J along the pairs held in both H and C.
    static void AlignIntegers(const VrsSatSet H[kVrsMaxBases], VrsIntRow I[kVrsMaxBases],
                              const VrsSatSet C[kVrsMaxBases], const VrsIntRow J[kVrsMaxBases]);
    // The same for a record's integers RI onto the held ones I; a pair counts
    // when its record and held event counts agree.  Aligned pairs that still
    // differ join X.
    static VrsAlignedSets AlignRecordIntegers(const VrsCountRow RC[kVrsMaxBases], const VrsSatSet R[kVrsMaxBases],
                                              VrsSatSet X[kVrsMaxBases], VrsIntRow RI[kVrsMaxBases],
                                              const VrsCountRow HC[kVrsMaxBases], const VrsSatSet H[kVrsMaxBases],
                                              const VrsIntRow I[kVrsMaxBases]);
    // GPS only: takes the consistent fixes of a record into the held data;
    // disagreeing ones of the same lifetime are rejected (K).
    static void MergeFixedRecord(const VrsCountRow RC[kVrsMaxBases], VrsSatSet R[kVrsMaxBases],
                                 VrsSatSet X[kVrsMaxBases], VrsIntRow RI[kVrsMaxBases], VrsCountRow HC[kVrsMaxBases],
                                 VrsSatSet H[kVrsMaxBases], VrsSatSet K[kVrsMaxBases], VrsIntRow I[kVrsMaxBases]);
    // Text of the sets with their counts to the diagnostics, only while the
    // debug files are on; compare may be null, flag chooses the blank of a
    // missing satellite without it.
    static void DumpDD(const VrsCountRow counts[kVrsMaxBases], const VrsSatSet sets[kVrsMaxBases], bool flag,
                       const VrsCountRow* compare);

    GpsTime runTime;
    bool epochOpen = false;
    VrsCountTable eventCountL1 = {}, eventCountL2 = {};
    int whatToDo = 0;
    VrsSatSet mergedL1[kVrsMaxBases], mergedL2[kVrsMaxBases];
    VrsSatSet rejectL1[kVrsMaxBases], rejectL2[kVrsMaxBases];
    VrsIntTable mergedIntL1 = {}, mergedIntL2 = {};
    VrsCountTable mergedCountL1 = {}, mergedCountL2 = {};
    VrsSatSet recordL1[kVrsMaxBases], recordL2[kVrsMaxBases];
    VrsSatSet conflictL1[kVrsMaxBases], conflictL2[kVrsMaxBases];
    VrsIntTable recordIntL1 = {}, recordIntL2 = {};
    VrsCountTable recordCountL1 = {}, recordCountL2 = {};

    // One fixed record of the pass-2 index.
    struct FixedRecord {
        std::int32_t week = 0;
        double seconds = 0.0;
        VrsSatSet setL1[kVrsMaxBases], setL2[kVrsMaxBases];
        std::size_t firstEntry = 0;  // into fixedEntries
        // Weeks in double: no week of a damaged file can overflow.
        double SecondsAfter(const GpsTime& t) const;
    };
    struct FixedEntry {
        std::int16_t countL1 = 0, countL2 = 0;
        std::int32_t intL1 = 0, intL2 = 0;
    };
    // The fixed file as loaded in pass 2 (up to any damage), and where the
    // next read-ahead starts.
    std::vector<FixedRecord> fixedRecords;
    std::vector<FixedEntry> fixedEntries;
    std::size_t readAheadStart = 0;

private:
    enum class EventStep { Event, EndMark, End, Damage };

    void OpenForWriting();
    void OpenForReading();
    // Pass 1: one failed transfer ends writing for the run.
    void AbandonWriting();
    void WriteBytes(VrsRecordFile& file, const std::uint8_t* bytes, std::size_t n);
    void ReadEventBlock(const GpsTime& t);
    EventStep ReadEvent(bool first);
    void EndEventReading(std::int64_t at, const char* why);
    void LoadFixedFile(VrsRecordFile& file);
    // Copies record i of the index into the record fields.
    void TakeRecord(std::size_t i);
    void MergeRecord(std::size_t i, bool notLater);
    void ExpireHeldFixes();
    void DumpHeld() const;

    VrsRecordFile eventFile_, fixedFile_;
    std::string eventPath_, fixedPath_;
    bool writeFailed_ = false;    // pass 1 failed: pass 2 opens nothing
    bool eventsEnded_ = false;    // pass 2: damage met in the event file
};
