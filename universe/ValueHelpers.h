#pragma once
// A 64-bit value appended to a list of 32-bit words, high word first.
#include <cstdint>
#include <vector>

/// Appends the high 32 bits of `value`, then the low 32 bits.
inline void AppendAsWords(std::vector<uint32_t>& words, uint64_t value) {
    words.push_back(uint32_t(value >> 32));
    words.push_back(uint32_t(value));
}
