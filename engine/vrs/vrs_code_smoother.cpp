/*
 * Smooths codes with the carrier phase and tracks slowly changing offsets of a group of items.
 * Each signal has a small Kalman filter that moves the smoothed code by the carrier's change since
 * the last update, then pulls it toward the raw code. LongCodeSmoother holds many such smoothers
 * addressed by item number. BiasSmoother gathers the differences of one epoch and splits them into
 * a common part and item values once a new time arrives or EndEpoch is called. Codes enter and
 * leave in seconds, while the filters work in metres.
 */
#include "vrs/vrs_code_smoother.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <new>

#include "vrs/vrs_design.h"
#include "vrs/vrs_sat_set.h"

namespace {

using Phases = std::array<double, kCodeSmootherSignals>;

constexpr double kMaxGap = 100.0;      // s; a longer gap restarts a block
constexpr double kMaxAge = 255.0;      // s
constexpr double kJumpLimit = 10.0;    // m between code and smoothed code
constexpr double kMaxItemStep = 30.0;  // s of item drift per epoch
// Limit on the variance added per epoch; 10 already gives a common gain of at least 10/11, so a
// longer gap need not add more.
constexpr double kMaxCommonGrowth = 10.0;

// Metres of a code given in seconds; 0 (skipped) when it is not finite.
double CodeInMetres(double code)
{
    const double z = code * gnss::kSpeedOfLight;
    return std::isfinite(z) ? z : 0.0;
}

// Zero means absent, so a phase must be present both now and at the previous update to give a
// step.
bool HasPhase(const Phases& phase, const Phases& prev, int i) { return phase[i] != 0.0 && prev[i] != 0.0; }

// The continuous phase a signal steps with on one frequency: the first of the
// pair, unless the signal is the second one's own and that is continuous;
// -1 when neither is.
int ContinuousPhase(const Phases& phase, const Phases& prev, int first, int second, int s)
{
    int found = HasPhase(phase, prev, second) ? second : -1;
    // With phases 0 and 1 both continuous, signal 1 steps with its own phase 1 and the other
    // signals with phase 0. If phase 0 alone is continuous, signal 1 uses that.
    if (HasPhase(phase, prev, first) && !(s == second && found == second)) found = first;
    return found;
}

void Restart(CodeSmootherBlock& b, double t, double z)
{
    b.x0 = z;
    b.P00 = b.R;
    b.age = 0.0;
    b.last = t;
    // The rate terms can be left alone in dual mode, because UpdateSignal resets them when a block
    // changes to single frequency.
    if (b.mode == kBlockSingleFrequency) {
        b.x1 = 0.0;
        b.P01 = 0.0;
        b.P11 = b.sigmaRate * b.sigmaRate;
    }
}

// Back to the raw code, and restarted again at the next update.
void RestartAfterJump(CodeSmootherBlock& b, double z)
{
    b.x0 = z;
    b.x1 = 0.0;
    b.P00 = b.R;
    b.P01 = 0.0;
    b.P11 = b.sigmaRate * b.sigmaRate;
    b.age = 0.0;
    b.last = kSmootherNoTime;
}

// One-state filter. After a restart the gain falls from about 1/2 to 1/3 and on, like a running
// mean, until the added variance balances it near dt / Tdual: 0.01 for steps of 1 s with Tdual =
// 100 s.
void StepDual(CodeSmootherBlock& b, double dt, double z, double increment)
{
    b.P00 += dt * dt * b.R / (b.Tdual * b.Tdual);
    const double K = b.P00 / (b.R + b.P00);
    b.P00 -= b.P00 * K;
    const double w = b.x0 + increment;
    b.x0 = w + K * (z - w);
}

// Two-state filter: with one carrier the ionosphere cannot be removed, so x1 follows the rate at
// which code and carrier drift apart. The three predicted variances are computed from the old ones
// before a member is overwritten.
void StepSingle(CodeSmootherBlock& b, double dt, double z, double increment)
{
    const double T2 = b.Tsingle * b.Tsingle;
    const double q = dt * dt * b.R / (T2 * T2);
    const double P00 = b.P00 + dt * (2.0 * b.P01 + dt * b.P11) + dt * dt * q / 3.0;
    const double P01 = b.P01 + dt * b.P11 + dt * q / 2.0;
    const double P11 = b.P11 + q;
    const double sum = b.R + P00;
    const double K0 = P00 / sum;
    const double K1 = P01 / sum;
    b.P00 = P00 - P00 * K0;
    // P00 * K1 equals K0 * P01, so the covariance stays symmetric and one off-diagonal value is
    // enough.
    b.P01 = P01 - P00 * K1;
    b.P11 = P11 - P01 * K1;
    const double w = b.x0 + dt * b.x1 + increment;
    b.x0 = w + K0 * (z - w);
    b.x1 += K1 * (z - w);
}

void StepBlock(CodeSmootherBlock& b, double t, double z, double increment)
{
    // With last = 604795 and t = 5, last becomes -5 and dt is 10 s. A time slightly before last
    // gives nearly a week instead, and so restarts the block.
    if (t < b.last) b.last -= gnss::kSecondsPerWeek;  // a new week began
    const double dt = t - b.last;
    if (dt > kMaxGap) {
        Restart(b, t, z);
        return;
    }
    // A repeated time leaves the filter as it is, which keeps one epoch from being counted twice.
    if (dt > 0.0) {
        if (b.mode == kBlockDualFrequency)
            StepDual(b, dt, z, increment);
        else
            StepSingle(b, dt, z, increment);
        // The age may pass the limit by one step, such as 250 + 10 = 260; GetCount cuts it back to
        // 255.
        if (b.age < kMaxAge) b.age += dt;
    }
    b.last = t;
}

// Code increment free of the ionosphere's code-carrier divergence: the
// ionosphere change comes from the difference of the two carriers' steps.
double DivergenceFreeIncrement(int s, double stepL1, double stepL2, double gamma)
{
    // If the ionosphere grows by 0.1 m and nothing else moves, GPS carriers step by -0.1 and
    // -0.1647 m. That gives iono = 0.1, and increments of +0.1 m on L1 and +0.1647 m on L2, just
    // as the codes change.
    const double iono = (stepL1 - stepL2) / (gamma - 1.0);
    return s < 2 ? stepL1 + 2.0 * iono : stepL2 + 2.0 * gamma * iono;
}

void UpdateSignal(CodeSmootherBlock& b, int s, double t, double z, const Phases& phase, double gamma)
{
    const int f = ContinuousPhase(phase, b.prev, 0, 1, s);
    const int g = ContinuousPhase(phase, b.prev, 2, 3, s);
    if (f < 0 && g < 0) {
        Restart(b, t, z);
    } else if (f >= 0 && g >= 0) {
        b.mode = kBlockDualFrequency;
        StepBlock(b, t, z, DivergenceFreeIncrement(s, phase[f] - b.prev[f], phase[g] - b.prev[g], gamma));
    } else {
        if (b.mode != kBlockSingleFrequency) {
            b.mode = kBlockSingleFrequency;
            b.x1 = 0.0;
            b.P01 = 0.0;
            b.P11 = b.sigmaRate * b.sigmaRate;
        }
        const int p = f >= 0 ? f : g;
        StepBlock(b, t, z, phase[p] - b.prev[p]);
    }
    // Stored even when phases are missing: a zero kept here makes that phase discontinuous at the
    // next update too.
    b.prev = phase;
}

// With a single phase present a block cannot reach dual-frequency mode, so switching the
// combination off makes each signal smooth with its own carrier.
Phases OnlyPhase(const Phases& phase, int s)
{
    Phases own{};
    own[static_cast<std::size_t>(s)] = phase[static_cast<std::size_t>(s)];
    return own;
}

bool SignalInRange(int s) { return s >= 0 && s < kCodeSmootherSignals; }

// Seconds from an earlier time of the week to a later one, across week changes.
double SecondsForward(double dt)
{
    // Going from 604795 to 0 gives -604795, which becomes 5.
    if (dt >= 0.0) return dt;
    dt = std::fmod(dt, gnss::kSecondsPerWeek);
    return dt < 0.0 ? dt + gnss::kSecondsPerWeek : dt;
}

} // namespace

void CodeSmoother::SetMode(int m)
{
    if (m == kCodeSmootherGps || m == kCodeSmootherGlonass || m == kCodeSmootherOther) mode = m;
}

void CodeSmoother::SetGlonassChannel(int k)
{
    channel = k;
    // Needed because 0 is itself a valid GLONASS channel number.
    channelSet = 1;
}

void CodeSmoother::SetLimits(double a, double b, int useCombined)
{
    for (CodeSmootherBlock& block : blocks) {
        if (a > 0.0) block.Tsingle = a;
        if (b > 0.0) block.Tdual = b;
    }
    combined = useCombined;
}

void CodeSmoother::ResetSignals(const char flags[kCodeSmootherSignals])
{
    if (flags == nullptr) return;
    for (int i = 0; i < kCodeSmootherSignals; ++i) {
        if (flags[i] == 0) continue;
        // Each block keeps its own copy of the four previous phases, so the phase is cleared in
        // all of them. The smoothed codes stay; the next update just cannot step with that phase.
        for (CodeSmootherBlock& block : blocks) block.prev[static_cast<std::size_t>(i)] = 0.0;
    }
}

// Metres of the four phases.  A GLONASS item without a channel of the
// channel plan has no wavelength: its phases count as absent.
Phases CodeSmoother::PhasesInMetres(const double phase[kCodeSmootherSignals]) const
{
    Phases metres{};
    double lambda[2] = {gnss::kLambdaL1, gnss::kLambdaL2};
    if (mode == kCodeSmootherGlonass) {
        if (channelSet == 0) return metres;
        // A one-satellite channel table: the item's channel sits at index 0, which pairs with the
        // first GLONASS satellite index used below.
        VrsGloChannels channels{};
        channels[0] = channel;
        double perMetre[2] = {};
        if (!VrsCyclesPerMetre(kVrsFirstGloIndex, 0, &channels, &perMetre[0]) ||
            !VrsCyclesPerMetre(kVrsFirstGloIndex, 1, &channels, &perMetre[1]))
            return metres;
        lambda[0] = 1.0 / perMetre[0];
        lambda[1] = 1.0 / perMetre[1];
    }
    for (int i = 0; i < kCodeSmootherSignals; ++i) {
        const double m = phase[i] * lambda[i < 2 ? 0 : 1];
        metres[static_cast<std::size_t>(i)] = std::isfinite(m) ? m : 0.0;
    }
    return metres;
}

void CodeSmoother::Update(double t, const double code[kCodeSmootherSignals], const double phase[kCodeSmootherSignals])
{
    if (!std::isfinite(t) || code == nullptr || phase == nullptr) return;
    const Phases metres = PhasesInMetres(phase);
    const double gamma = mode == kCodeSmootherGlonass ? gnss::kGammaGlo : gnss::kGammaGps;
    for (int s = 0; s < kCodeSmootherSignals; ++s) {
        const double z = CodeInMetres(code[s]);
        // A signal without a code keeps its block untouched, previous phases included, so the next
        // carrier step covers the same interval as its dt.
        if (z == 0.0) continue;
        const Phases used = combined != 0 ? metres : OnlyPhase(metres, s);
        UpdateSignal(blocks[static_cast<std::size_t>(s)], s, t, z, used, gamma);
    }
    for (int s = 0; s < kCodeSmootherSignals; ++s) {
        const double z = CodeInMetres(code[s]);
        CodeSmootherBlock& b = blocks[static_cast<std::size_t>(s)];
        // Written so that a smoothed value that is no longer finite restarts too.
        if (z != 0.0 && !(std::fabs(z - b.x0) <= kJumpLimit)) RestartAfterJump(b, z);
    }
}

double CodeSmoother::GetSmoothed(int s) const
{
    if (!SignalInRange(s)) return 0.0;
    return blocks[static_cast<std::size_t>(s)].x0 / gnss::kSpeedOfLight;
}

// Counts whole seconds of smoothing, not epochs: a restart and three steps of 30 s give 90.
int CodeSmoother::GetCount(int s) const
{
    if (!SignalInRange(s)) return 0;
    const double age = blocks[static_cast<std::size_t>(s)].age;
    return age > kMaxAge ? static_cast<int>(kMaxAge) : static_cast<int>(age);
}

bool LongCodeSmoother::Create(int n)
{
    if (n <= 0) return false;
    // The old items are released before the new ones are allocated, so a failed allocation leaves
    // none. A count of zero or less returns earlier and keeps them.
    items = std::vector<CodeSmoother>();
    try {
        items = std::vector<CodeSmoother>(static_cast<std::size_t>(n));
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

CodeSmoother* LongCodeSmoother::Item(int i)
{
    if (i < 0 || static_cast<std::size_t>(i) >= items.size()) return nullptr;
    return &items[static_cast<std::size_t>(i)];
}

const CodeSmoother* LongCodeSmoother::Item(int i) const
{
    if (i < 0 || static_cast<std::size_t>(i) >= items.size()) return nullptr;
    return &items[static_cast<std::size_t>(i)];
}

void LongCodeSmoother::SetMode(int i, int mode)
{
    if (CodeSmoother* item = Item(i)) item->SetMode(mode);
}

void LongCodeSmoother::SetGlonassChannel(int i, int k)
{
    if (CodeSmoother* item = Item(i)) item->SetGlonassChannel(k);
}

// Reaches the items that exist now; Create builds fresh ones, so the limits have to be set again
// after it.
void LongCodeSmoother::SetLimits(double a, double b, int combined)
{
    for (CodeSmoother& item : items) item.SetLimits(a, b, combined);
}

void LongCodeSmoother::ResetSignals(int i, const char flags[kCodeSmootherSignals])
{
    if (CodeSmoother* item = Item(i)) item->ResetSignals(flags);
}

void LongCodeSmoother::Update(int i, double t, const double code[kCodeSmootherSignals],
                              const double phase[kCodeSmootherSignals])
{
    if (CodeSmoother* item = Item(i)) item->Update(t, code, phase);
}

double LongCodeSmoother::GetSmoothed(int i, int s) const
{
    const CodeSmoother* item = Item(i);
    return item != nullptr ? item->GetSmoothed(s) : 0.0;
}

int LongCodeSmoother::GetCount(int i, int s) const
{
    const CodeSmoother* item = Item(i);
    return item != nullptr ? item->GetCount(s) : 0;
}

void BiasSmoother::ResetEpochState()
{
    common = 0.0;
    // Starting this uncertain lets the first epoch's mean pass into the common part almost whole.
    commonVariance = 10.0;
    previousTime = kSmootherNoTime;
    currentTime = kSmootherNoTime;
    weightSum = 0.0;
    weightedSum = 0.0;
}

bool BiasSmoother::Create(int n)
{
    if (n <= 0) return false;
    items = std::vector<BiasSmootherItem>();
    try {
        items = std::vector<BiasSmootherItem>(static_cast<std::size_t>(n));
    } catch (const std::bad_alloc&) {
        return false;
    }
    ResetEpochState();
    return true;
}

void BiasSmoother::SetLimits(double a, double b)
{
    if (a > 0.0) Tcommon = a;
    if (b > 0.0) Titem = b;
}

void BiasSmoother::AddMeasurement(double t, double a, double b, int i)
{
    if (!std::isfinite(t)) return;
    if (t != currentTime) {
        // Closes the finished epoch while both times still belong to it; shifting them first would
        // give a wrong interval. This comes before the index check, so a call with an unusable
        // item still ends the epoch.
        EndEpoch();
        previousTime = currentTime;
        currentTime = t;
    }
    if (i < 0 || static_cast<std::size_t>(i) >= items.size() || a == 0.0 || b == 0.0) return;
    BiasSmootherItem& item = items[static_cast<std::size_t>(i)];
    const double d = a - b - (item.value + common);
    // The first usable difference of an item in an epoch counts; later ones are ignored.
    if (item.measured || !std::isfinite(d)) return;
    item.measured = true;
    const double dt = std::min(SecondsForward(currentTime - item.last), kMaxItemStep);
    item.variance += dt * dt / (Titem * Titem);
    item.gain = item.variance / (item.variance + 1.0);
    item.difference = d;
    // Well-known items have small gains and weigh more: differences 0.3 and 0.9 with gains 0.5 and
    // 0.1 get weights 2 and 10, and a mean of 9.6 / 12 = 0.8.
    weightSum += 1.0 / item.gain;
    weightedSum += d / item.gain;
}

void BiasSmoother::EndEpoch()
{
    if (weightSum == 0.0) return;
    const double dt = SecondsForward(currentTime - previousTime);
    commonVariance += std::min(dt * dt / (Tcommon * Tcommon), kMaxCommonGrowth);
    const double m = weightedSum / weightSum;
    const double g = commonVariance / (commonVariance + 1.0);
    // In that example, with a common variance of 10 after growth, common rises by 0.8 * 10/11,
    // about 0.727. The items keep what differs from the mean, -0.5 and +0.1, and their values move
    // by -0.25 and +0.01.
    common += m * g;
    commonVariance *= 1.0 - g;
    for (BiasSmootherItem& item : items) {
        if (!item.measured) continue;
        item.difference -= m;
        item.value += item.gain * item.difference;
        item.variance *= 1.0 - item.gain;
        item.last = currentTime;
        item.measured = false;
    }
    weightSum = 0.0;
    weightedSum = 0.0;
}

double BiasSmoother::GetBiases(double* out) const
{
    // The buffer must hold one value per item; null asks for the common part alone. Differences of
    // an epoch still open are not included.
    if (out != nullptr)
        std::transform(items.begin(), items.end(), out, [](const BiasSmootherItem& item) { return item.value; });
    return common;
}

double BiasSmoother::GetValue(int i) const
{
    if (i < 0 || static_cast<std::size_t>(i) >= items.size()) return 0.0;
    return items[static_cast<std::size_t>(i)].value;
}

// The caller owns the object and gives it back to DeleteSmoother with the same kind. The long and
// bias kinds need Create before they accept items. Null means an unknown kind or no memory.
SmootherObject* CreateSmoother(int kind)
{
    try {
        switch (kind) {
        case kSmootherKindCode: return new CodeSmoother();
        case kSmootherKindLongCode: return new LongCodeSmoother();
        case kSmootherKindBias: return new BiasSmoother();
        default: return nullptr;
        }
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

void DeleteSmoother(int kind, SmootherObject* object)
{
    if (kind == kSmootherKindCode || kind == kSmootherKindLongCode || kind == kSmootherKindBias) delete object;
}
