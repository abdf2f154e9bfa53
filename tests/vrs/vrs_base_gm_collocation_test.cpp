// Collocation of per-base values to the model record's position against the
// covariance (1 + d) e^-d and the normal equations written and solved here,
// the deselection of bases when the covariance is singular, the weight-sum
// guard, the correction base set and the direct correction variants.

#include <cmath>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/vrs_log_scratch.h"
#include "vrs/vrs_base_gm.h"
#include "vrs/vrs_log.h"
#include "vrs/vrs_state.h"

namespace vrs_vrs_base_gm_collocation_tests {

namespace {

constexpr double kPi = 3.141592653589793;
// (1 + 1) e^-1, the covariance at unit distance.
constexpr double kC1 = 0.7357588823428847;

struct Site {
    double lon, lat;  // degrees
};

double C(double d) { return (1.0 + d) * std::exp(-d); }

// Scaled distance with the longitude difference taken the short way round.
double D(const Site& a, const Site& b, double xLen, double yLen)
{
    double dLon = std::fabs(a.lon - b.lon);
    while (dLon > 180.0) dLon = 360.0 - dLon;
    const double dLat = std::fabs(a.lat - b.lat);
    return std::sqrt((dLon / xLen) * (dLon / xLen) + (dLat / yLen) * (dLat / yLen));
}

// Solves A x = b by Gaussian elimination with partial pivoting.
std::vector<double> Solve(std::vector<std::vector<double>> A, std::vector<double> b)
{
    const size_t n = b.size();
    for (size_t k = 0; k < n; ++k) {
        size_t p = k;
        for (size_t i = k + 1; i < n; ++i)
            if (std::fabs(A[i][k]) > std::fabs(A[p][k])) p = i;
        std::swap(A[k], A[p]);
        std::swap(b[k], b[p]);
        for (size_t i = k + 1; i < n; ++i) {
            const double f = A[i][k] / A[k][k];
            for (size_t j = k; j < n; ++j) A[i][j] -= f * A[k][j];
            b[i] -= f * b[k];
        }
    }
    std::vector<double> x(n);
    for (size_t k = n; k-- > 0;) {
        double s = b[k];
        for (size_t j = k + 1; j < n; ++j) s -= A[k][j] * x[j];
        x[k] = s / A[k][k];
    }
    return x;
}

// The collocation estimate: mean + w.(v - mean) with (K + aI) w = c, the
// weights rescaled to sum 1 when their sum strays by more than 0.01.
double Expected(const std::vector<Site>& sites, const std::vector<double>& v, const Site& target, double a,
                double xLen, double yLen)
{
    const size_t n = sites.size();
    double mean = 0.0;
    for (double x : v) mean += x / static_cast<double>(n);
    std::vector<std::vector<double>> K(n, std::vector<double>(n));
    std::vector<double> c(n);
    for (size_t i = 0; i < n; ++i) {
        for (size_t j = 0; j < n; ++j) K[i][j] = C(D(sites[i], sites[j], xLen, yLen)) + (i == j ? a : 0.0);
        c[i] = C(D(sites[i], target, xLen, yLen));
    }
    std::vector<double> w = Solve(K, c);
    double sum = 0.0;
    for (double x : w) sum += x;
    double value = mean;
    for (size_t i = 0; i < n; ++i) value += (std::fabs(1.0 - sum) > 0.01 ? w[i] / sum : w[i]) * (v[i] - mean);
    return value;
}

std::string ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class CreateVrsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        VrsSetEcho(true);
        VrsSetFileLog(true);
        logPath_ = log_.Path() + "/vrs.log";
        ASSERT_GT(VrsOpenLog(logPath_.c_str()), 2);
        state_->options.vrsXIono = 1.0;
        state_->options.vrsYIono = 1.0;
    }

    // Bases 0.. at the sites with the values; the record at the target.
    VrsSatSet Place(const std::vector<Site>& sites, const std::vector<double>& v, const Site& target)
    {
        VrsSatSet bases;
        for (size_t i = 0; i < sites.size(); ++i) {
            state_->baseBlocks[i].longitudeDeg = sites[i].lon;
            state_->baseBlocks[i].latitudeDeg = sites[i].lat;
            values_[i] = v[i];
            bases.Insert(static_cast<int>(i));
        }
        model_->longitude = target.lon * kPi / 180.0;
        model_->latitude = target.lat * kPi / 180.0;
        return bases;
    }

    double Run(VrsSatSet& bases, double a) { return model_->CreateVRS(values_, state_.get(), &bases, a); }

    std::string Console() const
    {
        std::string all;
        for (const std::string& t : log_.Texts()) all += t;
        return all;
    }
    bool WarningWritten() const { return Console().find("sum of Coefs in Interpolation degradated") != std::string::npos; }

    testsupport::VrsLogScratch log_;
    std::string logPath_;
    std::unique_ptr<VrsState> state_ = std::make_unique<VrsState>();
    std::unique_ptr<VrsBaseGM> model_ = std::make_unique<VrsBaseGM>();
    double values_[16] = {};
};

TEST_F(CreateVrsTest, EmptySetGivesZero)
{
    VrsSatSet none;
    EXPECT_EQ(Run(none, 0.1), 0.0);
    EXPECT_TRUE(log_.Texts().empty());
}

TEST_F(CreateVrsTest, OneBaseGivesItsValueAndWarnsOnDegradedWeight)
{
    struct Case {
        double dLat;  // target north of the base, scaled units
        double a;
        bool warns;
    };
    // C(d) / (1 + a): 1 / 1.005 = 0.995 stays quiet; C(1) and 1 / 1.02 do not.
    for (const Case& c : {Case{0.0, 0.005, false}, Case{1.0, 0.0, true}, Case{0.0, 0.02, true}}) {
        SCOPED_TRACE(c.dLat + c.a);
        VrsSatSet bases = Place({{10.0, 50.0}}, {3.25}, {10.0, 50.0 + c.dLat});
        EXPECT_EQ(Run(bases, c.a), 3.25);
        EXPECT_EQ(WarningWritten(), c.warns);
        log_.Take();
    }
}

TEST_F(CreateVrsTest, CovarianceAtUnitDistance)
{
    EXPECT_NEAR(C(1.0), kC1, 1e-16);
    state_->options.vrsYIono = 0.5;  // 0.5 degrees of latitude is one unit
    VrsSatSet bases = Place({{10.0, 50.0}}, {1.0}, {10.0, 50.5});
    Run(bases, 0.0);
    EXPECT_NEAR(model_->ionoVec1[0], kC1, 1e-12);
    EXPECT_TRUE(Console().find("0.73575888") != std::string::npos) << Console();
}

TEST_F(CreateVrsTest, BasesSymmetricAboutTargetGiveTheirMean)
{
    const std::vector<Site> sites{{9.0, 50.0}, {11.0, 50.0}};
    VrsSatSet bases = Place(sites, {2.5, 2.5}, {10.0, 50.0});
    EXPECT_NEAR(Run(bases, 0.1), 2.5, 1e-15);
    // Equal weights cancel the centred values whatever they are.
    bases = Place(sites, {1.0, 4.0}, {10.0, 50.0});
    EXPECT_NEAR(Run(bases, 0.1), 2.5, 1e-14);
}

TEST_F(CreateVrsTest, HandComputedCollocation)
{
    struct Case {
        std::vector<Site> sites;
        std::vector<double> v;
        Site target;
        double a, xLen, yLen;
    };
    const Case cases[] = {
        {{{10.0, 50.0}, {10.6, 50.2}}, {1.0, 2.0}, {10.2, 50.1}, 0.05, 1.0, 1.0},
        {{{10.0, 50.0}, {10.6, 50.2}, {10.1, 50.7}}, {0.3, -0.4, 1.1}, {10.3, 50.3}, 0.2, 0.8, 0.5},
        // Target outside the net: the weight sum falls well below 1 and is rescaled.
        {{{10.0, 50.0}, {10.6, 50.2}, {10.1, 50.7}}, {0.3, -0.4, 1.1}, {12.0, 48.0}, 0.2, 0.8, 0.5},
    };
    for (const Case& c : cases) {
        state_->options.vrsXIono = c.xLen;
        state_->options.vrsYIono = c.yLen;
        VrsSatSet bases = Place(c.sites, c.v, c.target);
        EXPECT_NEAR(Run(bases, c.a), Expected(c.sites, c.v, c.target, c.a, c.xLen, c.yLen), 1e-12);
        EXPECT_EQ(bases.Count(), static_cast<int>(c.sites.size()));
    }
}

TEST_F(CreateVrsTest, CoLocatedBasesDropTheLowerIndexAndKeepTheMean)
{
    *VrsLogEpoch() = 7;
    // The target 0.1 units away: C(0.1) = 0.9953 is kept unscaled, so the
    // result shows the mean of both bases.
    VrsSatSet bases = Place({{10.0, 50.0}, {10.0, 50.0}}, {1.0, 2.0}, {10.0, 50.1});
    const double got = Run(bases, 0.0);
    EXPECT_EQ(bases, VrsSatSet(0x2u, 0u));
    EXPECT_NEAR(got, 1.5 + C(0.1) * (2.0 - 1.5), 1e-14);
    const std::vector<std::string> expected{"\nMatDim: 2 matDiag: 1.000000000000e+00",
                                            "\nCreateVRS: IonoMat can't be inversed (epoch: 7)", "\nDeselection: 0"};
    EXPECT_EQ(log_.Texts(), expected);
    EXPECT_NE(ReadAll(logPath_).find(expected[0] + expected[1] + expected[2]), std::string::npos);
}

TEST_F(CreateVrsTest, CovarianceFoldsAcross180Degrees)
{
    // 179.5 and -179.0 are 1.5 degrees apart, not 358.5.
    const std::vector<Site> sites{{179.5, 0.0}, {-179.0, 0.3}};
    const Site target{179.8, 0.1};
    VrsSatSet bases = Place(sites, {1.0, 3.0}, target);
    EXPECT_NEAR(Run(bases, 0.2), Expected(sites, {1.0, 3.0}, target, 0.2, 1.0, 1.0), 1e-12);
}

TEST_F(CreateVrsTest, DeselectionDistancesDoNotFold)
{
    // A negative noise ratio zeroes the first pivot: every base goes in turn,
    // and the order shows the distances used.  Plain degrees: base 0 (9 from
    // base 2, 1 from the target), then base 2 (both 349 from their neighbour,
    // 8 from the target against 357), then base 1.  Folded distances would
    // drop base 1 second (3 degrees from the target).
    VrsSatSet bases = Place({{179.0, 0.0}, {-179.0, 0.0}, {170.0, 0.0}}, {1.0, 2.0, 6.0}, {178.0, 0.0});
    EXPECT_EQ(Run(bases, -1.0), 3.0);
    EXPECT_TRUE(bases.Empty());
    std::vector<std::string> drops;
    for (const std::string& t : log_.Texts())
        if (t.rfind("\nDeselection:", 0) == 0) drops.push_back(t);
    EXPECT_EQ(drops, (std::vector<std::string>{"\nDeselection: 0", "\nDeselection: 2", "\nDeselection: 1"}));
}

TEST_F(CreateVrsTest, WeightsSummingTo098AreRescaledWithWarning)
{
    // Base 1 lies 30 units away: its weight is below 1e-11, base 0's is
    // 1 / (1 + a) = 0.98.
    const double a = 1.0 / 0.98 - 1.0;
    const std::vector<Site> sites{{10.0, 50.0}, {40.0, 50.0}};
    VrsSatSet bases = Place(sites, {2.0, 4.0}, {10.0, 50.0});
    const double got = Run(bases, a);
    EXPECT_NEAR(got, Expected(sites, {2.0, 4.0}, {10.0, 50.0}, a, 1.0, 1.0), 1e-12);
    EXPECT_NEAR(got, 2.0, 1e-10);  // unscaled it would be 3 - 0.98 = 2.02
    EXPECT_TRUE(Console().find("degradated too much: 0.98000000") != std::string::npos) << Console();
    EXPECT_NE(ReadAll(log_.Path() + "/---!!!-ERROR-!!!---").find("0.98000000"), std::string::npos);
}

TEST_F(CreateVrsTest, ZeroWeightSumKeepsWeightsAndStaysFinite)
{
    // 2000 units away the covariance underflows to exactly 0.
    state_->options.vrsYIono = 0.001;
    VrsSatSet bases = Place({{10.0, 50.0}, {10.5, 50.0}}, {1.0, 5.0}, {10.0, 52.0});
    const double got = Run(bases, 0.1);
    EXPECT_TRUE(std::isfinite(got));
    EXPECT_EQ(got, 3.0);
    const std::string logText = ReadAll(logPath_);
    size_t lines = 0;
    for (size_t at = logText.find("weights not scaled"); at != std::string::npos;
         at = logText.find("weights not scaled", at + 1))
        ++lines;
    EXPECT_EQ(lines, 1u);
}

TEST(HasSatAtEpochTest, NeedsValidEpochAndMembership)
{
    const VrsSatSet sats(0x4u, 0x1u);  // 2 and 32
    const GpsTime t(2100, 10.0);
    EXPECT_TRUE(HasSatAtEpoch(GpsTime(2100, 5.0), t, 2, 0, &sats));
    EXPECT_TRUE(HasSatAtEpoch(GpsTime(2100, 5.0), t, 32, 0, &sats));
    EXPECT_FALSE(HasSatAtEpoch(GpsTime(2100, 5.0), t, 3, 0, &sats));
    EXPECT_FALSE(HasSatAtEpoch(GpsTime(), t, 2, 0, &sats));
    EXPECT_FALSE(HasSatAtEpoch(GpsTime(2100, 5.0), t, 64, 0, &sats));
    EXPECT_FALSE(HasSatAtEpoch(GpsTime(2100, 5.0), t, 2, 0, nullptr));
}

// ---------------------------------------------------------------- base set

constexpr int kSv = 5;
const GpsTime kT(2100, 3600.0);

// Switch letters in the options' order: displaceOnly, onlyFixedMeas,
// onlyFixedForAll, onlyActiveMeas, notFixed, warnings, variant,
// interpolateIono, interpolateTropo, interpolateSbasLongTerm.
struct Switches {
    char s[kVrsStateSwitchCount];
};

void UseBase(VrsState& st, int b, const Site& site, int sv)
{
    st.baseBlocks[b].baseId = 100 + b;
    st.baseBlocks[b].longitudeDeg = site.lon;
    st.baseBlocks[b].latitudeDeg = site.lat;
    st.baseBlocks[b].epochTime = st.time;
    st.baseBlocks[b].observedSet.Insert(sv);
    st.filterBlocks[b].ambiguities.ambFixedL1.Insert(sv);
    st.filterBlocks[b].ambiguities.ambFixedL2.Insert(sv);
    st.correctionBlocks[b].l1Mask.Insert(sv);
    st.correctionBlocks[b].l2Mask.Insert(sv);
}

TEST(VrsCorrectionBaseSetTest, SwitchTable)
{
    auto st = std::make_unique<VrsState>();
    st->time = kT;
    for (int b = 0; b < 3; ++b) UseBase(*st, b, {10.0 + b, 50.0}, kSv);
    st->correctionBlocks[1].l2Mask.Remove(kSv);       // base 1 not fixed on both signals
    st->baseBlocks[2].epochTime = kT - 1.0;            // base 2's data are old
    st->filterBlocks[2].ambiguities.ambFixedL2.Remove(kSv);
    st->filterBlocks[2].ambiguities.ambFreeL2.Insert(kSv);  // float on L2 still joins
    UseBase(*st, 3, {13.0, 50.0}, kSv);                // base 3: not fixed, no corrections
    st->correctionBlocks[3].l1Mask.Remove(kSv);
    st->correctionBlocks[3].l2Mask.Remove(kSv);
    UseBase(*st, 4, {14.0, 50.0}, kSv);
    st->baseBlocks[4].baseId = -1;  // free record

    struct Case {
        const char* letters;  // switches 1 to 4
        unsigned expected;
    };
    const Case cases[] = {
        {"NNNN", 0x7u}, {"NNYN", 0x3u},  // active only: base 2 goes
        {"YNNN", 0x5u},                  // fixed only: bases 1 (and 3, no member) go
        {"YNNP", 0x5u}, {"YNNY", 0x7u},  // 'P' thins like 'N', 'Y' keeps the unfixed
        {"NYNN", 0x0u}, {"NYNY", 0x7u},  // fixed for all: an unfixed base empties the set
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.letters);
        Switches sw{{'N', c.letters[0], c.letters[1], c.letters[2], c.letters[3], 'N', 'N', 'N', 'N', 'N'}};
        EXPECT_EQ(VrsCorrectionBaseSet(*st, kSv, sw.s), VrsSatSet(c.expected, 0u));
    }
    const Switches all{{'N', 'N', 'N', 'N', 'N', 'N', 'N', 'N', 'N', 'N'}};
    EXPECT_TRUE(VrsCorrectionBaseSet(*st, kSv + 1, all.s).Empty());
    EXPECT_TRUE(VrsCorrectionBaseSet(*st, 64, all.s).Empty());
}

// ---------------------------------------------------------------- variants

constexpr double kC = 299792458.0;
constexpr double kF1 = 1575.42e6, kF2 = 1227.6e6;

class CorrectionVariantsTest : public CreateVrsTest {
protected:
    void SetUp() override
    {
        CreateVrsTest::SetUp();
        state_->time = kT;
        state_->options.vrsNoise = 0.02;
        state_->options.filterSigmaIono = 0.1;
        state_->options.sigmaIono = 0.2;
        model_->gloChannels = &channels_;
    }
    VrsGloChannels channels_{};
};

TEST_F(CorrectionVariantsTest, GpsSatelliteOfVariantN)
{
    const std::vector<Site> sites{{10.0, 50.0}, {10.6, 50.2}};
    const Site target{10.2, 50.1};
    const std::vector<double> iono{0.8, 1.1}, broadcast{0.5, 0.6};
    const std::vector<double> tropo{2.3, 2.5}, tropoModel{2.0, 2.1};
    const std::vector<double> orbit{0.05, -0.03}, sbas{0.01, 0.02};
    for (int b = 0; b < 2; ++b) {
        UseBase(*state_, b, sites[b], kSv);
        VrsStateBaseBlock& base = state_->baseBlocks[b];
        base.ionoLetter = 'Y';
        base.ionoBroadcast[kSv] = broadcast[b];
        base.tropoModelFlag = true;
        base.tropoModel[kSv] = tropoModel[b];
        base.sbasLongTermFlag = true;
        base.sbasLongTerm[kSv] = sbas[b];
        state_->correctionBlocks[b].ionoCorrection[kSv] = iono[b];
        state_->correctionBlocks[b].tropoCorrection[kSv] = tropo[b];
        state_->correctionBlocks[b].orbitCorrection[kSv] = orbit[b];
    }
    model_->longitude = target.lon * kPi / 180.0;
    model_->latitude = target.lat * kPi / 180.0;

    // Models removed from every value; aIono = (0.02 / 0.1)^2, aOther = (0.02 / 0.2)^2.
    const double I = Expected(sites, {iono[0] - broadcast[0], iono[1] - broadcast[1]}, target, 0.04, 1.0, 1.0);
    const double T = Expected(sites, {tropo[0] - tropoModel[0], tropo[1] - tropoModel[1]}, target, 0.01, 1.0, 1.0);
    const double O = Expected(sites, {orbit[0] + sbas[0], orbit[1] + sbas[1]}, target, 0.01, 1.0, 1.0);
    const double G = T + O;
    const double gamma = (kF1 / kF2) * (kF1 / kF2);

    const Switches sw{{'N', 'Y', 'Y', 'N', 'N', 'N', 'N', 'N', 'N', 'N'}};
    VrsGmCorrections out;
    model_->CorrectionsN(kT, *state_, sw.s, out);
    EXPECT_EQ(out.corrected, VrsSatSet(1u << kSv, 0u));
    EXPECT_EQ(out.fromFixed, VrsSatSet(1u << kSv, 0u));
    EXPECT_NEAR(out.codeL1[kSv], G + I, 1e-12);
    EXPECT_NEAR(out.codeL2[kSv], G + gamma * I, 1e-12);
    EXPECT_NEAR(out.carrierL1[kSv], (G - I) * kF1 / kC, 1e-10);
    EXPECT_NEAR(out.carrierL2[kSv], (G - gamma * I) * kF2 / kC, 1e-10);

    // Float on L2 at base 1: still interpolated, no longer fixed data.
    state_->filterBlocks[1].ambiguities.ambFixedL2.Remove(kSv);
    state_->filterBlocks[1].ambiguities.ambFreeL2.Insert(kSv);
    model_->CorrectionsN(kT, *state_, sw.s, out);
    EXPECT_EQ(out.corrected, VrsSatSet(1u << kSv, 0u));
    EXPECT_TRUE(out.fromFixed.Empty());
    EXPECT_NEAR(out.codeL1[kSv], G + I, 1e-12);

    // Not fixed at base 1 with fixed-for-all on: no corrections at all.
    state_->correctionBlocks[1].l2Mask.Remove(kSv);
    model_->CorrectionsN(kT, *state_, sw.s, out);
    EXPECT_TRUE(out.corrected.Empty());
    EXPECT_EQ(out.codeL1[kSv], 0.0);
}

TEST_F(CorrectionVariantsTest, VariantsNAndSUseTheChannelTableForGlonass)
{
    constexpr int kGlo = 40;  // channel-table entry 8
    constexpr int kBadGlo = 41;
    channels_[kGlo - 32] = -3;
    channels_[kBadGlo - 32] = 20;  // outside -7..13: no carrier
    const double f1 = 1602000000.0 + 562500.0 * -3;
    const double k1 = f1 / kC, k2 = 7.0 / 9.0 * f1 / kC;

    for (int sv : {kGlo, kBadGlo}) {
        UseBase(*state_, 0, {10.0, 50.0}, sv);
        // N: one metre of non-dispersive correction, kept in the interpolation.
        state_->correctionBlocks[0].tropoCorrection[sv] = 1.0;
        // S: zero smoothed values less one metre of troposphere model.
        state_->baseBlocks[0].tropoModelFlag = true;
        state_->baseBlocks[0].tropoModel[sv] = 1.0;
        for (VrsSmoothedSlot& slot : state_->filterBlocks[0].smoothed) {
            slot.time = kT;
            slot.set.Insert(sv);
        }
    }
    state_->baseBlocks[0].observedSet = VrsSatSet();  // no common terms
    model_->longitude = 10.0 * kPi / 180.0;
    model_->latitude = 50.0 * kPi / 180.0;

    VrsGmCorrections n, s;
    const Switches keepTropo{{'N', 'N', 'N', 'N', 'Y', 'N', 'N', 'N', 'Y', 'N'}};
    model_->CorrectionsN(kT, *state_, keepTropo.s, n);
    const Switches removeTropo{{'N', 'N', 'N', 'N', 'Y', 'N', 'S', 'N', 'N', 'N'}};
    model_->CorrectionsS(kT, *state_, removeTropo.s, s);

    EXPECT_EQ(n.corrected, VrsSatSet(0u, 1u << (kGlo - 32)));
    EXPECT_EQ(s.corrected, VrsSatSet(0u, 1u << (kGlo - 32)));
    EXPECT_EQ(s.fromFixed, VrsSatSet(0u, 1u << (kGlo - 32)));
    EXPECT_NEAR(n.carrierL1[kGlo], k1, 1e-12);
    EXPECT_NEAR(n.carrierL2[kGlo], k2, 1e-12);
    EXPECT_NEAR(-s.carrierL1[kGlo], k1, 1e-12);
    EXPECT_NEAR(-s.carrierL2[kGlo], k2, 1e-12);
    EXPECT_NEAR(n.codeL1[kGlo], 1.0, 1e-15);
    EXPECT_NEAR(s.codeL1[kGlo], -1.0, 1e-15);

    // Without a channel table no GLONASS carrier exists.
    model_->gloChannels = nullptr;
    model_->CorrectionsN(kT, *state_, keepTropo.s, n);
    EXPECT_TRUE(n.corrected.Empty());
}

// One base tracked in all four slots at kT - 2 s: code L1 20 m + 0.5 m/s,
// code L2 21 m, carriers 1000 and 800 cycles + 3 cycles/s; one metre of
// troposphere model and 0.4 m of broadcast ionosphere.
void TrackedBase(VrsState& st, int sv)
{
    UseBase(st, 0, {10.0, 50.0}, sv);
    st.baseBlocks[0].observedSet = VrsSatSet();  // no common terms
    const double value[kVrsStateSlotCount] = {20.0, 21.0, 1000.0, 800.0};
    const double rate[kVrsStateSlotCount] = {0.5, 0.0, 3.0, 3.0};
    for (int k = 0; k < kVrsStateSlotCount; ++k) {
        VrsSmoothedSlot& slot = st.filterBlocks[0].smoothed[k];
        slot.time = kT - 2.0;
        slot.set.Insert(sv);
        slot.value[sv] = value[k];
        slot.rate[sv] = rate[k];
    }
    st.baseBlocks[0].tropoModelFlag = true;
    st.baseBlocks[0].tropoModel[sv] = 1.0;
    st.baseBlocks[0].ionoLetter = 'Y';
    st.baseBlocks[0].ionoBroadcast[sv] = 0.4;
}

TEST_F(CorrectionVariantsTest, OneBaseValuesLessItsTermsAndModels)
{
    TrackedBase(*state_, kSv);
    state_->filterBlocks[0].ambiguities.ambL1[kSv] = 7.0;
    state_->filterBlocks[0].ambiguities.ambL2[kSv] = -4.0;
    VrsStateFilterBlock& fb = state_->filterBlocks[0];
    fb.alg2SetL1.Insert(kSv);
    fb.alg2SetL2.Insert(kSv);
    fb.alg2OffsetL1[kSv] = 11.0;
    fb.alg2OffsetL2[kSv] = 9.0;
    fb.alg2Terms[1] = 0.25;
    fb.alg2Terms[2] = -0.5;
    fb.alg2BaseFlags[0] = fb.alg2BaseFlags[1] = true;
    model_->longitude = 10.0 * kPi / 180.0;
    model_->latitude = 50.0 * kPi / 180.0;

    const double k1 = kF1 / kC, k2 = kF2 / kC, gamma = (kF1 / kF2) * (kF1 / kF2);
    const double T = 1.0, I = 0.4;
    auto expect = [&](const VrsGmCorrections& out, double termL1, double termL2) {
        EXPECT_NEAR(out.codeL1[kSv], 21.0 - T - I, 1e-9);
        EXPECT_NEAR(out.codeL2[kSv], 21.0 - T - gamma * I, 1e-9);
        EXPECT_NEAR(out.carrierL1[kSv], 1006.0 - termL1 - k1 * T + k1 * I, 1e-9);
        EXPECT_NEAR(out.carrierL2[kSv], 806.0 - termL2 - k2 * T + k2 * gamma * I, 1e-9);
    };
    const Switches sw{{'N', 'N', 'N', 'N', 'Y', 'N', 'N', 'N', 'N', 'N'}};
    VrsGmCorrections out;
    model_->CorrectionsForBase(kT, *state_, sw.s, 0, out);
    EXPECT_EQ(out.corrected, VrsSatSet(1u << kSv, 0u));
    EXPECT_EQ(out.fromFixed, VrsSatSet(1u << kSv, 0u));
    expect(out, 7.0, -4.0);

    model_->CorrectionsS(kT, *state_, sw.s, out);
    EXPECT_EQ(out.fromFixed, VrsSatSet(1u << kSv, 0u));
    expect(out, 7.0, -4.0);

    model_->CorrectionsA(kT, *state_, sw.s, out);
    EXPECT_EQ(out.fromFixed, VrsSatSet(1u << kSv, 0u));
    expect(out, 11.25, 8.5);
    // Without the algorithm's base flags the carriers are not fixed data.
    fb.alg2BaseFlags[1] = false;
    model_->CorrectionsA(kT, *state_, sw.s, out);
    EXPECT_EQ(out.corrected, VrsSatSet(1u << kSv, 0u));
    EXPECT_TRUE(out.fromFixed.Empty());
    EXPECT_EQ(out.carrierL1[kSv], 0.0);

    // A slot without the satellite, or a row out of range: nothing.
    state_->filterBlocks[0].smoothed[kVrsStateCarrL2].set.Remove(kSv);
    model_->CorrectionsForBase(kT, *state_, sw.s, 0, out);
    EXPECT_TRUE(out.corrected.Empty());
    model_->CorrectionsForBase(kT, *state_, sw.s, 16, out);
    EXPECT_TRUE(out.corrected.Empty());
}

}  // namespace

}  // namespace vrs_vrs_base_gm_collocation_tests
