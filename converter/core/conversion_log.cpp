#include "converter/core/conversion_log.h"

#include "converter/core/string_table.h"

#include <cerrno>
#include <fcntl.h>
#include <mutex>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fmconv {

namespace {

std::mutex& LogMutex()
{
    static std::mutex m;
    return m;
}

bool WriteAll(int fd, const std::string& text)
{
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

} // namespace

int AppendLog(const std::string& path, const std::vector<std::string>& lines)
{
    std::string text;
    for (const auto& line : lines) {
        if (!line.empty() && line[0] == ' ') continue;
        text += line;
        text += "\r\n";
    }

    std::lock_guard<std::mutex> lock(LogMutex());
    // Non-blocking open: a FIFO without a reader is refused instead of hanging.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NONBLOCK, 0644);
    if (fd < 0) return kStrErrorWriteOnDisk;
    struct stat st {};
    // Another writer of the same file (another instance of the program) keeps
    // it to itself while it writes.
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
              WriteAll(fd, text);
    if (::close(fd) != 0) ok = false;
    return ok ? 0 : kStrErrorWriteOnDisk;
}

} // namespace fmconv
