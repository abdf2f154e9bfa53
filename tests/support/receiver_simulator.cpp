/*
 * Simulates GNSS receivers from broadcast orbits and writes what they would record, along with the
 * exact values behind it. The constructor loads the navigation records and runs Generate, which
 * fills truth_, obs_ and arcs_; the writers and truth queries then read these arrays. WriteRawSet
 * and WriteRinex turn the samples into engine records through FillEpoch and FillHeader, while
 * WriteTruth and WriteProducts put out the true values, orbits and clocks. Random numbers come
 * from keys hashed out of the seed, receiver, epoch and satellite, so a draw does not depend on
 * how many were made before it.
 */
#include "support/receiver_simulator.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>
#include <map>
#include <sstream>

#include "formats/tav_file_set.h"
#include "foundation/calendar.h"
#include "foundation/ephemeris_store.h"
#include "support/test_support.h"
#include "support/vec3.h"
#include "foundation/geodesy.h"
#include "foundation/ion_utc.h"
#include "foundation/tropo_models.h"
#include "nep/nep.h"
#include "rinex/rinex_file.h"
#include "services/aux_data_server.h"

namespace sim {

namespace {

constexpr double kOmegaE = 7.2921151467e-5;
constexpr double kPi = 3.141592653589793;
constexpr double kDeg = kPi / 180.0;
constexpr double kGpsF1 = 1575.42e6;
constexpr double kGpsF2 = 1227.6e6;
// Half the span of the finite difference that gives the Doppler.
constexpr double kDopplerStep = 0.05;
// Noise observables of one satellite (per signal group: code, phase, Doppler).
constexpr int kNoiseSlots = 12;

// One step of the SplitMix64 generator. Unsigned overflow wraps modulo 2^64 by the rules of the
// language, so a given input has the same result on every platform.
uint64_t SplitMix(uint64_t x)
{
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

// Hashes again after each part, so the order of the parts counts as well as their values. A key
// stands for one draw: a caller that wants another number has to change at least one part.
uint64_t Key(uint64_t seed, uint64_t a, uint64_t b, uint64_t c, uint64_t d)
{
    uint64_t h = SplitMix(seed);
    h = SplitMix(h ^ a);
    h = SplitMix(h ^ b);
    h = SplitMix(h ^ c);
    return SplitMix(h ^ d);
}

// Uniform in (0, 1) from a key.
double Uniform(uint64_t key) { return (static_cast<double>(key >> 11) + 0.5) / 9007199254740992.0; }

// Standard normal value of a key (Box-Muller), the same on every platform.
double Gaussian(uint64_t key)
{
    // Uniform's half step keeps u1 at 2^-54 or more, so the logarithm is finite and the result
    // stays within about 8.65 either way. The second uniform comes from the key hashed once more,
    // so one key is enough for both.
    const double u1 = Uniform(key);
    const double u2 = Uniform(SplitMix(key ^ 0x5DEECE66Dull));
    return std::sqrt(-2.0 * std::log(u1)) * std::cos(2.0 * kPi * u2);
}

// Satellites are numbered 1 to 32 for GPS and 33 to 64 for GLONASS, whose own number is this one
// less 32.
bool IsGlonass(int sat) { return sat >= 33 && sat <= 64; }

// Result of one light-time solution. sat and rotated are the same point in the Earth-fixed frames
// of transmission and of reception; the range is the distance from the receiver to rotated.
struct Geometry {
    double range = 0.0;        // m
    double clock = 0.0;        // s
    double groupDelay = 0.0;   // s, of the L1 code
    double sat[3] = {0, 0, 0}; // at transmission, frame of transmission
    double rotated[3] = {0, 0, 0};
};

// The broadcast position p moved by error in the frame of p and velocity v.
Xyz MovedByOrbitError(const OrbitError& error, const Xyz& p, const Xyz& v)
{
    const double pn = std::sqrt(p.x * p.x + p.y * p.y + p.z * p.z);
    const double r[3] = {p.x / pn, p.y / pn, p.z / pn};
    const double vr = v.x * r[0] + v.y * r[1] + v.z * r[2];
    // The along axis is the part of the velocity at right angles to the radius, not the velocity
    // itself. Its length is divided by below, so v must be neither zero nor parallel to p.
    double a[3] = {v.x - vr * r[0], v.y - vr * r[1], v.z - vr * r[2]};
    const double an = std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]);
    for (double& ai : a) ai /= an;
    // The cross axis is r x a, which completes a right-handed set of unit vectors, so the moved
    // distance is the root sum square of the three errors.
    const double c[3] = {r[1] * a[2] - r[2] * a[1], r[2] * a[0] - r[0] * a[2], r[0] * a[1] - r[1] * a[0]};
    auto moved = [&](int i) { return error.radial * r[i] + error.along * a[i] + error.cross * c[i]; };
    return {p.x + moved(0), p.y + moved(1), p.z + moved(2)};
}

// Light-time solution from a receiver at rx receiving at true time t, to
// the broadcast orbit moved by error when there is one.  The first pass
// picks the ephemeris record and the others keep it, so that the solution
// (and a Doppler difference with pinned set) never mixes two records.
bool SolveGeometry(EphemerisStore& store, int sat, const GpsTime& t, const double rx[3], Geometry* g, int* issue,
                   bool pinned, const OrbitError* error = nullptr)
{
    // First guess of the travel time. The passes stop once tau changes by less than 1e-13 s, which
    // is about 0.03 mm of range, or after ten of them.
    double tau = 0.075;
    for (int it = 0; it < 10; ++it) {
        Xyz pos, vel;
        double clock = 0.0, groupDelay = 0.0;
        // The velocity is asked for only when an orbit error needs it to build its axes. A
        // satellite the store cannot place ends the solution with false.
        if (!store.GetSatPosition(sat, t - tau, &pos, error ? &vel : nullptr, &clock, &groupDelay, nullptr, issue,
                                  pinned || it > 0, nullptr, nullptr))
            return false;
        if (error) pos = MovedByOrbitError(*error, pos, vel);
        // Turns the satellite about the z axis by the angle the Earth rotates during the travel.
        // At 0.075 s this is 5.5e-6 rad, which moves a GPS satellite above the equator by about
        // 145 m.
        const double a = kOmegaE * tau;
        const double x = std::cos(a) * pos.x + std::sin(a) * pos.y;
        const double y = -std::sin(a) * pos.x + std::cos(a) * pos.y;
        const double d[3] = {x - rx[0], y - rx[1], pos.z - rx[2]};
        const double rho = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
        g->range = rho;
        g->clock = clock;
        g->groupDelay = groupDelay;
        g->sat[0] = pos.x, g->sat[1] = pos.y, g->sat[2] = pos.z;
        g->rotated[0] = x, g->rotated[1] = y, g->rotated[2] = pos.z;
        const double next = rho / kC;
        if (std::fabs(next - tau) < 1e-13) break;
        tau = next;
    }
    return true;
}

// Pierce point (rad) of the single-layer ionosphere on a spherical Earth
// for a receiver at lat, lon seeing a satellite at el, az (rad).
void PiercePoint(double lat, double lon, double el, double az, double* latPp, double* lonPp)
{
    // psi is the angle at the Earth's centre between receiver and pierce point: the zenith angle
    // at the ground less the one at the layer, which the sine rule gives. For a satellite at the
    // zenith psi is 0 and the pierce point lies right above the receiver.
    const double psi =
        kPi / 2.0 - el - std::asin(kIonoEarthRadius / (kIonoEarthRadius + kIonoLayerHeight) * std::cos(el));
    *latPp = std::asin(std::sin(lat) * std::cos(psi) + std::cos(lat) * std::sin(psi) * std::cos(az));
    *lonPp = lon + std::asin(std::sin(psi) * std::sin(az) / std::cos(*latPp));
}

// The field's addition to the vertical L1 delay (m) at a pierce point,
// hours after the scenario start.
double IonoFieldTerm(const IonoField& f, double latPp, double lonPp, double hours)
{
    // The offsets from the field's centre become kilometres north and east, the latter shortened
    // by the cosine of the centre's latitude. The gradients count as millimetres per kilometre and
    // the drift as millimetres per hour: 2 to the north at 50 km gives 100 mm, returned as 0.1 m.
    const double lat0 = f.latitude * kDeg, lon0 = f.longitude * kDeg;
    const double northKm = kIonoEarthRadius * (latPp - lat0) * 1e-3;
    const double eastKm = kIonoEarthRadius * std::cos(lat0) * (lonPp - lon0) * 1e-3;
    return 1e-3 * (f.north * northKm + f.east * eastKm + f.drift * hours);
}

// Delays along one line of sight. Generate uses tropo unchanged on both bands, but scales ionoL1
// by the squared frequency ratio for each band.
struct Atmosphere {
    double tropo = 0.0;   // m
    double ionoL1 = 0.0;  // m on the GPS L1 frequency
    double pierce[2] = {0.0, 0.0};  // rad, with the ionosphere field only
};

// The scenario's atmosphere (before any receiver's differential) seen from
// llh at el, az (rad), hours after the scenario start at GPS time t.
Atmosphere ScenarioAtmosphere(const ScenarioConfig& sc, const double llh[3], const double rx[3], const double sat[3],
                              double el, double az, const GpsTime& t, double hours)
{
    Atmosphere a;
    // A model set by the scenario takes precedence over the standard atmosphere; tropoScale
    // applies to either of them.
    if (sc.troposphere)
        a.tropo = (sc.troposphereModel ? sc.troposphereModel(rx, sat, t) : TropoStdAtmDelay(llh[2], el)) * sc.tropoScale;
    if (!sc.ionosphere) return a;
    double obliquity = 1.0;
    double vertical = KlobucharVerticalDelay(sc.ionAlpha, sc.ionBeta, t.GetSecOfWeek(), llh[0], llh[1], el, az,
                                             sc.ionoExponential, &obliquity, nullptr);
    // The field adds to the vertical delay before the obliquity is applied, so it is mapped to the
    // slant path and scaled in the same way as the Klobuchar part.
    if (sc.ionoField.enabled) {
        PiercePoint(llh[0], llh[1], el, az, &a.pierce[0], &a.pierce[1]);
        vertical += IonoFieldTerm(sc.ionoField, a.pierce[0], a.pierce[1], hours);
    }
    a.ionoL1 = vertical * obliquity * sc.ionoScale;
    return a;
}

// Elevation and azimuth (rad) of a satellite seen from llh / xyz.
void LookAngles(const double llh[3], const double rx[3], const double sat[3], double* el, double* az)
{
    // Resolves the line of sight along the local east, north and up axes. The azimuth counts from
    // north through east; atan2 gives it between -180 and 180 degrees, and the last step moves
    // negative values up by a full turn, so -90 becomes 270.
    const double d[3] = {sat[0] - rx[0], sat[1] - rx[1], sat[2] - rx[2]};
    const double sl = std::sin(llh[0]), cl = std::cos(llh[0]), so = std::sin(llh[1]), co = std::cos(llh[1]);
    const double e = -so * d[0] + co * d[1];
    const double n = -sl * co * d[0] - sl * so * d[1] + cl * d[2];
    const double u = cl * co * d[0] + cl * so * d[1] + sl * d[2];
    *el = std::atan2(u, std::sqrt(e * e + n * n));
    *az = std::atan2(e, n);
    if (*az < 0.0) *az += 2.0 * kPi;
}

// The GPS frequencies are fixed, while each GLONASS channel has its own, 562.5 kHz apart on L1,
// with L2 at 7/9 of L1. Channel -7 gives 1598.0625 MHz and 1242.9375 MHz, so wavelengths have to
// be worked out per satellite.
void Frequencies(EphemerisStore& store, int sat, double f[2])
{
    if (IsGlonass(sat)) {
        const int k = store.GetGloChannel(sat);
        f[0] = 1602e6 + k * 0.5625e6;
        f[1] = f[0] * 7.0 / 9.0;
    } else {
        f[0] = kGpsF1;
        f[1] = kGpsF2;
    }
}

void SetText(char* dst, const std::string& s)
{
    // strncpy leaves out the terminator when the source fills the whole count, so the last byte is
    // set by hand. Longer text is cut.
    std::strncpy(dst, s.c_str(), ObsHeader::kTextSize - 1);
    dst[ObsHeader::kTextSize - 1] = '\0';
}

constexpr std::size_t kSerialSize = 20;   // the B-file header's field; readers match this much
constexpr std::size_t kSiteNameSize = 10;
constexpr std::size_t kDescriptionSize = 20;

// Ignores case, so "ab1" and "AB1" count as one serial. The casts are needed because tolower is
// undefined for a negative char.
bool SameSerial(const std::string& a, const std::string& b)
{
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

bool SiteRecordsInOrder(const std::vector<SiteRecord>& sites, double lastEpoch)
{
    // Times are seconds from the scenario start. Records must be sorted, of positive length, free
    // of overlap and start no later than the last epoch; touching is allowed, so 0-100 and 100-200
    // pass while 0-100 and 90-200 do not. Written as a negated condition, the test turns down a
    // NaN time too.
    double previousEnd = 0.0;
    for (const SiteRecord& r : sites) {
        if (!(r.start >= previousEnd && r.start < r.end && r.start <= lastEpoch)) return false;
        if (r.name.size() > kSiteNameSize || r.description.size() > kDescriptionSize) return false;
        // Only a moving record may lack a name; WrittenSiteRecords puts a placeholder there.
        if (!r.moving && r.name.empty()) return false;
        previousEnd = r.end;
    }
    return true;
}

// The end just repeats the start, because the code that writes these records reads only their
// start.
SiteRecord Unnamed(double start) { return {start, start, true, "????", ""}; }

// The D-file's records in order from the scenario start: every gap, and the
// time after a last record that ends before the last epoch, as an unnamed
// moving record.
std::vector<SiteRecord> WrittenSiteRecords(const std::vector<SiteRecord>& sites, double lastEpoch)
{
    std::vector<SiteRecord> out;
    // The time covered so far. With a last epoch at 300 s and records 50-100 and 100-200, the list
    // gets an unnamed record at 0, the two given ones, and an unnamed one at 200.
    double at = 0.0;
    for (const SiteRecord& r : sites) {
        if (r.start > at) out.push_back(Unnamed(at));
        out.push_back(r);
        if (r.moving && r.name.empty()) out.back().name = "????";
        at = r.end;
    }
    // A receiver without site records gets an empty list rather than one unnamed record;
    // WriteRawSet treats the two cases differently.
    if (!sites.empty() && at < lastEpoch) out.push_back(Unnamed(at));
    return out;
}

// The site change of a record: its time, marker and the antenna values.
void FillSiteChange(const SiteRecord& r, const AntennaSetup& a, const GpsTime& t, ObsHeader* h)
{
    h->firstEpochWeek = t.GetWeek();
    h->firstEpochSeconds = t.GetSecOfWeek();
    SetText(h->markerName, r.name);
    // A site without a description repeats its name here.
    SetText(h->markerNumber, r.description.empty() ? r.name : r.description);
    h->markerKind = r.moving ? ObsHeader::kMarkerMoving : ObsHeader::kMarkerNewSite;
    h->slantHeight = static_cast<float>(a.slantHeight);
    h->antennaRadius = static_cast<float>(a.radius);
    h->verticalHeight = static_cast<float>(a.verticalHeight);
    // The flags are added, not assigned: WriteRawSet calls this on a header that FillHeader has
    // already filled, and the flags set there must stay.
    h->flags |= ObsHeader::kFirstEpoch | ObsHeader::kMarker | ObsHeader::kAntenna;
}

bool AntennaGiven(const AntennaSetup& a) { return a.slantHeight != 0.0 || a.radius != 0.0 || a.verticalHeight != 0.0; }

// These four tables run in parallel, one entry per signal group, and the arrays of a Sample use
// the same index. A code's first character is the band and its second the attribute. Group 1P has
// a code but no phase, Doppler or signal strength.
const char* const kGroupCodes[4] = {"1C", "1P", "2P", "2C"};
constexpr unsigned kGroupSignal[4] = {kL1CA, kL1P, kL2P, kL2C};
constexpr bool kGroupHasPhase[4] = {true, false, true, true};
constexpr int kGroupBand[4] = {0, 0, 1, 1};


// Solid-Earth tide of the degree-2 potential of Moon and Sun (nominal Love
// and Shida numbers, plus the largest diurnal correction, K1), with
// low-precision almanac positions of both bodies: written apart from the
// engine's models, good to a few millimetres.

// Unit vector and distance (m) of a body at ecliptic longitude and latitude
// (deg), turned from the equator of date to the Earth-fixed frame by GMST.
void EarthFixed(double lonDeg, double latDeg, double distance, double epsDeg, double gmstDeg, double out[3])
{
    // Two turns of a unit vector: about the x axis by the obliquity, from the ecliptic to the
    // equator, then about the z axis by the sidereal angle. The distance is multiplied in at the
    // end.
    const double l = lonDeg * kDeg, b = latDeg * kDeg, e = epsDeg * kDeg;
    const double xe = std::cos(b) * std::cos(l), ye = std::cos(b) * std::sin(l), ze = std::sin(b);
    const double x = xe, y = ye * std::cos(e) - ze * std::sin(e), z = ye * std::sin(e) + ze * std::cos(e);
    const double g = gmstDeg * kDeg;
    out[0] = distance * (std::cos(g) * x + std::sin(g) * y);
    out[1] = distance * (-std::sin(g) * x + std::cos(g) * y);
    out[2] = distance * z;
}

// Days since J2000.0, the obliquity and GMST (deg) of a GPS time.
struct Almanac {
    double d, eps, gmst;
};
Almanac AlmanacAt(const GpsTime& t)
{
    // 2444244.5 is the Julian date at which GPS weeks begin and 2451545.0 that of J2000.0. The
    // start of week 1590 gives 2444244.5 + 11130 - 2451545.0 = 3829.5 days.
    const double d = 2444244.5 + 7.0 * t.GetWeek() + t.GetSecOfWeek() / 86400.0 - 2451545.0;
    return {d, 23.439 - 4e-7 * d, 280.46061837 + 360.98564736629 * d};
}

void SunEarthFixed(const Almanac& a, double out[3])
{
    // g is the Sun's mean anomaly in degrees. Its sines correct the mean longitude for the
    // eccentric orbit, and its cosines do the same for the distance; the ecliptic latitude is
    // taken as zero.
    const double g = 357.528 + 0.9856003 * a.d;
    const double sunLon = 280.460 + 0.9856474 * a.d + 1.915 * std::sin(g * kDeg) + 0.020 * std::sin(2 * g * kDeg);
    const double sunDist = 149597870700.0 * (1.00014 - 0.01671 * std::cos(g * kDeg) - 0.00014 * std::cos(2 * g * kDeg));
    EarthFixed(sunLon, 0.0, sunDist, a.eps, a.gmst, out);
}

// Gives the displacement of the mark in metres. For each body the h2 part acts along the radius
// and the l2 part across it towards the body; both grow with the body's mass ratio to the Earth
// and fall with the cube of its distance.
void SolidTide(const double mark[3], const GpsTime& t, double out[3])
{
    const Almanac a = AlmanacAt(t);
    const double d = a.d, T = d / 36525.0, eps = a.eps, gmst = a.gmst;
    // Each call is one periodic term: a phase in degrees at J2000.0 plus a rate in degrees per
    // Julian century, times the centuries tt.
    auto s = [](double a, double b, double tt) { return std::sin((a + b * tt) * kDeg); };
    auto c = [](double a, double b, double tt) { return std::cos((a + b * tt) * kDeg); };
    const double moonLon = 218.32 + 481267.881 * T + 6.29 * s(134.9, 477198.85, T) - 1.27 * s(259.2, -413335.38, T) +
                           0.66 * s(235.7, 890534.23, T) + 0.21 * s(269.9, 954397.70, T) -
                           0.19 * s(357.5, 35999.05, T) - 0.11 * s(186.6, 966404.05, T);
    const double moonLat = 5.13 * s(93.3, 483202.03, T) + 0.28 * s(228.2, 960400.87, T) -
                           0.28 * s(318.3, 6003.18, T) - 0.17 * s(217.6, -407332.20, T);
    const double parallax = 0.9508 + 0.0518 * c(134.9, 477198.85, T) + 0.0095 * c(259.2, -413335.38, T) +
                            0.0078 * c(235.7, 890534.23, T) + 0.0028 * c(269.9, 954397.70, T);
    // The distance follows from the horizontal parallax, the angle under which the Earth's
    // equatorial radius is seen from the Moon. The mean value of 0.9508 degrees gives about
    // 384,400 km.
    const double moonDist = 6378137.0 / std::sin(parallax * kDeg);
    double bodies[2][3];
    SunEarthFixed(a, bodies[0]);
    EarthFixed(moonLon, moonLat, moonDist, eps, gmst, bodies[1]);
    const double gmRatio[2] = {1.32712440018e20 / 3.986004418e14, 4.9028e12 / 3.986004418e14};
    constexpr double h2 = 0.6078, l2 = 0.0847;
    const double r = std::sqrt(mark[0] * mark[0] + mark[1] * mark[1] + mark[2] * mark[2]);
    double u[3];
    for (int i = 0; i < 3; ++i) u[i] = mark[i] / r;
    for (int i = 0; i < 3; ++i) out[i] = 0.0;
    for (int j = 0; j < 2; ++j) {
        const double* p = bodies[j];
        const double R = std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]);
        double b[3];
        for (int i = 0; i < 3; ++i) b[i] = p[i] / R;
        // Cosine of the body's zenith angle at the mark. Overhead the h2 factor is 1.5 - 0.5 = 1
        // and the sideways part is zero; on the horizon the factor is -0.5 and the mark sinks.
        // With the Moon at its mean distance scale is about 0.36 m, so the lift reaches some 0.22
        // m.
        const double cosz = b[0] * u[0] + b[1] * u[1] + b[2] * u[2];
        const double scale = gmRatio[j] * std::pow(r, 4) / std::pow(R, 3);
        for (int i = 0; i < 3; ++i)
            out[i] += scale * (h2 * u[i] * (1.5 * cosz * cosz - 0.5) + 3.0 * l2 * cosz * (b[i] - cosz * u[i]));
    }
    // The K1 correction is radial only. Through sin(lat) cos(lat) it vanishes at the equator and
    // the poles and peaks at 45 degrees, where it amounts to 0.0253 / 2, about 12.7 mm.
    const double lat = std::asin(u[2]), lon = std::atan2(u[1], u[0]);
    const double k1 = -0.0253 * std::sin(lat) * std::cos(lat) * std::sin(gmst * kDeg + lon);
    for (int i = 0; i < 3; ++i) out[i] += k1 * u[i];
}

// Carrier wind-up (cycles, within half a turn) of a right-circular signal
// between a yaw-steering satellite (z to the Earth's centre, y along
// z x sun) and a level antenna whose reference points north: the angle
// between the two effective dipoles seen along the line of sight (Wu et
// al. 1993), written apart from the engine's models.
double WindUpCycles(const double rx[3], const double llh[3], const double sat[3], const GpsTime& t)
{
    using testsupport::Vec;
    double sunXyz[3];
    SunEarthFixed(AlmanacAt(t), sunXyz);
    const Vec s{sat[0], sat[1], sat[2]}, sun{sunXyz[0], sunXyz[1], sunXyz[2]};
    const Vec z = -1.0 * Unit(s);
    const Vec y = Unit(Cross(z, sun - s));
    const Vec x = Cross(y, z);
    const Vec k = Unit(Vec{rx[0], rx[1], rx[2]} - s);
    const double lat = llh[0], lon = llh[1];
    const Vec north{-std::sin(lat) * std::cos(lon), -std::sin(lat) * std::sin(lon), std::cos(lat)};
    const Vec east{-std::sin(lon), std::cos(lon), 0.0};
    // The part of a across the line of sight, less k x b. The model gives the receiver's cross
    // term the opposite sign for an antenna axis pointing west; with east passed instead, one
    // formula serves both ends.
    auto dipole = [&k](Vec a, Vec b) { return a - Dot(k, a) * k - Cross(k, b); };
    const Vec ds = dipole(x, y), dr = dipole(north, east);
    // Rounding can push the cosine of two nearly parallel dipoles just past 1, where acos gives
    // NaN, hence the clamp. acos yields only the size of the angle; its sign comes from the side
    // on which dr lies, seen along k.
    double angle = std::acos(std::clamp(Dot(ds, dr) / (Norm(ds) * Norm(dr)), -1.0, 1.0));
    if (Dot(k, Cross(ds, dr)) < 0.0) angle = -angle;
    return angle / (2.0 * kPi);
}

} // namespace

// The order counts: PinRecords searches the store, so the ephemerides go in first, and Generate
// reads the pinned issues, so it comes last.
ReceiverSimulator::ReceiverSimulator(const ScenarioConfig& scenario, std::vector<ReceiverConfig> receivers)
    : scenario_(scenario), receivers_(std::move(receivers)), store_(std::make_unique<EphemerisStore>())
{
    for (const auto& r : scenario_.navigation) store_->AddEphemeris(&r);
    if (scenario_.oneRecordPerSatellite) PinRecords();
    Generate();
}

ReceiverSimulator::~ReceiverSimulator() = default;

// Works through receivers and satellites epoch by epoch: geometry, visibility, atmosphere, arcs,
// range rate, and then the code and phase of each signal group. A satellite's truth and its sample
// are appended together, so truth_ and obs_ list the satellites of an epoch in the same order, by
// ascending number.
void ReceiverSimulator::Generate()
{
    const int nr = ReceiverCount();
    const int ne = std::max(scenario_.epochs, 0);
    truth_.assign(nr, std::vector<EpochTruth>(ne));
    obs_.assign(nr, std::vector<std::vector<Sample>>(ne));
    arcs_.clear();

    auto positionAt = [&](int r, double t, double xyz[3]) {
        const ReceiverConfig& rc = receivers_[r];
        if (rc.trajectory) {
            rc.trajectory(t, xyz);
        } else {
            for (int i = 0; i < 3; ++i) xyz[i] = rc.position[i];
        }
    };
    auto clockAt = [&](int r, double sinceStart) {
        const ReceiverConfig& rc = receivers_[r];
        double dt = rc.clockOffset + rc.clockDrift * sinceStart;
        // Takes whole milliseconds out, which keeps the clock within half a millisecond: an offset
        // of 0.0007 s becomes -0.0003 s. The clock drift, used for the Doppler, is not affected.
        if (rc.millisecondJumps) dt -= 1e-3 * std::round(dt * 1e3);
        return dt;
    };

    // Open arc of each receiver, satellite and band: index into arcs_, -1 none.
    std::vector<std::map<int, int>> open(nr * 2);
    std::vector<std::map<int, int>> seen(nr);   // satellites observed before
    std::vector<std::map<int, double>> windUp(nr);   // last wind-up, cycles: the rotation accumulates
    for (int k = 0; k < ne; ++k) {
        const double sinceStart = k * scenario_.interval;
        const GpsTime tag = scenario_.start + sinceStart;
        // Atmosphere of the reference geometry when it is common.
        std::map<int, Atmosphere> commonAtmosphere;
        for (int r = 0; r < nr; ++r) {
            const ReceiverConfig& rc = receivers_[r];
            EpochTruth& et = truth_[r][k];
            et.tag = tag;
            et.clock = clockAt(r, sinceStart);
            // Epochs are tagged by the receiver's clock, so the signals arrive at the tag less the
            // clock error. With a clock 0.001 s ahead, the epoch tagged 30 s is measured at 29.999
            // s of true time, and the trajectory is evaluated there.
            const double tTrue = sinceStart - et.clock;
            positionAt(r, tTrue, et.position);
            double antenna[3] = {et.position[0], et.position[1], et.position[2]};
            // The tide moves only the antenna point used for the signals. et.position stays free
            // of it, and that is the position WriteTruth puts out.
            if (scenario_.solidTides) {
                double tide[3];
                SolidTide(et.position, scenario_.start + tTrue, tide);
                for (int i = 0; i < 3; ++i) antenna[i] += tide[i];
            }
            double llh[3];
            EcefToGeodeticWgs84(et.position, llh);
            // A common atmosphere switches off the receiver's own differentials, here for the
            // troposphere and further down for the ionosphere.
            const double tropoFactor = scenario_.commonAtmosphere ? 1.0 : 1.0 + rc.tropoDifferential;
            if (scenario_.troposphere)
                et.zenithDelay = TropoStdAtmDelay(llh[2], kPi / 2.0) * scenario_.tropoScale * tropoFactor;
            const GpsTime t = scenario_.start + tTrue;

            for (int sat = 1; sat <= 64; ++sat) {
                if ((sat <= 32 && !scenario_.gps) || (IsGlonass(sat) && !scenario_.glonass)) continue;
                const auto errorIt = scenario_.orbitErrors.find(sat);
                const OrbitError* orbitError = errorIt == scenario_.orbitErrors.end() ? nullptr : &errorIt->second;
                Geometry g;
                // A pinned satellite starts with its issue and keeps that record. Otherwise this
                // is -1, and the first pass of SolveGeometry picks a record and returns its issue,
                // which the later solutions of this epoch then reuse.
                int issue = PinnedIssue(sat);
                if (!SolveGeometry(*store_, sat, t, antenna, &g, &issue, issue >= 0, orbitError)) continue;
                double el, az;
                LookAngles(llh, antenna, g.rotated, &el, &az);
                // A gap includes both its first and last epoch, and satellite 0 in it stands for
                // all satellites.
                const bool inGap = std::any_of(rc.gaps.begin(), rc.gaps.end(), [&](const DataGap& d) {
                    return (d.sat == 0 || d.sat == sat) && k >= d.first && k <= d.last;
                });
                const bool visible = el >= rc.elevationMask * kDeg && !inGap;
                if (!visible) {
                    // Losing the satellite closes its arcs on both bands. When it comes back no
                    // open arc is found, so it gets a new ambiguity and a loss-of-lock mark.
                    open[2 * r].erase(sat);
                    open[2 * r + 1].erase(sat);
                    continue;
                }
                // An epoch holds a limited number of satellites. The loop runs upwards, so the
                // lower numbers are the ones kept.
                if (et.sats.size() >= static_cast<std::size_t>(ObsEpoch::kMaxSatellites)) continue;

                double f[2];
                Frequencies(*store_, sat, f);
                const double lambda[2] = {kC / f[0], kC / f[1]};
                Atmosphere atmosphere;
                // Receiver 0 sets the common atmosphere, which is why it has to come first in the
                // loop. For a satellite that it does not observe at this epoch, another receiver
                // uses the atmosphere of its own line of sight.
                if (scenario_.commonAtmosphere && r > 0 && commonAtmosphere.count(sat)) {
                    atmosphere = commonAtmosphere[sat];
                } else {
                    atmosphere = ScenarioAtmosphere(scenario_, llh, antenna, g.sat, el, az, t, tTrue / 3600.0);
                    if (r == 0) commonAtmosphere[sat] = atmosphere;
                }
                if (!scenario_.commonAtmosphere) atmosphere.ionoL1 *= 1.0 + rc.ionoDifferential;
                const double tropo = atmosphere.tropo * tropoFactor;
                const double iono1 = atmosphere.ionoL1;   // on the GPS L1 frequency

                SatTruth st;
                st.sat = sat;
                st.range = g.range;
                if (orbitError) {
                    // A second solution with the same record but without the orbit error gives the
                    // range that the broadcast orbit leads to. The difference is the part of the
                    // orbit error that shows along the line of sight.
                    Geometry broadcast;
                    int broadcastIssue = issue;
                    if (SolveGeometry(*store_, sat, t, antenna, &broadcast, &broadcastIssue, true))
                        st.orbitRangeError = g.range - broadcast.range;
                }
                st.satClock = g.clock;
                st.groupDelay = g.groupDelay;
                for (int i = 0; i < 3; ++i) st.satPosition[i] = g.sat[i];
                st.tropo = tropo;
                st.ionoL1 = iono1;
                st.pierceLatitude = atmosphere.pierce[0] / kDeg;
                st.pierceLongitude = atmosphere.pierce[1] / kDeg;
                st.elevation = el / kDeg;
                st.azimuth = az / kDeg;
                st.wavelength[0] = lambda[0];
                st.wavelength[1] = lambda[1];
                if (scenario_.phaseWindUp) {
                    double& last = windUp[r][sat];
                    st.windUp = WindUpCycles(antenna, llh, g.sat, t);
                    // WindUpCycles knows the angle only within half a turn, so the whole turns
                    // nearest to the last value are added. After 0.48 a raw value of -0.49 gives
                    // round(0.97) = 1 and becomes 0.51 instead of jumping back by almost a cycle.
                    st.windUp += std::round(last - st.windUp);
                    last = st.windUp;
                }

                Sample s{};
                s.sat = sat;
                s.elevation = static_cast<int>(std::lround(st.elevation));
                s.azimuth = static_cast<int>(std::lround(st.azimuth));
                // Signal strength rises with elevation from 30 at the horizon to 50 at the zenith;
                // at 30 degrees it is 40.
                s.snr = static_cast<uint8_t>(std::lround(30.0 + 20.0 * std::sin(el)));

                // Arcs and ambiguities of both bands.
                const bool returning = seen[r].count(sat) > 0;
                for (int b = 0; b < 2; ++b) {
                    auto& o = open[2 * r + b];
                    bool lol = false;
                    int64_t n = 0;
                    auto it = o.find(sat);
                    if (it == o.end()) {
                        // A new arc draws an integer between -100000 and 100000. Satellite and
                        // band share one part of the key, so the two bands get separate draws.
                        // Loss of lock is marked only when the satellite was seen before, not at
                        // its first rise.
                        const uint64_t key = Key(scenario_.seed, 0xA3B1, r, sat * 2 + b, k);
                        n = static_cast<int64_t>(key % 200001) - 100000;
                        lol = returning;
                    } else {
                        n = arcs_[it->second].ambiguity;
                    }
                    // A slip acts only on an arc that is already open; at the epoch where an arc
                    // starts it has no effect. A silent slip changes the ambiguity but leaves the
                    // loss-of-lock mark alone.
                    for (const CycleSlip& cs : rc.slips)
                        if (cs.sat == sat && cs.epoch == k && cs.band == b + 1 && it != o.end()) {
                            n += cs.cycles;
                            if (!cs.silent) lol = true;
                        }
                    // Any change of the integer starts a new arc, so an arc has one ambiguity from
                    // its first to its last epoch. Two slips at one epoch that cancel out leave n
                    // as it was, and the old arc goes on.
                    if (it == o.end() || arcs_[it->second].ambiguity != n) {
                        arcs_.push_back(ArcTruth{r, sat, b + 1, k, k, n});
                        o[sat] = static_cast<int>(arcs_.size()) - 1;
                    } else {
                        arcs_[it->second].last = k;
                    }
                    st.ambiguity[b] = n;
                    // The mark goes to each group of this band that has a phase. 2P and 2C are
                    // both on the second band, so they share its ambiguity and its mark.
                    for (int grp = 0; grp < 4; ++grp)
                        if (kGroupBand[grp] == b && kGroupHasPhase[grp]) s.lossOfLock[grp] = lol ? 1 : 0;
                }
                seen[r][sat] = 1;

                // Range rate of the noise-free model (m/s) by a central difference.
                double rate = 0.0;
                {
                    // The receiver and the satellite are both evaluated 0.05 s before and after
                    // the epoch. Both solutions are held to the epoch's record, since a change of
                    // record between them would show up as a false range rate. If either fails,
                    // the rate stays 0.
                    double p0[3], p1[3];
                    positionAt(r, tTrue - kDopplerStep, p0);
                    positionAt(r, tTrue + kDopplerStep, p1);
                    Geometry g0, g1;
                    int i0 = issue, i1 = issue;
                    if (SolveGeometry(*store_, sat, t - kDopplerStep, p0, &g0, &i0, true, orbitError) &&
                        SolveGeometry(*store_, sat, t + kDopplerStep, p1, &g1, &i1, true, orbitError)) {
                        // The satellite clock's change is differenced along with the range. The
                        // receiver clock's drift is added as a rate, because the two positions are
                        // taken in true time and do not contain it.
                        rate = (g1.range - g0.range - kC * (g1.clock - g0.clock)) / (2.0 * kDopplerStep) +
                               kC * rc.clockDrift;
                    }
                }

                // A receiver clock ahead of true time lengthens the measured range and a satellite
                // clock ahead shortens it, by about 300 m per microsecond.
                const double clockTerm = kC * (et.clock - g.clock);
                // GLONASS runs on UTC while the epochs are tagged in GPS time, so its codes carry
                // the leap seconds as extra travel time. The phases are left without them.
                const double leap = IsGlonass(sat) ? scenario_.leapSeconds : 0.0;
                for (int grp = 0; grp < 4; ++grp) {
                    if ((scenario_.signals & kGroupSignal[grp]) == 0) continue;
                    // GLONASS satellites get no 2C signal here; the version 3 type lists of
                    // FillHeader leave it out in the same way.
                    if (grp == 3 && IsGlonass(sat)) continue;
                    const int b = kGroupBand[grp];
                    // The ionospheric delay goes with the inverse square of the frequency. On GPS
                    // L2 it is (1575.42 / 1227.6)^2, about 1.647 times the delay on L1.
                    const double iono = iono1 * (kGpsF1 / f[b]) * (kGpsF1 / f[b]);
                    // Slots 0, 1 and 2 are code, phase and Doppler, so the four groups use the key
                    // parts 12 to 23 without sharing one. The first part is the receiver's index,
                    // where the ambiguity keys have a fixed constant instead.
                    auto noise = [&](int slot) {
                        return Gaussian(Key(scenario_.seed, r, k, sat, grp * 3 + slot + kNoiseSlots));
                    };
                    // The broadcast clock is that of the iono-free code pair:
                    // each band's code carries the satellite's group delay
                    // on top, scaled like the ionosphere.
                    const double groupDelay = kC * g.groupDelay * (kGpsF1 / f[b]) * (kGpsF1 / f[b]);
                    const double code = g.range + clockTerm + tropo + iono + groupDelay + rc.noise.code * noise(0);
                    s.code[grp] = code + leap * kC;
                    if (!kGroupHasPhase[grp]) continue;
                    // The ionosphere advances the phase by as much as it delays the code, hence
                    // the minus sign. This sum is in metres; ambiguity and wind-up are in cycles
                    // and are added after the division by the wavelength.
                    const double phaseM = g.range + clockTerm + tropo - iono + rc.noise.phase * noise(1);
                    s.phase[grp] = phaseM / lambda[b] + static_cast<double>(st.ambiguity[b]) + st.windUp;
                    const double doppler = rate / lambda[b] + rc.noise.doppler * noise(2);   // cycles/s
                    // Kept as whole ten-thousandths of a cycle per second and positive while the
                    // range grows: 100 cycles/s becomes 1000000.
                    s.rangeRate[grp] = std::round(doppler * 1e4);
                }
                et.sats.push_back(st);
                obs_[r][k].push_back(s);
            }
        }
    }
}

// Turns the samples of one epoch into an engine record; codes change from metres to seconds,
// phases stay in cycles. A code of exactly 0 means that the group was not simulated, since samples
// start out zeroed. editEpoch is called last, so what it changes is what the writers get.
void ReceiverSimulator::FillEpoch(int receiver, int epoch, ObsEpoch* out) const
{
    out->Clear();
    const EpochTruth& et = truth_[receiver][epoch];
    out->time = et.tag;
    for (const Sample& s : obs_[receiver][epoch]) {
        SatObs* so = out->AddSat(s.sat);
        if (so == nullptr) break;
        so->elevation = s.elevation;
        so->azimuth = s.azimuth;
        for (int grp = 0; grp < 4; ++grp) {
            if (s.code[grp] == 0.0) continue;
            ObsValue* v = so->AddObs(kGroupCodes[grp]);
            if (v == nullptr) break;
            v->codeTime = s.code[grp] / kC;
            if (kGroupHasPhase[grp]) {
                v->phase = s.phase[grp];
                v->rangeRate = s.rangeRate[grp];
                v->snr = s.snr;
                if (s.lossOfLock[grp]) v->flags |= ObsValue::kLossOfLock;
            }
        }
    }
    if (receivers_[receiver].editEpoch) receivers_[receiver].editEpoch(epoch, *out);
}

void ReceiverSimulator::FillHeader(int receiver, bool version2, ObsHeader* h) const
{
    const ReceiverConfig& rc = receivers_[receiver];
    h->Clear();
    h->firstEpochWeek = scenario_.start.GetWeek();
    h->firstEpochSeconds = scenario_.start.GetSecOfWeek();
    // The site name serves as both marker name and number; without one the receiver's name is
    // used.
    const std::string& site = rc.site.empty() ? rc.name : rc.site;
    SetText(h->markerName, site);
    SetText(h->markerNumber, site);
    h->markerKind = rc.trajectory ? ObsHeader::kMarkerMoving : ObsHeader::kMarkerNewSite;
    SetText(h->receiverType, "SIMULATOR");
    SetText(h->receiverVersion, "1.0");
    SetText(h->receiverNumber, Serial(receiver));
    SetText(h->antennaType, "SIMULATED");
    SetText(h->antennaNumber, "0");
    SetText(h->observer, "TEST");
    SetText(h->agency, "TEST");
    // The approximate position is the true one of the first epoch. A scenario without epochs
    // leaves it as Clear set it.
    if (!truth_[receiver].empty())
        for (int i = 0; i < 3; ++i) h->approxPosition[i] = truth_[receiver][0].position[i];
    h->interval = static_cast<float>(scenario_.interval);
    h->timeSystem = ObsHeader::kTimeGps;
    h->leapSeconds = scenario_.leapSeconds;
    h->wavelengthFactorL1 = 1;
    h->wavelengthFactorL2 = 1;
    h->flags = ObsHeader::kFirstEpoch | ObsHeader::kMarker | ObsHeader::kReceiver | ObsHeader::kAntennaId |
               ObsHeader::kObserver | ObsHeader::kTypeLists | ObsHeader::kApproxPosition | ObsHeader::kInterval |
               ObsHeader::kWavelengthLine | (scenario_.leapSeconds != 0 ? ObsHeader::kTimeSystem : 0u);

    const unsigned sig = scenario_.signals;
    // Version 2 list (and the raw set's): letter + band.
    std::vector<std::pair<char, char>> v2;
    if (sig & kL1CA) v2.insert(v2.end(), {{'C', '1'}, {'L', '1'}, {'D', '1'}, {'S', '1'}});
    if (sig & kL1P) v2.push_back({'P', '1'});
    if (sig & kL2P) v2.insert(v2.end(), {{'P', '2'}, {'L', '2'}, {'D', '2'}, {'S', '2'}});
    if (sig & kL2C) {
        v2.push_back({'C', '2'});
        // With 2P on, L2, D2 and S2 are already in the list, and a version 2 type has no attribute
        // to tell the two signals apart, so 2C then adds just its code.
        if ((sig & kL2P) == 0) v2.insert(v2.end(), {{'L', '2'}, {'D', '2'}, {'S', '2'}});
    }
    if (version2) {
        h->typeCount = static_cast<int32_t>(v2.size());
        for (std::size_t i = 0; i < v2.size(); ++i) {
            h->typeLetter[i] = v2[i].first;
            h->typeBand[i] = v2[i].second;
        }
        return;
    }
    // Version 3: per system, the attribute of each type is the record code's.
    auto addSystem = [&](char letter, bool glonass) {
        const int list = h->systemCount++;
        h->systemLetter[list] = letter;
        int n = 0;
        for (int grp = 0; grp < 4; ++grp) {
            if ((sig & kGroupSignal[grp]) == 0 || (grp == 3 && glonass)) continue;
            // Each letter makes one type with the group's band and attribute: 1C gives C1C, L1C,
            // D1C and S1C, while 1P gives C1P alone. The order of the groups fixes the order of
            // the list.
            const char* letters = kGroupHasPhase[grp] ? "CLDS" : "C";
            for (const char* c = letters; *c; ++c) {
                h->systemTypeLetter[list][n] = *c;
                h->systemTypeBand[list][n] = kGroupCodes[grp][0];
                h->systemTypeAttribute[list][n] = kGroupCodes[grp][1];
                ++n;
            }
        }
        h->systemTypeCount[list] = n;
    };
    if (scenario_.gps) addSystem('G', false);
    if (scenario_.glonass) addSystem('R', true);
}

double VerticalAntennaHeightTruth(const AntennaSetup& a)
{
    constexpr double kNone = std::numeric_limits<double>::quiet_NaN();
    if (a.slantHeight < 0.0 || a.radius < 0.0 || a.verticalHeight < 0.0) return kNone;
    if (a.slantHeight == 0.0) return a.verticalHeight;
    if (a.slantHeight < a.radius) return kNone;
    // The slant runs from the mark to the antenna's edge: a right triangle
    // with the radius as its horizontal side.
    return std::sqrt((a.slantHeight - a.radius) * (a.slantHeight + a.radius));
}

std::string ReceiverSimulator::Serial(int receiver) const
{
    // Default serials count from 1. They take part in the check for duplicates, so a serial "2"
    // given to the first receiver clashes with a second receiver that has none of its own.
    const std::string& own = receivers_[receiver].serial;
    return own.empty() ? std::to_string(receiver + 1) : own;
}

// Lists the standstills with the epochs, antenna position and ground mark of each. Stop times are
// in true time, so the tags are corrected by the receiver clock before they are compared. A
// receiver without a trajectory has a single stop from its first to its last epoch, whatever its
// configured stops. The list is empty for an impossible antenna setup or a scenario without
// epochs.
std::vector<StopTruth> ReceiverSimulator::Stops(int receiver) const
{
    const ReceiverConfig& rc = receivers_[receiver];
    const double height = VerticalAntennaHeightTruth(rc.antenna);
    if (std::isnan(height) || EpochCount() <= 0) return {};
    const std::vector<EpochTruth>& epochs = truth_[receiver];
    auto trueTime = [&](int k) { return k * scenario_.interval - epochs[k].clock; };
    std::vector<Stop> still = rc.stops;
    if (!rc.trajectory) still = {{trueTime(0), trueTime(EpochCount() - 1)}};
    std::vector<StopTruth> out;
    for (const Stop& stop : still) {
        StopTruth st;
        st.start = stop.start;
        st.end = stop.end;
        // Both ends of the stop are included. A negative firstEpoch means that no epoch has been
        // found yet, so it is set once, while lastEpoch moves on with each hit.
        for (int k = 0; k < EpochCount(); ++k) {
            if (trueTime(k) < stop.start || trueTime(k) > stop.end) continue;
            if (st.firstEpoch < 0) st.firstEpoch = k;
            st.lastEpoch = k;
        }
        if (rc.trajectory) rc.trajectory(0.5 * (stop.start + stop.end), st.antenna);
        else std::copy(rc.position, rc.position + 3, st.antenna);
        double llh[3];
        EcefToGeodeticWgs84(st.antenna, llh);
        // The normal of the ellipsoid at the antenna. The mark lies the antenna height below the
        // antenna along this direction, not along the line to the Earth's centre.
        const double up[3] = {std::cos(llh[0]) * std::cos(llh[1]), std::cos(llh[0]) * std::sin(llh[1]),
                              std::sin(llh[0])};
        for (int i = 0; i < 3; ++i) st.mark[i] = st.antenna[i] - height * up[i];
        out.push_back(st);
    }
    return out;
}

// Gives the ground mark of a static receiver. A receiver with a trajectory, an impossible antenna
// setup or a scenario without epochs returns false and leaves mark as it was.
bool ReceiverSimulator::Mark(int receiver, double mark[3]) const
{
    if (receivers_[receiver].trajectory) return false;
    const std::vector<StopTruth> still = Stops(receiver);
    if (still.empty()) return false;
    std::copy(still[0].mark, still[0].mark + 3, mark);
    return true;
}

// WriteRawSet asks this before it creates anything, so a receiver that is turned down leaves no
// files behind. Serials are compared across all receivers, so one receiver's answer can change
// with the settings of another.
bool ReceiverSimulator::SiteInformationValid(int receiver) const
{
    const ReceiverConfig& rc = receivers_[receiver];
    if (std::isnan(VerticalAntennaHeightTruth(rc.antenna))) return false;
    const std::string serial = Serial(receiver);
    if (serial.size() > kSerialSize) return false;
    for (int r = 0; r < ReceiverCount(); ++r)
        if (r != receiver && SameSerial(Serial(r), serial)) return false;
    return SiteRecordsInOrder(rc.sites, (EpochCount() - 1) * scenario_.interval);
}

bool ReceiverSimulator::WriteRawEpochs(int receiver, TavFileSet& set) const
{
    const ReceiverConfig& rc = receivers_[receiver];
    const std::vector<SiteRecord> records = WrittenSiteRecords(rc.sites, (EpochCount() - 1) * scenario_.interval);
    auto epoch = std::make_unique<ObsEpoch>();
    auto change = std::make_unique<ObsHeader>();
    std::size_t next = 1;   // the first record goes with the header
    for (int k = 0; k < EpochCount(); ++k) {
        // Site changes due by this epoch go out before its observations, and several can fall
        // between two epochs. With a 30 s interval, records starting at 40 and 50 s are both
        // written just before the epoch at 60 s.
        for (; next < records.size() && records[next].start <= k * scenario_.interval; ++next) {
            change->Clear();
            FillSiteChange(records[next], rc.antenna, scenario_.start + records[next].start, change.get());
            if (!set.WriteEpoch(nullptr, change.get())) return false;
        }
        // Only the raw set leaves these epochs out; WriteRinex still writes them. The check comes
        // after the site changes, so a change due at such an epoch is not lost.
        if (std::find(rc.unrecorded.begin(), rc.unrecorded.end(), k) != rc.unrecorded.end()) continue;
        FillEpoch(receiver, k, epoch.get());
        if (!set.WriteEpoch(epoch.get(), nullptr)) return false;
    }
    return true;
}

bool ReceiverSimulator::WriteRawSet(int receiver, const std::string& folder, const std::string& name) const
{
    if (!SiteInformationValid(receiver)) return false;
    const ReceiverConfig& rc = receivers_[receiver];
    const std::string b = folder + "/B" + name, e = folder + "/E" + name, d = folder + "/D" + name;
    auto header = std::make_unique<ObsHeader>();
    FillHeader(receiver, true, header.get());
    const std::vector<SiteRecord> records = WrittenSiteRecords(rc.sites, (EpochCount() - 1) * scenario_.interval);
    // The first site record replaces the marker set by FillHeader. Without site records a given
    // antenna still has to reach the header, so a record with the existing marker name carries it
    // there.
    if (!records.empty()) FillSiteChange(records[0], rc.antenna, scenario_.start, header.get());
    else if (AntennaGiven(rc.antenna)) FillSiteChange({0.0, 0.0, rc.trajectory != nullptr, header->markerName, ""},
                                                      rc.antenna, scenario_.start, header.get());
    TavFileSet set;
    set.SetFileName(NEP_FILE_B, b.c_str());
    set.SetFileName(NEP_FILE_D, d.c_str());
    if (!set.Create(header.get())) return false;
    // A failure is kept in ok instead of returning at once, so that the set is closed either way.
    // The error state is read after Close, so that an error from closing counts too.
    bool ok = WriteRawEpochs(receiver, set);
    set.Close();
    ok = ok && set.GetLastError() == 0;
    ok = ok && store_->WriteEphemerisFile(e.c_str(), GpsTime(), GpsTime(), scenario_.gps, scenario_.glonass, false) == 0;

    IonUtcStore ion;
    IonUtcRecord rec{};
    std::copy(scenario_.ionAlpha, scenario_.ionAlpha + 4, rec.alpha);
    std::copy(scenario_.ionBeta, scenario_.ionBeta + 4, rec.beta);
    // Current and future leap seconds are equal, meaning that no leap second is announced.
    rec.dtLs = rec.dtLsf = static_cast<int16_t>(scenario_.leapSeconds);
    rec.week = static_cast<int16_t>(scenario_.start.GetWeek());
    rec.secondsOfWeek = static_cast<uint32_t>(scenario_.start.GetSecOfWeek());
    ion.Add(rec);
    ok = ok && ion.WriteIonFile((folder + "/" + name + ".ION").c_str());
    // The B-file's reader looks for "ION" and the last six characters of a
    // B-file name of at least twelve.
    const std::string bName = "B" + name;
    if (bName.size() >= 12) {
        // Whatever stands before the last twelve characters is kept. For the name SITE1234567 the
        // B-file is BSITE1234567, exactly twelve long, and the second file is ION234567.
        const std::string readerName = bName.substr(0, bName.size() - 12) + "ION" + bName.substr(bName.size() - 6);
        ok = ok && ion.WriteIonFile((folder + "/" + readerName).c_str());
    }
    return ok;
}

// Writes the epochs as an observation file and then, unless navPath is empty, a navigation file
// over the same span. When the observation file fails, no navigation file is written.
bool ReceiverSimulator::WriteRinex(int receiver, const std::string& obsPath, bool version2,
                                   const std::string& navPath) const
{
    auto header = std::make_unique<ObsHeader>();
    FillHeader(receiver, version2, header.get());
    bool ok;
    {
        RinexFile f;
        f.SetFileName(NEP_FILE_RINEX_OBS, obsPath.c_str());
        if (!f.Create(header.get())) return false;
        auto epoch = std::make_unique<ObsEpoch>();
        ok = true;
        for (int k = 0; k < EpochCount() && ok; ++k) {
            FillEpoch(receiver, k, epoch.get());
            ok = f.WriteEpoch(epoch.get(), nullptr);
        }
        f.Close();
        ok = ok && f.GetLastError() == 0;
    }
    if (!ok || navPath.empty()) return ok;
    IonUtcRecord rec{};
    std::copy(scenario_.ionAlpha, scenario_.ionAlpha + 4, rec.alpha);
    std::copy(scenario_.ionBeta, scenario_.ionBeta + 4, rec.beta);
    rec.dtLs = rec.dtLsf = static_cast<int16_t>(scenario_.leapSeconds);
    rec.week = rec.wnt = static_cast<int16_t>(scenario_.start.GetWeek());
    rec.secondsOfWeek = static_cast<uint32_t>(scenario_.start.GetSecOfWeek());
    auto navHeader = std::make_unique<ObsHeader>();
    FillHeader(receiver, true, navHeader.get());
    const GpsTime end = scenario_.start + scenario_.interval * std::max(EpochCount() - 1, 0);
    return store_->WriteRinexNav(navPath.c_str(), scenario_.start, end, true, 'N', navHeader.get(), &rec, true,
                                 false, false) == 0;
}

// Writes one text record per line, led by a three-letter tag, with # before comment lines.
// Receivers and epochs count from 0, bands from 1, and the last epoch of an arc belongs to it.
bool ReceiverSimulator::WriteTruth(const std::string& path) const
{
    std::ofstream out(path, std::ios::binary);
    if (!out) return false;
    char line[256];
    out << "# receiver name x y z (ECEF m, first epoch)\n";
    for (int r = 0; r < ReceiverCount(); ++r) {
        // Without epochs there is no true position to give, so the configured one is written.
        const double* p = truth_[r].empty() ? receivers_[r].position : truth_[r][0].position;
        std::snprintf(line, sizeof line, "RCV %d %s %.4f %.4f %.4f\n", r, receivers_[r].name.c_str(), p[0], p[1],
                      p[2]);
        out << line;
    }
    // Network terms only where they are on, so that a file without them
    // reads as before.
    for (int r = 0; r < ReceiverCount(); ++r) {
        if (receivers_[r].tropoDifferential == 0.0) continue;
        std::snprintf(line, sizeof line, "TRP %d %.9f\n", r, receivers_[r].tropoDifferential);
        out << line;
    }
    if (scenario_.ionoField.enabled) {
        const IonoField& f = scenario_.ionoField;
        std::snprintf(line, sizeof line, "ION %.9f %.9f %.6f %.6f %.6f\n", f.latitude, f.longitude, f.north, f.east,
                      f.drift);
        out << line;
    }
    for (const auto& [sat, e] : scenario_.orbitErrors) {
        if (e.radial == 0.0 && e.along == 0.0 && e.cross == 0.0) continue;
        std::snprintf(line, sizeof line, "ORB %d %.4f %.4f %.4f\n", sat, e.radial, e.along, e.cross);
        out << line;
    }
    out << "# EPO receiver epoch week sow x y z clock(s)\n";
    for (int r = 0; r < ReceiverCount(); ++r)
        for (int k = 0; k < EpochCount(); ++k) {
            const EpochTruth& e = truth_[r][k];
            std::snprintf(line, sizeof line, "EPO %d %d %d %.3f %.4f %.4f %.4f %.12e\n", r, k, e.tag.GetWeek(),
                          e.tag.GetSecOfWeek(), e.position[0], e.position[1], e.position[2], e.clock);
            out << line;
        }
    out << "# ARC receiver sat band first last ambiguity(cycles)\n";
    for (const ArcTruth& a : arcs_) {
        std::snprintf(line, sizeof line, "ARC %d %d %d %d %d %lld\n", a.receiver, a.sat, a.band, a.first, a.last,
                      static_cast<long long>(a.ambiguity));
        out << line;
    }
    // Flushed first, so that a failed write of buffered text shows in the stream state that is
    // returned.
    out.flush();
    return static_cast<bool>(out);
}

bool ReadIonParameters(const std::string& navPath, float alpha[4], float beta[4])
{
    std::ifstream in(navPath);
    std::string l;
    int found = 0;
    while (std::getline(in, l) && l.find("END OF HEADER") == std::string::npos) {
        const bool a = l.find("ION ALPHA") != std::string::npos, b = l.find("ION BETA") != std::string::npos;
        if (!a && !b) continue;
        float* dst = a ? alpha : beta;
        for (int i = 0; i < 4; ++i) {
            // The values stand in fixed columns, 12 wide after two characters, so field i starts
            // at 2, 14, 26 or 38. A line too short for a field fails the whole read, and values
            // stored before that stay in the arrays.
            if (l.size() < static_cast<std::size_t>(2 + 12 * (i + 1))) return false;
            std::string f = l.substr(2 + 12 * i, 12);
            // These files may write exponents with a Fortran D, as in 0.1D-07, which stream
            // extraction does not read as an exponent.
            std::replace(f.begin(), f.end(), 'D', 'E');
            std::replace(f.begin(), f.end(), 'd', 'E');
            std::istringstream s(f);
            // The classic locale keeps the point as decimal mark whatever the program's global
            // locale is.
            s.imbue(std::locale::classic());
            double v = 0.0;
            if (!(s >> v)) return false;
            dst[i] = static_cast<float>(v);
        }
        // Bit 1 stands for the alpha line and bit 2 for the beta line; success needs both, 1 | 2 =
        // 3.
        found |= a ? 1 : 2;
    }
    return found == 3;
}

// A scenario over GPS or GLONASS orbits, one or the other: the GLONASS branch switches GPS off.
// The start must suit the ephemerides of the file read beside it, so the two have to be changed
// together. The starts are Wednesday 12:00 and Thursday 01:00 of their GPS weeks.
ScenarioConfig PublicSky(bool glonass)
{
    ScenarioConfig s;
    if (glonass) {
        s.navigation = testsupport::ReadGloNav(testsupport::DataFile("brdc0910.09g"));
        s.start = GpsTime(1525, 302400.0);
        s.gps = false;
        s.glonass = true;
    } else {
        s.navigation = testsupport::ReadGpsNav(testsupport::DataFile("brdc1820.10n"));
        s.start = GpsTime(1590, 349200.0);
    }
    return s;
}

ScenarioConfig PublicSky2020(bool glonass)
{
    ScenarioConfig s;
    s.navigation = testsupport::ReadGpsNav(testsupport::DataFile("esbc1770_gps_v2.20n"));
    ReadIonParameters(testsupport::DataFile("esbc1770_gps_v2.20n"), s.ionAlpha, s.ionBeta);
    if (glonass) {
        const std::vector<EphemerisRecord> glo = testsupport::ReadGloNav(testsupport::DataFile("esbc1770_glo.20g"));
        // The GLONASS records are added to the GPS ones and the gps switch is left alone, unlike
        // in PublicSky, where GLONASS replaces GPS.
        s.navigation.insert(s.navigation.end(), glo.begin(), glo.end());
        s.glonass = true;
    }
    s.start = GpsTime(2111, 382500.0);
    // Goes into the GLONASS codes, the headers and the ionosphere and UTC records, so it has to be
    // the value in force at the start time.
    s.leapSeconds = 18;
    return s;
}

ScenarioConfig PublicSky2021()
{
    ScenarioConfig s;
    s.navigation = testsupport::ReadGpsNav(testsupport::DataFile("cbw10010.21n"));
    s.start = GpsTime(2138, 475200.0);
    return s;
}

} // namespace sim

namespace sim {

namespace {

using testsupport::Format;

constexpr double kProductStep = 300.0;   // s between SP3 epochs
// The satellite list of an SP3-c header has five lines of 17 places, which limits the products to
// 85 satellites; WriteProducts refuses more.
constexpr int kSp3ListPerLine = 17;
constexpr int kSp3ListLines = 5;
constexpr int kClkListPerLine = 15;

char SystemLetter(int sat) { return IsGlonass(sat) ? 'R' : 'G'; }
int SystemPrn(int sat) { return IsGlonass(sat) ? sat - 32 : sat; }

struct Date {
    int y, mo, d, h, mi;
    double s;
};
Date DateOf(const GpsTime& t)
{
    Date d{};
    GpsTimeToDate(t.GetWeek(), t.GetSecOfWeek(), &d.y, &d.mo, &d.d, &d.h, &d.mi, &d.s);
    return d;
}

// A header line of a RINEX clock file: body in columns 1-60, label after.
std::string ClkLabel(const std::string& body, const char* label)
{
    std::string l = body;
    // resize both pads a short body and cuts a long one, so the label always begins in column 61.
    l.resize(60, ' ');
    return l + label + "\n";
}

} // namespace

// Asks the store which record it would choose at the middle of the scenario and keeps that issue
// for each satellite. Ten epochs of 30 s put the middle at 0.5 * 9 * 30 = 135 s after the start. A
// satellite without a record there gets no entry.
void ReceiverSimulator::PinRecords()
{
    const GpsTime middle = scenario_.start + 0.5 * std::max(scenario_.epochs - 1, 0) * scenario_.interval;
    for (int sat = 1; sat <= 64; ++sat) {
        int issue = 0;
        if (store_->GetSatPosition(sat, middle, nullptr, nullptr, nullptr, nullptr, nullptr, &issue, false, nullptr,
                                   nullptr))
            pinnedIssue_[sat] = issue;
    }
}

int ReceiverSimulator::PinnedIssue(int sat) const
{
    const auto it = pinnedIssue_.find(sat);
    // -1 stands for no pinned record. Callers pass issue >= 0 as the pinned flag, which leaves the
    // store free to choose in that case.
    return it == pinnedIssue_.end() ? -1 : it->second;
}

// The broadcast state at t itself, with no travel time taken off, from the pinned record where
// there is one. On failure the outputs are left untouched, so callers must not read them then.
bool ReceiverSimulator::SatelliteState(int sat, const GpsTime& t, double position[3], double velocity[3],
                                       double* clock) const
{
    int issue = PinnedIssue(sat);
    Xyz p, v;
    double c = 0.0;
    if (!store_->GetSatPosition(sat, t, &p, &v, &c, nullptr, nullptr, &issue, issue >= 0, nullptr, nullptr))
        return false;
    position[0] = p.x, position[1] = p.y, position[2] = p.z;
    velocity[0] = v.x, velocity[1] = v.y, velocity[2] = v.z;
    *clock = c;
    return true;
}

// Tries each satellite of the enabled systems at the middle of the scenario only. One that has no
// state at some other time stays in the list, so WriteProducts has to deal with missing epochs
// itself.
std::vector<int> ReceiverSimulator::ProductSatellites() const
{
    std::vector<int> sats;
    const GpsTime middle = scenario_.start + 0.5 * std::max(scenario_.epochs - 1, 0) * scenario_.interval;
    for (int sat = 1; sat <= 64; ++sat) {
        if ((sat <= 32 && !scenario_.gps) || (IsGlonass(sat) && !scenario_.glonass)) continue;
        double p[3], v[3], c;
        if (SatelliteState(sat, middle, p, v, &c)) sats.push_back(sat);
    }
    return sats;
}

// Writes the satellites' orbits and clocks as an SP3 file and a RINEX clock file, from
// kProductMargin before the first epoch to the same time after the last. Returns false without
// creating a file when there are no satellites or more than the SP3 header can list.
bool ReceiverSimulator::WriteProducts(const std::string& folder, const std::string& name) const
{
    const std::vector<int> sats = ProductSatellites();
    if (sats.empty() || sats.size() > static_cast<std::size_t>(kSp3ListPerLine * kSp3ListLines)) return false;
    const GpsTime first = scenario_.start - kProductMargin;
    const GpsTime last = scenario_.start + std::max(scenario_.epochs - 1, 0) * scenario_.interval + kProductMargin;
    // Products clock: the broadcast clock less its periodic relativistic
    // term -2 r.v / c^2.
    auto productClock = [&](int sat, const GpsTime& t, double p[3], double* clock) {
        double v[3];
        if (!SatelliteState(sat, t, p, v, clock)) return false;
        *clock += 2.0 * (p[0] * v[0] + p[1] * v[1] + p[2] * v[2]) / (kC * kC);
        return true;
    };

    // SP3-c on a grid of whole 5-minute steps of the week.
    const GpsTime sp3First(first.GetWeek(), std::floor(first.GetSecOfWeek() / kProductStep) * kProductStep);
    // Rounding up makes the grid reach the end of the span, and the 1 counts the starting epoch. A
    // span of 1000 s gives ceil(3.33) + 1 = 5 epochs, from 0 to 1200 s.
    const int sp3Epochs = static_cast<int>(std::ceil((last - sp3First) / kProductStep)) + 1;
    std::ofstream sp3(folder + "/" + name + ".sp3", std::ios::binary);
    const Date d0 = DateOf(sp3First);
    sp3 << Format("#cP%4d %2d %2d %2d %2d %11.8f %7d ORBIT WGS84 FIT  SIM\n", d0.y, d0.mo, d0.d, d0.h, d0.mi, d0.s,
                  sp3Epochs);
    sp3 << Format("## %4d %15.8f %14.8f %5d %15.13f\n", sp3First.GetWeek(), sp3First.GetSecOfWeek(), kProductStep,
                  0, 0.0);
    // Each of the five lines is written however few satellites there are, with 0 in the unused
    // places. The number of satellites stands on the first line only.
    for (int line = 0; line < kSp3ListLines; ++line) {
        sp3 << (line == 0 ? Format("+  %3d   ", static_cast<int>(sats.size())) : std::string("+        "));
        for (int j = line * kSp3ListPerLine; j < (line + 1) * kSp3ListPerLine; ++j)
            sp3 << (j < static_cast<int>(sats.size()) ? Format("%c%02d", SystemLetter(sats[j]), SystemPrn(sats[j]))
                                                        : std::string("  0"));
        sp3 << "\n";
    }
    sp3 << "%c G  cc GPS ccc cccc cccc cccc cccc ccccc ccccc ccccc ccccc\n"
           "%f  1.2500000  1.025000000  0.00000000000  0.000000000000000\n"
           "/* simulated orbits and clocks\n";
    for (int k = 0; k < sp3Epochs; ++k) {
        const GpsTime t = sp3First + k * kProductStep;
        const Date d = DateOf(t);
        sp3 << Format("*  %4d %2d %2d %2d %2d %11.8f\n", d.y, d.mo, d.d, d.h, d.mi, d.s);
        for (int sat : sats) {
            double p[3] = {0, 0, 0}, clock = 0.0;
            if (!productClock(sat, t, p, &clock)) {
                p[0] = p[1] = p[2] = 0.0;   // SP3's mark of a missing position
                // Multiplied by 1e6 below, this prints as 999999.999999 microseconds, the SP3
                // value for a missing clock.
                clock = 0.999999999999;
            }
            // SP3 gives positions in kilometres and clocks in microseconds, hence the two factors.
            sp3 << Format("P%c%02d%14.6f%14.6f%14.6f%14.6f\n", SystemLetter(sat), SystemPrn(sat), p[0] * 1e-3,
                          p[1] * 1e-3, p[2] * 1e-3, clock * 1e6);
        }
    }
    sp3 << "EOF\n";
    sp3.flush();
    if (!sp3) return false;

    // RINEX clock 3.00, satellite clocks at the observation interval.
    std::ofstream clk(folder + "/" + name + ".clk", std::ios::binary);
    clk << ClkLabel("     3.00           C                   G", "RINEX VERSION / TYPE");
    clk << ClkLabel("     1    AS", "# / TYPES OF DATA");
    clk << ClkLabel(Format("%6d", static_cast<int>(sats.size())), "# OF SOLN SATS");
    // Fifteen names of four characters fill exactly the 60 columns before the label, so ClkLabel
    // cuts nothing off.
    for (std::size_t j = 0; j < sats.size(); j += kClkListPerLine) {
        std::string body;
        for (std::size_t i = j; i < std::min(sats.size(), j + kClkListPerLine); ++i)
            body += Format("%c%02d ", SystemLetter(sats[i]), SystemPrn(sats[i]));
        clk << ClkLabel(body, "PRN LIST");
    }
    clk << ClkLabel("", "END OF HEADER");
    // The number of epochs is found by dividing by this step, so an interval of 0 is replaced by
    // the SP3 step.
    const double step = scenario_.interval > 0.0 ? scenario_.interval : kProductStep;
    const int clkEpochs = static_cast<int>(std::ceil((last - first) / step)) + 1;
    for (int k = 0; k < clkEpochs; ++k) {
        const GpsTime t = first + k * step;
        const Date d = DateOf(t);
        for (int sat : sats) {
            double p[3], clock;
            // The clock file simply has no line for a missing clock, whereas the SP3 file keeps
            // the satellite's line with placeholder values.
            if (!productClock(sat, t, p, &clock)) continue;
            clk << Format("AS %c%02d  %4d %02d %02d %02d %02d %9.6f  1   %19.12e\n", SystemLetter(sat), SystemPrn(sat),
                          d.y, d.mo, d.d, d.h, d.mi, d.s, clock);
        }
    }
    clk.flush();
    return static_cast<bool>(clk);
}

} // namespace sim
