#pragma once
// The backup rule of the terrain's files (".chunk", ".chunk.npcs", ".globals"): a file is
// rewritten whole while its previous version waits as "<path>.backup"; a reader first moves a
// left-over backup back over the file.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace TerrainFiles {

/// Writes `bytes` as the new file at `path` (not shared, replacing). The previous file waits as
/// "<path>.backup", replacing an older backup (an empty one stands for a file not written
/// before), and is moved back when the write fails. A process killed at any moment leaves the
/// previous or the new file readable. True when every byte was written.
bool WriteWithBackup(const std::string& path, std::span<const uint8_t> bytes);
/// Moves "<path>.backup" over `path` when there is one, then reads the whole file in pieces of
/// `piece` bytes; bytes a failed read did not deliver stay 0. False when it cannot be opened.
bool ReadWithBackup(const std::string& path, std::vector<uint8_t>& bytes, uint32_t piece);

} // namespace TerrainFiles
