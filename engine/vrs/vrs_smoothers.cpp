#include "vrs/vrs_smoothers.h"

#include <cmath>

#include "vrs/vrs_check.h"
#include "vrs/vrs_design.h"
#include "vrs/vrs_log.h"

namespace {

constexpr int kGuardPasses = 4;
constexpr const char* kSlotNames[kSmootherSlots] = {"Code L1 ", "Code L2 ", "Carr L1 ", "Carr L2 "};

bool IsCarrierSlot(int slot) { return slot >= kSmootherCarrL1; }

void CheckSat(int sv) { VRS_CHECK(sv >= 0 && sv < kVrsSatCount, "sv >= 0 && sv < 64", kVrsSmoothersUnit, 1); }

// The epoch's common satellites with their residuals and the weighted sums
// of the common offset.
struct GuardWork {
    VrsSatSet common;
    VrsSatSet excluded;
    double residual[kVrsSatCount] = {};  // by satellite index
    double sumW = 0.0;
    double m = 0.0;     // common offset
    double mDot = 0.0;  // common rate
};

double Weight(const SmootherEntry& e) { return 1.0 / (e.model.MeasNoise() + e.P.P00); }

void Log(bool echo, const char* text) { VrsLogMessage(text, echo); }

}  // namespace

void SmootherModel::SetParams(double aIn, double rIn, double qIn)
{
    a = aIn;
    r = rIn;
    q = qIn;
}

void SmootherModel::Clear(SmootherGain& gain) const { gain = SmootherGain{}; }

void SmootherModel::Init(double z, double varianceIn, double rate, SmootherState& x, SmootherCov& P,
                         SmootherGain& gain)
{
    r = varianceIn;
    x.x0 = z;
    x.x1 = rate;
    P.P00 = MeasNoise();
    P.P01 = P.P10 = 0.0;
    P.P11 = a;
    gain.K0 = 1.0;
    gain.K1 = 0.0;
}

void SmootherModel::Update(SmootherState& x, SmootherCov& P, double innovation, SmootherGain& gain) const
{
    const SmootherCov before = P;
    const double s = MeasNoise() + before.P00;
    gain.K0 = before.P00 / s;
    gain.K1 = before.P10 / s;
    x.x0 += gain.K0 * innovation;
    x.x1 += gain.K1 * innovation;
    P.P00 = before.P00 - before.P00 * gain.K0;
    P.P10 = P.P01 = before.P10 - before.P00 * gain.K1;
    P.P11 = before.P11 - gain.K1 * before.P01;
}

void SmootherModel::Propagate(SmootherState& x, SmootherCov& P, double dt) const
{
    const SmootherCov before = P;
    x.x0 += dt * x.x1;
    P.P00 = before.P00 + 2.0 * dt * before.P10 + dt * dt * before.P11 + q * dt * dt * dt / 3.0;
    P.P10 = P.P01 = before.P10 + dt * before.P11 + q * dt * dt / 2.0;
    P.P11 = before.P11 + q * dt;
}

double SmootherModel::Predict(const SmootherState& x, const SmootherCov& P, double dt, double* var) const
{
    *var = P.P00 + 2.0 * dt * P.P10 + dt * dt * P.P11 + q * dt * dt * dt / 3.0;
    return x.x0 + dt * x.x1;
}

double SmootherModel::GetState(const SmootherState& x, const SmootherCov& P, double* rateVar) const
{
    *rateVar = P.P11;
    return x.x1;
}

namespace {

void PropagateActive(SlotSmoother& slot, double dt)
{
    for (int sv = 0; sv < kVrsSatCount; ++sv) {
        if (!slot.active.Contains(sv)) continue;
        SmootherEntry& e = slot.entries[sv];
        e.model.Propagate(e.x, e.P, dt);
        e.age += dt;
        if (e.skipCount > slot.maxSkipCount || e.age > slot.maxAge) slot.active.Remove(sv);
    }
}

GuardWork Residuals(const SlotSmoother& slot, const VrsSatSet& measured, const double z[kVrsSatCount])
{
    GuardWork g;
    g.common = VrsSatSetBoth(measured, slot.active);
    double sumWr = 0.0;
    double sumWx1 = 0.0;
    for (int sv = 0; sv < kVrsSatCount; ++sv) {
        if (!g.common.Contains(sv)) continue;
        const SmootherEntry& e = slot.entries[sv];
        g.residual[sv] = z[sv] - e.x.x0;
        const double w = Weight(e);
        g.sumW += w;
        sumWr += w * g.residual[sv];
        sumWx1 += w * e.x.x1;
    }
    if (!g.common.Empty()) {
        g.m = sumWr / g.sumW;
        g.mDot = sumWx1 / g.sumW;
    }
    if (slot.clockCoping == 0) g.m = 0.0;
    return g;
}

// The satellite with the largest normalised residual (lowest index on ties),
// -1 when none is above zero.
int LargestResidual(const SlotSmoother& slot, const GuardWork& g, double* ratio)
{
    int worst = -1;
    *ratio = 0.0;
    for (int sv = 0; sv < kVrsSatCount; ++sv) {
        if (!g.common.Contains(sv)) continue;
        const double n = std::fabs(g.residual[sv] - g.m) / std::sqrt(1.0 / Weight(slot.entries[sv]));
        if (n > *ratio) {
            *ratio = n;
            worst = sv;
        }
    }
    return worst;
}

void Exclude(const SlotSmoother& slot, int sv, GuardWork& g, VrsSatSet* outliers)
{
    Log(true, VrsFormat("\nSmoothers Guard excluded %s: %2d (recNum: %2d)", slot.name, sv, slot.recNum));
    g.common.Remove(sv);
    g.excluded.Insert(sv);
    outliers->Insert(sv);
    if (slot.clockCoping == 0) return;
    const double w = Weight(slot.entries[sv]);
    g.m = (g.m * g.sumW - w * g.residual[sv]) / (g.sumW - w);
    g.mDot = (g.mDot * g.sumW - w * slot.entries[sv].x.x1) / (g.sumW - w);
    g.sumW -= w;
}

void GuardFailed(const SlotSmoother& slot, const VrsSatSet& measured, GuardWork& g, VrsSatSet* outliers)
{
    Log(true, VrsFormat("\nSmoothers Guard: Unable to detect outliers %s: (recNum: %2d)", slot.name, slot.recNum));
    g.common = VrsSatSet();
    g.excluded = measured;
    *outliers |= measured;
    g.m = g.mDot = g.sumW = 0.0;
}

void Guard(const SlotSmoother& slot, const VrsSatSet& measured, GuardWork& g, VrsSatSet* outliers)
{
    for (int pass = 0; pass < kGuardPasses; ++pass) {
        double ratio = 0.0;
        const int worst = LargestResidual(slot, g, &ratio);
        if (worst < 0 || !(ratio > slot.ratioThresh)) return;
        if (g.common.Count() == 1) break;
        Exclude(slot, worst, g, outliers);
    }
    GuardFailed(slot, measured, g, outliers);
}

void ApplyUpdates(SlotSmoother& slot, const GuardWork& g, VrsSatSet* resets)
{
    for (int sv = 0; sv < kVrsSatCount; ++sv) {
        SmootherEntry& e = slot.entries[sv];
        if (g.excluded.Contains(sv)) {
            ++e.skipCount;
            if (e.skipCount > slot.maxSkipCount) {
                slot.active.Remove(sv);
                resets->Insert(sv);
                Log(true, VrsFormat("\nSmoothers Guard WRONG  %s: %2d (recNum: %2d)", slot.name, sv, slot.recNum));
            }
            e.model.Clear(e.gain);
        }
        const bool active = slot.active.Contains(sv);
        if (active && !g.common.Contains(sv)) e.model.Clear(e.gain);
        if (active) e.x.x0 += g.m;
        if (!g.common.Contains(sv)) continue;
        e.model.Update(e.x, e.P, g.residual[sv] - g.m, e.gain);
        e.age = 0.0;
        e.skipCount = 0;
        if (slot.updateCount[sv] < 255) ++slot.updateCount[sv];
    }
}

void StartNew(SlotSmoother& slot, const VrsSatSet& measured, const double z[kVrsSatCount], double rate)
{
    for (int sv = 0; sv < kVrsSatCount; ++sv) {
        if (!measured.Contains(sv) || slot.active.Contains(sv)) continue;
        SmootherEntry& e = slot.entries[sv];
        e.model.Init(z[sv], slot.variance, rate, e.x, e.P, e.gain);
        e.age = 0.0;
        e.skipCount = 0;
        ++slot.initCount[sv];
        slot.updateCount[sv] = 0;
        slot.active.Insert(sv);
    }
}

}  // namespace

void SlotSmoother::Update(const GpsTime& t, const VrsSatSet& measured, const double z[kVrsSatCount],
                          double* offset, double* weight, VrsSatSet* outliers, VrsSatSet* resets)
{
    const double dt = active.Empty() ? 0.0 : t - time;
    time = t;
    PropagateActive(*this, dt);
    GuardWork g = Residuals(*this, measured, z);
    Guard(*this, measured, g, outliers);
    ApplyUpdates(*this, g, resets);
    StartNew(*this, measured, z, g.mDot);
    *offset = g.m;
    *weight = g.sumW;
}

double SlotSmoother::Predict(int sv, double dt, double* var) const
{
    CheckSat(sv);
    const SmootherEntry& e = entries[sv];
    return e.model.Predict(e.x, e.P, dt, var);
}

double SlotSmoother::GetState(int sv, double* rateVar) const
{
    CheckSat(sv);
    const SmootherEntry& e = entries[sv];
    return e.model.GetState(e.x, e.P, rateVar);
}

bool SlotSmoother::HasSat(const GpsTime& /*t*/, int sv) const { return time.IsValid() && active.Contains(sv); }

VrsSatSet SlotSmoother::FreshSats(const GpsTime& t) const
{
    VrsSatSet fresh;
    if (!time.IsValid()) return fresh;
    const double since = t - time;
    for (int sv = 0; sv < kVrsSatCount; ++sv) {
        if (active.Contains(sv) && std::fabs(since + entries[sv].age) < maxAge) fresh.Insert(sv);
    }
    return fresh;
}

void SlotSmoother::GetStates(double value[kVrsSatCount], double rate[kVrsSatCount], double age[kVrsSatCount],
                             VrsSatSet* set) const
{
    for (int sv = 0; sv < kVrsSatCount; ++sv) {
        if (!active.Contains(sv)) continue;
        value[sv] = entries[sv].x.x0;
        rate[sv] = entries[sv].x.x1;
        age[sv] = entries[sv].age;
    }
    *set = active;
}

BaseSmoothers::BaseSmoothers()
{
    for (int s = 0; s < kSmootherSlots; ++s) {
        SlotSmoother& slot = slots[s];
        slot.name = kSlotNames[s];
        slot.variance = IsCarrierSlot(s) ? 0.0001 : 9.0;
        for (SmootherEntry& e : slot.entries) {
            if (IsCarrierSlot(s))
                e.model.SetParams(0.0001, 0.0001, 1.6e-8);
            else
                e.model.SetParams(0.0001, 9.0, 1e-9);
        }
    }
}

void BaseSmoothers::SetBaseIndex(int i)
{
    for (SlotSmoother& slot : slots) slot.recNum = i;
}

void BaseSmoothers::UpdateSlots(const GpsTime& t, const std::array<VrsSatSet, kSmootherSlots>& measured,
                                const std::array<const double*, kSmootherSlots>& values,
                                const VrsGloChannels* channels, std::array<SmootherSlotReport, kSmootherSlots>* reports)
{
    lastUpdate = t;
    for (int s = 0; s < kSmootherSlots; ++s) {
        SlotSmoother& slot = slots[s];
        SmootherSlotReport& report = (*reports)[s];
        report = SmootherSlotReport{};
        // A slot already at this epoch or later would propagate backwards.
        if (slot.time.IsValid() && !(slot.time < t)) continue;
        const double* z = values[s];
        VrsSatSet use = z != nullptr ? measured[s] : VrsSatSet();
        if (IsCarrierSlot(s)) {
            const int signal = s == kSmootherCarrL1 ? 0 : 1;
            for (int sv = 0; sv < kVrsSatCount; ++sv) {
                double cyclesPerMetre = 0.0;
                if (!use.Contains(sv)) continue;
                if (VrsCyclesPerMetre(sv, signal, channels, &cyclesPerMetre))
                    carrMetres[sv] = z[sv] / cyclesPerMetre;
                else
                    use.Remove(sv);
            }
            z = carrMetres.data();
        }
        slot.Update(t, use, z, &offsets[s], &weights[s], &report.outliers, &report.resets);
        report.ran = true;
    }
    AlignCommonOffset(t);
}

bool BaseSmoothers::PredictCarr2(int sv, const GpsTime& t, const VrsGloChannels* channels, double* value,
                                 double* var) const
{
    const SlotSmoother& slot = slots[kSmootherCarrL2];
    double factor = 0.0;
    if (!slot.HasSat(t, sv) || !VrsCyclesPerMetre(sv, 1, channels, &factor)) return false;
    VrsFormat("\nPredictedCarr2(%2d) ", sv);
    double metresVar = 0.0;
    const double metres = slot.Predict(sv, t - slot.time, &metresVar);
    *value = metres * factor;
    *var = metresVar * factor * factor;
    return true;
}

void BaseSmoothers::AlignCommonOffset(const GpsTime& t)
{
    double sumW = 0.0;
    double sumWm = 0.0;
    for (int s = 0; s < kSmootherSlots; ++s) {
        sumW += weights[s];
        sumWm += weights[s] * offsets[s];
    }
    if (sumW > 0.0) {
        const double common = sumWm / sumW;
        for (int s = 0; s < kSmootherSlots; ++s) {
            SlotSmoother& slot = slots[s];
            if (!(slot.time == t)) continue;
            const double delta = common - offsets[s];
            for (int sv = 0; sv < kVrsSatCount; ++sv) {
                if (!slot.active.Contains(sv)) continue;
                SmootherEntry& e = slot.entries[sv];
                e.x.x0 = e.x.x0 - delta * e.gain.K0 + delta;
                e.x.x1 = e.x.x1 - delta * e.gain.K1;
            }
        }
    }
    offsets.fill(0.0);
    weights.fill(0.0);
}

void BaseSmoothers::RemoveSat(int sv)
{
    CheckSat(sv);
    for (SlotSmoother& slot : slots) slot.active.Remove(sv);
}
