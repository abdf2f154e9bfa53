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
#include <numbers>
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
#include "support/rtk_sim_truth.h"
#include "support/test_support.h"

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

    GpsTime ReceiveTime(const ObsEpoch& ep, const double r[3]) {
        double sum = 0;
        int n = 0;
        for (int i = 0; i < ep.satCount; ++i) {
            Measured m;
            Range g;
            if (!Measure(ep, ep.sats[i].satellite, &m) || !GeometricRange(store_, ep.sats[i].satellite, ep.time, r, &g))
                continue;
            sum += m.c1 - g.rho + kC * g.clock;
            ++n;
        }
        return n ? ep.time - sum / n / kC : ep.time;
    }

    // Float batch over epochs [first, last) into s: N1 and N2·λ2/λ1 per
    // satellite (an integer per satellite and band taken out), the baseline
    // in λ1 cycles and a loose receiver clock.  Every observation kind of an
    // epoch is centred on its weighted mean over the satellites, which
    // removes the receiver clocks as double differencing would.
    void Batch(int first, int last, const std::vector<int>& sats, const std::vector<double>& offset1,
               const std::vector<double>& offset2, KfState& s) {
        const int ns = static_cast<int>(sats.size());
        const int n = 2 * ns + 3;
        Dense normal(n, n);
        std::vector<long double> rhs(n, 0.0L);
        const double codeSigma = 0.3 / kLambda1, phaseSigma = 0.003 / kLambda1;
        const double rover0[3] = {kRoverTruth[0] + 3.1, kRoverTruth[1] - 2.4, kRoverTruth[2] + 4.2};
        for (int e = first; e < last; ++e) {
            const GpsTime tb = ReceiveTime(base_[e], kBaseTruth);
            const GpsTime tr = ReceiveTime(rover_[e], rover0);
            std::vector<std::vector<double>> a[4];
            std::vector<double> y[4], factor(ns);
            for (int k = 0; k < ns; ++k) {
                Measured mb, mr;
                Range gb, gr;
                ASSERT_TRUE(Measure(base_[e], sats[k], &mb) && Measure(rover_[e], sats[k], &mr));
                ASSERT_TRUE(GeometricRange(store_, sats[k], tb, kBaseTruth, &gb));
                ASSERT_TRUE(GeometricRange(store_, sats[k], tr, rover0, &gr));
                double linear = 0;
                for (int c = 0; c < 3; ++c) linear += gr.los[c] * (rover0[c] - kBaseTruth[c]);
                const double computed = (gr.rho - gb.rho + linear) / kLambda1;
                factor[k] = 1.0 + 1.0 / (gb.sinElevation * gb.sinElevation);
                const double obs[4] = {(mr.c1 - mb.c1) / kLambda1, (mr.c2 - mb.c2) / kLambda1,
                                       mr.l1 - mb.l1 - offset1[k], (mr.l2 - mb.l2 - offset2[k]) * kLambda2 / kLambda1};
                for (int kind = 0; kind < 4; ++kind) {
                    std::vector<double> row(n, 0.0);
                    for (int c = 0; c < 3; ++c) row[2 * ns + c] = -gr.los[c];
                    if (kind == 2) row[k] = 1.0;
                    if (kind == 3) row[ns + k] = 1.0;
                    a[kind].push_back(row);
                    y[kind].push_back(obs[kind] - computed);
                }
            }
            for (int kind = 0; kind < 4; ++kind) {
                std::vector<double> w(ns), meanRow(n, 0.0);
                double meanY = 0, wSum = 0;
                for (int k = 0; k < ns; ++k) {
                    w[k] = 1.0 / (std::pow(kind < 2 ? codeSigma : phaseSigma, 2) * factor[k]);
                    wSum += w[k];
                }
                for (int k = 0; k < ns; ++k) {
                    for (int i = 0; i < n; ++i) meanRow[i] += w[k] * a[kind][k][i] / wSum;
                    meanY += w[k] * y[kind][k] / wSum;
                }
                for (int k = 0; k < ns; ++k) {
                    std::vector<double> r(n);
                    for (int i = 0; i < n; ++i) r[i] = a[kind][k][i] - meanRow[i];
                    const double yk = y[kind][k] - meanY;
                    for (int i = 0; i < n; ++i) {
                        rhs[i] += w[k] * r[i] * yk;
                        for (int j = 0; j < n; ++j) normal(i, j) += w[k] * r[i] * r[j];
                    }
                }
            }
        }
        for (int i = 0; i < 2 * ns; ++i) normal(i, i) += 1e-6;  // settles each band's common level
        const Dense cov = GaussJordanInverse(normal);
        s.n1Count = s.n2Count = static_cast<std::uint8_t>(ns);
        s.n1Set.Clear();
        s.n2Set.Clear();
        for (int k = 0; k < ns; ++k) {
            const int slot = sats[k] - 1;
            s.n1Slots[k] = s.n2Slots[k] = static_cast<std::uint8_t>(slot);
            s.n1Set.Set(U(slot));
            s.n2Set.Set(U(slot));
        }
        Dense full(n + 1, n + 1);
        for (int i = 0; i < n; ++i)
            for (int j = 0; j < n; ++j) full(i, j) = cov(i, j);
        full(n, n) = 1e6;
        s.x.SetSize(U(n + 1));
        s.scale.SetSize(U(n + 1));
        for (int i = 0; i <= n; ++i) {
            long double v = 0;
            if (i < n)
                for (int j = 0; j < n; ++j) v += cov(i, j) * rhs[j];
            s.x[U(i)] = static_cast<double>(v);
            s.scale[U(i)] = i >= ns && i < 2 * ns ? kLambda2 / kLambda1 : 1.0;
        }
        Store(full, s.P);
    }

    EphemerisStore store_;
    std::vector<ObsEpoch> base_, rover_;
};

TEST_F(CombinationTruth, ForwardAndBackwardHalvesCombineToTheTruth) {
    ASSERT_EQ(base_.size(), static_cast<std::size_t>(2 * kHalf));
    ASSERT_EQ(rover_.size(), static_cast<std::size_t>(2 * kHalf));
    std::vector<int> sats;
    for (int i = 0; i < base_[0].satCount; ++i) {
        const int sat = base_[0].sats[i].satellite;
        Range g;
        bool all = GeometricRange(store_, sat, base_[0].time, kBaseTruth, &g) &&
                   g.sinElevation > std::sin(15 * std::numbers::pi / 180);
        Measured m;
        for (int e = 0; e < 2 * kHalf; ++e) all = all && Measure(base_[e], sat, &m) && Measure(rover_[e], sat, &m);
        if (all) sats.push_back(sat);
    }
    std::sort(sats.begin(), sats.end());
    const int ns = static_cast<int>(sats.size());
    ASSERT_GE(ns, 6);

    // Integers taken out of the phases (from the codes of the first epoch)
    // and the true single differences: phase minus the exact range.
    std::vector<double> offset1(ns), offset2(ns), trueSd1(ns, 0.0), trueSd2(ns, 0.0);
    for (int k = 0; k < ns; ++k) {
        Measured mb, mr;
        ASSERT_TRUE(Measure(base_[0], sats[k], &mb) && Measure(rover_[0], sats[k], &mr));
        offset1[k] = std::round((mr.l1 - mb.l1) - (mr.c1 - mb.c1) / kLambda1);
        offset2[k] = std::round((mr.l2 - mb.l2) - (mr.c2 - mb.c2) / kLambda2);
        for (int e = 0; e < 2 * kHalf; ++e) {
            Range gb, gt;
            ASSERT_TRUE(Measure(base_[e], sats[k], &mb) && Measure(rover_[e], sats[k], &mr));
            ASSERT_TRUE(GeometricRange(store_, sats[k], ReceiveTime(base_[e], kBaseTruth), kBaseTruth, &gb));
            ASSERT_TRUE(GeometricRange(store_, sats[k], ReceiveTime(rover_[e], kRoverTruth), kRoverTruth, &gt));
            trueSd1[k] += ((mr.l1 - mb.l1 - offset1[k]) - (gt.rho - gb.rho) / kLambda1) / (2 * kHalf);
            trueSd2[k] += ((mr.l2 - mb.l2 - offset2[k]) - (gt.rho - gb.rho) / kLambda2) / (2 * kHalf);
        }
    }

    Workspace().activeSats.Clear();
    for (int sat : sats) Workspace().activeSats.Insert(sat - 1);
    KfState& A = Workspace().kfAmbState;   // forward: the first half
    KfState& B = Workspace().kfInitState1;  // backward: the second half
    KfState& C = Workspace().kfInitState2;
    Batch(0, kHalf, sats, offset1, offset2, A);
    Batch(kHalf, 2 * kHalf, sats, offset1, offset2, B);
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
