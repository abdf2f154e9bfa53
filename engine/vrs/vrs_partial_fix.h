#pragma once

// Partial fixing of the network's double-difference ambiguities: when the
// ratio test of a search fails, entries are given up one at a time, each
// time the one whose removal separates the best candidate most clearly, and
// the reduced set is retested against a stricter critical value.  Only the
// candidates of the search are used; nothing is searched again.
//
// Deselection flags hold one byte per entry of the full DD order (0 kept,
// 1 deselected); every entry index refers to that order.  The norm table
// holds per candidate k, at k * (m + 1) + j, its norm with entry j removed,
// and at k * (m + 1) + m its current norm.

#include <algorithm>
#include <cstdint>

#include "vrs/vrs_search.h"
#include "vrs/vrs_tmatrix.h"

using VrsDdInformation = TsymMatrix<kVrsMaxAmbiguities, PoolStore>;

// Ratio the partial fix gives when the candidates differ in one entry only:
// every other entry is then certain.
inline constexpr double kVrsSingleEntryRatio = 1.1;
inline constexpr double kVrsNormAgreement = 1e-5;

// M: information matrix of the m searched entries; it shrinks as entries go.
// flags: m bytes, cleared here.  f: float values, candidates: K integer
// vectors with their norms, both in the full DD order.  Returns the candidate to fix, or K when nothing could
// be deselected (fewer than two candidates, or no entry to give up); ratio is
// written whenever a candidate is returned.
int PartialFix(double factor, int level, int K, int maxIterations, VrsDdInformation& M, const double* f,
               const VrsCandidate* candidates, double* ratio, std::uint8_t* flags);

// Fills the norm table for the kept entries and chooses the entry to give
// up: index (m when none) and its ratio second/best.  Returns that entry's
// best candidate, or K when the candidates differ in that entry only.
int FindBestDeselection(unsigned m, int K, const VrsDdInformation& M, const double* f,
                        const VrsCandidate* candidates, double* norms, const std::uint8_t* flags, int* index,
                        double* ratio);

// How many entries partial fixing may give up among m: the option's limit,
// never all of them, and never so many that fewer than minDD - 1 remain.
inline int PartialFixDeselectLimit(int maxAmbigToDeselect, int m, int minDD)
{
    return std::min({maxAmbigToDeselect, m - 1, m - minDD + 1});
}

// True when a and b differ in an entry that is not deselected.
bool CandidatesDiffer(unsigned m, const VrsCandidate& a, const VrsCandidate& b, const std::uint8_t* flags);

// Removes entry i of M by marginalisation: M ← M − v vᵀ / M[i][i] on the rest,
// v being row i, so M stays the information of the remaining entries.
void MarginaliseEntry(VrsDdInformation& M, unsigned i);
