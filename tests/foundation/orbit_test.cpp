// Broadcast orbit functions: satellite systems, reference times, week and day
// wraps, velocities against numerical derivatives, GLONASS frames, and the
// plausibility tests at their edges.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>

#include "foundation/byte_order.h"
#include "foundation/ephemeris_records.h"
#include "foundation/orbit.h"
#include "foundation/ephemeris_fixtures.h"

namespace foundation_orbit_tests {

using fixtures::GeoRecord;
using fixtures::GloRecord;
using fixtures::GpsRecord;

namespace {

using OrbitFn = std::function<void(const GpsTime&, Xyz*, Xyz*)>;

// Largest difference between the returned velocity and the central
// difference of positions 0.5 s either side.
double VelocityError(const OrbitFn& f, const GpsTime& t)
{
    // One variable takes every output that is not wanted, so f can be given real addresses
    // throughout.
    Xyz p0, p1, v, unused;
    f(t - 0.5, &p0, &unused);
    f(t + 0.5, &p1, &unused);
    f(t, &unused, &v);
    // The two positions are 1 s apart, so their difference is already in metres per second and
    // needs no division. Another spacing would need one.
    const Xyz numeric = p1 - p0;
    return Norm(numeric - v);
}

} // namespace

TEST(Orbit, SystemOfPrn)
{
    // Numbers 1 to 32 belong to system 0, 33 to 64 to system 1 and 65 to 96 to system 2. The cases
    // sit on both sides of each boundary, and numbers outside 1 to 96 give -1.
    const struct { int sat, system; } cases[] = {
        {0, -1}, {-5, -1}, {97, -1}, {1, 0}, {32, 0}, {33, 1}, {64, 1}, {65, 2}, {96, 2},
    };
    for (const auto& c : cases) EXPECT_EQ(SatNumber::FromNumber(c.sat).system(), c.system) << c.sat;
}

TEST(Orbit, GpsReferenceTimeFollowsTheWeekOfTow)
{
    // The week number wn belongs to tow, not to toe. When toe - tow exceeds half a week (302400 s)
    // either way, the reference week moves by one: 604000 - 1000 = 603000 puts toe in week 1589,
    // and 1000 - 604000 = -603000 puts it in 1591.
    const struct { int wn, tow, toe, week; } cases[] = {
        {1590, 345600, 352800, 1590},
        {1590, 1000, 604000, 1589},   // toe at the end of the previous week
        {1590, 604000, 1000, 1591},   // toe at the start of the next week
        {1590, 302400, 0, 1590},      // exactly half a week: no change
    };
    for (const auto& c : cases) {
        EphemerisRecord r = GpsRecord(5, c.wn, c.toe);
        r.gps.tow = c.tow;
        const GpsTime t = GpsReferenceTime(r.gps);
        EXPECT_EQ(t.GetWeek(), c.week) << c.tow << " " << c.toe;
        EXPECT_EQ(t.GetSecOfWeek(), c.toe);
    }
}

TEST(Orbit, GlonassAndGeoReferenceTimesWrapDaysAndWeeks)
{
    // GLONASS: Moscow tb of the broadcast day, laid on the UTC day of tow.
    EphemerisRecord g = GloRecord(40, 1525, 3, 0);
    // Moscow time is 10800 s ahead of UTC, so tb = 11700 gives second 900 and tb = 3600 gives
    // -7200, which is 79200 of the day before. Of the days possible, the one that brings the
    // result nearest to tow is taken: in the third case -9000 becomes 77400 on the day of tow
    // itself, 7600 s before it. No leap seconds enter the expected values.
    const struct { uint32_t tow; double tb; int week; double seconds; } glo[] = {
        {3 * 86400 + 900, 11700.0, 1525, 3 * 86400 + 900.0},         // 00:15 UTC is 03:15 Moscow
        {3 * 86400 + 960, 3600.0, 1525, 2 * 86400 + 79200.0},        // 01:00 Moscow is 22:00 UTC the day before
        {2 * 86400 + 85000, 1800.0, 1525, 2 * 86400 + 77400.0},      // tb of the same UTC day, late
        {60, 3600.0, 1524, 604800.0 - 7200.0},                       // back into the previous week
        {6 * 86400 + 86000, 12600.0, 1526, 1800.0},                  // on into the next week
    };
    for (const auto& c : glo) {
        g.glo.tow = c.tow;
        g.glo.tb = c.tb;
        const GpsTime t = GloReferenceTime(g.glo);
        EXPECT_EQ(t.GetWeek(), c.week) << c.tow << " " << c.tb;
        EXPECT_EQ(t.GetSecOfWeek(), c.seconds) << c.tow << " " << c.tb;
    }

    EphemerisRecord s = GeoRecord(70, 1590, 0, 0);
    // Here t0 is a second of the day with no day of its own, and the day is again the one that
    // puts it nearest to tow. For tow = 3 and t0 = 86390 that is the last day of the week before:
    // 6 * 86400 + 86390 = 604790.
    const struct { int32_t tow; int32_t t0; int week; double seconds; } geo[] = {
        {2 * 86400 + 5, 86380, 1590, 86400 + 86380.0},   // t0 late in the previous day
        {2 * 86400 + 86390, 10, 1590, 3 * 86400 + 10.0}, // t0 early in the next day
        {3, 86390, 1589, 604790.0},                      // previous week
        {604790, 20, 1591, 20.0},                        // next week
    };
    for (const auto& c : geo) {
        s.geo.tow = c.tow;
        s.geo.t0 = c.t0;
        const GpsTime t = GeoReferenceTime(s.geo);
        EXPECT_EQ(t.GetWeek(), c.week) << c.tow << " " << c.t0;
        EXPECT_EQ(t.GetSecOfWeek(), c.seconds) << c.tow << " " << c.t0;
    }
}

TEST(Orbit, GpsClockDifferenceWrapsToTheWeek)
{
    EphemerisRecord r = GpsRecord(5, 1590, 0);
    // The relativistic term is proportional to e, so at zero the clock is the bare polynomial and
    // can be compared almost bit for bit.
    r.gps.e = 0.0;   // no relativistic term
    r.gps.af0 = 1e-4f;
    r.gps.af1 = 1e-9f;
    r.gps.af2 = 1e-15f;
    // The difference is brought into -302400 up to, but not including, 302400, so exactly half a
    // week comes out negative. The sign shows in the result: with af1 = 1e-9 the linear term
    // differs by 6e-4 s between the two readings.
    const struct { double seconds, dt; } cases[] = {
        {100.0, 100.0}, {302399.0, 302399.0}, {302400.0, -302400.0}, {604700.0, -100.0},
    };
    for (const auto& c : cases) {
        double clock = 0, groupDelay = 0;
        // Position and velocity are optional outputs, and null skips them.
        ComputeGpsOrbit(r.gps, GpsTime(1590, c.seconds), nullptr, nullptr, &clock, &groupDelay);
        // The coefficients are floats. Widening them first keeps the whole expected value in
        // double, as the narrow tolerance of EXPECT_DOUBLE_EQ requires.
        const double expected = static_cast<double>(r.gps.af0) + static_cast<double>(r.gps.af1) * c.dt +
                                static_cast<double>(r.gps.af2) * c.dt * c.dt;
        EXPECT_DOUBLE_EQ(clock, expected) << c.seconds;
        // The group delay is handed out on its own and is not part of the clock value, which
        // matched the polynomial alone.
        EXPECT_EQ(groupDelay, static_cast<double>(r.gps.tgd));
    }
}

TEST(Orbit, GpsOrbitRadiusAndRelativisticClock)
{
    // Written out separately: r = A(1 - e cos E) + radius corrections, and the
    // clock term -F e √A sin E equals -2 r.v / c² (to the harmonic terms).
    const EphemerisRecord r = GpsRecord(2, 1590, 352800);
    for (double dt : {-7000.0, -1200.0, 0.0, 3000.0, 7100.0}) {
        Xyz p, v;
        double clock = 0;
        const GpsTime t(1590, 352800.0 + dt);
        ComputeGpsOrbit(r.gps, t, &p, &v, &clock, nullptr);
        const double A = r.gps.sqrtA * r.gps.sqrtA;
        // The term e cos E can move the radius by at most A e from A; the 300 m leave room for the
        // harmonic corrections.
        EXPECT_NEAR(Norm(p), A, A * r.gps.e + 300.0);
        // The af2 term and the week wrap are left out here. The wrap cannot matter because the
        // times stay within 7100 s of the reference.
        const double poly = r.gps.af0 + r.gps.af1 * (t.GetSecOfWeek() - r.gps.toc);
        const double c = 299792458.0;
        // p and v may be earth-fixed although the formula is an inertial one: the earth's rotation
        // adds a velocity at right angles to p, which drops out of the dot product.
        EXPECT_NEAR(clock - poly, -2.0 * Dot(p, v) / (c * c), 1e-10) << dt;
    }
}

TEST(Orbit, VelocitiesMatchNumericalDerivatives)
{
    const EphemerisRecord gps = GpsRecord(2, 1590, 352800);
    for (double dt : {-7000.0, -100.0, 0.0, 2500.0, 7100.0}) {
        const OrbitFn f = [&](const GpsTime& t, Xyz* p, Xyz* v) { ComputeGpsOrbit(gps.gps, t, p, v, nullptr, nullptr); };
        EXPECT_LT(VelocityError(f, GpsTime(1590, 352800.0 + dt)), 1e-3) << "GPS " << dt;
    }

    // sin E = 0 exactly (mean anomaly 0 at toe, no clock): the velocity stays
    // finite and right.
    EphemerisRecord perigee = GpsRecord(2, 1590, 352800);
    // With a mean anomaly of 0 at toe the eccentric anomaly is 0 as well, so a velocity formula
    // that divides by sin E would come to 0 / 0.
    perigee.gps.m0 = 0.0;
    // A clock offset could move the time at which the orbit is evaluated away from toe, and sin E
    // would no longer be exactly 0.
    perigee.gps.af0 = perigee.gps.af1 = perigee.gps.af2 = 0.0f;
    Xyz p, v;
    ComputeGpsOrbit(perigee.gps, GpsTime(1590, 352800.0), &p, &v, nullptr, nullptr);
    ASSERT_TRUE(std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z));
    // A velocity of zero would be finite too, so the speed must also be of the size of a GPS
    // orbit.
    EXPECT_GT(Norm(v), 3000.0);
    const OrbitFn fp = [&](const GpsTime& t, Xyz* pp, Xyz* vv) {
        ComputeGpsOrbit(perigee.gps, t, pp, vv, nullptr, nullptr);
    };
    EXPECT_LT(VelocityError(fp, GpsTime(1590, 352800.0)), 1e-3);

    const EphemerisRecord glo = GloRecord(34, 1525, 3, 900);
    // Offsets on both sides of the reference make the integration run backwards as well as
    // forwards.
    for (double dt : {-800.0, -300.0, 0.0, 450.0, 880.0}) {
        const OrbitFn f = [&](const GpsTime& t, Xyz* pp, Xyz* vv) {
            ComputeGloOrbit(glo.glo, t, pp, vv, nullptr, nullptr);
        };
        EXPECT_LT(VelocityError(f, GpsTime(1525, 3 * 86400 + 900 + dt)), 1e-3) << "GLONASS " << dt;
    }

    const EphemerisRecord geo = GeoRecord(70, 1590, 4, 43200);
    const OrbitFn fg = [&](const GpsTime& t, Xyz* pp, Xyz* vv) { ComputeGeoOrbit(geo.geo, t, pp, vv, nullptr, nullptr); };
    // The tolerance is a thousand times tighter than above because this orbit moves with constant
    // acceleration, and a central difference is exact for a quadratic. What is left is rounding.
    EXPECT_LT(VelocityError(fg, GpsTime(1590, 4 * 86400 + 43200 + 250.0)), 1e-6);
}

TEST(Orbit, GlonassZeroIntervalGivesTheBroadcastStateInTheNewFrame)
{
    EphemerisRecord r = GloRecord(34, 1525, 3, 900);
    // With the three clock terms at zero, the query time is the reference time and the clock
    // output is left with the relativistic term alone.
    r.glo.tauN = 0.0f;
    r.glo.gammaN = 0.0f;
    r.glo.tauC = 0.0;
    Xyz p, v;
    // Both start at 1, so a result of zero must have been written by the call and not merely left
    // there.
    double clock = 1, groupDelay = 1;
    ComputeGloOrbit(r.glo, GpsTime(1525, 3 * 86400 + 900.0), &p, &v, &clock, &groupDelay);
    // From the old axes to the new ones is a plain shift of (-0.36, 0.08, 0.18) m with no
    // rotation, which is why the velocities below come back unchanged.
    EXPECT_NEAR(p.x, r.glo.x - 0.36, 1e-6);
    EXPECT_NEAR(p.y, r.glo.y + 0.08, 1e-6);
    EXPECT_NEAR(p.z, r.glo.z + 0.18, 1e-6);
    // The unary plus passes a temporary, so the macro binds no reference to the record's field
    // itself.
    EXPECT_NEAR(v.x, +r.glo.vx, 1e-9);
    EXPECT_NEAR(v.y, +r.glo.vy, 1e-9);
    EXPECT_NEAR(v.z, +r.glo.vz, 1e-9);
    EXPECT_EQ(groupDelay, 0.0);
    const double c = 299792458.0;   // only the relativistic term is left
    // Adds the earth's rotation to the earth-fixed velocity: w x r = (-w y, w x, 0) with w =
    // 7.292115e-5 rad/s.
    const Xyz inertialV{r.glo.vx - 7.292115e-5 * r.glo.y, r.glo.vy + 7.292115e-5 * r.glo.x, r.glo.vz};
    EXPECT_NEAR(clock, -2.0 * Dot(Xyz{r.glo.x, r.glo.y, r.glo.z}, inertialV) / (c * c), 1e-15);
}

TEST(Orbit, GlonassFrameSwitchesAtWeek1445Second417600)
{
    // Reference time exactly 1445/417600 (day 4, 20:00 UTC).
    EphemerisRecord r = GloRecord(34, 1445, 4, 72000);
    r.glo.tauN = 0.0f;
    r.glo.gammaN = 0.0f;
    r.glo.tauC = 0.0;
    // The switch second is 4 * 86400 + 72000 = 417600. Checking it first makes sure that the next
    // query meets the limit exactly.
    ASSERT_EQ(GloReferenceTime(r.glo).GetSecOfWeek(), 417600.0);

    Xyz pNew, pOld;
    // At the limit itself the new frame already applies. The same record serves the query just
    // before it, so the time of the query decides on the frame, not the reference time of the
    // record.
    ComputeGloOrbit(r.glo, GpsTime(1445, 417600.0), &pNew, nullptr, nullptr, nullptr);
    EXPECT_NEAR(pNew.x, r.glo.x - 0.36, 1e-6);
    EXPECT_NEAR(pNew.y, r.glo.y + 0.08, 1e-6);
    EXPECT_NEAR(pNew.z, r.glo.z + 0.18, 1e-6);

    // A tenth of a second earlier: the old frame (1.9e-6 rotation, 2.5 m
    // shift) on the state 0.1 s back.
    ComputeGloOrbit(r.glo, GpsTime(1445, 417599.9), &pOld, nullptr, nullptr, nullptr);
    const Xyz back{r.glo.x - 0.1 * r.glo.vx, r.glo.y - 0.1 * r.glo.vy, r.glo.z - 0.1 * r.glo.vz};
    const Xyz expected{back.x - 1.9e-6 * back.y, back.y + 1.9e-6 * back.x + 2.5, back.z};
    // The straight step back leaves out the acceleration, which amounts to a few millimetres in
    // 0.1 s. The rotation of 1.9e-6 rad is up to about 48 m at this orbit's radius, so the wrong
    // frame could not pass.
    EXPECT_LT(Norm(pOld - expected), 0.01);
}

TEST(Orbit, GlonassIntegrationStepCount)
{
    // Steps grow with the square of the interval: 5 for 900 s, 11 for 1800 s,
    // at most 1000.  A step count shows in the error against a fine run.
    const Xyz r0{9364739.25781, -15908797.3633, -17614389.6484};
    // The integration runs in axes that do not turn, so the earth's rotation w x r is added to the
    // earth-fixed velocity. Without it the satellite would start on a different orbit.
    const Xyz v0{-267.867088318 - 7.292115e-5 * r0.y, 2398.53191376 + 7.292115e-5 * r0.x, -2307.65628815};
    // No extra acceleration: the run and the reference both get zeros here, so they integrate the
    // same motion.
    const Xyz a{};
    auto run = [&](double interval) {
        // Position and velocity are advanced in place, so each run works on copies and starts from
        // the same state.
        Xyz r = r0, v = v0;
        EXPECT_EQ(IntegrateGloOrbit(&r, &v, &a, interval, orbit::kGloGravityNew), 0);
        return r;
    };
    auto reference = [&](double interval) {
        // 4000 classic steps, written here.
        Xyz r = r0, v = v0;
        const int n = 4000;
        const double h = interval / n;
        auto acc = [&](const Xyz& p) {
            Xyz dr, dv;
            // Every stage passes the velocity from the start of the step. That is enough as long
            // as the acceleration depends on position alone; in rotating axes each stage would
            // need its own velocity.
            GloOrbitDerivatives(&dr, &dv, &p, &v, &a, orbit::kGloGravityNew);
            return dv;
        };
        for (int i = 0; i < n; ++i) {
            // Each stage needs the one before it for both halves: k2v uses the position moved by
            // k1r, k2r the velocity moved by k1v. r and v must keep their values until all four
            // stages are done.
            const Xyz k1v = acc(r), k1r = v;
            const Xyz k2v = acc(r + (h / 2) * k1r), k2r = v + (h / 2) * k1v;
            const Xyz k3v = acc(r + (h / 2) * k2r), k3r = v + (h / 2) * k2v;
            const Xyz k4v = acc(r + h * k3r), k4r = v + h * k3v;
            r += (h / 6) * (k1r + 2.0 * k2r + 2.0 * k3r + k4r);
            v += (h / 6) * (k1v + 2.0 * k2v + 2.0 * k3v + k4v);
        }
        return r;
    };
    // A negative interval makes h negative, and the same steps then run backwards.
    for (double interval : {900.0, -900.0, 1800.0}) EXPECT_LT(Norm(run(interval) - reference(interval)), 0.05) << interval;

    // Zero: one step of length zero.
    const Xyz same = run(0.0);
    // Exact equality is right here, as every increment is multiplied by a step length of zero.
    EXPECT_EQ(same.x, r0.x);
    EXPECT_EQ(same.z, r0.z);

    // An interval from a damaged code time (NaN, infinite) takes one step of
    // no meaning; what counts is that the step count is no cast of NaN.
    for (double damaged : {std::nan(""), HUGE_VAL, -HUGE_VAL}) EXPECT_FALSE(std::isfinite(run(damaged).x)) << damaged;
}

TEST(Orbit, GlonassRecordWithADamagedReferenceTime)
{
    for (double tb : {std::nan(""), 1e300, -HUGE_VAL}) {
        EphemerisRecord r = GloRecord(34, 1525, 3, 900);
        r.glo.tb = tb;
        Xyz p, v;
        double clock = 0;
        // The damaged time of day reads as 0: the reference stays in the record's week.
        EXPECT_NEAR(GloReferenceTime(r.glo).GetWeek(), 1525, 1) << tb;
        // Nothing is asserted about the results, which can have no meaning for such a time; the
        // call just has to come back.
        ComputeGloOrbit(r.glo, GpsTime(1525, 3 * 86400 + 900.0), &p, &v, &clock, nullptr);
    }
}

TEST(Orbit, GeoUsesTheRecordOfTheNearestDayStart)
{
    // t0 = 10 s and a query 10 s before the end of a day: dt = -20 s.
    EphemerisRecord r = GeoRecord(70, 1590, 2, 10);
    // Without acceleration the expected position is a straight line in time and the velocity
    // equals the broadcast one.
    r.geo.ax = r.geo.ay = r.geo.az = 0.0;
    Xyz p, v;
    double clock = 0;
    ComputeGeoOrbit(r.geo, GpsTime(1590, 2 * 86400 + 86390.0), &p, &v, &clock, nullptr);
    // The nearest t0 is the one of the day that starts 10 s after the query. Counted from t0 of
    // the query's own day, dt would be 86380 s.
    const double dt = -20.0;
    const double expectedClock = static_cast<double>(r.geo.agf0) + static_cast<double>(r.geo.agf1) * dt;
    EXPECT_DOUBLE_EQ(clock, expectedClock);
    // The clock error is taken off first: the position belongs to dt - clock, not to dt.
    EXPECT_NEAR(p.x, r.geo.x + r.geo.vx * (dt - expectedClock), 1e-9);
    EXPECT_NEAR(p.z, r.geo.z + r.geo.vz * (dt - expectedClock), 1e-9);
    EXPECT_EQ(v.y, +r.geo.vy);
}

TEST(Orbit, AcceptanceEdges)
{
    // Each case starts from a new, acceptable record and changes a single field, so a refusal can
    // be put down to that field. The lambdas capture nothing, which is what lets them convert to a
    // function pointer.
    const auto gps = [](void (*change)(GpsEphemeris&)) {
        EphemerisRecord r = GpsRecord(5, 1590, 352800);
        change(r.gps);
        return IsValidGpsEphemeris(r.gps);
    };
    // The unchanged record must pass, or the refusals below would prove nothing.
    EXPECT_TRUE(gps([](GpsEphemeris&) {}));
    EXPECT_TRUE(gps([](GpsEphemeris& e) { e.sqrtA = 4800.001; }));
    // The limits themselves are refused at both ends: 4800.0 fails where 4800.001 passes, and
    // 5500.0 fails too.
    EXPECT_FALSE(gps([](GpsEphemeris& e) { e.sqrtA = 4800.0; }));
    EXPECT_FALSE(gps([](GpsEphemeris& e) { e.sqrtA = 5500.0; }));
    EXPECT_TRUE(gps([](GpsEphemeris& e) { e.iode = 255; }));
    // The value must fit in 8 bits, so 255 is the last one accepted. For iodc it is 10 bits, and
    // 1024 is the first value too large.
    EXPECT_FALSE(gps([](GpsEphemeris& e) { e.iode = 256; }));
    EXPECT_FALSE(gps([](GpsEphemeris& e) { e.iodc = 1024; }));
    EXPECT_FALSE(gps([](GpsEphemeris& e) { e.health = 1; }));
    // A second of the week runs from 0 to 604799; 604800 already belongs to the next week.
    EXPECT_FALSE(gps([](GpsEphemeris& e) { e.tow = 604800; }));
    EXPECT_FALSE(gps([](GpsEphemeris& e) { e.tow = -1; }));
    EXPECT_FALSE(gps([](GpsEphemeris& e) { e.e = 1.0; }));
    EXPECT_FALSE(gps([](GpsEphemeris& e) { e.i0 = 2.0; }));
    EXPECT_FALSE(gps([](GpsEphemeris& e) { e.af0 = 1.0f; }));
    // NaN fails every ordered comparison, so the validity test has to ask whether a value lies
    // inside its range, not whether it lies outside.
    EXPECT_FALSE(gps([](GpsEphemeris& e) { e.sqrtA = std::nan(""); }));

    const auto glo = [](void (*change)(GloEphemeris&)) {
        EphemerisRecord r = GloRecord(40, 1525, 3, 900);
        change(r.glo);
        return IsValidGloEphemeris(r.glo);
    };
    EXPECT_TRUE(glo([](GloEphemeris&) {}));
    EXPECT_FALSE(glo([](GloEphemeris& e) { e.health = 1; }));
    EXPECT_FALSE(glo([](GloEphemeris& e) { e.tb = 0.0; }));
    // The first value past the end of a day, which has seconds 0 to 86399.
    EXPECT_FALSE(glo([](GloEphemeris& e) { e.tk = 86400; }));
    EXPECT_FALSE(glo([](GloEphemeris& e) { e.tauN = 0.001f; }));
    EXPECT_FALSE(glo([](GloEphemeris& e) { e.frequencyL1 = 1.4e9; }));
    // Scaling one coordinate changes the distance from the earth's centre while each coordinate on
    // its own still looks ordinary.
    EXPECT_FALSE(glo([](GloEphemeris& e) { e.x *= 1.1; }));
    EXPECT_FALSE(glo([](GloEphemeris& e) { e.ax = 3e-5; }));

    const auto geo = [](void (*change)(GeoEphemeris&)) {
        EphemerisRecord r = GeoRecord(70, 1590, 2, 100);
        change(r.geo);
        return IsValidGeoEphemeris(r.geo);
    };
    EXPECT_TRUE(geo([](GeoEphemeris&) {}));
    // 86384 is the last multiple of 16 in a day, but it acts purely as an upper bound: the
    // unchanged record has t0 = 100, which is no multiple of 16, and passes.
    EXPECT_TRUE(geo([](GeoEphemeris& e) { e.t0 = 86384; }));
    EXPECT_FALSE(geo([](GeoEphemeris& e) { e.t0 = 86385; }));
    EXPECT_FALSE(geo([](GeoEphemeris& e) { e.t0 = -1; }));
    // This limit is inclusive, unlike those of sqrtA: 524.288 passes and 524.2881 does not.
    EXPECT_TRUE(geo([](GeoEphemeris& e) { e.vz = 524.288; }));
    EXPECT_FALSE(geo([](GeoEphemeris& e) { e.vz = 524.2881; }));
    EXPECT_FALSE(geo([](GeoEphemeris& e) { e.z = 6710886.5; }));
    EXPECT_FALSE(geo([](GeoEphemeris& e) { e.agf1 = 2e-10f; }));
}

TEST(EphemerisRecords, BodiesAreLittleEndianAtTheirOffsets)
{
    EphemerisRecord r = GpsRecord(2, 1590, 345600, 0x5A);
    r.gps.reserved = 0x1234;
    uint8_t body[kEphemerisBodySize];
    EncodeEphemerisBody(r, body);
    // The expected bytes are written out and compared as bytes, so the check depends neither on
    // the machine's byte order nor on le::Get. 1590 is 0x0636 and is stored as 36 06; 345600 is
    // 0x00054600 and is stored as 00 46 05 00.
    const uint8_t week[] = {0x36, 0x06};          // 1590
    const uint8_t toe[] = {0x00, 0x46, 0x05, 0x00};   // 345600
    EXPECT_EQ(std::memcmp(body + 0, week, 2), 0);
    EXPECT_EQ(std::memcmp(body + 62, toe, 4), 0);
    EXPECT_EQ(body[30], 0x5A);
    // The eight bytes from offset 54 end where toe begins at 62. Fields follow one another without
    // alignment gaps, so they are read through le::Get and not through a cast pointer.
    EXPECT_EQ(le::Get<double>(body + 54), +r.gps.sqrtA);
    EXPECT_EQ(body[126], 0x34);
    EXPECT_EQ(body[127], 0x12);

    uint8_t whole[kEphemerisRecordSize];
    EncodeEphemerisRecord(r, whole);
    // A whole record starts with the satellite number. A body has none, which is why
    // DecodeEphemerisBody takes the number as an argument and chooses the layout by it.
    EXPECT_EQ(le::Get<int32_t>(whole), 2);
    EphemerisRecord back{};
    ASSERT_TRUE(DecodeEphemerisRecord(whole, &back));
    // The comparison covers every byte of the struct, including any padding and unused space, so
    // the target starts out zeroed.
    EXPECT_EQ(std::memcmp(&back, &r, sizeof r), 0);

    EphemerisRecord g = GloRecord(40, 1525, 3, 900);
    g.glo.reserved[2] = 2;
    EncodeEphemerisBody(g, body);
    EXPECT_EQ(le::Get<double>(body + 14), +g.glo.tb);
    // The field is a single signed byte, so it is read as int8_t; a negative value would otherwise
    // show up as 128 or more.
    EXPECT_EQ(static_cast<int8_t>(body[118]), 1);
    EXPECT_EQ(body[124], 2);
    ASSERT_TRUE(DecodeEphemerisBody(40, body, &back));
    // The target still held the GPS record before this decode. Equality over all bytes therefore
    // also shows that nothing of it remains.
    EXPECT_EQ(std::memcmp(&back, &g, sizeof g), 0);

    EphemerisRecord s = GeoRecord(70, 1590, 2, 100, 9, 0xC3);
    EncodeEphemerisBody(s, body);
    EXPECT_EQ(body[6], 0xC3);
    EXPECT_EQ(body[7], 9);
    EXPECT_EQ(le::Get<int32_t>(body + 8), 100);
    EXPECT_EQ(le::Get<float>(body + 84), +s.geo.agf0);
    ASSERT_TRUE(DecodeEphemerisBody(70, body, &back));
    EXPECT_EQ(std::memcmp(&back, &s, sizeof s), 0);

    EXPECT_FALSE(DecodeEphemerisBody(97, body, &back));
    // The target held a good geostationary record until the refused decode. Its time is no longer
    // valid, so a failed call does not leave the previous record behind as if it were the result.
    EXPECT_FALSE(TransmissionTime(back).IsValid());
}

}  // namespace foundation_orbit_tests
