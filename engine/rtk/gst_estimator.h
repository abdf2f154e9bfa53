#pragma once

// The GST test of the RTK filter: per measurement group a chi-square of the
// epoch's residuals and of their change since the group's previous epoch,
// smoothed into a variance scale; the engine combines the groups' scales
// weighted by redundancy.  Lines go to gst.out in the run's own folder, only
// with the engine's debug output on.

#include <cstdint>
#include <cstdio>
#include <string>

#include "filter/sv_set.h"
#include "rtk/model_tables.h"

class FilterWorkspace;
class MeasBlock;

// Prints to *f, first creating gst.out in folder when *f is null.  An empty
// folder or a failed creation prints nothing.  Returns the characters
// written.
int GstLog(std::FILE** f, const std::string& folder, const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 3, 4)))
#endif
    ;

// Σ v²/σ² over the block's rows, divided by n when n ≠ 0.
double GstChi2(std::uint32_t n, const MeasBlock& block);

class GstSet;

// One measurement group of the test.
class GstEstimator {
public:
    GstEstimator(const char* name, GstSet& set);
    GstEstimator(const GstEstimator&) = delete;
    GstEstimator& operator=(const GstEstimator&) = delete;

    // The group's smoothed scale after this epoch; *invWeight = 1/min(count,
    // kMax), *ageS the age used (s).
    double Test(std::uint32_t n, const MeasBlock& block, double* invWeight, double* ageS);
    double DeltaChi2(std::uint32_t n, const MeasBlock& block) const;
    void StoreEpoch(const MeasBlock& block);
    // Back to the state of construction.
    void Restart();

    const char* name;
    std::int32_t storedTimeMs = -1;
    std::int32_t count = 1;
    double storedResid[24] = {};
    SvSet storedSats{};
    double st2Mean = 0.0;
    double scale = 0.0;

private:
    // |epochMs − storedTimeMs| in ms, taken across the week boundary.
    std::uint32_t AgeMs(std::int32_t epochMs) const;

    GstSet& set_;
};

class GstSet {
public:
    // log: the engine's gst.out handle (null until the first line; the engine
    // closes it); folder: where gst.out opens (none when empty); workspace:
    // the engine's, for the debug switch (null: the one bound to this
    // thread).
    GstSet(std::FILE** log, std::string folder, FilterWorkspace* workspace = nullptr);
    GstSet(const GstSet&) = delete;
    GstSet& operator=(const GstSet&) = delete;

    // Takes the parameters of gstparam.par at path (created with the
    // defaults when missing).
    void ReadParams(const std::string& path);
    void SetParams(const GstParams& p) { params = p; }
    // Every channel restarts.
    void Restart();

    bool DebugOn() const;
    void LogInt(int value);
    void LogDouble(double value);
    // A formatted line to gst.out with debug output on.
    void Log(const char* text);

    GstParams params{};
    std::FILE** log;
    std::string folder;
    GstEstimator code1{"code1", *this};
    GstEstimator code2{"code2", *this};
    GstEstimator carr1{"carr1", *this};
    GstEstimator carr2{"carr2", *this};

private:
    FilterWorkspace* workspace_;
};
