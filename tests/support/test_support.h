#pragma once

// Helpers shared by the tests: a scratch folder (scratch_dir.h), whole-file
// reading, a few-line reader of RINEX 2 GPS navigation records (independent
// of the engine's readers) and running an outside program.

#include <sys/resource.h>

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <set>
#include <string>
#include <vector>

#include "foundation/diagnostics.h"
#include "foundation/ephemeris_records.h"
#include "foundation/xyz.h"
#include "nep/gps_time.h"
#include "nep/obs_records.h"
#include "support/scratch_dir.h"

namespace testsupport {

// printf into a string (lines of at most 511 characters).
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));

// While it lives, files this process writes cannot grow past `bytes`: a write
// beyond fails with EFBIG (SIGXFSZ is ignored instead of ending the process).
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes);
    ~FileSizeLimit();
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit old_{};
    void (*oldHandler_)(int) = nullptr;
};

// Collects the diagnostic texts sent to the error stream while it lives.
struct DiagCapture {
    DiagCapture();
    ~DiagCapture();
    DiagCapture(const DiagCapture&) = delete;
    DiagCapture& operator=(const DiagCapture&) = delete;
    DiagnosticSink previous;
    std::vector<std::string> texts;
};

std::string DataFile(const std::string& name);
std::string ReadWhole(const std::string& path);

// The names in a work folder, those of a run's own folder in it among them.
std::set<std::string> WorkFolderFiles(const std::string& folder);
// The comma-separated fields of a line; a trailing comma ends an empty field.
std::vector<std::string> SplitCsv(const std::string& line);
// A file's bytes; empty when it cannot be read.
std::vector<uint8_t> ReadBytes(const std::string& path);
// A field of a stored record, read at its byte offset (host order, as the
// engine writes it).
template <class T>
T FieldAt(const std::vector<uint8_t>& bytes, std::size_t offset)
{
    T v{};
    std::memcpy(&v, bytes.data() + offset, sizeof v);
    return v;
}
std::vector<std::string> ReadLines(const std::string& path);
// Lines of a text split at LF only (a CR stays part of its line); an
// unterminated last line counts when not empty.
std::vector<std::string> SplitLines(const std::string& text);
bool Exists(const std::string& path);

// GPS time of a calendar date read as GPS time (no leap seconds), from a
// day count written here rather than the engine's calendar.
GpsTime DateAsGps(int year, int month, int day, int hour, int minute, double second);

// One GPS type list of three-character types ("C1C", "L2P") in the header,
// flagged as set.
void SetGpsTypes(ObsHeader& h, std::initializer_list<const char*> types);

// The GPS records of a RINEX 2 navigation file, as the store takes them.
std::vector<EphemerisRecord> ReadGpsNav(const std::string& path);

// The GPS record a receiver holds at T: the latest transmitted by then within
// two hours of its toe (at the start of a file, where the previous day's
// records are missing, the first one transmitted).  Null when none.
const EphemerisRecord* CurrentGpsRecord(const std::vector<EphemerisRecord>& records, int sat, const GpsTime& T);

// GLONASS records as the RINEX conversion forms them: times of day in Moscow
// time, the record time on the GPS week without leap seconds.
std::vector<EphemerisRecord> ReadGloNav(const std::string& path);

// Positions (m) and clocks (s) of an SP3 file's GPS and GLONASS satellites.
struct Sp3Sample {
    GpsTime t;
    int sat;       // engine number
    Xyz position;  // m
    double clock;  // s; NaN when missing
};
std::vector<Sp3Sample> ReadSp3(const std::string& path);

// Runs a program with arguments (no shell); its exit status, or -1.  Standard
// output goes to outPath and standard error to errPath when they are not
// empty (else nowhere); the program runs in workDir when it is not empty.
int RunProgram(const std::vector<std::string>& argv, const std::string& outPath = "",
               const std::string& errPath = "", const std::string& workDir = "");
bool HaveProgram(const std::string& path);

} // namespace testsupport
