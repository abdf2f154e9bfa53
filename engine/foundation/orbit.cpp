/*
 * Computes satellite position, velocity and clock offset from broadcast records: orbital elements
 * for GPS, numerical integration of a state vector for GLONASS and a quadratic in time for SBAS.
 * Other functions turn a record's time fields into a week and second, or test its values for
 * plausibility. The orbit functions call neither group and form their own time offset from the
 * seconds of week, so a change to a record's time scale has to be made in both places. Nothing is
 * kept between calls.
 */
#include "foundation/orbit.h"

#include <cmath>
#include <cstdint>

using namespace orbit;

double WrapToWeek(double d)
{
    // One correction is enough for the difference of two seconds of week, but not for input of one
    // and a half weeks or more. Exactly 302400 becomes -302400.
    if (d >= kHalfWeek) return d - kWeek;
    if (d < -kHalfWeek) return d + kWeek;
    return d;
}

namespace {

// Brings seconds s of week w into the week once (s > 604800 or s < 0).
GpsTime InWeek(int week, int64_t s)
{
    // One step suffices: with tow inside its week, the callers stray at most a day beyond either
    // end.
    if (s > 604800) {
        s -= 604800;
        ++week;
    } else if (s < 0) {
        s += 604800;
        --week;
    }
    return GpsTime(week, static_cast<double>(s));
}

// Whole seconds of a stored time of day; a damaged value (NaN, huge) gives 0.
int64_t WholeSeconds(double t) { return std::fabs(t) < 1e9 ? static_cast<int64_t>(std::trunc(t)) : 0; }

} // namespace

GpsTime GpsReferenceTime(const GpsEphemeris& e)
{
    int week = e.wn;
    const int64_t d = static_cast<int64_t>(e.tow) - e.toe;
    // The week number belongs to tow, and toe may lie across a week change. With tow 601200 and
    // toe 0 the difference exceeds half a week, so toe is in the next week.
    if (d > 302400) ++week;
    else if (d < -302400) --week;
    return GpsTime(week, static_cast<double>(e.toe));
}

// GLONASS reference times are the UTC time of day laid on the GPS day of the
// record's tow, without leap seconds; the code values of GLONASS carry the
// leap seconds instead, so the two sides agree.  Queries therefore come on the
// same scale, and neither side may be corrected alone.
GpsTime GloReferenceTime(const GloEphemeris& e)
{
    // The added millisecond keeps a tb stored just under a whole second from truncating to the one
    // before. A tb of 900 gives -9900 after the Moscow offset, hence second 76500 of the day.
    int64_t b = WholeSeconds(e.tb + 0.001) - kMoscowOffset;
    if (b < 0) b += 86400;
    const int64_t tow = e.tow;
    const int64_t day = tow % 86400;
    int64_t s = tow - day + b;
    // Picks the day that puts b within half a day of tow. With tow 171900 (second 85500 of its
    // day) and b 900, s goes from 87300 to 173700, 1800 s after tow.
    if (day > b + 43200) s += 86400;
    if (b > day + 43200) s -= 86400;
    return InWeek(e.week, s);
}

GpsTime GeoReferenceTime(const GeoEphemeris& e)
{
    const int64_t c = e.t0;
    const int64_t tow = e.tow;
    const int64_t day = tow % 86400;   // signed, as tow is
    int64_t s = tow - day + c;
    if (day > c + 43200) s += 86400;
    // With tow 100 and t0 86384, s becomes -16, which InWeek turns into second 604784 of the week
    // before.
    if (c > day + 43200) s -= 86400;
    return InWeek(e.week, s);
}

GpsTime ReferenceTime(const EphemerisRecord& r)
{
    switch (SatNumber::FromNumber(r.sat).system()) {
    case kSystemGps: return GpsReferenceTime(r.gps);
    case kSystemGlonass: return GloReferenceTime(r.glo);
    case kSystemSbas: return GeoReferenceTime(r.geo);
    default: return GpsTime();
    }
}

void ComputeGpsOrbit(const GpsEphemeris& eph, const GpsTime& t, Xyz* position, Xyz* velocity, double* clock,
                     double* groupDelay)
{
    const double sow = t.GetSecOfWeek();
    // Wrapping carries the difference over a week change: sow 100 with toc 604000 gives -603900,
    // then 900 s.
    const double dtc = WrapToWeek(sow - eph.toc);
    double clk = eph.af0 + eph.af1 * dtc + static_cast<double>(eph.af2) * dtc * dtc;
    if (groupDelay) *groupDelay = eph.tgd;

    // The polynomial clock is removed before the orbit time is formed.
    const double tk = WrapToWeek(sow - clk - eph.toe);
    const double A = eph.sqrtA * eph.sqrtA;
    // The divisor is A to the power 1.5, built without another root. The record's angles and their
    // rates are in semicircles, hence kNavPi; the harmonic terms cus to cic are used unscaled.
    const double n = std::sqrt(kGpsMu) / (eph.sqrtA * A) + eph.deltaN * kNavPi;
    const double M = eph.m0 * kNavPi + n * tk;
    const double ecc = eph.e;
    double E = M;
    // Fixed-point solution of Kepler's equation. Each pass shrinks the error by at least the
    // factor ecc, so at 0.02 seven passes leave less than 1e-13 rad.
    for (int i = 0; i < 7; ++i) E = M + ecc * std::sin(E);
    const double sinE = std::sin(E);
    const double cosE = std::cos(E);
    // The relativistic term needs E, so it can only join the clock now; tk was formed without it.
    clk -= kGpsRelativityF * ecc * eph.sqrtA * sinE;
    if (clock) *clock = clk;

    const double root = std::sqrt(1.0 - ecc * ecc);
    // Both arguments lack the common divisor 1 - ecc cos E, which is positive for ecc below 1 and
    // so doesn't change the angle.
    const double nu = std::atan2(root * sinE, cosE - ecc);
    const double phi = nu + eph.omega * kNavPi;
    const double sin2p = std::sin(2.0 * phi);
    const double cos2p = std::cos(2.0 * phi);
    const double u = phi + eph.cus * sin2p + eph.cuc * cos2p;
    const double r = A * (1.0 - ecc * cosE) + eph.crs * sin2p + eph.crc * cos2p;
    const double inc = (eph.i0 + eph.idot * tk) * kNavPi + eph.cis * sin2p + eph.cic * cos2p;
    // toe + tk runs on past a week change where sow would restart: toe 604000 and tk 1000 give
    // 605000, which keeps the node angle continuous.
    const double omegaK = (eph.omega0 + eph.omegaDot * tk) * kNavPi - kGpsEarthRotation * (eph.toe + tk);

    const double cosU = std::cos(u), sinU = std::sin(u);
    const double cosI = std::cos(inc), sinI = std::sin(inc);
    const double cosO = std::cos(omegaK), sinO = std::sin(omegaK);
    const double xp = r * cosU;
    const double yp = r * sinU;
    if (position) {
        position->x = xp * cosO - yp * cosI * sinO;
        position->y = xp * sinO + yp * cosI * cosO;
        position->z = yp * sinI;
    }
    if (!velocity) return;

    // dν/dt in the form that stays finite where sin E = 0.
    const double oneMinusECosE = 1.0 - ecc * cosE;
    const double Edot = n / oneMinusECosE;
    const double nuDot = root * Edot / oneMinusECosE;
    const double rDot = A * ecc * sinE * Edot + 2.0 * nuDot * (eph.crs * cos2p - eph.crc * sin2p);
    const double uDot = nuDot * (1.0 + 2.0 * (eph.cus * cos2p - eph.cuc * sin2p));
    const double iDot = eph.idot * kNavPi + 2.0 * nuDot * (eph.cis * cos2p - eph.cic * sin2p);
    const double omegaDot = eph.omegaDot * kNavPi - kGpsEarthRotation;
    const double xpDot = rDot * cosU - r * uDot * sinU;
    const double ypDot = rDot * sinU + r * uDot * cosU;
    // These are the product-rule derivatives of the position formulas above, with the rates of the
    // in-plane coordinates, node and inclination; a change to either set must be carried into the
    // other.
    velocity->x = xpDot * cosO - ypDot * sinO * cosI - omegaDot * (xp * sinO + yp * cosO * cosI) +
                  yp * sinO * sinI * iDot;
    velocity->y = xpDot * sinO + ypDot * cosO * cosI + omegaDot * (xp * cosO - yp * sinO * cosI) -
                  yp * cosO * sinI * iDot;
    velocity->z = ypDot * sinI + yp * cosI * iDot;
}

void GloOrbitDerivatives(Xyz* positionRate, Xyz* velocityRate, const Xyz* position, const Xyz* velocity,
                         const Xyz* acceleration, const GloGravity& gravity)
{
    *positionRate = *velocity;
    // positionRate has already been written, so it must not be the same object as position. A zero
    // position would divide by zero below.
    const double r2 = Dot(*position, *position);
    const double r = std::sqrt(r2);
    const double rho = kGloEarthRadius / r;
    const double s = 5.0 * position->z * position->z / r2;
    // h scales the pull of the earth's flattening, whose factor differs between the equatorial
    // axes (1 - s) and the polar axis (3 - s).
    const double h = 1.5 * gravity.j2 * rho * rho;
    const double k = -gravity.mu / (r2 * r);
    velocityRate->x = k * position->x * (1.0 + h * (1.0 - s)) + acceleration->x;
    velocityRate->y = k * position->y * (1.0 + h * (1.0 - s)) + acceleration->y;
    velocityRate->z = k * position->z * (1.0 + h * (3.0 - s)) + acceleration->z;
}

int IntegrateGloOrbit(Xyz* position, Xyz* velocity, const Xyz* acceleration, double interval,
                      const GloGravity& gravity)
{
    const double a = std::fabs(interval);
    // Longer intervals get more steps, up to 1000: 900 s gives about 5.2, so 5 steps of 180 s.
    const double product = a * (a * 2e-7 + 0.002) * 2.6591479484725;
    // A NaN interval (from a damaged code time) takes one step, never a cast of NaN.
    int steps = !(product >= 1.0) ? 1 : product > 1000.0 ? 1000 : static_cast<int>(product);
    if (steps < 1) steps = 1;
    // h keeps the sign of interval, so a negative one integrates backwards in time.
    const double h = interval / steps;

    Xyz r = *position;
    Xyz v = *velocity;
    for (int i = 0; i < steps; ++i) {
        Xyz k1r, k1v, k2r, k2v, k3r, k3v, k4r, k4v;
        GloOrbitDerivatives(&k1r, &k1v, &r, &v, acceleration, gravity);
        Xyz r2 = r + (h / 2) * k1r, v2 = v + (h / 2) * k1v;
        GloOrbitDerivatives(&k2r, &k2v, &r2, &v2, acceleration, gravity);
        Xyz r3 = r + (h / 2) * k2r, v3 = v + (h / 2) * k2v;
        GloOrbitDerivatives(&k3r, &k3v, &r3, &v3, acceleration, gravity);
        Xyz r4 = r + h * k3r, v4 = v + h * k3v;
        GloOrbitDerivatives(&k4r, &k4v, &r4, &v4, acceleration, gravity);
        // The two midpoint slopes weigh twice as much as those at the ends of the step.
        r += (h / 6) * (k1r + k4r) + (h / 3) * (k2r + k3r);
        v += (h / 6) * (k1v + k4v) + (h / 3) * (k2v + k3v);
    }
    *position = r;
    *velocity = v;
    return 0;
}

void ComputeGloOrbit(const GloEphemeris& eph, const GpsTime& t, Xyz* position, Xyz* velocity, double* clock,
                     double* groupDelay)
{
    // Reference time on the same scale as GloReferenceTime: UTC time of day
    // on the GPS week, no leap seconds.
    const int64_t tb = WholeSeconds(eph.tb + 0.0005);
    const int64_t tow = eph.tow;
    // d is how far tow lies after the reference time. With tow 171900 and tb 11700 it is 84600,
    // more than half a day, so ref becomes 173700, as GloReferenceTime finds for b 900.
    const int64_t d = tow % 86400 - tb + kMoscowOffset;
    int64_t ref = tow - d;
    if (d > 43200) ref += 86400;
    if (d < -43200) ref -= 86400;

    const double dt = WrapToWeek(t.GetSecOfWeek() - static_cast<double>(ref));
    double clk = static_cast<double>(eph.gammaN) * dt - eph.tauN - eph.tauC;
    if (groupDelay) *groupDelay = 0.0;
    const double tau = dt - clk;

    // The requested time decides, not the record's. The same flag selects the gravity model here
    // and the frame shift at the end, so the two stay paired.
    const bool newFrame = t.GetWeek() > kGloFrameSwitchWeek ||
                          (t.GetWeek() == kGloFrameSwitchWeek && t.GetSecOfWeek() >= kGloFrameSwitchSeconds);
    const GloGravity& gravity = newFrame ? kGloGravityNew : kGloGravityOld;

    const double we = kGloEarthRotation;
    Xyz r{eph.x, eph.y, eph.z};
    // Adding the earth's rotation turns the earth-fixed velocity into an inertial one, in axes
    // that coincide with the earth's at the reference time. The integrator has no rotation terms
    // and relies on this.
    Xyz v{eph.vx - we * eph.y, eph.vy + we * eph.x, eph.vz};
    const Xyz acc{eph.ax, eph.ay, eph.az};
    IntegrateGloOrbit(&r, &v, &acc, tau, gravity);
    clk -= kGloRelativity * Dot(r, v);
    if (clock) *clock = clk;

    const double theta = we * tau;
    // Back to earth-fixed axes: the rotation part is taken off the velocity, then both vectors are
    // turned by the angle the earth covered during tau, about 0.066 rad for 900 s.
    const double c = std::cos(theta), s = std::sin(theta);
    const double vx2 = v.x + we * r.y;
    const double vy2 = v.y - we * r.x;
    Xyz p{r.x * c + r.y * s, r.y * c - r.x * s, r.z};
    Xyz w{vx2 * c + vy2 * s, vy2 * c - vx2 * s, v.z};

    if (newFrame) {
        p.x -= 0.36;
        p.y += 0.08;
        p.z += 0.18;
    } else {
        // Copies, because y needs x from before its correction. The older frame also differs by a
        // small turn about z, some 48 m at orbit height, which the velocity shares; the newer one
        // is only shifted, so its velocity stays.
        const Xyz p0 = p, w0 = w;
        p.x = p0.x - 1.9e-6 * p0.y;
        p.y = p0.y + 1.9e-6 * p0.x + 2.5;
        w.x = w0.x - 1.9e-6 * w0.y;
        w.y = w0.y + 1.9e-6 * w0.x;
    }
    if (position) *position = p;
    if (velocity) *velocity = w;
}

void ComputeGeoOrbit(const GeoEphemeris& eph, const GpsTime& t, Xyz* position, Xyz* velocity, double* clock,
                     double* groupDelay)
{
    const double sow = t.GetSecOfWeek();
    // t0 counts from midnight, so the day of sow is added and the result brought within half a
    // day. Sow 100 with t0 86384 gives -86284, then 116 s.
    const double k = std::trunc(sow / 86400.0);
    double dt = sow - (k * 86400.0 + eph.t0);
    if (dt > 43200.0) dt -= 86400.0;
    else if (dt < -43200.0) dt += 86400.0;
    const double clk = eph.agf0 + static_cast<double>(eph.agf1) * dt;
    if (clock) *clock = clk;
    if (groupDelay) *groupDelay = 0.0;
    const double d = dt - clk;
    const Xyz p0{eph.x, eph.y, eph.z};
    const Xyz v0{eph.vx, eph.vy, eph.vz};
    const Xyz a0{eph.ax, eph.ay, eph.az};
    if (position) *position = p0 + d * v0 + (0.5 * d * d) * a0;
    if (velocity) *velocity = v0 + d * a0;
}

bool IsValidGpsEphemeris(const GpsEphemeris& e)
{
    // Float fields are compared after widening to double.
    const double tgd = e.tgd, af1 = e.af1, af0 = e.af0, deltaN = e.deltaN;
    // A NaN in a field compared here fails its test and refuses the record. The sqrtA limits admit
    // semi-major axes from 23040 to 30250 km.
    return e.sqrtA > 4800.0 && e.sqrtA < 5500.0 && e.health == 0 && e.iodc < 1024 && e.iode < 256 &&
           e.tow >= 0 && e.tow < 604800 && e.toc < 604800 && e.toe < 604800 && std::fabs(tgd) < 1.0 &&
           std::fabs(af1) < 1.0 && std::fabs(af0) < 1.0 && std::fabs(deltaN) < 1.0 && e.e < 1.0 && e.m0 < 2.0 &&
           e.omega0 < 2.0 && e.omega < 2.0 && e.i0 < 2.0;
}

bool IsValidGloEphemeris(const GloEphemeris& e)
{
    // Squared lengths spare the roots. The limits below admit radii of about 25300 to 25690 km and
    // speeds of about 1.1 to 4.6 km/s.
    const double pos2 = e.x * e.x + e.y * e.y + e.z * e.z;
    const double vel2 = e.vx * e.vx + e.vy * e.vy + e.vz * e.vz;
    const double acc2 = e.ax * e.ax + e.ay * e.ay + e.az * e.az;
    const double tauN = e.tauN, gammaN = e.gammaN;
    return e.health == 0 && e.tow < 604800u && e.tk < 86400u && std::fabs(e.frequencyL1 - 1.55e9) < 1.5e8 &&
           std::fabs(e.tb - 43200.0) < 43200.0 && std::fabs(tauN) < 0.001 && std::fabs(gammaN) < 1e-5 &&
           std::fabs(e.tauC) < 1.0 && std::fabs(pos2 - 6.5e14) < 1e13 && std::fabs(vel2 - 1.13e7) < 1e7 &&
           acc2 < 5e-10;
}

namespace {
// Both ends are included, and NaN gives false.
bool Within(double v, double limit) { return v >= -limit && v <= limit; }
} // namespace

bool IsValidGeoEphemeris(const GeoEphemeris& e)
{
    // Each component is bounded by itself here, not through radius and speed as for GLONASS.
    return e.t0 >= 0 && e.t0 <= 86384 && Within(e.x, 42949673.0) && Within(e.y, 42949673.0) &&
           Within(e.z, 6710886.4) && Within(e.vx, 40.96) && Within(e.vy, 40.96) && Within(e.vz, 524.288) &&
           Within(e.ax, 0.0064) && Within(e.ay, 0.0064) && Within(e.az, 0.032) && Within(e.agf0, 9.537e-7) &&
           Within(e.agf1, 1.1642e-10);
}
