#include "core/AtomicFile.h"

#include "platform/FileSystem.h"

namespace {
std::string FolderOf(const std::string& path) {
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? "." : path.substr(0, slash + 1);
}
} // namespace

bool WriteFileAtomically(const std::string& path, std::span<const uint8_t> bytes) {
    using namespace platform;
    const std::string temp = path + ".tmp";
    FileHandle file;
    FileOpenOptions options;
    options.write = true;
    options.creation = FileCreation::CreateAlways;
    options.lock = FileLock::Exclusive;
    if (file.Open(temp, options) != SystemError::Success) return false;
    size_t done = 0;
    bool ok = file.Write(bytes.data(), bytes.size(), done) == SystemError::Success && done == bytes.size() &&
              file.Sync() == SystemError::Success;
    file.Close();
    if (!ok || RenameFile(temp, path, true) != SystemError::Success) {
        RemoveFile(temp);
        return false;
    }
    SyncDirectory(FolderOf(path));
    return true;
}

bool ReadWholeFile(const std::string& path, std::vector<uint8_t>& bytes) {
    using namespace platform;
    FileHandle file;
    FileOpenOptions options; // read, shared lock, existing
    if (file.Open(path, options) != SystemError::Success) return false;
    FileStatus status;
    if (file.GetStatus(status) != SystemError::Success) return false;
    bytes.resize(size_t(status.size));
    size_t done = 0;
    if (file.Read(bytes.data(), bytes.size(), done) != SystemError::Success) return false;
    bytes.resize(done);
    return true;
}
