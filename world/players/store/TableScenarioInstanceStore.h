#pragma once
// The scenario runs' ScenarioInstanceStore (terrain/instances/ScenarioInstanceStore.h) on the
// world's instance table.
#include "database/tables/AttachedTables.h"
#include "terrain/instances/ScenarioInstanceStore.h"

namespace Database {

/// ScenarioInstanceStore on the attached tables; without them nothing is written and no run is
/// chosen. Safe for concurrent use.
class TableScenarioInstanceStore final : public ScenarioInstanceStore, public AttachedTables {
public:
    using Clock_t = int64_t (*)();
    using AttachedTables::AttachedTables;

    std::optional<Choice_t> ChooseRun(uint64_t characterId, std::span<const Member_t> members,
                                      const ScenarioPlace_t& place, int64_t now, FunctionRef<uint64_t()> newId) override;
    void EraseRecords(uint64_t instanceId, uint64_t characterId) override;
    std::vector<uint64_t> ExpireRecords(uint64_t characterId, const ScenarioPlace_t& place) override;
};

} // namespace Database
