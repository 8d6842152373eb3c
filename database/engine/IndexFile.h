#pragma once
// The ".index" file of a table: record offsets of rows, and a directory naming where each
// saved secondary index starts in ".indexdata". Nothing writes it; a file supplied from
// elsewhere is read as far as it is sound.
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace Database {

/// Longest index name the directory accepts; a longer one ends the directory.
inline constexpr uint32_t kMaxIndexNameLength = 4095;

struct IndexFileContents_t {
    /// (row id, offset of the row's record in the data file), in file order. Pairs with row
    /// id 0, which names no row, are left out.
    std::vector<std::pair<uint64_t, uint64_t>> recordOffsets;
    /// Index name to the offset of its root node in ".indexdata"; the first entry of a name wins.
    std::map<std::string, uint64_t> directory;
};

/// Reads the contents of a ".index" file. Never fails: a file shorter than its 16-byte head is
/// empty, and each list ends at its first entry that is cut short (or, in the directory, whose
/// name is longer than kMaxIndexNameLength); what was read before stays.
IndexFileContents_t ReadIndexFile(std::span<const uint8_t> bytes);

}  // namespace Database
