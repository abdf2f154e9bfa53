#pragma once

// One receiver's epoch as an engine's solver works on it, assembled by the
// data manager from the input manager's observation epoch.

#include <cstdint>

#include "filter/sv_set.h"
#include "foundation/sat_number.h"

// The filter's 0-based slot of a satellite: GPS 0-31, SBAS 32-63, GLONASS
// 64-95; -1 for an invalid number.
inline int SvSlotOf(SatNumber sat)
{
    if (sat.IsGps()) return sat.number() - 1;
    if (sat.IsSbas()) return sat.number() - 33;
    if (sat.IsGlonass()) return sat.number() + 31;
    return -1;
}

// Bytes of a band's signal group.
enum SignalGroupByte : int {
    kGroupLossOfLockCount = 0,  // observations with flag bit 7
    kGroupSlipCount = 1,        // observations with flag bit 6
    kGroupFlags = 2,            // bit 5 phase questionable, bits 6-7 code quality
    kGroupMarker = 3,           // 128 when the band's observation was there, else 0
};

struct EpochSatRow {
    int32_t slot = 0;
    double code1 = 0.0;      // m; 0 = absent
    double code2 = 0.0;      // m
    double carrier1 = 0.0;   // cycles
    double carrier2 = 0.0;   // cycles
    double geometricRange = 0.0;
    double carrier2RangeCorrection = 0.0;
    double wetDelay = 0.0;
    double satPosition[3] = {0, 0, 0};  // ECEF m
    double satVelocity[3] = {0, 0, 0};  // ECEF m/s
    double azimuth = 0.0;    // rad
    double elevation = 0.0;  // rad
    uint8_t l1Group[4] = {};
    uint8_t l2Group[4] = {};
    uint8_t snr = 0;         // dB-Hz
    double extraSigma = 0.0; // m
    int32_t satClass = 0;    // where the satellite's position came from
    double lineOfSight[3] = {0, 0, 0};
    int32_t code1Count = 0;  // code-smoothing counts
    int32_t code2Count = 0;
    // The SBAS record's correction of the satellite position (m, ECEF), as
    // the ephemeris answer gave it; zero for other satellites.
    double geoCorrection[3] = {0, 0, 0};
};

struct EpochBlock {
    static constexpr int kMaxRows = 24;

    int32_t receiver = 0;
    int32_t timeMs = -1;     // ms of the GPS week; -1 = none
    SvSet code1Set{};
    SvSet carrier1Set{};
    SvSet code2Set{};
    SvSet carrier2Set{};
    EpochSatRow rows[kMaxRows];
    int32_t rowCount = 0;
    // Row indices in ascending slot order.
    int32_t order[kMaxRows] = {};
    int32_t orderCount = 0;
    uint8_t positionPresent = 0;      // the receiver's own solution was given
    uint8_t positionFromFirst = 0;    // a plain receiver position with a non-zero distance
    double centreDistance = 0.0;      // m from the earth's centre
    double position[3] = {0, 0, 0};   // ECEF m
    double speed = 0.0;
    double velocity[3] = {0, 0, 0};
    uint8_t velocityKnown = 0;
    uint8_t localFrame = 0;
};

// Counts clamped to the row table.
inline int RowCount(const EpochBlock& b)
{
    return b.rowCount < 0 ? 0 : (b.rowCount > EpochBlock::kMaxRows ? EpochBlock::kMaxRows : b.rowCount);
}
inline int OrderCount(const EpochBlock& b)
{
    return b.orderCount < 0 ? 0 : (b.orderCount > EpochBlock::kMaxRows ? EpochBlock::kMaxRows : b.orderCount);
}

// Calls f(row) for each row of the block in slot order.
template <typename F>
void ForEachOrdered(EpochBlock& b, F f)
{
    const int n = OrderCount(b);
    for (int i = 0; i < n; ++i) {
        const int r = b.order[i];
        if (r < 0 || r >= RowCount(b)) continue;
        f(b.rows[r]);
    }
}

// An observation-free epoch of one receiver at ms: what a pass processes in
// place of an epoch missing from a short gap.
inline void ClearToEmptyEpoch(EpochBlock& b, int receiver, int32_t ms)
{
    b = EpochBlock{};
    b.receiver = receiver;
    b.timeMs = ms;
}
