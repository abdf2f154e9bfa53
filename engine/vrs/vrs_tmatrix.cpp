#include "vrs/vrs_tmatrix.h"


#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <limits>

#include "foundation/byte_order.h"
#include "platform/platform.h"

namespace {

// The arena lives for the whole process; its top is constant-initialised so no
// first-use initialisation can race or run in the wrong order.
double g_pool[TmatrixPool::kCapacity];
constinit double* g_top = g_pool;
constinit std::ptrdiff_t g_peak = 0;
std::atomic<bool> g_poison{false};

bool WriteAll(int fd, const std::uint8_t* bytes, std::size_t size)
{
    return plat::Write(fd, bytes, static_cast<int64_t>(size)) == static_cast<int64_t>(size);
}

// Streams the record through a small buffer: no heap, few system calls.
class RecordWriter {
public:
    explicit RecordWriter(int fd) : fd_(fd) {}
    template <class T>
    void Put(T value)
    {
        if (used_ + sizeof(T) > sizeof(buffer_)) Flush();
        le::Put(buffer_ + used_, value);
        used_ += sizeof(T);
    }
    bool Flush()
    {
        ok_ = ok_ && WriteAll(fd_, buffer_, used_);
        used_ = 0;
        return ok_;
    }

private:
    int fd_;
    std::uint8_t buffer_[4096];
    std::size_t used_ = 0;
    bool ok_ = true;
};

}  // namespace

double* TmatrixPool::Begin()
{
    return g_pool;
}

double* TmatrixPool::End()
{
    return g_pool + kCapacity;
}

std::ptrdiff_t TmatrixPool::InUse()
{
    return g_top - g_pool;
}

std::ptrdiff_t TmatrixPool::Peak()
{
    return g_peak;
}

void TmatrixPool::ResetPeak()
{
    g_peak = InUse();
}

double*& curPtr()
{
    return g_top;
}

bool checkAvailMem(std::ptrdiff_t size)
{
    // A negative size would move the top below blocks still in use.
    return size >= 0 && (TmatrixPool::End() - curPtr()) - size >= 0;
}

void SetPoolPoisoning(bool on)
{
    g_poison.store(on, std::memory_order_relaxed);
}

TpoolBlock::TpoolBlock(int size) : saved_size(size), p(nullptr)
{
    VRS_CHECK(checkAvailMem( size ), "checkAvailMem( size )", kVrsTmatrixUnit, 109);
    p = curPtr();
    curPtr() += size;
    g_peak = std::max(g_peak, TmatrixPool::InUse());
}

TpoolBlock::~TpoolBlock()
{
    VRS_CHECK(saved_size == ( curPtr() - p ), "saved_size == ( curPtr() - p )", kVrsTmatrixUnit, 126);
    if (g_poison.load(std::memory_order_relaxed))
        std::fill(p, p + saved_size, std::numeric_limits<double>::quiet_NaN());
    curPtr() = p;
}

void VrsAppendMatrixRecord(const char* path, const std::int32_t* head, int headCount, const double* values,
                           std::size_t count, std::int32_t tail)
{
    const int fd = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0700);
    if (fd < 0) return;
    RecordWriter writer(fd);
    for (int i = 0; i < headCount; ++i) writer.Put(head[i]);
    for (std::size_t i = 0; i < count; ++i) writer.Put(values[i]);
    writer.Put(tail);
    writer.Flush();
    ::close(fd);
}
