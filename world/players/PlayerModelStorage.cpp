#include "world/players/PlayerModelStorage.h"

#include <utility>

#include "items/Item.h"
#include "terrain/TerrainHandle.h"
#include "terrain/TerrainRecords.h"
#include "terrain/TerrainBlocks.h"
#include "terrain/TerrainEdits.h"
#include "terrain/TerrainModel.h"
#include "terrain/TerrainViewers.h"
#include "world/players/Player.h"

bool PlayerModelStorage::ChangeStorage(const SharedPointer<Terrain>& terrain, const TerrainModelPosition_t& block,
                                       const std::set<uint64_t>& phases, uint64_t instanceId, uint64_t characterId,
                                       const Action& action) {
    if (!terrain)
        return false;
    TerrainRecords::ModelInfo_t found;
    if (!TerrainBlocks::FindModelAt(*terrain, block, phases, instanceId, found))
        return false;
    const Item* item = found.desc.item.get();
    if (!item || item->GetType() != Item::TypeModel)
        return false;
    const uint16_t slotCount = static_cast<const ItemModel*>(item)->storageSlotCount;
    if (slotCount == 0)
        return false;
    const bool perCharacter = (found.desc.state & TerrainRecords::ModelDesc_t::kStateStorageLocked) != 0;

    // The terrain may hand the change to more than one copy of the model: the first does the
    // work, the others take its outcome, so every copy ends with the same stacks.
    bool ran = false;
    bool changed = false;
    std::vector<uint16_t> shown;
    std::vector<std::pair<uint16_t, InventoryItem_t>> outcome;
    TerrainEdits::ChangeModelState(
        *terrain, block, found.desc, false,
        [&](TerrainRecords::ModelDesc_t& model) {
            std::vector<InventoryItem_t>& slots = model.GetLootFor(characterId);
            // A character's own list starts as the model's initial stacks; it has every slot of
            // the storage all the same.
            if (slots.size() < slotCount)
                slots.resize(slotCount);
            if (ran) {
                if (changed)
                    for (const auto& [slot, stack] : outcome)
                        if (slot < slots.size())
                            slots[slot] = stack;
                return;
            }
            ran = true;
            changed = action(slots, shown);
            if (!changed)
                return;
            for (const uint16_t slot : shown)
                if (slot < slots.size())
                    outcome.emplace_back(slot, slots[slot]);
        },
        instanceId, false);
    if (!changed)
        return false;

    for (const WeakPointer<Player_t>& weak : TerrainViewers::ModelViewers(*terrain, block, instanceId)) {
        const SharedPointer<Player_t> viewer = weak.Lock();
        if (!viewer || (perCharacter && viewer->characterId != characterId))
            continue;
        for (const auto& [slot, stack] : outcome)
            Player_t::SendItemPacket(viewer, stack, Player_t::kModelStorageBag, slot);
    }
    return true;
}
