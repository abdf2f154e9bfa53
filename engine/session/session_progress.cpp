/*
 * Turns finished work units into a percentage and passes it to the host's callback in steps. Reset
 * must precede a run's updates, which measure against the total and last sent value it stores.
 */
#include "session/session_progress.h"

#include <cmath>

// Two files of 500 bytes make 3000 units, so reading both ends at 33 percent.
double TotalWork(double totalBytes, int fileCount) { return fileCount > 1 ? totalBytes * 3.0 : totalBytes; }

void SessionProgress::Reset(double totalWork)
{
    total_.store(totalWork, std::memory_order_relaxed);
    readingShare_.store(0.0, std::memory_order_relaxed);
    lastSent_.store(0, std::memory_order_relaxed);
    percent_.store(0, std::memory_order_relaxed);
}

int64_t SessionProgress::Update(double done, const ProgressNotify& notify, std::atomic<bool>& stop)
{
    const double total = Total();
    double percent = (done + readingShare_.load(std::memory_order_relaxed)) * 100.0 / total;
    // Files of no bytes give no share of anything; a value past any host's
    // range is held at its limit rather than converted.
    if (!(total > 0.0) || !std::isfinite(percent) || percent < 0.0) percent = 0.0;
    if (percent > 1e9) percent = 1e9;
    const auto whole = static_cast<int64_t>(percent);
    percent_.store(whole, std::memory_order_relaxed);
    // With 4 sent last, 5.0 stays silent and 5.2 sends 5; lastSent_ moves on even without a
    // callback.
    if (percent > static_cast<double>(lastSent_.load(std::memory_order_relaxed)) + 1.0) {
        lastSent_.store(whole, std::memory_order_relaxed);
        if (notify.callback != nullptr)
            stop.store(notify.callback(notify.context, static_cast<int>(whole)) != 0, std::memory_order_relaxed);
    }
    return whole;
}
