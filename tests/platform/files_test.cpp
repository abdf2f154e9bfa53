/*
 * Checks the platform file functions against real files in a scratch folder: lookup regardless of
 * case, listing, telling path kinds apart, splitting and joining paths, and raw handles. The
 * fixture gives the file tests an existing folder and a way to drop small files into it; the path
 * test works on strings alone and needs no fixture. The expected values hold for a POSIX system,
 * since the tests make a FIFO and open device paths, and for a file system that tells upper from
 * lower case.
 */
#include "platform/platform.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/scratch_dir.h"

namespace platform_files_tests {

namespace fs = std::filesystem;

namespace {

class PlatformFilesTest : public ::testing::Test {
protected:
    // The file holds its own name as content. The temporary stream closes at the end of the
    // statement, so the file is complete when this returns.
    void Touch(const std::string& name) const { std::ofstream(dir_ + "/" + name) << name; }

    // scratch_ must stay declared ahead of dir_: members are initialised in declaration order, and
    // dir_ takes its value from scratch_.
    testsupport::ScratchDir scratch_;
    const std::string dir_ = scratch_.Path();
};

TEST_F(PlatformFilesTest, FindFileNoCasePrefersExactCase) {
    // These two names differ in case alone and must be two files; where case is ignored, the
    // second call would overwrite the first.
    Touch("site1230.05o");
    Touch("SITE1230.05O");
    Touch("ONLY.NAV");
    struct Case { const char* want; const char* found; };
    const Case cases[] = {
        {"site1230.05o", "site1230.05o"}, {"SITE1230.05O", "SITE1230.05O"},
        {"only.nav", "ONLY.NAV"}, {"Only.Nav", "ONLY.NAV"}, {"missing.nav", ""}, {"", ""},
    };
    // One folder object answers them all from a single listing.
    plat::NoCaseFolder folder(dir_);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.want);
        EXPECT_EQ(plat::FindFileNoCase(dir_, c.want), c.found);
        EXPECT_EQ(folder.Find(c.want), c.found);
    }
    // A folder of that name is not a file.
    fs::create_directory(dir_ + "/SUBDIR");
    // The folder object is not asked here, as it was made before SUBDIR existed.
    EXPECT_EQ(plat::FindFileNoCase(dir_, "subdir"), "");
}

TEST_F(PlatformFilesTest, ListFilesSortedRegularFilesOnly) {
    Touch("b.txt");
    Touch("A.txt");
    Touch("a.txt");
    fs::create_directory(dir_ + "/sub");
    // The files were made as b, A, a, so creation order would fail; the expected order is that of
    // the bytes, 'A' 65, 'a' 97, 'b' 98.
    EXPECT_EQ(plat::ListFiles(dir_), (std::vector<std::string>{"A.txt", "a.txt", "b.txt"}));
    EXPECT_TRUE(plat::ListFiles(dir_ + "/nonexistent").empty());
}

// Only a regular file is opened for reading: a FIFO would block the open
// until a writer came, a device would never end.  Each case returns at once.
TEST_F(PlatformFilesTest, OpensOnlyRegularFilesForReading) {
    const std::string fifo = dir_ + "/fifo", link = dir_ + "/zero", file = dir_ + "/plain";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::filesystem::create_symlink("/dev/zero", link);
    std::ofstream(file) << "x";
    const struct {
        std::string path;
        plat::PathKind kind;
        bool opens;
    } cases[] = {{fifo, plat::PathKind::kOther, false},  {link, plat::PathKind::kOther, false},
                 {"/dev/null", plat::PathKind::kOther, false}, {dir_, plat::PathKind::kFolder, false},
                 {dir_ + "/none", plat::PathKind::kNone, false}, {file, plat::PathKind::kRegular, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(plat::KindOf(c.path), c.kind);
        const plat::FileHandle h = plat::OpenRead(c.path);
        EXPECT_EQ(h != plat::kInvalidHandle, c.opens);
        if (h == plat::kInvalidHandle) continue;
        // The handle reads as a blocking one would.
        char b[2] = {};
        // The file holds one byte and two are asked for, so a short count marks the end, not an
        // error.
        EXPECT_EQ(plat::Read(h, b, 2), 1);
        plat::Close(h);
    }
}

TEST(PlatformPathsTest, SplitAtEitherSeparator) {
    struct Case { const char* path; const char* folder; const char* name; };
    // The last separator of either kind splits the path. A file in the root keeps "/" as its
    // folder, and a trailing separator leaves an empty name.
    const Case cases[] = {
        {"data/site/a.05o", "data/site", "a.05o"},
        {"C:\\data\\a.05o", "C:\\data", "a.05o"},
        {"data\\sub/a.05o", "data\\sub", "a.05o"},
        {"a.05o", "", "a.05o"},
        {"/a.05o", "/", "a.05o"},
        {"dir/", "dir", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(plat::FolderOf(c.path), c.folder);
        EXPECT_EQ(plat::FileNameOf(c.path), c.name);
    }
    EXPECT_EQ(plat::JoinPath("dir", "f"), "dir/f");
    EXPECT_EQ(plat::JoinPath("dir/", "f"), "dir/f");
    EXPECT_EQ(plat::JoinPath("dir\\", "f"), "dir\\f");
    EXPECT_EQ(plat::JoinPath("", "f"), "f");
}

TEST_F(PlatformFilesTest, HandlesReadWriteSeek) {
    const std::string path = dir_ + "/h.bin";
    plat::FileHandle w = plat::OpenWrite(path, false);
    ASSERT_NE(w, plat::kInvalidHandle);
    EXPECT_EQ(plat::Write(w, "abcdef", 6), 6);
    // Writing two bytes at offset 2 replaces "cd" in place, so the size stays 6 and the content
    // becomes "abXYef".
    EXPECT_EQ(plat::Seek(w, 2), 2);
    EXPECT_EQ(plat::Write(w, "XY", 2), 2);
    EXPECT_EQ(plat::FileSize(w), 6);
    plat::Close(w);

    plat::FileHandle r = plat::OpenRead(path);
    ASSERT_NE(r, plat::kInvalidHandle);
    char buf[8] = {};
    EXPECT_EQ(plat::Read(r, buf, 8), 6);
    EXPECT_EQ(std::string(buf, 6), "abXYef");
    EXPECT_EQ(plat::Seek(r, -1), -1);
    EXPECT_GT(plat::ModifiedTime(r), 0);
    plat::Close(r);

    EXPECT_EQ(plat::OpenRead(dir_), plat::kInvalidHandle);
    EXPECT_EQ(plat::OpenRead(dir_ + "/none"), plat::kInvalidHandle);

    const std::string tmp = plat::MakeTempFile(dir_, "nep");
    ASSERT_FALSE(tmp.empty());
    EXPECT_TRUE(plat::FileExists(tmp));
    // Compared while the first file still exists; after its removal the same name could rightly
    // come again.
    EXPECT_NE(tmp, plat::MakeTempFile(dir_, "nep"));
    EXPECT_TRUE(plat::RemoveFile(tmp));
    EXPECT_FALSE(plat::FileExists(tmp));
    EXPECT_EQ(plat::GetDriveKind(path), plat::DriveKind::Local);
}

} // namespace

}  // namespace platform_files_tests
