#pragma once

// Records of the RTK engine's pass files and the lists that locate them.
// Files hold records in the little-endian layouts below, with no header; a
// GpsTime takes 16 bytes (int32 week, 4 zero bytes, double seconds).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "nep/gps_time.h"
#include "filter/bias_filters.h"
#include "passes/run_files.h"

// One epoch's result of the solver, as stored in the .sol files.
struct EpochSolution {
    static constexpr int kSolutionFixed = 4;

    uint8_t valid = 0;             // the solver produced a position
    uint8_t pad0[3] = {};
    int32_t resetType = 0;         // the most recent filter reset
    int32_t resetReason = 0;
    int32_t solutionType = 0;
    uint32_t timeMs = 0;           // ms of the GPS week
    int32_t runCount = 0;          // preceding epochs with a solution in a row
    // Updates in the order L1 carrier, L2 carrier, L1 code, L2 code.
    uint8_t updateSatellites[4] = {};
    int8_t updateStatus[4] = {};   // -2 no measurements, -1 not invertible, else isolation result
    double baseline[3] = {0, 0, 0};  // m
    double positionSigma = 0.0;    // m
    uint8_t l1Ambiguities = 0;
    uint8_t l1BasisKeys = 0;
    uint8_t l2Ambiguities = 0;
    uint8_t l2BasisKeys = 0;
    uint8_t pad1[4] = {};
    double ratio = 0.0;
    // Fit figures of the groups L1 carrier, L1 code, L2 carrier, L2 code.
    double groupFit[4] = {0, 0, 0, 0};
    double clock = 0.0;            // m
    double searchResult[2] = {0, 0};
    double quality = 0.0;          // PDOP of the L1 code update
};
static_assert(sizeof(EpochSolution) == 144);
static_assert(offsetof(EpochSolution, resetType) == 4);
static_assert(offsetof(EpochSolution, solutionType) == 12);
static_assert(offsetof(EpochSolution, timeMs) == 16);
static_assert(offsetof(EpochSolution, runCount) == 20);
static_assert(offsetof(EpochSolution, updateSatellites) == 24);
static_assert(offsetof(EpochSolution, updateStatus) == 28);
static_assert(offsetof(EpochSolution, baseline) == 32);
static_assert(offsetof(EpochSolution, positionSigma) == 56);
static_assert(offsetof(EpochSolution, l1Ambiguities) == 64);
static_assert(offsetof(EpochSolution, l2BasisKeys) == 67);
static_assert(offsetof(EpochSolution, ratio) == 72);
static_assert(offsetof(EpochSolution, groupFit) == 80);
static_assert(offsetof(EpochSolution, clock) == 112);
static_assert(offsetof(EpochSolution, searchResult) == 120);
static_assert(offsetof(EpochSolution, quality) == 136);

inline constexpr std::size_t kEpochSolutionSize = 144;
// The record's bytes with every padding byte zero.
void EncodeEpochSolution(const EpochSolution& s, uint8_t out[kEpochSolutionSize]);
EpochSolution DecodeEpochSolution(const uint8_t in[kEpochSolutionSize]);

// One epoch of compare.bin: the solution before and after fixing, with its
// statistics and the rover's reference record.
struct CompareRecord {
    GpsTime time;
    uint8_t referenceValid = 0;
    double reference[6] = {};        // position x, y, z and sigmas, m
    double beforeFix[4] = {};        // x, y, z, clock, m
    double afterFix[4] = {};
    int32_t maxSatellites = 0;
    double fixTest = 0.0;
    double initValue = -1.0;
    double storedDistance = 0.0;
    int32_t initCount = 0;
    int32_t l1AboveMask = 0;
    int32_t l2AboveMask = 0;
    int32_t fixedL1 = 0;
    int32_t fixedL2 = 0;
    int32_t fixedSum = 0;
    int32_t newFixedL1 = 0;
    int32_t newFixedL2 = 0;
    int32_t status = 0;
    double quality = 0.0;
    double covariance[6] = {};       // xx, xy, xz, yy, yz, zz, m^2
    double velocity[3] = {};
    double velocityCov[6] = {};      // sx, cxy, cxz, sy, cyz, sz
};

inline constexpr std::size_t kCompareRecordSize = 336;
// With debug output a record is preceded by the epoch's current and stored
// solutions.
inline constexpr std::size_t kCompareDebugSize = 2 * kEpochSolutionSize;
void EncodeCompareRecord(const CompareRecord& r, uint8_t out[kCompareRecordSize]);
CompareRecord DecodeCompareRecord(const uint8_t in[kCompareRecordSize]);

// A span of solutions with its stored filter states in the smoothed-state
// file, and the bias filters as they were at its two ends.  A segment owns
// its snapshots; a copy creates the snapshots the source has and keeps those
// it lacks.
struct SolutionSegment {
    SolutionSegment() = default;
    SolutionSegment(const SolutionSegment& source) { Assign(source); }
    SolutionSegment& operator=(const SolutionSegment& source)
    {
        Assign(source);
        return *this;
    }
    void Assign(const SolutionSegment& source);

    GpsTime start;
    GpsTime end;
    GpsTime startNeighbour;
    GpsTime endNeighbour;
    int32_t state = 0;
    int32_t startStatePosition = 0;
    int32_t endStatePosition = 0;
    uint8_t startInitialised = 0;
    uint8_t endInitialised = 0;

    std::unique_ptr<WaasBiasFilter> sbasStart;
    std::unique_ptr<WaasBiasFilter> sbasEnd;
    std::unique_ptr<GlnBiasFilter> glnCodeStartL1;
    std::unique_ptr<GlnBiasFilter> glnCodeStartL2;
    std::unique_ptr<GlnBiasFilter> glnCodeEndL1;
    std::unique_ptr<GlnBiasFilter> glnCodeEndL2;
    std::unique_ptr<GlnCarrBiasFilter> glnCarrStartL1;
    std::unique_ptr<GlnCarrBiasFilter> glnCarrStartL2;
    std::unique_ptr<GlnCarrBiasFilter> glnCarrEndL1;
    std::unique_ptr<GlnCarrBiasFilter> glnCarrEndL2;
};
