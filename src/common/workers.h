// Workers of the companion programs: plain threads that take their work
// from a shared counter, so fewer threads (when the system refuses one)
// change nothing but the time.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <system_error>
#include <thread>
#include <vector>

namespace kreno::tools {

// Runs f on `threads` threads, the caller's among them.
template <class F>
void on_threads(int threads, F&& f) {
    std::vector<std::thread> pool;
    for (int t = 1; t < threads; ++t) {
        try {
            pool.emplace_back(f);
        } catch (const std::system_error&) {
            break;
        }
    }
    f();
    for (std::thread& t : pool) t.join();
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
