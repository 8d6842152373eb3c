#pragma once
// A flat terrain whose NPC tick can run, for the tick's tests and benchmarks: its tick events
// are filed nowhere and the passes the tick drives beside the NPCs do nothing.
#include <string>

#include "core/Host.h"
#include "terrain/NpcTick.h"
#include "terrain/TerrainChunk.h"
#include "tests/terrain/FlatTerrain.h"
#include "tests/world/players/support/TestPlayers.h"
#include "world/players/PlayerHandle.h"

struct NpcTickTerrain_t {
    /// `folder` ends with "/".
    explicit NpcTickTerrain_t(const std::string& folder) : terrain(new FlatTerrain(true, 0, folder)) {
        terrain->SetSelf(SharedPointer<Terrain>(terrain));
        terrain->fileTickEvent = [](const SharedPointer<TickEvent>&, TIME) {};
    }
    /// The complete chunk at `key` of the open world, loaded when it is not.
    Terrain::ChunkContainer_t* Load(Terrain::ChunkKey_t key) {
        return terrain->GetChunk(key, {.load = true, .requireComplete = true, .instanceId = Terrain::kOpenWorld});
    }
    /// Puts `player` in the world on this terrain, standing in chunk `standsIn`.
    void StandIn(Player_t& player, Terrain::ChunkKey_t standsIn) {
        StandPlayerIn(player, terrain, {standsIn.x, standsIn.y});
    }
    /// Makes `player` a viewer of `chunk`.
    static void AddViewer(Terrain::ChunkContainer_t& chunk, const SharedPointer<Player_t>& player) {
        LOCK guard(chunk.GetEntityMutex());
        chunk.characterReceivers.emplace(WeakPointer<Player_t>(player).OwnerKey(), WeakPointer<Player_t>(player));
    }

    NoNpcTickPasses passes;
    ScopedHost<NpcTickPassHost> passHost{passes};
    SharedPointer<FlatTerrain> terrain;
};
