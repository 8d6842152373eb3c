#include "database/schema/Database.h"

#include <exception>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/Log.h"
#include "database/engine/DatabaseJournal.h"
#include "database/engine/DatabaseTransaction.h"
#include "database/tables/WorldTableIndexes.h"
#include "database/tables/WorldTables.h"

namespace Database {

namespace {

/// The source id (column 4) of a quest row that copies a generated quest.
constexpr uint64_t kGeneratedQuestSource = ~uint64_t{0};

/// Erases the quest rows that copy a generated quest (column 4 all ones) whose id (column 0)
/// no longer names a quest; rows of any other source are kept whatever column 0 holds. The
/// lookups run between two transactions: the quest registry's lock is never taken under the
/// database lock. Start-up runs alone, so nothing changes the table in between.
void RemoveVanishedGeneratedQuests(QuestsTable_t& table, const GeneratedQuestLookup_t& namesQuest) {
    std::vector<std::pair<uint64_t, uint64_t>> generated;  // row id, generated quest id
    {
        DatabaseTransaction read;
        for (const QuestsTable_t::Row_t* row : table.FindRows<>(read)) {
            if (std::get<Columns::Quests::SourceId>(row->columns) == kGeneratedQuestSource)
                generated.emplace_back(row->id, std::get<Columns::Quests::QuestId>(row->columns));
        }
    }
    std::vector<uint64_t> vanished;
    // Without a loaded registry every generated quest would look vanished.
    for (const auto& [rowId, generatedQuestId] : generated) {
        if (namesQuest && !namesQuest(generatedQuestId))
            vanished.push_back(rowId);
    }
    // Committed even with nothing to erase: a new table gets its header written.
    DatabaseWriteTransaction write;
    write.AddTable(&table);
    for (uint64_t rowId : vanished) {
        write.AddTable(&table);
        if (!table.IsValid())
            break;
        auto it = table.GetRows().find(rowId);
        if (it != table.GetRows().end())
            table.Erase(it);
    }
    // A failed commit leaves "quests.db" invalid until the next start; the start goes on.
    write.Commit();
}

}  // namespace

bool RecoverJournal(const std::string& worldFolder, std::string& error) {
    JournalReplay_t replay = ReplayJournal(worldFolder);
    if (!replay.ok) {
        error = "Could not play back the database journal: " + replay.error;
        return false;
    }
    return true;
}

bool Initialize(WorldTables_t& tables, const std::string& worldFolder, const GeneratedQuestLookup_t& namesQuest,
                std::string& error) {
    if (!RecoverJournal(worldFolder, error))
        return false;
    std::vector<std::string> created;
    size_t opened = 0;
    // The table's own message does not say which of the world's files it is about.
    std::string opening;
    try {
        ForEachWorldTable(tables, [&](auto& table, const char* fileName, auto indexes) {
            using Table_t = typename std::remove_reference_t<decltype(table)>::element_type;
            opening = worldFolder + fileName;
            // Closed first: the files of an open table are locked.
            table.reset();
            table = std::make_unique<Table_t>(opening);
            ++opened;
            if (table->WasCreated())
                created.push_back(fileName);
            decltype(indexes)::CreateAll(*table);
            if constexpr (std::is_same_v<Table_t, QuestsTable_t>)
                RemoveVanishedGeneratedQuests(*table, namesQuest);
        });
    } catch (const std::exception& e) {
        error = "Could not open " + opening + ": " + e.what();
        return false;
    }
    // A new world creates them all; a world that has the others lost this one.
    if (created.size() < opened) {
        for (const std::string& fileName : created)
            Log(LOGFILE_STARTUP, LOG_WARNING, "The world's table file " + fileName + " was missing; it is created empty.");
    }
    return true;
}

}  // namespace Database
