#include "support/vrs_network_loop.h"

#include <algorithm>

#include "foundation/ephemeris_store.h"
#include "support/vrs_base_feed.h"

namespace testsupport {

namespace {

constexpr double kAlg2RangeSigma = 0.1;  // m
constexpr int kAlg2RatioLevel = 2;

// Per satellite the largest elevation sine over the bases whose current
// epoch has models for it; 0 where none has.
void Alg2ElevationSines(const VrsCore& core, double elevSin[kVrsSatCount])
{
    std::fill(elevSin, elevSin + kVrsSatCount, 0.0);
    for (const VrsBase& base : core.bases) {
        if (base.id == -1 || !base.hasEpoch) continue;
        for (int s = 0; s < kVrsSatCount; ++s)
            if (base.modelSet.Contains(s)) elevSin[s] = std::max(elevSin[s], base.elevSin[static_cast<unsigned>(s)]);
    }
}

} // namespace

VrsNetworkLoop::VrsNetworkLoop(const sim::ReceiverSimulator& sim, int stations, const VrsOptions& vrs,
                               const FltOptions& flt)
    : sim_(sim),
      stations_(stations),
      services_(SimulatedServices(sim.Scenario())),
      core_(std::make_unique<VrsCore>())
{
    core_->SetOptions(vrs, flt);
    // GLONASS wavelengths come from the channel numbers the broadcast records carry.
    for (int sat = 33; sat <= 64; ++sat)
        core_->gloChannels[static_cast<unsigned>(sat - 33)] = sim.Store().GetGloChannel(sat);
    // Placed as SetBaseCoord places a base: the filter's between-base
    // correlations read the core's coordinate tables.
    for (int r = 0; r < stations_ && r < kVrsMaxBases && r < sim.ReceiverCount(); ++r) {
        PlaceSimulatedBase(sim, r, r, core_->bases[r]);
        core_->PlaceBase(r);
    }
}

void VrsNetworkLoop::Feed(int base, int epoch)
{
    ObsEpoch obs = SimulatedBaseEpoch(sim_, base, epoch);
    if (editEpoch) editEpoch(base, epoch, obs);
    core_->bases[base].SetEpoch(obs, core_->vrsOptions, *services_);
    core_->PlaceBase(base);
}

void VrsNetworkLoop::FixSecondAlgorithm(VrsState& state)
{
    VrsCore& core = *core_;
    VrsFixAlg2& alg = core.fixAlg2;
    if (!alg2Started_) alg.ResetRatioFilters();
    alg2Started_ = true;
    alg.ionoSigma = core.filt.params.sigmaIono;
    alg.rangeSigma = kAlg2RangeSigma;
    alg.ionoScale = alg.rangeScale = core.fltOptions.xIono;
    alg.ionoScaleY = alg.rangeScaleY = core.fltOptions.yIono;
    if (alg2Attempt) {
        double elevSin[kVrsSatCount];
        Alg2ElevationSines(core, elevSin);
        const VrsOptions& o = core.vrsOptions;
        alg2Code = alg2Attempt(alg, state, o.alg2UseCodes, o.alg2IonoModel, o.alg2UseWaasLongCorrection, elevSin,
                               core.fixMaskL1.data(), core.fixMaskL2.data(), kAlg2RatioLevel, core.filt.rng);
    }
    alg.UpdateBaseOffsets(state);
    alg.PublishInto(state);
}

bool VrsNetworkLoop::StepCore(int epoch)
{
    VrsCore& core = *core_;
    last_ = epoch;
    bool ok = true;
    for (int r = 0; r < stations_ && r < kVrsMaxBases && r < sim_.ReceiverCount(); ++r) {
        if (absent && absent(r, epoch)) continue;
        ObsEpoch obs = SimulatedBaseEpoch(sim_, r, epoch);
        if (editEpoch) editEpoch(r, epoch, obs);
        ok = core.NewBaseEpoch(r, obs, &sim_.Store(), *services_) >= 0 && ok;
    }
    core.ProcessEpoch(&sim_.Store(), *services_);
    fixCode = core.lastFixCode;
    fixReport = core.lastFixReport;
    return ok;
}

bool VrsNetworkLoop::Step(int epoch)
{
    if (epoch <= last_ || epoch >= sim_.EpochCount() || sim_.ReceiverCount() == 0) return false;
    if (realCore) return StepCore(epoch);
    VrsCore& core = *core_;
    core.currentTime = sim_.Truth(0, epoch).tag;
    if (last_ >= 0)
        core.filt.TimeUpdate(sim_.Scenario().interval * (epoch - last_), core.Geometry(), core.firstRun);
    last_ = epoch;
    bool ok = true;
    for (int r = 0; r < stations_ && r < kVrsMaxBases && r < sim_.ReceiverCount(); ++r) {
        if (!core.bases[r].hasEpoch || !holdBack || !holdBack(r, epoch)) Feed(r, epoch);
        ok = core.ProcessBase(r, nullptr, *services_) != nullptr && ok;
    }
    VrsState* state = core.stateHolder->GetWritable();
    core.FillVrsState(state);
    if (alg2) FixSecondAlgorithm(*state);
    core.stateHolder->Publish(state);
    core.WriteSmoothers();
    return ok;
}

} // namespace testsupport
