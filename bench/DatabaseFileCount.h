#pragma once
// Counts the store's file operations: a file system that forwards every call to the one the
// store used before it was installed, and reports per benchmark iteration how many system calls
// and how many waits for the device (file and folder syncs) a commit costs.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/DatabaseFile.h"

namespace bench {

class CountingDatabaseFileSystem final : public platform::DatabaseFileSystem {
public:
    std::atomic<uint64_t> opens{0}, reads{0}, writes{0}, sizes{0}, syncs{0}, folderSyncs{0}, renames{0},
        removes{0};
    /// Waits for several syncs at once (each also counted in syncs and folderSyncs).
    std::atomic<uint64_t> together{0};

    CountingDatabaseFileSystem() : inner_(platform::GetDatabaseFileSystem()) { platform::SetDatabaseFileSystem(this); }
    ~CountingDatabaseFileSystem() override { platform::SetDatabaseFileSystem(nullptr); }
    CountingDatabaseFileSystem(const CountingDatabaseFileSystem&) = delete;
    CountingDatabaseFileSystem& operator=(const CountingDatabaseFileSystem&) = delete;

    uint64_t SystemCalls() const {
        return opens + reads + writes + sizes + syncs + folderSyncs + renames + removes;
    }
    uint64_t DeviceWaits() const { return syncs + folderSyncs; }
    void Reset() {
        for (auto* counter : {&opens, &reads, &writes, &sizes, &syncs, &folderSyncs, &renames, &removes, &together})
            *counter = 0;
    }
    /// Per-iteration counters of the benchmark: system calls, syncs of files and of folders.
    void Report(benchmark::State& state) const {
        auto perIteration = [](uint64_t value) {
            return benchmark::Counter(double(value), benchmark::Counter::kAvgIterations);
        };
        state.counters["calls"] = perIteration(SystemCalls());
        state.counters["writes"] = perIteration(writes);
        state.counters["reads"] = perIteration(reads);
        state.counters["syncs"] = perIteration(syncs);
        state.counters["dirSyncs"] = perIteration(folderSyncs);
        state.counters["together"] = perIteration(together);
    }

    uint32_t Open(const std::string& path, platform::EDatabaseOpen mode, std::unique_ptr<platform::DatabaseFile>& file,
                  bool& created) override {
        ++opens;
        std::unique_ptr<platform::DatabaseFile> inner;
        uint32_t error = inner_.Open(path, mode, inner, created);
        if (inner)
            file = std::make_unique<File>(*this, std::move(inner));
        return error;
    }
    uint32_t Rename(const std::string& from, const std::string& to) override {
        ++renames;
        return inner_.Rename(from, to);
    }
    uint32_t Remove(const std::string& path) override {
        ++removes;
        return inner_.Remove(path);
    }
    uint32_t SyncFolder(const std::string& path) override {
        ++folderSyncs;
        return inner_.SyncFolder(path);
    }
    // Forwarded whole, so that the syncs run as the file system under it runs them.
    uint32_t SyncTogether(std::span<platform::DatabaseFile* const> files, const std::string* folder,
                          size_t& failed) override {
        syncs += files.size();
        folderSyncs += folder ? 1 : 0;
        ++together;
        std::vector<platform::DatabaseFile*> inner;
        for (platform::DatabaseFile* file : files)
            inner.push_back(static_cast<File*>(file)->Inner());
        return inner_.SyncTogether(inner, folder, failed);
    }

private:
    class File final : public platform::DatabaseFile {
    public:
        File(CountingDatabaseFileSystem& owner, std::unique_ptr<platform::DatabaseFile> inner)
            : owner_(owner), inner_(std::move(inner)) {}
        platform::DatabaseFile* Inner() { return inner_.get(); }
        uint32_t ReadAt(uint64_t offset, void* destination, size_t count, size_t& done) override {
            ++owner_.reads;
            return inner_->ReadAt(offset, destination, count, done);
        }
        uint32_t WriteAt(uint64_t offset, const void* source, size_t count) override {
            ++owner_.writes;
            return inner_->WriteAt(offset, source, count);
        }
        uint32_t GetSize(uint64_t& size) override {
            ++owner_.sizes;
            return inner_->GetSize(size);
        }
        uint32_t DataSync() override {
            ++owner_.syncs;
            return inner_->DataSync();
        }

    private:
        CountingDatabaseFileSystem& owner_;
        std::unique_ptr<platform::DatabaseFile> inner_;
    };

    platform::DatabaseFileSystem& inner_;
};

} // namespace bench
