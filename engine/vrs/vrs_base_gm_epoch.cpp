// The virtual station's epoch built from corrections computed directly at the
// model record's position: every corrected satellite modelled there, with
// carriers only where the corrections rest on fixed data.

#include <cstdint>

#include "foundation/constants.h"
#include "vrs/vrs_base_gm.h"
#include "vrs/vrs_ids.h"
#include "vrs/vrs_options.h"
#include "vrs/vrs_state.h"
#include "vrs/vrs_synth_channel.h"

namespace {

constexpr int kNoRow = -1;
constexpr std::uint8_t kGradeCorrected = 5;
constexpr std::uint8_t kAmbiguityChangedFlag = ObsValue::kLossOfLock;
constexpr std::uint8_t kAmbiguityWarningFlag = 0x40;

// The network variant that switch 6 names; false for a letter naming none.
bool NetworkCorrections(VrsBaseGM& model, const GpsTime& t, const VrsState& state, const char sw[],
                        VrsGmCorrections& c)
{
    switch (sw[kSwitchGrenmoor]) {
    case 'N':
        model.CorrectionsN(t, state, sw, c);
        // Variant N interpolates without the satellite datum terms; where the
        // carriers rest on fixed data they are put back.
        for (int sv = 0; sv < kVrsSatCount; ++sv) {
            if (!c.fromFixed.Contains(sv)) continue;
            if (state.satTermSetL1.Contains(sv)) c.carrierL1[sv] += state.satTermL1[sv];
            if (state.satTermSetL2.Contains(sv)) c.carrierL2[sv] += state.satTermL2[sv];
        }
        return true;
    case 'S': model.CorrectionsS(t, state, sw, c); return true;
    case 'A': model.CorrectionsA(t, state, sw, c); return true;
    default: return false;
    }
}

// Whether the satellite's fixed-data corrections may give carriers: not at a
// base row where its ambiguity is a datum one, nor network-wide, under
// switch 4 'P', while it lacks a satellite datum term on either signal.
bool CarriersFromFixedData(const VrsGmCorrections& c, const VrsState& state, const char sw[], int row, int sv)
{
    if (!c.fromFixed.Contains(sv)) return false;
    if (row != kNoRow) {
        const VrsAmbiguityBlock& amb = state.filterBlocks[row].ambiguities;
        return !amb.ambDatumL1.Contains(sv) && !amb.ambDatumL2.Contains(sv);
    }
    return sw[kSwitchNotFixed] != 'P' || (state.satTermSetL1.Contains(sv) && state.satTermSetL2.Contains(sv));
}

struct EntryFlags {
    std::uint8_t l1 = 0, l2 = 0;
};

// Ambiguity warnings of switch 5: at a base row the filter's events there;
// network-wide the changed (0x80) and new (0x40) ambiguities, and 0x40 where
// no satellite datum term exists.
EntryFlags WarningFlags(const VrsState& state, const char sw[], int row, int sv)
{
    EntryFlags f;
    if (sw[kSwitchLocAndCsWarnings] != 'Y') return f;
    const auto mark = [sv](std::uint8_t& flags, const VrsSatSet& set, std::uint8_t bit) {
        if (set.Contains(sv)) flags |= bit;
    };
    if (row != kNoRow) {
        const VrsStateFilterBlock& fb = state.filterBlocks[row];
        mark(f.l1, fb.ambEventsL1, kAmbiguityChangedFlag);
        mark(f.l2, fb.ambEventsL2, kAmbiguityChangedFlag);
        return f;
    }
    mark(f.l1, state.ambChangedL1, kAmbiguityChangedFlag);
    mark(f.l2, state.ambChangedL2, kAmbiguityChangedFlag);
    mark(f.l1, state.ambNewL1, kAmbiguityWarningFlag);
    mark(f.l2, state.ambNewL2, kAmbiguityWarningFlag);
    if (!state.satTermSetL1.Contains(sv)) f.l1 |= kAmbiguityWarningFlag;
    if (!state.satTermSetL2.Contains(sv)) f.l2 |= kAmbiguityWarningFlag;
    return f;
}

// What every channel of the epoch shares.
struct EpochInput {
    const GpsTime* t;
    const VrsState* state;
    const char* sw;
    int row;
    VrsModelSwitches models;
    EphemerisSource* eph;
    AuxDataServerBase* services;
};

// The satellite's channel: its four group entries modelled with its
// corrections, codes in seconds.  False when the model refuses the satellite.
bool AddChannel(VrsBaseGM& model, ObsEpoch& out, int sv, const VrsGmCorrections& c, const EpochInput& in)
{
    const VrsModelSwitches& m = in.models;
    Xyz satPos, satVel;
    double satClock = 0.0, groupDelay = 0.0;
    if (!model.PrepareRawMeas(sv, m.tropoModel, in.services, in.t, c.codeL1[sv], m.dry, m.wet, m.ionoSource,
                              m.sbasLongTerm, &satPos, &satVel, &satClock, &groupDelay, in.eph, in.state->satIod[sv]))
        return false;
    SatObs* so = out.AddSat(VrsHostSatNumber(sv));
    if (so == nullptr) return false;
    VrsWriteChannelGeometry(*so, model.elevation, model.azimuth, satPos, satVel, satClock, groupDelay);

    const bool carriers = CarriersFromFixedData(c, *in.state, in.sw, in.row, sv);
    const EntryFlags flags = WarningFlags(*in.state, in.sw, in.row, sv);
    for (int g = 0; g < kSignalGroupCount; ++g) {
        ObsValue* v = so->AddGroupObs(g);
        if (v == nullptr) continue;
        const bool onL2 = VrsGroupOnL2(g);
        const auto modelled = [&](double extra, bool carrier) {
            return VrsMeasuredOrZero(model.ModelObservation(sv, in.t, extra, m.dry, m.wet, m.ionoSource,
                                                            m.sbasLongTerm, carrier, onL2));
        };
        v->codeTime = modelled(onL2 ? c.codeL2[sv] : c.codeL1[sv], false) * gnss::kInvSpeedOfLight;
        if (carriers) v->phase = modelled(onL2 ? c.carrierL2[sv] : c.carrierL1[sv], true);
        v->phaseStatus = kGradeCorrected;
        v->flags = onL2 ? flags.l2 : flags.l1;
    }
    return true;
}

} // namespace

int VrsBaseGM::CreateVrsEpoch(ObsEpoch* out, const GpsTime* t, const VrsState* state, const char switches[10],
                              EphemerisSource* eph, AuxDataServerBase* services, int row)
{
    if (out == nullptr) return 0;
    out->Clear();
    if (t == nullptr || state == nullptr || switches == nullptr || eph == nullptr || services == nullptr) return 0;
    out->time = *t;
    VrsCopyXyz(position, out->position);
    out->hasPosition = 1;

    // A row beyond the satellite indexes means no base row; any other row
    // outside the bases has no corrections.
    if (row >= kVrsSatCount) row = kNoRow;
    VrsGmCorrections c;
    if (row == kNoRow) {
        if (!NetworkCorrections(*this, *t, *state, switches, c)) return 0;
    } else {
        if (!VrsValidBase(row)) return 0;
        CorrectionsForBase(*t, *state, switches, row, c);
    }

    const VrsStateOptions& o = state->options;
    const VrsModelSwitches models = VrsModelSwitchesOf(o.klobucharIonoEstimation, o.sbasLongTermFlag,
                                                       o.tropoModelFlag, o.wetTropoFlag, o.computationalTropoModel,
                                                       switches);
    const EpochInput in{t, state, switches, row, models, eph, services};
    // Satellites beyond the epoch's capacity are left out, GPS first.
    for (int sv = 0; sv < kVrsSatCount && out->satCount < ObsEpoch::kMaxSatellites; ++sv)
        if (c.corrected.Contains(sv)) AddChannel(*this, *out, sv, c, in);
    return out->satCount;
}
