// A rider's step on a terrain starts from its vehicle: the vehicle's state becomes the player's,
// its type sets the speeds and what the driver may do, and its exit points steer it out of a
// ship or station it lifted off in.
#include <algorithm>

#include "terrain/TerrainGeometry.h"
#include "net/packets/MovementPackets.h"
#include "terrain/ChunkVehicleMoves.h"
#include "universe/SpaceLookups.h"
#include "universe/Vehicle.h"
#include "universe/VehiclePassage.h"
#include "universe/VehicleType.h"
#include "world/players/PlayerCharacterRecords.h"
#include "world/players/PlayerForcedMovement.h"
#include "world/players/PlayerHandle.h"
#include "world/players/PlayerLock.h"
#include "world/players/PlayerMovement.h"
#include "world/players/PlayerPackets.h"
#include "world/players/PlayerRecordAccess.h"

namespace {

constexpr int kAnswerQueue = 0;
/// A floating vehicle rises this much per step while under the surface, up to kFloatRiseLimit;
/// sinking faster than kFloatRise also turns it back up.
constexpr float kFloatRise = 0.125f;
constexpr float kFloatRiseLimit = 2.0f;

// What the vehicle's type allows its driver, from the state just taken over.
void ReadLimits(Vehicle& vehicle, const Terrain* terrain, RidingLimits_t& limits) REQUIRES(vehicle.GetMutex()) {
    const VehicleType* type = vehicle.type.get();
    if (!type)
        return; // the defaults of a player on foot
    const Physics::State_t& contact = vehicle.physicsState;
    limits.flying = vehicle.IsFlightEnabled();
    limits.airborne = vehicle.MayFly(contact.onGround);
    limits.liftedShuttle = type->RequiresTakeOff(false) && vehicle.lifted;
    limits.flyingSpeed = type->GetFlyingSpeed(terrain);
    limits.walkingSpeed = contact.inLiquid ? type->floatingSpeed : type->groundSpeed;
    limits.acceptsInput = type->canMoveOnGround || limits.airborne;
    limits.canJump = type->canJump;
    if (contact.inLiquid && type->liquidMovement == VEHICLE_LIQUID_FLOAT) {
        limits.floats = true;
        vehicle.verticalSpeed = contact.probeInLiquid || vehicle.verticalSpeed < -kFloatRise
                                    ? std::min(kFloatRiseLimit, vehicle.verticalSpeed + kFloatRise)
                                    : 0.0f;
    }
}

} // namespace

ERiddenVehicle VehiclePassage::TakeOverRiddenVehicle(const SharedPointer<Player_t>& player, const Terrain* terrain,
                                                     const VECTOR3<float>& rotation, TIME now, RidingLimits_t& limits) {
    PlayerMutex(*player).AssertHeld();
    const SharedPointer<Vehicle> vehicle = RiddenVehicle(*player);
    if (!vehicle)
        return ERiddenVehicle::Gone;
    const VECTOR3<double> extents = CharacterBase::GetScaledExtents(SharedPointer<CharacterBase>(vehicle), now);
    PlayerPosition_t& where = PositionOf(*player);
    LOCK vehicleLock(vehicle->GetMutex());
    Vehicle& v = *vehicle;
    // A vehicle on another terrain (a passenger's, whose driver landed elsewhere) is no more on
    // this one than a vehicle in space: replaying the step here would write this terrain's
    // coordinates into it.
    if (!terrain || v.state != Vehicle::OnTerrain || v.GetLocationKey() != TerrainGeometry::LocationOf(*terrain)) {
        // The client flies a vehicle the server holds in space, or walks where it has none.
        const bool offTerrain = !terrain;
        SharedPointer<NetworkPacketPlayerUniversePositionSend> packet = CreatePlayerUniversePositionPacket(
            player, v.GetLocationKey(), v.position, offTerrain ? rotation : v.rotation.ToFloat(), false,
            (offTerrain ? where.movementDelta : v.velocity).ToDouble());
        packet->flags = offTerrain ? 0 : uint8_t(v.state);
        NetworkPacket::Send(SharedPointer<NetworkPacket>(packet), PlayerAsPeer(player), kAnswerQueue);
        return ERiddenVehicle::InSpace;
    }
    limits.extents = extents;
    ReadLimits(*vehicle, terrain, limits);
    where.position = v.position.ToVECTOR3();
    where.rotation = v.rotation.ToFloat();
    where.verticalTravel = v.verticalSpeed;
    where.movementDelta = v.velocity;
    where.horizontalSpeed = v.carriedSpeed;
    MovementOf(*player).terrainMovement.contact = v.physicsState;
    limits.exitStep = PlayerForcedMovement::Walk(v.exitPoints, nullptr, terrain, where.position, v.rotation).step;
    if (limits.exitStep)
        limits.acceptsInput = true;
    return ERiddenVehicle::OnTerrain;
}

void VehiclePassage::WithExitPoints(const SharedPointer<Player_t>& player,
                                    const std::function<void(const std::deque<ForcedMovement>*)>& build) {
    PlayerMutex(*player).AssertHeld();
    const SharedPointer<Vehicle> vehicle = RiddenVehicle(*player);
    if (!vehicle) {
        build(nullptr);
        return;
    }
    LOCK vehicleLock(vehicle->GetMutex());
    build(&vehicle->exitPoints);
}

void VehiclePassage::MoveRiddenVehicleToChunk(uint64_t vehicleId, Terrain& terrain, const std::array<int64_t, 2>& from,
                                              const std::array<int64_t, 2>& to, uint64_t instanceId,
                                              const SharedPointer<NetworkPacket>& packet, bool send) {
    const SharedPointer<Vehicle> vehicle = Vehicle::GetVehicle(vehicleId);
    if (!vehicle)
        return;
    ChunkVehicleMoves::MoveVehicleToChunk(terrain, {from[0], from[1]}, instanceId, {to[0], to[1]}, instanceId,
                                          SharedPointer<ChunkVehicle>(vehicle), packet, send);
}

void VehiclePassage::LandRiddenVehicle(const SharedPointer<Player_t>& player, Lockable& playerLock) {
    PlayerMutex(*player).AssertHeld();
    if (const SharedPointer<Vehicle> vehicle = RiddenVehicle(*player))
        Vehicle::Land(vehicle, PlayerAsCharacter(player), playerLock);
}
