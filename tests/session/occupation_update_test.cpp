// The occupation list rebuilt after a session: segments cut by a receiver's
// site records (written as D-file text) or by the raw file's own sites, and
// the tidying of the list.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "formats/dfile.h"
#include "formats/kelo_file.h"
#include "foundation/text.h"
#include "session/dgps_preprocessor.h"
#include "session/pre_proc_file.h"
#include "session/site_occupations.h"
#include "support/raw_set_builder.h"
#include "support/receiver_simulator.h"
#include "support/test_support.h"

namespace session_occupation_update_tests {

namespace {

// An update with a station table of its own.
void Update(PreProcFile& f, int fileIndex, FormatFile* file, const MeteoDefaults* meteo, int namingMode,
            DFileRecordList* siteRecords)
{
    StationTable stations;
    f.UpdateSiteOccupations(fileIndex, file, meteo, namingMode, siteRecords, stations);
}

constexpr int kWeek = 2200;
constexpr double kT0 = 100000.0;   // seconds of week of the first epoch
constexpr double kStep = 10.0;     // s between epochs
// 361 epochs leave 360 steps between them, so the last epoch has index 360 and lies at offset 3600
// s. Expected records therefore end at 3600, never at 3610.
constexpr int kEpochs = 361;       // one hour

// The offset is added to the seconds of week with no rollover into the next week. The offsets used
// here run from -100 to 4000 s, which gives 99900 to 104000 and stays well inside week 2200.
GpsTime At(double offset) { return GpsTime(kWeek, kT0 + offset); }

// A run of epochs given by index, not by time. The last index is one past the run or the first of
// the next: neighbours share it, as in 0-120 and 120-240, and the final segment ends at 361, the
// epoch count. Type 0 is used for still stretches and type 4 for moving ones.
struct Segment {
    int first;
    int last;
    int type;
    // Ends up in the segment's confirmed flag; the "moved stop" cases rely on it.
    bool moved = false;
};

// A file of kEpochs epochs cut into segments.
std::unique_ptr<PreProcFile> MakeFile(const std::vector<Segment>& segments)
{
    auto f = std::make_unique<PreProcFile>(nullptr);
    for (int i = 0; i < kEpochs; ++i) {
        auto e = std::make_unique<PreProcEpoch>();
        e->time = At(i * kStep);
        // Every epoch gets the same solution code, so the cases differ only in their segments,
        // sites and the stop-and-go flag.
        e->code = session::kSinglePointSolution;
        f->observations.epochs.push_back(std::move(e));
    }
    for (const Segment& s : segments) {
        auto seg = std::make_unique<OccupationSegment>();
        seg->firstEpoch = s.first;
        seg->lastEpoch = s.last;
        seg->type = s.type;
        seg->confirmed = s.moved;
        f->observations.segments.push_back(std::move(seg));
    }
    return f;
}

// One site of the raw file, at an offset from the first epoch.
struct Site {
    double offset;
    bool kinematic;
    const char* name;
    // Defaults to zero, so a case that doesn't test the antenna can leave it out.
    double height = 0.0;
};

// A raw file that reports the given sites and nothing else.
class SiteFile : public KeloFile {
public:
    explicit SiteFile(std::vector<Site> sites) : sites_(std::move(sites)) {}
    bool GetFirstSite(SiteOccupation* out, char* id, char* description) override
    {
        // Starting over here lets the sites be walked more than once. With an empty list the call
        // below returns false at once, which is how a file without sites looks to the caller.
        next_ = 0;
        return GetNextSite(out, id, description);
    }
    bool GetNextSite(SiteOccupation* out, char* id, char* description) override
    {
        // At the end of the list the outputs are left untouched, so a caller may use them only
        // after a true result.
        if (next_ >= sites_.size()) return false;
        const Site& s = sites_[next_++];
        // Only the start, the moving flag and the height are filled in. A site carries no end of
        // its own, so how long it lasts has to follow from the next site or the end of the data.
        out->start = At(s.offset);
        out->moving = s.kinematic;
        out->antennaHeight = s.height;
        std::snprintf(id, kSiteIdBufferSize, "%s", s.name);
        std::snprintf(description, kSiteDescriptionBufferSize, "desc %s", s.name);
        return true;
    }

private:
    std::vector<Site> sites_;
    std::size_t next_ = 0;
};

// A D-file line for an offset from the first epoch.
std::string TimeLine(double offset) { return testsupport::Format("C %.6f,%d", kT0 + offset, kWeek); }

// The site records of a D-file written from lines, filed as the job files them.
std::unique_ptr<DFileRecordList> SiteRecords(const testsupport::ScratchDir& dir, const std::vector<std::string>& lines)
{
    // Each call writes the same file name in the scratch directory, and opening with "wb" empties
    // it, so no lines of an earlier case remain. Binary mode also keeps the written CR LF pairs as
    // they are on every platform.
    const std::string path = dir.File("dsite.txt");
    FILE* out = std::fopen(path.c_str(), "wb");
    for (const std::string& l : lines) std::fprintf(out, "%s\r\n", l.c_str());
    std::fclose(out);
    DFileReader reader;
    EXPECT_NE(reader.Open(path.c_str()), 0);
    reader.Rewind();
    auto list = std::make_unique<DFileRecordList>();
    // After the rewind the reader may already hold a record with a valid start. It is filed first,
    // because the loop below files only what later reads deliver. The loop inserts a heap copy
    // each time, since the reader's current record changes with the next read.
    if (reader.current.start.IsValid()) list->AddFromReader(reader);
    while (reader.ReadNextRecord()) list->Insert(new DFileRecord(reader.current));
    // The text lines give start times only. Linking supplies the ends from the records that
    // follow, and the last record keeps an invalid end, which the tests below check.
    list->LinkRecordTimes();
    return list;
}

// One record the update should leave in the file. The three numbers are compared with kindCopy1,
// kindCopy2 and kind, in that order; the Rec struct further down lists the same values in a
// different order.
struct Expected {
    double start;   // offsets from the first epoch
    double end;
    const char* name;
    int moving;
    int mode;
    int state;
};

// The input and outcome of one update. With D-file lines the sites are left empty, so a right name
// can only have come from the site records; without them the update gets a null list and has to
// use the raw sites.
struct UpdateCase {
    const char* label;
    std::vector<Segment> segments;
    std::vector<std::string> dfile;   // empty: the raw sites are used
    std::vector<Site> sites;
    bool stopAndGo;
    std::vector<Expected> records;
};

// Epochs 120 and 240 lie at 1200 s and 2400 s, the same times at which the matching D-file cases
// change site.
const std::vector<Segment> kStopGoStop = {{0, 120, 0}, {120, 240, 4}, {240, 361, 0}};

// Borders fall on epochs: a site change at 1805 s lies between epoch 180 (1800 s) and epoch 181
// (1810 s), so the cut is at 1810. A site that starts before the data is clipped to offset 0, and
// data before the first site becomes a nameless moving record. A segment border alone makes no
// record: two moving segments meeting at 1800 s, with a new site at 1000 s, give 0-1000 and
// 1000-3600.
std::vector<UpdateCase> UpdateCases()
{
    // The fourth field is the receiver serial, which a later test expects to find in the file's
    // ridSerial.
    const std::string rid = "%RID=TYPE,1.0,OPT,SER1";
    return {
        {"site records cut the segments",
         kStopGoStop,
         {"%VER=1", rid, TimeLine(-100), "%FTR=0,SITA,first", "%ANT=1.500,0.132,0.000,0.000,0.000",
          "%MET=18.000,12.000,60.000,1005.000", TimeLine(1200), "%FTR=1,WALK,walking", TimeLine(2400),
          "%FTR=0,SITB,second"},
         {},
         true,
         {{0, 1200, "SITA", 0, 0, 0}, {1200, 2400, "WALK", 1, 1, 0}, {2400, 3600, "SITB", 0, 0, 0}}},
        {"site records 10 min late",
         kStopGoStop,
         {"%VER=1", rid, TimeLine(600), "%FTR=0,SITA,first", TimeLine(1200), "%FTR=1,WALK,walking",
          TimeLine(2400), "%FTR=0,SITB,second"},
         {},
         true,
         {{0, 600, "????", 1, 1, 0},
          {600, 1200, "SITA", 0, 0, 0},
          {1200, 2400, "WALK", 1, 1, 0},
          {2400, 3600, "SITB", 0, 0, 0}}},
        {"site record ends inside a segment",
         {{0, 361, 0}},
         {"%VER=1", rid, TimeLine(0), "%FTR=0,SITA,first", TimeLine(1805), "%FTR=1,WALK,walking"},
         {},
         false,
         // Cut at the first epoch not before the record's end.
         {{0, 1810, "SITA", 0, 0, 0}, {1810, 3600, "WALK", 1, 1, 0}}},
        {"moving segments by a static raw site",
         {{0, 361, 4}},
         {},
         {{-10, false, "SITA"}},
         false,
         {{0, 3600, "SITA", 1, 0, 1}}},
        {"moving segments by two raw sites",
         {{0, 180, 4}, {180, 361, 4}},
         {},
         {{-10, true, "ROV1"}, {1000, true, "ROV2"}},
         false,
         {{0, 1000, "ROV1", 1, 1, 0}, {1000, 3600, "ROV2", 1, 1, 0}}},
        {"moved stop named by a static raw site",
         {{0, 361, 0, true}},
         {},
         {{-10, true, "WALK"}, {100, false, "STOP"}},
         false,
         {{0, 3600, "STOP", 0, 0, 0}}},
        {"moved stop without a static raw site",
         {{0, 361, 0, true}},
         {},
         {{-10, true, "WALK"}},
         false,
         {{0, 3600, "????", 0, 0, 0}}},
        {"moved stop of a moving file is cut as any other",
         {{0, 361, 0, true}},
         {},
         {{-10, true, "WALK"}},
         true,
         {{0, 3600, "WALK", 1, 1, 0}}},
        {"still segments by raw sites",
         {{0, 180, 0}, {180, 361, 0}},
         {},
         {{0, false, "PILL"}, {1800, true, "WALK"}},
         false,
         {{0, 1800, "PILL", 0, 0, 0}, {1800, 3600, "WALK", 1, 1, 0}}},
        {"raw sites begin after the data",
         {{0, 361, 0}},
         {},
         {{600, false, "PILL"}},
         false,
         {{0, 600, "????", 1, 1, 0}, {600, 3600, "PILL", 0, 0, 0}}},
        {"a file without raw sites",
         {{0, 361, 0}},
         {},
         {},
         false,
         {{0, 3600, "????", 0, 0, 0}}},
    };
}

TEST(OccupationUpdate, CasesTileTheFileSpan)
{
    testsupport::ScratchDir dir;
    int tiled = 0;
    for (const UpdateCase& c : UpdateCases()) {
        SCOPED_TRACE(c.label);
        auto f = MakeFile(c.segments);
        f->stopAndGoSeen = c.stopAndGo;
        std::unique_ptr<DFileRecordList> siteRecords;
        if (!c.dfile.empty()) siteRecords = SiteRecords(dir, c.dfile);
        // Counted before the update, because the update may add a leading record to this shared
        // list.
        const int siteCount = siteRecords ? siteRecords->Count() : 0;
        SiteFile raw(c.sites);
        Update(*f, 0, &raw, nullptr, 2, siteRecords.get());

        // Fatal, because the loop below indexes both lists by the same number.
        ASSERT_EQ(f->Count(), static_cast<int>(c.records.size()));
        for (std::size_t i = 0; i < c.records.size(); ++i) {
            SCOPED_TRACE(i);
            const DFileRecord& r = *f->At(static_cast<int>(i));
            const Expected& e = c.records[i];
            EXPECT_EQ(r.start, At(e.start));
            EXPECT_EQ(r.end, At(e.end));
            EXPECT_STREQ(r.site.chars, e.name);
            EXPECT_EQ(r.kindCopy1, e.moving);
            EXPECT_EQ(r.kindCopy2, e.mode);
            EXPECT_EQ(r.kind, e.state);
        }
        // The records tile [t_first, t_last] with neither gap nor overlap.
        ASSERT_GT(f->Count(), 0);
        EXPECT_EQ(f->At(0)->start, At(0));
        // Equality is exact: each record starts at the very epoch where the one before it ends, so
        // that epoch belongs to the border of both.
        for (int i = 1; i < f->Count(); ++i) EXPECT_EQ(f->At(i)->start, f->At(i - 1)->end) << i;
        EXPECT_EQ(f->At(f->Count() - 1)->end, At((kEpochs - 1) * kStep));
        ++tiled;

        if (siteRecords) {
            // The shared list keeps a leading unknown record and stays open.
            const bool late = siteRecords->Count() > 0 && c.records[0].name == std::string("????");
            EXPECT_EQ(siteRecords->Count(), siteCount + (late ? 1 : 0));
            // The end of the file's data must not be written into the shared list; only the file's
            // own last record gets it.
            EXPECT_FALSE(siteRecords->At(siteRecords->Count() - 1)->end.IsValid());
            if (late) {
                EXPECT_STREQ(siteRecords->At(0)->siteName, "????");
            }
        }
    }
    EXPECT_EQ(tiled, static_cast<int>(UpdateCases().size()));
}

TEST(OccupationUpdate, RecordsCarryTheSiteData)
{
    testsupport::ScratchDir dir;
    auto f = MakeFile(kStopGoStop);
    f->stopAndGoSeen = true;
    // Takes the first case of the table by position, so that case has to stay first and keep its
    // antenna and meteo lines.
    auto siteRecords = SiteRecords(dir, UpdateCases()[0].dfile);
    // Neither a raw file nor meteo defaults are passed: the site records alone must supply
    // everything checked below.
    Update(*f, 0, nullptr, nullptr, 2, siteRecords.get());
    ASSERT_EQ(f->Count(), 3);
    const DFileRecord& a = *f->At(0);
    EXPECT_STREQ(a.siteName, "SITA");
    EXPECT_STREQ(a.description, "first");
    // The first two %ANT values arrive as slant height and radius, and the third %MET value as
    // humidity.
    EXPECT_FLOAT_EQ(a.slantHeight, 1.5f);
    EXPECT_FLOAT_EQ(a.antennaRadius, 0.132f);
    EXPECT_FLOAT_EQ(a.humidity, 60.0f);
    EXPECT_STREQ(f->ridSerial, "SER1");

    // A second update of the same list, linked as the job links it, gives the same.
    siteRecords->LinkRecordTimes();
    Update(*f, 0, nullptr, nullptr, 2, siteRecords.get());
    // Still three records and not six: the update replaces the file's list and doesn't append to
    // it.
    ASSERT_EQ(f->Count(), 3);
    EXPECT_EQ(f->At(2)->end, At(3600));
    EXPECT_FALSE(siteRecords->At(siteRecords->Count() - 1)->end.IsValid());
}

TEST(OccupationUpdate, RawSiteRecordsTakeAntennaAndMeteorology)
{
    // Dew point by the Magnus formula with b = 17.502, c = 240.97 deg C.
    const auto dewPoint = [](double t, double rh) {
        // For 20 deg and 50 %, g = ln 0.5 + 17.502 * 20 / 260.97 = -0.6931 + 1.3413 = 0.6482, and
        // the dew point is 240.97 * 0.6482 / (17.502 - 0.6482) = 9.27 deg.
        const double b = 17.502;
        const double c = 240.97;
        const double g = std::log(rh / 100.0) + b * t / (c + t);
        return c * g / (b - g);
    };
    auto f = MakeFile({{0, 361, 0}});
    SiteFile raw({{0, false, "PILL", 1.5}});
    MeteoDefaults meteo;
    meteo.temperature = 20.0;
    meteo.humidity = 50.0;
    meteo.pressure = 1013.0;
    Update(*f, 0, &raw, &meteo, 2, nullptr);
    ASSERT_EQ(f->Count(), 1);
    const DFileRecord& r = *f->At(0);
    // A height from a raw site goes into the vertical field and leaves the slant height at zero,
    // unlike the %ANT height of the D-file.
    EXPECT_FLOAT_EQ(r.verticalHeight, 1.5f);
    EXPECT_FLOAT_EQ(r.slantHeight, 0.0f);
    EXPECT_NEAR(r.wetTemperature, dewPoint(20.0, 50.0), 1e-4);
    // A fixed number beside the formula, so that a slip in the helper above can't hide an equal
    // slip in the update.
    EXPECT_NEAR(r.wetTemperature, 9.27, 0.005);
    EXPECT_FLOAT_EQ(r.dryTemperature, 20.0f);
    EXPECT_FLOAT_EQ(r.pressure, 1013.0f);
    EXPECT_STREQ(r.description, "desc PILL");

    // A low antenna's height is vertical too; a humidity of 0 gives no dew point.
    auto g = MakeFile({{0, 361, 0}});
    SiteFile low({{0, false, "PILL", 0.1}});
    // The logarithm of zero humidity has no finite value, so the wet temperature is expected to
    // equal the dry one, 20 deg.
    meteo.humidity = 0.0;
    Update(*g, 0, &low, &meteo, 2, nullptr);
    ASSERT_EQ(g->Count(), 1);
    EXPECT_FLOAT_EQ(g->At(0)->verticalHeight, 0.1f);
    EXPECT_FLOAT_EQ(g->At(0)->slantHeight, 0.0f);
    EXPECT_FLOAT_EQ(g->At(0)->antennaRadius, 0.0f);
    EXPECT_FLOAT_EQ(g->At(0)->wetTemperature, 20.0f);
}

// ---- tidying ----

struct Rec {
    double start;
    double end;
    const char* name;
    // The order here is state, moving, mode, while Expected has moving, mode, state. Rows can't be
    // copied from one table to the other unchanged.
    int state;
    int moving;
    int mode;
    // Stored as hasInbCode; in the last merge case it alone keeps a short stop static.
    bool antennaRecord = false;
    float slant = 0.0f;
};

// A list before and after tidying; keepStatic is copied to keepStaticOccupations, and the
// short-stop cases run with it off.
struct MergeCase {
    const char* label;
    bool keepStatic;
    std::vector<Rec> in;
    std::vector<Rec> out;
};

// An excluded record (state -1) of 600 s goes into the record before it, while one of 1200 s
// stays, so the limit lies between the two. When stops join, the later name wins but the earlier
// slant height of 1.5 survives a later zero. The 300 s stop between moving records changes only
// its moving value; its mode, name and times stay.
std::vector<MergeCase> MergeCases()
{
    return {
        {"short excluded record absorbed",
         true,
         {{0, 1000, "SITA", 0, 0, 0}, {1000, 1600, "????", -1, 1, 0}, {1600, 3000, "WALK", 0, 1, 1}},
         {{0, 1600, "SITA", 0, 0, 0}, {1600, 3000, "WALK", 0, 1, 1}}},
        {"long excluded record stays",
         true,
         {{0, 1000, "SITA", 0, 0, 0}, {1000, 2200, "????", -1, 1, 0}, {2200, 3000, "WALK", 0, 1, 1}},
         {{0, 1000, "SITA", 0, 0, 0}, {1000, 2200, "????", -1, 1, 0}, {2200, 3000, "WALK", 0, 1, 1}}},
        {"short excluded record first",
         true,
         {{0, 1000, "WALK", 0, 1, 1}, {1000, 1600, "????", -1, 1, 0}, {1600, 3000, "SITA", 0, 0, 0}},
         {{0, 1600, "WALK", 0, 1, 1}, {1600, 3000, "SITA", 0, 0, 0}}},
        {"neighbouring stops join under the later name",
         true,
         {{0, 1000, "SITA", 0, 0, 0, false, 1.5f}, {1000, 2000, "SITB", 0, 0, 0}},
         {{0, 2000, "SITB", 0, 0, 0, false, 1.5f}}},
        {"nameless engine-moving record absorbed",
         true,
         {{0, 1000, "WALK", 0, 1, 1}, {1000, 1500, "????", 1, 1, 0}},
         {{0, 1500, "WALK", 0, 1, 1}}},
        {"short stop of a moving file becomes moving",
         false,
         {{0, 2000, "MOV1", 0, 1, 1}, {2000, 2300, "STP1", 0, 0, 0}, {2300, 4000, "MOV2", 0, 1, 1}},
         {{0, 2000, "MOV1", 0, 1, 1}, {2000, 2300, "STP1", 0, 1, 0}, {2300, 4000, "MOV2", 0, 1, 1}}},
        {"short stop with an antenna record stays static",
         false,
         {{0, 2000, "MOV1", 0, 1, 1}, {2000, 2300, "STP1", 0, 0, 0, true}, {2300, 4000, "MOV2", 0, 1, 1}},
         {{0, 2000, "MOV1", 0, 1, 1}, {2000, 2300, "STP1", 0, 0, 0, true}, {2300, 4000, "MOV2", 0, 1, 1}}},
    };
}

TEST(OccupationUpdate, MergeShortSegmentsTable)
{
    for (const MergeCase& c : MergeCases()) {
        SCOPED_TRACE(c.label);
        PreProcFile f(nullptr);
        f.observations.keepStaticOccupations = c.keepStatic;
        for (const Rec& in : c.in) {
            // Allocated here and handed to the file's list by Insert; the test doesn't delete it.
            auto* r = new DFileRecord();
            r->start = At(in.start);
            r->end = At(in.end);
            // The name goes into both the site and siteName fields, so the input is consistent
            // whichever one the merge reads; only site is compared afterwards.
            r->site.Assign(in.name);
            CopyField(r->siteName, in.name);
            r->kind = in.state;
            r->kindCopy1 = in.moving;
            r->kindCopy2 = in.mode;
            r->hasInbCode = in.antennaRecord;
            r->slantHeight = in.slant;
            f.Insert(r);
        }
        // Shows that inserting alone joined nothing, so a smaller count afterwards is the work of
        // the merge.
        ASSERT_EQ(f.Count(), static_cast<int>(c.in.size()));
        f.MergeShortSegments();
        ASSERT_EQ(f.Count(), static_cast<int>(c.out.size()));
        for (std::size_t i = 0; i < c.out.size(); ++i) {
            SCOPED_TRACE(i);
            const DFileRecord& r = *f.At(static_cast<int>(i));
            const Rec& e = c.out[i];
            EXPECT_EQ(r.start, At(e.start));
            EXPECT_EQ(r.end, At(e.end));
            EXPECT_STREQ(r.site.chars, e.name);
            EXPECT_EQ(r.kind, e.state);
            EXPECT_EQ(r.kindCopy1, e.moving);
            EXPECT_EQ(r.kindCopy2, e.mode);
            EXPECT_FLOAT_EQ(r.slantHeight, e.slant);
        }
    }
}

// Through the job: each file's occupations come from the site records of its
// receiver, which stay open for the receiver's later files.
TEST(OccupationUpdate, JobUpdatesEveryFileFromItsReceiversRecords)
{
    testsupport::ScratchDir dir;
    sim::ScenarioConfig s = sim::PublicSky(false);
    // Six epochs 30 s apart span only 150 s, which keeps the simulated files small.
    s.interval = 30.0;
    s.epochs = 6;
    const char* names[] = {"BASE", "ROVR"};
    std::vector<sim::ReceiverConfig> receivers(2);
    for (int k = 0; k < 2; ++k) {
        receivers[k].name = names[k];
        std::copy(testsupport::kStation, testsupport::kStation + 3, receivers[k].position);
        // The first receiver stays at the station position and the second is moved by 800 along
        // the first axis, so the two don't coincide.
        receivers[k].position[0] += 800.0 * k;
    }
    sim::ReceiverSimulator simulator(s, receivers);
    // The set is named without its leading letter, as in "BASE1.182"; the job is then given the
    // member with a B in front, "BBASE1.182".
    for (int k = 0; k < 2; ++k) ASSERT_TRUE(simulator.WriteRawSet(k, dir.Path(), std::string(names[k]) + "1.182"));

    PreProcJob job;
    ASSERT_EQ(job.AddFile(dir.File("BBASE1.182").c_str(), 1), 1);
    ASSERT_EQ(job.AddFile(dir.File("BROVR1.182").c_str(), 1), 1);
    // The run updates each session's files at the session's end.
    job.Process();

    int updated = 0;
    // The files are expected in the order they were added, since the counter also picks the
    // expected name. The limit of 3 ends the loop even if NextFile kept returning true, and the
    // count after it would then fail.
    for (bool more = job.FirstFile(); more && updated < 3; more = job.NextFile(), ++updated) {
        auto* f = dynamic_cast<PreProcFile*>(job.GetCurrentFile());
        ASSERT_NE(f, nullptr);
        // Checked first, because the first and last epochs are read below and an empty list has
        // neither.
        ASSERT_FALSE(f->observations.epochs.empty());
        ASSERT_GE(f->Count(), 1);
        EXPECT_STREQ(f->At(0)->site.chars, names[updated]);
        EXPECT_EQ(f->At(0)->start, f->observations.epochs.front()->time);
        EXPECT_EQ(f->At(f->Count() - 1)->end, f->observations.epochs.back()->time);
        // The receiver's site records were used: their header came along.
        EXPECT_STREQ(f->ridSerial, f->GetReceiverNumber());
        const DFileRecordList* records = job.SiteRecords(f->GetReceiverNumber());
        ASSERT_NE(records, nullptr);
        // The file's own last record is closed at its last epoch, but the receiver's shared record
        // must still have no end after the run.
        EXPECT_FALSE(records->records[records->Count() - 1]->end.IsValid());
    }
    EXPECT_EQ(updated, 2);
}

} // namespace

}  // namespace session_occupation_update_tests
