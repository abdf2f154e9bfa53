// Simulated four-station GPS networks (1 h at 30 s, code 0.3 m, carrier
// 3 mm) through the per-base step, one network epoch at a time: the float
// double-difference ambiguities, the double-differenced ionosphere and the
// between-base slant troposphere are compared with the simulator's truth,
// with slips injected at three bases.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "support/reference_network.h"
#include "support/vrs_base_feed.h"
#include "support/vrs_log_scratch.h"
#include "support/vrs_network_loop.h"
#include "support/vrs_network_truth.h"
#include "vrs/vrs_core.h"
#include "vrs/vrs_options.h"
#include "vrs/vrs_state.h"

namespace vrs_vrs_network_float_tests {

namespace {

using testsupport::IonoL1;
using testsupport::NetworkOptions;
using testsupport::IonoModelL1;
using testsupport::SlantTropo;
using testsupport::TropoModel;

constexpr int kStations = 4;
constexpr int kEpochs = 120;             // 1 h at 30 s
constexpr int kSettleEpochs = 40;        // 20 min
constexpr double kAmbiguityBound = 0.3;  // cycles
constexpr double kAtmosphereRms = 0.05;  // m
// What makes an atmosphere quiet: the double-differenced ionosphere the
// models leave to the states stays below this.
constexpr double kQuietDdIono = 0.03;    // m
constexpr int kGpsSats = 32;
constexpr std::uint8_t kCycleSlipFlag = 0x40;   // the receivers' cycle-slip bit

struct Atmosphere {
    double ionoGradient;       // mm of vertical L1 delay per km, northwards
    double tropoDifferential;  // relative; the odd stations see it, the even ones not
};

// Cycles added to a band's carrier of sat at base from epoch on; flags go
// with the first epoch (0: a slip the receiver did not notice).
struct InjectedSlip {
    int base;
    int sat;  // satellite number
    int band;
    int epoch;
    int cycles;
    std::uint8_t flags;
};

using Stats = testsupport::ErrorStats;

struct Figures {
    Stats ambiguity[2];   // float DD less the true integer, cycles, L1 and L2
    Stats iono;           // DD ionosphere less the truth, m on L1
    Stats tropo;          // between-base slant troposphere less the truth, m
    Stats trueIono;       // what the models leave of the truth, for scale
    Stats trueTropo;
    std::vector<Stats> slipped;   // per injected slip: DDs holding the slipped ambiguity
};

std::unique_ptr<sim::ReceiverSimulator> MakeNetwork(const Atmosphere& a, int epochs)
{
    sim::NetworkConfig config;
    config.stations = kStations;
    config.epochs = epochs;
    sim::ReferenceNetwork net = sim::MakeReferenceNetwork(config);
    sim::SetNetworkAtmosphere(net, config, a.ionoGradient, a.tropoDifferential, 0.3, 0.003);
    return std::make_unique<sim::ReceiverSimulator>(net.scenario, net.receivers);
}

// GPS satellites every station sees in every epoch, highest at the middle
// epoch first.
std::vector<int> AllHourSatellites(const sim::ReceiverSimulator& sim)
{
    std::vector<std::pair<double, int>> found;
    for (int sat = 1; sat <= kGpsSats; ++sat) {
        bool always = true;
        for (int r = 0; r < kStations && always; ++r)
            for (int k = 0; k < sim.EpochCount() && always; ++k) always = sim::FindSatTruth(sim, r, k, sat) != nullptr;
        if (always) found.emplace_back(-sim::FindSatTruth(sim, 0, sim.EpochCount() / 2, sat)->elevation, sat);
    }
    std::sort(found.begin(), found.end());
    std::vector<int> sats;
    for (const auto& f : found) sats.push_back(f.second);
    return sats;
}

void InjectSlips(const std::vector<InjectedSlip>& slips, int base, int epoch, ObsEpoch& obs)
{
    for (const InjectedSlip& j : slips) {
        if (j.base != base || epoch < j.epoch) continue;
        for (int ch = 0; ch < obs.UsedSatellites(); ++ch) {
            SatObs& so = obs.sats[ch];
            if (so.satellite != j.sat) continue;
            for (int v = 0; v < so.UsedValues(); ++v) {
                ObsValue& value = so.obs[v];
                if (value.code[0] != '0' + j.band || value.phase == 0.0) continue;
                value.phase += j.cycles;
                if (epoch == j.epoch) value.flags |= j.flags;
            }
        }
    }
}

// Cycles injected into sat's band at base up to epoch.
int Jump(const std::vector<InjectedSlip>& slips, int base, int sat, int band, int epoch)
{
    int cycles = 0;
    for (const InjectedSlip& j : slips)
        if (j.base == base && j.sat == sat && j.band == band && j.epoch <= epoch) cycles += j.cycles;
    return cycles;
}

// True when sat has been tracked without a break at base, on both bands,
// for the settling time up to epoch (simulated arcs and injected slips).
bool Settled(const sim::ReceiverSimulator& sim, const std::vector<InjectedSlip>& slips, int base, int sat, int epoch)
{
    for (const sim::ArcTruth& a : sim.Arcs())
        if (a.receiver == base && a.sat == sat && a.first <= epoch && epoch <= a.last &&
            epoch - a.first < kSettleEpochs)
            return false;
    for (const InjectedSlip& j : slips)
        if (j.base == base && j.sat == sat && j.epoch <= epoch && epoch - j.epoch < kSettleEpochs) return false;
    return sim::FindSatTruth(sim, base, epoch, sat) != nullptr;
}

class NetworkRun {
public:
    NetworkRun(const sim::ReceiverSimulator& sim, std::vector<InjectedSlip> slips)
        : sim_(sim), slips_(std::move(slips)), loop_(sim, kStations, NetworkOptions(), FltOptions())
    {
        loop_.editEpoch = [this](int base, int epoch, ObsEpoch& obs) { InjectSlips(slips_, base, epoch, obs); };
        figures_.slipped.resize(slips_.size());
    }

    // Every epoch through the loop; the figures from the settling time on.
    const Figures& Run()
    {
        for (int k = 0; k < sim_.EpochCount(); ++k) {
            EXPECT_TRUE(loop_.Step(k)) << "epoch " << k;
            if (k >= kSettleEpochs) Evaluate(k);
        }
        return figures_;
    }

private:
    void Evaluate(int k)
    {
        bool settled[kStations][kGpsSats + 1] = {};
        for (int b = 0; b < kStations; ++b)
            for (int s = 1; s <= kGpsSats; ++s) settled[b][s] = Settled(sim_, slips_, b, s, k);
        for (int b = 0; b < kStations; ++b)
            for (int r = b + 1; r < kStations; ++r)
                for (int s = 1; s <= kGpsSats; ++s) {
                    if (!settled[b][s] || !settled[r][s]) continue;
                    EvaluateTropo(b, r, s, k);
                    for (int t = s + 1; t <= kGpsSats; ++t)
                        if (settled[b][t] && settled[r][t]) EvaluatePair(b, r, s, t, k);
                }
    }

    void EvaluatePair(int b, int r, int s, int t, int k)
    {
        const VrsCore& core = loop_.Core();
        const VrsStateSpace& space = core.filt.space;
        for (int band = 1; band <= 2; ++band) {
            auto index = [&](int base, int sat) {
                return band == 1 ? space.N1Index(base, sat - 1) : space.N2Index(base, sat - 1);
            };
            const int ids[4] = {index(b, s), index(b, t), index(r, s), index(r, t)};
            if (ids[0] < 0 || ids[1] < 0 || ids[2] < 0 || ids[3] < 0) continue;
            const auto truth = sim::DdAmbiguity(sim_, b, r, s, t, band, k);
            if (!truth) continue;
            const int jump = Jump(slips_, b, s, band, k) - Jump(slips_, b, t, band, k) - Jump(slips_, r, s, band, k) +
                             Jump(slips_, r, t, band, k);
            auto x = [&](int i) { return space.x[static_cast<unsigned>(i)]; };
            const double dd = x(ids[0]) - x(ids[1]) - x(ids[2]) + x(ids[3]);
            const double error = dd - static_cast<double>(*truth + jump);
            figures_.ambiguity[band - 1].Add(error);
            for (std::size_t j = 0; j < slips_.size(); ++j) {
                const InjectedSlip& slip = slips_[j];
                const bool holds = (slip.base == b || slip.base == r) && (slip.sat == s || slip.sat == t);
                if (holds && slip.band == band && k >= slip.epoch) figures_.slipped[j].Add(error);
            }
        }
        const VrsState& state = loop_.State();
        auto has = [&](int base, int sat) { return state.baseBlocks[base].ionoStateSet.Contains(sat - 1); };
        if (!has(b, s) || !has(b, t) || !has(r, s) || !has(r, t)) return;
        auto dd = [&](auto value) { return value(b, s) - value(b, t) - value(r, s) + value(r, t); };
        const double estimate = dd([&](int base, int sat) { return IonoL1(core, state, base, sat - 1); });
        const double model = dd([&](int base, int sat) { return IonoModelL1(core, base, sat - 1); });
        const double truth = dd([&](int base, int sat) { return sim::FindSatTruth(sim_, base, k, sat)->ionoL1; });
        figures_.iono.Add(estimate - truth);
        figures_.trueIono.Add(truth - model);
    }

    void EvaluateTropo(int b, int r, int s, int k)
    {
        const VrsCore& core = loop_.Core();
        const VrsState& state = loop_.State();
        if (!state.baseBlocks[b].hasTropoState || !state.baseBlocks[r].hasTropoState) return;
        if (!core.bases[b].modelSet.Contains(s - 1) || !core.bases[r].modelSet.Contains(s - 1)) return;
        const auto truth = sim::BetweenBaseTropo(sim_, b, r, s, k);
        if (!truth) return;
        figures_.tropo.Add(SlantTropo(core, state, b, s - 1) - SlantTropo(core, state, r, s - 1) - *truth);
        figures_.trueTropo.Add(*truth - (TropoModel(core, b, s - 1) - TropoModel(core, r, s - 1)));
    }

    const sim::ReceiverSimulator& sim_;
    std::vector<InjectedSlip> slips_;
    testsupport::VrsNetworkLoop loop_;
    Figures figures_;
};

void Print(const char* run, const Figures& f)
{
    std::printf("%s run, epochs %d-%d:\n", run, kSettleEpochs, kEpochs - 1);
    for (int band = 0; band < 2; ++band)
        std::printf("  float DD L%d: %ld, RMS %.3f largest %.3f cycles\n", band + 1, f.ambiguity[band].count,
                    f.ambiguity[band].Rms(), f.ambiguity[band].worst);
    std::printf("  DD ionosphere: %ld, RMS %.4f largest %.4f m (beyond the model: RMS %.4f largest %.4f)\n", f.iono.count,
                f.iono.Rms(), f.iono.worst, f.trueIono.Rms(), f.trueIono.worst);
    std::printf("  between-base slant troposphere: %ld, RMS %.4f largest %.4f m (beyond the model: RMS %.4f largest %.4f)\n",
                f.tropo.count, f.tropo.Rms(), f.tropo.worst, f.trueTropo.Rms(), f.trueTropo.worst);
    for (std::size_t j = 0; j < f.slipped.size(); ++j)
        std::printf("  slip %zu: %ld DDs, RMS %.3f largest %.3f cycles from truth + jump\n", j + 1,
                    f.slipped[j].count, f.slipped[j].Rms(), f.slipped[j].worst);
}

} // namespace

TEST(VrsNetworkFloat, QuietAtmosphereFloatsAndAtmosphereAgreeWithTruth)
{
    testsupport::VrsLogScratch log;
    const auto sim = MakeNetwork({0.2, 0.001}, kEpochs);
    const std::vector<int> sats = AllHourSatellites(*sim);
    ASSERT_GE(sats.size(), 3u);
    const int at = 50;
    // A loss of lock, a cycle-slip flag and a slip nobody flagged, each at
    // another base; the slipped ambiguities have the rest of the hour to settle.
    const std::vector<InjectedSlip> slips = {
        {1, sats[0], 1, at, 7, ObsValue::kLossOfLock},
        {2, sats[1], 2, at, -5, kCycleSlipFlag},
        {3, sats[2], 1, at, 3, 0},
    };
    NetworkRun run(*sim, slips);
    const Figures f = run.Run();
    Print("quiet", f);

    EXPECT_LT(f.trueIono.worst, kQuietDdIono) << "the scenario's atmosphere is not quiet";
    for (int band = 0; band < 2; ++band) {
        EXPECT_GT(f.ambiguity[band].count, 1000) << "L" << band + 1;
        EXPECT_LT(f.ambiguity[band].worst, kAmbiguityBound) << "L" << band + 1;
    }
    EXPECT_GT(f.iono.count, 1000);
    EXPECT_LT(f.iono.Rms(), kAtmosphereRms);
    EXPECT_GT(f.tropo.count, 500);
    EXPECT_LT(f.tropo.Rms(), kAtmosphereRms);
    for (std::size_t j = 0; j < slips.size(); ++j) {
        EXPECT_GT(f.slipped[j].count, 0) << "slip " << j + 1;
        EXPECT_LT(f.slipped[j].worst, kAmbiguityBound) << "slip " << j + 1;
    }
}

// A persistent double-differenced ionosphere passes into the floats through
// the white ionosphere prior: the run reports what it gets and holds nothing.
TEST(VrsNetworkFloat, ActiveAtmosphereReportsItsErrors)
{
    testsupport::VrsLogScratch log;
    const auto sim = MakeNetwork({2.0, 0.01}, kEpochs);
    NetworkRun run(*sim, {});
    const Figures f = run.Run();
    Print("active", f);
    EXPECT_GT(f.ambiguity[0].count, 0);
    EXPECT_GT(f.iono.count, 0);
    EXPECT_GT(f.tropo.count, 0);
}

// A base held back one epoch is processed from its smoothers at the network
// time: the step goes through, the base is stale only then, and it keeps its
// ambiguities.
TEST(VrsNetworkFloat, HeldBackBaseIsProcessedStaleAndKeepsItsAmbiguities)
{
    testsupport::VrsLogScratch log;
    const auto sim = MakeNetwork({0.2, 0.001}, 8);
    testsupport::VrsNetworkLoop loop(*sim, kStations, NetworkOptions(), FltOptions());
    constexpr int kHeld = 1, kAt = 5;
    loop.holdBack = [](int base, int epoch) { return base == kHeld && epoch == kAt; };
    const VrsCore& core = loop.Core();
    VrsSatSet before;
    for (int k = 0; k < sim->EpochCount(); ++k) {
        ASSERT_TRUE(loop.Step(k)) << "epoch " << k;
        EXPECT_EQ(core.IsStale(kHeld), k == kAt) << "epoch " << k;
        const GpsTime held = sim->Truth(kHeld, k == kAt ? k - 1 : k).tag;
        EXPECT_EQ(core.bases[kHeld].epoch.time, held) << "epoch " << k;
        EXPECT_EQ(core.bases[kHeld].previousTime, sim->Truth(0, k).tag) << "epoch " << k;
        if (k == kAt - 1) before = core.filt.space.n1Sets[kHeld];
    }
    ASSERT_GT(before.Count(), 4);
    for (int s = 0; s < kGpsSats; ++s)
        if (before.Contains(s) && sim::FindSatTruth(*sim, kHeld, sim->EpochCount() - 1, s + 1)) {
            EXPECT_GE(core.filt.space.N1Index(kHeld, s), 0) << "satellite " << s + 1;
        }
}

}  // namespace vrs_vrs_network_float_tests
