/*
 * Keeps one small scalar Kalman filter per SBAS satellite or GLONASS channel, estimating
 * measurement biases from post-fit residuals. An update walks the workspace's active satellite
 * list, ages the matching entry, then either blends the residual in or counts a rejection. A bit
 * in the header's active mask tells whether an entry holds an estimate; a query clears it once the
 * entry has too many rejections, and the next update then starts that entry afresh. The carrier
 * variant reuses the GLONASS ageing and gating, but first turns residuals and ambiguities into
 * fractional offsets against a reference satellite.
 */
#include "filter/bias_filters.h"

#include <cmath>
#include <cstdint>

#include "filter/filter_workspace.h"
#include "filter/kf_state.h"

namespace {

constexpr double kHalfWeekS = 302400.0;
constexpr double kWeekS = 604800.0;
// A rejection further back than this restarts the reject count.
constexpr double kRejectWindowS = 600.0;

// An explicit workspace takes precedence over the one bound to the thread. The constructors
// resolve it once, so later calls use that workspace whatever thread they run on, and it has to
// outlive the filter.
const FilterWorkspace* ResolveWorkspace(const FilterWorkspace* w)
{
    if (!w) w = BoundWorkspace();
    if (!w) ArenaStop("no filter workspace bound to this thread");
    return w;
}

std::uint16_t U(int slot) { return static_cast<std::uint16_t>(slot); }

// index must lie in 0..31, since a wider shift is undefined; callers rule out negative entries
// first.
std::uint32_t Bit(int index) { return 1u << static_cast<unsigned>(index); }

// Calls f(slot, residual) for each listed satellite that has a residual, in
// list order.  The residual array holds at most kMaxListedSatellites
// values; members beyond them have none and are not visited.
template <typename F>
void ForEachResidual(const FilterWorkspace& ws, const PostfitSection& residuals, F f)
{
    const ActiveSatList& list = ws.activeSats;
    // The values are packed without gaps, in list order. With slots 5, 9, 12 listed and only 5 and
    // 12 in the set, value[0] belongs to 5 and value[1] to 12. A satellite that f ignores still
    // uses up its value, so filtering has to happen inside f, not before the count.
    int next = 0;
    for (int i = 0; i < list.count && i < kActiveSlotCapacity; ++i) {
        const int slot = list.slots[i];
        if (!residuals.sats.Test(U(slot))) continue;
        if (next >= kMaxListedSatellites) return;
        f(slot, residuals.value[next++]);
    }
}

// The gap runs from the previous rejection to lastTime, which ageing has already moved to the
// current epoch for an entry that was active. Accepting a residual does not lower the count.
void CountReject(double time, double lastTime, double* lastRejectTime, std::int32_t* rejectCount)
{
    const double g = std::fabs(lastTime - *lastRejectTime);
    // A gap of half a week or more is not taken as a long pause, because a time-of-week rollover
    // produces one too; the count then simply goes up.
    if (g > kRejectWindowS && g < kHalfWeekS)
        *rejectCount = 1;
    else
        ++*rejectCount;
    *lastRejectTime = time;
}

} // namespace

double BiasDecay(double dt, double tau)
{
    // Undoes a single week rollover: dt = -604790 becomes 10, so the estimate ages by ten seconds
    // and not by a week.
    if (dt > kHalfWeekS) dt -= kWeekS;
    else if (dt < -kHalfWeekS) dt += kWeekS;
    // Avoids dividing by a vanishing tau; a factor of 0 means that nothing of the old estimate
    // survives.
    if (tau < 1e-7) return 0.0;
    return std::exp(-std::fabs(dt) / tau);
}

// ---------------------------------------------------------------- SBAS

WaasBiasFilter::WaasBiasFilter(const char*, double sigma, const FilterWorkspace* workspace)
    : workspace_(ResolveWorkspace(workspace))
{
    header.measVar = sigma * sigma;
}

// Copies the header whole, but of the entries only those that are active in other and listed in
// this object's workspace. The target keeps its own workspace.
WaasBiasFilter& WaasBiasFilter::operator=(const WaasBiasFilter& other)
{
    if (this == &other) return *this;
    header = other.header;
    const ActiveSatList& list = workspace_->activeSats;
    for (int i = 0; i < list.count && i < kActiveSlotCapacity; ++i) {
        const int e = list.slots[i] - kFirstSlot;
        if (e < 0 || e >= kEntries) continue;
        if (other.header.activeMask & Bit(e)) entries[e] = other.entries[e];
    }
    return *this;
}

// Has a side effect: an entry that reached kMaxRejects loses its active bit here, and the caller
// gets zero bias with the large unknown variance. Update will then rebuild the entry from scratch.
void WaasBiasFilter::GetBias(int slot, double* bias, double* var)
{
    *bias = 0.0;
    *var = header.steadyVar + kBiasUnknownVariance;
    const int e = slot - kFirstSlot;
    if (e < 0 || e >= kEntries || !(header.activeMask & Bit(e))) return;
    if (entries[e].rejectCount >= kMaxRejects) {
        header.activeMask &= ~Bit(e);
        return;
    }
    *bias = entries[e].bias;
    *var = entries[e].variance;
}

void WaasBiasFilter::Update(double time, const PostfitSection& residuals)
{
    ForEachResidual(*workspace_, residuals, [&](int slot, double r) {
        const int e = slot - kFirstSlot;
        if (e < 0 || e >= kEntries) return;
        Entry& en = entries[e];
        if (header.activeMask & Bit(e)) {
            const double f = BiasDecay(en.lastTime - time, header.tau);
            en.bias *= f;
            // Blends towards the steady-state variance while the bias shrinks towards zero. With f
            // = 0.5, steadyVar = 4 and variance = 1 this gives 0.75·4 + 0.25·1 = 3.25.
            en.variance = (1.0 - f * f) * header.steadyVar + f * f * en.variance;
            en.lastTime = time;
        } else {
            header.activeMask |= Bit(e);
            en = Entry{};
            en.variance = header.steadyVar;
        }
        // Ten-sigma gate on the entry's own variance; measVar only enters the gain. With variance
        // 4 and measVar 1, residuals up to 20 pass, the gain is 0.8 and the variance drops to 0.8.
        if (10.0 * std::sqrt(en.variance) >= std::fabs(r)) {
            const double gain = en.variance / (header.measVar + en.variance);
            en.bias += gain * r;
            en.variance *= 1.0 - gain;
            en.lastTime = time;
        } else {
            CountReject(time, en.lastTime, &en.lastRejectTime, &en.rejectCount);
        }
    });
}

// ---------------------------------------------------------------- GLONASS

GlnBiasFilter::GlnBiasFilter(const char*, double sigma, const FilterWorkspace* workspace)
    : workspace_(ResolveWorkspace(workspace))
{
    header.measVar = sigma * sigma;
}

// EntryOf maps slots through this object's workspace, so its channel table decides which entries
// are copied from other.
GlnBiasFilter& GlnBiasFilter::operator=(const GlnBiasFilter& other)
{
    if (this == &other) return *this;
    header = other.header;
    const ActiveSatList& list = workspace_->activeSats;
    for (int i = 0; i < list.count && i < kActiveSlotCapacity; ++i) {
        const int e = EntryOf(list.slots[i]);
        if (e >= 0 && (other.header.activeMask & Bit(e))) entries[e] = other.entries[e];
    }
    return *this;
}

// Entries are indexed by frequency channel, so satellites on the same channel share one. Returns
// -1 for a slot outside the GLONASS range or without a known channel; callers must test for it
// before indexing or calling Bit.
int GlnBiasFilter::EntryOf(int slot) const
{
    if (slot < kFirstSlot || slot > kLastSlot) return -1;
    int k = 0;
    if (!workspace_->glonassChannels.Channel(slot, &k)) return -1;
    return k + kChannelOffset;
}

void GlnBiasFilter::GetBias(int slot, double* bias, double* var)
{
    *bias = 0.0;
    *var = header.steadyVar + kBiasUnknownVariance;
    const int e = EntryOf(slot);
    if (e < 0 || !(header.activeMask & Bit(e))) return;
    if (entries[e].rejectCount >= kMaxRejects) {
        header.activeMask &= ~Bit(e);
        return;
    }
    *bias = entries[e].bias;
    *var = entries[e].variance;
}

// Lets a caller count a rejection without a residual. The time of the last rejection stays as it
// was, and the entry is only dropped when GetBias next looks at it.
void GlnBiasFilter::AddReject(int slot)
{
    const int e = EntryOf(slot);
    if (e >= 0) ++entries[e].rejectCount;
}

// Unlike the SBAS filter, ageing leaves the bias itself alone and only makes it less certain. The
// cap matters for a variance that starts above steadyVar, which the blend alone would bring down
// only gradually.
void GlnBiasFilter::Decay(Entry& e, double time) const
{
    const double f = BiasDecay(e.lastTime - time, header.tau);
    e.variance = (1.0 - f * f) * header.steadyVar + f * f * e.variance;
    if (e.variance > header.steadyVar) e.variance = header.steadyVar;
    e.lastTime = time;
}

void GlnBiasFilter::Apply(Entry& e, double time, double r) const
{
    const double sd = std::sqrt(e.variance);
    const double ar = std::fabs(r);
    // An entry whose lastTime is not positive skips the three-sigma test, but the outer limit
    // always holds. With sd = 1 and gate = 0.5, the usual limit is 3.5 and the outer one 20.5.
    if ((e.lastTime <= 0.0 || 3.0 * sd + e.gate >= ar) && ar <= e.gate + 20.0 * sd) {
        const double gain = e.variance / (e.variance + header.measVar);
        e.bias += gain * r;
        e.variance *= 1.0 - gain;
        e.lastTime = time;
    } else {
        CountReject(time, e.lastTime, &e.lastRejectTime, &e.rejectCount);
    }
}

void GlnBiasFilter::Update(double time, const PostfitSection& residuals)
{
    ForEachResidual(*workspace_, residuals, [&](int slot, double r) {
        const int e = EntryOf(slot);
        if (e < 0) return;
        Entry& en = entries[e];
        if (header.activeMask & Bit(e)) {
            Decay(en, time);
        } else {
            header.activeMask |= Bit(e);
            en = Entry{};
            en.variance = header.steadyVar;
            en.gate = kCodeGate;
        }
        Apply(en, time, r);
    });
}

// ---------------------------------------------------------------- carrier

GlnCarrBiasFilter::GlnCarrBiasFilter(const char* name, double sigma, bool l1, const FilterWorkspace* workspace)
    : GlnBiasFilter(name, sigma, workspace), isL1(l1)
{
}

GlnCarrBiasFilter& GlnCarrBiasFilter::operator=(const GlnCarrBiasFilter& other)
{
    GlnBiasFilter::operator=(other);
    isL1 = other.isL1;
    return *this;
}

// Works in three stages: collect the GLONASS residuals, choose a reference among them, then feed
// each satellite's offset from the reference to Apply. The biases are therefore relative, and too
// few independent ambiguities in the basis leave the filter untouched.
void GlnCarrBiasFilter::UpdateFromState(double time, const PostfitSection& residuals, KfState& state)
{
    const int independent = isL1 ? state.basis.NumOfL1() : state.basis.NumOfL2();
    if (independent < kMinIndependent) return;
    const SvSet fixed = isL1 ? state.fixedL1 : state.fixedL2;
    const SvSet& floats = isL1 ? state.n1Set : state.n2Set;

    int slots[kMaxListedSatellites];
    double resid[kMaxListedSatellites];
    int count = 0;
    ForEachResidual(*workspace_, residuals, [&](int slot, double r) {
        if (slot < kFirstSlot || slot > kLastSlot) return;
        slots[count] = slot;
        resid[count] = r;
        ++count;
    });

    auto active = [&](int e) { return e >= 0 && (header.activeMask & Bit(e)) != 0; };

    // Reference: a fixed channel with the smallest bias, else the state's
    // own GLONASS reference, else the best-known channel.
    int ref = -1;
    // The ref < 0 test in each search makes the first candidate win whatever best holds, so best
    // needs no large start value.
    double best = 0.0;
    for (int i = 0; i < count; ++i) {
        const int e = EntryOf(slots[i]);
        if (!active(e) || !entries[e].fixedFlag) continue;
        const double b = std::fabs(entries[e].bias);
        if (ref < 0 || b < best) {
            ref = i;
            best = b;
        }
    }
    // A lone satellite could only be compared with itself, which yields zero.
    if (count < 2) return;
    if (ref < 0) {
        const int stateRef = isL1 ? state.refGlnL1 : state.refGlnL2;
        for (int i = 0; i < count; ++i)
            if (slots[i] == stateRef && fixed.Test(U(stateRef))) ref = i;
    }
    if (ref < 0) {
        for (int i = 0; i < count; ++i) {
            const int e = EntryOf(slots[i]);
            if (!active(e)) continue;
            const double v = std::fabs(entries[e].variance);
            if (ref < 0 || v < best) {
                ref = i;
                best = v;
            }
        }
    }
    if (ref < 0) {
        // Nothing known: restart from the candidate with the smallest
        // variance.
        for (int i = 0; i < count; ++i) {
            const int e = EntryOf(slots[i]);
            if (e < 0) continue;
            const double v = std::fabs(entries[e].variance);
            if (ref < 0 || v < best) {
                ref = i;
                best = v;
            }
        }
        if (ref < 0) return;
        // Earlier biases were relative to a reference that can no longer be tied to a listed
        // satellite, so all channels are dropped, including those without a residual now.
        header.activeMask = 0;
    }

    auto scaleOf = [&](int slot) { return isL1 ? state.GetN1Scale(U(slot)) : state.GetN2Scale(U(slot)); };
    auto floatOf = [&](int slot) {
        const int k = floats.IndexOf(U(slot));
        // The state vector holds the L1 ambiguities before the L2 ones: with 7 members in n1Set,
        // the L2 ambiguity at index 2 is x[9].
        if (k >= 0) return state.x[U((isL1 ? 0 : state.n1Set.Count()) + k)];
        if (fixed.Test(U(slot))) return isL1 ? state.GetFixedL1(U(slot)) : state.GetFixedL2(U(slot));
        return 0.0;
    };

    const int refSlot = slots[ref];
    const double refScale = scaleOf(refSlot);
    // Everything below divides by the scale, so a zero one ends the update here, and skips just
    // the one satellite inside the loop.
    if (refScale == 0.0) return;
    const double refTerm = resid[ref] / refScale;
    const double refFloat = floatOf(refSlot) / refScale;

    for (int i = 0; i < count; ++i) {
        const int slot = slots[i];
        // Fixed satellites leave the float set but keep their ambiguity.
        if (!floats.Test(U(slot)) && !fixed.Test(U(slot))) continue;
        const int e = EntryOf(slot);
        if (e < 0) continue;
        const double s = scaleOf(slot);
        if (s == 0.0) continue;
        Entry& en = entries[e];
        const bool isFixed = fixed.Test(U(slot)) != 0;
        double d = 0.0;
        if (active(e)) {
            if (isFixed) {
                en.fixedFlag = 1;
                // After kMaxFixedCount fixed updates in a row the entry is frozen, neither aged
                // nor corrected, until a float epoch resets the count. fixedFlag stays set, which
                // keeps the channel a preferred reference.
                if (++en.fixedCount > kMaxFixedCount) continue;
            } else {
                en.fixedCount = 0;
            }
        }
        if (!isFixed) d = floatOf(slot) / s - refFloat;
        // For the reference itself the terms cancel, so it feeds Apply a zero: its bias holds
        // while its variance shrinks.
        double v = d - refTerm + resid[i] / s;
        // Removes the nearest whole number, leaving [-0.5, 0.5): 2.3 becomes 0.3 and -1.6 becomes
        // 0.4. An integer ambiguity error thus cannot leak into the bias; multiplying by s then
        // restores the residual's units.
        v -= std::floor(v + 0.5);
        v *= s;
        if (active(e)) {
            Decay(en, time);
        } else {
            header.activeMask |= Bit(e);
            en = Entry{};
            en.variance = header.steadyVar;
            en.gate = kCarrierGate;
            en.scale = s;
        }
        Apply(en, time, v);
    }
}
