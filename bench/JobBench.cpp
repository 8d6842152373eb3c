// Worker pool: throughput of empty jobs and the time from queueing to the start of a run.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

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
    explicit Pool(uint32_t workers = kWorkers) {
        // Usable processors high enough that every worker of a queue may run.
        ServerState::usableProcessors.store(std::max<uint32_t>(platform::HardwareThreadCount(), workers));
        JobManager::Start(workers);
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

// Many producers queue short jobs on every priority while a pool of 6 × n workers takes them: the
// cost of a job's way through the queues when over a hundred threads share them. Arguments:
// producers, workers per queue.
void BM_ManyProducersManyWorkers(benchmark::State& state) {
    const int producers = int(state.range(0));
    const uint32_t workers = uint32_t(state.range(1));
    Pool pool(workers);
    const int64_t perProducer = bench::Size(4000, 60);
    std::atomic<int64_t> done{0};
    std::vector<SharedPointer<QueueJob>> jobs;
    for (int32_t queue = 0; queue < kQueueCount; ++queue)
        for (int i = 0; i < 8; ++i) {
            jobs.emplace_back(new QueueJobLambda([&] {
                // A few hundred nanoseconds of work, like a small packet.
                volatile uint32_t sink = 0;
                for (uint32_t k = 0; k < 200; ++k)
                    sink = sink + k;
                done.fetch_add(1, std::memory_order_relaxed);
            }));
            jobs.back()->priority.store(static_cast<EQueuePriority>(queue));
        }
    int64_t target = 0;
    for (auto _ : state) {
        target += producers * perProducer;
        std::vector<std::thread> threads;
        for (int p = 0; p < producers; ++p)
            threads.emplace_back([&, p] {
                for (int64_t i = 0; i < perProducer; ++i) {
                    const SharedPointer<QueueJob>& job = jobs[size_t(p * 7 + i) % jobs.size()];
                    JobManager::AddNewJob(job->priority.load(), job);
                }
            });
        for (std::thread& thread : threads)
            thread.join();
        while (done.load() < target)
            std::this_thread::yield();
    }
    state.SetItemsProcessed(target);
}
// Empty jobs while threads wait for other jobs (a chunk request waiting for its generation, say):
// the cost the waits add to every run that ends. Argument: waiting threads.
void BM_ThroughputWhileThreadsWait(benchmark::State& state) {
    Pool pool;
    const int waiters = int(state.range(0));
    std::vector<SharedPointer<QueueJob>> awaitedJobs;
    std::vector<std::thread> threads;
    for (int i = 0; i < waiters; ++i) {
        awaitedJobs.emplace_back(new QueueJobLambda([] {}));
        // Run by no worker: the waiter sleeps until this thread runs it at the end.
        JobManager::AddRunForHelpers(EQueuePriority::Generation, awaitedJobs.back());
        threads.emplace_back([job = awaitedJobs.back()] { (void)JobManager::WaitForJob(job); });
    }
    const int64_t batch = bench::Size(10000, 100);
    std::atomic<int64_t> done{0};
    std::vector<SharedPointer<QueueJob>> jobs; // many jobs, as packets of many players are
    for (int i = 0; i < 256; ++i)
        jobs.emplace_back(new QueueJobLambda([&] { done.fetch_add(1, std::memory_order_relaxed); }));
    int64_t target = 0;
    for (auto _ : state) {
        target += batch;
        for (int64_t i = 0; i < batch; ++i)
            JobManager::AddNewJob(EQueuePriority::Normal, jobs[size_t(i) % jobs.size()]);
        while (done.load() < target)
            std::this_thread::yield();
    }
    for (const SharedPointer<QueueJob>& awaited : awaitedJobs)
        JobManager::RunOneWaitingRun(*awaited);
    for (std::thread& thread : threads)
        thread.join();
    state.SetItemsProcessed(target);
}
BENCHMARK(BM_ThroughputWhileThreadsWait)->Arg(0)->Arg(25)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK(BM_ManyProducersManyWorkers)
    ->Args({4, 4})
    ->Args({16, 25})
    ->Args({32, 50})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(bench::Iterations(5));

} // namespace

} // namespace job_bench
