// Outputs of the conversion job: an existing file is kept byte for byte and
// gives its family's open status unless overwriting is allowed, and a run
// that fails removes only what it made.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "convert/format_converter_job.h"
#include "convert/output_guard.h"
#include "converter/shared/job_names.h"
#include "nep/format_families.h"
#include "nep/status.h"
#include "support/bad_input_edits.h"
#include "support/conversion_fixture.h"
#include "support/test_support.h"

namespace convert_output_guard_tests {

namespace {

using namespace testsupport;
namespace fs = std::filesystem;

const std::string kOld = "an older file that must survive\n";

int Convert(int from, int to, const std::string& input, const std::string& outDir, bool overwrite)
{
    return ConvertSet(from, to, input, outDir, overwrite);
}

std::set<std::string> Names(const std::string& dir)
{
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
    return names;
}

// Every kind of output, made once: RINEX (observation, GPS and GLONASS
// navigation, met, SBAS) -> raw set (B, D, E, ION, S, W) -> RINEX.
class OutputGuardTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        dir_ = new ScratchDir;
        const std::string samples = std::string(NEP_SAMPLES_DIR) + "/rinex/";
        fs::create_directories(dir_->File("rinex"));
        fs::create_directories(dir_->File("raw"));
        fs::copy_file(samples + "esbc1770.20o", dir_->File("rinex/esbc1770.20o"));
        fs::copy_file(samples + "esbc1770.20n", dir_->File("rinex/esbc1770.20n"));
        fs::copy_file(DataFile("abvi0010.15m"), dir_->File("rinex/esbc1770.20m"));
        ASSERT_EQ(Convert(kFormatRinex, kFormatRawSet, dir_->File("rinex/esbc1770.20o"), dir_->File("raw"), false), 0);
        // A W-file of a few SBAS messages beside the raw set, so that the
        // RINEX side gets an SBAS file and the raw side a W-file back.
        ASSERT_EQ(WriteFewSbasMessages(dir_->File("raw/Wesbc020.177")), 0);
        fs::create_directories(dir_->File("back"));
        ASSERT_EQ(Convert(kFormatRawSet, kFormatRinex, dir_->File("raw/Besbc020.177"), dir_->File("back"), false), 0);
        // The SBAS file joins the RINEX input for the other direction.
        fs::copy_file(dir_->File("back/esbc1770.20b"), dir_->File("rinex/esbc1770.20b"));
    }
    static void TearDownTestSuite() { delete dir_; }

    // The inputs of one direction copied into a fresh in/ of dir.
    static std::string CopyInputs(const ScratchDir& dir, bool fromRinex)
    {
        fs::create_directories(dir.File("in"));
        fs::create_directories(dir.File("out"));
        const std::string from = dir_->File(fromRinex ? "rinex" : "raw");
        for (const auto& e : fs::directory_iterator(from))
            fs::copy_file(e.path(), dir.File("in/" + e.path().filename().string()));
        return dir.File(fromRinex ? "in/esbc1770.20o" : "in/Besbc020.177");
    }

    static ScratchDir* dir_;
};
ScratchDir* OutputGuardTest::dir_ = nullptr;

struct OutputCase {
    bool fromRinex;
    const char* name;
    int status;  // 0: the day's file, kept without stopping the set
};

const OutputCase kOutputs[] = {
    {true, "Besbc020.177", kStatusBFileOpen},  {true, "Eesbc020.177", kStatusEFileOpen},
    {true, "Sesbc020.177", kStatusSFileOpen},  {true, "Wesbc020.177", kStatusWFileOpen},
    {true, "ION20.177", 0},                    {true, "Desbc020.177", kStatusWriteError},
    {false, "esbc1770.20o", kStatusObsFileOpen}, {false, "esbc1770.20n", kStatusNavFileOpen},
    {false, "esbc1770.20g", kStatusGloNavFileOpen}, {false, "esbc1770.20b", kStatusSbasFileOpen},
    {false, "esbc1770.20m", kStatusMetFileOpen},
};

TEST_F(OutputGuardTest, TheFixtureMakesEveryOutputKind)
{
    ScratchDir a, b;
    ASSERT_EQ(Convert(kFormatRinex, kFormatRawSet, CopyInputs(a, true), a.File("out"), false), 0);
    ASSERT_EQ(Convert(kFormatRawSet, kFormatRinex, CopyInputs(b, false), b.File("out"), false), 0);
    std::set<std::string> made = Names(a.File("out"));
    for (const std::string& n : Names(b.File("out"))) made.insert(n);
    std::set<std::string> expected;
    for (const OutputCase& c : kOutputs) expected.insert(c.name);
    EXPECT_EQ(made, expected);
}

TEST_F(OutputGuardTest, AnExistingOutputIsKeptOrReplacedOnRequest)
{
    for (const OutputCase& c : kOutputs) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        const std::string input = CopyInputs(dir, c.fromRinex);
        const int from = c.fromRinex ? kFormatRinex : kFormatRawSet;
        const int to = c.fromRinex ? kFormatRawSet : kFormatRinex;
        const std::string target = dir.File(std::string("out/") + c.name);
        std::ofstream(target) << kOld;

        // The job names it before the run, with the status the run gives.
        {
            FormatConverterJob job;
            job.SetInputFormat(from);
            job.SetOutputFormat(to);
            AddConversionSet(job, *FindFormatFamily(from), *FindFormatFamily(to), input, dir.File("out"));
            SetDefaultOutputs(job, *FindFormatFamily(from), *FindFormatFamily(to), 0);
            char name[512];
            int status = 0;
            if (c.status != 0) {
                // A buffer too short for the whole name gets none.
                const int whole = static_cast<int>(target.size()) + 1;
                std::fill(std::begin(name), std::end(name), 'x');
                EXPECT_FALSE(job.GetExistingOutput(0, 0, name, whole - 1, &status));
                EXPECT_EQ(name[0], 'x');
                ASSERT_TRUE(job.GetExistingOutput(0, 0, name, whole, &status));
                EXPECT_EQ(std::string(name), target);
                EXPECT_EQ(status, c.status);
            }
            EXPECT_FALSE(job.GetExistingOutput(0, c.status != 0 ? 1 : 0, name, sizeof name, &status));
        }

        EXPECT_EQ(Convert(from, to, input, dir.File("out"), false), c.status);
        EXPECT_EQ(ReadWhole(target), kOld);

        EXPECT_EQ(Convert(from, to, input, dir.File("out"), true), 0);
        const std::string now = ReadWhole(target);
        EXPECT_NE(now, kOld);
        EXPECT_FALSE(now.empty());
        // Nothing of the old file is left behind under another name.
        for (const std::string& n : Names(dir.File("out"))) EXPECT_NE(n[0], '.') << n;
    }
}

TEST_F(OutputGuardTest, AFailedRunRemovesOnlyWhatItMade)
{
    // Unknown observation types: the run converts no epoch.
    const std::string delf = ReadWhole(DataFile("delf0010.21o"));
    const std::string broken =
        ReplaceOnce(delf, "    L1    L2    C1    P2    P1    S1    S2", "    X1    X2    X3    X4    X5    X6    X7");
    ASSERT_FALSE(broken.empty());
    for (const bool overwrite : {false, true}) {
        SCOPED_TRACE(overwrite ? "overwrite" : "keep");
        ScratchDir dir;
        const std::string obs = dir.File("delf0010.21o");
        std::ofstream(obs) << broken;
        // Existing outputs: the B-file only with overwriting (else the set
        // would be refused before converting), the S-file that nothing asks for.
        if (overwrite) std::ofstream(dir.File("Bdelf021.001")) << kOld;
        std::ofstream(dir.File("Sdelf021.001")) << kOld;
        FormatConverterJob job;
        job.SetDirection(true);
        job.SetRawOutputs(true, false, false, false, false, true);
        job.SetOverwrite(overwrite);
        const char* in[6] = {obs.c_str(), "", "", "", "", ""};
        const char* out[6] = {kGenerationNamePlaceholder, kGenerationNamePlaceholder, kGenerationNamePlaceholder,
                              kGenerationNamePlaceholder, kGenerationNamePlaceholder, kGenerationNamePlaceholder};
        job.AddFileSet6(in, out);
        EXPECT_EQ(job.Run(), 0);
        EXPECT_EQ(job.GetStatus(), kStatusNoObsData);
        bool b = true, d = true;
        ASSERT_TRUE(job.GetRawOutputsWritten(&b, nullptr, nullptr, nullptr, nullptr, &d, 0));
        EXPECT_FALSE(b);
        EXPECT_FALSE(d);
        // The header-only B-file and its D-file are gone; what was there stays.
        const std::set<std::string> expected =
            overwrite ? std::set<std::string>{"delf0010.21o", "Bdelf021.001", "Sdelf021.001"}
                      : std::set<std::string>{"delf0010.21o", "Sdelf021.001"};
        EXPECT_EQ(Names(dir.Path()), expected);
        if (overwrite) {
            EXPECT_EQ(ReadWhole(dir.File("Bdelf021.001")), kOld);
        }
        EXPECT_EQ(ReadWhole(dir.File("Sdelf021.001")), kOld);
    }
}

// The B-file may be replaced, its D-file not (the host switched it off): the
// old D-file stays and is not reported as written.
TEST_F(OutputGuardTest, ADFileSwitchedOffIsNeitherWrittenNorReported)
{
    ScratchDir dir;
    const std::string obs = dir.File("delf0010.21o");
    fs::copy_file(DataFile("delf0010.21o"), obs);
    std::ofstream(dir.File("Bdelf021.001")) << kOld;
    std::ofstream(dir.File("Ddelf021.001")) << kOld;
    FormatConverterJob job;
    job.SetDirection(true);
    job.SetRawOutputs(true, false, false, false, false, false);
    job.SetOverwrite(true);
    const char* in[6] = {obs.c_str(), "", "", "", "", ""};
    const char* out[6] = {kGenerationNamePlaceholder, kGenerationNamePlaceholder, kGenerationNamePlaceholder,
                          kGenerationNamePlaceholder, kGenerationNamePlaceholder, kGenerationNamePlaceholder};
    job.AddFileSet6(in, out);
    EXPECT_EQ(job.Run(), 1);
    EXPECT_EQ(job.GetStatus(), 0);
    bool b = false, d = true;
    ASSERT_TRUE(job.GetRawOutputsWritten(&b, nullptr, nullptr, nullptr, nullptr, &d, 0));
    EXPECT_TRUE(b);
    EXPECT_FALSE(d);
    EXPECT_NE(ReadWhole(dir.File("Bdelf021.001")), kOld);
    EXPECT_EQ(ReadWhole(dir.File("Ddelf021.001")), kOld);
}

TEST(OutputGuard, ClaimsKeepsAndSettles)
{
    ScratchDir dir;
    const std::string kept = dir.File("kept"), dropped = dir.File("dropped"), old = dir.File("old");
    std::ofstream(old) << kOld;
    fs::create_directories(dir.File("folder"));
    std::string writing;
    {
        OutputGuard guard;
        EXPECT_EQ(guard.Claim(old, &writing, kStatusBFileOpen), kStatusBFileOpen);
        EXPECT_EQ(guard.Claim(dir.File("folder"), &writing, kStatusObsFileOpen), kStatusObsFileOpen);
        std::string keptWriting, droppedWriting;
        EXPECT_EQ(guard.Claim(kept, &keptWriting), 0);
        EXPECT_EQ(guard.Claim(dropped, &droppedWriting), 0);
        // Written beside the real name under a hidden one that ends in it.
        EXPECT_EQ(fs::path(keptWriting).parent_path(), fs::path(kept).parent_path());
        EXPECT_EQ(fs::path(keptWriting).filename().string().front(), '.');
        EXPECT_TRUE(keptWriting.ends_with("-kept"));
        EXPECT_FALSE(Exists(keptWriting));
        EXPECT_EQ(guard.Claim(kept, &writing), 0);
        EXPECT_EQ(writing, keptWriting);
        std::ofstream(keptWriting) << "new";
        std::ofstream(droppedWriting) << "half";
        EXPECT_FALSE(Exists(kept));
        guard.Keep(kept);
        EXPECT_TRUE(guard.Settle(false));
    }
    {
        // A complete output whose name became a folder while it was written
        // cannot take it: the set is told so, and no hidden file stays.
        OutputGuard guard;
        const std::string late = dir.File("late");
        std::string lateWriting;
        ASSERT_EQ(guard.Claim(late, &lateWriting), 0);
        std::ofstream(lateWriting) << "new";
        fs::create_directories(late + "/inside");
        guard.Keep(late);
        EXPECT_FALSE(guard.Settle(false));
        EXPECT_FALSE(Exists(lateWriting));
        fs::remove_all(late);
    }
    {
        // Without leave to replace, a file that appeared at the name while
        // the set ran stays as it is.
        OutputGuard guard;
        const std::string late = dir.File("late");
        std::string lateWriting;
        ASSERT_EQ(guard.Claim(late, &lateWriting), 0);
        std::ofstream(lateWriting) << "new";
        std::ofstream(late) << kOld;
        guard.Keep(late);
        EXPECT_FALSE(guard.Settle(false));
        EXPECT_EQ(ReadWhole(late), kOld);
        EXPECT_FALSE(Exists(lateWriting));
        fs::remove(late);
    }
    {
        // The day's shared file (the ION file) made by another run while the
        // set ran: theirs stays, and the set's copy going is no failure.  With
        // leave to replace, the set's copy takes the name.
        for (const bool overwrite : {false, true}) {
            SCOPED_TRACE(overwrite);
            OutputGuard guard;
            guard.SetOverwrite(overwrite);
            const std::string day = dir.File("ION23.008");
            std::string dayWriting;
            ASSERT_EQ(guard.Claim(day, &dayWriting), 0);
            std::ofstream(dayWriting) << "new";
            std::ofstream(day) << kOld;
            guard.Keep(day);
            guard.Share(day);
            EXPECT_TRUE(guard.Settle(false));
            EXPECT_EQ(ReadWhole(day), overwrite ? "new" : kOld);
            EXPECT_FALSE(Exists(dayWriting));
            fs::remove(day);
        }
    }
    EXPECT_EQ(Names(dir.Path()), (std::set<std::string>{"folder", "kept", "old"}));
    EXPECT_EQ(ReadWhole(kept), "new");
    struct Case {
        const char* what;
        bool failed;
        bool keep;
        const char* oldAfter;   // what the old file holds after the set's end
        const char* freshAfter; // what the file with no old one holds, or nullptr
    };
    const Case cases[] = {
        {"complete, set succeeded", false, true, "newer", "newer"},
        {"complete, set failed", true, true, nullptr, "newer"},
        {"incomplete, set succeeded", false, false, nullptr, nullptr},
        {"incomplete, set failed", true, false, nullptr, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::ofstream(old) << kOld;
        const std::string fresh = dir.File("fresh");
        fs::remove(fresh);
        OutputGuard guard;
        guard.SetOverwrite(true);
        EXPECT_EQ(guard.Claim(dir.File("folder"), &writing, kStatusObsFileOpen), kStatusObsFileOpen);
        std::string oldWriting, freshWriting;
        ASSERT_EQ(guard.Claim(old, &oldWriting, kStatusBFileOpen), 0);
        ASSERT_EQ(guard.Claim(fresh, &freshWriting, kStatusBFileOpen), 0);
        // Nothing touches the old file while the new one is written.
        EXPECT_EQ(ReadWhole(old), kOld);
        std::ofstream(oldWriting) << "newer";
        std::ofstream(freshWriting) << "newer";
        if (c.keep) {
            guard.Keep(old);
            guard.Keep(fresh);
        }
        guard.Settle(c.failed);
        EXPECT_EQ(ReadWhole(old), c.oldAfter != nullptr ? c.oldAfter : kOld);
        EXPECT_EQ(Exists(fresh), c.freshAfter != nullptr);
        if (c.freshAfter != nullptr) {
            EXPECT_EQ(ReadWhole(fresh), c.freshAfter);
        }
        std::set<std::string> names{"folder", "kept", "old"};
        if (c.freshAfter != nullptr) names.insert("fresh");
        EXPECT_EQ(Names(dir.Path()), names);
    }
    {
        // A guard that ends without settling counts as a failed set.
        std::ofstream(old) << kOld;
        OutputGuard guard;
        guard.SetOverwrite(true);
        ASSERT_EQ(guard.Claim(old, &writing, kStatusBFileOpen), 0);
        std::ofstream(writing) << "newer";
        guard.Keep(old);
    }
    EXPECT_EQ(ReadWhole(old), kOld);
    EXPECT_EQ(Names(dir.Path()), (std::set<std::string>{"folder", "kept", "old"}));
}

} // namespace

}  // namespace convert_output_guard_tests
