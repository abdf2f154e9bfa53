#pragma once

// The engine's own buffered file: one block of the file in memory, a logical
// position that owners set to seek, and a flags word instead of return codes.
// A file is read or written through one object, never both.

#include <cstdint>
#include <string>

#include "platform/platform.h"

class BufferedFile {
public:
    // flags bits
    static constexpr int32_t kEof = 1;
    static constexpr int32_t kOpenFailed = 2;
    static constexpr int32_t kIoError = 4;
    // mode bits
    static constexpr int32_t kModeRead = 1;
    static constexpr int32_t kModeWrite = 2;
    static constexpr int32_t kModeAtEnd = 4;
    static constexpr int32_t kModeAppend = 8;
    static constexpr int32_t kModeTemporary = static_cast<int32_t>(0x80000000u);

    static constexpr int32_t kDefaultBufferSize = 4096;
    static constexpr int32_t kRemoteBufferSize = 1500;

    BufferedFile();
    BufferedFile(const char* name, int mode);                 // opens for reading
    BufferedFile(const char* name, int mode, bool forWrite);  // opens for writing when forWrite
    // A writer that was not completed is flushed, so no data is lost silently.
    ~BufferedFile();
    BufferedFile(const BufferedFile&) = delete;
    BufferedFile& operator=(const BufferedFile&) = delete;

    BufferedFile& OpenRead(const char* name, int mode);
    BufferedFile& OpenWrite(const char* name, int mode);
    BufferedFile& Read(void* dst, unsigned n);
    BufferedFile& ReadLine(char* buf, unsigned size, int delim);
    int ReadChar();
    BufferedFile& Write(const char* src, unsigned n);
    BufferedFile& Write(const void* src, unsigned n) { return Write(static_cast<const char*>(src), n); }
    BufferedFile& PutChar(int c);
    BufferedFile& WriteString(const char* s);
    BufferedFile& WriteString(const std::string& s) { return Write(s.data(), static_cast<unsigned>(s.size())); }
    void Flush();
    // Flushes and closes; flags keeps kIoError when a write failed.
    void CloseWrite();
    // Pending bytes are dropped: writers call CloseWrite.
    void Close();

    bool IsOpen() const { return handle != plat::kInvalidHandle; }

    // Public as owners read them and seek by clearing flags and setting position.
    int32_t flags;
    int32_t mode;
    plat::FileHandle handle;
    bool mapped;
    plat::FileHandle mapping;
    char* buffer;
    char* cursor;
    int32_t bufferSize;
    int32_t available;
    int32_t lastCount;
    int64_t created;   // seconds since 1970 of the file's last write time
    int32_t fileSize;
    int32_t filePos;
    int32_t position;

private:
    bool SyncRead();
    bool SyncWrite();
    void Reset();
    // Makes the buffer hold the block of pos (reading it, or topping up a
    // short last block) and points the cursor at pos.  False on a seek or
    // read error.
    bool LoadBlock(int64_t pos);
    // Hands the pending bytes to the OS; keeps what was not written.
    bool WritePending();

    bool writing_;
    int32_t bufBlock_;    // block number held in the buffer, -1 none
    int32_t bufFilled_;   // bytes of that block in the buffer
    int64_t osPos_;       // where the OS file pointer stands
};

// Folder for temporary files; always ends with a separator when set.
bool SetTempFolder(const char* folder);
const char* GetTempFolder();

class TempFile : public BufferedFile {
public:
    TempFile();
    ~TempFile();
    void Reopen(int mode);
    void CloseByMode();
    void Remove();
    std::string name;   // empty when no file could be made
};

// Handle helpers kept for hosts.
int32_t GetFileDosTime(plat::FileHandle h);
int32_t GetHandleFileSize(plat::FileHandle h);
int32_t SeekHandle(plat::FileHandle h, int32_t offset);
