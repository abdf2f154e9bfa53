#pragma once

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
    void SetGain(double gain) { gain_ = gain; }
    double Value() const { return value_; }
    double Gain() const { return gain_; }

    static constexpr const char* kResetTrace = "\n[Reset Contrast Ratio Filter]";

private:
    double value_ = 0.0;
    double gain_;
};
