#include "game/quests/QuestStore.h"

#include <array>
#include <utility>
#include <vector>

#include "core/BoundedReader.h"
#include "core/File.h"
#include "core/Log.h"
#include "core/Settings.h"
#include "game/quests/QuestRegistry.h"

namespace {

using QuestRegistry::Tables;
using QuestRegistry::Tables_t;

constexpr uint64_t kRecordHead = 12; // version u32, body length u64

// The whole file in memory: one read per gigabyte instead of three per record.
bool ReadWhole(ReadOnlyFileBase_t& file, std::vector<uint8_t>& bytes) {
    bytes.resize(size_t(file.GetSize()));
    if (file.Seek(0, ESeekOrigin::Begin) != 0)
        return false;
    constexpr uint64_t kPiece = uint64_t(1) << 30;
    for (uint64_t at = 0; at < bytes.size(); at += kPiece) {
        const uint32_t n = uint32_t(std::min<uint64_t>(kPiece, bytes.size() - at));
        uint32_t got = 0;
        if (file.Read(bytes.data() + at, n, got) != 0 || got != n) {
            bytes.resize(size_t(at + got));
            return true; // a short file is found short by the reader
        }
    }
    return true;
}

uint64_t BigEndianU64(const uint8_t* p) {
    uint64_t v = 0;
    Network::ReadU64(Network::CBuffer_t(p, 8), v);
    return v;
}

} // namespace

std::string QuestStorePath() { return ServerSettings::WorldFolder() + "quests.dat"; }

bool LoadGeneratedQuests(ReadOnlyFileBase_t& file, std::string& failure) {
    Tables_t& t = Tables();
    LOCK save(t.saveLock);
    MULTILOCK both(t.linkLock, t.generatedLock);
    std::vector<uint8_t> bytes;
    if (!ReadWhole(file, bytes)) {
        failure = "the file cannot be read";
        return false;
    }
    Network::BoundedReader in(bytes);
    uint64_t count = 0;
    // Whatever stops the reading, the whole records before it stay read and known.
    t.storeEnd = {0, 8, true};
    if (!in.Value(count, "the record count")) {
        failure = "the record count is cut short";
        return false;
    }
    // A count the bytes cannot hold is damaged itself: the records behind it are read as far as
    // they are whole, the loop bounded by the bytes rather than by the count.
    std::string overPromise;
    if (count > in.Remaining() / kRecordHead)
        overPromise = LogText("it counts ", count, " records but holds ", bytes.size() - 8, " bytes after the count");
    for (uint64_t i = 0; i < count; ++i) {
        t.storeEnd = {i, in.Offset(), true};
        uint32_t version = 0;
        uint64_t length = 0;
        std::span<const uint8_t> body;
        if (!in.Value(version, "the format version") || !in.Value(length, "the body length")) {
            failure = !overPromise.empty() ? overPromise
                                           : LogText("record ", i, " of ", count, ": the record head is cut short");
            return false;
        }
        if (!in.Bytes(length, body, "body bytes")) {
            failure = !overPromise.empty() ? overPromise
                                           : LogText("record ", i, " of ", count, ": its body of ", length,
                                                     " bytes runs past the end");
            return false;
        }
        // Records come in id order: each new entry goes at the end of the table.
        GeneratedQuest& quest = t.generated.try_emplace(t.generated.end(), i)->second;
        Network::BoundedReader reader(body);
        GeneratedQuest::Deserialize(quest, reader, version, true);
        if (version == 1 && length > 16)
            Log(LOGFILE_INITIALIZATION, LOG_WARNING, "quests.dat: record ", i,
                " is of format 1, whose entities are skipped.");
        else if (!reader.Ok())
            Log(LOGFILE_INITIALIZATION, LOG_WARNING, "quests.dat: record ", i, " is damaged at byte ",
                reader.Failure().offset, " of its body (", reader.Failure().why, "); what was read before is kept.");
        QuestRegistry::RegisterLinks(t, quest);
    }
    t.storeEnd = {count, in.Offset(), true};
    return true;
}

void AppendGeneratedQuests(QuestStoreFile_t& store) {
    Tables_t& t = Tables();
    LOCK save(t.saveLock);
    {
        SHAREDLOCK generated(t.generatedLock);
        if (t.openTransactions != 0)
            return;
    }
    if (!store.Open())
        return;
    FileBase_t& file = store.File();
    std::array<uint8_t, 8> head{};
    uint32_t got = 0;
    uint64_t count = 0;
    uint64_t end = 8;
    const bool counted = file.Seek(0, ESeekOrigin::Begin) == 0 && file.Read(head.data(), 8, got) == 0 && got == 8;
    if (!counted) {
        head.fill(0);
        if (file.Seek(0, ESeekOrigin::Begin) != 0 || file.WriteExactly(head.data(), 8) != 0)
            return;
    } else {
        count = BigEndianU64(head.data());
        const uint64_t size = file.GetSize();
        if (t.storeEnd.known && t.storeEnd.count == count && t.storeEnd.end <= size) {
            end = t.storeEnd.end;
        } else {
            // Walk the record heads to find where the counted records end.
            uint64_t whole = 0;
            for (; whole < count; ++whole) {
                std::array<uint8_t, kRecordHead> recordHead{};
                if (end + kRecordHead > size || file.Seek(int64_t(end), ESeekOrigin::Begin) != 0 ||
                    file.ReadExactly(recordHead) != 0)
                    break;
                const uint64_t length = BigEndianU64(recordHead.data() + 4);
                if (length > size - end - kRecordHead)
                    break;
                end += kRecordHead + length;
            }
            // A count that promises records the file does not hold: nothing is appended to a
            // file that cannot be read back.
            if (whole != count)
                return;
        }
    }
    t.storeEnd = {count, end, true};
    // Bytes behind the last counted record are what a failed write left: never read as a record.
    if (file.GetSize() > end && store.Truncate(end) != 0)
        return;

    // Each record is built under its own short hold of the lock (shared), so that registration
    // never waits for more than one record; the file is written outside it.
    std::vector<std::vector<uint8_t>> records;
    for (uint64_t next = count;; ++next) {
        SHAREDLOCK generated(t.generatedLock);
        const auto it = t.generated.find(next);
        if (it == t.generated.end())
            break;
        const GeneratedQuest& quest = it->second;
        const uint64_t length = quest.GetSerializedSize(GeneratedQuest::kAllEntities, true);
        std::vector<uint8_t>& record = records.emplace_back(size_t(kRecordHead + length));
        Network::Buffer_t b(record);
        b = Network::WriteU32(b, GeneratedQuest::kFormatVersion);
        b = Network::WriteU64(b, length);
        quest.Serialize(b, GeneratedQuest::kAllEntities, true);
    }
    for (const std::vector<uint8_t>& record : records) {
        if (record.size() > UINT32_MAX || file.Seek(int64_t(end), ESeekOrigin::Begin) != 0 ||
            file.WriteExactly(record.data(), uint32_t(record.size())) != 0)
            return;
        std::array<uint8_t, 8> newCount{};
        Network::WriteU64(Network::Buffer_t(newCount.data(), 8), count + 1);
        if (file.Seek(0, ESeekOrigin::Begin) != 0 || file.WriteExactly(newCount.data(), 8) != 0)
            return;
        ++count;
        end += record.size();
        t.storeEnd = {count, end, true};
    }
}

bool CutBackToWholeRecords(QuestStoreFile_t& store, uint64_t& whole) {
    Tables_t& t = Tables();
    LOCK save(t.saveLock);
    if (!t.storeEnd.known || !store.Open())
        return false;
    whole = t.storeEnd.count;
    std::array<uint8_t, 8> head{};
    Network::WriteU64(Network::Buffer_t(head.data(), 8), whole);
    // The count first: should the cut not happen, the bytes behind the counted records are what
    // the next save cuts off anyway.
    FileBase_t& file = store.File();
    if (file.Seek(0, ESeekOrigin::Begin) != 0 || file.WriteExactly(head.data(), 8) != 0)
        return false;
    return file.GetSize() <= t.storeEnd.end || store.Truncate(t.storeEnd.end) == 0;
}

// --- the world's file ----------------------------------------------------------------------------

namespace {

class QuestStoreAt final : public QuestStoreFile_t {
public:
    explicit QuestStoreAt(std::string path) : path_(std::move(path)) {}
    bool Open() override {
        const platform::FileOpenOptions options{.read = true,
                                                .write = true,
                                                .creation = platform::FileCreation::OpenAlways,
                                                .lock = platform::FileLock::Exclusive};
        return file_.Open(path_, options) == 0;
    }
    FileBase_t& File() override { return file_; }
    uint32_t Truncate(uint64_t size) override { return file_.GetHandle().Truncate(size); }

private:
    std::string path_;
    File_t file_;
};

} // namespace

bool CutBackToWholeRecords(const std::string& path, uint64_t& whole) {
    QuestStoreAt store(path);
    return CutBackToWholeRecords(store, whole);
}

void Quest::SaveGeneratedQuests() {
    QuestStoreAt store(QuestStorePath());
    AppendGeneratedQuests(store);
}
