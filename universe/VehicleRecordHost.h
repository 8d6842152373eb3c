#pragma once
// What start-up installs for the vehicle builder until the vehicles are built.
#include <cstdint>
#include <vector>

#include "database/schema/Vehicles.h"

// Stand-in (subsystem 17): the vehicles are not built; the stored vehicle records the store reads are dropped and no vehicle is built or added to its owner's map, until the vehicle subsystem builds its vehicles from them.
class NoVehicleBuilder final : public Database::VehicleBuilderHost {
public:
    void AddVehicles(uint64_t, std::vector<Database::VehicleRecord_t>) override {}
};
