#pragma once

// A binary record file of the VRS engine, owned by one object: created for
// writing with owner read and write permission only, or opened for reading;
// closed with its owner.  Every transfer is checked: a write is whole or
// failed, and a read says how many bytes came, so a cut file shows as a short
// read.

#include <cstddef>
#include <cstdint>

class VrsRecordFile {
public:
    VrsRecordFile() = default;
    ~VrsRecordFile() { Close(); }
    VrsRecordFile(const VrsRecordFile&) = delete;
    VrsRecordFile& operator=(const VrsRecordFile&) = delete;

    // Creates path new or empties it; closes what was open before.
    bool Create(const char* path);
    bool OpenRead(const char* path);
    void Close();

    bool IsOpen() const { return fd_ >= 0; }
    bool IsWriting() const { return fd_ >= 0 && writing_; }
    bool IsReading() const { return fd_ >= 0 && !writing_; }

    // True when all n bytes were written at the current position.
    bool Write(const std::uint8_t* bytes, std::size_t n);
    // Writes at offset and leaves the current position where it was.
    bool WriteAt(std::int64_t offset, const std::uint8_t* bytes, std::size_t n);
    // Bytes read, 0 .. n (fewer at the end of the file); -1 on an error.
    std::int64_t Read(std::uint8_t* bytes, std::size_t n);
    // The current position, -1 on an error.
    std::int64_t Position() const;
    bool Seek(std::int64_t offset);

private:
    int fd_ = -1;
    bool writing_ = false;
};
