// Whole PPP epochs of a simulated receiver through the test epoch loop: the
// epochs and their times as the simulator made them, the solution flag of
// the single-point step, a requested reset carried out at the next epoch,
// and the same records whether or not an RTK engine ran before.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "filter/filter_workspace.h"
#include "ppp/ppp_data_manager.h"
#include "ppp/rtk_solver_ppp.h"
#include "rtk/rtk_solver.h"
#include "support/ppp_epoch_loop.h"
#include "support/raw_set_builder.h"
#include "support/receiver_simulator.h"
#include "support/rtk_epoch_loop.h"
#include "support/rtk_pair_source.h"
#include "support/test_support.h"

namespace ppp_rtk_solver_ppp_loop_tests {

namespace {

using testsupport::ScratchDir;

constexpr int kEpochs = 8;
constexpr int kThinEpoch = 3;  // only three satellites: no single-point position

sim::ScenarioConfig Sky()
{
    sim::ScenarioConfig s = sim::PublicSky(false);
    s.interval = 30.0;
    s.epochs = kEpochs;
    s.seed = 11;
    s.phaseWindUp = true;
    return s;
}

sim::ReceiverConfig Receiver(const char* name, double eastOffset)
{
    sim::ReceiverConfig r;
    r.name = name;
    const double* p = testsupport::kStation;
    const double lon = std::atan2(p[1], p[0]);
    r.position[0] = p[0] - eastOffset * std::sin(lon);
    r.position[1] = p[1] + eastOffset * std::cos(lon);
    r.position[2] = p[2];
    r.clockOffset = -2e-4;
    r.noise = {0.3, 0.002, 0.0};
    return r;
}

// The receiver with every satellite but three missing at the thin epoch.
sim::ReceiverConfig ThinnedReceiver()
{
    sim::ReceiverConfig r = Receiver("PPPA", 0.0);
    const sim::ReceiverSimulator full(Sky(), {r});
    const std::vector<sim::SatTruth>& sats = full.Truth(0, kThinEpoch).sats;
    for (std::size_t i = 3; i < sats.size(); ++i) r.gaps.push_back({sats[i].sat, kThinEpoch, kThinEpoch});
    return r;
}

// A fresh PPP workspace and solver over one raw set.
struct PppRun {
    std::unique_ptr<PppWorkspace> ws = std::make_unique<PppWorkspace>();
    std::string trace;
    PppWorkspaceBinding binding{*ws};
    PppDataManager manager{ws->filter.activeSats};
    RtkSolverPpp solver{ws.get()};
    testsupport::PppEpochLoop loop{solver};

    explicit PppRun(const std::string& bFile)
    {
        ws->filter.traceSink = [](void* c, const char* t) { static_cast<std::string*>(c)->append(t); };
        ws->filter.traceContext = &trace;
        EXPECT_EQ(manager.AddReceiverFile(bFile.c_str(), true), 0);
        manager.ApplySettings(RunSettings());
        solver.ApplySettings(SolverSettings{}, NoiseLevels{});
    }
    ~PppRun()
    {
        ws->filter.traceSink = nullptr;
        ws->filter.traceContext = nullptr;
    }

    std::vector<std::uint8_t> RecordBytes() const
    {
        std::vector<std::uint8_t> out(loop.records.size() * kEpochSolutionPppSize);
        for (std::size_t k = 0; k < loop.records.size(); ++k)
            EncodeEpochSolutionPpp(loop.records[k], out.data() + k * kEpochSolutionPppSize);
        return out;
    }
};

TEST(PppEpochLoopTest, EpochsTimesAndTheSinglePointStep)
{
    const sim::ReceiverSimulator simulator(Sky(), {ThinnedReceiver()});
    ASSERT_EQ(simulator.Truth(0, kThinEpoch).sats.size(), 3u);
    ScratchDir dir;
    ASSERT_TRUE(simulator.WriteRawSet(0, dir.Path(), "PPPA1.182"));
    PppRun run(dir.File("BPPPA1.182"));
    constexpr int kResetEpoch = 5;
    run.loop.beforeEpoch = [](int k, RtkSolverPpp& s) {
        if (k == kResetEpoch) s.RequestReset(13, 9);
    };
    ASSERT_EQ(run.loop.RunForwardPass(run.manager, 2 * kEpochs), kEpochs);

    ASSERT_EQ(run.loop.records.size(), static_cast<std::size_t>(kEpochs));
    for (int k = 0; k < kEpochs; ++k) {
        SCOPED_TRACE(k);
        const EpochSolutionPpp& r = run.loop.records[static_cast<std::size_t>(k)];
        const testsupport::PppEpochLoop::Step& step = run.loop.steps[static_cast<std::size_t>(k)];
        const double week = simulator.Truth(0, k).tag.GetSecOfWeek();
        EXPECT_EQ(r.timeMs, static_cast<std::int32_t>(std::lround(week * 1000.0)));
        EXPECT_EQ(step.measured, k != kThinEpoch);
        EXPECT_EQ(step.measuredFlag, k != kThinEpoch ? 1 : 0);
        if (k == kThinEpoch) {
            EXPECT_EQ(r.valid, 0);
            EXPECT_EQ(r.runCount, 0);
        }
        // The request made before the epoch is carried out by its SetEpoch.
        if (k <= kResetEpoch) {
            EXPECT_EQ(r.resetType == 13 && r.resetReason == 9, k == kResetEpoch);
        }
    }
    EXPECT_EQ(run.solver.rover.timeMs, run.loop.records.back().timeMs);
    EXPECT_NE(run.trace.find("\nRESET TYPE: 13\n"), std::string::npos);
}

// An RTK engine in its own workspace between two PPP runs over the same
// epochs; records and trace of the two PPP runs agree byte for byte.
TEST(PppEpochLoopTest, SameRecordsAfterAnRtkRun)
{
    const sim::ReceiverSimulator simulator(Sky(), {Receiver("BASE", 0.0), Receiver("PPPA", 3000.0)});
    ScratchDir dir;
    ASSERT_TRUE(simulator.WriteRawSet(0, dir.Path(), "BASE1.182"));
    ASSERT_TRUE(simulator.WriteRawSet(1, dir.Path(), "PPPA1.182"));
    const std::string pppFile = dir.File("BPPPA1.182");

    auto runPpp = [&](std::string* trace) {
        PppRun run(pppFile);
        EXPECT_EQ(run.loop.RunForwardPass(run.manager, 2 * kEpochs), kEpochs);
        *trace = run.trace;
        return run.RecordBytes();
    };
    std::string firstTrace, secondTrace;
    const std::vector<std::uint8_t> first = runPpp(&firstTrace);

    {
        auto w = std::make_unique<FilterWorkspace>();
        WorkspaceBinding binding(*w);
        w->noise = {4.0, 9.0, 0.25, 0.5};
        testsupport::PairSequence seq;
        ASSERT_TRUE(testsupport::ReadPairSequence(dir.File("BBASE1.182"), pppFile, w->activeSats, &seq));
        auto rtk = std::make_unique<RtkSolver>();
        SolverSettings settings;
        settings.main.kinematicsModel = 0;
        rtk->ApplySettings(settings);
        const double* b = simulator.Truth(0, 0).position;
        rtk->baseStation.SetPosition(b[0], b[1], b[2], BaseStation::kSourceGiven, nullptr, 0);
        testsupport::RtkEpochLoop loop(*rtk);
        int valid = 0;
        for (const auto& pair : seq.pairs) valid += loop.Run(pair.base, pair.rover, seq.week, nullptr).valid;
        EXPECT_GT(valid, 0);
    }

    const std::vector<std::uint8_t> second = runPpp(&secondTrace);
    ASSERT_EQ(first.size(), static_cast<std::size_t>(kEpochs) * kEpochSolutionPppSize);
    EXPECT_EQ(first, second);
    EXPECT_EQ(firstTrace, secondTrace);
}

} // namespace

}  // namespace ppp_rtk_solver_ppp_loop_tests
