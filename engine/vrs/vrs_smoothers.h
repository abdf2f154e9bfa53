#pragma once

// Per-base smoothers: for each of the four observables (code L1, code L2,
// carrier L1, carrier L2) an integrated random walk of value and rate per
// satellite, with an outlier guard and a common (receiver clock) offset kept
// out of the per-satellite states.  All values are metres.

#include <array>
#include <cstdint>

#include "nep/gps_time.h"
#include "vrs/vrs_sat_set.h"

inline constexpr const char* kVrsSmoothersUnit = "VrsSmoothers";
inline constexpr int kSmootherSlots = 4;
inline constexpr int kSmootherCodeL1 = 0;
inline constexpr int kSmootherCodeL2 = 1;
inline constexpr int kSmootherCarrL1 = 2;
inline constexpr int kSmootherCarrL2 = 3;

struct SmootherState {
    double x0 = 0.0;  // value
    double x1 = 0.0;  // rate
};

struct SmootherCov {
    double P00 = 0.0;
    double P01 = 0.0;  // always equal to P10
    double P10 = 0.0;
    double P11 = 0.0;
};

struct SmootherGain {
    double K0 = 0.0;
    double K1 = 0.0;
};

// Integrated random walk of one satellite; holds only its parameters and
// works on the state, covariance and gain it is given.  The only model the
// smoothers use, so a plain class.
class SmootherModel {
public:
    void SetParams(double a, double r, double q);
    void Clear(SmootherGain& gain) const;
    void Init(double z, double variance, double rate, SmootherState& x, SmootherCov& P, SmootherGain& gain);
    void Update(SmootherState& x, SmootherCov& P, double innovation, SmootherGain& gain) const;
    void Propagate(SmootherState& x, SmootherCov& P, double dt) const;
    double Predict(const SmootherState& x, const SmootherCov& P, double dt, double* var) const;
    double GetState(const SmootherState& x, const SmootherCov& P, double* rateVar) const;
    double MeasNoise() const { return r; }

    double a = 0.0001;  // starting variance of the rate
    double r = 9.0;     // measurement variance
    double q = 1e-9;    // spectral density of the rate's random walk
};

struct SmootherEntry {
    SmootherModel model;
    SmootherState x;
    SmootherCov P;
    SmootherGain gain;
    double age = 0.0;  // seconds since the last measurement update
    std::uint16_t skipCount = 0;
};

class SlotSmoother {
public:
    // One epoch: satellites in measured with values z (metres).  Satellites are
    // only added to outliers and resets.
    void Update(const GpsTime& t, const VrsSatSet& measured, const double z[kVrsSatCount], double* offset,
                double* weight, VrsSatSet* outliers, VrsSatSet* resets);
    double Predict(int sv, double dt, double* var) const;
    double GetState(int sv, double* rateVar) const;
    bool HasSat(const GpsTime& t, int sv) const;
    VrsSatSet FreshSats(const GpsTime& t) const;
    void GetStates(double value[kVrsSatCount], double rate[kVrsSatCount], double age[kVrsSatCount],
                   VrsSatSet* set) const;

    double variance = 9.0;
    double maxAge = 120.0;
    std::uint16_t maxSkipCount = 2;
    double ratioThresh = 10.0;
    std::uint8_t clockCoping = 1;
    VrsSatSet active;
    GpsTime time;
    std::array<SmootherEntry, kVrsSatCount> entries{};
    std::array<std::uint8_t, kVrsSatCount> initCount{};
    std::array<std::uint8_t, kVrsSatCount> updateCount{};
    int recNum = -1;
    const char* name = "";
};

// What one slot's update of an epoch reported.
struct SmootherSlotReport {
    bool ran = false;
    VrsSatSet outliers;
    VrsSatSet resets;
};

class BaseSmoothers {
public:
    BaseSmoothers();

    void SetBaseIndex(int i);
    // Runs each slot for epoch t unless the slot was already updated at t or
    // later, then aligns the slots' offsets.  Code values are metres, carrier
    // values cycles; a carrier of a satellite without a known wavelength is
    // left out, and so is every satellite of a slot given no values.
    void UpdateSlots(const GpsTime& t, const std::array<VrsSatSet, kSmootherSlots>& measured,
                     const std::array<const double*, kSmootherSlots>& values, const VrsGloChannels* channels,
                     std::array<SmootherSlotReport, kSmootherSlots>* reports);
    // Carrier L2 prediction at t in cycles.  False (value and var untouched)
    // for a satellite whose smoother is not running or whose wavelength is
    // unknown.
    bool PredictCarr2(int sv, const GpsTime& t, const VrsGloChannels* channels, double* value, double* var) const;
    void AlignCommonOffset(const GpsTime& t);
    void RemoveSat(int sv);

    std::array<SlotSmoother, kSmootherSlots> slots;
    std::array<double, kVrsSatCount> carrMetres{};
    GpsTime lastUpdate;
    std::array<double, kSmootherSlots> offsets{};
    std::array<double, kSmootherSlots> weights{};
};
