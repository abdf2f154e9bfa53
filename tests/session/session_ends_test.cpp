// The session frame of a file's store on hand-built stores: the reset before
// a session, still occupations placed on their stations, the network
// corrections, station renumbering and the re-cut of the segments at the
// session's end, against values worked out here.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <memory>
#include <vector>

#include "session/observation_store.h"
#include "session/station_geodesy.h"
#include "session/station_table.h"

namespace session_session_ends_tests {

namespace {

constexpr int kWeek = 2200;
constexpr double kT0 = 100000.0;
// Earth-centred coordinates near the surface. Most tests move away from here along the first axis,
// so distances between epochs can be read off directly.
const double kSite[3] = {4027894.0, 307045.0, 4919474.0};   // m

// Short form of an occupation segment, with epoch indices that both belong to it. Type 0 is still;
// 4 is moving as set before the session's end, 1 is moving as found by EndSession. Since confirmed
// defaults to false, an expected entry with three values also demands an unconfirmed segment.
struct Seg {
    int32_t first;
    int32_t last;
    int32_t type;
    bool confirmed = false;
};

// Adds an epoch t seconds after kT0. The code decides whether EndSession may use it: with the
// default the epoch counts as solved by the session, with kSinglePointSolution its position is
// present but not used for the cut.
void AddEpoch(PreProcObservations& obs, double t, const double p[3], int32_t code = session::kSessionSolution)
{
    auto e = std::make_unique<PreProcEpoch>();
    e->time = GpsTime(kWeek, kT0 + t);
    for (int k = 0; k < 3; ++k) e->solution[k] = p[k];
    e->code = code;
    obs.epochs.push_back(std::move(e));
}

// The segment lives on the heap, so the returned reference stays valid while further segments are
// added, and tests hold several at once. EndSession can remove segments, so results are read back
// from the store after it.
OccupationSegment& AddSegment(PreProcObservations& obs, const Seg& s)
{
    auto seg = std::make_unique<OccupationSegment>();
    seg->firstEpoch = s.first;
    seg->lastEpoch = s.last;
    seg->type = s.type;
    seg->confirmed = s.confirmed;
    obs.segments.push_back(std::move(seg));
    return *obs.segments.back();
}

std::vector<Seg> SegmentsOf(const PreProcObservations& obs)
{
    std::vector<Seg> out;
    for (const auto& s : obs.segments) out.push_back({s->firstEpoch, s->lastEpoch, s->type, s->confirmed});
    return out;
}

void ExpectSegments(const PreProcObservations& obs, const std::vector<Seg>& expected)
{
    const std::vector<Seg> got = SegmentsOf(obs);
    // A failed ASSERT leaves just this helper, not the calling test; it keeps the loop from
    // indexing past the shorter list.
    ASSERT_EQ(got.size(), expected.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(got[i].first, expected[i].first);
        EXPECT_EQ(got[i].last, expected[i].last);
        EXPECT_EQ(got[i].type, expected[i].type);
        EXPECT_EQ(got[i].confirmed, expected[i].confirmed);
    }
}

// Consecutive segments meet and together cover epochs 0 .. last.
void ExpectTiles(const PreProcObservations& obs, int32_t last)
{
    ASSERT_FALSE(obs.segments.empty());
    EXPECT_EQ(obs.segments.front()->firstEpoch, 0);
    EXPECT_EQ(obs.segments.back()->lastEpoch, last);
    for (std::size_t i = 0; i + 1 < obs.segments.size(); ++i) {
        // Neighbours share their boundary epoch, as in {0, 100} and {100, 120}; a gap of one index
        // between them would already be an error. The strict comparison below also rules out empty
        // segments such as {8, 8}.
        EXPECT_EQ(obs.segments[i]->lastEpoch, obs.segments[i + 1]->firstEpoch) << i;
        EXPECT_LT(obs.segments[i]->firstEpoch, obs.segments[i]->lastEpoch) << i;
    }
}

// Fills the first arc list of the satellite; the others keep their defaults. As with segments, the
// reference points to a heap object and survives later additions.
SatelliteHistory& AddHistory(PreProcObservations& obs, std::vector<PhaseArc> arcs)
{
    auto h = std::make_unique<SatelliteHistory>();
    h->arcs[0].arcs = std::move(arcs);
    obs.histories.push_back(std::move(h));
    return *obs.histories.back();
}

// The global parameter is the arc's index into the network solution, and fixed = -1 leaves the arc
// open to corrections. The local index starts at 7 so that a reset to -1 can be seen.
PhaseArc Arc(int32_t global, double mean, int32_t fixed = -1)
{
    PhaseArc a;
    a.globalParameter = global;
    a.meanOffset = mean;
    a.fixed = fixed;
    a.localParameter = 7;
    return a;
}

// ---- BeginSession ----

TEST(SessionEnds, BeginSessionResetsStateAndDropsMovingArcsInFirstPass)
{
    struct Case {
        bool movingFile;
        bool firstKinematicPass;
        bool arcsKept;
    };
    // Arcs are dropped when both flags are set; each of the other two rows clears one flag and
    // must keep them, so neither flag suffices alone.
    for (const Case c : {Case{true, true, false}, Case{true, false, true}, Case{false, true, true}}) {
        SCOPED_TRACE(testing::Message() << c.movingFile << c.firstKinematicPass);
        PreProcObservations obs;
        obs.movingFile = c.movingFile;
        // The values from here to the segment's local coordinate differ from their reset state, so
        // that a field BeginSession forgets shows up below.
        obs.registeredParameters = 5;
        obs.localRegistry.total = 3;
        obs.localRegistry.activeDimension = 2;
        obs.localRegistry.localOfActiveRow = {0, 2};
        obs.localRegistry.activeRowOfLocal = {0, -1, 1};
        obs.localRegistry.normalRows = {{1.0}, {2.0, 3.0}};
        obs.localRegistry.eliminated.push_back(std::make_unique<EliminatedParameter>(1));
        SatelliteHistory& h = AddHistory(obs, {Arc(4, 0.1), Arc(5, 0.2)});
        h.arcs[0].referenceFile = 3;
        h.arcs[0].referenceValues[0] = h.arcs[0].referenceValues[1] = 1;
        h.arcs[0].current = 1;
        h.arcs[0].active = true;
        // The second list holds no arcs but has a stale reference, which shows that the reset goes
        // through the lists themselves and not through their arcs.
        h.arcs[1].referenceFile = 2;
        AddSegment(obs, {0, 5, 0}).localCoordinate = 9;

        obs.BeginSession(c.firstKinematicPass);

        EXPECT_EQ(obs.registeredParameters, 0);
        EXPECT_EQ(obs.localRegistry.total, 0);
        EXPECT_EQ(obs.localRegistry.activeDimension, 0);
        EXPECT_TRUE(obs.localRegistry.localOfActiveRow.empty());
        EXPECT_TRUE(obs.localRegistry.eliminated.empty());
        EXPECT_TRUE(obs.localRegistry.activeRowOfLocal.empty());
        // The rows may keep their storage or be gone; what counts is that no number of the
        // previous session stays in them, since sums would otherwise start from it.
        for (const auto& row : obs.localRegistry.normalRows)
            for (double v : row) EXPECT_EQ(v, 0.0);
        for (const PhaseArcList& list : h.arcs) {
            EXPECT_EQ(list.referenceFile, -2);
            EXPECT_EQ(list.referenceValues[0], -2);
            EXPECT_EQ(list.referenceValues[1], -2);
            EXPECT_EQ(list.current, -1);
            EXPECT_FALSE(list.active);
        }
        // The list object survives in both outcomes; what differs is its arcs. In the kept cases
        // the loop below has two arcs to look at, in the dropped case none.
        ASSERT_EQ(h.arcs[0].arcs.size(), c.arcsKept ? 2u : 0u);
        for (const PhaseArc& a : h.arcs[0].arcs) {
            EXPECT_EQ(a.localParameter, -1);
            EXPECT_GE(a.globalParameter, 4);   // only the local index is forgotten
        }
        EXPECT_EQ(obs.segments[0]->localCoordinate, -1);
    }
}

// ---- LoadStationCoordinates ----

TEST(SessionEnds, LoadStationCoordinatesLeavesFileWithoutEpochs)
{
    // Station 0 exists and the segment points to it, so the missing epochs are the one reason to
    // leave everything alone. The 1.0 in the position and the cursor at 2 are markers that would
    // be overwritten if the call went ahead.
    PreProcObservations obs;
    StationTable stations;
    PreProcStation st;
    for (int k = 0; k < 3; ++k) st.position[k] = kSite[k];
    LocalFrameFromEcef(st.position, st.toEcef, st.toLocal);
    stations.Append(st);
    OccupationSegment& s = AddSegment(obs, {0, 3, 0});
    s.stationIndex = 0;
    s.position[0] = 1.0;
    obs.segmentCursor = 2;
    obs.LoadStationCoordinates(stations);
    EXPECT_EQ(s.position[0], 1.0);
    EXPECT_EQ(s.antennaPosition[0], 0.0);
    EXPECT_EQ(obs.segmentCursor, 2);
}

TEST(SessionEnds, LoadStationCoordinatesPutsStillEpochsOnTheAntenna)
{
    // A station at 47 N, 8 E, 500 m on WGS-84; its vertical is the
    // ellipsoid's normal there.
    const double a = 6378137.0;
    const double f = 1.0 / 298.257223563;
    const double e2 = f * (2.0 - f);
    const double lat = 47.0 * M_PI / 180.0;
    const double lon = 8.0 * M_PI / 180.0;
    const double h = 500.0;
    // Radius of curvature in the prime vertical. It turns latitude, longitude and height into
    // Earth-centred coordinates here, independently of LocalFrameFromEcef, so the expected antenna
    // position does not rest on the code that builds the station's frame.
    const double n = a / std::sqrt(1.0 - e2 * std::sin(lat) * std::sin(lat));
    const double station[3] = {(n + h) * std::cos(lat) * std::cos(lon), (n + h) * std::cos(lat) * std::sin(lon),
                               (n * (1.0 - e2) + h) * std::sin(lat)};
    // Unit vector of the ellipsoid's normal. The antenna must sit 1.5 m along it; the direction
    // from the Earth's centre would differ slightly at this latitude.
    const double up[3] = {std::cos(lat) * std::cos(lon), std::cos(lat) * std::sin(lon), std::sin(lat)};
    const double height = 1.5;

    StationTable stations;
    PreProcStation st;
    for (int k = 0; k < 3; ++k) st.position[k] = station[k];
    LocalFrameFromEcef(st.position, st.toEcef, st.toLocal);
    stations.Append(st);

    PreProcObservations obs;
    // Far from the station at 47 N, so an epoch that was moved onto the antenna cannot be mistaken
    // for one left in place.
    const double away[3] = {kSite[0] + 7.0, kSite[1], kSite[2]};
    for (int i = 0; i <= 10; ++i) AddEpoch(obs, i, away, i == 1 ? session::kNoPosition : session::kSinglePointSolution);
    OccupationSegment& still = AddSegment(obs, {0, 4, 0});
    still.stationIndex = 0;
    still.verticalAntennaHeight = height;
    AddSegment(obs, {4, 7, 4}).stationIndex = 0;   // moving: never on a station
    OccupationSegment& unknown = AddSegment(obs, {7, 10, 0});
    unknown.stationIndex = 1;                      // outside the table
    unknown.position[0] = 3.0;

    obs.LoadStationCoordinates(stations);

    for (int k = 0; k < 3; ++k) {
        EXPECT_NEAR(still.position[k], station[k], 1e-9);
        EXPECT_NEAR(still.antennaPosition[k], station[k] + height * up[k], 1e-9);
    }
    // Epoch 1 had no position and keeps that code even though its coordinates are filled in like
    // the others; the single point solutions around it become session solutions.
    const int32_t expectedCode[4] = {session::kSessionSolution, session::kNoPosition, session::kSessionSolution,
                                     session::kSessionSolution};
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(obs.epochs[i]->code, expectedCode[i]);
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(obs.epochs[i]->solution[k], station[k] + height * up[k], 1e-9);
    }
    // Starts at 5 because epoch 4 is the boundary that the still and the moving segment share; the
    // loop above stops at 3 for the same reason. The epochs here belong to the moving segment or
    // to the one with an unknown station, and both must leave them as they were.
    for (int i = 5; i <= 10; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(obs.epochs[i]->code, session::kSinglePointSolution);
        EXPECT_EQ(obs.epochs[i]->solution[0], away[0]);
    }
    EXPECT_EQ(unknown.position[0], 3.0);
    EXPECT_EQ(obs.segments[1]->position[0], 0.0);
}

// ---- ApplyEpochCorrections ----

TEST(SessionEnds, EpochCorrectionsMoveStillSegmentsAndArcs)
{
    // Parameters are indices into the solution vector. A still segment takes three entries from
    // its coordinate parameter on, an arc takes one at its global parameter.
    PreProcObservations obs;
    OccupationSegment& still = AddSegment(obs, {0, 5, 0});
    still.coordinateParameter = 0;
    still.position[0] = 100.0;
    still.antennaPosition[0] = 101.0;
    OccupationSegment& moving = AddSegment(obs, {5, 8, 4});
    // Entries 3 to 5 exist and hold 9.0, so it is the moving type alone that keeps this position
    // at 0.
    moving.coordinateParameter = 3;
    OccupationSegment& outside = AddSegment(obs, {8, 9, 0});
    // Entries 8, 9 and 10 would be needed, but the vector has ten and ends at 9. The whole triple
    // is skipped rather than applied in part.
    outside.coordinateParameter = 8;   // its triple runs past the vector
    SatelliteHistory& h = AddHistory(obs, {Arc(6, 1.0), Arc(7, 2.0, 1), Arc(-2, 3.0), Arc(12, 4.0)});

    // The 9.0 entries mark places that nothing may pick up. Entry 6 belongs to the free arc: 1.0 +
    // 0.125 = 1.125 becomes its mean offset and is also written back here.
    std::vector<double> solution = {0.5, -0.25, 2.0, 9.0, 9.0, 9.0, 0.125, 0.75, 9.0, 9.0};
    obs.ApplyEpochCorrections(solution);

    EXPECT_DOUBLE_EQ(still.position[0], 100.5);
    EXPECT_DOUBLE_EQ(still.position[1], -0.25);
    EXPECT_DOUBLE_EQ(still.position[2], 2.0);
    EXPECT_DOUBLE_EQ(still.antennaPosition[0], 101.5);
    EXPECT_DOUBLE_EQ(still.antennaPosition[2], 2.0);
    EXPECT_EQ(moving.position[0], 0.0);
    EXPECT_EQ(outside.position[0], 0.0);
    const std::vector<PhaseArc>& arcs = h.arcs[0].arcs;
    EXPECT_DOUBLE_EQ(arcs[0].meanOffset, 1.125);
    EXPECT_DOUBLE_EQ(solution[6], 1.125);   // replaced by the new mean offset
    EXPECT_DOUBLE_EQ(arcs[1].meanOffset, 2.0);   // fixed
    EXPECT_DOUBLE_EQ(solution[7], 0.75);
    EXPECT_DOUBLE_EQ(arcs[2].meanOffset, 3.0);   // shared
    EXPECT_DOUBLE_EQ(arcs[3].meanOffset, 4.0);   // index outside the vector
}

// The limit is on the length of a segment's correction, not on single components. Segments are
// handled in list order and arcs after them, so what precedes the large correction stays applied
// and what follows is left out.
TEST(SessionEnds, EpochCorrectionAbove100MetresStopsTheCall)
{
    PreProcObservations obs;
    OccupationSegment& first = AddSegment(obs, {0, 3, 0});
    first.coordinateParameter = 0;
    OccupationSegment& far = AddSegment(obs, {3, 6, 0});
    far.coordinateParameter = 3;
    OccupationSegment& later = AddSegment(obs, {6, 9, 0});
    later.coordinateParameter = 6;
    SatelliteHistory& h = AddHistory(obs, {Arc(9, 1.0)});

    // 60² + 80² + 1 > 100²: just over the limit.
    std::vector<double> solution = {1.0, 0.0, 0.0, 60.0, 80.0, 1.0, 2.0, 0.0, 0.0, 0.5};
    // The copy shows that the vector is unchanged too: entry 9 would have become 1.0 + 0.5 = 1.5
    // if the arcs had still been reached.
    const std::vector<double> before = solution;
    obs.ApplyEpochCorrections(solution);

    EXPECT_DOUBLE_EQ(first.position[0], 1.0);
    EXPECT_EQ(far.position[0], 0.0);
    EXPECT_EQ(far.position[1], 0.0);
    EXPECT_EQ(later.position[0], 0.0);
    EXPECT_DOUBLE_EQ(h.arcs[0].arcs[0].meanOffset, 1.0);
    EXPECT_EQ(solution, before);

    // Exactly 100 m is still taken.
    std::vector<double> limit = {0.0, 0.0, 0.0, 60.0, 80.0, 0.0, 0.0, 0.0, 0.0, 0.5};
    obs.ApplyEpochCorrections(limit);
    EXPECT_DOUBLE_EQ(far.position[1], 80.0);
    EXPECT_DOUBLE_EQ(h.arcs[0].arcs[0].meanOffset, 1.5);
}

// ---- RenumberStation ----

TEST(SessionEnds, RenumberStationReachesOnlyStillSegmentsOfTheIndex)
{
    PreProcObservations obs;
    // Rows 0 and 4 match in both type and coordinate and make up the returned count of 2. The
    // others fail on one point each: moving, another coordinate, no coordinate.
    const struct {
        int32_t type;
        int32_t coordinate;
        bool renumbered;
    } table[] = {{0, 3, true}, {4, 3, false}, {0, 6, false}, {0, -1, false}, {0, 3, true}};
    for (const auto& row : table) {
        OccupationSegment& s = AddSegment(obs, {0, 1, row.type});
        s.coordinateParameter = row.coordinate;
        s.stationIndex = 1;
    }
    EXPECT_EQ(obs.RenumberStation(3, 7), 2);
    for (std::size_t i = 0; i < std::size(table); ++i)
        EXPECT_EQ(obs.segments[i]->stationIndex, table[i].renumbered ? 7 : 1) << i;
    // Row 3 holds -1 itself, so a plain comparison would match it. The argument has to be refused,
    // or every still segment without a coordinate would be given the station.
    EXPECT_EQ(obs.RenumberStation(-1, 9), 0);   // no coordinate is no occupation
    EXPECT_EQ(obs.segments[3]->stationIndex, 1);
}

// ---- EndSession ----

// Two solved epochs dt apart and distance apart in one unconfirmed still
// segment.  With b the speed divisor (2.1 single frequency; dual 1 with the
// builder's flag, else 2) and dt' = dt, halved above 240 s:
// L = distance / (b dt'); moving when L >= 0.2, still (confirmed) when
// L b³ < 0.01 unless a moving file spans 5 s or more, else kept still but
// unconfirmed.
TEST(SessionEnds, EndSessionClassifiesOneSpanBySpeed)
{
    struct Case {
        int signals;
        bool keepStatic;
        bool movingFile;
        double distance;
        double dt;
        int32_t type;
        bool confirmed;
    };
    // The rows sit in pairs close to either side of a limit, so a changed divisor or threshold
    // flips at least one. The flag does not change the single frequency divisor: 0.45 / 2.1 =
    // 0.214 is moving, whereas 2.1 cubed matters only for the lower limit.
    const Case cases[] = {
        {2, false, false, 0.5, 1.0, 1, true},      // b 2: L 0.25
        {2, false, false, 0.3, 1.0, 0, false},     // b 2: L 0.15, L b³ 1.2
        {2, true, false, 0.3, 1.0, 1, true},       // b 1: L 0.3
        {1, false, false, 0.41, 1.0, 0, false},    // b 2.1: L 0.195
        {1, true, false, 0.45, 1.0, 1, true},      // b 2.1: L 0.214
        {2, false, false, 80.0, 300.0, 1, true},   // b 2, dt' 150: L 0.267 (0.133 unhalved)
        {2, false, false, 90.0, 240.0, 0, false},  // 240 s not halved: L 0.1875
        {2, false, false, 0.002, 1.0, 0, true},    // b 2: L b³ 0.008
        {2, false, false, 0.003, 1.0, 0, false},   // b 2: L b³ 0.012
        {2, true, false, 0.008, 1.0, 0, true},     // b 1: L b³ 0.008
        {2, false, true, 0.001, 4.0, 0, true},     // moving file, short span: still
        {2, false, true, 0.001, 5.0, 0, false},    // moving file, 5 s: not taken as still
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.signals << " " << c.keepStatic << " " << c.distance << " " << c.dt);
        PreProcObservations obs;
        obs.signals = c.signals;
        obs.keepStaticOccupations = c.keepStatic;
        obs.movingFile = c.movingFile;
        // The factors 0.6 and 0.8 form a unit vector, so the epochs lie exactly c.distance apart
        // while two axes take part.
        const double p1[3] = {kSite[0] + c.distance * 0.6, kSite[1] - c.distance * 0.8, kSite[2]};
        AddEpoch(obs, 0.0, kSite);
        AddEpoch(obs, c.dt, p1);
        AddSegment(obs, {0, 1, 0});
        obs.EndSession();
        ExpectSegments(obs, {{0, 1, c.type, c.confirmed}});
    }
}

// Still for 100 s, moving for 20 s at 1 m/s, still for 99 s, one epoch a
// second; the session solved every epoch.
void StillMoveStill(PreProcObservations& obs, int32_t unsolvedFrom = 1000)
{
    obs.signals = 2;
    obs.keepStaticOccupations = true;
    for (int i = 0; i <= 219; ++i) {
        // Metres along the first axis: 0 up to epoch 100, 1 at 101, 20 at 120 and constant from
        // there on.
        const double along = i <= 100 ? 0.0 : (i <= 120 ? i - 100.0 : 20.0);
        const double p[3] = {kSite[0] + along, kSite[1], kSite[2]};
        AddEpoch(obs, i, p, i >= unsolvedFrom ? session::kSinglePointSolution : session::kSessionSolution);
    }
}

TEST(SessionEnds, EndSessionCutsStillMovingStill)
{
    // With divisor 1 the moving stretch gives L = 1, well over 0.2, and the stops give 0. Both
    // starting cuts below must end here.
    const std::vector<Seg> expected = {{0, 100, 0, true}, {100, 120, 1, true}, {120, 219, 0, true}};
    {
        SCOPED_TRACE("one still segment");
        PreProcObservations obs;
        StillMoveStill(obs);
        AddSegment(obs, {0, 219, 0});
        obs.EndSession();
        ExpectTiles(obs, 219);
        ExpectSegments(obs, expected);
    }
    {
        SCOPED_TRACE("the screening's cut elsewhere, with a break");
        PreProcObservations obs;
        StillMoveStill(obs);
        // None of these boundaries is a true one, and the break {50, 51} lies inside the first
        // stop. As all epochs are solved, the cut is rebuilt from the positions and types and
        // boundaries set earlier leave no trace.
        for (const Seg& s : {Seg{0, 50, 0}, Seg{50, 51, -4}, Seg{51, 150, 4}, Seg{150, 219, 3}}) AddSegment(obs, s);
        obs.EndSession();
        ExpectTiles(obs, 219);
        ExpectSegments(obs, expected);
    }
}

// A 30 s stop before 10 s of moving at 1 m/s.  Without the builder's flag
// (b 2, a purely moving file) the short stop joins the move; with it (b 1)
// the stop stays, unconfirmed, up to the span after which the move is seen
// again at the same rate.
TEST(SessionEnds, EndSessionShortStopJoinsTheMoveOnlyWithoutTheBuildersFlag)
{
    for (const bool keepStatic : {false, true}) {
        SCOPED_TRACE(keepStatic);
        PreProcObservations obs;
        obs.signals = 2;
        obs.keepStaticOccupations = keepStatic;
        for (int i = 0; i <= 40; ++i) {
            // The position stays at 0 m through epoch 30, is 1 m at 31 and 10 m at 40.
            const double p[3] = {kSite[0] + std::max(i - 30, 0), kSite[1], kSite[2]};
            AddEpoch(obs, i, p);
        }
        AddSegment(obs, {0, 40, 0});
        obs.EndSession();
        ExpectTiles(obs, 40);
        // The boundary is epoch 31, not 30: the first moving span stays with the stop. The 100 s
        // stops of StillMoveStill are confirmed and end exactly where the motion starts.
        if (keepStatic) ExpectSegments(obs, {{0, 31, 0, false}, {31, 40, 1, true}});
        else ExpectSegments(obs, {{0, 40, 1, true}});
    }
}

TEST(SessionEnds, EndSessionKeepsUnsolvedTailCovered)
{
    {
        SCOPED_TRACE("tail inside the last segment");
        PreProcObservations obs;
        StillMoveStill(obs, 200);
        AddSegment(obs, {0, 219, 0});
        obs.EndSession();
        ExpectTiles(obs, 219);
        // The walk ends at epoch 199, but the last segment of the old cut reached 219, so the
        // still segment found there is carried on to 219.
        ExpectSegments(obs, {{0, 100, 0, true}, {100, 120, 1, true}, {120, 219, 0, true}});
    }
    {
        SCOPED_TRACE("tail in a segment of its own");
        PreProcObservations obs;
        StillMoveStill(obs, 200);
        AddSegment(obs, {0, 150, 0});
        AddSegment(obs, {150, 219, 3});
        obs.EndSession();
        ExpectTiles(obs, 219);
        // The old boundary at 150 lies within the solved epochs and moves to the last solved one,
        // 199. What remains of the second segment keeps type 3 and stays unconfirmed, since no
        // solved pair speaks for it.
        ExpectSegments(obs, {{0, 100, 0, true}, {100, 120, 1, true}, {120, 199, 0, true}, {199, 219, 3, false}});
    }
}

TEST(SessionEnds, EndSessionWithoutSolvedPairLeavesSegments)
{
    PreProcObservations obs;
    // Epoch 2 alone is solved, and a speed needs two solved epochs.
    for (int i = 0; i < 5; ++i) AddEpoch(obs, i, kSite, i == 2 ? session::kSessionSolution : session::kSinglePointSolution);
    for (const Seg& s : {Seg{0, 2, 0}, Seg{2, 2, -4}, Seg{2, 4, 4}}) AddSegment(obs, s);
    obs.EndSession();
    // Even the empty segment {2, 2} stays: without a solved pair the clean-up does not run either.
    ExpectSegments(obs, {{0, 2, 0}, {2, 2, -4}, {2, 4, 4}});

    PreProcObservations empty;
    empty.EndSession();
    EXPECT_TRUE(empty.segments.empty());
}

// The walk moves over epochs 0 .. 5 at 1 m/s, the rest is left as the
// screening cut it; the clean-up then removes short unconfirmed stills and
// empty segments and keeps the list tiled.
TEST(SessionEnds, EndSessionCleansShortAndEmptySegments)
{
    struct Case {
        const char* name;
        std::vector<Seg> before;
        std::vector<Seg> after;
    };
    // Solved motion turns {0, 5} into a confirmed segment of type 1, as 1 m in 1 s with divisor 2
    // gives L = 0.5. In the third row it stays separate from the type 4 segment after it, although
    // both are moving; the first row joins such neighbours because a one-step still between them
    // is removed.
    const Case cases[] = {
        {"one-step still between moving: joined", {{0, 5, 4}, {5, 6, 0}, {6, 10, 4}}, {{0, 10, 1, true}}},
        {"one-step still before a still: the moving one takes it",
         {{0, 5, 4}, {5, 6, 0}, {6, 10, 0}},
         {{0, 6, 1, true}, {6, 10, 0}}},
        {"short still at the end: absorbed", {{0, 5, 4}, {5, 9, 4}, {9, 10, 0}}, {{0, 5, 1, true}, {5, 10, 4}}},
        {"empty segments absorbed", {{0, 5, 4}, {5, 8, 3}, {8, 8, -4}, {8, 10, 0}, {10, 10, -4}},
         {{0, 5, 1, true}, {5, 8, 3}, {8, 10, 0}}},
        {"two-step still stays", {{0, 5, 4}, {5, 7, 0}, {7, 10, 4}}, {{0, 5, 1, true}, {5, 7, 0}, {7, 10, 4}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PreProcObservations obs;
        obs.signals = 2;
        for (int i = 0; i <= 10; ++i) {
            // The position stops at 5 m, yet epochs 6 to 10 must not be read as a still stretch,
            // because their code keeps them out of the walk.
            const double p[3] = {kSite[0] + std::min(i, 5), kSite[1], kSite[2]};
            AddEpoch(obs, i, p, i <= 5 ? session::kSessionSolution : session::kSinglePointSolution);
        }
        for (const Seg& s : c.before) AddSegment(obs, s);
        obs.EndSession();
        ExpectTiles(obs, 10);
        ExpectSegments(obs, c.after);
    }
}

// Segments that do not reach the solved epochs: pairs before the first
// segment are passed over, none after the last one is taken.
TEST(SessionEnds, EndSessionSkipsEpochsOutsideTheSegments)
{
    const auto moving = [](PreProcObservations& obs, int32_t solvedFrom) {
        obs.signals = 2;
        for (int i = 0; i < 10; ++i) {
            const double p[3] = {kSite[0] + i, kSite[1], kSite[2]};
            AddEpoch(obs, i, p, i >= solvedFrom ? session::kSessionSolution : session::kSinglePointSolution);
        }
    };
    PreProcObservations before;
    moving(before, 6);
    // Solved epochs are 6 to 9, all behind the segment's end at 4. It keeps type 4 and stays
    // unconfirmed, and no segment is made for the solved epochs.
    AddSegment(before, {0, 4, 4});
    before.EndSession();
    ExpectSegments(before, {{0, 4, 4}});

    PreProcObservations after;
    moving(after, 0);
    // The pairs 0-1 and 1-2 lie before the segment and are passed over. From epoch 2 on each span
    // has L = 0.5, so the still type changes to moving while the start stays at 2.
    AddSegment(after, {2, 9, 0});
    after.EndSession();
    ExpectSegments(after, {{2, 9, 1, true}});
}

} // namespace

}  // namespace session_session_ends_tests
