/*
 * Builds, seals and plays back the undo journal of table data files. A commit gathers its new
 * bytes and the old ones they replace in a TableCommit_t, whose EncodeUndo turns the old ones into
 * records in a journal buffer shared by the commit's tables. That buffer has to start with
 * BeginJournal, then take the records, then PadJournal, and SealJournal comes last because its
 * checksum covers everything behind the seal. ReplayJournal walks the same layout at start-up,
 * writes the old bytes back in reverse order and deletes the journal after the restored files are
 * synced.
 */
#include "database/engine/DatabaseJournal.h"

#include <algorithm>
#include <functional>
#include <map>
#include <memory>

#include "core/BoundedReader.h"
#include "platform/DatabaseFile.h"
#include "platform/FileSystem.h"

namespace Database {

namespace {

// Two 32-bit lengths and one 64-bit offset: 4 + 4 + 8 bytes.
constexpr size_t kRecordHeadSize = 16;

/// One record as it stands in the journal.
struct JournalEntry_t {
    std::string target;
    uint64_t fileOffset = 0;
    // Index into the whole journal buffer, not into the record, so that buffer has to outlive the
    // entry.
    size_t dataPosition = 0;
    uint32_t dataLength = 0;
};

/// The head of the record at `position` of `journal`; false when fewer than its 16 bytes remain.
bool ReadRecordHead(std::span<const uint8_t> journal, size_t position, uint32_t& nameLength, uint32_t& dataLength,
                    uint64_t& fileOffset) {
    // The subtraction is unsigned, so `position` must not lie past the end of `journal`;
    // ParseRecords advances it only after checking that the whole record fits.
    if (journal.size() - position < kRecordHeadSize)
        return false;
    Network::BoundedReader in(journal.subspan(position, kRecordHeadSize));
    in.Value(nameLength, "a name length");
    in.Value(dataLength, "a data length");
    in.Value(fileOffset, "a file offset");
    return true;
}

/// The records of `journal` that a replay applies, from `position` on: whole records up to the
/// first one cut short or with absurd lengths. Names that are no data file of the folder are
/// counted in `refused` and left out.
std::vector<JournalEntry_t> ParseRecords(std::span<const uint8_t> journal, size_t position, uint64_t& refused) {
    std::vector<JournalEntry_t> entries;
    uint32_t nameLength = 0;
    JournalEntry_t entry;
    while (ReadRecordHead(journal, position, nameLength, entry.dataLength, entry.fileOffset)) {
        // The empty mark ends the parse here: its name length reads as 0xFFFFFFFF, far above 4096,
        // so a journal marked empty yields no entries.
        if (nameLength > kMaxJournalNameLength || entry.dataLength > kMaxJournalDataLength)
            break;
        const size_t rest = journal.size() - position - kRecordHeadSize;
        if (rest < uint64_t(nameLength) + entry.dataLength)
            break;
        const auto* name = reinterpret_cast<const char*>(journal.data() + position + kRecordHeadSize);
        entry.dataPosition = position + kRecordHeadSize + nameLength;
        // Moved on before the name is judged, so that the `continue` for a refused name resumes at
        // the next record instead of reading this one again.
        position = entry.dataPosition + entry.dataLength;
        // Dropping the folders ties the record to the world folder: `old/place/items.db` is
        // restored as `items.db` there. The seal and pad names fail the test below, so a pad
        // record adds one to `refused`.
        std::string_view component = LastPathComponent(std::string_view(name, nameLength));
        if (!IsTableDataFileName(component)) {
            ++refused;
            continue;
        }
        entry.target = std::string(component);
        entries.push_back(entry);
    }
    return entries;
}

/// Appends a record's head and name to `journal`; its `dataLength` data bytes are the caller's
/// to append.
void AppendRecordHead(std::vector<uint8_t>& journal, std::string_view name, uint64_t offset, uint32_t dataLength) {
    const size_t start = journal.size();
    journal.resize(start + kRecordHeadSize);
    // The pointer is taken after the resize, which may move the buffer. Each write returns the
    // part of the head still to be filled.
    Network::Buffer_t head{journal.data() + start, kRecordHeadSize};
    head = Network::WriteU32(head, uint32_t(name.size()));
    head = Network::WriteU32(head, dataLength);
    Network::WriteU64(head, offset);
    journal.insert(journal.end(), name.begin(), name.end());
}

std::string ErrorText(const char* what, const std::string& path, uint32_t error) {
    return std::string(what) + " \"" + path + "\" (error " + std::to_string(error) + ")";
}

} // namespace

void TableCommit_t::AddWrite(uint64_t offset, std::span<const uint8_t> data) {
    if (!writes.empty()) {
        FileRange_t& last = writes.back();
        uint64_t lastEnd = last.fileOffset + last.size;
        // Merging relies on the previous write's bytes being the last ones in `bytes`. With a
        // previous write of 100 to 110 and 10 new bytes at 105, `keep` is 5: the old tail is cut
        // off, the new bytes follow, and the write covers 100 to 115. A write that ends before the
        // previous one does gets its own entry and overrides it by order.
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

bool TableCommit_t::AddUndoRecord(std::span<const uint8_t> old, uint64_t offset) {
    // Checked before anything is stored, so a refused range leaves the commit's record lists as
    // they were.
    if (old.size() > kMaxJournalDataLength)
        return false;
    recorded.push_back({offset, oldBytes.size(), old.size()});
    oldBytes.insert(oldBytes.end(), old.begin(), old.end());
    return true;
}

// Sorts the recorded ranges by offset, grows groups of neighbours and emits one record per group.
// `journal` must be set beforehand, and `image` must still hold the bytes from before the commit,
// since gaps are filled from it. A name that is too long is rejected before the journal is
// touched.
bool TableCommit_t::EncodeUndo(std::span<const uint8_t> image) {
    const std::string_view name = LastPathComponent(path);
    if (name.size() > kMaxJournalNameLength)
        return false;
    // Indices are sorted rather than the ranges, because an index is also the order of recording,
    // which decides overlaps further down.
    std::vector<size_t> byOffset(recorded.size());
    for (size_t i = 0; i < byOffset.size(); ++i)
        byOffset[i] = i;
    std::stable_sort(byOffset.begin(), byOffset.end(),
                     [this](size_t a, size_t b) { return recorded[a].fileOffset < recorded[b].fileOffset; });
    std::vector<size_t> members;
    for (size_t first = 0; first < byOffset.size();) {
        const uint64_t start = recorded[byOffset[first]].fileOffset;
        uint64_t end = start + recorded[byOffset[first]].size;
        size_t next = first + 1;
        for (; next < byOffset.size(); ++next) {
            const FileRange_t& range = recorded[byOffset[next]];
            // Ranges 0 to 100 and 200 to 300 become one record of 0 to 300 if the image reaches at
            // least 200. Past the image's end there are no old bytes to fill a gap with, so there
            // only touching or overlapping ranges join.
            const bool joins = range.fileOffset <= end || (range.fileOffset - end <= kJoinGap && range.fileOffset <= image.size());
            const uint64_t joinedEnd = std::max(end, range.fileOffset + range.size);
            // A group stops growing before its record would exceed the length a replay accepts;
            // the range that did not fit starts the next record.
            if (!joins || joinedEnd - start > kMaxJournalDataLength)
                break;
            end = joinedEnd;
        }
        const size_t length = size_t(end - start);
        AppendRecordHead(*journal, name, start, uint32_t(length));
        const size_t at = journal->size();
        journal->resize(at + length);
        uint8_t* data = journal->data() + at;
        // Lays down the image's bytes first, gaps included; the recorded bytes then go over them.
        // Any part past the image's end is covered by recorded ranges, since gaps are joined only
        // inside it.
        if (start < image.size())
            std::copy_n(image.data() + start, size_t(std::min<uint64_t>(end, image.size()) - start), data);
        // Newest first, so that where ranges overlap the first one recorded is the one left.
        members.assign(byOffset.begin() + ptrdiff_t(first), byOffset.begin() + ptrdiff_t(next));
        // Descending indices: if ranges 0 and 1 overlap, 1 is copied first and 0 over it, leaving
        // the bytes from before the commit's first change.
        std::sort(members.begin(), members.end(), std::greater<>());
        for (size_t member : members) {
            const FileRange_t& range = recorded[member];
            std::copy_n(oldBytes.data() + range.start, range.size, data + (range.fileOffset - start));
        }
        // Keeps a position in the journal rather than a pointer, as later records may move the
        // buffer.
        undo.push_back({start, at, length});
        first = next;
    }
    // Emptied so that a further call does not encode the same ranges twice.
    recorded.clear();
    oldBytes.clear();
    return true;
}

void TableCommit_t::JoinWrites() {
    runs.clear();
    // Works on a copy, because the order of `writes` says which of two overlapping writes wins.
    std::vector<FileRange_t> sorted = writes;
    std::sort(sorted.begin(), sorted.end(),
              [](const FileRange_t& a, const FileRange_t& b) { return a.fileOffset < b.fileOffset; });
    for (const FileRange_t& write : sorted) {
        if (!runs.empty()) {
            FileRange_t& last = runs.back();
            const uint64_t lastEnd = last.fileOffset + last.size;
            if (write.fileOffset <= lastEnd + kJoinGap) {
                // The maximum keeps a write lying inside the run from shortening it. Writes of 0
                // to 10 and 4000 to 4010 are 3990 bytes apart and give one run of 0 to 4010.
                last.size = size_t(std::max(lastEnd, write.fileOffset + write.size) - last.fileOffset);
                continue;
            }
        }
        runs.push_back({write.fileOffset, 0, write.size});
    }
}

bool IsJournalMarkedEmpty(std::span<const uint8_t> journal) {
    return journal.size() >= sizeof(kJournalEmptyMark) &&
           std::equal(std::begin(kJournalEmptyMark), std::end(kJournalEmptyMark), journal.begin());
}

// With 500 bytes of journal and a file of 2000, the 29-byte pad head brings `written` to 529, and
// the pad's data are the file's bytes 529 to 2000. A file no longer than `written` gives a pad
// without data. Must run before SealJournal, which has to cover the pad.
size_t PadJournal(std::vector<uint8_t>& journal, std::span<const uint8_t> file) {
    const size_t written = journal.size() + kJournalPadHeadSize;
    const size_t end = std::max(written, file.size());
    const std::string_view name(kJournalPadName);
    journal.reserve(end);
    AppendRecordHead(journal, name, 0, uint32_t(end - written));
    journal.insert(journal.end(), file.begin() + ptrdiff_t(std::min(written, file.size())), file.end());
    return written;
}

// The result is stored on disk, so changing a constant or the mixing order would make a replay
// take intact sealed journals for unfinished ones and skip their undo.
uint64_t JournalChecksum(std::span<const uint8_t> records) {
    // Word-wise multiply and shift: cheap next to the sync that follows, and any torn sector
    // (zeros, or older bytes) changes it.
    uint64_t hash = 0x6A09E667F3BCC908ull ^ records.size();
    auto mix = [&hash](uint64_t word) {
        hash = (hash ^ word) * 0x9E3779B97F4A7C15ull;
        hash ^= hash >> 29;
    };
    size_t at = 0;
    for (; records.size() - at >= 8; at += 8) {
        uint64_t word = 0;
        Network::ReadU64(Network::CBuffer_t{records.data() + at, 8}, word);
        mix(word);
    }
    uint64_t tail = 0;
    for (; at < records.size(); ++at)
        tail = (tail << 8) | records[at];
    mix(tail);
    return hash;
}

// Expects an empty `journal`, since SealJournal and the replay look for the seal at its very
// start. The 16 zero bytes hold the place of the length and checksum.
void BeginJournal(std::vector<uint8_t>& journal) {
    const uint8_t empty[16] = {};
    EncodeUndoRecord(journal, kJournalSealName, 0, empty);
}

// Needs the seal record from BeginJournal in place, and fills its last 16 bytes. Anything appended
// or altered afterwards breaks the match and requires sealing again.
void SealJournal(std::vector<uint8_t>& journal) {
    std::span<const uint8_t> records = std::span<const uint8_t>(journal).subspan(kJournalSealSize);
    Network::Buffer_t seal{journal.data() + kJournalSealSize - 16, 16};
    seal = Network::WriteU64(seal, records.size());
    Network::WriteU64(seal, JournalChecksum(records));
}

void EncodeUndoRecord(std::vector<uint8_t>& journal, std::string_view name, uint64_t offset,
                      std::span<const uint8_t> oldBytes) {
    // The caller keeps both lengths within the journal limits; a replay stops at a record that
    // exceeds them.
    AppendRecordHead(journal, name, offset, uint32_t(oldBytes.size()));
    journal.insert(journal.end(), oldBytes.begin(), oldBytes.end());
}

// The result points into the caller's `path`. A path that ends in a separator gives an empty name,
// which IsTableDataFileName refuses.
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
    // Dots are not among the characters allowed below, so `a.b.db` is refused, as is a bare `.db`
    // for its empty stem.
    if (stem.empty() || stem.size() > 200)
        return false;
    return std::all_of(stem.begin(), stem.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    });
}

// Can be repeated after a failure: the journal is removed only at the end, and writing the same
// old bytes to the same offsets again gives the same result.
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
    // The ordinary case of no journal: `ok` stays true and `found` false.
    if (error == platform::SystemError::FileNotFound)
        return result;
    if (error != platform::SystemError::Success)
        return fail(ErrorText("Cannot open the journal", journalPath, error));
    result.found = true;
    uint64_t size = 0;
    if ((error = journal->GetSize(size)) != platform::SystemError::Success)
        return fail(ErrorText("Cannot read the journal", journalPath, error));

    std::vector<uint8_t> bytes(static_cast<size_t>(size));
    size_t done = 0;
    error = bytes.empty() ? platform::SystemError::Success : journal->ReadAt(0, bytes.data(), bytes.size(), done);
    // A short read is an error, not a torn journal; parsing a partial buffer could drop records
    // that are on the disk and then delete them.
    if (error == platform::SystemError::Success && done < bytes.size())
        error = platform::SystemError::ReadFault;
    if (error != platform::SystemError::Success)
        return fail(ErrorText("Cannot read the journal", journalPath, error));

    // Collect the whole records first: they are applied newest first. A record cut short is
    // the tail of a journal that was being written when the process stopped; no data byte
    // was written after it, so it is dropped with everything behind it.
    std::vector<JournalEntry_t> entries;
    const std::span<const uint8_t> all(bytes);
    uint32_t nameLength = 0;
    uint32_t dataLength = 0;
    uint64_t unused = 0;
    const std::string_view sealName(kJournalSealName);
    // This call also fills the lengths that the next branch compares. A file under 16 bytes fails
    // both tests and reaches the plain parse, which finds no record in it.
    if (ReadRecordHead(all, 0, nameLength, dataLength, unused) && nameLength == 0 && dataLength == 0 && unused == 0) {
        result.unfinished = true;
    } else if (bytes.size() >= kJournalSealSize && nameLength == sealName.size() && dataLength == 16 &&
               std::string_view(reinterpret_cast<const char*>(bytes.data() + kRecordHeadSize), nameLength) ==
                   sealName) {
        uint64_t length = 0;
        uint64_t checksum = 0;
        Network::BoundedReader in(all.subspan(kJournalSealSize - 16, 16));
        in.Value(length, "the length of the records");
        in.Value(checksum, "their checksum");
        const std::span<const uint8_t> records = all.subspan(kJournalSealSize);
        // The length has to equal all that follows the seal up to the end of the file, which is
        // why a journal written over a longer file needs its pad record.
        if (length != records.size() || checksum != JournalChecksum(records))
            result.unfinished = true;
        else
            entries = ParseRecords(all, kJournalSealSize, result.refused);
    } else {
        entries = ParseRecords(all, 0, result.refused);
    }

    // One handle per file name, kept open until the sync below. A null handle remembers a file
    // that does not exist, so it is looked up once while each of its records still counts as
    // missing.
    std::map<std::string, std::unique_ptr<platform::DatabaseFile>> targets;
    // If two records cover the same offset, the older is written last, so the bytes from before
    // the first change remain.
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
        if ((error = target->second->WriteAt(it->fileOffset, bytes.data() + it->dataPosition, it->dataLength)) !=
            platform::SystemError::Success)
            return fail(ErrorText("Cannot write the table file", worldFolder + it->target, error));
        ++result.applied;
    }

    // The journal may go only once what it restored is on the disk.
    for (auto& [name, file] : targets) {
        if (file && (error = file->DataSync()) != platform::SystemError::Success)
            return fail(ErrorText("Cannot flush the table file", worldFolder + name, error));
    }
    // Closes the table files and the journal before the removal, since some platforms refuse to
    // delete an open file.
    targets.clear();
    journal.reset();
    if ((error = fileSystem.Remove(journalPath)) != platform::SystemError::Success)
        return fail(ErrorText("Cannot delete the journal", journalPath, error));
    // Without this a power loss could bring the deleted journal back, and the next start would put
    // old bytes over later commits.
    if ((error = fileSystem.SyncFolder(worldFolder)) != platform::SystemError::Success)
        return fail(ErrorText("Cannot flush the folder", worldFolder, error));
    return result;
}

} // namespace Database
