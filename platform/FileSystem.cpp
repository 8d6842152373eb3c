/*
 * Carries out file and folder operations with POSIX and Linux calls and turns their errno values
 * into SystemError codes. Failures go through TranslateErrno, or through TranslateForPath where a
 * missing file must be told from a missing folder; DescribeSystemError goes the other way to get a
 * text. A FileHandle owns one descriptor, -1 when closed, and its four transfer methods share the
 * Transfer loop. Later system calls may overwrite errno, so it is saved or translated before a
 * close or a further stat.
 */
#include "platform/FileSystem.h"
#include "platform/SystemErrorText.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

// Kernel transfers are capped near 2 GiB; larger requests are split.
constexpr size_t kMaxTransfer = size_t(1) << 30;

// Several errno values share one code, so ErrnoOf cannot restore the exact original. Values not
// listed become GeneralFailure, so a raw errno never reaches the caller.
uint32_t TranslateErrno(int err) {
    switch (err) {
    case 0: return SystemError::Success;
    case ENOENT: return SystemError::FileNotFound;
    case ENOTDIR: return SystemError::PathNotFound;
    case EACCES:
    case EPERM:
    case EISDIR: return SystemError::AccessDenied;
    case EBADF: return SystemError::InvalidHandle;
    case ENOMEM: return SystemError::NotEnoughMemory;
    case EMFILE:
    case ENFILE: return SystemError::TooManyOpenFiles;
    case EXDEV: return SystemError::NotSameDevice;
    case EROFS: return SystemError::WriteProtect;
    // On Linux EAGAIN has the same value as EWOULDBLOCK; a separate case for it would be a
    // duplicate label.
    case EWOULDBLOCK:
    case ETXTBSY: return SystemError::SharingViolation;
    case EEXIST: return SystemError::AlreadyExists;
    case EINVAL: return SystemError::InvalidParameter;
    case ENOSPC:
    case EDQUOT: return SystemError::DiskFull;
    case ENOTEMPTY: return SystemError::DirectoryNotEmpty;
    case EBUSY: return SystemError::Busy;
    case ENAMETOOLONG: return SystemError::FileNameTooLong;
    case EFBIG: return SystemError::FileTooLarge;
    case EIO: return SystemError::IoDeviceError;
    case ELOOP: return SystemError::CantResolveFileName;
    default: return SystemError::GeneralFailure;
    }
}

/// The errno value each code stands for (the first one that translates to it).
int ErrnoOf(uint32_t code) {
    switch (code) {
    case SystemError::FileNotFound: return ENOENT;
    case SystemError::PathNotFound: return ENOENT; // mostly a folder missing on the way
    case SystemError::AccessDenied: return EACCES;
    case SystemError::InvalidHandle: return EBADF;
    case SystemError::NotEnoughMemory: return ENOMEM;
    case SystemError::TooManyOpenFiles: return EMFILE;
    case SystemError::NotSameDevice: return EXDEV;
    case SystemError::WriteProtect: return EROFS;
    case SystemError::SharingViolation: return EWOULDBLOCK;
    case SystemError::FileExists:
    case SystemError::AlreadyExists: return EEXIST;
    case SystemError::InvalidParameter: return EINVAL;
    case SystemError::DiskFull: return ENOSPC;
    case SystemError::DirectoryNotEmpty: return ENOTEMPTY;
    case SystemError::Busy: return EBUSY;
    case SystemError::FileNameTooLong: return ENAMETOOLONG;
    case SystemError::FileTooLarge: return EFBIG;
    case SystemError::WriteFault:
    case SystemError::ReadFault:
    case SystemError::IoDeviceError: return EIO;
    case SystemError::CantResolveFileName: return ELOOP;
    // Codes without an errno here, such as GeneralFailure and NegativeSeek, give 0, on which
    // DescribeSystemError prints the number instead.
    default: return 0;
    }
}

// stat follows links, so a link to a folder counts as a folder. Any failure of stat counts as no
// folder.
bool IsExistingDirectory(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// POSIX says ENOENT both for a missing file and for a missing folder on the way to it; callers
// tell "file not found" from "path not found", so the parent folder decides.
uint32_t TranslateForPath(int err, const std::string& path) {
    if (err != ENOENT)
        return TranslateErrno(err);
    if (path.empty())
        return SystemError::PathNotFound;
    // Trailing slashes are skipped so that a path is not taken for its own parent: in "a/b/" the
    // last other character is at 2 and the slash before it at 1, which gives the parent "a".
    size_t end = path.find_last_not_of('/');
    if (end == std::string::npos)
        return SystemError::FileNotFound;
    size_t slash = path.rfind('/', end);
    if (slash == std::string::npos)
        return SystemError::FileNotFound; // parent is the working folder
    // For "/x" the slash is at 0 and the substring would be empty, which stat rejects; the root
    // has to be named explicitly.
    std::string parent = slash == 0 ? std::string("/") : path.substr(0, slash);
    return IsExistingDirectory(parent) ? SystemError::FileNotFound : SystemError::PathNotFound;
}

// One second is 10,000,000 units: 2 s and 500 ns give 20,000,005. Times before 1970 have negative
// seconds but nanoseconds counted forwards, so -1 s and 999,999,900 ns give -1.
int64_t To100ns(const timespec& t) { return int64_t(t.tv_sec) * 10000000 + t.tv_nsec / 100; }

// Leaves isSymbolicLink alone, because stat data of a target cannot tell how it was reached; the
// callers set it.
void FillStatus(const struct stat& st, FileStatus& status) {
    status.isDirectory = S_ISDIR(st.st_mode);
    status.size = status.isDirectory ? 0 : uint64_t(st.st_size);
    status.modified100ns = To100ns(st.st_mtim);
    status.links = uint32_t(st.st_nlink);
    status.id = uint64_t(st.st_ino);
}

} // namespace

FileHandle& FileHandle::operator=(FileHandle&& other) noexcept {
    // Without this test a self-assignment would close the descriptor and lose it. The source is
    // then set to -1 so that its destructor does not close what this object now owns.
    if (this != &other) {
        Close();
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

uint32_t FileHandle::Open(const std::string& path, const FileOpenOptions& options) {
    Close();
    bool truncate = options.creation == FileCreation::CreateAlways || options.creation == FileCreation::TruncateExisting;
    // ftruncate needs a writable descriptor, so the truncating modes open for writing even when
    // options.write is false.
    bool write = options.write || truncate;
    int flags = O_CLOEXEC | (write ? (options.read ? O_RDWR : O_WRONLY) : O_RDONLY);
    // O_TRUNC is left out on purpose of the later lock: CreateAlways opens just as OpenAlways does
    // and differs only at the ftruncate below.
    switch (options.creation) {
    case FileCreation::CreateNew: flags |= O_CREAT | O_EXCL; break;
    case FileCreation::CreateAlways:
    case FileCreation::OpenAlways: flags |= O_CREAT; break;
    case FileCreation::OpenExisting:
    case FileCreation::TruncateExisting: break;
    }
    if (options.writeThrough)
        flags |= O_DSYNC;
    if (options.append && write)
        flags |= O_APPEND;

    int fd;
    do
        fd = ::open(path.c_str(), flags, 0666);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        // Only the O_EXCL of CreateNew leads here. TranslateErrno would give AlreadyExists, the
        // code used for renames and new folders.
        if (errno == EEXIST)
            return SystemError::FileExists;
        return TranslateForPath(errno, path);
    }
    struct stat st;
    // A folder can be opened read-only, so its type must be checked here; opening one for writing
    // already fails with EISDIR, which also becomes AccessDenied.
    if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        ::close(fd);
        return SystemError::AccessDenied;
    }
    if (options.lock != FileLock::None) {
        int op = (options.lock == FileLock::Exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB;
        int rc;
        do
            rc = ::flock(fd, op);
        while (rc != 0 && errno == EINTR);
        if (rc != 0) {
            int err = errno;
            ::close(fd);
            return err == EWOULDBLOCK ? SystemError::SharingViolation : TranslateErrno(err);
        }
    }
    // Truncation waits until the lock is held, so a refused open never destroys the data of
    // the process that holds the file.
    if (truncate && ::ftruncate(fd, 0) != 0) {
        int err = errno;
        ::close(fd);
        return TranslateErrno(err);
    }
    // Stored last, so that every error return above leaves the handle closed, as Close left it.
    fd_ = fd;
    return SystemError::Success;
}

void FileHandle::Close() {
    if (fd_ >= 0) {
        ::close(fd_); // also releases the lock
        fd_ = -1;
    }
}

// Repeats a transfer until `count` bytes moved, the end of the file (a zero result) or an
// error; `step` moves at most `chunk` bytes starting `done` bytes in and returns the count or -1.
namespace {
template <class Step>
uint32_t Transfer(int fd, size_t count, size_t& done, Step step) {
    done = 0;
    if (fd < 0)
        return SystemError::InvalidHandle;
    // A short transfer is not an error; the next step continues after the bytes already moved. A
    // request of 3 GiB takes at least three steps. EINTR repeats the step with done unchanged, and
    // on any other error done still counts what was moved before.
    while (done < count) {
        ssize_t n = step(done, std::min(count - done, kMaxTransfer));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return TranslateErrno(errno);
        }
        if (n == 0)
            break;
        done += size_t(n);
    }
    return SystemError::Success;
}
} // namespace

uint32_t FileHandle::Read(void* destination, size_t count, size_t& done) {
    auto* p = static_cast<uint8_t*>(destination);
    // The system advances the file position itself, so only the buffer address moves with the
    // steps.
    return Transfer(fd_, count, done, [&](size_t at, size_t n) { return ::read(fd_, p + at, n); });
}

uint32_t FileHandle::Write(const void* source, size_t count, size_t& done) {
    auto* p = static_cast<const uint8_t*>(source);
    return Transfer(fd_, count, done, [&](size_t at, size_t n) { return ::write(fd_, p + at, n); });
}

uint32_t FileHandle::ReadAt(uint64_t offset, void* destination, size_t count, size_t& done) {
    auto* p = static_cast<uint8_t*>(destination);
    // Here the file offset must advance along with the buffer: with offset 100 and 40 bytes
    // already read, the next step reads at 140.
    return Transfer(fd_, count, done, [&](size_t at, size_t n) { return ::pread(fd_, p + at, n, off_t(offset + at)); });
}

uint32_t FileHandle::WriteAt(uint64_t offset, const void* source, size_t count, size_t& done) {
    auto* p = static_cast<const uint8_t*>(source);
    return Transfer(fd_, count, done, [&](size_t at, size_t n) { return ::pwrite(fd_, p + at, n, off_t(offset + at)); });
}

uint32_t FileHandle::Seek(int64_t distance, int origin, uint64_t& position) {
    if (fd_ < 0)
        return SystemError::InvalidHandle;
    int whence;
    switch (origin) {
    case 0: whence = SEEK_SET; break;
    case 1: whence = SEEK_CUR; break;
    case 2: whence = SEEK_END; break;
    default: return SystemError::InvalidParameter;
    }
    off_t result = ::lseek(fd_, off_t(distance), whence);
    // The origin was checked above, so EINVAL means that the resulting position is invalid.
    if (result < 0)
        return errno == EINVAL ? SystemError::NegativeSeek : TranslateErrno(errno);
    position = uint64_t(result);
    return SystemError::Success;
}

uint32_t FileHandle::GetStatus(FileStatus& status) const {
    if (fd_ < 0)
        return SystemError::InvalidHandle;
    struct stat st;
    if (::fstat(fd_, &st) != 0)
        return TranslateErrno(errno);
    FillStatus(st, status);
    // Opening followed any link, so the descriptor stands for the target and never for a link.
    status.isSymbolicLink = false;
    return SystemError::Success;
}

uint32_t FileHandle::Truncate(uint64_t size) {
    if (fd_ < 0)
        return SystemError::InvalidHandle;
    return ::ftruncate(fd_, off_t(size)) == 0 ? SystemError::Success : TranslateErrno(errno);
}

uint32_t FileHandle::Sync() {
    if (fd_ < 0)
        return SystemError::InvalidHandle;
    return ::fsync(fd_) == 0 ? SystemError::Success : TranslateErrno(errno);
}

uint32_t FileHandle::DataSync() {
    if (fd_ < 0)
        return SystemError::InvalidHandle;
    return ::fdatasync(fd_) == 0 ? SystemError::Success : TranslateErrno(errno);
}

uint32_t FileHandle::SetModificationTime(int64_t modified100ns) {
    if (fd_ < 0)
        return SystemError::InvalidHandle;
    // Division rounds towards zero, but tv_nsec must not be negative, so a negative rest borrows
    // one second: -1 gives 0 and -1, then -1 s and 9,999,999 units, which is 999,999,900 ns.
    int64_t seconds = modified100ns / 10000000;
    int64_t rest = modified100ns % 10000000;
    if (rest < 0) {
        rest += 10000000;
        --seconds;
    }
    timespec times[2];
    // The first entry is the access time, which stays as it is.
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = time_t(seconds);
    times[1].tv_nsec = long(rest * 100);
    return ::futimens(fd_, times) == 0 ? SystemError::Success : TranslateErrno(errno);
}

uint32_t RenameFile(const std::string& from, const std::string& to, bool replace) {
    int rc;
    if (replace) {
        rc = ::rename(from.c_str(), to.c_str());
    } else {
        // The flag makes the test for a target and the rename one step; an existing target gives
        // EEXIST, hence AlreadyExists.
        rc = ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE);
        if (rc != 0 && (errno == EINVAL || errno == ENOSYS)) {
            // A file system without the no-replace flag: test first, accepting the small race.
            struct stat st;
            // lstat also finds a broken link, which rename would otherwise replace.
            if (::lstat(to.c_str(), &st) == 0)
                return SystemError::AlreadyExists;
            rc = ::rename(from.c_str(), to.c_str());
        }
    }
    if (rc == 0)
        return SystemError::Success;
    int err = errno;
    // ENOENT may concern either name. If the source exists, the folder of the target is what is
    // missing.
    if (err == ENOENT) {
        struct stat st;
        return ::lstat(from.c_str(), &st) != 0 ? TranslateForPath(err, from) : SystemError::PathNotFound;
    }
    return TranslateErrno(err);
}

uint32_t ExchangeFiles(const std::string& first, const std::string& second) {
    if (::renameat2(AT_FDCWD, first.c_str(), AT_FDCWD, second.c_str(), RENAME_EXCHANGE) == 0)
        return SystemError::Success;
    const int err = errno;
    if (err == EINVAL || err == ENOSYS || err == EOPNOTSUPP)
        return SystemError::InvalidParameter;
    // The call does not tell which name is missing, so the first is tested; if it exists, the
    // second gets the blame.
    if (err == ENOENT) {
        struct stat st;
        return ::lstat(first.c_str(), &st) != 0 ? TranslateForPath(err, first) : TranslateForPath(err, second);
    }
    return TranslateErrno(err);
}

uint32_t RealPath(const std::string& path, std::string& resolved) {
    // With a null buffer realpath allocates the result with malloc, so it must be released with
    // free.
    char* real = ::realpath(path.c_str(), nullptr);
    if (!real)
        return TranslateForPath(errno, path);
    resolved = real;
    std::free(real);
    return SystemError::Success;
}

uint32_t RemoveFile(const std::string& path) {
    return ::unlink(path.c_str()) == 0 ? SystemError::Success : TranslateForPath(errno, path);
}

uint32_t CreateDirectory(const std::string& path) {
    if (::mkdir(path.c_str(), 0777) == 0)
        return SystemError::Success;
    // The new name itself need not exist, so ENOENT points at the way to it and no look at the
    // parent is needed.
    return errno == ENOENT ? SystemError::PathNotFound : TranslateErrno(errno);
}

uint32_t RemoveEmptyDirectory(const std::string& path) {
    if (::rmdir(path.c_str()) == 0)
        return SystemError::Success;
    int err = errno;
    // POSIX lets rmdir report a folder in use by entries with either value; TranslateErrno would
    // turn EEXIST into AlreadyExists.
    if (err == EEXIST || err == ENOTEMPTY)
        return SystemError::DirectoryNotEmpty;
    // ENOTDIR comes both when the path itself is no folder and when a part before it is none. Only
    // in the first case does lstat find the path.
    if (err == ENOTDIR) {
        struct stat st;
        if (::lstat(path.c_str(), &st) == 0)
            return SystemError::DirectoryNameInvalid;
    }
    return TranslateForPath(err, path);
}

uint32_t SyncDirectory(const std::string& path) {
    // O_DIRECTORY refuses anything but a folder with ENOTDIR, which becomes PathNotFound.
    int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return TranslateForPath(errno, path);
    uint32_t result = ::fsync(fd) == 0 ? SystemError::Success : TranslateErrno(errno);
    ::close(fd);
    return result;
}

uint32_t GetFileStatus(const std::string& path, FileStatus& status) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0)
        return TranslateForPath(errno, path);
    // Clears values from an earlier use, so a broken link reports size 0, one name and id 0.
    status = FileStatus{};
    if (S_ISLNK(st.st_mode)) {
        status.isSymbolicLink = true;
        struct stat target;
        if (::stat(path.c_str(), &target) != 0) {
            status.modified100ns = To100ns(st.st_mtim);
            return SystemError::Success; // a broken link: a file of size 0
        }
        // From here the target is described; FillStatus keeps the link flag set above.
        st = target;
    }
    FillStatus(st, status);
    return SystemError::Success;
}

uint32_t ListDirectory(const std::string& path, std::vector<DirectoryEntry>& entries) {
    // opendir fails on an empty path, which here means the working folder.
    DIR* dir = ::opendir(path.empty() ? "." : path.c_str());
    if (!dir)
        return errno == ENOENT || errno == ENOTDIR ? SystemError::PathNotFound : TranslateErrno(errno);
    int dirFd = ::dirfd(dir);
    uint32_t result = SystemError::Success;
    for (;;) {
        // readdir returns null both at the end and on an error, and sets errno only for the error,
        // so a value left by an earlier call, such as a failed fstatat, must be cleared each time.
        errno = 0;
        dirent* entry = ::readdir(dir);
        if (!entry) {
            if (errno != 0)
                result = TranslateErrno(errno);
            break;
        }
        DirectoryEntry e;
        e.name = entry->d_name;
        if (e.name == "." || e.name == "..") {
            e.isDirectory = true;
        } else {
            struct stat st;
            // The name is looked up relative to the open folder, so no path has to be joined. The
            // flags value 0 makes it follow links.
            if (::fstatat(dirFd, entry->d_name, &st, 0) == 0) {
                e.isDirectory = S_ISDIR(st.st_mode);
                e.size = e.isDirectory ? 0 : uint64_t(st.st_size);
            } else {
                // Reached for a broken link or an entry that vanished meanwhile; the entry is
                // still listed, with size 0, and is a folder only if readdir said so.
                e.isDirectory = entry->d_type == DT_DIR;
            }
        }
        entries.push_back(std::move(e));
    }
    ::closedir(dir);
    return result;
}

std::string DescribeSystemError(uint32_t code) {
    if (code == SystemError::Success)
        return "success";
    const int err = ErrnoOf(code);
    if (err == 0)
        return "system error " + std::to_string(code);
    // strerror_r's GNU form returns its text, which need not be the buffer.
    char buffer[128] = {};
    // The text is copied into the returned string before the local buffer goes away.
    return ::strerror_r(err, buffer, sizeof(buffer));
}

} // namespace platform
