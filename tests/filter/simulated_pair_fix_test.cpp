#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <numbers>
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
#include "support/rtk_sim_truth.h"
#include "support/test_support.h"

// The signal simulator's static pair (2 km east, GPS L1C/L2X) read from its
// RINEX files: a float least-squares batch over the first epochs, written
// here, is fixed by the integer search; the fixed baseline is checked against
// the simulator's exact station coordinates and the fixed double differences
// against the integers the phases show at those coordinates.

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

    // Receive time of a station's epoch: the receiver clock from its codes
    // at the station's position (the satellite clocks added back).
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

    EphemerisStore store_;
};

TEST_F(SimulatedPairFixTest, FloatAmbiguitiesFixAndTheBaselineMeetsTheTruth) {
    const std::vector<ObsEpoch> base = ReadEpochs("rtk_sim_base_10h00.obs", kEpochs);
    const std::vector<ObsEpoch> rover = ReadEpochs("rtk_sim_rover_static_10h00.obs", kEpochs);
    ASSERT_EQ(base.size(), static_cast<std::size_t>(kEpochs));
    ASSERT_EQ(rover.size(), static_cast<std::size_t>(kEpochs));

    // Satellites above 15 degrees measured on both bands at both stations in
    // every epoch.
    std::vector<int> sats;
    for (int i = 0; i < base[0].satCount; ++i) {
        const int sat = base[0].sats[i].satellite;
        Range g;
        bool all = GeometricRange(store_, sat, base[0].time, kBaseTruth, &g) &&
                   g.sinElevation > std::sin(15 * std::numbers::pi / 180);
        Measured m;
        for (int e = 0; e < kEpochs; ++e) all = all && Measure(base[e], sat, &m) && Measure(rover[e], sat, &m);
        if (all) sats.push_back(sat);
    }
    std::sort(sats.begin(), sats.end());  // state lists run in slot order
    const int ns = static_cast<int>(sats.size());
    ASSERT_GE(ns, 6);

    // The rover is linearised a few metres off its true position.
    const double rover0[3] = {kRoverTruth[0] + 3.1, kRoverTruth[1] - 2.4, kRoverTruth[2] + 4.2};

    // Per satellite and band, an integer taken out of the single-difference
    // phase so that the float ambiguities stay small (the code at the first
    // epoch decides it; any integer keeps the double differences integer).
    std::vector<double> offset1(ns), offset2(ns);

    // Unknowns in λ1 cycles: N1 (ns), N2 × λ2/λ1 (ns), baseline (3).  Every
    // epoch has a receiver clock per observation kind, removed by centring
    // the kind's rows on their weighted mean over the satellites (the same
    // as double differencing).  Weights fall with elevation as 1 + 1/sin²e.
    const int n = 2 * ns + 3;
    Dense normal(n, n);
    std::vector<long double> rhs(n, 0.0L);
    const double codeSigma = 0.3 / kLambda1, phaseSigma = 0.003 / kLambda1;
    // Truth of the ambiguities: phase minus the exact range, per satellite,
    // averaged over the epochs (receiver clocks drop out in the differences).
    std::vector<double> trueSd1(ns, 0.0), trueSd2(ns, 0.0);
    for (int e = 0; e < kEpochs; ++e) {
        const GpsTime tb = ReceiveTime(base[e], kBaseTruth);
        const GpsTime tr = ReceiveTime(rover[e], rover0);
        std::vector<std::vector<double>> a[4];
        std::vector<double> y[4];
        std::vector<double> elevationFactor(ns);
        for (int k = 0; k < ns; ++k) {
            Measured mb, mr;
            Range gb, gr, gt;
            ASSERT_TRUE(Measure(base[e], sats[k], &mb) && Measure(rover[e], sats[k], &mr));
            ASSERT_TRUE(GeometricRange(store_, sats[k], tb, kBaseTruth, &gb));
            ASSERT_TRUE(GeometricRange(store_, sats[k], tr, rover0, &gr));
            ASSERT_TRUE(GeometricRange(store_, sats[k], ReceiveTime(rover[e], kRoverTruth), kRoverTruth, &gt));
            if (e == 0) {
                offset1[k] = std::round((mr.l1 - mb.l1) - (mr.c1 - mb.c1) / kLambda1);
                offset2[k] = std::round((mr.l2 - mb.l2) - (mr.c2 - mb.c2) / kLambda2);
            }
            trueSd1[k] += ((mr.l1 - mb.l1) - (gt.rho - gb.rho) / kLambda1) / kEpochs;
            trueSd2[k] += ((mr.l2 - mb.l2) - (gt.rho - gb.rho) / kLambda2) / kEpochs;
            // Observed minus computed at rover0, plus the linear term of
            // rover0's own baseline, leaves −los·baseline.
            double linear = 0;
            for (int c = 0; c < 3; ++c) linear += gr.los[c] * (rover0[c] - kBaseTruth[c]);
            const double computed = (gr.rho - gb.rho + linear) / kLambda1;
            elevationFactor[k] = 1.0 + 1.0 / (gb.sinElevation * gb.sinElevation);
            const double obs[4] = {(mr.c1 - mb.c1) / kLambda1, (mr.c2 - mb.c2) / kLambda1,
                                   (mr.l1 - mb.l1 - offset1[k]), (mr.l2 - mb.l2 - offset2[k]) * kLambda2 / kLambda1};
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
                w[k] = 1.0 / (std::pow(kind < 2 ? codeSigma : phaseSigma, 2) * elevationFactor[k]);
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
    // A loose prior settles the common level of each band's ambiguities.
    for (int i = 0; i < 2 * ns; ++i) normal(i, i) += 1e-6;
    const Dense cov = GaussJordanInverse(normal);
    std::vector<long double> est(n, 0.0L);
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) est[i] += cov(i, j) * rhs[j];

    // The filter state: the batch plus a receiver clock state the batch left
    // out (uncorrelated, loose).
    KfState s;
    s.n1Count = s.n2Count = static_cast<std::uint8_t>(ns);
    s.n1Set.Clear();
    s.n2Set.Clear();
    for (int k = 0; k < ns; ++k) {
        const int slot = sats[k] - 1;
        s.n1Slots[k] = s.n2Slots[k] = static_cast<std::uint8_t>(slot);
        s.n1Set.Set(U(slot));
        s.n2Set.Set(U(slot));
    }
    const int size = n + 1;
    Dense full(size, size);
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) full(i, j) = cov(i, j);
    full(n, n) = 1e6;
    s.x.SetSize(U(size));
    s.scale.SetSize(U(size));
    for (int i = 0; i < size; ++i) {
        s.x[U(i)] = i < n ? static_cast<double>(est[i]) : 0.0;
        s.scale[U(i)] = i >= ns && i < 2 * ns ? kLambda2 / kLambda1 : 1.0;
    }
    Store(full, s.P);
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
        const std::vector<double>& off = f ? offset2 : offset1;
        const SvSet& set = f ? s.fixedL2 : s.fixedL1;
        for (int k = 0; k < ns; ++k) {
            const int slot = sats[k] - 1;
            if (slot == ref) continue;
            ASSERT_TRUE(set.Test(U(slot))) << "G" << sats[k] << " L" << f + 1;
            const double trueDd = sd[k] - sd[r];
            ASSERT_NEAR(trueDd, std::round(trueDd), 0.05) << "G" << sats[k] << " L" << f + 1;
            const int index = (f ? s.fixedL1.Count() : 0) + set.IndexOf(U(slot));
            EXPECT_EQ(s.ddValue[U(index)] + off[k] - off[r], std::round(trueDd)) << "G" << sats[k] << " L" << f + 1;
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
