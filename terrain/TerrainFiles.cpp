// Writing and reading the terrain's files under the backup rule.
#include "terrain/TerrainFiles.h"

#include <algorithm>
#include <map>
#include <mutex>

#include "core/AtomicFile.h"
#include "core/File.h"
#include "core/Log.h"
#include "platform/FileSystem.h"

namespace {

constexpr uint32_t kWritePiece = 1u << 20;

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
    const std::string backup = path + ".backup";
    // Replacing the backup keeps an older one from ever coming back over this save.
    // Without a previous file an empty backup stands for "no chunk yet", so that a save cut
    // short is never read in place of it.
    if (!MoveFile(path, backup, EExistingTarget::Replace))
        WriteEmpty(backup);
    uint32_t error = 0;
    {
        File_t file;
        error = file.Open(path, CreateOptions());
        for (size_t done = 0; error == 0 && done < bytes.size();) {
            const uint32_t piece = uint32_t(std::min<size_t>(kWritePiece, bytes.size() - done));
            error = file.WriteExactly(bytes.data() + done, piece);
            done += piece;
        }
        // The backup may go only once the new bytes are on the device: a power loss would
        // otherwise leave neither.
        if (error == 0)
            error = file.GetHandle().Sync();
    }
    if (error != 0) {
        MoveFile(backup, path, EExistingTarget::Replace);
    } else {
        DeleteFile(backup);
        // A backup that came back after a power loss would be moved over this save by the next read.
        error = platform::SyncDirectory(FolderOf(path));
    }
    ReportWrite(path, error);
    return error;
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
