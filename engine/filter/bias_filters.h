#pragma once

// Scalar filters for the receiver-pair biases that the RTK filter does not
// carry as states: a code bias per SBAS satellite, and GLONASS inter-channel
// biases per frequency channel for the L1 and L2 codes and carriers.  They
// are fed post-fit residuals after each epoch and read by the screening of
// the next one.  Biases and variances are in the residuals' units (L1
// cycles); times are seconds of the GPS week.

#include <cstdint>

#include "filter/postfit_section.h"
#include "filter/sv_set.h"

class FilterWorkspace;
class KfState;

// What every bias filter starts with.
struct BiasFilterHeader {
    double measVar = 1.0;     // sigma² of one residual
    double steadyVar = 0.0;   // variance the bias decays towards
    double tau = 1.0;         // correlation time, s
    std::uint32_t activeMask = 0;
};

// Variance added to the steady-state one when a satellite has no bias entry.
inline constexpr double kBiasUnknownVariance = 62500.0;

// Decay factor of a bias over dt seconds (wrapped into one week).
double BiasDecay(double dt, double tau);

class WaasBiasFilter {
public:
    static constexpr int kFirstSlot = 32;
    static constexpr int kEntries = 32;
    static constexpr int kMaxRejects = 5;

    struct Entry {
        double bias = 0.0;
        double variance = 0.0;
        double lastTime = -1.0;
        double lastRejectTime = -1.0;
        std::int32_t rejectCount = 0;
    };

    // name only documents the filter.  The satellite list is the
    // workspace's (null: the one bound to this thread).
    WaasBiasFilter(const char* name, double sigma, const FilterWorkspace* workspace = nullptr);
    WaasBiasFilter(const WaasBiasFilter&) = default;
    // Takes the header and the entries of the active SBAS slots listed.
    WaasBiasFilter& operator=(const WaasBiasFilter& other);

    void GetBias(int slot, double* bias, double* var);
    // residuals: one value per member of its set, in list order.
    void Update(double time, const PostfitSection& residuals);

    BiasFilterHeader header;
    Entry entries[kEntries];

private:
    const FilterWorkspace* workspace_;
};

class GlnBiasFilter {
public:
    static constexpr int kFirstSlot = 64;
    static constexpr int kLastSlot = 94;
    static constexpr int kEntries = 32;
    static constexpr int kChannelOffset = 7;
    static constexpr int kMaxRejects = 20;
    static constexpr double kCodeGate = 40.0;
    static constexpr double kCarrierGate = 0.2;

    struct Entry {
        double bias = 0.0;
        double variance = 0.0;
        double gate = 0.0;
        double lastTime = -1.0;
        double lastRejectTime = -1.0;
        double scale = 1.0;
        std::int32_t rejectCount = 0;
        std::int32_t fixedCount = 0;
        std::uint8_t fixedFlag = 0;
    };

    GlnBiasFilter(const char* name, double sigma, const FilterWorkspace* workspace = nullptr);
    GlnBiasFilter(const GlnBiasFilter&) = default;
    // Takes the header and the entries of the active channels of the
    // GLONASS slots listed.
    GlnBiasFilter& operator=(const GlnBiasFilter& other);

    void GetBias(int slot, double* bias, double* var);
    void Update(double time, const PostfitSection& residuals);
    void AddReject(int slot);

    // Entry index of a GLONASS slot's channel; -1 when the slot is not a
    // handled GLONASS slot or its channel is unknown.
    int EntryOf(int slot) const;

    BiasFilterHeader header;
    Entry entries[kEntries];

protected:
    // The variance decay of an existing entry (capped at steadyVar) and
    // the acceptance test; r is the residual.
    void Decay(Entry& e, double time) const;
    void Apply(Entry& e, double time, double r) const;

    const FilterWorkspace* workspace_;
};

class GlnCarrBiasFilter : public GlnBiasFilter {
public:
    static constexpr int kMaxFixedCount = 60;
    static constexpr int kMinIndependent = 4;

    GlnCarrBiasFilter(const char* name, double sigma, bool isL1, const FilterWorkspace* workspace = nullptr);
    GlnCarrBiasFilter(const GlnCarrBiasFilter&) = default;
    GlnCarrBiasFilter& operator=(const GlnCarrBiasFilter& other);

    // Carrier residuals between satellites, with the float ambiguity
    // differences of the state folded into one cycle.
    // The state is not changed; its basis may normalise itself when asked for
    // its counts.
    void UpdateFromState(double time, const PostfitSection& residuals, KfState& state);

    bool isL1 = true;
};
