#pragma once

// What the converter asks of the system: its own path, where its settings and
// log live, free space, folder listings and companion files.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace fmconv {

// The running program's path.
std::string ProgramPath();

// The settings folder: $FMCONV_HOME when set, else $XDG_CONFIG_HOME/fmconv,
// else ~/.config/fmconv.  The log folder: $FMCONV_HOME when set, else
// $XDG_STATE_HOME/fmconv, else ~/.local/state/fmconv.  Empty (the current
// folder) when no home can be found.  Neither is created here.
std::string ConfigFolder();
std::string StateFolder();

// The settings and log files: the program's name without its extension,
// followed by ".CFG" or ".LOG", in the folders above.
std::string GetConfigFilePath(const std::string& programPath = ProgramPath());
std::string GetLogFilePath(const std::string& programPath = ProgramPath());

// The free bytes of the file system that holds folder (all of them, not only
// what an unprivileged user may take); nothing when it cannot be read.
std::optional<std::uint64_t> GetFreeDiskSpace(const std::string& folder);

// Regular files or sub-folders of folder, without hidden ones (names starting
// with '.'), sorted without regard to case, byte order breaking ties.
enum class EntryKind { Files, Folders };
std::vector<std::string> ListFolder(const std::string& folder, EntryKind kind);
// The order of ListFolder: negative, 0 or positive.
int CompareNames(const std::string& a, const std::string& b);

// The file a derived name stands for, looked up without regard to case in the
// name's folder (exact case preferred): the path as it stands on disk, or ""
// when there is none.
std::string ResolveCompanion(const std::string& path);
// The companion of a raw-set file with another type letter (the name's first
// character, put in the case of the letter it replaces), resolved as above.
std::string FindTypeCompanion(const std::string& path, char typeLetter);
// The ION-file of a raw-set file, resolved as above.
std::string FindIonCompanion(const std::string& path);
// The navigation files of a RINEX 3 long-named observation file beside it,
// by the rule of the conversion job (FindRinexNavigationFiles): 0 GPS or
// mixed, 1 GLONASS, 2 SBAS, each only when the navigation probe takes it;
// "" where none, and all "" for any other name.
std::array<std::string, 3> FindLongNameNavigation(const std::string& observationPath);

} // namespace fmconv
