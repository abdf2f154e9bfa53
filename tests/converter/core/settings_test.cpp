#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "converter/core/settings.h"
#include "converter/core/system.h"
#include "env_guard.h"
#include "support/test_support.h"

namespace converter_core_settings_tests {

namespace {

using fmconv::AppSettings;
using fmconv::UseFlag;

std::vector<char> ReadBytes(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    return std::vector<char>(std::istreambuf_iterator<char>(f), {});
}

void WriteBytes(const std::string& path, const std::vector<char>& bytes)
{
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A file in the stored layout, written here byte by byte: slot i holds "/s<i>/",
// and flag byte j (0..17) holds j % 2.
std::vector<char> StoredFile(std::size_t size)
{
    std::vector<char> b(size, 0);
    for (int slot = 0; slot < 12 && (slot + 1) * 261u <= size; ++slot) {
        const std::string dir = "/s" + std::to_string(slot) + "/";
        std::copy(dir.begin(), dir.end(), b.begin() + slot * 261);
    }
    for (std::size_t j = 0; j < 18 && 3132 + j < size; ++j) b[3132 + j] = static_cast<char>(j % 2);
    return b;
}

bool IsDefault(const AppSettings& s, const std::string& folder)
{
    for (int slot = 0; slot < 12; ++slot)
        if (s.Directory(slot) != folder + "/") return false;
    return true;
}

TEST(ConverterSettings, DefaultsAndTheStoredLayout)
{
    testsupport::ScratchDir dir;
    AppSettings s;
    s.SetDefaults(dir.Path(), dir.File("fm.CFG"));
    EXPECT_TRUE(IsDefault(s, dir.Path()));
    for (int page = 1; page <= 6; ++page) {
        EXPECT_TRUE(s.GetUseFlag(page, UseFlag::Gps));
        EXPECT_TRUE(s.GetUseFlag(page, UseFlag::Glonass));
        EXPECT_EQ(s.GetUseFlag(page, UseFlag::Sbas), page != 1) << page;
    }
    ASSERT_TRUE(s.Save());
    const auto bytes = ReadBytes(dir.File("fm.CFG"));
    ASSERT_EQ(bytes.size(), 3150u);
    // Page 1's SBAS box is byte 3137; every other flag byte is 1.
    for (std::size_t i = 3132; i < 3150; ++i) EXPECT_EQ(bytes[i], i == 3137 ? 0 : 1) << i;
    EXPECT_EQ(std::string(bytes.data() + 261), dir.Path() + "/");
}

TEST(ConverterSettings, FlagTriplesRunInTheSheetsPageOrder)
{
    // page -> offset of its triple
    const std::pair<int, std::size_t> offsets[] = {{2, 3132}, {1, 3135}, {4, 3138}, {3, 3141}, {6, 3144}, {5, 3147}};
    testsupport::ScratchDir dir;
    for (const auto& [page, offset] : offsets) {
        EXPECT_EQ(AppSettings::FlagOffset(page), offset) << page;
        AppSettings s;
        s.SetDefaults(dir.Path(), dir.File("f.CFG"));
        for (int p = 1; p <= 6; ++p) s.SetUseFlags(p, false, false, false);
        s.SetUseFlags(page, true, false, true);
        ASSERT_TRUE(s.Save());
        const auto bytes = ReadBytes(dir.File("f.CFG"));
        for (std::size_t i = 3132; i < 3150; ++i) {
            const int want = (i == offset || i == offset + 2) ? 1 : 0;
            EXPECT_EQ(bytes[i], want) << "page " << page << " byte " << i;
        }
    }
}

TEST(ConverterSettings, FileLengths)
{
    testsupport::ScratchDir dir;
    EnvGuard home("FMCONV_HOME", dir.Path().c_str());
    const std::string path = dir.File("len.CFG");
    for (std::size_t size : {3149u, 3150u, 3151u, 0u}) {
        WriteBytes(path, StoredFile(size));
        AppSettings s;
        s.Load(path);
        if (size < 3150) {
            // A short file is not used at all; the defaults point at the
            // default settings file.
            EXPECT_EQ(s.Directory(0).back(), '/') << size;
            EXPECT_NE(s.Directory(0), "/s0/") << size;
            EXPECT_FALSE(s.GetUseFlag(1, UseFlag::Sbas)) << size;
            EXPECT_EQ(s.CfgPath(), fmconv::GetConfigFilePath()) << size;
            continue;
        }
        EXPECT_EQ(s.CfgPath(), path);
        for (int slot = 0; slot < 12; ++slot) EXPECT_EQ(s.Directory(slot), "/s" + std::to_string(slot) + "/");
        // Byte j of the flags holds j % 2: page 2's triple (0, 1, 0) and page 1's (1, 0, 1).
        EXPECT_FALSE(s.GetUseFlag(2, UseFlag::Gps));
        EXPECT_TRUE(s.GetUseFlag(2, UseFlag::Glonass));
        EXPECT_TRUE(s.GetUseFlag(1, UseFlag::Gps));
        EXPECT_FALSE(s.GetUseFlag(1, UseFlag::Glonass));
        ASSERT_TRUE(s.Save());
        EXPECT_EQ(ReadBytes(path), StoredFile(3150)) << size;
    }
    // The program's own short file is replaced whole at the next save.
    WriteBytes(fmconv::GetConfigFilePath(), StoredFile(3149));
    AppSettings shortFile;
    shortFile.Load(fmconv::GetConfigFilePath());
    ASSERT_TRUE(shortFile.Save());
    EXPECT_EQ(ReadBytes(fmconv::GetConfigFilePath()).size(), 3150u);

    AppSettings missing;
    missing.Load(dir.File("none.CFG"));
    EXPECT_EQ(missing.CfgPath(), fmconv::GetConfigFilePath());
    EXPECT_EQ(missing.Directory(11).back(), '/');
}

TEST(ConverterSettings, SlotsAreBoundedAndTerminated)
{
    testsupport::ScratchDir dir;
    const std::string path = dir.File("slots.CFG");
    auto bytes = StoredFile(3150);
    std::fill(bytes.begin() + 261, bytes.begin() + 522, 'u'); // slot 1 without terminator
    bytes[3140] = 7;                                            // a flag byte that is neither 0 nor 1
    bytes[30] = 'g';                                            // rubbish after slot 0's terminator
    WriteBytes(path, bytes);
    AppSettings s;
    s.Load(path);
    EXPECT_EQ(s.Directory(0), "/s0/");
    EXPECT_EQ(s.Directory(1), "");   // no whole folder: never a cut one
    EXPECT_EQ(s.Directory(2), "/s2/");
    EXPECT_TRUE(s.GetUseFlag(4, UseFlag::Sbas)); // byte 3140 is page 4's SBAS box
    ASSERT_TRUE(s.Save());
    const auto saved = ReadBytes(path);
    ASSERT_EQ(saved.size(), 3150u);
    EXPECT_EQ(saved[261], '\0');
    EXPECT_EQ(saved[30], '\0');
    EXPECT_EQ(saved[3140], 1);

    // 260 characters survive; a longer folder is not remembered, never cut.
    s.SetDirectories(1, std::string(260, 'a'), std::string(300, 'b'), "/in/", "");
    ASSERT_TRUE(s.Save());
    AppSettings back;
    back.Load(path);
    EXPECT_EQ(back.Directory(4), std::string(260, 'a'));
    EXPECT_EQ(back.Directory(5), "");
    EXPECT_EQ(back.Directory(6), "/in/");
    EXPECT_EQ(back.Directory(7), "");
    EXPECT_EQ(back.Directory(3), "/s3/");

    // Nor is a current folder too long for the slots.
    AppSettings deep;
    deep.SetDefaults("/" + std::string(299, 'c'), path);
    for (int slot = 0; slot < 12; ++slot) EXPECT_EQ(deep.Directory(slot), "") << slot;
}

TEST(ConverterSettings, SaveMakesTheFolderAndKeepsTheOldFileOnFailure)
{
    testsupport::ScratchDir dir;
    AppSettings s;
    s.SetDefaults("/x", dir.File("new/deeper/fm.CFG"));
    ASSERT_TRUE(s.Save());
    EXPECT_EQ(ReadBytes(dir.File("new/deeper/fm.CFG")).size(), 3150u);

    // A settings path that is a folder cannot be written; nothing is left behind.
    AppSettings bad;
    bad.SetDefaults("/x", dir.File("new"));
    EXPECT_FALSE(bad.Save());
    int files = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir.File("new"))) files += e.is_regular_file() ? 1 : 0;
    EXPECT_EQ(files, 0);
}

} // namespace

}  // namespace converter_core_settings_tests
