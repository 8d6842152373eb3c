/*
 * Carries a ridden vehicle and its player across the border between a terrain and space, in both
 * directions. On the way out, MoveRiddenVehicle copies the player's movement into the vehicle,
 * then tries the exit that fits the terrain type. On the way in, TryVehicleTerrainEntry offers the
 * vehicle to nearby ships and then to a station, while TryVehicleLanding sets it down on a planet.
 * UpdateTakeOffFlag has to run before a take-off, because MoveRiddenVehicle reads the flag it
 * leaves on the player. Locks are taken player first, then vehicle, then ship, and released around
 * slow terrain work.
 */
#include "universe/VehiclePassage.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <span>

#include "net/packets/MovementPackets.h"
#include "net/packets/PacketFactory.h"
#include "terrain/TerrainChunk.h"
#include "terrain/TerrainColumnIndex.h"
#include "terrain/TerrainPresence.h"
#include "terrain/TerrainSpawnSearch.h"
#include "terrain/TerrainTypes.h"
#include "universe/Sector.h"
#include "universe/ShipFrames.h"
#include "universe/SpaceObject.h"
#include "universe/SpaceObjectTerrain.h"
#include "universe/SpaceLookups.h"
#include "universe/SpaceShip.h"
#include "universe/SpaceZones.h"
#include "universe/Universe.h"
#include "universe/Vehicle.h"
#include "universe/VehicleType.h"
#include "world/players/Player.h"
#include "world/players/PlayerPackets.h"

namespace {

using H = UniversePositionHighPrecision_t;

/// Flag of the bounds test: more than 10 units outside the block box.
constexpr uint32_t kWellOutside = 1;
// Entering uses the plain test and leaving uses kWellOutside, so the band between the two keeps a
// vehicle at the edge from flipping in and out.
constexpr uint32_t kInside = 0;
constexpr int kPassageQueue = 0;
// In cells, and one more than a loaded column can yield (4095), so a missing chunk outweighs every
// real height.
constexpr int64_t kUnloadedColumn = 4096;
/// Column spans count in sixteenths of a cell; the top one reaches this.
constexpr uint32_t kSpanTop = 0xFFFF;
/// A landing shuttle: the flags of the first movement packet (the player waits for its chunks),
/// and the search for its set-down place.
constexpr uint8_t kLandingFlags = 8;
constexpr uint16_t kLandingSearchFlags = SpawnSearchFlags::ChunkContentOption | SpawnSearchFlags::StandAboveLiquid;
constexpr uint32_t kLandingSearchDistance = 50;
/// Flags of the resync: the client waits for its chunks, then the vehicle's contact state.
constexpr uint8_t kResyncFlags = 8;
constexpr uint8_t kResyncOnGround = 1;
constexpr uint8_t kResyncInLiquid = 2;
constexpr uint8_t kResyncBlocked = 4;

MATRIX3 Inverted(const MATRIX3& m) {
    MATRIX3 out;
    return MATRIX3::Inverse(out, m);
}

// The right factor acts first: Product(a, b) applied to a vector gives the same as b and then a.
// The frame chains below are therefore read from right to left.
MATRIX3 Product(const MATRIX3& a, const MATRIX3& b) {
    MATRIX3 out;
    return MATRIX3::Multiply(out, a, b);
}

/// The frame of an object from its forward and up vectors: turns a universe-frame offset into
/// the object's frame.
MATRIX3 FrameOf(const VECTOR3<double>& forward, const VECTOR3<double>& up) {
    MATRIX3 out;
    return MATRIX3::FromAxes(out, forward, up);
}

/// The block-grid point that lies at the object's centre: ship and station terrains have one.
VECTOR3<double> OriginOf(const Terrain& terrain) {
    const auto* interior = dynamic_cast<const SpaceObjectTerrain*>(&terrain);
    return interior ? interior->GetCentre() : VECTOR3<double>{0, 0, 0};
}

/// The end of every successful leaving: the player is off its terrain, in space.
void LeaveTerrain(Player_t& player) REQUIRES(player.GetMutex()) {
    // The terrain and ship references are dropped here, so whatever a caller still needs from them
    // must be read beforehand.
    PlayerPosition_t& where = *player.positionRecord;
    player.ClearInteraction();
    where.terrain.Release();
    where.ship.Release();
    where.aboardShip = 0;
    where.locationKind = 2;
}

/// Turns the vehicle's velocity and rotation out of the frame F it left (and into the planet's
/// frame P when it is placed at a planet).
void TurnOutOf(Vehicle& vehicle, const MATRIX3& frame, const MATRIX3* planet) REQUIRES(vehicle.GetMutex()) {
    const MATRIX3 rotation = MATRIX3::FromEulerAngles(vehicle.rotation);
    // The frame leads from the universe into the object, so its inverse leads back out.
    const MATRIX3 back = Inverted(frame);
    if (planet) {
        // The velocity goes from the object's frame to the universe frame and from there into the
        // planet's frame, in one combined matrix.
        vehicle.velocity = MATRIX3::TransformFloat(Product(*planet, back), vehicle.velocity);
        vehicle.rotation = MatrixToEulerAngles(Product(Product(rotation, frame), Inverted(*planet)));
    } else {
        vehicle.velocity = MATRIX3::TransformFloat(back, vehicle.velocity);
        vehicle.rotation = MatrixToEulerAngles(Product(rotation, frame));
    }
}

/// Out of a ship's interior: into free space, or next to the object the ship is parked at; the
/// vehicle stays while the ship flies a course or its object cannot be found.
bool LeaveShip(const SharedPointer<Vehicle>& vehicle, SpaceShip& ship, const Terrain& terrain, double t,
               const VECTOR3<double>& position, double h, VehiclePassage_t& out) REQUIRES(vehicle->GetMutex()) {
    // Taken after the player's and the vehicle's locks and held to the end, so that the ship's
    // pose and its state at t come from the same unchanged ship.
    LOCK shipLock(ship.GetMutex());
    H shipAt;
    VECTOR3<double> forward, up;
    ship.GetPositionAndOrientationAt(t, shipAt, forward, up);
    const MATRIX3 frame = FrameOf(forward, up);
    // The vehicle's position is its base point, so h raises it to the centre before the grid
    // origin is taken off. Base (10, 4, 10) with h = 1 and an origin of (8, 8, 8) gives (2, -3,
    // 2).
    const VECTOR3<double> local = position + VECTOR3<double>{0, h, 0} - OriginOf(terrain);
    const H point = H::Add(shipAt, H::FromVECTOR3(Inverted(frame).Transform(local)));
    // The turn is made about the vehicle's centre; taking the same upright lift off afterwards
    // gives a base point again, which is what the vehicle stores.
    const H lift = H::FromVECTOR3({0, h, 0});
    switch (ship.GetStateAt(t)) {
    case ESpaceShipState::FreeSpace: {
        const H at = H::Subtract(point, lift);
        // The placing can refuse, so it comes before the turn and before any write to out; a
        // refusal leaves the velocity, the rotation and the result as they were.
        if (!Vehicle::SetPositionInSpace(vehicle, at))
            return false;
        TurnOutOf(*vehicle, frame, nullptr);
        out.location = kFreeSpaceLocationKey;
        out.position = at;
        return true;
    }
    case ESpaceShipState::AtSpaceObject: {
        const SpaceLocationKey key = ship.GetSpaceObjectAddressAt(t);
        SharedPointer<Sector> sector;
        const SpaceObject* object = SectorObjectAt(key, sector, ESectorLookup::Generate);
        if (!object)
            return false;
        // Filled for a planet only; it then also tells TurnOutOf to go on into the planet's frame.
        std::optional<MATRIX3> turn;
        H at;
        if (const Planet* planet = AsPlanet(object)) {
            // From where the ship is parked in the planet's own frame, turning only the short way
            // from the ship: a planet's rotation snaps its sine and cosine near whole numbers, so
            // it and its inverse do not cancel exactly, and turning the ship's whole distance from
            // the planet back would put the vehicle up to a few hundred units off.
            SpaceLocationKey parkedAt;
            H shipLocal;
            VECTOR3<double> angles;
            ship.GetAnchoredPlaceAt(t, parkedAt, shipLocal, angles);
            turn = planet->GetInverseRotationMatrix(t);
            at = H::Add(shipLocal, H::FromVECTOR3(turn->Transform(Inverted(frame).Transform(local)) -
                                                  VECTOR3<double>{0, h, 0}));
        } else {
            // Objects other than planets have no turn applied: the place is the plain offset from
            // the object's position, along the universe axes.
            at = H::Subtract(H::Difference(point, object->GetPositionHighPrecision(UniverseMilliseconds(t))), lift);
        }
        if (!Vehicle::SetPosition(vehicle, at, key.x, key.y))
            return false;
        TurnOutOf(*vehicle, frame, turn ? &*turn : nullptr);
        out.location = key;
        out.position = at;
        return true;
    }
    default:
        return false;
    }
}

/// Out of a station's interior, next to the station, at full precision.
bool LeaveStation(const SharedPointer<Vehicle>& vehicle, const Terrain& terrain, double t,
                  const VECTOR3<double>& position, double h, VehiclePassage_t& out) REQUIRES(vehicle->GetMutex()) {
    const SpaceLocationKey key = terrain.ownerLocation;
    SharedPointer<Sector> sector;
    const auto* station =
        dynamic_cast<const SpaceObjectWithTerrain*>(SectorObjectAt(key, sector, ESectorLookup::Generate));
    if (!station)
        return false;
    H stationAt;
    VECTOR3<double> forward, up;
    station->GetPositionAndOrientationHighPrecision(UniverseMilliseconds(t), stationAt, forward, up);
    const MATRIX3 frame = FrameOf(forward, up);
    const VECTOR3<double> local = position + VECTOR3<double>{0, h, 0} - OriginOf(terrain);
    // The offset from the station's centre is already the place wanted, so the station's large
    // universe coordinates never enter the sum and cost no precision.
    const H at = H::Subtract(H::FromVECTOR3(Inverted(frame).Transform(local)), H::FromVECTOR3({0, h, 0}));
    if (!Vehicle::SetPosition(vehicle, at, key.x, key.y))
        return false;
    TurnOutOf(*vehicle, frame, nullptr);
    out.location = key;
    out.position = at;
    return true;
}

/// Off a planet's surface to a point above it, turned into the universe frame; the player enters
/// space there.
bool TakeOff(const SharedPointer<Vehicle>& vehicle, const SharedPointer<Player_t>& player, const Terrain& terrain,
             double t, VehiclePassage_t& out) REQUIRES(player->GetMutex(), vehicle->GetMutex()) {
    const SpaceLocationKey key = terrain.ownerLocation;
    SharedPointer<Sector> sector;
    const Planet* planet = AsPlanet(SectorObjectAt(key, sector, ESectorLookup::Generate));
    if (!planet)
        return false;
    PlayerPosition_t& where = *player->positionRecord;
    const double n = double(planet->GetPlanetData().terrainSize);
    // Written as a negated comparison; a size of zero would otherwise be a divisor in the angles
    // below.
    if (!(n > 0))
        return false;
    const VECTOR3<double>& p = where.position;
    constexpr double kPi = std::numbers::pi;
    // Rows run pole to pole over half the terrain size. With n = 4096, z = 0 gives -π/2, z = 1024
    // gives 0 and z = 2048 gives π/2; the clamp holds positions beyond the last row at the pole.
    const double latitude = std::clamp(4.0 * p.z / n - 1.0, -1.0, 1.0) * kPi / 2;
    const double longitude = 2 * kPi * p.x / n;
    // At 0.6 of the atmosphere the vehicle is above the 0.5 below which TryVehicleLanding takes it
    // down, so a take-off does not turn straight into a landing.
    const double d = planet->GetRadius() + 0.6 * ShipAtmosphereHeight(planet->GetRadius());
    // The point is in the planet's own frame, with y along the polar axis, so the planet's current
    // rotation plays no part in it.
    const H point = H::FromVECTOR3({std::cos(latitude) * std::cos(longitude) * d, std::sin(latitude) * d,
                                    std::cos(latitude) * std::sin(longitude) * d});

    // The same row as an angle counted from the pole at z = 0, as GetSurfacePosition is given it:
    // with n = 4096, z = 1024 is π/2.
    const double polar = std::clamp(2 * kPi * p.z / n, 0.0, kPi);
    const double azimuth = std::clamp(2 * kPi * p.x / n, 0.0, 2 * kPi);
    UniversePosition_t surface;
    VECTOR3<double> tangent, normal;
    planet->GetSurfacePosition(UniverseMilliseconds(t), azimuth, polar, surface, tangent, normal);
    const MATRIX3 surfaceFrame = FrameOf(tangent, normal);
    const MATRIX3 rotation = MATRIX3::FromEulerAngles(where.rotation.ToDouble());
    // Read from the right: the vehicle's rotation on the terrain, then from the local surface
    // frame to the universe, then into the planet's frame, which is the frame of the point as
    // well.
    const VECTOR3<double> turned = MatrixToEulerAngles(
        Product(Product(planet->GetInverseRotationMatrix(t), Inverted(surfaceFrame)), rotation));
    // Everything above only computes, so a refusal here still leaves the player and the vehicle
    // untouched.
    if (!Vehicle::SetPosition(vehicle, point, key.x, key.y))
        return false;
    vehicle->rotation = turned;
    vehicle->velocity = {0, 0, 0};
    where.currentChunkKey = {-1, -1};
    where.spaceLocation = key;
    // The client gets the same point and angles that the vehicle was just given, so both sides
    // start the flight from one place.
    const SharedPointer<NetworkPacketPlayerUniversePositionSend> packet = CreatePlayerUniversePositionPacket(
        player, key, point, turned.ToFloat(), false, where.movementDelta.ToDouble());
    NetworkPacket::Send(packet, SharedPointer<NetworkPeer>(player), kPassageQueue);
    out.location = key;
    out.position = point;
    return true;
}

} // namespace

int64_t GetMaxColumnHeight(Terrain& terrain, int64_t x, int64_t z, int64_t sizeX, int64_t sizeZ,
                           const PhaseSet_t& phases, uint64_t instanceId, EColumnHeight counts) {
    int64_t highest = 0;
    for (int64_t cx = x; cx < x + sizeX; ++cx)
        for (int64_t cz = z; cz < z + sizeZ; ++cz) {
            // Declared inside the loop, so the chunk's lock ends with each column and no two
            // chunks are held at once.
            Terrain::LockSlot_t lock;
            Terrain::ChunkContainer_t* chunk = terrain.GetChunkAtCell(
                cx, cz, {.requireComplete = true, .lock = EChunkLock::BlockShared, .lockSlot = &lock,
                         .instanceId = instanceId});
            // A chunk that is missing or incomplete and a chunk without a copy for these phases
            // end up the same: the column counts as unloaded.
            Terrain::PhaseChunkContainer_t* copy = chunk ? chunk->GetPhaseCopy(phases) : nullptr;
            if (!copy) {
                // A plain assignment is enough, because no column can give more than this and the
                // later maximum cannot lower it.
                highest = kUnloadedColumn;
                continue;
            }
            // Cells are wrapped before the key is taken, so a footprint that hangs over the
            // terrain's edge reads the columns on the other side.
            const VECTOR2<int64_t> column = terrain.WrapCell2D(cx, cz);
            const Terrain::ChunkKey_t key = terrain.GetChunkKeyOfCell(column.x, column.y);
            // Keys count in units of two cells, and a chunk is 128 cells wide. Cell (130, 5) in
            // the chunk with key (64, 0) has the index 2 * 128 + 5 = 261.
            const size_t index = size_t(column.x - key.x * 2) * 128 + size_t(column.y - key.y * 2);
            // The open span that reaches the top begins just above the highest thing in the
            // column; a column closed at the top is full.
            const std::span<const Terrain::ColumnSpan_t> spans = copy->walkableSpans[index];
            // One sixteenth past the top, which stands for a full column: (65536 + 15) / 16 - 1 =
            // 4095.
            uint32_t open = kUnloadedColumn * 16;
            // Only the last span is examined, so this relies on the spans being sorted from bottom
            // to top.
            if (!spans.empty() && spans.back().high >= kSpanTop && spans.back().low <= kSpanTop)
                open = spans.back().low;
            // Liquid raises the opening when it reaches into it. With the opening at 160 and
            // liquid up to 191 the opening moves to 192, and the highest cell goes from 9 to 11.
            if (counts == EColumnHeight::WithLiquid)
                for (const Terrain::ColumnEntry_t& entry : copy->liquidSpans[index])
                    if ((entry.liquidMarker & 1) && entry.high >= open && entry.low <= kSpanTop)
                        open = std::max(open, entry.high + 1);
            // Rounds up, so a partly filled cell counts as occupied: an opening at 24 gives (24 +
            // 15) / 16 - 1 = 1. An opening at 0 would give -1 and is raised to 0, so an empty
            // column looks the same as one with only cell 0 filled.
            highest = std::max(highest, std::max<int64_t>(0, (int64_t(open) + 15) / 16 - 1));
        }
    return highest;
}

void VehiclePassage::UpdateTakeOffFlag(const SharedPointer<Player_t>& player, const SharedPointer<Terrain>& terrain,
                                       const VECTOR3<double>& position) {
    player->GetMutex().AssertHeld();
    PlayerPosition_t& where = *player->positionRecord;
    // Stays false without a vehicle, without a terrain and off a planet, so a flag left from
    // earlier is withdrawn in those cases too.
    bool possible = false;
    const SharedPointer<Vehicle> vehicle = RiddenVehicle(*player);
    if (vehicle && terrain && terrain->GetTerrainType() == TerrainTypes::kPlanet) {
        VECTOR3<int64_t> size;
        bool mayLeave = false;
        {
            LOCK vehicleLock(vehicle->GetMutex());
            // A vehicle without a type cannot leave; the test comes first because the last one
            // reads through the type.
            mayLeave = vehicle->type && vehicle->IsFlightEnabled() && vehicle->type->CanFlyToSpace();
            // A vehicle without a model still stands over its own column.
            size = vehicle->GetBlockSize();
            size.x = std::max<int64_t>(size.x, 1);
            size.z = std::max<int64_t>(size.z, 1);
        }
        // The ground is read without the vehicle's stripe: chunk stripes come before it.
        if (mayLeave) {
            // Two cells make one unit, and the footprint is centred on the vehicle. At x = 10.3
            // with a width of 5 the first cell is 20 - 2 = 18 and the last is 22.
            const int64_t x = int64_t(std::floor(2 * position.x)) - size.x / 2;
            const int64_t z = int64_t(std::floor(2 * position.z)) - size.z / 2;
            const int64_t ground =
                GetMaxColumnHeight(*terrain, x, z, size.x, size.z, player->GetPhases(), where.terrainInstanceId);
            // Half a unit per cell: ground at cell 200 asks for more than 150 units. Over an
            // unloaded chunk the bar is 4096 * 0.5 + 50 = 2098.
            possible = position.y > double(ground) * 0.5 + kTakeOffHeight;
        }
    }
    // The client hears of changes only, so this can be called on every movement without repeating
    // the message.
    if (possible == player->takeOffPossible)
        return;
    player->takeOffPossible = possible;
    SendErrorCode(SharedPointer<NetworkPeer>(player), possible ? kTakeOffPossible : kTakeOffNotPossible,
                  kPassageQueue);
}

VehiclePassage_t VehiclePassage::MoveRiddenVehicle(const SharedPointer<Player_t>& player,
                                                   const SharedPointer<Terrain>& terrain, uint32_t movementMode,
                                                   bool landing) {
    player->GetMutex().AssertHeld();
    VehiclePassage_t out;
    if (terrain)
        out.location = terrain->ownerLocation;
    PlayerPosition_t& where = *player->positionRecord;
    const SharedPointer<Vehicle> vehicle = RiddenVehicle(*player);
    if (!vehicle || !terrain)
        return out;
    // One reading of the clock serves both the extents and the universe time, so size and place
    // belong to the same moment.
    const TIME now = TIME::Now();
    const double h = CharacterBase::GetScaledExtents(SharedPointer<CharacterBase>(vehicle), now).y;
    const double t = Universe::GetUniverseTimeAt(now);

    LOCK vehicleLock(vehicle->GetMutex());
    // Read before the position is overwritten; afterwards the chunk the vehicle came from could no
    // longer be told.
    const VECTOR3<double> before = vehicle->position.ToVECTOR3();
    const Terrain::ChunkKey_t chunkBefore = terrain->GetChunkKey(before.x, before.z);
    out.vehicleChunkBefore = {chunkBefore.x, chunkBefore.y};
    vehicle->position = H::FromVECTOR3(where.position);
    vehicle->rotation = where.rotation.ToDouble();
    vehicle->verticalSpeed = float(where.verticalTravel);
    vehicle->physicsState = player->movement.terrainMovement.contact;
    // A landing starts at rest, whatever speed the player's last movement had.
    vehicle->velocity = landing ? VECTOR3<float>{0, 0, 0} : where.movementDelta;
    vehicle->carriedSpeed = float(where.horizontalSpeed);
    // The player's movement has been copied over by now, so the vehicle follows its rider even
    // when no passage can happen. Forced movements still pending hold the vehicle on the terrain.
    if (vehicle->state != Vehicle::OnTerrain || !player->movement.terrainMovement.forcedMovements.empty())
        return out;

    const VECTOR3<double> position = where.position;
    bool left = false;
    switch (terrain->GetTerrainType()) {
    case TerrainTypes::kShip: {
        const SharedPointer<SpaceShip> ship(where.ship);
        // The ship's interior is owned by the ship's own address; its GetLocationKey names its place.
        if (ship && ship->SpaceObject::GetLocationKey() == terrain->ownerLocation &&
            terrain->TestObjectBounds(position, kWellOutside))
            left = LeaveShip(vehicle, *ship, *terrain, t, position, h, out);
        break;
    }
    case TerrainTypes::kStation:
        if (terrain->TestObjectBounds(position, kWellOutside))
            left = LeaveStation(vehicle, *terrain, t, position, h, out);
        break;
    case TerrainTypes::kPlanet:
        // Nose up is negative, so the pitch must lie below about -1.0996: -1.2 takes off and -1.0
        // does not. The flag comes from the last UpdateTakeOffFlag call and is not worked out
        // again here.
        if (movementMode == kTakeOffMode && player->takeOffPossible && where.rotation.x < float(kTakeOffPitch))
            left = TakeOff(vehicle, player, *terrain, t, out);
        break;
    default: break;
    }
    // A failed leaving writes nothing into `out`: it still names the terrain's owner.
    if (!left)
        return out;
    // Noted before LeaveTerrain, which releases the player's reference to the terrain.
    const bool tookOff = terrain->GetTerrainType() == TerrainTypes::kPlanet;
    // The vehicle is finished with; what follows concerns the player alone and runs under the
    // player's lock.
    vehicleLock.Unlock();
    LeaveTerrain(*player);
    out.leftTerrain = true;
    // Only a take-off enters the player into space here; for a ship or a station the new place is
    // just reported in out.
    if (tookOff)
        Universe::AddPlayer(out.location, out.position, SharedPointer<NetworkPeer>(player));
    return out;
}

bool EnterTerrainFromSpace(const SpaceEntry_t& entry, const SpaceObjectWithTerrain& object,
                           const SharedPointer<SpaceShip>& ship, const SharedPointer<Terrain>& terrain,
                           const SharedPointer<Vehicle>& vehicle, const SharedPointer<Player_t>& player,
                           Lockable& playerLock, Lockable& vehicleLock) {
    if (!terrain)
        return false;
    H objectAt;
    VECTOR3<double> forward, up;
    object.GetPositionAndOrientationHighPrecision(UniverseMilliseconds(entry.t), objectAt, forward, up);
    const MATRIX3 frame = FrameOf(forward, up);
    const int32_t type = terrain->GetTerrainType();
    const VECTOR3<double> origin =
        type == TerrainTypes::kShip || type == TerrainTypes::kStation ? OriginOf(*terrain) : VECTOR3<double>{0, 0, 0};
    // The reverse of the step in LeaveShip and LeaveStation: turn the offset into the object's
    // frame, add the grid origin, go down to the base point. A centre 5 above the object in an
    // identity frame, with origin (8, 8, 8) and half-height 1, gives (8, 12, 8).
    const VECTOR3<double> local = frame.Transform(H::Difference(entry.centre, objectAt).ToVECTOR3()) + origin -
                                  VECTOR3<double>{0, entry.halfHeight, 0};
    if (!terrain->TestObjectBounds(local, kInside))
        return false;

    player->GetMutex().AssertHeld();
    PlayerPosition_t& where = *player->positionRecord;
    // Undoing the inverse leaves, from the right, the vehicle's rotation, the way out of the frame
    // V and the way into the object's frame.
    const VECTOR3<double> rotation = MatrixToEulerAngles(Inverted(Product(entry.orientation, Inverted(frame))));
    VECTOR3<float> velocity =
        MATRIX3::TransformFloat(frame, MATRIX3::TransformFloat(Inverted(entry.frame), vehicle->velocity));
    // With a normal speed of 8 the limit is 10, and a vehicle arriving at 20 has its velocity
    // halved. Only the length is cut, the direction stays.
    const double most = 1.25 * double(entry.normalSpeed);
    if (const double speed = velocity.ToDouble().GetLength(); speed > most)
        velocity = (velocity.ToDouble() * (most / speed)).ToFloat();
    // The last step that can refuse; the player's record and the vehicle's contact and velocity
    // are written after it, which keeps the promise that false changes nothing.
    if (!Vehicle::SetPositionOnTerrain(vehicle, terrain, local, where.terrainInstanceId, rotation))
        return false;
    // Contact with ground or liquid from before the passage says nothing about this terrain.
    vehicle->physicsState = Physics::State_t{};
    vehicle->velocity = velocity;

    where.terrain = terrain;
    where.currentChunkKey = {-1, -1};
    where.spaceLocation = object.GetLocationKey();
    where.ship = ship;
    where.aboardShip = ship ? 1 : 0;
    where.locationKind = ship ? 1 : 2;
    // Presence and the release of other terrains take the player by pointer and run with neither
    // lock held. The player joins the new terrain before the others are let go.
    vehicleLock.Unlock();
    playerLock.Unlock();
    TerrainPresence::AddPlayer(terrain, player);
    Player_t::ReleaseTerrains(player, terrain);
    return true;
}

bool TryVehicleTerrainEntry(double t, const SpaceLocationKey& key, const UniversePositionHighPrecision_t& n,
                            double halfHeight, const VECTOR3<double>& rotation, float normalSpeed,
                            const SharedPointer<Vehicle>& vehicle, const SharedPointer<Player_t>& player,
                            Lockable& playerLock, Lockable& vehicleLock) {
    SpaceEntry_t entry;
    entry.t = t;
    entry.halfHeight = halfHeight;
    entry.normalSpeed = normalSpeed;
    const VECTOR3<double> lift{0, halfHeight, 0};
    SharedPointer<Sector> sector;
    const SpaceObject* object = SectorObjectAt(key, sector, ESectorLookup::Generate);
    if (const Planet* planet = AsPlanet(object)) {
        // At a planet both n and the velocity are given in the planet's turning frame, so that
        // frame is kept for the velocity and its opposite turns n and the lift into the universe.
        entry.frame = planet->GetInverseRotationMatrix(t);
        const MATRIX3 turn = planet->GetRotationMatrix(t);
        entry.centre = H::Add(H::Add(H::FromVECTOR3(turn.Transform(n.ToVECTOR3())),
                                     planet->GetPositionHighPrecision(UniverseMilliseconds(t))),
                              H::FromVECTOR3(turn.Transform(lift)));
    } else if (object) {
        // Here n is an offset from the object along the universe axes, so adding the object's
        // position is enough and the frame keeps its default.
        entry.centre = H::Add(H::Add(n, H::FromVECTOR3(lift)), object->GetPositionHighPrecision(UniverseMilliseconds(t)));
    } else {
        entry.centre = H::Add(n, H::FromVECTOR3(lift));
    }
    // The inverse of the packet's rotation on top of the frame V leads from the universe into the
    // vehicle's own axes.
    entry.orientation = Product(Inverted(MATRIX3::FromEulerAngles(rotation)), entry.frame);

    // The terrain is looked up without the two locks; the vehicle may have moved meanwhile.
    auto lookUp = [&](const SpaceLocationKey& where) {
        // Given up in the reverse of the order they are taken in; the relocking must stay player
        // first, then vehicle.
        vehicleLock.Unlock();
        playerLock.Unlock();
        SharedPointer<Terrain> terrain = GetTerrainAt(player, where);
        playerLock.Relock();
        vehicleLock.Relock();
        // If the vehicle got onto a terrain while unlocked, an empty pointer is returned, and
        // EnterTerrainFromSpace refuses that without changing anything.
        return vehicle->state != Vehicle::OnTerrain ? terrain : SharedPointer<Terrain>();
    };
    for (const auto& [raw, ship] : Universe::GetNearbySpaceShips(key, n, 1)) {
        if (!ship)
            continue;
        const SharedPointer<Terrain> terrain = lookUp(ship->GetLocationKey());
        // On true the locks are already released, so the loop has to end here and must not go on
        // to another lookup.
        if (EnterTerrainFromSpace(entry, *ship, ship, terrain, vehicle, player, playerLock, vehicleLock))
            return true;
    }
    // Planets are left to TryVehicleLanding and free space has no object, so only a station is
    // tried after the ships.
    if (!object || object->GetSpaceObjectType() != SPACEOBJECT_SPACESTATION)
        return false;
    const SharedPointer<Terrain> terrain = lookUp(key);
    if (!EnterTerrainFromSpace(entry, static_cast<const SpaceObjectWithTerrain&>(*object), {}, terrain, vehicle,
                               player, playerLock, vehicleLock))
        return false;
    // The entry released both locks, so the player's is taken once more for the visit and released
    // again, because callers expect neither to be held after true.
    playerLock.Relock();
    player->GetMutex().AssertHeld();
    player->VisitsSpaceStation(key);
    playerLock.Unlock();
    return true;
}

void KeepVehicleMinimumDistance(const SpaceLocationKey& key, UniversePositionHighPrecision_t& n) {
    SpaceObjectWithTerrain* object = Universe::FindSpaceObjectWithTerrain(key);
    if (!object || object->GetSpaceObjectType() != SPACEOBJECT_PLANET)
        return;
    const SharedPointer<Terrain> terrain = object->LoadTerrain();
    // The same option flag decides in TryVehicleLanding: where it is set the vehicle may come
    // down, where it is not set the vehicle is held at the minimum distance instead.
    if (terrain && !terrain->CheckOptionFlag())
        KeepMinimumDistance(n, GetSpaceZone(object).vehicleMinimum);
}

VECTOR3<double> LandingPosition(const VECTOR3<double>& local, uint32_t terrainSize) {
    // One divided by 2π: turns radians into parts of a full turn.
    constexpr double kOneTurn = 0.15915494309189535;
    const double r = local.GetLength();
    const double longitude = local.x != 0 || local.z != 0 ? std::atan2(local.z, local.x) : 0.0;
    // The planet's centre has no direction, and the test avoids dividing by a radius of zero.
    const double latitude = r != 0 ? std::asin(local.y / r) : 0.0;
    const int64_t size = int64_t(terrainSize);
    const double turned = std::trunc(double(terrainSize) * longitude * kOneTurn);
    // The remainder of a negative number is negative in C++, so the size is added before wrapping
    // again. With 4096 columns a longitude of -1 gives -651 and then column 3445. A size of zero
    // skips the remainder, which would divide by it.
    const int64_t column = size > 0 ? ((int64_t(turned) % size) + size) % size : 0;
    // The opposite of the rows in TakeOff: of 4096 blocks, latitude 0 lands in row 1024 and the
    // poles in rows 0 and 2048.
    return {double(column), kLandingHeight, std::clamp(latitude * kOneTurn + 0.25, 0.0, 0.5) * double(terrainSize)};
}

bool TryVehicleLanding(const SpaceLocationKey& key, const UniversePositionHighPrecision_t& n,
                       const SharedPointer<Vehicle>& vehicle, const SharedPointer<Player_t>& player,
                       Lockable& playerLock, Lockable& vehicleLock) {
    SpaceObjectWithTerrain* object = Universe::FindSpaceObjectWithTerrain(key);
    if (!object || object->GetSpaceObjectType() != SPACEOBJECT_PLANET)
        return false;
    const auto& planet = static_cast<const Planet&>(*object);
    const VECTOR3<double> local = n.ToVECTOR3();
    const double radius = planet.GetRadius();
    // Half an atmosphere above the surface is the border; the negated form also turns away a
    // distance that is not a number.
    if (!(local.GetLength() < radius + 0.5 * ShipAtmosphereHeight(radius)))
        return false;
    SharedPointer<Terrain> terrain = object->LoadTerrain();
    if (!terrain || !terrain->CheckOptionFlag())
        return false;
    const VECTOR3<double> landing = LandingPosition(local, planet.GetPlanetData().terrainSize);

    player->GetMutex().AssertHeld();
    PlayerPosition_t& where = *player->positionRecord;
    // From here on the landing goes through: no path below returns false, so every check that may
    // refuse belongs above this line.
    vehicle->rotation = {0, 0, 0};
    vehicle->velocity = {0, 0, 0};
    vehicle->verticalSpeed = 0;
    where.currentChunkKey = {-1, -1};
    where.spaceLocation = planet.GetLocationKey();
    where.ship.Release();
    where.aboardShip = 0;
    where.locationKind = 0;
    where.position = landing;
    where.rotation = {0, 0, 0};
    const uint64_t instanceId = where.terrainInstanceId;
    // Built after the record holds the landing column, since no position is passed in. It is sent
    // only once the player is present on the terrain.
    const SharedPointer<NetworkPacketPlayerMovement> arriving =
        CreatePlayerMovementPacket(player, vehicle->carriedSpeed, 0, kLandingFlags, {0, 0, 0}, instanceId, 0);
    // Goes together with the flag that makes the client wait for its chunks;
    // ResyncVehicleOnTerrain counts the same way.
    ++player->movement.loadingCount;
    // Phases, block size and instance are copied while the locks are held, because the search
    // below runs without them.
    const Terrain::PhaseSet_t phases = player->GetPhases();
    const VECTOR3<int64_t> blocks = vehicle->GetBlockSize();
    vehicleLock.Unlock();
    playerLock.Unlock();

    const VECTOR3<double> extents = CharacterBase::GetScaledExtents(SharedPointer<CharacterBase>(vehicle), TIME::Now());
    TerrainPresence::AddPlayer(terrain, player);
    NetworkPacket::Send(arriving, SharedPointer<NetworkPeer>(player), kPassageQueue);
    // Starts at the provisional point high above the column and looks for a place that fits the
    // vehicle's blocks and extents.
    const Terrain::SpawnLocation_t place = TerrainSpawnSearch::FindSpawnPosition(
        *terrain, landing, 0, 0, {landing.x, landing.z}, kLandingSearchFlags, player, TIME::Now(), phases, instanceId,
        {}, kLandingSearchDistance, {blocks.x, blocks.y, blocks.z}, extents, {0, 0, 0}, {0, 0, 0});
    Player_t::ReleaseTerrains(player, terrain);

    playerLock.Relock();
    vehicleLock.Relock();
    player->GetMutex().AssertHeld();
    where.terrain = terrain;
    where.position = place.Position;
    // The vehicle stands level, turned only about the vertical axis by the angle the search
    // returned.
    Vehicle::SetPositionOnTerrain(vehicle, terrain, place.Position, instanceId, {0, place.Angle, 0});
    // The second packet corrects the provisional point to the place found; it carries no waiting
    // flag, as the first one already did.
    const SharedPointer<NetworkPacketPlayerMovement> landed =
        CreatePlayerMovementPacket(player, vehicle->carriedSpeed, vehicle->verticalSpeed, 0, vehicle->velocity,
                                   instanceId, 0);
    player->VisitsPlanet(planet.GetLocationKey());
    vehicleLock.Unlock();
    playerLock.Unlock();
    NetworkPacket::Send(landed, SharedPointer<NetworkPeer>(player), kPassageQueue);
    // The counterpart of AddPlayer after a take-off, done last, when the player is already on the
    // terrain.
    Universe::RemovePlayer(*player);
    return true;
}

void ResyncVehicleOnTerrain(const SharedPointer<Player_t>& player, Vehicle& vehicle) {
    player->GetMutex().AssertHeld();
    const SharedPointer<Terrain> terrain = vehicle.GetTerrain();
    if (!terrain)
        return;
    PlayerPosition_t& where = *player->positionRecord;
    where.terrain = terrain;
    const SpaceLocationKey location = terrain->ownerLocation;
    // Such an address, with a zero first part and a second part from the first ship number up, is
    // that of a ship's interior. A ship already in the record is kept.
    if (location.x == VECTOR3<int64_t>{0, 0, 0} && location.y >= SpaceShip::kFirstShipId && !where.ship)
        where.ship = SharedPointer<PlayerShip>(SpaceShip::GetSpaceShip(location.y, false));
    const Physics::State_t& contact = vehicle.physicsState;
    // The contact bits are added to the waiting flag: on the ground and blocked gives 8 + 1 + 4 =
    // 13.
    const uint8_t flags = uint8_t(kResyncFlags | (contact.onGround ? kResyncOnGround : 0) |
                                  (contact.inLiquid ? kResyncInLiquid : 0) | (contact.blocked ? kResyncBlocked : 0));
    SharedPointer<NetworkPacketPlayerMovement> packet =
        CreatePlayerMovementPacket(player, vehicle.carriedSpeed, vehicle.verticalSpeed, flags, vehicle.velocity,
                                   where.terrainInstanceId, uint32_t(vehicle.exitPoints.size()));
    // The factory fills the packet for the player; the fields below replace that with the
    // vehicle's own terrain address and place.
    packet->sector = location.x;
    packet->characterId = location.y;
    packet->position = vehicle.position.ToVECTOR3();
    // In this packet the velocity field carries the vehicle's rotation; its speed went in through
    // the factory call.
    packet->velocity = vehicle.rotation.ToFloat();
    // The number of elements was announced to the factory from the same list, so one element has
    // to be added for each exit point.
    for (const ForcedMovement& entry : vehicle.exitPoints) {
        packet->element = {entry.endTime, entry.mode, {entry.target, entry.endOrientation}};
        packet->AddElement();
    }
    ++player->movement.loadingCount;
    NetworkPacket::Send(SharedPointer<NetworkPacket>(packet), SharedPointer<NetworkPeer>(player), kPassageQueue);
}
