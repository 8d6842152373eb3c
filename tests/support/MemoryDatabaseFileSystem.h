#pragma once
// File systems for tests of the table store.
//
// MemoryDatabaseFileSystem keeps files in memory and models what survives a power loss: the
// bytes of a file as of its last DataSync and the names of a folder as of its last SyncFolder
// are durable; PowerLoss keeps a seeded random subset of everything newer (each 512-byte
// sector of a write on its own).
//
// FaultDatabaseFileSystem wraps another one and counts every operation (opens, reads, writes,
// syncs, renames, removes): from a chosen operation on every operation fails, and that first
// one throws SimulatedCrash; or single operations of one kind fail with a chosen error; or one
// operation throws std::bad_alloc.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "platform/DatabaseFile.h"
#include "platform/FileSystem.h"

namespace test {

/// Thrown by FaultDatabaseFileSystem where the process is taken to have died.
struct SimulatedCrash {
    uint64_t operation = 0;
};

inline std::string FolderOfPath(const std::string& path) {
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

class MemoryDatabaseFileSystem final : public platform::DatabaseFileSystem {
public:
    static constexpr uint64_t kSectorSize = 512;

    struct Node {
        std::vector<uint8_t> data;
        std::vector<uint8_t> durable;
        struct Write {
            uint64_t offset;
            std::vector<uint8_t> bytes;
        };
        std::vector<Write> unsynced;
        bool open = false;
    };

    uint32_t Open(const std::string& path, platform::EDatabaseOpen mode, std::unique_ptr<platform::DatabaseFile>& file,
                  bool& created) override {
        created = false;
        auto it = names_.find(path);
        if (it == names_.end()) {
            if (mode == platform::EDatabaseOpen::OpenExisting)
                return platform::SystemError::FileNotFound;
            it = names_.emplace(path, std::make_shared<Node>()).first;
            created = true;
        }
        if (it->second->open)
            return platform::SystemError::SharingViolation;
        file = std::make_unique<File>(it->second);
        return platform::SystemError::Success;
    }
    uint32_t Rename(const std::string& from, const std::string& to) override {
        auto it = names_.find(from);
        if (it == names_.end())
            return platform::SystemError::FileNotFound;
        std::shared_ptr<Node> node = it->second;
        names_.erase(it);
        names_[to] = node;
        return platform::SystemError::Success;
    }
    uint32_t Remove(const std::string& path) override {
        return names_.erase(path) ? platform::SystemError::Success : platform::SystemError::FileNotFound;
    }
    /// The names whose folder (FolderOfPath) is `folder` become durable as they stand now.
    uint32_t SyncFolder(const std::string& folder) override {
        // A folder's names lie together in the sorted maps, from the folder's own name on: the
        // scan of every name made the upgrade tests' thousands of syncs cost seconds each.
        if (!folder.empty() && folder.back() != '/')
            return platform::SystemError::Success; // no path's folder is named so
        const auto inFolder = [&](const std::string& name) { return name.find('/', folder.size()) == std::string::npos; };
        const auto under = [&](const std::string& name) { return name.compare(0, folder.size(), folder) == 0; };
        for (auto it = durableNames_.lower_bound(folder); it != durableNames_.end() && under(it->first);)
            it = inFolder(it->first) ? durableNames_.erase(it) : std::next(it);
        for (auto it = names_.lower_bound(folder); it != names_.end() && under(it->first); ++it)
            if (inFolder(it->first))
                durableNames_[it->first] = it->second;
        return platform::SystemError::Success;
    }

    /// Takes every file and name to a state a power loss may leave: each name not yet synced
    /// keeps its new or its old meaning, and each write not yet synced is kept or lost, by a
    /// draw from `seed`. Every file must be closed.
    void PowerLoss(uint64_t seed) {
        std::mt19937_64 draw(seed);
        std::map<std::string, std::shared_ptr<Node>> result;
        std::map<std::string, bool> seen;
        for (auto& [name, node] : names_)
            seen[name] = true;
        for (auto& [name, node] : durableNames_)
            seen[name] = true;
        for (auto& [name, unused] : seen) {
            auto now = names_.find(name);
            auto before = durableNames_.find(name);
            std::shared_ptr<Node> nowNode = now == names_.end() ? nullptr : now->second;
            std::shared_ptr<Node> beforeNode = before == durableNames_.end() ? nullptr : before->second;
            std::shared_ptr<Node> kept = nowNode == beforeNode || (draw() & 1) ? nowNode : beforeNode;
            if (kept)
                result[name] = kept;
        }
        for (auto& [name, node] : result) {
            if (node->unsynced.empty())
                continue;
            std::vector<uint8_t> data = node->durable;
            for (const Node::Write& write : node->unsynced) {
                if (draw() & 1)
                    continue;
                if (data.size() < write.offset + write.bytes.size())
                    data.resize(write.offset + write.bytes.size());
                std::memcpy(data.data() + write.offset, write.bytes.data(), write.bytes.size());
            }
            node->data = data;
            node->durable = std::move(data);
            node->unsynced.clear();
        }
        names_ = result;
        durableNames_ = std::move(result);
    }

    /// Every file's current bytes by path.
    std::map<std::string, std::vector<uint8_t>> Snapshot() const {
        std::map<std::string, std::vector<uint8_t>> files;
        for (auto& [name, node] : names_)
            files[name] = node->data;
        return files;
    }
    bool Exists(const std::string& path) const { return names_.contains(path); }
    /// The current bytes of a file (empty when missing).
    std::vector<uint8_t> Get(const std::string& path) const {
        auto it = names_.find(path);
        return it == names_.end() ? std::vector<uint8_t>() : it->second->data;
    }
    /// Creates or replaces a file with durable bytes.
    void Put(const std::string& path, std::vector<uint8_t> bytes) {
        auto node = std::make_shared<Node>();
        node->data = bytes;
        node->durable = std::move(bytes);
        names_[path] = node;
        durableNames_[path] = node;
    }

private:
    class File final : public platform::DatabaseFile {
    public:
        explicit File(std::shared_ptr<Node> node) : node_(std::move(node)) { node_->open = true; }
        ~File() override { node_->open = false; }

        uint32_t ReadAt(uint64_t offset, void* destination, size_t count, size_t& done) override {
            done = offset >= node_->data.size() ? 0 : size_t(std::min<uint64_t>(count, node_->data.size() - offset));
            if (done)
                std::memcpy(destination, node_->data.data() + offset, done);
            return platform::SystemError::Success;
        }
        uint32_t WriteAt(uint64_t offset, const void* source, size_t count) override {
            if (node_->data.size() < offset + count)
                node_->data.resize(offset + count);
            std::memcpy(node_->data.data() + offset, source, count);
            // A device keeps or loses each sector of an unsynced write on its own: one write
            // that spans sectors may survive a power loss in part.
            const uint8_t* bytes = static_cast<const uint8_t*>(source);
            for (size_t at = 0; at < count;) {
                size_t piece = std::min<size_t>(count - at, kSectorSize - (offset + at) % kSectorSize);
                node_->unsynced.push_back({offset + at, std::vector<uint8_t>(bytes + at, bytes + at + piece)});
                at += piece;
            }
            return platform::SystemError::Success;
        }
        uint32_t GetSize(uint64_t& size) override {
            size = node_->data.size();
            return platform::SystemError::Success;
        }
        uint32_t DataSync() override {
            node_->durable = node_->data;
            node_->unsynced.clear();
            return platform::SystemError::Success;
        }

    private:
        std::shared_ptr<Node> node_;
    };

    std::map<std::string, std::shared_ptr<Node>> names_;
    std::map<std::string, std::shared_ptr<Node>> durableNames_;
};

class FaultDatabaseFileSystem final : public platform::DatabaseFileSystem {
public:
    enum class EOp { Open, Read, Write, Size, Sync, Rename, Remove, SyncFolder };

    explicit FaultDatabaseFileSystem(platform::DatabaseFileSystem& inner) : inner_(inner) {}

    /// Operation `n` (counting from 1) throws SimulatedCrash (or runs `onCrash` when given,
    /// which may end the process); it and every later one fail.
    void CrashAt(uint64_t n, std::function<void()> onCrash = nullptr) {
        crashAt_ = n;
        onCrash_ = std::move(onCrash);
    }
    /// The `nth` operation of `kind` (counting from 1) fails with `error`; with `persistent`
    /// every later one of that kind too. A failing write writes the first half of its bytes.
    /// Counted from this call on.
    void FailAt(EOp kind, uint64_t nth, uint32_t error, bool persistent = false) {
        failKind_ = kind;
        failNth_ = counts_[size_t(kind)] + nth;
        failError_ = error;
        failPersistent_ = persistent;
    }
    /// The `nth` operation of any kind (counting from 1, from this call on) throws
    /// std::bad_alloc, as if the memory ran out there; the others go on as before.
    void RunOutOfMemoryAt(uint64_t nth) { outOfMemoryAt_ = operations_ + nth; }
    /// Ends the failures FailAt asked for.
    void Heal() { failNth_ = 0; }
    uint64_t GetOperationCount() const { return operations_; }
    uint64_t GetCount(EOp kind) const { return counts_[size_t(kind)]; }
    /// Bytes that reads have delivered so far.
    uint64_t GetBytesRead() const { return bytesRead_; }

    uint32_t Open(const std::string& path, platform::EDatabaseOpen mode, std::unique_ptr<platform::DatabaseFile>& file,
                  bool& created) override {
        created = false;
        if (uint32_t error = Check(EOp::Open))
            return error;
        std::unique_ptr<platform::DatabaseFile> inner;
        uint32_t error = inner_.Open(path, mode, inner, created);
        if (error == platform::SystemError::Success)
            file = std::make_unique<File>(*this, std::move(inner));
        return error;
    }
    uint32_t Rename(const std::string& from, const std::string& to) override {
        if (uint32_t error = Check(EOp::Rename))
            return error;
        return inner_.Rename(from, to);
    }
    uint32_t Remove(const std::string& path) override {
        if (uint32_t error = Check(EOp::Remove))
            return error;
        return inner_.Remove(path);
    }
    uint32_t SyncFolder(const std::string& folder) override {
        if (uint32_t error = Check(EOp::SyncFolder))
            return error;
        return inner_.SyncFolder(folder);
    }

private:
    class File final : public platform::DatabaseFile {
    public:
        File(FaultDatabaseFileSystem& owner, std::unique_ptr<platform::DatabaseFile> inner)
            : owner_(owner), inner_(std::move(inner)) {}
        uint32_t ReadAt(uint64_t offset, void* destination, size_t count, size_t& done) override {
            done = 0;
            if (uint32_t error = owner_.Check(EOp::Read))
                return error;
            const uint32_t error = inner_->ReadAt(offset, destination, count, done);
            owner_.bytesRead_ += done;
            return error;
        }
        uint32_t WriteAt(uint64_t offset, const void* source, size_t count) override {
            if (uint32_t error = owner_.Check(EOp::Write)) {
                if (owner_.partialWrite_)
                    inner_->WriteAt(offset, source, count / 2);
                return error;
            }
            return inner_->WriteAt(offset, source, count);
        }
        uint32_t GetSize(uint64_t& size) override {
            if (uint32_t error = owner_.Check(EOp::Size))
                return error;
            return inner_->GetSize(size);
        }
        uint32_t DataSync() override {
            if (uint32_t error = owner_.Check(EOp::Sync))
                return error;
            return inner_->DataSync();
        }

    private:
        FaultDatabaseFileSystem& owner_;
        std::unique_ptr<platform::DatabaseFile> inner_;
    };

    uint32_t Check(EOp kind) {
        partialWrite_ = false;
        uint64_t n = ++operations_;
        uint64_t nth = ++counts_[size_t(kind)];
        if (n == outOfMemoryAt_)
            throw std::bad_alloc();
        if (crashAt_ != 0 && n >= crashAt_) {
            if (n == crashAt_) {
                if (onCrash_)
                    onCrash_();
                throw SimulatedCrash{n};
            }
            return platform::SystemError::IoDeviceError;
        }
        if (failNth_ != 0 && kind == failKind_ && (nth == failNth_ || (failPersistent_ && nth > failNth_))) {
            partialWrite_ = true;
            return failError_;
        }
        return platform::SystemError::Success;
    }

    platform::DatabaseFileSystem& inner_;
    uint64_t operations_ = 0;
    uint64_t bytesRead_ = 0;
    uint64_t counts_[8] = {};
    uint64_t crashAt_ = 0;
    uint64_t outOfMemoryAt_ = 0;
    std::function<void()> onCrash_;
    EOp failKind_ = EOp::Write;
    uint64_t failNth_ = 0;
    uint32_t failError_ = 0;
    bool failPersistent_ = false;
    bool partialWrite_ = false;
};

/// Installs a file system for the store for one scope.
class ScopedDatabaseFileSystem {
public:
    explicit ScopedDatabaseFileSystem(platform::DatabaseFileSystem& fileSystem) {
        platform::SetDatabaseFileSystem(&fileSystem);
    }
    ~ScopedDatabaseFileSystem() { platform::SetDatabaseFileSystem(nullptr); }
    ScopedDatabaseFileSystem(const ScopedDatabaseFileSystem&) = delete;
    ScopedDatabaseFileSystem& operator=(const ScopedDatabaseFileSystem&) = delete;
};

} // namespace test
