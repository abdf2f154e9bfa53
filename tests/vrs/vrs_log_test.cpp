/*
 * Pins down, byte for byte, what the VRS log writes to its log file, the error file, "stack.out"
 * and the console. Each case sets the flags, makes the log calls, then reads the files back from
 * the current folder and compares the captured console texts. A message reaches the file only with
 * file logging on and a log open, and the console only with echo on and the call asking for it.
 * These settings outlive a single call, so VrsResetLog stands in for a new run inside a case.
 */
#include "vrs/vrs_log.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <ctime>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "foundation/clock.h"
#include "foundation/diagnostics.h"
#include "support/test_support.h"
#include "support/vrs_log_scratch.h"

namespace vrs_vrs_log_tests {

namespace {

const std::string kErrorFile = "---!!!-ERROR-!!!---";
// Goes into the error file once per run, ahead of that run's first error block.
const std::string kFileSeparator = "\n\n----------------------------------------------------\n";
// Head and tail frame each error in the log file only; the error file uses a time stamp instead
// and the console gets the bare text.
const std::string kLogErrorHead = "\n\nERROR: ---------------------------------------------";
const std::string kLogErrorTail = "\n---------------------------------------------\n";

// True for directories too; a stat that fails for whatever reason counts as absent.
bool Exists(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

// Each case runs in its own scratch folder (with no file folder set, the error
// file and "stack.out" land in the current folder), with the console captured
// and the clock fixed.
class VrsLogTest : public testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no case writes files
        // without a scratch folder.
        ASSERT_FALSE(log_.Path().empty());
        FixClock({2026, 12, 16, 5, 9, 55});
    }
    // Runs even after a failed assertion in the body, so the fixed clock can't leak into later
    // tests.
    void TearDown() override { ReleaseClock(); }
    std::vector<std::string> ConsoleTexts() const { return log_.Texts(); }

    testsupport::VrsLogScratch log_;
};

using Texts = std::vector<std::string>;

TEST_F(VrsLogTest, MessageWithEchoOffAndNoLogWritesNothing)
{
    VrsLogMessage("hello\n", true);
    VrsSetFileLog(true);  // a log flag without an open log stays silent too
    VrsLogMessage("hello\n", true);
    VrsLogMessage(nullptr, true);
    EXPECT_TRUE(log_.console.empty());
    // An empty folder also shows that no error file or log was created along the way.
    EXPECT_TRUE(std::filesystem::is_empty(log_.Path()));
}

TEST_F(VrsLogTest, MessageWithLogOpenAndEchoOffGoesToTheFileOnly)
{
    ASSERT_GT(VrsOpenLog("pc_test.log"), 2);
    // Opening the log does not switch file logging on; the two are set separately.
    VrsLogMessage("not logged ", true);  // file logging still off
    VrsSetFileLog(true);
    VrsLogMessage("first\n", true);
    VrsLogMessage("second", false);
    EXPECT_TRUE(log_.console.empty());
    EXPECT_EQ(testsupport::ReadWhole("pc_test.log"), "first\nsecond");

    // The mask can only be read by setting it, so it is zeroed and put back at once.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    struct stat st;
    ASSERT_EQ(::stat("pc_test.log", &st), 0);
    // The file is requested with owner-only rights and the process mask is then taken off: with a
    // mask of 022 the result stays 0700.
    EXPECT_EQ(st.st_mode & 0777, 0700 & ~mask);
}

TEST_F(VrsLogTest, EchoPrintsThroughTheDiagnosticsSinkOnlyWhenAsked)
{
    VrsSetEcho(true);
    VrsLogMessage("shown\n", true);
    VrsLogMessage("quiet\n", false);
    VrsLogMessage("%d %s", true);  // printed as text, never as a format
    EXPECT_EQ(ConsoleTexts(), (Texts{"shown\n", "%d %s"}));
}

TEST_F(VrsLogTest, TwoErrorsWriteTheSeparatorOnceThenTwoStampedBlocks)
{
    ASSERT_GT(VrsOpenLog("pc_test.log"), 2);
    VrsSetFileLog(true);
    VrsSetEcho(true);
    VrsLogError("first failure\n");
    FixClock({2000, 2, 29, 7, 8, 9});
    VrsLogError("second failure");

    // The stamp brings asctime's own newline, which is why the closing dashes start a new line.
    // The message follows them directly and gets no newline added: "first failure" ends its line
    // only because the caller's text does.
    const std::string expectedErrorFile = kFileSeparator + "\n-----    Wed Dec 16 05:09:55 2026\n    -----" +
                                          "first failure\n" + "\n-----    Tue Feb 29 07:08:09 2000\n    -----" +
                                          "second failure";
    EXPECT_EQ(testsupport::ReadWhole(kErrorFile), expectedErrorFile);
    const std::string expectedLog =
        kLogErrorHead + "first failure\n" + kLogErrorTail + kLogErrorHead + "second failure" + kLogErrorTail;
    EXPECT_EQ(testsupport::ReadWhole("pc_test.log"), expectedLog);
    EXPECT_EQ(ConsoleTexts(), (Texts{"first failure\n", "second failure"}));

    // Without file logging an error is shown nowhere.
    VrsSetFileLog(false);
    // Echo is still on here, so this shows that file logging gates the console output of errors as
    // well.
    VrsLogError("third failure");
    EXPECT_EQ(testsupport::ReadWhole(kErrorFile), expectedErrorFile);
    EXPECT_EQ(log_.console.size(), 2u);
}

TEST_F(VrsLogTest, ErrorFileIsAppendedAcrossRunsWithOneSeparatorEach)
{
    VrsSetFileLog(true);  // no log open: the error file still gets the block
    VrsLogError("a");
    // The reset clears the file logging flag, so it must be set again, and forgets that the
    // separator was written; the file itself stays and grows.
    VrsResetLog();
    VrsSetFileLog(true);
    VrsLogError("b");
    const std::string block = "\n-----    Wed Dec 16 05:09:55 2026\n    -----";
    EXPECT_EQ(testsupport::ReadWhole(kErrorFile), kFileSeparator + block + "a" + kFileSeparator + block + "b");
}

TEST_F(VrsLogTest, TimeStampHasTheCLibraryAsctimeForm)
{
    // The dates cover space-padded one-digit days, leap days and times outside 32-bit seconds: the
    // start of 1901 is -2177452800.
    const UtcDateTime dates[] = {{1980, 1, 6, 0, 0, 0},   {2000, 2, 29, 23, 59, 59}, {2026, 12, 16, 5, 9, 55},
                                 {2024, 3, 1, 12, 0, 1},  {2099, 12, 31, 1, 2, 3},   {1901, 1, 1, 0, 0, 0},
                                 {2019, 4, 7, 10, 20, 30}};
    for (const UtcDateTime& d : dates) {
        std::tm tmv{};
        tmv.tm_year = d.year - 1900;
        tmv.tm_mon = d.month - 1;
        tmv.tm_mday = d.day;
        tmv.tm_hour = d.hour;
        tmv.tm_min = d.minute;
        tmv.tm_sec = d.second;
        // The trip through seconds and back fills in the weekday, which asctime_r prints but
        // UtcDateTime is not given here.
        const std::time_t t = ::timegm(&tmv);
        std::tm normal{};
        ::gmtime_r(&t, &normal);
        char expected[64];
        ASSERT_NE(::asctime_r(&normal, expected), nullptr);
        // The text takes 26 bytes: 24 characters, a newline and the terminating null.
        char got[32];
        VrsAsctime(d, got);
        EXPECT_STREQ(got, expected) << d.year << "-" << d.month << "-" << d.day;
    }
}

TEST_F(VrsLogTest, OpenLogTwiceKeepsTheFirstFile)
{
    const int first = VrsOpenLog("first.log");
    ASSERT_GT(first, 2);
    // A second open hands back the descriptor already in use and ignores the new name, so no file
    // appears under it.
    EXPECT_EQ(VrsOpenLog("second.log"), first);
    EXPECT_FALSE(Exists("second.log"));
    VrsSetFileLog(true);
    VrsLogMessage("kept", false);
    EXPECT_EQ(testsupport::ReadWhole("first.log"), "kept");
}

TEST_F(VrsLogTest, FailedOpenLeavesTheLogClosedAndALaterCallTriesAgain)
{
    EXPECT_LT(VrsOpenLog("no such folder/pc_test.log"), 0);
    EXPECT_LT(VrsOpenLog(nullptr), 0);
    VrsSetFileLog(true);
    // Text sent while no log is open is dropped, not kept for later: the file ends up with "found"
    // alone.
    VrsLogMessage("lost", false);
    const int fd = VrsOpenLog("pc_test.log");
    EXPECT_GT(fd, 2);
    VrsLogMessage("found", false);
    EXPECT_EQ(testsupport::ReadWhole("pc_test.log"), "found");
}

TEST_F(VrsLogTest, OpenLogMovesTheDescriptorAboveTheStandardStreams)
{
    // With stdin closed the open gets descriptor 0, which would count as
    // "not open"; the log must still be written.
    const int savedStdin = ::dup(0);
    ASSERT_GE(savedStdin, 0);
    ::close(0);
    const int fd = VrsOpenLog("pc_test.log");
    // Asked before stdin is put back, since dup2 would fill descriptor 0 again. It shows that the
    // low descriptor was closed after the move, not left open beside the new one.
    const bool zeroStillFree = ::fcntl(0, F_GETFD) < 0;
    ::dup2(savedStdin, 0);
    ::close(savedStdin);
    EXPECT_GT(fd, 2);
    EXPECT_TRUE(zeroStillFree);
    VrsSetFileLog(true);
    VrsLogMessage("written", false);
    EXPECT_EQ(testsupport::ReadWhole("pc_test.log"), "written");

    EXPECT_EQ(VrsMoveAboveStdStreams(-1), -1);
    const int high = ::open("other", O_WRONLY | O_CREAT, 0600);
    ASSERT_GT(high, 2);
    // A descriptor already above 2 comes back as it is, without a duplicate, so one close is
    // enough.
    EXPECT_EQ(VrsMoveAboveStdStreams(high), high);
    ::close(high);
}

// "%26s: %08X   %10d\n" of the name cut to 23 and the low 32 bits of a stack
// address, checked field by field.  The decimal field is the signed 32-bit
// value, so a minus sign can widen it to 11 characters.
void ExpectStackLine(const std::string& line, const std::string& shownName)
{
    // The fields add up to 26 + 2 + 8 + 3 + 10 + 1 = 50 characters, or 51 with the wider decimal.
    ASSERT_TRUE(line.size() == 50u || line.size() == 51u) << line;
    // The name is right-aligned; shownName must not exceed 26 characters, or the unsigned
    // subtraction would wrap.
    EXPECT_EQ(line.substr(0, 26), std::string(26 - shownName.size(), ' ') + shownName);
    EXPECT_EQ(line.substr(26, 2), ": ");
    const std::string hex = line.substr(28, 8);
    EXPECT_EQ(hex.find_first_not_of("0123456789ABCDEF"), std::string::npos) << hex;
    EXPECT_EQ(line.substr(36, 3), "   ");
    EXPECT_EQ(line.back(), '\n');
    const auto low = static_cast<std::uint32_t>(std::strtoul(hex.c_str(), nullptr, 16));
    // Drops the 39 characters before the field and the final newline, leaving 10 or 11.
    const std::string decimal = line.substr(39, line.size() - 40);
    EXPECT_EQ(decimal.find_first_not_of(" -0123456789"), std::string::npos) << decimal;
    // Both fields must show the same 32 bits: FFFFFFFE in hex goes with -2 in decimal.
    EXPECT_EQ(std::atol(decimal.c_str()), static_cast<long>(static_cast<std::int32_t>(low)));
    // Near this frame's own stack address.
    int here = 0;
    const auto mine = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(&here));
    // Ordered subtraction keeps the unsigned difference from wrapping; the limit below is 1 MiB.
    const std::uint32_t distance = low > mine ? low - mine : mine - low;
    EXPECT_LT(distance, 1u << 20);
}

TEST_F(VrsLogTest, StackDumpCutsTheNameAndPrintsLow32BitsOfTheAddress)
{
    VrsStackDump("silent");  // needs file logging
    EXPECT_FALSE(Exists("stack.out"));
    EXPECT_TRUE(log_.console.empty());

    VrsSetFileLog(true);
    const std::string name30 = "abcdefghijklmnopqrstuvwxyz0123";
    ASSERT_EQ(name30.size(), 30u);
    VrsStackDump(name30.c_str());
    VrsStackDump("main");
    const std::string file = testsupport::ReadWhole("stack.out");
    // With no newline in the file, npos + 1 wraps to 0, which the next assertion catches.
    const std::size_t firstEnd = file.find('\n') + 1;
    ASSERT_GT(firstEnd, 0u);
    const std::string first = file.substr(0, firstEnd);
    const std::string second = file.substr(firstEnd);
    ExpectStackLine(first, name30.substr(0, 23));
    ExpectStackLine(second, "main");
    // Printed whatever the echo flag.
    EXPECT_EQ(ConsoleTexts(), (Texts{"\n" + first, "\n" + second}));
    // The shared message buffer keeps the last line without the newline that the console text has
    // in front.
    EXPECT_EQ(std::string(VrsLogMessageBuffer()), second);

    // A new run starts the file afresh.
    VrsResetLog();
    VrsSetFileLog(true);
    VrsStackDump("again");
    // The whole file is checked as one line, so leftovers from the earlier dumps would fail the
    // length check.
    ExpectStackLine(testsupport::ReadWhole("stack.out"), "again");
}

TEST_F(VrsLogTest, StackDumpThatCannotOpenItsFileSaysSo)
{
    // A directory under that name makes opening it for writing fail, even for a privileged user.
    ASSERT_EQ(::mkdir("stack.out", 0700), 0);
    VrsSetFileLog(true);
    VrsStackDump("main");
    EXPECT_EQ(ConsoleTexts(), (Texts{"\nUnable to open file"}));
}

TEST_F(VrsLogTest, TextsAreTheSameUnderAGermanLocale)
{
    // Copied into a string because later setlocale calls may overwrite the returned text.
    const std::string previous = std::setlocale(LC_ALL, nullptr);
    if (std::setlocale(LC_ALL, "de_DE.UTF-8") == nullptr)
        GTEST_SKIP() << "locale de_DE.UTF-8 is not installed";
    VrsSetFileLog(true);
    VrsLogError("x");
    FixClock({2012, 7, 1, 23, 59, 59});
    VrsLogError("y");
    VrsStackDump("main");
    char stamp[32];
    VrsAsctime({2026, 12, 16, 5, 9, 55}, stamp);
    const std::string errorFile = testsupport::ReadWhole(kErrorFile);
    const std::string stack = testsupport::ReadWhole("stack.out");
    // Restored before the checks, once all texts have been produced, so a failed one can't leave
    // the German locale behind.
    std::setlocale(LC_ALL, previous.c_str());

    EXPECT_STREQ(stamp, "Wed Dec 16 05:09:55 2026\n");
    EXPECT_EQ(errorFile, kFileSeparator + "\n-----    Wed Dec 16 05:09:55 2026\n    -----x" +
                             "\n-----    Sun Jul  1 23:59:59 2012\n    -----y");
    ExpectStackLine(stack, "main");
}

TEST_F(VrsLogTest, FormatIsBoundedAndMayReadTheBufferItself)
{
    const std::string longText(3000, 'x');
    char* buffer = VrsFormat("%s", longText.c_str());
    EXPECT_EQ(buffer, VrsLogMessageBuffer());
    // The last byte of the buffer is kept for the terminating null, so overlong text is cut one
    // short of its size.
    EXPECT_EQ(std::string(buffer), longText.substr(0, kVrsMessageBufferSize - 1));

    VrsFormat("epoch %d", 17);
    // The argument is the destination buffer itself, so printing straight into it would overwrite
    // the text still being read; the old content must survive until the new text is built.
    EXPECT_STREQ(VrsFormat("%s, base %d", VrsLogMessageBuffer(), 3), "epoch 17, base 3");
}

TEST_F(VrsLogTest, CloseWritesTheClosingTextsAndResetRestoresTheStart)
{
    ASSERT_GT(VrsOpenLog("pc_test.log"), 2);
    VrsSetFileLog(true);
    VrsSetEcho(true);
    VrsLogMessage("x", false);
    VrsCloseLog();
    EXPECT_EQ(testsupport::ReadWhole("pc_test.log"), "x\n\n");
    // The closing newlines go to the console as well, although the message before them did not.
    EXPECT_EQ(ConsoleTexts(), (Texts{"\n\n"}));
    VrsLogMessage("after", false);  // closed: nothing more reaches the file
    EXPECT_EQ(testsupport::ReadWhole("pc_test.log"), "x\n\n");

    // From here each piece of state is moved off its starting value, so the checks after the reset
    // can't pass by chance.
    VrsSetDebugFiles(true);
    *VrsLogEpoch() = 12;
    VrsFormat("text");
    VrsSetFileFolder("/work/folder");
    EXPECT_EQ(VrsFilePath("stack.out"), "/work/folder/stack.out");
    ASSERT_GT(VrsOpenLog("other.log"), 2);  // a closed log can be opened again
    VrsResetLog();
    EXPECT_EQ(VrsFilePath("stack.out"), "stack.out");
    EXPECT_FALSE(VrsIsFileLog());
    EXPECT_FALSE(VrsIsDebugFiles());
    EXPECT_EQ(*VrsLogEpoch(), -1);
    EXPECT_STREQ(VrsLogMessageBuffer(), "");
    VrsLogMessage("echo off again", true);
    // The one text counted is still the closing newlines from before the reset.
    EXPECT_EQ(log_.console.size(), 1u);
    const int fd = VrsOpenLog("third.log");  // the reset closed "other.log"
    EXPECT_GT(fd, 2);
    // Had "other.log" stayed open, the call would have returned its descriptor and created no new
    // file.
    EXPECT_TRUE(Exists("third.log"));
}

} // namespace

}  // namespace vrs_vrs_log_tests
