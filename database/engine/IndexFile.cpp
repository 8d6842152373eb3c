#include "database/engine/IndexFile.h"

#include <algorithm>

#include "core/BoundedReader.h"

namespace Database {

IndexFileContents_t ReadIndexFile(std::span<const uint8_t> bytes) {
    IndexFileContents_t contents;
    Network::BoundedReader in(bytes);
    uint64_t pairCount = 0;
    uint64_t directoryCount = 0;
    if (!in.Value(pairCount, "the pair count") || !in.Value(directoryCount, "the directory count"))
        return contents;

    // The loops end at the first short entry, so a damaged count cannot make them run (or
    // allocate) beyond the bytes that are there; what was read whole before it is kept.
    for (uint64_t i = 0; i < pairCount && in.Has(16); ++i) {
        uint64_t rowId = 0;
        uint64_t offset = 0;
        in.Value(rowId, "a row id");
        in.Value(offset, "a record offset");
        if (rowId != 0)
            contents.recordOffsets.emplace_back(rowId, offset);
    }

    for (uint64_t i = 0; i < directoryCount && in.Has(16); ++i) {
        uint64_t rootOffset = 0;
        uint32_t nameLength = 0;
        uint32_t reserved = 0;
        std::span<const uint8_t> name;
        in.Value(rootOffset, "an index root");
        in.Value(nameLength, "an index name length");
        in.Value(reserved, "a reserved field");
        if (nameLength > kMaxIndexNameLength || !in.Bytes(nameLength, name, "index name bytes"))
            break;
        contents.directory.emplace(std::string(name.begin(), std::find(name.begin(), name.end(), uint8_t(0))),
                                   rootOffset);
    }
    return contents;
}

}  // namespace Database
