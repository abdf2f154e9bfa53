#pragma once

// Everything the filter numerics and the ambiguity search keep between
// calls, one instance per engine, so that two engines can run at once in one
// process.  An engine binds its workspace to the thread that runs it; arena
// objects built with a null arena then take the bound workspace's arena.

#include <cstdint>

#include "filter/arena_matrix.h"
#include "filter/contrast_ratio_filter.h"
#include "filter/kf_state.h"
#include "filter/lifo_arena.h"
#include "filter/motion_models.h"
#include "filter/satellite_tables.h"
#include "filter/sv_set.h"
#include "filter/trace_log.h"
#include "filter/z_transform.h"
#include "foundation/lcg_random.h"
#include "foundation/constants.h"

inline constexpr int kSearchLevels = 58;

class FilterWorkspace {
public:
    // Builds the arena, then the work states and the search objects at the
    // bottom of it; they are released in reverse.
    FilterWorkspace();
    FilterWorkspace(const FilterWorkspace&) = delete;
    FilterWorkspace& operator=(const FilterWorkspace&) = delete;

    // The arena is built first and destroyed last: every member below
    // lives in it.
    LifoArena arena;

    // Work states: the state handed to the ambiguity resolution, the epoch
    // snapshot, a state read back from a state file, and the two stored
    // states of the per-epoch initialisation.
    KfState kfAmbState;
    KfState kfEpochSnapshot;
    KfState kfStoredState;
    KfState kfInitState1;
    KfState kfInitState2;

    // Integer transforms: the one built from a basis's fixed rows and the one
    // the decorrelation accumulates.
    ZTransform basisTransform;
    ZTransform decorrelationTransform;

    // The search workspace: a reordered, unscaled copy of a filter state
    // while its ambiguities are searched, fixed or held.
    ArenaMatrix fixGain;
    ArenaSymMatrix searchInfo;
    ArenaSymMatrix workCov;
    ArenaVector workState;
    SvSet searchL1{};
    SvSet searchL2{};
    SvSet usedL1{};
    SvSet usedL2{};
    std::uint32_t searchCount = 0;
    std::uint32_t otherCount = 0;
    std::uint32_t movedCount = 0;
    std::uint8_t basisMismatch = 0;
    double levelBound[kSearchLevels] = {};
    double levelTerm[kSearchLevels] = {};
    double levelCond[kSearchLevels] = {};
    double levelResidual[kSearchLevels] = {};
    std::int32_t levelInt[kSearchLevels] = {};
    std::int32_t levelStep[kSearchLevels] = {};

    // The two ratio smoothers of the ambiguity fixing.
    ContrastRatioFilter ratioSmoother1{30};
    ContrastRatioFilter ratioSmoother2{30};

    // The engine's random generator (reference choice): a linear
    // congruential generator giving 0 … 32767, seeded at every run's start so
    // that a run repeats.
    static constexpr std::uint32_t kRandomSeed = 0x12345678u;
    LcgRandom random{kRandomSeed};
    void SeedRandom(std::uint32_t seed) { random.Seed(seed); }
    int NextRandom() { return random.Next(); }

    // Where TraceLog lines go; none by default.
    TraceSink traceSink = nullptr;
    void* traceContext = nullptr;

    // The engine's satellite tables that the filter walks and reads.
    ActiveSatList activeSats;
    GlonassChannelTable glonassChannels;

    // The engine's process-model tables and its debug-output switch.  A run
    // preparation restores the built-in tables (modelTables.RestoreBuiltIn())
    // before it reads the table files, so a row rewritten during one run
    // never reaches the next.
    ModelTables modelTables;
    int debugOutput = 0;

    // Redundancy of the epoch's CA, L1, P and second-carrier updates; zeroed
    // at the start of every epoch, read when the epoch's solution is collected.
    std::int32_t epochRedundancy[4] = {};

    // Measurement noise variances in L1 cycles², set by the engine's option
    // application; the defaults are 2 m, 2 m, 0.05 and 0.05 cycles.
    struct NoiseVariances {
        double code1 = 0.0;
        double code2 = 0.0;
        double carrier1 = 0.0;
        double carrier2 = 0.0;
    };
    NoiseVariances noise = DefaultNoise();
    static NoiseVariances DefaultNoise()
    {
        constexpr double kL1Wavelength = gnss::kLambdaL1;
        constexpr double kCodeCycles = 2.0 / kL1Wavelength;
        return {kCodeCycles * kCodeCycles, kCodeCycles * kCodeCycles, 0.05 * 0.05, 0.05 * 0.05};
    }
};

// The workspace bound to the calling thread, or null.
FilterWorkspace* BoundWorkspace();

// Binds a workspace to the calling thread for the binding's lifetime and
// restores the previous binding afterwards.
class WorkspaceBinding {
public:
    explicit WorkspaceBinding(FilterWorkspace& workspace);
    ~WorkspaceBinding();
    WorkspaceBinding(const WorkspaceBinding&) = delete;
    WorkspaceBinding& operator=(const WorkspaceBinding&) = delete;

private:
    FilterWorkspace* previous_;
};
