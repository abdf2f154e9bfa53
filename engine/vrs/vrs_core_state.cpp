// The core's network snapshot: what the correction side reads of the filter,
// the smoothers, the base records and the options, and the corrections it is
// built into.

#include <algorithm>
#include <cstdint>
#include <iterator>

#include "vrs/vrs_base_gm.h"
#include "vrs/vrs_core.h"
#include "vrs/vrs_design.h"
#include "vrs/vrs_log.h"

namespace {

static_assert(kVrsStateCodeL1 == kSmootherCodeL1 && kVrsStateCodeL2 == kSmootherCodeL2 &&
              kVrsStateCarrL1 == kSmootherCarrL1 && kVrsStateCarrL2 == kSmootherCarrL2 &&
              kVrsStateSlotCount == kSmootherSlots);
static_assert(kVrsStateSwitchCount == kCorrectionSwitchCount);

// The smoothers keep metres; the snapshot's carrier slots are cycles.  A
// satellite without a wavelength is left out of the carrier slots.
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

void FillSmootherData(const BaseSmoothers& smoothers, const VrsGloChannels& channels, const GpsTime& t,
                      VrsStateFilterBlock& block)
{
    for (int slot = 0; slot < kSmootherSlots; ++slot)
        FillSlot(smoothers.slots[slot], slot, channels, t, block.smoothed[slot]);
    // The smoothers keep no per-satellite flags of their own.
    std::fill(std::begin(block.smootherFlagsL1), std::end(block.smootherFlagsL1), std::uint8_t{0});
    std::fill(std::begin(block.smootherFlagsL2), std::end(block.smootherFlagsL2), std::uint8_t{0});
}

void FillOptionCopies(const VrsOptions& o, const FltOptions& flt, double filterSigmaIono, VrsStateOptions& out)
{
    out.klobucharIonoEstimation = o.klobucharIonoEstimation;
    out.sbasLongTermFlag = o.useWaasLongCorrections == 'Y';
    out.tropoModelFlag = true;
    out.wetTropoFlag = o.wetTropoCompensation == 'Y';
    out.computationalTropoModel = o.computationalTropoModel;
    const char switches[] = {o.displaceOnly,
                             o.useOnlyFixedMeasInCorrections,
                             o.useOnlyFixedForAllCorrections,
                             o.useOnlyActiveMeasInCorrections,
                             o.useNotFixedCorrections,
                             o.setLocAndCSWarnings,
                             o.useGrenmoorCorrections,
                             o.interpolateKlobucharIono,
                             o.interpolateHopfieldTropo,
                             o.interpolateWaasLongCorrections};
    static_assert(static_cast<int>(std::size(switches)) == kVrsStateSwitchCount);
    std::copy(std::begin(switches), std::end(switches), out.correctionSwitches);
    out.vrsXIono = o.vrsXIono;
    out.vrsYIono = o.vrsYIono;
    out.filterSigmaIono = filterSigmaIono;
    out.vrsNoise = o.vrsNoise;
    out.sigmaIono = flt.sigmaIono;
}

// The states are vertical TEC when only TEC is estimated; the snapshot holds
// slant delays.  The elevation is the record's of this epoch, the one the
// block is given below.
void ApplySlantFactor(const VrsBase& base, VrsStateBaseBlock& block)
{
    for (int s = 0; s < kVrsSatCount; ++s)
        block.ionoEstimate[s] *= VrsShellSlantFactor(base.elevation[s]);
}

void CopyModels(const VrsBase& base, bool wetTropo, VrsStateBaseBlock& block)
{
    for (int s = 0; s < kVrsSatCount; ++s) {
        block.elevation[s] = base.elevation[s];
        block.tropoModel[s] = base.tropoDry[s] + (wetTropo ? base.tropoWet[s] : 0.0);
        block.tropoMapping[s] = base.tropoMap[s];
        block.ionoBroadcast[s] = base.ionoKlob[s];
        block.ionoSbas[s] = base.sbasIonoSet.Contains(s) ? base.sbasIono[s] : base.ionoKlob[s];
        block.ionoMap[s] = base.ionexSet.Contains(s) ? base.ionexIono[s] : base.ionoKlob[s];
        block.sbasFast[s] = base.sbasFast[s];
        block.sbasLongTerm[s] = base.sbasLong[s];
    }
    block.sbasFastSet = base.sbasFastSet;
    block.sbasLongTermSet = base.sbasLongSet;
    block.sbasGridSet = base.sbasIonoSet;
    block.ionexSet = base.ionexSet;
}

// The model letters come from the state's option copies.
void CopyBase(const VrsBase& base, const VrsStateOptions& o, VrsStateBaseBlock& block)
{
    block.baseId = base.id;
    block.epochTime = base.hasEpoch ? base.epoch.time : GpsTime();
    block.observedSet = base.modelSet;
    for (VrsSatSet& set : block.workingSets) set = base.modelSet;
    block.ionoLetter = o.klobucharIonoEstimation;
    block.sbasLongTermFlag = o.sbasLongTermFlag;
    block.tropoModelFlag = o.tropoModelFlag;
    block.wetTropoFlag = o.wetTropoFlag;
    CopyModels(base, block.wetTropoFlag, block);
}

// The satellites with network corrections at the base.
VrsSatSet CorrectionMask(const VrsStateBaseBlock& block, const VrsSatSet& orbitSet)
{
    VrsSatSet mask = block.ionoStateSet;
    if (block.ionoLetter != 'N') mask &= block.workingSets[0];
    if (block.tropoStatesKept) {
        if (!block.hasTropoState) mask = VrsSatSet();
        mask &= block.workingSets[1];
    }
    if (block.tropoModelFlag) mask &= block.workingSets[2];
    mask &= orbitSet;
    return mask;
}

// The orbit frame's axes in OrbitFrame order, as the projections are kept.
double OrbitCorrection(const VrsState& st, const std::array<double, 3>& frameProj, int s)
{
    double value = st.orbitState[s];
    if (st.orbitFourStates) {
        value = st.orbitFourth[s];
        for (unsigned k = 0; k < 3; ++k) value += frameProj[k] * st.orbitAxes[s][k];
    }
    return value;
}

void BuildCorrections(const VrsState& st, int b, const VrsBase& base, VrsStateCorrectionBlock& out)
{
    const VrsStateBaseBlock& block = st.baseBlocks[b];
    const VrsAmbiguityBlock& amb = st.filterBlocks[b].ambiguities;
    out.l1Mask = CorrectionMask(block, st.orbitSet);
    out.l2Mask = out.l1Mask;
    out.l2Mask &= amb.ambFixedL1;
    out.l2Mask &= amb.ambFixedL2;
    for (int s = 0; s < kVrsSatCount; ++s) {
        out.ionoCorrection[s] = block.ionoEstimate[s] + VrsBaseIonoModel(block, s);
        out.tropoCorrection[s] = (block.tropoModelFlag ? block.tropoModel[s] : 0.0) +
                                 (block.tropoStatesKept ? block.tropoMapping[s] * block.tropoScale : 0.0);
        out.orbitCorrection[s] = OrbitCorrection(st, base.frameProj[s], s) -
                                 (block.sbasLongTermFlag ? block.sbasLongTerm[s] : 0.0);
    }
}

} // namespace

void VrsCore::FillVrsState(VrsState* state)
{
    if (state == nullptr) {
        VrsLogError("\nNo vrsState to fill...");
        return;
    }
    filt.FillVrsState(*state);
    for (int b = 0; b < kVrsMaxBases; ++b)
        FillSmootherData(smoothers[b], gloChannels, currentTime, state->filterBlocks[b]);
    FillOptionCopies(vrsOptions, fltOptions, filt.GetIonoSigma(), state->options);
    if (vrsOptions.estimateOnlyTec == 'Y')
        for (int b = 0; b < kVrsMaxBases; ++b) ApplySlantFactor(bases[b], state->baseBlocks[b]);
    for (int b = 0; b < kVrsMaxBases; ++b) {
        VrsStateBaseBlock& block = state->baseBlocks[b];
        CopyBase(bases[b], state->options, block);
        block.basePosition = baseXyz[b];
        block.longitudeDeg = baseLonLatDeg[b][0];
        block.latitudeDeg = baseLonLatDeg[b][1];
    }
    state->time = currentTime;
    std::copy(iodTable.begin(), iodTable.end(), state->satIod);
    BuildStateMasks(*state);
}

void VrsCore::BuildStateMasks(VrsState& state) const
{
    for (int b = 0; b < kVrsMaxBases; ++b)
        BuildCorrections(state, b, bases[b], state.correctionBlocks[b]);
}

const VrsState* VrsCore::PeekCurrentState() const
{
    if (!stateHolder) return nullptr;
    const VrsState* state = stateHolder->Acquire(currentTime);
    stateHolder->Release(state);
    return state;
}
