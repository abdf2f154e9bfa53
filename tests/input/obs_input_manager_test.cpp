// The input manager's receivers, settings, window, exclusions, progress and
// interval queries, on raw sets written by the project's writers and on
// scripted file objects for what no real file shows.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>
#include <string>

#include "input/obs_input_manager.h"
#include "formats/nerix_file.h"
#include "input/scripted_format_file.h"
#include "nep/nep.h"
#include "support/raw_set_builder.h"
#include "support/test_support.h"

namespace input_obs_input_manager_tests {

using inputtest::ScriptedFile;

namespace {

// Ownership of the returned object passes to the manager with std::move, so a test that wants to
// watch it afterwards keeps a raw pointer or hands it the address of a counter.
std::unique_ptr<ScriptedFile> Scripted(const std::string& path)
{
    auto f = std::make_unique<ScriptedFile>();
    f->path = path;
    return f;
}

TEST(ObsInputManagerSettings, OutOfRangeValuesTakeTheirDefaults)
{
    struct Case {
        int mask;
        int expectMask;
        double decimation;
        double expectDecimation;
        int minimum;
        int expectMinimum;
    };
    // NaN compares false with every number, so a plain "less than zero" check would let it
    // through; its row pins down that it ends as 0 like a negative interval.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The rows sit on the edges: masks 0 and 90 are kept while -1 and 91 become 10, and a minimum
    // of 0 or -3 is raised to 1.
    const Case cases[] = {
        {91, 10, -5.0, 0.0, 0, 1},  {-1, 10, nan, 0.0, -3, 1}, {0, 0, 30.0, 30.0, 2, 2},
        {90, 90, 0.5, 0.5, 1, 1},   {9, 9, 0.0, 0.0, 3, 3},
    };
    for (const Case& c : cases) {
        ObsInputManager m(2);
        m.SetElevationMask(c.mask);
        m.SetDecimationInterval(c.decimation);
        m.SetMinReceiversPerEpoch(c.minimum);
        EXPECT_EQ(m.elevationMaskDeg, c.expectMask) << c.mask;
        EXPECT_EQ(m.decimationInterval, c.expectDecimation) << c.decimation;
        EXPECT_EQ(m.minReceiversPerEpoch, c.expectMinimum) << c.minimum;
    }
}

// Least common multiple above 1 s, else the coarser usable interval; the
// last case overflows 32 bits (100000 and 99999 are coprime).
TEST(ObsInputManagerSettings, CommonIntervalOfTwoReceivers)
{
    struct Case {
        double a, b, expect;
    };
    // Worked rows: 30 and 45 give 90, while 0.2 and 0.5 stay below 1 s and give the coarser 0.5.
    // An interval of 0 is unusable, so 0 and 5 give 5 in either sense of "coarser". The pair 1.4
    // and 2 must give 2, not 14, which is their exact least common multiple.
    const Case cases[] = {
        {1, 1, 1},     {0.5, 1, 1},  {0.2, 0.5, 0.5}, {2, 3, 6},   {1.0, 15.0, 15},
        {0, 5, 5},     {5, 0.5, 5},  {30, 45, 90},    {1.4, 2, 2}, {100000, 99999, 9999900000.0},
    };
    for (const Case& c : cases) {
        ObsInputManager m(2);
        auto a = Scripted("a");
        a->interval = c.a;
        auto b = Scripted("b");
        b->interval = c.b;
        ASSERT_EQ(m.AddReceiverObject(std::move(a), true), 0);
        ASSERT_EQ(m.AddReceiverObject(std::move(b), true), 1);
        EXPECT_DOUBLE_EQ(m.GetCommonInterval(), c.expect) << c.a << " " << c.b;
    }
    // A single receiver has nothing to be combined with, and 0 stands for no common interval.
    ObsInputManager one(1);
    ASSERT_EQ(one.AddReceiverObject(Scripted("a"), true), 0);
    EXPECT_EQ(one.GetCommonInterval(), 0.0);
}

TEST(ObsInputManagerSettings, ProgressByWindowOrBytes)
{
    const GpsTime start(1590, 1000.0);
    struct Case {
        const char* name;
        double windowLength;  // < 0: no window
        double current;       // seconds after start; NaN: no current time
        bool forward;
        bool epochAvailable;
        int expect;
    };
    // Marks a row without a current time, which leaves the manager's currentTime as constructed.
    const double none = std::numeric_limits<double>::quiet_NaN();
    // Going forward, 25 s into 100 s is 25 percent; going backward the walk starts at the end, so
    // the same instant has 75 s behind it. 100 of 300 s is 33.3 and is cut to 33. Times outside
    // the window are clamped to 0 or 100. A window of zero length cannot be divided by, so there
    // epochAvailable decides between 0 and 100.
    const Case cases[] = {
        {"forward quarter", 100, 25, true, true, 25},
        {"backward quarter", 100, 25, false, true, 75},
        {"truncated", 300, 100, true, true, 33},
        {"after the end", 100, 150, true, true, 100},
        {"before the start", 100, -50, true, true, 0},
        {"not started", 100, none, true, false, 0},
        {"zero length, running", 0, 0, true, true, 0},
        {"zero length, over", 0, 0, true, false, 100},
    };
    for (const Case& c : cases) {
        ObsInputManager m(1);
        m.windowStart = start;
        m.windowEnd = start + c.windowLength;
        if (!std::isnan(c.current)) m.currentTime = start + c.current;
        m.forward = c.forward;
        m.epochAvailable = c.epochAvailable;
        EXPECT_EQ(m.GetProgressPercent(), c.expect) << c.name;
    }

    // Bytes: 45 MB read of 60 MB; 100 x 45 MB overflows 32 bits.
    ObsInputManager m(2);
    // With no window and no files there are no bytes to divide by, and the answer has to be 0.
    EXPECT_EQ(m.GetProgressPercent(), 0);
    auto a = Scripted("a");
    a->fileSize = 30'000'000;
    a->bytesRead = 30'000'000;
    auto b = Scripted("b");
    b->fileSize = 30'000'000;
    b->bytesRead = 15'000'000;
    m.AddReceiverObject(std::move(a), true);
    // The sum runs over the files added so far, so the figure may fall: 30 of 30 MB is 100
    // percent, and the second file makes it 45 of 60 MB, or 75. The product 100 x 45,000,000 is
    // 4.5e9, above the 32-bit limit of about 4.29e9.
    EXPECT_EQ(m.GetProgressPercent(), 100);
    m.AddReceiverObject(std::move(b), true);
    EXPECT_EQ(m.GetProgressPercent(), 75);
}

TEST(ObsInputManagerSettings, ExclusionWindowsAreInclusive)
{
    ObsInputManager m(1);
    const GpsTime t0(1590, 100.0), t1(1590, 200.0), t2(1590, 300.0);
    m.ExcludeSatellite(5, &t0, &t1);
    m.ExcludeSatellite(7, &t2, nullptr);  // from then on
    // Two null times exclude the satellite at every epoch. 96 is the highest number accepted here;
    // 0, 97 and 200 below must be ignored without touching their neighbours, which the rows for 1
    // and 95 check.
    m.ExcludeSatellite(96, nullptr, nullptr);
    m.ExcludeSatellite(0, nullptr, nullptr);
    m.ExcludeSatellite(97, &t0, &t1);
    m.ExcludeSatellite(200, nullptr, nullptr);
    struct Case {
        int sat;
        double sow;
        bool expect;
    };
    // Both ends of a window belong to it: satellite 5 is out at exactly 100.0 and 200.0 but back
    // at 99.999 and 200.001.
    const Case cases[] = {
        {5, 99.999, false}, {5, 100.0, true},    {5, 150.0, true},  {5, 200.0, true}, {5, 200.001, false},
        {7, 299.0, false},  {7, 300.0, true},    {7, 600000, true}, {96, 0.0, true},  {1, 150.0, false},
        {6, 150.0, false},  {95, 150.0, false},
    };
    for (const Case& c : cases) EXPECT_EQ(m.IsExcluded(c.sat, GpsTime(1590, c.sow)), c.expect) << c.sat << " " << c.sow;
    // Only satellites 5 and 7 have stored windows. The exclusion of 96 has no times and is kept
    // elsewhere, and the window given for 97 was refused.
    EXPECT_EQ(m.exclusionWindows.size(), 2u);

    // IncludeSatellite lifts only the exclusion without times; timed windows go away with
    // ClearSatelliteExclusions.
    m.IncludeSatellite(96);
    m.IncludeSatellite(5);  // its window stays
    EXPECT_FALSE(m.IsExcluded(96, t0));
    EXPECT_TRUE(m.IsExcluded(5, t0));
    m.ClearSatelliteExclusions();
    EXPECT_FALSE(m.IsExcluded(5, t0));
    EXPECT_TRUE(m.exclusionWindows.empty());
}

TEST(ObsInputManagerSettings, WindowInsideTheDataSpan)
{
    ObsInputManager m(1);
    const GpsTime early(1590, 10.0), inside(1590, 50.0), late(1590, 90.0);
    m.SetStartTime(early);  // no data span known yet: accepted
    EXPECT_EQ(m.windowStart, early);
    // Setting the span afterwards does not recheck a start time already stored, so windowStart
    // remains at 10 s although the data begin at 20 s.
    m.dataStart = GpsTime(1590, 20.0);
    m.dataEnd = GpsTime(1590, 80.0);
    // An invalid time and one beyond the span (90 s against an end of 80 s) are both refused
    // silently, leaving the former values: the old start, and an end that is still unset.
    m.SetStartTime(GpsTime());
    m.SetEndTime(late);
    EXPECT_EQ(m.windowStart, early);
    EXPECT_FALSE(m.windowEnd.IsValid());
    // Start and end may be equal, which gives a window of zero length.
    m.SetStartTime(inside);
    m.SetEndTime(inside);
    EXPECT_EQ(m.windowStart, inside);
    EXPECT_EQ(m.windowEnd, inside);
}

// The signal choice of a new file, also in a record that held another.
TEST(ObsInputManagerReceivers, SignalChoiceFollowsTheFile)
{
    struct Case {
        const char* name;
        bool phase[4];  // L1 C/A, L1 P, L2 P, L2 civil
        bool useL2, preferL1P, preferL2P;
        int l1, l2, frequencies;
    };
    // The expected groups use the order of the phase array: 0 and 1 for L1 C/A and P, 2 and 3 for
    // L2 P and civil. The preferences only break ties: with L2 P as the sole L2 signal it is taken
    // even when not preferred. Rows with one frequency carry an l2 value that is not checked.
    const Case cases[] = {
        {"C/A only", {true, false, false, false}, true, false, true, 0, 3, 1},
        {"1P only", {false, true, false, false}, true, false, true, 1, 3, 1},
        {"C/A and L2C", {true, false, false, true}, true, false, true, 0, 3, 2},
        {"C/A, P, L2P, L2C", {true, true, true, true}, true, false, true, 0, 2, 2},
        {"L2P not preferred", {true, true, true, true}, true, false, false, 0, 3, 2},
        {"L2P only of L2", {true, false, true, false}, true, false, false, 0, 2, 2},
        {"P preferred", {true, true, true, true}, true, true, true, 1, 2, 2},
        {"no L2 wanted", {true, true, true, true}, false, false, true, 0, 3, 1},
    };
    // One manager for every case: each pair replaces the last one's files,
    // so every record is reused.
    ObsInputManager m(2);
    // Fills slot 0 with groups 1 and 2 and closes it again, so a choice that fails to overwrite
    // the old record shows up as a wrong group in the next case.
    auto reset = [&] {
        auto p = Scripted("prev");
        p->phase[1] = p->phase[2] = true;
        m.preferL1P = true;
        m.AddReceiverObject(std::move(p), true);  // leaves L1 P and L2 P in the record
        m.CloseAll();
    };
    for (const Case& c : cases) {
        reset();
        // The preferences have to be in place before the file is added, because the groups are
        // read straight after AddReceiverObject; this also overwrites the preferL1P that reset()
        // left on.
        m.useL2 = c.useL2;
        m.preferL1P = c.preferL1P;
        m.preferL2P = c.preferL2P;
        auto f = Scripted(c.name);
        std::copy(std::begin(c.phase), std::end(c.phase), f->phase);
        ASSERT_EQ(m.AddReceiverObject(std::move(f), true), 0) << c.name;
        const ClockJumpRepair& r = m.slots[0].clockRepair;
        EXPECT_EQ(r.l1Group, c.l1) << c.name;
        EXPECT_EQ(r.frequencyCount, c.frequencies) << c.name;
        if (c.frequencies > 1) {
            EXPECT_EQ(r.l2Group, c.l2) << c.name;
        }
        EXPECT_EQ(r.repairedMs, 0) << c.name;
        // The file in slot 0 is the base, so its choice must also appear in the manager's own base
        // fields.
        EXPECT_EQ(m.baseL1Group, c.l1) << c.name;
        EXPECT_EQ(m.baseFrequencyCount, c.frequencies) << c.name;
        if (c.frequencies > 1) {
            EXPECT_EQ(m.baseL2Group, c.l2) << c.name;
        }
        // Frees slot 0; otherwise the file that reset() adds would land in slot 1 and the record
        // under test would not be the reused one.
        m.CloseAll();
    }
}

TEST(ObsInputManagerReceivers, HandheldFirmwareNavigationData)
{
    struct Case {
        const char* type;
        const char* version;
        bool keepNavData;
        int lastError;
        int transfers;
    };
    // Navigation data are held back for the first type at firmware 3.2.5 unless keepNavData asks
    // for them; the match ignores case and accepts a longer type name and a version suffix.
    // Firmware 3.2.4 or the other handheld type transfers them regardless. A last error of 7 or 8
    // stops the transfer even when the data are wanted, whereas 3 does not.
    const Case cases[] = {
        {"PS6", "KFW 3.2.5", false, 0, 0},
        {"PS6", "KFW 3.2.5", true, 0, 1},
        {"pocketsurvey 6 plus", "kfw 3.2.5b", false, 0, 0},
        {"PS6", "KFW 3.2.4", false, 0, 1},
        {"PS5", "KFW 3.2.5", false, 0, 1},
        {"Other", "1.0", true, 7, 0},
        {"Other", "1.0", true, 8, 0},
        {"Other", "1.0", true, 3, 1},
    };
    for (const Case& c : cases) {
        ObsInputManager m(1);
        int transfers = 0;
        auto f = Scripted("h");
        f->receiverType = c.type;
        f->receiverVersion = c.version;
        f->lastError = c.lastError;
        // The count is kept outside the file object, since the object belongs to the manager once
        // it has been moved.
        f->navTransfers = &transfers;
        ASSERT_EQ(m.AddReceiverObject(std::move(f), c.keepNavData), 0);
        EXPECT_EQ(transfers, c.transfers) << c.type << " " << c.version << " " << c.lastError;
    }
}

TEST(ObsInputManagerReceivers, FailedOpenLeavesNothingAndClosedFilesStayClosed)
{
    ObsInputManager m(1);
    int deletions = 0;
    auto bad = Scripted("bad");
    bad->opens = false;
    bad->deletions = &deletions;
    // The manager owns the object even when opening fails, so it must already be deleted on
    // return. No slot is used up: the next file still gets index 0.
    EXPECT_EQ(m.AddReceiverObject(std::move(bad), true), -1);
    EXPECT_EQ(deletions, 1);
    EXPECT_EQ(m.receiverCount, 0);

    m.keepFilesClosed = true;
    auto good = Scripted("good");
    good->deletions = &deletions;
    // This pointer is good only until CloseAll, which deletes the object.
    ScriptedFile* seen = good.get();
    EXPECT_EQ(m.AddReceiverObject(std::move(good), true), 0);
    // With keepFilesClosed the file is opened once while it is being added and then closed again,
    // once.
    EXPECT_EQ(seen->openCalls, 1);
    EXPECT_EQ(seen->setOpenFalse, 1);
    m.CloseAll();
    EXPECT_EQ(deletions, 2);
}

// Real raw sets: indices, duplicates in any spelling, RINEX refused, and a
// fresh start after CloseAll.
TEST(ObsInputManagerReceivers, RawSetsOpenOnceEach)
{
    testsupport::ScratchDir dir;
    const auto a = testsupport::MakeRawSet(dir.Path(), "SITEA10.182", 3, 30.0);
    const auto b = testsupport::MakeRawSet(dir.Path(), "SITEB10.182", 3, 30.0);
    std::filesystem::create_symlink(a.b, dir.File("link.182"));
    // On a case-sensitive file system this spelling names no existing file, so getting -2 instead
    // of -1 requires the names to be compared without regard to case.
    std::string upper = a.b;
    // The cast to unsigned char is needed because toupper is undefined for negative char values.
    for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    const std::string dotted = std::filesystem::path(a.b).parent_path().string() + "/./" +
                               std::filesystem::path(a.b).filename().string();

    ObsInputManager m(2);
    struct Case {
        std::string path;
        int expect;
    };
    // A result of 0 or more is the receiver index, -1 a file that cannot be used and -2 one that
    // is already open. The order matters: a.b must come first for the duplicates to be recognised,
    // and b.b comes last to show that the refused files took no index.
    const Case cases[] = {
        {a.b, 0},
        {upper, -2},
        {dotted, -2},
        {dir.File("link.182"), -2},
        {testsupport::DataFile("rtk_sim_base_10h00.obs"), -1},
        {dir.File("missing.182"), -1},
        {"", -1},
        {b.b, 1},
    };
    for (const Case& c : cases) EXPECT_EQ(m.AddReceiverFile(c.path.c_str(), true), c.expect) << c.path;
    EXPECT_EQ(m.receiverCount, 2);
    const GpsTime first(testsupport::kSampleWeek, testsupport::kSampleStartSow);
    // Both sets begin at the same sample epoch, so the earliest and latest first epochs coincide.
    EXPECT_EQ(m.earliestFirstEpoch, first);
    EXPECT_EQ(m.latestFirstEpoch, first);
    EXPECT_DOUBLE_EQ(m.GetCommonInterval(), 30.0);

    // Set only to show that CloseAll puts it back to 0 along with the files and epoch times.
    m.SetDecimationInterval(30);
    m.CloseAll();
    EXPECT_EQ(m.receiverCount, 0);
    EXPECT_EQ(m.decimationInterval, 0.0);
    EXPECT_FALSE(m.earliestFirstEpoch.IsValid());
    // Adding the same two files in the opposite order shows that neither the duplicate check nor
    // the numbering remembers the closed ones.
    EXPECT_EQ(m.AddReceiverFile(b.b.c_str(), true), 0);
    EXPECT_EQ(m.AddReceiverFile(a.b.c_str(), true), 1);
    EXPECT_EQ(m.slots.size(), 2u);
    m.RewindAll();
    EXPECT_FALSE(m.slots[0].delivered);
}

// A Nerix container of GPS L1 C/A and L2 P code and phase opens as a
// receiver with two frequencies on L2 P.
TEST(ObsInputManagerReceivers, NerixContainerOpens)
{
    testsupport::ScratchDir dir;
    const std::string path = dir.File("rover.nrx");
    {
        // The inner scope ends the writer's life before the manager opens the same path.
        ObsHeader h;
        h.Clear();
        testsupport::SetGpsTypes(h, {"C1C", "L1C", "C2P", "L2P"});
        NerixFile f;
        f.SetDataSinks(nullptr, nullptr);
        f.SetFileName(NEP_FILE_NERIX, path.c_str());
        ASSERT_TRUE(f.Create(&h));
        for (int k = 0; k < 3; ++k) {
            ObsEpoch e;
            // Three epochs at 0, 10 and 20 s; the first is the one expected as earliestFirstEpoch.
            e.time = GpsTime(2100, 10.0 * k);
            SatObs* so = e.AddSat(5);
            for (const char* code : {"1C", "2P"}) {
                ObsValue* v = so->AddObs(code);
                // Code is stored as travel time in seconds: 0.07 s is about 21,000 km, a realistic
                // GPS range.
                v->codeTime = 0.07 + k * 1e-6;
                v->phase = 1.2e7 + k;
            }
            ASSERT_TRUE(f.WriteEpoch(&e, nullptr));
        }
        f.Close();
        // Asked after Close, so that an error met while finishing the file counts too.
        ASSERT_EQ(f.GetLastError(), 0);
    }
    ObsInputManager m(1);
    ASSERT_EQ(m.AddReceiverFile(path.c_str(), true), 0);
    EXPECT_EQ(m.earliestFirstEpoch, GpsTime(2100, 0.0));
    EXPECT_EQ(m.slots[0].clockRepair.l1Group, 0);
    EXPECT_EQ(m.slots[0].clockRepair.l2Group, 2);
    EXPECT_EQ(m.slots[0].clockRepair.frequencyCount, 2);
    EXPECT_EQ(m.AddReceiverFile(path.c_str(), true), -2);
}

TEST(ObsInputManagerReceivers, IonexFromAnEmptyFolderIsNotLoaded)
{
    testsupport::ScratchDir dir;
    ObsInputManager m(1);
    // A folder without a map and a null path must both come back as false.
    EXPECT_FALSE(m.LoadIonexFile(dir.Path().c_str()));
    EXPECT_FALSE(m.LoadIonexFile(nullptr));
}

} // namespace

}  // namespace input_obs_input_manager_tests
