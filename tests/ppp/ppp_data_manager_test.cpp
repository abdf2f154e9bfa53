// The PPP data manager over a simulated receiver's raw set: every row of
// every epoch against the simulator's exact values in both directions, the
// slip counts, the run's window and forbidden satellites, GLONASS carriers
// by channel, damaged epochs, and the same rows as the RTK data manager's.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "ppp/ppp_data_manager.h"
#include "rtk/rtk_data_manager.h"
#include "support/raw_set_builder.h"
#include "support/receiver_simulator.h"
#include "support/test_support.h"

namespace ppp_ppp_data_manager_tests {

namespace {

using testsupport::ScratchDir;

// Written apart from the engine's constants.
constexpr double kC = 299792458.0;
constexpr double kGpsLambda[2] = {kC / 1575.42e6, kC / 1227.60e6};
// The raw set keeps code times and phases as doubles (nanometres), but the
// manager takes the satellite clock at its own transmission time, off the
// true one by the receiver and satellite clocks (under 2 ms); broadcast clock
// rates stay below 1e-9 s/s: 2e-12 s, 0.6 mm.
constexpr double kRangeTolerance = 1e-3;  // m
constexpr int kEpochs = 6;
constexpr int kSlipEpoch = 2;

sim::ScenarioConfig Sky(bool glonass)
{
    sim::ScenarioConfig s = sim::PublicSky(glonass);
    s.interval = 1.0;
    s.epochs = kEpochs;
    s.troposphere = false;
    s.ionosphere = false;
    s.seed = 5;
    return s;
}

sim::ReceiverConfig Receiver(std::vector<sim::CycleSlip> slips = {})
{
    sim::ReceiverConfig r;
    r.name = "PPPA";
    for (int i = 0; i < 3; ++i) r.position[i] = testsupport::kStation[i];
    r.clockOffset = 3e-4;
    // Down to the horizon, which the manager's mask keeps.
    r.elevationMask = 0.0;
    r.slips = std::move(slips);
    return r;
}

// Satellites the receiver sees at every epoch.
std::vector<int> SeenThroughout(const sim::ReceiverSimulator& s)
{
    std::vector<int> out;
    for (const sim::SatTruth& t : s.Truth(0, 0).sats) {
        bool all = true;
        for (int k = 1; k < kEpochs; ++k) {
            bool here = false;
            for (const sim::SatTruth& u : s.Truth(0, k).sats) here = here || u.sat == t.sat;
            all = all && here;
        }
        if (all) out.push_back(t.sat);
    }
    return out;
}

const sim::SatTruth* TruthOf(const sim::EpochTruth& t, int sat)
{
    for (const sim::SatTruth& s : t.sats)
        if (s.sat == sat) return &s;
    return nullptr;
}

int SatOfSlot(int slot) { return slot < 32 ? slot + 1 : slot < 64 ? slot + 33 : slot - 31; }

struct Opened {
    const sim::ReceiverSimulator& sim;
    ScratchDir dir;
    ActiveSatList active;
    PppDataManager mgr{active};
    explicit Opened(const sim::ReceiverSimulator& s) : sim(s)
    {
        EXPECT_TRUE(s.WriteRawSet(0, dir.Path(), "PPPA1.182"));
        EXPECT_EQ(mgr.AddReceiverFile(dir.File("BPPPA1.182").c_str(), true), 0);
    }

    // A pass over the window: check(block, epoch index) on each epoch read;
    // the indices in the order read.
    template <typename Check>
    std::vector<int> Pass(bool backward, Check check)
    {
        backward ? mgr.StartBackwardPass() : mgr.StartForwardPass();
        EXPECT_EQ(mgr.direction, backward);
        std::vector<int> seen;
        EpochBlock b;
        for (int guard = 0; mgr.epochAvailable && guard < 2 * kEpochs; ++guard) {
            EXPECT_TRUE(mgr.GetEpoch(&b));
            EXPECT_EQ(mgr.epochTime, mgr.currentTime);
            seen.push_back(static_cast<int>(std::lround(mgr.currentTime - sim.Scenario().start)));
            check(b, seen.back());
            backward ? mgr.NextEpochBackward() : mgr.NextEpochForward();
        }
        EXPECT_FALSE(mgr.epochAvailable);
        return seen;
    }
};

// Epoch k of the simulation as the block must hold it: every observed
// satellite once, in slot order, its codes the range plus the receiver clock
// term and its carriers that over the wavelength plus the arc's ambiguity.
void ExpectEpoch(const EpochBlock& b, const sim::ReceiverSimulator& s, int k, const std::vector<int>& absent)
{
    const sim::EpochTruth& truth = s.Truth(0, k);
    const GpsTime t = s.Scenario().start + k * s.Scenario().interval;
    EXPECT_EQ(b.receiver, 0);
    EXPECT_EQ(b.timeMs, static_cast<int32_t>(std::lround(t.GetSecOfWeek() * 1000.0)));
    ASSERT_EQ(b.rowCount, static_cast<int>(truth.sats.size() - absent.size())) << k;
    ASSERT_EQ(b.orderCount, b.rowCount);
    for (int i = 1; i < b.orderCount; ++i) EXPECT_LT(b.rows[b.order[i - 1]].slot, b.rows[b.order[i]].slot);
    for (int i = 0; i < b.rowCount; ++i) {
        const EpochSatRow& row = b.rows[i];
        const int sat = SatOfSlot(row.slot);
        const sim::SatTruth* st = TruthOf(truth, sat);
        ASSERT_NE(st, nullptr) << row.slot;
        EXPECT_EQ(std::count(absent.begin(), absent.end(), sat), 0) << sat;
        const double range = st->range + kC * truth.clock;
        EXPECT_NEAR(row.code1, range, kRangeTolerance) << k << " sat " << sat;
        EXPECT_NEAR(row.code2, range, kRangeTolerance) << k << " sat " << sat;
        for (int band = 0; band < 2; ++band) {
            const double carrier = band == 0 ? row.carrier1 : row.carrier2;
            const double lambda = st->wavelength[band];
            EXPECT_NEAR(carrier, range / lambda + static_cast<double>(st->ambiguity[band]), kRangeTolerance / lambda)
                << k << " sat " << sat << " band " << band;
        }
        const auto u = static_cast<uint16_t>(row.slot);
        EXPECT_TRUE(b.code1Set.Test(u) && b.carrier1Set.Test(u) && b.code2Set.Test(u) && b.carrier2Set.Test(u));
    }
}

TEST(PppDataManagerTest, EpochsOfASimulatedReceiverInBothDirections)
{
    const std::vector<int> steady = SeenThroughout(sim::ReceiverSimulator(Sky(false), {Receiver()}));
    ASSERT_GE(steady.size(), 2u);
    const int slipped = steady[0];
    // A break between epochs 1 and 2 on L1 that the receiver flags.
    const sim::ReceiverSimulator s(Sky(false), {Receiver({{slipped, kSlipEpoch, 1, 7, false}})});
    for (int k = 0; k < kEpochs; ++k) {
        for (const sim::SatTruth& t : s.Truth(0, k).sats)
            for (int band = 0; band < 2; ++band) EXPECT_DOUBLE_EQ(t.wavelength[band], kGpsLambda[band]);
    }
    Opened o(s);
    o.mgr.ApplySettings(RunSettings());

    for (bool backward : {false, true}) {
        o.mgr.ResetReferences();
        const std::vector<int> seen = o.Pass(backward, [&](const EpochBlock& b, int k) {
            ExpectEpoch(b, s, k, {});
            // The break counts once, at the first epoch after it in the
            // pass's direction; L2 and the other satellites never count.
            const bool after = backward ? k < kSlipEpoch : k >= kSlipEpoch;
            for (int i = 0; i < b.rowCount; ++i) {
                const EpochSatRow& row = b.rows[i];
                const int expected = SatOfSlot(row.slot) == slipped && after ? 1 : 0;
                EXPECT_EQ(row.l1Group[kGroupLossOfLockCount], expected) << k << " slot " << row.slot;
                EXPECT_EQ(row.l2Group[kGroupLossOfLockCount], 0);
                EXPECT_EQ(row.l1Group[kGroupMarker], 128);
            }
        });
        const std::vector<int> forward = {0, 1, 2, 3, 4, 5}, back = {5, 4, 3, 2, 1, 0};
        EXPECT_EQ(seen, backward ? back : forward);
        EXPECT_EQ(o.mgr.slipCounters[0][0][slipped - 1], 1);
    }

    // The engine's list holds every satellite seen, in slot order.
    std::vector<int> listed(o.active.slots, o.active.slots + o.active.count);
    std::vector<int> expected;
    for (int k = 0; k < kEpochs; ++k)
        for (const sim::SatTruth& t : s.Truth(0, k).sats) expected.push_back(t.sat - 1);
    std::sort(expected.begin(), expected.end());
    expected.erase(std::unique(expected.begin(), expected.end()), expected.end());
    EXPECT_EQ(listed, expected);

    o.mgr.slipCounters[1][1][7] = 9;
    o.mgr.referenceCount = 3;
    o.mgr.limitRange = 1.0;
    o.mgr.referenceMode = 0;
    o.mgr.ResetReferences();
    for (int band = 0; band < 2; ++band)
        for (int bit = 0; bit < 2; ++bit)
            for (int slot = 0; slot < 96; ++slot) EXPECT_EQ(o.mgr.slipCounters[band][bit][slot], 0);
    EXPECT_EQ(o.mgr.referenceCount, 0);
    EXPECT_EQ(o.mgr.limitRange, 4294967295.0);
    EXPECT_EQ(o.mgr.referenceMode, 2);

    // Past the end there is no epoch: an empty block without a time.
    EpochBlock b;
    EXPECT_FALSE(o.mgr.GetEpoch(&b));
    EXPECT_EQ(b.rowCount, 0);
    EXPECT_EQ(b.timeMs, -1);
    EXPECT_FALSE(o.mgr.epochTime.IsValid());
}

TEST(PppDataManagerTest, WindowWithoutWeekAndForbiddenSatellites)
{
    const sim::ReceiverSimulator s(Sky(false), {Receiver()});
    const std::vector<int> steady = SeenThroughout(s);
    ASSERT_GE(steady.size(), 2u);
    const double start = s.Scenario().start.GetSecOfWeek();
    struct Case { double from; double to; int first; int last; std::vector<int> forbidden; };
    const Case cases[] = {
        {start + 1.0, start + 4.0, 1, 4, {steady[1]}},
        {-1.0, start + 2.0, 0, 2, {steady[0], steady[1]}},
        {start + 3.0, -1.0, 3, kEpochs - 1, {}},
    };
    for (const Case& c : cases) {
        Opened o(s);
        RunSettings settings;
        settings.startSeconds = c.from;
        settings.endSeconds = c.to;
        for (int sat : c.forbidden) settings.excluded.set(static_cast<std::size_t>(sat - 1));
        o.mgr.ApplySettings(settings);
        const std::vector<int> seen =
            o.Pass(false, [&](const EpochBlock& b, int k) { ExpectEpoch(b, s, k, c.forbidden); });
        std::vector<int> expected;
        for (int k = c.first; k <= c.last; ++k) expected.push_back(k);
        EXPECT_EQ(seen, expected) << c.from << " " << c.to;
        for (int sat : c.forbidden) EXPECT_FALSE(o.active.set.Test(static_cast<uint16_t>(sat - 1)));
    }
}

TEST(PppDataManagerTest, GlonassCarriersTakeTheWavelengthOfTheirChannel)
{
    const sim::ReceiverSimulator s(Sky(true), {Receiver()});
    Opened o(s);
    o.mgr.ApplySettings(RunSettings());
    o.mgr.StartForwardPass();
    ASSERT_TRUE(o.mgr.epochAvailable);
    EpochBlock b;
    ASSERT_TRUE(o.mgr.GetEpoch(&b));
    ASSERT_GT(b.rowCount, 3);
    // The channel as the broadcast records give it, and the frequency from it.
    for (int i = 0; i < b.rowCount; ++i) {
        const int sat = SatOfSlot(b.rows[i].slot);
        const sim::SatTruth* t = TruthOf(s.Truth(0, 0), sat);
        ASSERT_NE(t, nullptr);
        const int k = s.Store().GetGloChannel(sat);
        const double f1 = 1602.0e6 + 0.5625e6 * k;
        EXPECT_NEAR(t->wavelength[0], kC / f1, 1e-12) << sat;
        EXPECT_NEAR(t->wavelength[1], kC / (f1 * 7.0 / 9.0), 1e-12) << sat;
    }
    // Carriers are never doubled on L2.
    ExpectEpoch(b, s, 0, {});
}

// Rows of both managers are compared field by field; the PPP codes alone
// are freed of the satellite's group delay (s), which differencing cancels
// in the RTK engine.
void ExpectSameRow(const EpochSatRow& a, const EpochSatRow& b, double groupDelay)
{
    EXPECT_EQ(a.slot, b.slot);
    const double gamma = (kGpsLambda[1] / kGpsLambda[0]) * (kGpsLambda[1] / kGpsLambda[0]);
    EXPECT_NEAR(a.code1, b.code1 - kC * groupDelay, 1e-6);
    EXPECT_NEAR(a.code2, b.code2 - gamma * kC * groupDelay, 1e-6);
    EXPECT_EQ(a.carrier1, b.carrier1);
    EXPECT_EQ(a.carrier2, b.carrier2);
    EXPECT_EQ(a.snr, b.snr);
    EXPECT_EQ(a.extraSigma, b.extraSigma);
    EXPECT_EQ(a.satClass, b.satClass);
    EXPECT_EQ(a.azimuth, b.azimuth);
    EXPECT_EQ(a.elevation, b.elevation);
    EXPECT_EQ(a.code1Count, b.code1Count);
    EXPECT_EQ(a.code2Count, b.code2Count);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(a.l1Group[i], b.l1Group[i]);
        EXPECT_EQ(a.l2Group[i], b.l2Group[i]);
    }
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(a.satPosition[i], b.satPosition[i]);
        EXPECT_EQ(a.satVelocity[i], b.satVelocity[i]);
        EXPECT_EQ(a.geoCorrection[i], b.geoCorrection[i]);
    }
}

TEST(PppDataManagerTest, RowsAreTheRtkManagersForTheSameRoverEpoch)
{
    const std::vector<int> steady = SeenThroughout(sim::ReceiverSimulator(Sky(false), {Receiver()}));
    ASSERT_FALSE(steady.empty());
    const sim::ReceiverSimulator s(Sky(false), {Receiver({{steady[0], kSlipEpoch, 2, 3, false}})});
    Opened o(s);
    o.mgr.ApplySettings(RunSettings());
    ActiveSatList rtkActive;
    RtkDataManager rtk(rtkActive);
    rtk.ApplySettings(RunSettings());
    const std::vector<int> seen = o.Pass(false, [&](const EpochBlock& ppp, int) {
        EpochBlock rover;
        ASSERT_EQ(rtk.AssembleEpoch(o.mgr.epoch, &rover, false, 1), ppp.orderCount);
        EXPECT_EQ(rover.timeMs, ppp.timeMs);
        ASSERT_EQ(rover.rowCount, ppp.rowCount);
        for (int i = 0; i < ppp.rowCount; ++i) {
            SCOPED_TRACE(i);
            const ObsEpoch& in = o.mgr.epoch;
            const SatObs* sat = std::find_if(in.sats, in.sats + in.UsedSatellites(), [&](const SatObs& so) {
                return so.satellite == SatOfSlot(ppp.rows[i].slot);
            });
            ASSERT_NE(sat, in.sats + in.UsedSatellites());
            EXPECT_NE(sat->groupDelay, 0.0);
            ExpectSameRow(ppp.rows[i], rover.rows[i], sat->groupDelay);
            EXPECT_EQ(ppp.order[i], rover.order[i]);
        }
        for (uint16_t slot = 0; slot < 96; ++slot) {
            EXPECT_EQ(ppp.code1Set.Test(slot), rover.code1Set.Test(slot));
            EXPECT_EQ(ppp.carrier1Set.Test(slot), rover.carrier1Set.Test(slot));
            EXPECT_EQ(ppp.code2Set.Test(slot), rover.code2Set.Test(slot));
            EXPECT_EQ(ppp.carrier2Set.Test(slot), rover.carrier2Set.Test(slot));
        }
    });
    EXPECT_EQ(seen.size(), static_cast<std::size_t>(kEpochs));
    // Each engine keeps its own list.
    EXPECT_EQ(rtkActive.count, o.active.count);
}

TEST(PppDataManagerTest, DamagedEpochsGiveNoTimeAndNoRowOutsideTheTables)
{
    ActiveSatList active;
    PppDataManager mgr(active);
    EXPECT_EQ(mgr.elevationMaskDeg, 0);
    ObsEpoch e;
    e.Clear();
    e.time = GpsTime(2100, 1e300);
    for (int i = 0; i < ObsEpoch::kMaxSatellites; ++i) {
        SatObs* sat = e.AddSat(i == 5 ? 7 : (i % 2 ? -3 - i : 96 + i));
        ObsValue* v = sat->AddObs("1C");
        v->codeTime = 0.07;
        v->phase = 1.0;
        v->flags = 0x80;
    }
    e.satCount = 1000;
    EpochBlock b;
    EXPECT_EQ(mgr.AssembleEpoch(e, &b), 1);
    EXPECT_EQ(b.timeMs, -1);
    ASSERT_EQ(b.rowCount, 1);
    EXPECT_EQ(b.rows[0].slot, 6);
    EXPECT_EQ(b.rows[0].l1Group[kGroupLossOfLockCount], 1);
    EXPECT_EQ(active.count, 1);
}

} // namespace

}  // namespace ppp_ppp_data_manager_tests
