// Whole RTK epochs through the test epoch loop on the receiver simulator's
// static pair, 2 km apart, GPS L1+L2 with noise, written as raw sets and
// assembled by the engine's data manager: the float baseline against the
// simulator's truth, events injected into the sequence (a clock jump, an
// unflagged slip, a data gap, a jump of the second carrier, a re-run epoch),
// repeatable streams in one process and on two threads.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "filter/filter_fixture.h"
#include "rtk/filter_helpers.h"
#include "rtk/rtk_solver.h"
#include "services/aux_data_server.h"
#include "support/raw_set_builder.h"
#include "support/receiver_simulator.h"
#include "support/rtk_epoch_loop.h"
#include "support/rtk_pair_source.h"
#include "support/test_support.h"

namespace rtk_rtk_epoch_loop_sim_tests {

namespace {

using testsupport::PairSequence;

// Written apart from the engine's constants.
constexpr double kC = 299792458.0;
constexpr double kLambda1 = kC / 1575.42e6;
constexpr double kLambda2 = kC / 1227.60e6;
constexpr double kMillisecond = kC * 1e-3;  // m
const GpsTime kSimStart(1590, 349200.0);

// Result bytes of the updates, in the record's order.
constexpr int kL1 = 0, kL2 = 1;

struct Pair {
    double base[3];
    double rover[3];
};

// The base at the raw-set builder's station, the rover 2 km east of it.
Pair StaticPair()
{
    Pair p{};
    for (int i = 0; i < 3; ++i) p.base[i] = testsupport::kStation[i];
    const double lon = std::atan2(p.base[1], p.base[0]);
    const double east[3] = {-std::sin(lon), std::cos(lon), 0.0};
    for (int i = 0; i < 3; ++i) p.rover[i] = p.base[i] + 2000.0 * east[i];
    return p;
}

// The atmosphere is the same for both stations, so that it leaves the
// between-receiver differences exactly; the noise is a receiver's.
PairSequence Simulate(int epochs, double interval, const sim::Noise& noise, ActiveSatList& active,
                      std::uint64_t seed = 5)
{
    sim::ScenarioConfig s;
    s.navigation = testsupport::ReadGpsNav(testsupport::DataFile("brdc1820.10n"));
    s.start = kSimStart;
    s.interval = interval;
    s.epochs = epochs;
    s.signals = sim::kDualFrequency;
    s.commonAtmosphere = true;
    s.seed = seed;
    const Pair p = StaticPair();
    sim::ReceiverConfig base, rover;
    base.name = "BASE";
    rover.name = "ROVR";
    for (int i = 0; i < 3; ++i) {
        base.position[i] = p.base[i];
        rover.position[i] = p.rover[i];
    }
    base.clockOffset = 2e-4;
    rover.clockOffset = -3e-4;
    base.noise = noise;
    rover.noise = noise;
    sim::ReceiverSimulator simulator(s, {base, rover});

    PairSequence out;
    testsupport::ScratchDir dir;
    EXPECT_TRUE(simulator.WriteRawSet(0, dir.Path(), "BASE1.182"));
    EXPECT_TRUE(simulator.WriteRawSet(1, dir.Path(), "ROVR1.182"));
    EXPECT_TRUE(testsupport::ReadPairSequence(dir.File("BBASE1.182"), dir.File("BROVR1.182"), active, &out));
    EXPECT_EQ(static_cast<int>(out.pairs.size()), epochs);
    return out;
}

double BaselineError(const EpochSolution& s)
{
    const Pair p = StaticPair();
    double e2 = 0.0;
    for (int i = 0; i < 3; ++i) {
        const double d = s.baseline[i] - (p.rover[i] - p.base[i]);
        e2 += d * d;
    }
    return std::sqrt(e2);
}

int RowOfSlot(const EpochBlock& b, int slot)
{
    for (int i = 0; i < b.rowCount; ++i)
        if (b.rows[i].slot == slot) return i;
    return -1;
}

// A slot the rover and the base see from the first epoch to the last.
int SlotSeenThroughout(const PairSequence& seq)
{
    for (int slot = 0; slot < 32; ++slot) {
        bool all = true;
        for (const auto& pr : seq.pairs)
            all = all && RowOfSlot(pr.rover, slot) >= 0 && RowOfSlot(pr.base, slot) >= 0 &&
                  pr.rover.carrier1Set.Test(static_cast<std::uint16_t>(slot));
        if (all) return slot;
    }
    return -1;
}

// A static rover; the simulated codes carry no smoothing counts, so the
// weighting of smoothed codes stays off.
SolverSettings StaticSettings()
{
    SolverSettings s;
    s.main.kinematicsModel = 0;
    s.supp.codeSmoothing = 'N';
    return s;
}

// Called after each epoch with its index and the solver.
using EpochHook = std::function<void(int, RtkSolver&)>;

struct RunResult {
    std::vector<EpochSolution> records;
    int replays = 0;
    std::string trace;
};

// Runs the sequence through a fresh solver in the bound workspace, the base
// at basePosition (the simulated pair's when null); before runs before each
// epoch, after after it.  services, when given, model the atmosphere as the
// engine's do; the receiver simulator's common atmosphere needs none.
RunResult RunSequence(const PairSequence& seq, const SolverSettings& settings, const EpochHook& before = nullptr,
                      const EpochHook& after = nullptr, const double* basePosition = nullptr,
                      AuxDataServerBase* services = nullptr)
{
    RunResult r;
    FilterWorkspace& w = *BoundWorkspace();
    // As the engine does before every run.
    w.SeedRandom(FilterWorkspace::kRandomSeed);
    w.traceSink = [](void* ctx, const char* text) { static_cast<std::string*>(ctx)->append(text); };
    w.traceContext = &r.trace;
    {
        auto solver = std::make_unique<RtkSolver>();
        solver->ApplySettings(settings);
        const Pair p = StaticPair();
        const double* b = basePosition ? basePosition : p.base;
        solver->baseStation.SetPosition(b[0], b[1], b[2], BaseStation::kSourceGiven, services, 0);
        {
            testsupport::RtkEpochLoop loop(*solver);
            for (std::size_t k = 0; k < seq.pairs.size(); ++k) {
                if (before) before(static_cast<int>(k), *solver);
                r.records.push_back(loop.Run(seq.pairs[k].base, seq.pairs[k].rover, seq.week, services));
                if (after) after(static_cast<int>(k), *solver);
            }
            r.replays = loop.replays;
        }
    }
    w.traceSink = nullptr;
    w.traceContext = nullptr;
    return r;
}

int Count(const std::string& text, const std::string& what)
{
    int n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

class RtkEpochLoopSimTest : public FilterTest {};

// An hour of 10 s epochs with 0.3 m code and 3 mm phase noise.  Without
// the search the float solution settles on the simulator's station within
// 1 cm and stays inside its own sigma; with the search it fixes and holds
// the station within millimetres, the second carrier's combination taking
// the held ambiguities without a single slip.
TEST_F(RtkEpochLoopSimTest, NoisyStaticPairFloatAndFixedBaselines)
{
    const PairSequence seq = Simulate(360, 10.0, {0.3, 0.003, 0.0}, Workspace().activeSats);
    ASSERT_EQ(seq.pairs.size(), 360u);
    SolverSettings floatOnly = StaticSettings();
    floatOnly.supp.maxGstToSearch = 0;  // no sigma is below 0 m: never search
    const RunResult f = RunSequence(seq, floatOnly);
    ASSERT_EQ(f.records.size(), 360u);
    EXPECT_EQ(f.replays, 0);
    for (std::size_t k = 0; k < f.records.size(); ++k) {
        EXPECT_EQ(f.records[k].valid, 1) << k;
        EXPECT_EQ(f.records[k].ratio, 0.0) << k;
        if (k < 30) continue;
        EXPECT_LT(BaselineError(f.records[k]), 3.0 * f.records[k].positionSigma) << k;
    }
    EXPECT_LT(BaselineError(f.records.back()), 0.01);

    const RunResult x = RunSequence(seq, StaticSettings());
    ASSERT_EQ(x.records.size(), 360u);
    int firstFixed = -1;
    double worstFixed = 0.0;
    for (std::size_t k = 0; k < x.records.size(); ++k) {
        if (x.records[k].solutionType != EpochSolution::kSolutionFixed) continue;
        if (firstFixed < 0) firstFixed = static_cast<int>(k);
        worstFixed = std::max(worstFixed, BaselineError(x.records[k]));
    }
    ASSERT_GE(firstFixed, 0);
    for (std::size_t k = static_cast<std::size_t>(firstFixed); k < x.records.size(); ++k)
        EXPECT_EQ(x.records[k].solutionType, EpochSolution::kSolutionFixed) << k;
    EXPECT_LT(worstFixed, 0.005);
    EXPECT_EQ(Count(x.trace, "cycle slip"), 0);
    EXPECT_EQ(Count(x.trace, "RESET TYPE"), 0);
    std::printf("simulated pair: float error at epoch 100 %.4f m, last %.4f m (sigma %.4f m); "
                "fixed from epoch %d, worst fixed %.4f m, last %.4f m\n",
                BaselineError(f.records[100]), BaselineError(f.records.back()), f.records.back().positionSigma,
                firstFixed, worstFixed, BaselineError(x.records.back()));
}

// Two minutes of 1 s epochs into which the events below are injected from
// epoch kEvent on.
constexpr int kEventEpochs = 150;
constexpr int kEvent = 60;

class RtkEpochEventTest : public FilterTest {
protected:
    void SetUp() override
    {
        FilterTest::SetUp();
        seq_ = Simulate(kEventEpochs, 1.0, {0.3, 0.003, 0.0}, Workspace().activeSats);
        ASSERT_EQ(static_cast<int>(seq_.pairs.size()), kEventEpochs);
        slot_ = SlotSeenThroughout(seq_);
        ASSERT_GE(slot_, 0);
    }

    // Applies edit to every rover row of the epochs from kEvent on.
    template <typename Edit>
    PairSequence EditRover(Edit edit) const
    {
        PairSequence s = seq_;
        for (int k = kEvent; k < kEventEpochs; ++k) {
            EpochBlock& b = s.pairs[static_cast<std::size_t>(k)].rover;
            for (int i = 0; i < b.rowCount; ++i) edit(b.rows[i]);
        }
        return s;
    }

    PairSequence seq_;
    int slot_ = -1;
    SolverSettings settings_ = StaticSettings();
};

// The rover's clock steps by one millisecond: codes and carriers of every
// satellite move by the range of a millisecond.  The solver moves its clock
// and says so once; no reset, no re-run, and the baseline does not notice.
TEST_F(RtkEpochEventTest, MillisecondClockJumpIsCorrectedWithoutAReset)
{
    const RunResult plain = RunSequence(seq_, settings_);
    const RunResult jumped = RunSequence(EditRover([](EpochSatRow& row) {
                                             if (row.code1 != 0.0) row.code1 += kMillisecond;
                                             if (row.code2 != 0.0) row.code2 += kMillisecond;
                                             if (row.carrier1 != 0.0) row.carrier1 += kMillisecond / kLambda1;
                                             if (row.carrier2 != 0.0) row.carrier2 += kMillisecond / kLambda2;
                                         }),
                                         settings_);
    EXPECT_EQ(Count(plain.trace, "milisecond correction"), 0);
    EXPECT_EQ(Count(jumped.trace, "milisecond correction"), 1);
    EXPECT_EQ(Count(plain.trace, "RESET TYPE"), 0);
    EXPECT_EQ(Count(jumped.trace, "RESET TYPE"), 0);
    EXPECT_EQ(jumped.replays, 0);
    ASSERT_EQ(jumped.records.size(), plain.records.size());
    double worst = 0.0;
    for (std::size_t k = 0; k < jumped.records.size(); ++k) {
        EXPECT_EQ(jumped.records[k].valid, 1) << k;
        EXPECT_EQ(jumped.records[k].resetType, plain.records[k].resetType) << k;
        for (int i = 0; i < 3; ++i)
            worst = std::max(worst, std::fabs(jumped.records[k].baseline[i] - plain.records[k].baseline[i]));
    }
    EXPECT_LT(worst, 1e-3);
    // The clock of the record follows the receiver's.
    EXPECT_NEAR(jumped.records.back().clock - plain.records.back().clock, kMillisecond, 0.05);
}

// Seven cycles on one satellite's first carrier with no flag: the first
// carrier's update isolates that one satellite (result byte 1) for as long
// as its ambiguity may be skipped ("Max carrier skip"); at the next epoch
// that ambiguity starts again and the satellite is back.  No other
// ambiguity restarts.
TEST_F(RtkEpochEventTest, UnflaggedSlipIsIsolatedAndStartsANewAmbiguity)
{
    const int slot = slot_;
    std::vector<std::vector<int>> restarts;  // per epoch, per GPS slot
    const RunResult r = RunSequence(
        EditRover([slot](EpochSatRow& row) {
            if (row.slot == slot) row.carrier1 += 7.0;
        }),
        settings_, nullptr, [&](int, RtkSolver& s) {
            restarts.emplace_back(s.filter.kalman.n1ResetCount, s.filter.kalman.n1ResetCount + 32);
        });
    ASSERT_EQ(static_cast<int>(r.records.size()), kEventEpochs);
    const int skipped = settings_.supp.maxCarrierSkip + 1;
    const int sats = r.records[kEvent - 1].updateSatellites[kL1];
    for (int k = 1; k < kEventEpochs; ++k) {
        const bool isolated = k >= kEvent && k < kEvent + skipped;
        const EpochSolution& e = r.records[static_cast<std::size_t>(k)];
        EXPECT_EQ(e.updateStatus[kL1], isolated ? 1 : 0) << k;
        if (k < kEvent - 1 || k > kEvent + skipped) continue;
        EXPECT_EQ(e.updateSatellites[kL1], sats - (isolated ? 1 : 0)) << k;
    }
    const auto& before = restarts[kEvent - 1];
    const auto& after = restarts.back();
    for (int s = 0; s < 32; ++s) {
        const auto u = static_cast<std::size_t>(s);
        EXPECT_EQ(after[u] - before[u], s == slot ? 1 : 0) << "slot " << s;
        if (s == slot) {
            EXPECT_EQ(restarts[static_cast<std::size_t>(kEvent + skipped - 1)][u], before[u]);
            EXPECT_EQ(restarts[static_cast<std::size_t>(kEvent + skipped)][u], before[u] + 1);
        }
    }
    EXPECT_EQ(r.records.back().valid, 1);
    EXPECT_LT(BaselineError(r.records.back()), 0.01);
}

// No epoch of either receiver for a while: a hole of "Max data hole,
// seconds" (60) restarts the whole filter at the next epoch, one second
// less does not.
TEST_F(RtkEpochEventTest, DataHoleOfTheLimitResetsTheWholeFilter)
{
    struct Case {
        int holeSeconds;
        int resetType, resetReason;
    };
    for (const Case c : {Case{60, 9, 5}, Case{59, 0, 0}}) {
        PairSequence s = seq_;
        // Epoch kEvent - 1 is the last before the hole, kEvent - 1 + hole the first after it.
        s.pairs.erase(s.pairs.begin() + kEvent, s.pairs.begin() + kEvent - 1 + c.holeSeconds);
        const int after = kEvent;
        ASSERT_EQ(s.pairs[after].rover.timeMs - s.pairs[after - 1].rover.timeMs, 1000 * c.holeSeconds);
        const RunResult r = RunSequence(s, settings_);
        EXPECT_EQ(r.records[after].resetType, c.resetType) << c.holeSeconds;
        EXPECT_EQ(r.records[after].resetReason, c.resetReason) << c.holeSeconds;
        EXPECT_EQ(Count(r.trace, "Whole Kalman Filter reset"), c.resetType == 9 ? 1 : 0) << c.holeSeconds;
        EXPECT_EQ(Count(r.trace, "RESET TYPE"), c.resetType == 9 ? 1 : 0) << c.holeSeconds;
        EXPECT_EQ(r.records.back().valid, 1) << c.holeSeconds;
    }
}

// The second carrier of one satellite jumps by more than ten milliseconds
// of the first carrier's cycles in the range- and clock-free combination:
// its tracker restarts and so does the satellite's second-carrier ambiguity,
// while its first-carrier ambiguity goes on.
TEST_F(RtkEpochEventTest, SbfJumpOfTenMillisecondsRestartsTheL2Ambiguity)
{
    const int slot = slot_;
    // 10.5 ms of the second carrier's cycles: 10.5 ms of first-carrier
    // cycles in the combination.
    const double jump = 10.5e-3 * 1227.60e6;
    std::vector<std::vector<int>> n1, n2;
    const RunResult r = RunSequence(
        EditRover([slot, jump](EpochSatRow& row) {
            if (row.slot == slot) row.carrier2 += jump;
        }),
        settings_, nullptr, [&](int, RtkSolver& s) {
            n1.emplace_back(s.filter.kalman.n1ResetCount, s.filter.kalman.n1ResetCount + 32);
            n2.emplace_back(s.filter.kalman.n2ResetCount, s.filter.kalman.n2ResetCount + 32);
        });
    const std::string line = "[sbf reset - long jump : " + std::to_string(slot + 1) + "]";
    EXPECT_EQ(Count(r.trace, line), 1);
    const auto u = static_cast<std::size_t>(slot);
    EXPECT_EQ(n2[kEvent][u] - n2[kEvent - 1][u], 1);
    EXPECT_EQ(n1[kEvent][u], n1[kEvent - 1][u]);
    EXPECT_EQ(n1.back()[u], n1[kEvent - 1][u]);
    EXPECT_EQ(r.records.back().valid, 1);
}

// An epoch that fails its post-fit check is run again from the snapshot of
// the epoch before: the second attempt predicts from the same filter time
// over the same interval as the first.
TEST_F(RtkEpochEventTest, RerunEpochPredictsAsTheFirstAttemptDid)
{
    std::vector<testsupport::RtkEpochLoop::Attempt> attempts;
    int replays = 0;
    RunResult r;
    {
        FilterWorkspace& w = Workspace();
        w.SeedRandom(FilterWorkspace::kRandomSeed);
        w.traceSink = [](void* ctx, const char* text) { static_cast<std::string*>(ctx)->append(text); };
        w.traceContext = &r.trace;
        auto solver = std::make_unique<RtkSolver>();
        solver->ApplySettings(settings_);
        const Pair p = StaticPair();
        solver->baseStation.SetPosition(p.base[0], p.base[1], p.base[2], BaseStation::kSourceGiven, nullptr, 0);
        {
            testsupport::RtkEpochLoop loop(*solver);
            for (int k = 0; k <= kEvent; ++k) {
                // A limit no sigma meets makes the check of epoch kEvent fail.
                if (k == kEvent) solver->settings.supp.maxRms = 1e-9;
                const auto& pr = seq_.pairs[static_cast<std::size_t>(k)];
                r.records.push_back(loop.Run(pr.base, pr.rover, seq_.week, nullptr));
            }
            attempts = loop.attempts;
            replays = loop.replays;
        }
        w.traceSink = nullptr;
    }
    EXPECT_EQ(replays, 1);
    ASSERT_EQ(attempts.size(), 2u);
    const std::int32_t previous = seq_.pairs[kEvent - 1].rover.timeMs;
    EXPECT_EQ(attempts[0].predictedFromMs, previous);
    EXPECT_EQ(attempts[1].predictedFromMs, previous);
    EXPECT_EQ(Count(r.trace, "Too large RMS"), 2);
    // The engine's own request replaces the check's before the second attempt.
    EXPECT_EQ(r.records.back().resetType, 2);
    EXPECT_EQ(r.records.back().resetReason, 7);
}

// The same sequence twice in one process gives the same bytes.
TEST_F(RtkEpochEventTest, TwoRunsInOneProcessGiveIdenticalStreams)
{
    const RunResult first = RunSequence(seq_, settings_);
    const RunResult second = RunSequence(seq_, settings_);
    ASSERT_EQ(first.records.size(), second.records.size());
    for (std::size_t k = 0; k < first.records.size(); ++k)
        EXPECT_EQ(std::memcmp(&first.records[k], &second.records[k], sizeof(EpochSolution)), 0) << "epoch " << k;
    EXPECT_EQ(first.trace, second.trace);
}

// Two engines, each in a workspace of its own on a thread of its own, give
// the stream one engine gives alone.
TEST(ThreadsRtkEpochLoop, TwoEnginesOnTwoThreadsGiveIdenticalStreams)
{
    PairSequence seq;
    ActiveSatList active;
    std::vector<EpochSolution> alone;
    {
        auto w = std::make_unique<FilterWorkspace>();
        WorkspaceBinding bind(*w);
        seq = Simulate(90, 1.0, {0.3, 0.003, 0.0}, w->activeSats);
        active = w->activeSats;
        alone = RunSequence(seq, StaticSettings()).records;
    }
    ASSERT_EQ(alone.size(), 90u);
    std::vector<EpochSolution> streams[2];
    auto run = [&](int i) {
        auto w = std::make_unique<FilterWorkspace>();
        WorkspaceBinding bind(*w);
        w->activeSats = active;
        streams[i] = RunSequence(seq, StaticSettings()).records;
    };
    std::thread a(run, 0), b(run, 1);
    a.join();
    b.join();
    for (const auto& s : streams) {
        ASSERT_EQ(s.size(), alone.size());
        for (std::size_t k = 0; k < s.size(); ++k)
            EXPECT_EQ(std::memcmp(&s[k], &alone[k], sizeof(EpochSolution)), 0) << "epoch " << k;
    }
}

// The rtk-sim static pair (GNSS signal simulator, rover 2 km east of the
// base, GPS L1 C/A and L2C), two minutes at 1 s converted to raw sets by the
// conversion job and run with the simulator's exact station coordinates.
// rnx2rtkp fixes every epoch of the whole file within 1.4 mm, every epoch of
// the two minutes within 2.2 mm (mask 10, L1+L2, kinematic).
constexpr double kRtkSimBase[3] = {4157177.06580187, 671230.476590636, 4774767.03105544};
constexpr double kRtkSimRover[3] = {4156857.1195929, 673209.028774142, 4774767.03105544};

class RtkSimPairTest : public FilterTest {
protected:
    void SetUp() override
    {
        FilterTest::SetUp();
        const std::string nav = testsupport::DataFile("rtk_sim_nav.23n");
        const std::string base =
            testsupport::ConvertRinexToRawSet(testsupport::DataFile("rtk_sim_base_10h00.obs"), nav, dir_.File("base"));
        const std::string rover = testsupport::ConvertRinexToRawSet(
            testsupport::DataFile("rtk_sim_rover_static_10h00.obs"), nav, dir_.File("rover"));
        ASSERT_FALSE(base.empty());
        ASSERT_FALSE(rover.empty());
        // The signals record L2C only: the engine's class when the P2 slot
        // is not used.
        ASSERT_TRUE(testsupport::ReadPairSequence(base, rover, Workspace().activeSats, &seq_, kGroupL2Civil));
    }

    // The settings the engine runs the pair with: a 10 degree mask (as the
    // engine's tool test and rnx2rtkp use) and the interval settings of a
    // static rover at a 1 s step over two minutes of data.
    SolverSettings EngineSettings() const
    {
        SolverSettings s = StaticSettings();
        s.main.elevationMask = 10;
        const double step = 1.0;
        const double span = (seq_.pairs.back().rover.timeMs - seq_.pairs.front().rover.timeMs) * 1e-3;
        double length2 = 0.0;
        for (int i = 0; i < 3; ++i) length2 += (kRtkSimRover[i] - kRtkSimBase[i]) * (kRtkSimRover[i] - kRtkSimBase[i]);
        s.supp.stabilityInterval =
            static_cast<int>(std::trunc(AmbiguityStabilityEpochs(step, std::sqrt(length2), true, span)));
        s.supp.ratioSmoothingInterval =
            std::max(6, static_cast<int>(std::min(12.0 * s.supp.ratioSmoothingInterval / step, 3600.0 / step)));
        return s;
    }

    static double Error(const EpochSolution& s)
    {
        double e2 = 0.0;
        for (int i = 0; i < 3; ++i) {
            const double d = s.baseline[i] - (kRtkSimRover[i] - kRtkSimBase[i]);
            e2 += d * d;
        }
        return std::sqrt(e2);
    }

    testsupport::ScratchDir dir_;
    PairSequence seq_;
    // The engine's troposphere and ionosphere models: the signal simulator's
    // atmosphere differs between the two stations by centimetres at low
    // elevations, which a solver without them takes for wrong integers.
    AuxDataServer services_;
};

TEST_F(RtkSimPairTest, FloatBaselineAtTheLastEpoch)
{
    ASSERT_EQ(seq_.pairs.size(), 121u);
    // No search: no sigma is below 0 m.
    SolverSettings floatOnly = StaticSettings();
    floatOnly.supp.maxGstToSearch = 0;
    const RunResult f = RunSequence(seq_, floatOnly, nullptr, nullptr, kRtkSimBase);
    ASSERT_EQ(f.records.size(), 121u);
    for (const EpochSolution& s : f.records) {
        EXPECT_EQ(s.valid, 1);
        EXPECT_EQ(s.ratio, 0.0);
    }
    EXPECT_LT(Error(f.records.back()), 0.10);
    std::printf("rtk-sim float: last epoch %.4f m (sigma %.4f m)\n", Error(f.records.back()),
                f.records.back().positionSigma);
}

// Once fixed the baseline stays fixed within millimetres to the last epoch.
// Fixing starts later than rnx2rtkp's (the GST gate and the ratio and
// stability intervals wait for the float solution to settle).
TEST_F(RtkSimPairTest, FixedBaselineWithinMillimetres)
{
    ASSERT_EQ(seq_.pairs.size(), 121u);
    const RunResult x = RunSequence(seq_, EngineSettings(), nullptr, nullptr, kRtkSimBase, &services_);
    ASSERT_EQ(x.records.size(), 121u);
    EXPECT_EQ(x.replays, 0);
    int fixed = 0, firstFixed = -1;
    double worstFixed = 0.0;
    for (std::size_t k = 0; k < x.records.size(); ++k) {
        if (x.records[k].solutionType != EpochSolution::kSolutionFixed) continue;
        ++fixed;
        if (firstFixed < 0) firstFixed = static_cast<int>(k);
        worstFixed = std::max(worstFixed, Error(x.records[k]));
    }
    ASSERT_GE(firstFixed, 0);
    EXPECT_LE(firstFixed, 30);
    for (std::size_t k = static_cast<std::size_t>(firstFixed); k < x.records.size(); ++k)
        EXPECT_EQ(x.records[k].solutionType, EpochSolution::kSolutionFixed) << k;
    EXPECT_LT(worstFixed, 0.005);
    EXPECT_LT(Error(x.records.back()), 0.005);
    std::printf("rtk-sim search: %d of %zu fixed from epoch %d, worst fixed %.4f m, last %.4f m\n", fixed,
                x.records.size(), firstFixed, worstFixed, Error(x.records.back()));
}

} // namespace

}  // namespace rtk_rtk_epoch_loop_sim_tests
