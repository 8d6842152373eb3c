// Worker pool: throughput of empty jobs and the time from queueing to the start of a run.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "bench/SmokeRun.h"
#include "core/JobManager.h"
#include "core/ServerState.h"
#include "platform/Thread.h"
#include "tests/support/CoreTestHosts.h"

namespace job_bench {

namespace {

// The workers' thread contexts, with empty slots.
const CoreTestHosts coreHosts;

constexpr uint32_t kWorkers = 8;

struct Pool {
    Pool() {
        ServerState::usableProcessors.store(std::max<uint32_t>(platform::HardwareThreadCount(), 8));
        JobManager::Start(kWorkers);
    }
    ~Pool() { JobManager::Stop(); }
};

void BM_EmptyJobThroughput(benchmark::State& state) {
    Pool pool;
    const int64_t batch = state.range(0);
    std::atomic<int64_t> done{0};
    SharedPointer<QueueJob> job(new QueueJobLambda([&] { done.fetch_add(1, std::memory_order_relaxed); }));
    int64_t target = 0;
    for (auto _ : state) {
        target += batch;
        for (int64_t i = 0; i < batch; ++i)
            JobManager::AddNewJob(EQueuePriority::Normal, job);
        while (done.load() < target)
            std::this_thread::yield();
    }
    state.SetItemsProcessed(target);
    state.counters["limit"] = JobManager::RunningLimit();
}
BENCHMARK(BM_EmptyJobThroughput)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_WakeLatency(benchmark::State& state) {
    Pool pool;
    std::atomic<int64_t> startedAt{0};
    SharedPointer<QueueJob> job(new QueueJobLambda([&] {
        startedAt.store(std::chrono::steady_clock::now().time_since_epoch().count());
    }));
    for (auto _ : state) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2)); // let the workers fall asleep
        startedAt.store(0);
        const auto queuedAt = std::chrono::steady_clock::now();
        JobManager::AddNewJob(EQueuePriority::Normal, job);
        while (startedAt.load() == 0)
            std::this_thread::yield();
        state.SetIterationTime(std::chrono::duration<double>(
                                   std::chrono::steady_clock::duration(startedAt.load()) - queuedAt.time_since_epoch())
                                   .count());
    }
}
BENCHMARK(BM_WakeLatency)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(bench::Iterations(2000));

} // namespace

} // namespace job_bench
