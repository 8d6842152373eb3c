#pragma once
// The terrains' ExplorationStore (terrain/ExplorationStore.h) on the world's exploration table.
#include "terrain/ExplorationStore.h"
#include "database/tables/AttachedTables.h"

namespace Database {

/// ExplorationStore on the attached tables; without them nothing is read or written.
/// Safe for concurrent use.
class TableExplorationStore final : public ExplorationStore, public AttachedTables {
public:
    using AttachedTables::AttachedTables;

    void Load(const SpaceLocationKey& terrain, uint64_t characterId, Chunks_t& chunks) override;
    void Save(const SpaceLocationKey& terrain, const std::vector<Record_t>& records) override;
};

} // namespace Database
