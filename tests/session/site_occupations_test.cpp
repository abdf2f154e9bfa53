// Site occupations of session-engine files on hand-built stores: which still
// stretches stay static, the file flags, the names, the stations and the
// antenna heights, against values worked out here.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "foundation/diagnostics.h"
#include "foundation/text.h"
#include "session/antenna_height.h"
#include "session/pre_proc_file.h"
#include "session/site_occupations.h"

namespace session_site_occupations_tests {

namespace {

// Week and second of week that the test times count from. The longest file here lasts 10800 s, so
// no time runs past the 604800 s of a week.
constexpr int kWeek = 2200;
constexpr double kT0 = 100000.0;
const double kSite[3] = {4027894.0, 307045.0, 4919474.0};   // on the ground, m
const double kZero[3] = {0.0, 0.0, 0.0};

// Epoch indices with both ends included: a file of 1001 epochs is covered by 0 to 1000. In these
// tests type 0 is a still stretch, 4 a moving one and 3 a still stretch that was demoted; -4
// appears on entries whose first and last epoch are the same.
struct Seg {
    int32_t first;
    int32_t last;
    int32_t type;
};

// count epoch records step seconds apart, all positioned at kSite + offset.
void AddEpochs(PreProcFile& f, int count, double step, const double offset[3] = nullptr,
               int32_t code = session::kSinglePointSolution)
{
    // The first epoch lies at kT0, so count epochs span count - 1 steps: 181 epochs at 60 s last
    // 10800 s.
    for (int i = 0; i < count; ++i) {
        auto e = std::make_unique<PreProcEpoch>();
        e->time = GpsTime(kWeek, kT0 + i * step);
        // The position is filled in whatever the code says, so a test with kNoPosition shows that
        // the code decides and not the coordinates.
        e->code = code;
        for (int k = 0; k < 3; ++k) e->solution[k] = kSite[k] + (offset != nullptr ? offset[k] : 0.0);
        f.observations.epochs.push_back(std::move(e));
    }
}

void AddSegments(PreProcFile& f, const std::vector<Seg>& segs)
{
    // Segments are taken as given, without a check against the epochs, which lets a test pass
    // ranges that run outside the file.
    for (const Seg& s : segs) {
        auto o = std::make_unique<OccupationSegment>();
        o->firstEpoch = s.first;
        o->lastEpoch = s.last;
        o->type = s.type;
        f.observations.segments.push_back(std::move(o));
    }
}

std::vector<int32_t> Types(const PreProcFile& f)
{
    std::vector<int32_t> out;
    for (const auto& s : f.observations.segments) out.push_back(s->type);
    return out;
}

// Start and end are seconds after kT0, so they compare directly with epoch indices in files with a
// 1 s step. The caller receives a raw pointer from new and passes it on to a DFileRecordList.
DFileRecord* NewRecord(double start, double end, const char* site, int32_t kind, double vertical = 0.0)
{
    auto* r = new DFileRecord();
    r->start = GpsTime(kWeek, kT0 + start);
    r->end = GpsTime(kWeek, kT0 + end);
    r->site.Assign(site);
    CopyField(r->siteName, site);
    // The kind is held in three fields, which are set alike so that the record agrees with itself
    // whichever one is read.
    r->kind = r->kindCopy1 = r->kindCopy2 = kind;
    r->verticalHeight = static_cast<float>(vertical);
    return r;
}

// Geodetic latitude and longitude (radians) of an ECEF point on WGS-84, by
// fixed-point iteration on the latitude.
void LatLon(const double p[3], double& lat, double& lon)
{
    // Worked out here, apart from the engine's own conversion, so that the expected marks do not
    // depend on the code under test.
    const double a = 6378137.0;
    const double e2 = 6.69437999014e-3;
    lon = std::atan2(p[1], p[0]);
    const double r = std::hypot(p[0], p[1]);
    // This first guess is exact for a point on the ellipsoid; the loop then corrects it for the
    // height.
    lat = std::atan2(p[2], r * (1.0 - e2));
    for (int i = 0; i < 20; ++i) {
        const double n = a / std::sqrt(1.0 - e2 * std::sin(lat) * std::sin(lat));
        // Divides by the cosine of the latitude and so breaks down at the poles. The test site
        // lies near 50.8 degrees north, far from them.
        const double h = r / std::cos(lat) - n;
        lat = std::atan2(p[2], r * (1.0 - e2 * n / (n + h)));
    }
}

// Unit vector along the outward ellipsoid normal. Subtracting the antenna height times this vector
// takes an antenna position down to the ground mark.
std::array<double, 3> Up(const double p[3])
{
    double lat = 0.0;
    double lon = 0.0;
    LatLon(p, lat, lon);
    return {std::cos(lat) * std::cos(lon), std::cos(lat) * std::sin(lon), std::sin(lat)};
}

// Collects diagnostic lines for as long as it lives, so it has to be created before the call whose
// messages are counted.
struct Captured {
    std::vector<std::string> lines;
    DiagnosticSink previous;
    Captured()
    {
        // The text arrives as a view and is copied into a string, since the view need not stay
        // valid after the call. The sink holds this object's address, so the object must stay
        // where it is while installed.
        previous = SetDiagnosticSink([this](std::string_view t, DiagStream) { lines.emplace_back(t); });
    }
    // Puts the earlier sink back even when a failed ASSERT leaves the test early; otherwise the
    // sink would go on pointing at a destroyed object.
    ~Captured() { SetDiagnosticSink(previous); }
};

// ---- which still stretches stay static ----

struct DemotionCase {
    // Label for SCOPED_TRACE, which names the failing row of the table.
    const char* what;
    int epochs;
    double step;   // s
    std::vector<Seg> segments;
    std::vector<int32_t> expected;
};

TEST(SiteOccupations, StillSegmentsAreKeptOnlyWhenLongAndCoveringTheirRun)
{
    // Makes eleven steps last 901 s, about 81.9 s each. With 899 s in its place the same eleven
    // steps fall just below 900 s, so the two rows bracket that limit.
    const double step11 = 901.0 / 11.0;
    // The -4 entry ends the run that a long stretch is measured against. In the first row 3600 s
    // stand in a run of 5400 s, two thirds, and stay static; in the second the run reaches epoch
    // 150, 9000 s, and 40 percent is too little. The rows of 299 and 301 s are measured against
    // the whole file instead: 301 of 600 s is more than half, while 299 of 600 s and 301 of 1200 s
    // are less.
    const std::vector<DemotionCase> cases = {
        {"1 h in a 1.5 h run", 181, 60.0, {{0, 30, 4}, {30, 90, 0}, {90, 90, -4}, {90, 180, 4}}, {4, 0, -4, 4}},
        {"1 h in a 2.5 h run", 181, 60.0, {{0, 30, 4}, {30, 90, 0}, {90, 150, 4}, {150, 150, -4}, {150, 180, 4}},
         {4, 3, 4, -4, 4}},
        {"10 epochs", 11, 200.0, {{0, 10, 0}}, {3}},
        {"11 epochs over 901 s, more than half", 17, step11, {{0, 11, 0}, {11, 16, 4}}, {0, 4}},
        {"11 epochs over 901 s, less than half", 24, step11, {{0, 11, 0}, {11, 23, 4}}, {3, 4}},
        {"11 epochs over 899 s", 17, 899.0 / 11.0, {{0, 11, 0}, {11, 16, 4}}, {3, 4}},
        {"301 s in a 600 s file", 601, 1.0, {{0, 301, 0}, {301, 301, -4}, {301, 600, 4}}, {0, -4, 4}},
        {"299 s in a 600 s file", 601, 1.0, {{0, 299, 0}, {299, 299, -4}, {299, 600, 4}}, {3, -4, 4}},
        {"301 s in a 1200 s file", 1201, 1.0, {{0, 301, 0}, {301, 301, -4}, {301, 1200, 4}}, {3, -4, 4}},
    };
    for (const DemotionCase& c : cases) {
        SCOPED_TRACE(c.what);
        PreProcFile f(nullptr);
        StationTable stations;
        AddEpochs(f, c.epochs, c.step);
        AddSegments(f, c.segments);
        f.BuildSiteOccupations(0, nullptr, nullptr, 0, nullptr, stations);
        EXPECT_EQ(Types(f), c.expected);
        EXPECT_FALSE(f.observations.movingFile);
        EXPECT_EQ(stations.Count(), 0);   // nothing named in naming mode 0
    }
}

TEST(SiteOccupations, SegmentsOutsideTheEpochsAreDemotedAndNothingElseChanges)
{
    PreProcFile f(nullptr);
    StationTable stations;
    AddEpochs(f, 100, 1.0);
    // With 100 epochs the last valid index is 99, so the second segment ends too late and the
    // third starts too early. Both become type 3, while the moving one, which fits, keeps its
    // type.
    AddSegments(f, {{0, 50, 4}, {50, 400, 0}, {-3, 20, 0}});
    f.BuildSiteOccupations(0, nullptr, nullptr, kGeneratedSiteNames, nullptr, stations);
    EXPECT_EQ(Types(f), (std::vector<int32_t>{4, 3, 3}));
    EXPECT_EQ(stations.Count(), 0);

    // Without epochs the build leaves the segments as they are: the still one keeps type 0
    // although its range fits nothing.
    PreProcFile empty(nullptr);
    AddSegments(empty, {{0, 50, 0}});
    empty.BuildSiteOccupations(0, nullptr, nullptr, kGeneratedSiteNames, nullptr, stations);
    EXPECT_EQ(Types(empty), (std::vector<int32_t>{0}));
}

// ---- file flags ----

struct FlagCase {
    // One row of the flag table: the site records and segments that go in, and the four flags
    // expected afterwards. The times of the records are in the same seconds as the epochs.
    const char* what;
    std::vector<DFileRecord*> records;
    std::vector<Seg> segments;
    bool stopAndGo;
    bool allMoving;
    bool movingFile;
    bool keepStatic;
};

TEST(SiteOccupations, SiteRecordPatternSetsTheFileFlags)
{
    // The first row marks the file as moving and yet keeps its static occupations, because a
    // moving record stands between two static ones. The last two rows have the same single static
    // record and differ in the segments: six of them make the file moving, one does not.
    const std::vector<FlagCase> cases = {
        {"static, moving, static",
         {NewRecord(0, 400, "AAAA", 0), NewRecord(400, 600, "MOVE", 1), NewRecord(600, 1000, "BBBB", 0)},
         {{0, 1000, 0}},
         true, false, true, true},
        {"all moving", {NewRecord(0, 500, "MOVA", 1), NewRecord(500, 1000, "MOVB", 1)}, {{0, 1000, 4}},
         false, true, true, false},
        {"one static record, six segments",
         {NewRecord(0, 1000, "AAAA", 0)},
         {{0, 100, 0}, {100, 200, 4}, {200, 300, 0}, {300, 400, 4}, {400, 500, 0}, {500, 1000, 4}},
         false, false, true, false},
        {"one static record, one segment", {NewRecord(0, 1000, "AAAA", 0)}, {{0, 1000, 0}}, false, false, false,
         true},
    };
    for (const FlagCase& c : cases) {
        SCOPED_TRACE(c.what);
        PreProcFile f(nullptr);
        StationTable stations;
        DFileRecordList records;
        // Each row is used once, so a record is inserted into a single list.
        for (DFileRecord* r : c.records) records.Insert(r);
        AddEpochs(f, 1001, 1.0);
        AddSegments(f, c.segments);
        f.BuildSiteOccupations(0, nullptr, nullptr, kGeneratedSiteNames, &records, stations);
        EXPECT_EQ(f.stopAndGoSeen, c.stopAndGo);
        EXPECT_EQ(f.allSiteRecordsMoving, c.allMoving);
        EXPECT_EQ(f.observations.movingFile, c.movingFile);
        EXPECT_EQ(f.observations.keepStaticOccupations, c.keepStatic);
        // The build changes the caller's list: the last record went in with an end at 1000 s and
        // comes back without a valid one.
        EXPECT_FALSE(records.At(records.Count() - 1)->end.IsValid());   // left open
        EXPECT_GE(f.firstSiteRecord, 0);
        EXPECT_LE(f.lastSiteRecord, records.Count() - 1);
        // In a file flagged as moving no segment may keep type 0, not even the one in the first
        // row that spans the whole file.
        if (c.movingFile) {
            for (int32_t t : Types(f)) EXPECT_NE(t, 0);
        }
    }
}

// Site records wholly before the file leave both applicable indices on the
// last record; records that start after the file are not used at all.
TEST(SiteOccupations, SiteRecordsOutsideTheFile)
{
    {
        PreProcFile f(nullptr);
        StationTable stations;
        DFileRecordList records;
        // Both records end before the first epoch. The later one is the one that applies, and
        // since it is of the moving kind the file counts as all moving although the older record
        // is static.
        records.Insert(NewRecord(-900, -600, "OLDA", 0));
        records.Insert(NewRecord(-600, -300, "OLDB", 1));
        AddEpochs(f, 1001, 1.0);
        AddSegments(f, {{0, 1000, 0}});
        f.BuildSiteOccupations(0, nullptr, nullptr, kGeneratedSiteNames, &records, stations);
        EXPECT_EQ(f.firstSiteRecord, 1);
        EXPECT_EQ(f.lastSiteRecord, 1);
        EXPECT_TRUE(f.allSiteRecordsMoving);
    }
    {
        PreProcFile f(nullptr);
        StationTable stations;
        DFileRecordList records;
        // The file ends at 1000 s and this record starts at 2000 s. Its end stays valid, which
        // shows it was passed over, and the still stretch gets a generated name as if there were
        // no record: D for file 3, 001 for segment 0.
        records.Insert(NewRecord(2000, 3000, "LATE", 0));
        AddEpochs(f, 1001, 1.0);
        AddSegments(f, {{0, 1000, 0}});
        f.BuildSiteOccupations(3, nullptr, nullptr, kGeneratedSiteNames, &records, stations);
        EXPECT_TRUE(records.At(0)->end.IsValid());
        ASSERT_EQ(stations.Count(), 1);
        EXPECT_STREQ(stations[0].name, "D001");
    }
}

// ---- names ----

// The name of segment i's station, or "????" when it has none.
std::string NameOf(const PreProcFile& f, const StationTable& stations, int i)
{
    // A negative index means no station, and the check must come first because the index is used
    // on the table directly.
    const int32_t s = f.observations.segments[static_cast<std::size_t>(i)]->stationIndex;
    return s >= 0 ? std::string(stations[s].name) : std::string("????");
}

TEST(SiteOccupations, UnnamedStretchesGetGeneratedNamesWhenLongEnough)
{
    // A 60 s still stretch kept in a 100 s file, without a site.
    {
        PreProcFile f(nullptr);
        StationTable stations;
        AddEpochs(f, 101, 1.0);
        // 60 of 100 s is more than half the file, so the stretch stays static. It is still too
        // short to earn a name without a record, whereas the 80 s stretch further down gets one.
        AddSegments(f, {{0, 60, 0}, {60, 100, 4}});
        f.BuildSiteOccupations(2, nullptr, nullptr, kGeneratedSiteNames, nullptr, stations);
        ASSERT_EQ(Types(f)[0], 0);
        EXPECT_EQ(NameOf(f, stations, 0), "????");
        EXPECT_EQ(f.observations.segments[0]->stationIndex, -2);
        EXPECT_EQ(stations.Count(), 0);
    }
    // The same stretch under a static record of an unknown site code.
    {
        PreProcFile f(nullptr);
        StationTable stations;
        DFileRecordList records;
        // The leading question mark makes the site code an unknown one. The name is then
        // generated, E for file 4 and 001 for segment 0, even though 60 s was not enough without a
        // record.
        records.Insert(NewRecord(0, 100, "?ABC", 0));
        AddEpochs(f, 101, 1.0);
        AddSegments(f, {{0, 60, 0}, {60, 100, 4}});
        f.BuildSiteOccupations(4, nullptr, nullptr, kGeneratedSiteNames, &records, stations);
        EXPECT_EQ(NameOf(f, stations, 0), "E001");
    }
    // An 80 s stretch as segment 11, in files 2 and 23.
    const std::vector<Seg> segs = {{0, 3, 4},   {3, 6, 4},   {6, 9, 4},    {9, 12, 4},  {12, 15, 4},  {15, 18, 4},
                                   {18, 21, 4}, {21, 24, 4}, {24, 27, 4},  {27, 30, 4}, {30, 30, -4}, {30, 110, 0},
                                   {110, 150, 4}};
    // The letters repeat after 23 files: 23 gives A again and 25 gives C, the same as file 2.
    for (const auto& [file, name] : {std::pair{2, "C012"}, std::pair{23, "A012"}, std::pair{25, "C012"}}) {
        PreProcFile f(nullptr);
        StationTable stations;
        AddEpochs(f, 151, 1.0);
        AddSegments(f, segs);
        f.BuildSiteOccupations(file, nullptr, nullptr, kGeneratedSiteNames, nullptr, stations);
        ASSERT_EQ(Types(f)[11], 0);
        EXPECT_EQ(NameOf(f, stations, 11), name);
    }
    // One letter, three digits and the closing zero. The digits are the segment index plus one,
    // modulo 1000, so 998 gives 999, and both 999 and 1999 give 000. File -1 wraps round to W, the
    // letter of file 22.
    char name[5];
    for (const auto& [file, segment, expected] :
         {std::tuple{0, 0, "A001"}, std::tuple{0, 998, "A999"}, std::tuple{0, 999, "A000"}, std::tuple{22, 41, "W042"},
          std::tuple{-1, 1999, "W000"}}) {
        GeneratedSiteName(file, segment, name);
        EXPECT_STREQ(name, expected) << file << " " << segment;
    }
}

// ---- stations ----

// A file of one 500 s still stretch at kSite + offset under a static
// record of site with vertical antenna height.
struct StillFile {
    PreProcFile file{nullptr};
    DFileRecordList records;
    StillFile(const double offset[3], const char* site, double height, int32_t code = session::kSinglePointSolution,
              int epochs = 501)
    {
        // The record runs to 600 s, beyond the last epoch at 500 s, so it covers the whole
        // stretch.
        records.Insert(NewRecord(0, 600, site, 0, height));
        AddEpochs(file, epochs, 1.0, offset, code);
        AddSegments(file, {{0, epochs - 1, 0}});
    }
    OccupationSegment& Segment() { return *file.observations.segments[0]; }
};

// Positions without spread: joined within the floor of a few metres; a name
// at two places 250 m apart is two stations.
TEST(SiteOccupations, StillStretchesOfOneNameShareAStationWithinTheirSpread)
{
    const double h = 1.25;
    const auto up = Up(kSite);
    for (const double apart : {3.0, 250.0}) {
        SCOPED_TRACE(apart);
        // Unit vector to the east at the longitude of the site, times the distance. It has no z
        // part, so the second antenna is shifted sideways and not in height.
        const double east[3] = {-std::sin(std::atan2(kSite[1], kSite[0])) * apart,
                                std::cos(std::atan2(kSite[1], kSite[0])) * apart, 0.0};
        StationTable stations;
        // A segment from epoch 0 to 400 holds 401 epochs but sums 400, so one end is left out. The
        // unequal counts of the two files make a weighted mean differ from a plain one.
        StillFile a(kZero, "BASE", h, session::kSinglePointSolution, 401);   // 400 epochs summed
        // Written in lower case on purpose: the name must match BASE without regard to case, both
        // when joining the station and when a second one is linked to it.
        StillFile b(east, "base", h, session::kSinglePointSolution, 101);   // 100 epochs summed
        // This file has to be built first, since the second build looks for the station that the
        // first one leaves in the table.
        a.file.BuildSiteOccupations(0, nullptr, nullptr, kGeneratedSiteNames, &a.records, stations);
        b.file.BuildSiteOccupations(1, nullptr, nullptr, kGeneratedSiteNames, &b.records, stations);
        double markA[3];
        double markB[3];
        for (int k = 0; k < 3; ++k) {
            markA[k] = kSite[k] - h * up[k];
            markB[k] = kSite[k] + east[k] - h * up[k];
        }
        for (int k = 0; k < 3; ++k) {
            // Position is the mark on the ground and antennaPosition the antenna above it, h apart
            // along the up vector.
            EXPECT_NEAR(a.Segment().position[k], markA[k], 1e-6);
            EXPECT_NEAR(a.Segment().antennaPosition[k], kSite[k], 1e-6);
        }
        EXPECT_EQ(a.Segment().storedEpochCount, 400);
        EXPECT_DOUBLE_EQ(a.Segment().verticalAntennaHeight, h);
        if (apart < 5.0) {
            ASSERT_EQ(stations.Count(), 1);
            EXPECT_EQ(b.Segment().stationIndex, 0);
            EXPECT_EQ(stations[0].occupationCount, 2);
            EXPECT_EQ(stations[0].epochCount, 500);
            // b lowered along the station's up vector, the mean weighted by epochs.
            for (int k = 0; k < 3; ++k) {
                EXPECT_NEAR(b.Segment().position[k], markB[k], 1e-6);
                // With 3 m between the antennas the mean moves 100/500 of the way, 0.6 m from the
                // first mark towards the second.
                EXPECT_NEAR(stations[0].position[k], (400.0 * markA[k] + 100.0 * markB[k]) / 500.0, 1e-6);
            }
        } else {
            ASSERT_EQ(stations.Count(), 2);
            EXPECT_EQ(b.Segment().stationIndex, 1);
            // Stations that share a name form a chain through nextSameName, closed by -1. The
            // split number tells them apart.
            EXPECT_EQ(stations[1].splitNumber, 1);
            EXPECT_EQ(stations[0].nextSameName, 1);
            EXPECT_EQ(stations[1].nextSameName, -1);
            EXPECT_EQ(stations[1].occupationCount, 1);
            // The far occupation must not pull on the first station, which stays at its own mark.
            for (int k = 0; k < 3; ++k) EXPECT_NEAR(stations[0].position[k], markA[k], 1e-6);
        }
    }
}

TEST(SiteOccupations, StillStretchWithoutPositionsMakesNoStation)
{
    StationTable stations;
    // The epochs carry coordinates but their code says there is no position. The segment stays
    // static, gets no station, and the build reports it in one line.
    StillFile a(kZero, "BASE", 1.0, session::kNoPosition);
    Captured diag;
    a.file.BuildSiteOccupations(0, nullptr, nullptr, kGeneratedSiteNames, &a.records, stations);
    EXPECT_EQ(a.Segment().type, 0);
    EXPECT_EQ(a.Segment().stationIndex, -2);
    EXPECT_EQ(stations.Count(), 0);
    EXPECT_EQ(diag.lines.size(), 1u);
}

// A receiver whose positions circle 60 m around a point is moving, whatever
// the static site record over it says; 3 m is a still receiver's noise.
TEST(SiteOccupations, StillStretchWhosePositionsSpreadWideIsMoving)
{
    for (const double radius : {3.0, 60.0}) {
        SCOPED_TRACE(radius);
        StationTable stations;
        StillFile f(kZero, "ROSE", 0.0);
        const auto& epochs = f.file.observations.epochs;
        for (std::size_t i = 0; i < epochs.size(); ++i) {
            // The circle takes about 126 s per turn, so 501 epochs go round almost four times and
            // the mean stays near the centre. Only the spread gives the motion away.
            epochs[i]->solution[0] += radius * std::cos(0.05 * static_cast<double>(i));
            epochs[i]->solution[1] += radius * std::sin(0.05 * static_cast<double>(i));
        }
        f.file.BuildSiteOccupations(0, nullptr, nullptr, kGeneratedSiteNames, &f.records, stations);
        // The 25 only separates the two radii tried here; the test does not pin down where the
        // engine's own limit lies.
        const bool moving = radius > 25.0;
        // Motion found by spread gives type 4, not the 3 of a demoted stretch, and spreadMoving
        // records why.
        EXPECT_EQ(f.Segment().type, moving ? 4 : 0);
        EXPECT_EQ(f.Segment().spreadMoving, moving);
        EXPECT_EQ(f.file.observations.hasStaticSegment, !moving);
        EXPECT_EQ(stations.Count(), moving ? 0 : 1);
    }
}

TEST(SiteOccupations, RegisterStationJoinsWithinRootNinetyMetres)
{
    const double h = 1.5;
    const auto up = Up(kSite);
    // The squared distances are 81 and 92.16, on either side of 90.
    for (const double apart : {9.0, 9.6}) {
        SCOPED_TRACE(apart);
        StationTable stations;
        StillFile first(kZero, "PEAK", h);
        first.file.BuildSiteOccupations(0, nullptr, nullptr, kGeneratedSiteNames, &first.records, stations);
        ASSERT_EQ(stations.Count(), 1);

        const double north[3] = {0.0, 0.0, apart};   // about north at this latitude
        StillFile later(north, "PEAK", h, session::kSessionSolution);
        // Marks the segment as having no station yet. RegisterStation passes over a segment that
        // already has one, as the next test shows with index 5.
        later.Segment().stationIndex = -2;
        const DFileRecord& record = *later.records.At(0);
        later.file.RegisterStation(stations, record, 0);
        double d2 = 0.0;
        for (int k = 0; k < 3; ++k) {
            const double mark = kSite[k] + north[k] - h * up[k];
            // Measured between the ground marks and not the antennas, with both lowered along the
            // same up vector, so the antenna height cancels out.
            d2 += (mark - stations[0].position[k]) * (mark - stations[0].position[k]);
        }
        ASSERT_EQ(d2 < 90.0, apart < 9.5);   // the geometry the case means
        if (apart < 9.5) {
            EXPECT_EQ(stations.Count(), 1);
            EXPECT_EQ(later.Segment().stationIndex, 0);
            EXPECT_EQ(stations[0].occupationCount, 2);
            for (int k = 0; k < 3; ++k) {
                // On joining, the segment takes over the position of the station. This differs
                // from BuildSiteOccupations, where the second segment keeps its own mark.
                EXPECT_NEAR(later.Segment().position[k], stations[0].position[k], 1e-9);
                EXPECT_NEAR(later.Segment().antennaPosition[k], stations[0].position[k] + h * up[k], 1e-6);
            }
        } else {
            ASSERT_EQ(stations.Count(), 2);
            EXPECT_EQ(later.Segment().stationIndex, 1);
            EXPECT_EQ(stations[1].splitNumber, 1);
            EXPECT_EQ(stations[0].nextSameName, 1);
            // A new station is lowered along its own up vector.
            const double antenna[3] = {kSite[0] + north[0], kSite[1] + north[1], kSite[2] + north[2]};
            const auto ownUp = Up(antenna);
            for (int k = 0; k < 3; ++k) EXPECT_NEAR(stations[1].position[k], antenna[k] - h * ownUp[k], 1e-6);
        }
        EXPECT_EQ(later.Segment().storedEpochCount, 500);
    }
}

TEST(SiteOccupations, RegisterStationLeavesMovingUnpositionedAndRegisteredSegments)
{
    StationTable stations;
    // Single-point positions only: nothing of the session inside the record.
    StillFile unsolved(kZero, "PEAK", 1.0, session::kSinglePointSolution);
    Captured diag;
    // Positions of the single-point kind do not count here; the segment would need epochs with
    // kSessionSolution, as the solved file below has.
    unsolved.file.RegisterStation(stations, *unsolved.records.At(0), 0);
    EXPECT_EQ(unsolved.Segment().stationIndex, -2);
    // A file that stood alone says so in its rows, not in a line of its own.
    EXPECT_TRUE(diag.lines.empty());

    StillFile solved(kZero, "PEAK", 1.0, session::kSessionSolution);
    // A copy, so that the record in the list stays static for the calls further down.
    DFileRecord moving = *solved.records.At(0);
    moving.kind = DFileRecord::kMoving;
    solved.file.RegisterStation(stations, moving, 0);
    solved.Segment().stationIndex = 5;
    solved.file.RegisterStation(stations, *solved.records.At(0), 0);
    // The file has a single segment, so 7 and -1 are out of range and must be ignored without
    // adding a station.
    solved.file.RegisterStation(stations, *solved.records.At(0), 7);
    solved.file.RegisterStation(stations, *solved.records.At(0), -1);
    EXPECT_EQ(stations.Count(), 0);
}

// ---- antenna heights and weather ----

DFileRecord Antenna(double slant, double radius, double vertical)
{
    DFileRecord r;
    // The site code is set so that the test can look for it in the diagnostic line.
    r.site.Assign("ANTS");
    r.slantHeight = static_cast<float>(slant);
    r.antennaRadius = static_cast<float>(radius);
    r.verticalHeight = static_cast<float>(vertical);
    return r;
}

TEST(SiteOccupations, AntennaHeightRule)
{
    const float nan = std::nanf("");
    struct Case {
        DFileRecord record;
        double expected;
        size_t lines;
    };
    std::vector<Case> cases = {
        {Antenna(1.5, 0.132, 0.0), 1.494181, 0},
        {Antenna(0.0, 0.132, 1.2), 1.2, 0},
        {Antenna(0.1, 0.132, 1.2), 1.2, 1},    // slant below radius: the vertical height
        {Antenna(0.1, 0.132, 0.0), 0.1, 1},    // and without one the slant as it is
        {Antenna(0.0, 0.0, 0.0), 0.0, 0},
    };
    DFileRecord bad = Antenna(0.0, 0.0, 0.0);
    // An undefined slant is treated as not given: the vertical height is used, without a message
    // and without letting the NaN through.
    bad.slantHeight = nan;
    bad.verticalHeight = 1.1f;
    cases.push_back({bad, 1.1, 0});
    for (const Case& c : cases) {
        // Created anew for each case, so the lines of one case are not counted in the next.
        Captured diag;
        const double v = RecordVerticalHeight(c.record);
        EXPECT_TRUE(std::isfinite(v));
        EXPECT_NEAR(v, c.expected, 1e-6);
        ASSERT_EQ(diag.lines.size(), c.lines);
        if (c.lines > 0) {
            EXPECT_NE(diag.lines[0].find("ANTS"), std::string::npos);
        }
    }
}

TEST(SiteOccupations, RawSiteRecordsCarryHeightAndWeather)
{
    SiteOccupation site;
    site.start = GpsTime(kWeek, kT0);
    site.antennaHeight = 1.5;
    // The values are temperature, relative humidity in percent and pressure, as the checks on the
    // finished record show.
    const MeteoDefaults meteo = MeteoDefaultsFrom(MetRecord{GpsTime(), 20.0, 50.0, 1013.0});
    const DFileRecord r = RecordFromRawSite(site, "MARKER-NAME-LONG", "a description longer than twenty",
                                            GpsTime(kWeek, kT0 + 60.0), &meteo);
    // The code is cut to the first four characters of the marker name, while the longer name field
    // keeps ten and the description twenty.
    EXPECT_STREQ(r.site.chars, "MARK");
    EXPECT_EQ(std::string(r.siteName).size(), 10u);
    EXPECT_EQ(std::string(r.description).size(), 20u);
    EXPECT_EQ(r.kind, DFileRecord::kNewSite);
    // The file's height is vertical already: taken as it is, not as a slant.
    EXPECT_FLOAT_EQ(r.verticalHeight, 1.5f);
    EXPECT_FLOAT_EQ(r.slantHeight, 0.0f);
    EXPECT_NEAR(RecordVerticalHeight(r), 1.5, 1e-6);
    // Magnus dew point written as c * g / (b - g).
    const double g = std::log(0.5) + 17.502 * 20.0 / (240.97 + 20.0);
    const double dew = 240.97 * g / (17.502 - g);
    EXPECT_NEAR(dew, 9.27, 0.005);
    EXPECT_NEAR(r.wetTemperature, dew, 1e-4);
    EXPECT_FLOAT_EQ(r.dryTemperature, 20.0f);
    EXPECT_FLOAT_EQ(r.humidity, 50.0f);
    EXPECT_FLOAT_EQ(r.pressure, 1013.0f);

    site.antennaHeight = 0.1;
    // Names and weather may be null and the end time may be unset; the record is still built. A
    // height of 0.1 comes through unchanged because the radius is zero, so the slant rule has
    // nothing to act on.
    const DFileRecord low = RecordFromRawSite(site, nullptr, nullptr, GpsTime(), nullptr);
    EXPECT_DOUBLE_EQ(low.antennaRadius, 0.0);
    EXPECT_NEAR(RecordVerticalHeight(low), 0.1, 1e-7);
    EXPECT_FLOAT_EQ(low.wetTemperature, DFileRecord().wetTemperature);   // no weather given
    // In both calls the temperature comes back unchanged. For zero humidity the formula would need
    // the logarithm of zero.
    EXPECT_DOUBLE_EQ(DewPoint(-5.0, 50.0), -5.0);
    EXPECT_DOUBLE_EQ(DewPoint(20.0, 0.0), 20.0);
}

} // namespace

}  // namespace session_site_occupations_tests
