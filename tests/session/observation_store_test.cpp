#include "session/observation_store.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "foundation/geometry.h"
#include "foundation/sat_number.h"
#include "input/obs_input_manager.h"
#include "session/epoch_table.h"
#include "support/raw_set_builder.h"
#include "support/receiver_simulator.h"
#include "support/test_support.h"
#include "support/trajectories.h"

namespace session_observation_store_tests {

namespace {

constexpr double kC = 299792458.0;

using EpochHook = std::function<void(int, PreProcObservations&)>;

// Every epoch of receiver 0's raw set through the input manager into a
// store; loaded(k, store) runs between the solution and the storing,
// after(k, store) after each epoch.
std::unique_ptr<PreProcObservations> StoreAll(const sim::ReceiverSimulator& simulator, int signals,
                                              const EpochHook& after = {}, const EpochHook& loaded = {})
{
    testsupport::ScratchDir dir;
    EXPECT_TRUE(simulator.WriteRawSet(0, dir.Path(), "SIMR1.182"));
    ObsInputManager input(2);
    input.SetMinReceiversPerEpoch(1);
    EXPECT_EQ(input.AddReceiverFile(dir.File("BSIMR1.182").c_str(), true), 0);
    auto store = std::make_unique<PreProcObservations>();
    store->signals = signals;
    SigmaMaxima maxima;
    const EpochTableContext context{input.ephemeris, input.services, false, maxima};
    const int cap = simulator.EpochCount() + 10;
    int k = 0;
    for (input.StartForward(); input.epochAvailable && k < cap; input.NextEpochForward(), ++k) {
        input.PrepareSessionEpoch(0);
        const ObsEpoch& epoch = input.slots[0].epoch;
        store->solver.Reset();
        BuildEpochObservations(*store, epoch, context, true);
        store->SetEpoch(input.currentTime);
        store->LoadEpoch();
        if (loaded) loaded(k, *store);
        store->ProcessEpoch(epoch.position[0], epoch.position[1], epoch.position[2]);
        if (after) after(k, *store);
    }
    EXPECT_LT(k, cap);
    return store;
}

sim::ScenarioConfig Sky(int epochs, double interval = 1.0)
{
    sim::ScenarioConfig sky = sim::PublicSky(false);
    sky.interval = interval;
    sky.epochs = epochs;
    sky.signals = sim::kDualFrequency;
    sky.oneRecordPerSatellite = true;
    // Every epoch nearer the 02:00 broadcast records than the 00:00 ones:
    // a change of orbit records between epochs would look like motion.
    sky.start = GpsTime(1590, 349800.0);
    return sky;
}

sim::ReceiverConfig Receiver()
{
    sim::ReceiverConfig rc;
    std::copy(testsupport::kStation, testsupport::kStation + 3, rc.position);
    rc.clockOffset = 1e-4;
    rc.noise.code = 0.3;
    rc.noise.phase = 0.001;
    return rc;
}

struct Span {
    int type, first, last;
};

std::vector<Span> Segments(const PreProcObservations& store)
{
    std::vector<Span> out;
    for (const auto& s : store.segments) out.push_back({s->type, s->firstEpoch, s->lastEpoch});
    return out;
}

std::string Describe(const std::vector<Span>& spans)
{
    std::string text;
    for (const Span& s : spans) text += testsupport::Format("[%d %d..%d] ", s.type, s.first, s.last);
    return text;
}

TEST(ObservationStore, StillReceiverStartsARunAndStaysStill)
{
    const sim::ReceiverSimulator simulator(Sky(90), {Receiver()});
    const auto store = StoreAll(simulator, 2);
    ASSERT_EQ(static_cast<int>(store->epochs.size()), 90);
    EXPECT_EQ(store->epochCursor, 89);
    EXPECT_EQ(store->droppedEpochs, 0);
    EXPECT_EQ(store->intervalMs, 1000);
    const std::vector<Span> spans = Segments(*store);
    ASSERT_EQ(spans.size(), 2u) << Describe(spans);
    EXPECT_EQ(spans[0].type, -3);
    EXPECT_EQ(spans[0].first, 0);
    EXPECT_EQ(spans[0].last, 2);
    EXPECT_EQ(spans[1].type, 0);
    EXPECT_EQ(spans[1].first, 2);
    EXPECT_EQ(spans[1].last, 89);
    EXPECT_EQ(store->segments[0]->intervalMs, 1000.0);
    EXPECT_EQ(store->segments[1]->intervalMs, 1000.0);

    // Every record: a single-point solution near the truth, agreeing with
    // the input's position only when the input gave one close by.
    for (std::size_t k = 0; k < store->epochs.size(); ++k) {
        const PreProcEpoch& e = *store->epochs[k];
        EXPECT_EQ(e.code, session::kSinglePointSolution);
        const double* truth = simulator.Truth(0, static_cast<int>(k)).position;
        EXPECT_LT(std::hypot(e.solution[0] - truth[0], e.solution[1] - truth[1], e.solution[2] - truth[2]), 30.0);
        EXPECT_EQ(e.satellites.size(), simulator.Truth(0, static_cast<int>(k)).sats.size());
        for (const auto& obs : e.satellites) {
            ASSERT_NE(dynamic_cast<const DualEpochSatObs*>(obs.get()), nullptr);
            EXPECT_TRUE(obs->HasPhaseAndCode(0) && obs->HasPhaseAndCode(1));
            EXPECT_GT(obs->elevation, 5.0f);
        }
    }
    EXPECT_EQ(store->solver.redundancy, store->solver.usedCount - store->solver.nUnknowns);
}

// An epoch without a solution is dropped and counted; a used entry of
// satellite 96 makes no observation.
TEST(ObservationStore, DropsUnsolvedEpochsAndKeepsNoSatellite96)
{
    const sim::ReceiverSimulator simulator(Sky(12), {Receiver()});
    const auto store = StoreAll(simulator, 1, {}, [](int k, PreProcObservations& s) {
        if (k == 5) s.solver.ok = 0;
        if (k == 7) {
            SppSatRecord& sat = s.solver.table->sat[96];
            sat.x = 2e7, sat.y = 1e7, sat.z = 1e7;
            s.solver.table->Obs(96)->pseudorange = 2.2e7;
            s.solver.table->Obs(96)->phase = 2.2e7;
            s.solver.usedIds[s.solver.usedCount++] = 96;
        }
    });
    ASSERT_EQ(store->epochs.size(), 11u);
    EXPECT_EQ(store->droppedEpochs, 1);
    EXPECT_EQ(store->epochCursor, 10);
    EXPECT_EQ(store->epochs[5]->time - store->epochs[4]->time, 2.0);
    const PreProcEpoch& seventh = *store->epochs[6];
    EXPECT_EQ(seventh.satellites.size(), store->epochs[5]->satellites.size());
    for (const auto& e : store->epochs)
        for (const auto& obs : e->satellites) {
            EXPECT_LT(obs->satIndex, 95);
            EXPECT_EQ(dynamic_cast<const DualEpochSatObs*>(obs.get()), nullptr);
        }
    // The 2 s step over the dropped epoch and the 1 s after it keep the run.
    EXPECT_EQ(store->intervalMs, 1000);
    EXPECT_EQ(store->segments.size(), 2u);
}

// Acceleration, not speed: a circle of 20 m at 2 m/s (0.2 m/s²) moves, a
// straight line at constant speed screens still.
TEST(ObservationStore, CircleMovesStraightLineScreensStill)
{
    const double* centre = testsupport::kStation;
    sim::ReceiverConfig circle = Receiver();
    circle.trajectory = sim::Circle(centre, 20.0, 2.0);
    {
        const sim::ReceiverSimulator simulator(Sky(60), {circle});
        const std::vector<Span> spans = Segments(*StoreAll(simulator, 2));
        ASSERT_GE(spans.size(), 2u);
        EXPECT_EQ(spans[0].type, -3);
        for (std::size_t i = 1; i < spans.size(); ++i) EXPECT_EQ(spans[i].type, 4) << Describe(spans);
        EXPECT_EQ(spans.back().last, 59);
    }
    // 200 s at 2 m/s leaves the screening's reference 300 m behind: the
    // screening starts afresh there and goes on still.
    sim::ReceiverConfig line = Receiver();
    line.trajectory = sim::StraightLine(centre, 30.0, 2.0);
    const sim::ReceiverSimulator simulator(Sky(200), {line});
    const auto store = StoreAll(simulator, 2);
    const std::vector<Span> spans = Segments(*store);
    ASSERT_EQ(spans.size(), 2u) << Describe(spans);
    EXPECT_EQ(spans[1].type, 0);
    EXPECT_EQ(spans[1].last, 199);
    const double* last = store->epochs.back()->solution;
    const double moved = std::hypot(last[0] - store->reference[0], last[1] - store->reference[1],
                                    last[2] - store->reference[2]);
    EXPECT_LT(moved, 300.0);
    EXPECT_GT(std::hypot(store->reference[0] - centre[0], store->reference[1] - centre[1],
                         store->reference[2] - centre[2]),
              250.0);
}

TEST(ObservationStore, StopAndGoStillSegmentsMatchTheStops)
{
    const std::vector<double> legs = {50, 30, 50, 30, 50};
    const sim::StopAndGo run = sim::MakeStopAndGo(testsupport::kStation, 20.0, 2.0, legs);
    sim::ReceiverConfig rc = Receiver();
    rc.trajectory = run.trajectory;
    const sim::ReceiverSimulator simulator(Sky(210), {rc});
    const std::vector<Span> spans = Segments(*StoreAll(simulator, 2));

    std::vector<Span> still;
    for (const Span& s : spans)
        if (s.type == 0) still.push_back(s);
    ASSERT_EQ(still.size(), run.stops.size()) << Describe(spans);
    for (std::size_t i = 0; i < still.size(); ++i) {
        const int start = static_cast<int>(std::lround(run.stops[i].start));
        const int end = std::min(static_cast<int>(std::lround(run.stops[i].end)), 209);
        EXPECT_LE(std::abs(still[i].first - start), 2) << "stop " << i << ": " << Describe(spans);
        EXPECT_LE(std::abs(still[i].last - end), 2) << "stop " << i << ": " << Describe(spans);
        std::printf("stop %zu: truth %d..%d, still segment %d..%d\n", i, start, end, still[i].first, still[i].last);
    }
    // Between the stops the receiver moves or creeps.
    for (std::size_t i = 1; i < spans.size(); ++i) {
        EXPECT_TRUE(spans[i].type == 0 || spans[i].type == 1 || spans[i].type == 4) << Describe(spans);
    }
}

// Arcs of the still epochs against the simulator's arcs: millisecond clock
// resets break none, gaps and a slip of 321 cycles start new ones.
TEST(ObservationStore, ArcsFollowTheTruthArcsThroughClockResets)
{
    sim::ReceiverConfig rc = Receiver();
    rc.clockOffset = 4.5e-4;
    rc.clockDrift = 1e-5;
    rc.millisecondJumps = true;
    const sim::ScenarioConfig sky = Sky(100);
    {
        const sim::ReceiverSimulator probe(sky, {rc});
        const auto& sats = probe.Truth(0, 0).sats;
        ASSERT_GE(sats.size(), 6u);
        rc.gaps = {{sats[0].sat, 30, 34}, {sats[1].sat, 60, 60}};
        rc.slips = {{sats[2].sat, 45, 1, 321}};
    }
    const sim::ReceiverSimulator simulator(sky, {rc});
    int resets = 0;
    for (int k = 1; k < simulator.EpochCount(); ++k)
        if (std::fabs(simulator.Truth(0, k).clock - simulator.Truth(0, k - 1).clock) > 5e-4) ++resets;
    EXPECT_GE(resets, 1);

    const auto store = StoreAll(simulator, 2);
    const std::vector<Span> spans = Segments(*store);
    ASSERT_EQ(spans.size(), 2u) << Describe(spans);
    // The store saw the resets: its clock terms step by a millisecond.
    int steps = 0;
    for (std::size_t k = 1; k < store->epochs.size(); ++k)
        steps += std::fabs(store->epochs[k]->solution[6] - store->epochs[k - 1]->solution[6]) > 0.5 * kC * 1e-3;
    EXPECT_EQ(steps, resets);

    int truthArcs = 0, storeArcs = 0;
    for (const auto& history : store->histories) {
        const int sat = history->satIndex + 1;
        for (int band = 1; band <= 2; ++band) {
            std::vector<std::pair<int, int>> truth, found;
            for (const sim::ArcTruth& a : simulator.Arcs())
                if (a.receiver == 0 && a.sat == sat && a.band == band && a.last - a.first >= 2)
                    truth.emplace_back(a.first, a.last);
            for (const PhaseArc& arc : history->arcs[band - 1].arcs) found.emplace_back(arc.firstEpoch, arc.lastEpoch);
            EXPECT_EQ(found, truth) << "sat " << sat << " band " << band;
            truthArcs += static_cast<int>(truth.size());
            storeArcs += static_cast<int>(found.size());
        }
    }
    std::printf("arcs: truth %d, store %d, clock resets %d\n", truthArcs, storeArcs, resets);
    EXPECT_GT(truthArcs, 2 * static_cast<int>(store->histories.size()));
}

// The carrier's range rates give the velocity of a receiver at 2 m/s.
TEST(ObservationStore, RangeRatesGiveTheVelocity)
{
    sim::ReceiverConfig rc = Receiver();
    rc.trajectory = sim::StraightLine(testsupport::kStation, 120.0, 2.0);
    rc.clockDrift = 2e-8;
    const sim::ReceiverSimulator simulator(Sky(40), {rc});
    double worst = 0.0;
    int checked = 0;
    StoreAll(simulator, 2, [&](int k, PreProcObservations& store) {
        if (k < 2) return;
        // The truth velocity: the trajectory's derivative by a central
        // difference, exact for a straight run.
        double a[3], b[3];
        const double t = k - simulator.Truth(0, k).clock;
        rc.trajectory(t - 0.5, a);
        rc.trajectory(t + 0.5, b);
        const SppPosition& p = store.solver.pos;
        const double error = std::hypot(p.vX - (b[0] - a[0]), p.vY - (b[1] - a[1]), p.vZ - (b[2] - a[2]));
        worst = std::max(worst, error);
        ++checked;
    });
    std::printf("velocity: worst error %.4f m/s over %d epochs\n", worst, checked);
    EXPECT_EQ(checked, 38);
    EXPECT_LT(worst, 0.02);
}

// A receiver whose interval doubles (1 s to 2 s) or halves (2 s to 1 s):
// the store screens stored epochs again at the new spacing, then the last
// stored and the new one from a fresh start, and stays still.  At 600 s
// doubled to 1200 s the change is a gap: nothing is screened again.
TEST(ObservationStore, IntervalChanges)
{
    struct Case {
        const char* what;
        int from, to, step;   // receiver epochs left out: from, from + step, ... below to
        int changeAt;         // stored epoch of the first new interval
        int32_t ms;
    };
    const Case cases[] = {
        {"doubled", 21, 40, 2, 21, 2000},   // stored 21 is receiver epoch 22
        {"halved", 1, 20, 2, 11, 1000},     // stored 10 is receiver epoch 20, 11 is 21
    };
    for (const Case& c : cases) {
        sim::ReceiverConfig rc = Receiver();
        for (int k = c.from; k < c.to; k += c.step) rc.unrecorded.push_back(k);
        const sim::ReceiverSimulator simulator(Sky(40), {rc});
        int rescreened = -1;
        const auto store = StoreAll(simulator, 2, [&](int k, PreProcObservations& s) {
            if (k != c.changeAt) return;
            EXPECT_EQ(s.intervalMs, c.ms) << c.what;
            // The last screening started from the stored epoch before: no
            // second differences, first differences over the new interval.
            rescreened = 0;
            for (std::size_t h = 0; h < s.histories.size(); ++h)
                for (const ScreeningRecord& r : s.screening[h]) {
                    if (r.phaseMinusRange == 0.0) continue;
                    EXPECT_EQ(r.secondDifference, 0.0) << c.what;
                    EXPECT_NE(r.firstDifference, 0.0) << c.what;
                    ++rescreened;
                }
            EXPECT_EQ(s.previous, s.epochs.back().get()) << c.what;
            EXPECT_EQ(s.secondPrevious, s.epochs[static_cast<std::size_t>(k) - 1].get()) << c.what;
            EXPECT_EQ(s.thirdPrevious, nullptr) << c.what;
            EXPECT_FALSE(s.intervalChanged) << c.what;
        });
        EXPECT_GT(rescreened, 8) << c.what;
        const std::vector<Span> spans = Segments(*store);
        ASSERT_EQ(spans.size(), 2u) << c.what << ": " << Describe(spans);
        EXPECT_EQ(spans[1].type, 0) << c.what;
    }

    sim::ReceiverConfig slow = Receiver();
    slow.unrecorded = {5, 7};
    const sim::ReceiverSimulator sparse(Sky(9, 600.0), {slow});
    StoreAll(sparse, 2, [&](int k, PreProcObservations& s) {
        if (k != 5) return;   // epoch 6, 1200 s after epoch 4
        EXPECT_EQ(s.intervalMs, 1200000);
        EXPECT_FALSE(s.intervalChanged);
        EXPECT_NE(s.thirdPrevious, nullptr);
        int seconds = 0;
        for (std::size_t h = 0; h < s.histories.size(); ++h)
            for (const ScreeningRecord& r : s.screening[h]) seconds += r.secondDifference != 0.0;
        EXPECT_GT(seconds, 0);
    });
}

// A stored epoch weeks after the next (a damaged time) makes steps of
// billions of milliseconds, backwards and then from the step before: both
// are compared in full and the store goes on at its own interval.
TEST(ObservationStore, StepsOfWeeksAreComparedWithoutOverflow)
{
    const sim::ReceiverSimulator simulator(Sky(6), {Receiver()});
    const auto store = StoreAll(simulator, 2, [](int k, PreProcObservations& s) {
        if (k == 2) s.epochs.back()->time += 20 * 86400.0;
        if (k == 3) {
            EXPECT_EQ(s.intervalMs, -1727999000);
        }
    });
    EXPECT_EQ(store->intervalMs, 1000);
    EXPECT_EQ(store->epochs.size(), 6u);
}

// At 0.5 s only epochs a second apart are screened; the others take the
// run's type.
TEST(ObservationStore, EpochsCloserThanASecondTakeTheRunsType)
{
    const sim::ReceiverSimulator simulator(Sky(20, 0.5), {Receiver()});
    const auto store = StoreAll(simulator, 2);
    EXPECT_EQ(store->intervalMs, 500);
    const std::vector<Span> spans = Segments(*store);
    ASSERT_EQ(spans.size(), 2u) << Describe(spans);
    EXPECT_EQ(spans[0].type, -3);
    EXPECT_EQ(spans[0].last, 4);
    EXPECT_EQ(spans[1].type, 0);
    EXPECT_EQ(spans[1].first, 4);
    EXPECT_EQ(spans[1].last, 19);
    EXPECT_EQ(store->segments[1]->intervalMs, 500.0);
}

// Screening codes of hand-made epochs: five satellites whose phase less
// range follows c + r t + a t² / 2, so that the second differences are a/2.
struct HandMade {
    PreProcObservations store;
    std::vector<std::unique_ptr<PreProcEpoch>> epochs;

    std::vector<int> Screen(const std::vector<double>& seconds, double interval)
    {
        std::vector<int> codes;
        for (int k = 0; k < 3; ++k) {
            auto e = std::make_unique<PreProcEpoch>();
            const double t = k * interval;
            e->time = GpsTime(1590, 349200.0 + t);
            std::copy(testsupport::kStation, testsupport::kStation + 3, e->solution);
            for (std::size_t i = 0; i < seconds.size(); ++i) {
                auto obs = std::make_unique<EpochSatObs>();
                obs->satIndex = static_cast<int>(i);
                const double angle = 0.7 * static_cast<double>(i);
                obs->satPosition[0] = 2.0e7 * std::cos(angle);
                obs->satPosition[1] = 2.0e7 * std::sin(angle);
                obs->satPosition[2] = 1.2e7;
                const double* r = e->solution;
                const double rho = std::hypot(obs->satPosition[0] - r[0], obs->satPosition[1] - r[1],
                                              obs->satPosition[2] - r[2]) +
                                   (obs->satPosition[0] * r[1] - obs->satPosition[1] * r[0]) * 7.2921151467e-5 / kC;
                obs->phase = rho + 1000.0 + 0.5 * (static_cast<double>(i) + 1.0) * t + seconds[i] * t * t;
                obs->code = obs->phase - 3.0;
                e->satellites.push_back(std::move(obs));
            }
            codes.push_back(store.ScreenEpoch(*e));
            epochs.push_back(std::move(e));
        }
        return codes;
    }
};

TEST(ObservationStore, ScreeningCodeTable)
{
    struct Case {
        const char* what;
        std::vector<double> seconds;   // second differences at 1 s, m (per s²)
        double interval;               // s
        int code;
    };
    // One signal: k = 3, still below 0.009 m/s², slow below 0.045.
    const Case cases[] = {
        {"tight", {0.003, 0.001, 0.002, 0.004, 0.0025}, 1.0, 0},
        {"one wild satellite", {0.001, 0.002, 0.0015, 0.0025, 5.0}, 1.0, 0},
        {"creeping", {-0.03, -0.015, 0.001, 0.015, 0.03}, 1.0, 1},
        {"moving", {-0.3, -0.15, 0.01, 0.15, 0.3}, 1.0, 4},
        {"tight at 0.3 s, stretched", {0.003, 0.001, 0.002, 0.004, 0.0025}, 0.3, 0},
        // Per s², 4 s intervals give sixteen times the second differences;
        // reduced intervals judge them three times as strictly.
        {"still at 1 s", {-0.007, -0.0035, 0.0002, 0.0035, 0.007}, 1.0, 0},
        {"creeping over 4 s, intervals reduced", {-0.007, -0.0035, 0.0002, 0.0035, 0.007}, 4.0, 1},
    };
    for (const Case& c : cases) {
        HandMade h;
        const std::vector<int> codes = h.Screen(c.seconds, c.interval);
        EXPECT_EQ(codes, (std::vector<int>{-3, -3, c.code})) << c.what;
        EXPECT_TRUE(h.store.segments.empty()) << c.what;   // not storing: no segments touched
    }
}

// A normalised spread above 10 m/s² breaks the run while storing.
TEST(ObservationStore, WildSpreadBreaksTheRun)
{
    HandMade h;
    h.store.processing = true;
    h.store.segments.push_back(std::make_unique<OccupationSegment>());
    h.store.segments[0]->type = 0;
    h.store.segments[0]->intervalMs = 1000.0;
    h.store.currentSegment = 0;
    h.store.epochCursor = 1;
    const std::vector<int> codes = h.Screen({-40.0, -20.0, 1.0, 20.0, 40.0}, 1.0);
    EXPECT_EQ(codes.back(), -3);
    ASSERT_EQ(h.store.segments.size(), 2u);
    EXPECT_EQ(h.store.segments[0]->lastEpoch, 1);
    EXPECT_EQ(h.store.segments[1]->type, -4);
    EXPECT_EQ(h.store.segments[1]->firstEpoch, 1);
    EXPECT_EQ(h.store.segments[1]->lastEpoch, 1);
    EXPECT_EQ(h.store.segments[1]->intervalMs, 1000.0);
    EXPECT_EQ(h.store.currentSegment, 1);
    // The next epoch starts a run.
    EXPECT_EQ(h.store.previous, h.epochs.back().get());
    EXPECT_EQ(h.store.secondPrevious, nullptr);
}

// Session walk: cursors, positioned epochs only, segments following.
TEST(ObservationStore, SessionWalk)
{
    PreProcObservations store;
    const int codes[] = {0x5555, 0, 0x5555, 0x5555, 0, 0x5555};
    const double seconds[] = {0, 1, 2, 10, 11, 30};
    for (int i = 0; i < 6; ++i) {
        auto e = std::make_unique<PreProcEpoch>();
        e->code = codes[i];
        e->time = GpsTime(1590, 1000.0 + seconds[i]);
        store.epochs.push_back(std::move(e));
    }
    for (int i = 0; i < 3; ++i) {
        store.segments.push_back(std::make_unique<OccupationSegment>());
        store.segments[i]->coordinateParameter = 7;
    }
    store.segments[0]->firstEpoch = 0, store.segments[0]->lastEpoch = 2;
    store.segments[1]->firstEpoch = 2, store.segments[1]->lastEpoch = 3;
    store.segments[2]->firstEpoch = 3, store.segments[2]->lastEpoch = 5;
    auto history = std::make_unique<SatelliteHistory>();
    AddArcSample(history->arcs[0], 2, 5.0);
    history->arcs[0].arcs[0].globalParameter = 4;
    history->arcs[0].cursor = 1;
    store.histories.push_back(std::move(history));
    store.millisecondAdjustment = 3.0;
    store.clockCorrection = 2.0;

    EXPECT_EQ(store.SyncEpoch(false), 0);
    EXPECT_EQ(store.epochCursor, 0);
    EXPECT_EQ(store.millisecondAdjustment, 0.0);
    EXPECT_EQ(store.clockCorrection, 0.0);
    const PhaseArcList& list = store.histories[0]->arcs[0];
    EXPECT_EQ(list.cursor, 0);
    EXPECT_TRUE(list.active);
    EXPECT_EQ(list.arcs[0].globalParameter, 4);
    EXPECT_EQ(store.segments[0]->coordinateParameter, 7);
    EXPECT_TRUE(store.IsEpochUsable());

    struct Step {
        bool more;
        int cursor, segment;
        bool usable;
    };
    const Step walk[] = {{true, 2, 0, true}, {true, 3, 1, true}, {true, 5, 2, false}, {false, 6, 2, false}};
    for (const Step& s : walk) {
        EXPECT_EQ(store.NextRecord(false), s.more);
        EXPECT_EQ(store.epochCursor, s.cursor);
        EXPECT_EQ(store.segmentCursor, s.segment);
        EXPECT_EQ(store.IsEpochUsable(), s.usable) << s.cursor;
    }
    // In the static stage the segment cursor stays.
    store.SyncEpoch(true);
    EXPECT_EQ(store.histories[0]->arcs[0].arcs[0].globalParameter, -1);
    EXPECT_EQ(store.segments[2]->coordinateParameter, -1);
    EXPECT_TRUE(store.NextRecord(true));
    EXPECT_TRUE(store.NextRecord(true));
    EXPECT_EQ(store.epochCursor, 3);
    EXPECT_EQ(store.segmentCursor, 0);
}

} // namespace

}  // namespace session_observation_store_tests
