#pragma once
// The combat hosts of a test or benchmark world: entering combat and the damage calls go to the
// damage resolution under test, and delayed hits are dropped.
#include "game/combat/DamageRecords.h"
#include "game/combat/DamageResolution.h"
#include "world/characters/CombatStateHost.h"
#include "world/characters/DamageCall.h"

struct ResolutionHosts : CombatStateHost, DamageResolutionHost {
    explicit ResolutionHosts(DamageResolution& r) : resolution(r) {}
    void EnterCombatWith(const SharedPointer<CharacterBase>& a, const SharedPointer<CharacterBase>& b) override {
        resolution.EnterCombatWith(a, b);
    }
    void ApplyDelayedHit(const DelayedHit_t&) override {}
    void ApplyDamage(const ApplyDamageCall_t& call) override { resolution.ApplyDamage(call); }
    void ApplyDamageToTarget(DamageFollowUp_t& f) override { resolution.ApplyDamageToTarget(f); }
    DamageResolution& resolution;
};
