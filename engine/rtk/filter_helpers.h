#pragma once

// Small numeric pieces the RTK engine uses around its filter.

#include <cstdint>

// First-order smoothing of the ambiguity contrast ratio.
class ContrastRatioFilter {
public:
    // n epochs of smoothing; the gain is 1/n.
    explicit ContrastRatioFilter(unsigned n) : gain_(1.0 / static_cast<double>(n)) {}
    double Update(double x)
    {
        value_ += (x - value_) * gain_;
        return value_;
    }
    // True when the value changed: the engine traces kResetTrace then.
    bool Reset(double v)
    {
        if (value_ == v) return false;
        value_ = v;
        return true;
    }
    double Value() const { return value_; }
    double Gain() const { return gain_; }

    static constexpr const char* kResetTrace = "\n[Reset Contrast Ratio Filter]";

private:
    double value_ = 0.0;
    double gain_;
};

// counters[slot] + 1, wrapping from 255 to 0, when flag is set and slot is 0..95.
void IncrementSatCounter(std::uint8_t counters[96], int slot, bool flag);

// Epochs an ambiguity must stay stable before it counts as fixed, from the
// epoch interval (s), the baseline length (m), dual- or single-frequency data
// and the time span of the data (s): at most a fifth of the span's epochs and
// an hour, at least 6.
double AmbiguityStabilityEpochs(double interval, double baselineLength, bool dualFrequency, double span);
