// A base epoch on its way into the network: buffered in the base's record,
// flags of an epoch the network never saw carried onto it, and every
// channel given its satellite's orbit at transmission.

#include <cmath>

#include "foundation/constants.h"
#include "foundation/ephemeris_store.h"
#include "vrs/vrs_core.h"
#include "vrs/vrs_ids.h"
#include "vrs/vrs_log.h"

namespace {

// A receiver position this close to the geocentre is no position at all.
constexpr double kMinPositionRadius2 = 3189068.5;  // m^2
constexpr int kMinSatellitesForPosition = 5;
// The ionosphere's thin shell: the Earth's radius and 350 km.
constexpr double kShellRadius = 6378136.0 + 350000.0;  // m

bool IsZero(const Xyz& p) { return p.x == 0.0 && p.y == 0.0 && p.z == 0.0; }

bool Finite(const Xyz& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

Xyz ToXyz(const double v[3]) { return Xyz{v[0], v[1], v[2]}; }

bool HoldsGlonass(const ObsEpoch& epoch)
{
    const int n = epoch.UsedSatellites();
    for (int ch = 0; ch < n; ++ch) {
        const int s = VrsSatIndex(epoch.sats[ch].satellite);
        if (s >= kVrsFirstGloIndex && s < kVrsSatCount) return true;
    }
    return false;
}

// The receiver's own position of the epoch, when it is one a base can take.
bool EpochPosition(const ObsEpoch& epoch, Xyz* position)
{
    const Xyz p = ToXyz(epoch.position);
    if (epoch.UsedSatellites() < kMinSatellitesForPosition || !Finite(p)) return false;
    if (!(Dot(p, p) > kMinPositionRadius2)) return false;
    *position = p;
    return true;
}

bool HasMeasurement(const SatObs& so)
{
    for (int g = 0; g < kSignalGroupCount; ++g) {
        const ObsValue* v = so.FindGroupObs(g);
        if (v && (v->codeTime != 0.0 || v->phase != 0.0)) return true;
    }
    return false;
}

struct SatOrbit {
    Xyz position, velocity;
    double clock = 0.0;  // read by the store as a time offset: none
    double groupDelay = 0.0;
    int source = 0;
    int issue = 0;
};

// The broadcast or precise orbit of s at tx; false without an answer or with
// one a damaged record made unusable.
bool OrbitAt(EphemerisSource* eph, int s, const GpsTime& tx, SatOrbit* o)
{
    if (eph == nullptr) return false;
    if (!eph->GetSatPosition(VrsHostSatNumber(s), tx, &o->position, &o->velocity, &o->clock, &o->groupDelay,
                             &o->source, &o->issue, false, nullptr, nullptr))
        return false;
    return Finite(o->position) && Finite(o->velocity) && std::isfinite(o->clock) && std::isfinite(o->groupDelay);
}

} // namespace

int VrsCore::NewBaseEpoch(int id, const ObsEpoch& epoch, EphemerisSource* eph, AuxDataServerBase& services)
{
    // Every GLONASS wavelength comes from this table; its start contents are
    // no valid channel plan, so any epoch with GLONASS refreshes it.
    if (eph != nullptr && vrsOptions.useGlonass == 'Y' && HoldsGlonass(epoch)) LoadGlonassChannels(*eph);
    const int r = RecordOf(id);
    if (r < 0) {
        VrsLogMessage(" No base found", false);
        return -1;
    }
    if (IsZero(bases[r].position)) {
        Xyz position;
        if (!EpochPosition(epoch, &position)) return -4;
        SetBaseCoord(id, position, 0, services);
    }
    VrsBase& b = bases[r];
    // An epoch without a time cannot be ordered after the buffered one.
    if (!epoch.time.IsValid() || (b.hasEpoch && !(b.epoch.time < epoch.time))) {
        VrsLogMessage(" Data is Too Old", false);
        return -2;
    }
    stateFilled = false;
    // Flags of an epoch that never reached the network must not be lost.
    const bool carry = b.hasEpoch && !b.processed;
    VrsLliSets slips{}, locks{};
    if (carry) b.GetLliMasks(slips, locks);
    b.SetEpoch(epoch, vrsOptions, services);
    if (carry) b.CarryLliFlags(slips, locks);
    PredictBaseData(r, eph, services);
    return carry ? 1 : 0;
}

void VrsCore::PredictBaseData(int r, EphemerisSource* eph, AuxDataServerBase& services)
{
    if (!VrsValidBase(r) || bases[r].id == -1 || !bases[r].hasEpoch) return;
    VrsBase& b = bases[r];
    const int n = b.epoch.UsedSatellites();
    for (int ch = 0; ch < n; ++ch) {
        const SatObs& channel = b.epoch.sats[ch];
        const int s = channel.satellite;
        if (s < 0 || s >= kVrsSatCount) continue;
        if (vrsOptions.rejectSat.Contains(s)) {
            b.InvalidateRawData(ch);
            continue;
        }
        if (!IsZero(ToXyz(channel.satPosition))) continue;
        double range = 0.0;
        bool rebuilt = false;
        if (!TransmitRange(r, channel, &range, &rebuilt)) {
            b.InvalidateRawData(ch);
            continue;
        }
        GpsTime tx = b.epoch.time;
        tx -= range / gnss::kSpeedOfLight;
        SatOrbit o;
        if (!OrbitAt(eph, s, tx, &o) || !b.SetSatGeometry(ch, o.position, o.velocity, o.clock, o.groupDelay, o.issue,
                                                          o.source, vrsOptions, services)) {
            VrsLogMessage(VrsFormat("\nUnable to compute satCoord (%d) for rec: %d -- InvalidateRawData", s, r),
                          false);
            b.InvalidateRawData(ch);
        }
    }
}

void VrsCore::ComputePiercePoints(int r, const ObsEpoch& epoch)
{
    if (!VrsValidBase(r)) return;
    const Xyz base = bases[r].position;
    const double outside = Dot(base, base) - kShellRadius * kShellRadius;
    const int n = epoch.UsedSatellites();
    for (int ch = 0; ch < n; ++ch) {
        const SatObs& so = epoch.sats[ch];
        const int s = so.satellite;
        const Xyz sat = ToXyz(so.satPosition);
        // A channel without an orbit has no line through the shell.
        if (s < 0 || s >= kVrsSatCount || !HasMeasurement(so) || IsZero(sat)) continue;
        const Xyz d = sat - base;
        const double dd = Dot(d, d), bd = Dot(base, d);
        const double disc = bd * bd - dd * outside;
        if (!(dd > 0.0) || !(disc >= 0.0)) continue;
        const double scale = (-bd + std::sqrt(disc)) / dd;
        if (!(scale > 0.0)) continue;
        piercePoints[r][s] = base + scale * d;
    }
}
