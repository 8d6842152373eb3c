#pragma once
// What start-up installs for the ship builder until the ships are built.
#include <vector>

#include "database/schema/SpaceShips.h"

// Stand-in (subsystem 17): the ships are not built; the stored ship records the store reads are dropped and no ship is built, registered or filed into a sector, until the spaceship subsystem builds its ships from them.
class NoShipBuilder final : public Database::SpaceShipBuilderHost {
public:
    void LoadSpaceShips(std::vector<Database::ShipRecord_t>) override {}
};
