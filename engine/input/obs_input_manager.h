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
#include "nep/session_stats.h"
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

static_assert(sizeof(SessionStats::satList) / sizeof(int32_t) == kInputSatellites);

struct ReceiverSlot {
    std::unique_ptr<FormatFile> file;
    bool delivered = false;
    ObsEpoch epoch{};
    bool readInSync = false;
    ClockJumpRepair clockRepair;
    uint8_t slipAccumulator[kInputSatellites][kInputGroups] = {};
    uint8_t slipCarry[kInputSatellites][kInputGroups] = {};
    SessionStats sessionStats;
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

    // A pass: the start positions every receiver at the window's first (last)
    // epoch and delivers it; each next-epoch call delivers one more.  The
    // outcome is epochAvailable; after a delivery currentTime is the epoch's
    // time and the receivers whose delivered is set hold it.  A next-epoch
    // call in the other direction turns every file round first.
    void StartForward();
    void StartBackward();
    void NextEpochForward();
    void NextEpochBackward();

    // OR of the flags of the receiver's current epoch into its accumulator.
    void AccumulateSlipFlags(int receiver);
    // The receiver's delivered epoch (for receiver 0 the interpolated one when
    // the base was interpolated), screened, with satellite positions and
    // clocks at transmission time, skipped epochs' loss-of-lock flags and
    // repaired clock jumps; dropped satellites stay as empty records.  False
    // when the receiver has no delivered epoch.
    bool GetReceiverEpoch(int receiver, ObsEpoch* out, int mode);
    // The session engine's variant: the receiver's own epoch in place, no
    // mask or exclusions, counted into its sessionStats.
    void PrepareSessionEpoch(int receiver);
    // The session's L2 group gives way to the other one when an opened file
    // records no phase of it and every opened file records the other: a
    // P-code-only or a civil-only receiver stays dual-frequency whichever the
    // preference.  True when the group changed.
    bool FitL2GroupToFiles();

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
    bool SyncBaseRover();
    bool SyncAllReceivers();
    void PrimeBaseHistory();
    void FillBaseHistory();
    bool InterpolateBaseAt(const GpsTime& t, int receiver);
    // Reads the file's current epoch into the receiver's record as a base
    // epoch of the history, screened by repair.
    void TakeBaseEpoch(int receiver, ClockJumpRepair& repair);
    bool HistoryHolds(const GpsTime& t) const;
    void SetHistoryGroups(int receiver);
    // Elevation and azimuth of the interpolated satellites from the
    // receiver's nearby real epoch, for the elevation mask.
    void CopyDirectionsToInterpolated(int receiver);
    bool PassesDecimation(const GpsTime& t) const;
    bool HasEpoch(int receiver);
    void ReadInSync(int receiver);
    bool EndOfData();
    // Transmission time, position, clock and SBAS corrections of one
    // satellite record of an epoch.
    enum class SatResult { kKept, kNoCode, kNoPosition };
    SatResult CompleteSatellite(const GpsTime& epochTime, int codeGroup, SatObs& so, int mode);
    void MergeSlipFlags(ReceiverSlot& slot, SatObs& so);
    // Elevation and azimuth of the kept satellites that have none, seen from
    // where the epoch's code puts the receiver, and the mask on them;
    // without such a place they are dropped.
    void CompleteDirections(ObsEpoch& ep, int codeGroup);

    bool IsOpenPath(const char* path);
    // The window when both ends are valid, else the earliest first epoch.
    void LoadTimes(GpsTime*& start, GpsTime*& end);
};
