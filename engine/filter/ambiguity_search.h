#pragma once

// Integer ambiguity resolution: the candidate lists of the integer search,
// the search itself, the ratio-test table, and what the search-and-fix
// entries of KfState take from the engine's settings and from the Kalman
// filter around the state.

#include <cstdint>

#include "filter/sv_set.h"
#include "filter/z_transform.h"

class ArenaSymMatrix;
class ArenaVector;

inline constexpr int kMinSearchCandidates = 2;
inline constexpr int kMaxSearchCandidates = 125;

// One integer candidate in search order and its squared distance in the
// metric of the search matrix.
struct SearchCandidate {
    std::int32_t values[kMaxSearchAmbiguities];
    double norm;
};

// The caller provides items with room for capacity candidates, sets count
// to 0 and n, and reads items, count and bestIndex afterwards.
struct CandidateList {
    std::int32_t count = 0;
    std::int32_t n = 0;
    SearchCandidate* current = nullptr;
    SearchCandidate* items = nullptr;
    std::int32_t capacity = 0;
    std::int32_t bestIndex = -1;
};

// Depth-first zig-zag search over the LDLᵀ factors of the information matrix
// of the float values a (order of factors, at most 54).  Keeps the capacity
// best integer vectors and returns second-best norm / best norm, or 0 when
// fewer than two candidates exist, the order or capacity is out of range,
// or the step limit is reached.  Uses the level arrays of the bound
// workspace.
double RtkIntegerSearch(CandidateList* list, const ArenaSymMatrix* factors, const double* a);

// One member of candidates (offset + bit number), drawn with the bound
// workspace's generator: among the pivots when there are any, else among the
// preferred members, else among all.  −1 for fewer than two candidates or
// when no pivot is a candidate.
int PickRandomSatellite(const SvMask* candidates, const SvMask* pivots, const SvMask* preferred, int offset);

// Critical value of the ratio test for n searched ambiguities (1–16; others
// use 16) at reliability level 1–4 (others use 4).
double GetRatioThreshold(int n, int level);

// Number of candidates a search keeps: value clamped to 2 … 125.
int ClampSearchCandidates(int value);

// The option values the ambiguity fixing reads (main.ini, supp.ini,
// nep.ini), with their defaults.  The engine fills one from its option sets.
struct AmbiguityFixSettings {
    int fixingReliability = 2;
    int minDdToSearch = 6;
    int stabilityInterval = 30;
    int integersSearched = 4;
    int minDdPartialFix = 8;
    int minTimePartialFix = 300;
    double maxGstPartialFix = 0.5;
    double partialFixInflation = 1.5;
    // The fix-GLONASS run switch (the engine turns it on and off during a run).
    bool fixGlonass = false;
    // Known-baseline screening ("ARROW operation"): length (m), elevation
    // angle (whole degrees) and the two factors of the length tolerance.
    bool arrowOperation = false;
    double knownLength = 0.0;
    int knownAngle = 0;
    double lengthToleranceFactor1 = 0.0;
    double lengthToleranceFactor2 = 0.0;
};

// What the per-epoch search and fix needs of the Kalman filter that holds
// the state: the vector kept in step with x (accumCorrection), and the
// screening of ambiguities too young to be searched, which removes them
// from the two candidate sets and returns false when nothing is to be
// searched this epoch.  A null hook drops nothing.
struct SearchFilterLink {
    ArenaVector* accumCorrection = nullptr;
    bool (*dropYoungAmbiguities)(void* filter, SvSet* candL1, SvSet* candL2, int minDd, int minAge) = nullptr;
    void* filter = nullptr;
};
