// Float ambiguities of a noise-free GPS + GLONASS network, run epoch by epoch
// through the per-base step, turned into double differences by the search
// set-up: rounded, they are the simulator's integers, for every pair.

#include <cmath>
#include <cstdio>
#include <memory>

#include <gtest/gtest.h>

#include "foundation/lcg_random.h"
#include "support/reference_network.h"
#include "support/vrs_base_feed.h"
#include "support/vrs_log_scratch.h"
#include "support/vrs_network_loop.h"
#include "vrs/vrs_dd_search.h"

namespace {

constexpr int kStations = 3;
constexpr int kEpochs = 10;

// No ionosphere, the models' own troposphere: the true double-differenced
// atmosphere is zero, so the floats hold only the integers.
std::unique_ptr<sim::ReceiverSimulator> QuietNetwork(AuxDataServer& models)
{
    sim::NetworkConfig config;
    config.stations = kStations;
    config.epochs = kEpochs;
    config.glonass = true;
    sim::ReferenceNetwork net = sim::MakeReferenceNetwork(config);
    net.scenario.ionosphere = false;
    net.scenario.troposphereModel = [&models](const double rx[3], const double sat[3], const GpsTime&) {
        double dry = 0.0, wet = 0.0, map = 0.0;
        models.SlantDelayStdAtm(0, rx, sat, &dry, &wet, &map);
        return dry + wet;
    };
    return std::make_unique<sim::ReceiverSimulator>(net.scenario, net.receivers);
}

VrsOptions TightOptions()
{
    VrsOptions o = testsupport::ModelExactOptions();
    o.useGlonass = 'Y';
    // Codes as tight as carriers: the floats reach the integers in a few epochs.
    o.sigmaCodeL1Noise = o.sigmaCodeL2Noise = 1e-4;
    o.codeL1Sigma = o.codeL2Sigma = 1e-4;
    o.glnCodeBiasRms = 1e-4;
    return o;
}

} // namespace

TEST(VrsDdTruth, RoundedDoubleDifferencesAreTheSimulatorIntegers)
{
    testsupport::VrsLogScratch log;
    auto models = std::make_unique<AuxDataServer>();
    auto sim = QuietNetwork(*models);
    testsupport::VrsNetworkLoop loop(*sim, kStations, TightOptions(), FltOptions());
    VrsCore& core = loop.Core();
    core.filt.params.josephUpdate = true;
    for (int k = 0; k < kEpochs; ++k) ASSERT_TRUE(loop.Step(k)) << k;

    VrsStateSpace& space = core.filt.space;
    VrsBaseSets none{}, searchL1{}, searchL2{};
    VrsDatumRefs refs;
    ASSERT_TRUE(PrepareSearchSets(searchL1, searchL2, none, none, 4, space, refs));
    double weight[kVrsSatCount] = {};
    for (int b = 0; b < kStations; ++b)
        for (int s = 0; s < kVrsSatCount; ++s) weight[s] = std::max(weight[s], core.bases[b].elevSin[s]);
    // The same choices on the float state and on the true integers: a linear
    // map of the true ambiguities gives the true double differences.
    auto Ps = std::make_unique<VrsWorkCovariance>(space.P.dim());
    auto xs = std::make_unique<VrsWorkVector>(static_cast<int>(space.x.dim()));
    auto xt = std::make_unique<VrsWorkVector>(static_cast<int>(space.x.dim()));
    for (unsigned i = 0; i < space.P.dim(); ++i) {
        (*xs)[i] = space.x[i];
        for (unsigned j = 0; j <= i; ++j) (*Ps)(i, j) = space.P(i, j);
    }
    const int last = kEpochs - 1;
    int glonassRows = 0;
    for (int signal = 0; signal < 2; ++signal)
        for (int b = 0; b < kStations; ++b)
            for (int s = 0; s < kVrsSatCount; ++s) {
                const int i = signal == 0 ? space.N1Index(b, s) : space.N2Index(b, s);
                if (i < 0) continue;
                const sim::SatTruth* t = sim::FindSatTruth(*sim, b, last, s + 1);
                ASSERT_NE(t, nullptr);
                (*xt)[static_cast<unsigned>(i)] = static_cast<double>(t->ambiguity[signal]);
                glonassRows += s >= kVrsFirstGloIndex ? 1 : 0;
            }
    ASSERT_GT(glonassRows, 0);
    auto Pt = std::make_unique<VrsWorkCovariance>(space.P.dim());
    for (unsigned i = 0; i < space.P.dim(); ++i)
        for (unsigned j = 0; j <= i; ++j) (*Pt)(i, j) = space.P(i, j);

    LcgRandom rngFloat, rngTruth;
    VrsSearch onFloats(space, searchL1, searchL2, refs);
    VrsSearch onTruth(space, searchL1, searchL2, refs);
    onFloats.SetUpDatum(weight, rngFloat, *Ps, *xs);
    onFloats.FormDoubleDifferences(*Ps, *xs);
    onFloats.IsolateSearchBlock(*Ps, *xs);
    onTruth.SetUpDatum(weight, rngTruth, *Pt, *xt);
    onTruth.FormDoubleDifferences(*Pt, *xt);
    onTruth.IsolateSearchBlock(*Pt, *xt);
    const int m = onFloats.CountSearchAmbiguities();
    ASSERT_EQ(onTruth.CountSearchAmbiguities(), m);
    ASSERT_GT(m, 20);
    double worst = 0.0;
    for (int k = 0; k < m; ++k) {
        const double truth = (*xt)[static_cast<unsigned>(k)];
        EXPECT_EQ(truth, std::round(truth)) << k;
        EXPECT_EQ(std::round((*xs)[static_cast<unsigned>(k)]), truth) << k;
        worst = std::max(worst, std::fabs((*xs)[static_cast<unsigned>(k)] - truth));
    }
    EXPECT_LT(worst, 0.1);
    std::printf("%d double differences (GPS and GLONASS, L1 and L2): largest float distance from the true integer "
                "%.2e cycles\n",
                m, worst);

    // The ones whose satellite the reference base holds, against the
    // simulator's double difference directly.
    int direct = 0;
    int k = 0;
    for (int signal = 0; signal < 2; ++signal)
        for (int b = 0; b < kStations; ++b)
            for (int s = 0; s < kVrsSatCount; ++s) {
                if (!onFloats.Search(signal)[b].Contains(s)) continue;
                const int half = VrsHalfOf(s);
                const int ref = VrsRefOf(onFloats.stateRef, signal, half);
                const VrsSatSet held = VrsHalfSet(onFloats.Fixed(signal)[b], half);
                int refSat = -1;
                for (int t = 0; t < kVrsSatCount; ++t)
                    if (held.Contains(t) && onFloats.Fixed(signal)[ref].Contains(t)) refSat = t;
                const auto dd = sim::DdAmbiguity(*sim, b, ref, s + 1, refSat + 1, signal + 1, last);
                if (b != ref && held.Count() == 1 && dd) {
                    EXPECT_EQ(std::round((*xs)[static_cast<unsigned>(k)]), static_cast<double>(*dd))
                        << "signal " << signal << " base " << b << " sat " << s;
                    ++direct;
                }
                ++k;
            }
    EXPECT_GT(direct, 10);
}
