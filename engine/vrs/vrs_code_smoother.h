#pragma once

// Carrier-aided code smoothers behind one factory.  CodeSmoother smooths the
// four codes of one satellite (0 and 1 on L1, 2 and 3 on L2) with its phases
// (same order): divergence-free while both frequencies have a continuous
// phase, with a rate state on one carrier otherwise.  LongCodeSmoother holds
// one CodeSmoother per index; BiasSmoother estimates a common bias and one
// bias per item from code-minus-reference differences.
// Codes are seconds of light time, phases cycles, times seconds of the week;
// inside, everything is metres.

#include <array>
#include <vector>

#include "foundation/constants.h"

inline constexpr int kSmootherKindCode = 0;
inline constexpr int kSmootherKindLongCode = 1;
inline constexpr int kSmootherKindBias = 2;

inline constexpr int kCodeSmootherSignals = 4;
// Time of an update that never happened.
inline constexpr double kSmootherNoTime = -gnss::kSecondsPerWeek;

// Satellite systems of a CodeSmoother (SetMode).
inline constexpr int kCodeSmootherGps = 0;
inline constexpr int kCodeSmootherGlonass = 1;
inline constexpr int kCodeSmootherOther = 2;  // GPS carriers

// Filter modes of one signal's block.
inline constexpr int kBlockDualFrequency = 1;
inline constexpr int kBlockSingleFrequency = 2;

// Root of the family: the factory hands out every kind as one, and any kind
// is destroyed completely through it.
class SmootherObject {
public:
    virtual ~SmootherObject() = default;

protected:
    SmootherObject() = default;
    SmootherObject(const SmootherObject&) = default;
    SmootherObject& operator=(const SmootherObject&) = default;
};

class CodeSmootherBase : public SmootherObject {
public:
    virtual void SetMode(int mode) = 0;
    virtual void SetGlonassChannel(int k) = 0;
    virtual void SetLimits(double a, double b, int combined) = 0;
    virtual void ResetSignals(const char flags[kCodeSmootherSignals]) = 0;
    virtual void Update(double t, const double code[kCodeSmootherSignals],
                        const double phase[kCodeSmootherSignals]) = 0;
    virtual double GetSmoothed(int s) const = 0;
    virtual int GetCount(int s) const = 0;
};

class LongCodeSmootherBase : public SmootherObject {
public:
    virtual bool Create(int n) = 0;
    virtual void SetMode(int i, int mode) = 0;
    virtual void SetGlonassChannel(int i, int k) = 0;
    virtual void SetLimits(double a, double b, int combined) = 0;
    virtual void ResetSignals(int i, const char flags[kCodeSmootherSignals]) = 0;
    virtual void Update(int i, double t, const double code[kCodeSmootherSignals],
                        const double phase[kCodeSmootherSignals]) = 0;
    virtual double GetSmoothed(int i, int s) const = 0;
    virtual int GetCount(int i, int s) const = 0;
};

class BiasSmootherBase : public SmootherObject {
public:
    virtual bool Create(int n) = 0;
    virtual void SetLimits(double a, double b) = 0;
    virtual void AddMeasurement(double t, double a, double b, int i) = 0;
    virtual void EndEpoch() = 0;
    virtual double GetBiases(double* out) const = 0;
    virtual double GetValue(int i) const = 0;
};

// One signal's filter: the smoothed code x0 (m) and, in the single-frequency
// mode, its rate x1 (m/s) relative to the carrier.
struct CodeSmootherBlock {
    double x0 = 0.0;
    double x1 = 0.0;
    double P00 = 0.0;
    double P01 = 0.0;
    double P11 = 0.0;
    double last = kSmootherNoTime;
    std::array<double, kCodeSmootherSignals> prev{};  // phases (m) of the last update; 0 = none
    double age = 0.0;                                 // seconds smoothed, held once it reaches 255
    double Tdual = 3600.0;
    double Tsingle = 600.0;
    double R = 1.0;  // code variance (m^2)
    double sigmaRate = 0.004;
    int mode = kBlockSingleFrequency;
};

class CodeSmoother final : public CodeSmootherBase {
public:
    void SetMode(int mode) override;
    void SetGlonassChannel(int k) override;
    // a > 0 replaces Tsingle and b > 0 Tdual in every block; combined is always taken.
    void SetLimits(double a, double b, int combined) override;
    // Every flagged phase counts as interrupted at the next update.
    void ResetSignals(const char flags[kCodeSmootherSignals]) override;
    // A zero or non-finite code skips its signal; a non-finite phase counts as
    // absent (zero); a non-finite time changes nothing.
    void Update(double t, const double code[kCodeSmootherSignals], const double phase[kCodeSmootherSignals]) override;
    // Seconds; 0 for a signal out of range.
    double GetSmoothed(int s) const override;
    // Whole seconds of smoothing, at most 255; 0 for a signal out of range.
    int GetCount(int s) const override;

private:
    std::array<double, kCodeSmootherSignals> PhasesInMetres(const double phase[kCodeSmootherSignals]) const;

    std::array<CodeSmootherBlock, kCodeSmootherSignals> blocks{};
    int combined = 1;
    int mode = kCodeSmootherGps;
    int channel = 0;
    int channelSet = 0;
};

// CodeSmoothers addressed by index; an index out of range does nothing and
// reads 0.
class LongCodeSmoother final : public LongCodeSmootherBase {
public:
    LongCodeSmoother() = default;
    LongCodeSmoother(const LongCodeSmoother&) = delete;
    LongCodeSmoother& operator=(const LongCodeSmoother&) = delete;

    // n fresh items; false for n <= 0 (the old ones stay) or when memory runs
    // out (none are left).
    bool Create(int n) override;
    void SetMode(int i, int mode) override;
    void SetGlonassChannel(int i, int k) override;
    void SetLimits(double a, double b, int combined) override;
    void ResetSignals(int i, const char flags[kCodeSmootherSignals]) override;
    void Update(int i, double t, const double code[kCodeSmootherSignals],
                const double phase[kCodeSmootherSignals]) override;
    double GetSmoothed(int i, int s) const override;
    int GetCount(int i, int s) const override;

private:
    CodeSmoother* Item(int i);
    const CodeSmoother* Item(int i) const;

    std::vector<CodeSmoother> items;
};

struct BiasSmootherItem {
    double value = 0.0;
    double variance = 1.0;
    double last = kSmootherNoTime;
    double difference = 0.0;  // of the current epoch
    double gain = 0.0;
    bool measured = false;  // in the current epoch
};

class BiasSmoother final : public BiasSmootherBase {
public:
    BiasSmoother() = default;
    BiasSmoother(const BiasSmoother&) = delete;
    BiasSmoother& operator=(const BiasSmoother&) = delete;

    // n items at their starting values; false for n <= 0 (nothing changes) or
    // when memory runs out (no items are left).
    bool Create(int n) override;
    // a > 0 replaces Tcommon, b > 0 Titem.
    void SetLimits(double a, double b) override;
    // Difference a - b of item i at time t; a new t closes the open epoch
    // first.  A zero or non-finite a or b, an index out of range or a second
    // measurement of an item in one epoch is ignored; a non-finite t changes
    // nothing.
    void AddMeasurement(double t, double a, double b, int i) override;
    void EndEpoch() override;
    // Copies the item values into out (when not null); returns the common bias.
    double GetBiases(double* out) const override;
    double GetValue(int i) const override;

private:
    void ResetEpochState();

    std::vector<BiasSmootherItem> items;
    double common = 0.0;
    double commonVariance = 10.0;
    double previousTime = kSmootherNoTime;
    double currentTime = kSmootherNoTime;
    double weightSum = 0.0;
    double weightedSum = 0.0;
    double Tcommon = 600.0;
    double Titem = 10000.0;
};

// A new smoother of kind 0 (CodeSmoother), 1 (empty LongCodeSmoother) or 2
// (BiasSmoother without items); null for another kind or when memory runs out.
SmootherObject* CreateSmoother(int kind);
// Destroys an object of kind 0, 1 or 2; another kind leaves it to its owner.
void DeleteSmoother(int kind, SmootherObject* object);

// The factory's object as the interface it implements; null when it is not one.
template <class Interface>
Interface* SmootherAs(SmootherObject* object)
{
    return dynamic_cast<Interface*>(object);
}
