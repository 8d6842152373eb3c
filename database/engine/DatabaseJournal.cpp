#include "database/engine/DatabaseJournal.h"

#include <algorithm>
#include <map>
#include <memory>

#include "core/BoundedReader.h"
#include "platform/DatabaseFile.h"
#include "platform/FileSystem.h"

namespace Database {

namespace {

constexpr size_t kRecordHeadSize = 16;

/// One record as it stands in the journal file; its old bytes are read when it is applied.
struct JournalEntry_t {
    std::string target;
    uint64_t fileOffset = 0;
    uint64_t dataPosition = 0;
    uint32_t dataLength = 0;
};

std::string ErrorText(const char* what, const std::string& path, uint32_t error) {
    return std::string(what) + " \"" + path + "\" (error " + std::to_string(error) + ")";
}

} // namespace

void TableCommit_t::AddWrite(uint64_t offset, std::span<const uint8_t> data) {
    if (!writes.empty()) {
        FileRange_t& last = writes.back();
        uint64_t lastEnd = last.fileOffset + last.size;
        if (offset >= last.fileOffset && offset <= lastEnd && offset + data.size() >= lastEnd) {
            size_t keep = size_t(offset - last.fileOffset);
            bytes.resize(last.start + keep);
            bytes.insert(bytes.end(), data.begin(), data.end());
            last.size = keep + data.size();
            return;
        }
    }
    writes.push_back({offset, bytes.size(), data.size()});
    bytes.insert(bytes.end(), data.begin(), data.end());
}

bool TableCommit_t::AddUndoRecord(std::span<const uint8_t> oldBytes, uint64_t offset) {
    if (oldBytes.size() > kMaxJournalDataLength || path.size() > kMaxJournalNameLength)
        return false;
    EncodeUndoRecord(*journal, path, offset, oldBytes);
    undo.push_back({offset, journal->size() - oldBytes.size(), oldBytes.size()});
    return true;
}

void EncodeUndoRecord(std::vector<uint8_t>& journal, std::string_view name, uint64_t offset,
                      std::span<const uint8_t> oldBytes) {
    size_t start = journal.size();
    journal.resize(start + kRecordHeadSize);
    Network::Buffer_t head{journal.data() + start, kRecordHeadSize};
    head = Network::WriteU32(head, uint32_t(name.size()));
    head = Network::WriteU32(head, uint32_t(oldBytes.size()));
    Network::WriteU64(head, offset);
    journal.insert(journal.end(), name.begin(), name.end());
    journal.insert(journal.end(), oldBytes.begin(), oldBytes.end());
}

std::string_view LastPathComponent(std::string_view path) {
    size_t separator = path.find_last_of("/\\");
    return separator == std::string_view::npos ? path : path.substr(separator + 1);
}

std::string FolderOf(std::string_view path) {
    size_t separator = path.find_last_of('/');
    return separator == std::string_view::npos ? std::string() : std::string(path.substr(0, separator + 1));
}

bool IsTableDataFileName(std::string_view name) {
    std::string_view stem;
    if (name.ends_with(".db.temp"))
        stem = name.substr(0, name.size() - 8);
    else if (name.ends_with(".db"))
        stem = name.substr(0, name.size() - 3);
    else
        return false;
    if (stem.empty() || stem.size() > 200)
        return false;
    return std::all_of(stem.begin(), stem.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    });
}

JournalReplay_t ReplayJournal(const std::string& worldFolder) {
    JournalReplay_t result;
    platform::DatabaseFileSystem& fileSystem = platform::GetDatabaseFileSystem();
    const std::string journalPath = worldFolder + kJournalFileName;
    auto fail = [&result](std::string error) {
        result.ok = false;
        result.error = std::move(error);
        return result;
    };

    std::unique_ptr<platform::DatabaseFile> journal;
    bool created = false;
    uint32_t error = fileSystem.Open(journalPath, platform::EDatabaseOpen::OpenExisting, journal, created);
    if (error == platform::SystemError::FileNotFound)
        return result;
    if (error != platform::SystemError::Success)
        return fail(ErrorText("Cannot open the journal", journalPath, error));
    result.found = true;
    uint64_t size = 0;
    if ((error = journal->GetSize(size)) != platform::SystemError::Success)
        return fail(ErrorText("Cannot read the journal", journalPath, error));

    // Collect the whole records first: they are applied newest first. A record cut short is
    // the tail of a journal that was being written when the process stopped; no data byte
    // was written after it, so it is dropped with everything behind it.
    std::vector<JournalEntry_t> entries;
    uint64_t position = 0;
    while (size - position >= kRecordHeadSize) {
        uint8_t head[kRecordHeadSize];
        size_t done = 0;
        if ((error = journal->ReadAt(position, head, kRecordHeadSize, done)) != platform::SystemError::Success)
            return fail(ErrorText("Cannot read the journal", journalPath, error));
        if (done < kRecordHeadSize)
            break;
        uint32_t nameLength = 0;
        JournalEntry_t entry;
        Network::BoundedReader in(Network::CBuffer_t{head, kRecordHeadSize});
        in.Value(nameLength, "a name length");
        in.Value(entry.dataLength, "a data length");
        in.Value(entry.fileOffset, "a file offset");
        if (nameLength > kMaxJournalNameLength || entry.dataLength > kMaxJournalDataLength)
            break;
        uint64_t rest = size - position - kRecordHeadSize;
        if (rest < uint64_t(nameLength) + entry.dataLength)
            break;
        std::string name(nameLength, '\0');
        if ((error = journal->ReadAt(position + kRecordHeadSize, name.data(), nameLength, done)) !=
            platform::SystemError::Success)
            return fail(ErrorText("Cannot read the journal", journalPath, error));
        if (done < nameLength)
            break;
        entry.dataPosition = position + kRecordHeadSize + nameLength;
        position = entry.dataPosition + entry.dataLength;
        std::string_view component = LastPathComponent(name);
        if (!IsTableDataFileName(component)) {
            ++result.refused;
            continue;
        }
        entry.target = std::string(component);
        entries.push_back(std::move(entry));
    }

    std::map<std::string, std::unique_ptr<platform::DatabaseFile>> targets;
    std::vector<uint8_t> bytes;
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
        auto target = targets.find(it->target);
        if (target == targets.end()) {
            std::unique_ptr<platform::DatabaseFile> file;
            const std::string path = worldFolder + it->target;
            error = fileSystem.Open(path, platform::EDatabaseOpen::OpenExisting, file, created);
            if (error != platform::SystemError::Success && error != platform::SystemError::FileNotFound)
                return fail(ErrorText("Cannot open the table file", path, error));
            target = targets.emplace(it->target, std::move(file)).first;
        }
        if (!target->second) {
            ++result.missing;
            continue;
        }
        bytes.resize(it->dataLength);
        size_t done = 0;
        error = journal->ReadAt(it->dataPosition, bytes.data(), bytes.size(), done);
        if (error == platform::SystemError::Success && done < bytes.size())
            error = platform::SystemError::ReadFault;
        if (error != platform::SystemError::Success)
            return fail(ErrorText("Cannot read the journal", journalPath, error));
        if ((error = target->second->WriteAt(it->fileOffset, bytes.data(), bytes.size())) !=
            platform::SystemError::Success)
            return fail(ErrorText("Cannot write the table file", worldFolder + it->target, error));
        ++result.applied;
    }

    // The journal may go only once what it restored is on the disk.
    for (auto& [name, file] : targets) {
        if (file && (error = file->DataSync()) != platform::SystemError::Success)
            return fail(ErrorText("Cannot flush the table file", worldFolder + name, error));
    }
    targets.clear();
    journal.reset();
    if ((error = fileSystem.Remove(journalPath)) != platform::SystemError::Success)
        return fail(ErrorText("Cannot delete the journal", journalPath, error));
    if ((error = fileSystem.SyncFolder(worldFolder)) != platform::SystemError::Success)
        return fail(ErrorText("Cannot flush the folder", worldFolder, error));
    return result;
}

} // namespace Database
