// The network epoch: buffered base epochs taken strictly by time, the
// boundary between two network epochs (fixing, health function, time
// update) and the end of each call (snapshot, second fixing algorithm,
// modelled base positions, publication).

#include <algorithm>
#include <cmath>

#include "foundation/constants.h"
#include "services/aux_data_server.h"
#include "vrs/vrs_core.h"
#include "foundation/geodesy.h"
#include "vrs/vrs_log.h"

namespace {

constexpr double kAlg2RangeSigma = 0.1;  // m
constexpr int kAlg2RatioLevel = 2;

// What the health function does to a base that failed (healthReset).
enum HealthAction { kHealthReset255 = 0, kHealthReset256 = 1, kHealthInflate = 2, kHealthInflateThenReset = 3 };

bool InUse(const VrsBase& b) { return b.id != -1 && b.hasEpoch; }

// The record whose buffered, unprocessed epoch is the earliest, the first in
// record order on equal times; -1 when none is left.
int NextBaseEpoch(const std::array<VrsBase, kVrsMaxBases>& bases)
{
    int next = -1;
    for (int r = 0; r < kVrsMaxBases; ++r) {
        const VrsBase& b = bases[r];
        if (b.id == -1 || !b.hasEpoch || b.processed) continue;
        if (next < 0 || b.epoch.time < bases[next].epoch.time) next = r;
    }
    return next;
}

// Per satellite the largest elevation sine over the records in use whose
// epoch has a model of it; 0 where none has.
void SatWeights(const std::array<VrsBase, kVrsMaxBases>& bases, double satWeight[kVrsSatCount])
{
    std::fill(satWeight, satWeight + kVrsSatCount, 0.0);
    for (const VrsBase& b : bases) {
        if (!InUse(b)) continue;
        for (int s = 0; s < kVrsSatCount; ++s)
            if (b.modelSet.Contains(s)) satWeight[s] = std::max(satWeight[s], b.elevSin[s]);
    }
}

VrsSatSet RecordsInUse(const std::array<VrsBase, kVrsMaxBases>& bases)
{
    VrsSatSet set;
    for (int r = 0; r < kVrsMaxBases; ++r)
        if (bases[r].id != -1) set.Insert(r);
    return set;
}

void LogFixOutcome(double retCode, const VrsFixReport& report)
{
    const int epoch = *VrsLogEpoch();
    if (retCode == -2.0) VrsLogError(VrsFormat("\n[EPOCH: %5d][Search: can't perform UDU decomposition]\n", epoch));
    if (retCode == -1.0) VrsLogError(VrsFormat("\n[EPOCH: %5d][Search: can't invert search matrix]\n", epoch));
    if (retCode >= 1.0)
        VrsLogMessage(VrsFormat(report.deselectedCount == 0 ? "\n[EPOCH: %5d][Ambiguities are fixed.]\n"
                                                            : "\n[EPOCH: %5d][Ambiguities are fixed.] [PARTIAL_FIX]\n",
                                epoch),
                      true);
}

void LogFixLine(double retCode, const VrsFixReport& report, const GpsTime& tn)
{
    VrsLogMessage(VrsFormat("\n[ep: %5d] retCode: % 9.5lf  rawRatio: % 9.5lf  ratioCriteria: % 9.5lf  (T: %4d %7g)",
                            *VrsLogEpoch(), retCode, report.rawRatio, report.ratioCriteria, tn.GetWeek(),
                            tn.GetSecOfWeek()),
                  true);
}

// One failed base: the reset its mode asks for, then its record starts over.
void ResetFailedBase(VrsFilt& filt, int mode, int r, VrsBaseHealth& h)
{
    VrsLogMessage(VrsFormat("\n[EPOCH: %5d][[HEALTH FAILED: RESET: %d]\n", *VrsLogEpoch(), r), true);
    switch (mode) {
    case kHealthReset255: filt.Reset(255, r); break;
    case kHealthReset256: filt.Reset(256, r); break;
    case kHealthInflate: filt.space.InflateAmbiguities(r); break;
    case kHealthInflateThenReset:
        if (h.resetCount == 0) filt.space.InflateAmbiguities(r);
        else filt.Reset(256, r);
        break;
    default: break;
    }
    h.health = 0.0;
    h.resetCount = mode == kHealthInflateThenReset ? h.resetCount + 1 : 0;
}

// A fix clears every record; an epoch searched but not fixed charges the
// bases with enough eligible ambiguities, the more the weaker the ratio.  A
// ratio of 0 or less says nothing of the bases and charges none.
void RunHealthFunction(std::array<VrsBaseHealth, kVrsMaxBases>& health, VrsFilt& filt, const VrsOptions& o,
                       double retCode, const VrsFixReport& report, double dt)
{
    if (retCode >= 1.0) {
        health.fill(VrsBaseHealth{});
    } else if (retCode > 0.0 && report.rawRatio > 0.0 && o.maxAmbigNumForSearch > 0) {
        const double share = static_cast<double>(report.ddCount) / static_cast<double>(o.maxAmbigNumForSearch);
        const double increment = share / report.rawRatio * dt;
        for (int r = 0; r < kVrsMaxBases; ++r)
            if (report.eligiblePerBase[r] > o.maxHealthFloat) health[r].health += increment;
    }
    for (int r = 0; r < kVrsMaxBases; ++r)
        if (health[r].health > o.maxHealth) ResetFailedBase(filt, o.healthReset, r, health[r]);
}

} // namespace

void VrsCore::ProcessEpoch(EphemerisSource* eph, AuxDataServerBase& services)
{
    if (!services.HasIonUtc()) return;
    for (int r = NextBaseEpoch(bases); r >= 0; r = NextBaseEpoch(bases)) {
        const GpsTime tk = bases[r].epoch.time;
        if (firstEpochDone && tk > currentTime) {
            FilterAndFix(tk, services);
            EstimateIonoCodeBiases();
        } else {
            currentTime = tk;
            if (!firstEpochDone) OpenFirstEpoch(services);
        }
        // A record the step refuses must not be offered again.
        if (ProcessBase(r, eph, services) == nullptr) bases[r].processed = true;
    }
    VrsState* state = stateHolder ? stateHolder->GetWritable() : nullptr;
    FillVrsState(state);
    stateFilled = true;
    if (state != nullptr) FixSecondAlgorithm(*state);
    WritePostfitResiduals();
    WriteSmoothers();
    if (vrsOptions.modelPositionResiduals == 'Y') TakeOverPositionResiduals(services);
    if (stateHolder) stateHolder->Publish(state);
}

void VrsCore::OpenFirstEpoch(AuxDataServerBase& services)
{
    if (passState == kVrsWriteRun || passState == kVrsReadRun) firstRunFiles.BeginEpoch(currentTime);
    if (vrsOptions.performPseudoKlobucharScaling == 'Y') PseudoKlobucharScaling(services);
    EstimateIonoCodeBiases();
    firstEpochDone = true;
}

void VrsCore::FixSecondAlgorithm(VrsState& state)
{
    double satWeight[kVrsSatCount];
    SatWeights(bases, satWeight);
    VrsFixAlg2& alg = fixAlg2;
    alg.ionoSigma = filt.GetIonoSigma();
    alg.rangeSigma = kAlg2RangeSigma;
    alg.ionoScale = alg.rangeScale = fltOptions.xIono;
    alg.ionoScaleY = alg.rangeScaleY = fltOptions.yIono;
    const VrsOptions& o = vrsOptions;
    alg.FixAmbiguities(state, o.alg2UseCodes, o.alg2IonoModel, o.alg2UseWaasLongCorrection, satWeight,
                       fixMaskL1.data(), fixMaskL2.data(), kAlg2RatioLevel, filt.rng);
    alg.UpdateBaseOffsets(state);
    alg.PublishInto(state);
}

// The position-residual states of the modelled bases move into their
// positions and start again from 0.
void VrsCore::TakeOverPositionResiduals(AuxDataServerBase& services)
{
    VrsStateSpace& space = filt.space;
    for (int r = 0; r < kVrsMaxBases; ++r) {
        VrsBase& b = bases[r];
        if (b.id == -1) continue;
        const int index = space.posResOn && space.posResBases.Contains(r) ? space.PosResIndex(r) : -1;
        if (index >= 0) {
            b.position += Xyz{space.x[index], space.x[index + 1], space.x[index + 2]};
            space.ZeroPositionResiduals(r);
        }
        EcefToGeodetic(b.position, b.geodetic);
        services.SetStationPosition(b.id, b.position.x, b.position.y, b.position.z);
        PlaceBase(r);
    }
}

void VrsCore::FilterAndFix(const GpsTime& tn, AuxDataServerBase& services)
{
    DumpIonoEstimates(filt.space, currentTime);
    for (int r = 0; r < kVrsMaxBases; ++r)
        std::copy(bases[r].elevation.begin(), bases[r].elevation.end(), baseElevation[r]);
    SetFixMasks();
    double satWeight[kVrsSatCount];
    SatWeights(bases, satWeight);
    const VrsOptions& o = vrsOptions;
    VrsFixReport report;
    const double retCode = filt.ResolveAmbiguities(
        satWeight, baseXyz, o.whatToSelectForFix, fixMaskL1, fixMaskL2, o.maxAmbigNumForSearch, o.minDDNumForSearch,
        o.ambiguityFixingReliability, o.numOfIntegersSearched, o.minDDforPartialFix, o.maxAmbigToDeselectInPartialFix,
        o.inflatThreshForPartialFix, passState == kVrsReadRun ? &firstRunFiles : nullptr, report);
    lastFixCode = retCode;
    lastFixReport = report;
    LogFixOutcome(retCode, report);
    if (retCode >= 1.0 && passState == kVrsWriteRun)
        firstRunFiles.WriteFixedDD(filt.space.fixedL1, filt.space.fixedL2, filt.space.fixedIntL1,
                                   filt.space.fixedIntL2);
    LogFixLine(retCode, report, tn);
    DumpSatCounts(filt.space);
    if (report.deselectedCount > 0)
        VrsLogMessage(VrsFormat("\nPartial fix retCode: % 9.5lf  numberOfDeselected: %d", retCode,
                                report.deselectedCount),
                      false);
    VrsLogMessage("\nFixed&Float:", false);
    DumpSatMasks(RecordsInUse(bases), filt.space);
    if (o.performPseudoKlobucharScaling == 'Y') PseudoKlobucharScaling(services);
    const double dt = std::fabs(tn - currentTime);
    currentTime = tn;
    if (passState == kVrsWriteRun || passState == kVrsReadRun) firstRunFiles.BeginEpoch(currentTime);
    filt.TimeUpdate(dt, Geometry(), passState == kVrsWriteRun ? &firstRunFiles : nullptr);
    fixMaskL1 = {};
    fixMaskL2 = {};
    if (o.useHealthFunction == 'Y') RunHealthFunction(health, filt, o, retCode, report, dt);
}

// Pass 2 fixes what pass 1 fixed, whatever the elevation; the other passes
// leave low satellites out.
void VrsCore::SetFixMasks()
{
    if (passState == kVrsReadRun) {
        firstRunFiles.ReadAheadFixedDD();
        firstRunFiles.MergeMissingMasks(fixMaskL1.data(), fixMaskL2.data());
        return;
    }
    const double limit = vrsOptions.minElevationToFix * gnss::kDegToRad;
    for (int r = 0; r < kVrsMaxBases; ++r)
        for (int s = 0; s < kVrsSatCount; ++s)
            if (baseElevation[r][s] < limit) {
                fixMaskL1[r].Insert(s);
                fixMaskL2[r].Insert(s);
            }
}
