#pragma once
// Combat between characters as the NPC tick reaches it beyond what the characters do themselves
// (ending combat and re-validating partners are CharacterBase::EndCombatWith and
// EndCombatWithAll): putting two characters into combat, and the damage core for hits that
// arrive after a delay. Those rules sit above the character objects (they send packets to
// players, credit kills); the composition root installs one implementation. Safe for concurrent
// calls.
#include <cstdint>
#include <vector>

#include "core/SharedPointer.h"
#include "core/Time.h"

class Ability;
class CharacterBase;
class Terrain;
struct AbilityDamage_DamageDesc_t;

/// One single hit of an ability that waited for its delay, as its caster hands it on.
struct DelayedHit_t {
    SharedPointer<CharacterBase> source;          // the caster
    SharedPointer<CharacterBase> aim;             // the character the ability was aimed at; may be empty
    SharedPointer<const Ability> ability;
    uint16_t damageIndex = 0;                     // the ability's damage entry
    const std::vector<AbilityDamage_DamageDesc_t>* hits = nullptr; // the hit list, owned by the caller
    SharedPointer<Terrain> terrain;
    uint64_t terrainInstanceId = ~uint64_t(0);
    TIME now;
    SharedPointer<CharacterBase> masterPlayer;    // the caster's master when that is a player; may be empty
};

class CombatStateHost {
public:
    virtual ~CombatStateHost() = default;
    /// Puts `a` and `b` into combat with each other: opponents (each on the other's threat list)
    /// unless a's attitude toward b is friendly, partners otherwise. An existing entry is kept as
    /// it is. The caller holds both characters' locks.
    virtual void EnterCombatWith(const SharedPointer<CharacterBase>& a, const SharedPointer<CharacterBase>& b) = 0;
    /// Applies one delayed single hit to the characters of its hit list as a hit of its ability,
    /// with the caster, the aim, the characters hit and the master locked together. Runs as a
    /// job of its own; the caller holds no character lock, and the call takes the locks it needs.
    virtual void ApplyDelayedHit(const DelayedHit_t& hit) = 0;
};
