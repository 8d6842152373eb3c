#pragma once
// The ".indexdata" file: saved secondary indexes as trees of nodes, each holding one key and
// the row ids filed under it. Nothing writes it; a file supplied from elsewhere is read
// defensively, since a damaged tree must not hang or crash start-up.
#include <cstdint>
#include <functional>
#include <span>

namespace Database {

/// Child offset that marks a missing child. A child offset of 0 is taken as missing too, so a
/// writer puts every node but the root behind offset 0.
inline constexpr uint64_t kNoIndexNode = ~uint64_t{0};

/// One node: the key in the stored-key encoding and its row ids (8 bytes each, big-endian).
struct IndexNode_t {
    std::span<const uint8_t> key;
    std::span<const uint8_t> rowIds;
    uint64_t rowIdCount = 0;
};

/// Visits the tree rooted at `rootOffset` node by node: a node, then its first subtree, then
/// its second. Returns false, after the nodes visited so far, when a node lies outside the
/// data or is cut short, a key length or row-id count exceeds the bytes that remain, a node is
/// reached a second time (a cycle or shared subtree), or `visit` returns false.
bool WalkIndexTree(std::span<const uint8_t> indexData, uint64_t rootOffset,
                   const std::function<bool(const IndexNode_t&)>& visit);

}  // namespace Database
