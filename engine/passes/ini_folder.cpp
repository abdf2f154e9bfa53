/*
 * Settles the two folders of an engine by text and a few file system queries, falling back to a
 * relative path or the given text instead of failing.
 */
#include "passes/ini_folder.h"

#include <filesystem>
#include <system_error>

#include "platform/platform.h"

namespace {

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

} // namespace

std::string ResolveIniFolder(const std::string& hostFolder, const std::string& libraryFolder,
                             const std::function<bool(const std::string&)>& isFolder)
{
    if (!hostFolder.empty()) return hostFolder;
    const std::string beside = plat::JoinPath(libraryFolder, "ini");
    if (isFolder(beside)) return beside;
    // The parent: drop trailing separators, then the last name.
    std::string folder = libraryFolder;
    // An empty library folder means the current one, so its parent is reached through "..".
    if (folder.empty()) return "../ini";
    while (folder.size() > 1 && IsSeparator(folder.back())) folder.pop_back();
    // A root has no parent, so the lookup stays in it.
    if (folder.size() == 1 && IsSeparator(folder[0])) return plat::JoinPath(folder, "ini");
    std::size_t cut = folder.find_last_of("/\\");
    if (cut == std::string::npos) return "ini";
    // The cut keeps the separator, so "/lib" leaves "/" and not an empty folder; "/opt/lib/" has
    // become "/opt/lib" by now and leaves "/opt/".
    return plat::JoinPath(folder.substr(0, cut + 1), "ini");
}

std::string EngineIniFolder(const std::string& hostFolder)
{
    return ResolveIniFolder(hostFolder, plat::FolderOf(plat::ModulePath()),
                            [](const std::string& path) { return plat::IsDirectory(path); });
}

std::string AbsoluteWorkFolder(const std::string& given)
{
    std::error_code ec;
    std::filesystem::path p = given.empty() ? std::filesystem::current_path(ec) : std::filesystem::absolute(given, ec);
    // The error code form does not throw on a failed lookup, so the failure is handled here.
    if (ec) return given.empty() ? std::string(".") : given;
    return p.lexically_normal().string();
}
