#include "vrs/vrs_log.h"


#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <unistd.h>

#include "foundation/calendar.h"
#include "foundation/clock.h"
#include "foundation/diagnostics.h"
#include "platform/platform.h"

namespace {

constexpr const char* kErrorFileName = "---!!!-ERROR-!!!---";
constexpr const char* kStackFileName = "stack.out";

struct VrsLogState {
    std::atomic<bool> echo{false};
    std::atomic<bool> fileLog{false};
    std::atomic<bool> debugFiles{false};
    // Job's thread only from here on.
    int descriptor = -1;
    char messageBuffer[kVrsMessageBufferSize] = {};
    int epoch = -1;
    bool firstError = true;
    // Whether "stack.out" was opened before in this run: the first dump
    // starts the file afresh, later ones append.
    bool stackFileOpened = false;
    std::string fileFolder;

    ~VrsLogState();
};

VrsLogState g_log;

void ConsoleThroughSink(const char* text) { Diagnostic(text, DiagStream::Out); }
// At process exit the diagnostics sink, a global of another file, may be gone.
void ConsoleDirect(const char* text) { std::fputs(text, stdout); }
void CloseLog(void (*console)(const char*));

bool WriteAll(int fd, const char* data, std::size_t size)
{
    return plat::Write(fd, data, static_cast<int64_t>(size)) == static_cast<int64_t>(size);
}

bool WriteText(int fd, const char* text)
{
    return WriteAll(fd, text, std::strlen(text));
}

// Writes the error file's block; a failed write stops the block so that a
// full disk does not leave a separator claimed as written.
void AppendErrorFile(const char* text)
{
    const int fd = ::open(VrsFilePath(kErrorFileName).c_str(), O_WRONLY | O_CREAT | O_APPEND, 0666);
    if (fd < 0) return;
    bool ok = true;
    if (g_log.firstError) {
        ok = WriteText(fd, "\n\n----------------------------------------------------\n");
        if (ok) g_log.firstError = false;
    }
    char stamp[32];
    VrsAsctime(CurrentUtc(), stamp);
    const std::string head = std::string("\n-----    ") + stamp + "    -----";
    ok = ok && WriteText(fd, head.c_str());
    ok = ok && WriteText(fd, text);
    ::close(fd);
}

int OpenStackFile()
{
    const int mode = g_log.stackFileOpened ? O_APPEND : O_TRUNC;
    const int fd = ::open(VrsFilePath(kStackFileName).c_str(), O_WRONLY | O_CREAT | mode, 0666);
    if (fd >= 0) g_log.stackFileOpened = true;
    return fd;
}

} // namespace

void VrsLogMessage(const char* text, bool echo)
{
    if (text == nullptr) return;
    if (echo && g_log.echo.load()) Diagnostic(text, DiagStream::Out);
    if (g_log.fileLog.load() && g_log.descriptor > 0) WriteText(g_log.descriptor, text);
}

void VrsLogError(const char* text)
{
    if (!g_log.fileLog.load() || text == nullptr) return;
    VrsLogMessage("\n\nERROR: ---------------------------------------------", false);
    VrsLogMessage(text, true);
    VrsLogMessage("\n---------------------------------------------\n", false);
    AppendErrorFile(text);
}

int VrsOpenLog(const char* path)
{
    if (g_log.descriptor > 0 || path == nullptr) return g_log.descriptor;
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC, 0700);
    g_log.descriptor = fd < 0 ? -1 : VrsMoveAboveStdStreams(fd);
    return g_log.descriptor;
}

void VrsSetFileFolder(const std::string& folder) { g_log.fileFolder = folder; }
std::string VrsFilePath(const char* name) { return plat::JoinPath(g_log.fileFolder, name); }

void VrsSetEcho(bool on) { g_log.echo.store(on); }
void VrsSetFileLog(bool on) { g_log.fileLog.store(on); }
bool VrsIsFileLog() { return g_log.fileLog.load(); }
void VrsSetDebugFiles(bool on) { g_log.debugFiles.store(on); }
bool VrsIsDebugFiles() { return g_log.debugFiles.load(); }

void VrsStackDump(const char* name)
{
    if (!g_log.fileLog.load() || name == nullptr) return;
    const int fd = OpenStackFile();
    if (fd < 0) {
        Diagnostic("\nUnable to open file", DiagStream::Out);
        return;
    }
    // The address of this local copy measures the stack depth; its low 32
    // bits keep the columns of the line whatever the pointer width.
    const char* local = name;
    const auto low = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(&local));
    std::snprintf(g_log.messageBuffer, sizeof g_log.messageBuffer, "%26.23s: %08X   %10d\n", local,
                  static_cast<unsigned>(low), static_cast<int>(static_cast<std::int32_t>(low)));
    WriteText(fd, g_log.messageBuffer);
    Diagnostic(std::string("\n") + g_log.messageBuffer, DiagStream::Out);
    ::close(fd);
}

namespace {

void CloseLog(void (*console)(const char*))
{
    if (g_log.echo.load()) console("\n\n");
    if (g_log.fileLog.load() && g_log.descriptor > 0) WriteText(g_log.descriptor, "\n\n");
    if (g_log.descriptor > 0) ::close(g_log.descriptor);
    g_log.descriptor = -1;
}

VrsLogState::~VrsLogState() { CloseLog(ConsoleDirect); }

} // namespace

void VrsCloseLog() { CloseLog(ConsoleThroughSink); }

void VrsResetLog()
{
    if (g_log.descriptor > 0) ::close(g_log.descriptor);
    g_log.descriptor = -1;
    g_log.echo.store(false);
    g_log.fileLog.store(false);
    g_log.debugFiles.store(false);
    std::memset(g_log.messageBuffer, 0, sizeof g_log.messageBuffer);
    g_log.epoch = -1;
    g_log.firstError = true;
    g_log.stackFileOpened = false;
    g_log.fileFolder.clear();
}

char* VrsLogMessageBuffer() { return g_log.messageBuffer; }
int* VrsLogEpoch() { return &g_log.epoch; }

char* VrsFormat(const char* format, ...)
{
    // Formatted aside first: an argument may be the buffer itself.
    char text[kVrsMessageBufferSize];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (n < 0) text[0] = '\0';
    std::memcpy(g_log.messageBuffer, text, sizeof text);
    return g_log.messageBuffer;
}

void VrsAsctime(const UtcDateTime& when, char (&out)[32])
{
    static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const bool monthOk = when.month >= 1 && when.month <= 12;
    // Day 0 of the MJD count (1858-11-17) was a Wednesday.
    const int mjd = DateToMjd(when.year, when.month, when.day);
    const int weekday = ((mjd + 3) % 7 + 7) % 7;
    // Integer fields only, which the locale never changes.
    std::snprintf(out, sizeof out, "%.3s %.3s%3d %.2d:%.2d:%.2d %d\n", kDays[weekday],
                  monthOk ? kMonths[when.month - 1] : "???", when.day, when.hour, when.minute, when.second,
                  when.year);
}

int VrsMoveAboveStdStreams(int fd)
{
    if (fd < 0 || fd > 2) return fd;
    const int moved = ::fcntl(fd, F_DUPFD, 3);
    ::close(fd);
    return moved < 0 ? -1 : moved;
}
