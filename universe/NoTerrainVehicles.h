#pragma once
#include "terrain/ChunkObjects.h"
#include "terrain/TerrainHosts.h"

// Stand-in (subsystem 17): no vehicle stands on a terrain, none is read back and none is made (a
// vehicle spawn gives nothing), so the vehicle records of side files are kept as their bytes;
// waits for the vehicles and their registry.
class NoTerrainVehicles final : public ChunkVehicleHost {
public:
    bool ReadsSideFileRecords() const override { return false; }
    SharedPointer<ChunkVehicle> ReadVehicle(const SharedPointer<Terrain>&, Network::CBuffer_t&, uint64_t) override;
    std::vector<SharedPointer<ChunkVehicle>> GetTerrainVehicles(const SpaceLocationKey&, uint64_t) const override {
        return {};
    }
    SharedPointer<ChunkVehicle> CreateVehicle(const SharedPointer<Terrain>&, const VECTOR3<double>&,
                                              const VehicleCreation_t&) override;
};
