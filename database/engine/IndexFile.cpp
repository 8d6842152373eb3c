#include "database/engine/IndexFile.h"

#include <algorithm>

#include "core/NetworkBuffer.h"

namespace Database {

namespace {

/// Reads a fixed-size field only when all of its bytes are there.
template <typename T>
bool ReadField(Network::CBuffer_t& in, T& value) {
    Network::CBuffer_t rest = in;
    if constexpr (sizeof(T) == 8)
        rest = Network::ReadU64(in, value);
    else
        rest = Network::ReadU32(in, value);
    if (rest.remaining == in.remaining)
        return false;
    in = rest;
    return true;
}

}  // namespace

IndexFileContents_t ReadIndexFile(std::span<const uint8_t> bytes) {
    IndexFileContents_t contents;
    Network::CBuffer_t in{bytes.data(), bytes.size()};
    uint64_t pairCount = 0;
    uint64_t directoryCount = 0;
    if (in.remaining < 16 || !ReadField(in, pairCount) || !ReadField(in, directoryCount))
        return contents;

    // The loops end at the first short entry, so a damaged count cannot make them run (or
    // allocate) beyond the bytes that are there.
    for (uint64_t i = 0; i < pairCount && in.remaining >= 16; ++i) {
        uint64_t rowId = 0;
        uint64_t offset = 0;
        ReadField(in, rowId);
        ReadField(in, offset);
        if (rowId != 0)
            contents.recordOffsets.emplace_back(rowId, offset);
    }

    for (uint64_t i = 0; i < directoryCount && in.remaining >= 16; ++i) {
        uint64_t rootOffset = 0;
        uint32_t nameLength = 0;
        uint32_t reserved = 0;
        ReadField(in, rootOffset);
        ReadField(in, nameLength);
        ReadField(in, reserved);
        if (nameLength > kMaxIndexNameLength || nameLength > in.remaining)
            break;
        const char* name = reinterpret_cast<const char*>(in.cursor);
        std::string text(name, std::find(name, name + nameLength, '\0'));
        in = in.Skip(nameLength);
        contents.directory.emplace(std::move(text), rootOffset);
    }
    return contents;
}

}  // namespace Database
