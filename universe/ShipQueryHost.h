#pragma once
// What start-up installs for the damage evaluation's ship questions until the spaceships exist.
#include "damage/DamageHosts.h"

// Stand-in (subsystem 17): no spaceship exists, so no damage context names one and none of these questions comes; a ship would be undamaged (health 1), at the origin, friendly to every ship and never evade a beam, until the spaceship subsystem answers from its ships.
class NoShips final : public ShipQueryHost {
public:
    UniversePositionHighPrecision_t GetPosition(const Entity&, uint64_t) override { return {}; }
    double GetHealthFraction(const Entity&) override { return 1.0; }
    uint32_t GetHostility(const Entity&, const Entity&) override { return 0; }
    void EvadeBeam(const SharedPointer<Entity>&, const UniversePositionHighPrecision_t&, const VECTOR3<double>&,
                   const SpaceLocationKey&, TIME) override {}
};
