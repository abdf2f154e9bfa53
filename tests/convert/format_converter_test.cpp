// The conversion job end to end: a raw set written with the engine's own
// writers from real broadcast orbits converts to RINEX that an independent
// reader accepts, with the observations unchanged and an approximate position
// that matches the station.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cmath>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <clocale>

#include "convert/format_converter_job.h"
#include "converter/shared/job_names.h"
#include "foundation/clock.h"
#include "formats/tav_file_set.h"
#include "foundation/ephemeris_store.h"
#include "foundation/text.h"
#include "nep/format_families.h"
#include "nep/nep.h"
#include "support/raw_set_builder.h"
#include "support/test_support.h"

// The job befriends this name at global scope.
struct FormatConverterJobTestAccess {
    // Gives the abort test the index of the set being converted, read from the job's atomic
    // currentSet_, so a notify callback can choose the moment at which it asks to stop.
    static int CurrentSet(FormatConverterJob& job) { return job.currentSet_.load(); }
};

namespace convert_format_converter_tests {

namespace {

using testsupport::ScratchDir;

using testsupport::kC;
using testsupport::kStation;
using testsupport::RawSet;
using testsupport::SyntheticObs;

// The files go into the folder of dir, so dir has to outlive every use of the paths held in the
// returned set.
RawSet MakeRawSet(const ScratchDir& dir, const std::string& name, int epochs, double interval)
{
    return testsupport::MakeRawSet(dir.Path(), name, epochs, interval);
}

// Only the first count entries of sats are filled; the rest hold no defined value. A value in c1
// or l1 stays 0 when the file has no column of that type. The arrays have room for 24 satellites,
// but ReadRinex2 stops at 12.
struct RinexObsEpoch {
    int sats[24];
    int count = 0;
    double c1[24] = {};
    double l1[24] = {};
};

// A plain reader of the RINEX 2.11 observation files written here.
struct RinexObs2 {
    // Stays at the origin when the header has no position line, which puts it an Earth radius away
    // from any station and fails the distance check.
    double approx[3] = {0, 0, 0};
    std::vector<std::string> types;
    std::vector<RinexObsEpoch> epochs;
};

// One index walks the file twice over: first through the header up to its end line, then epoch by
// epoch, taking one epoch line and one line for each satellite. This fits files with at most 12
// satellites in an epoch and at most five types, since five fields of 16 columns fill an 80-column
// line. Continuation lines are not handled.
RinexObs2 ReadRinex2(const std::string& path)
{
    RinexObs2 r;
    const auto lines = testsupport::ReadLines(path);
    std::size_t i = 0;
    for (; i < lines.size(); ++i) {
        const std::string& l = lines[i];
        // RINEX header labels start in column 61. A line without one gets an empty label, which
        // matches none of the tests below.
        const std::string label = l.size() > 60 ? l.substr(60) : "";
        if (label.rfind("APPROX POSITION XYZ", 0) == 0)
            for (int k = 0; k < 3; ++k) r.approx[k] = text::ReadDouble(l, 14 * k, 14);
        if (label.rfind("# / TYPES OF OBSERV", 0) == 0) {
            const int n = static_cast<int>(text::ReadInt(l, 0, 6));
            // Each type sits in a cell of six columns with its two characters at the end, so the
            // first code is at offset 10 and the second at 16. The cap of nine keeps the largest
            // offset at 10 + 6 * 8 = 58, before the label at 60, so substr stays inside the line.
            for (int k = 0; k < n && k < 9; ++k) r.types.push_back(l.substr(10 + 6 * k, 2));
        }
        if (label.rfind("END OF HEADER", 0) == 0) {
            // Steps over the end line itself, because the next loop takes the line at i as an
            // epoch line.
            ++i;
            break;
        }
    }
    while (i < lines.size()) {
        const std::string& l = lines[i++];
        RinexObsEpoch e;
        e.count = static_cast<int>(text::ReadInt(l, 29, 3));
        // A count above 12 would go on in a continuation line, which this reader does not know.
        // Reading stops there and keeps the epochs so far, and the caller then sees too few
        // epochs.
        if (e.count > 12 || e.count < 0) break;
        // Each entry takes three columns, a system letter and two digits. The letter at 32 + 3 * k
        // is skipped, so satellites of two systems with the same number would look alike here.
        for (int k = 0; k < e.count; ++k) e.sats[k] = static_cast<int>(text::ReadInt(l, 33 + 3 * k, 2));
        for (int k = 0; k < e.count && i < lines.size(); ++k) {
            const std::string& o = lines[i++];
            for (std::size_t t = 0; t < r.types.size(); ++t) {
                // A field has 14 columns for the number and two for the flags after it, so type 2
                // starts at offset 32. The order of the fields is that of the header's type list.
                const double v = text::ReadDouble(o, 16 * t, 14);
                if (r.types[t] == "C1") e.c1[k] = v;
                if (r.types[t] == "L1") e.l1[k] = v;
            }
        }
        r.epochs.push_back(e);
    }
    return r;
}

// Builds a job with one set: the B-file is named outright and its five companions are left to the
// job through the placeholder. Only the observation and navigation outputs get a name. The caller
// may still change switches before it calls Run.
std::unique_ptr<FormatConverterJob> RawToRinexJob(const RawSet& set, const ScratchDir& dir, const std::string& obs,
                                                  const std::string& nav)
{
    auto job = std::make_unique<FormatConverterJob>();
    job->SetDirection(false);
    const char* in[6] = {set.b.c_str(), kGenerationNamePlaceholder, kGenerationNamePlaceholder,
                         kGenerationNamePlaceholder, kGenerationNamePlaceholder, kGenerationNamePlaceholder};
    // These strings end with the function, so the pointers in out mean nothing after it returns.
    const std::string o = dir.File(obs), n = dir.File(nav);
    const char* out[6] = {o.c_str(), n.c_str(), "", "", "", ""};
    job->AddFileSet6(in, out);
    return job;
}

// Straight-line distance between two Earth-centred positions in metres; differences of 3, 4 and 0
// give 5.
double Distance(const double a[3], const double b[3])
{
    return std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) + (a[2] - b[2]) * (a[2] - b[2]));
}

// Mean single-point position that the distribution's RINEX processor solves
// from the files; false when the processor is not installed.
bool IndependentPosition(const ScratchDir& dir, const std::string& obs, const std::string& nav, double out[3])
{
    const std::string tool = "/usr/bin/rnx2rtkp";
    // Leaves out untouched, so a caller must not read it after a false result.
    if (!testsupport::HaveProgram(tool)) return false;
    const std::string conf = dir.File("spp.conf");
    // The temporary stream closes at the end of the statement, so the settings are on disk before
    // the program reads them. They ask for single-point solutions from GPS alone above 10 degrees,
    // without ionosphere or troposphere corrections, printed as x, y, z.
    std::ofstream(conf) << "pos1-posmode=single\npos1-elmask=10\npos1-ionoopt=off\npos1-tropopt=off\n"
                           "pos1-navsys=1\nout-solformat=xyz\nout-outhead=off\n";
    const std::string sol = dir.File("spp.pos");
    // EXPECT is used because the ASSERT macros return without a value and so do not compile in a
    // function that returns bool.
    EXPECT_EQ(testsupport::RunProgram({tool, "-k", conf, "-o", sol, obs, nav}), 0);
    int n = 0;
    out[0] = out[1] = out[2] = 0;
    for (const auto& l : testsupport::ReadLines(sol)) {
        if (l.empty() || l[0] == '%') continue;
        double x, y, z;
        char date[16], tod[16];
        // The widths of 15 leave room for the terminator in the 16-character buffers. A line with
        // fewer than five readable fields does not count towards the mean.
        if (std::sscanf(l.c_str(), "%15s %15s %lf %lf %lf", date, tod, &x, &y, &z) == 5) {
            out[0] += x;
            out[1] += y;
            out[2] += z;
            ++n;
        }
    }
    EXPECT_GT(n, 0) << "no solution from " << tool;
    // Avoids a division by zero. With no solution out stays at the origin and the function still
    // returns true, so the caller's distance check fails as well.
    if (n > 0) {
        out[0] /= n;
        out[1] /= n;
        out[2] /= n;
    }
    return true;
}

} // namespace

TEST(FormatConverterJob, NewJobAndNames)
{
    FormatConverterJob job;
    // A status of -1 stands until a run has begun; 0 means success, as StatusRules shows.
    EXPECT_EQ(job.GetStatus(), -1);
    EXPECT_TRUE(job.IsRinexToRaw());
    EXPECT_EQ(job.GetTotalPercent(), 0.0f);
    EXPECT_TRUE(job.AddFileSet("/d/site1230.obs", ""));
    EXPECT_TRUE(job.AddFileSet("/d/x.obs", "/d/out"));
    EXPECT_EQ(job.GetFileSetCount(), 2);
    EXPECT_FALSE(job.RemoveFileSet(-1));
    EXPECT_TRUE(job.RemoveFileSet(1));
    // The first removal left one set, at index 0, so index 1 is now out of range.
    EXPECT_FALSE(job.RemoveFileSet(1));
    char in[261], out[261];
    EXPECT_FALSE(job.GetFileSetNames(5, in, out, 261));
    bool w = false;
    // One variable serves for all six flags because only the return value matters here.
    EXPECT_FALSE(job.GetRawOutputsWritten(&w, &w, &w, &w, &w, &w, -1));  // before any run

    // The ".obs" rule: .nav and .met companions, the others unused.
    FileSetNames names;
    ASSERT_TRUE(ReadFileSetNames(job, 0, &names));
    EXPECT_EQ(names.in[1], "/d/site1230.nav");
    EXPECT_EQ(names.in[5], "/d/site1230.met");
    EXPECT_EQ(names.in[2], "");
    EXPECT_EQ(names.in[3], "");
    EXPECT_EQ(names.in[4], "");
}

// RINEX 3 long names: the navigation file of the same station, start and
// period becomes the set's navigation input, plain or compact observations,
// letter case aside; the mixed file before the single systems.
TEST(FormatConverterJob, LongNamesTakeTheirNavigationFiles)
{
    // One row of the table: the observation name, the files that lie next to it, and the names
    // expected in input slots 1 to 3. An empty string expects the slot to stay empty.
    struct Case {
        const char* observation;
        std::vector<std::string> beside;
        std::array<const char*, 3> navigation;  // GPS or mixed, GLONASS, GEO; "" for none
    };
    // The rows hold these rules. MN wins over GN and RN, and then the GLONASS slot stays empty
    // too. An EN file is not taken in place of GN, and a CN file has no slot. The R or S after the
    // station may differ, while the station, the start and the period must agree.
    const Case cases[] = {
        {"ESBC00DNK_R_20201770000_01D_30S_MO.crx", {"ESBC00DNK_R_20201770000_01D_MN.rnx"},
         {"ESBC00DNK_R_20201770000_01D_MN.rnx", "", ""}},
        {"ESBC00DNK_R_20201770000_01D_30S_MO.crx",
         {"ESBC00DNK_R_20201770000_01D_GN.rnx", "ESBC00DNK_R_20201770000_01D_MN.rnx",
          "ESBC00DNK_R_20201770000_01D_RN.rnx"},
         {"ESBC00DNK_R_20201770000_01D_MN.rnx", "", ""}},
        {"esbc00dnk_r_20201770000_01d_30s_mo.crx",
         {"ESBC00DNK_R_20201770000_01D_EN.rnx", "ESBC00DNK_R_20201770000_01D_GN.RNX"},
         {"ESBC00DNK_R_20201770000_01D_GN.RNX", "", ""}},
        {"ESBC00DNK_R_20201770000_01D_30S_MO.rnx", {"ESBC00DNK_S_20201770000_01D_MN.rnx"},
         {"ESBC00DNK_S_20201770000_01D_MN.rnx", "", ""}},
        // Every file of one system, each in its slot.
        {"ESBC00DNK_R_20201770000_01D_30S_MO.rnx",
         {"ESBC00DNK_R_20201770000_01D_GN.rnx", "ESBC00DNK_R_20201770000_01D_RN.rnx",
          "ESBC00DNK_R_20201770000_01D_SN.rnx", "ESBC00DNK_R_20201770000_01D_CN.rnx"},
         {"ESBC00DNK_R_20201770000_01D_GN.rnx", "ESBC00DNK_R_20201770000_01D_RN.rnx",
          "ESBC00DNK_R_20201770000_01D_SN.rnx"}},
        // Another period, start, station; a navigation name with a frequency field.
        {"ESBC00DNK_R_20201770000_01D_30S_MO.crx",
         {"ESBC00DNK_R_20201770000_01H_MN.rnx", "ESBC00DNK_R_20201771000_01D_MN.rnx",
          "ESBC01DNK_R_20201770000_01D_MN.rnx", "ESBC00DNK_R_20201770000_01D_30S_MN.rnx"},
         {"", "", ""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.observation);
        // A fresh folder for each row, so that files of an earlier row cannot be found by a later
        // one.
        ScratchDir dir;
        const std::string obs = dir.File(c.observation);
        // One byte is enough: the test looks up names and never runs the conversion, so the
        // contents are not parsed.
        std::ofstream(obs) << "o";
        for (const std::string& n : c.beside) std::ofstream(dir.File(n)) << "n";
        FormatConverterJob job;
        AddConversionSet(job, *FindFormatFamily(kFormatRinex), *FindFormatFamily(kFormatRawSet), obs, "");
        FileSetNames names;
        ASSERT_TRUE(ReadFileSetNames(job, 0, &names));
        for (int k = 0; k < 3; ++k)
            EXPECT_EQ(names.in[1 + k], *c.navigation[k] != '\0' ? dir.File(c.navigation[k]) : "") << k;
    }
}

TEST(FormatConverterJob, HeaderSetters)
{
    FormatConverterJob job;
    // The offsets 3 and 4 are stored as a length and an angle: the square root of 9 + 16 gives 5,
    // and atan2(4, 3) gives about 0.927 radians.
    job.SetAntennaData("123", "ANT", 1.5f, 3.0f, 4.0f, 0.1f, 0.0f);
    ObsHeader& h = job.JobHeader();
    EXPECT_FLOAT_EQ(h.eccentricity, 5.0f);
    EXPECT_FLOAT_EQ(h.eccentricityAzimuth, static_cast<float>(std::atan2(4.0, 3.0)));
    EXPECT_TRUE(h.flags & ObsHeader::kAntenna);
    EXPECT_TRUE(h.flags & ObsHeader::kAntennaId);
    float a, b;
    // Null pointers leave out the values that are not wanted. The getter turns the polar form
    // back, 5 * sin(0.927) = 4 into a and 5 * cos(0.927) = 3 into b, so the two come in the
    // opposite order to the setter's. Rounding on the way is why the checks allow a tolerance.
    job.GetAntennaData(nullptr, nullptr, nullptr, &a, &b, nullptr, nullptr, 0);
    EXPECT_NEAR(a, 4.0f, 1e-5);  // north first
    EXPECT_NEAR(b, 3.0f, 1e-5);
    FormatConverterJob job2;
    job2.SetMarkerData(1000, 20, 50, 0, 0, "", "", "");
    // The flags are compared as a whole, so this also shows that the empty texts raise no flag of
    // their own. The later call must add its bit and keep this one.
    EXPECT_EQ(job2.JobHeader().flags, ObsHeader::kMeteo);
    job2.SetHeaderText("me", "", "", "", "", "", "", false);
    EXPECT_EQ(job2.JobHeader().flags, ObsHeader::kMeteo | ObsHeader::kRunBy);
}

TEST(FormatConverterJob, DropSystemsKeepsTheOrderOfTheRest)
{
    FormatConverterJob job;
    job.SetUseGps(false);
    ObsEpoch epoch;
    // Satellites 3 and 5 belong to GPS and have to go. The checks below expect 70 ahead of 40
    // although 40 was added first, so the order of the calls to AddSat is not the order to expect
    // in sats.
    for (int sat : {3, 40, 5, 70}) epoch.AddSat(sat);
    job.DropUnusedSystems(&epoch);
    ASSERT_EQ(epoch.satCount, 2);
    EXPECT_EQ(epoch.sats[0].satellite, 70);
    EXPECT_EQ(epoch.sats[1].satellite, 40);
}

// Run and GetStatus report separately: Run gives 1 or 0, and the status gives the reason. Each
// block makes its own job, but they share one folder, so the output names must differ between
// blocks.
TEST(FormatConverterJob, StatusRules)
{
    ScratchDir dir;
    {
        FormatConverterJob job;  // no sets
        // A job without sets is a success with nothing to do, and its progress counts as complete.
        EXPECT_EQ(job.Run(), 1);
        EXPECT_EQ(job.GetStatus(), 0);
        EXPECT_EQ(job.GetTotalPercent(), 100.0f);
    }
    {
        FormatConverterJob job;
        job.SetOutputFormat(kFormatChipBinary);
        // This choice of output is refused before the run begins, so the status is still that of a
        // job that never ran.
        EXPECT_EQ(job.Run(), 0);
        EXPECT_EQ(job.GetStatus(), -1);
    }
    const RawSet set = MakeRawSet(dir, "SITEA10.182", 3, 30.0);
    {
        // Navigation asked for with GPS and GLONASS off: nothing to write.
        auto job = RawToRinexJob(set, dir, "SITE1821.10O", "SITE1821.10N");
        job->SetUseGps(false);
        job->SetUseGlonass(false);
        // The first switch is the observation file and the second the navigation file. With
        // observations off and both systems out of use no output is left, which ends the run with
        // status 37 and no file created.
        job->SetRinexOutputs(false, true, true, true, false, false);
        EXPECT_EQ(job->Run(), 0);
        EXPECT_EQ(job->GetStatus(), 37);
        EXPECT_FALSE(testsupport::Exists(dir.File("SITE1821.10N")));
    }
    {
        // An existing output is not overwritten.
        std::ofstream(dir.File("EXIST821.10O")) << "keep";
        auto job = RawToRinexJob(set, dir, "EXIST821.10O", "EXIST821.10N");
        EXPECT_EQ(job->Run(), 0);
        EXPECT_EQ(job->GetStatus(), 15);
        EXPECT_EQ(testsupport::ReadWhole(dir.File("EXIST821.10O")), "keep");
        // Starts as true so that the check below proves the query itself wrote false.
        bool obs = true;
        EXPECT_TRUE(job->GetRinexOutputsWritten(&obs, nullptr, nullptr, nullptr, nullptr, nullptr, 0));
        EXPECT_FALSE(obs);
    }
    {
        // A missing B-file.
        FormatConverterJob job;
        job.SetDirection(false);
        // The B-file is never created, so the run fails on opening its input, with status 5.
        job.AddFileSet(dir.File("BGONEA10.182").c_str(), dir.File("GONE1821.10O").c_str());
        EXPECT_EQ(job.Run(), 0);
        EXPECT_EQ(job.GetStatus(), 5);
    }
}

TEST(FormatConverterJob, RawSetToRinexEndToEnd)
{
    ScratchDir dir;
    const RawSet set = MakeRawSet(dir, "SITEA10.182", 120, 30.0);
    // Both versions are written from the same raw set into the same folder. Their names differ
    // because the job does not overwrite an existing output and would end the second pass with
    // status 15.
    for (bool rinex3 : {false, true}) {
        SCOPED_TRACE(rinex3 ? "RINEX 3.00" : "RINEX 2.11");
        const std::string obs = rinex3 ? "SIT31821.10O" : "SITE1821.10O";
        const std::string nav = rinex3 ? "SIT31821.10N" : "SITE1821.10N";
        auto job = RawToRinexJob(set, dir, obs, nav);
        job->SetAltMode(rinex3);
        std::vector<int> progress;
        // A lambda without captures converts to the plain function pointer the job takes, so the
        // vector travels through the context pointer. The reply 0 lets the run go on.
        job->SetNotifyWindow(
            [](void* context, int p) {
                static_cast<std::vector<int>*>(context)->push_back(p);
                return 0;
            },
            &progress);
        ASSERT_EQ(job->Run(), 1) << job->GetStatus();
        EXPECT_EQ(job->GetStatus(), 0);
        bool written[6] = {};
        ASSERT_TRUE(job->GetRinexOutputsWritten(&written[0], &written[1], &written[2], &written[3], &written[4],
                                                &written[5], 0));
        EXPECT_TRUE(written[0]);
        EXPECT_TRUE(written[1]);
        EXPECT_FALSE(written[2]);
        // Progress goes only up, is sent only on change, and ends at 100.
        ASSERT_FALSE(progress.empty());
        // The comparison is strict, so a value sent twice fails as much as one that goes back.
        for (std::size_t k = 1; k < progress.size(); ++k) EXPECT_GT(progress[k], progress[k - 1]);
        EXPECT_EQ(progress.back(), 100);

        const std::string text = testsupport::ReadWhole(dir.File(obs));
        // The version number is right-aligned in the first nine columns, so its four characters
        // start at offset 5.
        EXPECT_EQ(text.substr(5, 4), rinex3 ? "3.00" : "2.11");
        // ReadRinex2 knows only the 2.11 layout. The 3.00 file is checked through its version, the
        // written flags and the position solved from it.
        if (!rinex3) {
            const RinexObs2 r = ReadRinex2(dir.File(obs));
            // The limit is wide because the header holds only an approximate position; the mean
            // solved from the whole file below has to come within 10 metres.
            EXPECT_LT(Distance(r.approx, kStation), 100.0);
            // This has to stop the test on failure, since the loop uses one index for both
            // vectors. The satellite count inside the loop is asserted for the same reason.
            ASSERT_EQ(r.epochs.size(), set.epochs.size());
            for (std::size_t k = 0; k < r.epochs.size(); ++k) {
                ASSERT_EQ(r.epochs[k].count, static_cast<int>(set.epochs[k].size())) << k;
                for (int s = 0; s < r.epochs[k].count; ++s) {
                    const SyntheticObs& o = set.epochs[k][s];
                    EXPECT_EQ(r.epochs[k].sats[s], o.sat);
                    // The code observation is kept as a travel time, and multiplying it by the
                    // speed of light gives metres. The file prints three decimals, which alone can
                    // shift a value by 0.0005, so the limit is set at 0.0015.
                    EXPECT_NEAR(r.epochs[k].c1[s], o.codeTime * kC, 0.0015);
                    EXPECT_NEAR(r.epochs[k].l1[s], o.phase, 0.0015);
                }
            }
        }
        double solved[3];
        // Without the processor this last check is left out and the rest of the test still counts.
        if (IndependentPosition(dir, dir.File(obs), dir.File(nav), solved)) {
            EXPECT_LT(Distance(solved, kStation), 10.0);
        }
    }
}

TEST(FormatConverterJob, AbortTakesEffectBetweenSets)
{
    ScratchDir dir;
    const RawSet s1 = MakeRawSet(dir, "AAAAA10.182", 4, 30.0);
    const RawSet s2 = MakeRawSet(dir, "BBBBA10.182", 4, 30.0);
    const RawSet s3 = MakeRawSet(dir, "CCCCA10.182", 4, 30.0);
    FormatConverterJob job;
    job.SetDirection(false);
    int k = 0;
    for (const RawSet* s : {&s1, &s2, &s3}) {
        // The names run from OUT01821.10O to OUT21821.10O, so the last set's file can be told
        // apart in the check at the end.
        const std::string o = dir.File("OUT" + std::to_string(k) + "1821.10O");
        const std::string n = dir.File("OUT" + std::to_string(k) + "1821.10N");
        ++k;
        const char* in[6] = {s->b.c_str(), kGenerationNamePlaceholder, kGenerationNamePlaceholder,
                             kGenerationNamePlaceholder, kGenerationNamePlaceholder, kGenerationNamePlaceholder};
        const char* out[6] = {o.c_str(), n.c_str(), "", "", "", ""};
        job.AddFileSet6(in, out);
    }
    // A non-zero reply during the second set asks to stop.
    job.SetNotifyWindow(
        [](void* context, int) {
            // The job itself is the context here. The reply is 1 only while index 1, the second
            // set, is running, and 0 during the first.
            return FormatConverterJobTestAccess::CurrentSet(*static_cast<FormatConverterJob*>(context)) == 1 ? 1 : 0;
        },
        &job);
    EXPECT_EQ(job.Run(), 0);
    // Status 32 marks a run that was stopped on request.
    EXPECT_EQ(job.GetStatus(), 32);
    for (int set = 0; set < 3; ++set) {
        bool obs = false;
        ASSERT_TRUE(job.GetRinexOutputsWritten(&obs, nullptr, nullptr, nullptr, nullptr, nullptr, set));
        // The second set counts as written although the request came while it was running: the job
        // finishes the set in hand and stops before the next. The query accepts the index of the
        // set that was not reached and gives false for it.
        EXPECT_EQ(obs, set < 2) << set;
    }
    EXPECT_FALSE(testsupport::Exists(dir.File("OUT21821.10O")));
}

TEST(FormatConverterJob, MergeHeaderTable)
{
    FormatConverterJob job;
    auto jobHeader = std::make_unique<ObsHeader>();
    auto in = std::make_unique<ObsHeader>();
    // Both headers start empty, so whatever the job's header holds after the merge comes from the
    // lines below.
    jobHeader->Clear();
    in->Clear();
    // The job keeps what it has, except the items copied always.
    std::strcpy(jobHeader->markerName, "MINE");
    std::strcpy(jobHeader->receiverNumber, "JOBSERIAL");
    // These flags say which items the job already has. The receiver flag is set while receiverType
    // is left empty, which is how the test shows that the type is copied in spite of the flag.
    jobHeader->flags = ObsHeader::kMarker | ObsHeader::kReceiver;
    std::strcpy(in->markerName, "THEIRS");
    std::strcpy(in->receiverNumber, "INSERIAL");
    std::strcpy(in->receiverType, "RXTYPE");
    in->approxPosition[0] = 1.0;
    in->firstEpochWeek = 2138;
    in->interval = 30.0f;
    in->leapSeconds = 18;
    in->wavelengthFactorL1 = 1;
    in->typeCount = 2;
    in->typeLetter[0] = 'C';
    in->typeBand[0] = '1';
    // The first index is the satellite number. Row 3 belongs to GPS and row 40 to GLONASS, so only
    // the second is cleared by the merge.
    in->obsCountSingle[3][0] = 5;
    in->obsCountSingle[40][0] = 7;
    in->systemCount = 2;
    in->systemLetter[0] = 'G';
    in->systemLetter[1] = 'R';
    in->flags = ObsHeader::kMarker | ObsHeader::kReceiver | ObsHeader::kApproxPosition | ObsHeader::kFirstEpoch |
                ObsHeader::kInterval | ObsHeader::kTimeSystem | ObsHeader::kWavelengthLine | ObsHeader::kObsCounts |
                ObsHeader::kTypeLists;
    // Has to come before the merge, which consults the systems in use to decide which lists and
    // count rows to keep.
    job.SetUseGlonass(false);
    job.MergeHeader(jobHeader.get(), in.get());
    EXPECT_STREQ(jobHeader->markerName, "MINE");
    EXPECT_STREQ(jobHeader->receiverNumber, "JOBSERIAL");
    EXPECT_STREQ(jobHeader->receiverType, "RXTYPE");  // always
    EXPECT_EQ(jobHeader->approxPosition[0], 1.0);
    EXPECT_EQ(jobHeader->firstEpochWeek, 2138);
    EXPECT_EQ(jobHeader->interval, 30.0f);
    EXPECT_EQ(jobHeader->leapSeconds, 18);
    EXPECT_EQ(jobHeader->wavelengthFactorL1, 1);
    EXPECT_EQ(jobHeader->typeCount, 2);
    // GLONASS is not in use: its list and its count rows go.
    EXPECT_EQ(jobHeader->systemCount, 1);
    EXPECT_EQ(jobHeader->obsCountSingle[3][0], 5);
    EXPECT_EQ(jobHeader->obsCountSingle[40][0], 0);
    // The job's two flags are also set in the input, so the union of both sets equals the input's
    // flags.
    EXPECT_EQ(jobHeader->flags, in->flags);
}

TEST(FormatConverterJob, OutputNamesFromThePlaceholder)
{
    ScratchDir dir;
    // Raw-set input: companions by first letter, present ones only; the ION
    // file by the session's year and day.
    std::ofstream(dir.File("BSITEA05.123")) << "b";
    // The B-file's name is in capitals, so the lookup has to ignore case and give back the name as
    // it stands on disk.
    std::ofstream(dir.File("esitea05.123")) << "e";  // another letter case on disk
    std::ofstream(dir.File("ION05.123")) << "i";
    {
        FormatConverterJob job;
        job.SetDirection(false);
        // Only the two main names are given, and the job works out the companions. It starts from
        // BSITEA05.123, where 05 is the year and 123 the day, and finds ION05.123 from those two
        // alone.
        job.AddFileSet(dir.File("BSITEA05.123").c_str(), dir.File("SITE1231.05O").c_str());
        FileSetNames names;
        ASSERT_TRUE(ReadFileSetNames(job, 0, &names));
        EXPECT_EQ(names.in[1], dir.File("esitea05.123"));
        EXPECT_EQ(names.in[2], "");  // no S-file
        EXPECT_EQ(names.in[3], "");
        EXPECT_EQ(names.in[4], dir.File("ION05.123"));
        // RINEX outputs follow the observation name, letter in its case.
        EXPECT_EQ(names.out[1], dir.File("SITE1231.05N"));
        EXPECT_EQ(names.out[5], dir.File("SITE1231.05M"));
    }
    // RINEX input: the navigation companion tried with session 0 as well.
    std::ofstream(dir.File("site123a.05o")) << "o";
    // There is no site123a.05n, so the search has to fall back from session a to session 0 to find
    // this one.
    std::ofstream(dir.File("site1230.05n")) << "n";
    {
        FormatConverterJob job;
        job.AddFileSet(dir.File("site123a.05o").c_str(), "");
        FileSetNames names;
        ASSERT_TRUE(ReadFileSetNames(job, 0, &names));
        EXPECT_EQ(names.in[1], dir.File("site1230.05n"));
        EXPECT_EQ(names.in[2], "");
        // The raw output is named from the short name: session a, year 05, day 123.
        EXPECT_EQ(names.out[0], dir.File("Bsitea05.123"));
        EXPECT_EQ(names.out[1], dir.File("Esitea05.123"));
        EXPECT_EQ(names.out[4], "");  // the writer names ION and D itself
    }
}

// A decimal-comma locale changes no byte of a conversion.
TEST(FormatConverterJob, OutputIndependentOfTheLocale)
{
    ScratchDir dir;
    const RawSet set = MakeRawSet(dir, "SITEA10.182", 20, 30.0);
    UtcDateTime when;
    when.year = 2026;
    when.month = 12;
    when.day = 14;
    // The files carry the time at which they were written, so two runs under a moving clock could
    // differ for a reason that has nothing to do with the locale.
    FixClock(when);
    // The returned pointer may be overwritten by the next call to setlocale, so the name is copied
    // into a string before the locale changes.
    const std::string saved = std::setlocale(LC_ALL, nullptr);
    std::string texts[2];
    for (int k = 0; k < 2; ++k) {
        // The first pass runs under the locale the test started with, the second under the German
        // one. A failed setlocale leaves the locale as it was, so only the clock needs releasing
        // before the skip returns from the test.
        if (k == 1 && std::setlocale(LC_ALL, "de_DE.UTF-8") == nullptr) {
            ReleaseClock();
            GTEST_SKIP() << "de_DE.UTF-8 locale not installed";
        }
        // The pass number keeps the names apart, since the second pass could not write over the
        // files of the first.
        const std::string obs = "LOC" + std::to_string(k) + "1821.10O";
        const std::string nav = "LOC" + std::to_string(k) + "1821.10N";
        auto job = RawToRinexJob(set, dir, obs, nav);
        EXPECT_EQ(job->Run(), 1);
        texts[k] = testsupport::ReadWhole(dir.File(obs)) + testsupport::ReadWhole(dir.File(nav));
    }
    std::setlocale(LC_ALL, saved.c_str());
    ReleaseClock();
    EXPECT_EQ(texts[0].size(), texts[1].size());
    // EXPECT_TRUE keeps a failure from printing both files in full; the size check above gives the
    // first hint.
    EXPECT_TRUE(texts[0] == texts[1]);
    // Two empty texts would also be equal, so this proves that a real header was written.
    EXPECT_NE(texts[0].find("APPROX POSITION XYZ"), std::string::npos);
}

TEST(FormatConverterJob, LongNamesAreKeptWhole)
{
    FormatConverterJob job;
    // The name has 1 + 300 + 13 = 314 characters, more than the 261-character buffers used
    // elsewhere. Nothing exists at this path; only the names are worked out.
    const std::string longName = "/" + std::string(300, 'd') + "/site1230.obs";
    job.AddFileSet(longName.c_str(), "");
    FileSetNames names;
    ASSERT_TRUE(ReadFileSetNames(job, 0, &names));
    EXPECT_EQ(names.in[0], longName);
    EXPECT_EQ(names.in[1], "/" + std::string(300, 'd') + "/site1230.nav");

    // A buffer one byte short of a name is refused and left as it was.
    const int whole = static_cast<int>(longName.size()) + 1;
    std::string in(whole, 'x'), out(whole, 'x');
    EXPECT_FALSE(job.GetFileSetNames(0, in.data(), out.data(), whole - 1));
    // The filler shows that a refused call writes nothing, not even a shortened name.
    EXPECT_EQ(in, std::string(whole, 'x'));
    EXPECT_TRUE(job.GetFileSetNames(0, in.data(), out.data(), whole));
    // Going through c_str cuts the string at the terminator; the buffer itself is one character
    // longer than the name.
    EXPECT_EQ(std::string(in.c_str()), longName);
    // Twelve separate buffers, the first six for inputs and the last six for outputs, because the
    // six-name getter takes arrays of pointers.
    std::vector<std::string> six(12, std::string(whole, 'x'));
    char* in6[6];
    char* out6[6];
    for (int k = 0; k < 6; ++k) {
        in6[k] = six[k].data();
        out6[k] = six[6 + k].data();
    }
    EXPECT_FALSE(job.GetFileSetNames6(0, in6, out6, whole - 1));
    EXPECT_EQ(six[0], std::string(whole, 'x'));
    EXPECT_TRUE(job.GetFileSetNames6(0, in6, out6, whole));
    EXPECT_EQ(std::string(in6[1]), names.in[1]);
}

TEST(FormatConverterJob, OutputFolderTakesTheDerivedOutputsOnly)
{
    ScratchDir dir;
    const std::string obs = dir.File("site123a.05o");
    std::ofstream(obs) << "o";
    FormatConverterJob job;  // RINEX to raw set
    // The folder is not created, which is enough here since the test reads the names and does not
    // run the job.
    job.SetOutputFolder(dir.File("out").c_str());
    const std::string given = dir.File("mine.e");
    const char* in[6] = {obs.c_str(), kGenerationNamePlaceholder, kGenerationNamePlaceholder,
                         kGenerationNamePlaceholder, kGenerationNamePlaceholder, kGenerationNamePlaceholder};
    // Slot 1 has a name of its own and the others ask for a derived one. Only the derived names
    // may move to the output folder.
    const char* out[6] = {kGenerationNamePlaceholder, given.c_str(), kGenerationNamePlaceholder,
                          kGenerationNamePlaceholder, kGenerationNamePlaceholder, kGenerationNamePlaceholder};
    job.AddFileSet6(in, out);
    FileSetNames names;
    ASSERT_TRUE(ReadFileSetNames(job, 0, &names));
    EXPECT_EQ(names.in[0], obs);
    EXPECT_EQ(names.out[0], dir.File("out/Bsitea05.123"));
    EXPECT_EQ(names.out[1], given);
    EXPECT_EQ(names.out[2], dir.File("out/Ssitea05.123"));
    EXPECT_EQ(names.out[3], dir.File("out/Wsitea05.123"));
    EXPECT_EQ(names.out[4], "");  // named by the writer beside the B-file
}

}  // namespace convert_format_converter_tests
