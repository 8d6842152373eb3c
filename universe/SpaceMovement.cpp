/*
 * Replays a client's report of flight in space for a ridden vehicle or a piloted ship. The mover's
 * start is read first, then the ships around it, and only then is the mover locked for writing and
 * checked for change. The requested step is steered, shortened before hulls and zones and kept off
 * the object's core; the client's place is accepted if it lies close enough to the result, else a
 * correction goes out. At the end the mover may land, enter a terrain or change its frame, and the
 * sector cells are updated.
 */
#include "universe/SpaceMovement.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "core/Log.h"
#include "core/Matrix.h"
#include "core/VectorChecks.h"
#include "net/packets/MovementPackets.h"
#include "physics/Collision.h"
#include "universe/Sector.h"
#include "universe/SpaceObject.h"
#include "universe/SpaceObjectBounds.h"
#include "universe/SpaceLookups.h"
#include "universe/SpaceShip.h"
#include "universe/SpaceShipType.h"
#include "universe/SpaceZones.h"
#include "universe/Universe.h"
#include "universe/Vehicle.h"
#include "universe/VehiclePassage.h"
#include "universe/VehicleType.h"
#include "world/players/Player.h"
#include "world/players/PlayerPackets.h"
#include "world/players/PlayerSpaceMovement.h"

namespace {

using H = UniversePositionHighPrecision_t;

// `local` plus `offset` in the frame of `object` at time t, as an absolute position: turned with
// a planet, shifted by any object, unchanged in free space.
H ToAbsolute(const SpaceObject* object, double t, const H& local, const VECTOR3<double>& offset) {
    if (!object)
        return H::Add(local, H::FromVECTOR3(offset));
    const H origin = object->GetPositionHighPrecision(UniverseMilliseconds(t));
    if (const Planet* planet = AsPlanet(object)) {
        // Place and offset turn by the same matrix, so an offset along y means up in the planet's
        // frame, not in absolute space.
        const MATRIX3 turn = planet->GetRotationMatrix(t);
        return H::Add(H::Add(origin, H::FromVECTOR3(turn.Transform(local.ToVECTOR3()))),
                      H::FromVECTOR3(turn.Transform(offset)));
    }
    return H::Add(H::Add(origin, local), H::FromVECTOR3(offset));
}

// A ship the move may run into, read under its own stripe alone.
struct Obstacle_t {
    H position;
    MATRIX3Quad frame;
    VECTOR3<double> entryPoint;
    // In the type's own coordinates; NearestHull adds `entryPoint` to reach them from a place
    // relative to `position`.
    VoxelModel_t::Box_t bounds;
};

// The hull frame of a facing: the same frame for the same bits of `forward` and `up` (its quad
// square roots and divisions are most of a report near ships, whose facings rarely change), so
// each thread keeps the frames of the last facings it met.
const MATRIX3Quad& FrameOf(const VECTOR3<double>& forward, const VECTOR3<double>& up) {
    struct Entry {
        double key[6];
        MATRIX3Quad frame;
    };
    constexpr size_t kKept = 32;
    // Being per thread, the frames need no lock. The reference returned lasts only until the next
    // call on the same thread, which may grow the vector or replace an entry, so callers copy the
    // frame.
    thread_local std::vector<Entry> kept;
    thread_local size_t next = 0;
    const double key[6] = {forward.x, forward.y, forward.z, up.x, up.y, up.z};
    // Compares bits, not values: 0.0 and -0.0 count as different, which costs a second entry but
    // never gives a wrong frame.
    for (const Entry& e : kept)
        if (std::memcmp(e.key, key, sizeof key) == 0)
            return e.frame;
    Entry made{{}, MATRIX3Quad::FromAxes(QuadVector3_t::FromVECTOR3Double(forward), QuadVector3_t::FromVECTOR3Double(up))};
    std::memcpy(made.key, key, sizeof key);
    if (kept.size() < kKept) {
        kept.push_back(std::move(made));
        return kept.back().frame;
    }
    // Once full, the entries are replaced in turn, oldest first: the 33rd facing takes entry 0,
    // the 34th entry 1.
    Entry& replaced = kept[next];
    next = (next + 1) % kKept;
    replaced = std::move(made);
    return replaced.frame;
}

std::vector<Obstacle_t> CollectObstacles(const SpaceLocationKey& key, const H& at, double t, const SpaceShip* own) {
    std::vector<Obstacle_t> out;
    // The caller must not hold its own ship's stripe yet, because a stripe is taken here for each
    // neighbour in turn. The mover's own ship is left out, or it would block itself.
    for (const auto& [raw, other] : Universe::GetNearbySpaceShips(key, at, 1)) {
        if (raw == own || !other)
            continue;
        SHAREDLOCK stripe(other->GetMutex());
        const SharedPointer<const SpaceShipType>& type = other->type;
        // Without a type there are neither bounds nor an entry point to test against.
        if (!type)
            continue;
        Obstacle_t o;
        VECTOR3<double> forward, up;
        other->GetPositionAndOrientationAt(t, o.position, forward, up);
        o.frame = FrameOf(forward, up);
        o.entryPoint = type->entryPoint;
        o.bounds = {type->boundsMin, type->boundsMax};
        out.push_back(o);
    }
    return out;
}

// The distance the segment A → B runs before it meets the widened hull of any obstacle.
double NearestHull(const std::vector<Obstacle_t>& obstacles, const H& a, const H& b, double halfHeight) {
    double nearest = std::numeric_limits<double>::infinity();
    // The segment's ends come in raised by halfHeight along the mover's frame; this takes the same
    // height off along the hull's y. For a hull that is not turned the two cancel, for a tilted
    // one they shift the path. A piloted ship passes 0.
    const QuadVector3_t lift = QuadVector3_t::FromVECTOR3Double({0, halfHeight, 0});
    for (const Obstacle_t& o : obstacles) {
        const QuadVector3_t entry = QuadVector3_t::FromVECTOR3Double(o.entryPoint);
        // First relative to the obstacle, then turned into its hull frame, then moved by the entry
        // point; the order matters because entry point and lift are given in hull coordinates.
        const QuadVector3_t from =
            MATRIX3Quad::Transform(o.frame, ToQuadVector(H::Difference(a, o.position))) + entry - lift;
        const QuadVector3_t to =
            MATRIX3Quad::Transform(o.frame, ToQuadVector(H::Difference(b, o.position))) + entry - lift;
        nearest = std::min(nearest, GetDistanceToSpaceShipBounds(o.bounds, from, to));
    }
    return nearest;
}

// Slows a move in free space before the zone of a planet or station it would fly into at a speed
// that zone does not allow: the step ends `margin` before the zone, at the zone's speed.
void ApplyApproachZones(const H& start, double t, double margin, float travelSpeed, const Vehicle* vehicle,
                        QuadVector3_t& step, QuadVector3_t& velocity) {
    const VECTOR3<double> s = step.ToVECTOR3Double();
    const double length = s.GetLength();
    // Looks `margin` farther than the step goes, so a zone just past its end is noticed too.
    const VECTOR3<double> look = s.Normalized() * (length + margin);
    const double lookLength = look.GetLength();
    if (lookLength == 0)
        return;
    // A sector that is not in memory is not generated for this; the step then stays as it is.
    const SharedPointer<Sector> sector = Universe::FindSector(start.GetSectorCoordinates());
    if (!sector)
        return;
    double nearest = std::numeric_limits<double>::infinity();
    double zoneSpeed = travelSpeed;
    for (const SpaceObject* object : sector->GetObjectsNear(start.GetSectorOffset())) {
        if (!HasSpaceZone(object))
            continue;
        // Taken relative to the object's place at time t, so the zone is a sphere around the
        // origin.
        const VECTOR3<double> q = H::Difference(start, object->GetPositionHighPrecision(UniverseMilliseconds(t))).ToVECTOR3();
        const double sphere[4] = {0, 0, 0, GetSpaceZone(object).radius};
        double tau = 0;
        if (!Physics::IntersectRaySphere(sphere, CollisionRay<double>(q, look), 0.0, 1.0, tau))
            continue;
        // `tau` is a fraction of the lengthened path. With a step of 90 and a margin of 10 the
        // look is 100; tau 0.4 puts the zone 40 away, and the step is cut to 30.
        const double distance = lookLength * tau;
        if (distance < nearest) {
            nearest = distance;
            if (!vehicle)
                zoneSpeed = SpaceShip::GetTravelSpeed(object);
            else if (vehicle->type)
                zoneSpeed = vehicle->type->GetSpaceSpeedLimit(object);
        }
    }
    // zoneSpeed changes only after a zone was met, so `nearest` is finite here. A zone with the
    // same speed limit needs no slowing, and the step runs into it.
    if (zoneSpeed != travelSpeed)
        SpaceFlight::StopShort(step, velocity, nearest - margin, zoneSpeed);
}

// The frame a mover ends the update in: leaving the zone of its planet or station for free space,
// or entering the first zone of a planet or station it reached, in the order the sector lists
// them. `n` and the mover's stored place, velocity and facing change with the frame; returns the
// new location key, or `key` unchanged when no boundary was crossed.
SpaceLocationKey CrossZoneBoundary(Vehicle* vehicle, const SharedPointer<SpaceShip>& ship, ESpaceShipState shipState,
                                   double t, const VECTOR3<double>& rotation, const SpaceLocationKey& key, H& n) {
    // The mover's facing as a matrix; frameAngles puts the turn of the new frame in front of it
    // and reads the angles back, so the mover keeps its absolute facing across the change.
    const MATRIX3 turned = MATRIX3::FromEulerAngles(rotation);
    auto frameAngles = [&](const MATRIX3& frame) {
        MATRIX3 product;
        MATRIX3::Multiply(product, frame, turned);
        return MatrixToEulerAngles(product);
    };
    // Writes the whole change of frame in one go, so the mover's write lock must be held. `turn`
    // is null where the two frames are not turned against each other; the velocity then keeps its
    // direction.
    auto place = [&](const H& at, const SpaceLocationKey& where, const VECTOR3<double>& facing, const MATRIX3* turn) {
        if (vehicle) {
            vehicle->state = where == kFreeSpaceLocationKey ? Vehicle::FreeSpace : Vehicle::NearSpaceObject;
            vehicle->locationSector = where.x;
            vehicle->locationIndex = where.y;
            vehicle->position = at;
            vehicle->rotation = facing;
            if (turn)
                vehicle->velocity = MATRIX3::TransformFloat(*turn, vehicle->velocity);
        } else {
            if (where == kFreeSpaceLocationKey)
                ship->LeaveToFreeSpace(t, at, facing);
            else
                SpaceShip::SetInOrbit(ship, t, at, facing, where);
            if (turn)
                ship->velocity = turn->Transform(ship->velocity);
        }
        // `n` is the caller's variable: the cell moves afterwards need the place in the new frame,
        // matching the key returned.
        n = at;
        return where;
    };

    const bool atObject = vehicle ? vehicle->state == Vehicle::NearSpaceObject : shipState == ESpaceShipState::AtSpaceObject;
    if (atObject) {
        SharedPointer<Sector> sector;
        const SpaceObject* object = SectorObjectAt(key, sector, ESectorLookup::LoadedOnly);
        if (!HasSpaceZone(object))
            return key;
        const VECTOR3<double> p = n.ToVECTOR3();
        // Leaving needs a distance above the radius, entering one at or below it. With a radius of
        // 500, a mover at exactly 500 belongs to the zone, so it cannot switch back and forth
        // there. Written as a negation, the test also keeps the frame when the length is NaN.
        if (!(p.GetLength() > GetSpaceZone(object).radius))
            return key;
        const H origin = object->GetPositionHighPrecision(UniverseMilliseconds(t));
        if (const Planet* planet = AsPlanet(object)) {
            // From planet to free space the place is turned first and then shifted by the origin;
            // entering below does the reverse, subtracting the origin and then applying the
            // inverse turn.
            const MATRIX3 turn = planet->GetRotationMatrix(t);
            return place(H::Add(H::FromVECTOR3(turn.Transform(p)), origin), kFreeSpaceLocationKey, frameAngles(turn),
                         &turn);
        }
        return place(H::Add(n, origin), kFreeSpaceLocationKey, rotation, nullptr);
    }
    const bool free = vehicle ? vehicle->state == Vehicle::FreeSpace : shipState == ESpaceShipState::FreeSpace;
    // A mover in any other state, such as a vehicle on terrain, has no boundary to cross here.
    if (!free)
        return key;
    const SharedPointer<Sector> sector = Universe::FindSector(n.GetSectorCoordinates());
    if (!sector)
        return key;
    for (const SpaceObject* object : sector->GetObjectsNear(n.GetSectorOffset())) {
        if (!HasSpaceZone(object))
            continue;
        const H local = H::Difference(n, object->GetPositionHighPrecision(UniverseMilliseconds(t)));
        const VECTOR3<double> q = local.ToVECTOR3();
        if (!(q.GetLength() <= GetSpaceZone(object).radius))
            continue;
        const SpaceLocationKey where = object->GetLocationKey();
        if (const Planet* planet = AsPlanet(object)) {
            const MATRIX3 inverse = planet->GetInverseRotationMatrix(t);
            return place(H::FromVECTOR3(inverse.Transform(q)), where, frameAngles(inverse), &inverse);
        }
        return place(local, where, rotation, nullptr);
    }
    return key;
}

// The server's place of the mover for the client that reported another: a vehicle's under the
// player's movement sequence with its velocity `vehicleVelocity`, a piloted ship's under the
// ship's own sequence with the ship's velocity (its stripe is held).
void SendCorrection(const SharedPointer<Player_t>& player, SpaceShip* ship, const SpaceLocationKey& key, const H& at,
                    const VECTOR3<double>& rotation, const VECTOR3<double>& vehicleVelocity)
    REQUIRES(player->GetMutex()) {
    SharedPointer<NetworkPacketPlayerUniversePositionSend> packet =
        ship ? CreatePlayerUniversePositionPacket(player, key, at, rotation.ToFloat(), true, ship->velocity,
                                                  &ship->movementSequence)
             : CreatePlayerUniversePositionPacket(player, key, at, rotation.ToFloat(), false, vehicleVelocity);
    NetworkPacket::Send(packet, SharedPointer<NetworkPeer>(player), SpaceMovementCheck::kCorrectionQueue);
}

LogOncePerCause riderPilotLog;

} // namespace

// The player's lock must be held on entry, and `playerLock` must be that lock: the refused reports
// return with it still held, while a full update unlocks it before the cells are changed. A caller
// must therefore not assume that it still holds the lock afterwards.
void SpaceMovementCheck::MoveInSpace(const SharedPointer<Player_t>& player, Lockable& playerLock,
                                     const NetworkPacketPlayerUniversePositionReceive& report) {
    player->GetMutex().AssertHeld();
    PlayerPosition_t& where = *player->positionRecord;
    const double universeNow = Universe::GetUniverseTimeAt(TIME::Now());
    // This one time is used for object positions, planet turns, obstacles and ship state alike;
    // mixing times would put them in places that do not fit together.
    const double t = SpaceFlight::ChooseUpdateTime(universeNow, report.reportTime);
    Player_t::UpdatePlayerShips(player, universeNow, {});

    SharedPointer<SpaceShip> ship;
    if (player->HasInteractionBlock() && player->movement.piloting && where.ship)
        ship = SharedPointer<SpaceShip>(where.ship);
    const SharedPointer<Vehicle> vehicle = RiddenVehicle(*player);
    if (!vehicle && !ship)
        return;
    if (vehicle && ship) {
        // Both would need the ship's stripe taken under the vehicle's while the ship's players are
        // moved with the ship's stripe first: refused rather than risk the inverted order.
        riderPilotLog.Log(LOGFILE_ERROR, LOG_WARNING, std::to_string(player->characterId),
                          "A player who rides a vehicle also pilots a ship; its space reports are dropped (character " +
                              std::to_string(player->characterId) + ")");
        return;
    }
    // The vehicle's reports count on the player's sequence, which the player's lock guards, so
    // they can be refused before any stripe is taken. A ship's sequence belongs to the ship and is
    // checked further down under its stripe.
    if (vehicle && player->movement.movementSequence != report.positionCounter)
        return;
    if (player->IsLoading())
        return;
    const double halfHeight = vehicle ? CharacterBase::GetScaledExtents(vehicle, TIME::Now()).y : 0.0;
    const double margin = vehicle ? SpaceFlight::kVehicleMargin : SpaceFlight::kShipMargin;

    // Where the mover starts, read under its stripe alone, so that the ships around it can be read
    // one at a time before the mover's own ship stripe is held.
    SpaceLocationKey k0;
    H p0;
    {
        SHAREDLOCK stripe(vehicle ? vehicle->GetMutex() : ship->GetMutex());
        if (vehicle) {
            k0 = vehicle->state == Vehicle::FreeSpace ? kFreeSpaceLocationKey : vehicle->GetLocationKey();
            p0 = vehicle->position;
        } else {
            k0 = ship->GetStateAt(t) == ESpaceShipState::AtSpaceObject ? ship->GetSpaceObjectAddressAt(t)
                                                                      : kFreeSpaceLocationKey;
            p0 = ship->position;
        }
    }
    const std::vector<Obstacle_t> obstacles = CollectObstacles(k0, p0, t, ship.get());

    // At most one of the two locks is ever taken, since riding and piloting together was refused
    // above. They are optional so that the vehicle's can be released before the end of the scope.
    std::optional<LOCK> vehicleLock;
    if (vehicle)
        vehicleLock.emplace(vehicle->GetMutex());
    std::optional<LOCK> shipLock;
    if (ship)
        shipLock.emplace(ship->GetMutex());
    // A report with another number was made for an earlier state of the ship and is dropped
    // without an answer.
    if (ship && ship->movementSequence != report.positionCounter)
        return;
    // Moved by something else since it was read: this report answers a place it no longer has.
    if ((vehicle ? vehicle->position : ship->position) != p0)
        return;
    if (vehicle && vehicle->state == Vehicle::OnTerrain) {
        ResyncVehicleOnTerrain(player, *vehicle);
        return;
    }
    const ESpaceShipState shipState = ship ? ship->GetStateAt(t) : ESpaceShipState::FreeSpace;
    // A ship flying its course is moved by that course, so reports do not steer it.
    if (ship && shipState == ESpaceShipState::OnCourse)
        return;

    const VECTOR3<double> rotation = WrapAngles(report.orientation);
    // A report beyond the step budget is not replayed: the client hears where the server holds it.
    if (!player->movement.stepBudget.TakeStep(report.receiveTime)) {
        SendCorrection(player, vehicle ? nullptr : ship.get(),
                       vehicle ? vehicle->GetLocationKey() : ship->GetSpaceObjectAddressAt(t), p0, rotation,
                       where.movementDelta.ToDouble());
        return;
    }

    player->movement.cannotBreathe = 0;
    player->movement.exertion = 0;
    SharedPointer<Sector> k0Sector;
    const SpaceObject* k0Object = SectorObjectAt(k0, k0Sector, ESectorLookup::LoadedOnly);
    SpaceFlight::Input_t in;
    in.rotation = rotation;
    in.flags = report.movementFlags;
    in.dead = player->IsDead();
    if (vehicle) {
        where.rotation = vehicle->rotation.ToFloat();
        where.movementDelta = vehicle->velocity;
        // A vehicle without a type keeps the default speeds of the input.
        if (vehicle->type) {
            in.normalSpeed = vehicle->type->GetFlyingSpeed(where.terrain.get());
            in.travelSpeed = vehicle->type->GetSpaceSpeedLimit(k0Object);
        }
        in.travelPermitted = true;
        in.vehicle = true;
        in.velocity = QuadVector3_t::FromVECTOR3Double(where.movementDelta.ToDouble());
        vehicle->exitPoints.clear();
    } else {
        in.normalSpeed = SpaceFlight::kShipNormalSpeed;
        in.travelSpeed = SpaceShip::GetTravelSpeed(k0Object);
        // A destroyed ship or one in combat may not use travel speed; a vehicle is not held to
        // this.
        in.travelPermitted = ship->health != 0 && ship->combat.opponents.empty();
        in.velocity = QuadVector3_t::FromVECTOR3Double(ship->velocity);
    }
    // `report.movement` is a place, not a difference: the wanted step is what lies between it and
    // the start.
    in.requested = ToQuadVector(H::Difference(report.movement, p0));
    const SpaceFlight::Result_t flight = SpaceFlight::Steer(in);
    QuadVector3_t velocity = flight.velocity;
    QuadVector3_t step = flight.step;

    // The ship's key is asked again now that its stripe is held. k1 gives the frame the step is
    // made in, while k0 stays the key for the old cells.
    const SpaceLocationKey k1 = vehicle ? k0 : ship->GetSpaceObjectAddressAt(t);
    SharedPointer<Sector> k1Sector;
    const SpaceObject* k1Object = SectorObjectAt(k1, k1Sector, ESectorLookup::LoadedOnly);
    // Hulls are tested only for fast moves: with a normal speed of 80, above 100.
    if (!obstacles.empty() && velocity.Length() > 1.25 * double(in.normalSpeed)) {
        const QuadVector3_t look = step.Normalized() * (step.Length() + Quad_t(margin));
        // The obstacles' places are absolute, so both ends of the path are converted too. The path
        // is longer than the step by `margin`, which is taken off again: a hull met at 150 with a
        // margin of 20 stops the step at 130.
        const H a = ToAbsolute(k1Object, t, p0, {0, halfHeight, 0});
        const H b = ToAbsolute(k1Object, t, H::Add(p0, FromQuadVector(look)), {0, halfHeight, 0});
        SpaceFlight::StopShort(step, velocity, NearestHull(obstacles, a, b, halfHeight) - margin, in.normalSpeed);
    }
    // Inside an object's frame p0 is relative to that object and the speed limit is already its
    // own, so approach zones matter only in free space.
    if (k1 == kFreeSpaceLocationKey)
        ApplyApproachZones(p0, t, margin, in.travelSpeed, vehicle.get(), step, velocity);
    if (vehicle)
        where.movementDelta = velocity.ToVECTOR3Float();
    else
        ship->velocity = velocity.ToVECTOR3Double();

    H n = H::Add(p0, FromQuadVector(step));
    // After all shortening, so that the place compared with the client's already respects the
    // minimum distance.
    if (ship && shipState == ESpaceShipState::AtSpaceObject && HasSpaceZone(k1Object))
        KeepMinimumDistance(n, GetSpaceZone(k1Object).shipMinimum);
    if (vehicle && vehicle->state == Vehicle::NearSpaceObject)
        KeepVehicleMinimumDistance(k1, n);

    const double offsetSquared = H::Difference(n, report.position).GetLengthSquared();
    // The single difference is capped first; only one that passes is put to spaceGain, which is
    // given the receive time and the plain distance, hence the square root.
    const bool agrees = offsetSquared <= SpaceFlight::kMaxAgreeingDistanceSquared &&
                        player->movement.spaceGain.Admit(report.receiveTime, std::sqrt(offsetSquared));
    if (!agrees) {
        SendCorrection(player, vehicle ? nullptr : ship.get(),
                       vehicle ? vehicle->GetLocationKey() : ship->GetSpaceObjectAddressAt(t), n, rotation,
                       where.movementDelta.ToDouble());
    } else {
        // The accepted place becomes the start of the next step, so a tolerated difference is not
        // carried into the next comparison. The reported facing is stored only here; after a
        // correction the mover keeps its old one.
        n = report.position;
        if (vehicle)
            where.rotation = rotation.ToFloat();
        else
            ship->rotation = rotation;
    }

    uint32_t broadcastNumber = 0;
    SpaceLocationKey key = k1;
    SharedPointer<NetworkPacketCharacterUniversePositionEx> broadcast(new NetworkPacketCharacterUniversePositionEx(
        PacketIds_t{}, {}, NetworkPacketCharacterUniversePositionEx::kType));
    if (vehicle) {
        where.verticalTravel = 0;
        vehicle->position = n;
        vehicle->rotation = where.rotation.ToDouble();
        vehicle->verticalSpeed = 0;
        vehicle->velocity = where.movementDelta;
        // The packet gets the number before the increase, so a counter at 0 sends 0 and leaves 1.
        broadcastNumber = vehicle->positionSequence++;
        broadcast->sector = vehicle->locationSector;
        broadcast->value64 = vehicle->locationIndex;
        broadcast->characterId = vehicle->id;
        broadcast->vectors = {vehicle->rotation.ToFloat(), flight.target.ToVECTOR3Float(), vehicle->velocity};
        broadcast->value16 = kVehicleKind;
    } else {
        ship->position = n;
        broadcastNumber = ship->positionBroadcastCounter++;
        broadcast->sector = k1.x;
        broadcast->value64 = k1.y;
        broadcast->characterId = uint64_t(ship->id);
        broadcast->vectors = {ship->rotation.ToFloat(), flight.target.ToVECTOR3Float(), ship->velocity.ToFloat()};
        broadcast->value16 = kShipKind;
    }
    broadcast->position = n;
    broadcast->value32 = broadcastNumber;
    if (!vehicle)
        key = shipState == ESpaceShipState::AtSpaceObject ? ship->GetSpaceObjectAddressAt(t) : kFreeSpaceLocationKey;
    // Onto the terrain of a ship or station the vehicle reached: the update ends there.
    if (vehicle && TryVehicleTerrainEntry(t, k1, n, halfHeight, rotation, in.normalSpeed, vehicle, player, playerLock,
                                          *vehicleLock))
        return;
    // Only a vehicle can land, and only near an object. On success the update ends here, without
    // the frame change and cell moves below.
    if (vehicle && vehicle->state == Vehicle::NearSpaceObject &&
        TryVehicleLanding(k1, n, vehicle, player, playerLock, *vehicleLock))
        return;
    // Comes after the broadcast was filled, so the packet carries key and place of the frame the
    // step was made in, while the cells get the new ones.
    key = CrossZoneBoundary(vehicle.get(), ship, shipState, t, rotation, key, n);

    // Vehicle and player are unlocked before the cells are changed; the ship's stripe stays held
    // until the return. From here on the player's record must not be touched, as nothing guards it
    // any more.
    vehicleLock.reset();
    playerLock.Unlock();
    // Forces the ship broadcasts numbered 0, 3, 6 and so on; the vehicle's move takes no such
    // flag.
    const bool force = broadcastNumber % 3 == 0;
    if (vehicle)
        Universe::MoveVehicle(k0, p0, key, n, vehicle, broadcast, player.get());
    else
        Universe::MoveSpaceShip(k0, p0, key, n, ship, broadcast, player.get(), force);
    // The player goes from and to the same places as its mover, so the cells of both keep
    // agreeing.
    Universe::MovePlayer(k0, p0, key, n, SharedPointer<NetworkPeer>(player), ship, vehicle);
}
