#include "session/epoch_equations.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "input/spp_solver.h"
#include "services/aux_data_server.h"
#include "session/observation_store.h"
#include "session/session_range.h"
#include "session/station_geodesy.h"
#include "support/raw_set_builder.h"

namespace session_epoch_equations_tests {

namespace {

constexpr double kOmegaOverC = 2.4323877909897e-13;
constexpr double kMs = 299792.458;
constexpr double kL1 = 299792458.0 / 1575.42e6;
constexpr double kL2 = 299792458.0 / 1227.6e6;
constexpr double kInterval = 30.0;
constexpr double kW0 = kInterval / 480.0;
// Observations of some 2e7 m carry residuals good to about 1e-8 m, a sum
// holds up to a dozen terms, and the largest phase weight is (30 s x 33.3)^2.
constexpr double kRhsTolerance = 1e-7 * (kInterval * 33.333333333333336) * (kInterval * 33.333333333333336);

double Radians(double deg) { return deg * 3.14159265358979323846 / 180.0; }

// Hopfield through the facade, height and sine of the elevation formed here.
double TropoTruth(AuxDataServer& services, const double r[3], const double s[3])
{
    const double radius = std::sqrt(r[0] * r[0] + r[1] * r[1] + r[2] * r[2]);
    const double h = radius * (1.0 - 6378137.0 / std::sqrt(r[0] * r[0] + r[1] * r[1] +
                                                          r[2] * r[2] / (1.0 - 0.00669437999014)));
    const double rho = std::sqrt((s[0] - r[0]) * (s[0] - r[0]) + (s[1] - r[1]) * (s[1] - r[1]) +
                                 (s[2] - r[2]) * (s[2] - r[2])) +
                       (s[0] * r[1] - s[1] * r[0]) * kOmegaOverC;
    double sine = 0.0;
    for (int i = 0; i < 3; ++i) sine += r[i] / radius * (s[i] - r[i]) / rho;
    return services.HopfieldModDelay(sine, h, 1010.0, 20.0, 50.0f);
}

TEST(EpochEquations, EarthRotationTermOfASingleDifference)
{
    const double s[3] = {26560000.0, 0.0, 0.0};
    const double r1[3] = {6378137.0, 0.0, 0.0};
    const double r2[3] = {6378137.0, 10000.0, 0.0};
    const double term1 = (s[0] * r1[1] - s[1] * r1[0]) * kOmegaOverC;
    const double term2 = (s[0] * r2[1] - s[1] * r2[0]) * kOmegaOverC;
    EXPECT_NEAR(term2 - term1, 0.0646, 1e-4);
    const auto straight = [&](const double* r) { return std::hypot(s[0] - r[0], s[1] - r[1], s[2] - r[2]); };
    EXPECT_NEAR(SessionRange(s, r2) - SessionRange(s, r1) - (straight(r2) - straight(r1)), term2 - term1, 1e-9);

    // The single-point solver's own geometry at the same receivers.
    SppSolver solver;
    solver.input.sat[1].x = s[0];
    solver.usedIds[0] = 1;
    solver.usedCount = 1;
    double range[2] = {}, rx[2][3] = {};
    for (int k = 0; k < 2; ++k) {
        const double y = k == 0 ? 0.0 : 10000.0;
        solver.pos.lat = 0.0;
        solver.pos.lon = std::atan2(y, 6378137.0);
        solver.pos.h = std::hypot(6378137.0, y) - 6378137.0;
        ASSERT_TRUE(solver.ComputeGeometry());
        range[k] = solver.geoRange[1];
        rx[k][0] = solver.pos.X, rx[k][1] = solver.pos.Y, rx[k][2] = solver.pos.Z;
        EXPECT_NEAR(range[k], SessionRange(s, rx[k]), 1e-6);
    }
    EXPECT_NEAR(rx[1][1], 10000.0, 1e-6);
    EXPECT_NEAR(range[1] - range[0] - (straight(rx[1]) - straight(rx[0])), 0.0646, 1e-4);
}

TEST(EpochEquations, ElevationFactor)
{
    const struct {
        double elevation, factor;
    } cases[] = {{90.0, 1.0},
                 {30.0, 1.0},
                 {25.0, std::sin(Radians(25.0)) / 0.5},
                 {20.0, std::sin(Radians(20.0)) / 0.5},
                 {19.999, 0.01},
                 {15.0, 0.01},
                 {-5.0, 0.01}};
    for (const auto& c : cases) EXPECT_NEAR(ElevationFactor(c.elevation), c.factor, 1e-12) << c.elevation;
    EXPECT_NEAR(ElevationFactor(25.0), 0.845, 1e-3);
}

TEST(EpochEquations, TroposphereDelayOfTheFixedAtmosphere)
{
    AuxDataServer services;
    const double* r = testsupport::kStation;
    const double radius = std::sqrt(r[0] * r[0] + r[1] * r[1] + r[2] * r[2]);
    EpochSatObs obs;
    for (int i = 0; i < 3; ++i) obs.satPosition[i] = r[i] * 4.0 + (i == 0 ? 3e6 : 0.0);
    const double delay = TroposphereDelay(services, obs, r);
    EXPECT_GT(delay, 2.0);
    EXPECT_NEAR(delay, TropoTruth(services, r, obs.satPosition), 1e-9);

    // 20 km up: no delay.
    double high[3];
    for (int i = 0; i < 3; ++i) high[i] = r[i] * (radius + 20000.0) / radius;
    EXPECT_EQ(TroposphereDelay(services, obs, high), 0.0);
    // A satellite below the horizon.
    for (int i = 0; i < 3; ++i) obs.satPosition[i] = -r[i] * 4.0;
    EXPECT_EQ(TroposphereDelay(services, obs, r), 0.0);
}

// ---- equations of hand-built stores ----

struct SatSpec {
    int sat;                 // index
    double azimuth, elevation;   // degrees; elevation also the stored one
};

// Per satellite and signal the error put on code and phase (m).
struct Errors {
    double code[2] = {};
    double phase[2] = {};
};

struct Rig {
    AuxDataServer services;
    StationTable stations;
    NetworkEquations network;
    SessionStage stage;
    std::vector<int32_t> keyTable = std::vector<int32_t>(session::kKeyTableSize, -1);
    StaticEpochBlock block;
    std::vector<SatSpec> sats;

    Rig()
    {
        stage.networkStage = true;
        stage.staticStage = true;
        AddStation(testsupport::kStation, 0.0);
        AddStation(testsupport::kStation, 2000.0);
        sats = {{4, 30.0, 60.0}, {11, 150.0, 25.0}, {20, 260.0, 15.0}};
    }
    void AddStation(const double* base, double east)
    {
        PreProcStation station;
        double frame[9], local[9];
        LocalFrameFromEcef(base, frame, local);
        for (int i = 0; i < 3; ++i) station.position[i] = base[i] + east * frame[3 * i];
        LocalFrameFromEcef(station.position, station.toEcef, station.toLocal);
        std::strcpy(station.name, stations.Count() == 0 ? "AAAA" : "BBBB");
        stations.Append(station);
    }
    EquationContext Context() { return EquationContext{network, stations, services, stage, keyTable.data()}; }

    void SatPosition(const SatSpec& spec, double s[3]) const
    {
        const PreProcStation& a = stations[0];
        const double az = Radians(spec.azimuth), el = Radians(spec.elevation);
        const double local[3] = {std::sin(az) * std::cos(el), std::cos(az) * std::cos(el), std::sin(el)};
        for (int i = 0; i < 3; ++i)
            s[i] = a.position[i] + 2.1e7 * (a.toEcef[3 * i] * local[0] + a.toEcef[3 * i + 1] * local[1] +
                                            a.toEcef[3 * i + 2] * local[2]);
    }

    // A still file on station with `epochs` epochs 30 s apart; each
    // satellite's arcs span them all with the given offsets.
    std::unique_ptr<PreProcObservations> Store(int32_t station, int epochs, const double offsets[2], double clock,
                                               const std::vector<Errors>& errors)
    {
        auto store = std::make_unique<PreProcObservations>();
        store->signals = 2;
        store->fileNumber = station;
        const double* r = stations[station].position;
        for (int k = 0; k < epochs; ++k) {
            auto epoch = std::make_unique<PreProcEpoch>();
            epoch->time = GpsTime(2000, 1000.0 + kInterval * k);
            epoch->code = session::kSinglePointSolution;
            epoch->solution[6] = clock;
            for (std::size_t i = 0; i < sats.size(); ++i) {
                auto obs = std::make_unique<DualEpochSatObs>();
                obs->satIndex = sats[i].sat;
                obs->elevation = static_cast<float>(sats[i].elevation);
                SatPosition(sats[i], obs->satPosition);
                // The stored code comes with the troposphere taken off; the
                // phase still carries it.
                const double code = SessionRange(obs->satPosition, r) + clock;
                const double base = code + TropoTruth(services, r, obs->satPosition);
                obs->code = code + errors[i].code[0];
                obs->code2 = code + errors[i].code[1];
                obs->phase = base + offsets[0] + errors[i].phase[0];
                obs->phase2 = base + offsets[1] + errors[i].phase[1];
                epoch->satellites.push_back(std::move(obs));
            }
            store->epochs.push_back(std::move(epoch));
        }
        for (std::size_t i = 0; i < sats.size(); ++i) {
            auto history = std::make_unique<SatelliteHistory>();
            history->satIndex = sats[i].sat;
            for (int s = 0; s < 2; ++s) {
                PhaseArc arc;
                arc.firstEpoch = 0;
                arc.lastEpoch = epochs - 1;
                arc.meanOffset = offsets[s];
                history->arcs[s].arcs.push_back(arc);
            }
            store->sessionHistoryIndex[sats[i].sat] = static_cast<int32_t>(store->histories.size());
            store->histories.push_back(std::move(history));
        }
        auto segment = std::make_unique<OccupationSegment>();
        segment->type = 0;
        segment->lastEpoch = epochs - 1;
        segment->stationIndex = station;
        store->segments.push_back(std::move(segment));
        store->epochCursor = 0;
        return store;
    }

    // One common epoch of the two files, as the static adjustment runs it.
    void Epoch(PreProcObservations& first, PreProcObservations& second)
    {
        block.Prepare(2, 64);
        network.firstCount = 0;
        std::fill(keyTable.begin(), keyTable.end(), -1);
        EquationContext context = Context();
        first.AddEpochEquations(block, -1, context);
        second.AddEpochEquations(block, 0, context);
    }

    double CodeWeight(int i) const
    {
        const double w = kInterval * ElevationFactor(sats[static_cast<std::size_t>(i)].elevation) / 6.0;
        return w * w;
    }
    double PhaseWeight(int i) const
    {
        const double w = kInterval * 33.333333333333336 * ElevationFactor(sats[static_cast<std::size_t>(i)].elevation);
        return w * w;
    }
};

// Offsets of whole cycles: the second file's shared arcs keep them exactly.
const double kWholeOffsets[2] = {1000.0 * kL1, -700.0 * kL2};

std::vector<Errors> SomeErrors(double scale)
{
    std::vector<Errors> e(3);
    for (int i = 0; i < 3; ++i) {
        e[static_cast<std::size_t>(i)].code[0] = scale * (1.5 + i);
        e[static_cast<std::size_t>(i)].code[1] = -scale * (0.7 + i);
        e[static_cast<std::size_t>(i)].phase[0] = scale * 0.01 * (i + 1);
        e[static_cast<std::size_t>(i)].phase[1] = -scale * 0.02 * (i + 1);
    }
    return e;
}

bool AllZero(const std::vector<double>& v)
{
    return std::all_of(v.begin(), v.end(), [](double x) { return x == 0.0; });
}

TEST(EpochEquations, FirstFileOnlyWritesItsObservations)
{
    Rig rig;
    const auto errors = SomeErrors(1.0);
    auto first = rig.Store(0, 3, kWholeOffsets, 120.0, errors);
    rig.block.Prepare(2, 64);
    EquationContext context = rig.Context();
    first->AddEpochEquations(rig.block, -1, context);

    EXPECT_TRUE(AllZero(rig.block.clockNormals));
    EXPECT_TRUE(AllZero(rig.block.clockRhs));
    EXPECT_TRUE(AllZero(rig.block.coupling));
    EXPECT_TRUE(AllZero(rig.network.rightHandSide));
    for (const auto& row : rig.network.normalRows) EXPECT_TRUE(AllZero(row));
    EXPECT_TRUE(AllZero(rig.network.timeWeights));
    // The first station holds the network: six arcs registered and
    // touched, no coordinates.
    EXPECT_EQ(rig.network.total, 6);
    EXPECT_EQ(rig.block.touchedCount, 6);
    EXPECT_EQ(rig.network.datumStation, first->segments[0]->stationIndex);
    EXPECT_EQ(first->epochs[0]->code, session::kSessionSolution);
    EXPECT_EQ(first->solver.nUnknowns, 1);
    ASSERT_EQ(rig.network.firstCount, 12);
    for (std::size_t i = 0; i < 3; ++i)
        for (int s = 0; s < 2; ++s) {
            const int sat = rig.sats[i].sat;
            const FirstObservation* code = rig.network.FindFirst(rig.keyTable.data(), session::CodeKey(sat, s));
            const FirstObservation* phase = rig.network.FindFirst(rig.keyTable.data(), session::PhaseKey(sat, s));
            ASSERT_TRUE(code && phase);
            EXPECT_NEAR(code->residual, errors[i].code[s], 1e-6);
            EXPECT_NEAR(phase->residual, errors[i].phase[s], 1e-6);
            EXPECT_EQ(code->ambiguityPosition, -1);
            EXPECT_EQ(code->coordinatePosition, -1);
            EXPECT_EQ(code->clock, -1);
            ASSERT_GE(phase->ambiguityPosition, 0);
            const PhaseArc& arc = first->histories[i]->arcs[s].arcs[0];
            EXPECT_EQ(rig.block.touched[static_cast<std::size_t>(phase->ambiguityPosition)], arc.globalParameter);
        }
}

TEST(EpochEquations, SecondFileSingleDifferencesAndWeights)
{
    Rig rig;
    const auto e1 = SomeErrors(1.0);
    const auto e2 = SomeErrors(-0.5);
    auto first = rig.Store(0, 3, kWholeOffsets, 120.0, e1);
    auto second = rig.Store(1, 3, kWholeOffsets, -35.0, e2);
    rig.Epoch(*first, *second);

    double nee = 0.0, be = 0.0;
    for (int i = 0; i < 3; ++i)
        for (int s = 0; s < 2; ++s) {
            const double dc = e2[static_cast<std::size_t>(i)].code[s] - e1[static_cast<std::size_t>(i)].code[s];
            const double dp = e2[static_cast<std::size_t>(i)].phase[s] - e1[static_cast<std::size_t>(i)].phase[s];
            nee += rig.CodeWeight(i) + rig.PhaseWeight(i);
            be += rig.CodeWeight(i) * dc + rig.PhaseWeight(i) * dp;

            // The second file's arcs share the first file's keys: the phase
            // difference reaches the first file's arc with -1.
            const PhaseArc& arc = first->histories[static_cast<std::size_t>(i)]->arcs[s].arcs[0];
            EXPECT_EQ(second->histories[static_cast<std::size_t>(i)]->arcs[s].arcs[0].globalParameter, -2);
            const auto g = static_cast<std::size_t>(arc.globalParameter);
            const auto row = static_cast<std::size_t>(rig.network.activeRowOf[g]);
            EXPECT_NEAR(rig.network.rightHandSide[g], -rig.PhaseWeight(i) * dp, kRhsTolerance);
            EXPECT_NEAR(rig.network.normalRows[row][row], rig.PhaseWeight(i), 1e-9);
            EXPECT_NEAR(rig.network.timeWeights[g], kW0, 1e-15);
        }
    ASSERT_EQ(rig.block.clocks, 1);
    EXPECT_NEAR(rig.block.clockNormals[0], nee, 1e-9);
    EXPECT_NEAR(rig.block.clockRhs[0], be, kRhsTolerance);
    // The first station is held; the second has a triple of its own after
    // the first file's six arcs, and it is touched.
    EXPECT_EQ(second->segments[0]->coordinateParameter, 6);
    EXPECT_EQ(rig.block.touchedCount, 9);
    EXPECT_EQ(second->epochs[0]->code, session::kSessionSolution);
    EXPECT_EQ(rig.stations[1].parameterIndices, std::vector<int32_t>{6});
    EXPECT_EQ(rig.stations[0].parameterIndices, std::vector<int32_t>{-2});
}

// Errors on the phases of one satellite (a clock reset of the second file
// moves both signals); what they do to the epoch.
struct PhaseCase {
    const char* name;
    double firstError;         // first file, m
    double error;              // second file, m
    double phaseShift;         // expected change of the second file's phase
    double adjustment;         // expected millisecond adjustment
    bool cleared;
    double weight;             // expected weight factor of the difference
    int signalsHit;            // 2: both signals, else the first
};

TEST(EpochEquations, PhaseScreeningOfTheSecondFile)
{
    const PhaseCase cases[] = {
        {"wrapped up", 0.5 * kMs - 5.0, 1.5 * kMs - 3.0, -kMs, kMs, false, 1.0, 2},
        {"wrapped down", -0.5 * kMs + 5.0, -1.5 * kMs + 3.0, kMs, -kMs, false, 1.0, 2},
        {"two ms", 0.0, 2.0 * kMs + 1.0, 0.0, 0.0, true, 0.0, 1},
        {"beyond 60 m", 0.0, 61.0, 0.0, 0.0, true, 0.0, 1},
        {"within 60 m", 0.0, 59.0, 0.0, 0.0, false, 1.0, 1},
    };
    for (const PhaseCase& c : cases) {
        Rig rig;
        rig.sats.resize(1);
        std::vector<Errors> e1(1), e2(1);
        for (int s = 0; s < c.signalsHit; ++s) {
            e1[0].phase[s] = c.firstError;
            e2[0].phase[s] = c.error;
        }
        auto first = rig.Store(0, 3, kWholeOffsets, 0.0, e1);
        auto second = rig.Store(1, 3, kWholeOffsets, 0.0, e2);
        auto& obs = static_cast<DualEpochSatObs&>(*second->epochs[0]->satellites[0]);
        const double phases[2] = {obs.phase, obs.phase2};
        rig.Epoch(*first, *second);

        if (c.cleared)
            EXPECT_EQ(obs.phase, 0.0) << c.name;
        else
            EXPECT_NEAR(obs.phase - phases[0], c.phaseShift, 1e-6) << c.name;
        if (c.signalsHit == 2) {
            EXPECT_NEAR(obs.phase2 - phases[1], c.phaseShift, 1e-6) << c.name;
        }
        EXPECT_EQ(second->millisecondAdjustment, c.adjustment) << c.name;
        EXPECT_EQ(first->millisecondAdjustment, 0.0) << c.name;
        // Both codes always go in, the phases hit with their weight.
        const double d = c.error + c.phaseShift - c.firstError;
        const int hit = c.signalsHit;
        const double expectedNee = 2 * rig.CodeWeight(0) + (2 - hit + hit * c.weight) * rig.PhaseWeight(0);
        EXPECT_NEAR(rig.block.clockNormals[0], expectedNee, 1e-9) << c.name;
        EXPECT_NEAR(rig.block.clockRhs[0], hit * c.weight * rig.PhaseWeight(0) * d, kRhsTolerance) << c.name;
    }
}

TEST(EpochEquations, MovingOrStationlessSegmentsAddNothing)
{
    for (int variant = 0; variant < 3; ++variant) {
        Rig rig;
        auto first = rig.Store(0, 3, kWholeOffsets, 0.0, SomeErrors(1.0));
        auto second = rig.Store(1, 3, kWholeOffsets, 0.0, SomeErrors(2.0));
        OccupationSegment& segment = *second->segments[0];
        if (variant == 0) segment.type = 4;
        if (variant == 1) segment.stationIndex = -2;
        if (variant == 2) segment.stationIndex = 7;   // beyond the table
        rig.Epoch(*first, *second);
        EXPECT_TRUE(AllZero(rig.block.clockNormals)) << variant;
        EXPECT_TRUE(AllZero(rig.block.clockRhs)) << variant;
        EXPECT_TRUE(AllZero(rig.network.rightHandSide)) << variant;
        EXPECT_EQ(second->epochs[0]->code, session::kSinglePointSolution) << variant;
        EXPECT_EQ(rig.network.total, 6) << variant;
    }
}

TEST(EpochEquations, SharedArcKeepsWholeCyclesAndItsEquations)
{
    Rig rig;
    rig.sats.resize(1);
    std::vector<Errors> none(1);
    auto first = rig.Store(0, 3, kWholeOffsets, 0.0, none);
    const double offsets[2] = {1000.0 * kL1 + 0.07, -700.0 * kL2 - 0.04};
    auto second = rig.Store(1, 3, offsets, 0.0, none);
    for (int k = 0; k < 2; ++k) {
        first->epochCursor = second->epochCursor = k;
        rig.Epoch(*first, *second);
        for (int s = 0; s < 2; ++s) {
            const PhaseArc& arc = second->histories[0]->arcs[s].arcs[0];
            const double cycle = s == 0 ? kL1 : kL2;
            EXPECT_EQ(arc.globalParameter, -2);
            EXPECT_NEAR(arc.meanOffset, (s == 0 ? 1000.0 : -700.0) * cycle, 1e-9);
        }
        // The phase carries what the rounding took off the offset.
        EXPECT_NEAR(rig.block.clockNormals[0], 2 * rig.CodeWeight(0) + 2 * rig.PhaseWeight(0), 1e-9) << k;
        EXPECT_NEAR(rig.block.clockRhs[0], rig.PhaseWeight(0) * (0.07 - 0.04), kRhsTolerance) << k;
    }
    EXPECT_EQ(rig.network.total, 3 + 2);
}

// Three files on one satellite: the second shares the first file's
// parameter, the third, whose offset has a fraction of its own, gets its own
// parameter against it; when the first file moves on to a new parameter the
// third's is closed and both join the new one again.
TEST(EpochEquations, ThirdFileHasItsOwnAmbiguityAgainstTheFirst)
{
    Rig rig;
    rig.AddStation(testsupport::kStation, -3000.0);
    rig.sats.resize(1);
    std::vector<Errors> none(1);
    auto first = rig.Store(0, 3, kWholeOffsets, 0.0, none);
    auto second = rig.Store(1, 3, kWholeOffsets, 0.0, none);
    const double offsets[2] = {1000.0 * kL1 + 0.06, -700.0 * kL2 + 0.05};
    auto third = rig.Store(2, 3, offsets, 0.0, none);
    const auto epoch = [&](int k) {
        first->epochCursor = second->epochCursor = third->epochCursor = k;
        rig.block.Prepare(3, 64);
        rig.network.firstCount = 0;
        std::fill(rig.keyTable.begin(), rig.keyTable.end(), -1);
        EquationContext context = rig.Context();
        first->AddEpochEquations(rig.block, -1, context);
        second->AddEpochEquations(rig.block, 0, context);
        third->AddEpochEquations(rig.block, 1, context);
    };
    const auto arcOf = [](PreProcObservations& f) -> PhaseArc& { return f.histories[0]->arcs[0].arcs[0]; };

    epoch(0);
    const int32_t owner = arcOf(*first).globalParameter;
    ASSERT_GE(owner, 0);
    EXPECT_EQ(arcOf(*second).globalParameter, -2);
    const int32_t own = arcOf(*third).globalParameter;
    ASSERT_GE(own, 0);
    EXPECT_EQ(rig.network.records[static_cast<std::size_t>(arcOf(*third).tableIndex)].privateFile, 2);
    // The third file's offset is not rounded: its fraction stays in its own
    // parameter, whose equation reads +1 (and -1 on the owner's).
    EXPECT_NEAR(arcOf(*third).meanOffset, offsets[0], 1e-12);
    const auto row = [&](int32_t p) { return static_cast<std::size_t>(rig.network.activeRowOf[static_cast<std::size_t>(p)]); };
    const auto& rows = rig.network.normalRows;
    EXPECT_NEAR(rows[row(own)][row(own)], rig.PhaseWeight(0), 1e-9);
    EXPECT_NEAR(rows[row(own)][row(owner)], -rig.PhaseWeight(0), 1e-9);
    EXPECT_NEAR(rows[row(owner)][row(owner)], 2 * rig.PhaseWeight(0), 1e-9);
    // The same file keeps its parameter while the first file keeps its own.
    epoch(1);
    EXPECT_EQ(arcOf(*third).globalParameter, own);
    EXPECT_EQ(arcOf(*first).globalParameter, owner);

    // The first file's parameter is closed (as when its sharer ended).
    const std::size_t eliminated = rig.network.eliminated.size();
    rig.network.records[static_cast<std::size_t>(arcOf(*first).tableIndex)].sharerEnded = true;
    epoch(2);
    const int32_t renewed = arcOf(*first).globalParameter;
    ASSERT_GE(renewed, 0);
    EXPECT_NE(renewed, owner);
    EXPECT_EQ(arcOf(*second).globalParameter, -2);
    EXPECT_EQ(arcOf(*second).tableIndex, arcOf(*first).tableIndex);
    EXPECT_GE(arcOf(*third).globalParameter, 0);
    EXPECT_NE(arcOf(*third).globalParameter, own);
    EXPECT_EQ(arcOf(*third).pairedWith, renewed);
    // Owner and third file's old parameters both went out of the network.
    EXPECT_EQ(rig.network.eliminated.size(), eliminated + 2);
}

TEST(EpochEquations, OwnArcParameterWhenTheFirstFileHasNone)
{
    Rig rig;
    rig.sats.resize(1);
    std::vector<Errors> e1(1), e2(1);
    e2[0].phase[0] = 0.25;
    auto first = rig.Store(0, 3, kWholeOffsets, 0.0, e1);
    auto second = rig.Store(1, 3, kWholeOffsets, 0.0, e2);
    // The first file's arcs are fixed: no parameter, the key stays free.
    for (PhaseArcList& list : first->histories[0]->arcs) list.arcs[0].fixed = 1;
    rig.Epoch(*first, *second);

    const PhaseArc& arc = second->histories[0]->arcs[0].arcs[0];
    ASSERT_GE(arc.globalParameter, 0);
    int32_t position = -1;
    for (int32_t p = 0; p < rig.block.touchedCount; ++p)
        if (rig.block.touched[static_cast<std::size_t>(p)] == arc.globalParameter) position = p;
    ASSERT_GE(position, 0);
    const auto g = static_cast<std::size_t>(arc.globalParameter);
    EXPECT_NEAR(rig.block.residuals[static_cast<std::size_t>(position)], 0.25, 1e-6);
    EXPECT_NEAR(rig.block.weights[static_cast<std::size_t>(position)], rig.PhaseWeight(0), 1e-12);
    EXPECT_NEAR(rig.block.coupling[static_cast<std::size_t>(position)], rig.PhaseWeight(0), 1e-9);
    EXPECT_NEAR(rig.network.rightHandSide[g], rig.PhaseWeight(0) * 0.25, kRhsTolerance);
    EXPECT_NEAR(rig.network.timeWeights[g], kW0, 1e-15);
}

TEST(EpochEquations, CloseEpochReleasesEndedArcsAndOccupation)
{
    Rig rig;
    rig.sats.resize(1);
    std::vector<Errors> none(1);
    auto first = rig.Store(0, 2, kWholeOffsets, 0.0, none);
    auto second = rig.Store(1, 2, kWholeOffsets, 0.0, none);
    for (int k = 0; k < 2; ++k) {
        first->epochCursor = second->epochCursor = k;
        rig.Epoch(*first, *second);
        first->CloseEpoch(rig.network, rig.stage);
        second->CloseEpoch(rig.network, rig.stage);
    }
    EXPECT_TRUE(rig.network.eliminated.empty());

    // Past the last epoch: the owner's arcs are eliminated and the shared
    // record (one sharer) closes; the first station holds the network, so its
    // segment has no coordinate record.
    const int32_t registered = first->registeredParameters;
    first->epochCursor = 2;
    first->CloseEpoch(rig.network, rig.stage);
    EXPECT_EQ(first->registeredParameters, registered - 2);
    ASSERT_EQ(rig.network.eliminated.size(), 2u);
    for (int s = 0; s < 2; ++s) {
        const PhaseArcList& list = first->histories[0]->arcs[s];
        const PhaseArc& arc = list.arcs[0];
        EXPECT_FALSE(list.active);
        EXPECT_EQ(arc.eliminatedSlot, s);
        EXPECT_EQ(rig.network.eliminated[static_cast<std::size_t>(s)]->parameter, arc.globalParameter);
        const ParameterRecord& record = rig.network.records[static_cast<std::size_t>(arc.tableIndex)];
        EXPECT_EQ(record.members[0], s);
        EXPECT_FALSE(record.active);
    }
    EXPECT_EQ(first->segments[0]->coordinateTable, -1);
    // The second file's arcs are shared: nothing of theirs to eliminate; its
    // own coordinate record closes with its segment.
    const int32_t table = second->segments[0]->coordinateTable;
    ASSERT_TRUE(table >= 0 && static_cast<std::size_t>(table) < rig.network.records.size());
    EXPECT_TRUE(rig.network.records[static_cast<std::size_t>(table)].active);
    second->epochCursor = 2;
    second->CloseEpoch(rig.network, rig.stage);
    EXPECT_EQ(rig.network.eliminated.size(), 2u);
    EXPECT_FALSE(rig.network.records[static_cast<std::size_t>(table)].active);
}

// Needs the real EliminatedParameter (eliminated_parameter.cpp): enable at
// its merge.
TEST(EpochEquations, ClosedArcLeavesTheNormalMatrix)
{
    Rig rig;
    rig.sats.resize(1);
    std::vector<Errors> none(1);
    auto first = rig.Store(0, 2, kWholeOffsets, 0.0, none);
    auto second = rig.Store(1, 2, kWholeOffsets, 0.0, none);
    rig.Epoch(*first, *second);
    const int32_t dimension = rig.network.activeDimension;
    first->epochCursor = 2;
    first->CloseEpoch(rig.network, rig.stage);
    EXPECT_EQ(rig.network.activeDimension, dimension - 2);
    for (int s = 0; s < 2; ++s) {
        const auto g = static_cast<std::size_t>(first->histories[0]->arcs[s].arcs[0].globalParameter);
        EXPECT_EQ(rig.network.activeRowOf[g], -1);
    }
}

// Splits every arc of the store in two at epoch `at`: [0, at - 1], [at, end].
void SplitArcs(PreProcObservations& store, int at)
{
    for (auto& history : store.histories)
        for (PhaseArcList& list : history->arcs) {
            PhaseArc later = list.arcs[0];
            later.firstEpoch = at;
            list.arcs[0].lastEpoch = at - 1;
            list.arcs.push_back(later);
        }
}

// Walks epochs first .. last - 1 of both files as the adjustment does: each
// file closes what ended, then the equations.
void Walk(Rig& rig, PreProcObservations& first, PreProcObservations& second, int from, int to)
{
    for (int k = from; k < to; ++k) {
        first.epochCursor = second.epochCursor = k;
        first.CloseEpoch(rig.network, rig.stage);
        second.CloseEpoch(rig.network, rig.stage);
        rig.Epoch(first, second);
    }
}

// A parameter whose arc has closed is never shared again: the owner's next
// arc gets a parameter of its own, also when nobody shared the old one.
TEST(EpochEquations, ArcAfterAClosedOneGetsANewParameter)
{
    Rig rig;
    rig.sats.resize(1);
    std::vector<Errors> none(1);
    auto first = rig.Store(0, 4, kWholeOffsets, 0.0, none);
    auto second = rig.Store(1, 4, kWholeOffsets, 0.0, none);
    SplitArcs(*first, 2);
    for (PhaseArcList& list : second->histories[0]->arcs) list.arcs[0].fixed = 1;
    Walk(rig, *first, *second, 0, 3);
    for (int s = 0; s < 2; ++s) {
        const PhaseArcList& list = first->histories[0]->arcs[s];
        const int32_t old = list.arcs[0].globalParameter;
        const int32_t now = list.arcs[1].globalParameter;
        ASSERT_GE(old, 0);
        EXPECT_GE(now, 0) << s;
        EXPECT_NE(now, old);
        EXPECT_EQ(rig.network.activeRowOf[static_cast<std::size_t>(old)], -1);
    }
}

// The owner's parameter is the single differences' ambiguity of every file
// that shares it; when a sharing arc ends, the sharer's next arc needs
// another one, so the owner closes its parameter and starts a new one.
TEST(EpochEquations, EndOfASharingArcRestartsTheOwnersParameter)
{
    Rig rig;
    rig.sats.resize(1);
    std::vector<Errors> none(1);
    auto first = rig.Store(0, 4, kWholeOffsets, 0.0, none);
    auto second = rig.Store(1, 4, kWholeOffsets, 0.0, none);
    SplitArcs(*second, 2);
    Walk(rig, *first, *second, 0, 2);
    const int32_t old = first->histories[0]->arcs[0].arcs[0].globalParameter;
    ASSERT_GE(old, 0);
    Walk(rig, *first, *second, 2, 3);
    const PhaseArc& owner = first->histories[0]->arcs[0].arcs[0];
    const PhaseArc& sharer = second->histories[0]->arcs[0].arcs[1];
    EXPECT_GE(owner.globalParameter, 0);
    EXPECT_NE(owner.globalParameter, old);
    EXPECT_EQ(rig.network.activeRowOf[static_cast<std::size_t>(old)], -1);
    EXPECT_EQ(sharer.globalParameter, -2);
    EXPECT_EQ(sharer.tableIndex, owner.tableIndex);
}

} // namespace

}  // namespace session_epoch_equations_tests
