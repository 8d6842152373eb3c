#pragma once
// Counts the live heap bytes of a benchmark program. It replaces the global allocation functions,
// each block carrying its size in a header, so exactly one source file of a program includes it.
// The tests' program that holds every benchmark source at once (TESSAROTH_BENCHMARKS_IN_ONE_PROGRAM)
// takes these operators, counting bench/AllocationCount.h's figures as well, from
// bench/AllocationCount.cpp alone.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>

#ifdef TESSAROTH_BENCHMARKS_IN_ONE_PROGRAM
#include "bench/AllocationCount.h"
#endif

namespace bench {
inline std::atomic<int64_t> liveBytes{0};
inline constexpr std::size_t kSizeHeader = alignof(std::max_align_t);
} // namespace bench

#if !defined(TESSAROTH_BENCHMARKS_IN_ONE_PROGRAM) || defined(TESSAROTH_ALLOCATION_COUNT_OPERATORS)
void* operator new(std::size_t size) {
    void* block = std::malloc(size + bench::kSizeHeader);
    if (!block)
        throw std::bad_alloc();
    *static_cast<std::size_t*>(block) = size;
    bench::liveBytes.fetch_add(int64_t(size), std::memory_order_relaxed);
#ifdef TESSAROTH_BENCHMARKS_IN_ONE_PROGRAM
    bench::allocations.fetch_add(1, std::memory_order_relaxed);
    bench::allocatedBytes.fetch_add(size, std::memory_order_relaxed);
#endif
    return static_cast<char*>(block) + bench::kSizeHeader;
}
void* operator new[](std::size_t size) { return operator new(size); }
// The sanitizers bring their own nothrow forms (std::stable_sort's buffer takes one), whose
// blocks would reach the deletes below without the size header.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return operator new(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t& nothrow) noexcept { return operator new(size, nothrow); }
void operator delete(void* p) noexcept {
    if (!p)
        return;
    void* block = static_cast<char*>(p) - bench::kSizeHeader;
    bench::liveBytes.fetch_sub(int64_t(*static_cast<std::size_t*>(block)), std::memory_order_relaxed);
    std::free(block);
}
void operator delete[](void* p) noexcept { operator delete(p); }
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }
void operator delete[](void* p, std::size_t) noexcept { operator delete(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { operator delete(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { operator delete(p); }
#endif
