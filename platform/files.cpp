/*
 * Puts POSIX and Linux system calls behind small functions that report failure in the return
 * value: an invalid handle, -1, false, null or an empty result. A handle is a plain descriptor
 * that the caller opens, passes to the read, write, seek and size calls and closes; its offset
 * lives in the kernel. Functions that open, test or remove a path refuse an empty one, while
 * listing, searching and temporary names take an empty folder as the current one. The
 * case-insensitive search builds on the folder listing, which in turn tests each entry.
 */
#include "platform/platform.h"

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace plat {

FileHandle OpenRead(const std::string& path)
{
    if (path.empty()) return kInvalidHandle;
    // Not blocking: a FIFO would wait for a writer before the check below
    // could refuse it.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return kInvalidHandle;
    struct stat st {};
    // Only a regular file ends: a device (/dev/zero) reads on for ever.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || ::fcntl(fd, F_SETFL, 0) != 0) {
        ::close(fd);
        return kInvalidHandle;
    }
    // The status flags are zero again by now, so later reads block as usual. F_SETFL touches
    // neither the read-only access mode nor the close-on-exec flag.
    return fd;
}

FileHandle OpenWrite(const std::string& path, bool keepExisting)
{
    if (path.empty()) return kInvalidHandle;
    int flags = O_WRONLY | O_CREAT | O_CLOEXEC;
    // With keepExisting the old bytes stay, but the offset still starts at 0: the first write
    // overwrites the beginning unless the caller seeks first.
    if (!keepExisting) flags |= O_TRUNC;
    int fd = ::open(path.c_str(), flags, 0644);
    return fd < 0 ? kInvalidHandle : fd;
}

FileHandle CreateNew(const std::string& path)
{
    if (path.empty()) return kInvalidHandle;
    // O_EXCL makes the test and the creation one step, so of two callers racing for a name one
    // gets it and the other fails.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    return fd < 0 ? kInvalidHandle : fd;
}

void Close(FileHandle h)
{
    if (h >= 0) ::close(h);
}

int64_t Read(FileHandle h, void* dst, int64_t n)
{
    if (h < 0 || n < 0) return -1;
    int64_t done = 0;
    auto* p = static_cast<char*>(dst);
    // One read may deliver less than asked, so this goes on until n bytes or the end of the file.
    // With n = 100 and 60 bytes left, the first read gives 60, the next 0, and the result is 60.
    while (done < n) {
        ssize_t r = ::read(h, p + done, static_cast<size_t>(n - done));
        if (r < 0) {
            if (errno == EINTR) continue;
            // An error after some bytes gives the count so far; -1 means that nothing was read.
            return done > 0 ? done : -1;
        }
        if (r == 0) break;
        done += r;
    }
    return done;
}

int64_t Write(FileHandle h, const void* src, int64_t n)
{
    if (h < 0 || n < 0) return -1;
    int64_t done = 0;
    const auto* p = static_cast<const char*>(src);
    while (done < n) {
        ssize_t r = ::write(h, p + done, static_cast<size_t>(n - done));
        if (r < 0) {
            if (errno == EINTR) continue;
            // As in Read, a late error shows only as a short count, so a caller must compare the
            // result with n, not just test for -1.
            return done > 0 ? done : -1;
        }
        if (r == 0) break;
        done += r;
    }
    return done;
}

int64_t Seek(FileHandle h, int64_t offset)
{
    if (h < 0 || offset < 0) return -1;
    off_t r = ::lseek(h, static_cast<off_t>(offset), SEEK_SET);
    return r < 0 ? -1 : static_cast<int64_t>(r);
}

int64_t FileSize(FileHandle h)
{
    struct stat st {};
    if (h < 0 || ::fstat(h, &st) != 0) return -1;
    return static_cast<int64_t>(st.st_size);
}

int64_t ModifiedTime(FileHandle h)
{
    struct stat st {};
    if (h < 0 || ::fstat(h, &st) != 0) return -1;
    return static_cast<int64_t>(st.st_mtime);
}

bool FileSizeAndCreationTime(const std::string& path, int64_t* size, int64_t* created)
{
    if (path.empty()) return false;
    struct statx sx {};
    // The kernel marks the fields it filled in stx_mask; the birth time counts only when its bit
    // is set there. The outputs are written only on success.
    if (::statx(AT_FDCWD, path.c_str(), 0, STATX_SIZE | STATX_MTIME | STATX_BTIME, &sx) == 0) {
        *size = static_cast<int64_t>(sx.stx_size);
        *created = (sx.stx_mask & STATX_BTIME) ? static_cast<int64_t>(sx.stx_btime.tv_sec)
                                               : static_cast<int64_t>(sx.stx_mtime.tv_sec);
        return true;
    }
    // Kernels or file systems without statx.
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return false;
    *size = static_cast<int64_t>(st.st_size);
    *created = static_cast<int64_t>(st.st_mtime);
    return true;
}

bool FileExists(const std::string& path)
{
    struct stat st {};
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

PathKind KindOf(const std::string& path)
{
    struct stat st {};
    if (path.empty() || ::stat(path.c_str(), &st) != 0) return PathKind::kNone;
    if (S_ISREG(st.st_mode)) return PathKind::kRegular;
    return S_ISDIR(st.st_mode) ? PathKind::kFolder : PathKind::kOther;
}

bool IsDirectory(const std::string& path)
{
    struct stat st {};
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool RemoveFile(const std::string& path)
{
    return !path.empty() && ::unlink(path.c_str()) == 0;
}

bool PathTaken(const std::string& path)
{
    struct stat st {};
    // lstat looks at the link itself, so a link to a missing target counts as taken here while
    // FileExists says false.
    return !path.empty() && ::lstat(path.c_str(), &st) == 0;
}

bool SameFile(const std::string& a, const std::string& b)
{
    struct stat sa {}, sb {};
    return !a.empty() && !b.empty() && ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 &&
           sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

bool RenameFile(const std::string& from, const std::string& to)
{
    return !from.empty() && !to.empty() && ::rename(from.c_str(), to.c_str()) == 0;
}

bool RenameFileNoReplace(const std::string& from, const std::string& to)
{
    if (from.empty() || to.empty()) return false;
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
    // Only these two errors mean that the flag or the call is unsupported. Any other, such as
    // EEXIST for a taken name, is the final answer and must not reach the fallback.
    if (errno != EINVAL && errno != ENOSYS) return false;
    // A file system without the flag: a hard link fails as well on a taken name.
    if (::link(from.c_str(), to.c_str()) != 0) return false;
    ::unlink(from.c_str());
    return true;
}

std::string MakeTempFile(const std::string& folder, const std::string& prefix)
{
    std::string pattern = JoinPath(folder.empty() ? "." : folder, prefix + "XXXXXX");
    // mkstemp writes the unique letters over the six X in place, so it needs a writable,
    // null-terminated copy.
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    // The file is created along with its name, which stays reserved after the descriptor is
    // closed.
    int fd = ::mkstemp(buf.data());
    if (fd < 0) return {};
    ::close(fd);
    return std::string(buf.data());
}

std::string MakeTempFolder(const std::string& folder, const std::string& prefix)
{
    std::string pattern = JoinPath(folder.empty() ? "." : folder, prefix + "XXXXXX");
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (::mkdtemp(buf.data()) == nullptr) return {};
    return std::string(buf.data());
}

bool RemoveFolder(const std::string& path) { return !path.empty() && ::rmdir(path.c_str()) == 0; }

std::FILE* OpenStream(const std::string& path, const char* mode)
{
    if (path.empty() || mode == nullptr) return nullptr;
    const bool update = std::strchr(mode, '+') != nullptr;
    // O_NOFOLLOW refuses a link in the last part of the path only; links among the parent folders
    // are still followed.
    int flags = O_CLOEXEC | O_NOFOLLOW;
    switch (mode[0]) {
    case 'r': flags |= update ? O_RDWR : O_RDONLY; break;
    case 'w': flags |= (update ? O_RDWR : O_WRONLY) | O_CREAT | O_EXCL; break;
    case 'a': flags |= (update ? O_RDWR : O_WRONLY) | O_CREAT | O_APPEND; break;
    default: return nullptr;
    }
    const int fd = ::open(path.c_str(), flags, 0600);
    if (fd < 0) return nullptr;
    // fdopen neither creates nor empties a file, so the flags above must do all that the mode
    // asks: "w+b" becomes O_RDWR with O_CREAT and O_EXCL. The stream owns the descriptor only once
    // fdopen succeeds.
    std::FILE* f = ::fdopen(fd, mode);
    if (f == nullptr) ::close(fd);
    return f;
}

std::vector<std::string> ListFiles(const std::string& folder)
{
    std::vector<std::string> names;
    std::string dir = folder.empty() ? "." : folder;
    DIR* d = ::opendir(dir.c_str());
    if (d == nullptr) return names;
    while (dirent* e = ::readdir(d)) {
        std::string n = e->d_name;
        if (n == "." || n == "..") continue;
        if (FileExists(JoinPath(dir, n))) names.push_back(n);
    }
    ::closedir(d);
    // readdir promises no order; sorting makes the result repeatable and settles which name wins
    // in NoCaseFolder::Find.
    std::sort(names.begin(), names.end());
    return names;
}

std::string FindFileNoCase(const std::string& folder, const std::string& name)
{
    return NoCaseFolder(folder).Find(name);
}

namespace {

std::string LowerCase(std::string s)
{
    // tolower is undefined for negative values, which a plain char above 127 may be.
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

} // namespace

NoCaseFolder::NoCaseFolder(const std::string& folder) : folder_(folder.empty() ? "." : folder) {}

std::string NoCaseFolder::Find(const std::string& name)
{
    if (name.empty()) return {};
    if (FileExists(JoinPath(folder_, name))) return name;
    // The listing is made at the first miss and then kept, so a file added later is found only by
    // its exact name.
    if (!listed_) {
        names_ = ListFiles(folder_);
        lower_.reserve(names_.size());
        for (const auto& n : names_) lower_.push_back(LowerCase(n));
        listed_ = true;
    }
    const std::string want = LowerCase(name);
    // Both lists share their indexes. With "Base.OBS" and "base.obs" on disk, "BASE.OBS" finds
    // "Base.OBS", since capitals sort first.
    for (std::size_t i = 0; i < names_.size(); ++i) {
        if (lower_[i] == want) return names_[i];
    }
    return {};
}

std::string FolderOf(const std::string& path)
{
    auto p = path.find_last_of("/\\");
    if (p == std::string::npos) return {};
    // A separator at the start is the root and is kept: "/data" gives "/", whereas "a/b" gives
    // "a".
    if (p == 0) return path.substr(0, 1);
    return path.substr(0, p);
}

std::string FileNameOf(const std::string& path)
{
    auto p = path.find_last_of("/\\");
    return p == std::string::npos ? path : path.substr(p + 1);
}

std::string JoinPath(const std::string& folder, const std::string& name)
{
    if (folder.empty()) return name;
    char last = folder.back();
    if (last == '/' || last == '\\') return folder + name;
    return folder + "/" + name;
}

std::string ExecutablePath()
{
    char buf[PATH_MAX + 1];
    // readlink adds no terminator; asking for PATH_MAX bytes leaves room for the one written
    // below.
    ssize_t n = ::readlink("/proc/self/exe", buf, PATH_MAX);
    if (n <= 0) return {};
    buf[n] = '\0';
    return std::string(buf);
}

std::string ModulePath()
{
    Dl_info info{};
    // Looking up this function's own address finds whichever binary contains it, be it a shared
    // library or the executable.
    if (::dladdr(reinterpret_cast<void*>(&ModulePath), &info) != 0 && info.dli_fname != nullptr) {
        char buf[PATH_MAX + 1];
        if (::realpath(info.dli_fname, buf) != nullptr) return std::string(buf);
        return std::string(info.dli_fname);
    }
    return ExecutablePath();
}

DriveKind GetDriveKind(const std::string&)
{
    return DriveKind::Local;
}

} // namespace plat
