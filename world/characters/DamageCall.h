#pragma once
// One damage or healing call as its callers hand it to DamageCore::Apply, and the host
// through which the characters reach the combat rules that resolve it (game/combat/ installs it).
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/SharedPointer.h"
#include "core/Time.h"
#include "world/characters/CharacterBase.h"

class Buff;
class MULTILOCK;
class Terrain;
struct AbilityDamage_DamageDesc_t;

/// The arguments of one call. The references and spans must outlive the call.
struct ApplyDamageCall_t {
    /// One hit per descriptor, in order; never null.
    const std::vector<AbilityDamage_DamageDesc_t>* descs = nullptr;
    /// Characters around the primary target that the hit may draw into combat.
    std::span<const SharedPointer<CharacterBase>> nearby;
    /// Every character whose lock the caller holds.
    std::span<const SharedPointer<CharacterBase>> locked;
    SharedPointer<CharacterBase> attacker;      // may be empty
    SharedPointer<CharacterBase> primaryTarget; // the character the hit was aimed at; may be empty
    /// The caller's held multi-lock, released before the results are applied; or null with
    /// `noLock` given instead.
    MULTILOCK* lock = nullptr;
    uint64_t sourceId = 0;
    uint16_t sourceFlags = 0; // low four bits: the kind of source (4 ability, 5 buff, 9, 0xa, 0xb)
    SharedPointer<Terrain> terrain;
    TIME time;
    SharedPointer<const Buff> targetBuff; // put on every target hit; may be empty
    uint32_t targetBuffStacks = 0;
    SharedPointer<const Buff> attackerBuff; // put on the attacker; may be empty
    uint32_t attackerBuffStacks = 0;
    uint16_t damageIndex = 0;
    uint64_t instanceId = ~uint64_t(0);
    int16_t levelOffset = 0;
    SharedPointer<CharacterBase> multiplierSource; // answers the damage multiplier in the attacker's place
    CharacterBase::ApplyDamageNoLock_t* noLock = nullptr;
    bool allowDeadTarget = false;
    /// The seed of the call's generator; none: the clock's.
    std::optional<uint64_t> seed;
};

