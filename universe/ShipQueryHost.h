#pragma once
// The damage evaluation's ship questions, answered from the ships.
#include "damage/DamageHosts.h"
#include "universe/ShipAbilities.h"
#include "universe/SpaceShip.h"

/// Installed by the composition root. An entity that is no ship answers like an undamaged ship
/// at the origin.
class SpaceShipQueries final : public ShipQueryHost {
public:
    UniversePositionHighPrecision_t GetPosition(const Entity& entity, uint64_t universeTime) override {
        const auto* ship = dynamic_cast<const SpaceShip*>(&entity);
        return ship ? ship->GetPositionHighPrecision(universeTime) : UniversePositionHighPrecision_t{};
    }
    /// The hull fraction the ship keeps.
    double GetHealthFraction(const Entity& entity) override {
        const auto* ship = dynamic_cast<const SpaceShip*>(&entity);
        if (!ship)
            return 1.0;
        // Exclusive: the ship combat asks while holding the ship's lock, which is recursive only so.
        LOCK hold(ship->GetMutex());
        return ship->health;
    }
    /// The attitude between the two ships' types (0 friendly; 0 too when either is no ship or
    /// has no type). Under both ships' stripe locks, which are recursive.
    uint32_t GetHostility(const Entity& entity, const Entity& other) override {
        const auto* ship = dynamic_cast<const SpaceShip*>(&entity);
        const auto* target = dynamic_cast<const SpaceShip*>(&other);
        if (!ship || !target)
            return 0;
        MULTILOCK both(ship->GetMutex(), target->GetMutex());
        return uint32_t(ShipAbilities::GetAttitude(*ship, *target));
    }
    /// A ship the beam comes at from ahead may turn away (ShipAbilities::StartEvasion).
    void EvadeBeam(const SharedPointer<Entity>& entity, const UniversePositionHighPrecision_t&,
                   const VECTOR3<double>& direction, const SpaceLocationKey&, TIME) override {
        if (auto* ship = dynamic_cast<SpaceShip*>(entity.get()))
            ShipAbilities::StartEvasion(*ship, direction);
    }
};
