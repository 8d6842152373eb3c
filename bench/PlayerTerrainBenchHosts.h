#pragma once
// The hosts a benchmark of players on a terrain installs for its whole run: the core's test
// hosts, the terrain's stand-ins, no quest models, and the real player side of the terrain (so
// that what the terrain sends a player reaches the player's connection).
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
    PlayerTerrainHost terrainPlayers;
    ScopedHost<TerrainPlayerHost> terrainPlayerHost{terrainPlayers};
};

} // namespace bench
