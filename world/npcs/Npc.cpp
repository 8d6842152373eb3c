#include "world/npcs/Npc.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_map>

#include "core/JobManager.h"
#include "net/packets/CharacterInfoPackets.h"
#include "rules/Ability.h"
#include "rules/Buff.h"
#include "terrain/TerrainGeometry.h"
#include "terrain/TerrainHandle.h"
#include "terrain/TerrainRecords.h"
#include "terrain/TerrainChunk.h"
#include "terrain/VoxelModel.h"
#include "world/characters/CharacterBuff.h"
#include "world/characters/ObjectIdCounter.h"
#include "world/npcs/definitions/Species.h"
#include "world/players/PlayerHandle.h"

namespace {

// The process-wide NPC registry. Lock order: an NPC's lock before this one.
struct NpcRegistry_t {
    SharedMutex lock;
    std::unordered_map<uint64_t, SharedPointer<NPC_t>> npcs; // under lock
};

NpcRegistry_t& NpcRegistry() {
    static NpcRegistry_t registry;
    return registry;
}

// The NPCs entered for quest objectives: quest id → objective index → NPC identity → handle.
// Lock order: this registry's lock before an NPC's lock.
struct QuestObjectiveNpcs_t {
    SharedMutex lock;
    std::map<uint64_t, std::map<uint16_t, std::map<const NPC_t*, WeakPointer<NPC_t>>>> quests; // under lock
};

QuestObjectiveNpcs_t& QuestObjectiveNpcs() {
    static QuestObjectiveNpcs_t registry;
    return registry;
}

// The cooldown an interrupted ability gets at least.
constexpr int32_t kInterruptCooldownMs = 8000;
// The character event of an interrupted NPC cast.
constexpr uint8_t kEventCastInterrupted = 8;

} // namespace

// --- construction ------------------------------------------------------------------------------

NPC_t::NPC_t(NpcInit_t init)
    : Character_t(InvolvedPlayers{}, InvolvedParties{}, PairSet{}, init.baseScale),
      ChunkContainer(init.chunk),
      Master(std::move(init.master)),
      terrain_(std::move(init.terrain)),
      ID(init.id),
      Name(std::move(init.name)),
      SpeciesID(init.speciesId, &views.Changed),
      PlayerStates(new PersonalAttitudeTable_t),
      ModelVariation(init.variation, &views.Changed),
      AIID(init.aiId, &views.Changed),
      SavedPhases(init.phases.empty() ? PhaseSet_t{kAllPhases} : std::move(init.phases)),
      Phases(SavedPhases),
      HealthFraction(init.healthFraction),
      Flags(init.flags),
      VisibleFlags(init.flags & FlagBits::visibleMask),
      QuestInfo(std::move(init.questInfo)),
      TerrainInstanceID(init.terrainInstanceId),
      Position(init.position),
      StoredScriptValues(std::move(init.scriptValues)),
      spawn{.SpawnInfo = init.spawnInfo,
            .SpawnArg8 = init.spawnArg8,
            .SpawnArg9 = init.spawnArg9,
            .MinLevel = init.minLevel,
            .MaxLevel = init.maxLevel,
            .EncounterIndex = init.encounterIndex,
            .MasterFlags = init.masterFlags} {
    if (SharedPointer<const Species> species = GetSpecies())
        if (SharedPointer<VoxelModel_t> model = species->GetModel())
            Extents = model->Extents;
    QuarterBlockExtents = GetQuarterBlockSize(Extents);
    life.LastTickTime = init.lastTickTime;
    life.TickCounter = init.tickCounter;
    life.Lifetime = init.lifetime;
    life.RespawnDelay = init.respawnDelay;
    loot.PersonalLoot = std::move(init.personalLoot);
    loot.GroupLoot = std::move(init.groupLoot);
    loot.LootTableRolls = std::move(init.lootTableRolls);
    movement.HomePosition = init.homePosition ? *init.homePosition : init.position;
    movement.SpawnRotation = {0, float(init.rotation), 0};
    movement.MovementState.facing = movement.SpawnRotation;
    AI = AI_Base::GetAI(AIID.Original());
    Flags &= ~FlagBits::transient;
}

NPC_t::~NPC_t() {
    std::vector<std::pair<uint64_t, uint16_t>> objectives;
    for (const auto& [questId, entries] : QuestInfo)
        for (const auto& [index, info] : entries)
            if (info.value & kQuestInfoRegisteredNpc)
                objectives.emplace_back(questId, index);
    if (!objectives.empty()) {
        // The registry may be read by a quest update right now: its entry goes later, by a job,
        // and only while no new NPC at the same address has taken it over.
        const NPC_t* identity = this;
        JobManager::AddNewJob(EQueuePriority::Background,
                              SharedPointer<QueueJob>(new QueueJobLambda([identity, objectives] {
                                  QuestObjectiveNpcs_t& registry = QuestObjectiveNpcs();
                                  LOCK guard(registry.lock);
                                  for (const auto& [questId, index] : objectives) {
                                      auto quest = registry.quests.find(questId);
                                      if (quest == registry.quests.end())
                                          continue;
                                      auto objective = quest->second.find(index);
                                      if (objective == quest->second.end())
                                          continue;
                                      auto entry = objective->second.find(identity);
                                      if (entry == objective->second.end() || entry->second.Lock())
                                          continue;
                                      objective->second.erase(entry);
                                      if (objective->second.empty())
                                          quest->second.erase(objective);
                                      if (quest->second.empty())
                                          registry.quests.erase(quest);
                                  }
                              })));
    }
    UnregisterAllBuffs(*this, Buffs);
}

// --- id counter and registry -------------------------------------------------------------------

void NPC_t::SetIdCounter(uint64_t value) { ObjectIdCounter::Set(value); }
uint64_t NPC_t::GetIdCounter() { return ObjectIdCounter::Get(); }
uint64_t NPC_t::NextObjectId() { return ObjectIdCounter::Next(); }

SharedPointer<NPC_t> NPC_t::GetNPC(uint64_t id) {
    NpcRegistry_t& registry = NpcRegistry();
    SHAREDLOCK guard(registry.lock);
    auto found = registry.npcs.find(id);
    return found == registry.npcs.end() ? SharedPointer<NPC_t>() : found->second;
}

bool NPC_t::Register(const SharedPointer<NPC_t>& npc) {
    NpcRegistry_t& registry = NpcRegistry();
    LOCK guard(registry.lock);
    return registry.npcs.try_emplace(npc->ID, npc).second;
}

void NPC_t::Unregister(const NPC_t& npc) {
    SharedPointer<NPC_t> removed; // the last handle may go: dropped after the lock
    NpcRegistry_t& registry = NpcRegistry();
    LOCK guard(registry.lock);
    if (auto found = registry.npcs.find(npc.ID); found != registry.npcs.end() && found->second.get() == &npc) {
        removed = std::move(found->second);
        registry.npcs.erase(found);
    }
}

// --- identity, level, lock ----------------------------------------------------------------------

SharedPointer<const Species> NPC_t::GetSpecies() const { return Species::GetSpecies(SpeciesID.Get()); }

bool NPC_t::IsAttackable() const { return Master ? Master->IsAttackable() : (Flags & FlagBits::attackable) != 0; }

bool NPC_t::IsTargetable() const {
    return Master ? Master->IsTargetable() : (Flags & (FlagBits::attackable | FlagBits::targetable)) != 0;
}

bool NPC_t::IsImmuneToBuff(const Buff& definition) const {
    if (!definition.IsSubjectToImmunity())
        return false;
    uint32_t immunity = AI ? AI->immunity : 0;
    if (SharedPointer<const Species> species = GetSpecies())
        immunity |= species->immunity;
    struct Need_t {
        const char* key;
        uint32_t bit;
    };
    static constexpr Need_t kNeeds[] = {{"Silence", 2}, {"Stun", 1}, {"Root", 1}, {"Fear", 4}};
    bool carriesAny = false;
    for (const Need_t& need : kNeeds) {
        if (!definition.modifiers.count(need.key))
            continue;
        carriesAny = true;
        if (!(immunity & need.bit))
            return false;
    }
    return carriesAny;
}

uint8_t NPC_t::ApplyLevelRule(const Entity* observer) const {
    uint8_t base = 50;
    // The observer's controlling entity is asked for its own level; the query changes nothing.
    if (observer)
        base = const_cast<Entity*>(observer)->GetControllingEntity()->GetLevel(nullptr);
    int32_t v = std::max<uint16_t>(spawn.MinLevel, std::min<uint16_t>(base, spawn.MaxLevel));
    v += spawn.LevelOffset;
    return uint8_t(std::clamp(v, 1, 255));
}

uint8_t NPC_t::GetLevel(const Entity* observer) const {
    return Master ? Master->GetLevel(observer) : ApplyLevelRule(observer);
}

uint8_t NPC_t::GetOwnLevel(const Entity* observer) const {
    return Master ? Master->Entity::GetOwnLevel(observer) : ApplyLevelRule(observer);
}

Entity* NPC_t::GetControllingEntity() { return Master ? Master->GetControllingEntity() : this; }


SharedMutex& NPC_t::GetMutex() const { return Master ? Master->GetMutex() : GetNpcStripeMutex(ID); }

std::vector<MutexBase*> NPC_t::LocksWith(const Entity& other) const {
    std::vector<MutexBase*> locks{&GetMutex()};
    if (&other.GetMutex() != locks.front())
        locks.push_back(&other.GetMutex());
    return locks;
}

bool NPC_t::IsPlayerWithin(const Player_t& who, const SharedPointer<Terrain>& terrain, uint64_t instanceId,
                           const VECTOR3<double>& position, double range) {
    const CharacterBase& player = PlayerAsCharacter(who);
    if (!terrain || player.GetTerrain() != terrain || player.GetTerrainInstanceID() != instanceId)
        return false;
    return TerrainGeometry::PositionDifference(*terrain, position, player.GetPosition()).GetLengthSquared() <= range * range;
}

// --- casts and cooldowns ------------------------------------------------------------------------

namespace {

// The done part and the time left of one channel.
std::pair<double, int64_t> NpcChannelProgress(const NpcChannel_t& channel) {
    int64_t remaining = int64_t(channel.intervalMs) * (int64_t(channel.ticksLeft) - 1) + channel.tickTimeLeftMs;
    double total = double(channel.intervalMs) * channel.tickCount;
    double done = std::clamp(1.0 - double(remaining) / total, 0.0, 1.0);
    if (done != done)
        done = 0.0;
    return {done, remaining};
}

// The channels `accept` takes as one cast: the least done and the longest left of them, of kind 4;
// empty when it takes none.
template <class Accept>
NpcCastProgress_t FoldNpcChannels(const std::vector<NpcChannel_t>& channels, Accept accept) {
    NpcCastProgress_t answer;
    bool found = false;
    for (const NpcChannel_t& channel : channels) {
        if (!accept(channel))
            continue;
        auto [done, remaining] = NpcChannelProgress(channel);
        answer.abilityId = channel.abilityId;
        if (!found || remaining > answer.remainingMs)
            answer.remainingMs = remaining;
        if (!found || done < answer.progress)
            answer.progress = done;
        found = true;
    }
    if (!found)
        return {};
    answer.kind = 4;
    return answer;
}

} // namespace

NpcCastProgress_t NPC_t::GetCastProgress(uint64_t abilityId, bool skip) const {
    if (skip)
        return {};
    if (combat.CastAbility && combat.CastAbilityID == abilityId) {
        double progress = combat.CastTime ? 1.0 - double(combat.CastRemaining) / double(combat.CastTime) : 1.0;
        return {abilityId, 0, combat.CastRemaining, std::clamp(progress, 0.0, 1.0)};
    }
    return FoldNpcChannels(combat.Channels, [&](const NpcChannel_t& channel) { return channel.abilityId == abilityId; });
}

NpcCastProgress_t NPC_t::GetCurrentCast() const {
    if (combat.CastAbility)
        return GetCastProgress(combat.CastAbilityID, false);
    return FoldNpcChannels(combat.Channels, [](const NpcChannel_t& channel) { return bool(channel.ability); });
}

CastProgress_t NPC_t::GetCastProgress(TIME) const {
    NpcCastProgress_t cast = GetCurrentCast();
    return {cast.abilityId, cast.kind, cast.progress};
}

CastProgress_t NPC_t::GetCurrentCastProgress(TIME now) const { return GetCastProgress(now); }

uint32_t NPC_t::GetCooldown(uint64_t objectId, int32_t kind, TIME) const {
    int32_t value = 0;
    if (kind == 0) {
        value = combat.GlobalCooldown;
    } else if (kind == 1) {
        auto found = combat.AbilityCooldowns.find(objectId);
        value = found == combat.AbilityCooldowns.end() ? 0 : found->second;
    }
    return value < 0 ? 0 : uint32_t(value);
}

bool NPC_t::SetCooldown(const SharedPointer<Entity>&, uint64_t objectId, int32_t kind, TIME, uint32_t durationMs,
                        uint64_t) {
    int32_t value = int32_t(std::min<uint32_t>(durationMs, INT32_MAX));
    if (kind == 0)
        combat.GlobalCooldown = value;
    else if (kind == 1)
        combat.AbilityCooldowns[objectId] = value;
    return true;
}

SharedPointer<NetworkPacket> NPC_t::InterruptCast(const SharedPointer<NPC_t>& self, TIME now) {
    auto interruptible = [&](const SharedPointer<const Ability>& ability) {
        if (!ability)
            return false;
        const std::string key = "Ability:" + ability->name + ":Interruptable";
        SharedPointer<Entity> entity(self);
        return Entity::ModifyValueBuff(entity, entity, key, ability->interruptable ? 1.0 : 0.0, now) > 0.0;
    };
    uint64_t abilityId = 0;
    if (combat.CastAbility && interruptible(combat.CastAbility))
        abilityId = combat.CastAbilityID;
    else if (!combat.Channels.empty() && interruptible(combat.Channels.front().ability))
        abilityId = combat.Channels.front().abilityId;
    else
        return {};
    int32_t& cooldown = combat.AbilityCooldowns[abilityId];
    cooldown = std::max(cooldown, kInterruptCooldownMs);
    combat.CastAbility.Reset();
    combat.CastTargetID = 0;
    combat.Channels.clear();
    return NetworkPacketCharacterEvent::Single(kEventCastInterrupted, ID);
}

// --- context, scaling, combat -------------------------------------------------------------------

SharedPointer<Terrain> NPC_t::GetTerrain() const { return terrain_; }

CharacterContext_t NPC_t::GetCharacterContext() const {
    if (Master)
        return Master->GetCharacterContext();
    CharacterContext_t context;
    context.kind = kContextNpc;
    context.factionId = spawn.SpawnInfo;
    uint64_t attitude = VisibleFlags & FlagBits::attitudeMask;
    context.defaultAttitude = attitude >= 2 ? ATTITUDE_HOSTILE : uint32_t(attitude);
    uint64_t flags = Flags;
    if (spawn.EncounterIndex != kNone)
        flags |= ContextFlags::npcCombatant;
    if (AI && HealthFraction >= AI->healToEndCombatAt)
        flags |= ContextFlags::noInteraction;
    context.flags = uint32_t(flags);
    context.character = this;
    SHAREDLOCK states(PlayerStates->mutex);
    if (!PlayerStates->entries.empty())
        context.personalAttitudes = PlayerStates;
    return context;
}

// Opponents hold their entry's handle; friends that joined a fight hold only a partner handle.
namespace {
SharedPointer<CharacterBase> ThreatOpponent(const NPC_t& npc, const CharacterBase* character,
                                            const CharacterBase::ThreatEntry_t& entry) {
    if (entry.other)
        return entry.other;
    auto partner = npc.combatPartners.find(character);
    return partner == npc.combatPartners.end() ? SharedPointer<CharacterBase>{} : partner->second.Lock();
}
} // namespace

double NPC_t::GetGroupScalingFactor() const {
    if (Master)
        return Master->GetGroupScalingFactor();
    if (TerrainInstanceID != kNone && (Flags & FlagBits::encounter))
        if (std::optional<double> scaling = Host<NpcInstanceHost>::Get().GetEncounterScaling(TerrainInstanceID))
            return *scaling;
    int64_t players = 0;
    for (const auto& [character, entry] : threat)
        if (SharedPointer<CharacterBase> live = ThreatOpponent(*this, character, entry); live && live->GetCharacterType() == 1)
            ++players;
    return 1.0 + 0.85 * double(std::clamp<int64_t>(players, 1, 5) - 1) + double(std::max<int64_t>(players - 5, 0));
}

double NPC_t::GetDamageMultiplier(bool scaled) const {
    double factor = scaled ? GetGroupScalingFactor() : 1.0;
    return (Flags & FlagBits::strengthMask) == FlagBits::weak ? factor * 0.5 : factor;
}

int64_t NPC_t::GetThreat(const CharacterBase& other) const {
    if (combat.TargetID != 0 && other.GetID() == combat.TargetID)
        return -1;
    return CharacterBase::GetThreat(other);
}

bool NPC_t::IsRemovedFromWorld() const {
    LOCK guard(GetMutex());
    return ChunkContainer == nullptr;
}

SharedPointer<CharacterBase> NPC_t::GetCombatTarget() const {
    for (uint64_t id : {combat.CastTargetID, combat.TargetID}) {
        if (id == 0)
            continue;
        for (const auto& [character, entry] : threat)
            if (SharedPointer<CharacterBase> live = ThreatOpponent(*this, character, entry); live && live->GetID() == id)
                return live;
    }
    return {};
}

bool NPC_t::IsInCombat() const {
    if (!threat.empty() || !combatPartners.empty() || !involvedPlayers.empty() || !pairs.empty())
        return true;
    if (spawn.MasterFlags & MasterFlagBits::ownCombat)
        return false;
    return Master && Master->IsInCombat();
}

void NPC_t::Taunt(const SharedPointer<CharacterBase>& attacker) {
    if (!attacker)
        return;
    Attitude_t attitude = GetAttitude(GetCharacterContext(), attacker->GetCharacterContext());
    if (attitude.attitude == ATTITUDE_FRIENDLY || !attitude.interactionAllowed)
        return;
    ThreatEntry_t& entry = threat[attacker.get()];
    if (!entry.other)
        entry.other = attacker;
    combatPartners.try_emplace(attacker.get(), attacker);
    combat.TargetID = attacker->GetID();
    int64_t top = 0;
    for (const auto& [character, other] : threat)
        top = std::max(top, other.threat);
    entry.threat = std::max(entry.threat, int64_t(uint64_t(top) * 19 / 20)) + 100;
}

// --- phases, facing, interaction ----------------------------------------------------------------

const PhaseSet_t& NPC_t::GetPhases() const { return Master ? Master->GetPhases() : Phases; }

bool NPC_t::IsInAllPhases() const { return Master ? Master->IsInAllPhases() : Phases.count(kAllPhases) != 0; }

SharedPointer<VoxelModel_t> NPC_t::GetModel() const {
    SharedPointer<const Species> species = GetSpecies();
    return species ? species->GetModel() : SharedPointer<VoxelModel_t>();
}

VECTOR3<double> NPC_t::GetRotation() const {
    if (movement.FacingOverrideTime != 0)
        return movement.FacingOverride;
    return {movement.MovementState.facing.x, movement.MovementState.facing.y, movement.MovementState.facing.z};
}

void NPC_t::SetRotation(const VECTOR3<double>& rotation, uint32_t timeMs) {
    if (timeMs != 0) {
        movement.FacingOverride = rotation;
        movement.FacingOverrideTime = timeMs;
    } else {
        movement.MovementState.facing = {float(rotation.x), float(rotation.y), float(rotation.z)};
    }
}

VECTOR3<double> NPC_t::GetVelocity() const {
    return {movement.MovementState.velocity.x, movement.MovementState.velocity.y, movement.MovementState.velocity.z};
}

bool NPC_t::CanFly() const {
    SharedPointer<const Species> species = GetSpecies();
    return species && (species->GetMovementFlags() & 4) != 0;
}

void NPC_t::SetMovementDelta(const VECTOR3<float>& velocity) {
    movement.MovementState.velocity.x = velocity.x;
    movement.MovementState.velocity.z = velocity.z;
    movement.VerticalTravel += velocity.y - movement.MovementState.velocity.y;
    movement.MovementState.horizontalSpeed = std::sqrt(velocity.x * velocity.x + velocity.z * velocity.z);
    movement.Moved = 1;
}

bool NPC_t::HasInteractionBlock() const {
    const VECTOR3<int64_t>& block = interaction.InteractionBlock;
    return block.x != -1 || block.y != -1 || block.z != -1;
}

bool NPC_t::SetInteractionBlock(const VECTOR3<int64_t>& position, uint32_t type) {
    interaction.InteractionBlock = position;
    interaction.InteractionType = uint8_t(type);
    return true;
}

void NPC_t::ClearInteraction() {
    interaction.InteractionBlock = {-1, -1, -1};
    interaction.InteractionType = 0;
}

void NPC_t::DetachFromChunk() {
    GetMutex().AssertHeld();
    ChunkContainer = nullptr;
    terrain_.Reset();
    // Its fight ends with its place in the world: its opponents and the characters its channels
    // and hits in flight are aimed at are held strongly, and a player among them holds this
    // terrain, whose chunk holds this NPC, so the NPC, the player and the terrain would keep
    // one another alive past the unload and past the server's stop.
    threat.clear();
    combatPartners.clear();
    combat.Channels.clear();
    combat.Channels2.clear();
    combat.PendingHits.clear();
}

uint64_t NPC_t::GetAttribute(const std::string& name) const {
    if (AI)
        if (auto found = AI->followerLimits.find(name); found != AI->followerLimits.end())
            return found->second;
    return Species::GetAttribute(SpeciesID.Get(), name);
}

// --- targets, loot, timers ----------------------------------------------------------------------

bool NPC_t::IsOutOfPlay() const {
    return IsDead() || Despawning || !terrain_ || (AI && AI->healToEndCombatAt <= HealthFraction);
}

bool NPC_t::IsValidTarget() const {
    if (IsOutOfPlay())
        return false;
    if (!(VisibleFlags & FlagBits::perPlayerTarget))
        return true;
    SHAREDLOCK states(PlayerStates->mutex);
    for (const auto& [observer, records] : PlayerStates->entries)
        if (!records.empty() && records.back().hasInteraction != 0 && records.back().interactionAllowed == 1)
            return true;
    return false;
}

bool NPC_t::IsValidTargetFor(const Entity* observer) const {
    if (IsOutOfPlay())
        return false;
    uint64_t mask = FlagBits::perPlayerTarget;
    if (observer && observer->IsTargetable())
        mask |= FlagBits::perPlayerTargetForTargetable;
    if (!(VisibleFlags & mask))
        return true;
    if (!observer)
        return false;
    const Entity* controller = const_cast<Entity*>(observer)->GetControllingEntity();
    const auto* character = dynamic_cast<const CharacterBase*>(controller);
    SHAREDLOCK states(PlayerStates->mutex);
    auto found = PlayerStates->entries.find(character);
    if (found == PlayerStates->entries.end() || found->second.empty() || found->second.back().hasInteraction == 0)
        return false;
    return found->second.back().interactionAllowed == 1;
}

bool NPC_t::HasLootFor(uint64_t characterId) const {
    auto tagger = involvedPlayers.find(characterId);
    if (tagger == involvedPlayers.end())
        return false;
    if (auto personal = loot.PersonalLoot.find(characterId); personal != loot.PersonalLoot.end() && !personal->second.empty())
        return true;
    if (auto group = loot.GroupLoot.find(tagger->second); group != loot.GroupLoot.end() && !group->second.empty())
        return true;
    auto rolls = loot.LootTableRolls.find(characterId);
    return rolls != loot.LootTableRolls.end() &&
           std::any_of(rolls->second.begin(), rolls->second.end(), [](const auto& roll) { return roll.second != 0; });
}

// --- chunk stripe ---------------------------------------------------------------------------

std::pair<std::unique_ptr<Lockable>, TerrainRecords::ChunkContainer_t*> NPC_t::LockChunkContainer(Lockable& holder) {
    holder.Relock();
    GetMutex().AssertHeld(); // `holder` holds it, which the analysis cannot see
    if (!terrain_ || !ChunkContainer)
        return {nullptr, nullptr};
    for (;;) {
        SharedMutex* stripe = &ChunkContainer->GetEntityMutex();
        holder.Unlock();
        auto hold = std::make_unique<SHAREDLOCK>(*stripe);
        holder.Relock();
        if (!terrain_ || !ChunkContainer)
            return {nullptr, nullptr};
        if (&ChunkContainer->GetEntityMutex() == stripe)
            return {std::move(hold), ChunkContainer};
        // It changed chunk meanwhile: the new stripe must be taken before its lock again.
        holder.Unlock();
        hold.reset();
        holder.Relock();
        if (!terrain_ || !ChunkContainer)
            return {nullptr, nullptr};
    }
}

// --- quest-objective registry -----------------------------------------------------------------

void NPC_t::RegisterQuestObjectives(const SharedPointer<NPC_t>& npc) {
    if (npc->QuestObjectivesRegistered)
        return;
    npc->QuestObjectivesRegistered = 1;
    QuestObjectiveNpcs_t& registry = QuestObjectiveNpcs();
    LOCK guard(registry.lock);
    for (const auto& [questId, entries] : npc->QuestInfo)
        for (const auto& [index, info] : entries)
            if (info.value & kQuestInfoRegisteredNpc)
                registry.quests[questId][index][npc.get()] = WeakPointer<NPC_t>(npc);
}

void NPC_t::ForEachQuestObjectiveNPC(uint64_t questId, const std::function<void(uint16_t, NPC_t&)>& visit) {
    QuestObjectiveNpcs_t& registry = QuestObjectiveNpcs();
    SHAREDLOCK guard(registry.lock);
    auto quest = registry.quests.find(questId);
    if (quest == registry.quests.end())
        return;
    for (const auto& [index, npcs] : quest->second)
        for (const auto& [identity, handle] : npcs)
            if (SharedPointer<NPC_t> npc = handle.Lock()) {
                LOCK npcLock(npc->GetMutex());
                visit(index, *npc);
            }
}

size_t NPC_t::GetQuestObjectiveRegistryCount(uint64_t questId) {
    QuestObjectiveNpcs_t& registry = QuestObjectiveNpcs();
    SHAREDLOCK guard(registry.lock);
    auto quest = registry.quests.find(questId);
    size_t count = 0;
    if (quest != registry.quests.end())
        for (const auto& [index, npcs] : quest->second)
            count += npcs.size();
    return count;
}


// --- movement -----------------------------------------------------------------------------------

double NPC_t::GetMovementSpeedLimit(double acceleration, double maxSpeed, double distance, double verticalDifference,
                                    const VECTOR3<float>& lastVelocity, double verticalAcceleration,
                                    const VECTOR3<double>& nextSegment) {
    const double u = lastVelocity.y;
    const double g = verticalAcceleration;
    double fallTime = 0;
    if (const double q = 2 * g * verticalDifference + u * u; g != 0 && q >= 0) {
        const double t1 = -(std::sqrt(q) + u) / g;
        fallTime = t1 >= 0 ? t1 : (std::sqrt(q) - u) / g;
    }
    const VECTOR3<double> last{lastVelocity.x, lastVelocity.y, lastVelocity.z};
    const double nextLength = nextSegment.GetLength();
    const double lastLength = last.GetLength();
    if (nextLength > 0 && lastLength > 0) {
        const double along = nextSegment.Dot(last) / (nextLength * lastLength);
        if (along > 0.85)
            distance += std::min(nextLength, 0.5);
    }
    double braking = maxSpeed;
    if (acceleration != 0) {
        const double s = std::sqrt(2 * distance / acceleration) * acceleration;
        const double floor = nextLength > 0 ? std::max(maxSpeed * 0.25, 1.0) : 0.0;
        braking = s > floor ? s : floor;
    }
    double landing = std::numeric_limits<double>::infinity();
    if (verticalDifference < 0 && fallTime > 0 && fallTime * maxSpeed > distance - 0.125)
        landing = distance / fallTime;
    return std::min(braking, landing);
}
