#pragma once
// The state one value computation of the damage and ability rules hands through the value
// slots: the slots draw from its generator and leave the talent and buff changes that fired in
// its record list; the caller turns the records into deferred actions once its locks are free.
#include <functional>
#include <set>
#include <vector>

#include "core/Random.h"
#include "rules/Talent.h"

class Entity;

/// The characters the caller of a computation holds locked; handed through to value modifiers.
using LockedEntities_t = std::set<const Entity*>;
/// Actions the value modifiers want run once the computation is done and the locks are released.
using DeferredActions_t = std::vector<std::function<void()>>;

struct ValueRequestState_t {
    XOrShift_RNG_64 rng; // seeded from the clock
    /// Appended to by the slots whose talent or buff modifiers fired.
    std::vector<ModifyValueTalentBuffDesc_t> records;
    DeferredActions_t* deferredActions = nullptr; // may be null
    LockedEntities_t* lockedEntities = nullptr;   // may be null
    /// Set by a caller that applies a player's wielded weapon on its own (the damage rules):
    /// the player's `ModifyValue` then leaves that weapon's modifiers out.
    bool weaponApart = false;
};
