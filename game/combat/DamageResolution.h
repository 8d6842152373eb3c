#pragma once
// The damage core: how one damage or healing call changes the characters it hits (health,
// threat, carried buffs, buff events, one damage record per target), how the results reach the
// players after the call's locks, and how characters enter combat with each other.
#include <cstdint>

#include "core/SharedPointer.h"

class CharacterBase;
class CombatCharacters;
struct ApplyDamageCall_t;
struct DamageFollowUp_t;

/// The installed damage core, as every damage or healing call in the game reaches it. Safe for
/// concurrent calls.
class DamageResolutionHost {
public:
    virtual ~DamageResolutionHost() = default;
    virtual void ApplyDamage(const ApplyDamageCall_t& call) = 0;
    virtual void ApplyDamageToTarget(DamageFollowUp_t& followUp) = 0;
};

namespace DamageCore {
/// Resolves one damage or healing call through the installed core (DamageResolution::ApplyDamage).
void Apply(const ApplyDamageCall_t& call);
/// Finishes a resolved call through the installed core (DamageResolution::ApplyDamageToTarget).
void ApplyToTarget(DamageFollowUp_t& followUp);
} // namespace DamageCore

/// Safe for concurrent calls; each call states the locks it expects. The results of a call are
/// applied through DamageCore::ApplyToTarget (the installed damage core).
class DamageResolution {
public:
    explicit DamageResolution(CombatCharacters& characters) : characters_(characters) {}

    /// Resolves every descriptor of `call` in order, then applies the results (after unlocking
    /// `call.lock`) or appends their application to `call.noLock`; with neither, applies them at
    /// once. The caller holds the locks of every character the call touches. A descriptor whose
    /// amount is not a number is no hit (logged once per call).
    void ApplyDamage(const ApplyDamageCall_t& call);
    /// Finishes a resolved call: ends the combat of the targets that died with their former
    /// opponents, places the effects the hits spawn, delivers each target's packets to the
    /// players who see it, grants kill experience, delivers the caster's packets, sends the
    /// summary element of a call that marked no target, and re-checks the combat state of the
    /// players it killed. The caller holds no character lock; the call takes one at a time.
    void ApplyDamageToTarget(DamageFollowUp_t& followUp);
    /// Puts `a` and `b` into combat: opponents (a threat entry on each side) unless a's attitude
    /// toward b is friendly, friendly partners (a weak handle on each side) otherwise. A player
    /// hears of a new NPC opponent or partner (event 23) and of its first opponent among the
    /// other characters (700). Existing entries are kept. The caller holds both locks.
    void EnterCombatWith(const SharedPointer<CharacterBase>& a, const SharedPointer<CharacterBase>& b);

    /// The factor of a level difference d (target above attacker: d > 0): 0.9^d within ±3,
    /// 0.75 per level beyond.
    static double GetLevelDifferenceFactor(int d);
    /// The experience a player of level `playerLevel` gets for killing an NPC of level
    /// `npcLevel` with the strength bits `strength` (flag mask 0x0C: 4 elite, 8 boss, 12 weak).
    static uint64_t GetKillExperience(uint8_t npcLevel, uint8_t playerLevel, uint64_t strength);

private:
    CombatCharacters& characters_;
};
