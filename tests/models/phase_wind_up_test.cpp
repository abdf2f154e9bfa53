#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <vector>

#include "models/slot_number.h"
#include "models/station_models.h"
#include "services/aux_data_server.h"
#include "support/raw_set_builder.h"
#include "support/receiver_simulator.h"

namespace models_phase_wind_up_tests {

namespace {

constexpr double kCarrier = 1000.0;   // cycles on both bands before the model

sim::ScenarioConfig WindingSky()
{
    sim::ScenarioConfig s = sim::PublicSky(false);
    s.interval = 30.0;
    s.epochs = 120;
    s.phaseWindUp = true;
    return s;
}

sim::ReceiverConfig ReceiverAt(const double position[3])
{
    sim::ReceiverConfig r;
    r.name = "WIND";
    for (int i = 0; i < 3; ++i) r.position[i] = position[i];
    return r;
}

// A point on the Earth's surface under the satellite highest above the
// test station half-way through the scenario: seen from there, that
// satellite passes within a fraction of a degree of the zenith, where the
// line of sight and the antenna's reference nearly coincide.
int SatelliteOverhead(double point[3])
{
    const sim::ScenarioConfig s = WindingSky();
    const sim::ReceiverSimulator probe(s, {ReceiverAt(testsupport::kStation)});
    const sim::EpochTruth& mid = probe.Truth(0, s.epochs / 2);
    const auto top = std::max_element(mid.sats.begin(), mid.sats.end(),
                                      [](const auto& a, const auto& b) { return a.elevation < b.elevation; });
    const double* p = top->satPosition;
    const double r = std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]);
    for (int i = 0; i < 3; ++i) point[i] = p[i] / r * 6370000.0;
    return top->sat;
}

// One epoch's rows as the engine has them: the simulator's satellite
// positions and a carrier on both bands.
EpochBlock BlockOf(const sim::EpochTruth& t, SvSet* usable)
{
    EpochBlock b;
    for (const sim::SatTruth& st : t.sats) {
        if (b.rowCount == EpochBlock::kMaxRows) break;
        EpochSatRow& row = b.rows[b.rowCount];
        row.slot = SlotOfSatNumber(st.sat);
        for (int i = 0; i < 3; ++i) row.satPosition[i] = st.satPosition[i];
        row.carrier1 = row.carrier2 = kCarrier;
        const auto slot = static_cast<std::uint16_t>(row.slot);
        b.carrier1Set.Set(slot);
        b.carrier2Set.Set(slot);
        usable->Set(slot);
        b.order[b.orderCount++] = b.rowCount++;
    }
    std::sort(b.order, b.order + b.orderCount, [&b](int x, int y) { return b.rows[x].slot < b.rows[y].slot; });
    return b;
}

} // namespace

// The engine's wind-up, taken off the carriers, is the simulator's (a model
// written apart): every satellite of an hour within a thousandth of a cycle,
// one passing overhead included, and continuous beyond half a turn.
TEST(PhaseWindUp, TakesTheSimulatorsWindUpOffTheCarriersThroughAZenithPass)
{
    double point[3];
    const int overhead = SatelliteOverhead(point);
    const sim::ScenarioConfig s = WindingSky();
    const sim::ReceiverSimulator simulator(s, {ReceiverAt(point)});

    AuxDataServer services;
    WindUpTrack track;
    std::map<int, std::vector<double>> simulated;   // satellite -> its wind-up per epoch seen
    double largest = 0.0;
    double topElevation = 0.0;
    for (int k = 0; k < s.epochs; ++k) {
        const sim::EpochTruth& t = simulator.Truth(0, k);
        services.SetEpoch(t.tag);
        services.SetStationPosition(1, t.position[0], t.position[1], t.position[2]);
        SvSet usable{};
        EpochBlock block = BlockOf(t, &usable);
        ApplyPhaseWindUp(block, usable, services, track);
        for (const sim::SatTruth& st : t.sats) {
            const int slot = SlotOfSatNumber(st.sat);
            const auto row = std::find_if(block.rows, block.rows + block.rowCount,
                                          [slot](const EpochSatRow& r) { return r.slot == slot; });
            ASSERT_NE(row, block.rows + block.rowCount);
            const double taken1 = kCarrier - row->carrier1, taken2 = kCarrier - row->carrier2;
            largest = std::max(largest, std::fabs(taken1 - st.windUp));
            EXPECT_NEAR(taken1, st.windUp, 1e-3) << "sat " << st.sat << " epoch " << k;
            EXPECT_DOUBLE_EQ(taken1, taken2);
            simulated[st.sat].push_back(st.windUp);
            if (st.sat == overhead) topElevation = std::max(topElevation, st.elevation);
        }
    }
    // The case is the one it is meant to be: a satellite passes within a
    // degree of the zenith, and some satellite's wind-up leaves the half turn
    // one epoch's model answers, so the carriers stay continuous only if the
    // turns are counted.
    ASSERT_FALSE(simulated[overhead].empty());
    EXPECT_GT(topElevation, 89.0);
    double farthest = 0.0;
    for (const auto& [sat, values] : simulated)
        for (double v : values) farthest = std::max(farthest, std::fabs(v));
    EXPECT_GT(farthest, 0.5);
    std::printf("wind-up: largest difference %.2e cycles; satellite %d overhead at %.2f deg; farthest %.3f cycles\n",
                largest, overhead, topElevation, farthest);
}

// Without the satellite's position for the epoch, or with no station, the
// model has no answer: the carriers keep the slot's last value, and a slot
// never answered stays untouched.
TEST(PhaseWindUp, AnEpochWithoutAnAnswerKeepsTheLastValue)
{
    const sim::ScenarioConfig s = WindingSky();
    const sim::ReceiverSimulator simulator(s, {ReceiverAt(testsupport::kStation)});
    AuxDataServer services;
    WindUpTrack track;
    const sim::EpochTruth& t0 = simulator.Truth(0, 0);

    // No station: nothing to take.
    services.SetEpoch(t0.tag);
    SvSet usable{};
    EpochBlock first = BlockOf(t0, &usable);
    ApplyPhaseWindUp(first, usable, services, track);
    for (int i = 0; i < first.rowCount; ++i) EXPECT_EQ(first.rows[i].carrier1, kCarrier);

    services.SetStationPosition(1, t0.position[0], t0.position[1], t0.position[2]);
    usable = SvSet{};
    EpochBlock answered = BlockOf(t0, &usable);
    ApplyPhaseWindUp(answered, usable, services, track);

    // A satellite at the Earth's centre gives no line of sight: its slot
    // keeps the value of the epoch before.
    usable = SvSet{};
    EpochBlock blind = BlockOf(t0, &usable);
    for (int i = 0; i < blind.rowCount; ++i)
        for (double& v : blind.rows[i].satPosition) v = 0.0;
    ApplyPhaseWindUp(blind, usable, services, track);
    for (int i = 0; i < blind.rowCount; ++i) EXPECT_EQ(blind.rows[i].carrier1, answered.rows[i].carrier1) << i;
}

} // namespace models_phase_wind_up_tests
