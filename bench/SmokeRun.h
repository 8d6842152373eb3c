#pragma once
// The tests run every benchmark once, to see that each still runs to its end: CTest sets
// TESSAROTH_BENCHMARK_SMOKE for that run (bench/CMakeLists.txt). A benchmark then takes one
// iteration, and a sweep its first point, so that every body runs at its least cost; the
// figures of such a run mean nothing. Without the variable every value is the one given.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>

namespace bench {

inline bool SmokeRun() {
    static const bool smoke = std::getenv("TESSAROTH_BENCHMARK_SMOKE") != nullptr;
    return smoke;
}

// `count` iterations; one in the smoke run.
inline int64_t Iterations(int64_t count) { return SmokeRun() ? 1 : count; }

// The least time of a benchmark; in the smoke run as little as one iteration takes.
inline double MinTime(double seconds) { return SmokeRun() ? 1e-9 : seconds; }

// `value` of a size a benchmark's setup builds; `smoke` in the smoke run.
inline int64_t Size(int64_t value, int64_t smoke) { return SmokeRun() ? smoke : value; }

// A sweep over `points`, as ->Arg() for each in turn; the first point alone in the smoke run.
template <int64_t first, int64_t... rest>
void Points(benchmark::internal::Benchmark* b) {
    b->Arg(first);
    if (!SmokeRun())
        (b->Arg(rest), ...);
}

// A sweep over thread counts, as ->Threads() for each in turn; the first alone in the smoke run.
template <int first, int... rest>
void ThreadCounts(benchmark::internal::Benchmark* b) {
    b->Threads(first);
    if (!SmokeRun())
        (b->Threads(rest), ...);
}

// One set of arguments, as ->Args(), that the smoke run leaves out (after a first set it keeps).
template <int64_t... values>
void MeasuredOnly(benchmark::internal::Benchmark* b) {
    if (!SmokeRun())
        b->Args({values...});
}

} // namespace bench
