// A new ephemeris issue of a satellite that the filter or a smoother already
// follows: either the stored epoch takes the new orbit (its data are only
// predicted, or its range is itself a prediction), or the filter's orbit and
// clock states and every smoother move by the difference, so that nothing
// restarts.

#include <cmath>

#include "foundation/constants.h"
#include "foundation/ephemeris_store.h"
#include "vrs/vrs_core.h"
#include "vrs/vrs_design.h"
#include "vrs/vrs_log.h"

namespace {

constexpr double kGammaL1L2 = gnss::kGammaGps;

// Code groups in the order the transmit range is looked for; each group's
// own preference order picks among its codes.
constexpr int kRangeGroups[] = {kGroupL1CA, kGroupL1P, kGroupL2P, kGroupL2Civil};

Xyz ToXyz(const double v[3]) { return Xyz{v[0], v[1], v[2]}; }

double SagnacTerm(const Xyz& receiver, const Xyz& satellite)
{
    return (receiver.y * satellite.x - satellite.y * receiver.x) * gnss::kRotationOverC;
}

double GeometricRange(const Xyz& receiver, const Xyz& satellite)
{
    return Norm(satellite - receiver) + SagnacTerm(receiver, satellite);
}

void FrameArray(const Xyz& position, const Xyz& velocity, double out[9])
{
    OrbitFrame f;
    MakeOrbitFrame(f, position, velocity);
    const Xyz* axes[3] = {&f.e1, &f.e2, &f.e3};
    for (int i = 0; i < 3; ++i) {
        out[3 * i] = axes[i]->x;
        out[3 * i + 1] = axes[i]->y;
        out[3 * i + 2] = axes[i]->z;
    }
}

struct SatAnswer {
    Xyz position, velocity;
    double clock0 = 0.0;
    double clock1 = 0.0;
    int issue = 0;
};

void LogQuiet(const char* text) { VrsLogMessage(text, false); }

bool Finite(const Xyz& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

} // namespace

bool VrsCore::TransmitRange(int iBase, const SatObs& channel, double* range, bool* rebuilt) const
{
    *rebuilt = false;
    for (const int group : kRangeGroups) {
        const ObsValue* v = channel.FindGroupObs(group);
        if (v != nullptr && v->codeTime != 0.0) {
            *range = v->codeTime;
            return true;
        }
    }
    const int sv = channel.satellite;
    const BaseSmoothers& sm = smoothers[iBase];
    const GpsTime& t = bases[iBase].epoch.time;
    const int l1Group = vrsOptions.useL1Code == 'P' ? kGroupL1P : kGroupL1CA;
    const ObsValue* l1 = channel.FindGroupObs(l1Group);
    const ObsValue* l2 = channel.FindGroupObs(kGroupL2P);
    double perMetre = 0.0, var = 0.0;
    const SlotSmoother& code1 = sm.slots[kSmootherCodeL1];
    const SlotSmoother& carr1 = sm.slots[kSmootherCarrL1];
    if (l1 && l1->phase != 0.0 && code1.HasSat(t, sv) && carr1.HasSat(t, sv) &&
        VrsCyclesPerMetre(sv, 0, &gloChannels, &perMetre)) {
        VrsFormat("\nPredictedCode1(%2d) ", sv);
        const double code = code1.Predict(sv, t - code1.time, &var);
        VrsFormat("\nPredictedCarr1(%2d) ", sv);
        const double carr = carr1.Predict(sv, t - carr1.time, &var);
        *range = l1->phase / perMetre + code - carr;
        *rebuilt = true;
        return true;
    }
    const SlotSmoother& code2 = sm.slots[kSmootherCodeL2];
    double carr2 = 0.0;
    if (l2 && l2->phase != 0.0 && code2.HasSat(t, sv) && VrsCyclesPerMetre(sv, 1, &gloChannels, &perMetre) &&
        sm.PredictCarr2(sv, t, &gloChannels, &carr2, &var)) {
        const double code = code2.Predict(sv, t - code2.time, &var);
        *range = (l2->phase - carr2) / perMetre + code;
        *rebuilt = true;
        return true;
    }
    return false;
}

void VrsCore::checkIOD(int iBase, EphemerisSource* eph, AuxDataServerBase& services)
{
    if (!VrsValidBase(iBase)) return;
    VrsBase& b = bases[iBase];
    const int n = b.epoch.UsedSatellites();
    for (int ch = 0; ch < n; ++ch) {
        const SatObs& channel = b.epoch.sats[ch];
        const int sv = channel.satellite;
        if (sv < 0 || sv >= kVrsSatCount) continue;
        int inUse = filt.space.orbitSats.Contains(sv) ? 1 : 0;
        for (const BaseSmoothers& sm : smoothers)
            for (const SlotSmoother& slot : sm.slots) inUse += slot.HasSat(b.epoch.time, sv) ? 1 : 0;
        // A cleared channel leaves the table at the issue the filter still uses.
        if (iodTable[sv] != channel.issue && inUse > 0 && !ChangeIssue(iBase, ch, eph, services)) continue;
        iodTable[sv] = channel.issue;
    }
}

// The channel holds the new ephemeris; the table's issue is the one the
// filter and the smoothers were built with.  False when the channel was
// cleared.
bool VrsCore::ChangeIssue(int iBase, int ch, EphemerisSource* eph, AuxDataServerBase& services)
{
    VrsBase& b = bases[iBase];
    const SatObs channel = b.epoch.sats[ch];
    const int sv = channel.satellite;
    const bool stale = IsStale(iBase);
    double rho = 0.0;
    bool rebuilt = false;
    if (!TransmitRange(iBase, channel, &rho, &rebuilt)) {
        b.InvalidateRawData(ch);
        return false;
    }
    GpsTime tx = b.epoch.time;
    tx -= rho / gnss::kSpeedOfLight;
    SatAnswer used;
    used.issue = iodTable[sv];
    double clock = 0.0;  // read on entry as a time offset
    int source = 0;
    const bool answered = eph != nullptr && eph->GetSatPosition(sv + 1, tx, &used.position, &used.velocity, &clock,
                                                                &used.clock1, &source, &used.issue, true, nullptr,
                                                                nullptr);
    // A damaged record's answer must not reach the filter's states.
    if (!answered || !Finite(used.position) || !Finite(used.velocity) || !std::isfinite(clock) ||
        !std::isfinite(used.clock1)) {
        LogQuiet(VrsFormat("\nUnable to compute satCoord (%d) in checkIOD for recNum: %d", sv, iBase));
        if (stale) {
            LogQuiet(" -- Invalidate");
            b.InvalidateRawData(ch);
            return false;
        }
        LogQuiet(" -- Reset");
        filt.Reset(8, sv);
        for (BaseSmoothers& sm : smoothers) sm.RemoveSat(sv);
        return true;
    }
    used.clock0 = clock;
    const Xyz oldPos = ToXyz(channel.satPosition), oldVel = ToXyz(channel.satVelocity);
    const double dRange = GeometricRange(b.position, oldPos) - GeometricRange(b.position, used.position);
    const Xyz dPos = oldPos - used.position;
    const Xyz dVel = oldVel - used.velocity;
    const double dc0 = channel.satClock - used.clock0;
    const double dc1 = channel.groupDelay - used.clock1;
    if (stale || rebuilt) {
        LogQuiet(VrsFormat("\nChanged iod (%d): in baseHandler", sv));
        // The stored epoch goes back to the ephemeris the network uses.
        if (b.ApplySatCorrection(sv, iodTable[sv], -1.0 * dPos, -1.0 * dVel, -dc0, -dc1, vrsOptions, services))
            return true;
        // The network's orbit gives no usable geometry here: the channel cannot stay.
        b.InvalidateRawData(ch);
        return false;
    }
    LogQuiet(VrsFormat("\nChanged iod (%d): in KF and Smoothers", sv));
    double frameA[9], frameB[9];
    FrameArray(oldPos, oldVel, frameA);
    FrameArray(used.position, used.velocity, frameB);
    const double posA[3] = {oldPos.x, oldPos.y, oldPos.z};
    const double posB[3] = {used.position.x, used.position.y, used.position.z};
    filt.CorrectOrbit(sv, dRange, posA, posB, frameA, frameB, dc0 * gnss::kSpeedOfLight,
                      dc1 * gnss::kSpeedOfLight);
    ShiftSmoothers(sv, dc0, dc1, dRange);
    return true;
}

// Each slot moves by the change of its own model term: the range, and the
// satellite clock less the band's share of the group delay (all of it on L1,
// (77/60)^2 of it on L2; a GLONASS record carries none).  Anything else would
// be a common jump that the guard takes for a slip.
void VrsCore::ShiftSmoothers(int sv, double dClock0, double dClock1, double dRange)
{
    if (sv < 0 || sv >= kVrsSatCount) return;
    const double c = gnss::kSpeedOfLight;
    for (BaseSmoothers& sm : smoothers)
        for (int s = 0; s < kSmootherSlots; ++s) {
            SlotSmoother& slot = sm.slots[s];
            if (!slot.active.Contains(sv)) continue;
            const bool l1 = s == kSmootherCodeL1 || s == kSmootherCarrL1;
            slot.entries[sv].x.x0 -= dRange - (dClock0 - (l1 ? 1.0 : kGammaL1L2) * dClock1) * c;
        }
}
