// Damaged and misdated input never converts silently wrong.  Each case is one
// of the project's own files with one small edit, run through the conversion
// job: either the run reports the status of the damage, or every epoch comes
// out with its own time.

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "convert/format_converter_job.h"
#include "converter/shared/job_names.h"
#include "nep/status.h"
#include "support/bad_input_edits.h"
#include "support/rinex_text.h"
#include "support/test_support.h"

namespace convert_bad_input_tests {

namespace {

using namespace testsupport;

// The temporary stream closes at the end of its statement, so the file is complete when the path
// is returned. Binary mode keeps line ends and raw bytes as given.
std::string Write(const std::string& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

// Six placeholders, one per file slot, leave the naming to the job; delf0010.21o then gives
// Bdelf021.001 in the same directory.
const char* const kDerived[6] = {kGenerationNamePlaceholder, kGenerationNamePlaceholder, kGenerationNamePlaceholder,
                                 kGenerationNamePlaceholder, kGenerationNamePlaceholder, kGenerationNamePlaceholder};

// RINEX -> raw set, outputs beside the input: B- and D-file, plus the S- or
// W-file when asked.  The run's status.
int RinexToRaw(const std::string& obs, bool sFile = false, bool wFile = false)
{
    FormatConverterJob job;
    job.SetDirection(true);
    job.SetRawOutputs(true, false, sFile, wFile, false, true);
    // Only the observation file is named. Companion files that a case puts beside it are for the
    // job to find.
    const char* in[6] = {obs.c_str(), "", "", "", "", ""};
    job.AddFileSet6(in, kDerived);
    const int ran = job.Run();
    const int status = job.GetStatus();
    // Run must return 1 exactly when the status is 0; RawToRinex checks the same.
    EXPECT_EQ(ran == 1, status == 0) << status;
    return status;
}

// Raw set -> RINEX observation file (and SBAS file, GPS and GLONASS
// navigation files when asked) at obsOut.
int RawToRinex(const std::string& b, const std::string& obsOut, const std::string& sbasOut = "",
               const std::string& navOut = "", const std::string& gloNavOut = "")
{
    FormatConverterJob job;
    job.SetDirection(false);
    // An empty path switches its output off, so the flags and the paths in out agree.
    job.SetRinexOutputs(true, !navOut.empty(), !gloNavOut.empty(), false, !sbasOut.empty(), false);
    // Slot 0 is the B-file. The other five are left to the job, which is how a W-file beside it
    // gets read.
    const char* in[6] = {b.c_str(), kDerived[1], kDerived[2], kDerived[3], kDerived[4], kDerived[5]};
    const char* out[6] = {obsOut.c_str(), navOut.c_str(), gloNavOut.c_str(), "", sbasOut.c_str(), ""};
    job.AddFileSet6(in, out);
    const int ran = job.Run();
    const int status = job.GetStatus();
    EXPECT_EQ(ran == 1, status == 0) << status;
    return status;
}

// Epoch times as seconds since 1980-01-06, from the independent text reader.
std::vector<double> EpochTimes(const RinexTextFile& f) { return testsupport::EpochSeconds(f); }

// Every output epoch carries the time of an input epoch, in input order.
void ExpectOwnTimes(const std::vector<double>& input, const std::vector<double>& output, const std::string& what)
{
    // lower_bound needs sorted times, whatever order the caller's list has. The search starts a
    // millisecond early: an output at 30.0005 must find the input at 30.000, which would otherwise
    // be passed over for the next epoch. An empty output passes here, so callers check the number
    // of epochs themselves.
    std::vector<double> sorted = input;
    std::sort(sorted.begin(), sorted.end());
    for (std::size_t k = 0; k < output.size(); ++k) {
        const auto near = std::lower_bound(sorted.begin(), sorted.end(), output[k] - 0.001);
        EXPECT_TRUE(near != sorted.end() && std::fabs(*near - output[k]) <= 0.001)
            << what << ": output epoch " << k << " at " << output[k] << " is no input epoch";
        if (k > 0) {
            EXPECT_GT(output[k], output[k - 1]) << what << ": epoch " << k << " out of order";
        }
    }
}

// delf0010.21o converted to a B-file once; the B-file cases edit its bytes.
class BadInput : public ::testing::Test {
protected:
    // Runs once for the suite. The input is copied into the scratch directory first, because the
    // outputs land beside it. The count of 105 is pinned since later cases build on it, such as
    // the 104 epochs left after a cut in the last one.
    static void SetUpTestSuite()
    {
        dir_ = new ScratchDir;
        const std::string obs = dir_->File("delf0010.21o");
        std::filesystem::copy_file(DataFile("delf0010.21o"), obs);
        ASSERT_EQ(RinexToRaw(obs), 0);
        goodB_ = new std::string(ReadWhole(dir_->File("Bdelf021.001")));
        ASSERT_TRUE(SplitBFile(*goodB_, &parts_));
        ASSERT_EQ(parts_.epochs.size(), 105u);
    }
    static void TearDownTestSuite()
    {
        delete goodB_;
        delete dir_;
    }
    // Shared by all tests of the suite, so a case edits its own copy of parts_; otherwise later
    // cases would start from damaged bytes.
    static ScratchDir* dir_;
    static std::string* goodB_;
    static BFileParts parts_;
};
ScratchDir* BadInput::dir_ = nullptr;
std::string* BadInput::goodB_ = nullptr;
BFileParts BadInput::parts_;

TEST_F(BadInput, RinexEditsGiveTheirStatus)
{
    const std::string delf = ReadWhole(DataFile("delf0010.21o"));
    const std::string vlnsCompact = ReadWhole(DataFile("VLNS0010.22D"));
    const std::string sysLines = HeaderLinesLabelled(ReadWhole(DataFile("VLNS0010.22O")), "SYS / # / OBS TYPES");
    ASSERT_EQ(std::count(sysLines.begin(), sysLines.end(), '\n'), 3);
    const std::string garbage = "no header of any RINEX kind\n";
    struct Case {
        const char* what;
        const char* name;
        std::string text;
        const char* companion;   // written as garbage beside the input, or null
        bool sFile, wFile;
        int status;
    };
    // Replacements are as wide as the text they replace, because RINEX header fields go by column:
    // in "no types", six characters and 42 blanks stand in for the count and seven types of six
    // characters each. SwapRinexEpochs counts from zero, so 10 and 11 are the eleventh and twelfth
    // epochs. The companions share the stem delf0010.21 and differ in the last letter; the met and
    // SBAS cases also ask for the S- and the W-file.
    const Case cases[] = {
        {"version-2 compact with per-system lists", "VLNS0010.22D",
         ReplaceOnce(vlnsCompact, "     3.02           OBSERVATION", "     2.11           OBSERVATION"), nullptr,
         false, false, kStatusInvalidObsFile},
        {"version-2 plain with per-system lists", "delf0010.21o", InsertBeforeEndOfHeader(delf, sysLines), nullptr,
         false, false, kStatusInvalidObsFile},
        {"epochs 11 and 12 swapped", "delf0010.21o", SwapRinexEpochs(delf, 10, 11), nullptr, false, false,
         kStatusInvalidWeek},
        {"first obs 2012", "delf0010.21o", SetFirstObsYear(delf, 2012), nullptr, false, false, kStatusInvalidWeek},
        {"first obs -999", "delf0010.21o", SetFirstObsYear(delf, -999), nullptr, false, false, kStatusInvalidWeek},
        {"unknown type names", "delf0010.21o",
         ReplaceOnce(delf, "    L1    L2    C1    P2    P1    S1    S2", "    X1    X2    X3    X4    X5    X6    X7"),
         nullptr, false, false, kStatusNoObsData},
        {"no types", "delf0010.21o",
         ReplaceOnce(delf, "     7    L1    L2    C1    P2    P1    S1    S2", std::string("     0") + std::string(42, ' ')),
         nullptr, false, false, kStatusInvalidObsFile},
        {"unreadable navigation file", "delf0010.21o", delf, "delf0010.21n", false, false, kStatusInvalidNavFile},
        {"unreadable GLONASS file", "delf0010.21o", delf, "delf0010.21g", false, false, kStatusInvalidGloNavFile},
        {"unreadable GEO file", "delf0010.21o", delf, "delf0010.21h", false, false, kStatusInvalidGeoNavFile},
        {"unreadable met file", "delf0010.21o", delf, "delf0010.21m", true, false, kStatusInvalidMetFile},
        {"unreadable SBAS file", "delf0010.21o", delf, "delf0010.21b", false, true, kStatusInvalidSbasFile},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_FALSE(c.text.empty());
        // A directory for each case keeps its companion and outputs away from the next one.
        ScratchDir dir;
        const std::string obs = Write(dir.File(c.name), c.text);
        if (c.companion != nullptr) Write(dir.File(c.companion), garbage);
        EXPECT_EQ(RinexToRaw(obs, c.sFile, c.wFile), c.status);
    }
}

TEST_F(BadInput, SwappedEpochsAreLeftOutNotRedated)
{
    ScratchDir dir;
    // The order becomes 1 to 10, 12, 11, 13 and so on. Epoch 12 still runs forward and is kept; 11
    // then goes back in time, which leaves ten plus one epochs.
    const std::string text = SwapRinexEpochs(ReadWhole(DataFile("delf0010.21o")), 10, 11);
    const std::string obs = Write(dir.File("delf0010.21o"), text);
    ASSERT_EQ(RinexToRaw(obs), kStatusInvalidWeek);
    ASSERT_EQ(RawToRinex(dir.File("Bdelf021.001"), dir.File("back.21o")), 0);
    RinexTextFile in, out;
    ASSERT_TRUE(ReadRinexText(DataFile("delf0010.21o"), &in));
    ASSERT_TRUE(ReadRinexText(dir.File("back.21o"), &out));
    // The epoch that came back in time is the fault: the B-file holds the
    // eleven epochs before it.
    EXPECT_EQ(out.epochs.size(), 11u);
    ExpectOwnTimes(EpochTimes(in), EpochTimes(out), "swapped");
}

TEST_F(BadInput, BFileEditsGiveTheirStatus)
{
    struct Case {
        const char* what;
        // A function and not a string, so each case copies and edits the shared bytes only when
        // its turn comes.
        std::function<std::string()> bytes;
        int status;
        std::size_t epochsOut;   // epochs that still come out, each with its own time
    };
    // The counts follow from where reading has to stop. Epoch 6 cut to 40 bytes has the next
    // epoch's bytes where its own should be, so five come out. With the satellite count in byte 66
    // three too high, epoch 6 also runs into its successor, and five remain. Three too low, it
    // ends early and still comes out, and the data left behind it stops the run after six.
    const Case cases[] = {
        {"epochs 11 and 12 swapped",
         [] {
             BFileParts p = parts_;
             std::swap(p.epochs[10], p.epochs[11]);
             return p.Join();
         },
         kStatusInvalidWeek, 11},
        {"cut inside the first epoch", [] { return parts_.header + parts_.epochs[0].substr(0, 40); },
         kStatusObsFileCut, 0},
        {"cut inside the last epoch", [] { return goodB_->substr(0, goodB_->size() - 100); }, kStatusObsFileCut,
         104},
        {"header cut", [] { return parts_.header.substr(0, 50); }, kStatusInvalidBFile, 0},
        {"epoch 6 broken off inside its record, the rest following",
         [] {
             BFileParts p = parts_;
             p.epochs[5].resize(40);
             return p.Join();
         },
         kStatusInvalidBFile, 5},
        {"header alone", [] { return parts_.header; }, kStatusNoObsData, 0},
        {"header week INT_MIN",
         [] {
             BFileParts p = parts_;
             SetBHeaderWeek(&p.header, INT_MIN);
             return p.Join();
         },
         kStatusInvalidWeek, 0},
        {"satellite count 3 too high",
         [] {
             BFileParts p = parts_;
             p.epochs[5][66] = static_cast<char>(p.epochs[5][66] + 3);
             return p.Join();
         },
         kStatusInvalidBFile, 5},
        {"satellite count 3 too low",
         [] {
             BFileParts p = parts_;
             p.epochs[5][66] = static_cast<char>(p.epochs[5][66] - 3);
             return p.Join();
         },
         kStatusInvalidBFile, 6},
    };
    // The week is read from two bytes, low one first: 5A 08 would be 8 * 256 + 90 = 2138. The
    // casts matter because a plain char may be negative and would spread its sign over the upper
    // bits.
    const int week = static_cast<unsigned char>(parts_.header[43]) | static_cast<unsigned char>(parts_.header[44]) << 8;
    std::vector<double> inputTimes;
    for (const std::string& e : parts_.epochs) inputTimes.push_back(week * 604800.0 + BEpochTime(e));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir dir;
        const std::string b = Write(dir.File("Bdelf021.001"), c.bytes());
        EXPECT_EQ(RawToRinex(b, dir.File("out.21o")), c.status);
        RinexTextFile out;
        // No output file at all is right only where no epoch was expected. One that exists must be
        // readable and hold the expected epochs, even when the run reports a failure.
        if (!Exists(dir.File("out.21o"))) {
            EXPECT_EQ(c.epochsOut, 0u);
            continue;
        }
        ASSERT_TRUE(ReadRinexText(dir.File("out.21o"), &out));
        EXPECT_EQ(out.epochs.size(), c.epochsOut);
        ExpectOwnTimes(inputTimes, EpochTimes(out), c.what);
    }
}

// Navigation outputs are asked for as well, so a complaint about them could come up too; the lack
// of observations has to win.
TEST_F(BadInput, BFileWithoutEpochsIsNoMissingNavigation)
{
    ScratchDir dir;
    const std::string b = Write(dir.File("Bdelf021.001"), parts_.header);
    // Not "GLONASS navigation data not found": there is nothing at all.
    EXPECT_EQ(RawToRinex(b, dir.File("out.21o"), "", dir.File("out.21n"), dir.File("out.21g")), kStatusNoObsData);
}

TEST_F(BadInput, UnreadableWFileBesideAGoodBFile)
{
    ScratchDir dir;
    const std::string b = Write(dir.File("Bdelf021.001"), *goodB_);
    // The job finds this file by its name beside the B-file, and the SBAS output asked for below
    // makes it matter.
    Write(dir.File("Wdelf021.001"), "not a W-file");
    // The observations are converted; the run says what it could not read.
    EXPECT_EQ(RawToRinex(b, dir.File("out.21o"), dir.File("out.21b")), kStatusInvalidWFile);
    RinexTextFile out;
    ASSERT_TRUE(ReadRinexText(dir.File("out.21o"), &out));
    EXPECT_EQ(out.epochs.size(), 105u);
}

// The whole corpus of observation files, as they are and with the edits
// above that keep them readable: a run reports a failure, or every epoch comes
// out with its own time.
TEST(BadInputCorpus, FailureOrEveryEpochWithItsOwnTime)
{
    struct Input {
        const char* name;
        const char* plainTwin;   // the plain file of a compact one, for the times
    };
    const Input inputs[] = {
        {"AJAC3550.21O", nullptr},  {"KOSG0010.95O", nullptr}, {"zegv0010.21o", nullptr},
        {"delf0010.21o", nullptr},  {"DUTH0630.22O", nullptr}, {"VLNS0010.22O", nullptr},
        {"flrs0010.12o", nullptr},  {"ACOR00ESP_R_20213550000_01D_30S_MO.rnx", nullptr},
        {"AJAC3550.21D", "AJAC3550.21O"}, {"KOSG0010.95D", "KOSG0010.95O"}, {"DUTH0630.22D", "DUTH0630.22O"},
        {"VLNS0010.22D", "VLNS0010.22O"}, {"flrs0010.12d", "flrs0010.12o"},
    };
    int converted = 0;
    int refused = 0;
    for (const Input& input : inputs) {
        const std::string original = ReadWhole(DataFile(input.name));
        RinexTextFile reference;
        ASSERT_TRUE(ReadRinexText(DataFile(input.plainTwin ? input.plainTwin : input.name), &reference));
        const std::vector<double> times = EpochTimes(reference);
        struct Variant {
            const char* what;
            std::string text;
        };
        ASSERT_FALSE(reference.epochs.empty());
        const int year = reference.epochs[0].year;
        // Two-digit years below 80 belong to 2000 and the others to 1900, so 21 becomes 2021 and
        // then 2012, and 95 becomes 1995 and then 1986.
        const int misdated = (year < 100 ? (year < 80 ? 2000 + year : 1900 + year) : year) - 9;
        std::vector<Variant> variants = {{"as is", original}, {"first obs nine years early", SetFirstObsYear(original, misdated)}};
        // Only plain files are swapped: a compact file writes an epoch as differences from the one
        // before it, so moving one would change its values too.
        if (input.plainTwin == nullptr) variants.push_back({"epochs 1 and 2 swapped", SwapRinexEpochs(original, 0, 1)});
        for (const Variant& v : variants) {
            SCOPED_TRACE(std::string(input.name) + ", " + v.what);
            ASSERT_FALSE(v.text.empty());
            ScratchDir dir;
            const std::string obs = Write(dir.File(input.name), v.text);
            if (RinexToRaw(obs) != 0) {
                ++refused;
                continue;
            }
            std::string b;
            // The B-file is named after the input, so it is looked up by its first letter. The
            // input lies in the same directory, and no name in the list above starts with a
            // capital B.
            for (const auto& entry : std::filesystem::directory_iterator(dir.Path())) {
                if (entry.path().filename().string()[0] == 'B') b = entry.path().string();
            }
            ASSERT_FALSE(b.empty());
            if (RawToRinex(b, dir.File("back.obs")) != 0) {
                ++refused;
                continue;
            }
            RinexTextFile out;
            ASSERT_TRUE(ReadRinexText(dir.File("back.obs"), &out));
            EXPECT_FALSE(out.epochs.empty());
            ExpectOwnTimes(times, EpochTimes(out), v.what);
            ++converted;
        }
    }
    // Every file as it is converts; every misdated one is refused.
    EXPECT_EQ(converted, 13);
    // Of the 34 runs, the 13 unedited files convert; the 13 misdated ones and the 8 plain ones
    // with swapped epochs are refused, in either direction of the conversion.
    EXPECT_EQ(refused, 13 + 8);
}

} // namespace

}  // namespace convert_bad_input_tests
