#include "world/npcs/ai/NpcEffectContacts.h"

#include "core/Host.h"
#include "core/Mutex.h"
#include "terrain/TerrainEffect.h"
#include "terrain/TerrainPlayerHost.h"
#include "world/npcs/Npc.h"
#include "world/npcs/ai/NpcTickChunks.h"

namespace {

// The rule `effect` gives the NPC; none without positioning settings. Takes the owner's lock
// alone: the caller holds no character lock.
std::optional<NpcEffectPositioning_t> PositioningFor(NpcTickInstanceHost& host, const TerrainEffect& effect,
                                                     const CharacterContext_t& npcContext, bool hasMaster) {
    bool ownerFriendly = false;
    if (SharedPointer<CharacterBase> owner = host.GetEffectOwner(effect)) {
        LOCK own(owner->GetMutex());
        ownerFriendly = GetAttitude(owner->GetCharacterContext(), npcContext).attitude == ATTITUDE_FRIENDLY;
    }
    return host.GetNpcPositioning(effect, ownerFriendly, hasMaster);
}

} // namespace

// The NPC's lock goes and comes around every test; the analysis cannot follow `held`.
std::vector<NpcEffectContact_t> GatherEffectContacts(const SharedPointer<NPC_t>& self, Lockable& held,
                                                     const NpcTickSnapshot_t& snapshot,
                                                     const Terrain::ChunkKey_t& chunkKey,
                                                     TIME now) NO_THREAD_SAFETY_ANALYSIS {
    NPC_t& n = *self;
    std::vector<NpcEffectContact_t> contacts;
    const SharedPointer<Terrain> terrain = n.GetTerrain();
    if (!n.ChunkContainer || n.IsDead() || !terrain)
        return contacts;
    NpcTickInstanceHost& host = Host<NpcTickInstanceHost>::Get();
    const VECTOR3<double> position = n.Position;
    const VECTOR3<double> extents = n.Extents;
    const CharacterContext_t context = n.GetCharacterContext();
    const bool hasMaster = static_cast<bool>(n.Master);
    const PhaseSet_t phases = n.GetPhases();
    const bool allPhases = n.IsInAllPhases();
    const uint64_t instanceId = n.TerrainInstanceID;

    // The areas its fighters spread; the threat list keeps no handles, its partners do.
    std::vector<SharedPointer<CharacterBase>> fighters;
    for (const auto& [key, partner] : n.combatPartners)
        if (SharedPointer<CharacterBase> fighter = partner.Lock(); fighter && fighter.get() != static_cast<CharacterBase*>(&n))
            fighters.push_back(fighter);
    held.Unlock();
    std::vector<SharedPointer<TerrainEffectAttack>> spread;
    for (const SharedPointer<CharacterBase>& fighter : fighters) {
        LOCK own(fighter->GetMutex());
        for (SharedPointer<TerrainEffectAttack>& effect : fighter->CreateBuffTerrainEffects(fighter, now))
            spread.push_back(std::move(effect));
    }
    for (const SharedPointer<TerrainEffectAttack>& effect : spread) {
        if (!effect)
            continue;
        std::optional<NpcEffectPositioning_t> rule = PositioningFor(host, *effect, context, hasMaster);
        if (!rule || rule->kind == NpcEffectPositioning_t::kNone)
            continue;
        const bool inside = host.IsInArea(*effect, position, extents, now, false);
        contacts.push_back({SharedPointer<TerrainEffect>(effect), inside, std::move(*rule)});
    }

    // The effects registered around it, in its phases.
    held.Relock();
    const std::set<uint64_t> sought = n.IdSetA;
    held.Unlock();
    ForEachChunkAround(snapshot, *terrain, chunkKey, instanceId, [&](const NpcTickChunk_t& chunk) {
        for (const SharedPointer<TerrainEffect>& effect : chunk.effects) {
            if (!effect || (!allPhases && !PhaseSetsMeet(effect->phases, phases)))
                continue;
            if (host.IsInArea(*effect, position, extents, now, true)) {
                std::optional<NpcEffectPositioning_t> rule = PositioningFor(host, *effect, context, hasMaster);
                held.Relock();
                host.ActOn(*effect, SharedPointer<Entity>(self), now);
                held.Unlock();
                contacts.push_back({effect, true, rule ? std::move(*rule) : NpcEffectPositioning_t{}});
                continue;
            }
            std::optional<NpcEffectPositioning_t> rule = PositioningFor(host, *effect, context, hasMaster);
            if (!rule)
                continue;
            if (rule->kind == NpcEffectPositioning_t::kNone && !sought.count(uint64_t(host.GetEffectTypeId(*effect))))
                continue;
            contacts.push_back({effect, false, std::move(*rule)});
        }
    });
    held.Relock();
    return contacts;
}
