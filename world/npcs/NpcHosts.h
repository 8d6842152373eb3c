#pragma once
// The NPCs as the layers below them reach them: the terrain's chunks (creation, side-file
// records, species lookups), the character rules (faction compares, removal, packets to the
// players who see an NPC), the players' restored buffs (their NPC causers), the quest
// interaction requests and the terrain's moves of NPCs between chunks. server/Wiring.cpp installs
// one object for all six hosts; the NPC tick's host is the AI's (world/npcs/ai/NpcAiTicks.h).
#include "terrain/NpcChunkMoves.h"
#include "terrain/TerrainHosts.h"
#include "world/characters/CharacterBase.h"
#include "world/characters/Entity.h"
#include "world/npcs/NpcInteraction.h"
#include "world/players/NpcCauserHost.h"
#include "terrain/TerrainRecords.h"

class Terrain;

/// Safe for concurrent calls; each call takes the locks it names.
class WorldNpcs final : public ChunkNpcHost,
                        public NpcHost,
                        public NpcObserverHost,
                        public NpcCauserHost,
                        public NpcQuestInteractionHost,
                        public NpcChunkMoveHost {
public:
    // --- the terrain's chunks ---
    bool HasNpcs() const override { return true; }
    /// NPC_t::CreateNPC into the chunk; the terrain files it at the chunk.
    SharedPointer<ChunkNpc> CreateNpc(const SharedPointer<Terrain>& terrain, TerrainRecords::ChunkContainer_t& chunk,
                                      const NpcCreation_t& npc) override;
    /// NPC_t::CreateTemporaryNPC into the chunk, with `npc.owner` as its master when it lives.
    SharedPointer<ChunkNpc> CreateTemporaryNpc(const SharedPointer<Terrain>& terrain, TerrainRecords::ChunkContainer_t& chunk,
                                               const NpcCreation_t& npc) override;
    /// NPC_t::ReadSideFileRecord.
    SharedPointer<ChunkNpc> ReadNpc(const SharedPointer<Terrain>& terrain, TerrainRecords::ChunkContainer_t& chunk,
                                    Network::CBuffer_t& records, uint32_t version, uint64_t instanceId) override;
    std::optional<std::string> GetSpeciesName(uint64_t speciesId) const override;
    ModelVariationValue GetRandomModelVariation(uint64_t speciesId, XOrShift_RNG_64& rng) const override;
    /// 1 for a known AI definition (definitions carry no factor of their own); none otherwise.
    std::optional<double> GetAiFactor(uint64_t aiId) const override;

    // --- the character rules ---
    bool FindFaction(uint64_t factionId, uint64_t& comparableId) override;
    /// NPC_t::RemoveFromWorld of the registered NPC (not permanently: only a temporary one goes).
    void RemoveNpcFromWorld(uint64_t npcId) override;
    /// Sends on queue 2 to the players registered at the NPC's chunk, taking the chunk's stripe in
    /// lock order (NPC_t::LockChunkContainer).
    void SendToNpcObservers(const SharedPointer<Entity>& npc, const SharedPointer<NetworkPacket>& packet,
                            Lockable& lock) override;

    // --- the players' restored buffs ---
    SharedPointer<Entity> FindNpc(uint64_t npcId) override;

    // --- moves between chunks, under the NPC's lock ---
    TerrainRecords::ChunkContainer_t* GetChunkContainer(const ChunkNpc& npc) const override;
    void SetChunkContainer(ChunkNpc& npc, TerrainRecords::ChunkContainer_t* chunk) override;
    /// While its path search is pending or it follows a path.
    bool KeepsOutOfCellClaims(const ChunkNpc& npc) const override;

    // --- the interaction requests ---
    /// NPC_t::QuestInteract.
    void QuestInteract(const SharedPointer<Player_t>& player, uint64_t npcId, const QuestID_t& key,
                       uint16_t objective) override;
};
