/*
 * Passes the requests of the terrain, character, player and quest layers on to the NPC code
 * through one object that holds no state. Creation, reading and lookups forward to NPC_t, Species,
 * AI_Base and the factions, turning a missing definition into an empty value. The chunk and path
 * questions expect the caller to hold the NPC's lock already, while sending to observers takes the
 * chunk's stripe itself.
 */
#include "world/npcs/NpcHosts.h"

#include "core/Random.h"
#include "terrain/TerrainRecords.h"
#include "terrain/TerrainChunk.h"
#include "terrain/TerrainPlayerHost.h"
#include "world/npcs/Npc.h"
#include "world/players/PlayerHandle.h"
#include "world/npcs/definitions/AiDefinition.h"
#include "world/npcs/definitions/Faction.h"
#include "world/npcs/definitions/Species.h"

namespace {
// The send queue of packets about NPCs.
constexpr int kNpcObserverQueue = 2;
} // namespace

SharedPointer<ChunkNpc> WorldNpcs::CreateNpc(const SharedPointer<Terrain>& terrain,
                                             TerrainRecords::ChunkContainer_t& chunk, const NpcCreation_t& npc) {
    return NPC_t::CreateNPC(terrain, &chunk, npc);
}

SharedPointer<ChunkNpc> WorldNpcs::CreateTemporaryNpc(const SharedPointer<Terrain>& terrain,
                                                      TerrainRecords::ChunkContainer_t& chunk,
                                                      const NpcCreation_t& npc) {
    NpcTemporaryCreation_t temporary;
    // The weak owner becomes a strong handle here; an owner that is gone gives a null master.
    temporary.master = npc.owner.Lock();
    temporary.durationMs = npc.durationMs;
    temporary.dependency = npc.dependency;
    return NPC_t::CreateTemporaryNPC(terrain, &chunk, npc, std::move(temporary));
}

SharedPointer<ChunkNpc> WorldNpcs::ReadNpc(const SharedPointer<Terrain>& terrain,
                                           TerrainRecords::ChunkContainer_t& chunk, Network::CBuffer_t& records,
                                           uint32_t version, uint64_t instanceId) {
    return NPC_t::ReadSideFileRecord(terrain, &chunk, records, version, instanceId);
}

std::optional<std::string> WorldNpcs::GetSpeciesName(uint64_t speciesId) const {
    SharedPointer<const Species> species = Species::GetSpecies(speciesId);
    return species ? std::optional<std::string>(species->name) : std::nullopt;
}

ModelVariationValue WorldNpcs::GetRandomModelVariation(uint64_t speciesId, XOrShift_RNG_64& rng) const {
    SharedPointer<const Species> species = Species::GetSpecies(speciesId);
    // The leading colons pick the free function; without them the name would find this method. An
    // unknown species gives a default variation and draws nothing from rng.
    return species ? ::GetRandomModelVariation(*species, rng) : ModelVariationValue{};
}

std::optional<double> WorldNpcs::GetAiFactor(uint64_t aiId) const {
    const SharedPointer<AI_Base>& ai = AI_Base::GetAI(aiId);
    // The id is compared as well, so a definition returned under a different id counts as unknown.
    return ai && ai->id == aiId ? std::optional<double>(1.0) : std::nullopt;
}

bool WorldNpcs::FindFaction(uint64_t factionId, uint64_t& comparableId) {
    return FindComparableFaction(factionId, comparableId);
}

void WorldNpcs::RemoveNpcFromWorld(uint64_t npcId) {
    if (SharedPointer<NPC_t> npc = NPC_t::GetNPC(npcId))
        NPC_t::RemoveFromWorld(npc);
}

void WorldNpcs::SendToNpcObservers(const SharedPointer<Entity>& entity, const SharedPointer<NetworkPacket>& packet,
                                   Lockable& lock) {
    // An entity of another kind, or a null one, is ignored.
    auto* npc = dynamic_cast<NPC_t*>(entity.get());
    if (!npc)
        return;
    // The stripe handle must live until the loop ends, because it keeps the chunk's receiver list
    // from changing while it is walked. The caller's lock is passed in so that both can be taken
    // in order. An NPC without a chunk has no receivers.
    auto [stripe, chunk] = npc->LockChunkContainer(lock);
    if (!chunk)
        return;
    TerrainPlayerHost& players = Host<TerrainPlayerHost>::Get();
    for (const auto& [key, player] : chunk->characterReceivers)
        players.SendPacket(player, packet, kNpcObserverQueue);
}

SharedPointer<Entity> WorldNpcs::FindNpc(uint64_t npcId) { return NPC_t::GetNPC(npcId); }

void WorldNpcs::QuestInteract(const SharedPointer<Player_t>& player, uint64_t npcId, const QuestID_t& key,
                              uint16_t objective) {
    NPC_t::QuestInteract(player, npcId, key, objective);
}

TerrainRecords::ChunkContainer_t* WorldNpcs::GetChunkContainer(const ChunkNpc& npc) const {
    const auto* own = dynamic_cast<const NPC_t*>(&npc);
    // A chunk NPC of another class gives null, the same answer as an NPC that is in no chunk.
    if (!own)
        return nullptr;
    own->GetMutex().AssertHeld(); // taken by the move around the question
    return own->ChunkContainer;
}

void WorldNpcs::SetChunkContainer(ChunkNpc& npc, TerrainRecords::ChunkContainer_t* chunk) {
    if (auto* own = dynamic_cast<NPC_t*>(&npc)) {
        own->GetMutex().AssertHeld(); // taken by the move around the change
        own->ChunkContainer = chunk;
    }
}

// Asked by the move phase after every think step of the terrain, under the chunk stripes, which
// come before the NPC's lock in the lock order; the think steps that change the path are over.
bool WorldNpcs::KeepsOutOfCellClaims(const ChunkNpc& npc) const {
    const auto* own = dynamic_cast<const NPC_t*>(&npc);
    if (!own)
        return false;
    own->GetMutex().AssertHeld(); // taken by the move phase around the question
    // A pending search counts as much as a found path, so an NPC still waiting for its path is
    // kept out too.
    return own->movement.PathRequestPending != 0 || !own->movement.Path.empty();
}
