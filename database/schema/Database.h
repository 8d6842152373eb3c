#pragma once
// Start-up of the world's database: the journal of an interrupted commit, the upgrade of tables
// written by older servers, and the opening of the 22 tables (database/tables/WorldTables.h).
// All of it runs once, on the main thread, before any other thread can reach the tables.
#include <cstdint>
#include <functional>
#include <string>

namespace Database {

class WorldTables_t;

/// True when the generated quest with this id is known and names a quest. Supplied by the quest
/// subsystem; called without the database lock held.
using GeneratedQuestLookup_t = std::function<bool(uint64_t generatedQuestId)>;

/// Plays back and deletes the undo journal that an interrupted commit left in `worldFolder`
/// (a path ending in "/"). Runs before anything else reads the world's tables, the upgrade
/// included. False, with `error` set, on an I/O error: the journal is kept and the start must
/// stop.
bool RecoverJournal(const std::string& worldFolder, std::string& error);

/// Upgrades the stored tables of a world written by an older server (`worldVersion` is its
/// version code, 0 for the oldest worlds). Called once at start-up, after RecoverJournal and
/// before `Initialize`. False when an upgrade failed.
bool UpdateVersion(uint32_t worldVersion);

/// Opens the world's database in `worldFolder` (a path ending in "/"): plays back the journal
/// (as RecoverJournal), opens the 22 tables in their fixed order into `tables`, each with
/// its indexes, and, right after "quests.db", erases the quest rows of generated quests that
/// `namesQuest` no longer knows (none when `namesQuest` is empty: the registry was not loaded).
/// A data file missing from a world that has the others is created empty with a WARNING line
/// in the start-up log. False, with `error` set to the reason, when the journal cannot
/// be played back or a table cannot be opened ("Cannot open database files.", "Invalid database
/// file.", "Incompatible database format.", "Cannot read database files."); the tables opened
/// before it stay open and the later ones are not opened. A table still open from an earlier
/// call is closed before its file is opened again.
bool Initialize(WorldTables_t& tables, const std::string& worldFolder, const GeneratedQuestLookup_t& namesQuest,
                std::string& error);

}  // namespace Database
