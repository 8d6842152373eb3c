#include "core/File.h"

#include <algorithm>
#include <cstring>

#include "platform/Clock.h"

using platform::SystemError::BadArguments;
using platform::SystemError::ReadFault;
using platform::SystemError::Success;
using platform::SystemError::WriteFault;

namespace {

constexpr uint64_t kInvalidPosition = ~uint64_t(0);
// Memory files are filled in pieces of this size.
constexpr uint32_t kLoadPiece = 0x4000;
// Fixed strings longer than this are checked against the bytes left before the buffer is made,
// so a damaged length field cannot ask for gigabytes.
constexpr uint32_t kUncheckedFixedString = 0x10000;
constexpr int64_t k100nsPerSecond = 10000000;

} // namespace

uint32_t ReadOnlyFileBase_t::ReadExactly(void* destination, uint32_t count) {
    uint32_t got = 0;
    uint32_t result = Read(destination, count, got);
    if (result != Success)
        return result;
    return got == count ? Success : ReadFault;
}

bool ReadOnlyFileBase_t::ReadFixedString(uint32_t count, std::string& text) {
    text.clear();
    if (count > kUncheckedFixedString) {
        uint64_t position = Tell();
        uint64_t size = GetSize();
        if (position == kInvalidPosition || position > size || count > size - position)
            return false;
    }
    std::string bytes(count, '\0');
    if (ReadExactly(bytes.data(), count) != Success)
        return false;
    bytes.resize(::strnlen(bytes.data(), count));
    text = std::move(bytes);
    return true;
}

uint32_t FileBase_t::WriteExactly(const void* source, uint32_t count) {
    uint32_t written = 0;
    uint32_t result = Write(source, count, written);
    if (result != Success)
        return result;
    return written == count ? Success : WriteFault;
}

// ---------------------------------------------------------------------------------------------

uint32_t File_t::Open(const std::string& path, const platform::FileOpenOptions& options) {
    if (options.creation == platform::FileCreation::TruncateExisting && !options.write) {
        handle_.Close();
        return platform::SystemError::InvalidParameter;
    }
    return handle_.Open(path, options);
}

uint32_t File_t::Read(void* destination, uint32_t count, uint32_t& bytesRead) {
    size_t done = 0;
    uint32_t result = handle_.Read(destination, count, done);
    bytesRead = uint32_t(done);
    return result;
}

uint32_t File_t::Write(const void* source, uint32_t count, uint32_t& bytesWritten) {
    size_t done = 0;
    uint32_t result = handle_.Write(source, count, done);
    bytesWritten = uint32_t(done);
    return result;
}

uint64_t File_t::GetSize() const {
    platform::FileStatus status;
    return handle_.GetStatus(status) == Success ? status.size : 0;
}

uint32_t File_t::Seek(int64_t distance, ESeekOrigin origin) {
    uint64_t position = 0;
    return handle_.Seek(distance, int(origin), position);
}

uint64_t File_t::Tell() const {
    uint64_t position = 0;
    return handle_.Seek(0, int(ESeekOrigin::Current), position) == Success ? position : kInvalidPosition;
}

// ---------------------------------------------------------------------------------------------

uint32_t MemoryFileBase_t::Read(void* destination, uint32_t count, uint32_t& bytesRead) {
    uint64_t size = data_->size();
    // The vector belongs to someone else and may have shrunk under the position.
    uint64_t left = *position_ < size ? size - *position_ : 0;
    uint32_t n = uint32_t(std::min<uint64_t>(count, left));
    if (n > 0)
        std::memcpy(destination, data_->data() + *position_, n);
    *position_ += n;
    bytesRead = n;
    return Success;
}

uint32_t MemoryFileBase_t::Write(const void* source, uint32_t count, uint32_t& bytesWritten) {
    bytesWritten = count;
    if (count == 0)
        return Success;
    if (data_->size() < *position_ + count)
        data_->resize(*position_ + count);
    std::memcpy(data_->data() + *position_, source, count);
    *position_ += count;
    return Success;
}

uint32_t MemoryFileBase_t::Seek(int64_t distance, ESeekOrigin origin) {
    uint64_t size = data_->size();
    uint64_t base;
    switch (origin) {
    case ESeekOrigin::Begin: base = 0; break;
    case ESeekOrigin::Current: base = *position_; break;
    case ESeekOrigin::End: base = size; break;
    default: return BadArguments;
    }
    if (distance < 0) {
        uint64_t back = uint64_t(-(distance + 1)) + 1; // no overflow at INT64_MIN
        if (back > base)
            return BadArguments;
        *position_ = base - back;
        return Success;
    }
    if (base > size || uint64_t(distance) > size - base)
        return BadArguments;
    *position_ = base + uint64_t(distance);
    return Success;
}

MemoryFile_t::MemoryFile_t(ReadOnlyFileBase_t& source) : MemoryFileBase_t(&bytes_, &position_) {
    uint64_t size = source.GetSize();
    uint64_t position = source.Tell();
    // An unknown position, or one behind the end, leaves nothing to take.
    uint64_t length = position <= size ? size - position : 0;
    bytes_.resize(length);
    for (uint64_t offset = 0; offset < length; offset += kLoadPiece) {
        uint32_t got = 0;
        source.Read(bytes_.data() + offset, uint32_t(std::min<uint64_t>(kLoadPiece, length - offset)), got);
    }
}

// ---------------------------------------------------------------------------------------------

FileList_t::FileList_t(const std::string& path) {
    if (path.empty()) {
        // No drive letters here: the one file-system root stands for them.
        files.push_back(FileDesc_t{"/", 0, true});
        return;
    }
    std::vector<platform::DirectoryEntry> entries;
    error = platform::ListDirectory(path, entries);
    files.reserve(entries.size());
    for (platform::DirectoryEntry& e : entries)
        files.push_back(FileDesc_t{std::move(e.name), e.size, e.isDirectory});
    std::sort(files.begin(), files.end(), [](const FileDesc_t& a, const FileDesc_t& b) {
        if (a.isDirectory != b.isDirectory)
            return a.isDirectory;
        return a.name < b.name;
    });
}

bool MoveFile(const std::string& from, const std::string& to, EExistingTarget existing) {
    return platform::RenameFile(from, to, existing == EExistingTarget::Replace) == Success;
}

bool CopyFile(const std::string& from, const std::string& to, EExistingTarget existing) {
    platform::FileHandle source;
    platform::FileOpenOptions readOptions;
    if (source.Open(from, readOptions) != Success)
        return false;
    platform::FileStatus status;
    if (source.GetStatus(status) != Success)
        return false;

    // The target is locked exclusively before it is truncated; when it is the source itself
    // the lock fails against the source's own lock and nothing is destroyed.
    platform::FileHandle target;
    platform::FileOpenOptions writeOptions;
    writeOptions.read = false;
    writeOptions.write = true;
    writeOptions.creation = existing == EExistingTarget::Replace ? platform::FileCreation::CreateAlways
                                                                  : platform::FileCreation::CreateNew;
    writeOptions.lock = platform::FileLock::Exclusive;
    if (target.Open(to, writeOptions) != Success)
        return false;

    std::vector<uint8_t> buffer(1 << 16);
    bool ok = true;
    for (;;) {
        size_t got = 0, written = 0;
        if (source.Read(buffer.data(), buffer.size(), got) != Success) {
            ok = false;
            break;
        }
        if (got == 0)
            break;
        if (target.Write(buffer.data(), got, written) != Success || written != got) {
            ok = false;
            break;
        }
    }
    if (ok)
        ok = target.SetModificationTime(status.modified100ns) == Success;
    target.Close();
    if (!ok)
        platform::RemoveFile(to);
    return ok;
}

bool DeleteFile(const std::string& path) { return platform::RemoveFile(path) == Success; }

uint32_t MakeDirectory(const std::string& path) { return platform::CreateDirectory(path); }

uint32_t RemoveDirectoryRecursive(const std::string& path) {
    // The empty path lists the root; it must never be taken for a folder to delete.
    if (path.empty())
        return platform::SystemError::PathNotFound;
    FileList_t list(path);
    for (const FileList_t::FileDesc_t& entry : list.files) {
        if (entry.name == "." || entry.name == "..")
            continue;
        std::string child = path + "/" + entry.name;
        platform::FileStatus status;
        bool isLink = platform::GetFileStatus(child, status) == Success && status.isSymbolicLink;
        if (entry.isDirectory && !isLink)
            RemoveDirectoryRecursive(child);
        else
            DeleteFile(child);
    }
    return platform::RemoveEmptyDirectory(path);
}

int64_t GetFileModificationTime(const std::string& path) {
    File_t file;
    if (file.Open(path, {.creation = platform::FileCreation::OpenExisting}) != Success)
        return 0;
    platform::FileStatus status;
    if (file.GetHandle().GetStatus(status) != Success)
        return 0;
    int64_t now = platform::SystemTime100ns();
    int64_t nowSeconds = now / k100nsPerSecond;
    if (status.modified100ns > now)
        return nowSeconds;
    int64_t ageSeconds = (now - status.modified100ns) / k100nsPerSecond;
    return std::max<int64_t>(0, nowSeconds - ageSeconds);
}
