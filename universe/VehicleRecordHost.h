#pragma once
// What start-up installs for the vehicle builder until the players' own vehicles are loaded.
#include <cstdint>
#include <vector>

#include "database/schema/Vehicles.h"

// Stand-in (subsystem 17): nothing loads a player's vehicles at login yet, so the stored vehicle records the store reads are dropped and no vehicle is built or added to its owner's map; waits for the loading of the players' vehicles and their entry into the world.
class NoVehicleBuilder final : public Database::VehicleBuilderHost {
public:
    void AddVehicles(uint64_t, std::vector<Database::VehicleRecord_t>) override {}
};
