/*
 * Puts database file access behind replaceable interfaces, with a default that forwards to the
 * platform's file handles. Callers fetch the current file system through GetDatabaseFileSystem,
 * open files from it and make groups of them durable with SyncTogether. An atomic pointer selects
 * an installed replacement, and null selects the default.
 */
#include "platform/DatabaseFile.h"

#include <atomic>

#include "platform/FileSystem.h"

namespace platform {

namespace {

class SystemDatabaseFile final : public DatabaseFile {
public:
    explicit SystemDatabaseFile(FileHandle handle) : handle_(std::move(handle)) {}

    uint32_t ReadAt(uint64_t offset, void* destination, size_t count, size_t& done) override {
        return handle_.ReadAt(offset, destination, count, done);
    }
    uint32_t WriteAt(uint64_t offset, const void* source, size_t count) override {
        // The byte count is discarded, so callers learn of a failure only through the error code.
        size_t done = 0;
        return handle_.WriteAt(offset, source, count, done);
    }
    uint32_t GetSize(uint64_t& size) override {
        FileStatus status;
        uint32_t error = handle_.GetStatus(status);
        // Assigned even on failure; check the error before using the size.
        size = status.size;
        return error;
    }
    uint32_t DataSync() override { return handle_.DataSync(); }

private:
    FileHandle handle_;
};

class SystemDatabaseFileSystem final : public DatabaseFileSystem {
public:
    uint32_t Open(const std::string& path, EDatabaseOpen mode, std::unique_ptr<DatabaseFile>& file,
                  bool& created) override {
        created = false;
        FileOpenOptions options;
        options.read = true;
        options.write = true;
        options.lock = FileLock::Exclusive;
        options.creation = FileCreation::OpenExisting;
        FileHandle handle;
        uint32_t error = handle.Open(path, options);
        // Open first and create only when missing, so that the caller learns whether the
        // new name still needs its folder synced; a creator racing us makes the retry open it.
        for (int attempt = 0; error == SystemError::FileNotFound && mode == EDatabaseOpen::OpenAlways && attempt < 2;
             ++attempt) {
            options.creation = FileCreation::CreateNew;
            error = handle.Open(path, options);
            if (error == SystemError::Success) {
                created = true;
                break;
            }
            if (error != SystemError::FileExists && error != SystemError::AlreadyExists)
                break;
            // Someone else created the file after the first open failed, so open theirs and leave
            // created false. If it has vanished again, the loop makes one more attempt.
            options.creation = FileCreation::OpenExisting;
            error = handle.Open(path, options);
        }
        if (error != SystemError::Success)
            return error;
        file = std::make_unique<SystemDatabaseFile>(std::move(handle));
        return SystemError::Success;
    }
    uint32_t Rename(const std::string& from, const std::string& to) override { return RenameFile(from, to, true); }
    uint32_t Remove(const std::string& path) override { return RemoveFile(path); }
    uint32_t SyncFolder(const std::string& path) override { return SyncDirectory(path.empty() ? "." : path); }
};

SystemDatabaseFileSystem gSystemFileSystem;
std::atomic<DatabaseFileSystem*> gInstalled{nullptr};

} // namespace

uint32_t DatabaseFileSystem::SyncTogether(std::span<DatabaseFile* const> files, const std::string* folder,
                                          size_t& failed) {
    // The output parameter is the loop counter. If the second of three files fails, failed is 1
    // and the third is not synced; if only the folder fails, failed is 3.
    for (failed = 0; failed < files.size(); ++failed) {
        if (uint32_t error = files[failed]->DataSync(); error != SystemError::Success)
            return error;
    }
    if (folder) {
        if (uint32_t error = SyncFolder(*folder); error != SystemError::Success)
            return error;
    }
    return SystemError::Success;
}

DatabaseFileSystem& GetDatabaseFileSystem() {
    DatabaseFileSystem* installed = gInstalled.load(std::memory_order_acquire);
    return installed ? *installed : gSystemFileSystem;
}

// Stores the bare pointer without taking ownership, so the object must outlive its use. Release
// here pairs with acquire in the getter, making its construction visible to other threads.
void SetDatabaseFileSystem(DatabaseFileSystem* fileSystem) { gInstalled.store(fileSystem, std::memory_order_release); }

} // namespace platform
