#pragma once
// The hosts a benchmark of players on a terrain installs for its whole run: the core's test
// hosts, the terrain's stand-ins, no quest models, no quest runtime for the steps, and the real
// player side of the terrain (so that what the terrain sends a player reaches the player's
// connection).
#include "quests/QuestMovementRuntime.h"
#include "server/NoQuestModelViews.h"
#include "tests/support/CoreTestHosts.h"
#include "tests/support/TerrainStandIns.h"
#include "world/players/PlayerTerrainHost.h"

namespace bench {

struct PlayerTerrainBenchHosts {
    CoreTestHosts core;
    TerrainStandIns standIns;
    NoQuestModelViews questViews;
    ScopedHost<Physics::QuestModelViewHost> questViewHost{questViews};
    NoQuestMovementRuntime questMovement;
    ScopedHost<QuestMovementRuntime> questMovementHost{questMovement};
    PlayerTerrainHost terrainPlayers;
    ScopedHost<TerrainPlayerHost> terrainPlayerHost{terrainPlayers};
};

} // namespace bench
