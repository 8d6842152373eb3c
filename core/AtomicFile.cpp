/*
 * Replaces and reads whole files, passing the outcome on as platform error codes. The bool
 * functions only compare that code with Success, so the logic sits in the WithError variants. In a
 * write, the first error skips the later steps up to the rename, but the handle is still closed
 * and the temporary file removed.
 */
#include "core/AtomicFile.h"

#include "platform/FileSystem.h"
#include "platform/SystemErrorText.h"

namespace {
std::string FolderOf(const std::string& path) {
    // The slash stays in the result: "a/b.txt" gives "a/" and "/b.txt" gives "/", not an empty
    // name. A bare "b.txt" gives ".".
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? "." : path.substr(0, slash + 1);
}
} // namespace

bool WriteFileAtomically(const std::string& path, std::span<const uint8_t> bytes) {
    return WriteFileAtomicallyWithError(path, bytes) == platform::SystemError::Success;
}

uint32_t WriteFileAtomicallyWithError(const std::string& path, std::span<const uint8_t> bytes) {
    using namespace platform;
    // The temporary name shares the folder of the target, so the rename stays within one file
    // system.
    const std::string temp = path + ".tmp";
    FileHandle file;
    FileOpenOptions options;
    options.write = true;
    options.creation = FileCreation::CreateAlways;
    options.lock = FileLock::Exclusive;
    if (uint32_t error = file.Open(temp, options); error != SystemError::Success) return error;
    size_t done = 0;
    uint32_t error = file.Write(bytes.data(), bytes.size(), done);
    if (error == SystemError::Success && done != bytes.size()) error = SystemError::DiskFull;
    // The data must reach the device before the rename; otherwise a crash could leave the new name
    // on incomplete contents.
    if (error == SystemError::Success) error = file.Sync();
    file.Close();
    if (error == SystemError::Success) error = RenameFile(temp, path, true);
    if (error != SystemError::Success) {
        // The result of the removal is ignored, so the caller gets the error that stopped the
        // write.
        RemoveFile(temp);
        return error;
    }
    SyncDirectory(FolderOf(path));
    return SystemError::Success;
}

bool ReadWholeFile(const std::string& path, std::vector<uint8_t>& bytes) {
    return ReadWholeFileWithError(path, bytes) == platform::SystemError::Success;
}

uint32_t ReadWholeFileWithError(const std::string& path, std::vector<uint8_t>& bytes) {
    using namespace platform;
    FileHandle file;
    FileOpenOptions options; // read, shared lock, existing
    if (uint32_t error = file.Open(path, options); error != SystemError::Success) {
        // A name that exists as something unopenable (a dangling link) is not a missing file.
        FileStatus status;
        if (error == SystemError::FileNotFound && GetFileStatus(path, status) != SystemError::FileNotFound)
            return SystemError::GeneralFailure;
        return error;
    }
    FileStatus status;
    if (uint32_t error = file.GetStatus(status); error != SystemError::Success)
        return error;
    // The size is taken from the open handle, so it belongs to the file being read even if the
    // name is replaced meanwhile.
    bytes.resize(size_t(status.size));
    size_t done = 0;
    if (uint32_t error = file.Read(bytes.data(), bytes.size(), done); error != SystemError::Success)
        return error;
    if (done != bytes.size())
        return SystemError::ReadFault;
    return SystemError::Success;
}

std::string DescribeFileError(const std::string& what, uint32_t systemError) {
    return what + " (" + platform::DescribeSystemError(systemError) + ")";
}
