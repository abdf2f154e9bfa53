#pragma once

// The epoch source of the post-processing engines: the observation files of
// one or more receivers with their navigation, ionosphere/UTC and
// meteorological data, and the settings that decide which epochs and
// satellites an engine sees (elevation mask, decimation, minimum receivers
// per epoch, processing window, satellite exclusions).
//
// Receiver i of every operation is slots[i].  Records are kept when files
// are closed and reused in order by the next set of files; a record that
// takes a new file starts from a fresh signal choice and repair.

#include <cstdint>
#include <memory>
#include <vector>

#include "foundation/ephemeris_store.h"
#include "input/base_obs_interpolator.h"
#include "input/clock_jump_repair.h"
#include "nep/format_file.h"
#include "nep/gps_time.h"
#include "nep/obs_records.h"
#include "services/aux_data_server.h"
#include "services/sbas_corrector.h"

inline constexpr int kInputSatellites = 96;
inline constexpr int kInputGroups = 4;

// A satellite excluded at every epoch t with from <= t <= to.
struct ExclusionWindow {
    int32_t svIndex = 0;  // SatNumber - 1
    GpsTime from;
    GpsTime to;
};

struct ReceiverSlot {
    std::unique_ptr<FormatFile> file;
    bool delivered = false;
    ObsEpoch epoch{};
    bool readInSync = false;
    ClockJumpRepair clockRepair;
    uint8_t slipAccumulator[kInputSatellites][kInputGroups] = {};
    uint8_t slipCarry[kInputSatellites][kInputGroups] = {};
    bool satelliteSeen[kInputSatellites] = {};
    SbasCorrector sbas;
};

class ObsInputManager {
public:
    explicit ObsInputManager(int maxReceivers);
    ObsInputManager(const ObsInputManager&) = delete;
    ObsInputManager& operator=(const ObsInputManager&) = delete;

    // Index of the new receiver; -2 when the file is already open (also
    // through another spelling of its path), -1 when it is no raw file set
    // or Nerix container, or cannot be opened.
    int AddReceiverFile(const char* path, bool keepNavData);
    // The same for a file object the caller made and named (tests use it for
    // what no real file shows); the object is kept only on success.
    int AddReceiverObject(std::unique_ptr<FormatFile> file, bool keepNavData);

    void SetElevationMask(int deg);
    void SetDecimationInterval(double seconds);
    void SetMinReceiversPerEpoch(int n);
    bool LoadPreciseProducts(const char* path, int kind);
    bool LoadIonexFile(const char* folder);
    bool LoadSbasData(const char* folder, int geo);
    void SetStartTime(const GpsTime& t);
    void SetEndTime(const GpsTime& t);
    // Without times for the whole run; with one time from then on; with two
    // between them, both ends included.
    void ExcludeSatellite(int sat, const GpsTime* from, const GpsTime* to);
    void IncludeSatellite(int sat);
    void ClearSatelliteExclusions();
    // Whether satellite sat (1-96) is excluded at t.
    bool IsExcluded(int sat, const GpsTime& t) const;

    void CloseAll();
    void ResetTimes();
    void CloseFiles();
    // Every open receiver back to its first epoch, nothing delivered yet.
    void RewindAll();

    int GetProgressPercent();
    double GetCommonInterval();

    bool useL2 = true;
    bool preferL2P = true;
    bool preferL1P = false;
    int32_t sessionL1Group = 0;
    int32_t sessionL2Group = 2;
    int32_t elevationMaskDeg = 10;
    double decimationInterval = 0.0;
    int32_t receiverCount = 0;
    int32_t minReceiversPerEpoch = 1;
    bool epochAvailable = false;
    EphemerisStore ephemeris;
    AuxDataServer services;
    bool applySbasCorrections = false;
    GpsTime windowStart, windowEnd;
    GpsTime currentTime;
    GpsTime earliestFirstEpoch, latestFirstEpoch;
    bool excluded[kInputSatellites] = {};
    bool hasExclusionWindows[kInputSatellites] = {};
    std::vector<ExclusionWindow> exclusionWindows;
    BaseObsInterpolator baseHistory;
    int32_t baseL1Group = 0;
    int32_t baseL2Group = 2;
    int32_t baseFrequencyCount = 1;
    ObsEpoch interpolatedBase{};
    bool baseInterpolated = false;
    bool twoReceiverSync = false;
    bool baseRatesDiffer = false;
    bool forward = false;
    bool keepFilesClosed = false;
    bool allowBaseInterpolation = true;
    GpsTime dataStart, dataEnd;
    std::vector<ReceiverSlot> slots;

private:
    bool IsOpenPath(const char* path);
    // The window when both ends are valid, else the earliest first epoch.
    void LoadTimes(GpsTime*& start, GpsTime*& end);
};
