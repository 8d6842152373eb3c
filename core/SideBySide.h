#pragma once
// Work that mostly waits for the disk, spread over a few threads: the saves of the whole world
// at the stop. One save after another waits for a sync of its own each time; saves that run
// side by side meet in one group commit of the store, and syncs of different files overlap.
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

/// Threads beside the caller that the saves of the whole world use: enough for the store's
/// groups to take most commits of a stop with hundreds of players together.
inline constexpr std::size_t kSaveHelperThreads = 15;

/// Calls `work(i)` once for every i below `count`, on the calling thread and on up to `helpers`
/// more threads (fewer for a short list: one per `perHelper` items), each taking the next i;
/// returns when every call has returned. `work` must be safe to call from several threads at
/// once. The first exception a call throws is thrown again here once all have ended; the other
/// calls still run.
template <class Work>
void RunSideBySide(std::size_t count, std::size_t helpers, std::size_t perHelper, const Work& work) {
    std::atomic<std::size_t> next{0};
    std::exception_ptr failure;
    std::mutex failureLock;
    const auto run = [&] {
        for (std::size_t i; (i = next.fetch_add(1)) < count;) {
            try {
                work(i);
            } catch (...) {
                std::lock_guard hold(failureLock);
                if (!failure)
                    failure = std::current_exception();
            }
        }
    };
    const std::size_t started = std::min(helpers, count / std::max<std::size_t>(perHelper, 1));
    std::vector<std::thread> threads;
    threads.reserve(started);
    for (std::size_t t = 0; t < started; ++t)
        threads.emplace_back(run);
    run();
    for (std::thread& thread : threads)
        thread.join();
    if (failure)
        std::rethrow_exception(failure);
}
