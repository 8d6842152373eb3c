#pragma once
// What the AI tests share: NPCs filed in a loaded chunk of a flat terrain, living players, and
// one think step on a snapshot made by hand.
#include "damage/DamageRules.h"
#include "terrain/TerrainChunk.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TerrainStandIns.h"
#include "tests/terrain/NpcTickTerrain.h"
#include "tests/world/npcs/NpcTestSupport.h"
#include "tests/world/npcs/ai/NpcTickHookStandIns.h"
#include "world/npcs/NpcHosts.h"
#include "world/npcs/ai/NpcAiTick.h"
#include "tests/world/players/InventoryTestSupport.h"
#include "tests/world/players/support/TestPlayers.h"
#include "world/players/PlayerHandle.h"

/// Gives `player` the phases of `npc`, so that it sees the NPC.
inline void ShareNpcPhases(Player_t& player, const NPC_t& npc) { AddPhases(player, npc.GetPhaseIds()); }

class NpcAiTick_f : public NpcWorld_f {
protected:
    static constexpr uint64_t kOpen = TerrainRecords::kOpenWorld;

    void SetUp() override {
        NpcWorld_f::SetUp();
        terrain = ticked.terrain;
        npc = Make(0x6100);
    }
    void TearDown() override {
        for (const SharedPointer<NPC_t>& n : made) {
            NPC_t::Unregister(*n);
            LOCK lock(n->GetMutex());
            n->conversation.ConversationPartners.clear();
            n->threat.clear();
            n->combatPartners.clear();
        }
        NpcWorld_f::TearDown(); // no path job runs after this
        // After the jobs stopped: a buff change queues a job that sends the player's information,
        // and a packet queued after the clearing would hold its player, and so the terrain.
        for (const SharedPointer<Player_t>& p : players) {
            LOCK lock(PlayerAsPeer(*p).GetMutex());
            PlayerAsCharacter(*p).combatPartners.clear();
            ClearSendQueues(*PlayerAsPeer(p));
        }
        // A claimed cell holds its NPC, which holds the terrain.
        LOCK guard(chunk.GetEntityMutex());
        chunk.npcs.clear();
        chunk.characterReceivers.clear();
        for (auto& [phases, copy] : chunk.phaseCopies)
            for (const SharedPointer<NPC_t>& n : made)
                copy.ReleaseCellClaim(n->ID);
    }
    SharedPointer<NPC_t> Make(uint64_t id, bool temporary = false) {
        NpcInit_t init;
        init.id = temporary ? id | ChunkNpc::kTemporaryIdBit : id;
        init.position = {10, 0, 10};
        init.homePosition = init.position;
        SharedPointer<NPC_t> n = PlaceWalker(std::move(init), chunk, terrain);
        EXPECT_TRUE(n) << "id taken";
        made.push_back(n);
        return n;
    }
    SharedPointer<Player_t> Player(uint64_t id, VECTOR3<double> at) {
        SharedPointer<Player_t> p = MakeWorldPlayer(id, at);
        players.push_back(p);
        return p;
    }
    /// One tick with the given players standing in the NPC's chunk; returns its entry (the move
    /// it left is not run).
    NpcTickEntry_t Tick(const SharedPointer<NPC_t>& n, uint64_t tick,
                        const std::vector<SharedPointer<Player_t>>& present = {},
                        const std::vector<SharedPointer<TerrainEffect>>& effects = {},
                        const std::vector<SharedPointer<NPC_t>>& near = {}) {
        NpcTickSnapshot_t snapshot;
        NpcTickChunk_t& own = snapshot.chunks[{chunk.key, kOpen}];
        own.effects = effects;
        for (const SharedPointer<Player_t>& p : present)
            own.players.push_back({WeakPointer<Player_t>(p), PlayerAsCharacter(*p).GetPosition(), {0.4, 0.9, 0.4},
                                   PlayerAsCharacter(*p).IsDead()});
        for (const SharedPointer<NPC_t>& other : near) {
            LOCK lock(other->GetMutex());
            own.npcs.push_back({SharedPointer<ChunkNpc>(other), other->Position, other->Extents, other->IsDead()});
        }
        NpcTickEntry_t entry;
        entry.npc = SharedPointer<ChunkNpc>(n);
        NpcAiTick::DoTickInternal(n, entry, snapshot, TIME(5000), tick);
        return entry;
    }

    NpcSightRays sight;
    ScopedHost<DamageCharacterHost> sightHost{sight};
    DamageRules rules;
    ScopedHost<DamageRulesHost> rulesHost{rules};
    TerrainStandIns standIns; // chunk loading asks them
    NpcTickHookStandIns tickHooks;
    WorldNpcs npcHosts;
    ScopedHost<ChunkNpcHost> chunkNpcHost{npcHosts};
    ScopedHost<NpcChunkMoveHost> moveHost{npcHosts};
    TempFolder folder;
    NpcTickTerrain_t ticked{folder.Path("")};
    TerrainRecords::ChunkContainer_t& chunk = *ticked.Load({0, 0});
    std::vector<SharedPointer<NPC_t>> made;
    std::vector<SharedPointer<Player_t>> players;
    SharedPointer<NPC_t> npc;
};
