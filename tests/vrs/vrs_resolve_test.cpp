// Network ambiguity fixing: the commit's conditioning against the Gaussian
// conditional written from the information matrix, the result codes, and a
// noise-free GPS network whose fixed double differences must be the
// simulator's integers every epoch.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <limits>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/dense_reference.h"
#include "support/reference_network.h"
#include "support/vrs_base_feed.h"
#include "support/vrs_log_scratch.h"
#include "support/vrs_network_loop.h"
#include "support/vrs_network_truth.h"
#include "vrs/vrs_filt.h"

namespace vrs_vrs_resolve_tests {

namespace {

using testsupport::CheckFixedAgainstTruth;
using testsupport::DdCheck;
using testsupport::DenseRows;

DenseRows RandomSpd(size_t n, std::mt19937& rng)
{
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    DenseRows a = testsupport::DenseZeros(n, n);
    for (auto& row : a)
        for (double& v : row) v = u(rng);
    DenseRows p = testsupport::DenseMultiply(a, testsupport::DenseTranspose(a));
    for (size_t i = 0; i < n; ++i) p[i][i] += 0.5;
    return p;
}

// Conditioning on the first e states from the precision matrix L = P^-1:
// P_rr|e = (L_rr)^-1 and x_r|e = x_r + (L_rr)^-1 L_re d, d = float - fixed
// (the same Gaussian, written without P_re or P_ee^-1).
TEST(VrsConditionOnFixed, MatchesTheConditionalFromThePrecisionMatrix)
{
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> u(-3.0, 3.0);
    for (const auto& [n, e] : {std::pair{7u, 3u}, std::pair{5u, 1u}, std::pair{9u, 6u}}) {
        SCOPED_TRACE("n " + std::to_string(n) + " e " + std::to_string(e));
        const DenseRows P = RandomSpd(n, rng);
        std::vector<double> x(n), d(e);
        for (double& v : x) v = u(rng);
        for (double& v : d) v = u(rng);
        DenseRows Pee = testsupport::DenseZeros(e, e);
        for (unsigned i = 0; i < e; ++i)
            for (unsigned j = 0; j < e; ++j) Pee[i][j] = P[i][j];
        const DenseRows Wee = testsupport::ReferenceInverse(Pee);
        const DenseRows L = testsupport::ReferenceInverse(P);
        const unsigned r = n - e;
        DenseRows Lrr = testsupport::DenseZeros(r, r);
        for (unsigned i = 0; i < r; ++i)
            for (unsigned j = 0; j < r; ++j) Lrr[i][j] = L[e + i][e + j];
        const DenseRows cond = testsupport::ReferenceInverse(Lrr);

        auto Ps = std::make_unique<VrsWorkCovariance>(n);
        auto xs = std::make_unique<VrsWorkVector>(static_cast<int>(n));
        auto We = std::make_unique<VrsDdInformation>(e);
        for (unsigned i = 0; i < n; ++i) {
            (*xs)[i] = x[i];
            for (unsigned j = 0; j <= i; ++j) (*Ps)(i, j) = P[i][j];
        }
        for (unsigned i = 0; i < e; ++i)
            for (unsigned j = 0; j <= i; ++j) (*We)(i, j) = Wee[i][j];
        VrsConditionOnFixed(*We, d.data(), *Ps, *xs);

        for (unsigned i = 0; i < r; ++i) {
            double shift = 0.0;
            for (unsigned k = 0; k < r; ++k)
                for (unsigned j = 0; j < e; ++j) shift += cond[i][k] * L[e + k][j] * d[j];
            EXPECT_NEAR((*xs)[e + i], x[e + i] + shift, 1e-9) << i;
            for (unsigned j = 0; j <= i; ++j) EXPECT_NEAR((*Ps)(e + i, e + j), cond[i][j], 1e-9) << i << "," << j;
        }
    }
}

// value + (x - value) * gain by hand; what is not a number enters as 0.
TEST(VrsContrastRatio, SmoothsFirstOrderAndTakesNoNonFiniteValue)
{
    struct Case {
        double gain, start, x, expected;
    };
    const double inf = std::numeric_limits<double>::infinity();
    for (const Case c : {Case{0.25, 2.0, 6.0, 3.0}, Case{1.0, 2.0, 6.0, 6.0}, Case{0.25, 2.0, inf, 1.5},
                         Case{0.5, 2.0, std::numeric_limits<double>::quiet_NaN(), 1.0}, Case{0.5, 2.0, -inf, 1.0}}) {
        auto filt = std::make_unique<VrsFilt>();
        filt->contrastRatio.SetGain(c.gain);
        filt->contrastRatio.Reset(c.start);
        EXPECT_EQ(filt->SmoothContrastRatio(c.x), c.expected) << c.gain << " " << c.x;
        EXPECT_EQ(filt->contrastRatio.Value(), c.expected);
    }
}

constexpr int kStations = 3;
constexpr int kEpochs = 12;

// No ionosphere and the models' own troposphere: the double-differenced
// atmosphere is zero and the floats converge on the integers.
class VrsResolveNetwork : public ::testing::Test {
protected:
    void SetUp() override
    {
        sim::NetworkConfig config;
        config.stations = kStations;
        config.epochs = kEpochs;
        config.glonass = glonass_;
        sim::ReferenceNetwork net = sim::MakeReferenceNetwork(config);
        testsupport::UseModelAtmosphere(net.scenario, *models_);
        sim_ = std::make_unique<sim::ReceiverSimulator>(net.scenario, net.receivers);
        const VrsOptions o = testsupport::TightCodeOptions(glonass_);
        loop_ = std::make_unique<testsupport::VrsNetworkLoop>(*sim_, kStations, o, FltOptions());
        loop_->Core().filt.params.josephUpdate = true;
        VrsSetFileLog(true);
        ASSERT_GT(VrsOpenLog("resolve.log"), 2);
    }
    std::string LogText() const
    {
        std::ifstream in(log_.Path() + "/resolve.log");
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    double Resolve(VrsFixMasks& l1, VrsFixMasks& l2, int reliability, VrsFixReport& report, int K = 10)
    {
        VrsCore& core = loop_->Core();
        double w[kVrsSatCount] = {};
        for (int b = 0; b < kStations; ++b)
            for (int s = 0; s < kVrsSatCount; ++s) w[s] = std::max(w[s], core.bases[b].elevSin[s]);
        const VrsOptions& o = core.vrsOptions;
        return core.filt.ResolveAmbiguities(w, core.baseXyz, o.whatToSelectForFix, l1, l2, o.maxAmbigNumForSearch,
                                            o.minDDNumForSearch, reliability, K,
                                            o.minDDforPartialFix, o.maxAmbigToDeselectInPartialFix,
                                            o.inflatThreshForPartialFix, nullptr, report);
    }
    testsupport::VrsLogScratch log_;
    bool glonass_ = false;
    std::unique_ptr<AuxDataServer> models_ = std::make_unique<AuxDataServer>();
    std::unique_ptr<sim::ReceiverSimulator> sim_;
    std::unique_ptr<testsupport::VrsNetworkLoop> loop_;
};

class VrsResolveGlonassNetwork : public VrsResolveNetwork {
protected:
    void SetUp() override
    {
        glonass_ = true;
        VrsResolveNetwork::SetUp();
    }
};

} // namespace

// After the first fix an epoch either fixes what it searched or had nothing
// worth a search (new satellites still too young); nothing fixed is lost.
TEST_F(VrsResolveNetwork, FixesWithinAFewEpochsAndEveryFixedDoubleDifferenceIsTrue)
{
    loop_->realCore = true;
    int first = -1, searched = 0, fixedEpochs = 0, lastFixed = 0;
    long fixedDds = 0, checked = 0;
    for (int k = 0; k < kEpochs; ++k) {
        ASSERT_TRUE(loop_->Step(k)) << k;
        const double code = loop_->fixCode;
        const VrsFixReport& report = loop_->fixReport;
        ASSERT_TRUE(std::isfinite(code)) << k;
        if (first < 0 && code >= 1.0) first = k;
        if (first >= 0) {
            EXPECT_TRUE(code >= 1.0 || (code == 0.0 && report.ddCount == 0)) << "epoch " << k << " code " << code;
            searched += report.ddCount > 0;
            fixedEpochs += code >= 1.0;
            if (code >= 1.0) fixedDds += report.ddCount;
        }
        // An accepted fix starts the contrast filter again.
        if (code >= 1.0) {
            EXPECT_EQ(loop_->Core().filt.contrastRatio.Value(), 0.0) << "epoch " << k;
        }
        const VrsStateSpace& space = loop_->Core().filt.space;
        int fixed = 0;
        for (int b = 0; b < kStations; ++b) fixed += space.fixedL1[b].Count() + space.fixedL2[b].Count();
        EXPECT_GE(fixed, lastFixed) << "epoch " << k;
        lastFixed = fixed;
        const DdCheck check = CheckFixedAgainstTruth(*sim_, space, kStations, k);
        EXPECT_EQ(check.wrong, 0) << "epoch " << k;
        checked += check.checked;
    }
    ASSERT_GE(first, 0);
    EXPECT_LE(first, 5);
    EXPECT_GE(fixedEpochs, 3);
    EXPECT_GT(checked, 100);
    EXPECT_EQ(LogText().find("Wrong asf"), std::string::npos);
    std::printf("first fix at epoch %d (%.0f s); after it %d of %d searching epochs fixed, %.1f DDs per fixing "
                "epoch; %d ambiguities fixed at the end; %ld fixed double differences equal the simulator's\n",
                first, first * 30.0, fixedEpochs, searched, static_cast<double>(fixedDds) / fixedEpochs, lastFixed,
                checked);
}

// Two runs of the same network give the same codes, ratios and state.
TEST_F(VrsResolveNetwork, TwoRunsAgree)
{
    testsupport::VrsNetworkLoop second(*sim_, kStations, loop_->Core().vrsOptions, FltOptions());
    second.Core().filt.params.josephUpdate = true;
    loop_->realCore = second.realCore = true;
    for (int k = 0; k < kEpochs; ++k) {
        ASSERT_TRUE(loop_->Step(k) && second.Step(k)) << k;
        EXPECT_EQ(loop_->fixCode, second.fixCode) << k;
        EXPECT_EQ(loop_->fixReport.rawRatio, second.fixReport.rawRatio) << k;
        EXPECT_EQ(loop_->fixReport.ddCount, second.fixReport.ddCount) << k;
    }
    const VrsStateSpace& a = loop_->Core().filt.space;
    const VrsStateSpace& b = second.Core().filt.space;
    ASSERT_EQ(a.x.dim(), b.x.dim());
    EXPECT_TRUE(std::equal(a.x.begin(), a.x.begin() + a.x.dim(), b.x.begin()));
    for (int base = 0; base < kStations; ++base) EXPECT_EQ(a.fixedL1[base], b.fixedL1[base]) << base;
}

// The result codes a caller must tell apart, each from its own state.
TEST_F(VrsResolveNetwork, ResultCodes)
{
    for (int k = 0; k < 6; ++k) ASSERT_TRUE(loop_->Step(k)) << k;
    VrsFilt& filt = loop_->Core().filt;
    VrsFixReport report;

    // Fixing switched off: 0 and the masks as they came.
    for (const int reliability : {0, 5}) {
        VrsFixMasks l1{}, l2{};
        l1[1].Insert(3);
        const VrsFixMasks before1 = l1, before2 = l2;
        EXPECT_EQ(Resolve(l1, l2, reliability, report), 0.0) << reliability;
        EXPECT_EQ(l1, before1);
        EXPECT_EQ(l2, before2);
        EXPECT_EQ(report.ddCount, 0u);
        EXPECT_EQ(report.ratioCriteria, 1.0);
    }

    // A variance that is no number: the DD covariance cannot be inverted,
    // and the state stays as it was.
    {
        const VrsStateSpace& space = filt.space;
        int n1 = -1;
        for (int s = 0; s < kVrsSatCount && n1 < 0; ++s) n1 = space.N1Index(0, s);
        ASSERT_GE(n1, 0);
        const unsigned i = static_cast<unsigned>(n1);
        const double keep = filt.space.P(i, i);
        filt.space.P(i, i) = std::numeric_limits<double>::quiet_NaN();
        const std::vector<double> x(space.x.begin(), space.x.begin() + space.x.dim());
        VrsFixMasks l1{}, l2{};
        EXPECT_EQ(Resolve(l1, l2, 2, report), -1.0);
        EXPECT_GT(report.ddCount, 0u);
        EXPECT_EQ(std::vector<double>(space.x.begin(), space.x.begin() + space.x.dim()), x);
        EXPECT_TRUE(std::isnan(filt.space.P(i, i)));
        EXPECT_NE(LogText().find("Ps matrix is singular (epoch: "), std::string::npos);
        filt.space.P(i, i) = keep;
    }

    // The float ambiguities of one base known to no better than 1e8 cycles:
    // the DD covariance still inverts, but the information left is too small
    // to factorise after the reduction.
    {
        VrsStateSpace& space = filt.space;
        auto keep = std::make_unique<VrsWorkCovariance>(space.P.dim());
        *keep = space.P;
        int loose = 0;
        for (int s = 0; s < kVrsSatCount; ++s)
            for (const int n : {space.N1Index(2, s), space.N2Index(2, s)}) {
                if (n < 0) continue;
                for (unsigned j = 0; j < space.P.dim(); ++j) space.P(static_cast<unsigned>(n), j) = 0.0;
                space.P(static_cast<unsigned>(n), static_cast<unsigned>(n)) = 1e16;
                ++loose;
            }
        ASSERT_GT(loose, 4);
        const std::vector<double> x(space.x.begin(), space.x.begin() + space.x.dim());
        VrsFixMasks l1{}, l2{};
        EXPECT_EQ(Resolve(l1, l2, 2, report), -2.0);
        EXPECT_EQ(std::vector<double>(space.x.begin(), space.x.begin() + space.x.dim()), x);
        space.P = *keep;
    }

    // A clear solution that the history cannot confirm yet (no earlier
    // entry, then one): 0.5, with the history's line carrying the unsmoothed
    // code.  One candidate could give no ratio at all: at least two are kept.
    for (const int K : {1, 40}) {
        VrsFixMasks l1{}, l2{};
        const int entries = K == 1 ? 0 : 1;
        const double code = Resolve(l1, l2, 2, report, K);
        EXPECT_GE(report.ratioCode, 1.0) << K;
        EXPECT_EQ(code, 0.5) << K;
        char line[96];
        std::snprintf(line, sizeof line, "\n\nASF: %d (retCode: %.2lf)\n", entries, report.ratioCode);
        EXPECT_NE(LogText().find(line), std::string::npos) << line;
        EXPECT_EQ(filt.space.FixedSets(0)[0].Count() + filt.space.FixedSets(0)[1].Count(), 0);
    }
}

// A candidate forced one cycle off in one double difference passes the ratio
// test but not the history: it is never committed, it and the entries it
// contradicts leave the history, and the fix comes later with the true
// integers.
TEST_F(VrsResolveNetwork, HistoryRefusesAForcedWrongCandidate)
{
    constexpr int kLastEpoch = 5;
    for (int k = 0; k <= kLastEpoch; ++k) ASSERT_TRUE(loop_->Step(k)) << k;
    // Every ambiguity in every search: a partial selection can leave the one
    // wrong double difference without a second base to contradict it.
    loop_->Core().vrsOptions.maxAmbigNumForSearch = 200;
    VrsFilt& filt = loop_->Core().filt;
    const auto fixedCount = [&filt] {
        int n = 0;
        for (int b = 0; b < kStations; ++b) n += filt.space.fixedL1[b].Count() + filt.space.fixedL2[b].Count();
        return n;
    };
    const auto wrongLines = [this] {
        const std::string text = LogText();
        int n = 0;
        for (size_t at = text.find("Wrong asf: "); at != std::string::npos; at = text.find("Wrong asf: ", at + 1))
            ++n;
        return n;
    };
    // Two agreeing entries: a third correct one would be committed.
    VrsFixReport report;
    for (int call = 0; call < 2; ++call) {
        VrsFixMasks l1{}, l2{};
        ASSERT_EQ(Resolve(l1, l2, 2, report), 0.5) << call;
        ASSERT_GE(report.ratioCode, 1.0) << call;
    }
    const std::vector<double> x(filt.space.x.begin(), filt.space.x.begin() + filt.space.x.dim());
    filt.candidateHook = [](std::int32_t* z, unsigned m) { z[m / 2] += 1; };
    {
        VrsFixMasks l1{}, l2{};
        EXPECT_EQ(Resolve(l1, l2, 2, report), 0.5);
    }
    filt.candidateHook = nullptr;
    EXPECT_EQ(wrongLines(), 1);
    EXPECT_NE(LogText().find("\nWrong asf: 1\n"), std::string::npos);
    EXPECT_EQ(fixedCount(), 0);
    EXPECT_EQ(std::vector<double>(filt.space.x.begin(), filt.space.x.begin() + filt.space.x.dim()), x);
    const AsfHistory& history = filt.asfHistory;
    for (int age = 1; age < kAsfHistorySize; ++age) {
        const AsfHistoryEntry& e = history.entries[static_cast<size_t>((history.index - age + kAsfHistorySize) %
                                                                       kAsfHistorySize)];
        for (int b = 0; b < kVrsMaxBases; ++b)
            EXPECT_EQ(e.setsL1[b].Count() + e.setsL2[b].Count(), 0) << "age " << age << " base " << b;
    }
    // The wrong entry is the only one left; the next correct one contradicts
    // it, then two more must agree before the commit.
    const double expected[] = {0.5, 0.5, 1.0};
    for (int call = 0; call < 3; ++call) {
        VrsFixMasks l1{}, l2{};
        const double code = Resolve(l1, l2, 2, report);
        if (expected[call] < 1.0) {
            EXPECT_EQ(code, expected[call]) << call;
            EXPECT_EQ(fixedCount(), 0) << call;
        } else {
            EXPECT_GE(code, 1.0);
        }
    }
    EXPECT_EQ(wrongLines(), 2);
    EXPECT_GT(fixedCount(), 0);
    const DdCheck check = CheckFixedAgainstTruth(*sim_, filt.space, kStations, kLastEpoch);
    EXPECT_GT(check.checked, 0);
    EXPECT_EQ(check.wrong, 0);
}

// A first pass's read-back: its integers are taken without search or
// history and the call always ends with 100000.
class StoredIntegers : public VrsFirstRunReadBack {
public:
    void AlignFixedSets(const VrsSatSet*, const VrsSatSet*, const int (*)[kVrsSatCount],
                        const int (*)[kVrsSatCount]) override
    {
        ++aligned;
    }
    int FixedInteger(int signal, int base, int svId) const override { return 1000 * signal + 100 * base + svId; }
    int aligned = 0;
};

TEST_F(VrsResolveNetwork, FirstRunReadBackCommitsTheStoredIntegers)
{
    for (int k = 0; k < 4; ++k) ASSERT_TRUE(loop_->Step(k)) << k;
    VrsCore& core = loop_->Core();
    StoredIntegers stored;
    double w[kVrsSatCount] = {};
    for (int b = 0; b < kStations; ++b)
        for (int s = 0; s < kVrsSatCount; ++s) w[s] = std::max(w[s], core.bases[b].elevSin[s]);
    const VrsOptions& o = core.vrsOptions;
    VrsFixMasks l1{}, l2{};
    VrsFixReport report;
    const double code = core.filt.ResolveAmbiguities(
        w, core.baseXyz, o.whatToSelectForFix, l1, l2, o.maxAmbigNumForSearch, o.minDDNumForSearch, 2,
        o.numOfIntegersSearched, o.minDDforPartialFix, o.maxAmbigToDeselectInPartialFix, o.inflatThreshForPartialFix,
        &stored, report);
    EXPECT_EQ(code, 100000.0);
    EXPECT_EQ(report.rawRatio, 100000.0);
    EXPECT_EQ(stored.aligned, 1);
    ASSERT_GT(report.ddCount, 0u);
    // Every searched ambiguity now fixed holds the stored value.
    const VrsStateSpace& space = core.filt.space;
    unsigned found = 0;
    for (int signal = 0; signal < 2; ++signal)
        for (int b = 0; b < kStations; ++b)
            for (int s = 0; s < kVrsSatCount; ++s)
                if (space.FixedSets(signal)[b].Contains(s) &&
                    space.FixedInts(signal)[b][s] == stored.FixedInteger(signal, b, s))
                    ++found;
    EXPECT_EQ(found, report.ddCount);
}

// A realistic four-station hour (code 0.3 m, carrier 3 mm, a quiet
// ionosphere and a small troposphere difference) with the default options:
// no fixed double difference may ever differ from the simulator's.
TEST(VrsResolveQuietNetwork, NoWrongIntegerInAnHour)
{
    testsupport::VrsLogScratch log;
    constexpr int stations = 4, epochs = 120;
    sim::NetworkConfig config;
    config.stations = stations;
    config.epochs = epochs;
    sim::ReferenceNetwork net = sim::MakeReferenceNetwork(config);
    sim::SetNetworkAtmosphere(net, config, 0.2, 0.001, 0.3, 0.003);  // mm/km, relative, m, m
    const sim::ReceiverSimulator sim(net.scenario, net.receivers);
    testsupport::VrsNetworkLoop loop(sim, stations, testsupport::NetworkOptions(), FltOptions());
    loop.realCore = true;
    int first = -1, fixedEpochs = 0, searched = 0;
    long fixedDds = 0, held = 0, floating = 0;
    DdCheck total;
    for (int k = 0; k < epochs; ++k) {
        ASSERT_TRUE(loop.Step(k)) << k;
        ASSERT_TRUE(std::isfinite(loop.fixCode)) << k;
        if (first < 0 && loop.fixCode >= 1.0) first = k;
        fixedEpochs += first >= 0 && loop.fixCode >= 1.0;
        if (loop.fixCode >= 1.0) fixedDds += loop.fixReport.ddCount;
        searched += first >= 0 && loop.fixReport.ddCount > 0;
        const VrsStateSpace& space = loop.Core().filt.space;
        for (int b = 0; b < stations && first >= 0; ++b) {
            held += space.fixedL1[b].Count() + space.fixedL2[b].Count();
            floating += space.n1Sets[b].Count() + space.n2Sets[b].Count();
        }
        const DdCheck c = CheckFixedAgainstTruth(sim, loop.Core().filt.space, stations, k);
        EXPECT_EQ(c.wrong, 0) << "epoch " << k;
        total.checked += c.checked;
        total.wrong += c.wrong;
    }
    ASSERT_GE(first, 0) << "never fixed";
    EXPECT_GT(total.checked, 0);
    std::printf("quiet hour: first fix at epoch %d (%.0f s); after it %d of %d epochs searched and %d fixed, %.1f DDs "
                "per fixing epoch, %.1f %% of the ambiguities held fixed; %ld fixed double differences checked, "
                "%ld wrong\n",
                first, first * 30.0, searched, epochs - first, fixedEpochs,
                fixedEpochs > 0 ? static_cast<double>(fixedDds) / fixedEpochs : 0.0,
                100.0 * static_cast<double>(held) / static_cast<double>(std::max(1L, held + floating)), total.checked,
                total.wrong);
}

// GPS and GLONASS: the GLONASS ambiguities are fixed too (each satellite on
// its own frequency), and every fixed double difference is the simulator's.
TEST_F(VrsResolveGlonassNetwork, FixesBothSystemsWithTrueIntegers)
{
    loop_->realCore = true;
    int gloFixed = 0;
    long checked = 0;
    for (int k = 0; k < kEpochs; ++k) {
        ASSERT_TRUE(loop_->Step(k)) << k;
        const VrsStateSpace& space = loop_->Core().filt.space;
        const DdCheck check = CheckFixedAgainstTruth(*sim_, space, kStations, k);
        EXPECT_EQ(check.wrong, 0) << "epoch " << k;
        checked += check.checked;
        gloFixed = 0;
        for (int b = 0; b < kStations; ++b)
            gloFixed += BitCount32(space.fixedL1[b].hi) + BitCount32(space.fixedL2[b].hi);
    }
    EXPECT_GT(gloFixed, 10);
    EXPECT_GT(checked, 100);
    EXPECT_EQ(LogText().find("Wrong asf"), std::string::npos);
    std::printf("GPS + GLONASS: %d GLONASS ambiguities fixed at the end; %ld fixed double differences equal the "
                "simulator's\n",
                gloFixed, checked);
}

}  // namespace vrs_vrs_resolve_tests
