// What a receiver at the record's position would observe from a satellite:
// geometry, clock, troposphere, ionosphere and SBAS terms, and the transmit
// time of a signal received at a given instant.

#include <cmath>
#include <limits>

#include "foundation/constants.h"
#include "foundation/ephemeris_store.h"
#include "services/aux_data_server.h"
#include "vrs/vrs_base_gm.h"
#include "vrs/vrs_design.h"
#include "foundation/geometry.h"
#include "vrs/vrs_ids.h"
#include "vrs/vrs_log.h"

namespace {

constexpr double kMinElevation = 10.0 * gnss::kDegToRad;
constexpr double kConvergence = 0.001;  // m of the light-time equation
constexpr int kMaxPasses = 7;           // after the first

struct SatState {
    Xyz position, velocity;
    // Read by the store on entry as a time offset: whole seconds only
    // count, so the previous pass's clock (far below half a second) and the
    // first pass's 0 ask for none.
    double clock = 0.0;
    double groupDelay = 0.0;
};

// The store's satellite at T; a position that is not finite is no answer.
bool SatelliteAt(EphemerisSource& eph, int sv, const GpsTime& T, int& issue, SatState& s)
{
    int source = 0;
    if (!eph.GetSatPosition(VrsHostSatNumber(sv), T, &s.position, &s.velocity, &s.clock, &s.groupDelay, &source,
                            &issue, true, nullptr, nullptr))
        return false;
    return std::isfinite(s.position.x) && std::isfinite(s.position.y) && std::isfinite(s.position.z);
}

void LogNoSatellite(int pass, int sv, int issue, const GpsTime& t, const GpsTime& T)
{
    if (pass < 0)
        VrsLogMessage(VrsFormat("\nIn PrepareRawMeas: noStaCoord (svId=%2d iod=%d  curTime: %d %.1lf  trTime: %d %.1lf)",
                                sv, issue, t.GetWeek(), t.GetSecOfWeek(), T.GetWeek(), T.GetSecOfWeek()),
                      false);
    else
        VrsLogMessage(
            VrsFormat("\nIn PrepareRawMeas: noStaCoord(it=%d) (svId=%2d iod=%d  curTime: %d %.1lf  trTime: %d %.1lf)",
                      pass, sv, issue, t.GetWeek(), t.GetSecOfWeek(), T.GetWeek(), T.GetSecOfWeek()),
            false);
}

// Range, Earth rotation, satellite clock with its group delay scaled to the
// signal, and the troposphere parts asked for.
double NonDispersiveModel(const VrsBaseGM& m, double groupDelayScale, bool addDry, bool addWet)
{
    double value = m.range + m.sagnac - gnss::kSpeedOfLight * (m.satClock - groupDelayScale * m.satGroupDelay);
    if (addDry) value += m.dryDelay;
    if (addWet) value += m.wetDelay;
    return value;
}

// The code model's letters: only 'Y', 'W' and 'G' name a source.
double CodeIonosphere(const VrsBaseGM& m, char source)
{
    switch (source) {
    case 'Y': return m.ionoBroadcast;
    case 'W': return m.ionoSbas;
    case 'G': return m.ionoMap;
    default: return 0.0;
    }
}

// The general model's letters: only 'N' means none, any unnamed letter the
// broadcast model.
double ObservationIonosphere(const VrsBaseGM& m, char source)
{
    switch (source) {
    case 'N': return 0.0;
    case 'W': return m.ionoSbas;
    case 'G': return m.ionoMap;
    default: return m.ionoBroadcast;
    }
}

} // namespace

void VrsBaseGM::ModelGeometry(char tropoModel, AuxDataServerBase* services, int sv, const Xyz* satPos,
                              const OrbitFrame& frame, int iod, double elevationRad, double azimuthRad, GpsTime t)
{
    los = *satPos - position;
    range = Norm(los);
    // A satellite at the station has no direction; no unit vector is made up.
    los = range > 0.0 ? (1.0 / range) * los : Xyz{};
    losRadial = Dot(los, frame.e1);
    losAlong = Dot(los, frame.e2);
    losCross = Dot(los, frame.e3);
    azimuth = azimuthRad;
    elevation = elevationRad;
    VrsTroposphereModel(tropoModel, station, position, *satPos, t, *services, &dryDelay, &wetDelay, &wetMapping);
    sagnac = (position.y * satPos->x - position.x * satPos->y) * gnss::kRotationOverC;
    const VrsLook look{latitude, longitude, elevationRad, azimuthRad, los};
    const VrsIonoSbasTerms m = VrsIonoSbasModels(*services, sv, iod, true, look, t);
    ionoBroadcast = m.broadcast;
    sbasFast = m.sbasFast;
    sbasLongTerm = m.sbasLongTerm;
    ionoSbas = m.sbasIono;
    ionoMap = m.ionex;
}

double VrsBaseGM::ModelCode(int /*sv*/, const GpsTime* /*t*/, double extra, bool addDry, bool addWet,
                            char ionoSource, bool subtractSbasLongTerm) const
{
    double code = NonDispersiveModel(*this, 1.0, addDry, addWet) + CodeIonosphere(*this, ionoSource);
    if (subtractSbasLongTerm) code -= sbasLongTerm;
    return code + extra;
}

double VrsBaseGM::ModelObservation(int sv, const GpsTime* /*t*/, double extra, bool addDry, bool addWet,
                                   char ionoSource, bool subtractSbasLongTerm, bool carrier, bool onL2) const
{
    const int signal = onL2 ? 1 : 0;
    // The broadcast group delay is the GPS one, scaled for L2 whatever the system.
    double value = NonDispersiveModel(*this, onL2 ? gnss::kGammaGps : 1.0, addDry, addWet);
    const double iono = VrsIonoSignalFactor(sv, signal) * ObservationIonosphere(*this, ionoSource);
    value += carrier ? -iono : iono;
    if (subtractSbasLongTerm) value -= sbasLongTerm;
    if (!carrier) return value + extra;
    double cyclesPerMetre = 0.0;
    if (!VrsCyclesPerMetre(sv, signal, gloChannels, &cyclesPerMetre)) return std::numeric_limits<double>::quiet_NaN();
    return value * cyclesPerMetre + extra;
}

bool VrsBaseGM::PrepareRawMeas(int sv, char tropoModel, AuxDataServerBase* services, const GpsTime* t, double extra,
                               bool addDry, bool addWet, char ionoSource, bool subtractSbasLongTerm, Xyz* satPos,
                               Xyz* satVel, double* satClockOut, double* satGroupDelayOut, EphemerisSource* eph,
                               int iod)
{
    if (services == nullptr || t == nullptr || eph == nullptr) return false;
    GpsTime T = *t;
    int issue = iod;
    SatState s;
    // The record's clock terms and look angles of the satellite, and the
    // caller's copy of its state.
    const auto take = [&]() {
        satClock = s.clock;
        satGroupDelay = s.groupDelay;
        azimuth = AzimuthAngle(position, s.position);
        elevation = ElevationAngle(position, s.position);
        if (satPos) *satPos = s.position;
        if (satVel) *satVel = s.velocity;
        if (satClockOut) *satClockOut = s.clock;
        if (satGroupDelayOut) *satGroupDelayOut = s.groupDelay;
    };
    // The model at the satellite's position less the range its flight time
    // gives; the transmit time moves by this residual.
    const auto residual = [&]() {
        OrbitFrame frame;
        MakeOrbitFrame(frame, s.position, s.velocity);
        ModelGeometry(tropoModel, services, sv, &s.position, frame, issue, elevation, azimuth, *t);
        return ModelCode(sv, t, extra, addDry, addWet, ionoSource, subtractSbasLongTerm) -
               gnss::kSpeedOfLight * (*t - T);
    };

    if (!SatelliteAt(*eph, sv, T, issue, s)) {
        LogNoSatellite(-1, sv, issue, *t, T);
        return false;
    }
    take();
    if (!(elevation >= kMinElevation)) return false;
    double d = residual();
    T -= d / gnss::kSpeedOfLight;
    for (int pass = 0; pass < kMaxPasses && std::fabs(d) >= kConvergence; ++pass) {
        if (!SatelliteAt(*eph, sv, T, issue, s)) {
            LogNoSatellite(pass, sv, issue, *t, T);
            return false;
        }
        take();
        d = residual();
        T -= d / gnss::kSpeedOfLight;
    }
    return true;
}
