#include "support/vrs_snapshot_fill.h"

#include <algorithm>

#include "vrs/vrs_design.h"

namespace testsupport {

namespace {

bool InUse(const VrsBase& base) { return base.id != -1; }

void FillModels(const VrsBase& base, bool wetTropo, VrsStateBaseBlock& block)
{
    for (int s = 0; s < kVrsSatCount; ++s) {
        block.tropoModel[s] = base.tropoDry[s] + (wetTropo ? base.tropoWet[s] : 0.0);
        block.ionoBroadcast[s] = base.ionoKlob[s];
        block.ionoSbas[s] = base.sbasIonoSet.Contains(s) ? base.sbasIono[s] : base.ionoKlob[s];
        block.ionoMap[s] = base.ionexSet.Contains(s) ? base.ionexIono[s] : base.ionoKlob[s];
        block.sbasLongTerm[s] = base.sbasLong[s];
    }
}

// The smoothers keep metres; the snapshot's carrier slots are cycles.  A
// satellite without a wavelength leaves the carrier slots.
void FillSlot(const SlotSmoother& slot, int index, const VrsGloChannels& channels, const GpsTime& t,
              VrsSmoothedSlot& out)
{
    out = VrsSmoothedSlot{};
    if (!slot.time.IsValid()) return;
    out.time = t;
    const bool carrier = index == kSmootherCarrL1 || index == kSmootherCarrL2;
    for (int s = 0; s < kVrsSatCount; ++s) {
        if (!slot.active.Contains(s)) continue;
        double factor = 1.0;
        if (carrier && !VrsCyclesPerMetre(s, index == kSmootherCarrL1 ? 0 : 1, &channels, &factor)) continue;
        double variance = 0.0, rateVariance = 0.0;
        out.value[s] = slot.Predict(s, t - slot.time, &variance) * factor;
        out.rate[s] = slot.GetState(s, &rateVariance) * factor;
        out.variance[s] = variance * factor * factor;
        out.initCount[s] = slot.initCount[s];
        out.updateCount[s] = slot.updateCount[s];
        out.set.Insert(s);
    }
}

} // namespace

void FillAlg2Snapshot(const VrsCore& core, VrsState& state)
{
    static_assert(kVrsStateCodeL1 == kSmootherCodeL1 && kVrsStateCodeL2 == kSmootherCodeL2 &&
                  kVrsStateCarrL1 == kSmootherCarrL1 && kVrsStateCarrL2 == kSmootherCarrL2);
    const bool wetTropo = core.vrsOptions.wetTropoCompensation == 'Y';
    for (int b = 0; b < kVrsMaxBases; ++b) {
        const VrsBase& base = core.bases[b];
        VrsStateBaseBlock& block = state.baseBlocks[b];
        block.baseId = base.id;
        if (!InUse(base)) continue;
        block.basePosition = core.baseXyz[b];
        block.longitudeDeg = core.baseLonLatDeg[b][0];
        block.latitudeDeg = core.baseLonLatDeg[b][1];
        block.observedSet = base.modelSet;
        block.epochTime = base.hasEpoch ? base.epoch.time : GpsTime();
        FillModels(base, wetTropo, block);
        for (int slot = 0; slot < kSmootherSlots; ++slot)
            FillSlot(core.smoothers[b].slots[slot], slot, core.gloChannels, state.time,
                     state.filterBlocks[b].smoothed[slot]);
    }
    state.options.vrsXIono = core.vrsOptions.vrsXIono;
    state.options.vrsYIono = core.vrsOptions.vrsYIono;
    state.options.filterSigmaIono = core.filt.params.sigmaIono;
    state.options.sigmaIono = core.fltOptions.sigmaIono;
}

void Alg2ElevationSines(const VrsCore& core, double elevSin[kVrsSatCount])
{
    std::fill(elevSin, elevSin + kVrsSatCount, 0.0);
    for (const VrsBase& base : core.bases) {
        if (!InUse(base) || !base.hasEpoch) continue;
        for (int s = 0; s < kVrsSatCount; ++s)
            if (base.modelSet.Contains(s)) elevSin[s] = std::max(elevSin[s], base.elevSin[s]);
    }
}

} // namespace testsupport
