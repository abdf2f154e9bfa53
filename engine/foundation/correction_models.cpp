#include "foundation/correction_models.h"

#include <algorithm>
#include <cmath>

#include "foundation/calendar.h"
#include "foundation/constants.h"
#include "foundation/geodesy.h"
#include "foundation/geometry.h"

namespace {

using gnss::kDegToRad;
using gnss::kPi;
using gnss::kRadToDeg;

double Dot(const double a[3], const double b[3]) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
double Norm(const double a[3]) { return std::sqrt(Dot(a, a)); }
void Cross(const double a[3], const double b[3], double out[3])
{
    out[0] = a[1] * b[2] - a[2] * b[1];
    out[1] = a[2] * b[0] - a[0] * b[2];
    out[2] = a[0] * b[1] - a[1] * b[0];
}

// Column c of a record's axes.
void Axis(const ModelRecord& r, int c, double out[3])
{
    for (int i = 0; i < 3; ++i) out[i] = r.axes[i][c];
}

constexpr int kEast = 0, kNorth = 1, kUp = 2;

// Yaw-steering axes of a satellite: z to the Earth's centre, y along z x sun,
// x completing the frame.  False with the sun on the vertical, where the yaw
// is undefined.
bool NominalAxes(const double position[3], const double sun[3], double ex[3], double ey[3])
{
    const double radius = Norm(position);
    if (!(radius > 0.0)) return false;
    double ez[3], toSun[3];
    for (int i = 0; i < 3; ++i) {
        ez[i] = -position[i] / radius;
        toSun[i] = sun[i] - position[i];
    }
    Cross(ez, toSun, ey);
    const double n = Norm(ey);
    // Rounding leaves a cross product of ~1e-16 of its factors where the two
    // are parallel; normalising that would invent a direction.
    if (!(n > 1e-12 * Norm(toSun))) return false;
    for (int i = 0; i < 3; ++i) ey[i] /= n;
    Cross(ey, ez, ex);
    return true;
}

// Station variation at elevation e (degrees): entry j belongs to 90 - 5 j.
double InterpStationPcv(const double table[19], double e)
{
    if (!(e >= 5.0)) return table[18];   // below 5 degrees (and NaN): the horizon value
    if (e >= 90.0) return table[0];
    const int k = static_cast<int>(std::floor(e / 5.0));
    const double w = std::clamp((e - 5.0 * k) / 5.0, 0.0, 1.0);
    return (1.0 - w) * table[18 - k] + w * table[17 - k];
}

// Satellite variation at the nadir angle under which the satellite sees the
// station; entry j belongs to nadir angle j degrees (0 along the boresight).
double InterpSatPcv(const double table[15], double stationRadius, double satRadius, double elevation)
{
    const double arg = std::clamp(stationRadius * std::cos(elevation) / satRadius, -1.0, 1.0);
    const double nadir = std::asin(arg) * kRadToDeg;
    if (!(nadir > 0.0)) return table[0];
    if (nadir >= 14.0) return table[14];
    const int k = static_cast<int>(std::floor(nadir));
    const double w = std::clamp(nadir - k, 0.0, 1.0);
    return (1.0 - w) * table[k] + w * table[k + 1];
}

} // namespace

void CorrectionModels::SetEpoch(const GpsTime& t)
{
    epoch = t;
    for (int i = 0; i < kMaxSatellites; ++i) {
        satellites[i].valid = false;
        eclipseState[i] = 0;
    }
    moonValid = false;
    sunValid = false;
    if (attitudeNeeded) ComputeSunPosition();
}

void CorrectionModels::SetStationAntenna(int station, const StationAntennaInfo* info, int type)
{
    if (station < 0) return;
    while (stations.Count() <= station) {
        if (!stations.Add(ModelRecord())) return;
    }
    ModelRecord& r = stations[station];
    r.antennaType = type;
    if (info) r.antenna = *info;
}

void CorrectionModels::SetSatAntenna(int number, const SatAntennaInfo* info, int type)
{
    if (number < 1 || number > kMaxSatellites) return;
    ModelRecord& r = satellites[number - 1];
    r.antennaType = type;
    if (info) r.antenna = *info;
    if (type == 2) attitudeNeeded = true;
}

void CorrectionModels::SetSatPosition(int number, double x, double y, double z)
{
    if (number < 1 || number > kMaxSatellites) return;
    ModelRecord& r = satellites[number - 1];
    r.position[0] = x;
    r.position[1] = y;
    r.position[2] = z;
    r.valid = true;
    if (r.antennaType == 2) ComputeAttitude(number - 1);
}

void CorrectionModels::ComputeAttitude(int index)
{
    ModelRecord& r = satellites[index];
    const double radius = Norm(r.position);
    const double toSun[3] = {sun[0] - r.position[0], sun[1] - r.position[1], sun[2] - r.position[2]};
    const double rho = Norm(toSun);
    eclipseState[index] = 0;
    if (!(radius > 0.0) || !(rho > 0.0)) return;
    double ez[3], s[3], ey[3], ex[3];
    for (int i = 0; i < 3; ++i) {
        ez[i] = -r.position[i] / radius;
        s[i] = toSun[i] / rho;
    }
    Cross(ez, s, ey);
    const double n = Norm(ey);
    // The sun within 14 degrees of the satellite's vertical.
    if (n + sunSemiDiameter < 0.244346095) {
        if (rho > sunDistance) eclipseState[index] = 1;
        if (n < sunSemiDiameter) {
            eclipseState[index] = rho > sunDistance ? 3 : 2;
        }
    }
    // Without a yaw direction (sun on the vertical) the vertical axis is
    // still known; the others keep their last values.
    if (eclipseState[index] >= 2 || !(n > 0.0)) {
        for (int i = 0; i < 3; ++i) r.axes[i][2] = ez[i];
        return;
    }
    for (double& v : ey) v /= n;
    Cross(ey, ez, ex);
    for (int i = 0; i < 3; ++i) {
        r.axes[i][0] = ex[i];
        r.axes[i][1] = ey[i];
        r.axes[i][2] = ez[i];
    }
}

void CorrectionModels::SetStationPosition(int station, double x, double y, double z)
{
    if (station < 0) return;
    while (stations.Count() <= station) {
        if (!stations.Add(ModelRecord())) return;
    }
    ModelRecord& r = stations[station];
    r.position[0] = x;
    r.position[1] = y;
    r.position[2] = z;
    r.valid = true;
    double llh[3];
    EcefToGeodeticWgs84(r.position, llh);
    r.latitude = llh[0];
    r.longitude = llh[1];
    r.height = llh[2];
    const double sf = std::sin(llh[0]), cf = std::cos(llh[0]);
    const double sl = std::sin(llh[1]), cl = std::cos(llh[1]);
    const double east[3] = {-sl, cl, 0.0};
    const double north[3] = {-sf * cl, -sf * sl, cf};
    const double up[3] = {cf * cl, cf * sl, sf};
    for (int i = 0; i < 3; ++i) {
        r.axes[i][kEast] = east[i];
        r.axes[i][kNorth] = north[i];
        r.axes[i][kUp] = up[i];
    }
}

int CorrectionModels::GetEclipseState(int i) const
{
    return (i >= 0 && i < kMaxSatellites) ? eclipseState[i] : 0;
}

bool CorrectionModels::SatPco(int number, const double offset[3], double out[3]) const
{
    const ModelRecord* r = SatelliteAt(number);
    if (!r || r->antennaType != 2 || !r->valid) return false;
    double ex[3], ey[3], ez[3];
    Axis(*r, 0, ex);
    Axis(*r, 1, ey);
    Axis(*r, 2, ez);
    // Without a yaw direction only the offset along the vertical is known.
    const bool noYaw = eclipseState[number - 1] >= 2;
    for (int i = 0; i < 3; ++i)
        out[i] = noYaw ? ez[i] * offset[2] : ex[i] * offset[0] + ey[i] * offset[1] + ez[i] * offset[2];
    return true;
}

bool CorrectionModels::GetSatPcoL1(int number, double* x, double* y, double* z) const
{
    double o[3];
    const ModelRecord* r = SatelliteAt(number);
    if (!r || !SatPco(number, r->antenna.offsetL1, o)) return false;
    if (x) *x = o[0];
    if (y) *y = o[1];
    if (z) *z = o[2];
    return true;
}

bool CorrectionModels::GetSatPcoL2(int number, double* x, double* y, double* z) const
{
    double o[3];
    const ModelRecord* r = SatelliteAt(number);
    if (!r || !SatPco(number, r->antenna.offsetL2, o)) return false;
    if (x) *x = o[0];
    if (y) *y = o[1];
    if (z) *z = o[2];
    return true;
}

void CorrectionModels::StationPco(int station, double antennaHeight, bool l2, double out[3]) const
{
    out[0] = out[1] = out[2] = 0.0;
    const ModelRecord* r = StationAt(station);
    if (!r || !r->valid) return;
    double east[3], north[3], up[3];
    Axis(*r, kEast, east);
    Axis(*r, kNorth, north);
    Axis(*r, kUp, up);
    if (r->antennaType == 0) {
        for (int i = 0; i < 3; ++i) out[i] = antennaHeight * up[i];
        return;
    }
    const double* neu = l2 ? r->antenna.offsetL2 : r->antenna.offsetL1;
    for (int i = 0; i < 3; ++i) out[i] = (antennaHeight + neu[2]) * up[i] + neu[0] * north[i] + neu[1] * east[i];
}

void CorrectionModels::GetStationPcoL1(int station, double antennaHeight, double* x, double* y, double* z) const
{
    double o[3];
    StationPco(station, antennaHeight, false, o);
    if (x) *x = o[0];
    if (y) *y = o[1];
    if (z) *z = o[2];
}

void CorrectionModels::GetStationPcoL2(int station, double antennaHeight, double* x, double* y, double* z) const
{
    double o[3];
    StationPco(station, antennaHeight, true, o);
    if (x) *x = o[0];
    if (y) *y = o[1];
    if (z) *z = o[2];
}

bool CorrectionModels::GetPcoRangeCorr(int station, int number, double* corrL1, double* corrL2,
                                       bool withSatellite) const
{
    const ModelRecord* sat = SatelliteAt(number);
    const ModelRecord* sta = StationAt(station);
    double u[3] = {0, 0, 0};
    double len = 0.0;
    if (sat && sat->valid && sta && sta->valid) {
        for (int i = 0; i < 3; ++i) u[i] = sat->position[i] - sta->position[i];
        len = Norm(u);
    }
    if (!(len > 0.0)) {
        if (corrL1) *corrL1 = 0.0;
        if (corrL2) *corrL2 = 0.0;
        return false;
    }
    for (double& v : u) v /= len;
    bool result = true;
    for (int f = 0; f < 2; ++f) {
        double* out = f == 0 ? corrL1 : corrL2;
        if (!out) continue;
        double o[3];
        StationPco(station, 0.0, f == 1, o);
        if (withSatellite) {
            double so[3];
            const double* offset = f == 0 ? sat->antenna.offsetL1 : sat->antenna.offsetL2;
            if (sta->antennaType == 2 && SatPco(number, offset, so)) {
                for (int i = 0; i < 3; ++i) o[i] -= so[i];
            } else {
                result = false;
            }
        }
        *out = Dot(o, u);
    }
    return result;
}

bool CorrectionModels::GetPcvCorr(int station, int number, double* pcvL1, double* pcvL2, bool withSatellite,
                                  const double* elevationDeg) const
{
    if (pcvL1) *pcvL1 = 0.0;
    if (pcvL2) *pcvL2 = 0.0;
    const ModelRecord* sat = SatelliteAt(number);
    if (!sat || !sat->valid) return false;
    const ModelRecord* sta = StationAt(station);
    if (!sta) return !withSatellite;
    if (!sta->valid) return false;
    if (sta->antennaType == 0) return !withSatellite;

    const double elevation =
        elevationDeg ? *elevationDeg * kDegToRad
                     : ComputeElevation(sta->position[0], sta->position[1], sta->position[2], sat->position[0],
                                        sat->position[1], sat->position[2]);
    const double eDeg = elevation * kRadToDeg;
    const double l1 = InterpStationPcv(sta->antenna.pcvL1, eDeg);
    const double l2 = InterpStationPcv(sta->antenna.pcvL2, eDeg);
    if (pcvL1) *pcvL1 = l1;
    if (pcvL2) *pcvL2 = l2;
    if (!withSatellite) return true;
    if (sta->antennaType != 2 || sat->antennaType != 2) return false;
    const double satRadius = Norm(sat->position);
    if (!(satRadius > 0.0)) return false;
    const double v = InterpSatPcv(sat->antenna.pcvL1, Norm(sta->position), satRadius, elevation);
    if (pcvL1) *pcvL1 += v;
    if (pcvL2) *pcvL2 += v;
    return true;
}

void CorrectionModels::ComputeSunPosition()
{
    int mjd = 0;
    double f = 0.0;
    GpsTimeToMjd(epoch.GetWeek(), epoch.GetSecOfWeek(), &mjd, &f);
    const double d = mjd + f - 51544.5;
    const double g = (357.529 + 0.98560028 * d) * kDegToRad;
    const double lambda = (280.459 + 0.98564736 * d + 1.915 * std::sin(g) + 0.020 * std::sin(2.0 * g)) * kDegToRad;
    const double r = 1.00014 - 0.01671 * std::cos(g) - 0.00014 * std::cos(2.0 * g);
    sunSemiDiameter = 0.2666 / r * kDegToRad;
    sunDistance = r * 149597870691.0;
    const double eps = (23.439 - 3.6e-7 * d) * kDegToRad;
    const double sinDelta = std::sin(lambda) * std::sin(eps);
    const double rho = sunDistance * std::sqrt(std::max(0.0, 1.0 - sinDelta * sinDelta));
    siderealAngleDeg = 15.0 * std::fmod(18.697374558 + 24.06570982441908 * d, 24.0);
    const double alpha = std::atan2(std::cos(eps) * std::sin(lambda), std::cos(lambda));
    const double h = alpha - siderealAngleDeg * kDegToRad;
    sun[0] = rho * std::cos(h);
    sun[1] = rho * std::sin(h);
    sun[2] = sunDistance * sinDelta;
    sunValid = true;
}

void CorrectionModels::ComputeMoonPosition()
{
    int mjd = 0;
    double f = 0.0;
    GpsTimeToMjd(epoch.GetWeek(), epoch.GetSecOfWeek(), &mjd, &f);
    const double t = (mjd + f - 15019.5) / 36525.0;
    const double node = 4.52360151485191 - 33.7571462465523 * t;
    const double perigee = 5.83515153117374 + 71.0180412573714 * t;
    const double meanAnomaly = 8328.69110366802 * t - 1.11518496143468;
    constexpr double kIncl = 0.0898022320773918, kEcc = 0.054900489, kA = 384385243.0, kObliquity = 0.409148809898771;

    double e = meanAnomaly;
    for (int i = 0; i < 7; ++i) e = meanAnomaly + kEcc * std::sin(e);
    const double den = 1.0 - kEcc * std::cos(e);
    const double sinNu = std::sqrt(1.0 - kEcc * kEcc) * std::sin(e) / den;
    double cosNu = std::sqrt(std::max(0.0, 1.0 - sinNu * sinNu));
    if (!((std::cos(e) - kEcc) / den > 0.0)) cosNu = -cosNu;
    const double r = kA * den;
    moonDistance = r;
    moonValid = true;
    // Argument of latitude from the node line, measured as the perigee
    // longitude plus the true anomaly.
    const double su = std::sin(perigee) * cosNu + std::cos(perigee) * sinNu;
    const double cu = std::cos(perigee) * cosNu - std::sin(perigee) * sinNu;

    const double k = 1.0 - std::cos(kIncl);
    const double sn = std::sin(node), cn = std::cos(node), si = std::sin(kIncl);
    const double b = 1.0 - k * sn * sn, c = k * sn * cn, dd = 1.0 - k * cn * cn;
    const double x = r * (b * cu + c * su);
    const double y = r * (c * cu + dd * su);
    const double z = r * (si * cn * su - si * sn * cu);

    const double ce = std::cos(kObliquity), se = std::sin(kObliquity);
    const double bigX = x, bigY = y * ce - z * se, bigZ = y * se + z * ce;

    const double seconds = std::fmod(std::floor(epoch.GetSecOfWeek()), 86400.0);
    const double theta = (6.697374558 + 0.06570982441908 * (mjd - 51544.5)) * kPi / 12.0 + 7.292115e-5 * seconds;
    const double ct = std::cos(theta), st = std::sin(theta);
    moon[0] = bigX * ct + bigY * st;
    moon[1] = bigY * ct - bigX * st;
    moon[2] = bigZ;
}

bool CorrectionModels::GetSolidTide(int station, double* dx, double* dy, double* dz)
{
    if (dx) *dx = 0.0;
    if (dy) *dy = 0.0;
    if (dz) *dz = 0.0;
    const ModelRecord* sta = StationAt(station);
    if (!sta || !sta->valid) return false;
    const double r = Norm(sta->position);
    if (!(r > 0.0)) return false;
    if (!sunValid) ComputeSunPosition();
    if (!moonValid) ComputeMoonPosition();

    constexpr double kGmMoon = 4.902835e12, kGmSun = 1.325263e20, kGmEarth = gnss::kEarthGm;
    constexpr double kH2 = 0.609, kL2 = 0.085;
    double rHat[3];
    for (int i = 0; i < 3; ++i) rHat[i] = sta->position[i] / r;
    double disp[3] = {0, 0, 0};
    const struct {
        const double* pos;
        double gm;
    } bodies[2] = {{moon, kGmMoon}, {sun, kGmSun}};
    for (const auto& body : bodies) {
        const double d = Norm(body.pos);
        if (!(d > 0.0)) continue;
        double bHat[3];
        for (int i = 0; i < 3; ++i) bHat[i] = body.pos[i] / d;
        const double c = Dot(rHat, bHat);
        const double k = body.gm / (d * d * d) * (r * r * r * r / kGmEarth);
        const double radial = 3.0 * (kH2 / 2.0 - kL2) * c * c - kH2 / 2.0;
        for (int i = 0; i < 3; ++i) disp[i] += k * (3.0 * kL2 * c * bHat[i] + radial * rHat[i]);
    }
    // The K1 frequency-dependent radial correction.
    const double k1 = -0.025 * std::sin(sta->latitude) * std::cos(sta->latitude) *
                      std::sin(siderealAngleDeg * kDegToRad + sta->longitude);
    for (int i = 0; i < 3; ++i) disp[i] += k1 * rHat[i];
    if (dx) *dx = disp[0];
    if (dy) *dy = disp[1];
    if (dz) *dz = disp[2];
    return true;
}

bool CorrectionModels::GetOceanLoading(int, double*, double*, double*) const { return false; }

bool CorrectionModels::GetPoleTide(int, double*, double*, double*) const { return false; }

bool CorrectionModels::GetNominalOffsetRange(int station, int number, const double offset[3], double* range)
{
    if (range) *range = 0.0;
    const ModelRecord* sat = SatelliteAt(number);
    const ModelRecord* sta = StationAt(station);
    if (!range || !sat || !sat->valid || !sta || !sta->valid) return false;
    if (!sunValid) ComputeSunPosition();
    double ex[3], ey[3], ez[3];
    if (!NominalAxes(sat->position, sun, ex, ey)) return false;
    Cross(ex, ey, ez);
    double los[3];
    for (int i = 0; i < 3; ++i) los[i] = sat->position[i] - sta->position[i];
    const double len = Norm(los);
    if (!(len > 0.0)) return false;
    double sum = 0.0;
    for (int i = 0; i < 3; ++i) sum += (ex[i] * offset[0] + ey[i] * offset[1] + ez[i] * offset[2]) * los[i];
    *range = sum / len;
    return true;
}

bool CorrectionModels::GetPhaseWindUp(int station, int number, double* angle)
{
    if (angle) *angle = 0.0;
    const ModelRecord* sat = SatelliteAt(number);
    const ModelRecord* sta = StationAt(station);
    if (!sat || !sat->valid || !sta || !sta->valid) return false;
    double ex[3], ey[3];
    if (sat->antennaType == 2) {
        Axis(*sat, 0, ex);
        Axis(*sat, 1, ey);
    } else {
        if (!sunValid) ComputeSunPosition();
        if (!NominalAxes(sat->position, sun, ex, ey)) return false;
    }
    double k[3];
    for (int i = 0; i < 3; ++i) k[i] = sta->position[i] - sat->position[i];
    const double len = Norm(k);
    if (!(len > 0.0)) return false;
    for (double& v : k) v /= len;

    // Effective dipoles of the satellite (x, y) and the receiver (north, east).
    auto dipole = [&k](const double a[3], const double b[3], double out[3]) {
        double kxb[3];
        Cross(k, b, kxb);
        const double ka = Dot(k, a);
        for (int i = 0; i < 3; ++i) out[i] = a[i] - k[i] * ka - kxb[i];
    };
    double north[3], east[3], dSat[3], dRec[3];
    Axis(*sta, kNorth, north);
    Axis(*sta, kEast, east);
    dipole(ex, ey, dSat);
    dipole(north, east, dRec);
    const double n = Norm(dSat) * Norm(dRec);
    // A satellite without attitude has no dipole direction.
    if (!(n > 0.0)) return false;
    double a = std::acos(std::clamp(Dot(dSat, dRec) / n, -1.0, 1.0));
    double c[3];
    Cross(dSat, dRec, c);
    if (Dot(k, c) < 0.0) a = -a;
    if (angle) *angle = a;
    return true;
}
