// The per-base update drivers of the network filter: states opened, the
// update against a dense textbook Kalman update, failures with their texts and
// the skip counts, and satellites left out when the state space is full.

#include <cmath>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/dense_reference.h"
#include "support/vrs_log_scratch.h"
#include "support/vrs_state_helpers.h"
#include "vrs/vrs_filt.h"
#include "vrs/vrs_log.h"

namespace vrs_vrs_filt_measure_tests {

namespace {

using namespace testsupport;

using testsupport::VrsSats;

// Three bases about 40 km apart; what the drivers read of them.
struct Network {
    // Longitude first, then latitude, both in degrees.
    double lonLat[kVrsMaxBases][2];
    Xyz ecef[kVrsMaxBases];
    double height[kVrsMaxBases];
    double elevation[kVrsMaxBases][kVrsSatCount];
    Network()
    {
        // Each base gets a default first; those not placed below keep 3600, which no real
        // longitude or latitude reaches.
        for (int b = 0; b < kVrsMaxBases; ++b) {
            lonLat[b][0] = lonLat[b][1] = 3600.0;
            height[b] = 0.0;
            for (double& e : elevation[b]) e = 0.8;
        }
        const double place[3][2] = {{4.4, 52.0}, {4.9, 52.1}, {4.6, 52.35}};
        for (int b = 0; b < 3; ++b) {
            lonLat[b][0] = place[b][0];
            lonLat[b][1] = place[b][1];
            const double lat = place[b][1] * M_PI / 180.0, lon = place[b][0] * M_PI / 180.0;
            // A simplified position: the two ellipsoid axes scale the cosine and sine of the
            // latitude directly, and the height is left out.
            ecef[b] = Xyz{6378137.0 * std::cos(lat) * std::cos(lon), 6378137.0 * std::cos(lat) * std::sin(lon),
                          6356752.0 * std::sin(lat)};
            height[b] = 50.0 + 20.0 * b;
        }
    }
    VrsBaseGeometry Geometry() const { return VrsBaseGeometry{lonLat, ecef, height, elevation}; }
};

// A batch of n satellites with plausible partials and the given values.
struct Batch {
    // One entry per satellite in ascending order, except orbit and pos, which hold three per
    // satellite.
    std::vector<double> values, tropo, orbit, pos, iono, predicted, variances;
    VrsBaseBatch batch;
    Batch(const VrsSatSet& sats, double variance)
    {
        const int n = sats.Count();
        // The numbers vary with k so that the rows differ. For k = 2 the value is 0.1, the
        // troposphere factor 1.2 and the ionosphere coefficient 1.1. An empty set leaves the
        // vectors empty.
        for (int k = 0; k < n; ++k) {
            values.push_back(0.3 * k - 0.5);
            tropo.push_back(1.0 + 0.1 * k);
            for (int i = 0; i < 3; ++i) {
                orbit.push_back(0.2 * (i + 1) - 0.05 * k);
                pos.push_back(0.3 * (i - 1) + 0.07 * k);
            }
            iono.push_back(1.0 + 0.05 * k);
            predicted.push_back(0.0);
            variances.push_back(variance);
        }
        batch.obs = sats;
        Bind();
    }
    // The batch refers to the vectors' storage. Changing an element in place, as the tests do,
    // needs no new Bind; growing a vector would. A copied Batch would still refer to the vectors
    // of the original.
    void Bind()
    {
        batch.values = values.data();
        batch.tropoMap = tropo.data();
        batch.orbitPartials = orbit.data();
        batch.posPartials = pos.data();
        batch.ionoCoeffs = iono.data();
        batch.predicted = predicted.data();
        batch.variances = variances.data();
    }
};

std::unique_ptr<VrsFilt> Filter()
{
    auto f = std::make_unique<VrsFilt>();
    // The defaults come first so that the settings after them are the ones that stay.
    f->SetDefaultParameters();
    f->params.useCorrelatedTropo = false;
    f->params.initialL1AmbigSigma = f->params.initialL2AmbigSigma = 3.0;
    f->params.initialClockSigma = 2.0;
    f->space.SetTroposphere(true);
    return f;
}


// A file that cannot be opened gives an empty string, so a search in it finds nothing and the
// check fails in the ordinary way.
std::string FileText(const char* path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

} // namespace

TEST(VrsFiltMeasure, EmptyBatchOpensNothing)
{
    testsupport::VrsLogScratch log;
    VrsSetEcho(true);
    auto f = Filter();
    Network net;
    Batch b(VrsSatSet(), 1e-4);
    // Drops what was logged so far; the last check then sees only lines from the two calls.
    log.Take();
    EXPECT_EQ(f->ProcessL1Carrier(b.batch, net.Geometry(), false, true, 0), 0);
    EXPECT_EQ(f->ProcessCode(b.batch, net.Geometry(), false, true, 0, true, 1), 0);
    EXPECT_EQ(f->space.P.dim(), 0u);
    EXPECT_TRUE(log.Take().empty());
}

// The second update of a batch (its states opened by the first) against the
// textbook update computed here from the same H, x, P and R:
// K = P H' (H P H' + R)^-1, x += K (y - H x), P -= K H P.
TEST(VrsFiltMeasure, CarrierAndCodeUpdatesEqualTheTextbookUpdate)
{
    testsupport::VrsLogScratch log;
    Network net;
    const VrsSatSet sats = VrsSats({1, 4, 9, 17, 22});
    for (const int type : {kVrsL1Carrier, kVrsL2Carrier, kVrsL1Code, kVrsL2Code}) {
        // A fresh filter per update type, so no states or covariances carry over from the type
        // before.
        auto f = Filter();
        f->space.SetCodeBias(true);
        // Picks the driver for the current type. For codes the last argument is the signal, 0 for
        // L1 and 1 for L2.
        auto run = [&](Batch& b) {
            switch (type) {
            case kVrsL1Carrier: return f->ProcessL1Carrier(b.batch, net.Geometry(), false, true, 1);
            case kVrsL2Carrier: return f->ProcessL2Carrier(b.batch, net.Geometry(), false, true, 1);
            case kVrsL1Code: return f->ProcessCode(b.batch, net.Geometry(), false, true, 1, true, 0);
            default: return f->ProcessCode(b.batch, net.Geometry(), false, true, 1, true, 1);
            }
        };
        // This update opens the states and so changes the dimension. The comparison needs the same
        // state list before and after, which only the second update offers.
        Batch first(sats, 0.01);
        ASSERT_EQ(run(first), 5) << type;
        const unsigned n = f->space.P.dim();
        // Copied now because the second update overwrites x and P in place.
        DenseRows P(n, std::vector<double>(n));
        std::vector<double> x(n);
        for (unsigned i = 0; i < n; ++i) {
            x[i] = f->space.x[i];
            for (unsigned j = 0; j < n; ++j) P[i][j] = f->space.P(i, j);
        }
        Batch second(sats, 0.01);
        // Moves the observations away from what the first update has just fitted, giving the state
        // a clear correction to compare.
        for (double& v : second.values) v += 0.2;
        ASSERT_EQ(run(second), 5) << type;
        ASSERT_EQ(f->space.P.dim(), n) << "no state opened by the second update";

        const size_t m = 5;
        // Read after the second run, since the design holds the rows of the latest update. Its
        // columns are in the order of x.
        DenseRows H(m, std::vector<double>(n));
        for (size_t r = 0; r < m; ++r)
            for (unsigned j = 0; j < n; ++j) H[r][j] = f->design.H(static_cast<unsigned>(r), j);
        DenseRows S(m, std::vector<double>(m, 0.0)), PHt(n, std::vector<double>(m, 0.0));
        for (unsigned i = 0; i < n; ++i)
            for (size_t r = 0; r < m; ++r)
                for (unsigned k = 0; k < n; ++k) PHt[i][r] += P[i][k] * H[r][k];
        for (size_t a = 0; a < m; ++a) {
            for (size_t c = 0; c < m; ++c)
                for (unsigned k = 0; k < n; ++k) S[a][c] += H[a][k] * PHt[k][c];
            // R is diagonal and must equal the variance given to the second batch.
            S[a][a] += 0.01;
        }
        const DenseRows Sinv = ReferenceInverse(S);
        std::vector<double> innovation(m);
        for (size_t r = 0; r < m; ++r) {
            // y - H x is the whole innovation only because the batch's predicted values are all
            // zero.
            innovation[r] = second.values[r];
            for (unsigned k = 0; k < n; ++k) innovation[r] -= H[r][k] * x[k];
        }
        double scale = 1.0, xDev = 0.0, pDev = 0.0;
        // Makes the tolerance relative to the largest variance but never tighter than 1e-12: with
        // a variance of 100 the limit is 1e-10.
        for (unsigned i = 0; i < n; ++i) scale = std::max(scale, std::fabs(P[i][i]));
        for (unsigned i = 0; i < n; ++i) {
            double dx = 0.0;
            std::vector<double> K(m, 0.0);
            // Row i of the gain, P H' S^-1.
            for (size_t r = 0; r < m; ++r)
                for (size_t c = 0; c < m; ++c) K[r] += PHt[i][c] * Sinv[c][r];
            for (size_t r = 0; r < m; ++r) dx += K[r] * innovation[r];
            xDev = std::max(xDev, std::fabs(f->space.x[i] - (x[i] + dx)));
            // The lower triangle is enough for a symmetric P. K H P is formed as K (P H')', which
            // reuses the product already computed.
            for (unsigned j = 0; j <= i; ++j) {
                double khp = 0.0;
                for (size_t r = 0; r < m; ++r) khp += K[r] * PHt[j][r];
                pDev = std::max(pDev, std::fabs(f->space.P(i, j) - (P[i][j] - khp)));
            }
        }
        EXPECT_LT(xDev, 1e-12 * scale) << type;
        EXPECT_LT(pDev, 1e-12 * scale) << type;
        std::printf("update type %d: %u states, x deviation %.1e, P deviation %.1e (P scale %.0f)\n", type, n, xDev,
                    pDev, scale);
    }
}

// Failed updates: the texts of each route, the L1 carrier skip counts rising
// (capped at 255) and codes leaving them alone.
TEST(VrsFiltMeasure, FailuresLogTheirRouteAndCountSkips)
{
    testsupport::VrsLogScratch log;
    ASSERT_GT(VrsOpenLog("vrs.log"), 2);
    VrsSetFileLog(true);
    VrsSetEcho(true);
    Network net;
    const VrsSatSet sats = VrsSats({1, 4, 9, 17, 22, 27});
    {
        auto f = Filter();
        Batch first(sats, 1e-4);
        // A good update first, so that the slips below are judged against known ambiguities.
        ASSERT_EQ(f->ProcessL1Carrier(first.batch, net.Geometry(), false, true, 2), 6);
        // Satellite 9 is one below the cap and 17 already on it, while 1 starts from zero. After
        // one failure they must read 255, 255 and 1. The first index is the signal, the second the
        // base.
        f->skipCount[0][2].count[9] = 254;
        f->skipCount[0][2].count[17] = 255;
        // One isolation allowed against two slips, so the batch cannot be repaired and is refused
        // as a whole.
        f->params.carrierIsolation.maxIsolate = 1;
        f->params.carrierIsolation.numberOfFreeParam = 1;
        Batch slips(sats, 1e-4);
        // Entries follow the ascending satellites: index 1 is satellite 4 and index 4 is satellite
        // 22.
        slips.values[1] += 40.0;
        slips.values[4] -= 65.0;
        log.Take();
        EXPECT_EQ(f->ProcessL1Carrier(slips.batch, net.Geometry(), false, true, 2), 0);
        const std::vector<std::string> lines = log.Take();
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back(), "\n[EPOCH:    -1][can't isolate cycle slips - L1] rec: 2 ");
        // A refused batch leaves no row satellites behind, so they cannot be taken for satellites
        // that were used.
        EXPECT_TRUE(f->design.rowSats.Empty());
        EXPECT_EQ(f->skipCount[0][2].count[1], 1);
        EXPECT_EQ(f->skipCount[0][2].count[9], 255);
        EXPECT_EQ(f->skipCount[0][2].count[17], 255);
        EXPECT_EQ(f->skipCount[1][2].count[1], 0);

        Batch code(sats, 1.0);
        code.values[2] += 500.0;
        code.values[3] -= 700.0;
        // No isolation at all, so two gross code errors end in the outlier text. The carrier count
        // of satellite 1 must still be 1 afterwards.
        f->params.codeIsolation.maxIsolate = 0;
        EXPECT_EQ(f->ProcessCode(code.batch, net.Geometry(), false, true, 2, true, 1), 0);
        EXPECT_EQ(log.Take().back(), "\n[EPOCH:    -1][can't isolate outliers - L2] rec: 2 ");
        EXPECT_EQ(f->skipCount[0][2].count[1], 1);
    }
    {
        // All sigmas 0 and variances 0: the innovation covariance is 0.
        auto f = Filter();
        // A troposphere state would bring its own variance into the innovation covariance and
        // might make it invertible.
        f->space.SetTroposphere(false);
        f->params.initialClockSigma = f->params.sigmaIono = f->params.sigmaOrbitXYZ = 0.0;
        f->params.sigmaOrbitT = f->params.sigmaSatBias = f->params.initialCodeBiasSigma = 0.0;
        Batch code(sats, 0.0);
        log.Take();
        EXPECT_EQ(f->ProcessCode(code.batch, net.Geometry(), false, true, 0, true, 0), 0);
        EXPECT_EQ(log.Take().back(), "\n[EPOCH:    -1][can't invert D matrix - L1Code] rec: 0 ");
        EXPECT_EQ(f->ProcessCode(code.batch, net.Geometry(), false, true, 0, true, 1), 0);
        // The L2 text is looked for in the error file and not in the captured lines, which shows
        // that the failure is recorded there too.
        EXPECT_NE(FileText("---!!!-ERROR-!!!---").find("[can't invert D matrix - L2Code] rec: 0 "),
                  std::string::npos);
    }
}

// A satellite whose orbit state finds no room is left out of the rows with a
// line; the others are updated and their ages restart.
TEST(VrsFiltMeasure, SatelliteWithoutRoomIsLeftOut)
{
    testsupport::VrsLogScratch log;
    VrsSetEcho(true);
    Network net;
    auto f = Filter();
    f->space.SetTroposphere(false);
    // With the clock and the orbit states of 3 and 5 already open, only satellite 7 still needs an
    // orbit state.
    f->space.EnsureClock(0, 1.0, 0.0);
    f->space.EnsureOrbit(VrsSats({3, 5}), 1.0, 1.0, 1.0, VrsSatSet());
    // Ambiguities at the other bases until room is left for 3 N1 and 3
    // ionosphere states only (laid out directly: opening 1879 states one by
    // one would take most of a second).
    VrsStateSpace& space = f->space;
    // Counts 15 * 64 N1 states, 14 * 64 N2 states and 23 more for base 15, which is 1879. With one
    // clock and two orbit states that makes 1882, six below the limit.
    for (int b = 1; b < kVrsMaxBases; ++b) {
        space.n1Sets[b] = VrsSatSet(~0u, ~0u);
        if (b < 15) space.n2Sets[b] = VrsSatSet(~0u, ~0u);
    }
    // The lowest 23 bits set: satellites 0 to 22.
    space.n2Sets[15] = VrsSatSet((1u << 23) - 1u, 0);
    const unsigned n = kVrsMaxStates - 6;
    // The sets were changed directly, so the matrix and vector have to be sized to match and the
    // block starts recomputed before a driver looks up an index.
    space.P.Resize(n);
    space.x.Resize(n);
    for (unsigned i = 0; i < n; ++i) {
        space.x[i] = 0.0;
        for (unsigned j = 0; j <= i; ++j) space.P(i, j) = i == j ? 1.0 : 0.0;
    }
    space.UpdateStarts();
    ASSERT_EQ(f->space.P.dim(), static_cast<unsigned>(kVrsMaxStates - 6));
    // Nonzero ages, so that reading 0 later proves they were restarted by the update.
    f->orbitAge.age[3] = f->ionoAge[0].age[5] = 99;
    Batch b(VrsSats({3, 5, 7}), 1e-4);
    log.Take();
    // The ambiguity and ionosphere states of three satellites use up the six places, and the orbit
    // state of satellite 7 is the one too many.
    EXPECT_EQ(f->ProcessL1Carrier(b.batch, net.Geometry(), false, true, 0), 2);
    EXPECT_EQ(f->design.rowSats, VrsSats({3, 5}));
    EXPECT_EQ(f->orbitAge.age[3], 0u);
    EXPECT_EQ(f->ionoAge[0].age[5], 0u);
    bool leftOut = false;
    for (const std::string& line : log.Take())
        leftOut = leftOut || line == "\n[No state room:  7 (rec:  0) left out of the update]";
    EXPECT_TRUE(leftOut);
    // Being left out for lack of room counts as a skip for the satellite.
    EXPECT_EQ(f->skipCount[0][0].count[7], 1);
}

}  // namespace vrs_vrs_filt_measure_tests
