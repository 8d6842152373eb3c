// Lateness of repeating tick events: how long after its due time each run starts.
#include <benchmark/benchmark.h>

#include "bench/SmokeRun.h"
#include "bench/TickLateness.h"

namespace tick_event_bench {

namespace {

void BM_RepeatingEventLateness(benchmark::State& state) {
    for (auto _ : state)
        MeasureTickLateness(state, static_cast<int>(state.range(0)));
}
BENCHMARK(BM_RepeatingEventLateness)->Arg(10000)->Iterations(bench::Iterations(1))->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

} // namespace tick_event_bench
