/*
 * Turns the residuals of each measurement group into a smoothed variance scale and combines the
 * groups' scales into one value for the filter. RtkFilter::ComputeGst calls Test for the blocks
 * that belong to the current update and averages the results by weight. Test compares the block
 * with the residuals, satellites and time its estimator kept from the previous epoch, then has
 * StoreEpoch replace them, so the order of calls matters. The estimators share the parameters, log
 * handle and debug switch of their GstSet.
 */
#include "rtk/gst_estimator.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>

#include "filter/filter_workspace.h"
#include "filter/kalman_filter.h"
#include "filter/trace_log.h"
#include "platform/platform.h"
#include "rtk/rtk_filter.h"

namespace {

constexpr std::uint32_t kWeekMs = 604800000u;
constexpr std::uint32_t kHalfWeekMs = 302400000u;

std::uint16_t U(int i) { return static_cast<std::uint16_t>(i); }

// The smallest of the three limits the loops, so unequal vectors are not read past their end;
// kMaxDesignRows must not exceed the 24 entries of storedResid.
int Rows(const MeasBlock& block)
{
    return std::min<int>({block.values.size(), block.variances.size(), kMaxDesignRows});
}

} // namespace

int GstLog(std::FILE** f, const std::string& folder, const char* format, ...)
{
    if (!f) return 0;
    if (!*f) {
        if (folder.empty()) return 0;
        *f = plat::OpenStream(plat::JoinPath(folder, "gst.out"), "w");
        if (!*f) return 0;
    }
    va_list args;
    va_start(args, format);
    const int written = std::vfprintf(*f, format, args);
    va_end(args);
    return written;
}

double GstChi2(std::uint32_t n, const MeasBlock& block)
{
    double sum = 0.0;
    for (int i = 0; i < Rows(block); ++i) {
        const double v = block.values[U(i)];
        sum += v * v / block.variances[U(i)];
    }
    return n != 0 ? sum / n : sum;
}

// ---------------------------------------------------------------- channel

GstEstimator::GstEstimator(const char* channelName, GstSet& set) : name(channelName), set_(set) {}

void GstEstimator::Restart()
{
    storedTimeMs = -1;
    count = 1;
    std::fill(std::begin(storedResid), std::end(storedResid), 0.0);
    storedSats.Clear();
    st2Mean = 0.0;
    scale = 0.0;
}

std::uint32_t GstEstimator::AgeMs(std::int32_t epochMs) const
{
    // Widened so that the subtraction cannot overflow. From 604799000 to 1000 the difference is
    // 604798000, above half a week, so the age is 2000 ms.
    const std::int64_t d = static_cast<std::int64_t>(epochMs) - storedTimeMs;
    auto age = static_cast<std::uint32_t>(d < 0 ? -d : d);
    if (age > kHalfWeekMs) age = kWeekMs - age;
    return age;
}

double GstEstimator::DeltaChi2(std::uint32_t n, const MeasBlock& block) const
{
    const SvSet common = block.sats & storedSats;
    if (!common.Any()) return 0.0;
    double sum = 0.0;
    for (int s = 0; s < 128; ++s) {
        if (!common.Test(U(s))) continue;
        const int i = block.sats.IndexOf(U(s));
        const int k = storedSats.IndexOf(U(s));
        if (i >= Rows(block) || k >= kMaxDesignRows) continue;
        const double d = block.values[U(i)] - storedResid[k];
        sum += d * d / block.variances[U(i)];
    }
    // The difference of two independent residuals of equal variance has twice that variance, which
    // the factor 0.5 makes up for.
    return n != 0 ? 0.5 * sum / n : 0.5 * sum;
}

void GstEstimator::StoreEpoch(const MeasBlock& block)
{
    if (!block.sats.Any()) return;
    // A negative limit counts as 0, because the cast would turn it into a huge number and the
    // smoothing would never start again. After such a gap count leaves here as 2, as after a first
    // epoch.
    if (count > 1 && AgeMs(block.epochTag) >= static_cast<std::uint32_t>(std::max(set_.params.maxBlockAgeMs, 0))) {
        st2Mean = 0.0;
        scale = 0.0;
        count = 1;
    }
    storedSats = block.sats;
    ++count;
    storedTimeMs = block.epochTag;
    std::fill(std::begin(storedResid), std::end(storedResid), 0.0);
    for (int i = 0; i < Rows(block); ++i) storedResid[i] = block.values[U(i)];
}

double GstEstimator::Test(std::uint32_t n, const MeasBlock& block, double* invWeight, double* ageS)
{
    const GstParams& p = set_.params;
    const double age = count == 1 ? 1.0 : AgeMs(block.epochTag) * 0.001;
    *ageS = age;
    const double b = p.factorBase;
    const double chi2 = GstChi2(n, block);
    // The weight e shrinks as n grows: with b 0.5, n 3 and chi2 2, e is 0.125 and st1 is 0.125 +
    // 0.875 * 2 = 1.875.
    const double e = std::pow(b, static_cast<double>(n));
    double dchi2 = 0.0;
    if (count <= 1) {
        dchi2 = age / p.tau;
    } else {
        // A drop in the satellite count wraps to a large difference and so
        // leaves n as it is.
        const std::uint32_t d = static_cast<std::uint32_t>(block.sats.Count()) - storedSats.Count();
        if (n > d) n -= d;
        dchi2 = DeltaChi2(n, block);
    }
    const double h = std::pow(b, static_cast<double>(n));
    const double st1 = e + (1.0 - e) * chi2;
    const double st2 = (1.0 - h) * dchi2 + h * age / p.tau;
    // Runs 1, 1/2, 1/3 down to 1/kMax, so a first epoch replaces st2Mean and later ones move it
    // less and less.
    const double o = 1.0 / std::max(std::min(count, p.kMax), 1);
    *invWeight = o;
    st2Mean = (1.0 - o) * st2Mean + o * st2;
    // Residuals that are large but hardly change raise the scale most: st1 2 over st2Mean 0.5
    // gives 8.
    const double raw = count == 1 ? st1 : st1 * st1 / st2Mean;
    scale = (1.0 - p.gamma) * scale + p.gamma * raw;
    if (set_.DebugOn()) {
        char line[320];
        std::snprintf(line, sizeof line,
                      "%s chi2: %.6f dchi2: %.6f st1: %.6f  st2: %.6f ST2: %.6f scale_raw: %.6f scale: %.6f", name,
                      chi2, dchi2, st1, st2, st2Mean, raw, scale);
        set_.Log(line);
    }
    // Has to come last, as the steps above need the previous epoch. It clears scale when the
    // stored epoch is too old, and Test then returns 0.
    StoreEpoch(block);
    return scale;
}

// ---------------------------------------------------------------- set

GstSet::GstSet(std::FILE** handle, std::string gstFolder, FilterWorkspace* workspace)
    : log(handle), folder(std::move(gstFolder)), workspace_(workspace ? workspace : BoundWorkspace())
{
}

void GstSet::ReadParams(const std::string& path) { ReadGstParams(path, &params); }

void GstSet::Restart()
{
    for (GstEstimator* c : {&code1, &code2, &carr1, &carr2}) c->Restart();
}

bool GstSet::DebugOn() const { return workspace_ && workspace_->debugOutput != 0; }

void GstSet::LogInt(int value)
{
    if (DebugOn()) GstLog(log, folder, "\n%d ", value);
}

void GstSet::LogDouble(double value)
{
    if (DebugOn()) GstLog(log, folder, "\n%.4f", value);
}

void GstSet::Log(const char* text)
{
    if (DebugOn()) GstLog(log, folder, "%s", text);
}

// ---------------------------------------------------------------- filter

double RtkFilter::ComputeGst(GstSet& gst, std::uint32_t redCA, std::uint32_t redP, std::uint32_t redL1,
                             std::uint32_t redL2)
{
    gst.LogInt(lastUpdateMs);
    struct Group {
        GstEstimator* channel;
        const MeasBlock* block;
        std::uint32_t redundancy;
    };
    // The last two blocks share carr2. When both belong to this epoch and the first has been
    // stored, the second gets age 0 and so no weight.
    const Group groups[] = {
        {&gst.code1, &kalman.caBlock, redCA}, {&gst.code2, &kalman.pBlock, redP},
        {&gst.carr1, &kalman.l1Block, redL1}, {&gst.carr2, &kalman.l2Block, redL2},
        {&gst.carr2, &kalman.sbfBlock, redL2},
    };
    double sum = 0.0, wsum = 0.0;
    for (const Group& g : groups) {
        if (lastUpdateMs < 0 || g.block->epochTag != lastUpdateMs) continue;
        double o = 0.0, age = 0.0;
        const double s = g.channel->Test(g.redundancy, *g.block, &o, &age);
        // Two epochs with one time have no age to weigh by.
        const double w = age > 0.0 ? g.redundancy / age / o : 0.0;
        // The weight grows with redundancy and history and falls with age: redundancy 6, age 2 s
        // and o 0.25 give 12.
        sum += s * w;
        wsum += w;
    }
    double r = wsum > 0.0 ? sum / wsum : sum;
    r *= gst.params.tuneConstant;
    gst.LogDouble(r);
    return r;
}
