/*
 * Runs ambiguity fixing on simulated networks and measures the result against the simulator's
 * truth. MakeSim builds the network, and RunFixing steps the loop through its epochs, gathering
 * fix counts, wrong double differences and atmosphere errors. The completeness and atmosphere
 * figures start at the first fixing epoch, while fixed ambiguities are checked at every epoch.
 * QuietHour joins these steps, applies bounds to the figures and prints them.
 */
#include "support/vrs_fix_runs.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include <gtest/gtest.h>

#include "support/vrs_base_feed.h"
#include "vrs/vrs_core.h"

namespace testsupport::fixruns {

namespace {

// Every float ambiguity the call did not mask (young, aged, skipped or left
// out by the selection) was fixed by it.
bool NothingLeftToFix(const VrsCore& core, int stations)
{
    // One satellite on either frequency at one base is enough to fail: it is in the base's
    // ambiguity set but not in the mask of the fixing call.
    for (int b = 0; b < stations; ++b)
        if (VrsSatSetMinus(core.filt.space.n1Sets[b], core.fixMaskL1[b]).Count() != 0 ||
            VrsSatSetMinus(core.filt.space.n2Sets[b], core.fixMaskL2[b]).Count() != 0)
            return false;
    return true;
}

// Between-base slant troposphere (b less r) of every satellite both model.
void AddTropo(const sim::ReceiverSimulator& sim, const VrsCore& core, const VrsState& state, int b, int r, int k,
              Stats& tropo)
{
    if (!state.baseBlocks[b].hasTropoState || !state.baseBlocks[r].hasTropoState) return;
    for (int s = 0; s < kVrsSatCount; ++s) {
        // s counts from 0, while the simulator numbers satellites from 1, hence s + 1. If the
        // estimates differ by 0.05 m between the bases and the truth by 0.04 m, 0.01 m is added.
        const auto truth = sim::BetweenBaseTropo(sim, b, r, s + 1, k);
        if (truth && core.bases[b].modelSet.Contains(s) && core.bases[r].modelSet.Contains(s))
            tropo.Add(SlantTropo(core, state, b, s) - SlantTropo(core, state, r, s) - *truth);
    }
}

// GPS double differences of the ionosphere on L1, satellites with a state
// at both bases.
void AddIono(const sim::ReceiverSimulator& sim, const VrsCore& core, const VrsState& state, int b, int r, int k,
             Stats& iono)
{
    auto has = [&](int base, int s) { return state.baseBlocks[base].ionoStateSet.Contains(s); };
    // Differencing over two satellites and two bases cancels whatever is common to a base or to a
    // satellite, so a constant offset in the estimates of one base does not count as an error.
    auto dd = [&](int s, int t, auto value) { return value(b, s) - value(b, t) - value(r, s) + value(r, t); };
    for (int s = 0; s < kGpsSats; ++s)
        for (int t = 0; t < s; ++t) {
            if (!has(b, s) || !has(b, t) || !has(r, s) || !has(r, t)) continue;
            bool seen = true;
            // All four truth records must exist, because the truth expression below dereferences
            // them without a check.
            for (const int base : {b, r})
                for (const int sat : {s, t}) seen = seen && sim::FindSatTruth(sim, base, k, sat + 1) != nullptr;
            if (!seen) continue;
            const double estimate =
                dd(s, t, [&](int base, int sat) { return IonoL1(core, state, base, sat); });
            const double truth =
                dd(s, t, [&](int base, int sat) { return sim::FindSatTruth(sim, base, k, sat + 1)->ionoL1; });
            iono.Add(estimate - truth);
        }
}

void AddAtmosphere(const sim::ReceiverSimulator& sim, VrsNetworkLoop& loop, int stations, int k,
                   Figures& f)
{
    for (int r = 0; r < stations; ++r)
        for (int b = r + 1; b < stations; ++b) {
            AddTropo(sim, loop.Core(), loop.State(), b, r, k, f.tropo);
            AddIono(sim, loop.Core(), loop.State(), b, r, k, f.iono);
        }
}

} // namespace

std::unique_ptr<sim::ReceiverSimulator> MakeSim(const Network& n)
{
    sim::NetworkConfig config;
    config.stations = n.stations;
    config.epochs = n.epochs;
    config.glonass = n.glonass;
    config.seed = n.seed;
    sim::ReferenceNetwork net = sim::MakeReferenceNetwork(config);
    sim::SetNetworkAtmosphere(net, config, n.ionoGradient, n.tropoDifferential, n.codeNoise, n.carrierNoise);
    // The caller's edit comes after the atmosphere is set and before the simulator is built, so it
    // has the last word on the network.
    if (n.edit) n.edit(net);
    return std::make_unique<sim::ReceiverSimulator>(net.scenario, net.receivers);
}

Figures RunFixing(const sim::ReceiverSimulator& sim, VrsNetworkLoop& loop, int stations, bool wrongAllowed,
                  const std::function<void(int)>& perEpoch)
{
    Figures f;
    // Must be set before the first Step.
    loop.realCore = true;
    for (int k = 0; k < sim.EpochCount(); ++k) {
        EXPECT_TRUE(loop.Step(k)) << "epoch " << k;
        EXPECT_TRUE(std::isfinite(loop.fixCode)) << "epoch " << k;
        // A fix code of 1.0 or more counts as a fix, and first keeps the earliest such epoch. It
        // is tested before the block below, so the first fixing epoch is itself included in after:
        // a first fix at epoch 4 of 120 gives after = 116.
        if (f.first < 0 && loop.fixCode >= 1.0) f.first = k;
        if (loop.fixCode >= 1.0) f.fixedDds += loop.fixReport.ddCount;
        if (f.first >= 0) {
            ++f.after;
            f.fixedEpochs += loop.fixCode >= 1.0;
            f.complete += NothingLeftToFix(loop.Core(), stations);
            AddAtmosphere(sim, loop, stations, k, f);
        }
        // Checked before the first fix too, so a wrong ambiguity held at any epoch is found. When
        // wrong ones are allowed they are still tallied in the figures.
        const DdCheck c = CheckFixedAgainstTruth(sim, loop.Core().filt.space, stations, k);
        if (!wrongAllowed) {
            EXPECT_EQ(c.wrong, 0) << "epoch " << k;
        }
        f.dd.checked += c.checked;
        f.dd.wrong += c.wrong;
        // Called after the epoch's figures are gathered, with the loop still in the state of epoch
        // k.
        if (perEpoch) perEpoch(k);
    }
    return f;
}

void Print(const std::string& name, const Figures& f)
{
    // The time of the first fix assumes 30 s epochs, so epoch 4 prints as 120 s; a negative value
    // means no fix. The averages are guarded against division by zero for runs that never fix.
    std::printf("%s: first fix %d s; after it %d/%d epochs >= 1.0, %d/%d with every eligible ambiguity fixed or "
                "held; %.1f DDs per fixing epoch, %.0f fixed DDs held per epoch; %ld checked, %ld wrong; DD iono "
                "RMS %.4f max %.4f m (%ld), slant tropo RMS %.4f max %.4f m (%ld)\n",
                name.c_str(), f.first * 30, f.fixedEpochs, f.after, f.complete, f.after,
                f.fixedEpochs > 0 ? static_cast<double>(f.fixedDds) / f.fixedEpochs : 0.0,
                static_cast<double>(f.dd.checked) / std::max(1, f.after), f.dd.checked, f.dd.wrong, f.iono.Rms(),
                f.iono.worst, f.iono.count, f.tropo.Rms(), f.tropo.worst, f.tropo.count);
}

Figures QuietHour(bool glonass, int stations, std::uint64_t seed)
{
    Network n;
    n.glonass = glonass;
    n.stations = stations;
    n.seed = seed;
    const auto sim = MakeSim(n);
    // The loop is declared after the simulator it uses, so it is destroyed first.
    VrsNetworkLoop loop(*sim, n.stations, NetworkOptions(glonass), FltOptions());
    const Figures f = RunFixing(*sim, loop, n.stations, false);
    EXPECT_GE(f.first, 0) << "never fixed";
    // The minimum counts keep the RMS bounds below from passing on few or no samples. These
    // expectations do not end the test, so the figures are printed even when one fails.
    EXPECT_GT(f.dd.checked, 1000);
    EXPECT_GT(f.iono.count, 1000);
    EXPECT_LT(f.iono.Rms(), kIonoRmsBound);
    EXPECT_GT(f.tropo.count, 500);
    EXPECT_LT(f.tropo.Rms(), kTropoRmsBound);
    Print(std::string(glonass ? "GPS+GLONASS" : "GPS") + " quiet, " + std::to_string(stations) + " stations, seed " +
              std::to_string(seed),
          f);
    return f;
}

} // namespace testsupport::fixruns
