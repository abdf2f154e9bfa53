#include "passes/ini_folder.h"

#include "platform/platform.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

namespace passes_ini_folder_tests {

namespace {

TEST(IniFolder, FirstMatchWins)
{
    struct Case {
        const char* what;
        const char* host;
        const char* library;
        std::set<std::string> folders; // what exists
        const char* want;
    };
    const Case cases[] = {
        {"host folder first", "/host/ini", "/opt/nep/lib", {"/opt/nep/lib/ini", "/opt/nep/ini"}, "/host/ini"},
        {"host folder even when missing", "/host/ini", "/opt/nep/lib", {"/opt/nep/lib/ini"}, "/host/ini"},
        {"beside the library", "", "/opt/nep/lib", {"/opt/nep/lib/ini", "/opt/nep/ini"}, "/opt/nep/lib/ini"},
        {"parent's ini", "", "/opt/nep/lib", {"/opt/nep/ini"}, "/opt/nep/ini"},
        {"parent's ini even when missing", "", "/opt/nep/lib", {}, "/opt/nep/ini"},
        {"trailing separators", "", "/opt/nep/lib//", {}, "/opt/nep/ini"},
        {"backslashes", "", "C:\\nep\\bin", {}, "C:\\nep\\ini"},
        {"library at the root", "", "/", {}, "/ini"},
        {"library one below the root", "", "/lib", {}, "/ini"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The rule sees only the folders a case lists, so a result missing from that list proves
        // it was returned without having to exist.
        const auto isFolder = [&](const std::string& p) { return c.folders.count(p) > 0; };
        EXPECT_EQ(ResolveIniFolder(c.host, c.library, isFolder), c.want);
    }
}

// The module that holds the engine's code, as the process maps it.
std::string MappedFileOf(const void* address)
{
    std::ifstream maps("/proc/self/maps");
    std::string line;
    const auto at = reinterpret_cast<std::uintptr_t>(address);
    while (std::getline(maps, line)) {
        std::istringstream s(line);
        std::string range, perms, offset, dev, inode, path;
        s >> range >> perms >> offset >> dev >> inode >> path;
        const auto dash = range.find('-');
        const std::uintptr_t lo = std::stoull(range.substr(0, dash), nullptr, 16);
        const std::uintptr_t hi = std::stoull(range.substr(dash + 1), nullptr, 16);
        // The range is written in hexadecimal as start-end, and the end is exclusive: an address
        // equal to it belongs to no part of this mapping.
        if (at >= lo && at < hi) return path;
    }
    return {};
}

TEST(IniFolder, LibraryFolderIsWhereTheCodeIsMapped)
{
    const std::string mapped = MappedFileOf(reinterpret_cast<const void*>(&EngineIniFolder));
    ASSERT_FALSE(mapped.empty());
    EXPECT_EQ(plat::ModulePath(), mapped);
    const std::string folder = plat::FolderOf(mapped);
    const std::string got = EngineIniFolder("");
    // Which of the two is right depends on whether an ini folder stands beside the library on this
    // machine, so both are accepted.
    EXPECT_TRUE(got == folder + "/ini" || got == plat::FolderOf(folder) + "/ini") << got;
}

} // namespace

}  // namespace passes_ini_folder_tests
