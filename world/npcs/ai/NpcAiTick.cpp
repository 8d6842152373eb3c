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
#include "net/NetworkPeer.h"
#include "rules/Ability.h"
#include "terrain/CellClaims.h"
#include "terrain/TerrainGeometry.h"
#include "terrain/TerrainHandle.h"
#include "terrain/TerrainRecords.h"
#include "world/characters/CharacterBase.h"
#include "world/npcs/NpcRespawnQuests.h"
#include "terrain/instances/NpcTickInstances.h"
#include "terrain/TerrainChunk.h"
#include "terrain/TerrainPlayerHost.h"
#include "world/characters/CombatStateHost.h"
#include "world/characters/DamageRulesHost.h"
#include "world/npcs/Npc.h"
#include "world/npcs/ai/NpcAiTick.h"
#include "world/npcs/ai/NpcCombatPassHost.h"
#include "world/npcs/ai/NpcMovement.h"
#include "world/npcs/ai/NpcEffectContacts.h"
#include "world/npcs/ai/NpcLeader.h"
#include "world/npcs/ai/NpcTickChunks.h"
#include "world/players/PlayerConversation.h"
#include "world/players/PlayerHandle.h"
#include "world/players/PlayerLock.h"

namespace {

constexpr int kAiTickChangeQueue = 2;
constexpr int32_t kCountdownStep = 50; // milliseconds of one tick
constexpr uint32_t kPlayerCharacter = 1; // GetCharacterType of a player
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
    return TerrainGeometry::PositionDifference(terrain, from, to).GetLengthSquared();
}

const NpcTickChunk_t* AiTickChunkAt(const NpcTickSnapshot_t& snapshot, const TerrainRecords::ChunkKey_t& key,
                                    uint64_t instanceId) {
    auto found = snapshot.chunks.find({key, instanceId});
    return found == snapshot.chunks.end() ? nullptr : &found->second;
}

// The corpse's loot goes, and with it the claims of those who fought it.
void DropCorpseLoot(NPC_t& npc) REQUIRES(npc.GetMutex()) {
    npc.loot.Drop();
    npc.involvedPlayers.clear();
    npc.pairs.clear();
}

// The NPC stops talking to the player (which forgets the NPC only while it still names it).
void ReleasePartner(NPC_t& npc, Player_t& player) REQUIRES(npc.GetMutex(), PlayerMutex(player)) {
    npc.conversation.ConversationPartners.erase(PlayerAsPeer(player).GetPlayerId());
    ForgetNpcPartner(player, npc.ID);
}

// Whether the NPC is hostile to someone: to whoever sees it by its own flags, or to one player
// by that player's own attitude record, while that player may also target it. The caller holds
// the NPC's lock.
bool HostileToSomeone(const NPC_t& npc) REQUIRES_SHARED(npc.GetMutex()) {
    if ((npc.VisibleFlags & NPC_t::FlagBits::perPlayerTarget) == 0 &&
        (npc.spawn.SpawnInfo != 0 || (npc.VisibleFlags & NPC_t::FlagBits::attitudeMask) == 2))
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
void BuildProtectingObjectives(NPC_t& n) REQUIRES(n.GetMutex()) {
    if (n.life.QuestProtection != 0)
        return;
    NpcKillObjectiveHost& definitions = Host<NpcKillObjectiveHost>::Get();
    for (const auto& [questId, objectives] : n.QuestInfo)
        for (const auto& [index, info] : objectives)
            if ((info.value & kQuestAlwaysProtects) ||
                ((info.value & NPC_t::kQuestInfoRegisteredNpc) && definitions.IsSingleKillObjective(questId, index)))
                n.life.ProtectingObjectives[{questId, index}] = info.value;
    n.life.QuestProtection = n.life.ProtectingObjectives.empty() ? 2 : 1;
}

// Whether a player near the corpse still needs it for one of its protecting objectives. Takes
// each player's lock alone; the caller holds no character lock.
bool NeededForAQuest(const SharedPointer<NPC_t>& self, const NpcTickChunk_t& own, const Terrain& terrain,
                     const VECTOR3<double>& position) EXCLUDES(self->GetMutex()) {
    std::map<std::pair<uint64_t, uint16_t>, uint16_t> objectives;
    {
        LOCK lock(self->GetMutex());
        BuildProtectingObjectives(*self);
        if (self->life.QuestProtection != 1)
            return false;
        objectives = self->life.ProtectingObjectives;
    }
    NpcQuestNeedHost& needs = Host<NpcQuestNeedHost>::Get();
    for (const NpcTickPlayer_t& seen : own.players) {
        if (AiTickDistance2(terrain, position, seen.position) > kQuestProtectionReach * kQuestProtectionReach)
            continue;
        SharedPointer<Player_t> player = seen.character.Lock();
        if (!player)
            continue;
        LOCK lock(PlayerMutex(*player));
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
                  const TerrainRecords::ChunkKey_t& chunkKey, TIME now) EXCLUDES(self->GetMutex()) {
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
        VECTOR3<double> d = TerrainGeometry::PositionDifference(*terrain, position, at);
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
                    consider(PlayerAsCharacter(live), player.position, player.extents, false);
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
        n.GetMutex().AssertHeld();
        double& awareness = n.combat.Awareness[candidate.character.get()];
        awareness += kAwarenessStep * weight;
        seen.insert(candidate.character.get());
        if (awareness > 1.0) {
            if (n.threat.empty())
                Host<CombatStateHost>::Get().EnterCombatWith(SharedPointer<CharacterBase>(self), candidate.character);
            n.combat.Awareness.clear();
            return;
        }
    }
    LOCK own(n.GetMutex());
    for (auto entry = n.combat.Awareness.begin(); entry != n.combat.Awareness.end();) {
        if (!seen.count(entry->first))
            entry->second -= kAwarenessDecay;
        entry = entry->second <= 0.0 ? n.combat.Awareness.erase(entry) : std::next(entry);
    }
}

// The revive step of a respawning corpse. The caller holds the NPC's lock.
void Revive(NPC_t& n) REQUIRES(n.GetMutex()) {
    n.life.TickCounter.reset();
    n.Flags &= ~NPC_t::FlagBits::limitedLifetime;
    const uint64_t visible = n.Flags & NPC_t::FlagBits::visibleMask;
    if (visible != n.VisibleFlags)
        n.views.Changed = 1;
    n.VisibleFlags = visible;
    n.SpeciesID.Restore();
    n.ModelVariation.Restore();
    n.AIID.Restore();
    n.UpdateAI();
    n.life.Countdown = kReviveCountdown;
    n.scriptData = {nullptr, nullptr};
    n.scriptDataSecondary = {nullptr, nullptr};
    n.ClearAttachedPackets();
    DropCorpseLoot(n);
}

// What the upkeep step copies for the rest of the tick, which reads it without the NPC's lock.
struct TickView_t {
    bool dead = false;
    int32_t counterBefore = 0;  // the tick counter before this tick
    bool changed = false;       // its look changed since the last tick
    std::map<uint64_t, SharedPointer<Player_t>> partners;
    VECTOR3<double> position{0, 0, 0};
    double crowdReach = 0;
    SharedPointer<Terrain> terrain; // may be empty
    bool inChunk = false;
    TerrainRecords::ChunkKey_t chunkKey{-1, -1};
    const NpcTickChunk_t* own = nullptr; // the snapshot of its own chunk; null without one
    bool playersPresent = false;
    uint32_t playerCount = 0;
};

// What the NPC's encounter said in this tick.
struct EncounterView_t {
    bool inProgress = false;
    bool notDefeated = false;
};

// Whether and when a corpse may respawn.
struct RespawnView_t {
    bool mayRespawn = false;
    bool due = false;         // due by the delay scaled by the players around
    bool dueUnscaled = false; // due by the plain delay
    bool unscaled = false;    // the plain delay holds
};

// The health the NPC goes back to, and the health at which its fight is over.
struct HealthLevels_t {
    double defaultHealth = 1.0;
    double endHealth = std::numeric_limits<double>::infinity();
};

// Ticks since the NPC's last tick, at least 1 and within a bound; the tick is noted.
uint32_t CountElapsedTicks(NPC_t& n, uint64_t tickNumber) REQUIRES(n.GetMutex()) {
    uint32_t elapsed = 1;
    if (n.life.LastTickTime)
        elapsed = uint32_t(std::min<uint64_t>(tickNumber - *n.life.LastTickTime, NPC_t::kMaxElapsedTicks));
    n.life.LastTickTime = tickNumber;
    return elapsed;
}

// The removal conditions, in their order: a final removal asked for, a temporary corpse outside
// a running encounter, a follower whose master is gone or elsewhere, a temporary NPC outside its
// quest areas.
bool IsDueForRemoval(const SharedPointer<NPC_t>& self, bool dead, TIME now) REQUIRES(self->GetMutex()) {
    NPC_t& n = *self;
    if (self->life.DespawnPermanent != 0)
        return true;
    if (n.IsTemporary() && dead &&
        (self->life.IsLifetimeOver() || (self->Flags & (NPC_t::FlagBits::attackable | NPC_t::FlagBits::targetable)) != 0))
        if (!(n.TerrainInstanceID != NPC_t::kNone &&
              Host<NpcInstanceHost>::Get().IsEncounterRunning(n.TerrainInstanceID)))
            return true;
    if (n.Master) {
        Character_t& master = *n.Master;
        if (dead || self->life.IsLifetimeOver() || !master.IsInWorld() || master.HasInteractionObject() ||
            master.GetTerrain() != n.GetTerrain() ||
            ((n.spawn.MasterFlags & NPC_t::MasterFlagBits::removeWithMaster) && master.IsDead()) ||
            ((n.spawn.MasterFlags & NPC_t::MasterFlagBits::removeOutOfCombat) && !master.IsInCombat()))
            return true;
    }
    return n.IsTemporary() && !CharacterBase::IsInsideQuestAreas(SharedPointer<CharacterBase>(self), now);
}

// Its encounter refreshes its record of it, or its instance learns of its quests.
EncounterView_t RefreshEncounter(NPC_t& n) REQUIRES(n.GetMutex()) {
    EncounterView_t view;
    if (n.TerrainInstanceID == NPC_t::kNone)
        return view;
    std::vector<uint64_t> questIds;
    for (const auto& [questId, objectives] : n.QuestInfo)
        questIds.push_back(questId);
    const uint64_t encounter = (n.Flags & NPC_t::FlagBits::encounter) ? n.spawn.EncounterIndex : NPC_t::kNone;
    if (std::optional<NpcEncounterState_t> state =
            Host<NpcTickInstanceHost>::Get().RefreshEncounterNpc(n.TerrainInstanceID, encounter, n.ID, questIds)) {
        view.inProgress = state->inProgress;
        if (state->reset)
            n.MarkDespawning();
        if (!state->inProgress)
            view.notDefeated = !state->defeated;
        if (state->defeated && (n.Flags & NPC_t::FlagBits::scriptEncounter))
            n.SetDespawnPermanent(true);
    }
    return view;
}

// The upkeep: a corpse's life is no longer limited, a limited life counts on, the changed flag
// is taken, and what the unlocked steps need is copied.
TickView_t TakeUpkeep(NPC_t& n, NpcTickEntry_t& entry, const NpcTickSnapshot_t& snapshot, uint32_t elapsed, bool dead)
    REQUIRES(n.GetMutex()) {
    TickView_t view;
    view.dead = dead;
    if (dead)
        n.Flags &= ~NPC_t::FlagBits::limitedLifetime;
    view.counterBefore = n.life.GetTickCounter();
    if (n.HasLimitedLifetime())
        n.life.AdvanceTickCounter(0, int32_t(elapsed));
    view.changed = n.views.Changed != 0;
    n.views.Changed = 0;
    view.partners = n.conversation.ConversationPartners;
    view.position = n.Position;
    view.crowdReach = n.Extents.x + kCrowdReach;
    view.terrain = n.GetTerrain();
    view.inChunk = n.ChunkContainer != nullptr;
    view.chunkKey = view.inChunk ? n.ChunkContainer->key : TerrainRecords::ChunkKey_t{-1, -1};
    if (view.inChunk && view.terrain)
        view.own = EntryChunk(snapshot, *view.terrain, entry, view.chunkKey, n.TerrainInstanceID);
    if (view.inChunk && !view.own)
        view.own = AiTickChunkAt(snapshot, view.chunkKey, n.TerrainInstanceID);
    view.playersPresent = view.own && !view.own->players.empty();
    view.playerCount = view.own ? uint32_t(view.own->players.size()) : 0;
    return view;
}

// An attackable NPC without master follows the nearest living player of its chunk; when only
// dead players are there, a temporary one goes at its next tick.
SharedPointer<Player_t> FindNearestPlayer(NPC_t& n, const TickView_t& view) REQUIRES(n.GetMutex()) {
    SharedPointer<Player_t> nearest;
    if (n.Master || !(n.Flags & (NPC_t::FlagBits::attackable | NPC_t::FlagBits::targetable)) || !view.playersPresent)
        return nearest;
    double best = std::numeric_limits<double>::infinity();
    bool deadOnes = false;
    for (const NpcTickPlayer_t& player : view.own->players) {
        if (player.dead) {
            deadOnes = true;
            continue;
        }
        const double d2 = AiTickDistance2(*view.terrain, view.position, player.position);
        if (d2 < best)
            if (SharedPointer<Player_t> live = player.character.Lock()) {
                best = d2;
                nearest = std::move(live);
            }
    }
    if (!nearest && deadOnes)
        n.SetDespawnPermanent(false);
    return nearest;
}

// One tick off the pause after a respawn in which the NPC does not aggro.
void CountDownAggroPause(NPC_t& n) REQUIRES(n.GetMutex()) {
    if (n.life.Countdown != 0)
        --n.life.Countdown;
}

// Whether the aggro scan runs: a living NPC out of combat and within its leash, with players in
// its chunk, hostile to one of them.
bool MayAggro(NPC_t& n, const TickView_t& view) REQUIRES(n.GetMutex()) {
    const double leash = n.movement.LeashRadius + kLeashSlack;
    return view.playersPresent && n.life.Countdown == 0 && !view.dead && view.terrain && view.inChunk &&
           n.threat.empty() && n.involvedPlayers.empty() && n.pairs.empty() &&
           AiTickDistance2(*view.terrain, n.movement.HomePosition, view.position) <= leash * leash &&
           HostileToSomeone(n);
}

// Respawn bookkeeping of a saved corpse outside instances.
RespawnView_t TakeRespawnBookkeeping(NPC_t& n, const TickView_t& view) REQUIRES(n.GetMutex()) {
    RespawnView_t respawn;
    respawn.unscaled = (n.Flags & NPC_t::FlagBits::fixedRespawn) != 0;
    if (view.dead && !n.IsTemporary() && n.TerrainInstanceID == NPC_t::kNone) {
        respawn.mayRespawn = true;
        const bool here = view.playersPresent && view.terrain && view.inChunk;
        const uint32_t next = uint32_t(n.life.GetTickCounter()) + 1;
        respawn.due = here && next >= n.life.GetRespawnDelay(view.playerCount);
        respawn.dueUnscaled = here && next >= n.life.RespawnDelay;
    }
    return respawn;
}

// Enters the NPC in the quest-objective registry.
void RegisterObjectives(const SharedPointer<NPC_t>& self) EXCLUDES(self->GetMutex()) {
    LOCK again(self->GetMutex());
    NPC_t::RegisterQuestObjectives(self);
}

// The players of the chunk learn the NPC's changed look, each as it sees the NPC.
void SendInfoChanges(const SharedPointer<NPC_t>& self) EXCLUDES(self->GetMutex()) {
    NPC_t& n = *self;
    LOCK holder(n.GetMutex());
    auto [stripe, chunk] = n.LockChunkContainer(holder);
    if (!chunk)
        return;
    std::vector<WeakPointer<Player_t>> viewers;
    for (const auto& [key, player] : chunk->characterReceivers)
        viewers.push_back(player);
    // Players are locked without the chunk's stripe: a player's own moves take stripes under
    // its lock.
    holder.Unlock();
    stripe.reset();
    for (const WeakPointer<Player_t>& weak : viewers)
        if (SharedPointer<Player_t> player = weak.Lock()) {
            SharedPointer<NetworkPacket> packet;
            {
                std::vector<MutexBase*> locks = n.LocksWith(PlayerAsCharacter(*player));
                MULTILOCK both{std::span<MutexBase* const>(locks)};
                packet = n.MakeInfoChangeFor(*player);
            }
            NetworkPacket::Send(packet, PlayerAsPeer(player), kAiTickChangeQueue);
        }
}

// Conversation partners who walked off, died or left the world are let go.
void ReleaseWalkedOffPartners(const SharedPointer<NPC_t>& self, const TickView_t& view) EXCLUDES(self->GetMutex()) {
    NPC_t& n = *self;
    for (const auto& [id, player] : view.partners) {
        std::vector<MutexBase*> locks = n.LocksWith(PlayerAsCharacter(*player));
        MULTILOCK both{std::span<MutexBase* const>(locks)};
        n.GetMutex().AssertHeld();
        PlayerMutex(*player).AssertHeld();
        const bool keep = view.playersPresent && view.terrain && TalksToNpc(*player, n.ID) &&
                          !PlayerAsCharacter(*player).IsDead() &&
                          PlayerAsPeer(*player).loginState.load() == ELoginState::InWorld &&
                          NPC_t::IsPlayerWithin(*player, view.terrain, n.TerrainInstanceID, n.Position,
                                                NPC_t::kConversationKeepRange);
        if (!keep)
            ReleasePartner(n, *player);
    }
}

// Whether a player keeps the corpse from its scaled respawn: one that still needs it for a quest
// has it back after the plain delay; while a living player stands close, it does not respawn.
void ProtectRespawn(const SharedPointer<NPC_t>& self, const TickView_t& view, RespawnView_t& respawn)
    EXCLUDES(self->GetMutex()) {
    if (respawn.dueUnscaled && respawn.mayRespawn && !respawn.unscaled && view.own &&
        NeededForAQuest(self, *view.own, *view.terrain, view.position))
        respawn.unscaled = true;
    if (respawn.due && respawn.mayRespawn && !respawn.unscaled && view.own)
        for (const NpcTickPlayer_t& player : view.own->players)
            if (!player.dead &&
                AiTickDistance2(*view.terrain, view.position, player.position) <= view.crowdReach * view.crowdReach)
                respawn.mayRespawn = false;
}

// One tick off the NPC's timers, and one more think step counted.
void CountDownTimers(NPC_t& n) REQUIRES(n.GetMutex()) {
    n.combat.CountDown(kCountdownStep);
    CountDown(n.movement.FacingOverrideTime);
    ++n.life.AITickCount;
}

HealthLevels_t GetHealthLevels(const NPC_t& n) REQUIRES_SHARED(n.GetMutex()) {
    if (!n.AI)
        return {};
    return {n.AI->defaultHealth, n.AI->healToEndCombatAt};
}

// A follower fights what its leader fights; one whose fight is over heals back at once (true:
// the tick ends here). The caller holds the NPC's lock through `held`, which is released when
// the tick ends here and held otherwise.
bool FollowLeader(const SharedPointer<NPC_t>& self, Lockable& held, const SharedPointer<Player_t>& nearest,
                  const HealthLevels_t& levels) REQUIRES(self->GetMutex()) {
    NPC_t& n = *self;
    if (!(n.Master || nearest) || (n.spawn.MasterFlags & NPC_t::MasterFlagBits::ownCombat))
        return false;
    if (n.Master) {
        CharacterBase::ReplaceThreat(
            self, MirrorMasterThreat(n, *n.Master, (n.spawn.MasterFlags & NPC_t::MasterFlagBits::ownThreat) != 0));
    } else {
        held.Unlock();
        {
            std::vector<MutexBase*> locks = n.LocksWith(PlayerAsCharacter(*nearest));
            MULTILOCK both{std::span<MutexBase* const>(locks)};
            JoinLeaderThreat(n, PlayerAsCharacter(*nearest));
        }
        held.Relock();
    }
    if (self->IsDead() || self->HealthFraction == levels.endHealth || self->HealthFraction == levels.defaultHealth ||
        !n.threat.empty() || !n.combatPartners.empty())
        return false;
    self->HealthFraction = levels.defaultHealth;
    n.involvedPlayers.clear();
    n.pairs.clear();
    self->combat.DropAbilities();
    self->Despawning = 0;
    self->movement.FailedPathSearches = 0;
    NpcMovement::AnnounceReset(self, held, true);
    return true;
}

// Death of old age: the corpse's loot goes, the body is gone for the chunk's players and the
// partners are let go, each under its own lock. The caller holds the NPC's lock through
// `held`, which is released on return.
void DieOfOldAge(const SharedPointer<NPC_t>& self, Lockable& held) REQUIRES(self->GetMutex()) {
    NPC_t& n = *self;
    DropCorpseLoot(*self);
    std::map<uint64_t, SharedPointer<Player_t>> talking = std::move(self->conversation.ConversationPartners);
    self->conversation.ConversationPartners.clear();
    self->Flags &= ~NPC_t::FlagBits::limitedLifetime;
    self->HealthFraction = 0.0;
    NPC_t::SendRemovedEvent(n, held);
    held.Unlock();
    for (const auto& [id, player] : talking) {
        LOCK own(PlayerMutex(*player));
        ForgetNpcPartner(*player, n.ID);
    }
}

// How the decision loop ended: the tick is over, or the NPC is out of combat.
enum class EDecision { TickEnded, OutOfCombat };

// The decision loop: death of old age, standing still while players talk to it, and the combat
// pass until it ends combat with nobody. The caller holds the NPC's lock through `held`, which
// is released when the tick ended and held otherwise.
EDecision RunDecisionLoop(const SharedPointer<NPC_t>& self, NpcTickEntry_t& entry, Lockable& held,
                          const NpcTickSnapshot_t& snapshot, const TickView_t& view, const HealthLevels_t& levels,
                          bool facingFixed, TIME now, uint64_t tickNumber) REQUIRES(self->GetMutex()) {
    NPC_t& n = *self;
    for (;;) {
        if (self->HasLimitedLifetime() && self->life.GetTickCounter() >= int32_t(self->life.Lifetime) &&
            view.counterBefore < int32_t(self->life.Lifetime)) {
            DieOfOldAge(self, held);
            return EDecision::TickEnded;
        }
        if (!self->conversation.ConversationPartners.empty() && !n.IsInCombat()) {
            if (view.terrain) {
                // Stands still while talking; the behaviour is asked only about its path.
                self->movement.MoveDecisionCountdown = 50;
                self->movement.MoveVector = {0, 0, 0};
                self->movement.MoveSpeed = double(0.8f);
                NpcMovement::BehaviourMovementStep(self, entry, held, now, facingFixed);
                return EDecision::TickEnded;
            }
            // Without a terrain every partner is let go, each locked together with the NPC.
            const std::map<uint64_t, SharedPointer<Player_t>> partners = self->conversation.ConversationPartners;
            held.Unlock();
            for (const auto& [id, player] : partners) {
                std::vector<MutexBase*> locks = n.LocksWith(PlayerAsCharacter(*player));
                MULTILOCK both{std::span<MutexBase* const>(locks)};
                n.GetMutex().AssertHeld();
                PlayerMutex(*player).AssertHeld();
                ReleasePartner(n, *player);
            }
            held.Relock();
        }
        const bool corpse = self->HealthFraction == 0.0 || self->HealthFraction == levels.endHealth;
        if (corpse || !view.terrain || (n.threat.empty() && n.combatPartners.empty()))
            return EDecision::OutOfCombat;
        const NpcCombatTick_t tick{entry, snapshot, view.terrain, view.chunkKey, view.own, view.playersPresent,
                                   facingFixed, now, tickNumber, levels.endHealth};
        const ECombatPass pass = Host<NpcCombatPassHost>::Get().RunCombatPass(self, held, tick);
        if (pass == ECombatPass::Stays) {
            NpcAiTick::HandOnDuePendingHits(self, now);
            return EDecision::TickEnded;
        }
        if (pass == ECombatPass::TickEnded)
            return EDecision::TickEnded;
    }
}

// The corpse counter runs unless its encounter is fought: a looted-out corpse counts from 0, one
// with loot from 6000 ticks earlier.
void RunCorpseTimer(NPC_t& n, const EncounterView_t& encounter, uint32_t elapsed) REQUIRES(n.GetMutex()) {
    if (encounter.inProgress)
        return;
    if (n.loot.IsEmpty()) {
        n.life.AdvanceTickCounter(kLootedCorpseStart, int32_t(elapsed));
        if (*n.life.TickCounter < 0)
            n.life.TickCounter = 0;
    } else {
        n.life.AdvanceTickCounter(kCorpseWithLootStart, int32_t(elapsed));
    }
}

// A corpse leaves its path and gives back the cell it claimed for it, with the NPC's lock
// released for the terrain's claim lock.
void DropCorpsePath(const SharedPointer<NPC_t>& self, Lockable& held, const TickView_t& view)
    REQUIRES(self->GetMutex()) {
    NPC_t& n = *self;
    self->movement.Path.clear();
    if (self->movement.PathRequestPending || !self->movement.HoldsPathTarget() || !view.terrain)
        return;
    const VECTOR3<int64_t> claimed = self->movement.PathTarget;
    self->movement.PathTarget = {-1, -1, -1};
    const PhaseSet_t phases = n.GetPhases();
    const uint64_t instanceId = n.TerrainInstanceID;
    held.Unlock();
    CellClaims::ReleaseCellClaim(*view.terrain, claimed, n.ID, phases, instanceId);
}

// Out of combat: an idle NPC follows its movement behaviour, one that fought or is hurt evades
// (so does a corpse whose encounter was reset); a corpse lies, goes, or respawns. The caller
// holds the NPC's lock through `held`; it may be released on return.
void LeaveCombat(const SharedPointer<NPC_t>& self, NpcTickEntry_t& entry, Lockable& held, const TickView_t& view,
                 const EncounterView_t& encounter, const RespawnView_t& respawn, const HealthLevels_t& levels,
                 uint32_t elapsed, bool facingFixed, TIME now) REQUIRES(self->GetMutex()) {
    NPC_t& n = *self;
    const bool corpse = self->HealthFraction == 0.0 || self->HealthFraction == levels.endHealth;
    if ((n.threat.empty() && n.combatPartners.empty() && !corpse) || encounter.notDefeated) {
        const bool idle = view.terrain && !n.IsInCombat() && self->HealthFraction == levels.defaultHealth &&
                          !self->combat.WasInCombat;
        if (idle) {
            NpcMovement::BehaviourMovementStep(self, entry, held, now, facingFixed);
            return;
        }
        NPC_t::ClearOnEvade(self);
        NpcMovement::AnnounceReset(self, held, self->HealthFraction != 0.0 && self->HealthFraction != levels.endHealth);
        return;
    }
    if (!corpse)
        return;
    RunCorpseTimer(*self, encounter, elapsed);
    const uint32_t limit =
        respawn.unscaled ? self->life.RespawnDelay : self->life.GetRespawnDelay(view.playerCount);
    const int32_t counter = self->life.GetTickCounter();
    if (uint32_t(counter) < limit) {
        if (counter >= int32_t(self->life.Lifetime) && view.counterBefore < int32_t(self->life.Lifetime)) {
            DropCorpseLoot(*self);
            NPC_t::SendRemovedEvent(n, held);
        }
    } else if (respawn.mayRespawn) {
        NPC_t::ClearOnEvade(self);
        Revive(*self);
        NpcMovement::AnnounceReset(self, held, false);
        held.Relock();
    } else {
        self->life.TickCounter = int32_t(self->life.Lifetime);
    }
    DropCorpsePath(self, held, view);
}

} // namespace

void NpcAiTick::DoTickInternal(const SharedPointer<NPC_t>& self, NpcTickEntry_t& entry,
                               const NpcTickSnapshot_t& snapshot, TIME now, uint64_t tickNumber) {
    LOCK lock(self->GetMutex());
    const bool facingFixed = self->movement.FacingOverrideTime != 0;
    const uint32_t elapsed = CountElapsedTicks(*self, tickNumber);
    const bool dead = self->HealthFraction == 0.0;
    if (IsDueForRemoval(self, dead, now)) {
        NPC_t::RemoveFromWorld(self, lock, self->life.DespawnPermanent != 0);
        return;
    }
    if (dead)
        self->scriptDataSecondary = {nullptr, nullptr};
    ApplyTouchingEffects(self, lock, snapshot, entry,
                         self->ChunkContainer ? self->ChunkContainer->key : TerrainRecords::ChunkKey_t{-1, -1}, now);
    const EncounterView_t encounter = RefreshEncounter(*self);
    const TickView_t view = TakeUpkeep(*self, entry, snapshot, elapsed, dead);
    const SharedPointer<Player_t> nearest = FindNearestPlayer(*self, view);
    CountDownAggroPause(*self);
    const bool aggroAllowed = MayAggro(*self, view);
    RespawnView_t respawn = TakeRespawnBookkeeping(*self, view);
    const bool registerObjectives = !self->QuestObjectivesRegistered;
    // Partners that went away, changed sides or walked off are no longer fought alongside.
    CharacterBase::EndCombatWithAll(SharedPointer<CharacterBase>(self), lock);
    lock.Unlock();

    if (registerObjectives)
        RegisterObjectives(self);
    if (view.changed && view.terrain)
        SendInfoChanges(self);
    ReleaseWalkedOffPartners(self, view);
    if (aggroAllowed)
        ScanForAggro(self, snapshot, view.terrain, view.chunkKey, now);
    ProtectRespawn(self, view, respawn);

    lock.Relock();
    CountDownTimers(*self);
    const HealthLevels_t levels = GetHealthLevels(*self);
    if (FollowLeader(self, lock, nearest, levels))
        return;
    if (RunDecisionLoop(self, entry, lock, snapshot, view, levels, facingFixed, now, tickNumber) == EDecision::TickEnded)
        return;
    LeaveCombat(self, entry, lock, view, encounter, respawn, levels, elapsed, facingFixed, now);
}

void NpcAiTick::HandOnDuePendingHits(const SharedPointer<NPC_t>& self, TIME now) {
    std::vector<NpcPendingHit_t>& waiting = self->combat.PendingHits;
    auto due = std::stable_partition(waiting.begin(), waiting.end(),
                                     [](const NpcPendingHit_t& hit) { return hit.delayMs != 0; });
    for (auto hit = due; hit != waiting.end(); ++hit) {
        if (!MayHitLand(*self, hit->aim.get()))
            continue;
        // A follower of a player hits with its master locked as well.
        SharedPointer<CharacterBase> master;
        if (self->Master && self->Master->GetCharacterType() == kPlayerCharacter)
            master = SharedPointer<CharacterBase>(self->Master);
        auto job = [npc = self, terrain = self->GetTerrain(), instanceId = self->TerrainInstanceID, now,
                    master = std::move(master), pending = std::move(*hit)] {
            Host<CombatStateHost>::Get().ApplyDelayedHit({SharedPointer<CharacterBase>(npc), pending.aim,
                                                          pending.ability, pending.damageIndex, pending.hits.get(),
                                                          terrain, instanceId, now, master});
        };
        JobManager::AddNewJob(EQueuePriority::TimeCritical,
                              SharedPointer<QueueJob>(new QueueJobLambda(std::move(job))));
    }
    waiting.erase(due, waiting.end());
}
