#pragma once
// What a player's ability cast needs of the subsystems above the characters: the damage its
// entries deal, the NPCs it spawns and the scripts it runs. Installed by the composition root;
// each is called with no character lock held unless it says otherwise.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/SharedPointer.h"
#include "core/Time.h"

class Ability;
class CharacterBase;
class Character_t;
class XOrShift_RNG_64;
struct ValueRequestState_t;

/// Applies the damage entries of a completed cast.
class AbilityDamageHost {
public:
    virtual ~AbilityDamageHost() = default;
    /// Deals the instant entry `index` of `ability` from `caster` at `target` as of `due`;
    /// a free cast pays nothing and is not announced as one. Called with no lock held.
    virtual void ApplyAbilityDamage(const SharedPointer<CharacterBase>& target, const SharedPointer<CharacterBase>& caster,
                                    const SharedPointer<const Ability>& ability, uint16_t index, TIME due,
                                    bool freeCast) = 0;
    /// Starts the channelled entry `index` of a cast completed at `due` as a channel of the
    /// caster (a player), told as the cast `castId`; its channel time in milliseconds, 0 when no
    /// channel started. The value modifiers that fired go to `state`. Called with the caster's
    /// and the target's locks held.
    virtual uint32_t StartChanneledDamage(const SharedPointer<CharacterBase>& target,
                                          const SharedPointer<CharacterBase>& caster,
                                          const SharedPointer<const Ability>& ability, uint16_t index, TIME due,
                                          uint32_t castId, bool freeCast, ValueRequestState_t& state) = 0;
};

/// Creates the NPCs of an ability's "spawn" entries near its caster. Called with no lock held.
class AbilitySpawnHost {
public:
    virtual ~AbilitySpawnHost() = default;
    /// Spawns the summons of `ability` around `caster` (a player) as of `time`, their looks
    /// drawn from `random`; an entry without species or model is skipped. The number made.
    virtual size_t SpawnAbilityNpcs(const SharedPointer<Character_t>& caster, const SharedPointer<const Ability>& ability,
                                    TIME time, XOrShift_RNG_64& random) = 0;
};

/// Runs the "onUse" scripts of an ability on the calling thread's plugins. Called with no lock held.
class AbilityScriptHost {
public:
    virtual ~AbilityScriptHost() = default;
    /// Calls `function` ("plugin::function", or a function of plugin `defaultPluginId`) with
    /// `seed`, the call time, the ability, the caster and the target. True when it ran and
    /// returned true; a function that cannot be found gives false.
    virtual bool CallAbilityScript(const std::string& function, uint64_t defaultPluginId, uint64_t seed, TIME time,
                                   const Ability& ability, const SharedPointer<CharacterBase>& caster,
                                   const SharedPointer<CharacterBase>& target) = 0;
};
