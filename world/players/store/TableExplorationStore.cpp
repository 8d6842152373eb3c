/*
 * Loads one character's chunks of a terrain and saves a batch of records for one terrain; without
 * tables `chunks` stays as the caller passed it.
 */
#include "world/players/store/TableExplorationStore.h"

#include "database/engine/DatabaseTransaction.h"
#include "database/schema/Exploration.h"
#include "database/tables/WorldTables.h"

namespace Database {

void TableExplorationStore::Load(const SpaceLocationKey& terrain, uint64_t characterId, Chunks_t& chunks) {
    if (WorldTables_t* open = Tables())
        LoadExploration(*open, terrain, characterId, chunks);
}

void TableExplorationStore::Save(const SpaceLocationKey& terrain, const std::vector<Record_t>& records) {
    WorldTables_t* open = Tables();
    if (open == nullptr)
        return;
    // One transaction spans the batch, so a single Commit stores the records of all its characters
    // together.
    DatabaseWriteTransaction transaction;
    for (const Record_t& record : records)
        SaveExploration(*open, transaction, terrain, record.characterId, *record.chunks);
    transaction.Commit();
}

} // namespace Database
