/*
 * Computes a receiver's position, clock bias and GLONASS offset for one epoch by weighted least
 * squares on pseudoranges, and then its velocity from range rates. Solve drives the chain:
 * weights, the list of used observations, millisecond repair, iteration, residual screening,
 * plausibility tests and covariance scaling, with Finish closing good and failed epochs alike. The
 * helpers share one SppSolver, and the later stages read usedIds and nUnknowns, so CountSystems
 * has to run before them. Solve also writes into the input table, changing status bits,
 * pseudoranges and elevations. SppSolveVelocity uses the geometry and weights that Solve leaves
 * behind, so it comes second.
 */
#include "input/spp_solver.h"

#include <cmath>
#include <cstring>

#include "foundation/geometry.h"
#include "foundation/constants.h"
#include "foundation/sat_number.h"
#include "foundation/geodesy.h"

namespace {

constexpr double kRotationOverC = 2.4323877909897e-13;
constexpr double kMsRange = gnss::kMillisecondRange;
constexpr double kHalfMsRange = gnss::kMillisecondRange / 2.0;
// Metres by which a residual may miss a cluster centre, or a whole number of milliseconds, and
// still count as agreeing with it.
constexpr double kClusterWindow = 3000.0;
constexpr double kMaxRepair = 3147820.809; // 10.5 ms of range
constexpr double kOneMinusE2 = wgs84::kOneMinusE2Short;
constexpr double kElevationToRad = 0.017453292519943334;
constexpr double kTwoPiWrap = 6.28318530717959;
constexpr double kHalfPiWrap = 1.5707963267949;
constexpr float kConvergedStep = 0.001f;
constexpr int kMaxPasses = 17;
// Turns metres into nautical miles, the unit of the limits in Available.
constexpr double kMetresToNm = 0.0005399568034557236;
constexpr double kMinRedundancyDiag = 1e-9;
// A pivot whose square falls this far below its diagonal term is rounding
// noise: the geometry is singular.
constexpr double kSingularPivot = 1e-10;

// Ids up to kSppSecondFrequency are plain satellite numbers; a second-frequency id is the number
// plus that offset, so both lead to the same satellite record.
int SatOf(int id) { return id > kSppSecondFrequency ? id - kSppSecondFrequency : id; }
bool IsSecond(int id) { return id > kSppSecondFrequency; }
bool ValidId(int id) { return id >= 1 && id <= kSppMaxId; }

bool IsGlonass(const SppSolver& s, int n) { return s.table->sat[n].system == 1; }

// The id must have passed ValidId: SppObsIndex answers -1 for others, which would index before the
// array.
double Pseudorange(const SppSolver& s, int id) { return s.table->obs[SppObsIndex(id)].pseudorange; }

// Clamps the table's own count to 0..kSppTableIds, so the loops over ids stay inside the array
// whatever count holds.
int TableCount(const SppSolver& s)
{
    int count = s.table->count;
    if (count < 0)
        return 0;
    return count > kSppTableIds ? kSppTableIds : count;
}

// Geometric range from R to the satellite, with the Earth's rotation during
// the signal's flight.
double RangeTo(const SppSatRecord& sat, double rx, double ry, double rz)
{
    const double dx = sat.x - rx;
    const double dy = sat.y - ry;
    const double dz = sat.z - rz;
    // The second term lengthens or shortens the range for the Earth's turn; it vanishes for a
    // receiver on the rotation axis, where rx and ry are zero.
    return std::sqrt(dx * dx + dy * dy + dz * dz) + (sat.x * ry - rx * sat.y) * kRotationOverC;
}

void ToEcef(SppPosition& p)
{
    const double llh[3] = {p.lat, p.lon, p.h};
    double xyz[3];
    GeodeticToEcefWgs84(llh, xyz);
    p.X = xyz[0];
    p.Y = xyz[1];
    p.Z = xyz[2];
}

// Longitude comes back into -pi..pi by whole turns; from the 500 radian limit that takes at most
// 80 steps.
void WrapAngles(SppPosition& p)
{
    // Bounded: callers reject |angle| > 500 first.
    while (p.lon > gnss::kPi)
        p.lon -= kTwoPiWrap;
    while (p.lon < -gnss::kPi)
        p.lon += kTwoPiWrap;
    while (p.lat > kHalfPiWrap)
        p.lat -= gnss::kPi;
    while (p.lat < -kHalfPiWrap)
        p.lat += gnss::kPi;
}

// The weight is sigma0Sq over the observation's variance, so it has no unit. A GPS satellite at 30
// degrees outside precise mode has sigma 32 / (0.5 * 1.414) = 45.25, variance 2048 and weight 1024
// / 2048 = 0.5.
void SetWeight(SppSolver& s, int n)
{
    const SppSatRecord& sat = s.table->sat[n];
    double sigma;
    if (sat.system == 1)
        sigma = s.precise ? 4.5 : 166.39999389648438;
    else if (SatNumber::FromNumber(n).IsGps())
        sigma = s.precise ? 6.0 : 32.0;
    else
        sigma = s.precise ? 5.5 : 274.0;
    const double e = sat.elevation;
    // At 45 degrees the divisor is exactly one in theory, so sigma does not jump there. A zero or
    // negative elevation gets no inflation, which also avoids dividing by zero.
    if (e > 0.0 && e <= 45.0)
        sigma /= std::sin(e * kElevationToRad) * std::sqrt(2.0);
    double variance = sigma * sigma;
    const double extra = s.table->obs[SppObsIndex(n)].extraSigma;
    if (extra != 0.0)
        variance += extra * extra;
    const double w = s.sigma0Sq / variance;
    s.weight[n] = w;
    s.sqrtWeight[n] = std::sqrt(w);
    if (s.nFreq == 2) {
        s.weight[n + kSppSecondFrequency] = w;
        s.sqrtWeight[n + kSppSecondFrequency] = s.sqrtWeight[n];
    }
}

// Rebuilds usedIds and the per-system counts from scratch, in table order. It may be called
// repeatedly in an epoch, because status bits change along the way, and positions in usedIds are
// not stable across calls.
void BuildUsedList(SppSolver& s, bool gpsSbasOnly)
{
    s.systemCount[0] = s.systemCount[1] = 0;
    s.usedCount = 0;
    int previousUsed = 0;
    const int count = TableCount(s);
    for (int i = 0; i < count; ++i) {
        const int id = s.table->ids[i];
        if (!ValidId(id))
            continue;
        const int n = SatOf(id);
        const SppSatRecord& sat = s.table->sat[n];
        if (Pseudorange(s, id) == 0.0)
            continue;
        if (IsSecond(id) && (sat.status & 0xC) != 0)
            continue;
        if (sat.status & kSppNotUsable)
            continue;
        if (gpsSbasOnly && sat.system == 1)
            continue;
        if (s.usedCount >= kSppMaxUsed)
            break;
        // previousUsed holds an id, not a satellite number, so the match succeeds only when the
        // entry just before was this satellite's first frequency. The table therefore has to list
        // the two ids next to each other.
        const int system = gpsSbasOnly ? 0 : (sat.system == 1 ? 1 : 0);
        // A satellite counts once, however many of its frequencies are used.
        if (!(IsSecond(id) && previousUsed == n))
            ++s.systemCount[system];
        s.usedIds[s.usedCount++] = id;
        previousUsed = id;
    }
}

// Settles who is used and how many unknowns there are. Run it again after anything that alters
// status bits.
void CountSystems(SppSolver& s)
{
    BuildUsedList(s, false);
    // A lone GLONASS satellite would bring a clock offset of its own along with its range and so
    // add nothing to the position; the list is rebuilt without that system.
    if (s.systemCount[1] == 1 && !s.precise) {
        s.stored.lastPos.glonassOffset = 0.0;
        for (int n = 1; n <= kSppMaxSatellite; ++n)
            if (s.table->sat[n].system == 1)
                s.table->sat[n].status &= kSppNotUsable;
        BuildUsedList(s, true);
    }
    s.systemsUsed = (s.systemCount[0] != 0) + (s.systemCount[1] != 0);
    // The fifth unknown is the GLONASS offset. With four observations and a stored solution it is
    // dropped, and the offset already in pos is used. With four and no stored solution it stays,
    // so Solve finds 4 < 5 and skips the iteration.
    const bool twoClocks = s.systemsUsed >= 2 && !s.precise && (s.usedCount >= 5 || s.stored.count == 0);
    s.nUnknowns = twoClocks ? 5 : 4;
}

// Raw residuals against the stored solution; with clustering (before the
// iteration) also the millisecond-jump repair and the consistency rejection.
void SeedClockBias(SppSolver& s, bool cluster)
{
    std::memset(s.rawResidual, 0, sizeof(s.rawResidual));
    // Without a solved reference position there is nothing to compare with: the seeds, the table
    // and the used list stay as they are.
    if (s.stored.marker != kSppSolvedPosition)
        return;
    const SppPosition& ref = s.stored.lastPos;
    // While the offset between the systems is still unknown, the window widens to half a
    // millisecond, so that GLONASS residuals shifted by that offset are not taken for jumps.
    const double window =
        (ref.glonassOffset == 0.0 && s.nUnknowns == 5) ? kHalfMsRange : kClusterWindow;

    double centre[kSppMaxUsed];
    int members[kSppMaxUsed];
    int clusters = 0;
    int leading = 0;
    int highest = 1;
    for (int i = 0; i < s.usedCount; ++i) {
        const int id = s.usedIds[i];
        const int n = SatOf(id);
        const double raw = Pseudorange(s, id) - RangeTo(s.table->sat[n], ref.X, ref.Y, ref.Z);
        s.rawResidual[id] = raw;
        if (!cluster)
            continue;
        const double d = raw - (IsGlonass(s, n) ? ref.glonassOffset : 0.0);
        // Joins the first cluster whose centre is near enough. A centre is its first member and
        // never moves, so the result depends on the order of usedIds.
        int c = 0;
        while (c < clusters && !(std::fabs(d - centre[c]) < window))
            ++c;
        if (c < clusters) {
            // The strict comparison leaves the lead with the cluster that reached a given size
            // first. With residuals 100, 300100 and 150 the centres are 100 and 300100, and the
            // first leads with two members.
            if (++members[c] > highest) {
                highest = members[c];
                leading = c;
            }
        } else {
            centre[clusters] = d;
            members[clusters] = 1;
            ++clusters;
        }
    }

    bool skipped[kSppMaxUsed] = {};
    if (cluster && s.stored.count != 0 && clusters > 1) {
        for (int i = 0; i < s.usedCount; ++i) {
            const int id = s.usedIds[i];
            const int n = SatOf(id);
            // The centre already has the GLONASS offset taken out, so the same offset must come
            // off the raw residual here.
            double diff = s.rawResidual[id] - centre[leading] - (IsGlonass(s, n) ? ref.glonassOffset : 0.0);
            if (!(std::fabs(diff) >= window))
                continue;
            // t is the distance to the nearest whole number of milliseconds. A diff of 600000 m is
            // 2 ms (599584.916 m) plus 415.084 m, which is inside the 3000 m window and gets
            // repaired; a diff of 100000 m is near no whole millisecond and is rejected.
            double t = std::fmod(diff, kMsRange);
            if (t > kHalfMsRange)
                t -= kMsRange;
            else if (t < -kHalfMsRange)
                t += kMsRange;
            if (!(std::fabs(diff) < kMaxRepair) || !(std::fabs(t) < kClusterWindow)) {
                // The bit belongs to the satellite record, so it marks both frequencies even when
                // only one of them disagrees.
                s.table->sat[n].status |= kSppInconsistent;
                skipped[i] = true;
                continue;
            }
            SppObsRecord& obs = s.table->obs[SppObsIndex(id)];
            // Moves the pseudorange in the table and the raw residual together, so the mean below
            // sees the repaired value. Anything under 10.5 ms is back within half a millisecond
            // after ten steps at most, inside the loop's bound.
            for (int k = 0; k < 12 && (diff > kHalfMsRange || diff < -kHalfMsRange); ++k) {
                const double step = diff > 0.0 ? -kMsRange : kMsRange;
                diff += step;
                s.rawResidual[id] += step;
                obs.pseudorange += step;
            }
        }
    }

    // Elevation-weighted mean per system.  Unknown (zero) or negative
    // elevations weigh nothing; while every weight so far is zero the plain
    // mean stands in, so the seed is never 0/0.
    double sum[2] = {0.0, 0.0};
    int unweighted[2] = {0, 0};
    for (int i = 0; i < s.usedCount; ++i) {
        if (skipped[i])
            continue;
        const int id = s.usedIds[i];
        const int n = SatOf(id);
        const int sys = IsGlonass(s, n) ? 1 : 0;
        const double e = s.table->sat[n].elevation > 0.0f ? s.table->sat[n].elevation : 0.0;
        const double raw = s.rawResidual[id];
        if (sum[sys] + e > 0.0) {
            // A running weighted mean: raws of 10 and 16 at elevations 30 and 60 give 10, then
            // 60/90 * 16 + 30/90 * 10 = 14. The first positive elevation meets a sum of zero, so
            // it replaces any plain mean gathered before it.
            s.clockSeed[sys] = (e / (sum[sys] + e)) * raw + (sum[sys] / (sum[sys] + e)) * s.clockSeed[sys];
            sum[sys] += e;
        } else {
            ++unweighted[sys];
            s.clockSeed[sys] = unweighted[sys] == 1 ? raw : s.clockSeed[sys] + (raw - s.clockSeed[sys]) / unweighted[sys];
        }
    }
    // Has to come after the mean, since skipped is indexed by position in the old list.
    CountSystems(s);
}

// Upper Cholesky factor of the leading p x p block of a symmetric matrix.
bool FactorUpper(const double m[5][5], int p, double r[5][5])
{
    // Works row by row so that R'R = m, reading only the diagonal and the upper part of m. For a 2
    // x 2 block with rows 4, 2 and 2, 2, the first row of R is 2, 1 and the second pivot is sqrt(2
    // - 1) = 1.
    std::memset(r, 0, sizeof(double) * 25);
    for (int i = 0; i < p; ++i) {
        double d = m[i][i];
        for (int k = 0; k < i; ++k)
            d -= r[k][i] * r[k][i];
        if (i >= 3 && d < 0.0)
            d = 0.0;
        // The tests are negated so that a NaN pivot fails too. On false, r is only partly filled
        // and must not be used.
        if (!(d > 0.0) || !(d > kSingularPivot * m[i][i]))
            return false;
        r[i][i] = std::sqrt(d);
        for (int j = i + 1; j < p; ++j) {
            double v = m[i][j];
            for (int k = 0; k < i; ++k)
                v -= r[k][i] * r[k][j];
            r[i][j] = v / r[i][i];
        }
    }
    return true;
}

// Solves R'R x = b for an upper factor R of order p.
void SolveFactored(const double r[5][5], int p, const double b[5], double x[5])
{
    // Forward substitution solves R'y = b, then back substitution solves R x = y. With R rows 2, 1
    // and 0, 1 and b = 8, 5, y is 4, 1 and x is 1.5, 1.
    double y[5] = {};
    for (int i = 0; i < p; ++i) {
        double v = b[i];
        for (int k = 0; k < i; ++k)
            v -= r[k][i] * y[k];
        y[i] = v / r[i][i];
    }
    // Unknowns beyond p come out as zero, so a caller may read all five whatever the order.
    for (int i = 4; i >= p; --i)
        x[i] = 0.0;
    for (int i = p - 1; i >= 0; --i) {
        double v = y[i];
        for (int k = i + 1; k < p; ++k)
            v -= r[i][k] * x[k];
        x[i] = v / r[i][i];
    }
}

// Inverse of an upper-triangular factor of order p (rest zero).
void InvertUpper(const double r[5][5], int p, double u[5][5])
{
    // Each column starts at its diagonal and climbs, because an entry needs those below it. The
    // divisions rely on the nonzero pivots that a successful FactorUpper guarantees.
    std::memset(u, 0, sizeof(double) * 25);
    for (int j = 0; j < p; ++j) {
        u[j][j] = 1.0 / r[j][j];
        for (int i = j - 1; i >= 0; --i) {
            double v = 0.0;
            for (int k = i + 1; k <= j; ++k)
                v += r[i][k] * u[k][j];
            u[i][j] = -v / r[i][i];
        }
    }
}

// The inverse of the unweighted normal matrix is U U', so each diagonal term is the sum of squares
// along a row of U. With four unknowns q[4] stays zero, and so does glonassTdop.
void ComputeDops(SppSolver& s, int p)
{
    double u[5][5];
    InvertUpper(s.unweightedFactor, p, u);
    double q[5] = {};
    for (int i = 0; i < p; ++i)
        for (int k = i; k < p; ++k)
            q[i] += u[i][k] * u[i][k];
    // The design's north and east columns are per metre already, so these are
    // the DOPs as they stand.
    const double n2 = q[0], e2 = q[1], v2 = q[2], t2 = q[3], g2 = q[4];
    s.ndop = std::sqrt(n2);
    s.edop = std::sqrt(e2);
    s.vdop = std::sqrt(v2);
    s.tdop = std::sqrt(t2);
    s.glonassTdop = std::sqrt(g2);
    s.hdop = std::sqrt(n2 + e2);
    s.pdop = std::sqrt(n2 + e2 + v2);
    s.gdop = std::sqrt(n2 + e2 + v2 + t2 + g2);
}

// Leaves cov without a variance scale, the form in which Screen needs it; ScaleCovariance
// multiplies it later. With four unknowns the fifth row and column are zero.
void ComputeCovariance(SppSolver& s, int p)
{
    double u[5][5];
    InvertUpper(s.weightedFactor, p, u);
    for (int i = 0; i < 5; ++i)
        for (int j = 0; j < 5; ++j) {
            double v = 0.0;
            for (int k = 0; k < 5; ++k)
                v += u[i][k] * u[j][k];
            s.cov[i][j] = v;
        }
}

// Callers reach this only after Available has confirmed a redundancy of at least one, so the
// default case stands for five or more.
double ThresholdFactor(int red)
{
    switch (red) {
    case 1: return 3.990000009536743;
    case 2: return 4.400000095367432;
    case 3: return 4.429999828338623;
    case 4: return 4.460000038146973;
    default: return 4.510000228881836;
    }
}

// The screening's working set in weighted units: e the residuals, a the design rows, g the gain
// that turns residuals into corrections, and orig the position of each row in usedIds. Rows are
// removed as observations are excluded, so n shrinks while p stays.
struct ScreenWork {
    int n = 0;
    int p = 0;
    double e[kSppMaxUsed];
    double a[kSppMaxUsed][5];
    double g[5][kSppMaxUsed];
    int orig[kSppMaxUsed];
    double sDiag[kSppMaxUsed];

    void ComputeSDiag()
    {
        // The share of an observation's own error that shows up in its residual. Near zero, no
        // other observation checks it.
        for (int i = 0; i < n; ++i) {
            double v = 0.0;
            for (int j = 0; j < p; ++j)
                v += a[i][j] * g[j][i];
            sDiag[i] = 1.0 - v;
        }
    }
    // e := S e with S = I - A'G.
    void Project()
    {
        // The product G e is completed before e is touched, since each new residual depends on all
        // the old ones.
        double ge[5] = {};
        for (int j = 0; j < p; ++j)
            for (int i = 0; i < n; ++i)
                ge[j] += g[j][i] * e[i];
        for (int i = 0; i < n; ++i) {
            double v = 0.0;
            for (int j = 0; j < p; ++j)
                v += a[i][j] * ge[j];
            e[i] -= v;
        }
    }
};

// Tells whether an error just too small to detect could still move the horizontal position too
// far. At redundancy 2 with sigma0 32, a slope of 5 gives 4.4 * 32 * 5 = 704 m or 0.38 nautical
// miles and passes the 0.62 limit; a slope of 10 gives 0.76 and fails.
bool Available(const SppSolver& s, ScreenWork& w)
{
    const int red = w.n - w.p;
    if (red <= 0)
        return false;
    w.ComputeSDiag();
    const double k = ThresholdFactor(red);
    const double limit = red == 1 ? 0.6000000238418579 : 0.6200000047683716;
    for (int i = 0; i < w.n; ++i) {
        const int n = SatOf(s.usedIds[w.orig[i]]);
        if (SatNumber::FromNumber(n).IsSbas() || !(w.sDiag[i] >= kMinRedundancyDiag))
            continue;
        const double slope = std::sqrt((w.g[0][i] * w.g[0][i] + w.g[1][i] * w.g[1][i]) / w.sDiag[i]);
        if (k * s.sigma0 * slope * kMetresToNm > limit)
            return false;
    }
    return true;
}

// Excludes the worst observation one at a time until none stands out or too little redundancy is
// left, updating the gain instead of iterating again. The position changes only if the loop ends
// with kSppScreenExcluded.
void Screen(SppSolver& s)
{
    ScreenWork w;
    const int p = s.nUnknowns == 5 ? 5 : 4;
    w.n = s.usedCount;
    w.p = p;
    for (int i = 0; i < w.n; ++i) {
        const int id = s.usedIds[i];
        w.orig[i] = i;
        // Scaling by the root of the weight gives the residuals a common sigma of sigma0, so one
        // threshold serves all satellites.
        w.e[i] = s.sqrtWeight[id] * s.residual[id];
        for (int j = 0; j < p; ++j)
            w.a[i][j] = s.sqrtWeight[id] * s.design[id][j];
    }
    for (int j = 0; j < p; ++j)
        for (int i = 0; i < w.n; ++i) {
            double v = 0.0;
            for (int k = 0; k < p; ++k)
                v += s.cov[j][k] * w.a[i][k];
            w.g[j][i] = v;
        }
    for (int j = 0; j < 5; ++j)
        s.dx[j] = 0.0;
    // Bits are positions in usedIds as it stands now, not ids or satellite numbers.
    s.rejectMask.reset();
    int excluded = 0;

    if (!Available(s, w)) {
        s.screenStatus = kSppScreenUnavailable;
        return;
    }
    for (;;) {
        // Detection on the post-fit residuals of the current solution.
        w.Project();
        // Redundancy falls by one with each exclusion, so the factor is looked up again. At
        // redundancy 1 and sigma0 32 the limit is 3.99 * 32 = 127.68.
        const double k = ThresholdFactor(w.n - w.p);
        int worst = -1;
        double worstRatio = 0.0;
        for (int i = 0; i < w.n; ++i) {
            if (!(w.sDiag[i] >= kMinRedundancyDiag))
                continue;
            const double root = std::sqrt(w.sDiag[i]);
            const double ratio = std::fabs(w.e[i]) / root;
            if (ratio > k * s.sigma0 && (worst < 0 || ratio > worstRatio)) {
                worst = i;
                worstRatio = ratio;
            }
        }
        if (worst < 0) {
            s.screenStatus = excluded > 0 ? kSppScreenExcluded : kSppScreenClean;
            break;
        }
        // Exclusion of the largest normalised residual (the largest ratio is
        // necessarily one above the threshold).
        int f = 0;
        double best = -1.0;
        for (int i = 0; i < w.n; ++i) {
            const double ratio = w.sDiag[i] >= kMinRedundancyDiag ? std::fabs(w.e[i]) / std::sqrt(w.sDiag[i]) : 0.0;
            if (ratio > best) {
                best = ratio;
                f = i;
            }
        }
        s.rejectMask.set(w.orig[f]);
        double av[5], gv[5];
        double hv = 0.0;
        // The row and its gain are copied out first, because closing the gap below overwrites
        // them.
        for (int j = 0; j < p; ++j) {
            av[j] = w.a[f][j];
            gv[j] = w.g[j][f];
            hv += gv[j] * av[j];
        }
        // This equals the excluded row's sDiag, which passed the minimum test, so the division
        // below is not by zero.
        const double denom = 1.0 - hv;
        for (int i = f; i + 1 < w.n; ++i) {
            for (int j = 0; j < p; ++j) {
                w.a[i][j] = w.a[i + 1][j];
                w.g[j][i] = w.g[j][i + 1];
            }
            w.e[i] = w.e[i + 1];
            w.orig[i] = w.orig[i + 1];
        }
        --w.n;
        // G := (I + g a' / (1 - h)) G
        for (int i = 0; i < w.n; ++i) {
            double ag = 0.0;
            for (int j = 0; j < p; ++j)
                ag += av[j] * w.g[j][i];
            for (int j = 0; j < p; ++j)
                w.g[j][i] += gv[j] * ag / denom;
        }
        // The remaining residuals still belong to the previous solution, so G e is the move the
        // exclusion causes. It adds up in dx with its sign reversed; the next Project brings the
        // residuals along.
        for (int j = 0; j < p; ++j) {
            double v = 0.0;
            for (int i = 0; i < w.n; ++i)
                v += w.g[j][i] * w.e[i];
            s.dx[j] -= v;
        }
        ++excluded;
        // Also refreshes sDiag, which was not shifted with the other rows.
        if (!Available(s, w)) {
            s.screenStatus = kSppScreenUnavailableAfterExclusion;
            break;
        }
    }

    // In the other outcomes rejectMask may still hold bits although the solution was not moved, so
    // readers must check screenStatus along with the mask.
    if (s.screenStatus != kSppScreenExcluded)
        return;
    // dx holds the negated move, hence the subtractions. The factors turn metres north and east
    // into radians.
    s.pos.lat -= s.latFactor * s.dx[0];
    s.pos.lon -= s.lonFactor * s.dx[1];
    s.pos.h -= s.dx[2];
    s.pos.clockBias -= s.dx[3];
    s.pos.glonassOffset -= s.dx[4];
    s.rejectedCount = 0;
    for (int i = 0; i < s.usedCount; ++i) {
        if (!s.rejectMask.test(i))
            continue;
        const int id = s.usedIds[i];
        const int n = SatOf(id);
        s.table->sat[n].status |= IsSecond(id) ? kSppRejectedSecond : kSppRejectedFirst;
        bool listed = false;
        // A satellite rejected on both frequencies is listed once.
        for (int r = 0; r < s.rejectedCount; ++r)
            listed = listed || s.rejectedSats[r] == n;
        if (!listed)
            s.rejectedSats[s.rejectedCount++] = n;
    }
    // Later residuals are computed from X, Y and Z, which have to follow the moved latitude,
    // longitude and height.
    ToEcef(s.pos);
}

// Least-squares iteration, covariance and screening.
bool Iterate(SppSolver& s)
{
    const int p = s.nUnknowns == 5 ? 5 : 4;
    double prev[3] = {0.0, 0.0, 0.0};
    double step = 0.0;
    for (int pass = 0; pass < kMaxPasses; ++pass) {
        // Restarting from the stored offset makes x[4] the whole change from it in each pass, not
        // a further increment.
        if (s.nUnknowns == 5 && s.stored.count != 0)
            s.pos.glonassOffset = s.stored.lastPos.glonassOffset;
        if (!s.ComputeGeometry()) {
            s.flags |= kSppFailDivergence;
            return false;
        }

        // The weighted matrix drives the correction and the covariance; the unweighted one serves
        // the DOPs alone.
        double nw[5][5] = {}, nu[5][5] = {};
        for (int i = 0; i < s.usedCount; ++i) {
            const int id = s.usedIds[i];
            const double* a = s.design[id];
            for (int r = 0; r < p; ++r)
                for (int c = 0; c < p; ++c) {
                    nw[r][c] += s.weight[id] * a[r] * a[c];
                    nu[r][c] += a[r] * a[c];
                }
        }
        if (!FactorUpper(nw, p, s.weightedFactor)) {
            s.flags |= kSppFailFactorWeighted;
            return false;
        }
        if (!FactorUpper(nu, p, s.unweightedFactor)) {
            s.flags |= kSppFailFactorUnweighted;
            return false;
        }
        ComputeDops(s, p);

        double b[5] = {};
        double norm = 0.0;
        for (int i = 0; i < s.usedCount; ++i) {
            const int id = s.usedIds[i];
            const int n = SatOf(id);
            const double pr = Pseudorange(s, id);
            if (pr == 0.0 || s.geoRange[id] == 0.0)
                continue;
            double r = pr - s.geoRange[id] - s.pos.clockBias;
            if (IsGlonass(s, n) && !s.precise)
                r -= s.pos.glonassOffset;
            s.residual[id] = r;
            // SBAS ranges are left out of the norm but still contribute to the solution through b.
            if (!SatNumber::FromNumber(n).IsSbas())
                norm += r * r;
            for (int j = 0; j < p; ++j)
                b[j] += s.design[id][j] * s.weight[id] * r;
        }
        s.residualNorm = std::sqrt(norm);

        double x[5];
        SolveFactored(s.weightedFactor, p, b, x);
        s.pos.lat += s.latFactor * x[0];
        s.pos.lon += s.lonFactor * x[1];
        s.pos.h += x[2];
        s.pos.clockBias += x[3];
        if (s.nUnknowns == 5)
            s.pos.glonassOffset += x[4];
        // Negated comparisons catch NaN as well. This must precede WrapAngles, whose loops would
        // run without end on an infinite angle.
        if (!(std::fabs(s.pos.lon) <= 500.0) || !(std::fabs(s.pos.lat) <= 500.0) || !std::isfinite(s.pos.h) ||
            !std::isfinite(s.pos.clockBias) || !std::isfinite(s.pos.glonassOffset)) {
            s.flags |= kSppFailAngles;
            return false;
        }
        WrapAngles(s.pos);
        if (std::fabs(s.pos.h) > 1e8)
            s.pos.h = 0.0;

        // X, Y and Z still describe the point where this pass began, as they are refreshed in
        // ComputeGeometry. The step below is therefore the move made by the previous pass, and the
        // first pass has none.
        const double radius = std::sqrt(s.pos.X * s.pos.X + s.pos.Y * s.pos.Y + s.pos.Z * s.pos.Z);
        if (radius > 1e15 || (pass == kMaxPasses - 1 && radius > 1e10)) {
            s.flags |= kSppFailDivergence;
            return false;
        }
        if (pass > 0) {
            const double dX = s.pos.X - prev[0];
            const double dY = s.pos.Y - prev[1];
            const double dZ = s.pos.Z - prev[2];
            step = std::sqrt(dX * dX + dY * dY + dZ * dZ);
            if (step < kConvergedStep)
                break;
        }
        prev[0] = s.pos.X;
        prev[1] = s.pos.Y;
        prev[2] = s.pos.Z;
    }
    s.lastStep = step;

    ComputeCovariance(s, p);
    Screen(s);
    // Running out of passes is not a failure by itself: a last step of up to 500 m is accepted
    // here, and an exclusion waives even that limit.
    if (s.screenStatus != kSppScreenExcluded && step > 500.0) {
        s.flags |= kSppFailConvergence;
        return false;
    }
    return true;
}

// Applies the acceptance limits to a finished iteration, and only on success stores the solution
// as the start for the next epoch.
bool Plausible(SppSolver& s)
{
    // After an exclusion the norm still dates from the last pass and includes the excluded
    // observations, so the tight limit is waived and the 1e6 limit applies.
    if (s.screenStatus != kSppScreenExcluded && s.screenStatus != kSppScreenUnavailableAfterExclusion &&
        s.residualNorm > 1000.0) {
        s.flags |= kSppFailResidual;
        return false;
    }
    if (!(s.residualNorm <= 1e6)) {
        s.flags |= kSppFailResidual;
        return false;
    }
    if (!s.precise && !(s.pdop <= s.pdopLimit)) {
        s.flags |= kSppFailPdop;
        return false;
    }
    if (std::fabs(s.pos.h) > 18000.0) {
        const double sLat = std::sin(s.pos.lat);
        const double w = std::sqrt(1.0 - wgs84::kE2 * sLat * sLat);
        // Least squares can settle on the far side of the Earth. On the equator a height of
        // -12756774 gives mirrored = -500, which becomes a height of 500 m at the opposite
        // longitude.
        const double mirrored = s.pos.h + 12756274.0 * w;
        if (!(std::fabs(mirrored) < 18000.0)) {
            s.flags |= kSppFailHeight;
            return false;
        }
        // Converged through the Earth: take the point on this side.
        s.pos.h = -mirrored;
        s.pos.lat = -s.pos.lat;
        s.pos.lon += gnss::kPi;
        WrapAngles(s.pos);
        if (std::fabs(s.pos.h) > 18000.0) {
            s.flags |= kSppFailHeight;
            return false;
        }
        ToEcef(s.pos);
    }
    s.ok = 1;
    s.stored.count += 1;
    s.stored.marker = kSppSolvedPosition;
    s.stored.lastPos = s.pos;
    return true;
}

// Residual of an id against the current solution.
double FinalResidual(const SppSolver& s, int id)
{
    // Computed afresh, since s.residual predates the last correction.
    const int n = SatOf(id);
    double r = Pseudorange(s, id) - RangeTo(s.table->sat[n], s.pos.X, s.pos.Y, s.pos.Z) - s.pos.clockBias;
    if (IsGlonass(s, n) && !s.precise)
        r -= s.pos.glonassOffset;
    return r;
}

void ScaleCovariance(SppSolver& s)
{
    // Redundancy and residuals of the solution as it stands, excluded
    // observations left out.
    double sum = 0.0;
    int used = 0;
    for (int i = 0; i < s.usedCount; ++i) {
        if (s.rejectMask.test(i) && s.screenStatus == kSppScreenExcluded)
            continue;
        const int id = s.usedIds[i];
        const double r = FinalResidual(s, id);
        sum += s.weight[id] * r * r;
        ++used;
    }
    const int m = used - (s.nUnknowns == 5 ? 5 : 4);
    double v = s.sigma0Sq;
    if (m >= 1) {
        // Blends the observed variance with the assumed one, which halves in influence with each
        // extra observation. With a sum of 400 and sigma0Sq 1024, m = 1 gives 200 + 512 = 712, and
        // m = 4 gives 93.75 + 64 = 157.75.
        const double f = std::ldexp(1.0, -m);
        v = sum * (1.0 - f) / m + s.sigma0Sq * f;
    }
    // Scales in place, so it may run only once for each covariance that Iterate produces.
    for (int i = 0; i < 5; ++i)
        for (int j = 0; j < 5; ++j)
            s.cov[i][j] *= v;
    s.sigmaN = std::sqrt(s.cov[0][0]);
    s.sigmaE = std::sqrt(s.cov[1][1]);
    s.sigmaU = std::sqrt(s.cov[2][2]);
    s.sigmaH = std::sqrt(s.cov[0][0] + s.cov[1][1]);
}

void Finish(SppSolver& s)
{
    // A failed epoch reports the last stored position, with geometry to match, instead of a
    // half-finished iterate.
    if (s.ok == 0) {
        s.pos = s.stored.lastPos;
        s.ComputeGeometry();
        return;
    }
    // Renumbers usedIds, after which rejectMask no longer lines up with it; ScaleCovariance has to
    // be done by then.
    CountSystems(s);
    // The stored position is now this epoch's solution, so the raw residuals refer to it. Without
    // clustering no pseudorange is altered.
    SeedClockBias(s, false);
    if (s.screenStatus == kSppScreenExcluded) {
        double norm = 0.0;
        for (int i = 0; i < s.usedCount; ++i) {
            const int id = s.usedIds[i];
            const int n = SatOf(id);
            s.residual[id] = s.rawResidual[id] - s.clockSeed[IsGlonass(s, n) ? 1 : 0];
            if (!SatNumber::FromNumber(n).IsSbas())
                norm += s.residual[id] * s.residual[id];
        }
        s.residualNorm = std::sqrt(norm);
    }
    s.redundancy = s.usedCount - s.nUnknowns;
    // An exclusion moved the solution after the last pass: ranges, lines of
    // sight and design rows follow it, for the velocity and for callers.
    if (s.screenStatus == kSppScreenExcluded)
        s.ComputeGeometry();
    for (int i = 0; i < s.usedCount; ++i) {
        const int id = s.usedIds[i];
        if (IsSecond(id))
            continue;
        SppSatRecord& sat = s.table->sat[id];
        // Zero means not yet known. The value filled in, in degrees, then feeds the weights of a
        // later epoch if the record is kept.
        if (sat.elevation == 0.0f)
            sat.elevation = static_cast<float>(
                ComputeElevation(s.pos.X, s.pos.Y, s.pos.Z, sat.x, sat.y, sat.z) * gnss::kRadToDeg);
    }
}

} // namespace

// Keeps the root, which SetWeight squares again; zero, negative and NaN variances all mean no
// extra term.
void SppObsRecord::SetExtraVariance(double variance)
{
    extraSigma = variance > 0.0 ? std::sqrt(variance) : 0.0;
}

// The two frequencies of a satellite sit side by side: satellite 5 has index 10 for the first and
// 11 for the second. Indexes 0 and 1 are unused, as ids start at 1.
int SppObsIndex(int id)
{
    if (!ValidId(id))
        return -1;
    return IsSecond(id) ? 2 * (id - kSppSecondFrequency) + 1 : 2 * id;
}

SppObsRecord* SppInput::Obs(int id)
{
    const int index = SppObsIndex(id);
    return index < 0 ? nullptr : &obs[index];
}

const SppObsRecord* SppInput::Obs(int id) const
{
    const int index = SppObsIndex(id);
    return index < 0 ? nullptr : &obs[index];
}

// Refuses an invalid id or a full table and leaves it unchanged. Duplicates are not checked.
bool SppInput::AddId(int id)
{
    if (!ValidId(id) || count < 0 || count >= kSppTableIds)
        return false;
    ids[count++] = id;
    return true;
}

SppSolver::SppSolver()
{
    table = &input;
    pdopLimit = 40;
    nFreq = 1;
    stored.marker = kSppNoPosition;
    stored.count = 0;
}

SppSolver::~SppSolver() = default;

// Clears one epoch's results but keeps the stored solution, so the next Solve can still start from
// it.
void SppSolver::Reset()
{
    std::memset(residual, 0, sizeof(residual));
    residualNorm = 0.0;
    sigmaN = sigmaE = sigmaU = sigmaH = 0.0;
    screenStatus = 0;
    rejectMask.reset();
    rejectedCount = 0;
    ok = 0;
    // Solve does not clear the flags itself; it reads the earlier ones to decide on a cold start.
    flags = 0;
    redundancy = 0;
    usedCount = 0;
    systemsUsed = 0;
    pdop = 0.0;
    pos.clockBias = 0.0;
}

// Returns the full count even when capacity is smaller, so a caller can tell that the list was
// cut: three rejected with room for two writes two and returns 3.
int SppSolver::RejectedSatellites(int* numbers, int capacity) const
{
    for (int i = 0; i < rejectedCount && i < capacity; ++i)
        numbers[i] = rejectedSats[i];
    return rejectedCount;
}

bool SppSolver::ComputeGeometry()
{
    ToEcef(pos);
    const double sLat = std::sin(pos.lat), cLat = std::cos(pos.lat);
    const double sLon = std::sin(pos.lon), cLon = std::cos(pos.lon);
    const double w = std::sqrt(1.0 - wgs84::kE2 * sLat * sLat);
    const double nRadius = wgs84::kA / w;
    // Radians per metre north, from the meridian radius plus height; the next line does the same
    // for east along the parallel. A zero divisor gives a non-finite factor and an invalid
    // geometry.
    latFactor = 1.0 / (nRadius * kOneMinusE2 / (w * w) + pos.h);
    lonFactor = 1.0 / ((nRadius + pos.h) * cLat);
    bool valid = std::isfinite(latFactor) && std::isfinite(lonFactor);
    const bool twoClocks = nUnknowns == 5;
    for (int i = 0; i < usedCount; ++i) {
        const int id = usedIds[i];
        const int n = SatOf(id);
        const SppSatRecord& sat = table->sat[n];
        const double rho = RangeTo(sat, pos.X, pos.Y, pos.Z);
        geoRange[id] = rho;
        double* row = design[id];
        // A bad range gets zeros and the loop goes on, so each used row is defined even when the
        // result is false.
        if (!(rho > 0.0) || !std::isfinite(rho)) {
            valid = false;
            lineOfSight[id][0] = lineOfSight[id][1] = lineOfSight[id][2] = 0.0;
            row[0] = row[1] = row[2] = 0.0;
        } else {
            const double ux = (pos.X - sat.x) / rho;
            const double uy = (pos.Y - sat.y) / rho;
            const double uz = (pos.Z - sat.z) / rho;
            lineOfSight[id][0] = ux;
            lineOfSight[id][1] = uy;
            lineOfSight[id][2] = uz;
            // The unit vector runs from satellite to receiver and is turned into north, east and
            // up. For a satellite overhead the row is 0, 0, -1: climbing one metre shortens the
            // range by one metre.
            const double horizontal = ux * cLon + uy * sLon;
            row[0] = uz * cLat - horizontal * sLat;
            row[1] = uy * cLon - ux * sLon;
            row[2] = horizontal * cLat + uz * sLat;
        }
        row[3] = 1.0;
        row[4] = (twoClocks && sat.system == 1) ? 1.0 : 0.0;
    }
    return valid;
}

// The return value is 0 in every case; callers read ok and flags for the outcome.
int SppSolver::Solve(bool precise_)
{
    ok = 0;
    nUnknowns = 0;
    precise = precise_;
    std::memset(sqrtWeight, 0, sizeof(sqrtWeight));
    std::memset(weight, 0, sizeof(weight));
    screenStatus = 0;
    rejectMask.reset();
    rejectedCount = 0;
    // Matches the GPS sigma in SetWeight, so a GPS satellite above 45 degrees with no extra
    // variance has weight one.
    sigma0 = precise ? 6.0 : 32.0;
    sigma0Sq = precise ? 36.0 : 1024.0;
    if (nFreq != 2)
        nFreq = 1;

    int best = 0;
    double bestRange = 1e9;
    const int count = TableCount(*this);
    for (int i = 0; i < count; ++i) {
        const int id = table->ids[i];
        if (!ValidId(id))
            continue;
        const int n = SatOf(id);
        SppSatRecord& sat = table->sat[n];
        if (sat.status & kSppExclusionBits)
            continue;
        SetWeight(*this, n);
        const double pr = Pseudorange(*this, id);
        if (pr == 0.0)
            continue;
        if (pr < bestRange) {
            bestRange = pr;
            best = n;
        }
        // Gives the satellite a fresh chance this epoch. It needs a nonzero pseudorange on a
        // listed id; otherwise the old bits stay.
        sat.status &= ~kSppNotUsable;
    }
    CountSystems(*this);
    SeedClockBias(*this, true);

    // At least as many observations as unknowns.
    if (usedCount >= nUnknowns) {
        if (stored.count == 0 || (flags & kSppFailIteration) != 0) {
            // A cold start takes the point below the satellite with the shortest pseudorange, at
            // height zero. The latitude is geocentric, which is close enough for the iteration to
            // correct.
            const SppSatRecord& sat = table->sat[best];
            pos.lat = std::atan2(sat.z, std::sqrt(sat.x * sat.x + sat.y * sat.y));
            pos.lon = std::atan2(sat.y, sat.x);
            pos.h = 0.0;
            pos.clockBias = 0.0;
            pos.glonassOffset = 0.0;
            stored.count = 0;
        } else {
            // Start from the stored solution (the same as pos after a solver
            // epoch; a caller's seed of the stored record takes effect here).
            pos.lat = stored.lastPos.lat;
            pos.lon = stored.lastPos.lon;
            pos.h = stored.lastPos.h;
        }
        if (Iterate(*this) && Plausible(*this) && ok == 1)
            ScaleCovariance(*this);
    }
    Finish(*this);
    return 0;
}

bool SppSolveVelocity(SppSolver* solver)
{
    SppSolver* s = solver;
    if (s == nullptr)
        return false;
    // Normal equations of the observations in use now: after an exclusion
    // these no longer include the excluded ones.
    double nm[5][5] = {};
    double b[5] = {};
    for (int i = 0; i < s->usedCount; ++i) {
        const int id = s->usedIds[i];
        const SppSatRecord& sat = s->table->sat[SatOf(id)];
        const double* u = s->lineOfSight[id];
        // Adding the satellite's own motion along the line of sight to the range rate leaves
        // receiver velocity plus clock drift, which is what the design row multiplies. A single
        // drift serves both systems, hence four unknowns.
        const double value = u[0] * sat.vx + u[1] * sat.vy + u[2] * sat.vz + s->table->obs[SppObsIndex(id)].rangeRate;
        const double w = s->weight[id];
        for (int r = 0; r < 4; ++r) {
            b[r] += value * w * s->design[id][r];
            for (int c = 0; c < 4; ++c)
                nm[r][c] += w * s->design[id][r] * s->design[id][c];
        }
    }
    double r[5][5];
    // With no usable geometry the velocity fields keep their old values.
    if (!FactorUpper(nm, 4, r))
        return false;
    double x[5];
    SolveFactored(r, 4, b, x);
    SppPosition& p = s->pos;
    p.vN = x[0];
    p.vE = x[1];
    p.vU = x[2];
    p.speed = std::sqrt(x[0] * x[0] + x[1] * x[1] + x[2] * x[2]);
    p.clockDrift = x[3];
    const double sLat = std::sin(p.lat), cLat = std::cos(p.lat);
    const double sLon = std::sin(p.lon), cLon = std::cos(p.lon);
    // Rotates north, east and up into the Earth-fixed axes at the solved latitude and longitude.
    p.vX = cLat * cLon * p.vU - sLat * cLon * p.vN - sLon * p.vE;
    p.vY = cLat * sLon * p.vU - sLat * sLon * p.vN + cLon * p.vE;
    p.vZ = sLat * p.vU + cLat * p.vN;
    return true;
}
