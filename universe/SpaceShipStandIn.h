#pragma once
// What start-up installs for the hosts of the spaceships until they are built.
#include "database/schema/CharacterList.h"
#include "world/players/AtomicPlayerActions.h"
#include "world/players/PlayerHosts.h"

// Stand-in (subsystem 17): the spaceships are not built; a new character gets no starter ship (its ship column stays 0), a character carries no ships (so another server refuses it) and no ship type or loaded ship is known, until the spaceship subsystem replaces this class.
class NoSpaceShips final : public PlayerShipsHost, public Database::StarterShipHost {
public:
    std::vector<HandOverShip_t> ShipsOf(Player_t&) override { return {}; }
    std::optional<VECTOR3<double>> SpawnPointOf(uint64_t) override { return std::nullopt; }
    void SendShipsAway(Player_t&) override {}
    SharedPointer<AtomicSpaceShip> FindLoadedSpaceShip(uint64_t) override { return {}; }
    std::optional<Database::StarterShip_t> CreateStarterShip(DatabaseWriteTransaction&, uint64_t,
                                                             const Database::StartPlace_t&) override {
        return std::nullopt;
    }
};
