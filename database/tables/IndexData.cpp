/*
 * Offsets wait on a stack; each is popped, checked, decoded into views of the caller's bytes and
 * passed to `visit` before its children are pushed.
 */
#include "database/tables/IndexData.h"

#include <unordered_set>
#include <vector>

#include "core/BoundedReader.h"

namespace Database {

namespace {

// Row id count and two child offsets of 8 bytes each, then a 4-byte key length: 3 * 8 + 4 = 28.
constexpr uint64_t kNodeHeaderSize = 28;

bool IsChild(uint64_t offset) { return offset != 0 && offset != kNoIndexNode; }

}  // namespace

bool WalkIndexTree(std::span<const uint8_t> indexData, uint64_t rootOffset,
                   const std::function<bool(const IndexNode_t&)>& visit) {
    // An explicit stack, not recursion: a long chain of nodes must not exhaust the thread's stack.
    std::vector<uint64_t> pending{rootOffset};
    std::unordered_set<uint64_t> seen;
    while (!pending.empty()) {
        uint64_t offset = pending.back();
        pending.pop_back();
        if (!seen.insert(offset).second)
            return false;
        // Testing the offset first keeps the subtraction from wrapping. With 100 bytes, offset 72
        // leaves exactly 28 and passes; 73 fails.
        if (offset > indexData.size() || indexData.size() - offset < kNodeHeaderSize)
            return false;

        Network::BoundedReader in(indexData.subspan(size_t(offset)));
        uint64_t count = 0;
        uint64_t first = 0;
        uint64_t second = 0;
        uint32_t keyLength = 0;
        IndexNode_t node;
        in.Value(count, "a row id count");
        in.Value(first, "a child offset");
        in.Value(second, "a child offset");
        in.Value(keyLength, "a key length");
        if (!in.Bytes(keyLength, node.key, "key bytes") || !in.Fits(count, 8, "row ids"))
            return false;
        node.rowIds = {in.Rest().cursor, static_cast<std::size_t>(count * 8)};
        node.rowIdCount = count;
        if (!visit(node))
            return false;

        // The second child goes on first, since the last offset pushed is popped next.
        if (IsChild(second))
            pending.push_back(second);
        if (IsChild(first))
            pending.push_back(first);
    }
    return true;
}

}  // namespace Database
