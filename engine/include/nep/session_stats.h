#pragma once

#include <cstdint>

// Counters of one input file of the session engine as its host reads them:
// int32 fields in this order, 444 bytes.
struct SessionStats {
    int32_t fileResult = 0;     // epochs the file's store processed
    int32_t satObsTotal = 0;    // satellite records of all prepared epochs
    int32_t zeroElevation = 0;
    int32_t noEphemeris = 0;    // dropped: no satellite position
    int32_t noCode = 0;         // dropped: no code of the L1 code group
    int32_t l1NoPhase = 0;
    int32_t l1Flag40 = 0, l1Flag80 = 0, l1Flag04 = 0;
    int32_t l2NoCode = 0, l2NoPhase = 0;
    int32_t l2Flag40 = 0, l2Flag80 = 0, l2Flag04 = 0;
    int32_t satCount = 0;
    int32_t satList[96] = {};   // satellite numbers in order of first appearance
};
static_assert(sizeof(SessionStats) == 444, "the session result block is 444 bytes");
