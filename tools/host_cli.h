#pragma once

// What the engine hosts (neprtk, nepppp, nepsession) share: the options every
// host takes, with one wording and one set of checks, the checks of a receiver file
// before a run, and the run frame (standard output kept for the results,
// Ctrl-C, progress on stderr, the run on a thread of its own).  Messages start
// with the program's name, which each call is given.

#include <cstdio>
#include <string>
#include <vector>

#include "host_inputs.h"
#include "host_text.h"
#include "nep/gps_time.h"
#include "nep/raw_set_placement.h"

class GPSProcessor;
class DGPSPreProcessor;
class VrsProcessor;

// The options every host takes.
struct HostOptions {
    bool maskGiven = false;
    double mask = 0.0;
    bool startGiven = false, endGiven = false;
    int startWeek = 0, endWeek = 0;
    double startTow = 0.0, endTow = 0.0;
    bool kinematic = false;
    std::string iniDir, workDir;
    bool csv = false;
};

// Whole text as a finite number.
bool HostReadNumber(const std::string& text, double* out);

// Empty when `folder`, given to `option`, is a folder; else why it is not.
std::string HostFolderProblem(const std::string& option, const std::string& folder);

// Prints "NAME: message" and a line pointing at NAME --help on stderr; 2.
// The usage text is left to --help.
int HostUsageError(const char* name, const std::string& usage, const std::string& message);
// Prints "NAME: message" on stderr; 1.
int HostRefuse(const char* name, const std::string& message);
void HostWarn(const char* name, const std::string& message);

enum class HostOptionRead { kNotCommon, kTaken, kHelp, kUsageError };

// Reads argv[*i] when it is an option every host takes, moving *i past its
// values; on kUsageError the message has been printed.
HostOptionRead ReadHostOption(const char* name, const std::string& usage, int argc, char** argv, int* i,
                              HostOptions* o);

// 0, or the usage error of a --start later than --end.
int CheckHostWindow(const char* name, const std::string& usage, const HostOptions& o);

std::string HostGpsTimeText(const GpsTime& t);
std::string HostSpanText(const std::vector<GpsTime>& epochs);
// "from T1 to T2", either part left out when its option is not given.
std::string HostWindowText(const HostOptions& o);
bool InHostWindow(const HostOptions& o, const GpsTime& t);

// "X Y Z", metres to the millimetre.
std::string HostXyzText(const double xyz[3]);

// The span every set of epochs observes (each in time order, none empty);
// false when they share no time.
bool HostCommonSpan(const std::vector<const std::vector<GpsTime>*>& sets, GpsTime* from, GpsTime* to);

// A base position far from where the base data put themselves gives results
// that look right and are wrong.
inline constexpr double kHostBaseTolerance = 100.0;  // m

// How far a given base may lie from the base data's own position, whose
// positions lie `scatter` m from it as a rule: a few times that scatter, so
// that a base position wrong by kHostBaseTolerance is refused even when the
// data's own position is itself off by tens of metres (code positions from
// broadcast orbits with an ionosphere and troposphere the receiver did not
// model); never below the steady offset that such an atmosphere puts into
// every position (a scatter of centimetres says nothing of it), never above
// kHostBaseTolerance.
double HostBaseTolerance(double scatter);

// Where the base data put themselves: the median of the positions its epochs
// stored, else, with `placed` (the base placed from its own codes), the median
// of those solutions; false when neither places it.  `how` says which;
// *scatter receives how far those positions lie from it as a rule (m).
bool HostBaseOwnPosition(const RawSetSurvey& base, const RawSetPlacement* placed, double own[3], std::string* how,
                         double* scatter);

// 0 when `given` (`what`: "the base position", or one naming the base; from
// `source`) lies within HostBaseTolerance of the base data's own position
// (HostBaseOwnPosition), or when forced, after a warning; else 1 after
// refusing.  A base that nothing places is warned about and passes.
int CheckHostBasePosition(const char* name, const std::string& what, const double given[3],
                          const std::string& source, const RawSetSurvey& base, bool force,
                          const RawSetPlacement* placed = nullptr);

// 0 unless the receiver file of `role` is there and cannot be read as a
// file (HostInputFileProblem); then 1 after saying why.  Called before
// anything opens the file.
int CheckHostInputFile(const char* name, const std::string& role, const std::string& path);

// 0 when the receiver file of `role` can be used; else 1 after saying why.
// With the other receiver's file, one read only in part is judged by what it
// covers of the span the two share: under half is refused.  Values taken as
// missing, and a file read only in part, are named with a warning, once for
// the file.
int CheckRawSetRead(const char* name, const std::string& role, const std::string& path, const RawSetSurvey& s,
                    const std::string& otherRole = "", const RawSetSurvey* other = nullptr);
// The warning of CheckRawSetRead for values taken as missing, alone.
void HostWarnUnmeasurable(const char* name, const std::string& role, const std::string& path, const RawSetSurvey& s);
// The warning of a set that opened and was read only in part; nothing else.
void WarnRawSetReadInPart(const char* name, const std::string& role, const std::string& path, const RawSetSurvey& s);

// Prints the usage text on stdout, for --help; 0, or 1 when it could not be
// written.
int HostPrintUsage(const char* name, const std::string& usage);

// A folder for an engine factory: null, the engine's default, when empty.
const char* HostFolderArgument(const std::string& folder);

// The engine interface of a new engine object, or null after saying that
// the engine (named for the message) is not available; the object is then
// deleted.
GPSProcessor* HostEngineOf(const char* name, const char* engine, void* object);

// Points standard output at stderr, so that whatever the library prints goes
// there, and returns the stream that reaches the original standard output.
std::FILE* KeepStdoutForResults();
// Flushes and closes the results' stream; false when that failed.
bool CloseResults(std::FILE* out);
// From here the library's own messages reach stderr line by line with the
// program's name before each, as the program's own lines have it.
void PrefixEngineMessages(const char* name);

// From here a Ctrl-C stops the run and still lets the engine remove its
// scratch files; a second one ends the program at once.
void CatchInterrupt();
bool Interrupted();

// Runs Process of the engine on a thread of its own while this one watches
// for Ctrl-C, with progress on stderr when it is a terminal.  The low byte of
// Process, and whether the run was stopped.
unsigned RunHostEngine(const char* name, void* object, GPSProcessor& engine, bool* stopped);
// The same for the session engine, whose Process reports no result: the low
// byte of the thread procedure's.
unsigned RunHostSession(const char* name, void* object, DGPSPreProcessor& job, bool* stopped);
// The same for the VRS network job: the code of its run.
unsigned RunHostVrs(const char* name, void* object, VrsProcessor& job, bool* stopped);
