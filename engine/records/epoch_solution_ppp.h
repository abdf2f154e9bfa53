#pragma once

// One epoch's result of the PPP solver: what the pass files store per epoch
// and what the epoch-solution step reads back.  The per-block values are
// indexed by PppBlock here; the stored record orders them its own way.  It
// depends on nothing above this layer, so a host program that reads the pass
// files links these objects rather than a second decoder.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Measurement blocks of the PPP filter, in member order.
enum PppBlock : int { kPppCA = 0, kPppP, kPppCodeIF, kPppL1, kPppL2, kPppCarrierIF, kPppBlockCount };

// Block statuses other than an isolation result.
inline constexpr std::uint8_t kPppBlockNoData = 254;
inline constexpr std::uint8_t kPppBlockAbandoned = 255;

struct EpochSolutionPpp {
    // Set by the IF code update; cleared at the epoch start and by a failed
    // check, so a record without it carries no position.
    std::uint8_t valid = 0;
    // The most recent reset, kept in every record until the next one.
    std::int32_t resetType = 0;
    std::int32_t resetReason = 0;
    std::int32_t timeMs = -1;  // ms of the GPS week; −1 before the first epoch
    // Epochs with a solution in a row before this one.
    std::int32_t runCount = 0;
    // By PppBlock: satellites each update used, and its status
    // (kPppBlockNoData, kPppBlockAbandoned, else the isolation result).
    std::uint8_t used[kPppBlockCount] = {};
    std::uint8_t status[kPppBlockCount] = {};
    double position[3] = {0, 0, 0};  // x, y, z of the filter, m
    double clock = 0.0;              // m
    double positionSigma = 0.0;      // 3-D, m
    // N1, N2 and IF ambiguity states held at the epoch's end.
    std::uint8_t ambiguities[3] = {};
    double rms[kPppBlockCount] = {};  // by PppBlock, post-fit, m
    double pdop = 0.0;

    void Clear() { *this = EpochSolutionPpp{}; }
};

inline constexpr std::size_t kEpochSolutionPppSize = 144;

// The stored record: little-endian, every unused byte zero.
void EncodeEpochSolutionPpp(const EpochSolutionPpp& s, std::uint8_t out[kEpochSolutionPppSize]);
EpochSolutionPpp DecodeEpochSolutionPpp(const std::uint8_t in[kEpochSolutionPppSize]);

// The records of a pass's solution file, in file order.  False, with out
// empty, when the file cannot be read or does not hold a whole number of
// records.
bool ReadEpochSolutionFile(const std::string& path, std::vector<EpochSolutionPpp>& out);
