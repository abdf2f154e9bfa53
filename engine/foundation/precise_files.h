#pragma once

// Readers of precise orbit and clock products: SP3 orbits (versions a to
// d), RINEX clock files (2.00, 3.00 to 3.05) and the system's binary orbit files.
// A reader checks and indexes its file once (ReadHeader) and afterwards
// returns one satellite at one epoch by direct positioning, keeping no data
// in memory.  Statuses: foundation/precise_status.h.

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <utility>
#include <string>
#include <vector>

#include "foundation/dyn_array.h"
#include "foundation/precise_status.h"
#include "foundation/product_files.h"
#include "nep/gps_time.h"

// A view on a block of doubles owned by the caller; readers write three
// values from offset on.
struct SampleVector {
    double* data = nullptr;
    int32_t capacity = 0;
    int32_t offset = 0;
    int32_t length = 0;
};

struct PreciseSample {
    SampleVector position;   // x, y, z in earth-fixed metres
    double clock = 0.0;      // in the product's unit (SP3, binary: µs; RINEX clock: s); 0 when absent
};

// Product epoch to GPS time; false for a date outside 1900-2099 or an
// impossible month or day (day 0 counts as the last day of the month
// before).  Seconds of the day are rounded to whole seconds.
bool ProductDateToGpsTime(int year, int month, int day, int hour, int minute, double second, GpsTime* out);

// Whether a product file's first line opens an SP3 file (versions a to d),
// or a RINEX clock file: type C (version 3.04 on writes it one column later)
// and the header label.  A folder's products are told apart by these; the
// clock reader itself also takes a version 3 file whose type letter is off.
bool IsSp3FirstLine(const std::string& line);
bool IsRinexClockFirstLine(const std::string& line);

inline constexpr int kProductTableSize = 56;   // GPS 1-32, GLONASS slots 1-24

class PreciseFile : public GPSFile {
public:
    explicit PreciseFile(const char* path) : GPSFile(path) {}
    PreciseFile(const PreciseFile& other) = default;
    ~PreciseFile() override = default;

    virtual int ReadEpoch(int epochIndex, int number, PreciseSample* out) = 0;
    virtual int ReadHeader() = 0;
    virtual bool GetPcvModel(char out[40]) = 0;
    // satellite: the satellite number (the binary reader takes its slot).
    virtual bool SeekEpoch(int epochIndex, int satellite) = 0;
    // An unopened copy that needs no second ReadHeader.
    virtual std::unique_ptr<PreciseFile> Clone() const = 0;

    GpsTime EpochTime(int i) const { return firstEpoch + i * interval; }
    // Truncated toward zero; -1 when the file has no epoch spacing and t is
    // not its one epoch.
    int IndexOfEpoch(const GpsTime& t) const;
    bool IsBefore(const PreciseFile& other) const;
    bool SameSpan(const PreciseFile& other) const;
    // Position of number in the file's own satellite list, -1 when absent.
    int FileSlot(int number) const;
    // Whether the file holds epoch i at all (a file may lack some).
    virtual bool HasEpoch(int i) const { return i >= 0 && i < epochCount; }
    // A file that ends before the span its header states (a download that
    // stopped) serves its whole epochs; statedLastEpoch keeps where it should
    // have ended.
    bool IsCut() const { return statedLastEpoch.IsValid() && statedLastEpoch > lastEpoch; }

    int32_t recordLength = 0;
    int32_t epochHeaderLength = 0;
    int32_t epochCount = 0;
    int32_t dataOffset = 0;
    double interval = 0.0;
    GpsTime firstEpoch;
    GpsTime lastEpoch;
    GPSSVTable satellites{kProductTableSize};
    bool hasClock = true;
    int8_t linesPerSatellite = 1;
    int32_t satelliteCount = 0;   // satellites held by the table
    int32_t listedCount = 0;      // satellites the file lists (records per epoch)
    int32_t skippedSatellites = 0;   // listed, but not holdable by the table
    GpsTime statedLastEpoch;
    // Records whose position the file marks as missing (all zero, or not a
    // number), as (satellite, epoch index).
    std::set<std::pair<int, int>> missingPositions;
    bool IsMarkedMissing(int number, int epoch) const { return missingPositions.count({number, epoch}) != 0; }

protected:
    // Resets the satellite bookkeeping before a header is read.
    void ClearSatellites();
    // Adds the satellite listed at position; numbers the table cannot hold
    // are counted and skipped, never shifting the others.
    void AddListed(int number, int position);

    int32_t fileSlot_[kProductTableSize + 1] = {};   // by number, position + 1 (0: absent)
};

class BinOrbitFile final : public PreciseFile {
public:
    explicit BinOrbitFile(const char* path) : PreciseFile(path) {}
    BinOrbitFile(const BinOrbitFile&) = default;
    int ReadEpoch(int epochIndex, int number, PreciseSample* out) override;
    int ReadHeader() override;
    bool GetPcvModel(char*) override { return false; }
    bool SeekEpoch(int epochIndex, int slot) override;
    std::unique_ptr<PreciseFile> Clone() const override { return std::make_unique<BinOrbitFile>(*this); }
};

class Sp3File final : public PreciseFile {
public:
    explicit Sp3File(const char* path) : PreciseFile(path) {}
    Sp3File(const Sp3File&) = default;
    int ReadEpoch(int epochIndex, int number, PreciseSample* out) override;
    int ReadHeader() override;
    bool GetPcvModel(char out[40]) override;
    bool SeekEpoch(int epochIndex, int number) override;
    std::unique_ptr<PreciseFile> Clone() const override { return std::make_unique<Sp3File>(*this); }

    char version = 0;
    bool hasPcv = false;
    char pcvName[40] = {};
    // Version c: the start of each epoch's first record by epoch index
    // (placed by the epoch line's time); epochs the file lacks are absent, so
    // a short file claiming a long span costs no more than its records.
    std::map<int32_t, long> epochOffsets;
    bool HasEpoch(int i) const override;

private:
    int ReadLayout();
    int ScanRecords();
    std::string line_;
};

class ClockFile final : public PreciseFile {
public:
    explicit ClockFile(const char* path) : PreciseFile(path) {}
    ClockFile(const ClockFile&) = default;
    int ReadEpoch(int epochIndex, int number, PreciseSample* out) override;
    int ReadHeader() override;
    bool GetPcvModel(char out[40]) override;
    bool SeekEpoch(int epochIndex, int number) override;
    std::unique_ptr<PreciseFile> Clone() const override { return std::make_unique<ClockFile>(*this); }

    double version = 0.0;
    char pcvName[40] = {};
    // By epoch index (placed by the records' own times): the byte range of
    // the epoch's satellite records; epochs the file lacks are absent.
    struct RecordRange {
        long start;
        long end;
    };
    std::map<int32_t, RecordRange> epochRecords;
    bool HasEpoch(int i) const override { return epochRecords.count(i) != 0; }

private:
    int IndexRecords();
    std::string line_;
};

// The product files of one folder that a reader accepts, in time order
// (equal first epochs: the longer file first).  Files that fail their
// header check (a file without clocks included) leave the list; their
// names and statuses stay readable in rejected.
template <class Reader>
class PreciseFileSet : public GPSFileSearch {
public:
    explicit PreciseFileSet(const FileName& folder);
    // An unopened copy of the i-th file in time order, owned by the caller.
    std::unique_ptr<PreciseFile> CopyFileAt(int i) const;
    const Reader& FileAt(int i) const { return *readers_[static_cast<std::size_t>(i)]; }
    // Leaves the i-th file in time order out of the set.
    void Drop(int i);

    struct Rejected {
        std::string name;
        int status;
    };
    std::vector<Rejected> rejected;

private:
    std::vector<std::unique_ptr<Reader>> readers_;
};

using BinOrbitFileSet = PreciseFileSet<BinOrbitFile>;
using Sp3FileSet = PreciseFileSet<Sp3File>;
using ClockFileSet = PreciseFileSet<ClockFile>;
