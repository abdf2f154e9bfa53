/*
 * Holds one process-wide atomic flag, whose relaxed accesses order no other memory operations.
 */
#include "vrs/vrs_dump_switch.h"

#include <atomic>

namespace {
std::atomic<bool> g_matrixDump{false};
}

bool VrsIsMatrixDump()
{
    return g_matrixDump.load(std::memory_order_relaxed);
}

void VrsSetMatrixDump(bool on)
{
    g_matrixDump.store(on, std::memory_order_relaxed);
}
