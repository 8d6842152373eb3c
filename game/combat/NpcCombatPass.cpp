#include "game/combat/NpcCombatPass.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <optional>

#include "core/Host.h"
#include "core/JobManager.h"
#include "core/Mutex.h"
#include "core/Random.h"
#include "game/combat/CombatSurroundings.h"
#include "game/combat/NpcAbilityUse.h"
#include "game/combat/NpcCombatAreas.h"
#include "game/combat/NpcCombatPosition.h"
#include "rules/Ability.h"
#include "rules/AbilityDamage.h"
#include "rules/AbilityDamageAmount.h"
#include "rules/Buff.h"
#include "net/NetworkPacket.h"
#include "terrain/CellClaims.h"
#include "terrain/NpcTick.h"
#include "terrain/TerrainEffect.h"
#include "terrain/TerrainGeometry.h"
#include "terrain/TerrainHandle.h"
#include "terrain/TerrainPlayerHost.h"
#include "world/characters/CharacterBuff.h"
#include "world/npcs/Npc.h"
#include "world/npcs/ai/NpcMovement.h"
#include "world/npcs/ai/NpcPathRequests.h"
#include "world/npcs/ai/NpcTickChunks.h"
#include "world/npcs/definitions/AiDefinition.h"
#include "world/npcs/definitions/Species.h"
#include "world/players/PlayerHandle.h"

namespace NpcCombatDecisions {

HealChoice_t ChooseHealTarget(const std::vector<HealCandidate_t>& candidates, int64_t wholeSeconds) {
    struct Best_t {
        double health = 2.0;
        uint64_t id = 0;
        bool found = false;
    } a, b;
    for (const HealCandidate_t& c : candidates) {
        Best_t& best = c.unattackable ? b : a;
        if (c.health > 0.0 && c.health < best.health)
            best = {c.health, c.id, true};
    }
    HealChoice_t choice;
    if (!b.found || b.health >= 1.0)
        choice.id = a.found ? a.id : 0;
    else if (a.found && a.health < 0.8)
        choice.id = a.health < 0.667 || (wholeSeconds / 2) % 2 == 0 ? a.id : b.id;
    else
        choice.id = b.id;
    choice.someoneNeedsHelp = (a.found && a.health < 0.8) || (b.found && b.health < 1.0);
    return choice;
}

uint64_t ChooseThreatTarget(const std::vector<ThreatCandidate_t>& inKeyOrder, uint64_t currentId) {
    const ThreatCandidate_t* current = nullptr;
    for (const ThreatCandidate_t& entry : inKeyOrder)
        if (entry.id == currentId && currentId != 0)
            current = &entry;
    if (current && current->doNotAttack)
        current = nullptr;
    uint64_t target = current ? current->id : 0;
    // 128-bit products: amounts are whole 64-bit numbers and 13 × a large one must not wrap.
    const unsigned __int128 c = current ? current->amount : 0;
    uint64_t best = uint64_t(c);
    for (const ThreatCandidate_t& entry : inKeyOrder) {
        if (entry.doNotAttack || (c == 0 && current && entry.id == current->id))
            continue;
        if ((unsigned __int128)entry.amount * 10 >= c * 13 && entry.amount >= best) {
            target = entry.id;
            best = entry.amount;
        }
    }
    return target;
}

ELeash DecideLeash(const LeashInput_t& in) {
    if (!in.playerPresent || !in.validTarget)
        return ELeash::DropAll;
    const double reach = in.leashRadius + 35.0;
    if (!in.hasLeader && !in.attackableOrTargetable && in.homeDistance2 > reach * reach)
        return ELeash::DropAll;
    if (in.hasLeader && !in.leaderInCombat && !in.attackableOrTargetable) {
        if (in.encounterMember || !in.ownCombat)
            return ELeash::DropAll;
    } else if (in.encounterMember && in.leftEncounter && in.allFightersKnown) {
        return ELeash::DropAll;
    }
    if (in.hasTarget && !in.hasLeader && !in.attackableOrTargetable && in.targetDistance2 > 1600.0)
        return ELeash::DropTarget;
    return ELeash::Keep;
}

CrowdControl_t DecideCrowdControl(uint32_t immunity, const CrowdControlValues_t& v, uint32_t& fleeTime, bool hasPath) {
    constexpr uint32_t kStun = 1, kSilence = 2, kFear = 4, kMovement = 8;
    auto set = [](double value) { return value != 0.0; }; // NaN counts as set
    CrowdControl_t cc;
    cc.feared = (!(immunity & kFear) && set(v.fear)) || set(v.fearIgnoringImmunity);
    const double stun = (immunity & kMovement) ? v.stunOnly : v.stunOrRoot;
    cc.stunned = (!(immunity & kStun) && set(stun)) || set(v.stunOrRootIgnoringImmunity);
    cc.fleeing = !cc.feared && !cc.stunned && fleeTime != 0;
    if (cc.fleeing)
        fleeTime -= std::min<uint32_t>(50, fleeTime);
    if (cc.fleeing && hasPath)
        cc.silenced = true;
    else
        cc.silenced = (!(immunity & kSilence) && set(v.silence)) || set(v.silenceIgnoringImmunity);
    return cc;
}

} // namespace NpcCombatDecisions

namespace {

using namespace NpcCombatDecisions;

constexpr int64_t kAbandonTicks = 300000000; // 30 seconds of TIME
constexpr double kCombatReach2 = 16384.0;   // 128 units
constexpr double kCallForHelpRadius = 4.0;
constexpr double kStopSlack = 0.05;
constexpr double kChaseSpeed = 3.0;
constexpr int32_t kPathCreditNeeded = 500;
constexpr int32_t kPathCreditPerTick = 50;
constexpr int32_t kPathCreditCap = 1000000000;
constexpr int32_t kPathWaitMs = 200;
constexpr uint64_t kCombatStopCount = 64;
constexpr int16_t kFlyerHoverHeight = 48;
constexpr double kFleeDistance = 30.0;
constexpr double kFlyerGoalLift = 1.5;
constexpr uint64_t kCallsForHelpOutside = 0x4000000;
constexpr int64_t kInterruptWindowMs = 5000;

VECTOR3<double> Difference(const Terrain& terrain, const VECTOR3<double>& from, const VECTOR3<double>& to) {
    return TerrainGeometry::PositionDifference(terrain, from, to);
}

bool IsZero(const VECTOR3<double>& v) { return v.x == 0 && v.y == 0 && v.z == 0; }

// A character the pass saw near the NPC, read under that character's own lock.
struct Seen_t {
    SharedPointer<CharacterBase> character;
    uint64_t id = 0;
    VECTOR3<double> position{0, 0, 0}; // as seen from the NPC
    VECTOR3<double> extents{0, 0, 0};  // scaled
    double health = 1.0;
    bool dead = false;
    bool doNotHeal = false;
    bool doNotAttack = false;
    bool unattackable = false;
    Attitude_t attitude;
};

// What the pass copied of the NPC before it let its lock go.
struct Own_t {
    uint64_t id = 0;
    VECTOR3<double> position{0, 0, 0};
    VECTOR3<double> extents{0, 0, 0};
    CharacterContext_t context;
    PhaseSet_t phases;
    bool allPhases = false;
    uint64_t instanceId = NPC_t::kNone;
    bool helps = false;
    bool attackableOrTargetable = false;
    std::vector<std::pair<const CharacterBase*, SharedPointer<CharacterBase>>> threat;
    std::vector<SharedPointer<CharacterBase>> partners;
    SharedPointer<Character_t> leader; // the NPC's master; its lock is the NPC's
    bool doNotHeal = false;
    double health = 1.0;
    bool unattackable = false;
};

// The friends and foes around the NPC, gathered with its lock released.
struct Stock_t {
    std::map<uint64_t, Seen_t> friends; // friendly candidates by id
    std::vector<Seen_t> allies;
    std::vector<Seen_t> hostiles;
    std::set<uint64_t> doNotAttack;
    std::set<uint64_t> seenNpcs; // every NPC of the chunks around, by id
};

Seen_t Look(const SharedPointer<CharacterBase>& character, const Terrain& terrain, const Own_t& own, TIME now) {
    Seen_t seen;
    LOCK lock(character->GetMutex());
    seen.character = character;
    seen.id = character->GetID();
    seen.position = own.position + Difference(terrain, own.position, character->GetPosition());
    seen.extents = CharacterBase::GetScaledExtents(character, now);
    seen.health = character->GetHealthFraction();
    seen.dead = character->IsDead();
    seen.doNotHeal = character->HasDoNotHealBuff();
    seen.doNotAttack = character->HasDoNotAttackBuff();
    seen.unattackable = !character->IsAttackable();
    seen.attitude = GetAttitude(character->GetCharacterContext(), own.context);
    return seen;
}

Stock_t TakeStock(const SharedPointer<NPC_t>& self, const NpcCombatTick_t& tick, const Own_t& own) {
    Stock_t stock;
    const Terrain& terrain = *tick.terrain;
    auto isPartner = [&](const CharacterBase* c) {
        return std::any_of(own.partners.begin(), own.partners.end(),
                           [c](const SharedPointer<CharacterBase>& p) { return p.get() == c; });
    };
    if (tick.own)
        for (const NpcTickPlayer_t& player : tick.own->players) {
            const SharedPointer<Player_t> live = player.character.Lock();
            if (!live)
                continue;
            const Seen_t seen = Look(PlayerAsCharacter(live), terrain, own, tick.now);
            if (isPartner(seen.character.get()) && !seen.doNotHeal) {
                if (own.helps)
                    stock.friends[seen.id] = seen;
                if (!seen.dead)
                    stock.allies.push_back(seen);
            }
            if (seen.attitude.attitude != ATTITUDE_FRIENDLY && seen.attitude.interactionAllowed && !seen.dead) {
                stock.hostiles.push_back(seen);
                if (seen.doNotAttack)
                    stock.doNotAttack.insert(seen.id);
            }
        }
    ForEachChunkAround(tick.snapshot, terrain, tick.entry, tick.chunkKey, own.instanceId,
                       [&](const NpcTickChunk_t& chunk) {
                           for (const NpcTickNpc_t& other : chunk.npcs) {
                               SharedPointer<NPC_t> npc(other.character);
                               if (!npc || npc.get() == self.get())
                                   continue;
                               const Seen_t seen = Look(SharedPointer<CharacterBase>(npc), terrain, own, tick.now);
                               stock.seenNpcs.insert(seen.id);
                               if (seen.attitude.attitude == ATTITUDE_FRIENDLY) {
                                   if (!seen.doNotHeal && own.helps)
                                       stock.friends[seen.id] = seen;
                                   if (!seen.doNotHeal && !seen.dead)
                                       stock.allies.push_back(seen);
                               } else if (seen.attitude.interactionAllowed && !seen.dead) {
                                   stock.hostiles.push_back(seen);
                                   if (seen.doNotAttack)
                                       stock.doNotAttack.insert(seen.id);
                               }
                           }
                       });
    return stock;
}

// The NPC's crowd-control values at `now`. The caller holds the NPC's lock.
CrowdControlValues_t ReadCrowdControl(const SharedPointer<NPC_t>& self, TIME now) {
    const SharedPointer<Entity> e(self);
    auto value = [&](std::vector<std::string> keys) { return Entity::ModifyValueBuff(e, e, keys, 0.0, now); };
    CrowdControlValues_t v;
    v.fear = value({"Fear"});
    v.fearIgnoringImmunity = value({"Fear_IgnoreImmunity"});
    v.stunOrRoot = value({"Stun", "Root"});
    v.stunOnly = value({"Stun"});
    v.stunOrRootIgnoringImmunity = value({"Stun_IgnoreImmunity", "Root_IgnoreImmunity"});
    v.silence = value({"Silence"});
    v.silenceIgnoringImmunity = value({"Silence_IgnoreImmunity"});
    return v;
}

uint32_t ImmunityOf(const NPC_t& n) REQUIRES_SHARED(n.GetMutex()) {
    uint32_t immunity = n.AI ? n.AI->immunity : 0;
    if (SharedPointer<const Species> species = n.GetSpecies())
        immunity |= species->immunity;
    return immunity;
}

// Whether the fight between the NPC and `other` ends: it may not target the NPC, they share no
// phase, they stand on different terrains or instances, or `other` went too far. Both locked.
bool IsOutOfFight(const NPC_t& n, const CharacterBase& other, const Terrain& terrain) REQUIRES_SHARED(n.GetMutex()) {
    if (!n.IsValidTargetFor(&other))
        return true;
    if (!n.IsInAllPhases() && !other.IsInAllPhases() && !PhaseSetsMeet(n.GetPhases(), other.GetPhases()))
        return true;
    const SharedPointer<Terrain> theirs = other.GetTerrain();
    if (!theirs || theirs.get() != &terrain)
        return true;
    if (!other.IsValidTarget() || other.HasInteractionObject() || !other.IsInWorld() ||
        other.GetTerrainInstanceID() != n.TerrainInstanceID)
        return true;
    return Difference(terrain, n.Position, other.GetPosition()).GetLengthSquared() > kCombatReach2;
}

// Whether some player may fight the NPC: it shows itself as attackable or hostile to all, or one
// player's own attitude record makes it so. The caller holds the NPC's lock.
bool CanBeFought(const NPC_t& n) REQUIRES_SHARED(n.GetMutex()) {
    const bool perPlayer = (n.VisibleFlags & NPC_t::FlagBits::perPlayerTarget) != 0;
    if (!perPlayer && (n.spawn.SpawnInfo != 0 || (n.VisibleFlags & NPC_t::FlagBits::attitudeMask) != 0))
        return true;
    SHAREDLOCK states(n.PlayerStates->mutex);
    for (const auto& [player, state] : n.PlayerAttitudes) {
        if (state.Attitudes.empty())
            continue;
        const NPC_t::PlayerAttitude_t& last = state.Attitudes.back();
        const uint64_t kind = n.VisibleFlags & NPC_t::FlagBits::attitudeMask;
        const int32_t attitude = last.AttitudeState != 0 ? last.Attitude : int32_t(kind == 2 ? 2 : kind == 1 ? 1 : 0);
        const bool targetable = last.InteractableState != 0 ? last.Interactable != 0 : !perPlayer;
        if (attitude != 0 && targetable)
            return true;
    }
    return false;
}

// What the pass leaves to do once every lock is let go.
struct Afterwards_t {
    SharedPointer<QueueJob> pathJob;
    std::optional<VECTOR3<int64_t>> releasedCell;
    PhaseSet_t phases;
    std::vector<SharedPointer<CharacterBase>> callForHelp; // the opponents to draw from; empty: no call
    std::vector<SharedPointer<NetworkPacket>> packets;      // for the players near the NPC, in order
};


// What the NPC's buffs ask of where it stands: the distance it keeps from its allies, the NPC it
// walks to, and the NPCs it keeps away from (as areas it must leave).
struct BuffMovement_t {
    double keepAway = 0;
    bool moveTo = false;
    std::optional<VECTOR3<double>> npcGoal;
    std::vector<NpcCombatContact_t> dangers;
};

// The caller holds the pass's multi-lock (the NPC and every threat-list character).
BuffMovement_t ReadBuffMovementRules(const NPC_t& n, const Own_t& own, const Stock_t& stock, const Terrain& terrain,
                                     TIME now) REQUIRES_SHARED(n.GetMutex()) {
    BuffMovement_t out;
    auto npcsOnThreatList = [&](auto&& visit) {
        for (const auto& [key, other] : own.threat)
            if (other && other->GetCharacterType() == 0 && stock.seenNpcs.count(other->GetID()))
                if (const NPC_t* npc = dynamic_cast<const NPC_t*>(other.get()); npc && visit(*npc))
                    return;
    };
    auto seenAt = [&](const CharacterBase& other) {
        return own.position + Difference(terrain, own.position, other.GetPosition());
    };
    for (const auto& [causer, ofCauser] : n.GetBuffsConst())
        for (const auto& [buffId, buff] : ofCauser) {
            if (!buff || !buff->definition)
                continue;
            const Buff::AiHints_t& hints = buff->definition->aiHints;
            out.keepAway = std::max(out.keepAway, hints.allyDistance);
            if (!hints.moveToNpcs.empty()) {
                npcsOnThreatList([&](const NPC_t& other) {
                    other.GetMutex().AssertHeld(); // a threat-list character, in the pass's multi-lock
                    if (!hints.moveToNpcs.count(other.GetSpeciesID()))
                        return false;
                    out.moveTo = true;
                    out.npcGoal = seenAt(other);
                    return true;
                });
            } else if (!hints.keepDistanceToNpcs.empty()) {
                npcsOnThreatList([&](const NPC_t& other) {
                    other.GetMutex().AssertHeld(); // a threat-list character, in the pass's multi-lock
                    auto rule = hints.keepDistanceToNpcs.find(other.GetSpeciesID());
                    if (rule == hints.keepDistanceToNpcs.end())
                        rule = hints.keepDistanceToNpcs.find(0);
                    if (rule == hints.keepDistanceToNpcs.end())
                        return false;
                    const double distance = rule->second;
                    const VECTOR3<double> centre = seenAt(other);
                    AbilityDamageAmount_t moveOut;
                    moveOut.moveOut.given = true;
                    const SharedPointer<TerrainEffectAttack> area(new TerrainEffectAttack(
                        0, centre, {2 * distance, 2 * distance, 2 * distance},
                        {1.5 * distance, 1.5 * distance, 1.5 * distance}, {0, 1, 0}, other.GetPhases(), {}, now,
                        other.GetTerrainInstanceID(), 0.0, -1.0, false, false, moveOut));
                    NpcCombatContact_t danger;
                    danger.kind = ECombatAreaKind::MoveOut;
                    danger.inside = (centre - own.position).GetLengthSquared() <= distance * distance;
                    danger.centre = centre;
                    danger.contains = [area](const Terrain* t, const VECTOR3<double>& at, const VECTOR3<double>& extents,
                                             double margin, bool) {
                        return t && area->ContainsPosition(*t, at, extents, margin);
                    };
                    out.dangers.push_back(std::move(danger));
                    return false;
                });
            }
        }
    return out;
}

// The foes whose cast an interrupt could break, and the NPCs a taunt could turn; the ability
// choice reads them. The caller holds the pass's multi-lock.
void CollectInterruptAndTauntCandidates(const NPC_t& n, const Own_t& own, const Stock_t& stock, TIME now,
                                        NpcAbilityTick_t& out) {
    for (const auto& [key, other] : own.threat) {
        if (!other)
            continue;
        const CastProgress_t cast = other->GetCurrentCastProgress(now);
        // A cast that cannot be broken (flag bits 1 and 2) is no use to interrupt; one far from its
        // end is left for later unless it is a channel (bit 4). Only an NPC's cast reports the
        // time it has left; no other caster reports a cast at all yet.
        const auto* caster = other->GetCharacterType() == 0 ? dynamic_cast<const NPC_t*>(other.get()) : nullptr;
        int64_t remainingMs = 0;
        if (caster) {
            caster->GetMutex().AssertHeld(); // a threat-list character, in the pass's multi-lock
            remainingMs = caster->GetCurrentCast().remainingMs;
        }
        const bool breakable = (cast.value & 3) == 0 && ((cast.value & 4) != 0 || remainingMs <= kInterruptWindowMs);
        if (!std::isnan(cast.progress) && breakable)
            if (SharedPointer<const Ability> ability = AbilityLoader::GetAbility(cast.abilityId); ability && ability->aiInterrupt) {
                const SharedPointer<Entity> caster(other);
                const double base = ability->interruptable ? 1.0 : 0.0;
                if (Entity::ModifyValueBuff(caster, caster, "Ability:" + ability->name + ":Interruptable", base, now) > 0)
                    out.interruptCandidates.push_back(other);
            }
        if (other->GetCharacterType() == 0 && !stock.doNotAttack.count(other->GetID())) {
            if (const NPC_t* foe = dynamic_cast<const NPC_t*>(other.get())) {
                foe->GetMutex().AssertHeld(); // a threat-list character, in the pass's multi-lock
                if (foe->combat.TargetID != n.ID && foe->HasTargetedAbility())
                    out.tauntCandidates.push_back(other);
            }
        }
    }
}
} // namespace

bool NpcCombatPass::HasSupportRule(const NPC_t& n) {
    auto helps = [](const std::vector<NpcAbility_t>& rules) {
        for (const NpcAbility_t& rule : rules) {
            if (!rule.ability)
                continue;
            if (rule.ability->targetType == Ability::ETargetType::Friendly)
                return true;
            if (rule.ability->targetType == Ability::ETargetType::Self)
                for (const auto& entry : rule.ability->damage)
                    if (entry && entry->type != AbilityDamage::EType::Self &&
                        entry->attitude == AbilityDamage::EAttitude::Friendly)
                        return true;
        }
        return false;
    };
    if (!n.AI || !n.AI->disableSpeciesAbilities)
        if (SharedPointer<const Species> species = n.GetSpecies(); species && helps(species->npcAbilities))
            return true;
    return n.AI && helps(n.AI->npcAbilities);
}

bool NpcCombatPass::IsAbandoned(const NpcCombatState_t& combat, uint64_t characterId, TIME now) {
    auto found = combat.AbandonedHealTargets.find(characterId);
    return found != combat.AbandonedHealTargets.end() && now.ticks - found->second.ticks < kAbandonTicks;
}

bool NpcCombatPass::JoinFightCallback(const SharedPointer<NPC_t>& found,
                                      const std::vector<SharedPointer<CharacterBase>>& opponents, uint64_t& random) {
    if (opponents.empty() || !found)
        return false;
    random ^= random << 13;
    random ^= random >> 7;
    random ^= random << 17;
    const SharedPointer<CharacterBase>& drawn = opponents[random % opponents.size()];
    if (!drawn || drawn.get() == static_cast<CharacterBase*>(found.get()))
        return false;
    std::vector<MutexBase*> locks = found->LocksWith(*drawn);
    MULTILOCK both{std::span<MutexBase* const>(locks)};
    found->GetMutex().AssertHeld();
    const bool samePhase = found->IsInAllPhases() || drawn->IsInAllPhases() ||
                           PhaseSetsMeet(found->GetPhases(), drawn->GetPhases());
    if (samePhase && found->IsValidTargetFor(drawn.get()) &&
        GetAttitude(found->GetCharacterContext(), drawn->GetCharacterContext()).attitude == ATTITUDE_HOSTILE)
        CharacterBase::EnterCombatWith(SharedPointer<CharacterBase>(found), drawn);
    return false;
}

namespace {

// What the pass copies of the NPC before it lets the NPC's lock go.
Own_t CopyOwn(NPC_t& n) REQUIRES(n.GetMutex()) {
    Own_t own;
    own.id = n.ID;
    own.position = n.Position;
    own.extents = n.Extents;
    own.context = n.GetCharacterContext();
    own.phases = n.GetPhases();
    own.allPhases = n.IsInAllPhases();
    own.instanceId = n.TerrainInstanceID;
    own.helps = NpcCombatPass::HasSupportRule(n);
    own.attackableOrTargetable = (n.Flags & (NPC_t::FlagBits::attackable | NPC_t::FlagBits::targetable)) != 0;
    for (const auto& [key, entry] : n.threat)
        own.threat.emplace_back(key, entry.other);
    for (const auto& [key, weak] : n.combatPartners)
        if (SharedPointer<CharacterBase> partner = weak.Lock())
            own.partners.push_back(std::move(partner));
    own.leader = n.Master;
    own.doNotHeal = n.HasDoNotHealBuff();
    own.health = n.HealthFraction;
    own.unattackable = !n.IsAttackable();
    return own;
}

// A friend the NPC could not reach in three searches is given up for a while. Returns whether one was.
bool ReleaseUnreachableHealTarget(NPC_t& n, TIME now) REQUIRES(n.GetMutex()) {
    NpcCombatState_t& st = n.combat;
    if (st.HealTargetKey != 0 && n.movement.FailedPathSearches > 2 && !st.IsCasting()) {
        st.AbandonedHealTargets[st.HealTargetKey] = now;
        st.HealTargetKey = 0;
        return true;
    }
    return false;
}

// The friends and foes around the NPC and the areas they spread, read while the NPC is not locked.
struct Surroundings_t {
    Stock_t stock;
    std::vector<NpcCombatContact_t> contacts;  // the fighters' and the chunks' areas
    std::vector<NpcCombatContact_t> allyAreas; // the allies' and the leader's areas
    NpcCombatBound_t bound;
};

// The areas around the NPC: its fighters' buffs and casts first, then the effects of the chunks,
// then its allies' buffs and casts (the danger areas of its own buffs come last). The caller holds
// no lock of the NPC's.
Surroundings_t GatherSurroundings(const SharedPointer<NPC_t>& self, const NpcCombatTick_t& tick, const Own_t& own) {
    const Terrain& terrain = *tick.terrain;
    Surroundings_t s;
    s.stock = TakeStock(self, tick, own);
    std::vector<SharedPointer<CharacterBase>> spreading;
    for (const auto& [key, other] : own.threat)
        spreading.push_back(other);
    spreading.insert(spreading.end(), own.partners.begin(), own.partners.end());
    s.contacts = GetCharacterAreaContacts(self, terrain, spreading, tick.now);
    for (NpcCombatContact_t& contact : Host<NpcCombatAreasHost>::Get().GetContacts(self, tick.snapshot, tick.now))
        s.contacts.push_back(std::move(contact));
    spreading.clear();
    for (const Seen_t& ally : s.stock.allies)
        spreading.push_back(ally.character);
    if (own.leader)
        spreading.push_back(SharedPointer<CharacterBase>(own.leader));
    s.allyAreas = GetCharacterAreaContacts(self, terrain, spreading, tick.now);
    s.bound = Host<NpcCombatAreasHost>::Get().GetBound(self, tick.snapshot, tick.now);
    return s;
}

// The NPC itself, and its leader, are friends too. The caller holds the NPC's lock, which is its
// leader's too (a follower's lock is its master's).
void AddSelfAndLeader(const SharedPointer<NPC_t>& self, const Own_t& own, const Terrain& terrain, TIME now,
                      Stock_t& stock) REQUIRES(self->GetMutex()) {
    if (!own.doNotHeal)
        stock.friends[own.id] = Seen_t{SharedPointer<CharacterBase>(self), own.id, own.position, own.extents, own.health,
                                       own.health == 0.0, false, false, own.unattackable, {}};
    const SharedPointer<Character_t>& leader = own.leader;
    if (leader && !leader->HasDoNotHealBuff()) {
        Seen_t seen{SharedPointer<CharacterBase>(leader), leader->GetID(),
                    own.position + Difference(terrain, own.position, leader->GetPosition()),
                    CharacterBase::GetScaledExtents(SharedPointer<CharacterBase>(leader), now),
                    leader->GetHealthFraction(), leader->IsDead(), false, false, !leader->IsAttackable(), {}};
        stock.friends[seen.id] = seen;
        if (!seen.dead)
            stock.allies.push_back(seen);
    }
}

struct HealPick_t {
    SharedPointer<CharacterBase> target;
    bool someoneNeedsHelp = false;
};

// The friend to heal: the stored one while it is still a friend and the NPC casts, else a new choice.
HealPick_t PickHealTarget(NPC_t& n, const Own_t& own, Stock_t& stock, TIME now) REQUIRES(n.GetMutex()) {
    NpcCombatState_t& st = n.combat;
    HealPick_t pick;
    if (auto found = stock.friends.find(st.HealTargetKey); st.HealTargetKey != 0 && found != stock.friends.end())
        pick.target = found->second.character;
    else
        st.HealTargetKey = 0;
    if (st.HealTargetKey == 0 || !st.IsCasting()) {
        std::vector<HealCandidate_t> candidates;
        for (const auto& [id, seen] : stock.friends)
            if (!NpcCombatPass::IsAbandoned(st, id, now) || id == own.id)
                candidates.push_back({id, seen.health, own.attackableOrTargetable && seen.unattackable});
        const HealChoice_t choice = ChooseHealTarget(candidates, now.ticks / 10000000);
        st.HealTargetKey = choice.id;
        pick.someoneNeedsHelp = choice.someoneNeedsHelp;
        pick.target = choice.id ? stock.friends[choice.id].character : SharedPointer<CharacterBase>();
    }
    return pick;
}

// A leader's follower fights its leader's foe, at the threat its previous target had.
SharedPointer<CharacterBase> TakeLeadersTarget(NPC_t& n, Character_t& leader, const Stock_t& stock)
    REQUIRES(n.GetMutex()) {
    NpcCombatState_t& st = n.combat;
    SharedPointer<CharacterBase> theirs = leader.GetCombatTarget();
    if (!theirs || stock.doNotAttack.count(theirs->GetID()))
        return {};
    int64_t previous = 0;
    for (const auto& [key, entry] : n.threat)
        if (entry.other && entry.other->GetID() == st.TargetID)
            previous = entry.threat;
    st.TargetID = theirs->GetID();
    if (auto [entry, made] = CharacterBase::InsertThreatEntry(n, theirs); entry != n.threat.end())
        entry->second.threat = previous;
    return theirs;
}

// The searches for the target failed too often: its threat entry is marked unreachable, and an NPC
// without a leader whose every foe is unreachable gives up (no longer a valid target, the next
// pass drops all).
void MarkTargetUnreachable(NPC_t& n, bool hasLeader, TIME now) REQUIRES(n.GetMutex()) {
    NpcCombatState_t& st = n.combat;
    auto mark = [&](uint64_t id) {
        for (auto& [key, entry] : n.threat)
            if (entry.other && entry.other->GetID() == id) {
                entry.threat = 0;
                entry.flag = 1; // unreachable
                entry.flaggedAt = now;
                return true;
            }
        return false;
    };
    if (!(st.CastTargetID != 0 && mark(st.CastTargetID)))
        mark(st.TargetID);
    const bool allUnreachable =
        std::all_of(n.threat.begin(), n.threat.end(), [](const auto& e) { return e.second.flag != 0; });
    if (!hasLeader && allUnreachable)
        n.Despawning = 1;
}

// The foe with the most threat, a challenger needing 130 % of the current target's.
SharedPointer<CharacterBase> TakeThreatListTarget(NPC_t& n, const Stock_t& stock) REQUIRES(n.GetMutex()) {
    NpcCombatState_t& st = n.combat;
    std::vector<ThreatCandidate_t> list;
    for (const auto& [key, entry] : n.threat)
        if (entry.other)
            list.push_back({entry.other->GetID(), uint64_t(std::max<int64_t>(entry.threat, 0)),
                            stock.doNotAttack.count(entry.other->GetID()) != 0});
    st.TargetID = ChooseThreatTarget(list, st.TargetID);
    SharedPointer<CharacterBase> target;
    for (const auto& [key, entry] : n.threat)
        if (entry.other && entry.other->GetID() == st.TargetID)
            target = entry.other;
    return target;
}

// The foe to attack: the leader's, or the threat list's; a running cast's target comes first
// unless the searches for it failed.
SharedPointer<CharacterBase> PickThreatTarget(NPC_t& n, const Own_t& own, const Stock_t& stock,
                                              bool releasedHealTarget, TIME now) REQUIRES(n.GetMutex()) {
    NpcCombatState_t& st = n.combat;
    const uint64_t patience = st.TargetID != 0 && st.TargetID == st.CastTargetID ? 10 : 2;
    const bool searchesFailed = n.movement.FailedPathSearches > patience;
    SharedPointer<CharacterBase> target;
    if (own.leader && !(n.spawn.MasterFlags & NPC_t::MasterFlagBits::ownThreat)) {
        target = TakeLeadersTarget(n, *own.leader, stock);
    } else {
        if (searchesFailed)
            MarkTargetUnreachable(n, own.leader != nullptr, now);
        target = TakeThreatListTarget(n, stock);
    }
    if (searchesFailed) {
        n.movement.FailedPathSearches = 0;
        st.CastTargetID = 0;
    }
    if (releasedHealTarget)
        n.movement.FailedPathSearches = 0;
    if (!searchesFailed && st.CastTargetID != 0)
        for (const auto& [key, entry] : n.threat)
            if (entry.other && entry.other->GetID() == st.CastTargetID)
                target = entry.other;
    return target;
}

// Every character the pass touches, for one multi-lock with the NPC, in address order.
std::vector<MutexBase*> CollectPassLocks(NPC_t& n, const Own_t& own, const Stock_t& stock,
                                         const SharedPointer<CharacterBase>& target,
                                         const SharedPointer<CharacterBase>& healTarget) {
    std::vector<MutexBase*> locks{&n.GetMutex()};
    for (const auto& [key, other] : own.threat)
        if (other)
            locks.push_back(&other->GetMutex());
    for (const SharedPointer<CharacterBase>& partner : own.partners)
        locks.push_back(&partner->GetMutex());
    for (const auto& [id, seen] : stock.friends)
        locks.push_back(&seen.character->GetMutex());
    if (target)
        locks.push_back(&target->GetMutex());
    if (healTarget)
        locks.push_back(&healTarget->GetMutex());
    if (own.leader)
        locks.push_back(&own.leader->GetMutex());
    std::sort(locks.begin(), locks.end());
    locks.erase(std::unique(locks.begin(), locks.end()), locks.end());
    return locks;
}

// Opponents or partners that came or went while the NPC was not locked, or a talk, a death or a
// fight's end that came meanwhile: the tick's to carry out, as on any other tick. The caller
// holds the pass's multi-lock.
bool ChangedWhileUnlocked(NPC_t& n, const Own_t& own, const NpcCombatTick_t& tick) REQUIRES(n.GetMutex()) {
    bool same = n.threat.size() == own.threat.size();
    for (const auto& [key, other] : own.threat)
        same = same && n.threat.count(key);
    size_t livePartners = 0;
    for (const auto& [key, weak] : n.combatPartners)
        if (!weak.Expired()) {
            ++livePartners;
            same = same && std::any_of(own.partners.begin(), own.partners.end(),
                                       [k = key](const SharedPointer<CharacterBase>& p) { return p.get() == k; });
        }
    same = same && livePartners == own.partners.size();
    const bool talks = !n.conversation.ConversationPartners.empty() && !n.IsInCombat();
    const bool beaten = n.HealthFraction == 0.0 || n.HealthFraction == tick.endHealth;
    return !same || talks || beaten || (n.threat.empty() && n.combatPartners.empty());
}

// Combat start: the initial cooldowns on the tick the NPC enters combat. Returns whether it did.
bool StartCombat(NPC_t& n) REQUIRES(n.GetMutex()) {
    NpcCombatState_t& st = n.combat;
    const bool inCombat = n.IsInCombat();
    const bool combatStarted = st.WasInCombat == 0 && inCombat;
    if (combatStarted)
        NpcAbilityUse::WriteInitialCooldowns(n);
    if (st.WasInCombat || inCombat)
        st.WasInCombat = 1;
    return combatStarted;
}

// The leash's inputs as the NPC stands now.
LeashInput_t ReadLeash(NPC_t& n, const Own_t& own, const NpcCombatTick_t& tick,
                       const SharedPointer<CharacterBase>& target) REQUIRES(n.GetMutex()) {
    const Terrain& terrain = *tick.terrain;
    LeashInput_t leash;
    leash.playerPresent = tick.playersPresent;
    leash.validTarget = n.IsValidTarget();
    leash.hasLeader = own.leader != nullptr;
    leash.leaderInCombat = own.leader && own.leader->IsInCombat();
    leash.attackableOrTargetable = own.attackableOrTargetable;
    leash.encounterMember = false; // no encounter leash: the AI keeps no encounter area of participants and fighters
    leash.ownCombat = (n.spawn.MasterFlags & NPC_t::MasterFlagBits::ownCombat) != 0;
    leash.homeDistance2 = Difference(terrain, n.movement.HomePosition, n.Position).GetLengthSquared();
    leash.leashRadius = n.movement.LeashRadius;
    leash.hasTarget = target != nullptr;
    if (target)
        leash.targetDistance2 = Difference(terrain, n.Position, target->GetPosition()).GetLengthSquared();
    return leash;
}

// End of combat and the leash: the fighters out of the fight, or all of them, end combat with the
// NPC. Returns how the pass ends when someone was dropped; nothing when the pass goes on. The
// caller holds the pass's multi-lock.
std::optional<ECombatPass> EndCombatAndLeash(const SharedPointer<NPC_t>& self, const Own_t& own,
                                             const NpcCombatTick_t& tick, SharedPointer<CharacterBase>& target)
    REQUIRES(self->GetMutex()) {
    NPC_t& n = *self;
    n.GetMutex().AssertHeld(); // the caller holds it as self's; the analysis knows no aliases
    NpcCombatState_t& st = n.combat;
    std::vector<SharedPointer<CharacterBase>> dropped;
    for (const auto& [key, other] : own.threat)
        if (other && IsOutOfFight(n, *other, *tick.terrain))
            dropped.push_back(other);
    const ELeash decision = DecideLeash(ReadLeash(n, own, tick, target));
    bool targetDropped = decision == ELeash::DropTarget && target;
    if (decision == ELeash::DropAll) {
        dropped.clear();
        for (const auto& [key, other] : own.threat)
            if (other)
                dropped.push_back(other);
        dropped.insert(dropped.end(), own.partners.begin(), own.partners.end());
        targetDropped = target != nullptr;
    }
    const SharedPointer<CharacterBase> me(self);
    for (const SharedPointer<CharacterBase>& other : dropped) {
        CharacterBase::EndCombatWith(other, me);
        if (st.TargetID == other->GetID())
            st.TargetID = 0;
        if (st.CastTargetID == other->GetID()) {
            if (st.CastAbility && !NpcAbilityUse::IsSupportAbility(*st.CastAbility))
                st.CastAbility.Reset();
            st.CastTargetID = 0;
        }
    }
    if (targetDropped) {
        CharacterBase::EndCombatWith(target, me);
        target.Reset();
        st.TargetID = 0;
        st.CastTargetID = 0;
        st.CastAbility.Reset();
        st.Channels.clear();
    }
    if (targetDropped && own.leader)
        return ECombatPass::TickEnded;
    if (!dropped.empty() || targetDropped)
        return decision == ELeash::DropAll ? ECombatPass::DroppedAll : ECombatPass::EndedSome;
    return std::nullopt;
}

// What the areas around the NPC and its buffs ask of where it stands.
struct Dangers_t {
    bool inDanger = false;
    bool hostileArea = false;
    uint32_t wantedState = 0; // 0 no wanted area, 1 the NPC stands in one, 2 it stands in none
    bool moveTo = false;
};

// Dangers: the areas around the NPC, then the allies its buffs keep it away from. The caller holds
// the pass's multi-lock.
Dangers_t ReadDangers(const NPC_t& n, const std::vector<NpcCombatContact_t>& contacts, const BuffMovement_t& buffMovement,
                      const Own_t& own, const Stock_t& stock) REQUIRES(n.GetMutex()) {
    Dangers_t out;
    for (const NpcCombatContact_t& c : contacts) {
        if (!n.combat.IdSetA.count(c.typeId) && c.kind != ECombatAreaKind::MoveIn) {
            if (c.kind == ECombatAreaKind::MoveOut && c.inside)
                out.inDanger = true;
            else if (c.kind == ECombatAreaKind::MoveAway) {
                out.hostileArea = true;
                out.inDanger = c.inside && !n.combat.IdSetB.count(c.effectId);
            }
        } else if (c.inside) {
            out.wantedState = 1;
        } else if (out.wantedState != 1) {
            out.wantedState = 2;
        }
    }
    out.moveTo = buffMovement.moveTo;
    if (buffMovement.keepAway > 0)
        for (const Seen_t& ally : stock.allies)
            if ((ally.position - own.position).GetLengthSquared() < buffMovement.keepAway * buffMovement.keepAway)
                out.moveTo = true;
    return out;
}

// The ability choice, over the friends and foes the pass saw. The caller holds the pass's multi-lock.
NpcAbilityChoice_t ChooseCombatAbility(const SharedPointer<NPC_t>& self, const Own_t& own, const Stock_t& stock,
                                       const SharedPointer<CharacterBase>& target, const HealPick_t& heal,
                                       const NpcCombatTick_t& tick) REQUIRES(self->GetMutex()) {
    NPC_t& n = *self;
    n.GetMutex().AssertHeld(); // the caller holds it as self's; the analysis knows no aliases
    const TIME now = tick.now;
    NpcAbilityTick_t abilityTick;
    abilityTick.now = now;
    abilityTick.threatTarget = target;
    abilityTick.healTarget = heal.target;
    for (const auto& [id, seen] : stock.friends)
        abilityTick.friendlyCandidates.push_back({seen.character, seen.health, NpcCombatPass::IsAbandoned(n.combat, id, now)});
    for (const Seen_t& ally : stock.allies)
        abilityTick.allies.push_back({ally.character, ally.position, ally.extents, ally.health, 0});
    for (const Seen_t& foe : stock.hostiles) {
        abilityTick.hostiles.push_back({foe.character, foe.position, foe.extents, foe.health, foe.doNotAttack});
        if (foe.doNotAttack)
            abilityTick.doNotAttack.insert(foe.character.get());
    }
    CollectInterruptAndTauntCandidates(n, own, stock, now, abilityTick);
    abilityTick.someoneNeedsHelp = heal.someoneNeedsHelp;
    abilityTick.facingOverride = tick.facingFixed;
    abilityTick.rng = XOrShift_RNG_64();
    return NpcAbilityUse::ChooseAbility(self, abilityTick);
}

// Where the NPC goes and how: its move target, whether it must find another place, hold, or move.
struct MoveDecision_t {
    SharedPointer<CharacterBase> target;
    VECTOR3<double> at{0, 0, 0};      // the move target as seen from the NPC
    VECTOR3<double> extents{0, 0, 0}; // the move target's, scaled
    VECTOR3<double> toTarget{0, 0, 0};
    double stopDistance = 0;
    bool needsRange = false;
    bool reachOk = true;
    bool reposition = false;
    bool withinReach = false;
    bool wantsToMove = false;
    bool hold = false;
    double speed = 0;
};

// Movement decision: the move target, then whether the NPC reaches it from where it stands, and
// the speed. A path whose first waypoint the NPC reached is dropped. The caller holds the pass's
// multi-lock.
MoveDecision_t DecideMovement(const SharedPointer<NPC_t>& self, const Own_t& own, const NpcCombatTick_t& tick,
                              const NpcAbilityChoice_t& choice, const SharedPointer<CharacterBase>& target,
                              const SharedPointer<CharacterBase>& healTarget, const NpcCombatBound_t& bound,
                              const Dangers_t& dangers, const CrowdControl_t& cc) REQUIRES(self->GetMutex()) {
    NPC_t& n = *self;
    n.GetMutex().AssertHeld(); // the caller holds it as self's; the analysis knows no aliases
    Terrain& terrain = *tick.terrain;
    const TIME now = tick.now;
    const NpcAbility_t* chosen = choice.rule;
    MoveDecision_t m;
    m.target = choice.target ? choice.target : target;
    if (!choice.target && healTarget &&
        (!target || choice.choseSupport || (n.combat.CastAbility && NpcAbilityUse::IsSupportAbility(*n.combat.CastAbility))))
        m.target = healTarget;
    m.at = m.target ? own.position + Difference(terrain, own.position, m.target->GetPosition()) : own.position;
    m.extents = m.target ? CharacterBase::GetScaledExtents(m.target, now) : VECTOR3<double>{0, 0, 0};
    m.toTarget = m.at - own.position;
    const double d = own.extents.x + choice.approachRange;
    m.stopDistance = d - kStopSlack;
    const bool needsSight = NpcMovement::AbilityNeedsLineOfSight(chosen, n);
    m.needsRange = NpcMovement::AbilityNeedsRange(chosen, n);
    // Out of sight (or too far to look) the NPC must find another place; in sight, the areas
    // and its buffs may still send it elsewhere.
    if (needsSight) {
        if (!m.needsRange || NpcMovement::IsWithinReach(m.toTarget, d + 0.5))
            m.reachOk = NpcMovement::HasLineOfSight(now, terrain, own.position, own.extents, m.at, m.extents,
                                                    own.phases, own.instanceId);
        else
            m.reachOk = false;
    }
    m.reposition = !m.reachOk || dangers.moveTo || bound.outside || dangers.inDanger || dangers.wantedState == 2;
    const double castFactor = n.combat.IsCasting() ? NpcMovement::GetCastMovementFactor(self, chosen, now) : 1.0;
    m.withinReach = NpcMovement::IsWithinReach(m.toTarget, d);
    const bool standingWell =
        (castFactor <= 0 || !m.needsRange || m.withinReach) && !m.reposition && !dangers.hostileArea && !cc.fleeing;
    m.wantsToMove = !cc.feared && !cc.stunned && !standingWell;
    if (!m.reposition && !n.movement.Path.empty() &&
        Difference(terrain, own.position, n.movement.Path.front()).GetLengthSquared() < 0.0004)
        n.movement.Path.clear();
    m.hold = !m.reachOk || (castFactor <= 0 && m.wantsToMove && !n.movement.Path.empty()) || cc.silenced;
    m.speed = m.hold ? kChaseSpeed : kChaseSpeed * castFactor;
    return m;
}

struct Booked_t {
    NpcAbilityBooking_t booking;
    uint64_t failedBefore = 0;
    bool droppedAbility = false;
};

// Ability reach: out of reach with the global cooldown run out, the chosen ability waits for the
// NPC to reach its target; otherwise its cooldowns are booked. The caller holds the NPC's lock.
Booked_t BookAbilityReach(NPC_t& n, NpcAbilityChoice_t& choice, const MoveDecision_t& m) REQUIRES(n.GetMutex()) {
    Booked_t b;
    b.failedBefore = n.movement.FailedPathSearches;
    b.booking = NpcAbilityUse::BeginBooking(n);
    const bool outOfReach = !m.reachOk || (m.needsRange && !m.withinReach);
    b.droppedAbility = outOfReach && b.booking.globalCooldown <= 0;
    NpcAbilityUse::Book(n, b.booking, choice, outOfReach, m.hold);
    if (!b.droppedAbility)
        n.movement.FailedPathSearches = 0;
    return b;
}

// The fear step, the path request and the planned step along the path; a cell the NPC no longer
// walks to is left in `after`. Returns the move; `requestSearch` says whether a combat-position
// search is due. The caller holds the NPC's lock.
NpcMovement::MoveRequest_t PlanMoveStep(NPC_t& n, const Own_t& own, const NpcCombatTick_t& tick, const MoveDecision_t& m,
                                        const Booked_t& booked, const NpcCombatBound_t& bound, const Dangers_t& dangers,
                                        const CrowdControl_t& cc, bool& requestSearch, Afterwards_t& after)
    REQUIRES(n.GetMutex()) {
    const Terrain& terrain = *tick.terrain;
    NpcMovement::MoveRequest_t move;
    move.terrain = tick.terrain;
    move.chunkKey = n.ChunkContainer ? n.ChunkContainer->key : tick.chunkKey;
    move.flies = n.CanFly();
    move.facingFixed = tick.facingFixed;
    const bool keepsHeight = move.flies || n.movement.PhysicsState.inLiquid;
    const VECTOR3<double> lastVelocity{n.movement.MovementState.velocity.x, n.movement.MovementState.velocity.y,
                                       n.movement.MovementState.velocity.z};
    if (cc.feared)
        NpcMovement::FearStep(n, cc.stunned, keepsHeight, move);

    requestSearch = false;
    if (m.wantsToMove && !n.movement.PathRequestPending && n.movement.PathCredit > kPathCreditNeeded) {
        const bool keep = !n.movement.Path.empty() &&
                          Difference(terrain, n.movement.PathGoal, m.at).GetLengthSquared() <= 0.25 &&
                          !dangers.moveTo && !bound.outside && !dangers.inDanger && dangers.wantedState == 0 &&
                          !IsZero(lastVelocity);
        if (!keep) {
            n.movement.PathCredit = 0;
            n.movement.PathGoal = m.at;
            if (IsZero(lastVelocity))
                n.movement.Path.clear();
            requestSearch = true;
        }
    }
    if (n.movement.Path.empty() && !(booked.droppedAbility && booked.failedBefore != 0)) {
        n.movement.MoveDecisionCountdown = n.movement.PathRequestPending || requestSearch ? kPathWaitMs : 0;
        n.movement.MoveVector = {0, 0, 0};
    }
    move.facingTarget = m.toTarget;
    if (n.combat.CastAbility && n.combat.CastTime != 0 && !n.combat.CastAbility->turnWhileCasting) {
        const VECTOR3<float>& f = n.movement.MovementState.facing;
        move.facingTarget = {std::cos(f.x) * std::sin(f.y), -std::sin(f.x), std::cos(f.x) * std::cos(f.y)};
    }
    if (cc.stunned) {
        move.displacement = {0, 0, 0};
        move.velocity = {0, 0, 0};
    } else if (!cc.feared && (m.wantsToMove || m.reposition)) {
        const VECTOR3<double> facing = move.facingTarget;
        NpcMovement::CombatPathStep(n, m.speed, move.flies, keepsHeight, m.reposition, move);
        if (IsZero(move.velocity))
            move.facingTarget = facing;
    }
    if (!n.movement.PathRequestPending && !requestSearch && n.movement.Path.empty() && n.movement.HoldsPathTarget()) {
        after.releasedCell = n.movement.PathTarget;
        after.phases = own.phases;
        n.movement.PathTarget = {-1, -1, -1};
    }
    return move;
}

// Write-back: a cast the NPC must hold for is cancelled, the working copy stored, the path credit
// grows. The caller holds the NPC's lock.
void WriteBackMovement(NPC_t& n, Booked_t& booked, bool hold, Afterwards_t& after) REQUIRES(n.GetMutex()) {
    if (hold)
        NpcAbilityUse::CancelCastOnHold(n, booked.booking, after.packets);
    NpcAbilityUse::WriteBack(n, booked.booking);
    n.movement.PathCredit = n.movement.PathCredit > kPathCreditCap - kPathCreditPerTick
                                ? kPathCreditCap
                                : n.movement.PathCredit + kPathCreditPerTick;
}

// The combat-position search: the path job that finds the NPC a place to fight from (or to flee
// to), filed once every lock is let go. The caller holds the pass's multi-lock.
SharedPointer<QueueJob> RequestCombatPositionSearch(const SharedPointer<NPC_t>& self, const Own_t& own,
                                                    const NpcCombatTick_t& tick, std::vector<NpcCombatContact_t> contacts,
                                                    NpcCombatBound_t& bound, const BuffMovement_t& buffMovement,
                                                    const Dangers_t& dangers, const CrowdControl_t& cc,
                                                    const MoveDecision_t& m, const Stock_t& stock, uint64_t failedBefore,
                                                    bool flies)
    REQUIRES(self->GetMutex()) {
    NPC_t& n = *self;
    n.GetMutex().AssertHeld(); // the caller holds it as self's; the analysis knows no aliases
    const Terrain& terrain = *tick.terrain;
    n.movement.PathRequestPending = 1;
    for (const NpcCombatContact_t& c : contacts)
        if (c.kind == ECombatAreaKind::MoveAway && (dangers.wantedState == 0 || !n.combat.IdSetA.count(c.typeId)))
            n.combat.IdSetB.insert(c.effectId);
    auto search = std::make_shared<NpcCombatSearch_t>();
    search->seekSet = n.combat.IdSetA;
    search->wantedState = dangers.wantedState;
    search->contacts = std::move(contacts);
    search->area = std::move(bound.contains);
    search->outsideArea = bound.outside;
    search->extents = own.extents;
    search->origin = own.position;
    search->keepAway = buffMovement.keepAway;
    search->inDanger = dangers.inDanger;
    search->failedBefore = failedBefore != 0;
    search->fleeing = cc.fleeing;
    search->hostileArea = dangers.hostileArea;
    for (const Seen_t& ally : stock.allies)
        search->allies.push_back(ally.position);
    search->targetExtents = m.extents;
    search->ownExtents = own.extents;
    search->stopDistance = m.stopDistance;
    search->targetPosition = m.at;
    if (cc.fleeing)
        for (const auto& [key, other] : own.threat)
            if (other) {
                const VECTOR3<double> e = CharacterBase::GetScaledExtents(other, tick.now);
                search->threats.emplace_back(own.position + Difference(terrain, own.position, other->GetPosition()), e.y);
            }
    search->npc = self;
    search->npcId = own.id;
    VECTOR3<double> goal = m.at;
    if (buffMovement.npcGoal) {
        goal = *buffMovement.npcGoal;
    } else if (cc.fleeing) {
        VECTOR3<double> away = own.position - m.at;
        const double length = away.GetLength();
        goal = length > 0 ? own.position + away * (kFleeDistance / length) : own.position;
    }
    if (flies)
        goal.y += kFlyerGoalLift;
    Pathfinding::NpcGetShortestPathJob<NpcCombatKey_t>::Request_t request;
    request.start = own.position;
    request.goal = goal;
    request.altitude = buffMovement.npcGoal ? buffMovement.npcGoal->y
                       : cc.fleeing         ? std::numeric_limits<double>::quiet_NaN()
                                            : m.at.y;
    request.extents = own.extents;
    request.phases = own.phases;
    request.instanceId = own.instanceId;
    request.noResult = {0, 0.0};
    request.extraNodes = cc.fleeing && !dangers.hostileArea ? 0 : kCombatStopCount;
    request.hoverHeight = flies ? kFlyerHoverHeight : -1;
    std::shared_ptr<const NpcCombatSearch_t> shared = search;
    request.stepCost = dangers.moveTo || !(search->keepAway > 0) ? NpcCombatPosition::CombatStepCost(shared)
                                                                 : NpcCombatPosition::CombatStepCostKeepAway(shared);
    request.goalTest = !dangers.moveTo && !dangers.inDanger && !dangers.hostileArea && !cc.fleeing && dangers.wantedState == 0
                           ? NpcCombatPosition::AttackPositionGoal(shared)
                           : NpcCombatPosition::RepositionGoal(shared);
    return SharedPointer<QueueJob>(new Pathfinding::NpcGetShortestPathJob<NpcCombatKey_t>(
        std::make_unique<NpcPathWalkerOf>(self), tick.terrain, std::move(request)));
}

// The call for help: on the tick combat starts and every 32 ticks after, inside a terrain instance
// (or where the NPC's flags ask for it), for an NPC someone may fight; the NPC's foes are the ones
// to draw from. The caller holds the pass's multi-lock.
std::vector<SharedPointer<CharacterBase>> CollectCallForHelp(const NPC_t& n, const Own_t& own, bool combatStarted,
                                                             uint64_t tickNumber) REQUIRES(n.GetMutex()) {
    std::vector<SharedPointer<CharacterBase>> opponents;
    if ((combatStarted || (tickNumber & 31) == 0) &&
        (own.instanceId != NPC_t::kNone || (n.Flags & kCallsForHelpOutside)) && CanBeFought(n))
        for (const auto& [key, other] : own.threat)
            if (other)
                opponents.push_back(other);
    return opponents;
}

// What the pass left to do once every lock is let go: the released cell, the path job, the
// packets, and the call for help to the NPCs near. The caller holds no character lock.
void CarryOutAfterwards(const NPC_t& n, const Own_t& own, Terrain& terrain, const Afterwards_t& after) {
    if (after.releasedCell)
        CellClaims::ReleaseCellClaim(terrain, {after.releasedCell->x, after.releasedCell->y, after.releasedCell->z},
                                     own.id, after.phases, own.instanceId);
    if (after.pathJob)
        FileNpcPathJob(terrain, after.pathJob);
    for (const SharedPointer<NetworkPacket>& packet : after.packets)
        Host<CombatSurroundings>::Get().SendToNearbyPlayers(terrain, own.position, own.instanceId, packet);
    if (!after.callForHelp.empty()) {
        std::vector<SharedPointer<CharacterBase>> near;
        Host<CombatSurroundings>::Get().CollectCharactersInRadius(terrain, own.position, kCallForHelpRadius,
                                                                  own.instanceId, near);
        XOrShift_RNG_64 rng;
        uint64_t random = rng.Next();
        for (const SharedPointer<CharacterBase>& character : near)
            if (character && character->GetCharacterType() == 0 && character.get() != static_cast<const CharacterBase*>(&n))
                NpcCombatPass::JoinFightCallback(SharedPointer<NPC_t>(character), after.callForHelp, random);
    }
}

} // namespace

ECombatPass NpcCombatPass::RunCombatPass(const SharedPointer<NPC_t>& self, Lockable& held, const NpcCombatTick_t& tick) {
    NPC_t& n = *self;
    n.GetMutex().AssertHeld(); // the caller holds it as self's; the analysis knows no aliases
    const TIME now = tick.now;
    Terrain& terrain = *tick.terrain;

    const bool releasedHealTarget = ReleaseUnreachableHealTarget(n, now);
    const Own_t own = CopyOwn(n);

    held.Unlock();
    Surroundings_t around = GatherSurroundings(self, tick, own);
    held.Relock();
    n.GetMutex().AssertHeld();

    Stock_t& stock = around.stock;
    AddSelfAndLeader(self, own, terrain, now, stock);
    const HealPick_t heal = PickHealTarget(n, own, stock, now);
    SharedPointer<CharacterBase> target = PickThreatTarget(n, own, stock, releasedHealTarget, now);
    const std::vector<MutexBase*> locks = CollectPassLocks(n, own, stock, target, heal.target);

    held.Unlock();
    Afterwards_t after;
    {
        MULTILOCK all{std::span<MutexBase* const>(locks)};
        n.GetMutex().AssertHeld();
        if (ChangedWhileUnlocked(n, own, tick)) {
            all.Unlock();
            held.Relock();
            return ECombatPass::EndedSome;
        }
        const bool combatStarted = StartCombat(n);
        if (const std::optional<ECombatPass> ended = EndCombatAndLeash(self, own, tick, target)) {
            all.Unlock();
            held.Relock();
            return *ended;
        }

        // What the NPC's buffs ask of its place; an NPC outside its encounter's area only makes its way back.
        BuffMovement_t buffMovement =
            around.bound.outside ? BuffMovement_t{} : ReadBuffMovementRules(n, own, stock, terrain, now);
        std::vector<NpcCombatContact_t>& contacts = around.contacts;
        for (NpcCombatContact_t& area : around.allyAreas)
            contacts.push_back(std::move(area));
        for (NpcCombatContact_t& danger : buffMovement.dangers)
            contacts.push_back(std::move(danger));
        const Dangers_t dangers = ReadDangers(n, contacts, buffMovement, own, stock);
        const CrowdControl_t cc =
            DecideCrowdControl(ImmunityOf(n), ReadCrowdControl(self, now), n.combat.FleeTime, !n.movement.Path.empty());
        NpcAbilityChoice_t choice = ChooseCombatAbility(self, own, stock, target, heal, tick);

        const MoveDecision_t m = DecideMovement(self, own, tick, choice, target, heal.target, around.bound, dangers, cc);
        Booked_t booked = BookAbilityReach(n, choice, m);
        bool requestSearch = false;
        NpcMovement::MoveRequest_t move =
            PlanMoveStep(n, own, tick, m, booked, around.bound, dangers, cc, requestSearch, after);
        WriteBackMovement(n, booked, m.hold, after);
        if (requestSearch)
            after.pathJob = RequestCombatPositionSearch(self, own, tick, std::move(contacts), around.bound,
                                                        buffMovement, dangers, cc, m, stock, booked.failedBefore,
                                                        move.flies);

        move.media = NpcMovement::GetMovementMediaOf(self, now);
        NpcMovement::ScheduleMove(self, tick.entry, std::move(move), now);
        NpcAbilityUse::FinishTick(self, all, choice, m.target, m.target, cc.silenced, now, after.packets);
        after.callForHelp = CollectCallForHelp(n, own, combatStarted, tick.tickNumber);
    }

    CarryOutAfterwards(n, own, terrain, after);
    held.Relock();
    return ECombatPass::Stays;
}
