#pragma once

// History of a base receiver's last 16 epochs, per satellite and observable,
// and an 8-point polynomial through a window of consecutive, uninterrupted
// samples to give the base's observations at any time inside it.
//
// Whole-millisecond clock jumps of the base, as counted by its
// ClockJumpRepair in base-history mode, are taken out of the samples and
// their time tags before interpolating, so a jump inside the window does not
// bend the polynomial.  Phase series start a new arc at every break (flagged
// sample, missing epoch, moderate time gap) and windows never span arcs.
//
// Every interpolator keeps its own ring and indices: interpolators on
// different threads are independent; one is used by one thread at a time.

#include <cstdint>

#include "nep/gps_time.h"

struct ObsEpoch;
class EphemerisStore;

inline constexpr int kHistorySize = 16;
inline constexpr int kHistoryWindow = 8;
inline constexpr int kHistorySatellites = 96;
// Observable kinds of a series.
inline constexpr int kHistoryL1Code = 0;
inline constexpr int kHistoryL1Phase = 1;
inline constexpr int kHistoryL2Code = 2;
inline constexpr int kHistoryL2Phase = 3;
inline constexpr int kHistoryKinds = 4;
// Phase state byte of a fully valid phase.
inline constexpr uint8_t kPhaseStateValid = 5;

// The epoch times and jump totals of the ring, shared by the series of one
// interpolator.  Slots in ring order (head + 1 round to head) are in
// ascending time.
struct HistoryRing {
    GpsTime timeRing[kHistorySize];
    int32_t codeJumpMs[kHistorySize] = {};
    int32_t phaseJumpMs[kHistorySize] = {};
    int32_t head = kHistorySize - 1;   // slot of the latest time
    int32_t slot = kHistorySize - 1;   // slot written by the epoch being added
    int32_t nearest = 0;               // slot nearest to the last interpolation time
    bool gapFlag = false;              // the epoch being added follows a moderate gap
    int32_t filled = 0;                // epochs of the current history (the master's count)

    // The slot lies among the epochs of the current history.
    bool InHistory(int s) const;
};

// One observable of one satellite over the ring.
struct HistorySeries {
    int32_t kind = 0;
    int32_t satNumber = 0;
    double values[kHistorySize] = {};  // code: corrected travel time, s; phase: cycles; 0 = no sample
    int32_t windowFirst = 0;           // first slot of the window chosen by the last CanInterpolate
    uint8_t phaseValid[kHistorySize] = {};
    int16_t arcs[kHistorySize] = {};
    int16_t arcCounter = 0;
    int32_t missingRun = 0;            // consecutive epochs without a sample
    int32_t count = 0;                 // samples in the history (missing epochs count); 0 = empty
    bool storedThisEpoch = false;

    void Init(int seriesKind, int sat);
    bool IsPhase() const { return kind == kHistoryL1Phase || kind == kHistoryL2Phase; }
    void Store(const HistoryRing& ring, double v, int32_t flag);
    void EndEpoch(const HistoryRing& ring);
    // A usable 8-sample window of one arc brackets t.
    bool CanInterpolate(const HistoryRing& ring, const GpsTime& t);
    // Value at t with the window's arc in arc; 0 when not possible.
    double Interpolate(const HistoryRing& ring, const GpsTime& t, int16_t& arc, EphemerisStore& eph);
};

class BaseObsInterpolator {
public:
    BaseObsInterpolator();

    void Reset();
    // Adds one base epoch: the base repair's code and phase jump totals, its
    // per-satellite flags (SatNumber - 1; L1 code, L1 phase, L2 code, L2
    // phase) and a time offset taken off the epoch's time.  A time already in
    // the history is ignored.
    void AddEpoch(const ObsEpoch& ep, int32_t codeJump, int32_t phaseJump, const int32_t flags[][4],
                  double timeOffset);
    // Epochs in the history (16 = full).
    int Count() const;
    // With 16 epochs, the 8th and 9th in time order.
    void CentralInterval(GpsTime* t7, GpsTime* t8) const;
    // The interpolated epoch at t (its time and satellites; the rest of out
    // is left alone).  Returns the satellites left out for want of room.
    int InterpolateEpoch(ObsEpoch& out, const GpsTime& t, EphemerisStore& eph);

    const HistoryRing& Ring() const { return ring; }
    const HistorySeries& Series(int sat, int kind) const { return series[4 * (sat - 1) + kind]; }

    // Signal groups of the base (the input manager's choice for receiver 0).
    int32_t baseL1Group = 0;
    int32_t baseL2Group = 2;

private:
    void AddTime(const GpsTime& t, int32_t codeJump, int32_t phaseJump);
    void FindNearest(const GpsTime& t);

    HistoryRing ring;
    HistorySeries master;
    HistorySeries series[kHistorySatellites * kHistoryKinds];
};
