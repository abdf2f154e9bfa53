#pragma once

// Writer of RINEX observation files, version 2.11 (when the header uses the
// single observation-type list) or 3.00 (per-system lists).  The header is
// written whole by Create; the values only known at the end (system letter,
// approximate position, first and last epoch, leap seconds) are patched into
// it by Close.  Every line ends with CR LF and every header line is exactly 80
// characters, so a header line n starts at byte (n - 1) * 82 and can be
// rewritten in place.  Lines go through a buffer that is handed to the file
// once per epoch, so a failed write is still seen by the call that made it.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "nep/obs_records.h"
#include "foundation/buffered_file.h"
#include "nep/gps_time.h"

class RinexObsWriter {
public:
    static constexpr int kHeaderLineBytes = 82;
    // An epoch position feeds APPROX POSITION XYZ only below this quality figure.
    static constexpr double kPositionQualityLimit = 2000.0;
    // Carrier phases are written less whole multiples of this many cycles.
    static constexpr double kPhaseOffsetStep = 1e9;

    // Systems-seen bits.
    static constexpr int kSeenGps = 1;
    static constexpr int kSeenGlonass = 2;
    static constexpr int kSeenSbas = 4;

    // created: where Create keeps its copy of the header (the owner's header
    // record, returned by its GetHeader); it must outlive the writer.
    explicit RinexObsWriter(ObsHeader* created);
    ~RinexObsWriter();
    RinexObsWriter(const RinexObsWriter&) = delete;
    RinexObsWriter& operator=(const RinexObsWriter&) = delete;

    // Creates path (failing when it exists) and writes the header.  0, or 15
    // (cannot create), 35 (negative time system; found before anything is
    // created) or 31 (a header line could not be written: the partial file is
    // removed).
    int Create(const std::string& path, const ObsHeader& header);
    // Appends one epoch, with event records for the site and antenna changes
    // that changes (may be null) announces.  0, 31 when a line could not be
    // written (the output is then dead: later calls write nothing), or -1 when
    // nothing is open or the epoch's time cannot be written.
    int WriteEpoch(const ObsEpoch& epoch, const ObsHeader* changes);
    // Patches the header when an epoch line was written, then closes.  0, or
    // 31 when a write failed at any time during the file.
    int Close();

    bool IsOpen() const { return out_.IsOpen(); }
    bool IsVersion2() const { return version2_; }
    int32_t BytesWritten() const { return bytesWritten_; }
    // Position of G, R, S, E in the header's per-system lists, -1 when absent.
    int SystemListIndex(int letterIndex) const;

private:
    bool WriteLine(const std::string& line);
    // Hands the buffered lines to the file; false (and the output dead) when
    // they could not be written.
    bool Flush();
    bool WriteHeaderLine(const std::string& content, int labelId);
    bool PatchLine(int lineNumber, const std::string& content, int labelId);

    bool WriteTypeLists(const ObsHeader& h);
    bool WriteSatelliteStatistics(const ObsHeader& h);
    bool WriteEvents(const ObsHeader& changes, const std::string& date);
    bool WriteObservations(const ObsEpoch& epoch, const int* writable, int count);

    // The per-system type list of a SatNumber, or -1.
    int ListOfSatellite(int sat) const;
    double AdjustCodeTime(int sat, double codeTime) const;
    void AppendPhaseField(std::string* out, int sat, int entry, const ObsValue& v);
    void AppendValueField(std::string* out, char letter, int sat, int entry, const ObsValue* v);

    ObsHeader* created_;
    BufferedFile out_;
    std::string path_;
    int32_t bytesWritten_ = 0;
    bool version2_ = true;
    bool firstEpochPending_ = true;
    bool kinematic_ = false;
    bool exactPosition_ = false;  // the header's position stands: no solved epoch replaces it
    bool failed_ = false;
    int lineCount_ = 0;
    int versionLine_ = 0;
    int approxLine_ = 0;
    int leapLine_ = 0;
    int firstObsLine_ = 0;
    int32_t timeSystem_ = 0;
    int32_t leapSeconds_ = 0;
    double approxPosition_[3] = {0, 0, 0};
    GpsTime firstEpoch_;
    GpsTime lastEpoch_;
    int32_t systemsSeen_ = 0;
    int32_t systemListIndex_[ObsHeader::kMaxSystems] = {-1, -1, -1, -1};
    // Whole 1e9-cycle offsets taken off each phase column of each satellite:
    // [SatNumber][list entry], a satellite's row made with its first phase
    // (a file sees few of the 97 and of the kMaxTypes columns).
    std::unique_ptr<double[]> phaseOffsets_[ObsHeader::kMaxSatNumber + 1];
};
