#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "filter/ambiguity_search.h"
#include "filter/kf_state.h"
#include "filter_fixture.h"
#include "foundation/ephemeris_store.h"
#include "foundation/xyz.h"
#include "nep/nep.h"
#include "nep/obs_records.h"
#include "rinex/rinex_file.h"
#include "support/pair_float_batch.h"
#include "support/rtk_sim_truth.h"
#include "support/test_support.h"

namespace filter_simulated_pair_fix_tests {

// The signal simulator's static pair (2 km east, GPS L1C/L2X) read from its
// RINEX files: a float least-squares batch over the first epochs (the test
// support's, written apart from the engine) is fixed by the integer search;
// the fixed baseline is checked against the simulator's exact station
// coordinates and the fixed double differences against the integers the
// phases show at those coordinates.

namespace {

std::uint16_t U(int i) { return static_cast<std::uint16_t>(i); }

using namespace testsupport::rtksim;

constexpr int kEpochs = 30;

class SimulatedPairFixTest : public FilterTest {
protected:
    void SetUp() override {
        FilterTest::SetUp();
        RinexFile nav;
        nav.SetFileName(NEP_FILE_RINEX_OBS, "/nonexistent-folder/none0080.23o");
        nav.SetFileName(NEP_FILE_RINEX_NAV, testsupport::DataFile("rtk_sim_nav.23n").c_str());
        nav.SetDataSinks(&store_, nullptr);
        nav.TransferNavData();
    }

    EphemerisStore store_;
};

TEST_F(SimulatedPairFixTest, FloatAmbiguitiesFixAndTheBaselineMeetsTheTruth) {
    const std::vector<ObsEpoch> base = ReadEpochs("rtk_sim_base_10h00.obs", kEpochs);
    const std::vector<ObsEpoch> rover = ReadEpochs("rtk_sim_rover_static_10h00.obs", kEpochs);
    ASSERT_EQ(base.size(), static_cast<std::size_t>(kEpochs));
    ASSERT_EQ(rover.size(), static_cast<std::size_t>(kEpochs));

    // Satellites above 15 degrees measured on both bands at both stations in
    // every epoch; the float batch over them, and the truth of their
    // ambiguities.
    const PairEpochs pair{store_, base, rover};
    const std::vector<int> sats = CommonSatellites(pair, kEpochs, 15.0);
    const int ns = static_cast<int>(sats.size());
    ASSERT_GE(ns, 6);
    std::vector<double> offset1, offset2, trueSd1, trueSd2;
    PhaseOffsets(pair, sats, &offset1, &offset2);
    TrueSingleDifferences(pair, kEpochs, sats, offset1, offset2, &trueSd1, &trueSd2);
    KfState s;
    FloatBatch(pair, 0, kEpochs, sats, offset1, offset2, s);
    ASSERT_FALSE(HasFatalFailure());
    const int p = s.PositionIndex();
    ASSERT_EQ(p, 2 * ns);

    double baseline[3], floatBaseline[3], floatError = 0, floatVariance = 0;
    for (int c = 0; c < 3; ++c) {
        baseline[c] = kRoverTruth[c] - kBaseTruth[c];
        floatBaseline[c] = s.x[U(p + c)] * kLambda1;
        floatError += std::pow(floatBaseline[c] - baseline[c], 2);
        floatVariance += s.P.Get(U(p + c), U(p + c));
    }
    floatError = std::sqrt(floatError);

    AmbiguityFixSettings settings;
    SvSet prefer;
    SvSet::Union(&prefer, &s.n1Set, &s.n2Set);
    double ratio = 0, dimension = 0;
    int newL1 = -1, newL2 = -1, searched = -1;
    const double q = s.TryFixAmbiguities(&settings, &prefer, 0, 2, &ratio, &dimension, 0.001, 1.0, 4, 100, &newL1,
                                         &newL2, &searched, false);
    EXPECT_GT(q, 1.0);
    EXPECT_EQ(searched, 2 * (ns - 1));
    EXPECT_EQ(newL1, ns);
    EXPECT_EQ(newL2, ns);

    // Every double difference fixed at the integer the phases show at the
    // true coordinates.
    ASSERT_GE(s.refGpsL1, 0);
    ASSERT_GE(s.refGpsL2, 0);
    for (int f = 0; f < 2; ++f) {
        const int ref = f ? s.refGpsL2 : s.refGpsL1;
        int r = -1;
        for (int k = 0; k < ns; ++k)
            if (sats[k] - 1 == ref) r = k;
        ASSERT_GE(r, 0);
        const std::vector<double>& sd = f ? trueSd2 : trueSd1;
        const SvSet& set = f ? s.fixedL2 : s.fixedL1;
        for (int k = 0; k < ns; ++k) {
            const int slot = sats[k] - 1;
            if (slot == ref) continue;
            ASSERT_TRUE(set.Test(U(slot))) << "G" << sats[k] << " L" << f + 1;
            const double trueDd = sd[k] - sd[r];
            ASSERT_NEAR(trueDd, std::round(trueDd), 0.05) << "G" << sats[k] << " L" << f + 1;
            const int index = (f ? s.fixedL1.Count() : 0) + set.IndexOf(U(slot));
            EXPECT_EQ(s.ddValue[U(index)], std::round(trueDd)) << "G" << sats[k] << " L" << f + 1;
        }
    }

    // Fixed baseline within a few mm of the truth.  The simulator's codes
    // are almost free of noise, so the float baseline is already within
    // millimetres and cannot be relied on to be the farther one; what the
    // integers bring is the precision: the baseline variance falls by far.
    EXPECT_EQ(s.x.size(), 2 + 3 + 1);  // the two references, baseline, clock
    const int fixedP = s.PositionIndex();
    double fixedError = 0, fixedVariance = 0;
    for (int c = 0; c < 3; ++c) {
        fixedError += std::pow(s.x[U(fixedP + c)] * kLambda1 - baseline[c], 2);
        fixedVariance += s.P.Get(U(fixedP + c), U(fixedP + c));
    }
    fixedError = std::sqrt(fixedError);
    EXPECT_LT(fixedError, 0.005);
    EXPECT_LT(floatError, 0.02);
    EXPECT_LT(fixedVariance, floatVariance / 100);
    RecordProperty("float_error_mm", std::to_string(floatError * 1000));
    RecordProperty("fixed_error_mm", std::to_string(fixedError * 1000));
    RecordProperty("variance_ratio", std::to_string(floatVariance / fixedVariance));
    RecordProperty("ratio", std::to_string(ratio));
}

}  // namespace

}  // namespace filter_simulated_pair_fix_tests
