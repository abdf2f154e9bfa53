/*
 * Carries tasks from other threads to the thread that constructed the dispatcher. Post and Call
 * queue through Push, and the owner runs the queue with Pump or WaitAndPump. Call also waits for
 * its task and passes on its exception.
 */
#include "converter/core/dispatcher.h"

#include <exception>
#include <memory>

namespace fmconv {

QueueDispatcher::QueueDispatcher(std::function<void()> wake)
    : owner_(std::this_thread::get_id()), wake_(std::move(wake))
{
}

void QueueDispatcher::Push(std::function<void()> task)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        tasks_.push_back(std::move(task));
    }
    queued_.notify_all();
    if (wake_) wake_();
}

void QueueDispatcher::Post(std::function<void()> task)
{
    Push(std::move(task));
}

void QueueDispatcher::Call(const std::function<void()>& task)
{
    if (std::this_thread::get_id() == owner_) {
        // Earlier posts first, as the caller would see them from elsewhere.
        Pump();
        task();
        return;
    }
    struct Completion {
        std::mutex mutex;
        std::condition_variable cv;
        bool done = false;
        std::exception_ptr error;
    };
    auto completion = std::make_shared<Completion>();
    // The caller's task can be held by reference because the caller waits below; the completion is
    // shared, so it outlives whichever side finishes first.
    Push([completion, &task] {
        std::exception_ptr error;
        try {
            task();
        } catch (...) {
            error = std::current_exception();
        }
        std::lock_guard<std::mutex> lock(completion->mutex);
        completion->error = error;
        completion->done = true;
        completion->cv.notify_all();
    });
    std::unique_lock<std::mutex> lock(completion->mutex);
    completion->cv.wait(lock, [&] { return completion->done; });
    if (completion->error) std::rethrow_exception(completion->error);
}

int QueueDispatcher::Pump()
{
    std::deque<std::function<void()>> batch;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Swapping empties the queue under the lock and runs the tasks outside it, so a task may
        // post again; what it posts waits for the next Pump.
        batch.swap(tasks_);
    }
    for (auto& task : batch) task();
    return static_cast<int>(batch.size());
}

int QueueDispatcher::WaitAndPump(std::chrono::milliseconds timeout)
{
    {
        std::unique_lock<std::mutex> lock(mutex_);
        queued_.wait_for(lock, timeout, [&] { return !tasks_.empty(); });
    }
    return Pump();
}

} // namespace fmconv
