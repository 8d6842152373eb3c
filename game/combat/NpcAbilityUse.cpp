#include "game/combat/NpcAbilityUse.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <string>

#include "core/Host.h"
#include "core/Matrix.h"
#include "damage/AbilityDamageEvaluation.h"
#include "damage/DamageHosts.h"
#include "game/combat/NpcAbilityApplication.h"
#include "game/combat/NpcAbilityHooks.h"
#include "net/NetworkPacket.h"
#include "net/packets/CharacterInfoPackets.h"
#include "net/packets/CombatPackets.h"
#include "rules/Ability.h"
#include "rules/NpcAbilityTarget.h"
#include "terrain/TerrainGeometry.h"
#include "world/characters/CharacterBuff.h"
#include "world/npcs/Npc.h"
#include "world/npcs/ai/NpcMovement.h"
#include "world/npcs/definitions/Species.h"

namespace {

using EType = AbilityDamage::EType;
using ETargetType = Ability::ETargetType;
using Vec = VECTOR3<double>;

constexpr double kFarAway = 10000000.0;  // the range kept while busy or without rules
constexpr double kNoCandidate = 1000000.0; // the range kept while no rule is usable
constexpr int32_t kOutOfReachPause = 50;
constexpr uint64_t kUrgent = uint64_t(1) << 63; // an interrupt or taunt outranks every plain rule
constexpr uint8_t kCharacterEventCastCancelled = 8;
constexpr uint8_t kBeginCastAtPlayer = 16;
constexpr uint8_t kBeginCastAtOther = 80;

// One usable rule of this tick's choice.
struct Candidate_t {
    const NpcAbility_t* rule = nullptr;
    double range = 0.0;
    bool readyRange = false;
    int32_t cooldown = 0;
    SharedPointer<CharacterBase> target;
    uint64_t priority = 0;
    bool support = false;
    bool Ready() const { return cooldown == 0 && readyRange; }
};

// A character a rule's target search looked at.
struct Searched_t {
    SharedPointer<CharacterBase> character;
    NpcAbility_t::CandidateFacts_t facts;
    bool marked = false;
    bool flag = false; // abandoned heal target, or recently unreachable opponent: last
};

// One rule list of the NPC and the id of its owner (the default script plugin of its checks).
struct RuleList_t {
    const std::vector<NpcAbility_t>* rules;
    uint64_t owner;
};

// The rule lists of the NPC: its species' (unless the AI definition turns them off), then its
// AI definition's. The species and the AI definition are loaded once and outlive the tick.
std::vector<RuleList_t> RuleLists(const NPC_t& n) REQUIRES_SHARED(n.GetMutex()) {
    std::vector<RuleList_t> lists;
    if (!n.AI || !n.AI->disableSpeciesAbilities)
        if (SharedPointer<const Species> species = n.GetSpecies(); species && !species->npcAbilities.empty())
            lists.push_back({&species->npcAbilities, n.GetSpeciesID()});
    if (n.AI && !n.AI->npcAbilities.empty())
        lists.push_back({&n.AI->npcAbilities, n.AIID.Get()});
    return lists;
}

// A damage entry that acts on someone other than the caster, aimed at foes.
bool StrikesOthers(const Ability& ability, const AbilityDamage& entry) {
    return entry.type != EType::Self && !(ability.targetType == ETargetType::Self && entry.type == EType::Single) &&
           entry.attitude == AbilityDamage::EAttitude::Hostile;
}

Vec DifferenceTo(const NPC_t& n, const Vec& to) REQUIRES_SHARED(n.GetMutex()) {
    const SharedPointer<Terrain> terrain = n.GetTerrain();
    return terrain ? TerrainGeometry::PositionDifference(*terrain, n.Position, to) : to - n.Position;
}

// An opponent the NPC could not reach goes last among its targets for a minute, then counts again.
bool RecentlyUnreachable(const CharacterBase::ThreatEntry_t& entry, TIME now) {
    constexpr TIME kUnreachableFor = TIME::FromMilliseconds(60'000);
    return entry.flag != 0 && now - entry.flaggedAt < kUnreachableFor;
}

template <class T>
const T& DrawFrom(const std::vector<T>& items, XOrShift_RNG_64& rng) {
    // Callers never draw from an empty list.
    return items[size_t(RandomIntInRange(rng, 0, items.size() - 1))];
}

double ApproachRangeOf(const NPC_t& n, const SharedPointer<const Ability>& ability) {
    NpcAbility_t rule;
    rule.ability = ability;
    return NpcMovement::GetApproachRange(n.Extents.x, &rule);
}

// The largest stack count of `buff` the NPC carries at `now`.
uint32_t StacksOf(const NPC_t& n, uint64_t buffId, TIME now) REQUIRES_SHARED(n.GetMutex()) {
    uint32_t most = 0;
    for (const auto& [key, buffs] : n.GetBuffsConst())
        for (const auto& [id, buff] : buffs)
            if (buff && id == buffId)
                most = std::max(most, buff->GetStacks(now));
    return most;
}

// Where a self ability's area lies and which way it faces (the rule test, step 4).
struct Area_t {
    Vec centre;
    Vec direction;
    Vec extents; // of the area's own owner: the NPC for a self ability, else the target
};

Area_t AreaOf(const NPC_t& n, const Ability& a, const Vec& toTarget, const Vec& aimDirection,
              const Vec& targetExtents, bool facingOverride) REQUIRES_SHARED(n.GetMutex()) {
    const Vec target = n.Position + toTarget;
    const double length = toTarget.GetLength();
    const Vec d = length > 0 ? toTarget * (1.0 / length) : Vec{0, 0, 0};
    if (a.targetType != ETargetType::Self)
        return {target, aimDirection, targetExtents};
    Vec direction = d;
    if (facingOverride) {
        const double p = n.movement.FacingOverride.x, y = n.movement.FacingOverride.y;
        direction = {std::sin(y) * std::cos(p), -std::sin(p), std::cos(y) * std::cos(p)};
    }
    double r = a.range;
    for (const auto& entry : a.damage)
        if (entry)
            r = std::min(r, entry->GetEffectiveRadius());
    if (r <= 1.0)
        r = 1.0;
    return {r <= length ? target - d * r : n.Position, direction, n.Extents};
}

bool InBand(double health, const NpcAbility_t& rule) {
    return health >= rule.targetMinHealth && health <= rule.targetMaxHealth;
}

uint64_t IdOf(const SharedPointer<CharacterBase>& c) { return c ? c->GetID() : 0; }

// The sequence moves on after a use of a rule of sequence `s` (-1: none).
void AdvanceSequence(NpcCombatState_t& c, int64_t s) {
    c.SequenceID = s;
    if (s == -1 || c.SequenceStep + 1 == c.SequenceLength) {
        c.SequenceStep = 0;
        c.SequenceID = -1;
    } else {
        ++c.SequenceStep;
    }
}

int32_t HastedTime(const SharedPointer<NPC_t>& self, const Ability& a, const char* what, double base, double haste,
                   TIME now) {
    const SharedPointer<Entity> entity(self);
    const std::vector<std::string> keys{std::string("Abilities:") + what, "Ability:" + a.name + ":" + what};
    const double value = Entity::ModifyValueBuff(entity, entity, keys, base, now) * haste;
    if (!(value > 0))
        return 0;
    return int32_t(std::min(value, double(std::numeric_limits<int32_t>::max())));
}

// The target search of one rule (choice step e).
SharedPointer<CharacterBase> SearchTarget(const SharedPointer<NPC_t>& self, const NpcAbility_t& rule, bool support,
                                          const NpcAbilityTick_t& tick) REQUIRES(self->GetMutex()) {
    NPC_t& n = *self;
    n.GetMutex().AssertHeld();
    std::vector<Searched_t> found;
    if (support) {
        for (const NpcFriendlyCandidate_t& friendly : tick.friendlyCandidates) {
            if (!friendly.character)
                continue;
            NpcAbility_t::CandidateFacts_t facts = TargetFactsOf(*friendly.character, &n, tick.now);
            if (NpcAbility_t::IsValidTarget(rule.target, facts, false))
                found.push_back({friendly.character, std::move(facts), false, friendly.abandoned});
        }
    } else {
        for (const auto& [key, entry] : n.threat) {
            if (!entry.other)
                continue;
            const bool marked = tick.doNotAttack.contains(entry.other.get());
            NpcAbility_t::CandidateFacts_t facts = TargetFactsOf(*entry.other, &n, tick.now);
            if (NpcAbility_t::IsValidTarget(rule.target, facts, marked))
                found.push_back({entry.other, std::move(facts), marked, RecentlyUnreachable(entry, tick.now)});
        }
    }
    using ESelectBy = NpcAbility_t::ESelectBy;
    NpcAbility_t::SortCandidates(
        rule.target, found, [](const Searched_t& s) { return s.marked; },
        [&](const Searched_t& s) { return NpcAbility_t::GetTargetPreference(rule.target, s.facts); },
        [&](const Searched_t& s) {
            n.GetMutex().AssertHeld(); // the search's, which the analysis does not carry into a lambda
            switch (rule.target.selectBy) {
            case ESelectBy::MinHealth:
            case ESelectBy::MaxHealth: return s.character->GetHealthFraction();
            case ESelectBy::ClosestDistance:
            case ESelectBy::FarthestDistance: return DifferenceTo(n, s.character->GetPosition()).GetLengthSquared();
            default: return 0.0; // threat reads as 0 here
            }
        });
    std::stable_sort(found.begin(), found.end(),
                     [](const Searched_t& a, const Searched_t& b) { return !a.flag && b.flag; });
    return found.empty() ? SharedPointer<CharacterBase>() : found.front().character;
}

// The range kept in view while no candidate is ready (choice step n).
double WaitingRange(const std::vector<Candidate_t>& candidates) {
    if (candidates.empty())
        return kNoCandidate;
    int64_t best = std::numeric_limits<int64_t>::max();
    uint64_t priority = 0;
    double r = 0.0;
    for (const Candidate_t& c : candidates) {
        if (c.cooldown < best) {
            r = c.range;
            best = c.cooldown;
        }
        if (c.cooldown <= best) {
            if (c.priority > priority) {
                r = c.range;
                priority = c.priority;
            } else if (c.priority == priority) {
                r = std::max(r, c.range);
            }
        }
    }
    return r;
}

// The ready candidates of the top priority, split into support and hostile ones, each cut to
// those whose abilities have the longest cooldown.
void Rank(const std::vector<Candidate_t>& candidates, std::vector<const Candidate_t*>& support,
          std::vector<const Candidate_t*>& hostile) {
    uint64_t top = 0;
    bool any = false;
    for (const Candidate_t& c : candidates)
        if (c.Ready() && (!any || c.priority > top)) {
            top = c.priority;
            any = true;
        }
    for (const Candidate_t& c : candidates)
        if (c.Ready() && c.priority == top)
            (c.support ? support : hostile).push_back(&c);
    for (std::vector<const Candidate_t*>* list : {&support, &hostile}) {
        uint32_t longest = 0;
        for (const Candidate_t* c : *list)
            longest = std::max(longest, c->rule->ability->cooldown);
        std::erase_if(*list, [&](const Candidate_t* c) { return c->rule->ability->cooldown != longest; });
    }
}

// The choice of a new ability (step 3 b to n); the approach range.
double Choose(const SharedPointer<NPC_t>& self, NpcAbilityTick_t& tick, NpcAbilityChoice_t& choice)
    REQUIRES(self->GetMutex()) {
    NPC_t& n = *self;
    n.GetMutex().AssertHeld();
    NpcCombatState_t& c = n.combat;
    uint32_t phase = 0;
    const std::string& handler = n.AI && !n.AI->getPhase.empty() ? n.AI->getPhase : [&]() -> const std::string& {
        static const std::string none;
        n.GetMutex().AssertHeld(); // Choose's, which the lambda hides
        SharedPointer<const Species> species = n.GetSpecies();
        return species ? species->getPhase : none;
    }();
    if (!handler.empty())
        phase = Host<NpcAbilityHooksHost>::Get().GetRulePhase(handler, XOrShift_RNG_64().Next(), tick.now, n);
    const std::vector<RuleList_t> lists = RuleLists(n);
    if (lists.empty())
        return kFarAway;

    std::vector<Candidate_t> candidates;
    for (const auto& [rules, owner] : lists) {
        for (const NpcAbility_t& rule : *rules) {
            if (!rule.ability || rule.sequenceIndex != c.SequenceStep ||
                (c.SequenceID != -1 && rule.sequenceID != c.SequenceID))
                continue;
            const Ability& a = *rule.ability;
            const bool support = NpcAbilityUse::IsSupportAbility(a);
            const SharedPointer<CharacterBase>& byDefault = support ? tick.healTarget : tick.threatTarget;
            SharedPointer<CharacterBase> target = byDefault;
            const bool search =
                (rule.target.selectBy != NpcAbility_t::ESelectBy::Threat &&
                 !(support && rule.target.selectBy == NpcAbility_t::ESelectBy::MinHealth)) ||
                !byDefault || !NpcAbility_t::IsValidTarget(rule.target, TargetFactsOf(*byDefault, &n, tick.now), false);
            if (search)
                target = SearchTarget(self, rule, support, tick);
            uint64_t priority = rule.priority;
            bool interrupting = false;
            if (!support) {
                std::vector<SharedPointer<CharacterBase>> interruptible;
                for (const SharedPointer<CharacterBase>& candidate : tick.interruptCandidates)
                    if (candidate && NpcAbilityUse::CanInterruptWith(a, candidate))
                        interruptible.push_back(candidate);
                if (!interruptible.empty()) {
                    priority |= kUrgent;
                    target = DrawFrom(interruptible, tick.rng);
                    interrupting = true;
                }
                if (!tick.tauntCandidates.empty() && NpcAbilityUse::CanTauntWith(a)) {
                    priority |= kUrgent;
                    target = DrawFrom(tick.tauntCandidates, tick.rng);
                }
            }
            if (a.targetMustBeDead) {
                target = {};
                if (support) {
                    std::vector<SharedPointer<CharacterBase>> fallen;
                    for (const NpcFriendlyCandidate_t& friendly : tick.friendlyCandidates)
                        if (friendly.character && friendly.health == 0.0)
                            fallen.push_back(friendly.character);
                    if (!fallen.empty())
                        target = DrawFrom(fallen, tick.rng);
                }
            }
            if (!target || (rule.interruptOnly && !interrupting) || !byDefault)
                continue;
            NpcRuleTarget_t aimed;
            aimed.character = target.get();
            aimed.toTarget = DifferenceTo(n, target->GetPosition());
            aimed.aimDirection = MATRIX3::FromEulerAngles(target->GetRotation()).Transform({1, 0, 0});
            aimed.extents = CharacterBase::GetScaledExtents(target, tick.now);
            aimed.health = target->GetHealthFraction();
            if (!NpcAbilityUse::IsRuleUsable(n, rule, aimed, phase, owner, tick))
                continue;
            Candidate_t candidate;
            candidate.rule = &rule;
            candidate.range = NpcMovement::GetApproachRange(n.Extents.x, &rule);
            const double reach = n.Extents.x + candidate.range;
            candidate.readyRange = target != byDefault || rule.moveToTargetAlways ||
                                   !NpcAbilityUse::NeedsTargetInRange(&a) ||
                                   aimed.toTarget.GetLengthSquared() <= reach * reach;
            candidate.cooldown = std::max(0, c.AbilityCooldowns[rule.cooldownID]);
            candidate.target = std::move(target);
            candidate.priority = priority;
            candidate.support = support;
            candidates.push_back(std::move(candidate));
        }
    }
    if (candidates.empty()) {
        c.SequenceID = -1;
        c.SequenceStep = 0;
    }
    std::vector<const Candidate_t*> support, hostile;
    Rank(candidates, support, hostile);
    choice.choseSupport = !support.empty() &&
                          (hostile.empty() || hostile.front()->priority < support.front()->priority ||
                           (tick.someoneNeedsHelp && hostile.front()->priority == support.front()->priority));
    const std::vector<const Candidate_t*>& chosenList = choice.choseSupport ? support : hostile;
    if (chosenList.empty())
        return WaitingRange(candidates);
    const Candidate_t& picked = *DrawFrom(chosenList, tick.rng);
    c.ChosenAbility = {picked.rule->sequenceLength, picked.rule->sequenceID, picked.rule->cooldownID,
                       picked.rule->ability};
    (choice.choseSupport ? c.HealTargetKey : c.CastTargetID) = IdOf(picked.target);
    choice.rule = picked.rule;
    choice.target = picked.target;
    return picked.range;
}

} // namespace

bool NpcAbilityUse::IsSupportAbility(const Ability& a) {
    if (a.aiType != Ability::EAiType::NotGiven)
        return a.aiType == Ability::EAiType::Healing;
    if (a.targetType == ETargetType::Friendly)
        return true;
    if (a.targetType != ETargetType::Self)
        return false;
    for (const auto& entry : a.damage) {
        if (!entry)
            continue;
        if (entry->type == EType::Self || entry->attitude == AbilityDamage::EAttitude::Friendly)
            return true;
        if (entry->attitude == AbilityDamage::EAttitude::Hostile)
            return false;
    }
    return false;
}

bool NpcAbilityUse::CanInterruptWith(const Ability& a, const SharedPointer<CharacterBase>& candidate) {
    if (a.targetType == ETargetType::Friendly)
        return false;
    for (const auto& entry : a.damage)
        if (entry && StrikesOthers(a, *entry) &&
            (entry->interruptCast || AbilityDamageEvaluation::SilencesTarget(*entry, candidate)))
            return true;
    return false;
}

bool NpcAbilityUse::CanTauntWith(const Ability& a) {
    if (a.targetType == ETargetType::Friendly)
        return false;
    for (const auto& entry : a.damage)
        if (entry && StrikesOthers(a, *entry) && entry->taunt)
            return true;
    return false;
}

bool NpcAbilityUse::NeedsTargetInRange(const Ability* a) {
    if (!a)
        return false;
    if (a->targetType != ETargetType::Self)
        return true;
    return std::any_of(a->damage.begin(), a->damage.end(), [](const auto& entry) {
        return entry && entry->type != EType::Single && entry->type != EType::Self;
    });
}

bool NpcAbilityUse::IsRuleUsable(NPC_t& n, const NpcAbility_t& rule, const NpcRuleTarget_t& target, uint32_t phase,
                                 uint64_t defaultPlugin, NpcAbilityTick_t& tick) {
    n.GetMutex().AssertHeld();
    if (!rule.ability)
        return false;
    const Ability& a = *rule.ability;
    const double h = n.HealthFraction;
    if (!(rule.minHealth < h && h <= rule.maxHealth))
        return false;
    if (!rule.phases.empty() && !rule.phases.contains(0) && !rule.phases.contains(phase))
        return false;
    for (const Ability::RequiredBuff_t& required : a.requiredBuffs)
        if (required.onCaster && required.buff && StacksOf(n, required.buff->id, tick.now) < required.stacks)
            return false;

    const Area_t area = AreaOf(n, a, target.toTarget, target.aimDirection, target.extents, tick.facingOverride);
    std::set<const void*> reached;
    bool byArea = false;
    for (const auto& entry : a.damage) {
        if (!entry)
            continue;
        if (entry->type == EType::Self) {
            if (InBand(h, rule))
                reached.insert(&n);
            continue;
        }
        if (entry->type == EType::Single) {
            if (InBand(target.health, rule))
                reached.insert(target.character);
            continue;
        }
        const bool atFoes = entry->attitude == AbilityDamage::EAttitude::Hostile;
        if (!atFoes && entry->attitude != AbilityDamage::EAttitude::Friendly)
            continue;
        for (const NpcCombatCandidate_t& candidate : atFoes ? tick.hostiles : tick.allies) {
            if (atFoes && candidate.marked && !entry->HasTargetSelection())
                return false; // it would strike someone it must spare
            if (InBand(candidate.health, rule) &&
                entry->IsInArea(area.centre, candidate.position, area.direction, area.extents, candidate.extents)) {
                reached.insert(candidate.character.get());
                byArea = true;
            }
        }
    }
    if (reached.size() < rule.minTargets || (!byArea && !InBand(target.health, rule)))
        return false;

    if (a.targetType != ETargetType::Self && tick.facingOverride) {
        double off = n.movement.FacingOverride.y - std::atan2(target.toTarget.x, target.toTarget.z);
        off = std::remainder(off, 2 * std::numbers::pi);
        if (std::abs(off) > std::numbers::pi / 4 + 1e-12)
            return false;
    }
    if (rule.checkFollowerLimits)
        for (const Ability::Spawn_t& spawn : a.spawns)
            for (const std::string& kind : spawn.categories) {
                const auto followers = n.followers.find(kind);
                const uint64_t current = followers == n.followers.end() ? 0 : followers->second.size();
                if (n.GetAttribute(kind) <= current)
                    return false;
            }
    if (rule.lua.empty())
        return true;
    const uint64_t seed = tick.rng.Next();
    return Host<NpcAbilityHooksHost>::Get().PassesRuleScript(rule.lua, defaultPlugin, seed, tick.now, n, rule.ability);
}

void NpcAbilityUse::WriteInitialCooldowns(NPC_t& n) {
    n.GetMutex().AssertHeld();
    for (const RuleList_t& list : RuleLists(n))
        for (const NpcAbility_t& rule : *list.rules)
            if (rule.initialCooldown != 0)
                n.combat.AbilityCooldowns[rule.cooldownID] = int32_t(std::min<uint32_t>(rule.initialCooldown, INT32_MAX));
}

NpcAbilityChoice_t NpcAbilityUse::ChooseAbility(const SharedPointer<NPC_t>& self, NpcAbilityTick_t& tick) {
    self->GetMutex().AssertHeld();
    NPC_t& n = *self;
    n.GetMutex().AssertHeld();
    NpcCombatState_t& c = n.combat;
    NpcAbilityChoice_t choice;
    choice.haste = n.Master ? n.Master->GetHasteFactor() : 1.0;
    if (c.IsCasting()) {
        if (c.CastAbility) {
            choice.approachRange = ApproachRangeOf(n, c.CastAbility);
        } else {
            double smallest = kFarAway;
            for (const NpcChannel_t& channel : c.Channels)
                smallest = std::min(smallest, ApproachRangeOf(n, channel.ability));
            choice.approachRange = std::max(smallest, 1.0 - n.Extents.x);
        }
    } else if (c.ChosenAbility) {
        choice.approachRange = ApproachRangeOf(n, c.ChosenAbility.ability);
    } else {
        choice.approachRange = Choose(self, tick, choice);
    }

    const SharedPointer<const Ability>& counted = c.CastAbility ? c.CastAbility : c.ChosenAbility.ability;
    choice.globalCooldownValue =
        counted ? HastedTime(self, *counted, "GetGlobalCooldown", counted->globalCooldown, choice.haste, tick.now) : 1000;
    choice.blocked = c.GlobalCooldown > 0 && !c.CastAbility;
    return choice;
}

NpcAbilityBooking_t NpcAbilityUse::BeginBooking(const NPC_t& n) {
    n.GetMutex().AssertHeld();
    return {n.combat.GlobalCooldown, n.combat.AbilityCooldowns};
}

void NpcAbilityUse::Book(const NPC_t& n, NpcAbilityBooking_t& booking, NpcAbilityChoice_t& choice, bool outOfReach,
                         bool holdPosition) {
    n.GetMutex().AssertHeld();
    const NpcChosenAbility_t& chosen = n.combat.ChosenAbility;
    if (outOfReach) {
        if (booking.globalCooldown > 0)
            return;
        booking.globalCooldown = kOutOfReachPause;
        choice.dropped = bool(chosen);
        return;
    }
    if (!chosen || holdPosition || booking.globalCooldown >= 1)
        return;
    const Ability& a = *chosen.ability;
    booking.cooldowns[chosen.cooldownID] = int32_t(std::min<uint32_t>(a.cooldown, INT32_MAX));
    if (!(a.globalCooldownAfterCast && a.castTime != 0))
        booking.globalCooldown += choice.globalCooldownValue;
}

void NpcAbilityUse::CancelCastOnHold(NPC_t& n, NpcAbilityBooking_t& booking,
                                     std::vector<SharedPointer<NetworkPacket>>& packets) {
    n.GetMutex().AssertHeld();
    NpcCombatState_t& c = n.combat;
    if (!c.IsCasting())
        return;
    booking.cooldowns.erase(c.CastAbilityID);
    c.CastAbility = {};
    c.CastTargetID = 0;
    c.Channels.clear();
    packets.push_back(NetworkPacketCharacterEvent::Single(kCharacterEventCastCancelled, n.ID));
}

void NpcAbilityUse::WriteBack(NPC_t& n, const NpcAbilityBooking_t& booking) {
    n.GetMutex().AssertHeld();
    n.combat.GlobalCooldown = booking.globalCooldown;
    n.combat.AbilityCooldowns = booking.cooldowns;
}

void NpcAbilityUse::FinishTick(const SharedPointer<NPC_t>& self, Lockable& held, const NpcAbilityChoice_t& choice,
                               const SharedPointer<CharacterBase>& moveTarget,
                               const SharedPointer<CharacterBase>& faceTarget, bool silenced, TIME now,
                               std::vector<SharedPointer<NetworkPacket>>& packets) {
    NPC_t& n = *self;
    n.GetMutex().AssertHeld();
    NpcCombatState_t& c = n.combat;
    NpcAbilityApplication::TickChannels(self, held, now);
    const bool targetDead = moveTarget && moveTarget->IsDead();

    if (c.CastAbility && c.CastRemaining <= 0) {
        const SharedPointer<const Ability> cast = std::move(c.CastAbility);
        c.CastAbility = {};
        c.CastTargetID = 0;
        if (targetDead == cast->targetMustBeDead) {
            if (cast->globalCooldownAfterCast && cast->castTime != 0)
                c.GlobalCooldown += choice.globalCooldownValue;
            if (SharedPointer<NetworkPacket> begin = NpcAbilityApplication::ApplyAbility(
                    self, held, cast, c.CastAbilityID, c.CastSequence, faceTarget, now, choice.haste))
                packets.push_back(std::move(begin));
            AdvanceSequence(c, c.CastSequenceID);
        }
    }

    if (!c.ChosenAbility || choice.dropped)
        return;
    const NpcChosenAbility_t chosen = std::move(c.ChosenAbility);
    c.ChosenAbility = {};
    const Ability& a = *chosen.ability;
    if (targetDead != a.targetMustBeDead || silenced || choice.blocked) {
        c.CastTargetID = 0;
        c.SequenceID = -1;
        c.SequenceStep = 0;
        return;
    }
    const int32_t castTime = HastedTime(self, a, "GetCastTime", a.castTime, choice.haste, now);
    const SharedPointer<CharacterBase> shownTarget =
        a.targetType == ETargetType::Self ? SharedPointer<CharacterBase>(self) : moveTarget;
    const bool atPlayer = shownTarget && shownTarget->GetCharacterType() == 1;
    packets.push_back(SharedPointer<NetworkPacket>(new NetworkPacketBeginCast(
        PacketIds_t{}, SharedPointer<NetworkPeer>(), NetworkPacketBeginCast::kNpcCastId, a.id, uint32_t(castTime), 0,
        n.ID, IdOf(shownTarget), atPlayer ? kBeginCastAtPlayer : kBeginCastAtOther)));
    if (castTime != 0) {
        c.CastRemaining = castTime;
        c.CastAbility = chosen.ability;
        c.CastTime = uint32_t(castTime);
        c.CastAbilityID = chosen.cooldownID;
        c.CastSequence = NextSequenceNumber();
        c.CastSequenceID = chosen.sequenceID;
        return;
    }
    if (SharedPointer<NetworkPacket> begin = NpcAbilityApplication::ApplyAbility(
            self, held, chosen.ability, chosen.cooldownID, NextSequenceNumber(), faceTarget, now, choice.haste))
        packets.push_back(std::move(begin));
    c.CastTargetID = 0;
    AdvanceSequence(c, chosen.sequenceID);
    c.SequenceLength = chosen.sequenceLength;
}
