#pragma once

// One measurement update of a block of sparse rows, shared by the filters
// whose rows differ in layout: the innovation covariance and gain terms, the
// redundancy, the screening of gross errors, suspects and statistical
// outliers, and the Joseph and simple forms of the covariance update.  The
// filter owns the work objects; a BlockUpdate borrows them for one call.

#include <cstdint>

#include "filter/arena_matrix.h"
#include "filter/postfit_section.h"
#include "filter/row_blocks.h"
#include "filter/sv_set.h"

struct OutlierTestParams {
    // Non-zero: the suspects are removed unconditionally.
    std::int32_t dropSuspects = 0;
    // At most this many statistical exclusions; negative: only the
    // gross-error stage runs.
    std::int32_t maxExclusions = 0;
    double sigmaScale = 1.0;
    // Non-zero: test the post-fit residuals instead of the innovations.
    std::uint8_t useLsm = 0;
};

// 0.99 quantiles of the chi-square distribution with 1 … 36 degrees of
// freedom.
inline constexpr int kChiSquareEntries = 36;
extern const float kChiSquare99[kChiSquareEntries];

using TraceFn = void (*)(const char* text);

// What differs between the filters that screen blocks: the names of the six
// block kinds in the removal lines, where the lines go, and the term added to
// the statistical threshold's sigma (a filter far from its origin loosens).
struct ScreeningStyle {
    const char* const* kindNames;
    TraceFn trace;
    double sigmaTerm = 0.0;
};

// The trace dump of a symmetric matrix, one line per row.
void DumpSymMatrix(const ArenaSymMatrix& M, TraceFn trace);
// The dashed line, then the vector ("%.5f " each) on one line.
void TraceStateLine(const ArenaVector& x, TraceFn trace);
// The line of a state block added ('+') or removed ('-'): a satellite's
// state "[±name : number]", the Pos/Clock block with x, y, z and the clock
// (states p to p + 3) in metres, or the name alone.
enum class BlockLine { Satellite, PosClock, Plain };
// A satellite's new state of the list refused (no room, or no usable GLONASS
// channel): counted and traced.
void RefuseState(std::uint32_t& refused, const char* list, int slot, TraceFn trace);
void TraceBlockLine(char sign, const char* name, BlockLine kind, int slot, const ArenaVector& x, int p,
                    TraceFn trace);

template <class Rows>
struct BlockUpdate {
    // Sets rows and innov as the current block, multiplies the variances by
    // 10 for fewer than five rows and inverts S = A·P·Aᵀ + R into S; on a
    // failure the terms are dumped and 1e-10 on the diagonal tried once.
    // False when S does not invert.
    bool PrepareGain(ArenaVector& variances, Rows& rows, ArenaVector& innov, TraceFn trace);
    // m − trace(H·K) of the current block.
    double Redundancy(int m) const;
    // Returns the satellites removed, 0 with the statistical stage off, −1
    // when the block cannot be made consistent.
    int TestOutlier(ArenaVector& variances, SvSet& sats, const SvSet& suspects, const OutlierTestParams& prm,
                    int kind, const ScreeningStyle& style, int* redundancy);
    // dx := K·v and P in Joseph form.
    void Joseph(ArenaVector& dx);
    // dx := K·v and P := P − K·G.
    void Simple(ArenaVector& dx);
    // One of the two, then x and the correction since the prediction take
    // dx; the Joseph form traces the new state.
    void Commit(ArenaVector& dx, ArenaVector& x, ArenaVector& correction, bool joseph, TraceFn trace);

    ArenaSymMatrix& P;
    ArenaSymMatrix& S;
    ArenaMatrix& G;
    ArenaVector& measVar;
    Rows*& rows;
    ArenaVector*& innov;
    std::uint8_t& gainValid;

private:
    void RemoveRow(int j, ArenaVector& variances, SvSet& sats, SvSet& removed, int kind, double value, int stage,
                   const ScreeningStyle& style);
    double Statistic(const ArenaVector& variances, bool useLsm, ArenaVector& q, ArenaVector& shown);
    void GrossStage(ArenaVector& variances, SvSet& sats, SvSet& removed, int kind, const ScreeningStyle& style);
    // K = Gᵀ·S⁻¹, dx = K·v.
    void Gain(ArenaMatrix& K, ArenaVector& dx) const;
};

// m − trace(H·K) of a block with gain terms G and inverted S.
template <class Rows>
double BlockRedundancy(const ArenaSymMatrix& S, const ArenaMatrix& G, const Rows& rows, int m);

extern template struct BlockUpdate<FilterRowBlock>;
extern template struct BlockUpdate<ObsRowBlock>;

// 100 m and one millisecond of range, in L1 cycles.
extern const double kJumpRadius;
extern const double kMsCycles;

// The jump common to values (0, a whole number of milliseconds of range, or
// a value cut to a multiple of 50 m), in L1 cycles; at most 25 clusters of
// 100 m are kept.
double CommonJump(const double* values, int count);
// Takes the common jump off the values, as it is or rounded to whole
// milliseconds of range; returns what was taken (0: nothing).
double TakeCommonJump(ArenaVector& values, bool wholeMilliseconds);

// √(Σ r²/σ² ÷ dof (dof 0: no division) ÷ Σ 1/σ² × m); 0 when not finite.
double WeightedRms(const double* values, const double* variances, int m, int dof);

// A block's weighted RMS with its satellites and residuals copied into out;
// 0 for a block of another epoch or whose values do not match its satellites.
double BlockRms(const SvSet& sats, const ArenaVector& values, const ArenaVector& variances, bool sameEpoch, int dof,
                PostfitSection& out);
