#include "game/combat/NpcAbilityApplication.h"

#include <algorithm>
#include <limits>
#include <string>
#include <vector>

#include "core/Host.h"
#include "core/JobManager.h"
#include "core/Matrix.h"
#include "core/Random.h"
#include "core/UniversePosition.h"
#include "damage/AbilityDamageContext.h"
#include "damage/AbilityDamageEvaluation.h"
#include "game/combat/AbilityHits.h"
#include "game/combat/AbilitySummons.h"
#include "game/combat/CombatSurroundings.h"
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

// One damage entry of the NPC's ability reaches characters through the damage core, in a job
// of its own: the tick's locks are never held while hits land.
void QueueEntry(const SharedPointer<NPC_t>& self, const SharedPointer<CharacterBase>& aim,
                const SharedPointer<const Ability>& ability, uint16_t damageIndex, TIME now) {
    auto job = [caster = SharedPointer<CharacterBase>(self), aim, ability, damageIndex, now] {
        AbilityHits::ApplyAbilityDamage(aim, caster, ability, damageIndex, {}, now, {});
    };
    JobManager::AddNewJob(EQueuePriority::TimeCritical, SharedPointer<QueueJob>(new QueueJobLambda(std::move(job))));
}

// The channel of entry `k`, or none when its modified time is 1 ms or less, or it has fewer
// than one tick.
bool MakeChannel(const SharedPointer<NPC_t>& self, const SharedPointer<const Ability>& ability, uint16_t k,
                 const SharedPointer<CharacterBase>& aim, uint64_t castId, uint64_t cooldownId, TIME now, double haste,
                 NpcChannel_t& channel) {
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
            if (!npc || npc == self.get() || (call.npcId != 0 && npc->GetSpeciesID() != call.npcId))
                continue;
            const SharedPointer<CharacterBase>& opponent = caller.opponents[rng.Next() % caller.opponents.size()];
            if (opponent.get() == responder.get())
                continue;
            MULTILOCK both(responder->GetMutex(), opponent->GetMutex());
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
                   const SharedPointer<CharacterBase>& aim, TIME now) {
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
            summoner.encounterIndex = self->EncounterIndex;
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

SharedPointer<NetworkPacket> NpcAbilityApplication::ApplyAbility(const SharedPointer<NPC_t>& self,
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
                QueueEntry(self, aim, ability, uint16_t(k), now);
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

void NpcAbilityApplication::TickChannels(const SharedPointer<NPC_t>& self, TIME now) {
    self->GetMutex().AssertHeld();
    std::vector<NpcChannel_t>& channels = self->combat.Channels;
    for (auto channel = channels.begin(); channel != channels.end();) {
        if (channel->tickTimeLeftMs != 0) {
            ++channel;
            continue;
        }
        if (!channel->ability || !MayHitLand(*self, channel->aim.get())) {
            channel = channels.erase(channel);
            continue;
        }
        QueueEntry(self, channel->aim, channel->ability, channel->damageIndex, now);
        if (--channel->ticksLeft == 0) {
            channel = channels.erase(channel);
            continue;
        }
        channel->tickTimeLeftMs += int32_t(channel->intervalMs);
        ++channel;
    }
}
