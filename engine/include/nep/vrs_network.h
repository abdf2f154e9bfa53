#pragma once

// The VRS network job as hosts see it.  A host makes the job
// (NepCreateObject(NEP_VRS_NETWORK) or NepCreateVrsProcessor), registers up
// to sixteen reference stations of known position and one virtual station,
// runs Process on a thread of its own (for example through
// VrsProcThreadProc) and deletes the job with NepDeleteObject.  During a run
// another thread may only call GetProgress and Abort.  The twenty operations
// are declared in the interface's order; the output paths, the ION file and
// the option files follow them.

#include <cstdint>

#include "nep/antenna_info.h"
#include "nep/export.h"
#include "nep/gps_time.h"
#include "nep/nep_object.h"
#include "nep/progress_callback.h"

// Station information as the host stores it; the job reads only the
// antenna height of a base.
struct SiteInfo {
    std::uint8_t header[24] = {};
    double dAntHeight = 0.0;  // m
};
static_assert(sizeof(SiteInfo) == 32);

class NEP_API VrsNetwork : public NepObject {
public:
    // Times may be null (no limit).  The new number of bases; -1 for a null path.
    virtual int32_t AddBase(const char* path, const GpsTime* start, const GpsTime* end) = 0;
    virtual void SetBaseSiteInfo(int index, const SiteInfo* info) = 0;
    virtual void SetBaseAntenna(int index, const StationAntennaInfo* antenna, int32_t type) = 0;
    // ECEF metres; a base takes part only when aux1 and aux2 are both 0.
    virtual void SetBasePosition(int index, double x, double y, double z, double aux1, double aux2) = 0;
    // The raw-set B-file to write; 1, or -1 for a null path or a second station.
    virtual int32_t AddVirtualStation(const char* path, const GpsTime* start, const GpsTime* end) = 0;
    virtual void SetVirtualSiteInfo(int index, const SiteInfo* info) = 0;
    virtual void SetVirtualAntenna(int index, const StationAntennaInfo* antenna, int32_t type,
                                   const char* name) = 0;
    virtual void SetVirtualPosition(int index, double x, double y, double z) = 0;
    // 74 bytes; a run refuses a block whose first eight floats are all 0.
    virtual void SetParameterBlock(const void* block) = 0;
    virtual int SetSatelliteAntenna(int sat, const SatAntennaInfo* antenna, int32_t type) = 0;
    virtual void SetProductPath(const char* path, int32_t type) = 0;
    virtual void ExcludeSatellite(int sat, const GpsTime* from, const GpsTime* to) = 0;
    virtual void ClearSatelliteExclusions() = 0;
    virtual void NoOp14(int32_t) = 0;
    virtual void NoOp15(int32_t) = 0;
    // The run; 0 when complete, else the code of what stopped it.
    virtual int32_t Process() = 0;
    virtual int32_t GetProgress() = 0;
    // Called on the run's thread with context and the percentage; a non-zero
    // reply stops the run after the current epoch.
    virtual void SetNotifyWindow(NepProgressCallback notify, void* context) = 0;
    virtual void Abort() = 0;

    // Both or neither: the master set and the network-message file.
    virtual void SetMasterOutputPath(const char* path) = 0;
    virtual void SetNetworkFilePath(const char* path) = 0;
    // An ION file of broadcast ionosphere and UTC parameters.
    virtual void LoadServicesFile(const char* path) = 0;
    virtual void ReadOptionFiles(const char* vrsIni, const char* fltIni) = 0;
};

// The job interface of a factory object, or null for another kind.
inline VrsNetwork* AsVrsNetwork(void* object) { return NepObjectAs<VrsNetwork>(object); }

// A job that reads vrs.ini and flt.ini from iniFolder (null: the "ini"
// folder beside the library, else its parent's) and writes its work files
// into workFolder (null: the current folder at this call).  Delete it with
// NepDeleteObject(NEP_VRS_NETWORK, ...).  Null when memory runs out.
NEP_API void* NepCreateVrsProcessor(const char* iniFolder, const char* workFolder);
