#pragma once
#include <array>
#include <cstdint>

/// A fixed ring of 64 records of three 64-bit words (the per-target records of an area effect):
/// entry i lives at slot (start + i) mod 64.
struct TargetRing_t {
    using Entry = std::array<uint64_t, 3>;
    static constexpr uint64_t kSize = 64;

    std::array<Entry, kSize> entries{};
    uint64_t start = 0;
    uint64_t count = 0;

    /// Moves the live entries of `source` into `target` at the same slots, with source's start
    /// and count; `source` is left with start 0 and count 0. A count above 64 moves 64.
    static void Move(TargetRing_t& target, TargetRing_t& source) {
        target.start = source.start;
        target.count = source.count;
        uint64_t live = source.count < kSize ? source.count : kSize;
        for (uint64_t i = 0; i < live; ++i)
            target.entries[(target.start + i) % kSize] = source.entries[(source.start + i) % kSize];
        source.start = 0;
        source.count = 0;
    }
};
