// The network's per-base common terms against the least-squares estimate
// written from the model, the second fixing algorithm's carrier offsets on
// hand-built noise-free carriers, and the snapshot the loop fills for it
// against a simulated network's double-difference integers.

#include <cmath>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/constants.h"
#include "support/dense_reference.h"
#include "support/reference_network.h"
#include "support/vrs_base_feed.h"
#include "support/vrs_log_scratch.h"
#include "support/vrs_network_loop.h"
#include "vrs/vrs_fix_alg2.h"
#include "vrs/vrs_log.h"

namespace {

const GpsTime kT(2100, 3600.0);

struct BaseSetup {
    int index;
    double lon, lat;  // degrees
    double age;       // s: the snapshot time less the slots' time
};

struct CodeObs {
    int base;
    int sat;
    double value;  // m at the slots' time
    double rate;   // m/s
};

// Base in use at lon/lat with all four slots at t - age.
void PutBase(VrsState& st, const BaseSetup& b)
{
    st.baseBlocks[b.index].baseId = 100 + b.index;
    st.baseBlocks[b.index].longitudeDeg = b.lon;
    st.baseBlocks[b.index].latitudeDeg = b.lat;
    for (VrsSmoothedSlot& slot : st.filterBlocks[b.index].smoothed) slot.time = kT - b.age;
}

// The satellite observed with models and in every slot of the base.
void Track(VrsState& st, int base, int sat)
{
    st.baseBlocks[base].observedSet.Insert(sat);
    for (VrsSmoothedSlot& slot : st.filterBlocks[base].smoothed) slot.set.Insert(sat);
}

void PutCode(VrsState& st, const CodeObs& c)
{
    Track(st, c.base, c.sat);
    st.filterBlocks[c.base].smoothed[kVrsStateCodeL1].value[c.sat] = c.value;
    st.filterBlocks[c.base].smoothed[kVrsStateCodeL1].rate[c.sat] = c.rate;
}

struct Network {
    double lonScale = 0.5, latScale = 0.2, sigma = 0.7;  // deg, deg, m
    std::vector<BaseSetup> bases;
    std::vector<CodeObs> codes;

    std::unique_ptr<VrsState> Build() const
    {
        auto st = std::make_unique<VrsState>();
        st->time = kT;
        st->options.vrsXIono = lonScale;
        st->options.vrsYIono = latScale;
        st->options.filterSigmaIono = sigma;
        st->options.sigmaIono = 40.0;  // the flt.ini sigma: not the one the terms use
        for (const BaseSetup& b : bases) PutBase(*st, b);
        for (const CodeObs& c : codes) PutCode(*st, c);
        return st;
    }
    const BaseSetup& Base(int index) const
    {
        for (const BaseSetup& b : bases)
            if (b.index == index) return b;
        throw std::logic_error("no such base");
    }
};

// Written from the model, independently of the estimator: a satellite's
// covariance between bases i and j is sigma^2 (1 + d) e^-d with
// d = sqrt((dlat / latScale)^2 + (dlon / lonScale)^2), dlon taken the short
// way round, plus 0.01 age + 0.2 on the diagonal; N = sum of the inverses,
// r = sum of the inverses times the code values at t; terms = N^-1 r.
std::vector<double> ReferenceTerms(const Network& net)
{
    std::vector<int> order;  // the bases with data, ascending
    for (int b = 0; b < kVrsMaxBases; ++b)
        for (const CodeObs& c : net.codes)
            if (c.base == b) {
                order.push_back(b);
                break;
            }
    const size_t m = order.size();
    testsupport::DenseRows N = testsupport::DenseZeros(m, m);
    std::vector<double> r(m, 0.0);
    for (int s = 0; s < kVrsSatCount; ++s) {
        std::vector<size_t> at;  // positions in order
        std::vector<double> v;
        for (size_t i = 0; i < m; ++i)
            for (const CodeObs& c : net.codes)
                if (c.base == order[i] && c.sat == s) {
                    at.push_back(i);
                    v.push_back(c.value + c.rate * net.Base(c.base).age);
                }
        const size_t n = at.size();
        if (n == 0) continue;
        testsupport::DenseRows C = testsupport::DenseZeros(n, n);
        for (size_t i = 0; i < n; ++i)
            for (size_t j = 0; j < n; ++j) {
                const BaseSetup& a = net.Base(order[at[i]]);
                const BaseSetup& b = net.Base(order[at[j]]);
                double dlon = std::fabs(a.lon - b.lon);
                if (dlon > 180.0) dlon = 360.0 - dlon;
                const double dlat = std::fabs(a.lat - b.lat);
                const double d = std::hypot(dlat / net.latScale, dlon / net.lonScale);
                C[i][j] = net.sigma * net.sigma * std::exp(-d) * (1.0 + d);
                if (i == j) C[i][j] += 0.01 * a.age + 0.2;
            }
        const testsupport::DenseRows W = testsupport::ReferenceInverse(C);
        for (size_t i = 0; i < n; ++i)
            for (size_t j = 0; j < n; ++j) {
                N[at[i]][at[j]] += W[i][j];
                r[at[i]] += W[i][j] * v[j];
            }
    }
    const testsupport::DenseRows Ninv = testsupport::ReferenceInverse(N);
    std::vector<double> out(kVrsMaxBases, 0.0);
    for (size_t i = 0; i < m; ++i)
        for (size_t j = 0; j < m; ++j) out[order[i]] += Ninv[i][j] * r[j];
    return out;
}

std::vector<double> Terms(const VrsState& st, double fill = -999.0)
{
    std::vector<double> out(kVrsMaxBases, fill);
    EstimateBaseCommonTerms(kT, out.data(), st);
    return out;
}

} // namespace

// One base: every satellite has the same age, so the weights are equal and
// the term is the plain mean of the codes carried to t.
TEST(VrsCommonTerms, OneBaseGivesTheMeanOfItsCodesAtTheTime)
{
    Network net;
    net.bases = {{6, 11.8, 55.4, 4.0}};
    net.codes = {{6, 3, 12.3, 0.01}, {6, 7, 11.9, -0.02}, {6, 12, 12.8, 0.005}, {6, 40, 12.0, 0.0}};
    const std::vector<double> out = Terms(*net.Build());
    const double mean = ((12.3 + 0.04) + (11.9 - 0.08) + (12.8 + 0.02) + 12.0) / 4.0;
    for (int b = 0; b < kVrsMaxBases; ++b) EXPECT_NEAR(out[b], b == 6 ? mean : 0.0, 1e-12) << b;
}

// Two bases by hand: one satellite at both, one at each alone.  The shared
// satellite's 2x2 covariance is inverted in closed form; a satellite of one
// base only adds 1/C_ii to that base's diagonal.
TEST(VrsCommonTerms, TwoBasesByHand)
{
    Network net;
    net.bases = {{2, 11.6, 55.3, 2.0}, {5, 11.9, 55.5, 7.0}};
    net.codes = {{2, 1, 20.0, 0.0}, {5, 1, 23.0, 0.0}, {2, 9, 21.5, 0.0}, {5, 20, 22.0, 0.0}};
    const double s2 = 0.49;
    const double d = std::sqrt((0.2 / 0.2) * (0.2 / 0.2) + (0.3 / 0.5) * (0.3 / 0.5));
    const double c01 = s2 * (1.0 + d) * std::exp(-d);
    const double c00 = s2 + 0.01 * 2.0 + 0.2;
    const double c11 = s2 + 0.01 * 7.0 + 0.2;
    const double det = c00 * c11 - c01 * c01;
    const double w00 = c11 / det, w11 = c00 / det, w01 = -c01 / det;
    const double n00 = w00 + 1.0 / c00, n11 = w11 + 1.0 / c11, n01 = w01;
    const double r0 = w00 * 20.0 + w01 * 23.0 + 21.5 / c00;
    const double r1 = w01 * 20.0 + w11 * 23.0 + 22.0 / c11;
    const double ndet = n00 * n11 - n01 * n01;
    const std::vector<double> out = Terms(*net.Build());
    EXPECT_NEAR(out[2], (n11 * r0 - n01 * r1) / ndet, 1e-10);
    EXPECT_NEAR(out[5], (n00 * r1 - n01 * r0) / ndet, 1e-10);
    EXPECT_EQ(out[0], 0.0);
    EXPECT_EQ(out[15], 0.0);
}

// Networks of two and three bases against the estimate written from the
// model: shared and single satellites, two bases at one position (full
// correlation, kept invertible by the diagonal term), the longitude
// difference across the date line, and rates carried to the time.
TEST(VrsCommonTerms, MatchesTheLeastSquaresEstimateWrittenFromTheModel)
{
    struct Case {
        const char* name;
        Network net;
    };
    const auto network = [](std::vector<BaseSetup> b, std::vector<CodeObs> c) {
        Network n;
        n.bases = std::move(b);
        n.codes = std::move(c);
        return n;
    };
    const Case cases[] = {
        {"one position",
         network({{0, 12.0, 55.0, 1.0}, {1, 12.0, 55.0, 3.0}},
                 {{0, 4, 5.0, 0.1}, {1, 4, 7.0, -0.1}, {0, 6, 5.5, 0.0}, {1, 6, 6.5, 0.0}, {1, 8, 6.0, 0.0}})},
        {"date line",
         network({{0, 179.9, -40.0, 0.0}, {3, -179.8, -40.1, 5.0}, {4, 179.7, -39.9, 10.0}},
                 {{0, 2, 1.0, 0.0}, {3, 2, 1.5, 0.0}, {4, 2, 0.7, 0.0}, {0, 5, 1.2, 0.01},
                  {3, 5, 1.9, -0.01}, {4, 11, 0.2, 0.0}, {3, 33, 2.0, 0.0}, {4, 33, 1.1, 0.0}})},
        {"three bases, uneven sets",
         network({{1, 11.2, 55.1, 0.5}, {7, 12.1, 55.6, 30.0}, {9, 11.7, 55.9, 12.0}},
                 {{1, 0, 30.0, 0.0}, {7, 0, 31.0, 0.0}, {9, 0, 29.5, 0.0}, {1, 13, 30.4, 0.02},
                  {9, 13, 29.9, 0.0}, {7, 25, 31.6, 0.0}, {7, 31, 30.8, -0.03}, {9, 31, 29.0, 0.0}})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<double> expected = ReferenceTerms(c.net);
        const std::vector<double> out = Terms(*c.net.Build());
        for (int b = 0; b < kVrsMaxBases; ++b) EXPECT_NEAR(out[b], expected[b], 1e-9) << b;
    }
}

// A satellite counts at a base only in use, with models and in all four
// slots whose time is valid; what does not count changes nothing.
TEST(VrsCommonTerms, UnusableDataIsLeftOutAndNothingUsableGivesZeros)
{
    Network net;
    net.bases = {{0, 11.6, 55.3, 2.0}, {4, 11.9, 55.5, 7.0}};
    net.codes = {{0, 1, 20.0, 0.0}, {4, 1, 23.0, 0.0}, {0, 9, 21.5, 0.0}, {4, 20, 22.0, 0.0}};
    const std::vector<double> expected = ReferenceTerms(net);

    std::unique_ptr<VrsState> st = net.Build();
    // A free record with data, and satellites missing from one set.
    PutBase(*st, {8, 11.0, 55.0, 0.0});
    PutCode(*st, {8, 1, 500.0, 0.0});
    st->baseBlocks[8].baseId = -1;
    PutCode(*st, {0, 14, 900.0, 0.0});
    st->baseBlocks[0].observedSet.Remove(14);
    PutCode(*st, {4, 15, 900.0, 0.0});
    st->filterBlocks[4].smoothed[kVrsStateCarrL2].set.Remove(15);
    const std::vector<double> out = Terms(*st);
    for (int b = 0; b < kVrsMaxBases; ++b) EXPECT_NEAR(out[b], expected[b], 1e-9) << b;

    // Nothing usable at all.
    struct Edit {
        const char* name;
        void (*apply)(VrsState&);
    };
    const Edit edits[] = {
        {"free records", [](VrsState& s) { s.baseBlocks[0].baseId = s.baseBlocks[4].baseId = -1; }},
        {"no models", [](VrsState& s) { s.baseBlocks[0].observedSet = s.baseBlocks[4].observedSet = {}; }},
        {"code L1 time invalid",
         [](VrsState& s) {
             s.filterBlocks[0].smoothed[kVrsStateCodeL1].time = GpsTime();
             s.filterBlocks[4].smoothed[kVrsStateCodeL1].time = GpsTime();
         }},
        {"carrier L1 empty",
         [](VrsState& s) {
             s.filterBlocks[0].smoothed[kVrsStateCarrL1].set = {};
             s.filterBlocks[4].smoothed[kVrsStateCarrL1].set = {};
         }},
        {"no base", [](VrsState& s) { s = VrsState(); }},
    };
    for (const Edit& e : edits) {
        SCOPED_TRACE(e.name);
        std::unique_ptr<VrsState> bare = net.Build();
        e.apply(*bare);
        EXPECT_EQ(Terms(*bare), std::vector<double>(kVrsMaxBases, 0.0));
    }
}

// A covariance that cannot be inverted ends the estimate with zeros for
// every base, logged once: a zero sigma with a diagonal term of 0 (t 20 s
// before the slots), and two bases at one position under a sigma so large
// that the diagonal term is lost in rounding.
TEST(VrsCommonTerms, SingularCovarianceGivesZerosAndOneLogLine)
{
    testsupport::VrsLogScratch scratch;
    Network zero;
    zero.sigma = 0.0;
    zero.bases = {{0, 11.6, 55.3, -20.0}, {3, 12.6, 55.3, 1.0}};
    zero.codes = {{0, 1, 20.0, 0.0}, {3, 2, 23.0, 0.0}};
    Network large;
    large.sigma = 1e8;
    large.bases = {{0, 12.0, 55.0, 0.0}, {1, 12.0, 55.0, 0.0}, {2, 13.0, 55.0, 0.0}};
    large.codes = {{0, 1, 20.0, 0.0}, {1, 1, 23.0, 0.0}, {2, 3, 23.0, 0.0}};
    for (const Network* net : {&zero, &large}) {
        VrsResetLog();
        VrsSetFileLog(true);
        ASSERT_GT(VrsOpenLog("terms.log"), 2);
        EXPECT_EQ(Terms(*net->Build(), 5.0), std::vector<double>(kVrsMaxBases, 0.0));
        VrsResetLog();
        std::ifstream in(scratch.Path() + "/terms.log");
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const std::string line = "\nBase common terms: singular covariance, all terms 0";
        ASSERT_NE(text.find(line), std::string::npos) << text;
        EXPECT_EQ(text.find(line, text.find(line) + 1), std::string::npos) << text;
    }
}
