#pragma once
// How one damage entry of an ability reaches characters: the admission of the use, the
// characters gathered around its target and locked in phases (never waiting for a lock while
// holding one), the hits that land later (delayed hits and moving damage, each a one-run event
// on the fast scheduler), the animation of a launch and of an arrival, and the damage core.
// The surroundings come from the installed CombatSurroundings.
#include <cstdint>
#include <set>
#include <vector>

#include "core/SharedPointer.h"
#include "core/TickEvent.h"
#include "core/Time.h"
#include "core/UniversePosition.h"
#include "core/Vector.h"
#include "damage/AbilityDamageContext.h"
#include "world/characters/CharacterBase.h"

class Ability;
class Terrain;

/// How a use of a damage entry may act; a finished cast uses the defaults.
struct AbilityHitOptions_t {
    bool allowStartCombat = true; // false: bystanders that would draw the caster into a new combat are spared
    bool checkAI = false;         // honour the target's "doNotAttack" / "doNotHeal" buffs
    int16_t levelOffset = 0;
    bool ignoreStats = false;     // drop the caster's damage multiplier (descriptor bit 0x2)
    bool allowDeadCauser = false;
    bool allowDeadTarget = false; // an ability not marked "Dead" may hit a dead target
    /// Set: the caller holds the locks of every character involved; nothing is locked, sent or
    /// run here, and everything deferred goes to the record's actions.
    CharacterBase::ApplyDamageNoLock_t* noLock = nullptr;
    bool freeCast = false;        // no silence test, no caster-side modifiers (bits 0xE)
};

/// One leg of moving damage as it was launched: the positions and direction at launch stay the
/// same from leg to leg, `elapsed` counts the travel so far, `hitSet` the characters hit.
struct MovingDamageLeg_t {
    SharedPointer<CharacterBase> caster;
    SharedPointer<CharacterBase> target;
    SharedPointer<const Ability> ability;
    uint16_t damageIndex = 0;
    uint32_t elapsed = 0; // ms from the launch to the end of this leg
    UniversePositionHighPrecision_t casterPosition;
    UniversePositionHighPrecision_t targetPosition;
    VECTOR3<double> direction;
    std::set<const CharacterBase*> hitSet;
    uint64_t projectileId = 0;
    /// The terrain and instance of the launch: where the damage lands when its target is gone.
    WeakPointer<Terrain> terrain;
    uint64_t instanceId = ~uint64_t(0);
    bool allowStartCombat = true;
    int16_t levelOffset = 0;
    bool ignoreStats = false;
    bool freeCast = false;
};

class AbilityHits {
public:
    /// Applies damage entry `damageIndex` of `ability` from `caster` at `target` (the caster
    /// itself for self abilities) as of `time`. With `given` empty the entry computes the hits;
    /// otherwise `given` is applied as it stands (never split or delayed). False, changing
    /// nothing, when the index is out of range, the caster is dead (unless allowed), the target's
    /// death does not suit the ability, the caster is silenced (unless a free cast), the target
    /// has no terrain, the attitudes refuse the ability or, with checkAI, a do-not buff does.
    /// False after partial work (events already filed stay) when a later relock finds the caster
    /// or target no longer admitted, or in no-lock mode when a lock is needed. True otherwise,
    /// also when nothing was hit. Without `noLock` the caller holds no character lock.
    static bool ApplyAbilityDamage(const SharedPointer<CharacterBase>& target,
                                   const SharedPointer<CharacterBase>& caster, const SharedPointer<const Ability>& ability,
                                   uint16_t damageIndex, const std::vector<AbilityDamage_DamageDesc_t>& given, TIME time,
                                   const AbilityHitOptions_t& options);
    /// The end of one leg of moving damage, due at `due`: evaluates the entry again from the
    /// positions stored at launch, files a further leg or sends the arrival, and applies what
    /// the leg hit. A leg whose target or caster is gone lands at the stored position on the
    /// launch terrain and hits only the characters there; without a caster or terrain it only
    /// ends. The caller holds no character lock.
    static bool ApplyMovingDamage(const MovingDamageLeg_t& leg, TIME due);
    /// Whether acting on `other` would draw `self` into a new combat: an opponent it does not
    /// fight yet, or a friend whose opponents it does not all fight (party members, a master and
    /// its pets, and players with attackable NPCs excepted). Holds both locks.
    static bool WouldEnterCombatWith(const SharedPointer<CharacterBase>& self, const SharedPointer<CharacterBase>& other);
};

/// One hit of an ability that lands after its delay (type 4): applies its one descriptor through
/// AbilityHits::ApplyAbilityDamage at its due time, whatever the result, once.
class TickEventDelayedDamage final : public TickEvent {
public:
    TickEventDelayedDamage(uint32_t delayMs, SharedPointer<CharacterBase> caster, SharedPointer<CharacterBase> target,
                           SharedPointer<const Ability> ability, uint16_t damageIndex, int16_t levelOffset,
                           AbilityDamage_DamageDesc_t descriptor, bool freeCast, bool allowDeadCauser,
                           bool allowDeadTarget);
    /// Drops caster and target, so that an event that still runs acts on nothing.
    void Cancel() override;
    void DoTickAction() override;
    int32_t GetType() const override { return TICKEVENT_DELAYED_DAMAGE; }

    SharedPointer<CharacterBase> caster;
    SharedPointer<CharacterBase> target;
    SharedPointer<const Ability> ability;
    uint64_t damageIndex;
    int16_t levelOffset;
    std::vector<AbilityDamage_DamageDesc_t> descriptors;
    bool freeCast;
    bool allowDeadCauser;
    bool allowDeadTarget;
};

/// One leg of moving damage (type 24): AbilityHits::ApplyMovingDamage when the leg's travel
/// time has passed, once.
class TickEventMovingDamage final : public TickEvent {
public:
    TickEventMovingDamage(uint32_t travelMs, MovingDamageLeg_t leg);
    /// Drops caster and target, so that a leg that still runs acts on nobody but where it lands.
    void Cancel() override;
    void DoTickAction() override;
    int32_t GetType() const override { return TICKEVENT_MOVING_DAMAGE; }

    MovingDamageLeg_t leg;
};
