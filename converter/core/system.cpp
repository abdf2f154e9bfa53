/*
 * Answers the converter's questions to the system: where its settings and log live, how much space
 * is free, what a folder holds and which files belong together. The two file paths join a folder
 * taken from the environment with the program's own name. Companion files are found by deriving a
 * name and letting ResolveCompanion look it up on disk. No state is kept here between calls.
 */
#include "converter/core/system.h"

#include "converter/core/paths.h"
#include "converter/core/string_table.h"
#include "converter/shared/names.h"
#include "nep/nep.h"
#include "platform/platform.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <sys/statvfs.h>

namespace fmconv {

namespace {

std::string Env(const char* name)
{
    const char* v = std::getenv(name);
    return v != nullptr ? std::string(v) : std::string();
}

// FMCONV_HOME is used as it stands, without a subfolder, so settings and log then share one
// folder. With XDG_CONFIG_HOME=/x the settings go to /x/fmconv.
std::string UserFolder(const char* xdgVariable, const char* homeRelative)
{
    const std::string home = Env("FMCONV_HOME");
    if (!home.empty()) return home;
    // A relative XDG path is to be ignored, as the base-directory rules say.
    const std::string xdg = Env(xdgVariable);
    if (IsAbsolutePath(xdg)) return WithSlash(xdg) + "fmconv";
    const std::string user = Env("HOME");
    if (user.empty()) return {};
    return WithSlash(user) + homeRelative;
}

// Cuts at the last dot: "conv.1.bin" gives "conv.1". A name such as ".bin" would leave nothing,
// hence the fixed fallback.
std::string ProgramStem(const std::string& programPath)
{
    std::string name = GetFileNamePart(programPath);
    if (const auto dot = name.rfind('.'); dot != std::string::npos) name.resize(dot);
    return name.empty() ? std::string("fmconv") : name;
}

std::string InFolder(const std::string& folder, const std::string& name)
{
    return folder.empty() ? name : WithSlash(folder) + name;
}

int Lower(char c)
{
    // std::tolower is undefined for negative values, which bytes above 127 have where char is
    // signed.
    return std::tolower(static_cast<unsigned char>(c));
}

} // namespace

std::string ProgramPath()
{
    return plat::ExecutablePath();
}

std::string ConfigFolder()
{
    return UserFolder("XDG_CONFIG_HOME", ".config/fmconv");
}

std::string StateFolder()
{
    return UserFolder("XDG_STATE_HOME", ".local/state/fmconv");
}

std::string GetConfigFilePath(const std::string& programPath)
{
    // The extension comes from the compiled-in table, so a language library cannot rename the
    // file.
    return InFolder(ConfigFolder(), ProgramStem(programPath) + BuiltInString(kStrConfigExtension));
}

std::string GetLogFilePath(const std::string& programPath)
{
    return InFolder(StateFolder(), ProgramStem(programPath) + BuiltInString(kStrLogExtension));
}

std::optional<std::uint64_t> GetFreeDiskSpace(const std::string& folder)
{
    struct statvfs s {};
    if (::statvfs(folder.empty() ? "." : folder.c_str(), &s) != 0) return std::nullopt;
    // f_bfree counts units of f_frsize: 1000 blocks of 4096 give 4096000 bytes. Both are widened
    // first so that the product does not overflow a 32-bit type.
    return static_cast<std::uint64_t>(s.f_bfree) * static_cast<std::uint64_t>(s.f_frsize);
}

int CompareNames(const std::string& a, const std::string& b)
{
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i)
        if (const int d = Lower(a[i]) - Lower(b[i]); d != 0) return d;
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    // Reached when the names differ at most in case: "AB" sorts before "ab". Only identical names
    // give 0, which keeps the sort order definite.
    return a.compare(b);
}

std::vector<std::string> ListFolder(const std::string& folder, EntryKind kind)
{
    std::vector<std::string> names;
    if (kind == EntryKind::Files) {
        names = plat::ListFiles(folder);
    } else {
        std::error_code ec;
        // With an error code instead of exceptions, an unreadable folder gives an empty list, and
        // a failure midway keeps the names found so far.
        for (std::filesystem::directory_iterator it(folder.empty() ? "." : folder, ec), end; !ec && it != end;
             it.increment(ec)) {
            // A separate error code, so that one unreadable entry is skipped without ending the
            // loop.
            std::error_code kindError;
            if (it->is_directory(kindError)) names.push_back(it->path().filename().string());
        }
    }
    std::erase_if(names, [](const std::string& n) { return n.empty() || n[0] == '.'; });
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
        return CompareNames(a, b) < 0;
    });
    return names;
}

// Only the file name is matched without regard to case; the folder part is used as given.
std::string ResolveCompanion(const std::string& path)
{
    const std::string folder = GetDirectoryPart(path);
    const std::string onDisk = plat::FindFileNoCase(folder, GetFileNamePart(path));
    return onDisk.empty() ? std::string() : folder + onDisk;
}

std::string FindTypeCompanion(const std::string& path, char typeLetter)
{
    const std::string folder = GetDirectoryPart(path);
    std::string name = GetFileNamePart(path);
    // Writing name[0] below needs at least one character.
    if (name.empty()) return {};
    const bool lower = std::islower(static_cast<unsigned char>(name[0])) != 0;
    name[0] = static_cast<char>(lower ? std::tolower(static_cast<unsigned char>(typeLetter))
                                      : std::toupper(static_cast<unsigned char>(typeLetter)));
    return ResolveCompanion(folder + name);
}

std::string FindIonCompanion(const std::string& path)
{
    return ResolveCompanion(MakeIonFileName(path));
}

} // namespace fmconv
