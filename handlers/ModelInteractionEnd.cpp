#include "handlers/ModelInteractionEnd.h"

#include "core/Mutex.h"
#include "core/Random.h"
#include "core/Time.h"
#include "handlers/ModelInteraction.h"
#include "items/Item.h"
#include "scripting/LuaPluginManager.h"
#include "terrain/TerrainHandle.h"
#include "terrain/TerrainPresence.h"
#include "terrain/TerrainViewers.h"
#include "world/players/Player.h"
#include "world/players/PlayerHandle.h"

namespace {

constexpr TerrainModelPosition_t kNoModelInUse{-1, -1, -1, -1};

} // namespace

bool EndModelInteraction(const SharedPointer<Player_t>& player) {
    SharedPointer<const Item> item;
    {
        LOCK lock(player->GetMutex());
        const PlayerPosition_t& where = *player->positionRecord;
        if (!where.terrain)
            return false;
        item = TerrainPresence::StopInteractingWithModel(where.terrain, where.interactionBlock, player,
                                                         where.interactionKind, true, where.terrainInstanceId);
        if (!item)
            return false;
        player->ClearInteraction();
    }
    if (item->GetType() != Item::TypeModel)
        return true;
    const ItemModel::Interaction_t* interaction =
        ItemModel::GetInteraction(static_cast<const ItemModel&>(*item).modelType);
    if (interaction && !interaction->endLua.empty()) {
        XOrShift_RNG_64 rng;
        LuaPluginManager::ForThisThread().CallPluginFunction(interaction->endLua, ModelScriptPlugin(item->id), rng.Next(),
                                                             TIME::Now(), PlayerAsPeer(player));
    }
    return true;
}

void CloseModelStorage(const SharedPointer<Player_t>& player) {
    LOCK lock(player->GetMutex());
    const PlayerPosition_t& where = *player->positionRecord;
    TerrainModelPosition_t& open = player->movement.usedModelPosition;
    if (!where.terrain || open == kNoModelInUse)
        return;
    TerrainViewers::RemoveModelViewer(*where.terrain, open, player.get(), where.terrainInstanceId);
    open = kNoModelInUse;
}

void LeaveStatusDisplay(const SharedPointer<Player_t>& player) {
    LOCK lock(player->GetMutex());
    player->movement.secondModelPosition = kNoModelInUse;
}
