/*
 * Checks a file class that reads and writes through a 4096-byte buffer, and the temporary files
 * and handle helpers beside it. The class is driven through its public fields: a test sets
 * position to seek, makes a call, then reads lastCount, flags and position to see what happened. A
 * flag that is set stays set and blocks further transfers, so a test clears flags before it goes
 * on after an end of file or an error. Input is made and output is checked outside the class, so a
 * matching mistake in its reader and writer can't hide. Sizes and positions are mostly chosen to
 * fall on or beside the block boundaries 4096 and 8192.
 */
#include "foundation/buffered_file.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <climits>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace foundation_buffered_file_tests {

namespace fs = std::filesystem;

namespace {

using testsupport::ReadWhole;

class BufferedFileTest : public ::testing::Test {
protected:
    // The temporary folder is set through a free function and outlives the test object. Null puts
    // it back to "./", so a later test doesn't inherit a path into this test's scratch folder.
    void TearDown() override { SetTempFolder(nullptr); }

    std::string PathOf(const std::string& name) const { return dir_.File(name); }

    // Independent truth: plain streams.
    std::string Make(const std::string& name, const std::string& bytes) const {
        const std::string p = PathOf(name);
        std::ofstream out(p, std::ios::binary);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        return p;
    }

    testsupport::ScratchDir dir_;
};

// Gives bytes that reveal a read from the wrong block. i * 7 alone repeats every 256 bytes, so all
// blocks would look alike; i / 251 shifts the values slowly. Byte 0 is 3, byte 4096 is (28672 + 16
// + 3) & 0xFF = 19, and byte 8192 is 35.
std::string Pattern(std::size_t n) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7 + i / 251 + 3) & 0xFF);
    return s;
}

TEST_F(BufferedFileTest, SequentialReadsInChunksAcrossBlocks) {
    const std::string content = Pattern(10000);
    const std::string path = Make("seq.bin", content);
    // 4095 and 4097 make the reads drift against the block boundaries, while 4096 stays aligned
    // with them. 1 and 10000 divide the file evenly: their last full read leaves flags at 0, and
    // one more read of no bytes sets the end-of-file flag. The others end in a short read, such as
    // 4 bytes for chunk 7.
    for (unsigned chunk : {1u, 7u, 4095u, 4096u, 4097u, 10000u}) {
        SCOPED_TRACE(chunk);
        BufferedFile f(path.c_str(), 0);
        ASSERT_EQ(f.flags, 0);
        EXPECT_EQ(f.fileSize, 10000);
        EXPECT_EQ(f.bufferSize, 4096);
        std::string got;
        std::vector<char> buf(chunk);
        while (f.flags == 0) {
            f.Read(buf.data(), chunk);
            // The read that meets the end may still deliver bytes, so lastCount is appended before
            // the loop tests flags again.
            got.append(buf.data(), static_cast<std::size_t>(f.lastCount));
        }
        EXPECT_EQ(f.flags, BufferedFile::kEof);
        EXPECT_EQ(got, content);
        EXPECT_EQ(f.position, 10000);
    }
}

TEST_F(BufferedFileTest, PositionedReadsMatchFileContent) {
    const std::string content = Pattern(10000);
    const std::string path = Make("pos.bin", content);
    BufferedFile f(path.c_str(), 0);
    struct Case { int32_t pos; unsigned n; };
    // {4090, 20} and {8191, 2} cross a boundary, {4096, 4096} is exactly one block, and {3, 9000}
    // touches three blocks. {9999, 1} takes the last byte, which must not yet count as end of
    // file. The order also jumps backwards, so blocks already left are needed again.
    const Case cases[] = {{4090, 20}, {0, 5}, {4096, 4096}, {8191, 2}, {3, 9000}, {9999, 1}, {4095, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pos);
        f.flags = 0;
        f.position = c.pos;
        std::vector<char> buf(c.n);
        f.Read(buf.data(), c.n);
        ASSERT_EQ(f.flags, 0);
        ASSERT_EQ(f.lastCount, static_cast<int32_t>(c.n));
        EXPECT_EQ(std::string(buf.data(), c.n), content.substr(static_cast<std::size_t>(c.pos), c.n));
        EXPECT_EQ(f.position, c.pos + static_cast<int32_t>(c.n));
    }
    // Skipping with a null destination advances like a read.
    f.position = 100;
    f.Read(nullptr, 5000);
    EXPECT_EQ(f.lastCount, 5000);
    EXPECT_EQ(f.ReadChar(), static_cast<unsigned char>(content[5100]));
}

TEST_F(BufferedFileTest, ReadCharFollowsSeeksAndReadsAcrossBlocks) {
    const std::string content = Pattern(10000);
    const std::string path = Make("chars-seq.bin", content);
    BufferedFile f(path.c_str(), 0);
    std::string got;
    // c has to stay an int: the pattern contains 0xFF, which as a signed char would equal the -1
    // that marks the end.
    for (int c = f.ReadChar(); c >= 0; c = f.ReadChar()) got.push_back(static_cast<char>(c));
    EXPECT_EQ(got, content);
    EXPECT_EQ(f.flags, BufferedFile::kEof);
    EXPECT_EQ(f.position, 10000);

    // Owners seek by setting position, and mix byte and block reads.
    struct Case { int32_t pos; unsigned before; };  // bytes read by Read first
    // With {0, 4096} Read uses up exactly one block, so the next ReadChar has to fetch a new one.
    // {8190, 1} and {4000, 95} hand over on the last byte of a block. {9998, 0} checks only two
    // bytes, because the inner loop stops at 10000. {12, 0} must stay last: it leaves the position
    // at 15, which the check after the loop relies on.
    const Case cases[] = {{4095, 0}, {0, 4096}, {8190, 1}, {9998, 0}, {4000, 95}, {12, 0}};
    char buf[4096];
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pos);
        f.flags = 0;
        f.position = c.pos;
        if (c.before > 0) f.Read(buf, c.before);
        const int32_t at = c.pos + static_cast<int32_t>(c.before);
        for (int32_t k = at; k < at + 3 && k < 10000; ++k) {
            ASSERT_EQ(f.ReadChar(), static_cast<unsigned char>(content[static_cast<std::size_t>(k)])) << k;
            EXPECT_EQ(f.lastCount, 1);
            EXPECT_EQ(f.position, k + 1);
        }
    }
    EXPECT_EQ(f.ReadChar(), static_cast<unsigned char>(content[15]));
}

TEST_F(BufferedFileTest, ShortReadSetsEofAndLaterReadsDeliverNothing) {
    const std::string path = Make("four.bin", "WXYZ");
    BufferedFile f(path.c_str(), 0);
    char buf[10] = {};
    f.Read(buf, 10);
    EXPECT_EQ(f.lastCount, 4);
    EXPECT_EQ(f.flags, BufferedFile::kEof);
    EXPECT_EQ(std::string(buf, 4), "WXYZ");
    EXPECT_EQ(f.position, 4);

    f.Read(buf, 10);
    EXPECT_EQ(f.lastCount, 0);
    EXPECT_EQ(f.ReadChar(), -1);

    // An owner continues by clearing flags and setting position.
    f.flags = 0;
    f.position = 1;
    f.Read(buf, 2);
    EXPECT_EQ(f.flags, 0);
    EXPECT_EQ(std::string(buf, 2), "XY");
}

TEST_F(BufferedFileTest, SeekBackAfterEndReadsBlocksAgain) {
    const std::string content = Pattern(9000);
    const std::string path = Make("back.bin", content);
    BufferedFile f(path.c_str(), 0);
    // One byte more than the file holds, so this single read both sets the end-of-file flag and
    // leaves the short last block, 9000 - 8192 = 808 bytes, as the latest one read.
    std::vector<char> buf(9001);
    f.Read(buf.data(), 9001);
    ASSERT_EQ(f.flags, BufferedFile::kEof);
    ASSERT_EQ(f.lastCount, 9000);

    f.flags = 0;
    f.position = 0;
    f.Read(buf.data(), 10);
    EXPECT_EQ(f.flags, 0);
    EXPECT_EQ(std::string(buf.data(), 10), content.substr(0, 10));

    // Within the short last block, and straddling its end.
    f.position = 8990;
    f.Read(buf.data(), 20);
    EXPECT_EQ(f.flags, BufferedFile::kEof);
    EXPECT_EQ(f.lastCount, 10);
    EXPECT_EQ(std::string(buf.data(), 10), content.substr(8990, 10));

    // Past the end: end of file, no stale bytes.
    f.flags = 0;
    // 12000 lies in the same 4096-byte block (8192 to 12287) as the last 808 bytes of the file.
    // The number of valid bytes has to stop the read here; matching the block alone would hand out
    // leftovers.
    f.position = 12000;
    f.Read(buf.data(), 4);
    EXPECT_EQ(f.lastCount, 0);
    EXPECT_EQ(f.flags, BufferedFile::kEof);
}

TEST_F(BufferedFileTest, ReadLine) {
    const std::string longLine(5000, 'q');
    const std::string path = Make("lines.txt", "abcdefg\n\nxy\n" + longLine + "\nlast");
    BufferedFile f(path.c_str(), 0);
    char buf[6000];

    // Size 5 leaves room for four characters and the NUL, so "abcdefg" comes in two pieces and
    // nothing is lost. The delimiter is consumed but neither stored nor counted: the second piece
    // has lastCount 3. An empty line also gives lastCount 0, and only flags tells it from the end
    // of the file.
    f.ReadLine(buf, 5, '\n');
    EXPECT_STREQ(buf, "abcd");
    EXPECT_EQ(f.lastCount, 4);
    f.ReadLine(buf, 5, '\n');
    EXPECT_STREQ(buf, "efg");
    EXPECT_EQ(f.lastCount, 3);
    f.ReadLine(buf, 5, '\n');
    EXPECT_STREQ(buf, "");
    EXPECT_EQ(f.lastCount, 0);
    f.ReadLine(buf, 5, '\n');
    EXPECT_STREQ(buf, "xy");
    EXPECT_EQ(f.flags, 0);

    f.ReadLine(buf, sizeof buf, '\n');   // crosses the first block boundary
    EXPECT_EQ(std::string(buf), longLine);
    EXPECT_EQ(f.lastCount, 5000);

    // The last line has no delimiter, so its text and the end-of-file flag arrive together. A
    // caller that tests flags before using the buffer would lose it.
    f.ReadLine(buf, sizeof buf, '\n');
    EXPECT_STREQ(buf, "last");
    EXPECT_EQ(f.flags, BufferedFile::kEof);

    // Sizes 0 and 1 do nothing.
    f.flags = 0;
    f.position = 0;
    buf[0] = 'Z';
    f.ReadLine(buf, 1, '\n');
    EXPECT_EQ(buf[0], 'Z');
    EXPECT_EQ(f.position, 0);

    // delim -1 is a plain read without terminator.
    std::memset(buf, '#', 8);
    // All 3 bytes are data here, where a delimited read of size 3 would store two characters and a
    // NUL. The '#' after them shows that nothing more was written.
    f.ReadLine(buf, 3, -1);
    EXPECT_EQ(std::string(buf, 4), "abc#");
    EXPECT_EQ(f.lastCount, 3);
}

TEST_F(BufferedFileTest, ReadCharGivesUnsignedBytes) {
    // The explicit length is needed because the text starts with a NUL, which would otherwise end
    // it at once.
    const std::string path = Make("chars.bin", std::string("\x00\xff\x41", 3));
    BufferedFile f(path.c_str(), 0);
    EXPECT_EQ(f.ReadChar(), 0);
    EXPECT_EQ(f.ReadChar(), 255);
    EXPECT_EQ(f.ReadChar(), 0x41);
    EXPECT_EQ(f.flags, 0);
    EXPECT_EQ(f.ReadChar(), -1);
    EXPECT_EQ(f.flags, BufferedFile::kEof);
}

TEST_F(BufferedFileTest, EmptyAndMissingFiles) {
    const std::string path = Make("empty.bin", "");
    BufferedFile f(path.c_str(), 0);
    // Opening an empty file succeeds without a flag; end of file is reported only by the first
    // read.
    EXPECT_EQ(f.flags, 0);
    EXPECT_EQ(f.fileSize, 0);
    EXPECT_EQ(f.ReadChar(), -1);
    EXPECT_EQ(f.flags, BufferedFile::kEof);
    f.flags = 0;
    // The old text must be replaced by an empty string even though no byte is read, so a caller
    // never sees the previous line again.
    char line[8] = "zzz";
    f.ReadLine(line, sizeof line, '\n');
    EXPECT_STREQ(line, "");
    EXPECT_EQ(f.flags, BufferedFile::kEof);

    BufferedFile missing(PathOf("nope.bin").c_str(), 0);
    EXPECT_EQ(missing.flags, BufferedFile::kOpenFailed);
    EXPECT_FALSE(missing.IsOpen());
    // POSIX allows a folder to be opened for reading, so the class has to refuse it itself.
    BufferedFile folder(dir_.Path().c_str(), 0);
    EXPECT_EQ(folder.flags, BufferedFile::kOpenFailed);
    BufferedFile noFolder(PathOf("no/such/dir.bin").c_str(), 2, true);
    EXPECT_EQ(noFolder.flags, BufferedFile::kOpenFailed);
}

TEST_F(BufferedFileTest, WritesCrossingBlocksAndSeekingBack) {
    const std::string path = PathOf("out.bin");
    std::string expected = Pattern(10000);
    {
        BufferedFile f(path.c_str(), 2, true);
        ASSERT_EQ(f.flags, 0);
        // 333 doesn't divide 4096, so writes straddle the boundaries: the thirteenth covers 3996
        // to 4328. The last one, at 9990, has only 10 bytes.
        for (std::size_t at = 0; at < expected.size(); at += 333) {
            const unsigned n = static_cast<unsigned>(std::min<std::size_t>(333, expected.size() - at));
            f.Write(expected.data() + at, n);
            ASSERT_EQ(f.lastCount, static_cast<int32_t>(n));
        }
        EXPECT_EQ(f.fileSize, 10000);
        // Overwrite inside the file, in a block already written out.
        f.position = 100;
        f.WriteString("HELLO");
        f.position = 4094;
        // Covers 4094 to 4097, two bytes on each side of the boundary. Both blocks were filled
        // before, and the final comparison shows that their other bytes survive.
        f.Write("0123", 4u);
        f.position = 10000;
        // Writing at the old end grows fileSize by one; the two overwrites before it leave the
        // size alone.
        f.PutChar('!');
        EXPECT_EQ(f.flags, 0);
        EXPECT_EQ(f.fileSize, 10001);
        f.CloseWrite();
        EXPECT_FALSE(f.IsOpen());
    }
    expected.replace(100, 5, "HELLO");
    expected.replace(4094, 4, "0123");
    expected += '!';
    EXPECT_EQ(ReadWhole(path), expected);
}

TEST_F(BufferedFileTest, OpenWriteModes) {
    // The steps build on one another: each mode opens the file the step before left behind.
    // CloseWrite has to come before the comparison, since written bytes may still be in the
    // buffer.
    const std::string path = Make("modes.txt", "hello");
    {
        BufferedFile f(path.c_str(), 6, true);   // keep, start at the end
        EXPECT_EQ(f.fileSize, 5);
        EXPECT_EQ(f.position, 5);
        f.WriteString(" world");
        f.CloseWrite();
    }
    EXPECT_EQ(ReadWhole(path), "hello world");
    {
        BufferedFile f(path.c_str(), 10, true);  // append: every write at the end
        f.WriteString("!");
        f.position = 0;
        f.WriteString("?");
        // The position of 0 set before this write was ignored: 11 characters, then "!" and "?",
        // make 13.
        EXPECT_EQ(f.position, 13);
        f.CloseWrite();
    }
    EXPECT_EQ(ReadWhole(path), "hello world!?");
    {
        BufferedFile f(path.c_str(), 3, true);   // keep, start at 0
        f.WriteString("J");
        f.CloseWrite();
    }
    EXPECT_EQ(ReadWhole(path), "Jello world!?");
    {
        BufferedFile f(path.c_str(), 2, true);   // emptied
        EXPECT_EQ(f.fileSize, 0);
        f.WriteString("new");
        f.CloseWrite();
    }
    EXPECT_EQ(ReadWhole(path), "new");
}

TEST_F(BufferedFileTest, WriterDestructorFlushesButCloseDrops) {
    const std::string path = PathOf("dtor.txt");
    {
        BufferedFile f(path.c_str(), 2, true);
        f.WriteString("kept");
    }
    EXPECT_EQ(ReadWhole(path), "kept");
    {
        // Mode 2 has already emptied the file when it opens, so "kept" is gone too and the file
        // ends up empty.
        BufferedFile f(path.c_str(), 2, true);
        f.WriteString("dropped");
        f.Close();   // an explicit Close leaves pending bytes unwritten
    }
    EXPECT_EQ(ReadWhole(path), "");
}

TEST_F(BufferedFileTest, WrongDirectionAndFlagsBlockOperations) {
    const std::string path = Make("dir.txt", "abc");
    BufferedFile r(path.c_str(), 0);
    // Writing to a file opened for reading is reported as an I/O error with nothing transferred,
    // and the same holds for reading from a writer or from an object that was never opened.
    r.Write("x", 1u);
    EXPECT_EQ(r.flags, BufferedFile::kIoError);
    EXPECT_EQ(r.lastCount, 0);

    BufferedFile w(PathOf("w.txt").c_str(), 2, true);
    char c;
    w.Read(&c, 1);
    EXPECT_EQ(w.flags, BufferedFile::kIoError);
    w.WriteString("ignored while flags are set");
    EXPECT_EQ(w.lastCount, 0);
    w.CloseWrite();
    EXPECT_EQ(ReadWhole(PathOf("w.txt")), "");

    BufferedFile closed;
    closed.Read(&c, 1);
    EXPECT_EQ(closed.flags, BufferedFile::kIoError);
}

TEST_F(BufferedFileTest, FailedWritesStayVisible) {
    // On Linux /dev/full opens normally but fails each write with "no space left", which gives a
    // write error on demand.
    if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    {
        BufferedFile f("/dev/full", 2, true);
        ASSERT_EQ(f.flags, 0);
        f.WriteString("small");   // only buffered so far
        EXPECT_EQ(f.flags, 0);
        // The five bytes fit in the buffer, so the failure first shows when closing writes them
        // out. Callers must look at flags after CloseWrite, not just after the write.
        f.CloseWrite();
        EXPECT_EQ(f.flags, BufferedFile::kIoError);
        EXPECT_FALSE(f.IsOpen());
        // A new open starts clean.
        f.OpenWrite(PathOf("fresh.txt").c_str(), 2);
        EXPECT_EQ(f.flags, 0);
        f.CloseWrite();
        EXPECT_EQ(f.flags, 0);
    }
    BufferedFile f("/dev/full", 2, true);
    const std::string block(5000, 'x');
    // The first 4096 bytes fill the buffer, writing it out fails, and the other 904 are not taken.
    // lastCount therefore counts bytes accepted into the buffer, not bytes stored on the device.
    f.Write(block.data(), 5000u);
    EXPECT_EQ(f.flags, BufferedFile::kIoError);
    EXPECT_EQ(f.lastCount, 4096);   // the full buffer could not be written out
    f.flags = 0;
    f.Flush();
    EXPECT_EQ(f.flags, BufferedFile::kIoError);
    EXPECT_EQ(f.available, 4096);   // still pending
    // Drops the pending block, which could never be written to this device.
    f.Close();
}

TEST_F(BufferedFileTest, OffsetsBeyond2GiBAreRefused) {
    const std::string big = PathOf("big.bin");
    {
        std::ofstream out(big, std::ios::binary);
    }
    std::error_code ec;
    // 2^31 + 10 is 11 more than INT32_MAX, so the end of the file can't be expressed as a signed
    // 32-bit position.
    fs::resize_file(big, (1ull << 31) + 10, ec);   // sparse
    if (ec) GTEST_SKIP() << "no sparse files here";
    BufferedFile r(big.c_str(), 0);
    EXPECT_EQ(r.flags, BufferedFile::kOpenFailed);
    BufferedFile w(big.c_str(), 6, true);
    EXPECT_EQ(w.flags, BufferedFile::kOpenFailed);
    fs::remove(big);

    const std::string path = PathOf("edge.bin");
    BufferedFile f(path.c_str(), 2, true);
    f.position = INT32_MAX - 2;
    // The end would lie 8 past INT32_MAX. The write is refused as a whole: not even the bytes that
    // would still fit are taken, and the file stays empty.
    f.Write("0123456789", 10u);
    EXPECT_EQ(f.flags, BufferedFile::kIoError);
    EXPECT_EQ(f.lastCount, 0);
    EXPECT_EQ(f.fileSize, 0);
    f.Close();
    EXPECT_EQ(fs::file_size(path), 0u);
}

TEST_F(BufferedFileTest, TempFolderText) {
    struct Case { const char* in; bool ok; const char* out; };
    // A slash is added unless the text already ends in a slash or backslash. Empty and null text
    // return false and also reset the folder to "./" instead of keeping the one before.
    const Case cases[] = {
        {"/tmp/work", true, "/tmp/work/"}, {"/tmp/work/", true, "/tmp/work/"},
        {"C:\\temp\\", true, "C:\\temp\\"}, {"", false, "./"}, {nullptr, false, "./"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in ? c.in : "(null)");
        EXPECT_EQ(SetTempFolder(c.in), c.ok);
        EXPECT_STREQ(GetTempFolder(), c.out);
    }
}

TEST_F(BufferedFileTest, TempFileLifecycle) {
    ASSERT_TRUE(SetTempFolder(dir_.Path().c_str()));
    std::string name;
    {
        // The constructor already creates the file on disk, so the name is taken before anything
        // is written.
        TempFile t;
        name = t.name;
        ASSERT_FALSE(name.empty());
        // rfind with start 0 can match only at the beginning, which makes this a prefix test.
        EXPECT_EQ(name.rfind(dir_.File("nep"), 0), 0u) << name;
        EXPECT_TRUE(fs::exists(name));
        t.Reopen(2);
        // The temporary mark is the sign bit of mode, so code that compares mode with a plain open
        // mode has to allow for it.
        EXPECT_LT(t.mode, 0);   // temporary bit
        t.WriteString("scratch");
        t.CloseByMode();
        EXPECT_EQ(ReadWhole(name), "scratch");
        // The object is still open for reading when the scope ends; its destructor must remove the
        // file all the same.
        t.Reopen(1);
        char buf[16];
        t.ReadLine(buf, sizeof buf, '\n');
        EXPECT_STREQ(buf, "scratch");
    }
    EXPECT_FALSE(fs::exists(name));
}

// A temporary folder whose files' names run past 300 characters: the file
// is made, written, read and removed under its whole name.
TEST_F(BufferedFileTest, TempFileInADeepFolder) {
    // The folder is sized so that folder + "/x" has 300 characters. It is 298 long itself, and
    // "/nep" alone brings the file name to 302.
    const std::string folder = dir_.DeepFolder(300, "x");
    ASSERT_TRUE(SetTempFolder(folder.c_str()));
    std::string name;
    {
        TempFile t;
        name = t.name;
        EXPECT_EQ(name.rfind(folder + "/nep", 0), 0u) << name;
        EXPECT_GT(name.size(), 300u);
        t.Reopen(2);
        t.WriteString("deep");
        t.CloseByMode();
        EXPECT_EQ(ReadWhole(name), "deep");
        std::size_t files = 0;
        // Counts files in the whole scratch tree: a name cut short on one of the opens would leave
        // a second file somewhere on the way down.
        for (const auto& e : fs::recursive_directory_iterator(dir_.Path())) files += e.is_regular_file();
        EXPECT_EQ(files, 1u);
    }
    EXPECT_FALSE(fs::exists(name));
}

TEST_F(BufferedFileTest, HandleHelpers) {
    const std::string path = Make("h.bin", Pattern(5000));
    // 2021-03-04 05:06:08 local time.
    std::tm parts{};
    parts.tm_year = 121;
    parts.tm_mon = 2;
    parts.tm_mday = 4;
    parts.tm_hour = 5;
    parts.tm_min = 6;
    parts.tm_sec = 8;
    // Lets mktime work out whether daylight saving applies, so the test holds in any time zone;
    // the DOS time expected below is local time.
    parts.tm_isdst = -1;
    const std::time_t when = std::mktime(&parts);
    utimbuf times{when, when};
    ASSERT_EQ(::utime(path.c_str(), &times), 0);

    plat::FileHandle h = plat::OpenRead(path);
    ASSERT_NE(h, plat::kInvalidHandle);
    // DOS dates count years from 1980 in the bits above 9, then the month and the day: 41 << 9 | 3
    // << 5 | 4 = 21092. The time keeps seconds in steps of two, so 8 is stored as 4 and the even
    // second loses nothing: 10240 + 192 + 4 = 10436. The date goes into the upper 16 bits.
    const int32_t expectDate = ((2021 - 1980) << 9) | (3 << 5) | 4;
    const int32_t expectTime = (5 << 11) | (6 << 5) | (8 / 2);
    EXPECT_EQ(GetFileDosTime(h), (expectDate << 16) | expectTime);
    EXPECT_EQ(GetHandleFileSize(h), 5000);
    EXPECT_EQ(SeekHandle(h, 1234), 1234);
    plat::Close(h);

    // An invalid handle gives -1 for seek and size, where 0 is a valid answer, but 0 for the DOS
    // time.
    EXPECT_EQ(SeekHandle(plat::kInvalidHandle, 0), -1);
    EXPECT_EQ(GetHandleFileSize(plat::kInvalidHandle), -1);
    EXPECT_EQ(GetFileDosTime(plat::kInvalidHandle), 0);
}

} // namespace

}  // namespace foundation_buffered_file_tests
