#include "game/combat/NpcAbilityApplication.h"

#include <algorithm>
#include <iterator>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "core/Host.h"
#include "core/JobManager.h"
#include "core/Matrix.h"
#include "core/Random.h"
#include "core/UniversePosition.h"
#include "damage/AbilityDamageContext.h"
#include "damage/AbilityDamageEvaluation.h"
#include "game/combat/AbilitySummons.h"
#include "game/combat/CombatKinds.h"
#include "game/combat/CombatSurroundings.h"
#include "game/combat/HitAnimation.h"
#include "game/combat/HitGathering.h"
#include "game/combat/NpcAbilityHits.h"
#include "game/combat/NpcAbilityHooks.h"
#include "net/NetworkPacket.h"
#include "net/packets/CombatPackets.h"
#include "rules/Ability.h"
#include "terrain/TerrainPlayerHost.h"
#include "world/characters/CombatStateHost.h"
#include "world/npcs/Npc.h"

namespace {

using ETime = AbilityDamage::ETime;

constexpr uint8_t kChannelAtPlayer = 20;
constexpr uint8_t kChannelAtOther = 84;
// Animation flags of a launch and of an arrival of an NPC's hits in flight.
constexpr uint16_t kLaunchAnimation = 0x4, kArrivalAnimation = 0x44;

using Desc = AbilityDamage_DamageDesc_t;

// The NPC's master when that is a player; such a follower hits with its master's chance of a
// critical hit. Under the NPC's lock (a follower shares its master's).
SharedPointer<CharacterBase> MasterPlayer(const NPC_t& n) {
    if (n.Master && n.Master->GetCharacterType() == CombatKinds::kPlayer)
        return SharedPointer<CharacterBase>(n.Master);
    return {};
}

// The facing of `character`: its rotation applied to the forward axis.
VECTOR3<double> FacingOf(const CharacterBase& character) {
    return MATRIX3::FromEulerAngles(character.GetRotation()).Transform({0, 0, 1});
}

// What one query of a damage entry answered: the hits that land with this batch (the later
// ones went to PendingHits), whether they land at all, the travel time left (0: the entry is
// done), the value reported beside it, the follow-up actions and who was hit so far.
struct Query_t {
    std::vector<Desc> hits;
    bool apply = true;
    uint32_t travel = 0;
    uint32_t reported = 0;
    DeferredActions_t actions;
    std::set<const CharacterBase*> hitSet;
    double radius = 0; // the entry's area as an animation shows it; read only for a flight
};

// Asks entry `k` of `ability` for its hits `elapsed` ms into the use, sparing `hitSet`, under
// the tick's locks `held` (let go while the characters around the aim are gathered and while
// the entry searches the terrain, held again on return). Each hit gets the critical hit chance
// of the NPC, or of its player master; a hit that lands later than `elapsed` goes to the NPC's
// PendingHits with the rest of its delay.
Query_t QueryEntry(const SharedPointer<NPC_t>& self, Lockable& held, const SharedPointer<const Ability>& ability,
                   uint16_t k, const SharedPointer<CharacterBase>& aim, AbilityDamage::Context_t& context,
                   uint32_t elapsed, const std::set<const CharacterBase*>& hitSet) REQUIRES_SHARED(self->GetMutex()) {
    const AbilityDamage& entry = *ability->damage[k];
    const SharedPointer<CharacterBase> caster(self);
    std::vector<SharedPointer<CharacterBase>> candidates;
    if (context.terrain) {
        const uint64_t instanceId = self->TerrainInstanceID;
        held.Unlock();
        Host<CombatSurroundings>::Get().CollectCharactersInRadius(*context.terrain, context.targetPosition.ToVECTOR3(),
                                                                  HitGathering::kGatherRadius, instanceId, candidates);
        held.Relock();
    }
    LockedEntities_t locked{self.get(), aim.get()};
    AbilityDamageUse_t use;
    use.startOffset = elapsed;
    use.hitCharacters = hitSet;
    use.lockedEntities = &locked;
    use.lock = &held;
    XOrShift_RNG_64 rng;
    auto [hits, apply] = AbilityDamageEvaluation::GetCharacterDamage(entry, context, rng, caster, aim, candidates, use);
    held.Relock();
    const SharedPointer<CharacterBase> master = MasterPlayer(*self);
    const double chance = master ? master->GetCriticalHitChance() : self->GetCriticalHitChance();
    Query_t q;
    for (Desc& d : hits) {
        d.criticalHitChance = chance;
        const uint32_t delay = AbilityDamageEvaluation::EvaluateForCharacter(entry, context, d.target);
        if (delay > elapsed) {
            auto one = std::make_shared<const std::vector<Desc>>(1, d);
            self->combat.PendingHits.push_back({std::move(one), k, aim, ability, int32_t(std::min<uint32_t>(
                                                                                    delay - elapsed, INT32_MAX))});
        } else {
            q.hits.push_back(std::move(d));
        }
    }
    q.apply = apply;
    q.travel = use.repeatDelay;
    q.reported = use.beamEndDelay;
    q.hitSet = std::move(use.hitCharacters);
    if (q.travel != 0 || elapsed != 0)
        q.radius = HitAnimation::Radius(entry, context, locked, use.deferredActions);
    q.actions = std::move(use.deferredActions);
    return q;
}

// The job of the hits `q` answered, after the tick.
NpcHitJob_t Batch(const SharedPointer<NPC_t>& self, const SharedPointer<const Ability>& ability, uint16_t k,
                  const SharedPointer<CharacterBase>& aim, Query_t& q, const AbilityDamage::Context_t& context,
                  TIME now, uint32_t elapsed) {
    NpcHitJob_t job;
    job.npc = SharedPointer<CharacterBase>(self);
    job.terrain = context.terrain;
    job.now = now;
    job.damageIndex = k;
    job.ability = ability;
    job.hits = std::move(q.hits);
    job.aim = aim;
    job.terrainInstanceID = self->TerrainInstanceID;
    job.masterPlayer = MasterPlayer(*self);
    job.reported = q.reported;
    job.elapsed = elapsed;
    job.aimPosition = context.targetPosition;
    job.actions = std::move(q.actions);
    job.apply = q.apply;
    return job;
}

// The animation of a launch at the aim, turned as the NPC faces.
SharedPointer<NetworkPacket> Launch(const NPC_t& n, const Ability& ability, uint16_t k, const CharacterBase& aim,
                                    const AbilityDamage::Context_t& context, double radius, uint64_t animationId)
    REQUIRES_SHARED(n.GetMutex()) {
    const uint16_t kind = aim.GetCharacterType() == CombatKinds::kNpc ? NetworkPacketDamageAnimation::kTargetNpc : 0;
    const VECTOR3<double> r = n.GetRotation();
    return SharedPointer<NetworkPacket>(HitAnimation::Make(
        aim.GetID(), ability.id, uint16_t(kLaunchAnimation | kind | NetworkPacketDamageAnimation::DamageIndexFlags(k)),
        context.targetPosition, {float(r.x), float(r.y), float(r.z)}, radius, animationId));
}

// The animation of a flight's arrival: the query's reported value in place of the aim's id.
SharedPointer<NetworkPacket> Arrival(const Ability& ability, uint16_t k, const Query_t& q,
                                     const AbilityDamage::Context_t& context, uint64_t animationId) {
    return SharedPointer<NetworkPacket>(HitAnimation::Make(
        q.reported, ability.id, uint16_t(kArrivalAnimation | NetworkPacketDamageAnimation::DamageIndexFlags(k)),
        context.targetPosition, {0, 0, 0}, q.radius, animationId));
}

// The record of hits in flight for `travel` ms more, `elapsed` ms after the use in all.
NpcChannel_t Flight(uint64_t castId, uint64_t cooldownId, const SharedPointer<const Ability>& ability,
                    const SharedPointer<CharacterBase>& aim, uint16_t k, uint32_t travel, uint32_t elapsed,
                    const AbilityDamage::Context_t& context, std::set<const CharacterBase*> hitSet,
                    uint64_t animationId) {
    NpcChannel_t f;
    f.ability = ability;
    f.abilityId = ability->id;
    f.intervalMs = travel;
    f.tickCount = 1;
    f.ticksLeft = 1;
    f.tickTimeLeftMs = int32_t(std::min<uint32_t>(travel, INT32_MAX));
    f.damageIndex = k;
    f.sequence = castId;
    f.movementSpeed = 1.0;
    f.cooldownID = cooldownId;
    f.aim = aim;
    f.elapsed = elapsed;
    f.casterPosition = context.casterPosition;
    f.aimPosition = context.targetPosition;
    f.facing = context.facingDirection;
    f.hitSet = std::move(hitSet);
    f.animationID = animationId;
    return f;
}

// The channel of entry `k`, or none when its modified time is 1 ms or less, or it has fewer
// than one tick.
bool MakeChannel(const SharedPointer<NPC_t>& self, const SharedPointer<const Ability>& ability, uint16_t k,
                 const SharedPointer<CharacterBase>& aim, uint64_t castId, uint64_t cooldownId, TIME now, double haste,
                 NpcChannel_t& channel) REQUIRES_SHARED(self->GetMutex()) {
    const AbilityDamage& entry = *ability->damage[k];
    const VECTOR3<double> facing = MATRIX3::FromEulerAngles(aim->GetRotation()).Transform({0, 0, 1});
    AbilityDamage::Context_t context(SharedPointer<CharacterBase>(self), aim, self->GetTerrain(), now,
                                     UniversePositionHighPrecision_t::FromVECTOR3(self->Position),
                                     UniversePositionHighPrecision_t::FromVECTOR3(aim->GetPosition()), facing);
    const double ticks = entry.tickCountFormula ? entry.tickCountFormula->Evaluate(&context) : 0.0;
    const double base = entry.durationFormula ? entry.durationFormula->Evaluate(&context) : 0.0;
    const std::string prefix = "Ability:" + ability->name + ":";
    const std::vector<std::string> keys{"Abilities:GetChanneledTime", prefix + "GetChanneledTime",
                                        prefix + "Damage[" + std::to_string(k) + "]:GetChanneledTime"};
    const SharedPointer<Entity> entity(self);
    const double time = Entity::ModifyValueBuff(entity, entity, keys, base, now) * haste;
    if (!(time > 1.0) || !(ticks >= 1.0))
        return false;
    constexpr double kMax = double(std::numeric_limits<int32_t>::max());
    const uint32_t wholeTime = uint32_t(std::min(time, kMax));
    const uint32_t wholeTicks = uint32_t(std::min(ticks, kMax));
    channel = {};
    channel.ability = ability;
    channel.abilityId = ability->id;
    channel.intervalMs = wholeTime / wholeTicks;
    channel.tickCount = wholeTicks;
    channel.ticksLeft = wholeTicks;
    channel.tickTimeLeftMs = int32_t(channel.intervalMs);
    channel.damageIndex = k;
    channel.sequence = castId;
    channel.movementSpeed = AbilityDamageEvaluation::GetChannelingMovementSpeed(entry, entity, now);
    channel.cooldownID = cooldownId;
    channel.aim = aim;
    return true;
}

// Where the NPC stood and whom it fought when it called for help.
struct Caller_t {
    SharedPointer<Terrain> terrain;
    VECTOR3<double> position{0, 0, 0};
    uint64_t instanceId = 0;
    std::vector<SharedPointer<CharacterBase>> opponents;
};

// The species of a responder, whose lock the job does not hold yet.
uint64_t SpeciesIdOf(const NPC_t& npc) {
    SHAREDLOCK held(npc.GetMutex());
    return npc.GetSpeciesID();
}

// The NPCs near the caller join its fight: each one the entry admits takes on one of the
// caller's opponents drawn at random, when they share a phase, it may be attacked by the
// responder and the responder is not friendly to it. Runs in a job, no lock held.
void CallForHelp(const SharedPointer<NPC_t>& self, const Ability& ability, const Caller_t& caller, XOrShift_RNG_64& rng) {
    if (!caller.terrain || caller.opponents.empty())
        return;
    for (const Ability::CallForHelp_t& call : ability.callsForHelp) {
        std::vector<SharedPointer<CharacterBase>> found;
        Host<CombatSurroundings>::Get().CollectCharactersInRadius(*caller.terrain, caller.position, call.radius,
                                                                  caller.instanceId, found);
        uint32_t joined = 0;
        for (const SharedPointer<CharacterBase>& responder : found) {
            if (joined >= call.count)
                break;
            auto* npc = dynamic_cast<NPC_t*>(responder.get());
            if (!npc || npc == self.get() || (call.npcId != 0 && SpeciesIdOf(*npc) != call.npcId))
                continue;
            const SharedPointer<CharacterBase>& opponent = caller.opponents[rng.Next() % caller.opponents.size()];
            if (opponent.get() == responder.get())
                continue;
            MULTILOCK both(responder->GetMutex(), opponent->GetMutex());
            npc->GetMutex().AssertHeld(); // responder's, under its NPC name
            const bool phases = responder->IsInAllPhases() || opponent->IsInAllPhases() ||
                                PhaseSetsMeet(responder->GetPhases(), opponent->GetPhases());
            if (!phases || !npc->IsValidTargetFor(opponent.get()) ||
                GetAttitude(responder->GetCharacterContext(), opponent->GetCharacterContext()).attitude == 0)
                continue;
            Host<CombatStateHost>::Get().EnterCombatWith(responder, opponent);
            ++joined;
        }
    }
}

// The ability's "removeBuff" entries, under the NPC's and its aim's locks: taken off last, so
// that the calls and hooks before them still see the buffs.
void RemoveOnUseBuffs(const SharedPointer<NPC_t>& self, const Ability& ability,
                      const SharedPointer<CharacterBase>& aim, TIME now) {
    const SharedPointer<CharacterBase> npc(self);
    auto remove = [&] {
        for (const Ability::RemoveBuffOnUse_t& removal : ability.onUse)
            if (removal.buff)
                Entity::RemoveBuffStacksFromCaster(SharedPointer<Entity>(removal.onCaster || !aim ? npc : aim),
                                                   SharedPointer<Entity>(npc), removal.buff, removal.stacks, now);
    };
    if (aim && aim.get() != npc.get()) {
        MULTILOCK both(npc->GetMutex(), aim->GetMutex());
        remove();
    } else {
        LOCK lock(npc->GetMutex());
        remove();
    }
}

// What runs after the tick, without its locks: calls for help, summons, terrain effects, script
// hooks and the buffs the use takes off.
void QueueAfterUse(const SharedPointer<NPC_t>& self, const SharedPointer<const Ability>& ability,
                   const SharedPointer<CharacterBase>& aim, TIME now) REQUIRES_SHARED(self->GetMutex()) {
    const Ability& a = *ability;
    if (a.scriptCalls.empty() && a.terrainEffects.empty() && a.callsForHelp.empty() && a.spawns.empty() &&
        a.onUse.empty())
        return;
    SummonCaster_t summoner;
    if (!a.spawns.empty()) {
        summoner.caster = SharedPointer<Character_t>(self);
        summoner.terrain = self->GetTerrain();
        summoner.position = self->Position;
        summoner.phases = self->GetPhases();
        summoner.instanceId = self->TerrainInstanceID;
        summoner.speciesId = self->GetSpeciesID();
        summoner.variation = self->ModelVariation.Get();
        summoner.extraFlags = self->Flags & NPC_t::FlagBits::encounter;
        if (summoner.extraFlags != 0 && self->TerrainInstanceID != NPC_t::kNone)
            summoner.encounterIndex = self->spawn.EncounterIndex;
    }
    Caller_t caller;
    if (!a.callsForHelp.empty()) {
        caller.terrain = self->GetTerrain();
        caller.position = self->Position;
        caller.instanceId = self->TerrainInstanceID;
        for (const auto& [key, entry] : self->threat)
            if (entry.other)
                caller.opponents.push_back(entry.other);
    }
    auto job = [self, ability, aim, now, caller = std::move(caller), summoner = std::move(summoner),
                seed = XOrShift_RNG_64().Next()] {
        XOrShift_RNG_64 rng(seed);
        CallForHelp(self, *ability, caller, rng);
        if (summoner.terrain)
            AbilitySummons::SpawnAbilitySummons(ability, summoner, rng, now);
        NpcAbilityHooksHost& hooks = Host<NpcAbilityHooksHost>::Get();
        if (!ability->terrainEffects.empty())
            hooks.PlaceTerrainEffects(ability, self, now);
        if (!ability->scriptCalls.empty())
            hooks.CallAbilityScripts(ability, self, aim, seed, now);
        if (!ability->onUse.empty())
            RemoveOnUseBuffs(self, *ability, aim, now);
    };
    JobManager::AddNewJob(EQueuePriority::TimeCritical, SharedPointer<QueueJob>(new QueueJobLambda(std::move(job))));
}

} // namespace

SharedPointer<NetworkPacket> NpcAbilityApplication::ApplyAbility(const SharedPointer<NPC_t>& self, Lockable& held,
                                                                 const SharedPointer<const Ability>& ability,
                                                                 uint64_t cooldownId, uint64_t castId,
                                                                 const SharedPointer<CharacterBase>& faceTarget,
                                                                 TIME now, double haste) {
    self->GetMutex().AssertHeld();
    if (!ability)
        return {};
    NPC_t& n = *self;
    n.GetMutex().AssertHeld();
    const SharedPointer<CharacterBase> aim =
        ability->targetType == Ability::ETargetType::Self ? SharedPointer<CharacterBase>(self) : faceTarget;
    uint32_t longest = 0;
    bool channelled = false;
    if (aim) {
        for (size_t k = 0; k < ability->damage.size() && k <= std::numeric_limits<uint16_t>::max(); ++k) {
            const auto& entry = ability->damage[k];
            if (!entry)
                continue;
            if (entry->time == ETime::Instant) {
                const uint16_t index = uint16_t(k);
                AbilityDamage::Context_t context(SharedPointer<CharacterBase>(self), aim, self->GetTerrain(), now,
                                                 UniversePositionHighPrecision_t::FromVECTOR3(n.Position),
                                                 UniversePositionHighPrecision_t::FromVECTOR3(aim->GetPosition()),
                                                 FacingOf(*aim));
                Query_t q = QueryEntry(self, held, ability, index, aim, context, 0, {});
                NpcHitJob_t job = Batch(self, ability, index, aim, q, context, now, 0);
                if (q.travel != 0) {
                    const uint64_t animationId = NetworkPacketDamageAnimation::NextProjectileId();
                    job.animation = Launch(n, *ability, index, *aim, context, q.radius, animationId);
                    n.combat.Channels2.push_back(Flight(castId, cooldownId, ability, aim, index, q.travel, q.travel,
                                                        context, std::move(q.hitSet), animationId));
                }
                const uint16_t word = q.travel == 0 ? NpcAbilityHits::kLandsNow : 0;
                NpcAbilityHits::QueueBatch(std::move(job),
                                           uint16_t(word | NpcAbilityHits::kUsedNow | NpcAbilityHits::kHitSource));
            } else if (entry->time == ETime::Channeled) {
                NpcChannel_t channel;
                if (!MakeChannel(self, ability, uint16_t(k), aim, castId, cooldownId, now, haste, channel))
                    continue;
                longest = std::max(longest, channel.intervalMs * channel.tickCount);
                channelled = true;
                n.combat.Channels.push_back(std::move(channel));
            }
        }
    }
    QueueAfterUse(self, ability, aim, now);
    if (!channelled)
        return {};
    const bool atPlayer = aim->GetCharacterType() == 1;
    return SharedPointer<NetworkPacket>(new NetworkPacketBeginCast(
        PacketIds_t{}, SharedPointer<NetworkPeer>(), NetworkPacketBeginCast::kNpcCastId, ability->id, longest, 0, n.ID,
        aim->GetID(), atPlayer ? kChannelAtPlayer : kChannelAtOther));
}

void NpcAbilityApplication::TickChannels(const SharedPointer<NPC_t>& self, Lockable& held, TIME now) {
    self->GetMutex().AssertHeld();
    NpcCombatState_t& c = self->combat;
    // The due records leave their lists while they are asked: the queries let the tick's locks
    // go, and the lists may change meanwhile.
    std::vector<NpcChannel_t>* lists[2] = {&c.Channels, &c.Channels2};
    std::vector<NpcChannel_t> due[2], kept[2], flights;
    for (int l = 0; l < 2; ++l) {
        std::vector<NpcChannel_t>& records = *lists[l];
        auto split = std::stable_partition(records.begin(), records.end(),
                                           [](const NpcChannel_t& r) { return r.tickTimeLeftMs != 0; });
        due[l].assign(std::make_move_iterator(split), std::make_move_iterator(records.end()));
        records.erase(split, records.end());
    }
    for (int l = 0; l < 2; ++l)
        for (NpcChannel_t& record : due[l]) {
            const bool inFlight = record.elapsed != 0;
            const SharedPointer<CharacterBase> aim = record.aim;
            // A channel whose aim left goes; a flight goes on to where it was aimed.
            if (!record.ability || record.damageIndex >= record.ability->damage.size() ||
                !record.ability->damage[record.damageIndex] || (!inFlight && !aim) ||
                !MayHitLand(*self, inFlight ? nullptr : aim.get()))
                continue;
            const uint16_t k = record.damageIndex;
            const SharedPointer<CharacterBase> caster(self);
            AbilityDamage::Context_t context =
                inFlight ? AbilityDamage::Context_t(caster, aim, self->GetTerrain(), now, record.casterPosition,
                                                    record.aimPosition, record.facing)
                         : AbilityDamage::Context_t(caster, aim, self->GetTerrain(), now,
                                                    UniversePositionHighPrecision_t::FromVECTOR3(self->Position),
                                                    UniversePositionHighPrecision_t::FromVECTOR3(aim->GetPosition()),
                                                    FacingOf(*aim));
            Query_t q = QueryEntry(self, held, record.ability, k, aim, context, record.elapsed, record.hitSet);
            NpcHitJob_t job = Batch(self, record.ability, k, aim, q, context, now, record.elapsed);
            if (q.travel == 0) {
                if (inFlight)
                    job.animation = Arrival(*record.ability, k, q, context, record.animationID);
            } else {
                uint64_t animationId = record.animationID;
                if (!inFlight) {
                    animationId = NetworkPacketDamageAnimation::NextProjectileId();
                    job.animation = Launch(*self, *record.ability, k, *aim, context, q.radius, animationId);
                }
                flights.push_back(Flight(record.sequence, record.cooldownID, record.ability, aim, k, q.travel,
                                         record.elapsed + q.travel, context, std::move(q.hitSet), animationId));
            }
            NpcAbilityHits::QueueChannelHits(std::move(job));
            if (--record.ticksLeft == 0)
                continue;
            record.tickTimeLeftMs += int32_t(record.intervalMs);
            kept[l].push_back(std::move(record));
        }
    for (int l = 0; l < 2; ++l)
        lists[l]->insert(lists[l]->begin(), std::make_move_iterator(kept[l].begin()),
                         std::make_move_iterator(kept[l].end()));
    c.Channels2.insert(c.Channels2.end(), std::make_move_iterator(flights.begin()),
                       std::make_move_iterator(flights.end()));
}
