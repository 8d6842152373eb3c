#pragma once
// An NPC's combat record: its targets, the cast and channels it runs, the hits it has in flight,
// its cooldowns, its fear and its aggro build-up. Held by the NPC as one record and guarded by
// the NPC's lock; the think step and the ability code change it.
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <vector>

#include <set>

#include "core/SharedPointer.h"
#include "core/Time.h"
#include "core/UniversePosition.h"
#include "core/Vector.h"

class Ability;
class CharacterBase;
struct AbilityDamage_DamageDesc_t;

/// A running channel of an NPC ability, or a batch of hits in flight.
struct NpcChannel_t {
    SharedPointer<const Ability> ability; // may be empty
    uint64_t abilityId = 0;
    uint32_t intervalMs = 0;  // between two ticks
    uint32_t tickCount = 0;   // ticks in all
    uint32_t ticksLeft = 0;   // including the current one
    int32_t tickTimeLeftMs = 0; // left in the current tick
    uint16_t damageIndex = 0;
    uint64_t sequence = 0;
    double movementSpeed = 1.0; // the factor of the NPC's chase speed while it runs
    uint64_t cooldownID = 0;    // the cooldown key of the use it belongs to
    SharedPointer<CharacterBase> aim; // the character the use was aimed at
    // Hits in flight only: the travel so far, the places and facing of the launch, who was hit
    // already and the animation clients follow. A channel keeps 0 and empty ones.
    uint32_t elapsed = 0;
    UniversePositionHighPrecision_t casterPosition;
    UniversePositionHighPrecision_t aimPosition;
    VECTOR3<double> facing{0, 0, 0};
    std::set<const CharacterBase*> hitSet;
    uint64_t animationID = 0;
};

/// One single hit of an NPC's ability waiting for its delay; due when the delay reaches 0.
struct NpcPendingHit_t {
    std::shared_ptr<const std::vector<AbilityDamage_DamageDesc_t>> hits; // may be empty
    uint16_t damageIndex = 0;
    SharedPointer<CharacterBase> aim; // may be empty
    SharedPointer<const Ability> ability;
    int32_t delayMs = 0;
};

/// The state of one cast or channel as an NPC reports it.
struct NpcCastProgress_t {
    uint64_t abilityId = 0;
    uint32_t kind = 0; // 0 a cast, 4 a channel
    int64_t remainingMs = 0;
    double progress = std::numeric_limits<double>::quiet_NaN();
    bool IsSet() const { return progress == progress; }
};

/// The ability use an NPC chose and has not carried out yet; empty while `ability` is empty.
struct NpcChosenAbility_t {
    uint64_t sequenceLength = 0;
    int64_t sequenceID = -1;
    uint64_t cooldownID = 0;
    SharedPointer<const Ability> ability;
    explicit operator bool() const { return bool(ability); }
};

/// The combat record of one NPC.
struct NpcCombatState_t {
    /// The combat-area effect types the NPC seeks, and the area effects it already moved away
    /// from, which no longer count as danger.
    std::set<uint64_t> IdSetA;
    std::set<uint64_t> IdSetB;
    uint64_t TargetID = 0;
    uint64_t CastTargetID = 0;
    uint64_t HealTargetKey = 0;                 // identity of the friendly target of the chosen ability
    NpcChosenAbility_t ChosenAbility;
    int64_t SequenceID = -1;                    // the running sequence; -1 none
    uint64_t SequenceStep = 0;                  // index of its rule to use next
    uint64_t SequenceLength = 0;
    int64_t CastSequenceID = 0;                 // sequence id of the rule whose cast runs
    int32_t GlobalCooldown = 0;                 // may run below 0 for one tick
    std::map<uint64_t, int32_t> AbilityCooldowns; // ability id → milliseconds left
    int32_t CastRemaining = 0;
    SharedPointer<const Ability> CastAbility;
    uint32_t CastTime = 0;
    uint64_t CastAbilityID = 0;
    uint64_t CastSequence = 0;
    std::vector<NpcChannel_t> Channels;
    std::vector<NpcChannel_t> Channels2;
    std::vector<NpcPendingHit_t> PendingHits;
    int32_t FearTimer = 0;
    VECTOR3<double> FearDirection{0, 0, 0};
    /// Set once the NPC fought; cleared by an evade.
    uint8_t WasInCombat = 0;
    /// Aggro build-up per hostile character (by object identity); over 1 the NPC attacks.
    std::map<const CharacterBase*, double> Awareness;
    /// Friends the NPC gave up healing (it could not reach them), by character id, with the
    /// time it did; an entry counts for 30 seconds.
    std::map<uint64_t, TIME> AbandonedHealTargets;
    /// Milliseconds the NPC still flees.
    uint32_t FleeTime = 0;
    /// Set once a fighter of the NPC's encounter was not one of its participants.
    uint8_t LeftEncounter = 0;

    bool IsCasting() const { return CastAbility || !Channels.empty(); }
    /// One tick of `stepMs` off every ability cooldown, channel tick timer, pending hit delay and
    /// the cast's remaining time, each stopping at 0; the global cooldown loses `stepMs` while it
    /// is above 0 (so it may end below 0) and is 0 otherwise.
    void CountDown(int32_t stepMs);
    /// Forgets the cooldowns, the hits in flight, the running cast and the channels.
    void DropAbilities();
};

/// Whether a hit of `caster` aimed at `aim` (may be null) may still land when it falls due:
/// the caster is in the world on a terrain and the aim, when there is one, in the world on the
/// same terrain. A hit that left with either is dropped rather than landing at a stale place.
/// Reads both characters' placement; the caller holds the caster's lock.
bool MayHitLand(const CharacterBase& caster, const CharacterBase* aim);
