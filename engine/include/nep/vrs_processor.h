#pragma once

// The VRS network job: reference stations ("bases", raw observation files of
// known position) and one virtual station, run in two passes through the
// network core; the second pass writes the virtual station's raw file set,
// the first its ephemeris file.  A host makes it with NepCreateVrsProcessor
// (or NepCreateObject(NEP_VRS_NETWORK)), sets it up, runs Process on a
// thread of its own (VrsProcThreadProc) and deletes it with
// NepDeleteObject(NEP_VRS_NETWORK, ...).  During a run another thread may
// only call GetProgress and Abort.  The operations are declared in the
// interface's order.

#include <cstdint>

#include "nep/antenna_info.h"
#include "nep/gps_time.h"
#include "nep/nep_object.h"
#include "nep/progress_callback.h"

// Station information as the host stores it; the job reads only the
// antenna height of a base's block.
struct SiteInfo {
    std::uint8_t header[24] = {};
    double dAntHeight = 0.0;  // m
};
static_assert(sizeof(SiteInfo) == 32);

class NEP_API VrsProcessor : public NepObject {
public:
    enum Result {
        kSuccess = 0,
        kAborted = 1,
        kNoVirtualStation = 2,
        kNoValidPosition = 3,
        kOutputExists = 4,
        kHeaderWriteFailed = 5,    // also a master set or network file that failed
        kEphemerisFileFailed = 6,
        kCoreMissing = 7,
        kParameterBlockZero = 8,
        kNoBaseTakesPart = 9,
        kNoIonUtc = 10,            // the services hold no ionosphere/UTC record
        kOptionFile = 11,          // vrs.ini or flt.ini cannot be used: GetOptionProblem says why
    };
    static constexpr int kParameterBlockSize = 74;

    // Null times are unset.  The number of bases, -1 for a null path.
    virtual int AddBase(const char* path, const GpsTime* start, const GpsTime* end) = 0;
    virtual void SetBaseSiteInfo(int index, const SiteInfo* info) = 0;
    virtual void SetBaseAntenna(int index, const StationAntennaInfo* antenna, int type) = 0;
    // ECEF metres; a base takes part only when aux1 and aux2 are both 0.
    virtual void SetBasePosition(int index, double x, double y, double z, double aux1, double aux2) = 0;
    // 1, or -1 for a null path or when a virtual station is registered.
    virtual int AddVirtualStation(const char* obsPath, const GpsTime* start, const GpsTime* end) = 0;
    virtual void SetVirtualSiteInfo(int index, const SiteInfo* info) = 0;
    virtual void SetVirtualAntenna(int index, const StationAntennaInfo* antenna, int type, const char* name) = 0;
    virtual void SetVirtualPosition(int index, double x, double y, double z) = 0;
    // kParameterBlockSize bytes; the run refuses a block whose first eight
    // 32-bit floats are all zero.
    virtual void SetParameterBlock(const void* block) = 0;
    virtual void SetSatelliteAntenna(int satellite, const SatAntennaInfo* antenna, int type) = 0;
    virtual void SetProductPath(const char* path, int type) = 0;
    virtual void ExcludeSatellite(int satellite, const GpsTime* from, const GpsTime* to) = 0;
    virtual void ClearSatelliteExclusions() = 0;
    virtual void NoOp14(int) = 0;
    virtual void NoOp15(int) = 0;
    // One of Result.
    virtual int Process() = 0;
    virtual int GetProgress() = 0;
    // Called on the run's thread with context and the percentage; a non-zero
    // reply stops the run after the current epoch.  Set it before a run.
    virtual void SetNotifyWindow(NepProgressCallback notify, void* context) = 0;
    virtual void Abort() = 0;
    // Both paths set: the run also writes the master station's raw set and
    // the network message file.
    virtual void SetMasterOutputPath(const char* path) = 0;
    virtual void SetNetworkFilePath(const char* path) = 0;
    // An ION file of broadcast ionosphere and UTC parameters.
    virtual void LoadServicesFile(const char* path) = 0;
    virtual void ReadOptionFiles(const char* vrsIni, const char* fltIni) = 0;
    // Why the option files last read (when the job was made, or by
    // ReadOptionFiles) cannot be used, naming the file, the key, the value and
    // its range; empty when they can.  Process refuses to run (kOptionFile)
    // while it is not empty.  Valid until the next ReadOptionFiles.
    virtual const char* GetOptionProblem() = 0;
};

// The job interface of a factory object, or null for another kind.
inline VrsProcessor* AsVrsProcessor(void* object) { return NepObjectAs<VrsProcessor>(object); }

// The job, reading vrs.ini and flt.ini from iniFolder and writing the core's
// files into workFolder, with the folder rules of NepCreateDGPSProcessor.
// Null when memory runs out.
NEP_API void* NepCreateVrsProcessor(const char* iniFolder, const char* workFolder);

// The order in which a run lists bases at the given positions (count of
// them, ECEF metres, X Y Z each) for a virtual station at vrs: order[k] is
// the position index of the run's base record k.  Nearest to vrs first.
// With every base taking part, k is the site id of the epochs it is master
// of (the network core counts only the bases taking part).
NEP_API void NepVrsBaseOrder(const double (*bases)[3], int count, const double vrs[3], int* order);

// The distance and the ellipsoidal (WGS 84) height difference, both in km
// and not negative, between a virtual station and its master (ECEF metres).
NEP_API void NepVrsMasterOffsetKm(const double vrs[3], const double master[3], double* distKm, double* dheightKm);

// Of the satellite entries of the correction-difference messages (1017) in
// a network message file, the ones whose ambiguities are fixed at both
// bases, and all of them; false when the file cannot be read to its end.
NEP_API bool NepVrsNetworkFixCount(const char* nfile, long* fixed, long* entries);
