// The network's per-base common terms against the least-squares estimate
// written from the model, the second fixing algorithm's carrier offsets on
// hand-built noise-free carriers, and the core's published state against a
// simulated network's double-difference integers and models.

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

namespace vrs_vrs_common_terms_tests {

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

namespace {

constexpr int kOffsetBases = 4;
constexpr int kOffsetSats = 10;
constexpr double kSlotAge = 3.0;  // s: the slots are this much older than the snapshot

// Noise-free values at base b, satellite s and time t + tau:
//   code L1   = k_b + kRate_b tau                                     (m)
//   carrier 1 = (g_s + k_b)/lambda1 + N1_bs + c1_b, all terms moving (cycles)
//   carrier 2 = (g_s + k_b)/lambda2 + N2_bs + c2_b
// g_s is what the satellite adds at every base, k_b the base's common code
// term, c1_b and c2_b its carrier clock terms.  Every code of a base is k_b,
// so its common term is k_b, and each satellite of a base gives the carrier
// term c_b - c_ref against the reference base.
struct Clocks {
    double k[kOffsetBases] = {120.0, -35.0, 410.0, 7.0};
    double kRate[kOffsetBases] = {0.2, -0.1, 0.05, 0.0};
    double c1[kOffsetBases] = {0.3, -1.7, 2.25, 0.9};
    double c2[kOffsetBases] = {-0.6, 0.45, 1.1, -2.3};
    double cRate[kOffsetBases] = {1e-3, -2e-3, 0.0, 5e-4};
};

double SatTerm(int s) { return 2.0e7 + 1.3e5 * s; }
double SatRate(int s) { return 300.0 - 40.0 * s; }
double Integer(int band, int b, int s) { return static_cast<double>((band * 7919 + b * 37 + s * 101) % 2001 - 1000); }

// A carrier at t + tau in cycles.
double Carrier(const Clocks& c, int band, int b, int s, double tau)
{
    const double lambda = band == 0 ? gnss::kLambdaL1 : gnss::kLambdaL2;
    const double clock = band == 0 ? c.c1[b] : c.c2[b];
    return (SatTerm(s) + SatRate(s) * tau + c.k[b] + c.kRate[b] * tau) / lambda + Integer(band, b, s) + clock +
           c.cRate[b] * tau;
}

std::unique_ptr<VrsState> OffsetSnapshot(const Clocks& c)
{
    Network net;
    for (int b = 0; b < kOffsetBases; ++b) net.bases.push_back({b, 11.5 + 0.2 * b, 55.2 + 0.1 * b, kSlotAge});
    std::unique_ptr<VrsState> st = net.Build();
    for (int b = 0; b < kOffsetBases; ++b)
        for (int s = 0; s < kOffsetSats; ++s) {
            PutCode(*st, {b, s, c.k[b] - c.kRate[b] * kSlotAge, c.kRate[b]});
            for (int band = 0; band < 2; ++band) {
                VrsSmoothedSlot& slot = st->filterBlocks[b].smoothed[band == 0 ? kVrsStateCarrL1 : kVrsStateCarrL2];
                const double lambda = band == 0 ? gnss::kLambdaL1 : gnss::kLambdaL2;
                slot.value[s] = Carrier(c, band, b, s, -kSlotAge);
                slot.rate[s] = (SatRate(s) + c.kRate[b]) / lambda + c.cRate[b];
            }
        }
    return st;
}

// The satellites fixed at base b on both bands, with their true integers.
void Fix(VrsFixAlg2& alg, int b, std::initializer_list<int> sats)
{
    for (int s : sats) {
        alg.alg2FixedL1[b].Insert(s);
        alg.alg2FixedL2[b].Insert(s);
        alg.alg2FixedValueL1[b][s] = Integer(0, b, s);
        alg.alg2FixedValueL2[b][s] = Integer(1, b, s);
    }
}

// Base 1 has the most fixed satellites; base 3 has a single one.
std::unique_ptr<VrsFixAlg2> FixedNetwork()
{
    auto alg = std::make_unique<VrsFixAlg2>();
    Fix(*alg, 0, {1, 2, 3, 4});
    Fix(*alg, 1, {1, 2, 3, 4, 5});
    Fix(*alg, 2, {2, 3, 5, 6});
    Fix(*alg, 3, {7});
    return alg;
}

VrsSatSet Bases(std::initializer_list<int> ids)
{
    VrsSatSet set;
    for (int id : ids) set.Insert(id);
    return set;
}

} // namespace

// Each satellite shared with the reference gives the same carrier term (the
// base's clock terms less the reference's), and the offset is that term.
TEST(VrsAlg2Offsets, OffsetsAreTheBaseClockDifferencesAndEverySatelliteAgrees)
{
    const Clocks c;
    const std::unique_ptr<VrsState> st = OffsetSnapshot(c);
    const std::unique_ptr<VrsFixAlg2> alg = FixedNetwork();
    alg->UpdateBaseOffsets(*st);

    EXPECT_EQ(alg->baseFixedL1, Bases({0, 1, 2}));
    EXPECT_EQ(alg->baseFixedL2, Bases({0, 1, 2}));
    for (int b = 0; b < kVrsMaxBases; ++b) {
        SCOPED_TRACE(b);
        EXPECT_NEAR(alg->commonTerm[b], b < kOffsetBases ? c.k[b] : 0.0, 1e-9);
        const bool inD = b <= 2;
        EXPECT_NEAR(alg->offsetL1[b], inD ? c.c1[b] - c.c1[1] : 0.0, 1e-6);
        EXPECT_NEAR(alg->offsetL2[b], inD ? c.c2[b] - c.c2[1] : 0.0, 1e-6);
    }
    EXPECT_EQ(alg->offsetL1[1], 0.0);
    EXPECT_EQ(alg->offsetL2[1], 0.0);
    for (int b : {0, 2})
        for (int band = 0; band < 2; ++band) {
            const double lambda = band == 0 ? gnss::kLambdaL1 : gnss::kLambdaL2;
            const double offset = band == 0 ? alg->offsetL1[b] : alg->offsetL2[b];
            auto term = [&](int base, int s) {
                return Carrier(c, band, base, s, 0.0) - alg->commonTerm[base] / lambda - Integer(band, base, s);
            };
            for (int s = 0; s < kOffsetSats; ++s) {
                if (!alg->alg2FixedL1[b].Contains(s) || !alg->alg2FixedL1[1].Contains(s)) continue;
                EXPECT_NEAR(term(b, s) - term(1, s), offset, 1e-6) << b << " " << s << " band " << band;
            }
        }
}

// No base with two fixed satellites (among the bases holding offsets, when
// any does): nothing changes, the common terms included.
TEST(VrsAlg2Offsets, FewerThanTwoFixedSatellitesChangesNothing)
{
    const std::unique_ptr<VrsState> st = OffsetSnapshot(Clocks());
    struct Case {
        const char* name;
        std::unique_ptr<VrsFixAlg2> alg;
    };
    Case cases[2] = {{"one satellite each", std::make_unique<VrsFixAlg2>()}, {"offset bases", FixedNetwork()}};
    Fix(*cases[0].alg, 0, {1});
    Fix(*cases[0].alg, 2, {4});
    cases[1].alg->baseFixedL1 = Bases({3});
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        VrsFixAlg2& alg = *c.alg;
        for (int b = 0; b < kVrsMaxBases; ++b) {
            alg.commonTerm[b] = 10.0 + b;
            alg.offsetL1[b] = 20.0 + b;
            alg.offsetL2[b] = 30.0 + b;
        }
        const VrsSatSet before1 = alg.baseFixedL1, before2 = alg.baseFixedL2;
        alg.UpdateBaseOffsets(*st);
        for (int b = 0; b < kVrsMaxBases; ++b) {
            EXPECT_EQ(alg.commonTerm[b], 10.0 + b);
            EXPECT_EQ(alg.offsetL1[b], 20.0 + b);
            EXPECT_EQ(alg.offsetL2[b], 30.0 + b);
        }
        EXPECT_EQ(alg.baseFixedL1, before1);
        EXPECT_EQ(alg.baseFixedL2, before2);
    }
}

// The reference moves to base 0 while the clocks drift: a reference that
// already held offsets on both bands keeps them and the others follow it, so
// every offset stays referred to the first reference; one missing from a
// band's base set starts the offsets afresh from itself.
TEST(VrsAlg2Offsets, AReferenceHoldingOffsetsKeepsThem)
{
    for (bool inBoth : {true, false}) {
        SCOPED_TRACE(inBoth ? "in both base sets" : "not in the L2 base set");
        Clocks c;
        const std::unique_ptr<VrsFixAlg2> alg = FixedNetwork();
        alg->UpdateBaseOffsets(*OffsetSnapshot(c));
        ASSERT_EQ(alg->offsetL1[1], 0.0);
        const double kept1 = alg->offsetL1[0], kept2 = alg->offsetL2[0];
        EXPECT_NEAR(kept1, c.c1[0] - c.c1[1], 1e-6);

        Clocks drifted = c;
        const double d1[kOffsetBases] = {0.4, -0.25, 1.5, 0.0}, d2[kOffsetBases] = {-0.3, 0.6, 0.2, 0.1};
        for (int b = 0; b < kOffsetBases; ++b) drifted.c1[b] += d1[b], drifted.c2[b] += d2[b];
        Fix(*alg, 0, {7, 8});
        if (!inBoth) alg->baseFixedL2.Remove(0);
        alg->UpdateBaseOffsets(*OffsetSnapshot(drifted));
        for (int b = 0; b <= 2; ++b) {
            SCOPED_TRACE(b);
            const double base1 = drifted.c1[b] - drifted.c1[0], base2 = drifted.c2[b] - drifted.c2[0];
            EXPECT_NEAR(alg->offsetL1[b], inBoth ? base1 + kept1 : base1, 1e-6);
            EXPECT_NEAR(alg->offsetL2[b], inBoth ? base2 + kept2 : base2, 1e-6);
        }
        if (inBoth) {
            EXPECT_NEAR(alg->offsetL1[0], kept1, 1e-9);
            EXPECT_NEAR(alg->offsetL2[0], kept2, 1e-9);
        }
        EXPECT_EQ(alg->baseFixedL2, Bases({0, 1, 2}));
    }
}

TEST(VrsAlg2Offsets, PublishIntoCopiesSetsValuesTermsAndFlags)
{
    const std::unique_ptr<VrsFixAlg2> alg = FixedNetwork();
    alg->alg2FixedValueL1[0][9] = 77.0;  // a free datum: not fixed, not published
    alg->alg2FixedL2[2].Remove(6);
    alg->baseFixedL1 = Bases({0, 1, 2});
    alg->baseFixedL2 = Bases({1});
    for (int b = 0; b < kVrsMaxBases; ++b) {
        alg->commonTerm[b] = 1.0 + b;
        alg->offsetL1[b] = 0.5 * b;
        alg->offsetL2[b] = -0.25 * b;
    }
    auto st = std::make_unique<VrsState>();
    for (VrsStateFilterBlock& block : st->filterBlocks)
        for (int s = 0; s < kVrsSatCount; ++s) block.alg2OffsetL1[s] = block.alg2OffsetL2[s] = 99.0;
    alg->PublishInto(*st);
    for (int b = 0; b < kVrsMaxBases; ++b) {
        SCOPED_TRACE(b);
        const VrsStateFilterBlock& block = st->filterBlocks[b];
        EXPECT_EQ(block.alg2SetL1, alg->alg2FixedL1[b]);
        EXPECT_EQ(block.alg2SetL2, alg->alg2FixedL2[b]);
        for (int s = 0; s < kVrsSatCount; ++s) {
            EXPECT_EQ(block.alg2OffsetL1[s], alg->alg2FixedL1[b].Contains(s) ? Integer(0, b, s) : 0.0) << s;
            EXPECT_EQ(block.alg2OffsetL2[s], alg->alg2FixedL2[b].Contains(s) ? Integer(1, b, s) : 0.0) << s;
        }
        EXPECT_EQ(block.alg2Terms[0], 1.0 + b);
        EXPECT_EQ(block.alg2Terms[1], 0.5 * b);
        EXPECT_EQ(block.alg2Terms[2], -0.25 * b);
        EXPECT_EQ(block.alg2BaseFlags[0], b <= 2);
        EXPECT_EQ(block.alg2BaseFlags[1], b == 1);
    }
    EXPECT_EQ(st->filterBlocks[2].alg2OffsetL2[6], 0.0);
}

namespace {

constexpr int kFillStations = 3;
constexpr int kFillEpochs = 8;

// A noise-free GPS network without ionosphere, whose troposphere is the
// models' own.
class VrsFillStateNetwork : public ::testing::Test {
protected:
    void SetUp() override
    {
        sim::NetworkConfig config;
        config.stations = kFillStations;
        config.epochs = kFillEpochs;
        sim::ReferenceNetwork net = sim::MakeReferenceNetwork(config);
        testsupport::UseModelAtmosphere(net.scenario, *models_);
        sim_ = std::make_unique<sim::ReceiverSimulator>(net.scenario, net.receivers);
        loop_ = std::make_unique<testsupport::VrsNetworkLoop>(*sim_, kFillStations, testsupport::ModelExactOptions(),
                                                              FltOptions());
    }
    std::unique_ptr<AuxDataServer> models_ = std::make_unique<AuxDataServer>();
    std::unique_ptr<sim::ReceiverSimulator> sim_;
    std::unique_ptr<testsupport::VrsNetworkLoop> loop_;
};

using VrsAlg2OffsetsSnapshotFill = VrsFillStateNetwork;

} // namespace

// The carrier slots hold each carrier less its modelled range, in cycles:
// what a double difference between bases and satellites keeps is the
// integer and the double-differenced atmosphere (here the troposphere,
// taken from the simulator's truth).  The data carry no noise; the
// smoothers' lag cancels where it is common to a base's satellites and
// otherwise follows the slowly curving atmosphere difference between
// stations tens of kilometres apart, with a transient of a centimetre or two
// after a satellite starts: 0.15 cycles (3 cm) holds it, while a value left
// in metres, a wrong band's wavelength or a code slot in a carrier's place
// misses by many cycles.
TEST_F(VrsFillStateNetwork, CarrierDoubleDifferencesAreTheSimulatorsIntegers)
{
    constexpr double kTolerance = 0.15;  // cycles
    long checked = 0;
    double worst = 0.0;
    for (int k = 0; k < kFillEpochs; ++k) {
        ASSERT_TRUE(loop_->Step(k)) << k;
        const VrsState& st = loop_->State();
        for (int band = 0; band < 2; ++band) {
            const int slot = band == 0 ? kVrsStateCarrL1 : kVrsStateCarrL2;
            const double lambda = band == 0 ? gnss::kLambdaL1 : gnss::kLambdaL2;
            auto value = [&](int b, int s) { return st.filterBlocks[b].smoothed[slot].value[s]; };
            for (int r = 0; r < kFillStations; ++r) {
                ASSERT_EQ(st.filterBlocks[r].smoothed[slot].time, st.time);
                for (int b = r + 1; b < kFillStations; ++b)
                    for (int s = 0; s < kAlg2GpsSats; ++s)
                        for (int t = 0; t < s; ++t) {
                            if (!Alg2Tracked(st, b, s) || !Alg2Tracked(st, b, t) || !Alg2Tracked(st, r, s) ||
                                !Alg2Tracked(st, r, t))
                                continue;
                            const auto n = sim::DdAmbiguity(*sim_, b, r, s + 1, t + 1, band + 1, k);
                            const auto atmosphere = sim::DdCarrierAtmosphere(*sim_, b, r, s + 1, t + 1, band + 1, k);
                            ASSERT_TRUE(n && atmosphere);
                            const double dd = value(b, s) - value(b, t) - value(r, s) + value(r, t);
                            const double error = dd - *atmosphere / lambda - static_cast<double>(*n);
                            EXPECT_LT(std::fabs(error), kTolerance)
                                << "epoch " << k << " bases " << b << "," << r << " sats " << s << "," << t;
                            worst = std::max(worst, std::fabs(error));
                            ++checked;
                        }
            }
        }
    }
    EXPECT_GT(checked, 300);
    RecordProperty("checked", std::to_string(checked));
    RecordProperty("worst_cycles", std::to_string(worst));
}

// The model tables follow the base records: with the wet part compensated
// the troposphere is the simulator's own (the models' standard atmosphere at
// the same positions; 1 cm is far below the wet part it must include); the
// epoch and working set are the base's.
TEST_F(VrsFillStateNetwork, BaseBlocksHoldTheBaseModels)
{
    ASSERT_TRUE(loop_->Step(0));
    const VrsState& st = loop_->State();
    long checked = 0;
    for (int b = 0; b < kFillStations; ++b) {
        const VrsStateBaseBlock& block = st.baseBlocks[b];
        EXPECT_EQ(block.baseId, b);
        EXPECT_EQ(block.epochTime, sim_->Truth(b, 0).tag);
        EXPECT_EQ(block.observedSet, loop_->Core().bases[b].modelSet);
        for (const sim::SatTruth& truth : sim_->Truth(b, 0).sats) {
            const int s = truth.sat - 1;
            ASSERT_TRUE(block.observedSet.Contains(s)) << truth.sat;
            EXPECT_NEAR(block.tropoModel[s], truth.tropo, 0.01) << b << " " << truth.sat;
            ++checked;
        }
    }
    EXPECT_GT(checked, 15);
    EXPECT_EQ(st.baseBlocks[kFillStations].baseId, -1);
}

// With alg2 on, the loop sets the model constants and hands the attempt
// FixAmbiguities' arguments: the options' letters, per satellite the largest
// elevation sine over the bases that see it (the models' elevation over the
// geocentric vertical, here from the simulator's positions, which the bases
// share: only rounding differs), the core's masks, level 2 and the filter's
// generator.  What the attempt fixes reaches the snapshot.
TEST_F(VrsAlg2OffsetsSnapshotFill, TheLoopHandsTheAttemptItsArgumentsAndPublishesTheOffsets)
{
    VrsCore& core = loop_->Core();
    loop_->alg2 = true;
    int calls = 0;
    loop_->alg2Attempt = [&](VrsFixAlg2& alg, VrsState& st, char useCodes, char ionoModel, char waas,
                             const double* elevSin, const VrsSatSet* excludeA, const VrsSatSet* excludeB, int level,
                             LcgRandom& rng) {
        ++calls;
        EXPECT_EQ(&alg, &core.fixAlg2);
        EXPECT_EQ(&st, &loop_->State());
        EXPECT_EQ(useCodes, 'Y');
        EXPECT_EQ(ionoModel, 'K');
        EXPECT_EQ(waas, 'N');
        EXPECT_EQ(excludeA, core.fixMaskL1.data());
        EXPECT_EQ(excludeB, core.fixMaskL2.data());
        EXPECT_EQ(level, 2);
        EXPECT_EQ(&rng, &core.filt.rng);
        const FltOptions flt;
        EXPECT_EQ(alg.ionoSigma, flt.sigmaIono);
        EXPECT_EQ(alg.rangeSigma, 0.1);
        EXPECT_EQ(alg.ionoScale, flt.xIono);
        EXPECT_EQ(alg.rangeScale, flt.xIono);
        EXPECT_EQ(alg.ionoScaleY, flt.yIono);
        EXPECT_EQ(alg.rangeScaleY, flt.yIono);
        double expected[kVrsSatCount] = {};
        for (int b = 0; b < kFillStations; ++b) {
            const double* rx = sim_->Truth(b, 0).position;
            for (const sim::SatTruth& t : sim_->Truth(b, 0).sats) {
                double dot = 0.0, d2 = 0.0, r2 = 0.0;
                for (int i = 0; i < 3; ++i) {
                    const double d = t.satPosition[i] - rx[i];
                    dot += rx[i] * d, d2 += d * d, r2 += rx[i] * rx[i];
                }
                const double sine = std::sin(std::asin(dot / std::sqrt(d2 * r2)) + 1e-9);
                expected[t.sat - 1] = std::max(expected[t.sat - 1], sine);
            }
        }
        for (int s = 0; s < kVrsSatCount; ++s) EXPECT_NEAR(elevSin[s], expected[s], 1e-9) << s;
        // Every GPS satellite of bases 0 and 1 fixed there with its true integers.
        for (int b = 0; b < 2; ++b)
            for (const sim::SatTruth& t : sim_->Truth(b, 0).sats) {
                alg.alg2FixedL1[b].Insert(t.sat - 1);
                alg.alg2FixedL2[b].Insert(t.sat - 1);
                alg.alg2FixedValueL1[b][t.sat - 1] = static_cast<double>(t.ambiguity[0]);
                alg.alg2FixedValueL2[b][t.sat - 1] = static_cast<double>(t.ambiguity[1]);
            }
        return 0.5;
    };
    ASSERT_TRUE(loop_->Step(0));
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(loop_->alg2Code, 0.5);
    const VrsState& st = loop_->State();
    for (int b = 0; b < kFillStations; ++b) {
        SCOPED_TRACE(b);
        const VrsStateFilterBlock& block = st.filterBlocks[b];
        EXPECT_EQ(block.alg2SetL1, core.fixAlg2.alg2FixedL1[b]);
        EXPECT_EQ(block.alg2BaseFlags[0], b < 2);
        EXPECT_EQ(block.alg2BaseFlags[1], b < 2);
        EXPECT_EQ(block.alg2Terms[0], core.fixAlg2.commonTerm[b]);
        EXPECT_NE(block.alg2Terms[0], 0.0);
    }
    const VrsFixAlg2& alg = core.fixAlg2;
    const int ref = alg.alg2FixedL1[1].Count() > alg.alg2FixedL1[0].Count() ? 1 : 0;
    EXPECT_EQ(st.filterBlocks[ref].alg2Terms[1], 0.0);
}

}  // namespace vrs_vrs_common_terms_tests
