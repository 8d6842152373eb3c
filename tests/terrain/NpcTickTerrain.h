#pragma once
// A flat terrain whose NPC tick can run, for the tick's tests and benchmarks: its tick events
// are filed nowhere and the passes the tick drives beside the NPCs do nothing. The terrain is
// made in the test terrain library (tests/terrain/support/TestTerrains.h), so that tests which
// only tick it and read its chunks never compile the terrain class.
#include <string>

#include "core/Host.h"
#include "terrain/NpcTick.h"
#include "terrain/TerrainChunk.h"
#include "terrain/TerrainHandle.h"
#include "terrain/TerrainRecords.h"
#include "tests/terrain/support/TestTerrains.h"
#include "tests/world/players/support/TestPlayers.h"
#include "world/players/PlayerHandle.h"

class FlatTerrain;

struct NpcTickTerrain_t {
    /// `folder` ends with "/".
    explicit NpcTickTerrain_t(const std::string& folder) : terrain(MakeTickedFlatTerrain(folder)) {}
    /// The complete chunk at `key` of the open world, loaded when it is not.
    TerrainRecords::ChunkContainer_t* Load(TerrainRecords::ChunkKey_t key) { return LoadCompleteChunk(*terrain, key); }
    /// Puts `player` in the world on this terrain, standing in chunk `standsIn`.
    void StandIn(Player_t& player, TerrainRecords::ChunkKey_t standsIn) {
        StandPlayerIn(player, terrain, {standsIn.x, standsIn.y});
    }
    /// Makes `player` a viewer of `chunk`.
    static void AddViewer(TerrainRecords::ChunkContainer_t& chunk, const SharedPointer<Player_t>& player) {
        LOCK guard(chunk.GetEntityMutex());
        chunk.characterReceivers.emplace(WeakPointer<Player_t>(player).OwnerKey(), WeakPointer<Player_t>(player));
    }
    /// The terrain as the flat terrain it is, for callers that set its generation
    /// (tests/terrain/FlatTerrain.h).
    FlatTerrain& Flat() const { return AsFlatTerrain(*terrain); }

    NoNpcTickPasses passes;
    ScopedHost<NpcTickPassHost> passHost{passes};
    SharedPointer<Terrain> terrain;
};
