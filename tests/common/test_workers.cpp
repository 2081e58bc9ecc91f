// The companions' workers: a region runs its function on as many threads
// at once as it asks for, kept threads included; regions nest and run side
// by side; the caller's exception leaves only after the workers are done;
// a child of fork() runs regions of its own.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include "common/workers.h"

namespace kreno::tools {
namespace {

// Runs a region of `threads` whose every call waits until all `threads`
// calls have begun (so they ran at once, on as many threads), then calls
// `inner`; returns the distinct threads that ran it, or 0 when they did not
// all begin within ten seconds.
template <class F>
int region_at_once(int threads, F inner) {
    std::atomic<int> begun{0};
    std::atomic<bool> late{false};
    std::mutex m;
    std::set<std::thread::id> ids;
    on_threads(threads, [&] {
        {
            std::lock_guard<std::mutex> lock(m);
            ids.insert(std::this_thread::get_id());
        }
        ++begun;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (begun.load() < threads)
            if (std::chrono::steady_clock::now() > until) {
                late = true;
                break;
            }
        inner();
    });
    return late ? 0 : static_cast<int>(ids.size());
}

TEST(Workers, RegionsRunOnTheirThreadsAtOnceNestedAndSideBySide) {
    for (int threads : {1, 2, 5, 5, 9, 3})  // the second 5 on kept threads
        EXPECT_EQ(region_at_once(threads, [] {}), threads) << threads;
    // Each of 3 threads opens a region of 4 inside: 3 + 3 * 3 threads at once.
    std::atomic<int> inner_ok{0};
    EXPECT_EQ(region_at_once(3, [&] { inner_ok += region_at_once(4, [] {}) == 4; }), 3);
    EXPECT_EQ(inner_ok.load(), 3);
    // Two regions opened by two threads of their own at the same time.
    int a = 0, b = 0;
    std::thread ta([&] { a = region_at_once(4, [] {}); }), tb([&] { b = region_at_once(6, [] {}); });
    ta.join(), tb.join();
    EXPECT_EQ(a, 4);
    EXPECT_EQ(b, 6);
}

TEST(Workers, EachThreadHasItsOwnCopyOfTheFunction) {
    std::atomic<int> calls{0};
    std::atomic<int> largest{0};
    int count = 0;  // the function's own state: each copy counts from 0
    on_threads(6, [&calls, &largest, count]() mutable {
        ++count;
        ++calls;
        for (int seen = largest.load(); count > seen && !largest.compare_exchange_weak(seen, count);) {
        }
    });
    EXPECT_EQ(calls.load(), 6);
    EXPECT_EQ(largest.load(), 1);
}

TEST(Workers, TheCallersExceptionLeavesAfterTheWorkersAreDone) {
    std::atomic<int> finished{0};
    const std::thread::id caller = std::this_thread::get_id();
    EXPECT_THROW(on_threads(4,
                            [&] {
                                if (std::this_thread::get_id() == caller) throw std::runtime_error("stop");
                                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                                ++finished;
                            }),
                 std::runtime_error);
    EXPECT_EQ(finished.load(), 3);
    EXPECT_EQ(region_at_once(4, [] {}), 4);  // and the workers are free again
}

TEST(Workers, AChildOfForkRunsRegionsOfItsOwn) {
    ASSERT_EQ(region_at_once(4, [] {}), 4);  // workers kept in the parent
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) _exit(region_at_once(4, [] {}) == 4 ? 0 : 1);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace kreno::tools
