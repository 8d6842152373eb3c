/*
 * Takes back the temporary blocks of a fight, cell by cell. QueueUndoAll moves the records into a
 * job, UndoAll walks them there by name and placement number, and Undo issues one block edit per
 * cell of each record's box.
 */
#include "world/characters/CombatObjects.h"

#include "core/JobManager.h"
#include "terrain/TerrainHandle.h"
#include "terrain/TerrainEdits.h"
#include "terrain/TerrainRecords.h"

namespace {

// The player of an edit that nobody makes; never destroyed, as a player handle may only be
// dropped where the player class is known.
const SharedPointer<Player_t>& Nobody() {
    static const SharedPointer<Player_t>* none = new SharedPointer<Player_t>();
    return *none;
}

} // namespace

void CombatObjects::Undo(const CombatPlacement_t& records, uint64_t placement) {
    const TerrainRecords::BlockDataType withdraw = TerrainRecords::kWithdrawOverride;
    for (const CombatObjectRecord_t& record : records) {
        const SharedPointer<Terrain> terrain = record.terrain.Lock();
        if (!terrain)
            continue;
        // The size is exclusive and the offsets are cast to signed before they are added, as a
        // corner may be negative: corner.x -2 with size.x 3 edits -2, -1 and 0. A zero in any
        // dimension edits nothing.
        for (uint64_t i = 0; i < record.size.x; ++i)
            for (uint64_t j = 0; j < record.size.y; ++j)
                for (uint64_t k = 0; k < record.size.z; ++k) {
                    uint8_t used = 0;
                    TerrainEdits::UpdateBlock(
                        *terrain, Nobody(),
                        {record.corner.x + int64_t(i), record.corner.y + int64_t(j), record.corner.z + int64_t(k)},
                        nullptr, TerrainRecords::BlockEdit::kChangeSticky, &withdraw, TerrainRecords::kEveryPhaseCopy,
                        record.instanceId, used, placement);
                }
    }
}

void CombatObjects::UndoAll(const CombatObjects_t& objects) {
    for (const auto& [name, placements] : objects)
        for (const auto& [placement, records] : placements)
            Undo(records, placement);
}

void CombatObjects::QueueUndoAll(CombatObjects_t objects) {
    if (objects.empty())
        return;
    // The job owns the records, since it may run after this call has returned and its parameter is
    // gone.
    JobManager::AddNewJob(EQueuePriority::TimeCritical,
                          SharedPointer<QueueJob>(new QueueJobLambda(
                              [objects = std::move(objects)] { UndoAll(objects); })));
}
