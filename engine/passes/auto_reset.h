#pragma once

// The automatic whole reset of a pass engine (pp.tst "Auto reset mode" and
// "Time out interval, seconds").  The time-out runs from the whole second of
// the first epoch written after the last reset, either way in time, since
// backward passes run back.  Until an epoch is written after a reset the
// clock reads -1 s, so such an epoch fires the reset unless it lies within
// the interval of the week's start.

#include <cstdint>
#include <cstdlib>

class AutoResetClock {
public:
    // Whether the epoch at epochMs (of the week) is due for the reset.
    bool Due(int mode, int intervalSeconds, std::int64_t epochMs) const
    {
        if (mode == 0) return false;
        const std::int64_t since = std::llabs(epochMs - std::int64_t{firstSecond_} * 1000);
        return since >= std::int64_t{intervalSeconds} * 1000 - 1;
    }
    // An epoch was written (valid or not): the first after a reset starts
    // the clock.
    void Written(std::int64_t epochMs)
    {
        if (firstSecond_ == -1) firstSecond_ = static_cast<std::int32_t>(epochMs / 1000);
    }
    void Restart() { firstSecond_ = -1; }
    // The whole second the clock runs from; -1 before an epoch is written.
    std::int32_t FirstSecond() const { return firstSecond_; }

private:
    std::int32_t firstSecond_ = -1;
};
