#pragma once
// Counts the heap allocations of a benchmark program. It replaces the global operator new and
// delete, so exactly one source file of a program includes it. The tests' program that holds every
// benchmark source at once (TESSAROTH_BENCHMARKS_IN_ONE_PROGRAM) has one set of operators for all
// its counts: bench/LiveHeapBytes.h's, from bench/AllocationCount.cpp.
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>

namespace bench {
inline std::atomic<uint64_t> allocations{0};
// The bytes they asked for (never given back in the count).
inline std::atomic<uint64_t> allocatedBytes{0};
} // namespace bench

#ifndef TESSAROTH_BENCHMARKS_IN_ONE_PROGRAM
// Kept out of line: inlined into a caller, the compiler pairs malloc() or free() with the operator
// on the other side and warns of a mismatch.
[[gnu::noinline]] void* operator new(std::size_t size) {
    bench::allocations.fetch_add(1, std::memory_order_relaxed);
    bench::allocatedBytes.fetch_add(size, std::memory_order_relaxed);
    if (void* p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}
// The no-throw form too (the standard library's temporary buffers use it): its blocks come back
// through the delete below, which must free what this new took.
[[gnu::noinline]] void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    bench::allocations.fetch_add(1, std::memory_order_relaxed);
    bench::allocatedBytes.fetch_add(size, std::memory_order_relaxed);
    return std::malloc(size ? size : 1);
}
[[gnu::noinline]] void operator delete(void* p) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete(void* p, std::size_t) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
#endif
