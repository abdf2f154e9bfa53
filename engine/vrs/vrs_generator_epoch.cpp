// The virtual station's epoch: the master's observations moved to the virtual
// position through the model record, then the network corrections there.

#include "foundation/constants.h"
#include "vrs/vrs_base.h"
#include "vrs/vrs_base_gm.h"
#include "vrs/vrs_generator.h"
#include "vrs/vrs_ids.h"
#include "vrs/vrs_options.h"
#include "vrs/vrs_state.h"
#include "vrs/vrs_synth_channel.h"

namespace {

constexpr int kVirtualStation = 16;
constexpr std::uint8_t kMasterChangeFlag = ObsValue::kLossOfLock;
constexpr int kContributingBasesForFullGrade = 3;
constexpr std::uint8_t kGradeFew = 1, kGradeFull = 5;

// Which models the displacement adds, from the letters of the options.
VrsModelSwitches SwitchesOf(const VrsOptions& o)
{
    return VrsModelSwitchesOf(o.klobucharIonoEstimation, o.useWaasLongCorrections == 'Y', /*dryTropo=*/true,
                              o.wetTropoCompensation == 'Y', o.computationalTropoModel, &o.displaceOnly);
}

// What one row of the master needs besides its own observations.
struct DisplaceInput {
    const GpsTime* t;
    const VrsBase* master;
    const VrsOptions* opts;
    VrsModelSwitches sw;
    VrsBaseGM* model;
    EphemerisSource* eph;
    AuxDataServerBase* services;
};

// The row's four group entries (L1 C/A, L1 P, L2 P, L2 civil) become the
// values modelled at the virtual position plus the master's own terms.  The
// buffered codes are metres; the synthesised ones leave in seconds.  False
// when the row cannot be displaced.
bool DisplaceRow(SatObs& so, int row, const DisplaceInput& in, bool masterChanged)
{
    const int sv = so.satellite;
    if (static_cast<unsigned>(sv) >= static_cast<unsigned>(kVrsSatCount)) return false;
    const ObsValue* reference = so.FindGroupObs(in.opts->useL1Code == 'P' ? kGroupL1P : kGroupL1CA);
    if (reference == nullptr || reference->codeTime == 0.0) return false;
    double c1 = 0.0, c2 = 0.0, p1 = 0.0, p2 = 0.0;
    if (!in.master->GetObsCorrections(row, *in.opts, &c1, &c2, &p1, &p2)) return false;
    Xyz satPos, satVel;
    double satClock = 0.0, groupDelay = 0.0;
    const VrsModelSwitches& s = in.sw;
    if (!in.model->PrepareRawMeas(sv, s.tropoModel, in.services, in.t, c1, s.dry, s.wet, s.ionoSource,
                                  s.sbasLongTerm, &satPos, &satVel, &satClock, &groupDelay, in.eph, so.issue))
        return false;

    VrsWriteChannelGeometry(so, in.model->elevation, in.model->azimuth, satPos, satVel, satClock, groupDelay);

    for (int g = 0; g < kSignalGroupCount; ++g) {
        ObsValue* v = so.FindGroupObs(g);
        if (v == nullptr) continue;
        const bool onL2 = VrsGroupOnL2(g);
        auto m = [&](double extra, bool carrier) {
            return in.model->ModelObservation(sv, in.t, extra, s.dry, s.wet, s.ionoSource, s.sbasLongTerm, carrier,
                                              onL2);
        };
        if (v->codeTime != 0.0) v->codeTime = VrsMeasuredOrZero(m(onL2 ? c2 : c1, false)) * gnss::kInvSpeedOfLight;
        if (v->phase != 0.0) v->phase = VrsMeasuredOrZero(m(onL2 ? p2 : p1, true));
        if (masterChanged) v->flags |= kMasterChangeFlag;
        if (in.opts->useCodeSmoothingCorrections != 'N') v->codeCorrection = 0.0;
        // The master's byte is its receiver's phase status, not a grade: a
        // row no network correction reaches (GLONASS, displacement only)
        // must not read as corrected from three bases.
        v->phaseStatus = kGradeFew;
    }
    return true;
}

VrsGenerator::CorrectionSource SourceOf(const VrsState& state, int sv, const char* switches)
{
    VrsGenerator::CorrectionSource now;
    now.bases = VrsCorrectionBaseSet(state, sv, switches);
    for (int b = 0; b < kVrsMaxBases; ++b) {
        if (now.bases.Contains(b) && state.correctionBlocks[b].l2Mask.Contains(sv)) now.fixed.Insert(b);
    }
    now.seen = true;
    return now;
}

void EmptyRow(SatObs& so)
{
    so.satellite = 0;
    so.elevation = so.azimuth = 0;
    so.obsCount = 0;
}

} // namespace

bool VrsGenerator::CreateVrsEpoch(const GpsTime* t, const Xyz* vrsPos, ObsEpoch* out, const VrsOptions* opts,
                                  VrsBaseGM* model, const VrsState* state, EphemerisSource* eph,
                                  AuxDataServerBase* services, const VrsBase bases[16])
{
    if (master < 0 || master >= kVrsMaxBases) return false;
    if (!t || !vrsPos || !out || !opts || !model || !bases) return false;
    const VrsBase& m = bases[master];
    *out = m.epoch;
    out->time = *t;
    VrsCopyXyz(*vrsPos, out->position);
    out->hasPosition = 1;
    model->SetStation(kVirtualStation, *vrsPos);
    // A master whose data stopped is not moved to a later epoch: nothing is
    // synthesised, and the change of master stays to be flagged.
    if (!m.hasEpoch || m.epoch.time != *t) {
        for (SatObs& so : out->sats) so.Clear();
        out->satCount = 0;
        return true;
    }

    const DisplaceInput in{t, &m, opts, SwitchesOf(*opts), model, eph, services};
    const int rows = out->UsedSatellites();
    for (int r = 0; r < rows; ++r) {
        SatObs& so = out->sats[r];
        // Rows that cannot be displaced stay in the channel count, empty.
        if (DisplaceRow(so, r, in, masterChanged))
            so.satellite = VrsHostSatNumber(so.satellite);
        else
            EmptyRow(so);
    }
    masterChanged = false;
    if (opts->displaceOnly != 'Y')
        ApplyNetworkCorrections(t, vrsPos, out, opts, model, state, eph, services, bases);
    return true;
}

bool VrsGenerator::ApplyNetworkCorrections(const GpsTime* /*t*/, const Xyz* vrsPos, ObsEpoch* out,
                                           const VrsOptions* opts, VrsBaseGM* model, const VrsState* state,
                                           EphemerisSource* /*eph*/, AuxDataServerBase* /*services*/,
                                           const VrsBase bases[16])
{
    if (master < 0 || master >= kVrsMaxBases || !vrsPos || !out || !opts || !model || !state || !bases) return true;
    const Xyz& masterPos = bases[master].position;
    const int rows = out->UsedSatellites();
    for (int r = 0; r < rows; ++r) {
        SatObs& so = out->sats[r];
        // GLONASS channels get no network corrections.
        const int sv = VrsSatIndex(so.satellite);
        if (sv < 0 || sv >= kVrsFirstGloIndex) continue;
        double iono = 0.0, geo = 0.0;
        const int n = InterpolateSatCorrection(sv, vrsPos, &masterPos, opts, model, state, &iono, &geo);
        const std::uint8_t grade = n < kContributingBasesForFullGrade ? kGradeFew : kGradeFull;
        const CorrectionSource now = SourceOf(*state, sv, &opts->displaceOnly);
        const bool sourceChanged = lastSource[sv].seen && (lastSource[sv].bases != now.bases ||
                                                           lastSource[sv].fixed != now.fixed);
        lastSource[sv] = now;
        for (int g = 0; g < kSignalGroupCount; ++g) {
            ObsValue* v = so.FindGroupObs(g);
            if (v == nullptr) continue;
            const bool onL2 = VrsGroupOnL2(g);
            const double i = onL2 ? gnss::kGammaGps * iono : iono;
            const double lambda = onL2 ? gnss::kLambdaL2 : gnss::kLambdaL1;
            if (v->codeTime != 0.0) v->codeTime += (geo + i) * gnss::kInvSpeedOfLight;
            if (v->phase != 0.0) v->phase += (geo - i) / lambda;
            if (v->phase != 0.0 && sourceChanged) v->flags |= ObsValue::kLossOfLock;
            v->phaseStatus = grade;
        }
    }
    return true;
}

int VrsGenerator::InterpolateSatCorrection(int sv, const Xyz* vrsPos, const Xyz* masterPos, const VrsOptions* opts,
                                           VrsBaseGM* model, const VrsState* state, double* iono, double* geo)
{
    if (!iono || !geo) return 0;
    *iono = *geo = 0.0;
    if (sv < 0 || sv >= kVrsFirstGloIndex || !vrsPos || !masterPos || !opts || !model || !state) return 0;
    const char* switches = &opts->displaceOnly;
    VrsSatSet bases = VrsCorrectionBaseSet(*state, sv, switches);
    if (bases.Empty()) return 0;
    const VrsBaseCorrectionValues v = VrsCorrectionValues(*state, sv, bases, switches);
    const VrsStateOptions& so = state->options;
    const double aIono = so.vrsNoise * so.vrsNoise / (so.filterSigmaIono * so.filterSigmaIono);
    const double aOther = so.vrsNoise * so.vrsNoise / (so.sigmaIono * so.sigmaIono);

    // Bases the interpolation has to drop stay out of the later values.
    model->SetStation(kVirtualStation, *masterPos);
    const double im = model->CreateVRS(v.iono, state, &bases, aIono);
    const double tm = model->CreateVRS(v.tropo, state, &bases, aOther);
    const double om = model->CreateVRS(v.orbit, state, &bases, aOther);
    model->SetStation(kVirtualStation, *vrsPos);
    const double iv = model->CreateVRS(v.iono, state, &bases, aIono);
    const double tv = model->CreateVRS(v.tropo, state, &bases, aOther);
    const double ov = model->CreateVRS(v.orbit, state, &bases, aOther);
    *iono = iv - im;
    *geo = (tv - tm) + (ov - om);
    return bases.Count();
}
