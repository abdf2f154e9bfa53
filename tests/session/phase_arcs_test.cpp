#include "session/phase_arcs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <vector>

#include "support/raw_set_builder.h"
#include "support/receiver_simulator.h"

namespace session_phase_arcs_tests {

namespace {

constexpr double kC = 299792458.0;
constexpr double kMs = kC * 1e-3;          // one millisecond of range, m
constexpr double kL1 = kC / 1575.42e6;     // m

// A list whose current arc spans epochs 0..12 at offset `base`.
PhaseArcList SteadyArc(double base)
{
    PhaseArcList list;
    for (int epoch = 2; epoch <= 12; ++epoch) AddArcSample(list, epoch, base + 0.01 * (epoch % 3));
    return list;
}

TEST(PhaseArcs, SamplesOfOneArcBuildOneArcFromTwoEpochsBack)
{
    const PhaseArcList list = SteadyArc(1234.5);
    ASSERT_EQ(list.arcs.size(), 1u);
    EXPECT_EQ(list.current, 0);
    EXPECT_TRUE(list.active);
    EXPECT_EQ(list.arcs[0].firstEpoch, 0);
    EXPECT_EQ(list.arcs[0].lastEpoch, 12);
    // A weighted mean: within the samples' spread.
    EXPECT_GE(list.arcs[0].meanOffset, 1234.5);
    EXPECT_LE(list.arcs[0].meanOffset, 1234.52);
    EXPECT_EQ(list.arcs[0].globalParameter, -1);
    EXPECT_EQ(list.arcs[0].fixed, -1);
}

// The change of the offset at epoch 13: whole milliseconds of range are a
// receiver clock reset, anything left beyond 60 m either way a slip.
TEST(PhaseArcs, ArcRuleTable)
{
    struct Case {
        const char* what;
        double change;   // m
        bool continues;
    };
    const Case cases[] = {
        {"+1 ms", kMs, true},
        {"-1 ms", -kMs, true},
        {"+1 ms and 0.5 m", kMs + 0.5, true},
        {"+5 cycles", 5 * kL1, true},
        {"-5 cycles", -5 * kL1, true},
        {"+60 m", 59.9, true},
        {"+321 cycles", 321 * kL1, false},
        {"-321 cycles", -321 * kL1, false},
        {"-1 ms and -321 cycles", -kMs - 321 * kL1, false},
        {"-10 km", -10000.0, false},
        {"+2 ms and 1 m", 2 * kMs + 1.0, false},
        {"+3 ms", 3 * kMs, false},
    };
    for (const Case& c : cases) {
        PhaseArcList list = SteadyArc(1234.5);
        const double value = list.arcs[0].meanOffset + c.change;
        AddArcSample(list, 13, value);
        if (c.continues) {
            ASSERT_EQ(list.arcs.size(), 1u) << c.what;
            EXPECT_EQ(list.arcs[0].lastEpoch, 13) << c.what;
            // The reset is not averaged in; at most the residual moves the mean.
            EXPECT_LE(std::fabs(list.arcs[0].meanOffset - 1234.5), 60.0 / 13 + 0.01) << c.what;
        } else {
            ASSERT_EQ(list.arcs.size(), 2u) << c.what;
            EXPECT_EQ(list.current, 1) << c.what;
            EXPECT_EQ(list.arcs[0].lastEpoch, 12) << c.what;
            EXPECT_EQ(list.arcs[1].firstEpoch, 11) << c.what;
            EXPECT_EQ(list.arcs[1].lastEpoch, 13) << c.what;
            EXPECT_EQ(list.arcs[1].meanOffset, value) << c.what;
        }
    }
}

TEST(PhaseArcs, ASampleAfterAMissedEpochStartsANewArc)
{
    PhaseArcList list = SteadyArc(50.0);
    AddArcSample(list, 14, 50.0);
    ASSERT_EQ(list.arcs.size(), 2u);
    EXPECT_EQ(list.arcs[1].firstEpoch, 12);
    EXPECT_EQ(list.arcs[1].lastEpoch, 14);
}

// last - first below 5 restarts the arc in place; from 5 on it is kept.
TEST(PhaseArcs, AnArcShorterThanFiveEpochsIsRestartedNotSplit)
{
    for (int samples : {1, 2, 3, 4}) {
        PhaseArcList list;
        for (int epoch = 2; epoch < 2 + samples; ++epoch) AddArcSample(list, epoch, 10.0);
        const int lastBefore = list.arcs[0].lastEpoch;
        const bool kept = lastBefore - list.arcs[0].firstEpoch >= 5;
        AddArcSample(list, lastBefore + 1, 500.0);
        EXPECT_EQ(kept, samples == 4);
        ASSERT_EQ(list.arcs.size(), kept ? 2u : 1u) << samples;
        const PhaseArc& now = list.arcs.back();
        EXPECT_EQ(now.firstEpoch, lastBefore - 1) << samples;
        EXPECT_EQ(now.lastEpoch, lastBefore + 1) << samples;
        EXPECT_EQ(now.meanOffset, 500.0) << samples;
    }
}

TEST(PhaseArcs, IsClockJumpRejectsAnUnreadableSample)
{
    PhaseArc arc;
    arc.firstEpoch = 3, arc.lastEpoch = 5, arc.meanOffset = 7.0;
    EXPECT_FALSE(IsClockJump(arc, std::nan("")));
    EXPECT_FALSE(IsClockJump(arc, INFINITY));
    EXPECT_EQ(arc.lastEpoch, 5);
    EXPECT_EQ(arc.meanOffset, 7.0);
    EXPECT_TRUE(IsClockJump(arc, 7.0 + kMs));
    EXPECT_EQ(arc.lastEpoch, 6);
}

// A list whose arcs were dropped while it still names a current one.
TEST(PhaseArcs, AStaleCurrentArcStartsAFreshList)
{
    PhaseArcList list = SteadyArc(3.0);
    list.arcs.clear();
    list.cursor = -4;
    EXPECT_EQ(ArcOffsetAt(list, 5), 0.0);
    EXPECT_EQ(list.cursor, 0);
    AddArcSample(list, 20, 9.0);
    ASSERT_EQ(list.arcs.size(), 1u);
    EXPECT_EQ(list.current, 0);
    EXPECT_EQ(list.arcs[0].firstEpoch, 18);
}

TEST(PhaseArcs, OffsetsAreFoundInTimeOrder)
{
    PhaseArcList list;
    list.arcs.resize(3);
    const int spans[3][2] = {{0, 10}, {8, 20}, {25, 30}};
    for (int i = 0; i < 3; ++i) {
        list.arcs[i].firstEpoch = spans[i][0];
        list.arcs[i].lastEpoch = spans[i][1];
        list.arcs[i].meanOffset = i + 1.0;
    }
    struct Step {
        int epoch;
        double offset;
        int current;
    };
    // Overlapping arcs answer with the earlier one until it ends; the cursor
    // never goes back.
    const Step walk[] = {{5, 1.0, 0}, {9, 1.0, 0}, {11, 2.0, 1}, {22, 0.0, 1},
                         {26, 3.0, 2}, {5, 0.0, 2}, {31, 0.0, 2}};
    for (const Step& s : walk) {
        EXPECT_EQ(ArcOffsetAt(list, s.epoch), s.offset) << s.epoch;
        EXPECT_EQ(list.current, s.current) << s.epoch;
    }
    EXPECT_EQ(list.cursor, 3);
    list.cursor = 0;
    EXPECT_EQ(ArcOffsetAt(list, 5), 1.0);
    PhaseArcList empty;
    EXPECT_EQ(ArcOffsetAt(empty, 0), 0.0);
    EXPECT_FALSE(empty.active);
}

TEST(PhaseArcs, WrapToHalfMillisecondAtItsBounds)
{
    struct Case {
        double in, out;
    };
    const Case cases[] = {
        {149896.229, 149896.229},       {-149896.229, -149896.229},
        {149896.23, 149896.23 - kMs},   {-149896.23, kMs - 149896.23},
        {2997924.58, 2997924.58},       {-2997924.58, -2997924.58},
        {2997924.57, 2997924.57 - 10 * kMs}, {-3 * kMs - 2.0, -2.0},
        {kMs + 3.5, 3.5},               {0.0, 0.0},
        {-100.0, -100.0},               {4e6, 4e6},
    };
    for (const Case& c : cases) EXPECT_NEAR(WrapToHalfMillisecond(c.in), c.out, 1e-6) << c.in;
}

// Samples of phase - range - clock from a simulated still receiver whose
// phase follows its millisecond clock resets while the clock taken out does
// not: the resets break no arc, slips of 321 cycles and gaps do, a slip of
// five cycles does not.
TEST(PhaseArcs, SimulatedSlipsGapsAndClockResets)
{
    sim::ScenarioConfig sky = sim::PublicSky(false);
    sky.interval = 1.0;
    sky.epochs = 60;
    sky.signals = sim::kL1CA;
    sim::ReceiverConfig rc;
    std::copy(testsupport::kStation, testsupport::kStation + 3, rc.position);
    rc.clockOffset = 4.5e-4;
    // One reset, 5 s in: a second one in the same direction would leave the
    // offset two milliseconds from the arc's mean, which ends an arc.
    rc.clockDrift = 1e-5;
    rc.millisecondJumps = true;
    rc.noise.phase = 0.003;
    {
        const sim::ReceiverSimulator probe(sky, {rc});
        const auto& first = probe.Truth(0, 0).sats;
        ASSERT_GE(first.size(), 5u);
        rc.slips = {{first[0].sat, 20, 1, 321}, {first[1].sat, 30, 1, -321}, {first[2].sat, 25, 1, 5}};
        rc.gaps = {{first[3].sat, 40, 41}};
    }
    const sim::ReceiverSimulator simulator(sky, {rc});

    std::map<int, PhaseArcList> lists;
    auto epoch = std::make_unique<ObsEpoch>();
    int resets = 0;
    double previousClock = rc.clockOffset;
    for (int k = 0; k < simulator.EpochCount(); ++k) {
        const sim::EpochTruth& truth = simulator.Truth(0, k);
        const double steady = rc.clockOffset + rc.clockDrift * k;
        if (std::fabs(truth.clock - previousClock) > 5e-4) ++resets;
        previousClock = truth.clock;
        simulator.FillEpoch(0, k, epoch.get());
        for (int i = 0; i < epoch->satCount; ++i) {
            const SatObs& so = epoch->sats[i];
            const ObsValue* l1 = so.FindObs("1C");
            ASSERT_NE(l1, nullptr);
            const auto t = std::find_if(truth.sats.begin(), truth.sats.end(),
                                        [&](const sim::SatTruth& s) { return s.sat == so.satellite; });
            ASSERT_NE(t, truth.sats.end());
            AddArcSample(lists[so.satellite], k, l1->phase * kL1 - t->range - kC * steady);
        }
    }
    EXPECT_EQ(resets, 1);

    for (const auto& [sat, list] : lists) {
        std::vector<sim::ArcTruth> truth;
        for (const sim::ArcTruth& a : simulator.Arcs())
            if (a.sat == sat && a.band == 1) truth.push_back(a);
        // A slip of five cycles (0.95 m) stays in its arc.
        for (std::size_t i = 1; i < truth.size(); ++i)
            if (truth[i].first == truth[i - 1].last + 1 &&
                std::llabs(truth[i].ambiguity - truth[i - 1].ambiguity) == 5) {
                truth[i - 1].last = truth[i].last;
                truth.erase(truth.begin() + static_cast<std::ptrdiff_t>(i));
                break;
            }
        ASSERT_EQ(list.arcs.size(), truth.size()) << "sat " << sat;
        for (std::size_t i = 0; i < truth.size(); ++i) {
            EXPECT_EQ(list.arcs[i].firstEpoch, std::max(truth[i].first - 2, 0)) << "sat " << sat << " arc " << i;
            EXPECT_EQ(list.arcs[i].lastEpoch, truth[i].last) << "sat " << sat << " arc " << i;
        }
    }
    std::size_t arcs = 0;
    for (const auto& entry : lists) arcs += entry.second.arcs.size();
    EXPECT_EQ(arcs, lists.size() + 3);   // two slips and one gap
}

} // namespace

}  // namespace session_phase_arcs_tests
