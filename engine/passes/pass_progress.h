#pragma once

// Progress of a run of several passes to the host, and its abort: the
// host's callback hears of each change of the whole percent, and a non-zero
// reply, like the host's Abort, stops the run after the current epoch.

#include <atomic>

#include "nep/progress_callback.h"

class PassProgress {
public:
    void SetNotify(NepProgressCallback notify, void* context)
    {
        notify_ = notify;
        notifyContext_ = context;
    }
    void Abort() { abort_.store(true); }
    bool Aborted() const { return abort_.load(); }
    int Percent() const { return percent_.load(); }
    // A pass starts: the next report goes out unless it repeats the percent
    // the run is at.
    void StartPass() { lastSent_ = percent_.load(); }
    // The run's percent from the input's percent within pass of passCount.
    void Report(int inputPercent, int pass, int passCount);
    // Back to a run not started: no percent, no abort.
    void Clear();
    // The next report goes out whatever percent it carries.
    void ForgetSent() { lastSent_ = -1; }

private:
    std::atomic<int> percent_{0};
    std::atomic<bool> abort_{false};
    NepProgressCallback notify_ = nullptr;
    void* notifyContext_ = nullptr;
    int lastSent_ = -1;
};
