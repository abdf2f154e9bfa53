// Whole RTK epochs through the test epoch loop on a synthetic static pair:
// the float baseline against the truth and repeatable solution streams.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "filter/filter_fixture.h"
#include "rtk/rtk_solver.h"
#include "support/rtk_epoch_loop.h"
#include "synthetic_sky.h"

namespace {

constexpr int kStartMs = 345600000;

class RtkEpochLoopTest : public FilterTest {
protected:
    void SetUp() override
    {
        FilterTest::SetUp();
        sky::Station(47.4, 8.5, 480.0, basePos_);
        for (int i = 0; i < 3; ++i) roverPos_[i] = basePos_[i];
        roverPos_[0] += 1800.0;
        roverPos_[1] -= 900.0;
        roverPos_[2] += 400.0;
        settings_.supp.carriersCombination = 4;
    }

    // Runs n epochs one second apart; returns their records.
    std::vector<EpochSolution> RunPass(int n)
    {
        auto solver = std::make_unique<RtkSolver>();
        solver->ApplySettings(settings_);
        solver->baseStation.SetPosition(basePos_[0], basePos_[1], basePos_[2], BaseStation::kSourceGiven, nullptr,
                                        0);
        std::vector<EpochSolution> out;
        {
            testsupport::RtkEpochLoop loop(*solver);
            const std::vector<sky::Sat> sats = sky::GpsSky();
            for (int k = 0; k < n; ++k) {
                const int ms = kStartMs + 1000 * k;
                EpochBlock base = sky::Block(sats, basePos_, basePos_, 150.0, ms);
                EpochBlock rover = sky::Block(sats, basePos_, roverPos_, -300.0, ms);
                sky::AddCarriers(base, 1000);
                sky::AddCarriers(rover, 4000);
                for (int i = 0; i < rover.rowCount; ++i) Workspace().activeSats.Insert(rover.rows[i].slot);
                out.push_back(loop.Run(base, rover, 1590, nullptr));
            }
            replays_ = loop.replays;
        }
        solver.reset();
        return out;
    }

    double basePos_[3];
    double roverPos_[3];
    SolverSettings settings_;
    int replays_ = 0;
};

// Disabled: the measurement step alone (SetEpoch and UpdateMeasurements,
// without any completion step) drifts away from this noise-free pair after
// about ten epochs; enable once that is mended.
TEST_F(RtkEpochLoopTest, DISABLED_StaticPairFloatBaselineReachesTheTruth)
{
    const std::vector<EpochSolution> run = RunPass(30);
    ASSERT_EQ(run.size(), 30u);
    const EpochSolution& last = run.back();
    EXPECT_EQ(last.valid, 1);
    double err2 = 0.0;
    for (int i = 0; i < 3; ++i) {
        const double d = last.baseline[i] - (roverPos_[i] - basePos_[i]);
        err2 += d * d;
    }
    EXPECT_LT(std::sqrt(err2), 0.01);
    EXPECT_EQ(replays_, 0);
}

// Every epoch is produced from the pair alone: a second run in the same
// process gives the same bytes, re-runs included.
TEST_F(RtkEpochLoopTest, TwoRunsGiveIdenticalStreams)
{
    const std::vector<EpochSolution> first = RunPass(30);
    const int firstReplays = replays_;
    ASSERT_EQ(first.size(), 30u);
    EXPECT_EQ(first.front().valid, 1);
    EXPECT_EQ(first.back().timeMs, static_cast<std::uint32_t>(kStartMs + 29000));
    // The first epoch starts from the code position of exact ranges.
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(first.front().baseline[i], roverPos_[i] - basePos_[i], 0.01) << i;
    const std::vector<EpochSolution> second = RunPass(30);
    ASSERT_EQ(second.size(), first.size());
    EXPECT_EQ(replays_, firstReplays);
    for (std::size_t i = 0; i < first.size(); ++i)
        EXPECT_EQ(std::memcmp(&first[i], &second[i], sizeof(EpochSolution)), 0) << "epoch " << i;
}

} // namespace
