#pragma once

// Interpolation of precise products: for every satellite a window of 17
// consecutive samples read from a time-ordered list of product files (a
// window may straddle two files that continue each other) and the degree-16
// polynomial through them.  Requests are answered from the polynomial; the
// window moves as requests advance or go back, reading only the samples that
// enter it.  Statuses: foundation/precise_status.h.

#include <memory>
#include <vector>

#include "foundation/precise_files.h"

inline constexpr int kMaxInterpolationOrder = 17;
// Samples of the polynomial that serves a window's outermost interval.
inline constexpr int kEdgePoints = 11;

// The polynomial of one window of 17 equally spaced samples.
class PolyInterpolator {
public:
    static constexpr int kPoints = kMaxInterpolationOrder;
    static constexpr int kHalf = (kPoints - 1) / 2;

    PolyInterpolator() : samples(64, 64) {}
    virtual ~PolyInterpolator() = default;
    // Solves sum q_k u^k = p_j (k = 0..7) at the nodes u = 1, 4, ..., 64.
    virtual void Fit(const SampleVector& values, SampleVector& coefficients) = 0;

    // Fits the 17 samples from b on; false when they are not all there.
    bool FitWindow(int b);
    // x: distance from the first sample in sample spacings.
    double Evaluate(double x) const;
    // Derivative with respect to x.
    double Derivative(double x) const;
    // The polynomial through the kEdgePoints samples from first on, and its
    // derivative; x as above.
    double EdgeValue(double x, int first) const;
    double EdgeDerivative(double x, int first) const;
    void Insert(double value, bool append, int i);
    // k > 0 drops from the front, k < 0 from the back, 0 empties.
    void DropSamples(int k);

    DynArray<double> samples;
    double coefficients[kPoints] = {};
};

class EqualStepInterpolator final : public PolyInterpolator {
public:
    void Fit(const SampleVector& values, SampleVector& coefficients) override;
};

// One satellite's window.
class SatInterpolator {
public:
    SatInterpolator(double interval, int number, int mode);

    void StoreSample(const PreciseSample& s, bool append, int i);
    void DropSamples(int k);
    int Held() const;
    bool Fit();
    // Within the centred span of the current fit (with 0.1 ms to spare).
    bool Covers(const GpsTime& t) const;
    void EvaluatePosition(const GpsTime& t, SampleVector& out) const;
    void EvaluateVelocity(const GpsTime& t, SampleVector& out) const;
    double EvaluateClock(const GpsTime& t) const;
    // The first sample of the edge polynomial that serves a window at an
    // edge of the data, or -1 when the whole window's polynomial does.
    int EdgeFirst() const;

    GpsTime windowStart;
    double interval;
    int number;
    int mode;
    bool fitted = false;
    int status = 0;   // of the fitted window: 8, or 9/10 at an edge of the data
    PreciseFile* file = nullptr;   // the file the window was placed on
    std::unique_ptr<PolyInterpolator> x, y, z, clock;
};

class PreciseEphemeris {
public:
    // mode 1: clocks only; 3: orbits only; anything else: both.
    PreciseEphemeris(int mode, int order);
    virtual ~PreciseEphemeris();
    PreciseEphemeris(const PreciseEphemeris&) = delete;
    PreciseEphemeris& operator=(const PreciseEphemeris&) = delete;

    bool Init(int mode, int order);
    // Checks the file and keeps it when the result is 8.
    int AddFile(std::unique_ptr<PreciseFile> file);
    int GetPosition(int number, const GpsTime& t, SampleVector& out);
    int GetVelocity(int number, const GpsTime& t, SampleVector& out);
    // In the product's unit.
    int GetClock(int number, const GpsTime& t, double& out);
    // The file that served the last request.
    PreciseFile* GetCurrentFile() const { return current_; }
    GpsTime GetSpanStart() const { return spanStart; }
    GpsTime GetSpanEnd() const { return spanEnd; }
    int FileCount() const { return static_cast<int>(files.size()); }
    // Samples read from the files so far (each read is one record).
    long SamplesRead() const { return samplesRead_; }

    std::vector<std::unique_ptr<PreciseFile>> files;
    GpsTime spanStart;
    GpsTime spanEnd;
    int order = kMaxInterpolationOrder;
    int mode = 4;

private:
    // A file and epoch that supply the sample at a time.
    struct Source {
        PreciseFile* file = nullptr;
        int epoch = -1;
    };
    int Prepare(int number, const GpsTime& t);
    int ClockBetweenSamples(int number, const GpsTime& t, double& out);
    Source FindSource(int number, const GpsTime& at, double step, const PreciseFile* preferred) const;
    int ReadSample(const Source& s, int number, PreciseSample* out);
    int LoadWindow(SatInterpolator& w, int number, const GpsTime& start, double step, const PreciseFile* primary);

    std::vector<std::unique_ptr<SatInterpolator>> windows_;   // by satellite number, created on demand
    PreciseFile* current_ = nullptr;
    long samplesRead_ = 0;
};
