#pragma once
// The hand-over of a ridden vehicle between a terrain and space: a shuttle climbing off a planet,
// a vehicle flying out of a ship's or a station's block box, and a vehicle from space entering
// the terrain of a ship or station it reaches.
#include <cstdint>

#include "core/Matrix.h"
#include "core/Mutex.h"
#include "core/PhaseSet.h"
#include "core/SharedPointer.h"
#include "core/UniversePosition.h"
#include "world/players/PlayerVehiclePassageHost.h"

class Player_t;
class SpaceObjectWithTerrain;
class SpaceShip;
class Terrain;
class Vehicle;

/// Installed once by the server (server/Wiring.cpp); stateless, any worker thread.
class VehiclePassage final : public PlayerVehiclePassageHost {
public:
    void UpdateTakeOffFlag(const SharedPointer<Player_t>& player, const SharedPointer<Terrain>& terrain,
                           const VECTOR3<double>& position) override;
    VehiclePassage_t MoveRiddenVehicle(const SharedPointer<Player_t>& player, const SharedPointer<Terrain>& terrain,
                                       uint32_t movementMode, bool landing) override;
    // Riding on a terrain (universe/VehicleTakeOver.cpp).
    ERiddenVehicle TakeOverRiddenVehicle(const SharedPointer<Player_t>& player, const Terrain* terrain,
                                         const VECTOR3<float>& rotation, TIME now, RidingLimits_t& limits) override;
    void WithExitPoints(const SharedPointer<Player_t>& player,
                        const std::function<void(const std::deque<ForcedMovement>*)>& build) override;
    void MoveRiddenVehicleToChunk(uint64_t vehicleId, Terrain& terrain, const std::array<int64_t, 2>& from,
                                  const std::array<int64_t, 2>& to, uint64_t instanceId,
                                  const SharedPointer<NetworkPacket>& packet, bool send) override;
    void LandRiddenVehicle(const SharedPointer<Player_t>& player, Lockable& playerLock) override;

    /// Error codes of the take-off flag.
    static constexpr uint32_t kTakeOffPossible = 1301;
    static constexpr uint32_t kTakeOffNotPossible = 1302;
    /// Units a shuttle must be above the highest occupied cell under it.
    static constexpr double kTakeOffHeight = 50.0;
    /// The steepest upward pitch that still keeps a shuttle on its planet (-0.35π).
    static constexpr double kTakeOffPitch = -1.0995574287564276;
    /// The walking mode in which a shuttle may take off.
    static constexpr uint32_t kTakeOffMode = 32;
};

/// What a vehicle from space brings to a terrain: the universe time `t` (seconds), the vehicle's
/// centre, its half-height, its orientation Q, the frame V its velocity is given in (a planet's
/// inverse rotation, else the identity) and its normal speed.
struct SpaceEntry_t {
    double t = 0;
    UniversePositionHighPrecision_t centre{};
    double halfHeight = 0;
    MATRIX3 orientation;
    MATRIX3 frame;
    float normalSpeed = 0;
};

/// Puts `vehicle` (ridden by `player`) onto `terrain` of `object` (its ship when `ship` is given)
/// when its centre lies inside the terrain's block box: its contact state resets, its rotation and
/// velocity turn into the object's frame (the speed held at 1.25 × the normal speed), the player
/// is on the terrain at the object's location. Called holding the player's and the vehicle's
/// locks; on true both are released (then the player's other terrains are let go), on false
/// both stay held and nothing changed.
bool EnterTerrainFromSpace(const SpaceEntry_t& entry, const SpaceObjectWithTerrain& object,
                           const SharedPointer<SpaceShip>& ship, const SharedPointer<Terrain>& terrain,
                           const SharedPointer<Vehicle>& vehicle, const SharedPointer<Player_t>& player,
                           Lockable& playerLock, Lockable& vehicleLock);

/// A vehicle at `n` (its key `key`: a planet's or station's, or the free-space key) flown by
/// `player` with the packet's `rotation` meets the terrain of a ship around it or of the station
/// it is at: it is put onto the first that takes it (EnterTerrainFromSpace), a station counting
/// as visited. Both locks are released around each terrain lookup and taken again; on true they
/// are released and the update ends, on false both are held (the vehicle may have moved meanwhile).
bool TryVehicleTerrainEntry(double t, const SpaceLocationKey& key, const UniversePositionHighPrecision_t& n,
                            double halfHeight, const VECTOR3<double>& rotation, float normalSpeed,
                            const SharedPointer<Vehicle>& vehicle, const SharedPointer<Player_t>& player,
                            Lockable& playerLock, Lockable& vehicleLock);

/// A vehicle at `n` near the planet of `key` keeps R + 0.625 × its atmosphere from the centre
/// where the planet's terrain forbids shuttles; nothing elsewhere or without a terrain. Loads the
/// planet's terrain on first use.
void KeepVehicleMinimumDistance(const SpaceLocationKey& key, UniversePositionHighPrecision_t& n);

/// Where a vehicle at `local` (its place in a planet's frame) comes down on the planet's terrain
/// of `terrainSize` blocks: its longitude wrapped into the columns, its latitude into the rows
/// (pole to pole over half the size), searched from kLandingHeight down. The centre lands at
/// longitude and latitude 0.
VECTOR3<double> LandingPosition(const VECTOR3<double>& local, uint32_t terrainSize);
inline constexpr double kLandingHeight = 2048;

/// A vehicle at `n` near the planet of `key` that lets shuttles land comes down on its terrain
/// once it is within half an atmosphere of the surface: the client is told where (its chunks
/// load first), the vehicle is set down on a free place found around the landing position, the
/// planet counts as visited and the player leaves space. Both locks are released around the
/// terrain's loading and the search; true (both released) when it landed, false (both held,
/// nothing changed) otherwise.
bool TryVehicleLanding(const SpaceLocationKey& key, const UniversePositionHighPrecision_t& n,
                       const SharedPointer<Vehicle>& vehicle, const SharedPointer<Player_t>& player,
                       Lockable& playerLock, Lockable& vehicleLock);

/// What counts in a column's height: a flying vehicle must clear liquid too; the ground a player
/// may be buried in is solid blocks and placed models only.
enum class EColumnHeight : uint8_t { WithLiquid, Ground };

/// The highest occupied cell (solid, placed model and, unless `Ground`, liquid) over the columns
/// x .. x + sizeX - 1, z .. z + sizeZ - 1 of `terrain` in the copy `phases` of `instanceId` sees;
/// a column whose chunk is not loaded and complete counts as 4096, an empty column as 0. Loads
/// nothing.
int64_t GetMaxColumnHeight(Terrain& terrain, int64_t x, int64_t z, int64_t sizeX, int64_t sizeZ,
                           const PhaseSet_t& phases, uint64_t instanceId,
                           EColumnHeight counts = EColumnHeight::WithLiquid);

/// A client that flies a vehicle the server holds on a terrain is put back on that terrain: it
/// gets the vehicle's place there with its exit points (type 80, the next movement sequence) and
/// waits for the chunks as after a spawn. Nothing without a terrain. Under the player's and the
/// vehicle's locks.
void ResyncVehicleOnTerrain(const SharedPointer<Player_t>& player, Vehicle& vehicle);
