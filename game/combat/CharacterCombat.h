#pragma once
// The combat rules on characters as the lower layers reach them: buff damage, entering combat,
// delayed hits, a completed cast's damage and channels, what the damage evaluation reads of
// players, the deferred talent and buff changes of value computations, and a rider's cast. One
// object serves all of them; InstallCombat (game/combat/CombatInstall.h) installs it.
#include <functional>
#include <string>

#include "damage/DamageHosts.h"
#include "universe/VehicleRiding.h"
#include "world/characters/AbilityCastHosts.h"
#include "world/characters/CastCompletionHost.h"
#include "world/characters/CharacterBase.h"
#include "game/combat/CombatWorldCharacters.h"
#include "game/combat/DamageResolution.h"
#include "world/characters/CombatStateHost.h"
#include "world/characters/DamageCall.h"
#include "world/players/PlayerTicks.h"

/// Safe for concurrent use from any thread; each call states the locks it expects.
class CharacterCombat final : public CombatHost,
                              public CombatStateHost,
                              public PlayerCastCompletionHost,
                              public AbilityDamageHost,
                              public DamageCharacterHost,
                              public CollectedChangeHost,
                              public VehicleRiderCastHost,
                              public DamageResolutionHost {
public:
    CharacterCombat() : resolution_(characters_) {}

    // --- damage resolution ---
    void ApplyDamage(const ApplyDamageCall_t& call) override { resolution_.ApplyDamage(call); }
    void ApplyDamageToTarget(DamageFollowUp_t& followUp) override { resolution_.ApplyDamageToTarget(followUp); }

    // --- buffs ---
    /// Buff damage through the damage core with everyone near the carrier locked (EffectDamage).
    bool ApplyBuffDamage(const BuffDamage_t& damage) override;
    /// A buff's timed entry is its tick ability's damage entry, used by the buff's causer.
    void FireBuffAbilityDamage(const SharedPointer<CharacterBase>& caster, const SharedPointer<CharacterBase>& target,
                               uint64_t abilityId, uint16_t damageIndex, TIME due) override;

    // --- combat state ---
    void EnterCombatWith(const SharedPointer<CharacterBase>& a, const SharedPointer<CharacterBase>& b) override {
        resolution_.EnterCombatWith(a, b);
    }
    /// The hits an NPC computed earlier land as hits of its ability (NpcAbilityHits::ApplyPendingHit).
    void ApplyDelayedHit(const DelayedHit_t& hit) override;

    // --- casts ---
    /// The ability a quest interaction names is cast at the NPC as it completes: the whole
    /// completion of a player's cast (TickEventCastAbility), free, with its scripts, cast slot -1.
    void CompleteCast(const SharedPointer<CharacterBase>& caster, const SharedPointer<CharacterBase>& target,
                      const SharedPointer<const Ability>& ability) override;
    /// Deals the entry through AbilityHits: bystanders, delayed hits and moving damage included.
    void ApplyAbilityDamage(const SharedPointer<CharacterBase>& target, const SharedPointer<CharacterBase>& caster,
                            const SharedPointer<const Ability>& ability, uint16_t index, TIME due,
                            bool freeCast) override;
    /// A channel of the casting player (ChannelEvents).
    uint32_t StartChanneledDamage(const SharedPointer<CharacterBase>& target, const SharedPointer<CharacterBase>& caster,
                                  const SharedPointer<const Ability>& ability, uint16_t index, TIME due, uint32_t castId,
                                  bool freeCast, ValueRequestState_t& state) override;
    /// A player who gets into a vehicle loses its running cast as any interruption ends it.
    SharedPointer<NetworkPacket> AbortCast(Player_t& player) override;

    // --- what the damage evaluation reads of players ---
    /// Rays see models as the player sees them.
    double SweepThroughTerrain(const SharedPointer<CharacterBase>& viewer, Terrain& terrain,
                               const CollisionRay<double>& ray, double length, TIME time, const PhaseSet_t& phases,
                               uint64_t instanceId, bool holdChunkLocks) override;
    /// A player's weapon type gives its abilities, its role and its talent ranks.
    bool GetAbilityWeaponType(const CharacterBase& character, const Ability& ability, std::string& weaponType) override;
    uint8_t GetTalentRank(const CharacterBase& character, uint64_t talentId) override;
    /// NPC roles, followers and masters come with the NPC rules; a player's role is its weapon's.
    void FillTargetFacts(const CharacterBase& candidate, const CharacterBase*,
                         NpcAbility_t::CandidateFacts_t& facts) override;

    // --- value computations ---
    /// The talent and buff changes a player's interval keys collected become the damage rules'
    /// deferred actions.
    std::function<void()> ToAction(const ModifyValueTalentBuffDesc_t& record,
                                   const SharedPointer<CharacterBase>& character) override;

    /// What the combat rules read of the world's characters.
    CombatCharacters& Characters() { return characters_; }

private:
    CombatWorldCharacters characters_;
    DamageResolution resolution_;
};
