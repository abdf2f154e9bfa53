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
#include "support/synthetic_sky.h"

namespace rtk_rtk_epoch_loop_tests {

namespace {

constexpr int kStartMs = 345600000;
constexpr double kLambda1 = 299792458.0 / 1575.42e6;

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

    // Runs n epochs one second apart; returns their records.  A given kick
    // (m) moves the filter's baseline after the first epoch.
    std::vector<EpochSolution> RunPass(int n, const double* kick = nullptr)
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
                if (k == 0 && kick != nullptr) {
                    const int pc = solver->filter.PosClockIndex();
                    for (int i = 0; i < 3; ++i)
                        solver->filter.kalman.x[static_cast<std::uint16_t>(pc + i)] += kick[i] / kLambda1;
                }
            }
            replays_ = loop.replays;
        }
        solver.reset();
        return out;
    }

    double BaselineError(const EpochSolution& s) const
    {
        double err2 = 0.0;
        for (int i = 0; i < 3; ++i) {
            const double d = s.baseline[i] - (roverPos_[i] - basePos_[i]);
            err2 += d * d;
        }
        return std::sqrt(err2);
    }

    double basePos_[3];
    double roverPos_[3];
    SolverSettings settings_;
    int replays_ = 0;
};

TEST_F(RtkEpochLoopTest, StaticPairFloatBaselineReachesTheTruth)
{
    const std::vector<EpochSolution> run = RunPass(30);
    ASSERT_EQ(run.size(), 30u);
    const EpochSolution& last = run.back();
    EXPECT_EQ(last.valid, 1);
    EXPECT_LT(BaselineError(last), 0.01);
    EXPECT_EQ(replays_, 0);
}

// A baseline pushed off the truth comes back: the measurements pull the
// position towards the place whose ranges they are, whatever the direction.
TEST_F(RtkEpochLoopTest, DisplacedBaselineIsPulledBack)
{
    const double kicks[][3] = {{1.0, 0.0, 0.0}, {0.0, -1.0, 0.0}, {0.0, 0.0, 1.0}, {0.6, 0.6, -0.5}};
    for (const auto& kick : kicks) {
        const std::vector<EpochSolution> run = RunPass(3, kick);
        ASSERT_EQ(run.size(), 3u);
        const double size = std::sqrt(kick[0] * kick[0] + kick[1] * kick[1] + kick[2] * kick[2]);
        EXPECT_LT(BaselineError(run[1]), 0.01 * size) << kick[0] << " " << kick[1] << " " << kick[2];
        EXPECT_LT(BaselineError(run[2]), 0.01 * size) << kick[0] << " " << kick[1] << " " << kick[2];
    }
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

}  // namespace rtk_rtk_epoch_loop_tests
