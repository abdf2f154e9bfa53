/*
 * Checks the file-system helpers on real scratch folders: finding companion files whatever their
 * letter case, listing folders, choosing the settings and log paths, and reading free space. The
 * tests create the files or set the environment they need, call the helper and compare whole paths
 * or lists. In the path test the EnvGuard objects must come before the lookups, since the result
 * follows from the variables in force at that moment.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "converter/core/system.h"
#include "env_guard.h"
#include "support/test_support.h"

namespace converter_core_system_tests {

namespace {

using namespace fmconv;

void Touch(const std::string& path)
{
    std::ofstream(path) << "x";
}

TEST(ConverterSystem, CompanionsOfEveryLetterCase)
{
    struct Set {
        std::vector<std::string> files; // B, E, S, D, W, ION as they stand on disk
    };
    // In the third set each name has its own mix of cases, so no companion can be found by just
    // swapping the first letter of the B name; the search has to ignore case.
    const Set sets[] = {
        {{"bsitea07.123", "esitea07.123", "ssitea07.123", "dsitea07.123", "wsitea07.123", "ion07.123"}},
        {{"BSITEA07.123", "ESITEA07.123", "SSITEA07.123", "DSITEA07.123", "WSITEA07.123", "ION07.123"}},
        {{"bSiteA07.123", "ESiteA07.123", "sSITEa07.123", "DsiteA07.123", "wSITEA07.123", "Ion07.123"}},
    };
    const char letters[] = {'E', 'S', 'D', 'W'};
    for (const auto& set : sets) {
        testsupport::ScratchDir dir;
        for (const auto& f : set.files) Touch(dir.File(f));
        const std::string b = dir.File(set.files[0]);
        // files[0] is the B name, so letters[i] belongs to files[i + 1].
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(FindTypeCompanion(b, letters[i]), dir.File(set.files[static_cast<std::size_t>(i) + 1]))
                << set.files[0] << " " << letters[i];
        EXPECT_EQ(FindIonCompanion(b), dir.File(set.files[5])) << set.files[0];
        EXPECT_EQ(FindTypeCompanion(b, 'B'), b);
        EXPECT_EQ(FindTypeCompanion(b, 'G'), ""); // there is no such file
    }

    // Two files that differ only in case: the exact spelling wins.
    testsupport::ScratchDir dir;
    Touch(dir.File("esitea07.123"));
    Touch(dir.File("ESITEA07.123"));
    Touch(dir.File("BSITEA07.123"));
    // The type letter is passed in lower case, yet the upper-case file is found: the spelling
    // follows the B name, not the argument.
    EXPECT_EQ(FindTypeCompanion(dir.File("BSITEA07.123"), 'e'), dir.File("ESITEA07.123"));
    EXPECT_EQ(ResolveCompanion(dir.File("esitea07.123")), dir.File("esitea07.123"));
    EXPECT_EQ(ResolveCompanion(dir.File("missing/esitea07.123")), "");
}

TEST(ConverterSystem, ListingsLeaveHiddenEntriesOut)
{
    testsupport::ScratchDir dir;
    for (const char* f : {"b.txt", "A.txt", ".hidden", "a.txt", "C"}) Touch(dir.File(f));
    std::filesystem::create_directory(dir.File("sub"));
    std::filesystem::create_directory(dir.File(".git"));
    std::filesystem::create_directory(dir.File("Data"));
    // The order ignores case: plain byte order would put C before a.txt. Names equal but for case
    // still have a fixed order, A.txt before a.txt.
    EXPECT_EQ(ListFolder(dir.Path(), EntryKind::Files), (std::vector<std::string>{"A.txt", "a.txt", "b.txt", "C"}));
    EXPECT_EQ(ListFolder(dir.Path(), EntryKind::Folders), (std::vector<std::string>{"Data", "sub"}));
    // A folder that does not exist gives an empty list and no exception.
    EXPECT_TRUE(ListFolder(dir.File("none"), EntryKind::Files).empty());
    EXPECT_TRUE(ListFolder(dir.File("none"), EntryKind::Folders).empty());
}

TEST(ConverterSystem, SettingsAndLogFolders)
{
    {
        // FMCONV_HOME is used as the folder itself, with no fmconv subfolder, and the program's
        // own extension is replaced: fmconv.bin gives fmconv.LOG.
        EnvGuard home("FMCONV_HOME", "/tmp/fmhome");
        EXPECT_EQ(GetConfigFilePath("/usr/bin/fmconv"), "/tmp/fmhome/fmconv.CFG");
        EXPECT_EQ(GetLogFilePath("/usr/bin/fmconv.bin"), "/tmp/fmhome/fmconv.LOG");
    }
    EnvGuard none("FMCONV_HOME", nullptr);
    EnvGuard user("HOME", "/home/u");
    {
        EnvGuard config("XDG_CONFIG_HOME", "/cfg");
        // A relative XDG path does not count, so the log falls back to .local/state under HOME
        // while the settings still use XDG_CONFIG_HOME.
        EnvGuard state("XDG_STATE_HOME", "relative/ignored");
        EXPECT_EQ(GetConfigFilePath("/usr/bin/fmconv"), "/cfg/fmconv/fmconv.CFG");
        EXPECT_EQ(GetLogFilePath("/usr/bin/fmconv"), "/home/u/.local/state/fmconv/fmconv.LOG");
    }
    EnvGuard config("XDG_CONFIG_HOME", nullptr);
    EXPECT_EQ(ConfigFolder(), "/home/u/.config/fmconv");
    EXPECT_FALSE(ProgramPath().empty());
}

TEST(ConverterSystem, FreeSpaceOfAFolder)
{
    testsupport::ScratchDir dir;
    const auto free = GetFreeDiskSpace(dir.Path());
    ASSERT_TRUE(free.has_value());
    // The file system's own count of free bytes; both are read moments apart.
    const auto space = std::filesystem::space(dir.Path());
    // Converting before subtracting lets the difference go negative; unsigned counts would wrap
    // around. The 64 MiB allow for other programs writing between the two readings.
    const double diff = static_cast<double>(*free) - static_cast<double>(space.free);
    EXPECT_LT(std::abs(diff), 64.0 * 1024 * 1024);
    EXPECT_FALSE(GetFreeDiskSpace(dir.File("none")).has_value());
}

} // namespace

}  // namespace converter_core_system_tests
