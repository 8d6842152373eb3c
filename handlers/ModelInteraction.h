#pragma once
// A player's use of a placed model (a chest, a plant, a switch, a storage, a ship status display,
// a teleporter, a seat) and the refresh of its quest view of a model; and what ties a player to
// the models it uses, for the requests that end those uses.
#include <cstdint>

#include "core/SharedPointer.h"
#include "core/TerrainModelPosition.h"

class Player_t;

/// Error codes of a model use (sent on queue 2).
enum EModelInteractionError : uint32_t {
    kModelNoInteractionSpot = 1400,
    kModelSpaceshipRefused = 1401,
};

/// The reach, in cells, within which a player uses a model (the reach the movement check keeps a
/// used model within).
inline constexpr int64_t kModelReachCells = 10;

/// What ties a player to models, each position all -1 when none.
struct ModelInteractionState_t {
    TerrainModelPosition_t interactionBlock{-1, -1, -1, -1}; // the spot-limited model in use
    uint32_t spot = 0;                                       // its spot index
    bool spaceship = false;                                  // the model in use steers the ship
    TerrainModelPosition_t openStorage{-1, -1, -1, -1};      // the item storage whose contents it sees
    TerrainModelPosition_t statusDisplay{-1, -1, -1, -1};    // the ship status display it uses
};

/// The player's ties to models. The caller holds the player's lock.
ModelInteractionState_t GetModelInteractionState(const Player_t& player);

/// Runs a request about the model at `position`: `type` 72 uses it (in the fixed order quest
/// interaction, loot, harvest, switch, storage or status display, teleporter, spot-limited
/// interaction), 96 refreshes the player's quest view of it; other types do nothing. `requestId`
/// is the request's packet id, which the loot answer carries. A model out of the player's reach,
/// instance or phases is refused (nothing changes). Runs on the player's job queue; the caller
/// holds no lock.
void InteractWithModel(const SharedPointer<Player_t>& player, const TerrainModelPosition_t& position, uint16_t type,
                       uint32_t requestId);

/// Installs the handler of types 72 and 96.
void RegisterModelInteractionHandlers();

/// The plugin of a model's script reference without a plugin name: the model item's id with its
/// lower 32 bits cleared.
constexpr uint64_t ModelScriptPlugin(uint64_t itemId) { return itemId & ~uint64_t(0xFFFFFFFF); }
