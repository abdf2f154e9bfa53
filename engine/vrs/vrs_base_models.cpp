// Per-satellite models of a reference station's epoch, and the slip and
// loss-of-lock flags carried from an epoch to the one that replaces it.

#include <cmath>

#include "foundation/constants.h"
#include "services/aux_data_server.h"
#include "vrs/vrs_base.h"
#include "foundation/geometry.h"
#include "vrs/vrs_log.h"
#include "vrs/vrs_options.h"

namespace {

constexpr int kPreciseIssue = 1024;       // position from a precise product
constexpr int kPreciseIssueNoMark = 1025; // ... whose antenna offset is already known
constexpr int kIodMarkFirstWeek = 1404;
constexpr int kCentreOfMassKindA = 1;     // position kinds that need the satellite's antenna offset
constexpr int kCentreOfMassKindB = 3;
constexpr uint8_t kSlipFlag = 0x40;
constexpr uint8_t kLockFlag = 0x80;

Xyz ToXyz(const double v[3]) { return Xyz{v[0], v[1], v[2]}; }

bool HasMeasurement(const SatObs& so)
{
    for (int g = 0; g < kSignalGroupCount; ++g) {
        const ObsValue* v = so.FindPreferredObs(g);
        if (v && (v->codeTime != 0.0 || v->phase != 0.0)) return true;
    }
    return false;
}

// GLONASS code times carry whole seconds of the system's time offset; only
// the fraction is the travel time.  Then every code becomes metres.
void ScaleCodes(SatObs& so, bool glonass)
{
    for (int g = 0; g < kSignalGroupCount; ++g) {
        ObsValue* v = so.FindPreferredObs(g);
        if (v == nullptr || v->codeTime == 0.0) continue;
        // A code time of 3.07 s becomes 0.07 s and then about 20985472 m. The metres overwrite the
        // seconds, so a second pass over the same epoch would ruin the codes.
        if (glonass) v->codeTime -= std::trunc(v->codeTime);
        v->codeTime *= gnss::kSpeedOfLight;
    }
}

} // namespace

void VrsTroposphereModel(char model, int station, const Xyz& position, const Xyz& sat, const GpsTime& t,
                         AuxDataServerBase& services, double* dry, double* wet, double* wetMapping)
{
    const double b[3] = {position.x, position.y, position.z};
    const double s[3] = {sat.x, sat.y, sat.z};
    // Letters other than H, S, N and W fall to the MOPS model. The time goes to W and the default
    // alone, the station number to the other three.
    switch (model) {
    case 'H': services.SlantDelayHopfield(station, b, s, dry, wet, wetMapping); break;
    case 'S': services.SlantDelayHopfieldMod(station, b, s, dry, wet, wetMapping); break;
    case 'N': services.SlantDelayStdAtm(station, b, s, dry, wet, wetMapping); break;
    case 'W': services.TropoSeasonalDelay(b, s, dry, wet, wetMapping, t); break;
    default: services.TropoMopsDelay(b, s, dry, wet, wetMapping, t); break;
    }
}

VrsIonoSbasTerms VrsIonoSbasModels(AuxDataServerBase& services, int s, int issue, bool withLongTerm,
                                   const VrsLook& look, const GpsTime& t)
{
    VrsIonoSbasTerms m;
    const double lat = look.latitude, lon = look.longitude, el = look.elevation, az = look.azimuth;
    m.broadcast = services.IonoDelayBroadcastEx(lat, lon, el, az, 0.0, t.GetSecOfWeek(), &m.broadcastVertical,
                                                &m.obliquity);
    // The broadcast delay stands in for both other sources until they deliver, so the two fields
    // hold a usable number in either case and the flags tell where it came from.
    m.sbasIono = m.ionex = m.broadcast;
    const int host = VrsHostSatNumber(s);
    // SBAS data is looked up just for indices below the GLONASS ones; the IONEX delay further down
    // is tried whatever the index.
    if (services.IsSbasLoaded() && s >= 0 && s < kVrsFirstGloIndex) {
        double age = 0, value = 0, rate = 0, sigma = 0, rateSigma = 0;
        if (services.GetSbasFastCorrection(host, t, &age, &value, &rate, &sigma, &rateSigma)) {
            m.sbasFast = value;
            m.hasSbasFast = true;
        }
        double dx[3] = {}, rates[3] = {}, af0 = 0, af1 = 0;
        int16_t iode = 0;
        if (withLongTerm &&
            services.GetSbasLongTermCorrection(host, t, issue, dx, rates, &af0, &af1, &age, &iode, &sigma, &rateSigma)) {
            // The clock part turns from seconds into metres, and the position part counts by its
            // projection on the line of sight: af0 = 1e-8 s with 1.5 m along it gives about 2.998
            // + 1.5 = 4.498 m.
            m.sbasLongTerm = gnss::kSpeedOfLight * af0 + Dot(ToXyz(dx), look.los);
            m.hasSbasLongTerm = true;
        }
        if (services.GetSbasIonoDelay(t, lat, lon, el, az, &age, &value, &sigma)) {
            m.sbasIono = value;
            m.hasSbasIono = true;
        }
    }
    double delay = 0.0, rms = 0.0;
    if (services.IsIonexLoaded() && services.GetIonexDelay(t, lat, lon, el, az, 0, &delay, &rms)) {
        m.ionex = delay;
        m.ionexRms = rms;
        m.hasIonex = true;
    }
    return m;
}

// Sets e1 along the velocity, e2 toward the origin less the part along e1, and e3 across both.
// Position (r,0,0) with velocity (0,v,0) gives (0,1,0), (-1,0,0) and (0,0,1). A zero velocity
// leaves the frame as passed in; a position that is zero or parallel to the velocity sets e1
// alone.
void MakeOrbitFrame(OrbitFrame& frame, const Xyz& position, const Xyz& velocity)
{
    const double speed = Norm(velocity);
    if (speed == 0.0) return;
    frame.e1 = (1.0 / speed) * velocity;
    const Xyz inward = -position;
    const Xyz radial = inward - Dot(inward, frame.e1) * frame.e1;
    const double length = Norm(radial);
    if (length == 0.0) return;
    frame.e2 = (1.0 / length) * radial;
    frame.e3 = Cross(frame.e1, frame.e2);
    const double n3 = Norm(frame.e3);
    if (n3 != 0.0) frame.e3 *= 1.0 / n3;
}

// For each channel the satellite number becomes an index first, models are computed next, and
// codes are scaled last, with or without models. Flags of the old epoch have to be taken with
// GetLliMasks beforehand, as the epoch is overwritten here.
void VrsBase::SetEpoch(const ObsEpoch& obs, const VrsOptions& opts, AuxDataServerBase& services)
{
    // The per-satellite arrays keep their old numbers; these sets tell which entries belong to the
    // present epoch.
    modelSet = sbasFastSet = sbasLongSet = sbasIonoSet = ionexSet = iodMarkSet = VrsSatSet();
    epoch = obs;
    hasEpoch = true;
    processed = false;
    skipFlag = false;
    flagsHandedOver = false;
    // The code offset stays with the record: the filter's ambiguities and the
    // smoothers' values are referred to it from epoch to epoch.
    const int channels = epoch.UsedSatellites();
    for (int ch = 0; ch < channels; ++ch) {
        SatObs& so = epoch.sats[ch];
        const int s = VrsSatIndex(so.satellite);
        // From here on the field holds an index, and the channel searches compare it with indices.
        // A satellite without one gets the mark, and its codes stay unscaled.
        so.satellite = s < 0 ? kVrsNoSatIndex : s;
        if (s < 0) continue;
        // No position, or one that gives no line of sight, gets no models.
        const double range = Norm(ToXyz(so.satPosition) - position);
        // A position of exactly zero counts as none. The test range > 0.0 is false for NaN too,
        // and protects the division by the range in ComputeSatModels.
        if (HasMeasurement(so) && Norm(ToXyz(so.satPosition)) != 0.0 && range > 0.0 && std::isfinite(range))
            ModelChannel(so, s, opts, services);
        ScaleCodes(so, s >= kVrsFirstGloIndex);
    }
}

void VrsBase::ModelChannel(SatObs& so, int s, const VrsOptions& opts, AuxDataServerBase& services)
{
    const Xyz sat = ToXyz(so.satPosition);
    OrbitFrame frame;
    MakeOrbitFrame(frame, sat, ToXyz(so.satVelocity));
    const double azimuthRad = AzimuthAngle(position, sat);
    const double elevationRad = ElevationAngle(position, sat);
    // Rounds down, not toward zero: 12.7 degrees gives 12 and -0.3 gives -1.
    so.elevation = static_cast<int32_t>(std::floor(elevationRad * gnss::kRadToDeg));
    // Has to precede the tests below, which read the satAntType entry it fills.
    ComputeSatModels(opts, services, s, sat, frame, so.issue, so.positionSource, elevationRad, azimuthRad, epoch.time);
    if (so.issue != kPreciseIssue) return;
    // The issue changes to the no-mark value when the antenna type is known or the position kind
    // is not B; other satellites enter iodMarkSet from the first marked week on. A changed issue
    // no longer passes the test above.
    if (satAntType[s] != 0 || so.positionSource != kCentreOfMassKindB)
        so.issue = kPreciseIssueNoMark;
    else if (epoch.time.GetWeek() >= kIodMarkFirstWeek)
        iodMarkSet.Insert(s);
}

// Replaces a channel's geometry and recomputes its models. SetEpoch must have run, since
// so.satellite is read as an index. The checks come before the first write, so a refused call
// leaves the channel as it was; NaN ranges are refused too. Codes are not scaled again.
bool VrsBase::SetSatGeometry(int channel, const Xyz& satPosition, const Xyz& satVelocity, double satClock,
                             double groupDelay, int issue, int source, const VrsOptions& opts,
                             AuxDataServerBase& services)
{
    if (!hasEpoch || channel < 0 || channel >= epoch.UsedSatellites()) return false;
    SatObs& so = epoch.sats[channel];
    const int s = so.satellite;
    const double range = Norm(satPosition - position);
    if (s < 0 || s >= kSatCount || !(range > 0.0) || !std::isfinite(range)) return false;
    so.satPosition[0] = satPosition.x, so.satPosition[1] = satPosition.y, so.satPosition[2] = satPosition.z;
    so.satVelocity[0] = satVelocity.x, so.satVelocity[1] = satVelocity.y, so.satVelocity[2] = satVelocity.z;
    so.satClock = satClock;
    so.groupDelay = groupDelay;
    so.issue = issue;
    so.positionSource = source;
    ModelChannel(so, s, opts, services);
    return true;
}

// The corrections are added to the stored values, so applying one twice counts it twice, while the
// issue replaces the old one. The second clock term goes to the group delay.
bool VrsBase::ApplySatCorrection(int s, int issue, const Xyz& dPos, const Xyz& dVel, double dClock0, double dClock1,
                                 const VrsOptions& opts, AuxDataServerBase& services)
{
    const SatObs* so = ChannelOf(s);
    if (!hasEpoch || so == nullptr) return false;
    const int channel = static_cast<int>(so - epoch.sats);
    return SetSatGeometry(channel, ToXyz(so->satPosition) + dPos, ToXyz(so->satVelocity) + dVel,
                          so->satClock + dClock0, so->groupDelay + dClock1, issue, so->positionSource, opts,
                          services);
}

void VrsBase::InvalidateRawData(int channel)
{
    if (id == -1 || !hasEpoch || channel < 0 || channel >= epoch.UsedSatellites()) return;
    SatObs& so = epoch.sats[channel];
    const int s = so.satellite;
    // Satellite number 0 would be a satellite's index here: the cleared
    // channel takes the mark that every reader passes by.
    so.satellite = kVrsNoSatIndex;
    so.elevation = 0;
    so.azimuth = 0;
    so.obsCount = 0;
    // Looked up after the channel took its mark, so ChannelOf can find just another channel of the
    // same satellite; the models stay while there is one.
    if (s >= 0 && s < kSatCount && ChannelOf(s) == nullptr) modelSet.Remove(s);
}

// Later steps read earlier ones: frameProj and the ionosphere models need los, and AntennaModels
// comes last because it subtracts from rangeL1 and rangeL2. Callers must keep out a satellite
// position equal to the station's, as the range is a divisor.
int VrsBase::ComputeSatModels(const VrsOptions& opts, AuxDataServerBase& services, int s, const Xyz& sat,
                              const OrbitFrame& frame, int issue, int kind, double elevationRad, double azimuthRad,
                              const GpsTime& t)
{
    if (s < 0 || s >= kSatCount) return kind;
    modelSet.Insert(s);
    elevation[s] = elevationRad;
    azimuth[s] = azimuthRad;
    // The small offset gives an elevation of exactly zero a sine of 1e-9 instead of 0.
    elevSin[s] = std::sin(elevationRad + 1e-9);
    const double range = Norm(sat - position);
    los[s] = (1.0 / range) * (sat - position);
    rangeL1[s] = rangeL2[s] = range;
    frameProj[s] = {Dot(frame.e1, los[s]), Dot(frame.e2, los[s]), Dot(frame.e3, los[s])};
    VrsTroposphereModel(opts.computationalTropoModel, id, position, sat, t, services, &tropoDry[s], &tropoWet[s],
                        &tropoMap[s]);
    // Effect of the Earth's rotation during the signal's travel, in metres: position.y = 6378000 m
    // and sat.x = 26560000 m, with the other product zero, give about 41 m.
    sagnac[s] = (position.y * sat.x - position.x * sat.y) * gnss::kRotationOverC;
    IonosphereModels(services, s, issue, elevationRad, azimuthRad, t);
    services.SetSatPosition(s + 1, sat.x, sat.y, sat.z);
    return AntennaModels(services, s, kind, elevationRad);
}

void VrsBase::IonosphereModels(AuxDataServerBase& services, int s, int issue, double elevationRad,
                               double azimuthRad, const GpsTime& t)
{
    const VrsLook look{geodetic[0], geodetic[1], elevationRad, azimuthRad, los[s]};
    // A precise orbit has no broadcast issue an SBAS correction could belong to.
    const VrsIonoSbasTerms m = VrsIonoSbasModels(services, s, issue, issue < kPreciseIssue, look, t);
    ionoKlob[s] = m.broadcast;
    ionoKlobDelay[s] = m.broadcastVertical;
    ionoKlobObliquity[s] = m.obliquity;
    sbasFast[s] = m.sbasFast;
    sbasLong[s] = m.sbasLongTerm;
    sbasIono[s] = m.sbasIono;
    ionexIono[s] = m.ionex;
    if (m.hasSbasFast) sbasFastSet.Insert(s);
    if (m.hasSbasLongTerm) sbasLongSet.Insert(s);
    if (m.hasSbasIono) sbasIonoSet.Insert(s);
    if (m.hasIonex) {
        // Takes the rms as delivered, not its square, and is written just when an IONEX delay was
        // found.
        ionexVar[s] = m.ionexRms;
        ionexSet.Insert(s);
    }
}

int VrsBase::AntennaModels(AuxDataServerBase& services, int s, int kind, double elevationRad)
{
    const bool withSatellite = kind == kCentreOfMassKindA || kind == kCentreOfMassKindB;
    double pcoL1 = 0.0, pcoL2 = 0.0;
    services.GetPcoRangeCorr(id, s + 1, &pcoL1, &pcoL2, withSatellite);
    const double elevationDeg = elevationRad * gnss::kRadToDeg;
    // Cleared first, so that no value of an earlier epoch remains if the service writes none.
    pcvL1[s] = pcvL2[s] = 0.0;
    services.GetPcvCorr(id, s + 1, &pcvL1[s], &pcvL2[s], withSatellite, &elevationDeg);
    satAntType[s] = withSatellite ? services.GetSatAntennaType(s + 1) : 0;
    rangeL1[s] -= pcoL1;
    rangeL2[s] -= pcoL2;
    // For the two centre-of-mass kinds the result is the antenna type found; otherwise kind comes
    // back unchanged.
    return withSatellite ? satAntType[s] : kind;
}

// ---------------------------------------------------------------------------
// Flags

void VrsBase::GetLliMasks(VrsLliSets& slips, VrsLliSets& locks) const
{
    const int channels = epoch.UsedSatellites();
    for (int ch = 0; ch < channels; ++ch) {
        const SatObs& so = epoch.sats[ch];
        if (so.satellite < 0 || so.satellite >= kSatCount) continue;
        for (int g = 0; g < kSignalGroupCount; ++g) {
            const ObsValue* v = so.FindPreferredObs(g);
            if (v == nullptr) continue;
            if (v->flags & kSlipFlag) slips[g].Insert(so.satellite);
            if (v->flags & kLockFlag) locks[g].Insert(so.satellite);
        }
    }
}

// Returns null when AddSat gives no channel; CarryLliFlags then drops that satellite's flags.
SatObs* VrsBase::ChannelForFlags(int s)
{
    const int channels = epoch.UsedSatellites();
    for (int ch = 0; ch < channels; ++ch)
        if (epoch.sats[ch].satellite == s) return &epoch.sats[ch];
    // A satellite the new epoch lacks keeps its flags in an empty channel.
    SatObs* added = epoch.AddSat(s);
    if (added) added->obsCount = 0;
    return added;
}

// Puts the flags gathered from the replaced epoch onto the new one. The bits are or-ed in, so the
// new epoch's own flags survive and carrying the same sets twice changes nothing.
void VrsBase::CarryLliFlags(const VrsLliSets& slips, const VrsLliSets& locks)
{
    VrsSatSet all;
    for (int g = 0; g < kSignalGroupCount; ++g) all = VrsSatSetUnion(all, VrsSatSetUnion(slips[g], locks[g]));
    for (int s = 0; s < kSatCount; ++s) {
        if (!all.Contains(s)) continue;
        SatObs* so = ChannelForFlags(s);
        if (so == nullptr) continue;
        for (int g = 0; g < kSignalGroupCount; ++g) {
            ObsValue* v = so->FindPreferredObs(g);
            if (v == nullptr) continue;
            if (slips[g].Contains(s)) v->flags |= kSlipFlag;
            if (locks[g].Contains(s)) v->flags |= kLockFlag;
        }
    }
}

void VrsBase::NoteSlipFlags(const SatObs& so, int group, const char* band, VrsSatSet& slips,
                            VrsSatSet& locks) const
{
    const ObsValue* v = so.FindPreferredObs(group);
    // A flag on a signal without a phase is ignored, since it says nothing about a carrier in use.
    if (v == nullptr || v->phase == 0.0) return;
    if (v->flags & kSlipFlag) {
        slips.Insert(so.satellite);
        VrsLogMessage(VrsFormat("\n[Flag %s: cycleSlip %2d (rec %2d)", band, so.satellite, id), false);
    }
    if (v->flags & kLockFlag) {
        locks.Insert(so.satellite);
        VrsLogMessage(VrsFormat("\n[Flag %s: lossOfLock %2d (rec %2d)", band, so.satellite, id), false);
    }
}

void VrsBase::GetSlipFlags(VrsSatSet& l1Slips, VrsSatSet& l2Slips, VrsSatSet& l1Locks, VrsSatSet& l2Locks,
                           bool l1PCode, bool l2PCode) const
{
    const int channels = epoch.UsedSatellites();
    for (int ch = 0; ch < channels; ++ch) {
        const SatObs& so = epoch.sats[ch];
        if (so.satellite < 0 || so.satellite >= kSatCount) continue;
        NoteSlipFlags(so, l1PCode ? kGroupL1P : kGroupL1CA, "L1", l1Slips, l1Locks);
        NoteSlipFlags(so, l2PCode ? kGroupL2P : kGroupL2Civil, "L2", l2Slips, l2Locks);
    }
    // Both bands end with the union: L1 slips {3} and L2 slips {7} give {3, 7} in each set.
    // Entries the caller passed in are merged as well, and locks go the same way.
    l2Slips |= l1Slips;
    l1Slips = l2Slips;
    l2Locks |= l1Locks;
    l1Locks = l2Locks;
}
