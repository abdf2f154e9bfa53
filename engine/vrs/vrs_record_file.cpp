/*
 * Wraps one file descriptor with its direction, so that writes work only after Create and reads
 * only after OpenRead. Opening closes the previous file first, even when the new open then fails.
 */
#include "vrs/vrs_record_file.h"

#include <fcntl.h>
#include <unistd.h>

#include "platform/platform.h"

bool VrsRecordFile::Create(const char* path)
{
    Close();
    if (path == nullptr || *path == '\0') return false;
    // The platform's writer opens files readable for everyone; these stay the owner's.
    fd_ = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    writing_ = fd_ >= 0;
    return fd_ >= 0;
}

bool VrsRecordFile::OpenRead(const char* path)
{
    Close();
    if (path == nullptr) return false;
    fd_ = plat::OpenRead(path);
    writing_ = false;
    return fd_ >= 0;
}

void VrsRecordFile::Close()
{
    plat::Close(fd_);
    // Forgetting the number keeps a later Close, such as the destructor's, from hitting a
    // descriptor the system has since reused.
    fd_ = -1;
    writing_ = false;
}

bool VrsRecordFile::Write(const std::uint8_t* bytes, std::size_t n)
{
    if (!IsWriting()) return false;
    // A short count is a failure, though some bytes may already be in the file.
    return plat::Write(fd_, bytes, static_cast<std::int64_t>(n)) == static_cast<std::int64_t>(n);
}

bool VrsRecordFile::WriteAt(std::int64_t offset, const std::uint8_t* bytes, std::size_t n)
{
    const std::int64_t back = Position();
    if (back < 0 || plat::Seek(fd_, offset) != offset) return false;
    const bool written = Write(bytes, n);
    // The seek stands first so that the position is restored even after a failed write.
    return plat::Seek(fd_, back) == back && written;
}

std::int64_t VrsRecordFile::Read(std::uint8_t* bytes, std::size_t n)
{
    if (!IsReading()) return -1;
    return plat::Read(fd_, bytes, static_cast<std::int64_t>(n));
}

std::int64_t VrsRecordFile::Position() const
{
    if (fd_ < 0) return -1;
    const off_t at = ::lseek(fd_, 0, SEEK_CUR);
    return at < 0 ? -1 : static_cast<std::int64_t>(at);
}

bool VrsRecordFile::Seek(std::int64_t offset)
{
    return fd_ >= 0 && plat::Seek(fd_, offset) == offset;
}
