/*
 * Turns the percent of one pass into that of the whole run and calls the host only when it
 * changes.
 */
#include "passes/pass_progress.h"

#include <algorithm>
#include <cstdint>

void PassProgress::Report(int inputPercent, int pass, int passCount)
{
    // Input at 50 in pass 1 of 4 gives 150 / 4 = 37.
    const int percent = (inputPercent + 100 * pass) / std::max(passCount, 1);
    percent_.store(percent);
    if (percent == lastSent_ || notify_ == nullptr) return;
    lastSent_ = percent;
    if (notify_(notifyContext_, static_cast<int>(static_cast<int16_t>(percent))) != 0) abort_.store(true);
}

void PassProgress::Clear()
{
    percent_.store(0);
    abort_.store(false);
}
