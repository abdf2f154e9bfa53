#pragma once

// One epoch of the PPP engine's compare.bin: the state of the epoch combined
// from the two passes, in metres, with what the combination reported.  With
// debug output the record is preceded by the two passes' epoch records.

#include <cstddef>
#include <cstdint>

#include "nep/gps_time.h"
#include "records/epoch_solution_ppp.h"

struct CompareRecordPpp {
    // The engine marks every record with a solution "not fixed", and an
    // epoch that neither pass solved "no solution": its position is no
    // result, and the delivery passes it over.
    static constexpr std::int32_t kStatus = 6;
    static constexpr std::int32_t kNoSolution = 3;
    // The PDOP of an epoch without a valid solution.
    static constexpr double kNoPdop = 20.0;

    GpsTime time;
    double combined[4] = {0, 0, 0, 0};  // x, y, z, receiver clock
    double position[4] = {0, 0, 0, 0};  // the delivered x, y, z, and the clock
    std::int32_t satellites = 0;
    // What the state combination reported; statistic −1 when none ran.
    double statistic = -1.0;
    double distance = 0.0;  // between the two solutions, × λ1
    std::int32_t fusedCount = 0;  // N1 and N2 states of the fused state
    std::int32_t n1 = 0;
    std::int32_t n2 = 0;
    std::int32_t status = kStatus;
    double pdop = kNoPdop;
    double covariance[6] = {};  // xx, xy, xz, yy, yz, zz, m²
    double velocity[3] = {0, 0, 0};
    double velocitySpread[6] = {};  // σx, cxy, cxz, σy, cyz, σz
};

inline constexpr std::size_t kCompareRecordPppSize = 280;
inline constexpr std::size_t kCompareDebugPppSize = 2 * kEpochSolutionPppSize;
inline constexpr std::size_t kCompareSlotPppSize = kCompareDebugPppSize + kCompareRecordPppSize;

// The stored main part: little-endian, every unused byte zero.
void EncodeCompareRecordPpp(const CompareRecordPpp& r, std::uint8_t out[kCompareRecordPppSize]);
CompareRecordPpp DecodeCompareRecordPpp(const std::uint8_t in[kCompareRecordPppSize]);

// The record as a file holds it: with debug output the current pass's and
// the other pass's epoch records, then the main part.  Returns the size
// written, kCompareSlotPppSize or kCompareRecordPppSize.
std::size_t EncodeCompareSlotPpp(const CompareRecordPpp& r, const EpochSolutionPpp& current,
                                 const EpochSolutionPpp& other, bool debug, std::uint8_t out[kCompareSlotPppSize]);

// The PDOP a record takes from the epoch's valid solutions (null: absent).
double ComparePdop(const EpochSolutionPpp* current, const EpochSolutionPpp* other);
// The largest satellite count of the L1 carrier, CA, L2 carrier and P
// blocks over the valid solutions; the iono-free blocks do not count.
std::int32_t CompareSatellites(const EpochSolutionPpp* current, const EpochSolutionPpp* other);
