// Float ambiguities of a noise-free GPS + GLONASS network, run epoch by epoch
// through the per-base step, turned into double differences by the search
// set-up: rounded, they are the simulator's integers, for every pair; a
// half-cycle error in one of them is given up and the rest committed.

#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/lcg_random.h"
#include "support/dense_reference.h"
#include "support/reference_network.h"
#include "support/vrs_base_feed.h"
#include "support/vrs_log_scratch.h"
#include "support/vrs_network_loop.h"
#include "vrs/vrs_dd_search.h"
#include "vrs/vrs_partial_fix.h"

namespace vrs_vrs_dd_truth_tests {

namespace {

constexpr int kStations = 3;
constexpr int kEpochs = 10;

VrsOptions TightOptions() { return testsupport::TightCodeOptions(true); }

// A search set up on a working copy of the state.
struct Work {
    explicit Work(const VrsStateSpace& space) : Ps(space.P.dim()), xs(static_cast<int>(space.x.dim()))
    {
        Ps = space.P;
        xs = space.x;
    }
    VrsWorkCovariance Ps;
    VrsWorkVector xs;
    LcgRandom rng;
    std::unique_ptr<VrsSearch> search;
};

// No ionosphere, the models' own troposphere: the true double-differenced
// atmosphere is zero, so the floats hold only the integers.
class VrsDdTruth : public ::testing::Test {
protected:
    void SetUp() override
    {
        sim::NetworkConfig config;
        config.stations = kStations;
        config.epochs = kEpochs;
        config.glonass = true;
        sim::ReferenceNetwork net = sim::MakeReferenceNetwork(config);
        testsupport::UseModelAtmosphere(net.scenario, *models_);
        sim_ = std::make_unique<sim::ReceiverSimulator>(net.scenario, net.receivers);
        loop_ = std::make_unique<testsupport::VrsNetworkLoop>(*sim_, kStations, TightOptions(), FltOptions());
        loop_->Core().filt.params.josephUpdate = true;
    }
    // Runs to epoch `last` and sets the search up on the float state, or on
    // the true integers in the float ambiguities' places when truth is set:
    // the same choices map the true ambiguities to the true double differences.
    std::unique_ptr<Work> SetUpSearch(bool truth)
    {
        VrsCore& core = loop_->Core();
        VrsStateSpace& space = core.filt.space;
        auto w = std::make_unique<Work>(space);
        if (truth) PutTruth(space, w->xs);
        VrsBaseSets none{}, searchL1{}, searchL2{};
        VrsDatumRefs refs;
        EXPECT_TRUE(PrepareSearchSets(searchL1, searchL2, none, none, 4, space, refs));
        double weight[kVrsSatCount] = {};
        for (int b = 0; b < kStations; ++b)
            for (int s = 0; s < kVrsSatCount; ++s) weight[s] = std::max(weight[s], core.bases[b].elevSin[s]);
        w->search = std::make_unique<VrsSearch>(space, searchL1, searchL2, refs);
        w->search->SetUpDatum(weight, w->rng, w->Ps, w->xs);
        w->search->FormDoubleDifferences(w->Ps, w->xs);
        w->search->IsolateSearchBlock(w->Ps, w->xs);
        return w;
    }
    void PutTruth(const VrsStateSpace& space, VrsWorkVector& x) const
    {
        for (int signal = 0; signal < 2; ++signal)
            for (int b = 0; b < kStations; ++b)
                for (int s = 0; s < kVrsSatCount; ++s) {
                    const int i = signal == 0 ? space.N1Index(b, s) : space.N2Index(b, s);
                    const sim::SatTruth* t = sim::FindSatTruth(*sim_, b, last_, s + 1);
                    if (i >= 0 && t != nullptr) x[static_cast<unsigned>(i)] = static_cast<double>(t->ambiguity[signal]);
                }
    }
    void Run()
    {
        for (int k = 0; k < kEpochs; ++k) ASSERT_TRUE(loop_->Step(k)) << k;
    }

    testsupport::VrsLogScratch log_;
    std::unique_ptr<AuxDataServer> models_ = std::make_unique<AuxDataServer>();
    std::unique_ptr<sim::ReceiverSimulator> sim_;
    std::unique_ptr<testsupport::VrsNetworkLoop> loop_;
    const int last_ = kEpochs - 1;
};

} // namespace

TEST_F(VrsDdTruth, RoundedDoubleDifferencesAreTheSimulatorIntegers)
{
    Run();
    // Every ambiguity, GLONASS too, was updated by its carrier in the last epoch.
    const VrsFilt& filt = loop_->Core().filt;
    for (int signal = 0; signal < 2; ++signal)
        for (int b = 0; b < kStations; ++b)
            for (int s = 0; s < kVrsSatCount; ++s)
                if (filt.space.FloatSets(signal)[b].Contains(s)) {
                    EXPECT_EQ(filt.skipCount[signal][b].count[s], 0) << signal << " " << b << " " << s;
                }
    auto floats = SetUpSearch(false);
    auto truth = SetUpSearch(true);
    const int m = floats->search->CountSearchAmbiguities();
    ASSERT_EQ(truth->search->CountSearchAmbiguities(), m);
    ASSERT_GT(m, 20);
    double worst = 0.0;
    int glonass = 0;
    for (int k = 0; k < m; ++k) {
        const double t = truth->xs[static_cast<unsigned>(k)];
        EXPECT_EQ(t, std::round(t)) << k;
        EXPECT_EQ(std::round(floats->xs[static_cast<unsigned>(k)]), t) << k;
        worst = std::max(worst, std::fabs(floats->xs[static_cast<unsigned>(k)] - t));
    }
    EXPECT_LT(worst, 0.1);

    // The ones whose two satellites the reference base holds, against the
    // simulator's double difference directly.
    const VrsSearch& s = *floats->search;
    int direct = 0, k = 0;
    for (int signal = 0; signal < 2; ++signal)
        for (int b = 0; b < kStations; ++b)
            for (int sv = 0; sv < kVrsSatCount; ++sv) {
                if (!s.Search(signal)[b].Contains(sv)) continue;
                const int half = VrsHalfOf(sv);
                const int ref = VrsRefOf(s.stateRef, signal, half);
                const VrsSatSet held = VrsHalfSet(s.Fixed(signal)[b], half);
                int refSat = -1;
                for (int t = 0; t < kVrsSatCount; ++t)
                    if (held.Contains(t)) refSat = t;
                const auto dd = sim::DdAmbiguity(*sim_, b, ref, sv + 1, refSat + 1, signal + 1, last_);
                if (b != ref && held.Count() == 1 && s.Fixed(signal)[ref].Contains(refSat) && dd) {
                    EXPECT_EQ(std::round(floats->xs[static_cast<unsigned>(k)]), static_cast<double>(*dd))
                        << "signal " << signal << " base " << b << " sat " << sv;
                    ++direct;
                    glonass += sv >= kVrsFirstGloIndex ? 1 : 0;
                }
                ++k;
            }
    EXPECT_GT(direct, 10);
    EXPECT_GT(glonass, 0);
    std::printf("%d double differences (GPS and GLONASS, L1 and L2; %d checked directly): largest float distance "
                "from the true integer %.2e cycles\n",
                m, direct, worst);
}

// Half a cycle added to one double difference: the two nearest candidates
// differ only there, partial fixing gives that entry up, it goes back to its
// base's float state and the rest are committed with the true integers.
TEST_F(VrsDdTruth, HalfCycleErrorIsGivenUpAndTheRestCommitted)
{
    Run();
    auto floats = SetUpSearch(false);
    auto truth = SetUpSearch(true);
    VrsStateSpace& space = loop_->Core().filt.space;
    const int m = floats->search->CountSearchAmbiguities();
    ASSERT_GT(m, 20);
    const int bad = m / 3;
    floats->xs[static_cast<unsigned>(bad)] += 0.5;

    // Information matrix of the searched block and two candidates: the true
    // integers, and the same with the bad entry one up.
    testsupport::DenseRows Q(static_cast<size_t>(m), std::vector<double>(static_cast<size_t>(m)));
    for (int i = 0; i < m; ++i)
        for (int j = 0; j < m; ++j) Q[i][j] = floats->Ps(static_cast<unsigned>(i), static_cast<unsigned>(j));
    const testsupport::DenseRows W = testsupport::ReferenceInverse(Q);
    auto M = std::make_unique<VrsDdInformation>(m);
    for (int i = 0; i < m; ++i)
        for (int j = 0; j <= i; ++j) (*M)(static_cast<unsigned>(i), static_cast<unsigned>(j)) = W[i][j];
    std::vector<double> f(static_cast<size_t>(m));
    for (int i = 0; i < m; ++i) f[i] = floats->xs[static_cast<unsigned>(i)];
    std::vector<VrsCandidate> cands(2);
    for (int c = 0; c < 2; ++c) {
        for (int i = 0; i < m; ++i) cands[c].z[i] = static_cast<std::int32_t>(truth->xs[static_cast<unsigned>(i)]);
        cands[c].z[bad] += c;
        double norm = 0.0;
        for (int i = 0; i < m; ++i)
            for (int j = 0; j < m; ++j) norm += (cands[c].z[i] - f[i]) * W[i][j] * (cands[c].z[j] - f[j]);
        cands[c].norm = norm;
    }
    std::vector<std::uint8_t> flags(static_cast<size_t>(m), 0);
    double ratio = 0.0;
    EXPECT_EQ(PartialFix(1.1, 2, 2, 3, *M, f.data(), cands.data(), &ratio, flags.data()), 0);
    EXPECT_EQ(ratio, 1.1);
    for (int i = 0; i < m; ++i) EXPECT_EQ(flags[i], i == bad ? 1 : 0) << i;

    // Which ambiguity the bad entry is: the search order, L1 then L2, bases,
    // satellites.
    int signalBad = -1, baseBad = -1, satBad = -1;
    for (int signal = 0, k = 0; signal < 2; ++signal)
        for (int b = 0; b < kStations; ++b)
            for (int sv = 0; sv < kVrsSatCount; ++sv)
                if (floats->search->Search(signal)[b].Contains(sv) && k++ == bad) {
                    signalBad = signal;
                    baseBad = b;
                    satBad = sv;
                }
    ASSERT_GE(satBad, 0);
    const int floatBefore = signalBad == 0 ? space.N1Index(baseBad, satBad) : space.N2Index(baseBad, satBad);
    const double valueBefore = space.x[static_cast<unsigned>(floatBefore)];

    ASSERT_TRUE(floats->search->ApplyPartialFix(flags, floats->Ps, floats->xs));
    const int e = floats->search->CountSearchAmbiguities();
    EXPECT_EQ(e, m - 1);
    // Back in its base's float block with its terms added back: the float
    // value it had, plus the injected half cycle.
    const int back = floats->search->FloatIndex(signalBad, baseBad, satBad);
    ASSERT_GE(back, 0);
    EXPECT_NEAR(floats->xs[static_cast<unsigned>(back)], valueBefore + 0.5, 1e-6);

    std::vector<double> kept;
    for (int i = 0; i < m; ++i)
        if (i != bad) kept.push_back(truth->xs[static_cast<unsigned>(i)]);
    for (int i = 0; i < e; ++i) floats->xs[static_cast<unsigned>(i)] = kept[static_cast<size_t>(i)];
    ASSERT_TRUE(floats->search->WriteIntegers(floats->xs));
    floats->search->CommitFixedAmbiguities(floats->Ps, floats->xs);
    EXPECT_TRUE((signalBad == 0 ? space.n1Sets : space.n2Sets)[baseBad].Contains(satBad));
    EXPECT_FALSE(space.FixedSets(signalBad)[baseBad].Contains(satBad));
    // Every committed double difference holds the simulator's integer.
    int committed = 0;
    for (int signal = 0, k = 0; signal < 2; ++signal)
        for (int b = 0; b < kStations; ++b)
            for (int sv = 0; sv < kVrsSatCount; ++sv) {
                if (!floats->search->Search(signal)[b].Contains(sv)) continue;
                ASSERT_TRUE(space.FixedSets(signal)[b].Contains(sv));
                EXPECT_EQ(space.FixedInts(signal)[b][sv], static_cast<int>(kept[static_cast<size_t>(k)]));
                ++k;
                ++committed;
            }
    EXPECT_EQ(committed, e);
    EXPECT_EQ(space.x.dim(), floats->xs.dim());
}

// Every ambiguity masked (all too old to fix, say): nothing to search and no
// datum chosen.
TEST_F(VrsDdTruth, AllMaskedSearchesNothing)
{
    Run();
    VrsBaseSets full{}, searchL1{}, searchL2{};
    for (VrsSatSet& s : full) s = VrsSatSet(0xFFFFFFFFu, 0xFFFFFFFFu);
    VrsDatumRefs refs;
    EXPECT_FALSE(PrepareSearchSets(searchL1, searchL2, full, full, 4, loop_->Core().filt.space, refs));
    for (int b = 0; b < kVrsMaxBases; ++b) EXPECT_TRUE(searchL1[b].Empty() && searchL2[b].Empty()) << b;
    EXPECT_EQ(refs.l1Gps, -1);
    EXPECT_EQ(refs.l2Glo, -1);
}

}  // namespace vrs_vrs_dd_truth_tests
