#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

/// The few file operations of the table store, behind one interface so that tests can put a
/// file system in its place that fails or loses writes on demand. Every operation returns 0
/// or a platform::SystemError code. Paths are UTF-8.
namespace platform {

/// One open file of the store: positioned transfers, size and durable flush. Not synchronised:
/// the store's own lock serialises every use.
class DatabaseFile {
public:
    virtual ~DatabaseFile() = default;
    /// Reads up to `count` bytes at `offset`; fewer only at the end of the file. `done` is the
    /// number read in every case.
    virtual uint32_t ReadAt(uint64_t offset, void* destination, size_t count, size_t& done) = 0;
    /// Writes all `count` bytes at `offset`, growing the file as needed. On an error part of
    /// the bytes may have been written.
    virtual uint32_t WriteAt(uint64_t offset, const void* source, size_t count) = 0;
    virtual uint32_t GetSize(uint64_t& size) = 0;
    /// Returns once the file's bytes and size are on the device (fdatasync).
    virtual uint32_t DataSync() = 0;
};

enum class EDatabaseOpen : uint8_t {
    OpenAlways,   ///< opens, or creates an empty file
    OpenExisting, ///< FileNotFound when missing
};

/// The file system the store works on.
class DatabaseFileSystem {
public:
    virtual ~DatabaseFileSystem() = default;
    /// Opens `path` for reading and writing with an exclusive lock that no other open of the
    /// file (in this or another process) can share; a conflict gives SharingViolation.
    /// `created` tells whether the open made a new file, whose name is durable only after
    /// SyncFolder of its folder.
    virtual uint32_t Open(const std::string& path, EDatabaseOpen mode, std::unique_ptr<DatabaseFile>& file,
                          bool& created) = 0;
    /// Renames a file, replacing an existing target atomically.
    virtual uint32_t Rename(const std::string& from, const std::string& to) = 0;
    /// Deletes a file; FileNotFound when it does not exist.
    virtual uint32_t Remove(const std::string& path) = 0;
    /// Makes the names created, renamed and removed in the folder durable.
    virtual uint32_t SyncFolder(const std::string& path) = 0;
    /// Makes the bytes of every file of `files` durable (DataSync) and, when `folder` is not
    /// null, the names of that folder (SyncFolder), waiting once for all of them. Returns the
    /// first error in that order and sets `failed` to its place (files.size() for the folder).
    /// One after the other by default: helper threads that each waited for one sync, and
    /// starting every file's write-back first (sync_file_range), were measured no faster on
    /// the development machine's disk, and the threads far slower on a busy machine. A file
    /// system that can wait for several at once overrides it.
    virtual uint32_t SyncTogether(std::span<DatabaseFile* const> files, const std::string* folder, size_t& failed);
};

/// The file system every access of the store goes through: the operating system's unless a
/// test installed another.
DatabaseFileSystem& GetDatabaseFileSystem();
/// Installs `fileSystem` (not owned; it must outlive its use) for every later access; null
/// restores the operating system's. Only while no table or transaction uses files.
void SetDatabaseFileSystem(DatabaseFileSystem* fileSystem);

} // namespace platform
