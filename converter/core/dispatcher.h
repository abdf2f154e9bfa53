#pragma once

// How a worker thread reaches the UI thread: Post runs a task there later,
// Call runs it there and waits for it (directly when the caller is the UI
// thread itself).  Tasks run in the order they were handed over.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace fmconv {

class Dispatcher {
public:
    virtual ~Dispatcher() = default;
    virtual void Post(std::function<void()> task) = 0;
    virtual void Call(const std::function<void()>& task) = 0;
};

// Everything runs at once on the calling thread: for a batch run on the UI
// thread itself.
class InlineDispatcher : public Dispatcher {
public:
    void Post(std::function<void()> task) override { task(); }
    void Call(const std::function<void()>& task) override { task(); }
};

// A queue that the owning thread (the one that constructs it) empties with
// Pump.  wake, when given, is called on the posting thread after each hand-over
// so that an event loop can schedule a Pump.
class QueueDispatcher : public Dispatcher {
public:
    explicit QueueDispatcher(std::function<void()> wake = {});
    void Post(std::function<void()> task) override;
    void Call(const std::function<void()>& task) override;

    // Owner thread: runs the tasks queued so far; returns how many ran.
    int Pump();
    // Owner thread: waits up to timeout for a task, then pumps.
    int WaitAndPump(std::chrono::milliseconds timeout);

private:
    void Push(std::function<void()> task);

    std::thread::id owner_;
    std::function<void()> wake_;
    std::mutex mutex_;
    std::condition_variable queued_;
    std::deque<std::function<void()>> tasks_;
};

} // namespace fmconv
