#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "services/aux_data_server.h"
#include "session/epoch_equations.h"
#include "session/observation_store.h"
#include "session/station_geodesy.h"
#include "support/raw_set_builder.h"

namespace session_kinematic_equations_tests {

namespace {

constexpr double kOmegaOverC = 2.4323877909897e-13;
constexpr double kMs = 299792.458;
constexpr double kRefClock = 4321.5;      // m
constexpr double kMovingClock = -1234.25;
constexpr double kRefAmbiguity = 17.31;   // m, the same for every satellite of a file
constexpr double kMovingAmbiguity = -42.07;

double Radians(double deg) { return deg * 3.14159265358979323846 / 180.0; }

// Range with the Earth's turn, written out here.
double Range(const double s[3], const double r[3])
{
    return std::sqrt((s[0] - r[0]) * (s[0] - r[0]) + (s[1] - r[1]) * (s[1] - r[1]) + (s[2] - r[2]) * (s[2] - r[2])) +
           (s[0] * r[1] - s[1] * r[0]) * kOmegaOverC;
}

// Clock and line-of-sight coefficients of one equation at r.
std::vector<double> Row(const double s[3], const double r[3])
{
    const double rho = Range(s, r);
    return {1.0, (r[0] - s[0]) / rho - s[1] * kOmegaOverC, (r[1] - s[1]) / rho + s[0] * kOmegaOverC,
            (r[2] - s[2]) / rho};
}

// Errors that a least-squares fit with weights w leaves whole as residuals
// (A'W e = 0), all of them from observation k: once k is out, the others fit
// exactly.  W^-1/2 times e_k with the column space of W^1/2 A taken out
// (modified Gram-Schmidt).
std::vector<double> OutOfColumnSpace(const std::vector<std::vector<double>>& rows, std::size_t k,
                                     const std::vector<double>& w)
{
    const std::size_t n = rows.size();
    std::vector<std::vector<double>> basis;
    for (int c = 0; c < 4; ++c) {
        std::vector<double> v(n);
        for (std::size_t i = 0; i < n; ++i) v[i] = std::sqrt(w[i]) * rows[i][static_cast<std::size_t>(c)];
        for (const auto& b : basis) {
            double dot = 0.0;
            for (std::size_t i = 0; i < n; ++i) dot += b[i] * v[i];
            for (std::size_t i = 0; i < n; ++i) v[i] -= dot * b[i];
        }
        double norm = 0.0;
        for (double x : v) norm += x * x;
        for (double& x : v) x /= std::sqrt(norm);
        basis.push_back(v);
    }
    std::vector<double> e(n, 0.0);
    e[k] = 1.0;
    for (const auto& b : basis) {
        const double dot = b[k];
        for (std::size_t i = 0; i < n; ++i) e[i] -= dot * b[i];
    }
    for (std::size_t i = 0; i < n; ++i) e[i] /= std::sqrt(w[i]);
    return e;
}

// Such errors with their largest entry at k and a mean square of
// meanSquare over n - 4; k is returned (n when no observation qualifies).
std::size_t Blunder(const std::vector<std::vector<double>>& rows, const std::vector<double>& w, double meanSquare,
                    std::vector<double>& errors)
{
    for (std::size_t k = 0; k < rows.size(); ++k) {
        errors = OutOfColumnSpace(rows, k, w);
        const auto largest =
            std::max_element(errors.begin(), errors.end(), [](double x, double y) { return std::fabs(x) < std::fabs(y); });
        if (static_cast<std::size_t>(largest - errors.begin()) != k) continue;
        double norm = 0.0;
        for (double x : errors) norm += x * x;
        const double scale = std::sqrt(meanSquare * static_cast<double>(rows.size() - 4) / norm);
        for (double& x : errors) x *= scale;
        return k;
    }
    return rows.size();
}

struct SatSpec {
    int sat;
    double azimuth, elevation;
};

// A still reference file on a station and a moving file about 2 km away,
// single frequency, epochs 1 s apart.  Observations are exact unless a
// test adds errors.
struct Rig {
    AuxDataServer services;
    StationTable stations;
    NetworkEquations network;
    SessionStage stage;
    std::vector<int32_t> keyTable = std::vector<int32_t>(session::kKeyTableSize, -1);
    std::vector<SatSpec> sats = {{2, 10.0, 75.0},  {5, 80.0, 40.0},   {9, 150.0, 55.0}, {13, 210.0, 35.0},
                                 {17, 275.0, 50.0}, {22, 330.0, 30.0}, {27, 45.0, 20.0}};
    double frame[9] = {};
    double local[9] = {};

    Rig()
    {
        stage = StageOf(SessionStep::KinematicPass1, stage);
        AddStation(0.0, "AAAA");
        AddStation(3000.0, "BBBB");
        LocalFrameFromEcef(testsupport::kStation, frame, local);
    }
    void AddStation(double east, const char* name)
    {
        PreProcStation station;
        double f[9], l[9];
        LocalFrameFromEcef(testsupport::kStation, f, l);
        for (int i = 0; i < 3; ++i) station.position[i] = testsupport::kStation[i] + east * f[3 * i];
        LocalFrameFromEcef(station.position, station.toEcef, station.toLocal);
        std::strcpy(station.name, name);
        stations.Append(station);
    }
    EquationContext Context() { return EquationContext{network, stations, services, stage, keyTable.data()}; }

    void SatPosition(const SatSpec& spec, double s[3]) const
    {
        const double az = Radians(spec.azimuth), el = Radians(spec.elevation);
        const double enu[3] = {std::sin(az) * std::cos(el), std::cos(az) * std::cos(el), std::sin(el)};
        for (int i = 0; i < 3; ++i)
            s[i] = testsupport::kStation[i] +
                   2.1e7 * (frame[3 * i] * enu[0] + frame[3 * i + 1] * enu[1] + frame[3 * i + 2] * enu[2]);
    }
    // The moving antenna at epoch k: 2 km north, 1.5 m east per epoch.
    void MovingTruth(int k, double r[3]) const
    {
        for (int i = 0; i < 3; ++i)
            r[i] = testsupport::kStation[i] + 2000.0 * frame[3 * i + 1] + 1.5 * k * frame[3 * i];
    }
    const SatSpec* Spec(int sat) const
    {
        for (const auto& s : sats)
            if (s.sat == sat) return &s;
        return nullptr;
    }

    std::unique_ptr<EpochSatObs> Observation(const SatSpec& spec, const double r[3], double clock, double ambiguity) const
    {
        auto obs = std::make_unique<EpochSatObs>();
        obs->satIndex = spec.sat;
        obs->elevation = static_cast<float>(spec.elevation);
        SatPosition(spec, obs->satPosition);
        obs->code = Range(obs->satPosition, r) + clock;
        obs->phase = obs->code + ambiguity;
        return obs;
    }
    void AddHistories(PreProcObservations& store) const
    {
        for (const auto& spec : sats) {
            auto history = std::make_unique<SatelliteHistory>();
            history->satIndex = spec.sat;
            store.sessionHistoryIndex[spec.sat] = static_cast<int32_t>(store.histories.size());
            store.histories.push_back(std::move(history));
        }
    }

    // A still file on station with `epochs` epochs; antenna height h.
    std::unique_ptr<PreProcObservations> Reference(int32_t station, int epochs, double h = 0.0) const
    {
        auto store = std::make_unique<PreProcObservations>();
        store->fileNumber = station;
        const PreProcStation& st = stations[station];
        double antenna[3];
        for (int i = 0; i < 3; ++i) antenna[i] = st.position[i] + h * st.toEcef[3 * i + 2];
        for (int k = 0; k < epochs; ++k) {
            auto epoch = std::make_unique<PreProcEpoch>();
            epoch->time = GpsTime(2100, 1000.0 + k);
            epoch->code = session::kSinglePointSolution;
            epoch->solution[6] = kRefClock;
            for (const auto& spec : sats) epoch->satellites.push_back(Observation(spec, antenna, kRefClock, kRefAmbiguity));
            store->epochs.push_back(std::move(epoch));
        }
        auto segment = std::make_unique<OccupationSegment>();
        segment->type = 0;
        segment->lastEpoch = epochs - 1;
        segment->stationIndex = station;
        segment->verticalAntennaHeight = h;
        store->segments.push_back(std::move(segment));
        AddHistories(*store);
        store->epochCursor = 0;
        return store;
    }

    // The moving file; its stored positions are off the truth by offset (m,
    // east) and its clocks by 5 m.
    std::unique_ptr<PreProcObservations> Moving(int epochs, double offsetEast = 2.0) const
    {
        auto store = std::make_unique<PreProcObservations>();
        store->fileNumber = 5;
        store->movingFile = true;
        for (int k = 0; k < epochs; ++k) {
            double r[3];
            MovingTruth(k, r);
            auto epoch = std::make_unique<PreProcEpoch>();
            epoch->time = GpsTime(2100, 1000.0 + k);
            epoch->code = session::kSinglePointSolution;
            for (int i = 0; i < 3; ++i) epoch->solution[i] = r[i] + offsetEast * frame[3 * i];
            epoch->solution[6] = kMovingClock + 5.0;
            for (const auto& spec : sats) epoch->satellites.push_back(Observation(spec, r, kMovingClock, kMovingAmbiguity));
            store->epochs.push_back(std::move(epoch));
        }
        auto segment = std::make_unique<OccupationSegment>();
        segment->type = 4;
        segment->lastEpoch = epochs - 1;
        store->segments.push_back(std::move(segment));
        AddHistories(*store);
        store->epochCursor = 0;
        return store;
    }

    // The reference's records of epoch k.
    void ReferenceEpoch(PreProcObservations& ref, int k)
    {
        network.firstCount = 0;
        std::fill(keyTable.begin(), keyTable.end(), -1);
        ref.epochCursor = k;
        EquationContext context = Context();
        ref.AddReferenceEpoch(ref.fileNumber, context);
    }
    void MovingEpoch(PreProcObservations& ref, PreProcObservations& moving, int k)
    {
        ReferenceEpoch(ref, k);
        moving.epochCursor = k;
        EquationContext context = Context();
        moving.AddMovingEpoch(ref.fileNumber, context);
    }
    // Rows of the moving epoch k's equations at its true position.
    std::vector<std::vector<double>> Rows(int k) const
    {
        double r[3];
        MovingTruth(k, r);
        std::vector<std::vector<double>> rows;
        for (const auto& spec : sats) {
            double s[3];
            SatPosition(spec, s);
            rows.push_back(Row(s, r));
        }
        return rows;
    }
};

double DistanceToTruth(const Rig& rig, const PreProcObservations& moving, int k)
{
    double r[3];
    rig.MovingTruth(k, r);
    const double* p = moving.epochs[static_cast<std::size_t>(k)]->solution;
    return std::hypot(p[0] - r[0], p[1] - r[1], p[2] - r[2]);
}

PhaseArcList& ListOf(PreProcObservations& store, int sat)
{
    return store.histories[static_cast<std::size_t>(store.sessionHistoryIndex[sat])]->arcs[0];
}

// With observation `left` out, the epoch's clock and position fit the
// others' errors: clock - trueClock + e_i . (position - truth) = error_i.
// With all kept (left = n) the errors stay residuals: the fit is the truth.
void ExpectFitsExceptOne(const Rig& rig, const PreProcObservations& moving, int k, double trueClock,
                         const std::vector<double>& errors, std::size_t left)
{
    const auto rows = rig.Rows(k);
    double r[3];
    rig.MovingTruth(k, r);
    const double* p = moving.epochs[static_cast<std::size_t>(k)]->solution;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (i == left) continue;
        double model = p[6] - trueClock;
        for (int j = 0; j < 3; ++j) model += rows[i][static_cast<std::size_t>(j) + 1] * (p[j] - r[j]);
        EXPECT_NEAR(model, left < rows.size() ? errors[i] : 0.0, 1e-4) << i;
    }
}

// ---- reference epochs ----

TEST(KinematicEquations, ReferenceEpochWritesEachKeyOnceFirstStillFileOwnsIt)
{
    Rig rig;
    auto a = rig.Reference(0, 2, 1.2);
    auto b = rig.Reference(1, 2);
    // Only b sees satellite 30; a's phases carry a receiver clock jump of 1 ms.
    rig.sats.push_back({30, 120.0, 65.0});
    b->epochs[1]->satellites.push_back(rig.Observation(rig.sats.back(), rig.stations[1].position, kRefClock, kRefAmbiguity));
    for (auto& obs : a->epochs[1]->satellites) obs->phase += kMs;

    rig.ReferenceEpoch(*a, 1);
    EquationContext context = rig.Context();
    b->epochCursor = 1;
    b->AddReferenceEpoch(b->fileNumber, context);

    ASSERT_EQ(rig.network.firstCount, 2 * 7 + 2);
    const PreProcStation& st = rig.stations[0];
    double antenna[3];
    for (int i = 0; i < 3; ++i) antenna[i] = st.position[i] + 1.2 * st.toEcef[3 * i + 2];
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(a->epochs[1]->solution[i], antenna[i], 1e-9);
    EXPECT_EQ(a->epochs[1]->code, session::kSessionSolution);
    EXPECT_EQ(a->solver.nUnknowns, 1);
    for (const auto& spec : rig.sats) {
        const FirstObservation* code = rig.network.FindFirst(rig.keyTable.data(), session::CodeKey(spec.sat, 0));
        const FirstObservation* phase = rig.network.FindFirst(rig.keyTable.data(), session::PhaseKey(spec.sat, 0));
        ASSERT_TRUE(code && phase) << spec.sat;
        const int32_t owner = spec.sat == 30 ? 1 : 0;
        EXPECT_EQ(code->file, owner);
        EXPECT_EQ(phase->file, owner);
        // Records are residuals against the antenna and carry no partials.
        EXPECT_NEAR(code->residual, 0.0, 1e-6);
        EXPECT_NEAR(phase->residual, kRefAmbiguity, 1e-6);
        EXPECT_EQ(code->partials[0], 0.0);
        EXPECT_EQ(phase->partials[2], 0.0);
    }
    // The first phase moved the millisecond into the adjustment, which the
    // later phases then lose before their residuals are formed.
    EXPECT_NEAR(a->millisecondAdjustment, kMs, 1e-6);
    for (std::size_t i = 0; i < 7; ++i) {
        double s[3];
        rig.SatPosition(rig.sats[i], s);
        EXPECT_NEAR(a->epochs[1]->satellites[i]->phase, Range(s, antenna) + kRefClock + kRefAmbiguity, 1e-6);
    }
    EXPECT_EQ(b->millisecondAdjustment, 0.0);
}

TEST(KinematicEquations, ReferenceEpochOutsideAStationedStillSegmentWritesNothing)
{
    Rig rig;
    auto a = rig.Reference(0, 2);
    a->segments[0]->type = 4;
    rig.ReferenceEpoch(*a, 0);
    EXPECT_EQ(rig.network.firstCount, 0);
    a->segments[0]->type = 0;
    a->segments[0]->stationIndex = -2;
    rig.ReferenceEpoch(*a, 0);
    EXPECT_EQ(rig.network.firstCount, 0);
}

// ---- the moving epoch's position ----

TEST(KinematicEquations, CodePositionNeedsFiveSatellites)
{
    for (int count : {4, 5}) {
        Rig rig;
        rig.sats.resize(static_cast<std::size_t>(count));
        auto ref = rig.Reference(0, 1);
        auto moving = rig.Moving(1);
        rig.MovingEpoch(*ref, *moving, 0);
        if (count == 4) {
            EXPECT_NEAR(DistanceToTruth(rig, *moving, 0), 2.0, 1e-9);
            EXPECT_EQ(moving->epochs[0]->solution[6], kMovingClock + 5.0);
        } else {
            EXPECT_LT(DistanceToTruth(rig, *moving, 0), 1e-4);
            // The clock of the moving receiver relative to the reference's.
            EXPECT_NEAR(moving->epochs[0]->solution[6], kMovingClock, 1e-4);
        }
        EXPECT_EQ(moving->epochs[0]->code, session::kSessionSolution);
    }
}

// Code errors that the least squares leave whole as residuals, with a mean
// square of 401 m^2 or 399 m^2 over the six satellites' two degrees of
// freedom; all of the error sits on one satellite, so once that one is out
// the rest fit exactly.
TEST(KinematicEquations, CodeMeanSquareLimitDropsTheWorstSatellite)
{
    for (double meanSquare : {401.0, 399.0}) {
        Rig rig;
        rig.sats.resize(6);
        auto ref = rig.Reference(0, 1);
        auto moving = rig.Moving(1, 0.0);
        const auto rows = rig.Rows(0);
        std::vector<double> errors;
        const std::size_t k = Blunder(rows, std::vector<double>(rows.size(), 1.0), meanSquare, errors);
        ASSERT_LT(k, rows.size());
        for (std::size_t i = 0; i < rows.size(); ++i) moving->epochs[0]->satellites[i]->code += errors[i];

        rig.MovingEpoch(*ref, *moving, 0);
        const bool drop = meanSquare > 400.0;
        for (std::size_t i = 0; i < rows.size(); ++i)
            EXPECT_EQ(moving->epochs[0]->satellites[i]->code == 0.0, drop && i == k) << meanSquare << " " << i;
        ExpectFitsExceptOne(rig, *moving, 0, kMovingClock, errors, drop ? k : rows.size());
    }
}

TEST(KinematicEquations, CodeMoveOf300MetresIsNotApplied)
{
    for (double offset : {280.0, 320.0}) {
        Rig rig;
        auto ref = rig.Reference(0, 1);
        auto moving = rig.Moving(1, offset);
        rig.MovingEpoch(*ref, *moving, 0);
        if (offset < 300.0) EXPECT_LT(DistanceToTruth(rig, *moving, 0), 0.05) << offset;
        else EXPECT_NEAR(DistanceToTruth(rig, *moving, 0), offset, 1e-9) << offset;
    }
}

TEST(KinematicEquations, OnlyTheFirstPassMovesPositions)
{
    Rig rig;
    rig.stage = StageOf(SessionStep::KinematicPass2, rig.stage);
    auto ref = rig.Reference(0, 1);
    auto moving = rig.Moving(1);
    rig.MovingEpoch(*ref, *moving, 0);
    EXPECT_NEAR(DistanceToTruth(rig, *moving, 0), 2.0, 1e-9);
}

// The second epoch's phase errors, left whole as residuals, have a mean
// square m over two degrees of freedom, all of it from one satellite; its
// code puts the position 0.7 m off, which the phase step takes back.
TEST(KinematicEquations, PhaseMeanSquareLimitsBreakTheWorstReference)
{
    const struct {
        double meanSquare;
        bool broken, cleared;
    } cases[] = {{0.008, false, false}, {0.012, true, false}, {12.0, true, true}};
    for (const auto& c : cases) {
        Rig rig;
        rig.sats.resize(6);
        auto ref = rig.Reference(0, 2);
        auto moving = rig.Moving(2);
        const auto rows = rig.Rows(1);
        std::vector<double> w;
        for (const auto& spec : rig.sats) w.push_back(std::max(spec.elevation / 90.0, 0.3));
        std::vector<double> errors;
        const std::size_t k = Blunder(rows, w, c.meanSquare, errors);
        ASSERT_LT(k, rows.size());
        for (std::size_t i = 0; i < rows.size(); ++i) {
            EpochSatObs& obs = *moving->epochs[1]->satellites[i];
            obs.phase += errors[i];
            obs.code += 0.7 * rows[i][1];
        }

        rig.MovingEpoch(*ref, *moving, 0);
        for (const auto& spec : rig.sats) ASSERT_TRUE(ListOf(*moving, spec.sat).HasReference());
        rig.ReferenceEpoch(*ref, 1);
        moving->epochCursor = 1;
        EquationContext context = rig.Context();
        moving->MovingEpochPosition(ref->fileNumber, context);

        for (std::size_t i = 0; i < rows.size(); ++i) {
            const bool worst = i == k;
            EXPECT_EQ(!ListOf(*moving, rig.sats[i].sat).HasReference(), c.broken && worst) << c.meanSquare << " " << i;
            EXPECT_EQ(moving->epochs[1]->satellites[i]->phase == 0.0, c.cleared && worst) << c.meanSquare << " " << i;
        }
        ExpectFitsExceptOne(rig, *moving, 1, kMovingClock, errors, c.broken ? k : rows.size());
    }
}

// ---- moving arcs ----

TEST(KinematicEquations, MovingArcExtendsOrStarts)
{
    PreProcObservations store;
    PhaseArcList list;
    // No current arc: the new arc starts one epoch back and becomes current.
    list.lastDifferenceEpoch = 6;
    store.AddMovingArcEpoch(list, 7, 6, 12.5);
    ASSERT_EQ(list.arcs.size(), 1u);
    EXPECT_EQ(list.current, 0);
    EXPECT_EQ(list.arcs[0].firstEpoch, 6);
    EXPECT_EQ(list.arcs[0].lastEpoch, 7);
    EXPECT_EQ(list.arcs[0].meanOffset, 12.5);
    EXPECT_EQ(list.arcs[0].localParameter, -1);
    // Its last single difference is the file's: the arc grows.
    list.lastDifferenceEpoch = 7;
    store.AddMovingArcEpoch(list, 8, 7, 99.0);
    ASSERT_EQ(list.arcs.size(), 1u);
    EXPECT_EQ(list.arcs[0].lastEpoch, 8);
    EXPECT_EQ(list.arcs[0].meanOffset, 12.5);
    // It missed the file's last one: a new arc, the current one stays.
    store.AddMovingArcEpoch(list, 10, 9, 13.0);
    ASSERT_EQ(list.arcs.size(), 2u);
    EXPECT_EQ(list.current, 0);
    EXPECT_EQ(list.arcs[1].firstEpoch, 9);
    EXPECT_EQ(list.arcs[1].lastEpoch, 10);
    EXPECT_EQ(list.arcs[1].meanOffset, 13.0);
}

TEST(KinematicEquations, SatelliteLostForOneEpochStartsANewArcInTheFirstPass)
{
    Rig rig;
    auto ref = rig.Reference(0, 4);
    auto moving = rig.Moving(4);
    const int lost = rig.sats[3].sat;
    auto& sats = moving->epochs[2]->satellites;
    sats.erase(std::remove_if(sats.begin(), sats.end(), [&](const auto& o) { return o->satIndex == lost; }), sats.end());
    for (int k = 0; k < 4; ++k) rig.MovingEpoch(*ref, *moving, k);

    for (const auto& spec : rig.sats) {
        const PhaseArcList& list = ListOf(*moving, spec.sat);
        const std::size_t expected = spec.sat == lost ? 2 : 1;
        ASSERT_EQ(list.arcs.size(), expected) << spec.sat;
        EXPECT_EQ(list.arcs[0].firstEpoch, 0);
        EXPECT_EQ(list.arcs[0].lastEpoch, spec.sat == lost ? 1 : 3);
        // phase - range - clock at the true position and clock.
        EXPECT_NEAR(list.arcs[0].meanOffset, kMovingAmbiguity, 1e-4);
        if (spec.sat == lost) {
            EXPECT_EQ(list.arcs[1].firstEpoch, 2);
            EXPECT_EQ(list.arcs[1].lastEpoch, 3);
            EXPECT_NEAR(list.arcs[1].meanOffset, kMovingAmbiguity, 1e-4);
        }
    }
    for (int k = 0; k < 4; ++k) EXPECT_LT(DistanceToTruth(rig, *moving, k), 1e-4) << k;
    EXPECT_EQ(moving->lastDifferenceEpoch, 3);
    // Seven arcs, then the new one; the lost satellite's first arc left the
    // normals when it ended.
    EXPECT_EQ(moving->localRegistry.total, 8);
    EXPECT_EQ(moving->localRegistry.activeDimension, 7);
    ASSERT_EQ(moving->localRegistry.eliminated.size(), 1u);
    const PhaseArc& closed = ListOf(*moving, lost).arcs[0];
    EXPECT_EQ(closed.eliminatedSlot, 0);
    EXPECT_EQ(moving->localRegistry.eliminated[0]->parameter, closed.localParameter);
}

// Arcs that got no parameter in the first pass get none later: the normal
// matrix is the first pass's, so a new parameter would have no normals.
TEST(KinematicEquations, LaterPassesRegisterNoNewArcParameter)
{
    Rig rig;
    rig.stage = StageOf(SessionStep::KinematicPass2, rig.stage);
    auto ref = rig.Reference(0, 2);
    auto moving = rig.Moving(2);
    for (const auto& spec : rig.sats) {
        PhaseArcList& list = ListOf(*moving, spec.sat);
        PhaseArc arc;
        arc.lastEpoch = 1;
        arc.meanOffset = kMovingAmbiguity;
        list.arcs.push_back(arc);
    }
    rig.MovingEpoch(*ref, *moving, 1);
    EXPECT_EQ(moving->localRegistry.total, 0);
    for (const auto& spec : rig.sats) EXPECT_EQ(ListOf(*moving, spec.sat).arcs[0].localParameter, -1);
}

// ---- the file's own normals ----

TEST(KinematicEquations, LocalRegistryGrowsByKey)
{
    PreProcObservations store;
    EXPECT_EQ(store.RegisterLocalParameter(session::kCoordinateKey), 0);
    EXPECT_EQ(store.RegisterLocalParameter(session::PhaseKey(4, 0)), 3);
    EXPECT_EQ(store.RegisterLocalParameter(session::PhaseKey(4, 1)), 4);
    const LocalParameterRegistry& r = store.localRegistry;
    EXPECT_EQ(r.total, 5);
    EXPECT_EQ(r.activeDimension, 5);
    EXPECT_EQ(store.registeredParameters, 2);
    for (int32_t i = 0; i < 5; ++i) {
        EXPECT_EQ(r.localOfActiveRow[static_cast<std::size_t>(i)], i);
        EXPECT_EQ(r.activeRowOfLocal[static_cast<std::size_t>(i)], i);
        ASSERT_EQ(r.normalRows[static_cast<std::size_t>(i)].size(), static_cast<std::size_t>(i) + 1);
        for (double x : r.normalRows[static_cast<std::size_t>(i)]) EXPECT_EQ(x, 0.0);
        EXPECT_EQ(r.rightHandSide[static_cast<std::size_t>(i)], 0.0);
    }
}

// An ended arc leaves the local normals: N_ij - N_ik N_jk / N_kk and
// b_i - N_ik b_k / N_kk; later passes carry the stored reduction to a new
// right-hand side only.
TEST(KinematicEquations, EndedArcIsEliminatedFromTheLocalNormals)
{
    PreProcObservations store;
    auto history = std::make_unique<SatelliteHistory>();
    history->satIndex = 3;
    store.histories.push_back(std::move(history));
    for (int k = 0; k < 3; ++k) store.RegisterLocalParameter(session::PhaseKey(k, 0));
    const double n[3][3] = {{4.0, 1.0, 2.0}, {1.0, 5.0, -1.0}, {2.0, -1.0, 8.0}};
    const double b[3] = {1.0, -2.0, 3.0};
    LocalParameterRegistry& r = store.localRegistry;
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j <= i; ++j) r.normalRows[static_cast<std::size_t>(i)][static_cast<std::size_t>(j)] = n[i][j];
        r.rightHandSide[static_cast<std::size_t>(i)] = b[i];
    }
    PhaseArcList& list = store.histories[0]->arcs[0];
    PhaseArc arc;
    arc.lastEpoch = 4;
    arc.localParameter = 1;
    list.arcs.push_back(arc);
    list.current = 0;
    list.active = true;
    store.epochCursor = 5;

    AuxDataServer services;
    StationTable stations;
    NetworkEquations network;
    SessionStage stage = StageOf(SessionStep::KinematicPass2, SessionStage{});
    stage.networkStage = true;   // first-pass flags off: only the closing runs
    EquationContext context{network, stations, services, stage, nullptr};
    store.MovingEpochPosition(0, context);

    EXPECT_FALSE(list.active);
    ASSERT_EQ(r.eliminated.size(), 1u);
    EXPECT_EQ(list.arcs[0].eliminatedSlot, 0);
    EXPECT_EQ(r.activeDimension, 2);
    EXPECT_EQ(r.activeRowOfLocal[1], -1);
    const auto element = [&](int32_t p, int32_t q) {
        const int32_t i = r.activeRowOfLocal[static_cast<std::size_t>(p)];
        const int32_t j = r.activeRowOfLocal[static_cast<std::size_t>(q)];
        return i >= j ? r.normalRows[static_cast<std::size_t>(i)][static_cast<std::size_t>(j)]
                      : r.normalRows[static_cast<std::size_t>(j)][static_cast<std::size_t>(i)];
    };
    for (int p : {0, 2}) {
        for (int q : {0, 2}) EXPECT_NEAR(element(p, q), n[p][q] - n[p][1] * n[q][1] / n[1][1], 1e-12) << p << q;
        EXPECT_NEAR(r.rightHandSide[static_cast<std::size_t>(p)], b[p] - n[p][1] * b[1] / n[1][1], 1e-12);
    }

    // A later pass: a new right-hand side, the matrix stays.
    stage.networkStage = false;
    const double b2[3] = {0.5, 4.0, -1.5};
    for (int i = 0; i < 3; ++i) r.rightHandSide[static_cast<std::size_t>(i)] = b2[i];
    list.active = true;
    const double kept = element(0, 2);
    store.MovingEpochPosition(0, context);
    EXPECT_EQ(r.eliminated.size(), 1u);
    EXPECT_EQ(element(0, 2), kept);
    for (int p : {0, 2}) EXPECT_NEAR(r.rightHandSide[static_cast<std::size_t>(p)], b2[p] - n[p][1] * b2[1] / n[1][1], 1e-12);
}

// One moving epoch with every arc new: the local normals are the phase
// weights less what the epoch's clock and position take, W - W A (A'WA)^-1
// A'W over the arcs, with the code in A'WA too.
TEST(KinematicEquations, MovingEpochReducesItsClockAndPositionOutOfTheArcs)
{
    Rig rig;
    auto ref = rig.Reference(0, 3);
    auto moving = rig.Moving(3);
    for (int k = 0; k < 3; ++k) rig.MovingEpoch(*ref, *moving, k);
    // Epoch 2 alone, in a fresh registry with the arcs' parameters kept.
    LocalParameterRegistry& r = moving->localRegistry;
    const int32_t n = r.activeDimension;
    ASSERT_EQ(n, 7);
    for (auto& row : r.normalRows) std::fill(row.begin(), row.end(), 0.0);
    rig.MovingEpoch(*ref, *moving, 2);

    const auto rows = rig.Rows(2);
    const double wc = 1.0 / 36.0, wp = 33.333333333333336 * 33.333333333333336;
    double m[4][4] = {};
    for (const auto& a : rows)
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 4; ++j) m[i][j] += (wc + wp) * a[static_cast<std::size_t>(i)] * a[static_cast<std::size_t>(j)];
    // Inverse by Gauss-Jordan.
    double inv[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
    for (int c = 0; c < 4; ++c) {
        const double p = m[c][c];
        for (int j = 0; j < 4; ++j) m[c][j] /= p, inv[c][j] /= p;
        for (int i = 0; i < 4; ++i) {
            if (i == c) continue;
            const double f = m[i][c];
            for (int j = 0; j < 4; ++j) m[i][j] -= f * m[c][j], inv[i][j] -= f * inv[c][j];
        }
    }
    for (std::size_t s = 0; s < rows.size(); ++s)
        for (std::size_t t = 0; t <= s; ++t) {
            double product = 0.0;
            for (int i = 0; i < 4; ++i)
                for (int j = 0; j < 4; ++j) product += rows[s][static_cast<std::size_t>(i)] * inv[i][j] * rows[t][static_cast<std::size_t>(j)];
            const double expected = (s == t ? wp : 0.0) - wp * wp * product;
            const PhaseArc& as = ListOf(*moving, rig.sats[s].sat).arcs[0];
            const PhaseArc& at = ListOf(*moving, rig.sats[t].sat).arcs[0];
            int32_t i = r.activeRowOfLocal[static_cast<std::size_t>(as.localParameter)];
            int32_t j = r.activeRowOfLocal[static_cast<std::size_t>(at.localParameter)];
            if (i < j) std::swap(i, j);
            EXPECT_NEAR(r.normalRows[static_cast<std::size_t>(i)][static_cast<std::size_t>(j)], expected, 1e-6 * wp) << s << t;
        }
}

} // namespace

}  // namespace session_kinematic_equations_tests
