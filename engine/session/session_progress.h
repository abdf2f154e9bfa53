#pragma once

// The percentage a session run reports to its host.  The run's thread
// updates it; any thread may read the last value.

#include <atomic>
#include <cstdint>

#include "nep/progress_callback.h"

// The callback a host registered, with the context it gave beside it.
struct ProgressNotify {
    NepProgressCallback callback = nullptr;
    void* context = nullptr;
};

// Work units of a run over files of these total bytes: the reading alone
// for one file; for several, the sessions weigh twice the reading.
double TotalWork(double totalBytes, int fileCount);

class SessionProgress {
public:
    // Before a run: nothing sent yet, no reading share.
    void Reset(double totalWork);
    double Total() const { return total_.load(std::memory_order_relaxed); }
    // Work counted as done once the reading is over.
    void SetReadingShare(double share) { readingShare_.store(share, std::memory_order_relaxed); }

    // The percentage of done work units plus the reading share, kept for
    // Percent.  When it lies more than one above the percentage sent last,
    // its whole part is sent to a set callback, whose reply becomes the stop
    // request.
    int64_t Update(double done, const ProgressNotify& notify, std::atomic<bool>& stop);
    int64_t Percent() const { return percent_.load(std::memory_order_relaxed); }

private:
    std::atomic<double> total_{0.0};
    std::atomic<double> readingShare_{0.0};
    std::atomic<int64_t> lastSent_{0};
    std::atomic<int64_t> percent_{0};
};
