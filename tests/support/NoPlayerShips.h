#pragma once
// A player's ships for tests and benchmarks that need none: every question finds no ship and
// every change does nothing. A fake derives from it and overrides only what it records.
#include <optional>
#include <vector>

#include "world/players/PlayerHosts.h"

class NoPlayerShips : public PlayerShipsHost {
public:
    std::vector<HandOverShip_t> ShipsOf(Player_t&) override { return {}; }
    std::optional<VECTOR3<double>> SpawnPointOf(uint64_t) override { return std::nullopt; }
    void SendShipsAway(Player_t&) override {}
    SharedPointer<AtomicSpaceShip> FindLoadedSpaceShip(uint64_t) override { return {}; }
    SharedPointer<Entity> FindLoadedSpaceShipEntity(uint64_t) override { return {}; }
    SharedPointer<PlayerShip> LoadSpaceShip(uint64_t) override { return {}; }
    void SaveSpaceShipsOf(uint64_t, uint64_t) override {}
    void UpdatePlayerShips(const SharedPointer<Player_t>&, double, const SharedPointer<PlayerShip>&) override {}
};
