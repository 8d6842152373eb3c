#pragma once
// The script hooks of ship abilities: what a ship's cast hands the calling worker's script
// plugins. The script API implements it (game/scriptapi/) and start-up installs it.
#include <cstdint>
#include <string>

#include "core/SharedPointer.h"
#include "core/Time.h"

class Ability;
class SpaceShip;

/// Called on the requesting worker with no lock held.
class ShipAbilityScriptHost {
public:
    virtual ~ShipAbilityScriptHost() = default;
    /// Calls `reference` ("plugin::function", or a function of plugin `defaultPluginId`) with
    /// `seed`, the call time, the ability, the caster ship and the target ship. True when it ran
    /// and returned true; a function that cannot be found gives false.
    virtual bool CallShipAbilityScript(const std::string& reference, uint64_t defaultPluginId, uint64_t seed,
                                       TIME time, const Ability& ability, const SharedPointer<SpaceShip>& caster,
                                       const SharedPointer<SpaceShip>& target) = 0;
};
