// Writing and reading the terrain's files under the backup rule.
#include "terrain/TerrainFiles.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "core/AtomicFile.h"
#include "core/File.h"
#include "core/Log.h"
#include "platform/FileSystem.h"

namespace {

constexpr uint32_t kWritePiece = 1u << 20;
// A batch writes and syncs on up to this many threads beside its own, one for each this many
// files.
constexpr size_t kMostSyncThreads = 15;
constexpr size_t kFilesPerSyncThread = 8;

platform::FileOpenOptions SpareOptions(platform::FileCreation creation) {
    platform::FileOpenOptions options;
    options.read = false;
    options.write = true;
    options.creation = creation;
    options.lock = platform::FileLock::Exclusive;
    return options;
}

std::string FolderOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? "." : path.substr(0, slash + 1);
}

/// The cause last logged for each folder whose writes fail; a folder leaves it with a write
/// that succeeds.
std::mutex gFailureLock;
std::map<std::string, uint32_t> gLoggedFailures;

/// Records the outcome of a write of `path`; a failure is logged unless its folder's last
/// logged failure had the same cause.
void ReportWrite(const std::string& path, uint32_t error) {
    const std::string folder = FolderOf(path);
    {
        std::lock_guard<std::mutex> guard(gFailureLock);
        if (error == 0) {
            gLoggedFailures.erase(folder);
            return;
        }
        auto [logged, added] = gLoggedFailures.try_emplace(folder, error);
        if (!added && logged->second == error)
            return;
        logged->second = error;
    }
    Log(LOGFILE_ERROR, LOG_ERROR,
        DescribeFileError("The terrain file " + path + " could not be written", error) +
            "; the previous file is kept, the changes stay in memory and the next save tries again. Files of " +
            folder + " failing alike are not logged again until one is written.");
}

/// Writes `bytes` into the spare of `path`, from its start, cut to their length, and syncs it.
/// 0 or the system error.
uint32_t WriteSpare(const std::string& path, std::span<const uint8_t> bytes) {
    // A backup left by an interrupted save holds the last whole file, and the next read would
    // move it over this save: it goes back now, as that read would put it.
    // (Looked for first: a rename takes the folder's lock even when it finds nothing.)
    const std::string backup = path + ".backup";
    platform::FileStatus status;
    if (platform::GetFileStatus(backup, status) == 0)
        MoveFile(backup, path, EExistingTarget::Replace);
    const std::string spare = path + ".spare";
    platform::FileHandle file;
    // Opened as an existing file first: that takes no lock on the folder.
    uint32_t error = file.Open(spare, SpareOptions(platform::FileCreation::OpenExisting));
    if (error == platform::SystemError::FileNotFound)
        error = file.Open(spare, SpareOptions(platform::FileCreation::OpenAlways));
    platform::FileStatus current;
    if (error == 0 && (error = file.GetStatus(status)) == 0 &&
        (status.links != 1 || (platform::GetFileStatus(path, current) == 0 && current.id == status.id))) {
        // A spare that is another name of a file (a power loss that tore a folder may leave the
        // file's own name and the spare's on the same file, counted as one name where nothing
        // mended the folder) is not written where it lies.
        file.Close();
        platform::RemoveFile(spare);
        error = file.Open(spare, SpareOptions(platform::FileCreation::CreateNew));
        status.size = 0;
    }
    for (size_t done = 0; error == 0 && done < bytes.size();) {
        const size_t piece = std::min<size_t>(kWritePiece, bytes.size() - done);
        size_t wrote = 0;
        error = file.WriteAt(done, bytes.data() + done, piece, wrote);
        if (error == 0 && wrote < piece)
            error = platform::SystemError::DiskFull;
        done += wrote;
    }
    if (error == 0 && status.size != bytes.size())
        error = file.Truncate(bytes.size());
    // The size and the bytes are what a reader needs: the times may come later.
    if (error == 0)
        error = file.DataSync();
    return error;
}

} // namespace

namespace TerrainFiles {

uint32_t WriteWithBackup(const std::string& path, std::span<const uint8_t> bytes) {
    BackupWriteBatch batch;
    batch.Write(path, bytes);
    return batch.Finish()[0];
}

BackupWriteBatch::BackupWriteBatch() = default;

BackupWriteBatch::~BackupWriteBatch() {
    if (!entries_.empty())
        Finish();
}

size_t BackupWriteBatch::Write(const std::string& path, std::span<const uint8_t> bytes) {
    entries_.push_back(Entry_t{path, bytes, 0});
    return entries_.size() - 1;
}

std::vector<uint32_t> BackupWriteBatch::Finish() {
    // Written and synced side by side: the file system commits the waiting syncs together,
    // where one after another each would wait for a commit of its own.
    std::atomic<size_t> next{0};
    const auto work = [&] {
        for (size_t i; (i = next.fetch_add(1)) < entries_.size();)
            entries_[i].error = WriteSpare(entries_[i].path, entries_[i].bytes);
    };
    const size_t helpers = std::min(kMostSyncThreads, entries_.size() / kFilesPerSyncThread);
    std::vector<std::thread> threads;
    threads.reserve(helpers);
    for (size_t i = 0; i < helpers; ++i)
        threads.emplace_back(work);
    work();
    for (std::thread& thread : threads)
        thread.join();
    // Only whole spares on the device take a file's place. The previous file becomes the
    // spare: the next save writes into it instead of making a file, which costs the file
    // system far more than the write.
    std::map<std::string, std::vector<Entry_t*>> folders;
    for (Entry_t& entry : entries_) {
        if (entry.error != 0)
            continue; // the file stays as it was; the spare holds nothing anyone reads
        const std::string spare = entry.path + ".spare";
        uint32_t error = platform::ExchangeFiles(spare, entry.path);
        if (error == platform::SystemError::FileNotFound)
            error = platform::RenameFile(spare, entry.path, false); // the file's first save
        else if (error == platform::SystemError::InvalidParameter)
            error = platform::RenameFile(spare, entry.path, true); // a file system that cannot swap
        entry.error = error;
        if (error == 0)
            folders[FolderOf(entry.path)].push_back(&entry);
    }
    // Each folder reaches the device once, after all of its swaps, and before any spare of it
    // is written again: until then the device may still know a spare by its file's name.
    for (auto& [folder, inFolder] : folders)
        if (const uint32_t error = platform::SyncDirectory(folder); error != 0)
            for (Entry_t* entry : inFolder) {
                entry->error = error;
                // The next save of such a file writes into a new spare, not into one the device
                // may take for the file.
                platform::RemoveFile(entry->path + ".spare");
            }
    std::vector<uint32_t> errors;
    errors.reserve(entries_.size());
    for (const Entry_t& entry : entries_) {
        ReportWrite(entry.path, entry.error);
        errors.push_back(entry.error);
    }
    entries_.clear();
    return errors;
}

std::string KeepDamagedCopy(const std::string& path) {
    constexpr int kMostCopies = 100;
    for (int n = 1; n <= kMostCopies; ++n) {
        std::string copy = path + ".corrupt";
        if (n > 1) {
            copy += '.';
            copy += std::to_string(n);
        }
        if (CopyFile(path, copy, EExistingTarget::Keep))
            return copy;
        platform::FileStatus status;
        if (platform::GetFileStatus(copy, status) == platform::SystemError::FileNotFound)
            return {}; // the copy failed for another reason than a name in use
    }
    return {};
}

void ReportDamaged(const std::string& what, const std::string& path, const std::string& used) {
    const std::string copy = KeepDamagedCopy(path);
    Log(LOGFILE_ERROR, LOG_ERROR,
        what + " " + path + " is damaged; " +
            (copy.empty() ? "no copy of it could be kept before the next save replaces it," : "it is kept as " + copy) +
            " and " + used + ".");
}

bool ReadWithBackup(const std::string& path, std::vector<uint8_t>& bytes, uint32_t piece) {
    MoveFile(path + ".backup", path, EExistingTarget::Replace);
    File_t file;
    platform::FileOpenOptions options;
    options.lock = platform::FileLock::Exclusive;
    if (file.Open(path, options) != 0)
        return false;
    bytes.assign(file.GetSize(), 0);
    size_t done = 0;
    while (done < bytes.size()) {
        uint32_t got = 0;
        const uint32_t want = uint32_t(std::min<size_t>(piece, bytes.size() - done));
        if (file.Read(bytes.data() + done, want, got) != 0 || got == 0)
            break;
        done += got;
    }
    // Bytes a failed read did not deliver are not part of the file's content: a reader must
    // not take them for zeros.
    bytes.resize(done);
    return true;
}

} // namespace TerrainFiles
