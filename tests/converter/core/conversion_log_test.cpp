/*
 * Checks AppendLog on real files in a scratch directory: which lines reach the log and with what
 * endings, what it returns when it can't write, and whether batches from several threads stay
 * whole. Each test also reads the file back, because the return value (0 or 785) doesn't show what
 * was written.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "converter/core/conversion_log.h"
#include "support/test_support.h"

namespace converter_core_conversion_log_tests {

namespace {

using namespace fmconv;
using testsupport::ReadWhole;
using testsupport::ScratchDir;

TEST(ConverterLog, AppendsShownLinesWithCrLf)
{
    ScratchDir dir;
    const std::string log = dir.File("fmconv.LOG");
    // A new file is created.
    ASSERT_EQ(AppendLog(log, {"first"}), 0);
    ASSERT_EQ(AppendLog(log, {"", "Input files", " Write logfile /x/fmconv.LOG", "B file /x/B  Okay", ""}), 0);
    // The line that starts with a blank is left out, while empty lines stay as a bare CRLF.
    const std::string expected = "first\r\n\r\nInput files\r\nB file /x/B  Okay\r\n\r\n";
    EXPECT_EQ(ReadWhole(log), expected);
    // Nothing to write leaves the file as it was.
    ASSERT_EQ(AppendLog(log, {" only blanks"}), 0);
    EXPECT_EQ(ReadWhole(log), expected);
}

TEST(ConverterLog, UnwritableLogGivesTheDiskErrorString)
{
    ScratchDir dir;
    std::filesystem::create_directory(dir.File("folder"));
    EXPECT_EQ(AppendLog(dir.File("missing/fmconv.LOG"), {"x"}), 785);
    EXPECT_EQ(AppendLog(dir.File("folder"), {"x"}), 785);
    EXPECT_EQ(::mkfifo(dir.File("fifo").c_str(), 0600), 0);
    EXPECT_EQ(AppendLog(dir.File("fifo"), {"x"}), 785); // refused, not waited on

    // A file another writer holds.
    const std::string log = dir.File("held.LOG");
    std::ofstream(log) << "kept\r\n";
    // An flock lock belongs to the open file description, so this one also shuts out a separate
    // open in the same process. Closing the descriptor drops the lock, and the last append then
    // succeeds.
    const int fd = ::open(log.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);
    EXPECT_EQ(AppendLog(log, {"x"}), 785);
    ::close(fd);
    EXPECT_EQ(ReadWhole(log), "kept\r\n");
    EXPECT_EQ(AppendLog(log, {"x"}), 0);
}

TEST(ThreadsConverterLog, ConcurrentBatchesAreWrittenOneAfterAnother)
{
    ScratchDir dir;
    const std::string log = dir.File("fmconv.LOG");
    constexpr int kBatches = 8;
    constexpr int kLines = 200;
    // Starting at -1 keeps an unfilled slot from passing as success; each thread writes only its
    // own element.
    std::vector<int> results(kBatches, -1);
    std::vector<std::thread> threads;
    for (int b = 0; b < kBatches; ++b)
        threads.emplace_back([&, b] {
            std::vector<std::string> lines;
            for (int i = 0; i < kLines; ++i) lines.push_back("batch " + std::to_string(b) + " line " + std::to_string(i));
            results[static_cast<std::size_t>(b)] = AppendLog(log, lines);
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(results, std::vector<int>(kBatches, 0));

    const std::vector<std::string> lines = testsupport::SplitLines(ReadWhole(log));
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(kBatches * kLines));
    // Each batch's lines stand together and in order.
    for (std::size_t start = 0; start < lines.size(); start += kLines) {
        const std::string batch = lines[start].substr(0, lines[start].find(" line "));
        for (int i = 0; i < kLines; ++i)
            ASSERT_EQ(lines[start + static_cast<std::size_t>(i)], batch + " line " + std::to_string(i) + "\r");
    }
}

} // namespace

}  // namespace converter_core_conversion_log_tests
