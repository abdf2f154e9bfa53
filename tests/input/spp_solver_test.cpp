/*
 * Checks SppSolver against answers worked out independently of it. LoadEphemerides and
 * KeplerPosition give satellite positions, MakeEpoch turns them into exact pseudoranges and range
 * rates for a chosen receiver, and Fill writes those into the solver's table before Solve runs.
 * Tests then disturb the ranges, the table or the stored solution and compare the result with the
 * chosen truth, with ReferenceLs or with figures built from Invert4. The solver keeps its stored
 * solution from one Fill to the next, so tests of a cold start use a new solver or clear that
 * solution first.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "foundation/text.h"
#include "foundation/geodesy.h"
#include "input/spp_solver.h"
#include "input/wgs84_reference.h"

namespace input_spp_solver_tests {

// Truth for these tests is a receiver position chosen here and GPS satellite
// positions from the broadcast orbits of 2010-07-01; pseudoranges are
// synthesised with an exact Earth-rotation model written in this file.

namespace {

constexpr double kC = 299792458.0;
constexpr double kOmegaE = 7.2921151467e-5;
// The value that the GPS broadcast orbit model is defined with; another gravitational constant
// would change the mean motion and so shift the satellites along their orbits.
constexpr double kMu = 3.986005e14;
constexpr double kPi = 3.14159265358979323846;

struct V3 {
    double x = 0, y = 0, z = 0;
};
V3 operator-(V3 a, V3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
V3 operator+(V3 a, V3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
V3 operator*(double k, V3 a) { return {k * a.x, k * a.y, k * a.z}; }
double Dot(V3 a, V3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
double Norm(V3 a) { return std::sqrt(Dot(a, a)); }

const V3 kTruth = {-3978241.958, 3382840.234, 3649900.853};
constexpr double kClockSeconds = 1e-3;
// 345600 is four days of 86400 s, the start of Thursday, so the epoch lies 30 s after the
// reference time of the ephemerides that are loaded.
constexpr double kEpoch = 345600.0 + 30.0; // GPS seconds of week 1590

struct Ephemeris {
    int prn;
    double toe, m0, dn, e, sqrtA, omega0, i0, w, omegaDot, idot, cuc, cus, crc, crs, cic, cis, health;
};

// GPS records of the 00:00 issue (toe 345600) from the RINEX 2 broadcast file.
std::map<int, Ephemeris> LoadEphemerides()
{
    // Stays empty if the file cannot be opened, because the getline loops then end at once; the
    // fixture's satellite count catches that.
    std::map<int, Ephemeris> out;
    std::ifstream in(std::string(NEP_TEST_DATA_DIR) + "/brdc1820.10n");
    std::string line;
    while (std::getline(in, line))
        if (line.find("END OF HEADER") != std::string::npos)
            break;
    std::string rec[8];
    while (std::getline(in, rec[0])) {
        // A record is eight lines. A file that ends inside one drops that record and returns those
        // already read.
        for (int k = 1; k < 8; ++k)
            if (!std::getline(in, rec[k]))
                return out;
        // Fields are 19 characters wide after a 3-character margin, so f(1, 1) reads from column
        // 22 of the record's second line, counting from 0.
        auto f = [&](int row, int col) { return text::ReadDouble(rec[row], 3 + 19 * col, 19); };
        Ephemeris eph{};
        eph.prn = static_cast<int>(text::ReadInt(rec[0], 0, 2));
        eph.crs = f(1, 1), eph.dn = f(1, 2), eph.m0 = f(1, 3);
        eph.cuc = f(2, 0), eph.e = f(2, 1), eph.cus = f(2, 2), eph.sqrtA = f(2, 3);
        eph.toe = f(3, 0), eph.cic = f(3, 1), eph.omega0 = f(3, 2), eph.cis = f(3, 3);
        eph.i0 = f(4, 0), eph.crc = f(4, 1), eph.w = f(4, 2), eph.omegaDot = f(4, 3);
        eph.idot = f(5, 0);
        eph.health = f(6, 1);
        // Keeps the first healthy record of each PRN for this one reference time. Exact comparison
        // works because 345600 is a whole number that a double holds exactly.
        if (eph.toe == 345600.0 && eph.health == 0.0 && out.find(eph.prn) == out.end())
            out[eph.prn] = eph;
    }
    return out;
}

// Earth-fixed position at GPS time t (seconds of week), textbook Kepler orbit.
V3 KeplerPosition(const Ephemeris& eph, double t)
{
    const double a = eph.sqrtA * eph.sqrtA;
    const double n = std::sqrt(kMu / (a * a * a)) + eph.dn;
    // Not wrapped at the end of the week, so t must belong to the same GPS week as toe.
    const double tk = t - eph.toe;
    const double m = eph.m0 + n * tk;
    double ecc = m;
    // Fixed-point iteration of Kepler's equation. Each round shrinks the error by about the
    // eccentricity, so at e = 0.02 thirty rounds go far beyond double precision.
    for (int i = 0; i < 30; ++i)
        ecc = m + eph.e * std::sin(ecc);
    // atan2 keeps the quadrant of the true anomaly, which an arccosine alone would lose for half
    // of the orbit.
    const double nu = std::atan2(std::sqrt(1 - eph.e * eph.e) * std::sin(ecc), std::cos(ecc) - eph.e);
    const double phi = nu + eph.w;
    const double u = phi + eph.cus * std::sin(2 * phi) + eph.cuc * std::cos(2 * phi);
    const double r = a * (1 - eph.e * std::cos(ecc)) + eph.crs * std::sin(2 * phi) + eph.crc * std::cos(2 * phi);
    const double inc = eph.i0 + eph.idot * tk + eph.cis * std::sin(2 * phi) + eph.cic * std::cos(2 * phi);
    // Taking the Earth's rotation off the node's own drift makes the result Earth-fixed at time t
    // itself. The turn during signal travel is not included here; ExactRange applies it.
    const double om = eph.omega0 + (eph.omegaDot - kOmegaE) * tk - kOmegaE * eph.toe;
    const double xp = r * std::cos(u), yp = r * std::sin(u);
    return {xp * std::cos(om) - yp * std::cos(inc) * std::sin(om), xp * std::sin(om) + yp * std::cos(inc) * std::cos(om),
            yp * std::sin(inc)};
}

// Exact range: the satellite position (Earth-fixed at transmission) rotated
// into the frame of reception.
double ExactRange(V3 sat, V3 rx)
{
    // The rotation angle depends on the travel time and so on the range being sought, hence the
    // iteration from the unrotated distance. At 21,000 km the signal travels about 0.07 s and the
    // Earth turns about 5.1e-6 rad, which moves a satellite 20,000 km from the axis by about 100
    // m.
    double rho = Norm(sat - rx);
    for (int i = 0; i < 4; ++i) {
        const double th = kOmegaE * rho / kC;
        const V3 rot = {std::cos(th) * sat.x + std::sin(th) * sat.y, -std::sin(th) * sat.x + std::cos(th) * sat.y, sat.z};
        rho = Norm(rot - rx);
    }
    return rho;
}

// Measures from the plane at right angles to the geocentric radius, not to the ellipsoid normal.
// The solver's elevations are compared with this to 1e-4 degrees, so the two definitions must stay
// the same.
double GeocentricElevationDeg(V3 rx, V3 sat)
{
    const V3 d = sat - rx;
    return std::asin(Dot(d, rx) / (Norm(d) * Norm(rx))) * 180.0 / kPi;
}

struct Obs {
    int sat;          // number in the solver's table
    V3 pos;           // at transmission
    V3 vel;
    double range;     // synthesised pseudorange, m
    double rate;      // synthesised range rate, m/s
};

// One epoch seen from rx with a receiver clock offset (s), satellites above
// 10 degrees, optional receiver velocity and clock drift.
std::vector<Obs> MakeEpoch(V3 rx, double clockSeconds, V3 rxVel = {}, double drift = 0.0, double minElev = 10.0)
{
    // Read once and shared by later calls. Map order makes the satellites come out by ascending
    // PRN, so an index means the same satellite in two epochs made with the same receiver position
    // and mask.
    static const std::map<int, Ephemeris> ephs = LoadEphemerides();
    std::vector<Obs> out;
    for (const auto& [prn, eph] : ephs) {
        double tau = 0.07;
        V3 sat;
        // Transmission time and range depend on each other, so they are refined in turn from a
        // typical 0.07 s. An error in tau shifts the satellite by a few kilometres per second
        // times that error, which changes the next tau very little.
        for (int i = 0; i < 4; ++i) {
            sat = KeplerPosition(eph, kEpoch - tau);
            tau = ExactRange(sat, rx) / kC;
        }
        if (GeocentricElevationDeg(rx, sat) < minElev)
            continue;
        // Central difference over 0.1 s, centred on the transmission time; the factor 10 is 1 /
        // 0.1 s.
        const V3 vel = 10.0 * (KeplerPosition(eph, kEpoch - tau + 0.05) - KeplerPosition(eph, kEpoch - tau - 0.05));
        const V3 u = (1.0 / Norm(rx - sat)) * (rx - sat);
        // u points from satellite to receiver, so a growing distance gives a positive rate. The
        // clock offset comes in seconds and is scaled to metres (1 ms is 299,792.458 m), while the
        // drift is already in m/s.
        Obs o{prn, sat, vel, ExactRange(sat, rx) + kC * clockSeconds, Dot(u, rxVel - vel) + drift};
        out.push_back(o);
    }
    return out;
}

// Fills the solver as the callers do: Reset, empty list, one entry per
// satellite, first frequency only.
void Fill(SppSolver& s, const std::vector<Obs>& obs, const std::vector<int>& glonass = {})
{
    s.Reset();
    // Reset leaves the table alone, so without this the new satellites would be appended to the
    // previous epoch's id list.
    s.input.count = 0;
    s.nFreq = 1;
    for (const Obs& o : obs) {
        SppSatRecord& sat = s.input.sat[o.sat];
        // Clearing the record also drops the elevation that an earlier Solve wrote into it, so the
        // satellite goes in with its elevation unknown.
        sat = SppSatRecord{};
        bool glo = false;
        for (int g : glonass)
            glo = glo || g == o.sat;
        sat.system = glo ? 1 : 0;
        sat.number = o.sat;
        sat.status = kSppNotUsable;
        sat.x = o.pos.x, sat.y = o.pos.y, sat.z = o.pos.z;
        sat.vx = o.vel.x, sat.vy = o.vel.y, sat.vz = o.vel.z;
        SppObsRecord* rec = s.input.Obs(o.sat);
        *rec = SppObsRecord{};
        rec->pseudorange = o.range;
        rec->rangeRate = o.rate;
        // A fatal assertion leaves only this function; the calling test goes on with a partly
        // filled table.
        ASSERT_TRUE(s.input.AddId(o.sat));
    }
}

// Independent least squares in ECEF with the exact range model: position and
// clock (m), optionally a second clock for the satellites listed.
struct LsResult {
    V3 pos;
    // clock2 is the second group's offset from clock, not a clock of its own: a listed satellite's
    // range contains both.
    double clock = 0, clock2 = 0;
};
// Gauss-Newton on the normal equations, starting from a point on the equator. Scaling all weights
// by one factor changes nothing, because it cancels in the solution. The caller must supply one
// weight per observation, in the same order.
LsResult ReferenceLs(const std::vector<Obs>& obs, const std::vector<double>& w, const std::vector<int>& second = {})
{
    const int p = second.empty() ? 4 : 5;
    LsResult r;
    r.pos = {6378137.0, 0, 0};
    for (int it = 0; it < 20; ++it) {
        double n[5][6] = {};
        for (size_t i = 0; i < obs.size(); ++i) {
            bool isSecond = false;
            for (int g : second)
                isSecond = isSecond || g == obs[i].sat;
            const double rho = ExactRange(obs[i].pos, r.pos);
            const V3 u = (1.0 / Norm(r.pos - obs[i].pos)) * (r.pos - obs[i].pos);
            // Five design columns followed by the misfit. With p = 4 the fifth column is never
            // summed, so the same arrays serve both the one-clock and the two-clock case.
            const double row[6] = {u.x, u.y, u.z, 1.0, isSecond ? 1.0 : 0.0,
                                   obs[i].range - rho - r.clock - (isSecond ? r.clock2 : 0.0)};
            for (int a = 0; a < p; ++a) {
                for (int b = 0; b < p; ++b)
                    n[a][b] += w[i] * row[a] * row[b];
                n[a][5] += w[i] * row[a] * row[5];
            }
        }
        // Works without row exchanges because the normal matrix is symmetric and positive definite
        // whenever the geometry determines the unknowns. A singular geometry would divide by zero
        // here, so this is for solvable epochs.
        for (int c = 0; c < p; ++c) { // Gauss-Jordan
            const double piv = n[c][c];
            for (int k = 0; k < 6; ++k)
                n[c][k] /= piv;
            for (int rr = 0; rr < p; ++rr)
                if (rr != c) {
                    const double f = n[rr][c];
                    for (int k = 0; k < 6; ++k)
                        n[rr][k] -= f * n[c][k];
                }
        }
        r.pos = r.pos + V3{n[0][5], n[1][5], n[2][5]};
        r.clock += n[3][5];
        if (p == 5)
            r.clock2 += n[4][5];
    }
    return r;
}

double Dist(const SppPosition& p, V3 v) { return Norm(V3{p.X, p.Y, p.Z} - v); }

// Inverse of a 4x4 matrix by Gauss-Jordan (the DOP hand computation).
void Invert4(double m[4][4], double inv[4][4])
{
    double a[4][8];
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 8; ++j)
            a[i][j] = j < 4 ? m[i][j] : (j - 4 == i ? 1.0 : 0.0);
    for (int c = 0; c < 4; ++c) {
        // Takes the largest remaining entry of the column as pivot, which keeps rounding errors
        // small. The input matrix stays unchanged because the work is done in a copy with the
        // identity on its right; a singular input is not detected.
        int best = c;
        for (int r = c + 1; r < 4; ++r)
            if (std::fabs(a[r][c]) > std::fabs(a[best][c]))
                best = r;
        for (int j = 0; j < 8; ++j)
            std::swap(a[c][j], a[best][j]);
        const double piv = a[c][c];
        for (int j = 0; j < 8; ++j)
            a[c][j] /= piv;
        for (int r = 0; r < 4; ++r)
            if (r != c) {
                const double f = a[r][c];
                for (int j = 0; j < 8; ++j)
                    a[r][j] -= f * a[c][j];
            }
    }
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            inv[i][j] = a[i][j + 4];
}

class SppSolverTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        epoch = MakeEpoch(kTruth, kClockSeconds);
        // Eight satellites leave at least four redundant ranges for four unknowns. The tests also
        // index as far as epoch[2] and copy the first three entries without checking.
        ASSERT_GE(epoch.size(), 8u) << "too few satellites in view";
    }
    std::vector<Obs> epoch;
    SppSolver solver;
};

} // namespace

TEST(SppTestData, KeplerRoutineMatchesPreciseOrbit)
{
    // Guards the test's own orbit routine: PRN 03 against the final orbit of
    // 2010-07-01 00:00 (igs15904.sp3: 23137.793666 7181.148924 10900.702541 km).
    const std::map<int, Ephemeris> ephs = LoadEphemerides();
    ASSERT_TRUE(ephs.count(3));
    // At the reference time tk is 0, so the terms in dn, idot and omegaDot drop out; this checks
    // the remaining elements and the harmonic corrections.
    const V3 k = KeplerPosition(ephs.at(3), 345600.0);
    EXPECT_LT(Norm(k - V3{23137793.666, 7181148.924, 10900702.541}), 5.0);
}

TEST_F(SppSolverTest, ExactRangesGivePositionAndClock)
{
    Fill(solver, epoch);
    // Solve returns 0 for failed epochs too, as the unsolvable cases below show, so success has to
    // be read from ok.
    EXPECT_EQ(solver.Solve(false), 0);
    ASSERT_EQ(solver.ok, 1) << std::hex << solver.flags;
    EXPECT_EQ(solver.flags, 0u);
    EXPECT_LT(Dist(solver.pos, kTruth), 1e-3);
    // The bias is held in metres, so the tolerance of one nanosecond is about 0.3 m.
    EXPECT_NEAR(solver.pos.clockBias, kC * kClockSeconds, kC * 1e-9);

    double lat, lon, h;
    wgs84ref::ToGeodetic(kTruth.x, kTruth.y, kTruth.z, &lat, &lon, &h);
    // 2e-10 rad is about 1.3 mm on the ground, in step with the 1 mm allowed for the height.
    EXPECT_NEAR(solver.pos.lat, lat, 2e-10);
    EXPECT_NEAR(solver.pos.lon, lon, 2e-10);
    EXPECT_NEAR(solver.pos.h, h, 1e-3);

    EXPECT_EQ(solver.screenStatus, kSppScreenClean);
    EXPECT_EQ(solver.usedCount, static_cast<int>(epoch.size()));
    EXPECT_EQ(solver.nUnknowns, 4);
    EXPECT_EQ(solver.redundancy, static_cast<int>(epoch.size()) - 4);
    EXPECT_EQ(solver.stored.marker, kSppSolvedPosition);
    EXPECT_EQ(solver.stored.count, 1);
    EXPECT_LT(solver.residualNorm, 0.01);
    EXPECT_GT(solver.QualityFigure(), 0.5);
    EXPECT_LT(solver.QualityFigure(), 10.0);
    // Unknown elevations are filled from the solution.
    for (const Obs& o : epoch) {
        EXPECT_NEAR(solver.input.sat[o.sat].elevation, GeocentricElevationDeg(kTruth, o.pos), 1e-4) << o.sat;
        EXPECT_EQ(solver.input.sat[o.sat].status, 0u);
    }
    // Range rates of a receiver at rest.
    ASSERT_TRUE(SppSolveVelocity(&solver));
    EXPECT_LT(solver.pos.speed, 5e-3);
    EXPECT_LT(std::fabs(solver.pos.clockDrift), 5e-3);
    // A second epoch starts from the stored solution.
    Fill(solver, epoch);
    solver.Solve(false);
    ASSERT_EQ(solver.ok, 1);
    EXPECT_EQ(solver.stored.count, 2);
    EXPECT_LT(Dist(solver.pos, kTruth), 1e-3);
}

TEST_F(SppSolverTest, GaussianNoiseStaysWithinItsStatistics)
{
    std::mt19937_64 gen(42);
    auto gauss = [&gen]() { // Box-Muller on the engine's raw output
        // The shift keeps 53 random bits, which a double holds exactly. Adding 1 keeps u1 above
        // zero, so the logarithm stays finite; u2 may be zero, which the cosine accepts.
        const double u1 = (static_cast<double>(gen() >> 11) + 1.0) / 9007199254740993.0;
        const double u2 = static_cast<double>(gen() >> 11) / 9007199254740992.0;
        return std::sqrt(-2.0 * std::log(u1)) * std::cos(2.0 * kPi * u2);
    };
    for (int trial = 0; trial < 20; ++trial) {
        std::vector<Obs> noisy = epoch;
        for (Obs& o : noisy)
            o.range += 5.0 * gauss();
        // A new solver for each trial, so that no stored solution from the previous noise affects
        // the start.
        SppSolver s;
        Fill(s, noisy);
        s.Solve(false);
        ASSERT_EQ(s.ok, 1) << trial;
        EXPECT_EQ(s.screenStatus, kSppScreenClean) << trial;
        // The least-squares estimate itself, from an independent solver ...
        const LsResult ref = ReferenceLs(noisy, std::vector<double>(noisy.size(), 1.0));
        EXPECT_LT(Dist(s.pos, ref.pos), 0.01) << trial;
        EXPECT_NEAR(s.pos.clockBias, ref.clock, 0.01) << trial;
        // ... and within a few metres of the truth (4 sigma of 5 m x PDOP).
        EXPECT_LT(Dist(s.pos, kTruth), 4.0 * 5.0 * s.pdop) << trial;
        // This fixed limit is the tighter one once PDOP exceeds 1.5, since 4 x 5 x 1.5 = 30; it
        // stops a poor geometry from excusing a large error.
        EXPECT_LT(Dist(s.pos, kTruth), 30.0) << trial;
    }
}

TEST_F(SppSolverTest, ElevationWeightsAndExtraVariance)
{
    // Known elevations weigh low satellites down; an extra variance adds in
    // quadrature.  The estimate equals an independent weighted solution.
    Fill(solver, epoch);
    std::vector<double> w;
    for (const Obs& o : epoch) {
        const double el = GeocentricElevationDeg(kTruth, o.pos);
        solver.input.sat[o.sat].elevation = static_cast<float>(el);
        double sigma = 32.0;
        // The two branches meet at 45 degrees, where sin x sqrt(2) is 1. At 30 degrees sigma is
        // about 45.25, the variance 2048 and the weight 1024 / 2048 = 0.5. The cast to float
        // repeats the rounding of the table's elevation field, without which the weights would
        // miss the 1e-9 relative tolerance.
        if (el <= 45.0)
            sigma = 32.0 / (std::sin(static_cast<float>(el) * kPi / 180.0) * std::sqrt(2.0));
        double var = sigma * sigma;
        if (o.sat == epoch[0].sat) {
            solver.input.Obs(o.sat)->SetExtraVariance(400.0);
            // Variances add, not sigmas: above 45 degrees this gives 1024 + 400 = 1424 and a
            // weight of about 0.719.
            var += 400.0;
        }
        w.push_back(1024.0 / var);
    }
    std::vector<Obs> noisy = epoch;
    std::mt19937 gen(7);
    std::uniform_real_distribution<double> ud(-8.0, 8.0);
    for (size_t i = 0; i < noisy.size(); ++i) {
        // Exact ranges would give the same position with any positive weights, so the comparison
        // needs noise to show that the weights are applied.
        noisy[i].range += ud(gen);
        // Changes just the range in place. Another Fill would clear the elevation and the extra
        // variance set above.
        solver.input.Obs(noisy[i].sat)->pseudorange = noisy[i].range;
    }
    solver.Solve(false);
    ASSERT_EQ(solver.ok, 1);
    for (size_t i = 0; i < epoch.size(); ++i)
        EXPECT_NEAR(solver.weight[epoch[i].sat], w[i], 1e-9 * w[i]) << epoch[i].sat;
    EXPECT_DOUBLE_EQ(solver.input.Obs(epoch[0].sat)->extraSigma, 20.0);
    const LsResult ref = ReferenceLs(noisy, w);
    EXPECT_LT(Dist(solver.pos, ref.pos), 0.01);
}

TEST_F(SppSolverTest, BlunderIsExcludedAndReported)
{
    // A 500 m blunder on each satellite in turn; the highest one also has its
    // range rate off, and the velocity comes from the others.
    size_t highest = 0;
    for (size_t i = 0; i < epoch.size(); ++i)
        if (GeocentricElevationDeg(kTruth, epoch[i].pos) > GeocentricElevationDeg(kTruth, epoch[highest].pos))
            highest = i;
    const V3 rxVel = {12.0, -3.5, 0.8};
    std::vector<size_t> order;
    for (size_t i = 0; i < epoch.size(); ++i)
        if (i != highest)
            order.push_back(i);
    // The highest satellite goes last because the velocity checks after the loop use the state
    // that the final pass leaves in the solver.
    order.push_back(highest);
    std::vector<Obs> obs;
    for (size_t bad : order) {
        // Built afresh in each pass, so a single satellite is wrong at a time. Position and mask
        // match the fixture's epoch, so the indices in order still fit.
        obs = MakeEpoch(kTruth, kClockSeconds, rxVel, 45.0);
        obs[bad].range += 500.0;
        obs[bad].rate += 30.0;
        SppSolver& s = solver;
        // Fill does not clear the stored solution; doing so here makes each pass start without the
        // previous one's position.
        s.stored = SppStoredSolution{};
        Fill(s, obs);
        s.Solve(false);
        const int sat = obs[bad].sat;
        ASSERT_EQ(s.ok, 1) << sat << std::hex << " flags " << s.flags;
        EXPECT_EQ(s.screenStatus, kSppScreenExcluded) << sat;
        EXPECT_EQ(s.rejectMask.count(), 1u) << sat;
        int rejected[8];
        ASSERT_EQ(s.RejectedSatellites(rejected, 8), 1) << sat;
        EXPECT_EQ(rejected[0], sat);
        EXPECT_EQ(s.input.sat[sat].status & kSppRejectedFirst, kSppRejectedFirst) << sat;
        // The rank-one exclusion is linear about the contaminated solution:
        // millimetres to a centimetre remain.
        EXPECT_LT(Dist(s.pos, kTruth), 0.02) << sat;
        EXPECT_NEAR(s.pos.clockBias, kC * kClockSeconds, 0.02) << sat;
        // The remaining observations are the used ones, with small residuals.
        EXPECT_EQ(s.usedCount, static_cast<int>(obs.size()) - 1) << sat;
        // The excluded range lowers both figures: eight satellites would leave seven used and a
        // redundancy of three.
        EXPECT_EQ(s.redundancy, s.usedCount - 4) << sat;
        EXPECT_LT(s.residualNorm, 0.1) << sat;
        for (int i = 0; i < s.usedCount; ++i)
            EXPECT_NE(s.usedIds[i], sat);
    }
    ASSERT_TRUE(solver.input.sat[obs[highest].sat].status & kSppRejectedBits);

    // Velocity from the remaining range rates.
    ASSERT_TRUE(SppSolveVelocity(&solver));
    // The excluded satellite's rate is 30 m/s off, so agreement within 5 mm/s shows that the
    // velocity solution leaves it out.
    EXPECT_NEAR(solver.pos.vX, rxVel.x, 5e-3);
    EXPECT_NEAR(solver.pos.vY, rxVel.y, 5e-3);
    EXPECT_NEAR(solver.pos.vZ, rxVel.z, 5e-3);
    EXPECT_NEAR(solver.pos.clockDrift, 45.0, 5e-3);
    EXPECT_NEAR(solver.pos.speed, Norm(rxVel), 5e-3);
    // vN/vE/vU against the local frame of the true position.
    double lat, lon, h;
    wgs84ref::ToGeodetic(kTruth.x, kTruth.y, kTruth.z, &lat, &lon, &h);
    const V3 north = {-std::sin(lat) * std::cos(lon), -std::sin(lat) * std::sin(lon), std::cos(lat)};
    const V3 east = {-std::sin(lon), std::cos(lon), 0.0};
    const V3 up = {std::cos(lat) * std::cos(lon), std::cos(lat) * std::sin(lon), std::sin(lat)};
    EXPECT_NEAR(solver.pos.vN, Dot(rxVel, north), 5e-3);
    EXPECT_NEAR(solver.pos.vE, Dot(rxVel, east), 5e-3);
    EXPECT_NEAR(solver.pos.vU, Dot(rxVel, up), 5e-3);
}

TEST_F(SppSolverTest, PrecisionFiguresMatchHandComputation)
{
    Fill(solver, epoch);
    solver.Solve(false);
    ASSERT_EQ(solver.ok, 1);

    // (H'H)^-1 in ECEF with rows (unit vector satellite->receiver, 1).
    double m[4][4] = {};
    for (const Obs& o : epoch) {
        // Rows are taken at the true position. The solver's own position differs by less than a
        // millimetre with exact ranges, so the DOP values agree well within 1e-6.
        const V3 u = (1.0 / Norm(kTruth - o.pos)) * (kTruth - o.pos);
        const double row[4] = {u.x, u.y, u.z, 1.0};
        for (int a = 0; a < 4; ++a)
            for (int b = 0; b < 4; ++b)
                m[a][b] += row[a] * row[b];
    }
    double q[4][4];
    Invert4(m, q);
    double lat, lon, h;
    wgs84ref::ToGeodetic(kTruth.x, kTruth.y, kTruth.z, &lat, &lon, &h);
    const double axes[3][3] = {{-std::sin(lat) * std::cos(lon), -std::sin(lat) * std::sin(lon), std::cos(lat)},
                               {-std::sin(lon), std::cos(lon), 0.0},
                               {std::cos(lat) * std::cos(lon), std::cos(lat) * std::sin(lon), std::sin(lat)}};
    double local[3];
    for (int k = 0; k < 3; ++k) {
        local[k] = 0.0;
        // Projects the position block of the cofactor matrix onto one local axis, a'Qa, which
        // yields the north, east and up variances without building the whole rotated matrix.
        for (int a = 0; a < 3; ++a)
            for (int b = 0; b < 3; ++b)
                local[k] += axes[k][a] * q[a][b] * axes[k][b];
    }
    const double pdop = std::sqrt(q[0][0] + q[1][1] + q[2][2]);
    EXPECT_NEAR(solver.ndop, std::sqrt(local[0]), 1e-6);
    EXPECT_NEAR(solver.edop, std::sqrt(local[1]), 1e-6);
    EXPECT_NEAR(solver.vdop, std::sqrt(local[2]), 1e-6);
    EXPECT_NEAR(solver.hdop, std::sqrt(local[0] + local[1]), 1e-6);
    EXPECT_NEAR(solver.pdop, pdop, 1e-6);
    EXPECT_NEAR(solver.tdop, std::sqrt(q[3][3]), 1e-6);
    EXPECT_NEAR(solver.gdop, std::sqrt(q[0][0] + q[1][1] + q[2][2] + q[3][3]), 1e-6);
    EXPECT_EQ(solver.glonassTdop, 0.0);
    EXPECT_DOUBLE_EQ(solver.QualityFigure(), solver.pdop);

    // Unit weights (unknown elevations): the covariance is (A'A)^-1 scaled by
    // the blend of a-posteriori and a-priori variance, here 1024 / 2^m (the
    // sub-millimetre residuals add a few parts in a million).
    const int m4 = static_cast<int>(epoch.size()) - 4;
    // With eight satellites m4 is 4 and v is 1024 / 16 = 64, so each sigma would be 8 times its
    // DOP.
    const double v = 1024.0 / std::ldexp(1.0, m4);
    EXPECT_NEAR(solver.sigmaN, std::sqrt(v * local[0]), 1e-4);
    EXPECT_NEAR(solver.sigmaE, std::sqrt(v * local[1]), 1e-4);
    EXPECT_NEAR(solver.sigmaU, std::sqrt(v * local[2]), 1e-4);
    EXPECT_NEAR(solver.sigmaH, std::sqrt(v * (local[0] + local[1])), 1e-4);
    // With one clock the fifth unknown is absent, and its row and column must read as zero rather
    // than hold leftovers.
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(solver.cov[4][i], 0.0);
        EXPECT_EQ(solver.cov[i][4], 0.0);
    }
}

TEST_F(SppSolverTest, SecondClockForGlonass)
{
    // Three satellites numbered as GLONASS, with their own clock 150 m apart.
    std::vector<Obs> obs = epoch;
    std::vector<int> glo;
    for (size_t i = 0; i < 3; ++i) {
        // GPS satellites are moved to numbers from 33 up, which GPS PRNs do not reach, so no table
        // entry is used twice. Passing glo to Fill is what marks them as the second system.
        obs[i].sat = 33 + static_cast<int>(i);
        obs[i].range += 150.0;
        glo.push_back(obs[i].sat);
    }
    Fill(solver, obs, glo);
    solver.Solve(false);
    ASSERT_EQ(solver.ok, 1) << std::hex << solver.flags;
    EXPECT_EQ(solver.nUnknowns, 5);
    EXPECT_EQ(solver.systemsUsed, 2);
    EXPECT_LT(Dist(solver.pos, kTruth), 1e-3);
    // The offset is relative to the common clock, so it comes back as 150 m and not as 150 m plus
    // the receiver's clock bias.
    EXPECT_NEAR(solver.pos.glonassOffset, 150.0, 1e-3);
    EXPECT_NEAR(solver.pos.clockBias, kC * kClockSeconds, 1e-3);
    EXPECT_GT(solver.glonassTdop, 0.0);
}

TEST_F(SppSolverTest, SingleGlonassSatellite)
{
    std::vector<Obs> obs = epoch;
    obs[0].sat = 40;
    // Not precise: dropped, one clock for the rest.
    Fill(solver, obs, {40});
    // An 80 m error that would pull the position if this satellite were used; agreement within 1
    // mm then shows that it was dropped.
    obs[0].range += 80.0;
    solver.input.Obs(40)->pseudorange = obs[0].range;
    solver.Solve(false);
    ASSERT_EQ(solver.ok, 1);
    EXPECT_EQ(solver.nUnknowns, 4);
    EXPECT_EQ(solver.usedCount, static_cast<int>(obs.size()) - 1);
    for (int i = 0; i < solver.usedCount; ++i)
        EXPECT_NE(solver.usedIds[i], 40);
    EXPECT_LT(Dist(solver.pos, kTruth), 1e-3);

    // Precise: kept, with the common clock.
    SppSolver precise;
    // In precise mode the satellite shares the common clock, so its range must fit that clock
    // again.
    obs[0].range -= 80.0;
    Fill(precise, obs, {40});
    precise.Solve(true);
    ASSERT_EQ(precise.ok, 1) << std::hex << precise.flags;
    EXPECT_EQ(precise.nUnknowns, 4);
    EXPECT_EQ(precise.usedCount, static_cast<int>(obs.size()));
    EXPECT_LT(Dist(precise.pos, kTruth), 1e-3);
}

TEST_F(SppSolverTest, DualFrequencyCountsEachSatelliteOnce)
{
    Fill(solver, epoch);
    solver.input.count = 0;
    solver.nFreq = 2;
    for (const Obs& o : epoch) {
        solver.input.AddId(o.sat);
        // Ids above 96 are the second frequency of the same satellite: satellite 5 appears as 5
        // and as 101. The satellite record is shared, while the range has its own entry, which
        // Fill did not write.
        solver.input.AddId(o.sat + 96);
        solver.input.Obs(o.sat + 96)->pseudorange = o.range;
    }
    // A blunder on one second-frequency range only.
    const int sat = epoch[1].sat;
    solver.input.Obs(sat + 96)->pseudorange += 500.0;
    solver.Solve(false);
    ASSERT_EQ(solver.ok, 1) << std::hex << solver.flags;
    EXPECT_EQ(solver.systemCount[0], static_cast<int>(epoch.size()));
    EXPECT_EQ(solver.weight[sat + 96], solver.weight[sat]);
    EXPECT_EQ(solver.screenStatus, kSppScreenExcluded);
    // Equality instead of a bit test also requires the other low 16 bits to be clear, so the good
    // first frequency must not be marked along with the second.
    EXPECT_EQ(solver.input.sat[sat].status & 0xFFFFu, kSppRejectedSecond);
    // Counts ranges, not satellites: eight satellites give 16 ranges, of which 15 remain.
    EXPECT_EQ(solver.usedCount, 2 * static_cast<int>(epoch.size()) - 1);
    EXPECT_LT(Dist(solver.pos, kTruth), 0.02);
}

TEST_F(SppSolverTest, MillisecondJumpsAgainstStoredSolution)
{
    Fill(solver, epoch);
    solver.Solve(false);
    ASSERT_EQ(solver.ok, 1);
    const int sat = epoch[2].sat;

    // Off by exactly 2 ms of range: repaired in the table.
    Fill(solver, epoch);
    // 2 x 299,792.458 m. The solution stored by the first Solve survives Fill and provides the
    // reference that exposes the jump.
    solver.input.Obs(sat)->pseudorange += 599584.916;
    solver.Solve(false);
    ASSERT_EQ(solver.ok, 1);
    EXPECT_NEAR(solver.input.Obs(sat)->pseudorange, epoch[2].range, 1e-6);
    EXPECT_EQ(solver.usedCount, static_cast<int>(epoch.size()));
    EXPECT_LT(Dist(solver.pos, kTruth), 1e-3);

    // Off by 3,200,000 m: beyond repair, the satellite is set aside.
    Fill(solver, epoch);
    // About 10.67 ms of range, so not a whole number of milliseconds.
    solver.input.Obs(sat)->pseudorange += 3200000.0;
    solver.Solve(false);
    ASSERT_EQ(solver.ok, 1);
    EXPECT_EQ(solver.input.sat[sat].status & kSppInconsistent, kSppInconsistent);
    EXPECT_EQ(solver.usedCount, static_cast<int>(epoch.size()) - 1);
    EXPECT_LT(Dist(solver.pos, kTruth), 1e-3);
}

TEST_F(SppSolverTest, UnsolvableEpochsGiveNoSolution)
{
    // Cone: six satellites at one elevation and distance around the receiver.
    double lat, lon, h;
    wgs84ref::ToGeodetic(kTruth.x, kTruth.y, kTruth.z, &lat, &lon, &h);
    const V3 up = (1.0 / Norm(kTruth)) * kTruth;
    const V3 east = (1.0 / std::hypot(kTruth.x, kTruth.y)) * V3{-kTruth.y, kTruth.x, 0.0};
    const V3 north = {up.y * east.z - up.z * east.y, up.z * east.x - up.x * east.z, up.x * east.y - up.y * east.x};
    std::vector<Obs> cone;
    for (int k = 0; k < 6; ++k) {
        // With one elevation all round, each line of sight has the same component along up, so the
        // height column is a multiple of the clock column and the two unknowns cannot be
        // separated.
        const double az = k * kPi / 3.0, el = 40.0 * kPi / 180.0;
        const V3 dir = std::cos(el) * std::cos(az) * north + std::cos(el) * std::sin(az) * east + std::sin(el) * up;
        Obs o{};
        o.sat = k + 1;
        o.pos = kTruth + 21000e3 * dir;
        // Uses the first-order Earth-rotation term instead of the iterated ExactRange.
        o.range = Norm(o.pos - kTruth) + (o.pos.x * kTruth.y - kTruth.x * o.pos.y) * kOmegaE / kC + kC * kClockSeconds;
        cone.push_back(o);
    }
    // Far off the Earth: a receiver 100 km and 5000 km up.
    const V3 high = kTruth + 100e3 * up;
    const V3 orbit = kTruth + 5000e3 * up;
    std::vector<Obs> three(epoch.begin(), epoch.begin() + 3);
    std::vector<Obs> withNan = epoch;
    withNan[1].range = NAN;

    struct Case {
        const char* name;
        std::vector<Obs> obs;
        // Zero demands that no failure bit is set at all; otherwise the listed bits must be
        // present and others may accompany them.
        uint32_t flags;     // expected failure bits
        bool startAtTruth;  // stored solution at the truth (no satellite seeding)
    };
    const Case cases[] = {
        {"three satellites", three, 0u, false},
        {"no satellites", {}, 0u, false},
        {"cone geometry", cone, kSppFailIteration, false},
        {"cone geometry from the truth", cone, kSppFailFactorWeighted, true},
        {"100 km up", MakeEpoch(high, kClockSeconds, {}, 0.0, -90.0), kSppFailHeight, false},
        {"5000 km up", MakeEpoch(orbit, kClockSeconds, {}, 0.0, -90.0), kSppFailHeight, false},
        {"NaN range", withNan, kSppFailAngles, false},
    };
    for (const Case& c : cases) {
        SppSolver s;
        if (c.startAtTruth) {
            s.stored.marker = kSppSolvedPosition;
            s.stored.count = 1;
            s.stored.lastPos.X = kTruth.x, s.stored.lastPos.Y = kTruth.y, s.stored.lastPos.Z = kTruth.z;
            s.stored.lastPos.lat = lat, s.stored.lastPos.lon = lon, s.stored.lastPos.h = h;
        }
        // Taken before Solve, so it holds either the truth or the default position of a new
        // solver, and the fallback is checked against both.
        const SppPosition before = s.stored.lastPos;
        Fill(s, c.obs);
        EXPECT_EQ(s.Solve(false), 0);
        EXPECT_EQ(s.ok, 0) << c.name;
        EXPECT_EQ(s.flags & c.flags, c.flags) << c.name << std::hex << " flags " << s.flags;
        if (c.flags == 0) {
            EXPECT_EQ(s.flags, 0u) << c.name;
        }
        // Position falls back to the stored one.
        EXPECT_EQ(s.pos.lat, before.lat) << c.name;
        EXPECT_EQ(s.pos.h, before.h) << c.name;
        // A failed epoch must not advance the count, since a later epoch would take it as a sign
        // of a usable stored position.
        EXPECT_EQ(s.stored.count, c.startAtTruth ? 1 : 0) << c.name;
    }
    // A failed epoch after a good one keeps the good position.
    Fill(solver, epoch);
    solver.Solve(false);
    ASSERT_EQ(solver.ok, 1);
    Fill(solver, three);
    solver.Solve(false);
    EXPECT_EQ(solver.ok, 0);
    EXPECT_LT(Dist(solver.pos, kTruth), 1e-3);
}

TEST_F(SppSolverTest, HostileTableIsBounded)
{
    Fill(solver, epoch);
    // Both the count and the ids are out of range here (valid ids run from 1 to 192), so Solve has
    // to limit its loop and reject ids before indexing with them.
    solver.input.count = 100000;
    for (int& id : solver.input.ids)
        id = -7;
    solver.input.ids[0] = 500;
    solver.Solve(false);
    EXPECT_EQ(solver.ok, 0);
    EXPECT_FALSE(solver.input.AddId(1)); // beyond capacity
    solver.input.count = -3;
    solver.Solve(false);
    EXPECT_EQ(solver.ok, 0);
    solver.input.count = 0;
    EXPECT_FALSE(solver.input.AddId(0));
    EXPECT_FALSE(solver.input.AddId(193));
    EXPECT_TRUE(solver.input.AddId(192));
    EXPECT_EQ(solver.input.Obs(193), nullptr);
    // Both frequencies of a satellite lie side by side: the first at 2 x sat, the second one after
    // it. Id 192 is satellite 96 on the second frequency, hence index 193, and id 5 is at index
    // 10.
    EXPECT_EQ(solver.input.Obs(192), &solver.input.obs[2 * 96 + 1]);
    EXPECT_EQ(solver.input.Obs(5), &solver.input.obs[10]);
}

TEST_F(SppSolverTest, ResetKeepsTableAndStoredSolution)
{
    Fill(solver, epoch);
    solver.Solve(false);
    ASSERT_EQ(solver.ok, 1);
    const double x = solver.pos.X;
    solver.Reset();
    EXPECT_EQ(solver.ok, 0);
    EXPECT_EQ(solver.flags, 0u);
    EXPECT_EQ(solver.usedCount, 0);
    EXPECT_EQ(solver.pdop, 0.0);
    EXPECT_EQ(solver.pos.clockBias, 0.0);
    // The coordinates survive Reset while the clock bias next to them is zeroed, so pos must not
    // be taken as a solution unless ok is set.
    EXPECT_EQ(solver.pos.X, x);
    EXPECT_EQ(solver.input.count, static_cast<int>(epoch.size()));
    EXPECT_EQ(solver.input.sat[epoch[0].sat].x, epoch[0].pos.x);
    EXPECT_EQ(solver.stored.marker, kSppSolvedPosition);
    EXPECT_EQ(solver.stored.count, 1);
    // Refilling only the ranges (positions kept) solves again.
    solver.input.count = 0;
    for (const Obs& o : epoch) {
        // Just the status and the id list are written again; satellite positions and ranges are
        // still those of the first Fill.
        solver.input.sat[o.sat].status = kSppNotUsable;
        solver.input.AddId(o.sat);
    }
    solver.Solve(false);
    EXPECT_EQ(solver.ok, 1);
    EXPECT_LT(Dist(solver.pos, kTruth), 1e-3);
}

TEST_F(SppSolverTest, SeededStoredPositionIsTheStartingPoint)
{
    // A caller's seed (as the conversion job's retry writes it) is where the
    // iteration starts; with count 1 no satellite-direction seeding happens.
    double lat, lon, h;
    wgs84ref::ToGeodetic(kTruth.x, kTruth.y, kTruth.z, &lat, &lon, &h);
    solver.stored.marker = kSppSolvedPosition;
    solver.stored.count = 1;
    solver.stored.lastPos = SppPosition{};
    solver.stored.lastPos.lat = lat;
    solver.stored.lastPos.lon = lon;
    // The seed lies on the ellipsoid, so it misses the truth by the receiver's height and the
    // solver still has something to correct. X, Y and Z must be set as well as latitude and
    // longitude, so that both forms describe one point.
    const double llh[3] = {lat, lon, 0.0};
    double xyz[3];
    GeodeticToEcefWgs84(llh, xyz);
    solver.stored.lastPos.X = xyz[0];
    solver.stored.lastPos.Y = xyz[1];
    solver.stored.lastPos.Z = xyz[2];
    Fill(solver, epoch);
    solver.Solve(false);
    ASSERT_EQ(solver.ok, 1);
    // The seed counts as the first solution, so one successful epoch brings the count to two.
    EXPECT_EQ(solver.stored.count, 2);
    EXPECT_LT(Dist(solver.pos, kTruth), 1e-3);
}

}  // namespace input_spp_solver_tests
