#pragma once
// Lateness of repeating tick events: how long after its due time each run starts. Shared by the
// benchmark of the scheduler alone and the one beside the network layer.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include "core/TickEvent.h"

/// Files `events` repeating events (50 ms, 20 runs each) on a fast-bucket scheduler, waits for
/// their runs and sets the counters runs, missed, mean_ms, p99_ms, max_ms and min_ms.
inline void MeasureTickLateness(benchmark::State& state, int events) {
    constexpr int32_t kIntervalMs = 50;
    constexpr int kRuns = 20;
    constexpr int64_t kNotRun = INT64_MIN; // runs may come early, so any small value can occur
    TickEventScheduler scheduler(5, platform::EThreadPriority::TimeCritical, {});
    // One slot per event and run; each written only by the thread running that event.
    std::vector<int64_t> lateness(size_t(events) * kRuns, kNotRun);
    std::vector<SharedPointer<TickEvent>> held;
    const TIME now = TIME::Now();
    for (int e = 0; e < events; ++e) {
        SharedPointer<TickEvent> event(new TickEventLambda(
            kRuns, EFirstRun::AfterInterval, kIntervalMs, [&lateness, e](TickEventLambda& self, TIME due) {
                lateness[size_t(e) * kRuns + self.runCount - 1] = (TIME::Now() - due).ticks;
                return true;
            }));
        scheduler.AddTickEvent(event, now, 0);
        held.push_back(std::move(event));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(kIntervalMs * (kRuns + 4)));
    scheduler.Stop();

    std::vector<int64_t> ran;
    for (int64_t l : lateness)
        if (l != kNotRun)
            ran.push_back(l);
    std::sort(ran.begin(), ran.end());
    const auto ms = [](int64_t ticks) { return double(ticks) / 10000.0; };
    double sum = 0;
    for (int64_t l : ran)
        sum += ms(l);
    state.counters["runs"] = double(ran.size());
    state.counters["missed"] = double(lateness.size() - ran.size());
    if (!ran.empty()) {
        state.counters["mean_ms"] = sum / double(ran.size());
        state.counters["p99_ms"] = ms(ran[ran.size() * 99 / 100]);
        state.counters["max_ms"] = ms(ran.back());
        state.counters["min_ms"] = ms(ran.front());
    }
}
