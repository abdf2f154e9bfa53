// Passes of the RTK data manager over real files: simulated base and rover
// raw sets with exact truth, and scripted files for the receiver types, the
// rover's reference record and windows across a week boundary.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "input/scripted_format_file.h"
#include "rtk/rtk_data_manager.h"
#include "support/raw_set_builder.h"
#include "support/receiver_simulator.h"
#include "support/test_support.h"

namespace rtk_rtk_data_manager_epochs_tests {

namespace {

using testsupport::ScratchDir;

// Written apart from the engine's constants.
constexpr double kC = 299792458.0;
constexpr double kLambda1 = kC / 1575.42e6;
constexpr double kLambda2 = kC / 1227.60e6;
const GpsTime kSimStart(1590, 349200.0);

// Base and rover 800 m apart, no atmosphere and no noise, so that a row's
// code is the geometric range plus the receiver clock term and its carrier
// that over the wavelength plus the arc's integer ambiguity.
sim::ScenarioConfig Scenario(int epochs)
{
    sim::ScenarioConfig s;
    s.navigation = testsupport::ReadGpsNav(testsupport::DataFile("brdc1820.10n"));
    s.start = kSimStart;
    s.interval = 1.0;
    s.epochs = epochs;
    s.signals = sim::kDualFrequency;
    s.troposphere = false;
    s.ionosphere = false;
    s.seed = 11;
    return s;
}

sim::ReceiverConfig Station(const char* name, double eastOffset, double clock)
{
    sim::ReceiverConfig r;
    r.name = name;
    for (int i = 0; i < 3; ++i) r.position[i] = testsupport::kStation[i];
    r.position[0] += eastOffset;
    r.clockOffset = clock;
    return r;
}

const sim::SatTruth* TruthOf(const sim::EpochTruth& t, int sat)
{
    for (const sim::SatTruth& s : t.sats)
        if (s.sat == sat) return &s;
    return nullptr;
}

struct Manager {
    ActiveSatList active;
    RtkDataManager mgr{active};
    Manager() { mgr.SetMinReceiversPerEpoch(2); }
};

TEST(RtkDataManagerPassTest, EpochPairsOfSimulatedReceiversInBothDirections)
{
    constexpr int kEpochs = 5;
    sim::ReceiverSimulator simulator(Scenario(kEpochs),
                                     {Station("BASE", 0.0, 2e-4), Station("ROVR", 800.0, -3e-4)});
    ScratchDir dir;
    ASSERT_TRUE(simulator.WriteRawSet(0, dir.Path(), "BASE1.182"));
    ASSERT_TRUE(simulator.WriteRawSet(1, dir.Path(), "ROVR1.182"));
    Manager m;
    m.mgr.twoReceiverSync = true;
    ASSERT_EQ(m.mgr.AddReceiverFile(dir.File("BBASE1.182").c_str(), true), 0);
    ASSERT_EQ(m.mgr.AddReceiverFile(dir.File("BROVR1.182").c_str(), true), 1);
    m.mgr.ApplySettings(RunSettings());

    for (bool backward : {false, true}) {
        backward ? m.mgr.StartBackwardPass() : m.mgr.StartForwardPass();
        EXPECT_EQ(m.mgr.direction, backward);
        std::vector<int> seen;
        EpochBlock blocks[2];
        for (int guard = 0; m.mgr.epochAvailable && guard < 2 * kEpochs; ++guard) {
            ASSERT_TRUE(m.mgr.GetEpochPair(blocks, 2));
            const int k = static_cast<int>(std::lround(m.mgr.currentTime - kSimStart));
            seen.push_back(k);
            const double sow = kSimStart.GetSecOfWeek() + k;
            for (int r = 0; r < 2; ++r) {
                const EpochBlock& b = blocks[r];
                const sim::EpochTruth& truth = simulator.Truth(r, k);
                EXPECT_EQ(b.receiver, r);
                EXPECT_EQ(b.timeMs, static_cast<int32_t>(std::lround(sow * 1000.0)));
                ASSERT_EQ(b.rowCount, static_cast<int>(truth.sats.size())) << r << " " << k;
                ASSERT_EQ(b.orderCount, b.rowCount);
                for (int i = 1; i < b.orderCount; ++i)
                    EXPECT_LT(b.rows[b.order[i - 1]].slot, b.rows[b.order[i]].slot);
                for (int i = 0; i < b.rowCount; ++i) {
                    const EpochSatRow& row = b.rows[i];
                    const sim::SatTruth* s = TruthOf(truth, row.slot + 1);
                    ASSERT_NE(s, nullptr) << row.slot;
                    // The satellite clock term is put back: what is left is
                    // the range and the receiver's own clock, and on the codes
                    // the group delay, which cancels between the receivers.
                    const double range = s->range + kC * truth.clock;
                    const double delay = kC * s->groupDelay;
                    EXPECT_NEAR(row.code1, range + delay, 2e-3) << r << " " << k << " G" << s->sat;
                    EXPECT_NEAR(row.code2, range + delay * (kLambda2 / kLambda1) * (kLambda2 / kLambda1), 2e-3);
                    EXPECT_NEAR(row.carrier1, range / kLambda1 + static_cast<double>(s->ambiguity[0]), 1e-3);
                    EXPECT_NEAR(row.carrier2, range / kLambda2 + static_cast<double>(s->ambiguity[1]), 1e-3);
                    EXPECT_NEAR(row.elevation, std::trunc(s->elevation) * M_PI / 180.0, 0.02);
                    const uint16_t slot = static_cast<uint16_t>(row.slot);
                    EXPECT_TRUE(b.code1Set.Test(slot) && b.carrier1Set.Test(slot) && b.code2Set.Test(slot) &&
                                b.carrier2Set.Test(slot));
                }
            }
            EXPECT_FALSE(m.mgr.GetReferenceInfo().valid);
            backward ? m.mgr.NextEpochBackward() : m.mgr.NextEpochForward();
        }
        EXPECT_FALSE(m.mgr.epochAvailable);
        const std::vector<int> forward = {0, 1, 2, 3, 4}, back = {4, 3, 2, 1, 0};
        EXPECT_EQ(seen, backward ? back : forward);
    }

    // Past the end nobody has an epoch: two empty blocks without a time.
    EpochBlock blocks[2];
    EXPECT_FALSE(m.mgr.GetEpochPair(blocks, 2));
    for (const EpochBlock& b : blocks) {
        EXPECT_EQ(b.rowCount, 0);
        EXPECT_EQ(b.timeMs, -1);
    }
}

// Epochs every second from..to with one GPS satellite (no ephemeris: the
// delivery drops it) and, on the rover, a reference record at some epochs.
std::unique_ptr<inputtest::ScriptedEpochFile> Scripted(const char* name, const char* type, GpsTime from, GpsTime to,
                                                       bool references = false)
{
    auto f = std::make_unique<inputtest::ScriptedEpochFile>();
    f->path = name;
    f->receiverType = type;
    int k = 0;
    for (GpsTime t = from; t <= to; t = t + 1.0, ++k) {
        // Adding a second keeps 604800 s in the old week; a file starts the next one.
        if (t.GetSecOfWeek() >= 604800.0) t = GpsTime(t.GetWeek() + 1, t.GetSecOfWeek() - 604800.0);
        ObsEpoch e;
        e.Clear();
        e.time = t;
        e.AddSat(5)->AddObs("1C")->codeTime = 0.07;
        if (references && k % 2 == 0) {
            e.hasNavBlock = 1;
            e.navBlockValue = k;
            for (int i = 0; i < 3; ++i) {
                e.navBlockA[i] = 100.0 * k + i;
                e.navBlockB[i] = 0.01 * (i + 1);
            }
        }
        f->epochs.push_back(e);
    }
    return f;
}

TEST(RtkDataManagerPassTest, VirtualStationsAndTheRoversReferenceRecord)
{
    struct Case { const char* base; const char* rover; bool baseVirtual; bool roverVirtual; };
    const Case cases[] = {
        {"tether_vbs", "CORVANE500", true, false},
        {"CORVANE500", "TETHER_VBS 2.1", false, true},
        {"TETHER_VB", "TETHER_XBS", false, false},
        {"", "", false, false},
    };
    const GpsTime from(2100, 1000.0), to(2100, 1004.0);
    for (const Case& c : cases) {
        Manager m;
        ASSERT_EQ(m.mgr.AddReceiverObject(Scripted("base", c.base, from, to), true), 0);
        ASSERT_EQ(m.mgr.AddReceiverObject(Scripted("rover", c.rover, from, to, true), true), 1);
        m.mgr.StartForwardPass();
        EXPECT_EQ(m.mgr.baseVirtual, c.baseVirtual) << c.base;
        EXPECT_EQ(m.mgr.roverVirtual, c.roverVirtual) << c.rover;
        EXPECT_EQ(m.mgr.HasVirtualStation(), c.baseVirtual || c.roverVirtual);
    }

    Manager m;
    ASSERT_EQ(m.mgr.AddReceiverObject(Scripted("base", "", from, to), true), 0);
    ASSERT_EQ(m.mgr.AddReceiverObject(Scripted("rover", "", from, to, true), true), 1);
    m.mgr.StartBackwardPass();
    int k = 4;
    for (int guard = 0; m.mgr.epochAvailable && guard < 10; ++guard, --k) {
        EpochBlock blocks[2];
        ASSERT_TRUE(m.mgr.GetEpochPair(blocks, 1));
        EXPECT_EQ(blocks[0].timeMs, (1000 + k) * 1000);
        EXPECT_EQ(blocks[1].rowCount, 0);  // no ephemeris, no satellite
        const KnownBaselineRecord& ref = m.mgr.GetReferenceInfo();
        ASSERT_EQ(ref.valid, k % 2 == 0) << k;
        if (ref.valid) {
            EXPECT_EQ(ref.value, k);
            EXPECT_EQ(ref.vector[2], 100.0 * k + 2);
            EXPECT_EQ(ref.sigma[1], 0.02);
        }
        m.mgr.NextEpochBackward();
    }
    EXPECT_EQ(k, -1);
}

TEST(RtkDataManagerPassTest, WindowSecondsWithoutWeekTakeTheWeekOfTheFirstAndLastEpoch)
{
    const GpsTime weekEnd(2100, 604795.0);  // 604795 .. 604799, then week 2101 0 .. 4
    const GpsTime last(2101, 4.0);
    struct Case {
        GpsTime roverFrom;
        int startWeek; double startSec; int endWeek; double endSec;
        GpsTime windowStart; GpsTime windowEnd;
    };
    const Case cases[] = {
        {weekEnd, -1, 604797.0, -1, 2.0, GpsTime(2100, 604797.0), GpsTime(2101, 2.0)},
        // The first common epoch is in the next week.
        {GpsTime(2101, 0.0), -1, 3.0, -1, -1.0, GpsTime(2101, 3.0), last},
        // In the week of the first epoch this lies after the data: ignored.
        {GpsTime(2101, 0.0), -1, 604797.0, -1, -1.0, GpsTime(2101, 0.0), last},
        // Before the first epoch and after the last: ignored.
        {weekEnd, -1, 604790.0, -1, 604799.0, weekEnd, last},
        {weekEnd, 2100, 604798.0, 2101, 1.0, GpsTime(2100, 604798.0), GpsTime(2101, 1.0)},
        {weekEnd, -1, -1.0, -1, -1.0, weekEnd, last},
    };
    for (const Case& c : cases) {
        Manager m;
        ASSERT_EQ(m.mgr.AddReceiverObject(Scripted("base", "", weekEnd, last), true), 0);
        ASSERT_EQ(m.mgr.AddReceiverObject(Scripted("rover", "", c.roverFrom, last), true), 1);
        RunSettings s;
        s.startWeek = c.startWeek;
        s.startSeconds = c.startSec;
        s.endWeek = c.endWeek;
        s.endSeconds = c.endSec;
        m.mgr.ApplySettings(s);
        EXPECT_EQ(m.mgr.windowStart, c.windowStart) << c.startSec;
        EXPECT_EQ(m.mgr.windowEnd, c.windowEnd) << c.endSec;

        // A forward pass runs over the window's epochs exactly.
        std::vector<GpsTime> times;
        m.mgr.StartForwardPass();
        for (int guard = 0; m.mgr.epochAvailable && guard < 20; ++guard) {
            times.push_back(m.mgr.currentTime);
            m.mgr.NextEpochForward();
        }
        ASSERT_FALSE(times.empty());
        EXPECT_EQ(times.front(), c.windowStart);
        EXPECT_EQ(times.back(), c.windowEnd);
        EXPECT_EQ(static_cast<double>(times.size()), (c.windowEnd - c.windowStart) + 1.0);
    }
}

} // namespace

}  // namespace rtk_rtk_data_manager_epochs_tests
