#pragma once
#include "world/players/PlayerAbilityUse.h"

// Stand-in (subsystem 17): a player's use of an ability of the ship it flies is not built; such a request does nothing; waits for the spaceships' ability use.
class NoPlayerShipAbilities final : public PlayerShipAbilityHost {
public:
    void TargetOfAbility(const SharedPointer<Player_t>&, uint64_t, uint64_t, uint32_t, uint8_t) override {}
};
