#pragma once
// "quests.dat" in the world folder: a u64 count of whole records, then one record per generated
// quest in the order of their ids (format version u32, body length u64, the full-form body).
// The file only grows: each save appends the quests it does not hold yet.
#include <cstdint>
#include <string>

class FileBase_t;
class ReadOnlyFileBase_t;

/// The file a save appends to; production opens the world's "quests.dat", tests a file in
/// memory that may fail its writes.
class QuestStoreFile_t {
public:
    virtual ~QuestStoreFile_t() = default;
    /// Opens the file for reading and writing, creating it when missing; false when it cannot.
    virtual bool Open() = 0;
    /// The open file.
    virtual FileBase_t& File() = 0;
    /// Cuts the open file to `size` bytes; 0 or the system error.
    virtual uint32_t Truncate(uint64_t size) = 0;
};

/// "quests.dat" in the world folder.
std::string QuestStorePath();

/// Reads every record of `file` into the generated-quest table (entry i from record i) and
/// the quest links. False when the file is shorter than its count and record heads promise, or
/// promises more than its bytes can hold; `failure` then names the record where reading stopped
/// (or the count that promised too much), and the records before it stay read: behind a count
/// the bytes cannot hold, every record that is there whole. A damaged body keeps what was read of
/// it (logged). Either way the whole records read are known as the store's end (for
/// CutBackToWholeRecords). Takes the save lock, the quest-link and the generated-quest lock.
bool LoadGeneratedQuests(ReadOnlyFileBase_t& file, std::string& failure);

/// After a load that stopped at damage: makes the file count the whole records the load read
/// (`whole` is set to their number) and cuts off what lies behind them, so that saves append
/// again. False when the load left no known end or the file could not be written or cut.
/// Takes the save lock.
bool CutBackToWholeRecords(QuestStoreFile_t& store, uint64_t& whole);
/// CutBackToWholeRecords on the file at `path`.
bool CutBackToWholeRecords(const std::string& path, uint64_t& whole);

/// Appends the generated quests the file does not count yet. Nothing while a registration
/// batch is open. Bytes behind the last counted record (a write that failed) are cut off first;
/// each record is written in one write and counted only once it is whole. A failure ends the
/// save quietly: the next one writes what is missing. The bytes are built under the
/// generated-quest lock (shared); the file is written outside it, under the save lock.
void AppendGeneratedQuests(QuestStoreFile_t& store);
