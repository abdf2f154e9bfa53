#pragma once

// Where an RTK engine finds its option files and model tables.

#include <functional>
#include <string>

// First match wins: the host's folder when it gave one; "ini" beside the
// library when that folder exists; else "ini" in the library folder's parent,
// whether it exists or not.  isFolder tells whether a path is an existing folder.
std::string ResolveIniFolder(const std::string& hostFolder, const std::string& libraryFolder,
                             const std::function<bool(const std::string&)>& isFolder);

// The same for the loaded engine library on this system.  An engine resolves
// it once and keeps it, so every read of one run uses the same files.
std::string EngineIniFolder(const std::string& hostFolder);
