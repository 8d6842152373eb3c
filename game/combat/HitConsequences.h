#pragma once
// What follows from one resolved hit before its damage record is written: a revived character
// joins its reviver's fights, the target's buffs strike back, an ability hit reaches the
// achievements that watch the fight, a player's equipment wears, an encounter NPC may count as
// won, and a character that died hands over its threat, its loot and the credit for it.
#include <cstdint>
#include <map>
#include <span>

#include "core/Random.h"
#include "core/SharedPointer.h"
#include "core/Time.h"
#include "game/combat/CombatCharacters.h"

class Ability;
struct AbilityDamage_DamageDesc_t;
struct DamageTargetResult_t;

/// One resolved descriptor as the consequences read it. Lives for one call of
/// ApplyHitConsequences; the references belong to the damage call.
struct ResolvedHit_t {
    const AbilityDamage_DamageDesc_t& desc;
    const SharedPointer<CharacterBase>& target;
    const SharedPointer<CharacterBase>& attacker; // may be empty
    std::span<const SharedPointer<CharacterBase>> nearby;
    const CombatCharacters::Players_t& players;
    double amount = 0.0;     // the descriptor's amount after the critical roll
    double final = 0.0;      // the change of health, positive for damage
    double normal = 0.0;     // `final` brought back to level 1 of the attacker's scaling
    uint8_t sourceKind = 0;  // the low four bits of the call's source word
    const Ability* ability = nullptr; // the hit's ability (source kind 4), when known
    double fractionBefore = 0.0; // an NPC's health fraction before the hit
    bool wasDead = false;        // the target was dead before the hit
    TIME time;
};

/// The consequences of one hit, in order, under the damage call's locks and with its generator.
/// Fills `result.died` (and on death `result.formerOpponents`); a player the hit killed joins
/// `killedPlayers`. Damage that the target's buffs deal back is queued as a priority-0 job and
/// dealt after the call's locks are released.
void ApplyHitConsequences(const ResolvedHit_t& hit, CombatCharacters& characters, XOrShift_RNG_64& rng,
                          DamageTargetResult_t& result,
                          std::map<uint64_t, SharedPointer<CharacterBase>>& killedPlayers);
