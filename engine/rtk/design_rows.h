#pragma once

// Block-level work shared by the measurement updates of the RTK filter:
// entering an epoch's values into a block, initial values of new ambiguity
// states, the sparse design rows of each observable and the common jump of a
// block's innovations.  Everything is in L1 cycles.
//
// A block's rows follow its satellites in ascending slot order (the order of
// the engine's active-slot list); every term of a row belongs to the row's own
// satellite, or for a held ambiguity to its group's reference.

#include <cstdint>

#include "filter/kalman_filter.h"

// Frequency ratios by satellite (GLONASS from slot 64): ρ = f1/f2, γ = ρ²,
// κ = (f2/f1)².
double FreqRatio(int slot);
double IonoGamma(int slot);
double IonoFreeKappa(int slot);

// epochTag := timeMs; values := the count values; sats := measured.
void SetBlockEpoch(MeasBlock& block, std::uint32_t timeMs, int count, const double* values, const SvSet& measured);
// sats := kept; values: for every member k of measured (slot order) that is
// kept, the next value is sbfValues[k].
void SetSbfBlockEpoch(MeasBlock& block, std::uint32_t timeMs, const double* sbfValues, const SvSet& measured,
                      const SvSet& kept);

// Initial values of new ambiguity states, one per row of the block.
void CarrierInitialValues(const MeasBlock& block, const double* codeResid, ArenaVector& out);
void IonoFreeInitialValues(const MeasBlock& block, const double* carrier2, const double* codeResid,
                           ArenaVector& out);
// carrier1Resid and codeResid hold one value per member of eligible.
void SbfInitialValues(const MeasBlock& block, const double* carrier1Resid, const double* codeResid,
                      const SvSet& eligible, ArenaVector& out);

enum class RowKind { CA, P, L1, L2, IonoFree, Sbf };

// What a row builder reads besides the block's own sets and flags (which
// describe the filter layout the rows are built for).
struct RowInputs {
    RowKind kind = RowKind::L1;
    const KfState* state = nullptr;   // fixed sets and references
    const double* sinElev = nullptr;  // by slot
    const double* tropo = nullptr;    // per row: Troposphere coefficient
    const double* los = nullptr;      // per row: x, y, z (clock 1.0)
    const double* rows4 = nullptr;    // iono-free, per row: x, y, z, clock
    const double* refScale = nullptr; // per row: GLONASS held-ambiguity scale
    const double* refScale2 = nullptr; // the same of the second carrier in SBF rows
    bool ionoForCode = true;
    bool tropoForCode = true;
};

// Fills block.rows for the block's satellites: rowCount = |sats|, dim = n.
void BuildDesignRows(MeasBlock& block, int n, const RowInputs& in);

// The jump common to the block's values (0, a whole number of milliseconds
// of range, or a value cut to a multiple of 50 m), in cycles.
double CommonJump(const MeasBlock& block);
