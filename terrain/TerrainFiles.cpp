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
// A batch syncs on up to this many threads beside its own, one for each this many files.
constexpr size_t kMostSyncThreads = 15;
constexpr size_t kFilesPerSyncThread = 8;

platform::FileOpenOptions CreateOptions() {
    platform::FileOpenOptions options;
    options.read = false;
    options.write = true;
    options.creation = platform::FileCreation::CreateAlways;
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

void WriteEmpty(const std::string& path) {
    File_t file;
    file.Open(path, CreateOptions());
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
    Entry_t& entry = entries_.emplace_back();
    entry.path = path;
    entry.file = std::make_unique<File_t>();
    const std::string backup = path + ".backup";
    // Replacing the backup keeps an older one from ever coming back over this save.
    // Without a previous file an empty backup stands for "no chunk yet", so that a save cut
    // short is never read in place of it.
    if (!MoveFile(path, backup, EExistingTarget::Replace))
        WriteEmpty(backup);
    entry.error = entry.file->Open(path, CreateOptions());
    for (size_t done = 0; entry.error == 0 && done < bytes.size();) {
        const uint32_t piece = uint32_t(std::min<size_t>(kWritePiece, bytes.size() - done));
        entry.error = entry.file->WriteExactly(bytes.data() + done, piece);
        done += piece;
    }
    // Kept open until it is synced; a file that failed gives its descriptor back at once.
    if (entry.error != 0)
        entry.file.reset();
    return entries_.size() - 1;
}

void BackupWriteBatch::SyncFiles() {
    std::vector<Entry_t*> open;
    for (Entry_t& entry : entries_)
        if (entry.error == 0)
            open.push_back(&entry);
    // Synced side by side: the file system commits the waiting syncs together, where one after
    // another each would wait for a commit of its own.
    std::atomic<size_t> next{0};
    const auto work = [&] {
        for (size_t i; (i = next.fetch_add(1)) < open.size();)
            open[i]->error = open[i]->file->GetHandle().Sync();
    };
    const size_t helpers = std::min(kMostSyncThreads, open.size() / kFilesPerSyncThread);
    std::vector<std::thread> threads;
    threads.reserve(helpers);
    for (size_t i = 0; i < helpers; ++i)
        threads.emplace_back(work);
    work();
    for (std::thread& thread : threads)
        thread.join();
}

std::vector<uint32_t> BackupWriteBatch::Finish() {
    // The backups may go only once the new bytes are on the device: a power loss would
    // otherwise leave neither.
    SyncFiles();
    std::map<std::string, std::vector<Entry_t*>> folders;
    for (Entry_t& entry : entries_) {
        entry.file.reset();
        const std::string backup = entry.path + ".backup";
        if (entry.error != 0) {
            MoveFile(backup, entry.path, EExistingTarget::Replace);
            continue;
        }
        DeleteFile(backup);
        folders[FolderOf(entry.path)].push_back(&entry);
    }
    // A backup that came back after a power loss would be moved over this save by the next
    // read: each folder reaches the device once, after all of its backups went.
    for (auto& [folder, inFolder] : folders)
        if (const uint32_t error = platform::SyncDirectory(folder); error != 0)
            for (Entry_t* entry : inFolder)
                entry->error = error;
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
