#pragma once
// Start-up of the world's database: the journal of an interrupted commit, the upgrade of tables
// written by older servers, and the opening of the 22 tables (database/tables/WorldTables.h).
// All of it runs once, on the main thread, before any other thread can reach the tables.
#include <cstdint>
#include <functional>
#include <string>

#include "core/Vector.h"

class XOrShift_RNG_64;
struct UniversePosition_t;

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

/// What the upgrade of older tables needs of the universe and the ships, which sit above the
/// store: start-up passes their functions, tests pass fakes.
struct UpgradeServices_t {
    /// Picks a place in orbit around the planet or space station with index `objectIndex` in
    /// `sector`: its offset from the object and an orientation (Euler angles). False, writing
    /// neither, when there is no such object. Empty: no place is ever found.
    std::function<bool(XOrShift_RNG_64& generator, const VECTOR3<int64_t>& sector, uint64_t objectIndex,
                       UniversePosition_t& offset, VECTOR3<double>& orientation)>
        pickOrbitPosition;
    /// The random source of new character keys (RAND_bytes when null; see CharacterKey.h).
    int (*randomBytes)(unsigned char* out, int count) = nullptr;
};

/// The version of the newest tables layouts: a world of this version or later has nothing to
/// upgrade.
inline constexpr uint32_t kCurrentTablesVersion = 0x18081B;

/// Brings the stored tables of a world written by an older server (`worldVersion` is its
/// version code, 0 for the oldest worlds) to the layouts `Initialize` opens, step by step, in
/// `worldFolder` (a path ending in "/"). Plays back an interrupted commit's journal first.
/// Each step's result becomes visible in one atomic rename, and a step finds out from the
/// files themselves whether an interrupted run did it already: a run that stopped at any
/// point, started again with the same version, completes the upgrade. False, with `error`
/// naming the table and the reason, when a step failed; the files of that step are then as
/// before it (or a leftover the next run removes) and the start must stop. Touches nothing
/// when `worldVersion` is kCurrentTablesVersion or later.
bool UpdateVersion(const std::string& worldFolder, uint32_t worldVersion, const UpgradeServices_t& services,
                   std::string& error);

/// Opens the world's database in `worldFolder` (a path ending in "/"): plays back the journal
/// (as RecoverJournal), opens the 22 tables in their fixed order into `tables`, each with
/// its indexes, and, right after "quests.db", erases the quest rows of generated quests that
/// `namesQuest` no longer knows (none when `namesQuest` is empty: the registry was not loaded).
/// A data file missing from a world that has the others is created empty with a WARNING line
/// in the start-up log. False, with `error` set to the reason, when the journal cannot
/// be played back or a table cannot be opened ("Could not open <folder><file>: " and the
/// table's reason: "Cannot open database files.", "Invalid database file.", "Incompatible
/// database format." or "Cannot read database files."); the tables opened
/// before it stay open and the later ones are not opened. A table still open from an earlier
/// call is closed before its file is opened again.
bool Initialize(WorldTables_t& tables, const std::string& worldFolder, const GeneratedQuestLookup_t& namesQuest,
                std::string& error);

}  // namespace Database
