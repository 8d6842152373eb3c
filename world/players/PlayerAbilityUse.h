#pragma once
// A player's use of an ability: the checks of a request, the cooldown gate, the cast it starts
// and the completion of that cast. The caster is always a player; NPCs use abilities through
// their own AI.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/SharedPointer.h"
#include "core/Time.h"
#include "rules/Ability.h"
#include "rules/TickEventCastAbilityBase.h"

class CharacterBase;
class Entity;
class Player_t;
struct ValueRequestState_t;

/// How the use of an ability finds the target the request names.
enum class ETargetOfAbilityTargetType : uint32_t { TargetNPC = 0, TargetPlayer = 1, TargetNone = 2 };

/// Error codes of an ability use.
enum EAbilityUseError : uint32_t {
    kAbilityNoTarget = 700,
    kAbilityTargetDead = 701,
    kAbilityWrongTarget = 702,
    kAbilityNotNow = 703,
    kAbilityNotKnown = 704,
    kAbilityNoMana = 705,
    kAbilitySilenced = 706,
    kAbilityTargetAlive = 707,
    kAbilityCasterDead = 800,
    kAbilityInCombat = 1200,
    kAbilityInInstance = 1202,
};

/// Reasons of the abort-cast notice about a cast id.
enum EAbortCastReason : uint8_t { kCastEnded = 0, kCastSilenced = 1, kCastNoMana = 2, kCastRefused = 3 };

class PlayerAbilityUse {
public:
    /// Uses `abilityId` of `player` at the target `targetId` names (by `targetType`): runs the
    /// checks in their fixed order and answers the first failure with its error code (on send
    /// queue 3; 800, 1200 and 1202 without a reply id, the others with `castId`), queues one
    /// retry (with `allowQueue`) when the ability is ready within 200 ms, or starts the cast.
    /// While the ability allows client prediction, a use that starts no cast ends with an
    /// abort notice of reason 3. Takes the locks it needs; the caller holds none.
    static void TargetOfAbility(const SharedPointer<Player_t>& player, uint64_t targetId,
                                ETargetOfAbilityTargetType targetType, uint64_t abilityId, uint32_t castId,
                                bool allowQueue);

    /// Check 8: whether an attitude of the target towards the caster (0 friendly, 1 neutral,
    /// 2 hostile) admits the ability's target type. Friendly admits Friendly and Self targets,
    /// neutral and hostile admit Hostile ones; so Position-typed abilities and abilities without
    /// a target type are refused for all three. Other attitude codes admit every type.
    static bool AttitudeAdmitsTargetType(uint32_t attitude, Ability::ETargetType targetType);
    /// Whether every required buff of `ability` is on its subject (the caster, or `target`)
    /// with at least its stacks at `time`. Under both characters' locks.
    static bool HasRequiredBuffs(const Ability& ability, const SharedPointer<Entity>& caster,
                                 const SharedPointer<Entity>& target, TIME time);
    /// The mana `ability` costs `player` at use: its mana scaled by the level, then the ability's
    /// and the wielded weapon type's cost keys; saturated, NaN gives 0. Under the player's lock.
    static uint32_t GetAbilityManaCost(const SharedPointer<Player_t>& player, const Ability& ability, TIME time,
                                       ValueRequestState_t& state);
    /// False when a Hostile damage entry applies a buff that forbids attacking.
    static bool AbilityAllowsCombatTarget(const Ability& ability);
    /// AbilityAllowsCombatTarget, and some Hostile damage entry is directed.
    static bool AbilityAllowsDirectedCombatTarget(const Ability& ability);
};

/// A player's running ability cast, filed on the fast scheduler; its run completes the cast.
/// Held by SharedPointer; the caster's lock guards what completing changes.
class TickEventCastAbility final : public TickEventCastAbilityBase {
public:
    TickEventCastAbility(uint32_t castTimeMs, const SharedPointer<CharacterBase>& target,
                         const SharedPointer<Player_t>& caster, SharedPointer<const Ability> ability, uint32_t castId,
                         bool freeCast);
    ~TickEventCastAbility() override;

    /// Clears the caster's current cast when it is this one, then lets go of both characters.
    void Cancel() override;
    /// Completes the cast: silence and mana are tested again (abort reasons 1 and 2), the mana
    /// is spent, the instant damage entries are dealt, the channels and spawns started, the
    /// caster told, the use scripts of a timed cast run and the charges recounted.
    void DoTickAction() override;
    int32_t GetType() const override { return TICKEVENT_CAST_ABILITY; }

    const bool hasCastTime;
    const bool freeCast;
    const uint32_t castId;
    bool completed = false; // under the caster's lock
    /// Run after the cast, with no lock held.
    std::vector<std::function<void()>> finishActions;
    /// Run, with no lock held, when the cast ends without having completed.
    std::vector<std::function<void()>> cancelActions;

private:
    // Weak: the caster holds its current cast, and a cast that held the caster back would keep
    // both alive for good once the scheduler let the cast go without running it.
    WeakPointer<CharacterBase> target_;
    WeakPointer<Player_t> caster_;
};

/// The abilities of the ship a player flies; installed by the composition root. Called from the
/// player's job queue with no lock held.
class PlayerShipAbilityHost {
public:
    virtual ~PlayerShipAbilityHost() = default;
    /// Uses ship ability `abilityId` of the ship `player` flies at `targetId`; `value` is what
    /// the request passes on for ship abilities.
    virtual void TargetOfAbility(const SharedPointer<Player_t>& player, uint64_t abilityId, uint64_t targetId,
                                 uint32_t castId, uint8_t value) = 0;
};
