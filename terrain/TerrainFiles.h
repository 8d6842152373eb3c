#pragma once
// The backup rule of the terrain's files (".chunk", ".chunk.npcs", ".globals"): a file is
// rewritten whole while its previous version waits as "<path>.backup"; a reader first moves a
// left-over backup back over the file.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

class File_t;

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

/// Files written together under the same backup rule, with one sync of the lot: Write moves
/// each previous file aside and writes the new one without waiting for the device; Finish
/// syncs them all side by side, then deletes their backups (moves back those whose write or
/// sync failed) and syncs each folder once. A process killed or a power lost at any moment
/// leaves each file previous or new, as with WriteWithBackup. The batch keeps each written
/// file open until Finish: the caller bounds a batch's size. The caller keeps any other writer
/// of these paths out until Finish returns. Owned and used by one thread; finishes on
/// destruction when not finished.
class BackupWriteBatch {
public:
    BackupWriteBatch();
    ~BackupWriteBatch();
    BackupWriteBatch(const BackupWriteBatch&) = delete;
    BackupWriteBatch& operator=(const BackupWriteBatch&) = delete;

    /// Writes `bytes` as the new file at `path` (one path once per batch); returns its place
    /// in Finish's answer.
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
        std::unique_ptr<File_t> file;
        uint32_t error = 0;
    };
    void SyncFiles();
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
