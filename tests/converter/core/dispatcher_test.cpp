/*
 * Checks that work queued from a worker thread runs on the thread that owns the QueueDispatcher,
 * in the order it was sent. Post only queues, whereas Call blocks until the owner has run the
 * function and passes its exception back to the caller.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "converter/core/dispatcher.h"

namespace converter_core_dispatcher_tests {

namespace {

using namespace fmconv;

TEST(ThreadsDispatcher, WorkersReachTheOwnerThreadInOrder)
{
    QueueDispatcher ui;
    const std::thread::id owner = std::this_thread::get_id();
    std::vector<std::string> seen; // touched on the owner thread only
    std::atomic<bool> done{false};
    std::thread worker([&] {
        ui.Post([&] { seen.push_back("post 1"); });
        int answer = 0;
        ui.Call([&] {
            EXPECT_EQ(std::this_thread::get_id(), owner);
            seen.push_back("call");
            answer = 42;
        });
        EXPECT_EQ(answer, 42); // Call waited for it
        ui.Post([&] { seen.push_back("post 2"); });
        EXPECT_THROW(ui.Call([] { throw std::runtime_error("x"); }), std::runtime_error);
        done = true;
    });
    // The owner has to pump before it joins: the worker's Call waits for this thread, so joining
    // first would deadlock. The 20-second cap bounds only this loop, not the join.
    const auto cap = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done && std::chrono::steady_clock::now() < cap) ui.WaitAndPump(std::chrono::milliseconds(5));
    worker.join();
    EXPECT_TRUE(done);
    ui.Pump();
    EXPECT_EQ(seen, (std::vector<std::string>{"post 1", "call", "post 2"}));

    // On the owner thread a Call runs at once, after what was posted before.
    ui.Post([&] { seen.push_back("post 3"); });
    ui.Call([&] { seen.push_back("own call"); });
    EXPECT_EQ(seen.back(), "own call");
    EXPECT_EQ(seen[seen.size() - 2], "post 3");
}

} // namespace

}  // namespace converter_core_dispatcher_tests
