/*
 * Times single lock and pointer operations: taking and releasing a mutex alone, re-entered or
 * contended, and copying, moving and locking pointers. The lock benchmarks share two global
 * mutexes, so the threads of a contended run meet on the same object. A guard or pointer made in
 * the loop body dies there, so its release is timed too.
 */
#include "bench/SmokeRun.h"
#include "core/Mutex.h"
#include "core/SharedPointer.h"

#include <benchmark/benchmark.h>

namespace lock_bench {

namespace {

MUTEX gMutex;
SharedMutex gShared;

void BM_LockUncontended(benchmark::State& state) {
    for (auto _ : state) {
        LOCK lock(gMutex);
        benchmark::DoNotOptimize(lock.IsHeld());
    }
}
BENCHMARK(BM_LockUncontended);

void BM_LockRecursive(benchmark::State& state) {
    // Held for the whole loop, so each lock inside is a re-entry by the thread that already owns
    // the mutex.
    LOCK outer(gMutex);
    for (auto _ : state) {
        LOCK lock(gMutex);
        benchmark::DoNotOptimize(lock.IsHeld());
    }
}
BENCHMARK(BM_LockRecursive);

void BM_SharedMutexExclusiveUncontended(benchmark::State& state) {
    for (auto _ : state) {
        LOCK lock(gShared);
        benchmark::DoNotOptimize(lock.IsHeld());
    }
}
BENCHMARK(BM_SharedMutexExclusiveUncontended);

void BM_SharedLockUncontended(benchmark::State& state) {
    for (auto _ : state) {
        SHAREDLOCK lock(gShared);
        benchmark::DoNotOptimize(lock.IsHeld());
    }
}
BENCHMARK(BM_SharedLockUncontended);

// Short critical sections fought over by several threads: shows the cost of the hand-over.
void BM_LockContended(benchmark::State& state) {
    // One plain counter for all threads: only gMutex, held during the increment, prevents a data
    // race.
    static long counter = 0;
    for (auto _ : state) {
        LOCK lock(gMutex);
        benchmark::DoNotOptimize(++counter);
    }
}
BENCHMARK(BM_LockContended)->Apply(bench::ThreadCounts<2, 4>)->UseRealTime();

// No thread takes gShared exclusively here, so the cost is that of readers meeting on one lock.
void BM_SharedLockContended(benchmark::State& state) {
    for (auto _ : state) {
        SHAREDLOCK lock(gShared);
        benchmark::DoNotOptimize(lock.IsHeld());
    }
}
BENCHMARK(BM_SharedLockContended)->Apply(bench::ThreadCounts<2, 4>)->UseRealTime();

struct Payload {
    int value = 0;
};

void BM_SharedPointerCopy(benchmark::State& state) {
    SharedPointer<Payload> p(new Payload);
    for (auto _ : state) {
        SharedPointer<Payload> copy = p;
        benchmark::DoNotOptimize(copy.get());
    }
}
BENCHMARK(BM_SharedPointerCopy);

void BM_SharedPointerMove(benchmark::State& state) {
    SharedPointer<Payload> p(new Payload);
    for (auto _ : state) {
        SharedPointer<Payload> moved = std::move(p);
        // Without the move back, the second iteration would move an empty pointer.
        p = std::move(moved);
        benchmark::DoNotOptimize(p.get());
    }
}
BENCHMARK(BM_SharedPointerMove);

void BM_WeakPointerLock(benchmark::State& state) {
    SharedPointer<Payload> p(new Payload);
    // p keeps the payload alive through the loop, so only locks of a live object are timed.
    WeakPointer<Payload> weak(p);
    for (auto _ : state) {
        SharedPointer<Payload> locked = weak.Lock();
        benchmark::DoNotOptimize(locked.get());
    }
}
BENCHMARK(BM_WeakPointerLock);

} // namespace

} // namespace lock_bench
