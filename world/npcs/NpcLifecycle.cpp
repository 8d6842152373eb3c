// The road of an NPC: its creation with its species' and AI's buffs, the evade reset and its
// removal from the world.
#include <atomic>

#include "core/JobManager.h"
#include "rules/Ability.h"
#include "rules/Buff.h"
#include "terrain/CellClaims.h"
#include "terrain/TerrainHandle.h"
#include "terrain/TerrainRecords.h"
#include "terrain/TerrainChunk.h"
#include "terrain/TerrainPlayerHost.h"
#include "net/packets/CombatPackets.h"
#include "world/characters/CharacterBuff.h"
#include "world/npcs/Npc.h"
#include "world/npcs/NpcScriptEvents.h"
#include "world/npcs/definitions/Species.h"

namespace {

// Temporary ids start over in every process: such NPCs are never saved.
std::atomic<uint64_t> g_npcTemporaryIdCounter{0};

constexpr uint32_t kNpcDefaultLifetimeTicks = 1200;
// The character event that tells a client an NPC is gone, and the queue it travels on.
constexpr uint8_t kEventNpcRemoved = 5;
constexpr int kNpcRemovalQueue = 2;
// Ticks an evading NPC waits before it acts again.
constexpr int32_t kEvadeCountdownTicks = 300;

// The removal event of NPC `npcId` to every player registered in `chunk`. The caller holds the
// chunk's stripe.
void SendRemovedEventIn(const TerrainRecords::ChunkContainer_t& chunk, uint64_t npcId) {
    const uint64_t ids[] = {npcId};
    for (const auto& [key, player] : chunk.characterReceivers)
        Host<TerrainPlayerHost>::Get().SendCharacterEvent(player, kEventNpcRemoved, ids, kNpcRemovalQueue);
}

// The creation values both creators share; none when the species or its block model is missing.
std::optional<NpcInit_t> NpcInitFrom(const SharedPointer<Terrain>& terrain, TerrainRecords::ChunkContainer_t* chunk,
                                     const NpcCreation_t& creation) {
    SharedPointer<const Species> species = Species::GetSpecies(creation.speciesId);
    if (!species || !species->GetModel())
        return std::nullopt;
    NpcInit_t init;
    init.chunk = chunk;
    init.terrain = terrain;
    init.name = creation.name;
    init.speciesId = creation.speciesId;
    init.variation = creation.variation;
    init.spawnInfo = creation.factionId;
    init.healthFraction = creation.healthFactor;
    init.spawnArg8 = creation.aiFactor;
    init.position = creation.position;
    init.rotation = creation.facing;
    init.questInfo = creation.quests;
    init.aiId = creation.aiId;
    init.terrainInstanceId = creation.instanceId;
    init.encounterIndex = creation.instanceValue;
    init.baseScale = species->scale;
    return init;
}

// An encounter NPC of a terrain instance: the instance hears of its evade and removal.
bool IsInstanceEncounterNpc(const NPC_t& npc) REQUIRES_SHARED(npc.GetMutex()) {
    return npc.TerrainInstanceID != NPC_t::kNone && (npc.Flags & NPC_t::FlagBits::encounter) &&
           npc.spawn.EncounterIndex != NPC_t::kNone;
}

// The buffs the species (unless its AI turns them off) and the AI grant, as definitions.
std::vector<SharedPointer<const Buff>> GrantedBuffs(const NPC_t& npc) REQUIRES_SHARED(npc.GetMutex()) {
    std::vector<SharedPointer<const Buff>> granted;
    auto add = [&](uint64_t id) {
        if (SharedPointer<const Buff> definition = Buff::GetBuff(id))
            granted.push_back(std::move(definition));
    };
    if (!(npc.AI && npc.AI->disableSpeciesBuffs))
        if (SharedPointer<const Species> species = npc.GetSpecies())
            for (uint64_t id : species->buffs)
                add(id);
    if (npc.AI)
        for (uint64_t id : npc.AI->buffs)
            add(id);
    return granted;
}

} // namespace

void NPC_t::SetTemporaryIdCounter(uint64_t value) { g_npcTemporaryIdCounter.exchange(value); }

SharedPointer<NPC_t> NPC_t::CreateNPC(const SharedPointer<Terrain>& terrain, TerrainRecords::ChunkContainer_t* chunk,
                                      const NpcCreation_t& creation) {
    std::optional<NpcInit_t> from = NpcInitFrom(terrain, chunk, creation);
    if (!from)
        return {};
    NpcInit_t& init = *from;
    init.id = NextObjectId();
    init.phases = creation.phases;
    init.minLevel = creation.levelLow;
    init.maxLevel = creation.levelHigh;
    init.flags = creation.flags & ~FlagBits::limitedLifetime;
    SharedPointer<NPC_t> npc(new NPC_t(std::move(init)));
    FinishCreation(npc, kScriptEventCreateNpc);
    return npc;
}

SharedPointer<NPC_t> NPC_t::CreateTemporaryNPC(const SharedPointer<Terrain>& terrain,
                                               TerrainRecords::ChunkContainer_t* chunk, const NpcCreation_t& creation,
                                               NpcTemporaryCreation_t temporary) {
    std::optional<NpcInit_t> from = NpcInitFrom(terrain, chunk, creation);
    if (!from)
        return {};
    NpcInit_t& init = *from;
    init.id = kTemporaryIdBit | ++g_npcTemporaryIdCounter;
    init.master = std::move(temporary.master);
    init.spawnArg9 = creation.parameter;
    init.minLevel = 0;
    init.maxLevel = 50;
    uint8_t dependency = 0;
    if (temporary.dependency == uint32_t(ENPCMasterDependency::None))
        dependency = 0x0C;
    else if (temporary.dependency == uint32_t(ENPCMasterDependency::Combat))
        dependency = 0x04;
    init.masterFlags = uint8_t((temporary.despawnWithMaster ? MasterFlagBits::removeWithMaster : 0) |
                               (temporary.despawnOutOfCombat ? MasterFlagBits::removeOutOfCombat : 0) | dependency);
    const uint64_t lifetime = temporary.durationMs / 100;
    init.flags = lifetime ? creation.flags | FlagBits::limitedLifetime : creation.flags & ~FlagBits::limitedLifetime;
    init.lifetime = lifetime ? uint32_t(std::min<uint64_t>(lifetime, INT32_MAX)) : kNpcDefaultLifetimeTicks;
    SharedPointer<NPC_t> npc(new NPC_t(std::move(init)));
    npc->pairs = std::move(temporary.pairs);
    FinishCreation(npc, kScriptEventCreateNpc);
    npc->questAreas = std::move(temporary.questAreas);
    return npc;
}

void NPC_t::FinishCreation(const SharedPointer<NPC_t>& npc, const char* eventName) {
    {
        // Nobody else sees the NPC yet; the lock is what the buff map's rules expect.
        LOCK lock(npc->GetMutex());
        const TIME now = TIME::Now();
        const uint8_t level = npc->GetLevel(nullptr);
        SharedPointer<Entity> entity(npc);
        for (const SharedPointer<const Buff>& definition : GrantedBuffs(*npc)) {
            SharedPointer<CharacterBuff> buff =
                ScheduleBuffTick(definition, entity, entity, now, 0.0, 1.0, 0, {~uint64_t(0), ~uint64_t(0)}, level);
            Entity::AddBuff(entity, Entity::GetCauserKey(entity, *definition), buff);
        }
    }
    QueueNpcScriptEvent(npc, eventName);
    Register(npc);
}

void NPC_t::UpdateAI() {
    AIID.Restore();
    AI = AI_Base::GetAI(AIID.Get());
}

void NPC_t::SetAI(const SharedPointer<NPC_t>& npc, uint64_t aiId, bool quest) {
    npc->AIID.Set(aiId);
    npc->AI = AI_Base::GetAI(aiId);
    npc->overrides.AIOverridden = quest ? 1 : 0;
}

void NPC_t::ClearOnEvade(const SharedPointer<NPC_t>& npc) {
    NPC_t& n = *npc;
    n.GetMutex().AssertHeld(); // the caller holds it as npc's; the analysis knows no aliases
    n.HealthFraction = n.AI ? n.AI->defaultHealth : 1.0;
    n.life.Countdown = kEvadeCountdownTicks;
    n.threat.clear();
    n.combatPartners.clear();
    // Those who fought it count it in combat too: an NPC that kept them would evade forever
    // instead of walking home.
    n.involvedPlayers.clear();
    n.pairs.clear();
    n.combat.AbilityCooldowns.clear();
    n.combat.CastAbility.Reset();
    n.combat.CastTargetID = 0;
    n.combat.Channels.clear();
    n.combat.Channels2.clear();
    n.combat.WasInCombat = 0; // so the next tick walks it home as an idle NPC
    n.combat.HealTargetKey = 0;
    n.combat.FleeTime = 0;
    n.combat.LeftEncounter = 0;
    n.combat.IdSetA.clear();
    n.combat.IdSetB.clear();

    ++n.loot.LootGeneration;
    n.loot.PersonalLoot.clear();
    n.loot.GroupLoot.clear();
    n.loot.LootTableRolls.clear();
    n.Flags &= ~FlagBits::transient;

    if (n.overrides.FlagsOverridden) {
        const uint64_t visible = n.Flags & FlagBits::visibleMask;
        if (visible != n.VisibleFlags)
            n.views.Changed = 1;
        n.VisibleFlags = visible;
    }
    if (n.overrides.LookOverridden) {
        n.SpeciesID.Restore();
        n.ModelVariation.Restore();
    }
    if (n.overrides.AIOverridden)
        n.UpdateAI();

    // Buffs that neither the species nor the AI grant go; the clients learn it from a job.
    std::set<uint64_t> keep;
    for (const SharedPointer<const Buff>& definition : GrantedBuffs(n))
        keep.insert(definition->id);
    std::vector<std::pair<BuffCauserKey_t, uint64_t>> removed;
    for (const auto& [key, buffs] : n.Buffs)
        for (const auto& [id, buff] : buffs)
            if (!keep.count(id))
                removed.emplace_back(key, id);
    SharedPointer<Entity> entity(npc);
    for (const auto& [key, id] : removed)
        Entity::RemoveBuff(entity, key, id);
    if (!removed.empty())
        JobManager::AddNewJob(EQueuePriority::Normal, SharedPointer<QueueJob>(new QueueJobLambda([npc, removed] {
                                  const TIME now = TIME::Now();
                                  SharedPointer<Entity> carrier(npc);
                                  for (const auto& [key, id] : removed) {
                                      SharedPointer<NetworkPacket> packet;
                                      {
                                          LOCK lock(npc->GetMutex());
                                          AtomicPlayerActionParts parts; // an NPC is stored nowhere else
                                          packet = Entity::CreateBuffUpdate(carrier, key, id, now, parts);
                                      }
                                      if (packet)
                                          Entity::SendNetworkPacketToObservers(packet, carrier);
                                  }
                              })));

    n.Despawning = 0;
    n.combat.WasInCombat = 0;
    n.combat.Awareness.clear();
    n.scriptDataSecondary = {nullptr, nullptr};

    if (IsInstanceEncounterNpc(n))
        Host<NpcInstanceHost>::Get().NpcEvaded(n.TerrainInstanceID, n.spawn.EncounterIndex, n.ID);
}

// The chunk stripe and the NPC's lock are taken by hand in lock order, in guards the analysis
// cannot follow: once both are held, they are asserted.
void NPC_t::RemoveFromWorld(const SharedPointer<NPC_t>& npc, Lockable& heldLock, bool permanent) {
    NPC_t& n = *npc;
    n.GetMutex().AssertHeld(); // through `heldLock`, which the analysis cannot see
    if (!n.IsTemporary() && !permanent)
        return;
    SharedPointer<Terrain> terrain = n.terrain_;
    if (IsInstanceEncounterNpc(n))
        Host<NpcInstanceHost>::Get().NpcRemoved(n.TerrainInstanceID, n.spawn.EncounterIndex, n.ID);
    if (!n.ChunkContainer || !terrain)
        return;

    // Chunk stripe before the NPC's lock; the NPC may change chunk while neither is held.
    SharedMutex* stripe = &n.ChunkContainer->GetEntityMutex();
    heldLock.Unlock();
    std::unique_ptr<LOCK> chunkLock;
    std::unique_ptr<LOCK> npcLock;
    for (;;) {
        chunkLock = std::make_unique<LOCK>(*stripe);
        npcLock = std::make_unique<LOCK>(n.GetMutex());
        if (!n.ChunkContainer || &n.ChunkContainer->GetEntityMutex() == stripe)
            break;
        stripe = &n.ChunkContainer->GetEntityMutex();
        npcLock.reset();
        chunkLock.reset();
    }
    if (!n.ChunkContainer)
        return; // removed meanwhile

    TerrainRecords::ChunkContainer_t& chunk = *n.ChunkContainer;
    chunk.GetEntityMutex().AssertHeld();
    n.GetMutex().AssertHeld();
    SendRemovedEventIn(chunk, n.ID);
    if (n.Master)
        n.Master->EraseIdFromIdSets(n.ID);
    const VECTOR3<int64_t> claimed = n.movement.PathTarget;
    const bool hadClaim = claimed != VECTOR3<int64_t>{-1, -1, -1};
    n.movement.PathTarget = {-1, -1, -1};
    const PhaseSet_t phases = n.GetPhases();
    const uint64_t instanceId = n.TerrainInstanceID;
    SharedPointer<ChunkNpc> entry; // dropped after the locks
    if (auto found = chunk.npcs.find(n.ID); found != chunk.npcs.end() && found->second.get() == static_cast<ChunkNpc*>(&n)) {
        entry = std::move(found->second);
        chunk.npcs.erase(found);
    }
    n.ChunkContainer = nullptr;
    n.terrain_.Reset();
    Unregister(n);
    npcLock.reset();
    chunkLock.reset();
    if (hadClaim)
        CellClaims::ReleaseCellClaim(*terrain, claimed, n.ID, phases, instanceId);
}

void NPC_t::RemoveFromWorld(const SharedPointer<NPC_t>& npc) {
    LOCK lock(npc->GetMutex());
    RemoveFromWorld(npc, lock, false);
}

void NPC_t::SendRemovedEvent(NPC_t& npc, Lockable& held) {
    auto [stripe, chunk] = npc.LockChunkContainer(held);
    if (chunk)
        SendRemovedEventIn(*chunk, npc.ID);
}
