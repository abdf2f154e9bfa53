#pragma once

// The VRS engine's one diagnostics log: console echo, one log file, the error
// file and the stack-position dump, with the flags that switch the engine's
// debug outputs.  The state is process-wide; the flags are atomic because a
// debugging host may read them from another thread, everything else (the log
// descriptor, the message buffer, the epoch number, the error and stack-file
// state, the file folder) belongs to the job's thread only.

#include <cstdint>
#include <string>

struct UtcDateTime;

constexpr int kVrsMessageBufferSize = 1024;

// Prints text on the console when both echo and the echo flag are on, and
// writes it to the log file when file logging is on and a log is open.
void VrsLogMessage(const char* text, bool echo);
// With file logging on: logs text between separators and appends it with a
// time stamp to the error file "---!!!-ERROR-!!!---" of the file folder.
void VrsLogError(const char* text);
// Opens (creating or truncating) the log unless one is open; returns its
// descriptor, negative when the open failed.
int VrsOpenLog(const char* path);

// The folder of every fixed-name file the engine writes (empty, the start:
// the current folder); the network core sets its work folder here.
void VrsSetFileFolder(const std::string& folder);
// name inside that folder.
std::string VrsFilePath(const char* name);

void VrsSetEcho(bool on);
void VrsSetFileLog(bool on);
bool VrsIsFileLog();
void VrsSetDebugFiles(bool on);
bool VrsIsDebugFiles();

// With file logging on, appends name (cut to 23 characters) and the low 32
// bits of a stack address to "stack.out" of the file folder and prints the
// line on the console.
void VrsStackDump(const char* name);

// The process-exit behaviour: closing "\n\n" on the console and in the log,
// then the log is closed.
void VrsCloseLog();
// Closes the log without the closing texts and restores every initial value
// (the file folder too);
// for test cases and job starts.
void VrsResetLog();

// The shared formatting buffer (kVrsMessageBufferSize characters) and the
// epoch number that messages print.
char* VrsLogMessageBuffer();
int* VrsLogEpoch();
// printf-style formatting into the shared buffer, cut to fit; returns the
// buffer.  Arguments may point into the buffer itself.
char* VrsFormat(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The time stamp of the error file: the C library's asctime form,
// "Www Mmm dd hh:mm:ss yyyy\n".
void VrsAsctime(const UtcDateTime& when, char (&out)[32]);
// A log descriptor must never be 0, 1 or 2: those count as "not open" or are
// standard streams.  Moves fd to the lowest free descriptor above 2 and closes
// the low one; returns the new descriptor, or -1 (fd closed) on failure.
int VrsMoveAboveStdStreams(int fd);
