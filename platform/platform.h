#pragma once

// The operating-system services the engine uses: files, temporary names,
// directory listing, the executable's own path, the drive kind and the
// progress notification.

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace plat {

using FileHandle = int;
inline constexpr FileHandle kInvalidHandle = -1;

// Opens an existing regular file for reading; kInvalidHandle on failure
// and for anything else (a folder, a FIFO, a device).
FileHandle OpenRead(const std::string& path);
// Opens for writing. keepExisting: open the file when it exists or create it;
// otherwise create it new (emptied).
FileHandle OpenWrite(const std::string& path, bool keepExisting);
// Creates a file that must not exist yet (exclusive create); kInvalidHandle
// when it exists or cannot be made.
FileHandle CreateNew(const std::string& path);
void Close(FileHandle h);
// Bytes moved, or -1 on error.
int64_t Read(FileHandle h, void* dst, int64_t n);
int64_t Write(FileHandle h, const void* src, int64_t n);
// Absolute seek; the new offset or -1.
int64_t Seek(FileHandle h, int64_t offset);
int64_t FileSize(FileHandle h);
// Seconds since 1970 (UTC) of the last modification; -1 when unknown.
int64_t ModifiedTime(FileHandle h);
// Size and creation time (seconds since 1970, UTC) of the file at path: the
// birth time where the file system records it, else the last modification.
// False when the file cannot be examined.
bool FileSizeAndCreationTime(const std::string& path, int64_t* size, int64_t* created);

// What is at path, links followed: nothing (or nothing that can be
// examined), a regular file, a folder, or anything else (a FIFO, a device, a
// socket), which is never read as a file: it may block or never end.
enum class PathKind { kNone, kRegular, kFolder, kOther };
PathKind KindOf(const std::string& path);

bool FileExists(const std::string& path);
bool IsDirectory(const std::string& path);
bool RemoveFile(const std::string& path);
// Anything at path: a file, a folder, a link (also one that leads nowhere).
bool PathTaken(const std::string& path);
// Both paths lead to one existing file (however each is spelled or linked).
bool SameFile(const std::string& a, const std::string& b);
// Moves a file to another name in the same file system, replacing what is there.
bool RenameFile(const std::string& from, const std::string& to);
// The same, but false (and nothing moved) when anything is at to already.
bool RenameFileNoReplace(const std::string& from, const std::string& to);
// Creates a new empty file with a unique name in folder; returns its path or "".
std::string MakeTempFile(const std::string& folder, const std::string& prefix);
// Creates a new folder, open to this user only, with a unique name in folder;
// returns its path or "".
std::string MakeTempFolder(const std::string& folder, const std::string& prefix);
// Removes an empty folder.
bool RemoveFolder(const std::string& path);
// A C stream on path in a mode of fopen's "r", "w" or "a" families, never
// through a symbolic link: a mode that writes anew creates the file, and
// fails when anything is at path already.  Null on failure.
std::FILE* OpenStream(const std::string& path, const char* mode);

// Names (not paths) of the regular files in folder, sorted.
std::vector<std::string> ListFiles(const std::string& folder);
// Finds name in folder ignoring letter case; an exact-case match is preferred.
// Returns the name as it stands on disk, or "" when no file matches.
std::string FindFileNoCase(const std::string& folder, const std::string& name);

// FindFileNoCase for several names in one folder, which is listed at most
// once: a file's companions are looked up together, and most are missing.
class NoCaseFolder {
public:
    explicit NoCaseFolder(const std::string& folder);
    std::string Find(const std::string& name);

private:
    std::string folder_;
    bool listed_ = false;
    std::vector<std::string> names_;  // as listed, sorted
    std::vector<std::string> lower_;  // the same in lower case
};

// Splits at the last '/' or '\'.  Folder keeps no trailing separator; "" when none.
std::string FolderOf(const std::string& path);
std::string FileNameOf(const std::string& path);
std::string JoinPath(const std::string& folder, const std::string& name);

// Path of the running executable, and of the loaded engine library.
std::string ExecutablePath();
std::string ModulePath();

enum class DriveKind { Local, Remote };
// Everything we run on is treated as a local drive.
DriveKind GetDriveKind(const std::string& path);

// The host's progress notification is NepProgressCallback
// (nep/progress_callback.h); the message numbers it stands in for:
inline constexpr unsigned kWmUser = 0x0400;
inline constexpr unsigned kProgressMessage = kWmUser + 9;

} // namespace plat
