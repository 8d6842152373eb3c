#pragma once
// A player's movement and position-loading state beside its position record: packet sequences,
// the glide target, the terrains and chunks it keeps loaded, the models it uses. Held by the
// player as one record (`Player_t::movement`) and guarded by the player's lock.
#include <cstdint>
#include <limits>
#include <map>
#include <vector>

#include "core/SharedPointer.h"
#include "core/TerrainModelPosition.h"
#include "core/Vector.h"
#include "items/InventoryPosition.h"
#include "world/players/MovementReportLimits.h"
#include "world/players/PlayerTerrainMovement.h"

class Item;
class Terrain;

/// An item the player switched on (a hang glider it flies): its definition, its instance data,
/// the inventory slot it came from and its stack flags.
struct ItemInUse_t {
    SharedPointer<const Item> item;
    std::vector<uint8_t> data;
    InventoryPosition_t slot{};
    uint16_t flags = 0;
};

/// The movement record of a player.
struct PlayerMovement_t {
    uint32_t movementSequence = 0; // advanced for each movement and universe-position packet
    uint32_t positionSequence = 0;
    // Set by a terrain effect while the player glides; the movement update consumes it and
    // sets the value back to NaN.
    VECTOR3<double> glideTarget{};
    double glideValue = std::numeric_limits<double>::quiet_NaN();
    std::map<SpaceLocationKey, SharedPointer<Terrain>> terrainCache; // terrains kept loaded, by location
    std::vector<VECTOR3<double>> spawnList; // spawn spots already taken, kept for spawning
    uint32_t loadingCount = 0;     // chunks still loading for the player
    uint8_t refreshAll = 0;
    uint32_t substituteMode = 0;   // the state records are switched to their substitute copies
    // Models the player uses (a station it works or repairs at); the terrain keeps the player
    // in its position map under the first. All -1: none.
    TerrainModelPosition_t usedModelPosition{-1, -1, -1, -1};
    TerrainModelPosition_t secondModelPosition{-1, -1, -1, -1};
    uint8_t interactionQualifier = 0;
    // Set by the movement check on every accepted move: exertion doubles the hunger tick's food
    // loss (with the position record's first flag), cannotBreathe means no breathable air.
    uint8_t exertion = 0;
    uint8_t cannotBreathe = 0;
    // Movement reports that touched a damaging liquid since its damage last acted (up to 32).
    uint32_t liquidDamageCount = 0;
    // Items switched on, in the order they were; a hang glider among them shapes falls.
    std::vector<ItemInUse_t> itemsInUse;
    uint32_t reportedLatencyMs = 0; // the client's last latency report, at most 500
    PlayerTerrainMovement_t terrainMovement; // the movement check's state on a terrain
    MovementStepBudget_t stepBudget;  // steps its movement reports of either kind may replay
    SpaceGainWindow_t spaceGain;      // what its space reports gained over the last second
    // The player steers the ship it is aboard (with an interaction block held): its space
    // reports move that ship.
    bool piloting = false;
};
