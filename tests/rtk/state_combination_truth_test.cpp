// The combination of a forward and a backward float state of the signal
// simulator's static pair (2 km east, GPS L1C/L2X): each direction is a float
// least-squares batch written here over its own half of two minutes of
// data; the combined state must be the dense fusion of the two, its baseline
// and double-difference ambiguities must meet the simulator's truth, and it
// must be more precise than either direction.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "filter/filter_fixture.h"
#include "filter/kf_state.h"
#include "foundation/ephemeris_store.h"
#include "foundation/xyz.h"
#include "nep/nep.h"
#include "nep/obs_records.h"
#include "rinex/rinex_file.h"
#include "rtk/state_combination.h"
#include "support/pair_float_batch.h"
#include "support/rtk_sim_truth.h"
#include "support/test_support.h"

namespace rtk_state_combination_truth_tests {

namespace {

std::uint16_t U(int i) { return static_cast<std::uint16_t>(i); }

using namespace testsupport::rtksim;

constexpr int kHalf = 30;  // epochs per direction

class CombinationTruth : public FilterTest {
protected:
    void SetUp() override {
        FilterTest::SetUp();
        RinexFile nav;
        nav.SetFileName(NEP_FILE_RINEX_OBS, "/nonexistent-folder/none0080.23o");
        nav.SetFileName(NEP_FILE_RINEX_NAV, testsupport::DataFile("rtk_sim_nav.23n").c_str());
        nav.SetDataSinks(&store_, nullptr);
        nav.TransferNavData();
        base_ = ReadEpochs("rtk_sim_base_10h00.obs", 2 * kHalf);
        rover_ = ReadEpochs("rtk_sim_rover_static_10h00.obs", 2 * kHalf);
    }

    EphemerisStore store_;
    std::vector<ObsEpoch> base_, rover_;
};

TEST_F(CombinationTruth, ForwardAndBackwardHalvesCombineToTheTruth) {
    ASSERT_EQ(base_.size(), static_cast<std::size_t>(2 * kHalf));
    ASSERT_EQ(rover_.size(), static_cast<std::size_t>(2 * kHalf));
    const PairEpochs pair{store_, base_, rover_};
    const std::vector<int> sats = CommonSatellites(pair, 2 * kHalf, 15.0);
    const int ns = static_cast<int>(sats.size());
    ASSERT_GE(ns, 6);

    // Integers taken out of the phases and the true single differences.
    std::vector<double> offset1, offset2, trueSd1, trueSd2;
    PhaseOffsets(pair, sats, &offset1, &offset2);
    TrueSingleDifferences(pair, 2 * kHalf, sats, offset1, offset2, &trueSd1, &trueSd2);
    ASSERT_FALSE(HasFatalFailure());

    Workspace().activeSats.Clear();
    for (int sat : sats) Workspace().activeSats.Insert(sat - 1);
    KfState& A = Workspace().kfAmbState;   // forward: the first half
    KfState& B = Workspace().kfInitState1;  // backward: the second half
    KfState& C = Workspace().kfInitState2;
    FloatBatch(pair, 0, kHalf, sats, offset1, offset2, A);
    FloatBatch(pair, kHalf, 2 * kHalf, sats, offset1, offset2, B);
    ASSERT_FALSE(HasFatalFailure());
    const int n = A.P.n;
    const Dense PA0 = Load(A.P), PB0 = Load(B.P);

    double statistic = -1, distance = 0;
    int count = 0, flag = 0, fixedL1 = -1, fixedL2 = -1;
    ASSERT_EQ(InitializeState(A, B, C, &statistic, &count, &flag, &distance, &fixedL1, &fixedL2,
                              Workspace().activeSats, StateCombinationOptions{}),
              0);
    EXPECT_EQ(flag, 0);
    EXPECT_EQ(count, 0);  // the halves agree: nothing down-weighted
    EXPECT_EQ(fixedL1, 0);
    ASSERT_EQ(C.P.n, n);

    // The dense fusion of the two aligned states (A and B now hold them: the
    // layouts agree, so the alignment changed nothing but B's common offset).
    const Dense PA = Load(A.P), PB = Load(B.P);
    Dense S(n, n);
    for (int i = 0; i < n * n; ++i) S.v[i] = PA.v[i] + PB.v[i];
    const Dense K = Multiply(PA, GaussJordanInverse(S));
    std::vector<long double> x(n);
    Dense P(n, n);
    for (int i = 0; i < n; ++i) {
        x[i] = A.x[U(i)];
        for (int j = 0; j < n; ++j) x[i] += K(i, j) * (B.x[U(j)] - A.x[U(j)]);
    }
    {
        Dense IK(n, n);
        for (int i = 0; i < n; ++i)
            for (int j = 0; j < n; ++j) IK(i, j) = (i == j ? 1.0L : 0.0L) - K(i, j);
        const Dense a = Multiply(Multiply(IK, PA), Transpose(IK));
        const Dense b = Multiply(Multiply(K, PB), Transpose(K));
        for (int i = 0; i < n * n; ++i) P.v[i] = a.v[i] + b.v[i];
    }
    // The loose clock dominates the scale of P: compare the rest.
    Dense Pc(n - 1, n - 1), Pe(n - 1, n - 1);
    for (int i = 0; i < n - 1; ++i)
        for (int j = 0; j < n - 1; ++j) {
            Pc(i, j) = C.P.Get(U(i), U(j));
            Pe(i, j) = P(i, j);
        }
    EXPECT_TRUE(NearNormwise(Pc, Pe, Pe, 1e-7));
    for (int i = 0; i < n - 1; ++i) EXPECT_NEAR(C.x[U(i)], static_cast<double>(x[i]), 1e-6) << i;

    // Baseline within 4σ of the truth, and more precise than either half.
    const int p = C.PositionIndex();
    double worstBaseline = 0, worstDd = 0;  // in sigmas
    for (int c = 0; c < 3; ++c) {
        const double sigma = std::sqrt(C.P.Get(U(p + c), U(p + c))) * kLambda1;
        const double error = C.x[U(p + c)] * kLambda1 - (kRoverTruth[c] - kBaseTruth[c]);
        worstBaseline = std::max(worstBaseline, std::fabs(error) / sigma);
        EXPECT_LT(std::fabs(error), 4 * sigma) << c;
        EXPECT_LT(C.P.Get(U(p + c), U(p + c)), PA0(p + c, p + c));
        EXPECT_LT(C.P.Get(U(p + c), U(p + c)), PB0(p + c, p + c));
    }
    // Double differences against the first satellite within 4σ of the
    // true integers, with variances below both halves'.
    for (int band = 0; band < 2; ++band) {
        const int o = band * ns;
        const double toCycles = band ? kLambda1 / kLambda2 : 1.0;
        const std::vector<double>& sd = band ? trueSd2 : trueSd1;
        for (int k = 1; k < ns; ++k) {
            auto ddVar = [&](auto get) { return get(o + k, o + k) + get(o, o) - 2 * get(o + k, o); };
            const double var = ddVar([&](int i, int j) { return C.P.Get(U(i), U(j)); });
            const double dd = (C.x[U(o + k)] - C.x[U(o)]) * toCycles;
            const double trueDd = sd[k] - sd[0];
            ASSERT_NEAR(trueDd, std::round(trueDd), 0.05) << sats[k];
            EXPECT_NEAR(dd, std::round(trueDd), 4 * std::sqrt(var) * toCycles) << "G" << sats[k] << " L" << band + 1;
            worstDd = std::max(worstDd, std::fabs(dd - std::round(trueDd)) / (std::sqrt(var) * toCycles));
            EXPECT_LT(var, ddVar([&](int i, int j) { return static_cast<double>(PA0(i, j)); }));
            EXPECT_LT(var, ddVar([&](int i, int j) { return static_cast<double>(PB0(i, j)); }));
        }
    }
    RecordProperty("worst_baseline_sigmas", std::to_string(worstBaseline));
    RecordProperty("worst_dd_sigmas", std::to_string(worstDd));
    RecordProperty("chi2", std::to_string(statistic));
}

}  // namespace

}  // namespace rtk_state_combination_truth_tests
