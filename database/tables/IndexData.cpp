#include "database/tables/IndexData.h"

#include <unordered_set>
#include <vector>

#include "core/NetworkBuffer.h"

namespace Database {

namespace {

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
        if (offset > indexData.size() || indexData.size() - offset < kNodeHeaderSize)
            return false;

        Network::CBuffer_t in{indexData.data() + offset, indexData.size() - offset};
        uint64_t count = 0;
        uint64_t first = 0;
        uint64_t second = 0;
        uint32_t keyLength = 0;
        in = Network::ReadU64(in, count);
        in = Network::ReadU64(in, first);
        in = Network::ReadU64(in, second);
        in = Network::ReadU32(in, keyLength);
        if (keyLength > in.remaining)
            return false;
        IndexNode_t node;
        node.key = {in.cursor, keyLength};
        uint64_t idBytes = in.remaining - keyLength;
        if (count > idBytes / 8)
            return false;
        node.rowIds = {in.cursor + keyLength, static_cast<std::size_t>(count * 8)};
        node.rowIdCount = count;
        if (!visit(node))
            return false;

        if (IsChild(second))
            pending.push_back(second);
        if (IsChild(first))
            pending.push_back(first);
    }
    return true;
}

}  // namespace Database
