#pragma once
#include <string>

namespace platform {

/// An exclusive advisory lock (flock) on a file, held while the object is open. A second
/// process, or a second FileLock in this process, cannot take the same file.
class FileLock {
public:
    FileLock() = default;
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

    /// Opens `path` (creating it when missing) and takes the lock without waiting.
    /// Returns false when the file cannot be opened or another holder has it.
    bool Acquire(const std::string& path);
    /// Releases the lock and closes the file; nothing happens when not held.
    void Release();
    bool IsHeld() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

} // namespace platform
