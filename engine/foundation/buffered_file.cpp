/*
 * Gives buffered reading and writing of one file with 32-bit offsets over the plat calls, and adds
 * temporary files and a few helpers for bare handles. A caller moves by changing position; filePos
 * is the offset the buffer cursor stands for, and a difference between the two makes the next Read
 * or Write seek. available counts unread bytes while reading but unwritten bytes while writing, so
 * the two directions share one buffer and an object works in one of them at a time. Errors and end
 * of file stay in flags, and transfers do nothing until these are cleared.
 */
#include "foundation/buffered_file.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <limits>
#include <new>

#include "foundation/text.h"

namespace {

// 2147483647, the largest offset that position, filePos and fileSize can hold.
constexpr int64_t kMaxOffset = std::numeric_limits<int32_t>::max();

int32_t ChooseBufferSize(const char* name) {
    return plat::GetDriveKind(name) == plat::DriveKind::Remote ? BufferedFile::kRemoteBufferSize
                                                               : BufferedFile::kDefaultBufferSize;
}

} // namespace

BufferedFile::BufferedFile() {
    buffer = nullptr;
    handle = plat::kInvalidHandle;
    Reset();
}

// The default constructor has to run first, because OpenRead begins with Close, which tests the
// handle and deletes the buffer.
BufferedFile::BufferedFile(const char* name, int mode) : BufferedFile() {
    OpenRead(name, mode);
}

BufferedFile::BufferedFile(const char* name, int mode, bool forWrite) : BufferedFile() {
    if (forWrite)
        OpenWrite(name, mode);
    else
        OpenRead(name, mode);
}

// Only CloseWrite flushes; a plain Close would drop the bytes still in the buffer.
BufferedFile::~BufferedFile() {
    // A writer that was never completed keeps its data.
    if (IsOpen() && writing_)
        CloseWrite();
    else
        Close();
}

// Forgets the handle and the buffer without releasing them, so on an object in use Close must
// release both first.
void BufferedFile::Reset() {
    flags = 0;
    mode = 0;
    handle = plat::kInvalidHandle;
    mapped = false;
    mapping = plat::kInvalidHandle;
    buffer = nullptr;
    cursor = nullptr;
    bufferSize = kDefaultBufferSize;
    available = 0;
    lastCount = 0;
    created = 0;
    fileSize = 0;
    filePos = 0;
    position = 0;
    writing_ = false;
    bufBlock_ = -1;
    bufFilled_ = 0;
    osPos_ = 0;
}

BufferedFile& BufferedFile::OpenRead(const char* name, int openMode) {
    Close();
    mode = openMode | kModeRead;
    // Close resets mode to 0, so a copy is taken for the failure path, which restores it and sets
    // kOpenFailed after the reset.
    const int32_t keptMode = mode;
    auto fail = [&]() -> BufferedFile& {
        Close();
        mode = keptMode;
        flags |= kOpenFailed;
        return *this;
    };
    if (name == nullptr || *name == '\0') return fail();
    handle = plat::OpenRead(name);
    if (handle == plat::kInvalidHandle) return fail();
    const int64_t size = plat::FileSize(handle);
    const int64_t time = plat::ModifiedTime(handle);
    // Offsets are 32-bit; a larger file is refused rather than wrapped.
    if (size < 0 || size > kMaxOffset || time < 0) return fail();
    fileSize = static_cast<int32_t>(size);
    created = time;
    bufferSize = ChooseBufferSize(name);
    // The non-throwing new turns lack of memory into kOpenFailed instead of an exception.
    if (buffer == nullptr) buffer = new (std::nothrow) char[static_cast<std::size_t>(bufferSize)];
    if (buffer == nullptr) return fail();
    cursor = buffer;
    available = 0;
    filePos = 0;
    position = 0;
    // No block is loaded yet. The first Read finds available at 0 and loads block 0 itself.
    bufBlock_ = -1;
    bufFilled_ = 0;
    osPos_ = 0;
    writing_ = false;
    return *this;
}

BufferedFile& BufferedFile::OpenWrite(const char* name, int openMode) {
    CloseWrite();
    // CloseWrite may leave kIoError from the previous output, which would block every write to the
    // new one.
    flags = 0;
    mode = openMode | kModeWrite;
    const int32_t keptMode = mode;
    auto fail = [&]() -> BufferedFile& {
        Close();
        mode = keptMode;
        flags |= kOpenFailed;
        return *this;
    };
    if (name == nullptr || *name == '\0') return fail();
    const bool keep = (openMode & (kModeRead | kModeAtEnd | kModeAppend)) != 0;
    handle = plat::OpenWrite(name, keep);
    if (handle == plat::kInvalidHandle) return fail();
    const int64_t size = plat::FileSize(handle);
    if (size < 0 || size > kMaxOffset) return fail();
    bufferSize = ChooseBufferSize(name);
    if (buffer == nullptr) buffer = new (std::nothrow) char[static_cast<std::size_t>(bufferSize)];
    if (buffer == nullptr) return fail();
    cursor = buffer;
    available = 0;
    fileSize = static_cast<int32_t>(size);
    filePos = 0;
    osPos_ = 0;
    // For a non-empty file opened at its end, position now differs from filePos, and that makes
    // the first Write seek there.
    position = (openMode & (kModeAtEnd | kModeAppend)) ? fileSize : 0;
    writing_ = true;
    return *this;
}

// Makes cursor and available describe the byte at pos, reading its block only if it is not the one
// held. With a bufferSize of 4096, pos 10000 lies in block 2, which starts at 8192; the offset is
// 1808, and a full block leaves 2288 bytes available. Success with available at 0 means that there
// is no data at pos, which the readers take as end of file.
bool BufferedFile::LoadBlock(int64_t pos) {
    const int32_t block = static_cast<int32_t>(pos / bufferSize);
    const int64_t start = static_cast<int64_t>(block) * bufferSize;
    if (block != bufBlock_) {
        // osPos_ tracks where the handle stands, so reading full blocks in sequence needs no
        // seeks.
        if (osPos_ != start) {
            if (plat::Seek(handle, start) != start) return false;
            osPos_ = start;
        }
        // The block is disowned before the read, so a failed read cannot leave old bytes passing
        // for the new block.
        bufBlock_ = -1;
        bufFilled_ = 0;
        const int64_t r = plat::Read(handle, buffer, bufferSize);
        if (r < 0) return false;
        osPos_ = start + r;
        bufBlock_ = block;
        bufFilled_ = static_cast<int32_t>(r);
    } else if (bufFilled_ < bufferSize && pos >= start + bufFilled_) {
        // The short last block: the file may have grown since it was read.
        const int64_t end = start + bufFilled_;
        if (osPos_ != end) {
            if (plat::Seek(handle, end) != end) return false;
            osPos_ = end;
        }
        const int64_t r = plat::Read(handle, buffer + bufFilled_, bufferSize - bufFilled_);
        if (r < 0) return false;
        osPos_ = end + r;
        bufFilled_ += static_cast<int32_t>(r);
    }
    // A pos beyond the filled part is clamped to its end, which gives available 0 rather than a
    // cursor outside the data.
    const int32_t offset = static_cast<int32_t>(std::min<int64_t>(pos - start, bufFilled_));
    cursor = buffer + offset;
    available = bufFilled_ - offset;
    return true;
}

bool BufferedFile::SyncRead() {
    if (position < 0) return false;
    if (!LoadBlock(position)) return false;
    filePos = position;
    return true;
}

// Copies up to n bytes and leaves the count in lastCount; a short count comes with kEof or
// kIoError. A null dst consumes the bytes without storing them.
BufferedFile& BufferedFile::Read(void* dst, unsigned n) {
    if (flags != 0) {
        lastCount = 0;
        return *this;
    }
    lastCount = 0;
    if (!IsOpen() || buffer == nullptr || writing_) {
        flags |= kIoError;
        return *this;
    }
    if (position != filePos && !SyncRead()) {
        flags |= kIoError;
        return *this;
    }
    // Positions stay within 32 bits.
    const int64_t room = kMaxOffset - position;
    const int64_t want = std::min<int64_t>(n, room);
    auto* out = static_cast<char*>(dst);
    int64_t done = 0;
    while (done < want) {
        if (available == 0) {
            // filePos stays at the start of this call until the loop ends, hence the added done.
            if (!LoadBlock(filePos + done)) {
                flags |= kIoError;
                break;
            }
            if (available == 0) {
                flags |= kEof;
                break;
            }
        }
        const int32_t k = static_cast<int32_t>(std::min<int64_t>(available, want - done));
        if (out) std::memcpy(out + done, cursor, static_cast<std::size_t>(k));
        cursor += k;
        available -= k;
        done += k;
    }
    if (done < n && !(flags & (kEof | kIoError))) flags |= kIoError;   // 2 GiB limit
    lastCount = static_cast<int32_t>(done);
    position += lastCount;
    filePos += lastCount;
    // For a file of 1000 bytes and a bufferSize of 4096, position stays 1000 and filePos becomes
    // 5096. Once flags are cleared, the mismatch sends the next read through SyncRead, which also
    // picks up data appended meanwhile.
    if (flags & kEof) {
        // Past the end: the next move to any position reads its block again.
        filePos = static_cast<int32_t>(std::min<int64_t>(static_cast<int64_t>(filePos) + bufferSize, kMaxOffset));
        bufBlock_ = -1;
        bufFilled_ = 0;
        available = 0;
    }
    return *this;
}

// Reads up to the delimiter, which is consumed but not stored. A longer line is split: with size
// 5, "abcdefg" comes as "abcd" and then "efg". A last line without a delimiter is returned
// together with kEof, so check lastCount before discarding it. A delim of -1 is a plain Read, with
// no terminating zero.
BufferedFile& BufferedFile::ReadLine(char* buf, unsigned size, int delim) {
    if (delim == -1) return Read(buf, size);
    if (buf == nullptr || size < 2) return *this;
    buf[0] = '\0';
    lastCount = 0;
    if (flags != 0) return *this;
    if (!IsOpen() || buffer == nullptr || writing_) {
        flags |= kIoError;
        return *this;
    }
    if (position != filePos && !SyncRead()) {
        flags |= kIoError;
        return *this;
    }
    const unsigned char stop = static_cast<unsigned char>(delim);
    const int64_t room = kMaxOffset - position;
    unsigned stored = 0;
    int64_t consumed = 0;
    while (stored < size - 1) {
        if (consumed >= room) {
            flags |= kIoError;
            break;
        }
        if (available == 0) {
            if (!LoadBlock(filePos + consumed)) {
                flags |= kIoError;
                break;
            }
            if (available == 0) {
                flags |= kEof;
                break;
            }
        }
        const unsigned char c = static_cast<unsigned char>(*cursor);
        ++cursor;
        --available;
        ++consumed;
        if (c == stop) break;
        buf[stored++] = static_cast<char>(c);
    }
    buf[stored] = '\0';
    // lastCount leaves out the delimiter while position includes it: "ab" and its delimiter give 2
    // and advance by 3. An empty line therefore gives 0 without kEof.
    lastCount = static_cast<int32_t>(stored);
    position += static_cast<int32_t>(consumed);
    filePos += static_cast<int32_t>(consumed);
    if (flags & kEof) {
        filePos = static_cast<int32_t>(std::min<int64_t>(static_cast<int64_t>(filePos) + bufferSize, kMaxOffset));
        bufBlock_ = -1;
        bufFilled_ = 0;
        available = 0;
    }
    return *this;
}

// Returns 0 to 255, or -1 at the end or on an error, so a 0xFF byte stays distinct from failure.
int BufferedFile::ReadChar() {
    if (flags != 0) return -1;
    // A byte of the loaded block, as Read would give it: byte-wise decoders
    // spent more time in the general read than in their own work.
    if (available > 0 && position == filePos && position < kMaxOffset && !writing_ && buffer != nullptr &&
        IsOpen()) {
        const auto c = static_cast<unsigned char>(*cursor++);
        --available;
        ++position;
        ++filePos;
        lastCount = 1;
        return c;
    }
    // Reached at a block boundary or after a move; Read loads the block, and the following calls
    // take the short path again.
    unsigned char c = 0;
    Read(&c, 1);
    return lastCount == 1 ? static_cast<int>(c) : -1;
}

// Writes the pending bytes, which occupy the buffer from its start up to cursor. If 60 of 100
// bytes get out, the other 40 move to the front and cursor stands behind them.
bool BufferedFile::WritePending() {
    if (available <= 0) {
        available = 0;
        cursor = buffer;
        return true;
    }
    const int64_t w = plat::Write(handle, buffer, available);
    if (w == available) {
        osPos_ += w;
        available = 0;
        cursor = buffer;
        return true;
    }
    // Keep exactly what did not reach the file, so a retry writes no byte twice.
    const int32_t written = static_cast<int32_t>(std::max<int64_t>(w, 0));
    osPos_ += written;
    std::memmove(buffer, buffer + written, static_cast<std::size_t>(available - written));
    available -= written;
    cursor = buffer + available;
    return false;
}

bool BufferedFile::SyncWrite() {
    // Pending bytes belong at the old offset and must go out before the handle moves.
    Flush();
    if (flags & (kOpenFailed | kIoError)) return false;
    if (position < 0) return false;
    if (plat::Seek(handle, position) != position) return false;
    osPos_ = position;
    filePos = position;
    return true;
}

BufferedFile& BufferedFile::Write(const char* src, unsigned n) {
    if (flags != 0) {
        lastCount = 0;
        return *this;
    }
    lastCount = 0;
    if (!IsOpen() || buffer == nullptr || !writing_ || (src == nullptr && n > 0)) {
        flags |= kIoError;
        return *this;
    }
    // Append mode overrides any position the caller has set, on each write.
    if (mode & kModeAppend) position = fileSize;
    if (position != filePos && !SyncWrite()) {
        flags |= kIoError;
        return *this;
    }
    // Sizes and offsets are 32-bit: refuse what would pass 2 GiB.
    if (static_cast<int64_t>(position) + n > kMaxOffset) {
        flags |= kIoError;
        return *this;
    }
    unsigned done = 0;
    while (done < n) {
        // If a failed write left the buffer full, k is 0 and the loop goes straight to another
        // WritePending.
        const unsigned k = std::min<unsigned>(static_cast<unsigned>(bufferSize - available), n - done);
        std::memcpy(cursor, src + done, k);
        cursor += k;
        available += static_cast<int32_t>(k);
        done += k;
        if (available == bufferSize && !WritePending()) {
            flags |= kIoError;
            break;
        }
    }
    // Counts bytes taken into the buffer; they may reach the file only at a later Flush or
    // CloseWrite. fileSize below includes them too.
    lastCount = static_cast<int32_t>(done);
    position += lastCount;
    filePos += lastCount;
    if (position > fileSize) fileSize = position;
    return *this;
}

BufferedFile& BufferedFile::PutChar(int c) {
    const char b = static_cast<char>(c);
    return Write(&b, 1);
}

BufferedFile& BufferedFile::WriteString(const char* s) {
    if (s == nullptr) return *this;
    return Write(s, static_cast<unsigned>(std::strlen(s)));
}

void BufferedFile::Flush() {
    // For a reader, available counts unread bytes, which must not be written back.
    if (!IsOpen() || buffer == nullptr || !writing_) return;
    if (!WritePending()) flags |= kIoError;
}

// Flushes, closes and keeps only kIoError in flags. Read the flag after the first call, since a
// second one finds the file closed and clears it.
void BufferedFile::CloseWrite() {
    if (!IsOpen()) {
        Close();
        return;
    }
    if (writing_ && available > 0) Flush();
    // A write that failed on the way stays visible after the close, so the
    // owner never reports a short output as written.
    const int32_t failed = flags & kIoError;
    Close();
    flags = failed;
}

// Can be called repeatedly: Reset leaves an invalid handle and a null buffer, which the next call
// passes over.
void BufferedFile::Close() {
    if (handle != plat::kInvalidHandle) plat::Close(handle);
    // No open operation makes a mapped view, so the buffer is always ours.
    delete[] buffer;
    Reset();
}

// --- temporary folder and files ---------------------------------------------

namespace {

std::string& TempFolderText() {
    static std::string folder;
    return folder;
}

constexpr const char* kTempPrefix = "nep";

} // namespace

// Stores the folder with a closing separator, so "/tmp" becomes "/tmp/". Null or empty text clears
// the setting, returns false and brings back the current directory.
bool SetTempFolder(const char* folder) {
    std::string& stored = TempFolderText();
    stored.clear();
    if (folder == nullptr || *folder == '\0') return false;
    stored = folder;
    const char last = stored.back();
    if (last != '/' && last != '\\') stored += '/';
    return true;
}

// The pointer refers to the stored text and is good only until the next SetTempFolder.
const char* GetTempFolder() {
    const std::string& stored = TempFolderText();
    return stored.empty() ? "./" : stored.c_str();
}

// Only obtains the name; Reopen opens the file on this object.
TempFile::TempFile() : BufferedFile(), name(plat::MakeTempFile(GetTempFolder(), kTempPrefix)) {}

TempFile::~TempFile() {
    Remove();
}

void TempFile::Reopen(int openMode) {
    // The write bit wins when both directions are asked for.
    if (openMode & kModeWrite)
        OpenWrite(name.c_str(), openMode | kModeTemporary);
    else
        OpenRead(name.c_str(), openMode | kModeTemporary);
}

void TempFile::CloseByMode() {
    if (mode & kModeWrite)
        CloseWrite();
    else
        Close();
}

void TempFile::Remove() {
    // Closing comes first because some systems refuse to delete an open file.
    CloseByMode();
    if (!name.empty()) plat::RemoveFile(name);
}

// --- handle helpers ---------------------------------------------------------

int32_t GetFileDosTime(plat::FileHandle h) {
    const int64_t t = plat::ModifiedTime(h);
    if (t < 0) return 0;
    const std::time_t tt = static_cast<std::time_t>(t);
    std::tm parts{};
    if (localtime_r(&tt, &parts) == nullptr && gmtime_r(&tt, &parts) == nullptr) return 0;
    const int year = parts.tm_year + 1900;
    // FAT dates cover 1980 to 2107 only.
    if (year < 1980 || year > 2107) return 0;
    // Date goes in the high half and time in the low half. 2024-03-15 13:45:30 gives 0x586F and
    // 0x6DAF, together 0x586F6DAF. From 2044 on the top bit is set and the result is negative, so
    // compare values as unsigned.
    const uint32_t date = (static_cast<uint32_t>(year - 1980) << 9) |
                          (static_cast<uint32_t>(parts.tm_mon + 1) << 5) |
                          static_cast<uint32_t>(parts.tm_mday);
    const uint32_t time = (static_cast<uint32_t>(parts.tm_hour) << 11) |
                          (static_cast<uint32_t>(parts.tm_min) << 5) |
                          static_cast<uint32_t>(std::min(parts.tm_sec, 59) / 2);
    return static_cast<int32_t>((date << 16) | time);
}

int32_t GetHandleFileSize(plat::FileHandle h) {
    const int64_t size = plat::FileSize(h);
    // -1 stands for both a failed query and a size beyond 32 bits.
    if (size < 0 || size > kMaxOffset) return -1;
    return static_cast<int32_t>(size);
}

// Does not update osPos_, so it must not move the handle of a BufferedFile in use: LoadBlock would
// skip a seek it needs.
int32_t SeekHandle(plat::FileHandle h, int32_t offset) {
    if (h == plat::kInvalidHandle || offset < 0) return -1;
    const int64_t r = plat::Seek(h, offset);
    return r < 0 ? -1 : static_cast<int32_t>(r);
}
