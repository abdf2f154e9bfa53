// Network ambiguity fixing on a network state built by hand: normals from a
// known design, arcs whose differences to their group's reference lie close
// to known integers.  The fixed state is checked against a constrained least
// squares solved here on the full normals, and the solution application of
// the files against its rules.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <memory>
#include <random>
#include <vector>

#include "foundation/constants.h"
#include "session/dgps_preprocessor.h"
#include "session/network_equations.h"
#include "session_test_access.h"

namespace session_ambiguity_fixing_tests {

namespace {

using Access = PreProcJobTestAccess;

constexpr int kParameters = 18;
constexpr double kMark[3] = {4027894.0, 307045.0, 4919474.0};

// x = A^-1 B by Gauss-Jordan with partial pivoting (A n x n, B n x c,
// row-major); written apart from the engine's routines.
std::vector<double> SolveDense(std::vector<double> A, std::vector<double> B, int n, int c)
{
    for (int k = 0; k < n; ++k) {
        int pivot = k;
        for (int i = k + 1; i < n; ++i)
            if (std::fabs(A[i * n + k]) > std::fabs(A[pivot * n + k])) pivot = i;
        for (int j = 0; j < n; ++j) std::swap(A[k * n + j], A[pivot * n + j]);
        for (int j = 0; j < c; ++j) std::swap(B[k * c + j], B[pivot * c + j]);
        const double d = A[k * n + k];
        for (int i = 0; i < n; ++i) {
            if (i == k) continue;
            const double f = A[i * n + k] / d;
            for (int j = 0; j < n; ++j) A[i * n + j] -= f * A[k * n + j];
            for (int j = 0; j < c; ++j) B[i * c + j] -= f * B[k * c + j];
        }
    }
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < c; ++j) B[i * c + j] /= A[i * n + i];
    return B;
}

// One ambiguity of the network: its key, file, elevation, the reference it is
// differenced to (parameter, -1 for a reference) and the integer and offset
// of that difference in cycles.
struct AmbiguitySpec {
    int32_t key;
    int32_t file;
    int32_t elevation;
    int32_t reference;
    double integer;
    double offset;
};

// Parameters 0-2: station 0's occupation in file 1; 3-5 and 6-8: station 1's
// two occupations in file 0 (the second its reference); 9-17 ambiguities.
// Groups: file 0 GPS L1 (reference 9), file 1 GPS L1 (13), GPS L2 (15) and
// GLONASS (16, metres).
const AmbiguitySpec kAmbiguities[] = {
    {98, 0, 60, -1, 0, 0},      {101, 0, 40, 9, 7, 0.03},   {105, 0, 30, 9, -3, -0.02},
    {108, 1, 35, 13, 12, 0.04}, {111, 1, 70, -1, 0, 0},     {300, 1, 35, 15, -5, -0.03},
    {303, 1, 70, -1, 0, 0},     {136, 1, 50, -1, 0, 0},     {137, 1, 20, 16, 4, 0.02},
};
constexpr double kReferenceOffsets[] = {3.217, 0, 0, 0, -1.5, 0, 0.8, 2.25, 0};

double CycleOf(int32_t key)
{
    if (key >= 96 && key <= 127) return gnss::kLambdaL1;
    if (key >= 288 && key <= 319) return gnss::kLambdaL2;
    return 1.0;
}

PhaseArc Arc(int32_t parameter, double offset)
{
    PhaseArc a;
    a.firstEpoch = 0;
    a.lastEpoch = 10;
    a.globalParameter = parameter;
    a.meanOffset = offset;
    return a;
}

std::unique_ptr<OccupationSegment> Still(int32_t parameter, int32_t station)
{
    auto s = std::make_unique<OccupationSegment>();
    s->type = 0;
    s->coordinateParameter = parameter;
    s->stationIndex = station;
    for (int k = 0; k < 3; ++k) s->position[k] = s->antennaPosition[k] = kMark[k] + 10.0 * station;
    s->antennaPosition[2] += 1.5;
    return s;
}

struct FixingNetwork {
    PreProcJob job;
    std::vector<double> N;          // full normals, 18 x 18, metres
    std::vector<double> start;      // values before the fixing, by parameter

    FixingNetwork()
    {
        NetworkEquations& n = Access::Network(job);
        int32_t table = -1;
        for (int32_t file : {1, 0, 0}) {
            n.Register(session::kCoordinateKey, file, 0, table);
            for (int c = 0; c < 3; ++c) n.records[static_cast<std::size_t>(table + c)].active = false;
        }
        for (const AmbiguitySpec& a : kAmbiguities) n.Register(a.key, a.file, a.elevation, table);

        // Normals of a random design with 40 observations; weights put the
        // ambiguities to a few millimetres.
        std::mt19937 random(76);
        std::uniform_real_distribution<double> u(-1.0, 1.0);
        std::vector<double> A(40 * kParameters);
        for (double& v : A) v = 300.0 * u(random);
        N.assign(kParameters * kParameters, 0.0);
        for (int i = 0; i < kParameters; ++i)
            for (int j = 0; j < kParameters; ++j)
                for (int o = 0; o < 40; ++o) N[i * kParameters + j] += A[o * kParameters + i] * A[o * kParameters + j];
        for (int r = 0; r < kParameters; ++r)
            for (int c = 0; c <= r; ++c) n.normalRows[static_cast<std::size_t>(r)][static_cast<std::size_t>(c)] = N[r * kParameters + c];
        std::fill(n.timeWeights.begin(), n.timeWeights.end(), 5.0);

        // Two arcs closed during the adjustment: a candidate and a reference.
        for (int32_t p : {11, 13}) {
            n.eliminated.push_back(std::make_unique<EliminatedParameter>(n.activeDimension - 1));
            n.eliminated.back()->Eliminate(p, n.fileOf[static_cast<std::size_t>(p)], n.System(), true);
        }
        n.epochBoundaries = {0, 1};

        start.assign(kParameters, 0.0);
        for (int i = 0; i < 9; ++i)
            if (kAmbiguities[i].reference < 0) start[static_cast<std::size_t>(9 + i)] = kReferenceOffsets[i];
        for (int i = 0; i < 9; ++i) {
            const AmbiguitySpec& a = kAmbiguities[i];
            if (a.reference >= 0)
                start[static_cast<std::size_t>(9 + i)] =
                    start[static_cast<std::size_t>(a.reference)] + (a.integer + a.offset) * CycleOf(a.key);
        }

        PreProcObservations& f0 = Access::AddStore(job);
        PreProcObservations& f1 = Access::AddStore(job);
        PreProcObservations& other = Access::AddStore(job);
        Access::File(job, 2).SetSessionNumber(7);
        for (PreProcObservations* f : {&f0, &f1, &other}) {
            f->hasStaticSegment = true;
            f->histories.push_back(std::make_unique<SatelliteHistory>());
        }
        f0.fileNumber = 0;
        f1.fileNumber = 1;
        f0.segments.push_back(Still(3, 1));
        f0.segments.push_back(Still(6, 1));
        f1.segments.push_back(Still(0, 0));
        for (int32_t p = 9; p < kParameters; ++p) {
            PreProcObservations& f = kAmbiguities[p - 9].file == 0 ? f0 : f1;
            f.histories[0]->arcs[0].arcs.push_back(Arc(p, start[static_cast<std::size_t>(p)]));
        }
        // An arc fixed before and one without a parameter stay as they are.
        PhaseArc fixedBefore = Arc(-2, 1.25);
        fixedBefore.fixed = 1;
        f1.histories[0]->arcs[1].arcs.push_back(fixedBefore);
        f1.histories[0]->arcs[1].arcs.push_back(Arc(-1, 2.5));
        // A file of another session with indices of an older network.
        other.segments.push_back(Still(0, 0));
        other.histories[0]->arcs[0].arcs.push_back(Arc(10, 99.0));

        StationTable& stations = Access::Stations(job);
        for (int s = 0; s < 2; ++s) {
            PreProcStation station;
            for (int k = 0; k < 3; ++k) station.position[k] = kMark[k] + 10.0 * s;
            station.occupations = s == 0 ? std::vector<int32_t>{0} : std::vector<int32_t>{3, 6};
            station.parameterIndices = station.occupations;
            station.referenceOccupation = s == 0 ? 0 : 1;
            stations.Append(std::move(station));
        }
        SolutionSums& sums = Access::Sums(job);
        sums.degreesOfFreedom.assign(3, 20.0);
        sums.residualSum.assign(3, 10.0);
        sums.savedResidualSum.assign(3, 0.0);
    }

    // Arcs were added in parameter order, file by file.
    PhaseArc& ArcOf(int32_t p)
    {
        const int file = kAmbiguities[p - 9].file;
        std::size_t position = 0;
        for (int32_t q = 9; q < p; ++q) position += kAmbiguities[q - 9].file == file ? 1 : 0;
        return Access::Store(job, file).histories[0]->arcs[0].arcs[position];
    }

    // Every value a file or station holds, in a fixed order.
    std::vector<double> Snapshot()
    {
        std::vector<double> v;
        for (int i = 0; i < 3; ++i) {
            PreProcObservations& f = Access::Store(job, i);
            for (const auto& s : f.segments) {
                v.insert(v.end(), std::begin(s->position), std::end(s->position));
                v.insert(v.end(), std::begin(s->antennaPosition), std::end(s->antennaPosition));
                v.push_back(s->coordinateParameter);
                v.push_back(s->stationIndex);
                v.push_back(s->type);
            }
            for (const auto& h : f.histories)
                for (const PhaseArcList& l : h->arcs)
                    for (const PhaseArc& a : l.arcs) {
                        v.push_back(a.meanOffset);
                        v.push_back(a.fixed);
                        v.push_back(a.globalParameter);
                    }
        }
        StationTable& stations = Access::Stations(job);
        for (int32_t s = 0; s < stations.Count(); ++s)
            v.insert(v.end(), std::begin(stations[s].position), std::end(stations[s].position));
        return v;
    }
};

// The corrections that minimise d^T N d when every candidate's difference to
// its reference is held at its integer: the candidates follow their
// references, the others are free.
std::vector<double> ConstrainedCorrections(const FixingNetwork& net)
{
    std::vector<int> freeOf(kParameters, -1);
    std::vector<int32_t> referenceOf(kParameters, -1);
    std::vector<double> shift(kParameters, 0.0);
    int free = 0;
    for (int p = 0; p < kParameters; ++p) {
        if (p >= 9 && kAmbiguities[p - 9].reference >= 0) {
            const AmbiguitySpec& a = kAmbiguities[p - 9];
            referenceOf[p] = a.reference;
            shift[p] = -a.offset * CycleOf(a.key);
            continue;
        }
        freeOf[p] = free++;
    }
    // d = T u + shift.
    std::vector<double> T(kParameters * free, 0.0);
    for (int p = 0; p < kParameters; ++p)
        T[p * free + freeOf[referenceOf[p] >= 0 ? referenceOf[p] : p]] = 1.0;
    std::vector<double> M(free * free, 0.0);
    std::vector<double> rhs(free, 0.0);
    for (int a = 0; a < free; ++a)
        for (int i = 0; i < kParameters; ++i)
            for (int j = 0; j < kParameters; ++j) {
                const double tn = T[i * free + a] * net.N[i * kParameters + j];
                rhs[a] -= tn * shift[j];
                for (int b = 0; b < free; ++b) M[a * free + b] += tn * T[j * free + b];
            }
    const std::vector<double> u = SolveDense(M, rhs, free, 1);
    std::vector<double> d(kParameters);
    for (int p = 0; p < kParameters; ++p) {
        d[p] = shift[p];
        for (int a = 0; a < free; ++a) d[p] += T[p * free + a] * u[a];
    }
    return d;
}

TEST(AmbiguityFixing, FixesDifferencesAndCarriesThemBack)
{
    FixingNetwork net;
    Access::FixAmbiguities(net.job);

    const auto& stats = Access::FixingStats(net.job);
    EXPECT_EQ(stats.differenced, 5);
    EXPECT_EQ(stats.fixed, 5);
    EXPECT_EQ(stats.candidatesLeft, 0);
    EXPECT_GE(stats.validationPercent, 95.0);
    EXPECT_EQ(Access::Sums(net.job).savedResidualSum, std::vector<double>(3, 10.0));

    // Every ambiguity arc fixed; each candidate's difference an integer.
    std::vector<double> fixedValues(kParameters, 0.0);
    for (int32_t p = 9; p < kParameters; ++p) {
        const PhaseArc& a = net.ArcOf(p);
        EXPECT_EQ(a.fixed, 1) << p;
        EXPECT_EQ(a.globalParameter, -2) << p;
        fixedValues[p] = a.meanOffset;
    }
    for (int32_t p = 9; p < kParameters; ++p) {
        const AmbiguitySpec& s = kAmbiguities[p - 9];
        if (s.reference < 0) continue;
        EXPECT_NEAR((fixedValues[p] - fixedValues[s.reference]) / CycleOf(s.key), s.integer, 1e-9) << p;
    }

    // References and coordinates against the constrained solution.
    const std::vector<double> d = ConstrainedCorrections(net);
    for (int32_t p = 9; p < kParameters; ++p)
        EXPECT_NEAR(fixedValues[p] - net.start[p], d[p], 1e-7) << p;

    // Coordinates move by K * (change of the ambiguities), K = -N_OO^-1 N_OA.
    std::vector<double> Noo(81);
    std::vector<double> Noa(9 * 9);
    for (int i = 0; i < 9; ++i)
        for (int j = 0; j < 9; ++j) {
            Noo[i * 9 + j] = net.N[i * kParameters + j];
            Noa[i * 9 + j] = net.N[i * kParameters + 9 + j];
        }
    const std::vector<double> X = SolveDense(Noo, Noa, 9, 9);
    std::vector<double> coordinate(9, 0.0);
    for (int i = 0; i < 9; ++i) {
        for (int j = 0; j < 9; ++j) coordinate[i] -= X[i * 9 + j] * (fixedValues[9 + j] - net.start[9 + j]);
        EXPECT_NEAR(coordinate[i], d[i], 1e-7) << i;
    }
    const OccupationSegment& s0 = *Access::Store(net.job, 1).segments[0];
    const OccupationSegment& s1 = *Access::Store(net.job, 0).segments[0];
    const OccupationSegment& s2 = *Access::Store(net.job, 0).segments[1];
    for (int k = 0; k < 3; ++k) {
        EXPECT_NEAR(s0.position[k] - kMark[k], coordinate[k], 1e-7);
        EXPECT_NEAR(s1.position[k] - (kMark[k] + 10.0), coordinate[3 + k], 1e-7);
        EXPECT_NEAR(s2.antennaPosition[k] - (kMark[k] + 10.0 + (k == 2 ? 1.5 : 0.0)), coordinate[6 + k], 1e-7);
        // Stations by their reference occupation: station 1 by its second.
        EXPECT_NEAR(Access::Stations(net.job)[0].position[k] - kMark[k], coordinate[k], 1e-7);
        EXPECT_NEAR(Access::Stations(net.job)[1].position[k] - (kMark[k] + 10.0), coordinate[6 + k], 1e-7);
    }
    EXPECT_EQ(s0.coordinateParameter, -1);
    EXPECT_EQ(s2.coordinateParameter, -1);

    // Arcs outside the network and the other session's file are untouched.
    const auto& extra = Access::Store(net.job, 1).histories[0]->arcs[1].arcs;
    EXPECT_EQ(extra[0].meanOffset, 1.25);
    EXPECT_EQ(extra[1].meanOffset, 2.5);
    EXPECT_EQ(extra[1].globalParameter, -1);
    const PreProcObservations& other = Access::Store(net.job, 2);
    EXPECT_EQ(other.histories[0]->arcs[0].arcs[0].meanOffset, 99.0);
    EXPECT_EQ(other.histories[0]->arcs[0].arcs[0].globalParameter, 10);
    EXPECT_EQ(other.segments[0]->coordinateParameter, 0);
    EXPECT_EQ(other.segments[0]->position[0], kMark[0]);
}

// An indefinite block at any stage ends the fixing before anything moves.
TEST(AmbiguityFixing, FailedInversionChangesNothing)
{
    struct Case {
        const char* name;
        int32_t parameter;
        bool unpaired;   // taken out of its group, so not differenced
    } const cases[] = {{"coordinates", 1, false},
                       {"reference ambiguities", 9, false},
                       {"paired candidate", 10, false},
                       {"unpaired candidate", 17, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FixingNetwork net;
        NetworkEquations& n = Access::Network(net.job);
        if (c.unpaired)
            for (ReferenceGroup& g : n.groups) std::erase(g.members, c.parameter);
        const auto r = static_cast<std::size_t>(n.activeRowOf[static_cast<std::size_t>(c.parameter)]);
        n.normalRows[r][r] = -1e12;
        const std::vector<double> before = net.Snapshot();
        const SolutionSums sums = Access::Sums(net.job);
        Access::FixAmbiguities(net.job);
        EXPECT_EQ(net.Snapshot(), before);
        EXPECT_EQ(Access::Sums(net.job).degreesOfFreedom, sums.degreesOfFreedom);
        EXPECT_EQ(Access::Sums(net.job).residualSum, sums.residualSum);
        EXPECT_EQ(Access::FixingStats(net.job).fixed, 0);
        EXPECT_EQ(Access::FixingStats(net.job).validationPercent, 1.0);
    }
}

// A store of one still segment on parameters 0-2 and a moving one on 3-5,
// with arcs on the parameters given (fixed where asked).
struct ApplyStore {
    PreProcObservations store;
    ApplyStore()
    {
        store.segments.push_back(Still(0, 0));
        store.segments.push_back(Still(3, 0));
        store.segments.back()->type = 4;
        store.segments.push_back(Still(7, 0));   // past the solution's end
        store.histories.push_back(std::make_unique<SatelliteHistory>());
        auto& arcs = store.histories[0]->arcs[0].arcs;
        arcs = {Arc(5, 1.0), Arc(6, 2.0), Arc(6, 3.0), Arc(-2, 4.0), Arc(8, 5.0)};
        arcs[2].fixed = 1;   // fixed with a stale index
    }
    std::vector<PhaseArc>& Arcs() { return store.histories[0]->arcs[0].arcs; }
};

TEST(SolutionApplication, ApplySolutionHasNoLimit)
{
    ApplyStore s;
    // 150 m on the still segment: an epoch correction would stop there.
    std::vector<double> solution = {150.0, 0.0, -2.0, 7.0, 7.0, 0.5, -0.25, 0.0};
    s.store.ApplySolution(solution);
    EXPECT_DOUBLE_EQ(s.store.segments[0]->position[0], kMark[0] + 150.0);
    EXPECT_DOUBLE_EQ(s.store.segments[0]->antennaPosition[2], kMark[2] + 1.5 - 2.0);
    EXPECT_DOUBLE_EQ(s.store.segments[1]->position[0], kMark[0]);   // moving
    EXPECT_DOUBLE_EQ(s.store.segments[2]->position[0], kMark[0]);   // index past the end
    EXPECT_DOUBLE_EQ(s.Arcs()[0].meanOffset, 1.5);
    EXPECT_DOUBLE_EQ(solution[5], 1.5);
    EXPECT_DOUBLE_EQ(s.Arcs()[1].meanOffset, 1.75);
    EXPECT_DOUBLE_EQ(solution[6], 1.75);
    EXPECT_DOUBLE_EQ(s.Arcs()[2].meanOffset, 3.0);                  // fixed
    EXPECT_DOUBLE_EQ(s.Arcs()[3].meanOffset, 4.0);                  // shared
    EXPECT_DOUBLE_EQ(s.Arcs()[4].meanOffset, 5.0);                  // past the end

    // A zeroed solution only reports the arcs' values.
    ApplyStore t;
    std::vector<double> zero(8, 0.0);
    t.store.ApplySolution(zero);
    EXPECT_EQ(zero, (std::vector<double>{0, 0, 0, 0, 0, 1.0, 2.0, 0}));
    EXPECT_DOUBLE_EQ(t.store.segments[0]->position[0], kMark[0]);
}

TEST(SolutionApplication, ApplyFixedSolutionFixesByState)
{
    ApplyStore s;
    s.Arcs().push_back(Arc(7, 6.0));
    const std::vector<double> solution = {1.0, 2.0, 3.0, 7.0, 7.0, 0.5, -0.25, 8.0};
    // States cover parameters 0-6: parameter 7 has none and stays float.
    const std::vector<char> states = {0, 0, 0, 0, 0, 2, 1};
    s.store.ApplyFixedSolution(solution, states);
    EXPECT_DOUBLE_EQ(s.store.segments[0]->position[1], kMark[1] + 2.0);
    EXPECT_DOUBLE_EQ(s.store.segments[0]->antennaPosition[2], kMark[2] + 1.5 + 3.0);
    EXPECT_EQ(s.store.segments[0]->coordinateParameter, -1);
    EXPECT_EQ(s.store.segments[1]->coordinateParameter, 3);         // moving
    EXPECT_DOUBLE_EQ(s.store.segments[1]->position[0], kMark[0]);
    EXPECT_EQ(s.store.segments[2]->coordinateParameter, 7);         // past the end

    const auto& arcs = s.Arcs();
    EXPECT_DOUBLE_EQ(arcs[0].meanOffset, 0.5);                      // replaced, fixed
    EXPECT_EQ(arcs[0].fixed, 1);
    EXPECT_EQ(arcs[0].globalParameter, -2);
    EXPECT_DOUBLE_EQ(arcs[1].meanOffset, -0.25);                    // replaced, float
    EXPECT_EQ(arcs[1].fixed, -1);
    EXPECT_EQ(arcs[1].globalParameter, -1);
    EXPECT_DOUBLE_EQ(arcs[2].meanOffset, 3.0);                      // fixed before
    EXPECT_EQ(arcs[2].globalParameter, 6);
    EXPECT_DOUBLE_EQ(arcs[3].meanOffset, 4.0);
    EXPECT_EQ(arcs[3].globalParameter, -2);
    EXPECT_DOUBLE_EQ(arcs[4].meanOffset, 5.0);                      // past the end
    EXPECT_EQ(arcs[4].globalParameter, 8);
    EXPECT_DOUBLE_EQ(arcs[5].meanOffset, 8.0);
    EXPECT_EQ(arcs[5].fixed, -1);
    EXPECT_EQ(arcs[5].globalParameter, -1);
}

} // namespace

}  // namespace session_ambiguity_fixing_tests
