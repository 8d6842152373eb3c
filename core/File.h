#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/FileSystem.h"

// Files: an abstract readable file, a writable one on top of it, an operating-system file and a
// file held in memory, plus the whole-file and folder operations. Every operation answers 0 or
// a numeric system error code (platform::SystemError); nothing throws and nothing logs, the
// caller logs and gives up. Values inside files are big-endian: read exactly n raw bytes with
// the helpers here, then decode them with the byte spans of core/NetworkBuffer.h.
// Paths are UTF-8 and reach the system unchanged.

/// Where a seek counts from. The values are those of the system layer's seek.
enum class ESeekOrigin : uint32_t { Begin = 0, Current = 1, End = 2 };

/// Whether a move or copy may replace a file already at the target.
enum class EExistingTarget : uint8_t { Keep, Replace };

/// A file that can be read. Not synchronised: one thread at a time, under its owner's lock.
class ReadOnlyFileBase_t {
public:
    virtual ~ReadOnlyFileBase_t() = default;
    /// Reads up to `count` bytes at the position and advances it; fewer only at the end.
    /// Returns 0 or the error code; `bytesRead` is set in every case.
    virtual uint32_t Read(void* destination, uint32_t count, uint32_t& bytesRead) = 0;
    /// Size in bytes; 0 when it cannot be known.
    virtual uint64_t GetSize() const = 0;
    /// Moves the position by `distance` from `origin`; 0 or the error.
    virtual uint32_t Seek(int64_t distance, ESeekOrigin origin) = 0;
    /// The position; all bits set when it cannot be known.
    virtual uint64_t Tell() const = 0;

    /// One read of `count` bytes: that read's error, else 0 when all came, else ReadFault (30).
    uint32_t ReadExactly(void* destination, uint32_t count);
    /// The fixed-size form for record headers and values (4, 8, 12, 16, 20 bytes).
    template <size_t N>
    uint32_t ReadExactly(std::array<uint8_t, N>& buffer) { return ReadExactly(buffer.data(), uint32_t(N)); }
    /// Reads exactly `count` bytes; `text` becomes them up to the first zero byte and true is
    /// returned. On any failure `text` is empty and false is returned.
    bool ReadFixedString(uint32_t count, std::string& text);
};

/// A file that can also be written.
class FileBase_t : public ReadOnlyFileBase_t {
public:
    /// Writes `count` bytes at the position and advances it; 0 or the error code.
    virtual uint32_t Write(const void* source, uint32_t count, uint32_t& bytesWritten) = 0;

    /// One write: that write's error, else 0 when all went, else WriteFault (29).
    uint32_t WriteExactly(const void* source, uint32_t count);
};

/// A file of the operating system; closed until opened, closed again when destroyed.
class File_t : public FileBase_t {
public:
    File_t() = default;
    File_t(const File_t&) = delete;
    File_t& operator=(const File_t&) = delete;

    /// Opens or creates `path` as `options` say (by default: an existing file, read-only,
    /// shared with other readers). A lock conflict gives SharingViolation (32) and truncates
    /// nothing; truncating without write access gives InvalidParameter (87). An open file is
    /// closed first. Returns 0 or the error code.
    uint32_t Open(const std::string& path, const platform::FileOpenOptions& options);
    void Close() { handle_.Close(); }
    bool IsOpen() const { return handle_.IsOpen(); }
    /// The system file itself, for positioned transfers, flushing and truncation.
    platform::FileHandle& GetHandle() { return handle_; }

    uint32_t Read(void* destination, uint32_t count, uint32_t& bytesRead) override;
    uint32_t Write(const void* source, uint32_t count, uint32_t& bytesWritten) override;
    uint64_t GetSize() const override;
    uint32_t Seek(int64_t distance, ESeekOrigin origin) override;
    uint64_t Tell() const override;

private:
    mutable platform::FileHandle handle_;
};

/// A file over a byte vector and a position that live elsewhere (both must outlive it).
class MemoryFileBase_t : public FileBase_t {
public:
    MemoryFileBase_t(std::vector<uint8_t>* data, uint64_t* position) : data_(data), position_(position) {}

    /// Copies min(count, size − position) bytes; always 0.
    uint32_t Read(void* destination, uint32_t count, uint32_t& bytesRead) override;
    /// Grows the vector as needed and copies all `count` bytes; always 0.
    uint32_t Write(const void* source, uint32_t count, uint32_t& bytesWritten) override;
    uint64_t GetSize() const override { return data_->size(); }
    /// A target before 0 or beyond the size, or an unknown origin, gives BadArguments (160) and
    /// keeps the position.
    uint32_t Seek(int64_t distance, ESeekOrigin origin) override;
    uint64_t Tell() const override { return *position_; }

private:
    std::vector<uint8_t>* data_;
    uint64_t* position_;
};

/// A whole file in memory, for files parsed repeatedly; it owns its bytes and position.
class MemoryFile_t : public MemoryFileBase_t {
public:
    MemoryFile_t() : MemoryFileBase_t(&bytes_, &position_) {}
    explicit MemoryFile_t(std::vector<uint8_t> bytes) : MemoryFileBase_t(&bytes_, &position_), bytes_(std::move(bytes)) {}
    /// Takes the rest of `source`, from its position to its end, in reads of 16 KiB. Read
    /// errors are not checked: bytes a read did not deliver stay 0. The position starts at 0.
    explicit MemoryFile_t(ReadOnlyFileBase_t& source);
    MemoryFile_t(const MemoryFile_t&) = delete;
    MemoryFile_t& operator=(const MemoryFile_t&) = delete;

    const std::vector<uint8_t>& GetData() const { return bytes_; }

private:
    std::vector<uint8_t> bytes_;
    uint64_t position_ = 0;
};

/// The entries of one folder, sorted: folders before files, each group by name in ascending
/// byte order. "." and ".." are listed as folders. An empty path lists the file-system root.
class FileList_t {
public:
    struct FileDesc_t {
        std::string name;  ///< without the folder part
        uint64_t size = 0; ///< 0 for folders
        bool isDirectory = false;
    };

    /// Lists `path` (relative to the working folder unless absolute). `error` is 0 for a
    /// complete listing, the system error of the first failure otherwise (PathNotFound (3) for
    /// a missing folder), with the entries found before it.
    explicit FileList_t(const std::string& path);

    std::vector<FileDesc_t> files;
    uint32_t error = 0;
};

/// Moves (renames) a file or folder; when a target exists and `existing` is Keep it fails and
/// both stay. True on success.
bool MoveFile(const std::string& from, const std::string& to, EExistingTarget existing);
/// Copies a file with its modification time; fails when the target exists and `existing` is
/// Keep, or when it is the source itself. A failed copy leaves no partial target. True on success.
bool CopyFile(const std::string& from, const std::string& to, EExistingTarget existing);
/// Deletes a file; false also when it does not exist.
bool DeleteFile(const std::string& path);
/// Creates one folder; 0 or the error (AlreadyExists (183), PathNotFound (3)).
uint32_t MakeDirectory(const std::string& path);
/// Deletes a folder with everything below it. Symbolic links are removed, never followed.
/// Failures to delete single files are ignored; returns 0 or the error of removing the
/// folder itself.
uint32_t RemoveDirectoryRecursive(const std::string& path);
/// Last-write time of a file in seconds since 1970-01-01, or 0 when it cannot be opened for
/// reading. A time in the future is reported as now.
int64_t GetFileModificationTime(const std::string& path);
