#pragma once

// Receiver clock jumps and base phase screening.
//
// Many receivers hold their clock within a millisecond of GPS time by letting
// it jump by whole milliseconds.  The codes jump with the clock; on some
// receivers the carrier phases do not.  ClockJumpRepair follows one
// receiver's epochs, estimates the common jump from the changes of the GPS
// codes and code-minus-carrier values, and in normal mode shifts the phases so
// that they stay consistent with the code across the jumps.  In base-history
// mode it only counts the jumps (the base history removes them itself) and
// screens every satellite's L1 phase with fourth time differences to mark
// cycle slips.
//
// Numbering: SatNumber 1-32 GPS, 33-64 GLONASS, 65-96 SBAS; per-satellite
// arrays are indexed by SatNumber - 1.  Anything outside 1-96 is passed over.

#include <cstdint>

#include "nep/gps_time.h"

struct ObsEpoch;
struct ObsValue;
class EphemerisStore;

inline constexpr int kRepairSatellites = 96;
inline constexpr int kRepairGpsSatellites = 32;
// Largest clock jump considered, whole milliseconds.
inline constexpr int kMaxClockJumpMs = 20;

// satFlags columns.
inline constexpr int kFlagL1Code = 0;    // the L1 code change disagrees with the common jump
inline constexpr int kFlagL1Phase = 1;   // L1 phase break
inline constexpr int kFlagL2Code = 2;    // kept for the layout; never set
inline constexpr int kFlagL2Phase = 3;   // L2 phase break

// Flag bits the screening sets on observations.
inline constexpr uint8_t kScreenLossOfLock = 0x80;
inline constexpr uint8_t kScreenSuspect = 0x20;

// Screening state of one satellite's L1 phase.  d1..d4 are time-divided
// differences; between epochs each slot holds the previous value of the one
// below it (d1 the previous phase).
struct SatScreenRecord {
    double phase = 0.0;  // cycles, last epoch
    double d1 = 0.0, d2 = 0.0, d3 = 0.0, d4 = 0.0;
    double cmc = 0.0;    // m, last code minus carrier
};

// The common whole-millisecond jump of a set of range changes (metres): the
// k of more than count/2 values (count includes the values not counted) when
// the changes fall in fewer than three whole-millisecond bins; 0 otherwise.
// Changes near 0 ms, beyond kMaxClockJumpMs or not finite are not counted.
int EstimateClockJumpMs(const double* values, int count);

// Cycles of one millisecond of the carrier: frequency 0 = L1, 1 = L2, of
// satellite satIndex (SatNumber - 1); GLONASS from the store's channel.
double CarrierCyclesPerMs(int frequency, int satIndex, EphemerisStore& eph);

// Reduces a phase change to within half a millisecond of carrier (the signs
// of whole-millisecond phase jumps); |cycles| at or above 10000 ms of carrier
// and non-finite values are left alone.
void ReducePhaseToHalfMs(double* cycles, int frequency, int satIndex, EphemerisStore& eph);

// 0.99 quantile of the chi-square distribution, four decimals truncated, for
// 1..19 degrees of freedom (clamped to that range).
double ChiSquare99(int degreesOfFreedom);

class ClockJumpRepair {
public:
    ClockJumpRepair();

    // Back to a first epoch: totals, flags, screening state and mode
    // switches; the signal choice and the accumulated repair stay.
    void Reset();
    void SetLooseThresholds();
    // Base-history mode: Reset, then track jumps and screen phases with the
    // loose thresholds, marking observations, without repairing phases.
    void EnterBaseHistoryMode();

    // Detects one epoch's jumps and, in normal mode, repairs its phases in
    // place; in base-history mode screens them.
    void Apply(ObsEpoch& ep, EphemerisStore& eph);
    // Common jump of the L1 codes of the GPS satellites, ms.
    int DetectCodeJump(const ObsEpoch& ep);
    // Common jump of the L1 code minus carrier of the GPS satellites, ms.
    int DetectPhaseJump(const ObsEpoch& ep);
    // Fourth-difference screening of the L1 phases (only while tracking).
    void ScreenPhases(ObsEpoch& ep, EphemerisStore& eph);

    // Accumulated repair in metres of range (whole milliseconds).
    double RangeOffset() const;

    // Whole milliseconds added to the phases so far; kept by Reset so that
    // phases stay continuous over the whole file.
    int32_t repairedMs = 0;
    bool haveCode[kRepairGpsSatellites] = {};
    bool havePhase[kRepairGpsSatellites] = {};
    double prevCode[kRepairGpsSatellites] = {};  // m
    double prevCmc[kRepairGpsSatellites] = {};   // m
    // Signal choice of the receiver (signal groups); set when the file is
    // added, kept by Reset.
    int32_t l1Group = 0;
    int32_t l2Group = 3;
    int32_t frequencyCount = 1;
    bool tracking = false;
    int32_t codeJumpTotalMs = 0;
    int32_t phaseJumpTotalMs = 0;
    int32_t satFlags[kRepairSatellites][4] = {};
    // Screening clock: the jump-corrected time of the previous screened epoch.
    bool screeningStarted = false;
    GpsTime lastTime;
    double intervals[4] = {0, 0, 0, 0};   // I1..I4
    SatScreenRecord records[kRepairSatellites];
    uint8_t recordFlags[kRepairSatellites][5] = {};  // flags bytes of the last five epochs, newest first
    int32_t slotOf[kRepairSatellites] = {};
    int32_t nextSlot = 0;
    double thresholdBase = 0.01;   // cycles
    double thresholdSlope = 0.001;
    bool repairPhase = true;
    bool screenStats = false;
    bool steeringDetected = false;

private:
    // One satellite of an epoch's fourth-difference list.
    struct ScreenEntry {
        int satIndex;
        double d4;
        ObsValue* l1;
    };
    int GiveSlot(int satIndex);
    // Outlier search over the epoch's list (ascending d4); p is the interval
    // product, f the noise factor of the fourth difference.  False asks for
    // the receiver-wide break.
    bool ScreenOutliers(const ScreenEntry* list, int listCount, double p, double f, double threshold);
    void ShiftDifferences(ObsEpoch& ep);
};
