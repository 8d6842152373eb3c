#pragma once
// The backup rule of the terrain's files (".chunk", ".chunk.npcs", ".globals"): a file is
// replaced whole, never rewritten where it lies; a reader first moves a left-over
// "<path>.backup" back over the file.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace TerrainFiles {

/// Writes `bytes` as the new file at `path`. The new bytes go into "<path>.spare" (the file's
/// previous version, kept there by the last save; made when there is none), reach the device,
/// and then the spare and the file swap names in one step: `path` never holds a partly written
/// file, and the previous version waits as the spare for the next save to write into. Its
/// folder reaches the device after, before the spare is written again, so that a process killed
/// or a power lost at any moment leaves the previous or the new file readable. A "<path>.backup"
/// left by an interrupted save is moved back over the file first, as a reader does. 0 when
/// every byte was written and synced, else the system error of the step that failed (a short
/// write gives DiskFull); a failed write leaves the file as it was.
/// A failure is logged at ERROR with its cause, once per folder and cause until a write in
/// that folder succeeds again (a full disk fails every chunk of a save alike).
uint32_t WriteWithBackup(const std::string& path, std::span<const uint8_t> bytes);

/// Files written together as WriteWithBackup writes one, with one sync of the lot: Finish
/// writes and syncs every spare side by side, then swaps each into place and syncs each folder
/// once. A process killed or a power lost at any moment leaves each file previous or new. The
/// caller keeps any other writer of these paths out until Finish returns. Owned and used by one
/// thread; finishes on destruction when not finished.
class BackupWriteBatch {
public:
    BackupWriteBatch();
    ~BackupWriteBatch();
    BackupWriteBatch(const BackupWriteBatch&) = delete;
    BackupWriteBatch& operator=(const BackupWriteBatch&) = delete;

    /// Adds `bytes` as the new file at `path` (one path once per batch); they are read in
    /// Finish, so they stay as they are until then. Returns their place in Finish's answer.
    size_t Write(const std::string& path, std::span<const uint8_t> bytes);
    /// Files written since the last Finish.
    size_t Size() const { return entries_.size(); }
    /// Completes every file written since the last Finish. Returns the error of each in the
    /// order written: 0 when written and synced, else the system error of the step that failed,
    /// logged as WriteWithBackup logs it.
    std::vector<uint32_t> Finish();

private:
    struct Entry_t {
        std::string path;
        std::span<const uint8_t> bytes;
        uint32_t error = 0;
    };
    std::vector<Entry_t> entries_;
};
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
