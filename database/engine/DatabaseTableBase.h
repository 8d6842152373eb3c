#pragma once
// What every stored table has in common, whatever its columns: its three files, the layout of
// its data file, the places of its records and free blocks, and the planning of a commit's
// writes. The column-typed part is DatabaseTable (database/tables/DatabaseTable.h).
//
// Data file: a 12-byte header {row-id counter (uint64_t), signature length S (uint32_t)}, the
// S signature bytes, then records {payload length L (uint32_t), row id (uint64_t), L bytes}.
// Row id 0 marks a free block, length 0 the end marker. All integers big-endian.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "database/engine/RecordPlaces.h"

namespace platform {
class DatabaseFile;
}
namespace Database {
struct TableCommit_t;

inline constexpr uint32_t kFileHeaderSize = 12;
inline constexpr uint32_t kRecordHeaderSize = 12;
/// Longest row payload a commit writes; a longer row fails the commit.
inline constexpr uint32_t kMaxRowSize = 64u << 20;

/// The four loading errors, thrown as std::runtime_error.
inline constexpr char kCannotOpenFiles[] = "Cannot open database files.";
inline constexpr char kInvalidFile[] = "Invalid database file.";
inline constexpr char kIncompatibleFormat[] = "Incompatible database format.";
inline constexpr char kCannotReadFiles[] = "Cannot read database files.";

enum class EStoredSignature : uint8_t {
    Missing,    ///< no data file
    Empty,      ///< a file without a header, which loads as an empty table of any layout
    Read,       ///< the stored text was read
    Unreadable, ///< cannot be opened or read, or its header is damaged
};
/// Reads the type signature stored in the data file at `path` without loading any row, for a
/// caller that must know a file's layout before choosing the table type that opens it. The
/// text ends at its first zero byte, as the loader compares it.
EStoredSignature ReadStoredSignature(const std::string& path, std::string& signature);
} // namespace Database

class DatabaseTableBase {
public:
    virtual ~DatabaseTableBase();
    DatabaseTableBase(const DatabaseTableBase&) = delete;
    DatabaseTableBase& operator=(const DatabaseTableBase&) = delete;

    /// Plans the writes that bring the data file up to date into `commit`, with an undo record
    /// for every byte they overwrite, and updates the table's record places as if they were
    /// done. Writes nothing itself. False on a failed read or a row that cannot be stored;
    /// the commit then fails and the table must not be written again.
    virtual bool WriteChanges(Database::TableCommit_t& commit) = 0;
    /// Files the rows changed since the last call in every index and queues them for writing.
    virtual void UpdateIndexes() = 0;
    /// Drops every change not yet committed: the rows and indexes become what the data file
    /// holds, as after the last successful commit. Pointers to the table's rows are void
    /// afterwards. False when the file cannot be read again; the table must then be invalidated.
    virtual bool Reload() = 0;
    /// The part of RevertToFile that knows the rows: RevertFileState, then each row it names
    /// made again from its record (or removed when it has none), in the rows and indexes.
    virtual bool DropUndurableChanges() = 0;

    /// Adds an undo record for `oldBytes`, which stand at `offset` of the data file, to the
    /// commit. False when they do not fit a record.
    bool WriteUndoRecord(Database::TableCommit_t& commit, std::span<const uint8_t> oldBytes, uint64_t offset);
    /// Second step after WriteChanges planned a commit: its undo records go to the journal, its
    /// writes into the image of the data file, and they are joined into the runs the commit
    /// writes, whose bytes are copied from the image into `commit.bytes`. False when the
    /// records cannot be made.
    bool FinishPlan(Database::TableCommit_t& commit);

    /// False while the table's rows cannot be trusted to match its files (a failed commit whose
    /// undo did not complete, a file that could not be read again): it is then treated as empty
    /// and not written until Reopen succeeds.
    bool IsValid() const { return valid_; }
    void Invalidate() { valid_ = false; }
    /// Reads the rows again from the files (which the caller has made consistent) and makes the
    /// table valid. False, leaving it invalid and empty, when the files cannot be read. The
    /// row-id counter keeps what it handed out: the files' counter predates the inserts of a
    /// commit that failed, whose ids a caller may still hold, and an id handed out again would
    /// make that caller's next save find another entry's row under it.
    bool Reopen() {
        const uint64_t handedOut = counter_;
        valid_ = Reload();
        if (counter_ < handedOut)
            counter_ = handedOut;
        return valid_;
    }
    /// Drops every change not yet durable after a failed commit whose undo has put the data
    /// file back: the rows and indexes become what the file holds, as Reopen makes them, but
    /// only the rows changed since the last durable commit are made again and only the ranges
    /// written since then are read, so the cost follows the changes, not the table. The row-id
    /// counter keeps what it handed out (see Reopen). False when the file cannot be read; the
    /// table must then be invalidated and reopened.
    bool RevertToFile() {
        const uint64_t handedOut = counter_;
        const bool reverted = DropUndurableChanges();
        if (counter_ < handedOut)
            counter_ = handedOut;
        return reverted;
    }
    /// The data file's path as given to the constructor.
    const std::string& GetPath() const { return path_; }
    platform::DatabaseFile& GetDataFile() { return *dataFile_; }
    /// The largest row id handed out or found so far.
    uint64_t GetRowIdCounter() const { return counter_; }
    /// True when opening the table created its data file (it was missing).
    bool WasCreated() const { return dataFileCreated_; }
    /// Sets the row-id counter that the next commit writes into the header: a table rewritten
    /// into a new layout continues the numbering of the table it replaces. Never below a row
    /// id the data file holds.
    void SetRowIdCounter(uint64_t counter);

protected:
    /// Opens (creating when missing) the data file `path` and its ".index" and ".indexdata"
    /// files, each with an exclusive lock. Throws std::runtime_error(kCannotOpenFiles).
    explicit DatabaseTableBase(std::string path);

    using AddRow_t = std::function<void(uint64_t rowId, std::span<const uint8_t> payload)>;
    /// Reads the data file and the record offsets of ".index", calling `addRow` once for each
    /// live row (the first record of a row id wins). Throws std::runtime_error with
    /// kInvalidFile, kIncompatibleFormat or kCannotReadFiles.
    void Load(const std::string& signature, const AddRow_t& addRow);
    /// The saved index directory: index name to its root in ".indexdata".
    const std::map<std::string, uint64_t>& GetIndexDirectory() const { return indexDirectory_; }
    /// Reads ".indexdata" whole (at most 256 MiB of it); false on a read error.
    bool ReadIndexData(std::vector<uint8_t>& bytes);

    /// True when a commit would change nothing in the data file.
    bool IsUnchanged() const { return rowsToFree_.empty() && headerOnDisk_ && writtenCounter_ == counter_; }
    /// First step of WriteChanges: the header (and signature of a new file) and the records of
    /// erased rows turned into free blocks.
    bool PlanHeaderAndReleases(Database::TableCommit_t& commit, const std::string& signature);
    /// Places one row's payload: in place when its record is long enough, else into the
    /// smallest free block that fits, else at the end.
    bool PlanRow(Database::TableCommit_t& commit, uint64_t rowId, std::span<const uint8_t> payload);

    /// The next row id (counter plus one); 0, changing nothing, once the counter stands at the
    /// largest id: a counter that wrapped would hand out ids that are in use.
    uint64_t NextRowId() { return counter_ == UINT64_MAX ? 0 : ++counter_; }
    /// Forgets what the table knows of its data file (records, free blocks, counter, header),
    /// before Load reads it again.
    void ForgetFileState();
    /// Called when a row is erased: its record becomes a free block at the next commit.
    void ReleaseRecord(uint64_t rowId);
    /// First step of DropUndurableChanges: the image, the record places, the free blocks and
    /// the header state become the data file's again, reading only what was planned since the
    /// last durable group. Appends to `rows` the ids of rows that may differ from their
    /// records (besides the changed rows the caller adds). False when the file cannot be read
    /// or its bytes do not scan.
    bool RevertFileState(const std::string& signature, std::vector<uint64_t>& rows);
    /// The payload of `rowId`'s record in the image; false when the row has none.
    bool FindStoredPayload(uint64_t rowId, std::span<const uint8_t>& payload) const;

private:
    /// What one plan changed: enough to put the image and the rows back if its group fails.
    struct PlannedChange_t {
        uint64_t group = 0;
        uint64_t imageSizeBefore = 0;
        std::vector<uint64_t> rows;
        /// Regions of the image it wrote: offset and size.
        std::vector<std::pair<uint64_t, uint64_t>> regions;
    };

    /// The `count` bytes of the image at `offset`; false when the file does not hold them all.
    bool ImageBytes(uint64_t offset, size_t count, std::span<const uint8_t>& bytes) const;
    void LoadIndexFile();
    /// Files the records of the image from the header on (Load's scan); `addRow` may be empty.
    void ScanImage(const std::string& signature, const AddRow_t& addRow);

    bool valid_ = true;
    bool dataFileCreated_ = false;
    std::string path_;
    std::unique_ptr<platform::DatabaseFile> dataFile_;
    std::unique_ptr<platform::DatabaseFile> indexFile_;
    std::unique_ptr<platform::DatabaseFile> indexDataFile_;
    /// Every byte of the data file as the planned commits leave it (the file itself once they
    /// are written), read at load and kept up to date by each commit's plan. Old bytes for the
    /// journal come from here, not from reads of the file.
    std::vector<uint8_t> image_;
    std::map<std::string, uint64_t> indexDirectory_;
    /// Row id to the offset of its record header.
    Database::RecordPlaces recordOffsets_;
    /// Records of erased rows, freed at the next commit.
    std::map<uint64_t, uint64_t> rowsToFree_;
    /// Free block length to its offset; equal lengths in the order they became free.
    std::multimap<uint32_t, uint64_t> freeBlocks_;
    uint64_t counter_ = 0;
    /// Where the next appended record goes: the end marker, or where the load stopped.
    uint64_t appendPosition_ = 0;
    /// Start of the records, behind the signature.
    uint64_t recordsStart_ = 0;
    bool headerOnDisk_ = false;
    uint64_t writtenCounter_ = 0;
    /// The plans of groups not yet known durable, oldest first; those of durable groups are
    /// dropped at the next plan or revert.
    std::vector<PlannedChange_t> planned_;
    /// Rows the plan being made has placed or freed, and whether it has changed the record
    /// places (a plan that fails midway leaves them half changed).
    std::vector<uint64_t> planning_;
    bool planStarted_ = false;
};
