/*
 * Places the vehicle of a vehicle item into the terrain in front of its user. The type id leads to
 * a definition and then to its block model, whose size tells the spawn search how much room to
 * look for; the place found goes to ChunkSpawning together with the carried item. Nothing is kept
 * between calls, and CanPlace looks only at the definition and its model, so PlaceVehicle can
 * still find no room afterwards.
 */
#include "universe/VehiclesFromItems.h"

#include <cmath>

#include "core/Time.h"
#include "items/InventoryItem.h"
#include "terrain/ChunkObjects.h"
#include "terrain/ChunkSpawning.h"
#include "terrain/TerrainGeometry.h"
#include "terrain/TerrainHandle.h"
#include "terrain/TerrainHosts.h"
#include "terrain/TerrainRecords.h"
#include "terrain/TerrainSpawnSearch.h"
#include "terrain/VoxelModel.h"
#include "universe/VehicleType.h"
#include "world/characters/CharacterBase.h"

namespace {

// A free place farther than this (squared) from the point in front of the user is no room.
constexpr double kMaxPlaceDistance2 = 100.0;
constexpr double kSearchRadius = 0.5;
constexpr uint16_t kPlacementFlags = SpawnSearchFlags::AllowEnclosedSpace | SpawnSearchFlags::IgnoreChunkContent |
                                     SpawnSearchFlags::ChunkContentOption;

} // namespace

bool VehiclesFromItems::CanPlace(uint64_t vehicleTypeId) {
    const SharedPointer<VehicleType> type = VehicleType::GetVehicleType(vehicleTypeId);
    return type && type->GetModel();
}

VehicleItemHost::EPlaced VehiclesFromItems::PlaceVehicle(uint64_t vehicleTypeId, const InventoryItem_t& carried,
                                                        const Placement_t& at) {
    const SharedPointer<VehicleType> type = VehicleType::GetVehicleType(vehicleTypeId);
    const SharedPointer<VoxelModel_t> model = type ? type->GetModel() : SharedPointer<VoxelModel_t>();
    if (!model || !at.terrain)
        return EPlaced::NotCreated;
    // The view direction has length 1, and a positive pitch points down: pitch 0 and yaw 0 give
    // the point one unit further along z.
    const double pitch = at.pitch, yaw = at.yaw;
    const VECTOR3<double> target{at.position.x + std::cos(pitch) * std::sin(yaw), at.position.y - std::sin(pitch),
                                 at.position.z + std::cos(pitch) * std::cos(yaw)};
    const VECTOR3<int64_t> box = GetQuarterBlockSize(model->Extents);
    // Every vehicle type stands on a liquid's surface rather than in it.
    const uint16_t flags = kPlacementFlags | SpawnSearchFlags::StandAboveLiquid;
    const TerrainRecords::SpawnLocation_t place = TerrainSpawnSearch::FindSpawnPosition(
        *at.terrain, target, 0, kSearchRadius, {target.x, target.z}, flags, at.player, TIME::Now(), at.phases,
        at.instanceId, {}, 0, {box.x, box.y, box.z}, model->Extents, {0, 0, 0}, {0, 0, 0});
    // Both sides are squared, so no root is needed: a place 10 units away gives 100 and still
    // passes, one 11 away gives 121 and is refused.
    if (TerrainGeometry::PositionDifference(*at.terrain, target, place.Position).GetLengthSquared() >
        kMaxPlaceDistance2)
        return EPlaced::NoRoom;
    VehicleCreation_t creation;
    creation.vehicleType = vehicleTypeId;
    creation.facing = place.Angle;
    // Kept by address, so the item has to live until SpawnVehicle returns.
    creation.carried = &carried;
    return ChunkSpawning::SpawnVehicle(at.terrain, place.Position, creation, at.instanceId) ? EPlaced::Placed
                                                                                           : EPlaced::NotCreated;
}
