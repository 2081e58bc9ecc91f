// Workers of the companion programs: threads that take their work from a
// shared counter, so fewer threads (when the system refuses one) change
// nothing but the time.
#pragma once

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <semaphore>
#include <system_error>
#include <thread>
#include <vector>

namespace kreno::tools {

namespace detail {

// The threads of finished parallel regions, kept for the next ones. A new
// thread costs 0.1-0.3 ms on some virtual machines, where a region of
// kreno-dos may take less; kreno-dos runs a few dozen regions, on every
// processor. A region takes the idle workers it needs and starts new ones
// only where none is idle, so regions may nest or run side by side (the
// Python module's threads), and each worker runs one region's function at
// a time.
class WorkerCache {
public:
    // One region's count of workers still running, and the caller's wait.
    struct Region {
        std::mutex m;
        std::condition_variable cv;
        int running = 0;
        void finished() {
            // Notified under the lock: the caller returns, and the region
            // goes, only after this worker has let go of it.
            std::lock_guard<std::mutex> lock(m);
            if (--running == 0) cv.notify_one();
        }
        void wait() {
            std::unique_lock<std::mutex> lock(m);
            cv.wait(lock, [this] { return running == 0; });
        }
    };

    // Runs f on up to `extra` workers; returns how many took it. Region r
    // counts them and is told as each finishes.
    template <class F>
    int start(int extra, F& f, Region& r) {
        int started = 0;
        for (; started < extra; ++started) {
            Worker* w = idle_worker();
            if (!w) break;
            {
                std::lock_guard<std::mutex> lock(r.m);
                ++r.running;
            }
            w->job = [g = f]() mutable { g(); };  // a copy of f each, as std::thread takes
            w->region = &r;
            w->go.release();
        }
        return started;
    }

    static WorkerCache& instance() {
        static std::once_flag once;
        std::call_once(once, [] { pthread_atfork(nullptr, nullptr, [] { current() = new WorkerCache; }); });
        return *current();
    }

private:
    struct Worker {
        std::binary_semaphore go{0};
        std::function<void()> job;
        Region* region = nullptr;
        std::thread thread;
    };

    // The cache is never destroyed: its idle workers wait until the process
    // ends. A child of fork() has none of them and starts a cache of its own.
    static WorkerCache*& current() {
        static WorkerCache* cache = new WorkerCache;
        return cache;
    }

    Worker* idle_worker() {
        {
            std::lock_guard<std::mutex> lock(m_);
            if (!idle_.empty()) {
                Worker* w = idle_.back();
                idle_.pop_back();
                return w;
            }
        }
        auto w = std::make_unique<Worker>();
        Worker* raw = w.get();
        try {
            raw->thread = std::thread([this, raw] { serve(raw); });
        } catch (const std::system_error&) {
            return nullptr;
        }
        std::lock_guard<std::mutex> lock(m_);
        all_.push_back(std::move(w));
        return raw;
    }

    void serve(Worker* w) {
        for (;;) {
            w->go.acquire();
            // As an exception leaving a std::thread's function would.
            try {
                w->job();
            } catch (...) {
                std::terminate();
            }
            w->job = nullptr;
            Region* r = w->region;
            {
                std::lock_guard<std::mutex> lock(m_);
                idle_.push_back(w);
            }
            r->finished();  // the last touch of the region
        }
    }

    std::mutex m_;
    std::vector<Worker*> idle_;
    std::vector<std::unique_ptr<Worker>> all_;
};

}  // namespace detail

// Runs f on `threads` threads, the caller's among them.
template <class F>
void on_threads(int threads, F&& f) {
    detail::WorkerCache::Region region;
    if (threads > 1) detail::WorkerCache::instance().start(threads - 1, f, region);
    try {
        f();
    } catch (...) {
        region.wait();
        throw;
    }
    region.wait();
}

// Sums over many items are taken in at most this many fixed chunks, each in
// item order, and the chunks combined in order: the same bits for any
// number of threads.
inline constexpr std::size_t SUM_CHUNKS = 64;

// Runs f(chunk, first, end) for the fixed chunks of [0, n) on up to
// `threads` threads; returns the number of chunks (at least 1).
template <class F>
std::size_t over_chunks(std::size_t n, int threads, F&& f) {
    const std::size_t chunks = std::max<std::size_t>(1, std::min(SUM_CHUNKS, n));
    std::atomic<std::size_t> next{0};
    on_threads(static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(std::max(threads, 1)), chunks)), [&] {
        for (std::size_t ch = next++; ch < chunks; ch = next++) f(ch, n * ch / chunks, n * (ch + 1) / chunks);
    });
    return chunks;
}

}  // namespace kreno::tools
