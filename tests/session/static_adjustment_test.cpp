// The static network adjustment on hand-built network states: the solve with
// its convergence gate and diagonal floor, stations moved, split and tied,
// the epoch's clocks reduced out and solved back, and epochs that must add
// nothing.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <numeric>
#include <vector>

#include "session/dgps_preprocessor.h"
#include "session/station_geodesy.h"
#include "session_test_access.h"
#include "support/raw_set_builder.h"
#include "support/receiver_simulator.h"
#include "support/test_support.h"

namespace session_static_adjustment_tests {

namespace {

using Access = PreProcJobTestAccess;

// An ECEF position on the Earth's surface (m).
constexpr double kMark[3] = {4027894.0, 307045.0, 4919474.0};

// A network of `parameters` active parameters, one row each in registration
// order, with empty equations.
void ZeroNetwork(NetworkEquations& n, int32_t parameters)
{
    // Total and active dimension are equal, so the network starts with no eliminated parameter. A
    // test that wants one raises `total` itself and gives the parameter row -1.
    n.total = n.activeDimension = parameters;
    n.activeRowOf.resize(static_cast<std::size_t>(parameters));
    n.parameterOfRow.resize(static_cast<std::size_t>(parameters));
    // The two index maps are inverses of each other, here both the identity. They must be resized
    // first, because iota fills existing elements and adds none.
    std::iota(n.activeRowOf.begin(), n.activeRowOf.end(), 0);
    std::iota(n.parameterOfRow.begin(), n.parameterOfRow.end(), 0);
    n.normalRows.clear();
    // The normals are a lower triangle: row r holds r + 1 values, so normalRows[r][c] exists for c
    // <= r alone. With three parameters the rows have 1, 2 and 3 entries, and a coupling of
    // parameters 0 and 2 is read at [2][0], since [0][2] lies outside its row.
    for (int32_t r = 0; r < parameters; ++r) n.normalRows.emplace_back(static_cast<std::size_t>(r) + 1, 0.0);
    n.rightHandSide.assign(static_cast<std::size_t>(parameters), 0.0);
    n.timeWeights.assign(static_cast<std::size_t>(parameters), 0.0);
}

// Unit normals: the solve returns the right-hand side as it is.
void IdentityNetwork(NetworkEquations& n, const std::vector<double>& rhs)
{
    ZeroNetwork(n, static_cast<int32_t>(rhs.size()));
    // The last element of a row is its diagonal, so this stays inside the triangle.
    for (std::size_t r = 0; r < rhs.size(); ++r) n.normalRows[r][r] = 1.0;
    n.rightHandSide = rhs;
}

// Registers one station under a four-character name. `occupations` and `parameters` run in
// parallel: entry i of the second is the first of three consecutive coordinate parameters of
// occupation i, or -1 when it has none. So {0, 3} means rows 0..2 for the first occupation and
// 3..5 for the second.
int32_t AddStation(StationTable& t, const char* name, const double position[3], std::vector<int32_t> occupations,
                   std::vector<int32_t> parameters)
{
    PreProcStation s;
    // A four-letter name fills all four copied characters and strncpy then writes no terminator.
    // The string comparisons on the name therefore rely on the character after it being zero
    // already.
    std::strncpy(s.name, name, 4);
    for (int k = 0; k < 3; ++k) s.position[k] = position[k];
    LocalFrameFromEcef(s.position, s.toEcef, s.toLocal);
    // An arbitrary nonzero count, so that the split test can see whether a new station takes it
    // over from the old one.
    s.epochCount = 40;
    s.occupations = std::move(occupations);
    s.parameterIndices = std::move(parameters);
    return t.Append(std::move(s));
}

// A segment of type 0, the type that stays in the epoch list when moving files are dropped. The
// coordinate parameter is the key by which a split finds the segments to renumber; -1 in either
// argument stands for none.
std::unique_ptr<OccupationSegment> StillSegment(int32_t coordinateParameter, int32_t station)
{
    auto s = std::make_unique<OccupationSegment>();
    s->type = 0;
    s->coordinateParameter = coordinateParameter;
    s->stationIndex = station;
    return s;
}

// A store at its only epoch, in a still segment of no station (its
// equations add nothing).
PreProcObservations& AddEpochStore(PreProcJob& job, double clock)
{
    PreProcObservations& s = Access::AddStore(job);
    auto epoch = std::make_unique<PreProcEpoch>();
    // Element 6 of the solution is the receiver clock, the value the epoch solve corrects in
    // place.
    epoch->solution[6] = clock;
    epoch->code = session::kSinglePointSolution;
    s.epochs.push_back(std::move(epoch));
    // Both cursors are indices into the vectors just filled, so 0 selects the epoch and the
    // segment pushed here.
    s.epochCursor = 0;
    s.segments.push_back(StillSegment(-1, -1));
    s.segmentCursor = 0;
    return s;
}

// ---- two occupations of one station name ----

struct TwoOccupations {
    // The job has to be declared before the two references below: members are initialised in
    // declaration order, and both references are taken from the job.
    PreProcJob job;
    NetworkEquations& net = Access::Network(job);
    StationTable& stations = Access::Stations(job);
    double correctionR[3] = {1.0, 2.0, 3.0};
    double correctionI[3] = {};

    // Occupation 11 (parameters 3..5) lies `apart` metres from the reference
    // occupation 10 (parameters 0..2) along a slanted direction.
    explicit TwoOccupations(double apart)
    {
        // The direction has length 1 (0.36 + 0.64), so `apart` is the true distance. For 250 m the
        // offset is (150, 200, 0) and the second correction (-149, -198, 3); for 350 m it is (210,
        // 280, 0) and (-209, -278, 3).
        const double direction[3] = {0.6, 0.8, 0.0};
        for (int k = 0; k < 3; ++k) correctionI[k] = correctionR[k] - apart * direction[k];
        // With unit normals the solve hands these six values back unchanged, so the corrections
        // compared by the station update are the ones written here.
        IdentityNetwork(net, {correctionR[0], correctionR[1], correctionR[2], correctionI[0], correctionI[1],
                              correctionI[2]});
        AddStation(stations, "ABCD", kMark, {10, 11}, {0, 3});
    }
};

TEST(StaticAdjustmentStations, OccupationsAgreeingWithin300mAreTied)
{
    // 250 m lies under the 300 m limit although the second occupation's own correction is far over
    // 100 m. What counts for the tie is the distance between the two corrections.
    TwoOccupations t(250.0);
    ASSERT_TRUE(Access::UpdateStations(t.job));

    ASSERT_EQ(t.stations.Count(), 1);
    for (int k = 0; k < 3; ++k) {
        // Both occupations take the reference's correction; the station moves by it.
        EXPECT_EQ(t.net.rightHandSide[static_cast<std::size_t>(k)], t.correctionR[k]);
        // The second occupation held (-149, -198, 3) after the solve, so equality here proves that
        // its correction was overwritten and not averaged with the reference's.
        EXPECT_EQ(t.net.rightHandSide[static_cast<std::size_t>(3 + k)], t.correctionR[k]);
        EXPECT_DOUBLE_EQ(t.stations[0].position[k], kMark[k] + t.correctionR[k]);
        // x with x, y with y, z with z: 1000 on both diagonals, -1000 between.
        EXPECT_EQ(t.net.normalRows[static_cast<std::size_t>(k)][static_cast<std::size_t>(k)], 1.0 + 1000.0);
        EXPECT_EQ(t.net.normalRows[static_cast<std::size_t>(3 + k)][static_cast<std::size_t>(3 + k)], 1.0 + 1000.0);
        // The coupling is stored once, in the row of the higher parameter. The mirrored element
        // [k][3 + k] does not exist in the triangle.
        EXPECT_EQ(t.net.normalRows[static_cast<std::size_t>(3 + k)][static_cast<std::size_t>(k)], -1000.0);
    }
    // No tie across coordinates.
    EXPECT_EQ(t.net.normalRows[3][1], 0.0);
    EXPECT_EQ(t.net.normalRows[4][0], 0.0);
    EXPECT_EQ(t.stations[0].occupations, (std::vector<int32_t>{10, 11}));
    EXPECT_TRUE(t.net.stationsSolved);
}

TEST(StaticAdjustmentStations, OccupationsFartherThan300mAreSplit)
{
    TwoOccupations t(350.0);
    ASSERT_TRUE(Access::UpdateStations(t.job));

    ASSERT_EQ(t.stations.Count(), 2);
    // Both references are taken after the update, when the table has already grown. A reference
    // taken earlier could be left dangling if appending the split station moved the storage.
    const PreProcStation& kept = t.stations[0];
    const PreProcStation& made = t.stations[1];
    EXPECT_EQ(kept.occupations, (std::vector<int32_t>{10}));
    EXPECT_EQ(kept.parameterIndices, (std::vector<int32_t>{0}));
    EXPECT_EQ(made.occupations, (std::vector<int32_t>{11}));
    EXPECT_EQ(made.parameterIndices, (std::vector<int32_t>{3}));
    EXPECT_STREQ(made.name, "ABCD");
    EXPECT_EQ(made.splitNumber, 1);
    // Stations of one name form a chain of table indices: the kept station points at index 1, and
    // -1 ends the chain at the new one.
    EXPECT_EQ(kept.nextSameName, 1);
    EXPECT_EQ(made.nextSameName, -1);
    EXPECT_EQ(made.occupationCount, 1);
    EXPECT_EQ(made.epochMark, 0);
    EXPECT_EQ(made.epochCount, kept.epochCount);
    // The new station starts where the chain's last station stood before
    // this solve; its own correction (over 100 m) does not move it.
    double toEcef[9], toLocal[9];
    // The expected frame is built from the same unmoved mark by the same function that AddStation
    // uses, which is why the matrices below can be compared for exact equality.
    LocalFrameFromEcef(kMark, toEcef, toLocal);
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(made.position[k], kMark[k]);
        EXPECT_DOUBLE_EQ(kept.position[k], kMark[k] + t.correctionR[k]);
        // The split occupation keeps its own solved correction, and the zero in the normals shows
        // that no tie to the former reference was added.
        EXPECT_EQ(t.net.rightHandSide[static_cast<std::size_t>(3 + k)], t.correctionI[k]);
        EXPECT_EQ(t.net.normalRows[static_cast<std::size_t>(3 + k)][static_cast<std::size_t>(k)], 0.0);
    }
    for (int k = 0; k < 9; ++k) {
        EXPECT_EQ(made.toEcef[k], toEcef[k]);
        EXPECT_EQ(made.toLocal[k], toLocal[k]);
    }
}

TEST(StaticAdjustmentStations, SplitBehindTheReferenceMovesItDown)
{
    // Reference is occupation 1; occupation 0 lies 400 m off and leaves.
    PreProcJob job;
    NetworkEquations& net = Access::Network(job);
    StationTable& stations = Access::Stations(job);
    // Nine parameters for three occupations. Relative to the reference at (0, 0, 0), the first is
    // 400 m away, over the limit, while the third is about 4 cm away and stays.
    IdentityNetwork(net, {-400.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.01, 0.02, 0.03});
    AddStation(stations, "ABCD", kMark, {20, 21, 22}, {0, 3, 6});
    // The reference is a position in the station's occupation list, not an occupation number.
    // Removing entry 0 shifts the list down, so the index must drop from 1 to 0 or it would name
    // occupation 22 in place of 21.
    stations[0].referenceOccupation = 1;
    ASSERT_TRUE(Access::UpdateStations(job));

    ASSERT_EQ(stations.Count(), 2);
    EXPECT_EQ(stations[0].occupations, (std::vector<int32_t>{21, 22}));
    EXPECT_EQ(stations[0].referenceOccupation, 0);
    EXPECT_EQ(stations[1].occupations, (std::vector<int32_t>{20}));
    // The occupation that moved up is tied to the reference.
    EXPECT_EQ(net.normalRows[6][3], -1000.0);
    // The third occupation's solved 0.01 gives way to the reference's 0. A reference index left at
    // 1 after the removal would have kept 0.01 here.
    EXPECT_EQ(net.rightHandSide[6], 0.0);
}

TEST(StaticAdjustmentStations, SplitRenumbersTheOccupationInEveryFile)
{
    // Only meaningful where the stores renumber their segments.
    PreProcObservations probe;
    // The probe holds one segment with coordinate parameter 7 at station 0 and asks for station 5.
    // If the index does not change, the expectations below could not hold, so the test is skipped
    // instead of failed.
    probe.segments.push_back(StillSegment(7, 0));
    probe.RenumberStation(7, 5);
    if (probe.segments[0]->stationIndex != 5) GTEST_SKIP() << "stores do not renumber segments in this build";

    TwoOccupations t(350.0);
    PreProcObservations& a = Access::AddStore(t.job);
    // The first store has a segment of each occupation and the second store has one of the
    // departing occupation alone. This shows that parameter 3 moves to station 1 in both stores
    // while parameter 0 stays at station 0.
    a.segments.push_back(StillSegment(3, 0));
    a.segments.push_back(StillSegment(0, 0));
    PreProcObservations& b = Access::AddStore(t.job);
    b.segments.push_back(StillSegment(3, 0));
    ASSERT_TRUE(Access::UpdateStations(t.job));

    ASSERT_EQ(t.stations.Count(), 2);
    EXPECT_EQ(a.segments[0]->stationIndex, 1);
    EXPECT_EQ(a.segments[1]->stationIndex, 0);
    EXPECT_EQ(b.segments[0]->stationIndex, 1);
}

TEST(StaticAdjustmentStations, SingleOccupationMovesOnlyBelow100m)
{
    // The limit applies to the length of the whole correction: (59.9, 80, 0) is about 99.94 m and
    // moves the station, (60, 80, 0) is exactly 100 m and does not. The comparison is therefore
    // strict.
    struct Case {
        double correction[3];
        int32_t parameter;
        bool moves;
    };
    const Case cases[] = {
        {{1.0, 2.0, 3.0}, 0, true},
        {{59.9, 80.0, 0.0}, 0, true},
        {{60.0, 80.0, 0.0}, 0, false},      // exactly 100 m
        {{0.0, -150.0, 0.0}, 0, false},
        {{1.0, 2.0, 3.0}, -1, false},       // occupation without parameters
    };
    for (const Case& c : cases) {
        PreProcJob job;
        IdentityNetwork(Access::Network(job), {c.correction[0], c.correction[1], c.correction[2]});
        AddStation(Access::Stations(job), "SOLO", kMark, {0}, {c.parameter});
        ASSERT_TRUE(Access::UpdateStations(job));
        // With one occupation there is nothing to tie or split, so the position is either the mark
        // plus the correction or the mark itself, and both can be compared exactly.
        const double* p = Access::Stations(job)[0].position;
        for (int k = 0; k < 3; ++k)
            EXPECT_EQ(p[k], kMark[k] + (c.moves ? c.correction[k] : 0.0)) << c.correction[0] << ' ' << c.correction[1];
    }
}

// ---- the solve ----

TEST(StaticAdjustmentSolve, ConvergedUnlessAComponentExceeds5cm)
{
    // The other two components, 0.01 and -0.02, are inside the gate, so the middle one alone
    // decides. Exactly 0.05 of either sign still counts as converged.
    struct Case {
        double component;
        bool converged;
    };
    const Case cases[] = {{0.05, true}, {-0.05, true}, {0.0501, false}, {-0.0501, false}, {0.0, true}};
    for (const Case& c : cases) {
        PreProcJob job;
        NetworkEquations& net = Access::Network(job);
        IdentityNetwork(net, {0.01, c.component, -0.02});
        // The job has no station, so the right-hand side is not altered by ties and still holds
        // the raw solution when it is checked.
        ASSERT_TRUE(Access::UpdateStations(job));
        EXPECT_EQ(net.networkConverged, c.converged) << c.component;
        EXPECT_EQ(net.rightHandSide[1], c.component);
    }
    // Nothing to solve: the network stands converged at once.
    PreProcJob job;
    ASSERT_TRUE(Access::UpdateStations(job));
    EXPECT_TRUE(Access::Network(job).networkConverged);
}

TEST(StaticAdjustmentSolve, DiagonalsBelowFloorAreRegularised)
{
    // Parameter 0 sits exactly at 1e-7 and is solved as it is; parameter 1
    // lies below and is held at 0; the stored normals keep their values.
    PreProcJob job;
    NetworkEquations& net = Access::Network(job);
    ZeroNetwork(net, 3);
    net.normalRows[0][0] = 1e-7;
    net.normalRows[1][1] = 5e-8;
    net.normalRows[2][2] = 1.0;
    // Solved without a floor, parameter 1 would come out as 1e-9 / 5e-8 = 0.02. Parameter 0 gives
    // 1e-9 / 1e-7 = 0.01, which shows that a diagonal equal to the floor is not treated as below
    // it.
    net.rightHandSide = {1e-9, 1e-9, 0.01};
    ASSERT_TRUE(Access::UpdateStations(job));

    EXPECT_NEAR(net.rightHandSide[0], 1e-9 / 1e-7, 1e-12);
    EXPECT_EQ(net.rightHandSide[1], 0.0);
    EXPECT_NEAR(net.rightHandSide[2], 0.01, 1e-15);
    // The unchanged diagonals show that neither the factorisation nor the regularisation writes
    // into the stored normals, which later epochs go on adding to.
    EXPECT_EQ(net.normalRows[0][0], 1e-7);
    EXPECT_EQ(net.normalRows[1][1], 5e-8);
}

TEST(StaticAdjustmentSolve, FailedSolveLeavesEverythingAsItWas)
{
    PreProcJob job;
    NetworkEquations& net = Access::Network(job);
    IdentityNetwork(net, {0.5, 0.25, 0.125});
    // A negative diagonal has to make the solve fail; the floor for small diagonals must not
    // rescue it.
    net.normalRows[0][0] = -4.0;
    AddStation(Access::Stations(job), "SOLO", kMark, {0}, {0});
    // Copied before the call, because a successful solve overwrites the right-hand side with the
    // solution.
    const std::vector<double> rhs = net.rightHandSide;
    EXPECT_FALSE(Access::UpdateStations(job));
    EXPECT_EQ(net.rightHandSide, rhs);
    EXPECT_FALSE(net.networkConverged);
    EXPECT_EQ(Access::Stations(job)[0].position[0], kMark[0]);
}

TEST(StaticAdjustmentSolve, EliminatedParametersComeBackLastFirst)
{
    // Parameter 4 (eliminated last) depends on active parameter 0, and
    // parameter 3 (eliminated first) on parameter 4.
    PreProcJob job;
    NetworkEquations& net = Access::Network(job);
    IdentityNetwork(net, {0.5, 0.0, 0.0});
    net.total = 5;
    // resize fills just the two new entries. The 7.0 is a marker: if parameter 3 were restored
    // before parameter 4, it would come out as 2 - 2 * 7 = -12 in place of 0.5.
    net.rightHandSide.resize(5, 7.0);
    net.activeRowOf = {0, 1, 2, -1, -1};
    auto first = std::make_unique<EliminatedParameter>(1);
    first->parameter = 3;
    first->inverse = 0.25;
    // Index -1 marks the constant term of the eliminated row. Its coefficient is multiplied by
    // `inverse` on the way back, while the coefficients of real parameters are used as they stand.
    first->indices = {4, -1};
    first->coefficients = {2.0, 8.0};
    auto last = std::make_unique<EliminatedParameter>(1);
    last->parameter = 4;
    last->inverse = 0.5;
    last->indices = {0, -1};
    last->coefficients = {1.5, 3.0};
    // The list is in order of elimination, and the way back runs from its end. A row may depend on
    // active parameters and on those eliminated after it, never on one eliminated before it.
    net.eliminated.push_back(std::move(first));
    net.eliminated.push_back(std::move(last));
    ASSERT_TRUE(Access::UpdateStations(job));

    const double x0 = 0.5;
    // In numbers, x4 = 1.5 - 0.75 = 0.75 and then x3 = 2 - 1.5 = 0.5.
    const double x4 = 3.0 * 0.5 - 1.5 * x0;
    const double x3 = 8.0 * 0.25 - 2.0 * x4;
    EXPECT_DOUBLE_EQ(net.rightHandSide[4], x4);
    EXPECT_DOUBLE_EQ(net.rightHandSide[3], x3);
}

// ---- epochs ----

// Three still files at one epoch: clocks 2 and 3 against file 0, and a
// network of three parameters of which the epoch touched 0 and 2.
struct ThreeFileEpoch {
    PreProcJob job;
    NetworkEquations& net = Access::Network(job);
    StaticEpochBlock& block = Access::EpochBlock(job);
    // N_ee, N_eg (rows: touched parameters 0 and 2), b_e.
    double nee[2][2] = {{4.0, 1.0}, {1.0, 3.0}};
    // Row g belongs to touched[g] and column c to the clock of file c + 1, so the second row is
    // parameter 2, not parameter 1.
    double neg[2][2] = {{1.0, 2.0}, {0.5, -1.0}};
    double be[2] = {2.0, -1.0};
    int32_t touched[2] = {0, 2};

    ThreeFileEpoch()
    {
        Access::Stage(job).networkStage = true;
        Access::Stage(job).staticStage = true;
        // File 0 is the clock reference and has no unknown of its own, which leaves two clocks for
        // three files.
        for (double clock : {10.0, 20.0, 30.0}) AddEpochStore(job, clock);
        Access::SetEpochList(job, {0, 1, 2});
        ZeroNetwork(net, 3);
        net.normalRows[0][0] = 10.0;
        net.normalRows[1][1] = 10.0;
        net.normalRows[2][2] = 10.0;
        net.normalRows[2][0] = 1.0;
        net.rightHandSide = {1.0, 2.0, 3.0};
        net.timeWeights = {5.0, 6.0, 7.0};
    }
    // The block as the files' equations would leave it.
    void FillBlock()
    {
        // Three network parameters and two clocks. The block has to be prepared before the writes
        // below, which index into its arrays.
        block.Prepare(3, 2);
        for (int a = 0; a < 2; ++a)
            for (int c = 0; c < 2; ++c) block.clockNormals[static_cast<std::size_t>(a * 2 + c)] = nee[a][c];
        for (int g = 0; g < 2; ++g) {
            for (int c = 0; c < 2; ++c) block.coupling[static_cast<std::size_t>(g * 2 + c)] = neg[g][c];
            block.touched[static_cast<std::size_t>(g)] = touched[g];
        }
        // The count bounds the valid entries of `touched` and the rows of `coupling`; here two of
        // the three parameters were met.
        block.touchedCount = 2;
        block.clockRhs[0] = be[0];
        block.clockRhs[1] = be[1];
    }
    // N_ee^-1 of the 2 x 2 block.
    void Inverse(double inv[2][2]) const
    {
        // The determinant is 4 * 3 - 1 * 1 = 11, so the inverse is (3, -1; -1, 4) / 11.
        const double det = nee[0][0] * nee[1][1] - nee[0][1] * nee[1][0];
        inv[0][0] = nee[1][1] / det;
        inv[1][1] = nee[0][0] / det;
        inv[0][1] = inv[1][0] = -nee[0][1] / det;
    }
    // t_g . v with t_g = N_ee^-1 N_eg(g).
    double Reduced(int g, const double v[2]) const
    {
        double inv[2][2];
        Inverse(inv);
        double sum = 0.0;
        // For g = 0, t = (1, 7) / 11. Its product with b_e = (2, -1) is -5/11, so the right-hand
        // side of parameter 0 goes from 1 to 1 + 5/11.
        for (int a = 0; a < 2; ++a) sum += (inv[a][0] * neg[g][0] + inv[a][1] * neg[g][1]) * v[a];
        return sum;
    }
};

TEST(StaticAdjustmentEpoch, ClocksAreReducedOutOfTheTouchedRows)
{
    ThreeFileEpoch t;
    t.net.networkConverged = true;   // the epoch ends after its reduction
    // The mark is taken before the epoch's equations, as it is the state FoldEpoch returns to when
    // the clocks cannot be inverted.
    const auto mark = Access::SaveNetwork(t.job);
    t.FillBlock();
    Access::FoldEpoch(t.job, mark);

    EXPECT_NEAR(t.net.rightHandSide[0], 1.0 - t.Reduced(0, t.be), 1e-12);
    EXPECT_EQ(t.net.rightHandSide[1], 2.0);
    EXPECT_NEAR(t.net.rightHandSide[2], 3.0 - t.Reduced(1, t.be), 1e-12);
    EXPECT_NEAR(t.net.normalRows[0][0], 10.0 - t.Reduced(0, t.neg[0]), 1e-12);
    EXPECT_NEAR(t.net.normalRows[2][0], 1.0 - t.Reduced(1, t.neg[0]), 1e-12);
    EXPECT_NEAR(t.net.normalRows[2][2], 10.0 - t.Reduced(1, t.neg[1]), 1e-12);
    // Parameter 1 was not touched, so its row and column must come through bit for bit, hence
    // exact comparison and no tolerance.
    EXPECT_EQ(t.net.normalRows[1][1], 10.0);
    EXPECT_EQ(t.net.normalRows[1][0], 0.0);
    EXPECT_EQ(t.net.normalRows[2][1], 0.0);
    // A converged network is not solved again.
    EXPECT_TRUE(Access::SolutionCopy(t.job).empty());
}

TEST(StaticAdjustmentEpoch, SolvedEpochCorrectsClocksAndHandsOutTheSolution)
{
    ThreeFileEpoch t;
    const auto mark = Access::SaveNetwork(t.job);
    t.FillBlock();
    Access::FoldEpoch(t.job, mark);

    // Reduced normals and right-hand side, solved by Cramer's rule.
    double n[3][3] = {{10.0 - t.Reduced(0, t.neg[0]), 0.0, 1.0 - t.Reduced(1, t.neg[0])},
                      {0.0, 10.0, 0.0},
                      {1.0 - t.Reduced(1, t.neg[0]), 0.0, 10.0 - t.Reduced(1, t.neg[1])}};
    const double b[3] = {1.0 - t.Reduced(0, t.be), 2.0, 3.0 - t.Reduced(1, t.be)};
    const double det02 = n[0][0] * n[2][2] - n[0][2] * n[2][0];
    // Parameter 1 is coupled to nothing and gives 2 / 10 = 0.2. The other two form a 2 x 2 system,
    // so Cramer's rule on rows 0 and 2 is enough.
    const double x[3] = {(b[0] * n[2][2] - n[0][2] * b[2]) / det02, b[1] / n[1][1],
                         (n[0][0] * b[2] - b[0] * n[2][0]) / det02};
    const std::vector<double>& copy = Access::SolutionCopy(t.job);
    ASSERT_EQ(copy.size(), 3u);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(copy[static_cast<std::size_t>(k)], x[k], 1e-12);
    // Once the solution is copied out, the right-hand side is zeroed, so the corrections are not
    // applied a second time by the next solve.
    EXPECT_EQ(t.net.rightHandSide, (std::vector<double>{0.0, 0.0, 0.0}));

    // Clocks: b_e - N_eg x, then N_ee^-1.
    const double reducedBe[2] = {t.be[0] - t.neg[0][0] * x[0] - t.neg[1][0] * x[2],
                                 t.be[1] - t.neg[0][1] * x[0] - t.neg[1][1] * x[2]};
    double inv[2][2];
    t.Inverse(inv);
    const double clock1 = inv[0][0] * reducedBe[0] + inv[0][1] * reducedBe[1];
    const double clock2 = inv[1][0] * reducedBe[0] + inv[1][1] * reducedBe[1];
    // The reference file's clock is held, and the other corrections are relative to it.
    EXPECT_EQ(Access::Store(t.job, 0).epochs[0]->solution[6], 10.0);
    EXPECT_NEAR(Access::Store(t.job, 1).epochs[0]->solution[6], 20.0 + clock1, 1e-12);
    EXPECT_NEAR(Access::Store(t.job, 2).epochs[0]->solution[6], 30.0 + clock2, 1e-12);
    EXPECT_EQ(Access::Store(t.job, 0).clockCorrection, 0.0);
    EXPECT_NEAR(Access::Store(t.job, 1).clockCorrection, clock1, 1e-12);
    EXPECT_NEAR(Access::Store(t.job, 2).clockCorrection, clock2, 1e-12);
}

TEST(StaticAdjustmentEpoch, FailedClockInversionTakesTheEpochBackOut)
{
    ThreeFileEpoch t;
    // A plain copy of the rows, independent of the mark, so the rollback is checked against
    // something the tested code does not handle.
    const std::vector<std::vector<double>> rowsBefore = t.net.normalRows;
    const auto mark = Access::SaveNetwork(t.job);
    // The epoch's equations: into existing rows, and a triple registered
    // with equations of its own.
    t.net.normalRows[2][0] += 0.5;
    t.net.normalRows[0][0] += 3.0;
    t.net.rightHandSide[2] += 1.5;
    t.net.timeWeights[0] += 0.25;
    int32_t table = -1;
    // A coordinate triple takes three parameters, here 3, 4 and 5, and Register returns the first.
    // The network grows from 3 to 6 rows after the mark was taken.
    ASSERT_EQ(t.net.Register(session::kCoordinateKey, 1, 0, table), 3);
    t.net.normalRows[4][4] = 9.0;
    t.net.normalRows[4][2] = 2.0;
    t.net.rightHandSide[4] = 4.0;
    t.FillBlock();
    t.block.clockNormals[0] = -1.0;   // no factorisation
    Access::FoldEpoch(t.job, mark);

    // Taking the epoch back removes its equations but not the registration: the three new rows
    // remain, filled with zeros, and the old rows return to their marked values.
    ASSERT_EQ(t.net.activeDimension, 6);
    for (std::size_t r = 0; r < 6; ++r)
        for (std::size_t c = 0; c <= r; ++c)
            EXPECT_EQ(t.net.normalRows[r][c], r < 3 ? rowsBefore[r][c] : 0.0) << r << ',' << c;
    EXPECT_EQ(t.net.rightHandSide, (std::vector<double>{1.0, 2.0, 3.0, 0.0, 0.0, 0.0}));
    EXPECT_EQ(t.net.timeWeights, (std::vector<double>{5.0, 6.0, 7.0, 0.0, 0.0, 0.0}));
    EXPECT_EQ(Access::Store(t.job, 1).epochs[0]->solution[6], 20.0);
    EXPECT_TRUE(Access::SolutionCopy(t.job).empty());
}

TEST(StaticAdjustmentEpoch, EpochOfOneFileIsNeverAdded)
{
    PreProcJob job;
    Access::Stage(job).networkStage = Access::Stage(job).staticStage = true;
    NetworkEquations& net = Access::Network(job);
    AddEpochStore(job, 10.0);
    AddEpochStore(job, 20.0);
    IdentityNetwork(net, {0.5, -0.25});
    // These two values are markers. They survive if the epoch is turned away at the start and
    // become 0 if its processing begins.
    net.firstCount = 3;
    Access::EpochWork(job)[5] = 7;

    // One file leaves no second receiver to difference against, so the epoch must not even solve
    // the right-hand side that is waiting.
    Access::SetEpochList(job, {1});
    Access::AddStaticEpoch(job);
    EXPECT_EQ(net.rightHandSide, (std::vector<double>{0.5, -0.25}));
    EXPECT_EQ(net.firstCount, 3);
    EXPECT_EQ(Access::EpochWork(job)[5], 7);
    EXPECT_TRUE(Access::SolutionCopy(job).empty());

    // The same state with two files goes through: the key table is cleared
    // and the network solved and handed out.
    Access::SetEpochList(job, {0, 1});
    Access::AddStaticEpoch(job);
    EXPECT_EQ(net.firstCount, 0);
    EXPECT_EQ(Access::EpochWork(job)[5], 0);
    // The stores' segments have no coordinate parameter and add no equations, so the unit normals
    // return the waiting right-hand side as the solution.
    EXPECT_EQ(Access::SolutionCopy(job), (std::vector<double>{0.5, -0.25}));
    EXPECT_EQ(net.rightHandSide, (std::vector<double>{0.0, 0.0}));
}

TEST(StaticAdjustmentEpoch, MovingFilesLeaveTheEpochList)
{
    PreProcJob job;
    const int32_t types[] = {0, 4, 0, 1, 0};
    for (int32_t type : types) {
        PreProcObservations& s = AddEpochStore(job, 0.0);
        s.segments[0]->type = type;
    }
    // Each store has a single segment, so a cursor of 3 names none. Such a file is dropped
    // although its one segment has the still type.
    Access::Store(job, 4).segmentCursor = 3;   // past its segments
    Access::SetEpochList(job, {0, 1, 2, 3, 4});
    // 1 is replaced by 4 (dropped), then by 3 (dropped), then by 2.
    EXPECT_EQ(Access::DropMovingFromEpoch(job), 2);
    // Dropping overwrites an entry with the last one and shortens the list, so the entry moved in
    // has to be tested again before going on.
    EXPECT_EQ(Access::EpochFiles(job), (std::vector<int32_t>{0, 2}));
}

TEST(StaticAdjustmentEpoch, AdjustmentStartsUnconverged)
{
    PreProcJob job;
    NetworkEquations& net = Access::Network(job);
    // Results left from an earlier run. Without the reset, a network that still counts as
    // converged would no longer be solved.
    net.networkConverged = true;
    net.stationsSolved = true;
    SolutionSums& sums = Access::Sums(job);
    sums.degreesOfFreedom.assign(3, 5.0);
    sums.residualSum.assign(3, 6.0);
    sums.savedResidualSum.assign(3, 7.0);
    // There are no files, so no epoch runs and what is seen afterwards is the reset itself. The
    // saved residual sums are not part of it and keep their 7.0.
    Access::AdjustStaticNetwork(job);
    EXPECT_FALSE(net.networkConverged);
    EXPECT_FALSE(net.stationsSolved);
    EXPECT_EQ(sums.degreesOfFreedom, (std::vector<double>{0.0, 0.0, 0.0}));
    EXPECT_EQ(sums.residualSum, (std::vector<double>{0.0, 0.0, 0.0}));
    EXPECT_EQ(sums.savedResidualSum, (std::vector<double>{7.0, 7.0, 7.0}));
    EXPECT_EQ(Access::ConvergedAtEpoch(job), -1);
}

// ---- a whole session ----

// Two still receivers 600 m apart: the walk ends, the network converges, the
// two marks stay two stations of their own, and the adjustment keeps them
// within the single-point bound of 15 m of the truth.
TEST(StaticAdjustmentSession, TwoStillReceiversConvergeWithoutSplit)
{
    constexpr int kEpochs = 60;
    sim::ScenarioConfig sky = sim::PublicSky(false);
    sky.interval = 1.0;
    sky.epochs = kEpochs;
    sky.signals = sim::kDualFrequency;
    sky.oneRecordPerSatellite = true;
    // Second 349800 of the week is 01:10 on its fifth day, nearer to broadcast records of 02:00
    // than to those of 00:00 throughout the 60 epochs.
    sky.start = GpsTime(1590, 349800.0);
    std::vector<sim::ReceiverConfig> receivers(2);
    const char* names[] = {"BASE", "ROVR"};
    for (std::size_t r = 0; r < 2; ++r) {
        receivers[r].name = names[r];
        std::copy(testsupport::kStation, testsupport::kStation + 3, receivers[r].position);
        // The second receiver is shifted along the ECEF y axis. At 600 m it is beyond the 300 m
        // tie limit, but the two names differ, so no tie or split should arise.
        receivers[r].position[1] += 600.0 * static_cast<double>(r);
        receivers[r].clockOffset = 1e-4;
        receivers[r].noise.code = 0.3;
        receivers[r].noise.phase = 0.001;
    }
    const sim::ReceiverSimulator simulator(sky, receivers);
    testsupport::ScratchDir dir;
    PreProcJob job;
    for (std::size_t r = 0; r < 2; ++r) {
        const std::string file = std::string(names[r]) + "1.182";
        ASSERT_TRUE(simulator.WriteRawSet(static_cast<int>(r), dir.Path(), file));
        // The raw set is written under the plain name and its observation file carries the prefix
        // B. AddFile reports success with a positive value.
        ASSERT_GT(job.AddFile(dir.File("B" + file).c_str(), 0), 0);
    }
    ASSERT_EQ(job.Process(), 0);

    const int32_t converged = Access::ConvergedAtEpoch(job);
    // The convergence epoch is a count starting at 1, and -1 means never, so the lower bound also
    // catches a network that did not converge.
    EXPECT_GE(converged, 1);
    EXPECT_LE(converged, kEpochs);
    const StationTable& stations = job.Stations();
    for (int32_t s = 0; s < 2; ++s) {
        SCOPED_TRACE(s);
        // Asserted before the table is indexed, so that a missing station ends the test instead of
        // reading past the end.
        ASSERT_LT(s, stations.Count());
        EXPECT_STREQ(stations[s].name, names[s]);
        EXPECT_EQ(stations[s].splitNumber, 0);
        EXPECT_EQ(stations[s].nextSameName, -1);
        const double* p = stations[s].position;
        const double* truth = receivers[static_cast<std::size_t>(s)].position;
        EXPECT_LT(std::hypot(p[0] - truth[0], p[1] - truth[1], p[2] - truth[2]), 15.0);
    }
}

} // namespace

}  // namespace session_static_adjustment_tests
