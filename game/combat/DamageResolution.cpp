// DamageCore::Apply: one damage or healing call, descriptor by descriptor, under the
// caller's locks.
#include "game/combat/DamageResolution.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <string>

#include "core/Host.h"
#include "core/Log.h"
#include "core/Mutex.h"
#include "core/Random.h"
#include "core/ThreadSafety.h"
#include "damage/AbilityDamageContext.h"
#include "damage/AbilityDamageEvaluation.h"
#include "game/combat/CombatCharacters.h"
#include "game/combat/CombatKinds.h"
#include "game/combat/DamageKeys.h"
#include "game/combat/DamageRecords.h"
#include "game/combat/HitConsequences.h"
#include "net/packets/CombatPackets.h"
#include "rules/Ability.h"
#include "rules/Buff.h"
#include "rules/ValueRequestState.h"
#include "terrain/TerrainGeometry.h"
#include "world/characters/CharacterBuff.h"
#include "world/characters/DamageCall.h"
#include "world/players/PlayerHandle.h"

namespace {

// Descriptor flag bits.
constexpr uint64_t kLevelScaling = 0x1;
// Gates two things in ScaledValue: the damage multiplier of the attacker or multiplier source, and
// the attacker's ModifyValue pass over the hit keys.
constexpr uint64_t kAttackerMultiplier = 0x2;
constexpr uint64_t kAttackerBuffs = 0x4;
constexpr uint64_t kAttackerWeapon = 0x8;
constexpr uint64_t kTargetMultiplier = 0x10;
constexpr uint64_t kTargetWeapon = 0x40;
constexpr uint64_t kTargetImmediate = 0x80;
constexpr uint64_t kTargetDeferred = 0x100;

// The element flags of an immunity notice: source kind 6 and the immune bit.
constexpr uint32_t kImmunityNotice = 0x4006;
constexpr int kImmunityQueue = 2;

constexpr std::pair<uint64_t, uint64_t> kNoContributor{CombatKinds::kNoId, CombatKinds::kNoId};
// A hit that would take more leaves an immortal NPC this fraction of its health; an immortal
// player keeps 1 point instead. Neither floor applies when the maximum health is 0.
constexpr double kImmortalFraction = 0.001;
// Beyond this squared distance (30 units) a bystander of an instance is not drawn into a fight.
constexpr double kBystanderReach2 = 900.0;

// The key lists of the hit being resolved, kept from call to call on each thread so that
// building them reuses their strings.
thread_local DamageKeyLists_t tKeys;

const std::string kHealthKey = "Health";
const std::string kOnDeathKey = "Character.OnDeath";

bool IsFriendlyOrClosed(const Attitude_t& attitude) {
    return attitude.attitude == ATTITUDE_FRIENDLY || !attitude.interactionAllowed;
}

// A health value as the integer the players' vitals keep; out of range and NaN saturate (NaN
// counts as no change).
int64_t TruncateAmount(double amount) {
    if (amount != amount)
        return 0;
    // The bound is 2^63, the first double above the int64 range; casting it or more would be
    // undefined, so it is caught before the cast.
    if (amount >= 9.2233720368547758e18)
        return std::numeric_limits<int64_t>::max();
    if (amount <= -9.2233720368547758e18)
        return std::numeric_limits<int64_t>::min();
    return int64_t(amount);
}

// Threat grows by whole points; what is not a positive number adds nothing.
int64_t ThreatPoints(double t) {
    // Written as a negated comparison so that NaN, which fails the test, also ends here; 12.7
    // becomes 12 points and 0.9 becomes 0.
    if (!(t > 0))
        return 0;
    return t >= 9.2233720368547758e18 ? std::numeric_limits<int64_t>::max() : int64_t(t);
}

uint8_t ClampLevel(int level) { return uint8_t(std::clamp(level, 1, 255)); }

// The two bits are read as one field, so both set give 0.5, not the product of 4 and 24.
// HitNpcOrVehicle multiplies an NPC's maximum health by the result.
double RankFactor(uint64_t flags) {
    switch (flags & 0x0C) {
    case 0x04:
        return 4.0;
    case 0x08:
        return 24.0;
    case 0x0C:
        return 0.5;
    default:
        return 1.0;
    }
}

// The state of one call.
struct Call_t {
    // The arguments and the character service are kept by reference and must outlive this object.
    // ApplyDamage also stores pointers to members of it, so it must stay where it was built.
    Call_t(const ApplyDamageCall_t& call, CombatCharacters& all) : args(call), characters(all) {}

    const ApplyDamageCall_t& args;
    CombatCharacters& characters;
    // Shared by the evaluations that take a request: it holds the random generator and the records
    // of fired buff changes, which have to be taken out with Collect or Defer before another
    // character is evaluated.
    ValueRequestState_t state;
    DeferredActions_t deferred;
    LockedEntities_t locked;
    AtomicPlayerActionParts attackerParts;
    DamageFollowUp_t followUp;
    CombatCharacters::Players_t players; // the players among the locked characters and the attacker
    SharedPointer<const Ability> ability;
    SharedPointer<const Buff> buff;
    std::string weaponType;
    DamageKeySource_t keySource;
    uint64_t abilityId = 0; // the hit's ability for the selectors; 0 unless the source is one
    bool attackerIsPlayer = false;
    bool attackerIsNpc = false;
    bool nanLogged = false;

    // The buff changes the attacker's hit and threat evaluations fired, and those of a player
    // target's own evaluations, for the descriptor being resolved: they apply with its carried
    // buffs, under the call's locks.
    std::vector<ModifyValueTalentBuffDesc_t> attackerTriggered;
    std::vector<ModifyValueTalentBuffDesc_t> targetTriggered;

    SharedPointer<Entity> Attacker() const { return SharedPointer<Entity>(args.attacker); }
    // Empties the shared records after copying them, so that the next evaluation does not hand the
    // same changes to a second character or apply them twice.
    void Collect(std::vector<ModifyValueTalentBuffDesc_t>& into) {
        into.insert(into.end(), state.records.begin(), state.records.end());
        state.records.clear();
    }
    // The talent and buff changes the last evaluations collected become deferred actions on
    // `on`, run once the call's locks are released.
    void Defer(const SharedPointer<CharacterBase>& on) {
        for (const ModifyValueTalentBuffDesc_t& record : state.records)
            deferred.push_back(AbilityDamageEvaluation::ToFunction(record, on));
        state.records.clear();
    }
};

// One descriptor's branch results.
struct Outcome_t {
    double value = 0.0;  // the modified amount buffs and events see
    double final = 0.0;  // the change of health, positive for damage
    double scale = 0.0;
    // The level the hit is counted at. On an NPC or vehicle it is the target's own unless a player
    // stands behind the damage; on a player it is the target's own for healing or without an
    // attacker.
    int attackerLevel = 0;
    double health = 0.0; // after the change: an NPC's or vehicle's fraction, a player's points
    uint32_t power = 0;
    uint16_t food = 0;
    uint16_t breath = 0;
};

// Resolves the descriptors of one call in turn. Resolve enters combat, rolls the critical, lets
// HitNpcOrVehicle or HitPlayer change the health through ScaledValue, then adds buffs, events,
// consequences and the damage record. What later steps or descriptors need is kept in Call_t and
// in the thread's key lists, so the steps of one descriptor cannot be reordered freely.
class Resolver {
public:
    explicit Resolver(Call_t& call) : c_(call), args_(call.args) {}

    void Resolve(const AbilityDamage_DamageDesc_t& d);

private:
    void EnterCombat(const SharedPointer<CharacterBase>& target, double a);
    void Tag(const SharedPointer<CharacterBase>& character, const SharedPointer<CharacterBase>& player);
    bool RollCritical(const AbilityDamage_DamageDesc_t& d, const SharedPointer<CharacterBase>& target);
    void ScaledValue(const AbilityDamage_DamageDesc_t& d, const SharedPointer<CharacterBase>& target, double a,
                     bool critical, int scaleLevel, int levelDiff, Outcome_t& out);
    void AddThreat(const AbilityDamage_DamageDesc_t& d, const SharedPointer<CharacterBase>& target,
                   const Outcome_t& out);
    void HitNpcOrVehicle(const AbilityDamage_DamageDesc_t& d, const SharedPointer<CharacterBase>& target, double a,
                         bool critical, bool vehicle, Outcome_t& out);
    void HitPlayer(const AbilityDamage_DamageDesc_t& d, const SharedPointer<CharacterBase>& target, double a,
                   bool critical, Outcome_t& out);
    SharedPointer<CharacterBuff> CarryBuff(const SharedPointer<CharacterBase>& carrier,
                                           const SharedPointer<const Buff>& definition, uint32_t stacks,
                                           double amount, double scale, int level, uint64_t sourceWord,
                                           AtomicPlayerActionParts& parts,
                                           std::vector<SharedPointer<NetworkPacket>>& packets);
    void SendImmunityNotice(const SharedPointer<CharacterBase>& target);
    void ApplyTriggered(const SharedPointer<CharacterBase>& carrier,
                        const std::vector<ModifyValueTalentBuffDesc_t>& triggered, double amount, double scale,
                        int level, uint64_t sourceWord, AtomicPlayerActionParts& parts,
                        std::vector<SharedPointer<NetworkPacket>>& packets);
    void RaiseAtReviver(const SharedPointer<CharacterBase>& player);
    void TriggerEvents(const SharedPointer<CharacterBase>& target, const AbilityDamage_DamageDesc_t& d,
                       const Outcome_t& out, const CharacterBuff* carried);

    Call_t& c_;
    const ApplyDamageCall_t& args_;
};

// Notes the player, and its party if it has one, as involved against the character, then draws in
// party members from the nearby list. A player without a party is stored under the no-party id and
// ends there.
void Resolver::Tag(const SharedPointer<CharacterBase>& character, const SharedPointer<CharacterBase>& player) {
    const uint64_t partyId = c_.characters.GetPartyId(*player);
    character->involvedPlayers[player->GetID()] = partyId;
    if (partyId == CombatKinds::kNoId)
        return;
    // The loot group keeps the party's settings of the moment it first fought the character.
    auto [group, created] = character->involvedParties.try_emplace(partyId);
    if (created)
        c_.characters.GetPartyLootGroup(*player, group->second);
    group->second.members.insert(player->GetID());
    // The party's other members standing by join the fight against the character.
    for (const SharedPointer<CharacterBase>& other : args_.nearby) {
        if (!other || other == player || other->GetCharacterType() != CombatKinds::kPlayer ||
            character->threat.contains(other.get()) || c_.characters.GetPartyId(*other) != partyId)
            continue;
        CharacterBase::EnterCombatWith(other, character);
        character->involvedPlayers[other->GetID()] = partyId;
        character->involvedParties[partyId].members.insert(other->GetID());
    }
}

// Uses the sign of the amount alone: damage puts attacker and target into combat, healing joins
// the target's fights, and 0 does neither. It does not need the critical roll, which follows it.
void Resolver::EnterCombat(const SharedPointer<CharacterBase>& target, double a) {
    if (!args_.attacker)
        return;
    // An NPC controlled by a player fights in that player's name: the player, not the NPC, enters
    // combat and is tagged.
    SharedPointer<CharacterBase> effective = args_.attacker;
    CombatCharacters::NpcFacts_t facts;
    if (c_.attackerIsNpc && c_.characters.GetNpcFacts(*args_.attacker, facts) && facts.ControllerIsPlayer())
        effective = facts.controller;
    const bool byPlayer = effective->GetCharacterType() == CombatKinds::kPlayer;
    auto mayFight = [](const SharedPointer<CharacterBase>& x, const SharedPointer<CharacterBase>& y) {
        return !IsFriendlyOrClosed(x->GetAttitudeToward(y.get()));
    };
    auto within = [&](const SharedPointer<CharacterBase>& x, const CharacterBase& y) {
        // With a terrain the offset is taken through it rather than by subtracting coordinates. A
        // bystander exactly 30 units away gives 900 and still counts.
        const VECTOR3<double> d = args_.terrain
                                      ? TerrainGeometry::PositionDifference(*args_.terrain, x->GetPosition(), y.GetPosition())
                                      : y.GetPosition() - x->GetPosition();
        return d.GetLengthSquared() <= kBystanderReach2;
    };
    if (a > 0) {
        if (!mayFight(effective, target))
            return;
        CharacterBase::EnterCombatWith(effective, target);
        // Inside an instance, nearby players can be pulled in on either side: near an attackable
        // attacker against the target, near an attackable target against the attacker. The two
        // tests are independent, and each also needs an attitude that allows the fight.
        if (args_.instanceId != CombatKinds::kNoId) {
            CombatCharacters::NpcFacts_t effectiveFacts, targetFacts;
            const bool effectiveAttackable = c_.characters.GetNpcFacts(*effective, effectiveFacts) &&
                                             (effectiveFacts.flags & ContextFlags::attackable);
            const bool targetAttackable = c_.characters.GetNpcFacts(*target, targetFacts) &&
                                          (targetFacts.flags & ContextFlags::attackable);
            for (const SharedPointer<CharacterBase>& bystander : args_.nearby) {
                if (!bystander || bystander->GetCharacterType() != CombatKinds::kPlayer || bystander == effective)
                    continue;
                if (effectiveAttackable && mayFight(bystander, target) && within(bystander, *effective))
                    CharacterBase::EnterCombatWith(bystander, target);
                if (targetAttackable && mayFight(bystander, effective) && within(bystander, *target))
                    CharacterBase::EnterCombatWith(bystander, effective);
            }
        }
        if (byPlayer)
            Tag(target, effective);
    } else if (a < 0) {
        // A healer joins the fights of the character it heals.
        std::vector<SharedPointer<CharacterBase>> opponents;
        // Opponents are gathered first and fought afterwards, so that entering combat cannot
        // disturb the threat map during the walk. The raw key is compared by address and not
        // dereferenced; an opponent must be among the nearby characters and have a pointer in its
        // entry.
        for (const auto& [key, entry] : target->threat) {
            const CharacterBase* opponent = key;
            if (entry.other && std::any_of(args_.nearby.begin(), args_.nearby.end(),
                                           [opponent](const auto& n) { return n.get() == opponent; }))
                opponents.push_back(entry.other);
        }
        for (const SharedPointer<CharacterBase>& opponent : opponents) {
            if (!mayFight(effective, opponent))
                continue;
            CharacterBase::EnterCombatWith(effective, opponent);
            if (byPlayer)
                Tag(opponent, effective);
        }
    }
}

bool Resolver::RollCritical(const AbilityDamage_DamageDesc_t& d, const SharedPointer<CharacterBase>& target) {
    DamageKeyLists_t& keys = tKeys;
    double chance = d.criticalHitChance * 100.0;
    if (args_.attacker) {
        keys.BuildCritical(c_.keySource);
        const SharedPointer<Entity> attacker = c_.Attacker();
        const SharedPointer<Entity> third(target);
        const ValueRequest_t request{attacker, attacker, third, args_.sourceId, args_.time, &c_.state};
        chance = attacker->ModifyValue(request, keys.critical, chance);
        if (c_.attackerIsPlayer)
            chance = c_.characters.ApplyWeaponModifiers(args_.attacker, request, keys.critical, chance);
        chance = Entity::ModifyValueBuff(attacker, attacker, keys.critical, chance, args_.time);
        // What these evaluations fired waits until the locks are gone, unlike the changes of the
        // hit and threat evaluations, which are applied with the carried buffs. It also leaves the
        // records empty for ScaledValue.
        c_.Defer(args_.attacker);
    }
    // Scales a 64-bit draw to the range from 0 to 100, as the chance is in percent. With a chance
    // of 5 a draw of 3.2 is critical and one of 5 is not; a chance of 0 cannot succeed.
    const double u = double(c_.state.rng.Next()) * 0x1p-64 * 100.0;
    return chance > u;
}

// Steps shared by every kind of target: the multiplier, the attacker's modifiers on the hit
// keys, the target's base value and buffs on the incoming keys.
void Resolver::ScaledValue(const AbilityDamage_DamageDesc_t& d, const SharedPointer<CharacterBase>& target, double a,
                           bool critical, int scaleLevel, int levelDiff,
                           Outcome_t& out) {
    DamageKeyLists_t& keys = tKeys;
    const bool healing = a < 0;
    const uint64_t flags = d.modifierMask;
    const SharedPointer<Entity> attacker = c_.Attacker();
    const SharedPointer<Entity> hit(target);
    // Growth per level. Resolve falls back to the same 1.1 when it divides the level growth out
    // again, so the two have to change together.
    const double base = args_.attacker ? args_.attacker->GetLevelScalingBase() : 1.1;
    out.scale = CharacterBase::GetLevelScaling(base, ClampLevel(scaleLevel), ClampLevel(out.attackerLevel));
    double mult = 1.0;
    // 0x13 is the level scaling, attacker multiplier and target multiplier bits together: with
    // none of them set the factor stays 1.
    if (flags & 0x13) {
        const double m1 = (flags & kLevelScaling) ? out.scale : 1.0;
        const SharedPointer<CharacterBase>& source = args_.multiplierSource ? args_.multiplierSource : args_.attacker;
        const double m2 = (flags & kAttackerMultiplier) && args_.attacker
                              ? c_.characters.GetDamageMultiplier(*source, healing, args_.sourceId)
                              : 1.0;
        const double m3 = (flags & kTargetMultiplier) && !healing ? target->GetDamageTakenMultiplier() : 1.0;
        // Level scaling brings this factor along: a target 5 levels higher cuts the damage to
        // about 0.41 of it, a target at the same level leaves it.
        const double m4 = (flags & kLevelScaling) ? DamageResolution::GetLevelDifferenceFactor(levelDiff) : 1.0;
        mult = m2 * m1 * m3 * m4;
    }
    double value = a * mult;
    // With the lists emptied, no key of this hit can match a modifier below or in AddThreat.
    // Without this the keys of the hit before would still be in them.
    if (d.delayed)
        keys.Clear();
    else
        keys.BuildHitAndThreat(c_.keySource, critical, a);
    if (args_.attacker) {
        const ValueRequest_t request{attacker, attacker, hit, args_.sourceId, args_.time, &c_.state};
        // The passes run in sequence, each on the result of the one before, so their order changes
        // the number. A value of 0 skips the weapon pass.
        if (flags & kAttackerMultiplier)
            value = attacker->ModifyValue(request, keys.hit, value);
        if ((flags & kAttackerWeapon) && c_.attackerIsPlayer && value != 0)
            value = c_.characters.ApplyWeaponModifiers(args_.attacker, request, keys.hit, value);
        if (flags & kAttackerBuffs)
            value = Entity::ModifyValueBuff(attacker, attacker, SelectOutgoingModifiers(keys.hit, c_.abilityId), value,
                                            args_.time);
        // Taken here, before the target's own evaluation below writes to the same records, or the
        // attacker's changes would end up on the target.
        c_.Collect(c_.attackerTriggered);
    }
    // Built this late because the family depends on the sign after the attacker's modifiers, not
    // on the amount the descriptor came with.
    if (!d.delayed)
        keys.BuildIncoming(c_.keySource, critical, value);
    const bool targetWeapon = (flags & kTargetWeapon) && target->GetCharacterType() == CombatKinds::kPlayer;
    if (flags & kTargetMultiplier)
        value = c_.characters.GetIncomingValue(*target, keys.incoming, value, targetWeapon);
    const DamageModifierSelector incoming = SelectIncomingModifiers(keys.incoming, c_.abilityId);
    const bool immediate = flags & kTargetImmediate, deferredOnly = flags & kTargetDeferred;
    // Four cases from the two bits: both kinds of modifier, one of them, or none. Each starts from
    // the same value, and the result goes to the health change, leaving value itself alone for
    // now.
    if (immediate && deferredOnly)
        out.final = Entity::ModifyValueBuff(hit, attacker, incoming, value, args_.time);
    else if (immediate)
        out.final = Entity::ApplyImmediateValueModifiers(hit, attacker, incoming, value, args_.time);
    else if (deferredOnly)
        out.final = Entity::ApplyDeferredValueModifiers(hit, attacker, incoming, value, args_.time);
    else
        out.final = value;
    // The amount passed to buffs and events gets the immediate modifiers but not the deferred
    // ones. If the immediate ones turn 100 into 50 and the full set turns it into 30, health loses
    // 30 while buffs see 50.
    if (immediate)
        value = Entity::ApplyImmediateValueModifiers(hit, attacker, incoming, value, args_.time);
    out.value = value;
    if (targetWeapon && out.final != 0) {
        // The target's own evaluation: what it fires is the target's to apply.
        const ValueRequest_t request{hit, attacker, attacker, args_.sourceId, args_.time, &c_.state};
        out.final = c_.characters.ApplyWeaponModifiers(target, request, keys.incoming, out.final);
        c_.Collect(c_.targetTriggered);
    }

}

// Threat of an attacker the target already fights, from the change of health before it is
// applied.
void Resolver::AddThreat(const AbilityDamage_DamageDesc_t& d, const SharedPointer<CharacterBase>& target,
                         const Outcome_t& out) {
    const SharedPointer<CharacterBase>& attacker = args_.attacker;
    if (!attacker || d.applyToBuffOnly)
        return;
    // An attacker without an entry gains nothing here, since no entry is created; Resolve
    // therefore has to run EnterCombat before the hit.
    auto entry = target->threat.find(attacker.get());
    if (entry == target->threat.end())
        return;
    const SharedPointer<Entity> source = c_.Attacker();
    const SharedPointer<Entity> hit(target);
    // Takes the growth per level out again, so that threat is comparable between levels: with a
    // base of 1.1, 121 at level 3 counts as 100.
    double t = out.final * std::pow(1.0 / attacker->GetLevelScalingBase(), double(out.attackerLevel - 1));
    if (t > 0) {
        const ValueRequest_t request{source, source, hit, args_.sourceId, args_.time, &c_.state};
        t = source->ModifyValue(request, tKeys.threat, t);
        if (c_.attackerIsPlayer && t != 0)
            t = c_.characters.ApplyWeaponModifiers(attacker, request, tKeys.threat, t);
        t = Entity::ModifyValueBuff(source, source, SelectThreatModifiers(tKeys.threat, c_.abilityId), t, args_.time);
        c_.Collect(c_.attackerTriggered);
    }
    const int64_t points = ThreatPoints(t);
    entry->second.threat = entry->second.threat > std::numeric_limits<int64_t>::max() - points
                               ? std::numeric_limits<int64_t>::max()
                               : entry->second.threat + points;
}

void Resolver::HitNpcOrVehicle(const AbilityDamage_DamageDesc_t& d, const SharedPointer<CharacterBase>& target,
                               double a, bool critical, bool vehicle, Outcome_t& out) {
    const SharedPointer<CharacterBase>& attacker = args_.attacker;
    int attackerLevel = attacker ? attacker->GetLevel(target.get()) : 0;
    const int targetLevel = target->GetOwnLevel(attacker.get());
    bool playerSide = false;
    // Damage, 0 included, is counted at the attacker's level when a player or a player's NPC deals
    // it. Healing, hits between other NPCs and hits without an attacker are counted at the
    // target's level.
    if (a >= 0 && attacker) {
        CombatCharacters::NpcFacts_t facts;
        playerSide = c_.attackerIsPlayer || (c_.attackerIsNpc && c_.characters.GetNpcFacts(*attacker, facts) &&
                                             facts.ControllerIsPlayer());
    }
    // The level offset shifts the scaling level and leaves the level difference alone: level 10
    // with an offset of 2 scales as 12 while the difference still uses 10.
    const int scaleLevel = std::clamp((playerSide ? attackerLevel : targetLevel) + args_.levelOffset, 1, 255);
    if (!playerSide)
        attackerLevel = targetLevel;
    out.attackerLevel = attackerLevel;
    ScaledValue(d, target, a, critical, scaleLevel, targetLevel - attackerLevel, out);

    CombatCharacters::NpcFacts_t facts;
    double maxHealth = 0.0;
    bool keepsHealth = true;
    if (vehicle) {
        // False means there is no health to keep for this vehicle: its fraction is left alone,
        // while the health change is still reported.
        keepsHealth = c_.characters.GetVehicleMaxHealth(*target, maxHealth);
    } else {
        c_.characters.GetNpcFacts(*target, facts);
        // The level's base health, times the NPC's own factor, its rank factor and the group
        // scaling, before the buffs on the Health key: 1000 x 1 x 4 x 1 gives 4000.
        const double h = double(CharacterBase::GetBaseHealthForLevel(ClampLevel(targetLevel))) * facts.healthFactor *
                         RankFactor(facts.flags) * target->GetGroupScalingFactor();
        maxHealth = Entity::ModifyValueBuff(SharedPointer<Entity>(target), c_.Attacker(), kHealthKey, h, args_.time);
    }
    // An infinite amount is replaced by the full maximum, whatever the modifiers made of it. A
    // revive share overrides them in the same way, as healing: 0.3 of 4000 gives -1200.
    if (a == std::numeric_limits<double>::infinity())
        out.final = maxHealth;
    else if (d.reviveShare != 0)
        out.final = -d.reviveShare * maxHealth;
    // Has to follow ScaledValue, which fills the threat keys, and the two overrides above, so that
    // threat counts the final change.
    AddThreat(d, target, out);

    const bool immortal = !vehicle && CharacterBase::IsImmortal(target, args_.time);
    double fraction = target->GetHealthFraction();
    if (d.applyToBuffOnly || !keepsHealth) {
        out.final = d.applyToBuffOnly ? 0.0 : out.final;
    } else {
        // A fraction of 0.5 with 100 damage on a maximum of 400 leaves 0.25. With a maximum of 0
        // the division gives infinity or NaN, which the next test catches before anything is
        // stored.
        const double raw = fraction - out.final / maxHealth;
        // A maximum of 0 (or one that is not a number) leaves no health to keep: the hit kills.
        if (!(maxHealth > 0) || !std::isfinite(maxHealth) || raw != raw)
            fraction = 0.0;
        else
            fraction = std::min(1.0, std::max(immortal ? kImmortalFraction : 0.0, raw));
        c_.characters.SetHealthFraction(*target, fraction);
    }
    out.health = fraction;
    out.power = vehicle ? 0 : facts.power;
}

void Resolver::HitPlayer(const AbilityDamage_DamageDesc_t& d, const SharedPointer<CharacterBase>& target, double a,
                         bool critical, Outcome_t& out) {
    const SharedPointer<CharacterBase>& attacker = args_.attacker;
    const bool healing = a < 0;
    // Healing, and damage without an attacker, count at the target's own level, so the level
    // difference is 0 for them.
    const int attackerLevel = healing || !attacker ? target->GetOwnLevel(nullptr) : attacker->GetLevel(target.get());
    const int targetLevel = target->GetOwnLevel(nullptr);
    out.attackerLevel = attackerLevel;
    ScaledValue(d, target, a, critical, std::clamp(attackerLevel + args_.levelOffset, 1, 255),
                targetLevel - attackerLevel, out);

    CombatCharacters::PlayerVitals_t vitals;
    c_.characters.GetPlayerVitals(*target, vitals);
    const double maxHealth = double(vitals.maxHealth);
    if (a == std::numeric_limits<double>::infinity())
        out.final = maxHealth;
    else if (d.reviveShare != 0)
        out.final = -d.reviveShare * maxHealth;
    const bool immortal = CharacterBase::IsImmortal(target, args_.time);
    if (d.applyToBuffOnly) {
        out.final = 0.0;
    } else {
        int64_t health = 0;
        if (vitals.maxHealth != 0) {
            const int64_t change = TruncateAmount(out.final);
            const int64_t current = int64_t(vitals.health);
            // Checks the subtraction for overflow before doing it; a change saturated by
            // TruncateAmount could otherwise overflow. Adding the change to the limit avoids
            // negating the smallest integer, which has no positive counterpart.
            const int64_t next = change < 0 && current > std::numeric_limits<int64_t>::max() + change
                                     ? std::numeric_limits<int64_t>::max()
                                     : (change > 0 && current < std::numeric_limits<int64_t>::min() + change
                                            ? std::numeric_limits<int64_t>::min()
                                            : current - change);
            // Health 500 with a change of 700 gives -200 and is stored as 0, or as 1 for an
            // immortal player; a heal of 300 with a maximum of 600 gives 800 and stops at 600.
            health = std::min<int64_t>(vitals.maxHealth, std::max<int64_t>(immortal ? 1 : 0, next));
        }
        vitals.health = uint32_t(health);
        c_.characters.SetPlayerHealth(*target, vitals.health);
        // An infinite amount skips the on-death evaluation, so the player's modifiers on that key
        // do not get to fire.
        if (vitals.health == 0 && a != std::numeric_limits<double>::infinity()) {
            const SharedPointer<Entity> self(target);
            const ValueRequest_t request{self, self, self, 0, args_.time, &c_.state};
            // An evaluation of its own: the player's weapon counts as for any other value.
            c_.state.weaponApart = false;
            (void)self->ModifyValueAll(request, kOnDeathKey, 0.0);
            // Has to be set back for the rest of the call, where the weapon is evaluated
            // separately through ApplyWeaponModifiers.
            c_.state.weaponApart = true;
            c_.Collect(c_.targetTriggered);
        }
    }
    out.health = double(vitals.health);
    out.power = vitals.mana;
    out.food = vitals.food;
    out.breath = vitals.breath;
}

// Puts the given stacks of a buff from the attacker on the carrier and adds its packet. Returns
// empty, with no packet, when a new buff could not be scheduled.
SharedPointer<CharacterBuff> Resolver::CarryBuff(const SharedPointer<CharacterBase>& carrier,
                                                 const SharedPointer<const Buff>& definition, uint32_t stacks,
                                                 double amount, double scale, int level, uint64_t sourceWord,
                                                 AtomicPlayerActionParts& parts,
                                                 std::vector<SharedPointer<NetworkPacket>>& packets) {
    const SharedPointer<Entity> entity(carrier);
    const SharedPointer<Entity> attacker = c_.Attacker();
    SharedPointer<CharacterBuff> buff = Entity::FindBuff(entity, attacker, definition);
    if (buff) {
        AddToBuffStoredValue(*definition, amount, uint8_t(level), *buff, scale);
        // An existing buff gains the full number of stacks: with 3 asked for, it gets 3 calls,
        // while a new one counts as the first stack and gets 2 more.
        for (uint32_t i = 0; i < stacks; ++i)
            buff->AddStack(args_.time, sourceWord, kNoContributor);
    } else {
        buff = ScheduleBuffTick(definition, entity, attacker, args_.time, amount, scale, sourceWord, kNoContributor,
                                uint8_t(level));
        if (!buff)
            return {};
        Entity::AddBuffFromCaster(entity, attacker, buff);
        for (uint32_t i = 1; i < stacks; ++i)
            buff->AddStack(args_.time, sourceWord, kNoContributor);
    }
    if (SharedPointer<NetworkPacketBuff> packet =
            Entity::CreateBuffNetworkPacket(entity, attacker, definition, args_.time, parts))
        packets.emplace_back(packet);
    return buff;
}

// The buff changes `carrier`'s evaluations fired: a count takes that many stacks off its buff of
// the definition, none finds or creates that buff on it and stacks it once, as a carried buff.
void Resolver::ApplyTriggered(const SharedPointer<CharacterBase>& carrier,
                              const std::vector<ModifyValueTalentBuffDesc_t>& triggered, double amount, double scale,
                              int level, uint64_t sourceWord, AtomicPlayerActionParts& parts,
                              std::vector<SharedPointer<NetworkPacket>>& packets) {
    const SharedPointer<Entity> entity(carrier);
    for (const ModifyValueTalentBuffDesc_t& record : triggered) {
        if (!record.buff)
            continue;
        if (record.count != 0) {
            Entity::RemoveBuffStacksFromCaster(entity, entity, record.buff, record.count, args_.time);
        } else {
            SharedPointer<CharacterBuff> buff = Entity::FindBuff(entity, entity, record.buff);
            if (buff) {
                AddToBuffStoredValue(*record.buff, amount, uint8_t(level), *buff, scale);
                buff->AddStack(args_.time, sourceWord, kNoContributor);
            } else {
                buff = ScheduleBuffTick(record.buff, entity, entity, args_.time, amount, scale, sourceWord,
                                        kNoContributor, uint8_t(level));
                if (!buff)
                    continue;
                Entity::AddBuffFromCaster(entity, entity, buff);
            }
        }
        // Reached after a removal as well as after an addition, so both are told in a packet; a
        // buff that could not be scheduled sends none.
        if (SharedPointer<NetworkPacketBuff> packet =
                Entity::CreateBuffNetworkPacket(entity, entity, record.buff, args_.time, parts))
            packets.emplace_back(packet);
    }
}

void Resolver::SendImmunityNotice(const SharedPointer<CharacterBase>& target) {
    if (!c_.attackerIsPlayer)
        return;
    SharedPointer<NetworkPacketDamage> notice(new NetworkPacketDamage(SharedPointer<NetworkPeer>()));
    NetworkPacketDamage::Element_t& e = notice->element;
    e.targetId = target->GetID();
    e.sourceId = 0;
    e.health = -1.0;
    e.amount = 0;
    const uint32_t type = target->GetCharacterType();
    e.flags = kImmunityNotice | (type == CombatKinds::kNpc ? NetworkPacketDamage::kTargetNpc : 0) |
              (type == CombatKinds::kVehicle ? NetworkPacketDamage::kTargetVehicle : 0);
    // Draws on the same counter as the real damage records, so the notice takes a number ahead of
    // the record that Resolve builds for the same hit.
    e.sequence = target->damageSequence++;
    notice->AddElement();
    c_.characters.SendToPlayer(args_.attacker, SharedPointer<NetworkPacket>(notice), kImmunityQueue);
}

void Resolver::TriggerEvents(const SharedPointer<CharacterBase>& target, const AbilityDamage_DamageDesc_t& d,
                             const Outcome_t& out, const CharacterBuff* carried) {
    // Decided by the modified value, not by the change of health, so a buff-only hit still fires;
    // a value of 0 counts as a hit.
    const bool healed = out.value < 0;
    std::vector<const CharacterBuff*> skip;
    if (carried)
        skip.push_back(carried);
    const std::vector<Entity::ReportedBuff_t> none;
    // The name is held as a view during the call, which lets the joined strings below be
    // temporaries: they live until fire returns.
    auto fire = [&](std::string_view name, uint64_t subId) {
        Entity::BuffEvent_t event{c_.Attacker(), SharedPointer<Entity>(target), name, out.value, out.scale,
                                  uint8_t(std::clamp(out.attackerLevel, 0, 255)), subId, d.triggerFlags, args_.time};
        if (SharedPointer<NetworkPacketBuff> packet =
                Entity::TriggerBuffEvent(event, c_.state.rng, c_.attackerParts, skip, none))
            c_.followUp.casterPackets.emplace_back(packet);
    };
    fire(healed ? "Character.Healed" : "Character.Hit", 0);
    const uint8_t kind = args_.sourceFlags & 0xF;
    if (kind == CombatKinds::kSourceAbility && c_.ability)
        fire(healed ? "Character.HealedByAbility" : "Character.HitByAbility", c_.ability->id);
    if ((kind == CombatKinds::kSourceBuffAbility || kind == CombatKinds::kSourceBuff) && c_.buff) {
        const std::string id = std::to_string(c_.buff->id);
        fire(healed ? "Character.HealedByBuff" : "Character.HitByBuff", 0);
        fire((healed ? "Character.HealedByBuff:" : "Character.HitByBuff:") + id, 0);
        // Buff 12 with damage index 3 fires Character.HitByBuffDamage:12:3 last, after the general
        // and the per-buff event. Damage of the buff itself stops before this one.
        if (kind == CombatKinds::kSourceBuffAbility)
            fire((healed ? "Character.HealedByBuffDamage:" : "Character.HitByBuffDamage:") + id + ":" +
                     std::to_string(args_.damageIndex),
                 0);
    }
}

// A revived player rises where its reviver stands, unless either is bound to an interaction
// object or they are apart (another terrain or terrain instance).
void Resolver::RaiseAtReviver(const SharedPointer<CharacterBase>& player) {
    const CharacterBase& reviver = *args_.attacker;
    const SharedPointer<Terrain> terrain = player->GetTerrain();
    if (!terrain || terrain != reviver.GetTerrain() ||
        player->GetTerrainInstanceID() != reviver.GetTerrainInstanceID() || player->HasInteractionObject() ||
        reviver.HasInteractionObject())
        return;
    c_.characters.SetPlayerPosition(*player, reviver.GetPosition());
    player->SetRotation(reviver.GetRotation());
}

void Resolver::Resolve(const AbilityDamage_DamageDesc_t& d) {
    const SharedPointer<CharacterBase>& target = d.target;
    if (!target)
        return;
    double a = d.amount;
    if (a != a) {
        if (!c_.nanLogged)
            Log(LOGFILE_ERROR, LOG_WARNING, "A damage call from source ", args_.sourceId, " against character ",
                target->GetID(), " carries an amount that is not a number; it is not dealt.");
        c_.nanLogged = true;
        return;
    }
    // Only the dead are revived, and only an ordinary hit that allows it reaches the dead.
    const bool revive = d.reviveShare != 0;
    // Dead state and health fraction are read before anything changes them, because
    // ApplyHitConsequences is told what the target was before the hit.
    const bool dead = target->IsDead();
    const double fractionBefore = target->GetHealthFraction();
    // A living target takes ordinary hits and a dead one takes revives; a dead one also takes
    // ordinary hits when the call allows it. A revive of a living target is dropped, as is
    // anything aimed at a target not in the world.
    if (!(dead == revive || (!revive && dead && args_.allowDeadTarget)) || !target->IsInWorld())
        return;

    // The reference points into the results vector, so nothing may be added to the vector until
    // this descriptor is finished.
    DamageTargetResult_t& result = c_.followUp.results.emplace_back();
    result.target = target;
    result.position = target->GetPosition();
    result.facing = target->GetRotation().y;
    if (!d.delayed)
        result.spawnEffects = d.terrainEffects;
    result.phases = args_.attacker ? args_.attacker->GetPhases() : target->GetPhases();

    EnterCombat(target, a);

    bool critical = false;
    // A delayed descriptor makes no roll and cannot be critical. With a given seed, the order of
    // the descriptors decides which of the others gets which draw. A critical doubles healing as
    // well: -40 becomes -80.
    if (!d.delayed && RollCritical(d, target)) {
        critical = true;
        a *= 2.0;
    }

    Outcome_t out;
    const uint32_t type = target->GetCharacterType();
    if (type == CombatKinds::kNpc || type == CombatKinds::kVehicle)
        HitNpcOrVehicle(d, target, a, critical, type == CombatKinds::kVehicle, out);
    else if (type == CombatKinds::kPlayer)
        HitPlayer(d, target, a, critical, out);

    if (d.delayed || (type != CombatKinds::kNpc && type != CombatKinds::kVehicle && type != CombatKinds::kPlayer)) {
        // A resolved hit carries no buffs: what its evaluations fired still applies, after the locks.
        c_.state.records = std::move(c_.attackerTriggered);
        c_.Defer(args_.attacker);
        c_.state.records = std::move(c_.targetTriggered);
        c_.Defer(target);
        // A vector that has been moved from may still hold something, so it is emptied for the
        // next descriptor.
        c_.attackerTriggered.clear();
        c_.targetTriggered.clear();
    }
    AtomicPlayerActionParts targetParts;
    const CharacterBuff* carried = nullptr;
    if (!d.delayed && (type == CombatKinds::kNpc || type == CombatKinds::kVehicle || type == CombatKinds::kPlayer)) {
        // Buffs get a share of the modified value: 200 with a factor of 0.5 gives 100. A buff-only
        // descriptor still passes its value here although its health change was set to 0.
        const double buffAmount = out.value * d.buffDamageFactor;
        // This word lets DamageModifierSelector recognise hits of the ability that applied the
        // buff, so it stays 0 when the source is not an ability.
        const uint64_t sourceWord = (args_.sourceFlags & 0xF) == CombatKinds::kSourceAbility ? args_.sourceId : 0;
        if (args_.targetBuff) {
            if (target->IsImmuneToBuff(*args_.targetBuff))
                SendImmunityNotice(target);
            else
                carried = CarryBuff(target, args_.targetBuff, args_.targetBuffStacks, buffAmount, out.scale,
                                    out.attackerLevel, sourceWord, targetParts, result.extraPackets)
                              .get();
        }
        if (args_.attackerBuff && args_.attacker)
            CarryBuff(args_.attacker, args_.attackerBuff, args_.attackerBuffStacks, buffAmount, out.scale,
                      out.attackerLevel, sourceWord, c_.attackerParts, c_.followUp.casterPackets);
        if (args_.attacker)
            ApplyTriggered(args_.attacker, c_.attackerTriggered, buffAmount, out.scale, out.attackerLevel, sourceWord,
                           c_.attackerParts, c_.followUp.casterPackets);
        if (type == CombatKinds::kPlayer)
            ApplyTriggered(target, c_.targetTriggered, buffAmount, out.scale, out.attackerLevel, sourceWord,
                           targetParts, result.extraPackets);
        c_.attackerTriggered.clear();
        c_.targetTriggered.clear();
        // Fired after the buffs are on, with the buff this hit just put on the target passed along
        // to be skipped.
        TriggerEvents(target, d, out, carried);
    }

    if (args_.attacker) {
        const Attitude_t attitude = target->GetAttitudeToward(args_.attacker.get());
        if (!IsFriendlyOrClosed(attitude)) {
            if (d.taunt && type == CombatKinds::kNpc)
                c_.characters.Taunt(target, args_.attacker);
            if (d.interruptCast)
                if (SharedPointer<NetworkPacket> packet = c_.characters.InterruptCast(target, args_.time))
                    result.extraPackets.push_back(packet);
        }
        if (revive && type == CombatKinds::kPlayer && args_.terrain)
            RaiseAtReviver(target);
    }

    const double base = args_.attacker ? args_.attacker->GetLevelScalingBase() : 1.1;
    // Gets the amount after the critical roll, the health change, and the same change with the
    // level growth divided out: 121 at level 3 with a base of 1.1 is passed as about 100.
    const ResolvedHit_t hit{d,
                            target,
                            args_.attacker,
                            args_.nearby,
                            c_.players,
                            a,
                            out.final,
                            out.final * std::pow(1.0 / base, double(out.attackerLevel - 1)),
                            uint8_t(args_.sourceFlags & 0xF),
                            c_.ability.get(),
                            fractionBefore,
                            dead,
                            args_.time};
    ApplyHitConsequences(hit, c_.characters, c_.state.rng, result, c_.followUp.killedPlayers);
    if (!targetParts.empty() && type == CombatKinds::kPlayer && Host<PlayerEntityHost>::Get().IsStoredElsewhere(*target))
        Host<PlayerEntityHost>::Get().SendAtomicPlayerAction(*target, targetParts);

    SharedPointer<NetworkPacketDamage> record(new NetworkPacketDamage(SharedPointer<NetworkPeer>()));
    NetworkPacketDamage::Element_t& e = record->element;
    e.targetId = target->GetID();
    e.casterId = args_.attacker ? args_.attacker->GetID() : CombatKinds::kNoId;
    e.secondId = args_.primaryTarget ? args_.primaryTarget->GetID() : CombatKinds::kNoId;
    e.sourceId = args_.sourceId;
    e.health = out.health;
    e.amount = NetworkPacketDamage::AmountOnWire(out.final);
    e.power = out.power;
    e.food = out.food;
    e.breath = out.breath;
    e.sequence = target->damageSequence++;
    e.damageIndex = args_.damageIndex;
    uint32_t flags = args_.sourceFlags;
    if (c_.attackerIsNpc)
        flags |= NetworkPacketDamage::kCasterNpc;
    if (args_.primaryTarget && args_.primaryTarget->GetCharacterType() == CombatKinds::kNpc)
        flags |= NetworkPacketDamage::kSecondTargetNpc;
    if (type == CombatKinds::kNpc)
        flags |= NetworkPacketDamage::kTargetNpc;
    if (d.directHit)
        flags |= NetworkPacketDamage::kMarked;
    if (critical)
        flags |= NetworkPacketDamage::kCritical;
    if (!d.delayed)
        flags |= NetworkPacketDamage::kRegularHit;
    flags |= uint32_t(uint8_t(std::clamp(out.attackerLevel, 0, 255))) << NetworkPacketDamage::kLevelShift;
    e.flags = flags;
    record->AddElement();
    result.damagePacket = record;
}

// The caller's multi-lock, which the call releases by contract before it applies its results.
void ReleaseCallersLock(Lockable& lock) { lock.Unlock(); }

} // namespace

// Takes target level minus attacker level. Up to 3 levels either way each step is a factor of 0.9,
// beyond that 0.75: 2 gives 0.81, 4 gives 0.729 x 0.75 or about 0.547, and -1 gives about 1.11.
double DamageResolution::GetLevelDifferenceFactor(int d) {
    if (d > 3)
        return std::pow(0.9, 3) * std::pow(0.75, d - 3);
    if (d < -3)
        return std::pow(0.9, -3) * std::pow(0.75, d + 3);
    return std::pow(0.9, d);
}

void DamageCore::Apply(const ApplyDamageCall_t& call) { Host<DamageResolutionHost>::Get().ApplyDamage(call); }

void DamageCore::ApplyToTarget(DamageFollowUp_t& followUp) { Host<DamageResolutionHost>::Get().ApplyDamageToTarget(followUp); }

// Resolves the call under the caller's locks, then hands on the follow-up and the deferred actions
// to run without them, either at once or through the caller's noLock list.
void DamageResolution::ApplyDamage(const ApplyDamageCall_t& args) {
    Call_t c{args, characters_};
    if (args.seed)
        c.state.rng = XOrShift_RNG_64(*args.seed);
    c.state.deferredActions = &c.deferred;
    // Keeps the weapon out of the ordinary evaluations, as ApplyWeaponModifiers is a step of its
    // own here; HitPlayer lifts this for its on-death evaluation.
    c.state.weaponApart = true;
    c.state.lockedEntities = &c.locked;
    for (const SharedPointer<CharacterBase>& character : args.locked) {
        c.locked.insert(character.get());
        if (SharedPointer<Player_t> player = CharacterAsPlayer(character))
            c.players.emplace(character->GetID(), player);
    }
    if (SharedPointer<Player_t> player = CharacterAsPlayer(args.attacker))
        c.players.emplace(args.attacker->GetID(), player);
    c.attackerIsPlayer = args.attacker && args.attacker->GetCharacterType() == CombatKinds::kPlayer;
    c.attackerIsNpc = args.attacker && args.attacker->GetCharacterType() == CombatKinds::kNpc;

    const uint8_t kind = args.sourceFlags & 0xF;
    if (kind == CombatKinds::kSourceAbility)
        c.ability = AbilityLoader::GetAbility(args.sourceId);
    else if (kind == CombatKinds::kSourceBuff || kind == CombatKinds::kSourceBuffAbility)
        c.buff = Buff::GetBuff(args.sourceId);
    if (c.attackerIsPlayer && c.ability)
        characters_.GetAbilityWeaponType(*args.attacker, *c.ability, c.weaponType);
    // Stays 0 for a buff source or an unknown ability, which switches the selectors' ability
    // entries off.
    c.abilityId = c.ability ? args.sourceId : 0;

    DamageFollowUp_t& f = c.followUp;
    f.terrain = args.terrain;
    f.instanceId = args.instanceId;
    f.caster = args.attacker;
    f.primaryTarget = args.primaryTarget;
    f.sourceFlags = args.sourceFlags;
    f.time = args.time;
    f.damageIndex = args.damageIndex;
    f.sourceId = args.sourceId;

    Resolver resolver(c);
    for (const AbilityDamage_DamageDesc_t& d : *args.descs) {
        // Counted before Resolve, so a descriptor that Resolve drops still marks the call.
        f.anyMarked = f.anyMarked || d.directHit;
        // Rebuilt for each descriptor because the damage type can differ. The text fields are
        // views: the names belong to the definitions and the weapon type held by the call state,
        // the damage type to the descriptor.
        c.keySource = DamageKeySource_t{kind,
                                        c.ability ? std::string_view(c.ability->name) : std::string_view(),
                                        bool(c.ability),
                                        c.buff ? std::string_view(c.buff->name) : std::string_view(),
                                        bool(c.buff),
                                        c.attackerIsPlayer,
                                        c.weaponType,
                                        d.damageType,
                                        args.damageIndex};
        resolver.Resolve(d);
    }

    if (c.attackerIsPlayer && !c.attackerParts.empty() && Host<PlayerEntityHost>::Get().IsStoredElsewhere(*args.attacker))
        Host<PlayerEntityHost>::Get().SendAtomicPlayerAction(*args.attacker, c.attackerParts);

    if (args.noLock && !args.lock) {
        // The queued action outlives this call's state, so it owns the follow-up and the deferred
        // actions through shared pointers. Both are moved out, so nothing may use f or c.deferred
        // after this.
        auto followUp = std::make_shared<DamageFollowUp_t>(std::move(f));
        auto deferred = std::make_shared<DeferredActions_t>(std::move(c.deferred));
        args.noLock->actions.emplace_back([followUp, deferred] {
            DamageCore::ApplyToTarget(*followUp);
            for (const std::function<void()>& action : *deferred)
                action();
        });
        return;
    }
    // The order is fixed: locks off, then the follow-up, then the deferred actions. The queued
    // path above keeps the same order for the last two. When both a lock and a noLock list are
    // given, this path is taken.
    if (args.lock)
        ReleaseCallersLock(*args.lock);
    DamageCore::ApplyToTarget(f);
    for (const std::function<void()>& action : c.deferred)
        action();
}
