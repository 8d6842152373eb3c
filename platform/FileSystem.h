#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

/// The operating system's files and folders. Every operation returns 0 or one of the numeric
/// error codes below; they are the codes the server has always reported and logged, so the
/// POSIX errno values are translated onto them here and nowhere else.
/// Paths are UTF-8 and passed to the system as they stand.
namespace platform {

namespace SystemError {
inline constexpr uint32_t Success = 0;
inline constexpr uint32_t FileNotFound = 2;
inline constexpr uint32_t PathNotFound = 3;
inline constexpr uint32_t TooManyOpenFiles = 4;
inline constexpr uint32_t AccessDenied = 5;
inline constexpr uint32_t InvalidHandle = 6;
inline constexpr uint32_t NotEnoughMemory = 8;
inline constexpr uint32_t NotSameDevice = 17;
inline constexpr uint32_t NoMoreFiles = 18;
inline constexpr uint32_t WriteProtect = 19;
inline constexpr uint32_t WriteFault = 29;
inline constexpr uint32_t ReadFault = 30;
inline constexpr uint32_t GeneralFailure = 31;
inline constexpr uint32_t SharingViolation = 32;
inline constexpr uint32_t FileExists = 80;
inline constexpr uint32_t InvalidParameter = 87;
inline constexpr uint32_t DiskFull = 112;
inline constexpr uint32_t NegativeSeek = 131;
inline constexpr uint32_t DirectoryNotEmpty = 145;
inline constexpr uint32_t BadArguments = 160;
inline constexpr uint32_t Busy = 170;
inline constexpr uint32_t AlreadyExists = 183;
inline constexpr uint32_t FileNameTooLong = 206;
inline constexpr uint32_t FileTooLarge = 223;
inline constexpr uint32_t DirectoryNameInvalid = 267;
inline constexpr uint32_t IoDeviceError = 1117;
inline constexpr uint32_t CantResolveFileName = 1921;
} // namespace SystemError

/// What an open does when the file exists or not.
enum class FileCreation : uint8_t {
    CreateNew,        ///< fails with FileExists when it exists
    CreateAlways,     ///< creates, or truncates an existing file
    OpenExisting,     ///< fails with FileNotFound when missing
    OpenAlways,       ///< opens, or creates an empty file
    TruncateExisting, ///< truncates an existing file; fails when missing
};

/// The advisory lock an open takes on the whole file, never waiting for it. Opens of the same
/// file in this or another process conflict as readers and writers do; a conflict fails the
/// open with SharingViolation before anything is created or truncated.
enum class FileLock : uint8_t { None, Shared, Exclusive };

struct FileOpenOptions {
    bool read = true;
    bool write = false;
    FileCreation creation = FileCreation::OpenExisting;
    FileLock lock = FileLock::Shared;
    bool writeThrough = false; ///< every write reaches the device before it returns
    /// Every write goes to the end of the file as one step, even while other processes
    /// append to it too; the position given to WriteAt is ignored.
    bool append = false;
};

/// Status of a file or folder.
struct FileStatus {
    uint64_t size = 0;
    int64_t modified100ns = 0; ///< last write, 100-ns units since 1970-01-01 UTC
    bool isDirectory = false;
    bool isSymbolicLink = false; ///< the path itself is a link (its target described by the rest)
    uint32_t links = 1;          ///< names the file has (hard links)
    uint64_t id = 0;             ///< the file's number on its file system: equal for two names of one file
};

/// One open file. Not synchronised: one thread at a time. Closing releases the lock.
class FileHandle {
public:
    FileHandle() = default;
    ~FileHandle() { Close(); }
    FileHandle(FileHandle&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    FileHandle& operator=(FileHandle&& other) noexcept;
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;

    /// Opens `path`; an open handle is closed first. Folders cannot be opened (AccessDenied).
    /// Returns 0 or the error; on error the handle stays closed.
    uint32_t Open(const std::string& path, const FileOpenOptions& options);
    void Close();
    bool IsOpen() const { return fd_ >= 0; }

    /// Reads at the current position until `count` bytes came, the end of the file or an error.
    /// `done` is the number transferred in every case.
    uint32_t Read(void* destination, size_t count, size_t& done);
    /// Writes at the current position until all `count` bytes are written or an error occurs.
    uint32_t Write(const void* source, size_t count, size_t& done);
    /// As Read and Write, at `offset`, without moving the current position.
    uint32_t ReadAt(uint64_t offset, void* destination, size_t count, size_t& done);
    uint32_t WriteAt(uint64_t offset, const void* source, size_t count, size_t& done);

    /// Moves the current position by `distance` from origin 0 (start), 1 (current) or 2 (end);
    /// `position` receives the new position. A target before the start gives NegativeSeek.
    uint32_t Seek(int64_t distance, int origin, uint64_t& position);
    uint32_t GetStatus(FileStatus& status) const;
    /// Sets the size; the position stays where it was.
    uint32_t Truncate(uint64_t size);
    /// Flushes data and metadata (Sync) or data and the size (DataSync) to the device.
    uint32_t Sync();
    uint32_t DataSync();
    uint32_t SetModificationTime(int64_t modified100ns);

private:
    int fd_ = -1;
};

/// Renames a file or folder. Without `replace` an existing target fails with AlreadyExists
/// and both stay as they were; with it the target is replaced atomically.
uint32_t RenameFile(const std::string& from, const std::string& to, bool replace);
/// Swaps the names of two existing files as one step: each name then stands for the other's
/// file. FileNotFound when either is missing; InvalidParameter when the file system cannot swap
/// (both stay as they were).
uint32_t ExchangeFiles(const std::string& first, const std::string& second);
/// Deletes a file (or a symbolic link itself); folders give AccessDenied.
uint32_t RemoveFile(const std::string& path);
/// Creates one folder; AlreadyExists when the name is taken, PathNotFound without its parent.
uint32_t CreateDirectory(const std::string& path);
/// Removes an empty folder; DirectoryNotEmpty otherwise, DirectoryNameInvalid for a file.
uint32_t RemoveEmptyDirectory(const std::string& path);
/// Makes the names created, renamed or removed in a folder durable.
uint32_t SyncDirectory(const std::string& path);
/// The absolute path of `path` with every symbolic link, "." and ".." resolved, in `resolved`.
/// FileNotFound (or PathNotFound) when it or a folder on the way does not exist.
uint32_t RealPath(const std::string& path, std::string& resolved);
/// Status of `path`, following a final symbolic link but telling that it was one.
uint32_t GetFileStatus(const std::string& path, FileStatus& status);

struct DirectoryEntry {
    std::string name;
    uint64_t size = 0; ///< 0 for folders
    bool isDirectory = false;
};

/// Appends the entries of a folder, "." and ".." included, in the system's order. Links are
/// described by their targets; a broken link is a file of size 0. Returns 0 for a complete
/// listing, else the error (PathNotFound for a missing folder), keeping what was found.
uint32_t ListDirectory(const std::string& path, std::vector<DirectoryEntry>& entries);

} // namespace platform
