#pragma once
// The undo journal "db.commit": before a commit overwrites bytes of a table's data file it
// records the old bytes here, and the journal is durable before the first data byte is
// written. Marking the journal empty (kJournalEmptyMark over its first record head; a failed
// commit's undo deletes it instead) is the commit point. The file stays between commits, so a
// commit changes no directory entry, except when the file has grown much larger than a commit
// needs (each commit reads and checksums all of it): then that commit deletes it at its commit
// point instead, and the next one starts a journal of its own size. A journal found at start-up
// is played back, newest record first (an empty-marked one applies nothing), and deleted.
//
// A record: name length N (uint32_t), data length D (uint32_t), file offset (uint64_t), all
// big-endian, then the N name bytes (the data file's path; this build writes its last
// component, which is all a replay uses) and the D old bytes.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

class DatabaseTableBase;

namespace Database {

/// File name of the journal inside the world folder.
inline constexpr char kJournalFileName[] = "db.commit";
/// Longest record name the replay accepts; a longer one ends the journal as damaged.
inline constexpr uint32_t kMaxJournalNameLength = 4096;
/// Longest old-byte run of one record that the replay accepts.
inline constexpr uint32_t kMaxJournalDataLength = (64u << 20) + 12;

/// A run of bytes of a data file, its bytes kept in a buffer of the commit.
struct FileRange_t {
    uint64_t fileOffset = 0;
    size_t start = 0;
    size_t size = 0;
};

/// Recorded ranges closer than this are joined into one undo record, and planned writes closer
/// than this into one write: the bytes between them are the file's own, and rewriting or
/// journalling a few unchanged bytes is cheaper than another record or system call.
inline constexpr uint64_t kJoinGap = 4096;

/// What one commit does to one table's data file: the writes in order (a later one may cover
/// part of an earlier one) and the undo records that restore what they overwrite.
struct TableCommit_t {
    DatabaseTableBase* table = nullptr;
    /// The number of the group the commit belongs to (Database::LastDurableGroup).
    uint64_t group = 0;
    /// The data file's path; its last component names the file in the undo records.
    std::string path;
    /// Shared by every table of the commit; undo ranges point into it.
    std::vector<uint8_t>* journal = nullptr;
    std::vector<uint8_t> bytes;
    std::vector<FileRange_t> writes;
    /// The old bytes the plan recorded, in the order it recorded them, kept in `oldBytes` until
    /// EncodeUndo turns them into journal records.
    std::vector<FileRange_t> recorded;
    std::vector<uint8_t> oldBytes;
    /// The undo records in the journal, after EncodeUndo.
    std::vector<FileRange_t> undo;
    /// The regions of the data file to write, in file order, after JoinWrites; FinishPlan then
    /// copies their bytes from the table's image into `bytes` (`start`).
    std::vector<FileRange_t> runs;
    /// An end marker at the first append position of the commit is journalled; everything
    /// appended behind it needs no record, since the restored marker hides it.
    bool appendJournaled = false;

    /// Adds a write; one that starts inside or at the end of the previous write and reaches
    /// at least its end is merged into it, so an append run becomes one transfer.
    void AddWrite(uint64_t offset, std::span<const uint8_t> data);
    /// Records `oldBytes`, which a write of the commit overwrites at `offset`. False when the
    /// bytes do not fit a record.
    bool AddUndoRecord(std::span<const uint8_t> oldBytes, uint64_t offset);
    /// Appends the undo records of everything recorded to the journal: ranges that overlap or
    /// lie within kJoinGap of each other become one record, the bytes between them taken from
    /// `image` (the data file's bytes before the commit; a gap is joined only inside it). Where
    /// recorded ranges overlap, the first one recorded wins, as in a replay, newest record
    /// first. False when the file's name does not fit a record.
    bool EncodeUndo(std::span<const uint8_t> image);
    /// Joins the planned writes into `runs`: overlapping ones and those within kJoinGap.
    void JoinWrites();
};

/// The name of the record that opens a journal of this build: its 16 bytes are the length
/// and the checksum (JournalChecksum) of every record behind it. A replay applies such a
/// journal only when both match, since a journal that was never completely written comes from
/// a commit that had not changed a data byte yet; the name is no data file's, so a build that
/// does not know the record passes over it.
inline constexpr char kJournalSealName[] = "db.commit.seal";
inline constexpr size_t kJournalSealSize = 16 + sizeof(kJournalSealName) - 1 + 16;

/// The name of the record that fills a journal from its last undo record to the end of the
/// file, which holds older bytes of earlier commits: the seal covers every byte to the end of
/// the file, and the file is not cut short. No data file's name, so every replay passes over it.
inline constexpr char kJournalPadName[] = "db.commit.pad";
inline constexpr size_t kJournalPadHeadSize = 16 + sizeof(kJournalPadName) - 1;

/// The head written over the start of a journal whose commit is complete: lengths that every
/// replay (of this build and of earlier ones) takes for damage, so it ends the journal before
/// its first record and applies nothing. One 16-byte write, inside one sector.
inline constexpr uint8_t kJournalEmptyMark[16] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                                  0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
/// A commit whose journal file is at least this large and kJournalShrinkFactor times what the
/// commit writes of it deletes the file at its commit point rather than marking it empty.
inline constexpr size_t kJournalShrinkBytes = size_t(64) << 10;
inline constexpr size_t kJournalShrinkFactor = 4;
/// Whether a commit that writes `needed` bytes of a journal file of `fileSize` bytes deletes it.
inline bool ShouldShrinkJournal(size_t fileSize, size_t needed) {
    return fileSize >= kJournalShrinkBytes && fileSize / kJournalShrinkFactor >= needed;
}

/// Whether `journal` (a journal file's bytes) starts with kJournalEmptyMark.
bool IsJournalMarkedEmpty(std::span<const uint8_t> journal);

/// Appends a pad record to `journal` (seal and records, not yet sealed) that reaches the end of
/// `file`, the journal file's present bytes, taking the bytes it covers from there. Returns how
/// many bytes of `journal` are to be written: those behind stand in the file already.
size_t PadJournal(std::vector<uint8_t>& journal, std::span<const uint8_t> file);

/// The checksum of a journal's records, as the seal record states it.
uint64_t JournalChecksum(std::span<const uint8_t> records);
/// Appends a seal record for no records to `journal`, to be completed by SealJournal once
/// the records behind it are appended.
void BeginJournal(std::vector<uint8_t>& journal);
/// Completes the seal record at the start of `journal` for the records behind it.
void SealJournal(std::vector<uint8_t>& journal);

/// Appends the encoding of one record to `journal`.
void EncodeUndoRecord(std::vector<uint8_t>& journal, std::string_view name, uint64_t offset,
                      std::span<const uint8_t> oldBytes);

/// True for the last path component of a store data file: letters, digits, '_' and '-',
/// ending in ".db" or ".db.temp". Nothing else may be written by a journal replay.
bool IsTableDataFileName(std::string_view name);

/// The last component of a path written with '/' or '\' separators.
std::string_view LastPathComponent(std::string_view path);

/// The folder part of a path, up to and including its last separator ("" for a bare name).
std::string FolderOf(std::string_view path);

struct JournalReplay_t {
    /// False on an I/O error: the journal is kept and start-up must stop; `error` says why.
    bool ok = true;
    /// Whether a journal was there at all.
    bool found = false;
    uint64_t applied = 0;
    /// Records naming something other than a data file of this folder, left alone.
    uint64_t refused = 0;
    /// Records naming a data file that does not exist.
    uint64_t missing = 0;
    /// A journal that was never completely written (its seal does not match, or its start
    /// never reached the disk): nothing was applied, since its commit had changed no data byte.
    bool unfinished = false;
    std::string error;
};

/// Plays back and deletes the journal of `worldFolder` (a path ending in a separator, or "").
/// A journal marked empty applies nothing. Whole records are applied newest first; a record
/// cut short and anything behind a record with absurd lengths are ignored. A sealed journal is
/// applied only when its seal matches; one whose first 16 bytes are zero lost its start and is
/// not applied (neither can hold a commit that wrote data). A journal without a seal (written
/// by an earlier build) is applied as it stands. Each record's name is reduced to its last
/// component and must be a data file name of this folder. Written files are synced before the journal is
/// deleted and the folder synced. Run before any table of the folder is opened.
JournalReplay_t ReplayJournal(const std::string& worldFolder);

} // namespace Database
