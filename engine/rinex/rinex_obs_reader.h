#pragma once

// Readers of RINEX observation files (versions 2.x and 3.x) and of compact
// RINEX files (format versions 1.0 and 3.x).  They parse lines into two plain
// records, the header and one epoch; turning those into the observation
// records of the engine is the RINEX file class's business.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "foundation/buffered_file.h"
#include "rinex/crinex.h"

// Observation types kept per list; a file may list more, the values of the
// types beyond are read past.
inline constexpr int kRinexMaxTypes = 20;
// The combined RINEX 3 list of the G, R and S types.
inline constexpr int kRinexMaxCombinedTypes = 3 * kRinexMaxTypes;
// Satellites kept per epoch: one of every SatNumber 1-96 fits.
inline constexpr int kRinexMaxSatellites = 96;
// Entries kept of each header list (phase centres, DCBS, PCVS, scale factors).
inline constexpr int kRinexMaxListEntries = 32;
// Per-system type lists of RINEX 3, in this order.
inline constexpr int kRinexSystemCount = 4;
inline constexpr char kRinexSystemLetters[kRinexSystemCount + 1] = "GRSE";

struct RinexTimeTag {
    int32_t year;
    int32_t month;
    int32_t day;
    int32_t hour;
    int32_t minute;
    double seconds;
    int32_t timeSystem;  // 1 GPS, 2 GLONASS, 0 other or unknown
};

struct RinexPhaseCenter {
    char system;
    char type[4];
    double values[3];
};

struct RinexAppliedCorrection {
    char system;
    char program[18];
    char source[41];
};

struct RinexScaleFactor {
    char system;
    int32_t factor;
    int32_t count;                  // as listed; 0 means every type of the system
    int32_t typeCount;              // types kept below
    char types[kRinexMaxTypes][4];
};

struct RinexObsHeaderRecord {
    // Flag bits: the label whose line was read.
    static constexpr uint32_t kVersion = 0x1;
    static constexpr uint32_t kProgram = 0x2;
    static constexpr uint32_t kComment = 0x4;
    static constexpr uint32_t kMarkerName = 0x8;
    static constexpr uint32_t kMarkerNumber = 0x10;
    static constexpr uint32_t kObserver = 0x20;
    static constexpr uint32_t kReceiver = 0x40;
    static constexpr uint32_t kAntenna = 0x80;
    static constexpr uint32_t kApproxPosition = 0x100;
    static constexpr uint32_t kDeltaHen = 0x200;
    static constexpr uint32_t kClockOffsetApplied = 0x400;
    static constexpr uint32_t kWavelength = 0x800;
    static constexpr uint32_t kTypes = 0x1000;  // "# / TYPES OF OBSERV" or "SYS / # / OBS TYPES"
    static constexpr uint32_t kInterval = 0x2000;
    static constexpr uint32_t kFirstObs = 0x4000;
    static constexpr uint32_t kLastObs = 0x8000;
    static constexpr uint32_t kSatelliteCount = 0x10000;
    static constexpr uint32_t kPrnObs = 0x20000;
    static constexpr uint32_t kLeapSeconds = 0x40000;
    static constexpr uint32_t kScaleFactor = 0x100000;
    static constexpr uint32_t kEndOfHeader = 0x200000;
    static constexpr uint32_t kMarkerType = 0x400000;
    static constexpr uint32_t kDeltaXyz = 0x800000;
    static constexpr uint32_t kPhaseCenter = 0x1000000;
    static constexpr uint32_t kBoresight = 0x2000000;
    static constexpr uint32_t kZeroDirAzimuth = 0x4000000;
    static constexpr uint32_t kZeroDirXyz = 0x8000000;
    static constexpr uint32_t kCenterOfMass = 0x10000000;
    static constexpr uint32_t kSignalStrengthUnit = 0x20000000;
    static constexpr uint32_t kDcbsApplied = 0x40000000;
    static constexpr uint32_t kPcvsApplied = 0x80000000u;

    // The value of a position vector or azimuth that no line gave.
    static constexpr double kUnset = 1.7976931348623157e308;

    double version;
    char fileType;
    char satelliteSystem;
    char program[21];
    char runBy[21];
    char date[21];
    char markerName[61];
    char markerNumber[21];
    char markerType[21];
    char antennaNumber[21];
    char antennaType[21];
    char observer[21];
    char agency[41];
    char receiverNumber[21];
    char receiverType[21];
    char receiverVersion[21];
    char signalStrengthUnit[21];
    double approxPosition[3];
    double antennaDeltaHen[3];
    double antennaDeltaXyz[3];
    double boresight[3];
    double zeroDirectionAzimuth;
    double zeroDirection[3];
    double centerOfMass[3];
    int32_t phaseCenterCount;
    RinexPhaseCenter phaseCenters[kRinexMaxListEntries];
    int32_t wavelengthL1;
    int32_t wavelengthL2;
    // Version 2: the single list of two-character types.  Version 3: the G, R
    // and S lists merged without repeats (three-character types).
    int32_t typeCount;
    char types[kRinexMaxCombinedTypes][4];
    // Version 3, for G, R, S and E (kRinexSystemLetters).
    int32_t systemTypeCount[kRinexSystemCount];
    char systemTypes[kRinexSystemCount][kRinexMaxTypes][4];
    // How many types the file lists (the values on a data line); at least the
    // kept count, more when the file lists more than kRinexMaxTypes.
    int32_t fileTypeCount;
    int32_t fileSystemTypeCount[kRinexSystemCount];
    double interval;
    RinexTimeTag firstObs;
    RinexTimeTag lastObs;
    int32_t clockOffsetApplied;
    int32_t dcbsCount;
    RinexAppliedCorrection dcbsApplied[kRinexMaxListEntries];
    int32_t pcvsCount;
    RinexAppliedCorrection pcvsApplied[kRinexMaxListEntries];
    int32_t scaleFactorCount;
    RinexScaleFactor scaleFactors[kRinexMaxListEntries];
    int32_t leapSeconds;
    int32_t satelliteCount;
    // "GLONASS SLOT / FRQ #": bit n - 1 of glonassChannelGiven set when slot
    // n (1-32) has its frequency channel in glonassChannel[n - 1].
    uint32_t glonassChannelGiven;
    int8_t glonassChannel[32];
    uint32_t flags;
    // Lines with a field that is not a number: their values are absent (the
    // flag stays clear).  The label of the first.
    int32_t refusedLines;
    char firstRefusedLine[21];

    void Clear();
};

struct RinexEpochRecord {
    int32_t year;  // as written: two digits in version 2
    int32_t month;
    int32_t day;
    int32_t hour;
    int32_t minute;
    double seconds;
    int32_t eventFlag;  // 0 OK, 1 power failure, 2-5 event records, 6 cycle slips; -1 cleared
    int32_t satCount;
    int32_t satellites[kRinexMaxSatellites];  // SatNumber, in file order
    double values[kRinexMaxSatellites][kRinexMaxTypes];  // in the order of the satellite's type list; 0 = blank
    char lli[kRinexMaxSatellites][kRinexMaxTypes];
    char ssi[kRinexMaxSatellites][kRinexMaxTypes];
    double clockOffset;
    int32_t hasTime;
    // Satellites of the epoch that were read past: systems the records do not
    // keep, numbers outside 1-96, or more than kRinexMaxSatellites.
    int32_t droppedSatellites;
    // Of those, the satellites of systems the records do not keep.
    int32_t unheldSystemSatellites;
    // Satellites refused whole for a value that is not a finite number, and
    // the first of them (SatNumber; 0 for none).
    int32_t refusedSatellites;
    int32_t firstRefusedSatellite;
    RinexObsHeaderRecord eventHeader;

    void Clear();
};

// SatNumber of a satellite identifier (system letter, number): positive to
// keep; 0 for a satellite that is read past (Galileo, BeiDou, QZSS, IRNSS, or
// a number outside its system's range); -1 for an unknown system letter.
int RinexSatNumber(char system, int number);
// A system letter of a system the records do not keep.
bool RinexSystemNotHeld(char system);

// Type-list index (position in kRinexSystemLetters) of a kept SatNumber.
int RinexSystemIndex(int satNumber);

class RinexObsReader {
public:
    enum Kind { kUnknown = 0, kPlain = 1, kCompact = 2 };

    RinexObsReader();
    explicit RinexObsReader(const char* name);
    virtual ~RinexObsReader();
    RinexObsReader(const RinexObsReader&) = delete;
    RinexObsReader& operator=(const RinexObsReader&) = delete;

    // count < 0: a whole file header; count > 0: the header lines of an event
    // record; 0: nothing.
    virtual int ReadHeader(int count);
    virtual int Rewind();
    // 0 with an epoch; 43 at the clean end of the file; 49 when the file
    // ends inside the epoch; 3 or 16 on failure.
    virtual int ReadEpoch(RinexEpochRecord* out);
    virtual int Detect();

    int Open(const char* name);
    int GetFileHeader(RinexObsHeaderRecord* dst) const;
    int GetCurrentHeader(RinexObsHeaderRecord* dst) const;

    int GetStatus() const { return status_; }
    // The last epoch read whole that carries a time (as written: two-digit
    // years in version 2), since the file was opened or rewound; false
    // before the first.  After a read that found the file cut, the epoch
    // before the cut.
    bool GetLastCompleteEpoch(RinexTimeTag* out) const;
    int GetKind() const { return kind_; }
    // Byte position of the next line.
    int64_t GetPosition() const;
    int64_t GetDataStart() const { return dataStart_; }
    const char* GetName() const { return name_.c_str(); }

protected:
    // Line input over the buffered file.  Lines come without their line end
    // (LF, a CR before it dropped); a line longer than kMaxLine keeps its
    // first kMaxLine characters and the rest is read past.
    static constexpr std::size_t kMaxLine = 8191;
    bool ReadLine(std::string_view* line);
    void Seek(int64_t position);

    int ParseHeader(int count);
    int ReadPlainEpoch(RinexEpochRecord* out);
    // Event records (flags 2 to 5): reads the header lines into eventHeader.
    int ReadEventHeader(RinexEpochRecord* out, int count);
    int PlainProbe();
    int Fail(int status);
    void BadLine(std::string_view line);
    // A line the epoch needs is not there: the file ends inside the epoch,
    // unless the input failed.
    int EndInsideEpoch();
    // A line that does not read as its part of an epoch: damage, or the
    // file's last line cut short.
    int BadEpochLine(std::string_view line);
    // Passes result on; an epoch read whole becomes the last complete one.
    int Completed(int result, const RinexEpochRecord& e);

    // The type list of a kept SatNumber in the current header: kept count
    // and count on a data line.
    void TypeListOf(int satNumber, int* kept, int* inFile) const;

    std::string name_;
    BufferedFile file_;
    std::unique_ptr<char[]> buffer_;
    std::size_t begin_ = 0;        // next unread byte in buffer_
    std::size_t end_ = 0;          // end of valid bytes in buffer_
    int64_t bufferOffset_ = 0;     // file offset of buffer_[0]
    bool atEnd_ = false;
    bool inputFailed_ = false;
    // The line last read ends the file without its line feed: it may have
    // been cut short.
    bool unterminated_ = false;
    std::unique_ptr<char[]> longLine_;

    std::unique_ptr<RinexObsHeaderRecord> fileHeader_;
    std::unique_ptr<RinexObsHeaderRecord> currentHeader_;
    std::unique_ptr<RinexObsHeaderRecord> workHeader_;
    int64_t dataStart_ = 0;
    int kind_ = kUnknown;
    int status_ = 0;
    RinexTimeTag lastComplete_ = {};
    bool hasLastComplete_ = false;
    // SatNumbers of the epoch being read (0: read past); the count field has
    // three columns.
    std::unique_ptr<int[]> satList_;
    // Systems (bits by kRinexSystemLetters) whose type lists the working
    // header got, so that an event replaces only those.
    uint32_t workSystemsGiven_ = 0;

private:
    bool FillBuffer();
    void HeaderLine(std::string_view line, int id, int* linesRead, int* result);
    void MergeIntoCurrent();
    static void CombineTypes(RinexObsHeaderRecord* h);
};

class RinexCompactReader : public RinexObsReader {
public:
    RinexCompactReader();
    explicit RinexCompactReader(const char* name);
    ~RinexCompactReader() override;

    int ReadHeader(int count) override;
    int Rewind() override;
    int ReadEpoch(RinexEpochRecord* out) override;
    int Detect() override;

    double GetCompactVersion() const { return compactVersion_; }

    // The decoder (some 170 kB) outlives the reader: a caller reading file
    // after file hands it on rather than making it afresh for each file.
    std::unique_ptr<crinex::CompactDecoder> ReleaseDecoder();
    void AdoptDecoder(std::unique_ptr<crinex::CompactDecoder> decoder);

private:
    int ReadCompactEpoch(RinexEpochRecord* out);
    int CompactProbe();

    double compactVersion_ = 0.0;
    char compactVersionText_[21] = {};
    char compactType_[21] = {};
    char compactProgram_[41] = {};
    char compactDate_[21] = {};
    std::unique_ptr<crinex::CompactDecoder> decoder_;
    // A compact header was read: the first epoch makes the decoder.
    bool decoderDue_ = false;
    // A decoder handed over, cleared when the first epoch takes it.
    std::unique_ptr<crinex::CompactDecoder> spare_;
};

// Day of year and year of TIME OF FIRST OBS of an observation file, plain or
// compact.  False when the file cannot be read or has no valid first-obs date.
bool GetObsFileDate(const char* name, int* dayOfYear, int* year);
