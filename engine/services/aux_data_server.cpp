#include "services/aux_data_server.h"

#include <algorithm>
#include <cmath>

#include "nep/obs_records.h"
#include "nep/status.h"
#include "foundation/constants.h"
#include "foundation/xyz.h"

namespace {

// The packed record's arrays may sit at any address: no pointer into them
// is handed on, the values are copied out.
void CopyCoefficients(const IonUtcRecord& r, float alpha[4], float beta[4])
{
    for (int i = 0; i < 4; ++i) {
        alpha[i] = r.alpha[i];
        beta[i] = r.beta[i];
    }
}

} // namespace

double KlobucharObliquity(double elevation)
{
    const double q = 0.53 - elevation / gnss::kPi;
    return 1.0 + 16.0 * q * q * q;
}

double KlobucharVerticalDelay(const float alpha[4], const float beta[4], double gpsSeconds, double latitude,
                              double longitude, double elevation, double azimuth, bool exponential,
                              double* obliquity, double* phiM)
{
    const double pi = gnss::kPi;
    const double e = elevation / pi;
    if (obliquity) *obliquity = KlobucharObliquity(elevation);

    // Earth-centred angle to the pierce point and its geodetic position, in semicircles.
    const double psi = 0.0137 / (e + 0.11) - 0.022;
    const double phiI = std::clamp(latitude / pi + psi * std::cos(azimuth), -0.416, 0.416);
    const double lambdaI = longitude / pi + psi * std::sin(azimuth) / std::cos(phiI * pi);

    // Local time at the pierce point within the day.
    double t = std::fmod(43200.0 * lambdaI + gpsSeconds, 86400.0);
    if (t < 0.0) t += 86400.0;

    const double phiMag = phiI + 0.064 * std::cos((lambdaI - 1.617) * pi);
    if (phiM) *phiM = phiMag;

    const double p2 = phiMag * phiMag;
    const double p3 = p2 * phiMag;
    double amp = double{alpha[0]} + alpha[1] * phiMag + alpha[2] * p2 + alpha[3] * p3;
    if (amp < 0.0) amp = 0.0;
    double per = double{beta[0]} + beta[1] * phiMag + beta[2] * p2 + beta[3] * p3;
    if (per < 72000.0) per = 72000.0;

    double delay = 5e-9;
    if (exponential) {
        const double tt = std::max(t, 14400.0);
        const double x = std::fabs(7.0 * (tt - 50400.0) / per);
        delay += amp * std::exp(-x * x * x / 2.0);
    } else {
        const double x = 2.0 * pi * (t - 50400.0) / per;
        if (std::fabs(x) < 1.57) delay += amp * (1.0 - x * x / 2.0 * (1.0 - x * x / 12.0));
    }
    return delay * gnss::kSpeedOfLight;
}

AuxDataServer::AuxDataServer() = default;

AuxDataServer::~AuxDataServer()
{
    if (sbas) sbas->Clear();
    sbas.reset();
    if (ionex) ionex->Clear();
    ionex.reset();
}

void AuxDataServer::Clear()
{
    ionUtc.Clear();
    for (MetStore& s : tropo.stations) s.Clear();
    tropo.stations.Clear();
    models.Reset();
    if (ionex) ionex->Clear();
    if (sbas) sbas->Clear();
}

SbasStore* AuxDataServer::SbasOrCreate()
{
    if (!sbas) sbas = std::make_unique<SbasStore>();
    return sbas.get();
}

void AuxDataServer::AddSbasMessage(SbasRecord record) { SbasOrCreate()->AddMessage(record); }

bool AuxDataServer::GetFirstSbasMessage(SbasRecord* out) { return sbas ? sbas->GetFirstMessage(out) : false; }

bool AuxDataServer::GetNextSbasMessage(SbasRecord* out) { return sbas ? sbas->GetNextMessage(out) : false; }

int AuxDataServer::GetSbasMessageCount() { return sbas ? sbas->MessageCount() : 0; }

bool AuxDataServer::IsSbasLoaded() { return sbas ? sbas->loaded != 0 : false; }

void AuxDataServer::LoadSbasFiles(const char* folder, int geo, GpsTime* t0, GpsTime* t1)
{
    SbasOrCreate()->LoadFolder(folder, geo, t0, t1);
}

void AuxDataServer::SetSbasMode(int mode)
{
    if (sbas) sbas->readFastCorrections = static_cast<uint8_t>(mode);
}

bool AuxDataServer::GetSbasFastCorrection(int satellite, GpsTime t, double* age, double* correction, double* rate,
                                          double* sigma, double* rateSigma)
{
    return sbas ? sbas->GetFastCorrection(satellite, t, age, correction, rate, sigma, rateSigma) : false;
}

bool AuxDataServer::GetSbasLongTermCorrection(int satellite, GpsTime t, int iode, double dxyz[3], double rates[3],
                                              double* daf0, double* daf1, double* age, int16_t* iodeOut,
                                              double* sigma, double* rateSigma)
{
    if (!sbas) {
        if (iodeOut) *iodeOut = -1;
        return false;
    }
    return sbas->GetLongTermCorrection(satellite, t, iode, dxyz, rates, daf0, daf1, age, iodeOut, sigma, rateSigma);
}

bool AuxDataServer::GetSbasIonoDelay(GpsTime t, double latitude, double longitude, double elevation, double azimuth,
                                     double* age, double* delay, double* sigma)
{
    return sbas ? sbas->GetIonoDelay(t, latitude, longitude, elevation, azimuth, age, delay, sigma) : false;
}

bool AuxDataServer::GetSbasIonoData(GpsTime t, int latitude, int longitude, unsigned geoIndex, double* delay,
                                    double* sigma, double* age)
{
    return sbas ? sbas->GetIonoDataGeo(t, latitude, longitude, geoIndex, delay, sigma, age) : false;
}

bool AuxDataServer::GetSbasFastCorrectionGeo(int satellite, GpsTime t, unsigned geoIndex, double* age,
                                             double* correction, double* rate, double* sigma, double* rateSigma)
{
    return sbas ? sbas->GetFastCorrectionGeo(satellite, t, geoIndex, age, correction, rate, sigma, rateSigma)
                : false;
}

bool AuxDataServer::GetSbasLongTermCorrectionGeo(int satellite, GpsTime t, unsigned geoIndex, int iode,
                                                 double dxyz[3], double rates[3], double* daf0, double* daf1,
                                                 double* age, int16_t* iodeOut, double* sigma, double* rateSigma)
{
    if (!sbas) {
        if (iodeOut) *iodeOut = -1;
        return false;
    }
    return sbas->GetLongTermCorrectionGeo(satellite, t, geoIndex, iode, dxyz, rates, daf0, daf1, age, iodeOut, sigma,
                                          rateSigma);
}

int AuxDataServer::GetSbasPrnValue(int k)
{
    if (!sbas || k < 0 || k >= kMaxSbasGeos) return -1;
    return sbas->geoOfIndex[k];
}

uint8_t AuxDataServer::GetSbasPrnFlag(int k)
{
    if (!sbas || k < 0 || k >= kMaxSbasGeos) return 0;
    return sbas->testPatternGeo[k];
}

bool AuxDataServer::IsIonexLoaded() { return ionex ? ionex->IsLoaded() : false; }

void AuxDataServer::SetEpoch(GpsTime t)
{
    models.SetEpoch(t);
    ionUtc.SelectNearest(t);
    for (MetStore& s : tropo.stations) s.SelectNearest(t);
}

bool AuxDataServer::HasIonUtc() { return ionUtc.HasData(); }

const IonUtcRecord* AuxDataServer::GetFirstIonUtc() { return ionUtc.GetFirst(); }

const IonUtcRecord* AuxDataServer::GetNextIonUtc() { return ionUtc.GetNext(); }

void AuxDataServer::ReadIonFile(const char* path) { ionUtc.ReadIonFile(path); }

bool AuxDataServer::WriteIonFile(const char* path) { return ionUtc.WriteIonFile(path); }

void AuxDataServer::AddIonUtc(IonUtcRecord record) { ionUtc.Add(record); }

const IonUtcRecord* AuxDataServer::GetCurrentIonUtc() { return ionUtc.GetCurrent(); }

double AuxDataServer::BroadcastDelay(double gpsSeconds, double latitude, double longitude, double elevation,
                                     double azimuth, bool exponential, double* variance)
{
    if (variance) *variance = kIonoNoModelVariance;
    const IonUtcRecord* r = ionUtc.GetCurrent();
    if (!r) return 0.0;
    float alpha[4], beta[4];
    CopyCoefficients(*r, alpha, beta);
    double f = 0.0;
    double phiM = 0.0;
    const double delay = KlobucharVerticalDelay(alpha, beta, gpsSeconds, latitude, longitude, elevation, azimuth,
                                                exponential, &f, &phiM);
    if (variance) {
        const double lat = std::fabs(phiM) * 180.0;
        const double tau = lat < 20.0 ? 9.0 : (lat < 55.0 ? 4.5 : 6.0);
        const double sigma = std::max(std::fabs(0.2 * delay), 0.2 * f * tau);
        *variance = sigma * sigma;
    }
    return delay;
}

double AuxDataServer::IonoDelayBroadcastExp(double gpsSeconds, double latitude, double longitude, double elevation,
                                            double azimuth, double* variance)
{
    return BroadcastDelay(gpsSeconds, latitude, longitude, elevation, azimuth, true, variance);
}

double AuxDataServer::IonoDelayBroadcast(double gpsSeconds, double latitude, double longitude, double elevation,
                                         double azimuth, double* variance)
{
    return BroadcastDelay(gpsSeconds, latitude, longitude, elevation, azimuth, false, variance);
}

double AuxDataServer::IonoObliquity(double elevation) { return KlobucharObliquity(elevation); }

double AuxDataServer::IonoDelayBroadcastEx(double latitude, double longitude, double elevation, double azimuth,
                                           double /*unused*/, double gpsSeconds, double* verticalDelay,
                                           double* obliquity)
{
    const double f = KlobucharObliquity(elevation);
    const IonUtcRecord* r = ionUtc.GetCurrent();
    double vertical = 0.0;
    if (r) {
        float alpha[4], beta[4];
        CopyCoefficients(*r, alpha, beta);
        vertical = KlobucharVerticalDelay(alpha, beta, gpsSeconds, latitude, longitude, elevation, azimuth, true,
                                          nullptr, nullptr);
    }
    if (verticalDelay) *verticalDelay = vertical;
    if (obliquity) *obliquity = f;
    return vertical * f;
}

bool AuxDataServer::HasMetData(int station)
{
    const MetStore* s = Station(station);
    return s && s->HasData();
}

const MetRecord* AuxDataServer::GetFirstMetRecord(int station)
{
    MetStore* s = Station(station);
    return s ? s->GetFirst() : nullptr;
}

const MetRecord* AuxDataServer::GetNextMetRecord(int station)
{
    MetStore* s = Station(station);
    return s ? s->GetNext() : nullptr;
}

MetRecord* AuxDataServer::GetMetRecord(int station, MetRecord* out)
{
    if (!out) return nullptr;
    const MetStore* s = Station(station);
    const MetRecord* r = s ? s->GetCurrent() : nullptr;
    if (r) {
        *out = *r;
    } else {
        out->temperature = kDefaultTemperature;
        out->humidity = kDefaultHumidity;
        out->pressure = kDefaultPressure;
    }
    return out;
}

void AuxDataServer::AddMetRecord(int station, MetRecord record)
{
    if (station < 0) return;
    while (tropo.stations.Count() <= station) {
        if (!tropo.stations.Add(MetStore())) return;
    }
    tropo.stations[station].Add(record);
}

int AuxDataServer::WriteSiteFile(int station, const char* path, ObsHeader* header)
{
    MetStore* s = Station(station);
    return s ? s->WriteSiteFile(path, header) : kStatusNoMetStation;
}

int AuxDataServer::WriteRinexMet(int station, const char* path, ObsHeader* header)
{
    if (!Station(station) && header && (header->flags & ObsHeader::kMeteo) &&
        (header->flags & ObsHeader::kFirstEpoch)) {
        MetRecord r;
        r.time = GpsTime(header->firstEpochWeek, header->firstEpochSeconds);
        r.temperature = header->temperature;
        r.humidity = header->humidity;
        r.pressure = header->pressure;
        AddMetRecord(station, r);
    }
    MetStore* s = Station(station);
    return s ? s->WriteRinexMet(path, header) : kStatusNoMetStation;
}

bool AuxDataServer::ApplySatelliteAntennaOffset(int sat, const GpsTime& /*t*/, Xyz* position)
{
    if (!position) return false;
    models.SetSatPosition(sat, position->x, position->y, position->z);
    double dx = 0.0, dy = 0.0, dz = 0.0;
    if (!models.GetSatPcoL1(sat, &dx, &dy, &dz)) return false;
    position->x += dx;
    position->y += dy;
    position->z += dz;
    return true;
}

void AuxDataServer::LoadIonexFolder(const char* folder, GpsTime* start, GpsTime* end)
{
    if (!ionex) ionex = std::make_unique<IonexStore>();
    ionex->LoadFolder(folder, start, end);
}

bool AuxDataServer::GetIonexDelay(GpsTime t, double latitude, double longitude, double elevation, double azimuth,
                                  int /*unused*/, double* delay, double* rms)
{
    return ionex ? ionex->GetIonoDelay(t, latitude, longitude, elevation, azimuth, delay, rms) : false;
}

bool AuxDataServer::GetIonexSatDcb(GpsTime t, int slot, double* bias, double* rms)
{
    return ionex ? ionex->GetSatDcb(t, slot, bias, rms) : false;
}

void AuxDataServer::SetStationAntenna(int station, const StationAntennaInfo* info, int type)
{
    models.SetStationAntenna(station, info, type);
}

void AuxDataServer::SetSatAntenna(int satellite, const SatAntennaInfo* info, int type)
{
    models.SetSatAntenna(satellite, info, type);
}

void AuxDataServer::SetSatPosition(int satellite, double x, double y, double z)
{
    models.SetSatPosition(satellite, x, y, z);
}

void AuxDataServer::SetStationPosition(int station, double x, double y, double z)
{
    models.SetStationPosition(station, x, y, z);
}

int AuxDataServer::GetEclipseState(int i) { return models.GetEclipseState(i); }

int AuxDataServer::GetSatAntennaType(int satellite) { return models.GetSatAntennaType(satellite); }

bool AuxDataServer::GetSatPcoL1(int satellite, double* x, double* y, double* z)
{
    return models.GetSatPcoL1(satellite, x, y, z);
}

bool AuxDataServer::GetSatPcoL2(int satellite, double* x, double* y, double* z)
{
    return models.GetSatPcoL2(satellite, x, y, z);
}

void AuxDataServer::GetStationPcoL1(int station, double antennaHeight, double* x, double* y, double* z)
{
    models.GetStationPcoL1(station, antennaHeight, x, y, z);
}

void AuxDataServer::GetStationPcoL2(int station, double antennaHeight, double* x, double* y, double* z)
{
    models.GetStationPcoL2(station, antennaHeight, x, y, z);
}

bool AuxDataServer::GetPcoRangeCorr(int station, int satellite, double* corrL1, double* corrL2, bool withSatellite)
{
    return models.GetPcoRangeCorr(station, satellite, corrL1, corrL2, withSatellite);
}

bool AuxDataServer::GetPcvCorr(int station, int satellite, double* pcvL1, double* pcvL2, bool withSatellite,
                               const double* elevationDeg)
{
    return models.GetPcvCorr(station, satellite, pcvL1, pcvL2, withSatellite, elevationDeg);
}

bool AuxDataServer::GetSolidTide(int station, double* dx, double* dy, double* dz)
{
    return models.GetSolidTide(station, dx, dy, dz);
}

bool AuxDataServer::GetPhaseWindUp(int station, int satellite, double* angle)
{
    return models.GetPhaseWindUp(station, satellite, angle);
}

bool AuxDataServer::GetNominalOffsetRange(int station, int satellite, const double offset[3], double* range)
{
    return models.GetNominalOffsetRange(station, satellite, offset, range);
}

bool AuxDataServer::GetOceanLoading(int station, double* dx, double* dy, double* dz)
{
    return models.GetOceanLoading(station, dx, dy, dz);
}

bool AuxDataServer::GetPoleTide(int station, double* dx, double* dy, double* dz)
{
    return models.GetPoleTide(station, dx, dy, dz);
}

double AuxDataServer::GetGeoidUndulation(double latitude, double longitude)
{
    return ::GetGeoidUndulation(latitude, longitude);
}

double AuxDataServer::ZenithDryDelayStdAtm(double height) { return ::ZenithDryDelayStdAtm(height); }

double AuxDataServer::ChaoDryMapping(double* wetMapping, const double sat[3], const double station[3], double range)
{
    return ::ChaoDryMapping(wetMapping, sat, station, range);
}

double AuxDataServer::HopfieldWetZenith(double height, double temperatureK, double vapourPressure, double topHeight)
{
    return ::HopfieldWetZenith(height, temperatureK, vapourPressure, topHeight);
}

double AuxDataServer::HopfieldDryZenith(double height, double pressure, double temperatureK, double topHeight)
{
    return ::HopfieldDryZenith(height, pressure, temperatureK, topHeight);
}

void AuxDataServer::ChaoMappings(const double sat[3], const double station[3], double range, double* dry,
                                 double* wet)
{
    tropo.ChaoMappings(sat, station, range, dry, wet);
}

double AuxDataServer::TropoStdAtmDelay(double height, double elevation) { return ::TropoStdAtmDelay(height, elevation); }

double AuxDataServer::HopfieldModDelay(double sinElevation, double height, double pressure, double temperature,
                                       float humidity)
{
    return ::HopfieldModDelay(sinElevation, height, pressure, temperature, humidity);
}

double AuxDataServer::SlantDelayStdAtm(int station, const double stationXyz[3], const double sat[3], double* dry,
                                       double* wet, double* wetMapping)
{
    return tropo.SlantDelayStdAtm(station, stationXyz, sat, dry, wet, wetMapping);
}

double AuxDataServer::SlantDelayHopfield(int station, const double stationXyz[3], const double sat[3], double* dry,
                                         double* wet, double* wetMapping)
{
    return tropo.SlantDelayHopfield(station, stationXyz, sat, dry, wet, wetMapping);
}

double AuxDataServer::SlantDelayHopfieldMod(int station, const double stationXyz[3], const double sat[3],
                                            double* dry, double* wet, double* mapping)
{
    return tropo.SlantDelayHopfieldMod(station, stationXyz, sat, dry, wet, mapping);
}

double AuxDataServer::TropoSeasonalDelay(const double station[3], const double sat[3], double* delay,
                                         double* secondPart, double* mapping, GpsTime t)
{
    return ::TropoSeasonalDelay(station, sat, delay, secondPart, mapping, t);
}

double AuxDataServer::TropoMopsDelay(const double station[3], const double sat[3], double* dry, double* wet,
                                     double* mapping, GpsTime t)
{
    return ::TropoMopsDelay(station, sat, dry, wet, mapping, t);
}
