#pragma once

// The engines on one interface as hosts see them: the DGPS/RTK baseline
// engine and the precise-point-positioning engine.  A host makes an engine
// (NepCreateObject(NEP_DGPS_PROCESSOR), NepCreateDGPSProcessor or
// NepCreatePPPProcessor), sets it up
// through these operations, runs Process on a thread of its own (for example
// through DGPSProcessThreadProc), reads the solutions and deletes it with
// NepDeleteObject.  During a run another thread may only call Abort and
// GetProgress.  The operations are declared in the interface's order.

#include <cstddef>
#include <cstdint>

#include "nep/antenna_info.h"
#include "nep/export.h"
#include "nep/gps_time.h"
#include "nep/nep_object.h"
#include "nep/product_event.h"
#include "nep/progress_callback.h"
#include "nep/time_tagged_record.h"

// A satellite left out of the processing between two times.
struct SatelliteSpan {
    int32_t startWeek;
    double startSeconds;
    int32_t endWeek;
    double endSeconds;
    int32_t sv;  // 1-32 GPS, 33-64 GLONASS, 65-96 SBAS
};
static_assert(sizeof(SatelliteSpan) == 40);
static_assert(offsetof(SatelliteSpan, sv) == 32);

// One final solution as the engine hands it out; the binary layout is shared
// with host programs.
struct SolutionRecord {
    int32_t week;
    double secondsOfWeek;
    uint8_t standAlonePresent;
    double standAlone[3];         // ECEF m
    double standAloneSigma[3];    // m
    double roverMark[3];          // ECEF m
    double baseline[3];           // base mark to rover mark, ECEF m
    double baselineSigma[3];      // m
    double correlationXY;
    double correlationYZ;
    double correlationXZ;
    int32_t satellites;           // most satellites of one measurement update
    double quality;
    uint8_t hostBytes[8];         // left as the host's buffer held them
    uint8_t fixed;
    int32_t status;
    int32_t averagedEpochs;       // 0 for a single epoch
    double averagedSpan;          // s from the first averaged epoch
};
static_assert(sizeof(SolutionRecord) == 216);
static_assert(offsetof(SolutionRecord, secondsOfWeek) == 8);
static_assert(offsetof(SolutionRecord, standAlonePresent) == 16);
static_assert(offsetof(SolutionRecord, standAlone) == 24);
static_assert(offsetof(SolutionRecord, standAloneSigma) == 48);
static_assert(offsetof(SolutionRecord, roverMark) == 72);
static_assert(offsetof(SolutionRecord, baseline) == 96);
static_assert(offsetof(SolutionRecord, baselineSigma) == 120);
static_assert(offsetof(SolutionRecord, correlationXY) == 144);
static_assert(offsetof(SolutionRecord, correlationXZ) == 160);
static_assert(offsetof(SolutionRecord, satellites) == 168);
static_assert(offsetof(SolutionRecord, quality) == 176);
static_assert(offsetof(SolutionRecord, hostBytes) == 184);
static_assert(offsetof(SolutionRecord, fixed) == 192);
static_assert(offsetof(SolutionRecord, status) == 196);
static_assert(offsetof(SolutionRecord, averagedEpochs) == 200);
static_assert(offsetof(SolutionRecord, averagedSpan) == 208);

// Why the last Process gave no complete run.  Process returns 0 for the two
// file causes; a stopped run, and one without navigation data or without
// epochs (its passes find nothing to solve), returns 1.
enum class RunCause : int32_t {
    kNone = 0,          // the passes ran over the data
    kReceiverFile = 1,  // the base or rover file could not be opened; file: its path
    kPassFile = 2,      // a file of the run could not be written or read back; file: its name
    kAborted = 3,       // Abort, or a non-zero reply of the progress callback
    kNoNavigation = 4,  // no ephemerides in either receiver file and no precise products
    kNoEpochs = 5,      // no epoch of both receivers lies in the time window
    // An option file of the ini folder cannot be read, or a value of it cannot
    // be read or lies outside its range; file: what is wrong, naming the
    // file, the option, its value and its range.
    kOptionFile = 6,
};

// Satellite numbers of the interface: 1-32 GPS, 33-64 GLONASS, 65-96 SBAS.
class NEP_API GPSProcessor : public NepObject {
public:
    // receiver 0: the base file; any other value: the rover file.
    virtual void SetInputFile(int receiver, const char* path) = 0;
    virtual void SetPreciseProductType(int type) = 0;
    // Folder of precise products and IONEX data.
    virtual void SetProductPath(const char* path) = 0;
    // receiver 0: a base occupation; 1: a rover occupation; others: ignored.
    virtual void AddOccupation(int receiver, const TimeTaggedRecord* occupation) = 0;
    virtual void Reserved5(int, int) = 0;
    virtual void SetReceiverAntenna(int receiver, const StationAntennaInfo* info, int type) = 0;
    virtual void SetSatelliteAntenna(int prn, const SatAntennaInfo* info, int type) = 0;
    // Base ECEF coordinates, m.
    virtual void SetBaseCoord(double x, double y, double z) = 0;
    // Index of the site record with this key, made when there is none.
    virtual int AddSite(int key, double x, double y, double z) = 0;
    virtual void SetSiteCoord(int flags, int key, double x, double y, double z, double sx, double sy,
                              double sz) = 0;
    virtual void SetSiteParam(int key, double distance, double height) = 0;
    virtual void AddTimeMark(GpsTime t) = 0;
    virtual void Reserved13(int) = 0;
    // Degrees; the whole degrees are kept.
    virtual void SetElevationMask(double degrees) = 0;
    virtual void SetStartTime(int week, double secondsOfWeek) = 0;
    virtual void SetEndTime(int week, double secondsOfWeek) = 0;
    virtual void SetUseL2(bool use) = 0;
    virtual void EnableSatellite(int sv, bool enable) = 0;
    virtual void Reserved19(int, int) = 0;
    virtual void AddSatelliteSpan(const SatelliteSpan* span) = 0;
    // system 0 GPS, 1 GLONASS, 3 SBAS; other values change nothing.
    virtual void EnableSystem(int system, bool enable) = 0;
    virtual void SetMode(bool mode2) = 0;
    // 1 after the passes, 0 when the run could not start or a file of it
    // failed (GetRunCause says which).
    virtual int Process() = 0;
    virtual void Abort() = 0;
    virtual int Terminate() = 0;
    virtual int GetProgress() = 0;
    virtual bool GetNextSolution(SolutionRecord* out) = 0;
    virtual bool GetFirstProductStatus(ProductEvent* out) = 0;
    virtual bool GetNextProductStatus(ProductEvent* out) = 0;
    // Called on the run's thread with context and the percentage; a non-zero
    // reply stops the run after the current epoch.
    virtual void SetNotifyWindow(NepProgressCallback notify, void* context) = 0;
    // The cause of the last Process, read once it has returned (kNone
    // before the first); file, when not null, gets the file it concerns or
    // "", valid until the next Process or the engine's deletion.  The first
    // cause met in a run counts.
    virtual RunCause GetRunCause(const char** file) = 0;
};

// The engine interface of a factory object, or null for another kind.
inline GPSProcessor* AsGPSProcessor(void* object) { return NepObjectAs<GPSProcessor>(object); }

// An engine that reads its option files and tables from iniFolder (null: the
// "ini" folder beside the library, else its parent's) and writes every file
// of its runs into workFolder (null: the current folder at this call).  The
// engine never changes the process's current folder.  Delete it with
// NepDeleteObject(NEP_DGPS_PROCESSOR, ...).  Null when memory runs out.
NEP_API void* NepCreateDGPSProcessor(const char* iniFolder, const char* workFolder);

// The precise-point-positioning engine: one receiver, set with
// SetInputFile(1, ...), with the folder rules of NepCreateDGPSProcessor.  Its
// Process prepares the run (option files, the rover, precise products,
// ionosphere maps and SBAS data, whose problems GetFirstProductStatus and
// GetNextProductStatus report) and returns 0 when the rover is no raw set
// or container that opens.  Receiver 0, the site operations, SetBaseCoord
// and SetMode change nothing; AddSite returns -1.  Delete it with
// NepDeleteObject(NEP_DGPS_PROCESSOR, ...).  Null when memory runs out.
NEP_API void* NepCreatePPPProcessor(const char* iniFolder, const char* workFolder);

// The folder of the files of the engine's run (its pass files among them):
// a folder of the run's own inside the work folder, made when the run opens
// its first file.  Its files stay there until Terminate or the engine's
// deletion, which removes the scratch files and moves the others into the
// work folder.  A file whose name the work folder holds already (an input,
// a user's file, an earlier run's output) is never replaced: it stays in the
// run's folder, which is then kept and still named here until the next run,
// and the run names it on the error stream.  False for an object of another
// kind, before a run, or when the path does not fit whole in size bytes.
NEP_API bool NepGetRunFolder(void* engine, char* folder, int size);

// Calls Process of the engine and returns the low byte of its result.
NEP_API unsigned DGPSProcessThreadProc(void* object);
