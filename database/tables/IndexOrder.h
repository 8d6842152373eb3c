#pragma once
// The sort behind building an index from its rows, compiled once for every index type: an index
// sorts the positions of its keys, not the keys, through a comparison it passes by pointer.
#include <cstddef>
#include <vector>

namespace Database {

/// Compares the items at positions a and b of the sequence that `context` points to: true when
/// the item at a orders before the item at b.
using PositionLess_t = bool (*)(const void* context, std::size_t a, std::size_t b);

/// The positions 0 to count - 1 in the order `less` gives their items, positions of items that
/// compare equal in ascending order (a stable sort). An already ordered sequence is only checked.
std::vector<std::size_t> StableOrder(std::size_t count, PositionLess_t less, const void* context);

}  // namespace Database
