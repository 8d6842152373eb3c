#pragma once
// The hosts a benchmark of players on a terrain installs for its whole run: the core's test
// hosts, the terrain's stand-ins, no quest models, no quest runtime for the steps, the universe and
// the ships of players as start-up installs them, and the real
// player side of the terrain (so that what the terrain sends a player reaches the player's
// connection).
#include "game/quests/QuestInstall.h"
#include "tests/support/CoreTestHosts.h"
#include "tests/support/SubsystemHosts.h"
#include "tests/support/TerrainStandIns.h"
#include "universe/SpaceShipPlayers.h"
#include "universe/UniversePlayerHost.h"
#include "world/players/PlayerTerrainHost.h"

namespace bench {

struct PlayerTerrainBenchHosts {
    CoreTestHosts core;
    TerrainStandIns standIns;
    SubsystemHosts<InstallQuests> quests;
    PlayerTerrainHost terrainPlayers;
    ScopedHost<TerrainPlayerHost> terrainPlayerHost{terrainPlayers};
    // Each step brings the player's own ships (none here) along their courses.
    UniverseForPlayers universe;
    ScopedHost<PlayerUniverseHost> universeHost{universe};
    SpaceShipPlayers ships;
    ScopedHost<PlayerShipsHost> shipsHost{ships};
};

} // namespace bench
