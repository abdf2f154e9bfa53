#pragma once

// Where an engine finds its option files and model tables, and where it
// writes the files of its runs.

#include <functional>
#include <string>

// Where an engine reads its option files and tables and writes its files.
// Empty: the ini folder lookup beside the library, the current folder.
struct EngineFolders {
    std::string ini;
    std::string work;
};

// First match wins: the host's folder when it gave one; "ini" beside the
// library when that folder exists; else "ini" in the library folder's parent,
// whether it exists or not.  isFolder tells whether a path is an existing folder.
std::string ResolveIniFolder(const std::string& hostFolder, const std::string& libraryFolder,
                             const std::function<bool(const std::string&)>& isFolder);

// The same for the loaded engine library on this system.  An engine resolves
// it once and keeps it, so every read of one run uses the same files.
std::string EngineIniFolder(const std::string& hostFolder);

// The work folder as an absolute path: the current folder when none is
// given; the given text when it cannot be made absolute.
std::string AbsoluteWorkFolder(const std::string& given);
