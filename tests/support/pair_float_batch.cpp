/*
 * Computes a float solution for a base and rover pair by batch least squares, together with the
 * single-difference ambiguities it can be checked against. The satellites are chosen first, then
 * whole-cycle phase offsets are fixed from the first epoch; the same list and offsets must go to
 * every later step, because index k means the same satellite in all of them. The batch forms
 * normal equations over its epochs, inverts them and loads the result into a filter state. The
 * functions that use ASSERT_TRUE return early on failure with their output unfinished, so a caller
 * should check for a fatal failure before using it.
 */
#include "support/pair_float_batch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "filter/filter_fixture.h"
#include "foundation/ephemeris_store.h"
#include "support/rtk_sim_truth.h"

namespace testsupport::rtksim {

namespace {

std::uint16_t U(int i) { return static_cast<std::uint16_t>(i); }

// The batch's state: the float solution and a loose receiver clock.
void FillState(const Dense& cov, const std::vector<long double>& rhs, const std::vector<int>& sats, KfState& s)
{
    const int ns = static_cast<int>(sats.size());
    // The order is L1 ambiguities, L2 ambiguities, then three baseline components. With 6
    // satellites n is 15: 0 to 5, 6 to 11 and 12 to 14; the clock added below takes index 15.
    const int n = 2 * ns + 3;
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
    // The batch does not estimate this clock, so it enters with value 0, a large variance and no
    // correlation with the other states.
    full(n, n) = 1e6;
    s.x.SetSize(U(n + 1));
    s.scale.SetSize(U(n + 1));
    for (int i = 0; i <= n; ++i) {
        long double v = 0;
        // The solution is the inverse normal matrix times the right-hand side; for the clock the
        // sum is skipped and v stays 0.
        if (i < n)
            for (int j = 0; j < n; ++j) v += cov(i, j) * rhs[j];
        s.x[U(i)] = static_cast<double>(v);
        // The batch carries L2 ambiguities in L1 cycles, so 3 cycles of L2 are stored as 3 times
        // kLambda2 / kLambda1. The scale records that factor; the other states have 1.
        s.scale[U(i)] = i >= ns && i < 2 * ns ? kLambda2 / kLambda1 : 1.0;
    }
    Store(full, s.P);
}

} // namespace

// Estimates the receiver clock as the mean of code minus range plus satellite clock, and takes it
// off the epoch's time tag. A mean of 300 m moves the time back by about 1 microsecond. Satellites
// without a measurement or a range are skipped; with none left, the tag is returned unchanged.
GpsTime ReceiveTime(EphemerisStore& store, const ObsEpoch& ep, const double r[3])
{
    double sum = 0;
    int n = 0;
    for (int i = 0; i < ep.satCount; ++i) {
        Measured m;
        Range g;
        if (!Measure(ep, ep.sats[i].satellite, &m) || !GeometricRange(store, ep.sats[i].satellite, ep.time, r, &g))
            continue;
        sum += m.c1 - g.rho + kC * g.clock;
        ++n;
    }
    return n ? ep.time - sum / n / kC : ep.time;
}

// A satellite must be measured by both receivers in each of the first epochs, but its elevation is
// tested only at the base in epoch 0. At least one base epoch must exist.
std::vector<int> CommonSatellites(const PairEpochs& pair, int epochs, double minElevationDeg)
{
    std::vector<int> sats;
    const ObsEpoch& first = pair.base[0];
    for (int i = 0; i < first.satCount; ++i) {
        const int sat = first.sats[i].satellite;
        Range g;
        bool all = GeometricRange(pair.store, sat, first.time, kBaseTruth, &g) &&
                   g.sinElevation > std::sin(minElevationDeg * std::numbers::pi / 180);
        Measured m;
        for (int e = 0; e < epochs; ++e) all = all && Measure(pair.base[e], sat, &m) && Measure(pair.rover[e], sat, &m);
        if (all) sats.push_back(sat);
    }
    // The ascending order fixes the index of each satellite in the offsets and in the state.
    std::sort(sats.begin(), sats.end());
    return sats;
}

void PhaseOffsets(const PairEpochs& pair, const std::vector<int>& sats, std::vector<double>* offset1,
                  std::vector<double>* offset2)
{
    offset1->assign(sats.size(), 0.0);
    offset2->assign(sats.size(), 0.0);
    for (std::size_t k = 0; k < sats.size(); ++k) {
        Measured mb, mr;
        // Phase minus code, rounded to whole cycles, so that removing it keeps the ambiguities
        // integer while making the numbers small. A phase difference of 1000012.3 and a code
        // difference of 9.6 cycles give 1000003, which leaves a phase of 9.3.
        ASSERT_TRUE(Measure(pair.base[0], sats[k], &mb) && Measure(pair.rover[0], sats[k], &mr));
        (*offset1)[k] = std::round((mr.l1 - mb.l1) - (mr.c1 - mb.c1) / kLambda1);
        (*offset2)[k] = std::round((mr.l2 - mb.l2) - (mr.c2 - mb.c2) / kLambda2);
    }
}

// Averages phase minus true range over the epochs. The clock difference between the receivers
// remains in each value and is common to the satellites of a band, so it is differences between
// satellites that come close to whole numbers.
void TrueSingleDifferences(const PairEpochs& pair, int epochs, const std::vector<int>& sats,
                           const std::vector<double>& offset1, const std::vector<double>& offset2,
                           std::vector<double>* sd1, std::vector<double>* sd2)
{
    sd1->assign(sats.size(), 0.0);
    sd2->assign(sats.size(), 0.0);
    for (std::size_t k = 0; k < sats.size(); ++k) {
        for (int e = 0; e < epochs; ++e) {
            Measured mb, mr;
            Range gb, gt;
            ASSERT_TRUE(Measure(pair.base[e], sats[k], &mb) && Measure(pair.rover[e], sats[k], &mr));
            ASSERT_TRUE(GeometricRange(pair.store, sats[k], ReceiveTime(pair.store, pair.base[e], kBaseTruth),
                                       kBaseTruth, &gb));
            ASSERT_TRUE(GeometricRange(pair.store, sats[k], ReceiveTime(pair.store, pair.rover[e], kRoverTruth),
                                       kRoverTruth, &gt));
            (*sd1)[k] += ((mr.l1 - mb.l1 - offset1[k]) - (gt.rho - gb.rho) / kLambda1) / epochs;
            (*sd2)[k] += ((mr.l2 - mb.l2 - offset2[k]) - (gt.rho - gb.rho) / kLambda2) / epochs;
        }
    }
}

// Uses the epochs from first up to but not including last.
void FloatBatch(const PairEpochs& pair, int first, int last, const std::vector<int>& sats,
                const std::vector<double>& offset1, const std::vector<double>& offset2, KfState& s)
{
    const int ns = static_cast<int>(sats.size());
    const int n = 2 * ns + 3;
    Dense normal(n, n);
    std::vector<long double> rhs(n, 0.0L);
    // 0.3 m for code and 3 mm for phase, in L1 cycles like the rest of the system; the ratio of
    // 100 gives phase 10000 times the weight of code.
    const double codeSigma = 0.3 / kLambda1, phaseSigma = 0.003 / kLambda1;
    // The linearisation point is set about 5.7 m off the true position, so the solution does not
    // start from the answer.
    const double rover0[3] = {kRoverTruth[0] + 3.1, kRoverTruth[1] - 2.4, kRoverTruth[2] + 4.2};
    for (int e = first; e < last; ++e) {
        const GpsTime tb = ReceiveTime(pair.store, pair.base[e], kBaseTruth);
        const GpsTime tr = ReceiveTime(pair.store, pair.rover[e], rover0);
        std::vector<std::vector<double>> a[4];
        std::vector<double> y[4], factor(ns);
        for (int k = 0; k < ns; ++k) {
            Measured mb, mr;
            Range gb, gr;
            ASSERT_TRUE(Measure(pair.base[e], sats[k], &mb) && Measure(pair.rover[e], sats[k], &mr));
            ASSERT_TRUE(GeometricRange(pair.store, sats[k], tb, kBaseTruth, &gb));
            ASSERT_TRUE(GeometricRange(pair.store, sats[k], tr, rover0, &gr));
            // Observed minus computed at rover0, plus the linear term of
            // rover0's own baseline, leaves −los·baseline.
            double linear = 0;
            for (int c = 0; c < 3; ++c) linear += gr.los[c] * (rover0[c] - kBaseTruth[c]);
            const double computed = (gr.rho - gb.rho + linear) / kLambda1;
            // Variance grows towards the horizon: the factor is 2 at the zenith and 5 at 30
            // degrees, where the sine is 0.5. The base's elevation serves for both receivers.
            factor[k] = 1.0 + 1.0 / (gb.sinElevation * gb.sinElevation);
            const double obs[4] = {(mr.c1 - mb.c1) / kLambda1, (mr.c2 - mb.c2) / kLambda1,
                                   mr.l1 - mb.l1 - offset1[k], (mr.l2 - mb.l2 - offset2[k]) * kLambda2 / kLambda1};
            // Kinds 0 and 1 are the codes, 2 and 3 the phases. All four see the baseline, but only
            // a phase row has a 1 at its own ambiguity.
            for (int kind = 0; kind < 4; ++kind) {
                std::vector<double> row(n, 0.0);
                for (int c = 0; c < 3; ++c) row[2 * ns + c] = -gr.los[c];
                if (kind == 2) row[k] = 1.0;
                if (kind == 3) row[ns + k] = 1.0;
                a[kind].push_back(row);
                y[kind].push_back(obs[kind] - computed);
            }
        }
        // Each kind centred on its weighted mean over the satellites: the
        // epoch's receiver clock of that kind drops out.
        for (int kind = 0; kind < 4; ++kind) {
            std::vector<double> w(ns), meanRow(n, 0.0);
            double meanY = 0, wSum = 0;
            for (int k = 0; k < ns; ++k) {
                w[k] = 1.0 / (std::pow(kind < 2 ? codeSigma : phaseSigma, 2) * factor[k]);
                wSum += w[k];
            }
            // The means must be complete before the next loop subtracts them, so the two loops
            // cannot be merged.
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
    // Centring removes any constant shared by all ambiguities of one band, so without this small
    // diagonal term the matrix would be singular and could not be inverted.
    for (int i = 0; i < 2 * ns; ++i) normal(i, i) += 1e-6;  // settles each band's common level
    FillState(GaussJordanInverse(normal), rhs, sats, s);
}

} // namespace testsupport::rtksim
