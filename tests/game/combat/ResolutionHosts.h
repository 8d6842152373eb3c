#pragma once
// The combat hosts of a test or benchmark world: entering combat and the damage calls go to the
// damage resolution under test, and delayed hits are dropped.
#include "game/combat/DamageRecords.h"
#include "game/combat/DamageResolution.h"
#include "world/characters/CombatStateHost.h"
#include "tests/world/characters/QuietHosts.h"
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

// A world without viewers whose combat goes to the resolution under test.
struct QuietResolutionHosts final : QuietCharacterHosts, ResolutionHosts {
    explicit QuietResolutionHosts(DamageResolution& r) : ResolutionHosts(r) {}
    void Install() {
        Host<PlayerEntityHost>::Install(this);
        Host<NpcObserverHost>::Install(this);
        Host<NpcHost>::Install(this);
        Host<CombatHost>::Install(this);
        Host<CombatStateHost>::Install(this);
        Host<DamageResolutionHost>::Install(this);
    }
};
