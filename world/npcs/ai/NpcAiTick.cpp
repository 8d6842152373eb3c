// The NPC's think step on each terrain tick: whether it leaves the world, the area effects and
// the encounter around it, its upkeep, what its chunk's players learn of its changed look, the
// players it stops talking to, aggro, respawn protection, its countdowns, its leader, and the
// life of an NPC out of combat (idle, evade, corpse, respawn, old age).
#include <algorithm>
#include <cmath>
#include <limits>

#include "core/Host.h"
#include "core/JobManager.h"
#include "core/Mutex.h"
#include "net/NetworkPacket.h"
#include "world/npcs/NpcRespawnQuests.h"
#include "terrain/instances/NpcTickInstances.h"
#include "terrain/TerrainChunk.h"
#include "terrain/TerrainPlayerHost.h"
#include "world/characters/CombatStateHost.h"
#include "world/characters/DamageRulesHost.h"
#include "world/npcs/Npc.h"
#include "world/npcs/ai/NpcEffectContacts.h"
#include "world/npcs/ai/NpcLeader.h"
#include "world/npcs/ai/NpcTickChunks.h"
#include "world/players/Player.h"

namespace {

constexpr int kAiTickChangeQueue = 2;
constexpr int32_t kCountdownStep = 50; // milliseconds of one tick
constexpr int32_t kLootedCorpseStart = 0;
constexpr int32_t kCorpseWithLootStart = -6000;
constexpr int32_t kReviveCountdown = 300;
constexpr double kAwarenessStep = 0.35;
constexpr double kAwarenessDecay = 0.05;
constexpr double kAggroHeightWeight = 1.5;
constexpr double kCrowdReach = 15.0;
constexpr double kLeashSlack = 5.0;
constexpr double kQuestProtectionReach = 32.0;
// Quest flags of an NPC's objectives besides NPC_t::kQuestInfoRegisteredNpc (a kill target): it
// always protects; it matters while the quest is active.
constexpr uint16_t kQuestAlwaysProtects = 0x1000;
constexpr uint16_t kQuestActiveTarget = 0x01 | 0x08;

// One tick off a countdown in milliseconds, stopping at 0.
template <class Ms>
void CountDown(Ms& left) {
    left = left > Ms(kCountdownStep) ? Ms(left - kCountdownStep) : Ms(0);
}

double AiTickDistance2(const Terrain& terrain, const VECTOR3<double>& from, const VECTOR3<double>& to) {
    return terrain.GetPositionDifference(from, to).GetLengthSquared();
}

const NpcTickChunk_t* AiTickChunkAt(const NpcTickSnapshot_t& snapshot, const Terrain::ChunkKey_t& key,
                                    uint64_t instanceId) {
    auto found = snapshot.chunks.find({key, instanceId});
    return found == snapshot.chunks.end() ? nullptr : &found->second;
}

bool HasNoLoot(const NPC_t& npc) {
    return npc.PersonalLoot.empty() && npc.LootTableRolls.empty() && npc.GroupLoot.empty();
}

void DropCorpseLoot(NPC_t& npc) {
    npc.PersonalLoot.clear();
    npc.LootTableRolls.clear();
    npc.GroupLoot.clear();
    ++npc.LootGeneration;
    npc.involvedPlayers.clear();
    npc.pairs.clear();
}

// The NPC stops talking to the player (which forgets the NPC only while it still names it).
void ReleasePartner(NPC_t& npc, Player_t& player) {
    npc.ConversationPartners.erase(player.characterId);
    if (player.npcPartnerId == npc.ID)
        player.npcPartnerId = NPC_t::kNone;
}

// Whether the NPC is hostile to someone: to whoever sees it by its own flags, or to one player
// by that player's own attitude record, while that player may also target it. The caller holds
// the NPC's lock.
bool HostileToSomeone(const NPC_t& npc) {
    if ((npc.VisibleFlags & NPC_t::FlagBits::perPlayerTarget) == 0 &&
        (npc.SpawnInfo != 0 || (npc.VisibleFlags & NPC_t::FlagBits::attitudeMask) == 2))
        return true;
    const uint64_t kind = npc.VisibleFlags & NPC_t::FlagBits::attitudeMask;
    const int32_t byFlags = kind == 2 ? 2 : kind == 1 ? 1 : 0;
    const bool targetableByFlags = (npc.VisibleFlags & NPC_t::FlagBits::perPlayerTarget) == 0;
    SHAREDLOCK states(npc.PlayerStates->mutex);
    for (const auto& [player, state] : npc.PlayerAttitudes) {
        if (state.Attitudes.empty())
            continue;
        const NPC_t::PlayerAttitude_t& last = state.Attitudes.back();
        const int32_t attitude = last.AttitudeState != 0 ? last.Attitude : byFlags;
        const bool targetable = last.InteractableState != 0 ? last.Interactable != 0 : targetableByFlags;
        if (attitude == 2 && targetable)
            return true;
    }
    return false;
}

// The quest objectives that keep a corpse from waiting for the players around it, built once.
// The caller holds the NPC's lock.
void BuildProtectingObjectives(NPC_t& n) {
    if (n.QuestProtection != 0)
        return;
    NpcKillObjectiveHost& definitions = Host<NpcKillObjectiveHost>::Get();
    for (const auto& [questId, objectives] : n.QuestInfo)
        for (const auto& [index, info] : objectives)
            if ((info.value & kQuestAlwaysProtects) ||
                ((info.value & NPC_t::kQuestInfoRegisteredNpc) && definitions.IsSingleKillObjective(questId, index)))
                n.ProtectingObjectives[{questId, index}] = info.value;
    n.QuestProtection = n.ProtectingObjectives.empty() ? 2 : 1;
}

// Whether a player near the corpse still needs it for one of its protecting objectives. Takes
// each player's lock alone; the caller holds no character lock.
bool NeededForAQuest(const SharedPointer<NPC_t>& self, const NpcTickChunk_t& own, const Terrain& terrain,
                     const VECTOR3<double>& position) {
    std::map<std::pair<uint64_t, uint16_t>, uint16_t> objectives;
    {
        LOCK lock(self->GetMutex());
        BuildProtectingObjectives(*self);
        if (self->QuestProtection != 1)
            return false;
        objectives = self->ProtectingObjectives;
    }
    NpcQuestNeedHost& needs = Host<NpcQuestNeedHost>::Get();
    for (const NpcTickPlayer_t& seen : own.players) {
        if (AiTickDistance2(terrain, position, seen.position) > kQuestProtectionReach * kQuestProtectionReach)
            continue;
        SharedPointer<Player_t> player = seen.character.Lock();
        if (!player)
            continue;
        LOCK lock(player->GetMutex());
        for (const auto& [objective, flags] : objectives)
            if (((flags & NPC_t::kQuestInfoRegisteredNpc) &&
                 needs.NeedsObjective(*player, objective.first, objective.second)) ||
                ((flags & kQuestActiveTarget) && needs.HasActiveQuest(*player, objective.first)))
                return true;
    }
    return false;
}

// A character the aggro scan found in reach, by its squared weighted distance.
struct AggroCandidate_t {
    double distance2;
    SharedPointer<CharacterBase> character;
};

// The aggro scan: hostile characters in reach and in sight raise their awareness; one over 1
// draws the NPC into combat. Awareness of those not seen in this tick decays. The NPC's lock is
// not held.
void ScanForAggro(const SharedPointer<NPC_t>& self, const NpcTickSnapshot_t& snapshot, const SharedPointer<Terrain>& terrain,
                  const Terrain::ChunkKey_t& chunkKey, TIME now) NO_THREAD_SAFETY_ANALYSIS {
    NPC_t& n = *self;
    VECTOR3<double> position, extents;
    PhaseSet_t phases;
    bool allPhases = false;
    CharacterContext_t context;
    uint64_t instanceId = NPC_t::kNone;
    {
        LOCK own(n.GetMutex());
        position = n.Position;
        extents = n.Extents;
        phases = n.GetPhases();
        allPhases = n.IsInAllPhases();
        context = n.GetCharacterContext();
        instanceId = n.TerrainInstanceID;
    }
    const double reach = extents.x + NPC_t::kAggroReach;
    std::vector<AggroCandidate_t> inReach;
    auto consider = [&](const SharedPointer<CharacterBase>& candidate, const VECTOR3<double>& at,
                        const VECTOR3<double>& candidateExtents, bool isNpc) {
        if (!candidate || candidate.get() == static_cast<CharacterBase*>(&n))
            return;
        VECTOR3<double> d = terrain->GetPositionDifference(position, at);
        d.y *= kAggroHeightWeight;
        const double d2 = d.GetLengthSquared();
        if (d2 > reach * reach)
            return;
        const SharedPointer<Entity> entity(candidate);
        {
            std::vector<MutexBase*> locks = n.LocksWith(*candidate);
            MULTILOCK both{std::span<MutexBase* const>(locks)};
            const Attitude_t attitude = GetAttitude(candidate->GetCharacterContext(), context);
            if (candidate->HasInteractionObject() || attitude.attitude != 2 || !attitude.interactionAllowed)
                return;
            if (Entity::ModifyValueBuff(entity, entity, std::string("InitialThreat"), 1.0, now) == 0.0)
                return;
            const bool phasesMatch = allPhases || (isNpc && candidate->IsInAllPhases()) ||
                                     PhaseSetsMeet(phases, candidate->GetPhases());
            if (!phasesMatch)
                return;
        }
        if (!Host<DamageRulesHost>::Get().HasLineOfSight(terrain, SharedPointer<CharacterBase>(self), candidate, at,
                                                         candidateExtents, position, extents, now, phases,
                                                         instanceId))
            return;
        inReach.push_back({d2, candidate});
    };
    ForEachChunkAround(snapshot, *terrain, chunkKey, instanceId, [&](const NpcTickChunk_t& chunk) {
        for (const NpcTickPlayer_t& player : chunk.players)
            if (!player.dead)
                if (SharedPointer<Player_t> live = player.character.Lock())
                    consider(SharedPointer<CharacterBase>(live), player.position, player.extents, false);
    });
    ForEachChunkAround(snapshot, *terrain, chunkKey, instanceId, [&](const NpcTickChunk_t& chunk) {
        for (const NpcTickNpc_t& other : chunk.npcs)
            if (!other.dead)
                if (SharedPointer<NPC_t> npc(other.character); npc)
                    consider(SharedPointer<CharacterBase>(npc), other.position, other.extents, true);
    });
    std::stable_sort(inReach.begin(), inReach.end(),
                     [](const AggroCandidate_t& a, const AggroCandidate_t& b) { return a.distance2 < b.distance2; });

    std::set<const CharacterBase*> seen;
    for (const AggroCandidate_t& candidate : inReach) {
        double x = std::clamp((std::sqrt(candidate.distance2) - extents.x) / NPC_t::kAggroReach, 0.0, 1.0);
        const double y = 1.0 - x;
        const double weight = y * y * y * y;
        std::vector<MutexBase*> locks = n.LocksWith(*candidate.character);
        MULTILOCK both{std::span<MutexBase* const>(locks)};
        double& awareness = n.Awareness[candidate.character.get()];
        awareness += kAwarenessStep * weight;
        seen.insert(candidate.character.get());
        if (awareness > 1.0) {
            if (n.threat.empty())
                Host<CombatStateHost>::Get().EnterCombatWith(SharedPointer<CharacterBase>(self), candidate.character);
            n.Awareness.clear();
            return;
        }
    }
    LOCK own(n.GetMutex());
    for (auto entry = n.Awareness.begin(); entry != n.Awareness.end();) {
        if (!seen.count(entry->first))
            entry->second -= kAwarenessDecay;
        entry = entry->second <= 0.0 ? n.Awareness.erase(entry) : std::next(entry);
    }
}

// What one pass of the combat pass did: the NPC stays in combat, or it ended combat with some
// characters or with all of them (the decision loop then looks again).
enum class ECombatPass { Stays, EndedSome, DroppedAll };

// The combat pass, until the NPC's combat decisions exist: the NPC ends combat with every
// opponent and partner, each locked together with it, and so evades. The caller holds the NPC's
// lock through `lock`; it is held again on return.
ECombatPass RunCombatPass(const SharedPointer<NPC_t>& self, LOCK& lock) NO_THREAD_SAFETY_ANALYSIS {
    NPC_t& n = *self;
    n.WasInCombat = 1;
    const std::vector<SharedPointer<CharacterBase>> others = n.GetCombatRelations();
    lock.Unlock();
    const SharedPointer<CharacterBase> own(self);
    for (const SharedPointer<CharacterBase>& other : others) {
        std::vector<MutexBase*> locks = n.LocksWith(*other);
        MULTILOCK both{std::span<MutexBase* const>(locks)};
        CharacterBase::EndCombatWith(other, own);
    }
    lock.Relock();
    n.threat.clear();
    n.combatPartners.clear();
    return ECombatPass::DroppedAll;
}

// The revive step of a respawning corpse. The caller holds the NPC's lock.
void Revive(NPC_t& n) {
    n.TickCounter.reset();
    n.Flags &= ~NPC_t::FlagBits::limitedLifetime;
    const uint64_t visible = n.Flags & NPC_t::FlagBits::visibleMask;
    if (visible != n.VisibleFlags)
        n.Changed = 1;
    n.VisibleFlags = visible;
    n.SpeciesID.Restore();
    n.ModelVariation.Restore();
    n.AIID.Restore();
    n.UpdateAI();
    n.Countdown = kReviveCountdown;
    n.scriptData = {nullptr, nullptr};
    n.scriptDataSecondary = {nullptr, nullptr};
    n.ClearAttachedPackets();
    DropCorpseLoot(n);
}

} // namespace

void NPC_t::DoTickInternal(const SharedPointer<NPC_t>& self, NpcTickEntry_t& entry, const NpcTickSnapshot_t& snapshot,
                           TIME now, uint64_t tickNumber) NO_THREAD_SAFETY_ANALYSIS {
    NPC_t& n = *self;
    LOCK lock(n.GetMutex());
    const bool facingFixed = n.FacingOverrideTime != 0;

    // Elapsed ticks: an NPC that was not ticked for a while catches up, within a bound.
    uint32_t elapsed = 1;
    if (n.LastTickTime)
        elapsed = uint32_t(std::min<uint64_t>(tickNumber - *n.LastTickTime, kMaxElapsedTicks));
    n.LastTickTime = tickNumber;

    // Removal, in this order.
    const bool dead = n.HealthFraction == 0.0;
    bool remove = n.DespawnPermanent != 0;
    if (!remove && n.IsTemporary() && dead &&
        (n.IsLifetimeOver() || (n.Flags & (FlagBits::attackable | FlagBits::targetable)) != 0))
        remove = !(n.TerrainInstanceID != kNone && Host<NpcInstanceHost>::Get().IsEncounterRunning(n.TerrainInstanceID));
    if (!remove && n.Master) {
        Character_t& master = *n.Master;
        remove = dead || n.IsLifetimeOver() || !master.IsInWorld() || master.HasInteractionObject() ||
                 master.GetTerrain() != n.terrain_ ||
                 ((n.MasterFlags & MasterFlagBits::removeWithMaster) && master.IsDead()) ||
                 ((n.MasterFlags & MasterFlagBits::removeOutOfCombat) && !master.IsInCombat());
    }
    if (!remove && n.IsTemporary() && !CharacterBase::IsInsideQuestAreas(SharedPointer<CharacterBase>(self), now))
        remove = true;
    if (remove) {
        RemoveFromWorld(self, lock, n.DespawnPermanent != 0);
        return;
    }

    if (dead)
        n.scriptDataSecondary = {nullptr, nullptr};

    ApplyTouchingEffects(self, lock, snapshot, entry,
                         n.ChunkContainer ? n.ChunkContainer->key : Terrain::ChunkKey_t{-1, -1}, now);

    // Its encounter refreshes its record of it, or its instance learns of its quests.
    bool encounterInProgress = false, encounterNotDefeated = false;
    if (n.TerrainInstanceID != kNone) {
        std::vector<uint64_t> questIds;
        for (const auto& [questId, objectives] : n.QuestInfo)
            questIds.push_back(questId);
        const uint64_t encounter = (n.Flags & FlagBits::encounter) ? n.EncounterIndex : kNone;
        if (std::optional<NpcEncounterState_t> state =
                Host<NpcTickInstanceHost>::Get().RefreshEncounterNpc(n.TerrainInstanceID, encounter, n.ID, questIds)) {
            encounterInProgress = state->inProgress;
            if (state->reset)
                n.MarkDespawning();
            if (!state->inProgress)
                encounterNotDefeated = !state->defeated;
            if (state->defeated && (n.Flags & FlagBits::scriptEncounter))
                n.SetDespawnPermanent(true);
        }
    }

    // Upkeep.
    if (dead)
        n.Flags &= ~FlagBits::limitedLifetime;
    const int32_t counterBefore = n.GetTickCounter();
    if (n.HasLimitedLifetime())
        n.AdvanceTickCounter(0, int32_t(elapsed));
    const bool changed = n.Changed != 0;
    n.Changed = 0;
    const std::map<uint64_t, SharedPointer<Player_t>> partners = n.ConversationPartners;
    const VECTOR3<double> position = n.Position;
    const double crowdReach = n.Extents.x + kCrowdReach;
    const SharedPointer<Terrain> terrain = n.terrain_;
    const bool inChunk = n.ChunkContainer != nullptr;
    const Terrain::ChunkKey_t chunkKey = inChunk ? n.ChunkContainer->key : Terrain::ChunkKey_t{-1, -1};
    const NpcTickChunk_t* own = nullptr;
    if (inChunk && terrain)
        own = EntryChunk(snapshot, *terrain, entry, chunkKey, n.TerrainInstanceID);
    if (inChunk && !own)
        own = AiTickChunkAt(snapshot, chunkKey, n.TerrainInstanceID);
    const bool playersPresent = own && !own->players.empty();
    const uint32_t playerCount = own ? uint32_t(own->players.size()) : 0;

    // An attackable NPC without master follows the nearest living player of its chunk; when only
    // dead players are there, a temporary one goes at its next tick.
    SharedPointer<Player_t> nearest;
    if (!n.Master && (n.Flags & (FlagBits::attackable | FlagBits::targetable)) && playersPresent) {
        double best = std::numeric_limits<double>::infinity();
        bool deadOnes = false;
        for (const NpcTickPlayer_t& player : own->players) {
            if (player.dead) {
                deadOnes = true;
                continue;
            }
            const double d2 = AiTickDistance2(*terrain, position, player.position);
            if (d2 < best)
                if (SharedPointer<Player_t> live = player.character.Lock()) {
                    best = d2;
                    nearest = std::move(live);
                }
        }
        if (!nearest && deadOnes)
            n.SetDespawnPermanent(false);
    }

    if (n.Countdown != 0)
        --n.Countdown;
    const bool aggroAllowed =
        playersPresent && n.Countdown == 0 && !dead && terrain && inChunk && n.threat.empty() &&
        n.involvedPlayers.empty() && n.pairs.empty() &&
        AiTickDistance2(*terrain, n.HomePosition, position) <= (n.LeashRadius + kLeashSlack) * (n.LeashRadius + kLeashSlack) &&
        HostileToSomeone(n);

    // Respawn bookkeeping of a saved corpse outside instances.
    bool mayRespawn = false, respawnDue = false, respawnDueUnscaled = false;
    bool unscaled = (n.Flags & FlagBits::fixedRespawn) != 0;
    if (dead && !n.IsTemporary() && n.TerrainInstanceID == kNone) {
        mayRespawn = true;
        const bool here = playersPresent && terrain && inChunk;
        respawnDue = here && uint32_t(n.GetTickCounter()) + 1 >= n.GetRespawnDelay(playerCount);
        respawnDueUnscaled = here && uint32_t(n.GetTickCounter()) + 1 >= n.RespawnDelay;
    }
    const bool registerObjectives = !n.QuestObjectivesRegistered;
    // Partners that went away, changed sides or walked off are no longer fought alongside.
    CharacterBase::EndCombatWithAll(SharedPointer<CharacterBase>(self), lock);
    lock.Unlock();

    if (registerObjectives) {
        LOCK again(n.GetMutex());
        RegisterQuestObjectives(self);
    }

    // The players of the chunk learn the NPC's changed look, each as it sees the NPC.
    if (changed && terrain) {
        LOCK holder(n.GetMutex());
        auto [stripe, chunk] = n.LockChunkContainer(holder);
        if (chunk) {
            std::vector<WeakPointer<Player_t>> viewers;
            for (const auto& [key, player] : chunk->characterReceivers)
                viewers.push_back(player);
            // Players are locked without the chunk's stripe: a player's own moves take stripes
            // under its lock.
            holder.Unlock();
            stripe.reset();
            for (const WeakPointer<Player_t>& weak : viewers)
                if (SharedPointer<Player_t> player = weak.Lock()) {
                    SharedPointer<NetworkPacket> packet;
                    {
                        std::vector<MutexBase*> locks = n.LocksWith(*player);
                        MULTILOCK both{std::span<MutexBase* const>(locks)};
                        packet = n.MakeInfoChangeFor(*player);
                    }
                    NetworkPacket::Send(packet, SharedPointer<NetworkPeer>(player), kAiTickChangeQueue);
                }
        }
    }

    // Conversation partners who walked off, died or left the world are let go.
    for (const auto& [id, player] : partners) {
        std::vector<MutexBase*> locks = n.LocksWith(*player);
        MULTILOCK both{std::span<MutexBase* const>(locks)};
        const bool keep = playersPresent && terrain && player->npcPartnerId == n.ID && !player->IsDead() &&
                          player->loginState.load() == ELoginState::InWorld &&
                          IsPlayerWithin(*player, terrain, n.TerrainInstanceID, n.Position, kConversationKeepRange);
        if (!keep)
            ReleasePartner(n, *player);
    }

    if (aggroAllowed)
        ScanForAggro(self, snapshot, terrain, chunkKey, now);

    // A player who still needs the corpse for a quest has it back after the plain delay.
    if (respawnDueUnscaled && mayRespawn && !unscaled && own && NeededForAQuest(self, *own, *terrain, position))
        unscaled = true;
    // The crowd rule: a respawn waits while a living player stands close to the corpse.
    if (respawnDue && mayRespawn && !unscaled && own)
        for (const NpcTickPlayer_t& player : own->players)
            if (!player.dead && AiTickDistance2(*terrain, position, player.position) <=
                                    crowdReach * crowdReach)
                mayRespawn = false;

    lock.Relock();
    for (auto& [ability, left] : n.AbilityCooldowns)
        CountDown(left);
    for (std::vector<NpcChannel_t>* channels : {&n.Channels, &n.Channels2})
        for (NpcChannel_t& channel : *channels)
            CountDown(channel.tickTimeLeftMs);
    for (NpcPendingHit_t& hit : n.PendingHits)
        CountDown(hit.delayMs);
    CountDown(n.CastRemaining);
    CountDown(n.FacingOverrideTime);
    n.GlobalCooldown = n.GlobalCooldown > 0 ? n.GlobalCooldown - kCountdownStep : 0;
    ++n.AITickCount;

    const double defaultHealth = n.AI ? n.AI->defaultHealth : 1.0;
    const double endHealth = n.AI ? n.AI->healToEndCombatAt : std::numeric_limits<double>::infinity();

    // A follower fights what its leader fights; one whose fight is over heals back at once.
    if ((n.Master || nearest) && !(n.MasterFlags & MasterFlagBits::ownCombat)) {
        if (n.Master) {
            n.threat = MirrorMasterThreat(n, *n.Master, (n.MasterFlags & MasterFlagBits::ownThreat) != 0);
        } else {
            lock.Unlock();
            {
                std::vector<MutexBase*> locks = n.LocksWith(*nearest);
                MULTILOCK both{std::span<MutexBase* const>(locks)};
                JoinLeaderThreat(n, *nearest);
            }
            lock.Relock();
        }
        if (!n.IsDead() && n.HealthFraction != endHealth && n.HealthFraction != defaultHealth && n.threat.empty() &&
            n.combatPartners.empty()) {
            n.HealthFraction = defaultHealth;
            n.involvedPlayers.clear();
            n.pairs.clear();
            n.PendingHits.clear();
            n.AbilityCooldowns.clear();
            n.CastAbility = {};
            n.Channels.clear();
            n.Channels2.clear();
            n.Despawning = 0;
            n.FailedPathSearches = 0;
            AnnounceReset(self, lock, true);
            return;
        }
    }

    for (;;) {
        // Death of old age.
        if (n.HasLimitedLifetime() && n.GetTickCounter() >= int32_t(n.Lifetime) && counterBefore < int32_t(n.Lifetime)) {
            DropCorpseLoot(n);
            std::map<uint64_t, SharedPointer<Player_t>> talking = std::move(n.ConversationPartners);
            n.ConversationPartners.clear();
            n.Flags &= ~FlagBits::limitedLifetime;
            n.HealthFraction = 0.0;
            SendRemovedEvent(n, lock);
            lock.Unlock();
            for (const auto& [id, player] : talking) {
                LOCK own(player->GetMutex());
                if (player->npcPartnerId == n.ID)
                    player->npcPartnerId = kNone;
            }
            return;
        }
        if (!n.ConversationPartners.empty() && !n.IsInCombat()) {
            if (terrain) {
                // Stands still while talking; the behaviour is asked only about its path.
                n.MoveDecisionCountdown = 50;
                n.MoveVector = {0, 0, 0};
                n.MoveSpeed = double(0.8f);
                BehaviourMovementStep(self, entry, lock, now, facingFixed);
                return;
            }
            for (const auto& [id, player] : std::map<uint64_t, SharedPointer<Player_t>>(n.ConversationPartners))
                ReleasePartner(n, *player);
        }
        const bool corpse = n.HealthFraction == 0.0 || n.HealthFraction == endHealth;
        if (corpse || !terrain || (n.threat.empty() && n.combatPartners.empty()))
            break;
        if (RunCombatPass(self, lock) == ECombatPass::Stays) {
            HandOnDuePendingHits(self, now);
            return;
        }
    }

    // Out of combat; a corpse whose encounter was reset evades with it.
    const bool corpse = n.HealthFraction == 0.0 || n.HealthFraction == endHealth;
    if ((n.threat.empty() && n.combatPartners.empty() && !corpse) || encounterNotDefeated) {
        // An idle NPC follows its movement behaviour; one that fought, or is hurt, evades.
        const bool idle = terrain && !n.IsInCombat() && n.HealthFraction == defaultHealth && !n.WasInCombat;
        if (idle) {
            BehaviourMovementStep(self, entry, lock, now, facingFixed);
            return;
        }
        ClearOnEvade(self);
        AnnounceReset(self, lock, n.HealthFraction != 0.0 && n.HealthFraction != endHealth);
        return;
    }
    if (!corpse)
        return;
    // The corpse lies as long as its encounter is fought.
    if (!encounterInProgress) {
        if (HasNoLoot(n)) {
            n.AdvanceTickCounter(kLootedCorpseStart, int32_t(elapsed));
            if (*n.TickCounter < 0)
                n.TickCounter = 0;
        } else {
            n.AdvanceTickCounter(kCorpseWithLootStart, int32_t(elapsed));
        }
    }
    const uint32_t limit = unscaled ? n.RespawnDelay : n.GetRespawnDelay(playerCount);
    const int32_t counter = n.GetTickCounter();
    if (uint32_t(counter) < limit) {
        if (counter >= int32_t(n.Lifetime) && counterBefore < int32_t(n.Lifetime)) {
            DropCorpseLoot(n);
            SendRemovedEvent(n, lock);
        }
    } else if (mayRespawn) {
        ClearOnEvade(self);
        Revive(n);
        AnnounceReset(self, lock, false);
        lock.Relock();
    } else {
        n.TickCounter = int32_t(n.Lifetime);
    }
    n.Path.clear();
    if (!n.PathRequestPending && n.PathTarget != VECTOR3<int64_t>{-1, -1, -1} && terrain) {
        const VECTOR3<int64_t> claimed = n.PathTarget;
        n.PathTarget = {-1, -1, -1};
        const PhaseSet_t phases = n.GetPhases();
        const uint64_t instanceId = n.TerrainInstanceID;
        lock.Unlock();
        terrain->ReleaseCellClaim(claimed, n.ID, phases, instanceId);
    }
}

void NPC_t::HandOnDuePendingHits(const SharedPointer<NPC_t>& self, TIME now) NO_THREAD_SAFETY_ANALYSIS {
    NPC_t& n = *self;
    auto due = std::stable_partition(n.PendingHits.begin(), n.PendingHits.end(),
                                     [](const NpcPendingHit_t& hit) { return hit.delayMs != 0; });
    for (auto hit = due; hit != n.PendingHits.end(); ++hit) {
        auto job = [npc = self, terrain = n.terrain_, instanceId = n.TerrainInstanceID, now,
                    pending = std::move(*hit)] {
            Host<CombatStateHost>::Get().ApplyDelayedHit({SharedPointer<CharacterBase>(npc), pending.aim,
                                                          pending.ability, pending.damageIndex, pending.hits.get(),
                                                          terrain, instanceId, now});
        };
        JobManager::AddNewJob(EQueuePriority::TimeCritical,
                              SharedPointer<QueueJob>(new QueueJobLambda(std::move(job))));
    }
    n.PendingHits.erase(due, n.PendingHits.end());
}
