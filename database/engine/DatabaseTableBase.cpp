#include "database/engine/DatabaseTableBase.h"

#include <algorithm>
#include <array>
#include <stdexcept>

#include "core/BoundedReader.h"
#include "database/engine/DatabaseJournal.h"
#include "database/engine/DatabaseTransaction.h"
#include "database/engine/IndexFile.h"
#include "database/engine/TypeSignature.h"
#include "platform/DatabaseFile.h"
#include "platform/FileSystem.h"

using namespace Database;

namespace {

constexpr uint64_t kMaxIndexFileRead = uint64_t(256) << 20;

using Header_t = std::array<uint8_t, 12>;

Header_t EncodeHeader(uint64_t first, uint32_t second, bool counterFirst) {
    Header_t bytes{};
    Network::Buffer_t out{bytes.data(), bytes.size()};
    if (counterFirst)
        Network::WriteU32(Network::WriteU64(out, first), second);
    else
        Network::WriteU64(Network::WriteU32(out, second), first);
    return bytes;
}
/// File header: counter, then signature length.
Header_t FileHeader(uint64_t counter, uint32_t signatureLength) { return EncodeHeader(counter, signatureLength, true); }
/// Record header: payload length, then row id.
Header_t RecordHeader(uint32_t length, uint64_t rowId) { return EncodeHeader(rowId, length, false); }

/// Callers hand over all kRecordHeaderSize bytes, so the reader cannot fail here.
void DecodeRecordHeader(const uint8_t* bytes, uint32_t& length, uint64_t& rowId) {
    Network::BoundedReader in(Network::CBuffer_t{bytes, kRecordHeaderSize});
    in.Value(length, "a record length");
    in.Value(rowId, "a row id");
}
/// File header: the row-id counter and the signature length (all kFileHeaderSize bytes given).
void DecodeFileHeader(std::span<const uint8_t> bytes, uint64_t& counter, uint32_t& signatureLength) {
    Network::BoundedReader in(bytes.first(kFileHeaderSize));
    in.Value(counter, "the row-id counter");
    in.Value(signatureLength, "the signature length");
}

const Header_t kEndMarker{};

} // namespace

DatabaseTableBase::DatabaseTableBase(std::string path) : path_(std::move(path)) {
    platform::DatabaseFileSystem& fileSystem = platform::GetDatabaseFileSystem();
    bool anyCreated = false;
    for (auto [file, suffix] : {std::pair{&dataFile_, ""}, std::pair{&indexFile_, ".index"},
                                std::pair{&indexDataFile_, ".indexdata"}}) {
        bool created = false;
        if (fileSystem.Open(path_ + suffix, platform::EDatabaseOpen::OpenAlways, *file, created) !=
            platform::SystemError::Success)
            throw std::runtime_error(kCannotOpenFiles);
        anyCreated = anyCreated || created;
        if (file == &dataFile_)
            dataFileCreated_ = created;
    }
    // A new file whose name is not durable would vanish with a power loss, taking every row
    // committed to it along.
    if (anyCreated && fileSystem.SyncFolder(FolderOf(path_)) != platform::SystemError::Success)
        throw std::runtime_error(kCannotOpenFiles);
}

DatabaseTableBase::~DatabaseTableBase() { Database::ForgetTable(this); }

void DatabaseTableBase::SetRowIdCounter(uint64_t counter) {
    uint64_t largestId = recordOffsets_.GetLargestId();
    counter_ = std::max(counter, largestId);
}

EStoredSignature Database::ReadStoredSignature(const std::string& path, std::string& signature) {
    signature.clear();
    std::unique_ptr<platform::DatabaseFile> file;
    bool created = false;
    uint32_t error = platform::GetDatabaseFileSystem().Open(path, platform::EDatabaseOpen::OpenExisting, file, created);
    if (error == platform::SystemError::FileNotFound)
        return EStoredSignature::Missing;
    uint64_t size = 0;
    if (error != platform::SystemError::Success || file->GetSize(size) != platform::SystemError::Success)
        return EStoredSignature::Unreadable;
    if (size == 0)
        return EStoredSignature::Empty;
    Header_t header{};
    size_t done = 0;
    if (size < kFileHeaderSize || file->ReadAt(0, header.data(), header.size(), done) != platform::SystemError::Success ||
        done != header.size())
        return EStoredSignature::Unreadable;
    uint64_t counter = 0;
    uint32_t length = 0;
    DecodeFileHeader(header, counter, length);
    if (length > size - kFileHeaderSize)
        return EStoredSignature::Unreadable;
    std::vector<uint8_t> stored(length);
    if (file->ReadAt(kFileHeaderSize, stored.data(), length, done) != platform::SystemError::Success || done != length)
        return EStoredSignature::Unreadable;
    auto end = std::find(stored.begin(), stored.end(), uint8_t{0});
    signature.assign(stored.begin(), end);
    return EStoredSignature::Read;
}

bool DatabaseTableBase::WriteUndoRecord(TableCommit_t& commit, std::span<const uint8_t> oldBytes, uint64_t offset) {
    return commit.AddUndoRecord(oldBytes, offset);
}

bool DatabaseTableBase::ImageBytes(uint64_t offset, size_t count, std::span<const uint8_t>& bytes) const {
    if (offset > image_.size() || image_.size() - offset < count)
        return false;
    bytes = std::span<const uint8_t>(image_).subspan(size_t(offset), count);
    return true;
}

bool DatabaseTableBase::FinishPlan(TableCommit_t& commit) {
    if (!commit.EncodeUndo(image_))
        return false;
    const uint64_t durable = Database::LastDurableGroup();
    std::erase_if(planned_, [durable](const PlannedChange_t& change) { return change.group <= durable; });
    PlannedChange_t& change = planned_.emplace_back();
    change.group = commit.group;
    change.imageSizeBefore = image_.size();
    change.rows.swap(planning_);
    planStarted_ = false;
    for (const FileRange_t& write : commit.writes) {
        if (image_.size() < write.fileOffset + write.size)
            image_.resize(size_t(write.fileOffset + write.size));
        std::copy_n(commit.bytes.data() + write.start, write.size, image_.data() + write.fileOffset);
    }
    commit.JoinWrites();
    change.regions.reserve(commit.runs.size());
    for (const FileRange_t& run : commit.runs)
        change.regions.emplace_back(run.fileOffset, run.size);
    // The bytes to write are taken now: the image changes with the next transaction's plan.
    commit.bytes.clear();
    for (FileRange_t& run : commit.runs) {
        run.start = commit.bytes.size();
        commit.bytes.insert(commit.bytes.end(), image_.begin() + ptrdiff_t(run.fileOffset),
                            image_.begin() + ptrdiff_t(run.fileOffset + run.size));
    }
    return true;
}

void DatabaseTableBase::Load(const std::string& signature, const AddRow_t& addRow) {
    uint64_t size = 0;
    if (dataFile_->GetSize(size) != platform::SystemError::Success)
        throw std::runtime_error(kCannotReadFiles);
    recordsStart_ = kFileHeaderSize + signature.size();
    appendPosition_ = recordsStart_;
    if (size == 0) {
        LoadIndexFile();
        return;
    }
    // The store writes a header whole or not at all: a shorter file lost it.
    if (size < kFileHeaderSize)
        throw std::runtime_error(kInvalidFile);
    // The whole file is kept: commits take the old bytes of what they overwrite from it.
    image_.resize(size_t(size));
    size_t done = 0;
    if (dataFile_->ReadAt(0, image_.data(), image_.size(), done) != platform::SystemError::Success || done < size)
        throw std::runtime_error(kCannotReadFiles);
    ScanImage(signature, addRow);
    LoadIndexFile();
    recordOffsets_.Trim();
}

void DatabaseTableBase::ScanImage(const std::string& signature, const AddRow_t& addRow) {
    const uint64_t size = image_.size();
    recordsStart_ = kFileHeaderSize + signature.size();
    appendPosition_ = recordsStart_;
    if (size == 0)
        return;
    if (size < kFileHeaderSize)
        throw std::runtime_error(kInvalidFile);
    const std::span<const uint8_t> file(image_);
    uint32_t storedLength = 0;
    DecodeFileHeader(file, counter_, storedLength);
    if (storedLength > size - kFileHeaderSize)
        throw std::runtime_error(kInvalidFile);
    if (!SignatureMatches(file.subspan(kFileHeaderSize, storedLength), signature))
        throw std::runtime_error(kIncompatibleFormat);
    headerOnDisk_ = true;
    writtenCounter_ = counter_;

    uint64_t largestId = 0;
    uint64_t position = kFileHeaderSize + uint64_t(storedLength);
    recordsStart_ = position;
    // Every append ends in an end marker and the journal puts the old one back, so a scan that
    // meets anything but whole records up to an end marker (or the end of the file) reads a
    // damaged file. Ending the scan there would hand the rows behind the damage to the next
    // append to overwrite: the load fails instead.
    while (position != size) {
        if (size - position < kRecordHeaderSize)
            throw std::runtime_error(kCannotReadFiles);
        uint32_t length = 0;
        uint64_t rowId = 0;
        DecodeRecordHeader(file.data() + position, length, rowId);
        if (length == 0) {
            if (rowId != 0)
                throw std::runtime_error(kInvalidFile);
            break;
        }
        if (length > size - position - kRecordHeaderSize)
            throw std::runtime_error(kCannotReadFiles);
        if (rowId == 0) {
            freeBlocks_.emplace(length, position);
        } else {
            std::span<const uint8_t> payload = file.subspan(size_t(position + kRecordHeaderSize), length);
            if (!recordOffsets_.Contains(rowId)) {
                recordOffsets_.Set(rowId, position);
                if (addRow)
                    addRow(rowId, payload);
                largestId = std::max(largestId, rowId);
            }
        }
        position += kRecordHeaderSize + uint64_t(length);
    }
    appendPosition_ = position;
    // A damaged header must never make an insert hand out an id that is in use.
    counter_ = std::max(counter_, largestId);
}

bool DatabaseTableBase::RevertFileState(const std::string& signature, std::vector<uint64_t>& rows) {
    const uint64_t durable = Database::LastDurableGroup();
    std::erase_if(planned_, [durable](const PlannedChange_t& change) { return change.group <= durable; });
    rows.insert(rows.end(), planning_.begin(), planning_.end());
    planning_.clear();
    for (const auto& [rowId, offset] : rowsToFree_)
        rows.push_back(rowId);
    if (planned_.empty() && !planStarted_) {
        // Nothing was planned since the file was last durable: only erases are to be undone.
        for (const auto& [rowId, offset] : rowsToFree_)
            recordOffsets_.Set(rowId, offset);
        rowsToFree_.clear();
        return true;
    }
    // The file is as the last durable group left it. Bytes that no plan since then wrote are
    // the image's own; the rest, and whatever lies past the oldest plan's end, is read again.
    uint64_t size = 0;
    if (dataFile_->GetSize(size) != platform::SystemError::Success)
        return false;
    uint64_t keep = image_.size();
    for (PlannedChange_t& change : planned_) {
        keep = std::min(keep, change.imageSizeBefore);
        rows.insert(rows.end(), change.rows.begin(), change.rows.end());
    }
    keep = std::min(keep, size);
    image_.resize(size_t(size));
    auto readAgain = [this](uint64_t offset, uint64_t count) {
        size_t done = 0;
        return count == 0 || (dataFile_->ReadAt(offset, image_.data() + offset, size_t(count), done) ==
                                  platform::SystemError::Success &&
                              done == count);
    };
    if (!readAgain(keep, size - keep))
        return false;
    for (const PlannedChange_t& change : planned_) {
        for (auto [offset, count] : change.regions) {
            if (offset < keep && !readAgain(offset, std::min(count, keep - offset)))
                return false;
        }
    }
    planned_.clear();
    planStarted_ = false;
    recordOffsets_.Reset();
    rowsToFree_.clear();
    freeBlocks_.clear();
    counter_ = 0;
    headerOnDisk_ = false;
    writtenCounter_ = 0;
    try {
        ScanImage(signature, nullptr);
    } catch (const std::runtime_error&) {
        return false;
    }
    return true;
}

bool DatabaseTableBase::FindStoredPayload(uint64_t rowId, std::span<const uint8_t>& payload) const {
    uint64_t offset = 0;
    std::span<const uint8_t> header;
    if (!recordOffsets_.Find(rowId, offset) || !ImageBytes(offset, kRecordHeaderSize, header))
        return false;
    uint32_t length = 0;
    uint64_t storedId = 0;
    DecodeRecordHeader(header.data(), length, storedId);
    return ImageBytes(offset + kRecordHeaderSize, length, payload);
}

void DatabaseTableBase::ForgetFileState() {
    indexDirectory_.clear();
    image_.clear();
    recordOffsets_.Clear();
    rowsToFree_.clear();
    freeBlocks_.clear();
    counter_ = 0;
    appendPosition_ = 0;
    recordsStart_ = 0;
    headerOnDisk_ = false;
    writtenCounter_ = 0;
    planned_.clear();
    planning_.clear();
    planStarted_ = false;
}

void DatabaseTableBase::LoadIndexFile() {
    uint64_t size = 0;
    if (indexFile_->GetSize(size) != platform::SystemError::Success || size == 0)
        return;
    std::vector<uint8_t> bytes(size_t(std::min(size, kMaxIndexFileRead)));
    size_t done = 0;
    if (indexFile_->ReadAt(0, bytes.data(), bytes.size(), done) != platform::SystemError::Success)
        return;
    bytes.resize(done);
    // Only the directory is taken. The scan of the data file has filed every record there is,
    // so a listed record offset it did not file points into another record's bytes or into a
    // free block: a row made from it would be written over them at its next update or erase.
    indexDirectory_ = ReadIndexFile(bytes).directory;
}

bool DatabaseTableBase::ReadIndexData(std::vector<uint8_t>& bytes) {
    uint64_t size = 0;
    if (indexDataFile_->GetSize(size) != platform::SystemError::Success)
        return false;
    bytes.resize(size_t(std::min(size, kMaxIndexFileRead)));
    size_t done = 0;
    if (indexDataFile_->ReadAt(0, bytes.data(), bytes.size(), done) != platform::SystemError::Success)
        return false;
    bytes.resize(done);
    return true;
}

void DatabaseTableBase::ReleaseRecord(uint64_t rowId) {
    uint64_t offset = 0;
    if (!recordOffsets_.Find(rowId, offset))
        return;
    rowsToFree_.emplace(rowId, offset);
    recordOffsets_.Erase(rowId);
}

bool DatabaseTableBase::PlanHeaderAndReleases(TableCommit_t& commit, const std::string& signature) {
    commit.table = this;
    commit.path = path_;
    planStarted_ = true;
    const uint32_t signatureLength = uint32_t(signature.size());
    if (headerOnDisk_) {
        std::span<const uint8_t> old;
        if (!ImageBytes(0, kFileHeaderSize, old) || !WriteUndoRecord(commit, old, 0))
            return false;
        // The stored length stays: a signature followed by zero bytes inside its stated length
        // is accepted, and the records begin behind all of those bytes.
        commit.AddWrite(0, FileHeader(counter_, uint32_t(recordsStart_ - kFileHeaderSize)));
    } else {
        // A new file: undone, it becomes the header and signature of an empty table.
        std::vector<uint8_t> image(kFileHeaderSize + signature.size());
        Header_t empty = FileHeader(0, signatureLength);
        std::copy(empty.begin(), empty.end(), image.begin());
        std::copy(signature.begin(), signature.end(), image.begin() + kFileHeaderSize);
        if (!WriteUndoRecord(commit, image, 0))
            return false;
        Header_t header = FileHeader(counter_, signatureLength);
        std::copy(header.begin(), header.end(), image.begin());
        commit.AddWrite(0, image);
        headerOnDisk_ = true;
    }
    writtenCounter_ = counter_;

    static constexpr uint8_t kZeroId[8] = {};
    for (auto [rowId, offset] : rowsToFree_) {
        planning_.push_back(rowId);
        std::span<const uint8_t> header;
        uint32_t length = 0;
        uint64_t storedId = 0;
        if (!ImageBytes(offset, kRecordHeaderSize, header))
            return false;
        DecodeRecordHeader(header.data(), length, storedId);
        if (storedId != rowId || length == 0 || !WriteUndoRecord(commit, header, offset))
            return false;
        freeBlocks_.emplace(length, offset);
        commit.AddWrite(offset + 4, kZeroId);
    }
    rowsToFree_.clear();
    return true;
}

bool DatabaseTableBase::PlanRow(TableCommit_t& commit, uint64_t rowId, std::span<const uint8_t> payload) {
    if (payload.size() > kMaxRowSize)
        return false;
    const uint32_t size = uint32_t(payload.size());
    planning_.push_back(rowId);
    std::span<const uint8_t> old;
    uint64_t offset = 0;
    if (recordOffsets_.Find(rowId, offset)) {
        std::span<const uint8_t> header;
        if (!ImageBytes(offset, kRecordHeaderSize, header))
            return false;
        uint32_t length = 0;
        uint64_t storedId = 0;
        DecodeRecordHeader(header.data(), length, storedId);
        if (storedId != rowId)
            return false;
        if (length >= size) {
            if (!ImageBytes(offset + kRecordHeaderSize, size, old) ||
                !WriteUndoRecord(commit, old, offset + kRecordHeaderSize))
                return false;
            commit.AddWrite(offset + kRecordHeaderSize, payload);
            return true;
        }
        // Grown beyond its record: the record becomes a free block of its old length.
        static constexpr uint8_t kZeroId[8] = {};
        if (!WriteUndoRecord(commit, header, offset))
            return false;
        commit.AddWrite(offset + 4, kZeroId);
        freeBlocks_.emplace(length, offset);
        recordOffsets_.Erase(rowId);
    }

    uint64_t place = 0;
    uint32_t recordLength = size;
    bool appended = false;
    auto block = freeBlocks_.lower_bound(size);
    // Blocks longer than any row are never reused, so a reused block always fits one record.
    if (block != freeBlocks_.end() && block->first <= kMaxRowSize) {
        place = block->second;
        recordLength = block->first;
        // The whole block is journalled: its payload may still hold a row that an undo of this
        // commit brings back.
        if (!ImageBytes(place, kRecordHeaderSize + size_t(recordLength), old) || !WriteUndoRecord(commit, old, place))
            return false;
        freeBlocks_.erase(block);
    } else {
        place = appendPosition_;
        if (!commit.appendJournaled) {
            if (!WriteUndoRecord(commit, kEndMarker, place))
                return false;
            commit.appendJournaled = true;
        }
        appendPosition_ = place + kRecordHeaderSize + size;
        appended = true;
    }
    commit.AddWrite(place, RecordHeader(recordLength, rowId));
    commit.AddWrite(place + kRecordHeaderSize, payload);
    if (appended)
        commit.AddWrite(appendPosition_, kEndMarker);
    recordOffsets_.Set(rowId, place);
    return true;
}
