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
/// before), and is moved back when the write fails. The new file reaches the device before the
/// backup is deleted, and the folder after, so that a process killed or a power lost at any
/// moment leaves the previous or the new file readable. 0 when every byte was written and
/// synced, else the system error of the step that failed (a short write gives DiskFull).
/// A failure is logged at ERROR with its cause, once per folder and cause until a write in
/// that folder succeeds again (a full disk fails every chunk of a save alike).
uint32_t WriteWithBackup(const std::string& path, std::span<const uint8_t> bytes);
/// Copies the file at `path` to "<path>.corrupt", or "<path>.corrupt.<n>" (n = 2, 3, ...)
/// when that exists already: a damaged file is kept before a save replaces it, and an earlier
/// copy is never overwritten. Returns the copy's path, or "" when no copy could be made.
std::string KeepDamagedCopy(const std::string& path);
/// For a file whose read stopped at damage: keeps a copy (KeepDamagedCopy) before the next save
/// replaces it and logs one ERROR line "<what> <path> is damaged; it is kept as <copy> and
/// <used>." that names the copy.
void ReportDamaged(const std::string& what, const std::string& path, const std::string& used);
/// Moves "<path>.backup" over `path` when there is one, then reads the whole file in pieces of
/// `piece` bytes; `bytes` ends where a read failed (holding only what was delivered). False
/// when it cannot be opened.
bool ReadWithBackup(const std::string& path, std::vector<uint8_t>& bytes, uint32_t piece);

} // namespace TerrainFiles
