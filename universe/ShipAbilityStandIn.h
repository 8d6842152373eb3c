#pragma once
// What start-up installs for the ship combat events until the spaceships apply their damage.
#include "universe/SpaceShipCombatEvents.h"

// Stand-in (subsystem 17): ships exist but use no abilities yet, so no ship cast, postponed hit or projectile is ever filed; one that fell due would apply nothing (dropped, false), start no channel and clear no ship's current cast, until the ship combat applies the abilities' damage entries, finishes their casts and keeps the current cast.
class NoShipAbilities final : public ShipAbilityHost {
public:
    bool ApplyAbilityDamageEntry(const SharedPointer<SpaceShip>&, const SharedPointer<SpaceShip>&,
                                 const SharedPointer<const Ability>&, uint16_t, ShipHitList_t&, TIME, double,
                                 uint64_t) override {
        return false;
    }
    bool ApplyMovingDamage(TickEventMovingDamageSpaceShip&, TIME, double) override { return false; }
    void FinishCast(TickEventCastAbilitySpaceShip&, const std::vector<uint16_t>&, TIME, double) override {}
    void ForgetCast(TickEventCastAbilitySpaceShip&) override {}
};
