#pragma once
// Saved-index files built byte by byte in the tests: ".indexdata" trees node by node, and the
// ".index" directory that names them.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/NetworkBuffer.h"
#include "database/engine/ByteWriter.h"
#include "database/tables/IndexData.h"

// Builds ".indexdata" bytes node by node.
struct IndexDataBuilder {
    ByteWriter_t file;

    uint64_t Node(const std::vector<uint8_t>& key, const std::vector<uint64_t>& ids,
                  uint64_t first = Database::kNoIndexNode, uint64_t second = Database::kNoIndexNode,
                  uint64_t count = ~0ull) {
        uint64_t offset = file.data.size();
        file.Write(count == ~0ull ? ids.size() : count, first, second, static_cast<uint32_t>(key.size()));
        file.data.insert(file.data.end(), key.begin(), key.end());
        file.position = file.data.size();
        for (uint64_t id : ids)
            file.Write(id);
        return offset;
    }
    // Points a node's first child somewhere else.
    void SetFirstChild(uint64_t node, uint64_t child) {
        Network::WriteU64(Network::Buffer_t(file.data.data() + node + 8, 8), child);
    }
};

// The bytes of a ".index" file without record offsets whose directory names the saved indexes
// (name, root offset in ".indexdata").
inline std::string IndexDirectoryFile(const std::vector<std::pair<std::string, uint64_t>>& entries) {
    ByteWriter_t out;
    out.Write(uint64_t{0}, uint64_t(entries.size()));
    for (const auto& [name, root] : entries) {
        out.Write(root, uint32_t(name.size()), uint32_t{0});
        out.data.insert(out.data.end(), name.begin(), name.end());
        out.position = out.data.size();
    }
    return std::string(out.data.begin(), out.data.end());
}
