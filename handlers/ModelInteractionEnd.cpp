/*
 * Unties a player from the placed models it uses, one function per kind of tie. Each function
 * takes the player's lock itself and resets the tie in the player's own records. Ending an
 * interaction or closing a storage also tells the terrain, using the player's current terrain
 * instance.
 */
#include "handlers/ModelInteractionEnd.h"

#include "core/Mutex.h"
#include "core/Random.h"
#include "core/Time.h"
#include "handlers/ModelInteraction.h"
#include "items/Item.h"
#include "net/NetworkPeer.h"
#include "scripting/LuaPluginManager.h"
#include "terrain/TerrainHandle.h"
#include "terrain/TerrainPresence.h"
#include "terrain/TerrainViewers.h"
#include "world/characters/CharacterBase.h"
#include "world/players/PlayerCharacterRecords.h"
#include "world/players/PlayerHandle.h"
#include "world/players/PlayerLock.h"
#include "world/players/PlayerMovement.h"
#include "world/players/PlayerRecordAccess.h"

namespace {

constexpr TerrainModelPosition_t kNoModelInUse{-1, -1, -1, -1};

} // namespace

bool EndModelInteraction(const SharedPointer<Player_t>& player) {
    // Declared outside the locked scope because the type check and the script call below still
    // need the item once the lock is released.
    SharedPointer<const Item> item;
    {
        LOCK lock(PlayerMutex(*player));
        const PlayerPosition_t& where = PositionOf(*player);
        if (!where.terrain)
            return false;
        // The block and the kind come from the player's own record, so the caller cannot name
        // another spot to free.
        item = TerrainPresence::StopInteractingWithModel(where.terrain, where.interactionBlock, player,
                                                         where.interactionKind, true, where.terrainInstanceId);
        if (!item)
            return false;
        PlayerAsCharacter(*player).ClearInteraction();
    }
    // The spot is already free by now, so the result is true even when no script follows; the cast
    // below relies on this check.
    if (item->GetType() != Item::TypeModel)
        return true;
    const ItemModel::Interaction_t* interaction =
        ItemModel::GetInteraction(static_cast<const ItemModel&>(*item).modelType);
    if (interaction && !interaction->endLua.empty()) {
        XOrShift_RNG_64 rng;
        // The plugin id is the item id without its low half: 0x0000000500000007 gives
        // 0x0000000500000000.
        LuaPluginManager::ForThisThread().CallPluginFunction(interaction->endLua, ModelScriptPlugin(item->id), rng.Next(),
                                                             TIME::Now(), PlayerAsPeer(player));
    }
    return true;
}

void CloseModelStorage(const SharedPointer<Player_t>& player) {
    LOCK lock(PlayerMutex(*player));
    const PlayerPosition_t& where = PositionOf(*player);
    TerrainModelPosition_t& open = MovementOf(*player).usedModelPosition;
    if (!where.terrain || open == kNoModelInUse)
        return;
    // `open` refers to the player's record itself, so the viewer must be removed before the reset
    // below overwrites the position.
    TerrainViewers::RemoveModelViewer(*where.terrain, open, player.get(), where.terrainInstanceId);
    open = kNoModelInUse;
}

void LeaveStatusDisplay(const SharedPointer<Player_t>& player) {
    LOCK lock(PlayerMutex(*player));
    MovementOf(*player).secondModelPosition = kNoModelInUse;
}
