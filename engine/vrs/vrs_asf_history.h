#pragma once

// The integer ambiguities of the last epochs that reached the fix check.
// Each epoch may use another datum (reference bases and satellites), so an
// older epoch is first shifted by one integer per base and one per satellite,
// taken from the first pair met, and must then agree exactly.

#include <array>

#include "vrs/vrs_sat_set.h"
#include "vrs/vrs_state_space.h"

inline constexpr int kAsfHistorySize = 16;
inline constexpr int kAsfStatusSets = 6;

struct AsfHistoryEntry {
    // Status sets: [0] and [1] the L1 and L2 satellites aligned; [2] to [5]
    // the bases aligned, for L1 GPS, L2 GPS, L1 GLONASS and L2 GLONASS.
    void SetStatus(int v);
    void Clear();
    void Store(const VrsSatSet setsL1In[kVrsMaxBases], const VrsSatSet setsL2In[kVrsMaxBases],
               const VrsStateSpace& space);
    // -1 when this (older) entry contradicts newer, else the number of equal
    // ambiguities; this entry's values are left aligned to newer.
    int Compare(const AsfHistoryEntry& newer);
    // One frequency (signal 0 L1, 1 L2) and one half (0 GPS, 1 GLONASS).
    int CompareHalf(const AsfHistoryEntry& newer, int signal, int half);
    // False for a base outside 0-15.
    bool DropSatellites(int base, const VrsSatSet& l1, const VrsSatSet& l2);

    int valuesL1[kVrsMaxBases][kVrsSatCount] = {};
    int valuesL2[kVrsMaxBases][kVrsSatCount] = {};
    VrsSatSet setsL1[kVrsMaxBases];
    VrsSatSet setsL2[kVrsMaxBases];
    VrsSatSet status[kAsfStatusSets];
};

class AsfHistory {
public:
    AsfHistory();
    // -1 when an older entry was inconsistent (it and all older ones are
    // cleared), else the number of older entries agreeing in at least one
    // ambiguity.
    int PushAndCheck(const VrsSatSet setsL1[kVrsMaxBases], const VrsSatSet setsL2[kVrsMaxBases],
                     const VrsStateSpace& space);

    std::array<AsfHistoryEntry, kAsfHistorySize> entries;
    int index = 0;
};
