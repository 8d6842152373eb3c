// The flight request: a player sends the ship it stands in to a space object or to another ship.
#include "handlers/FlightRequests.h"

#include <memory>
#include <optional>
#include <vector>

#include "core/Host.h"
#include "core/Matrix.h"
#include "core/Mutex.h"
#include "core/Random.h"
#include "core/Time.h"
#include "handlers/RelayedRequests.h"
#include "net/NetworkPacket.h"
#include "net/NetworkPeer.h"
#include "net/packets/MovementPackets.h"
#include "net/packets/PacketHandlers.h"
#include "net/packets/UniversePackets.h"
#include "terrain/TerrainGeometry.h"
#include "terrain/TerrainHandle.h"
#include "universe/FlightPlanner.h"
#include "universe/Sector.h"
#include "universe/SpaceObject.h"
#include "universe/SpaceShip.h"
#include "universe/Universe.h"
#include "world/characters/CharacterBase.h"
#include "world/players/Party.h"
#include "world/players/PlayerFlightQuests.h"
#include "world/players/PlayerHandle.h"
#include "world/players/PlayerHosts.h"
#include "world/players/PlayerLock.h"
#include "world/players/PlayerRecordAccess.h"
#include "world/players/PlayerSocial.h"
#include "world/players/PlayerTerrainCache.h"

namespace {

constexpr int kFlightShipQueue = 1;
/// A new course starts this long after the request.
constexpr double kCourseLead = 0.5;
/// How far from a ship in free space a ship sent to it stops.
constexpr double kStopShortOfShip = 1000;

/// The object of a location key when it is one a course can start from or lead to; null
/// otherwise (free space, an index beyond the sector's list, a star or a ship).
const SpaceObjectWithCourse* CourseObjectAt(const SpaceLocationKey& key, SharedPointer<Sector>& sector) {
    sector = Universe::GetSector(key.x);
    return sector ? dynamic_cast<const SpaceObjectWithCourse*>(sector->GetObject(key.y)) : nullptr;
}

/// Whether the sectors at `a` and `b` are the same or touch (sector coordinates wrap round).
bool AreNeighbourSectors(const VECTOR3<int64_t>& a, const VECTOR3<int64_t>& b) {
    auto near = [](int64_t p, int64_t q) { return uint64_t(p) - uint64_t(q) + 1 <= 2; };
    return near(a.x, b.x) && near(a.y, b.y) && near(a.z, b.z);
}

/// The object a client names as its destination, in a sector a flight from `home` may lead to:
/// one in memory, or the ship's own or a neighbouring one, which its course would load anyway.
/// Any other sector would be generated for the asking alone, under the sector-map lock every
/// move in space waits for; it is refused (null), as is a key CourseObjectAt refuses.
const SpaceObjectWithCourse* RequestedObjectAt(const SpaceLocationKey& key, const VECTOR3<int64_t>& home,
                                               SharedPointer<Sector>& sector) {
    sector = Universe::FindSector(key.x);
    if (!sector && AreNeighbourSectors(key.x, home))
        sector = Universe::GetSector(key.x);
    return sector ? dynamic_cast<const SpaceObjectWithCourse*>(sector->GetObject(key.y)) : nullptr;
}

/// A unit direction drawn uniformly from the cube [-1, 1)³ (z first, then y, then x) and
/// normalised; the zero vector stays as it is.
VECTOR3<double> RandomDirection() {
    XOrShift_RNG_64 rng(uint64_t(TIME::Now().ticks));
    auto draw = [&rng] { return double(rng.Next()) * 0x1p-64 * 2 - 1; };
    VECTOR3<double> d;
    d.z = draw();
    d.y = draw();
    d.x = draw();
    const double length = d.GetLength();
    return length > 0 ? d * (1 / length) : d;
}

/// The arrival `kStopShortOfShip` units from `target` along `d`, facing back along -d.
ArrivalPoint_t ArrivalNearShip(const UniversePosition_t& target, const VECTOR3<double>& d) {
    ArrivalPoint_t arrival;
    arrival.position = UniversePosition_t::Add(target, UniversePosition_t::FromVECTOR3(d * kStopShortOfShip));
    const VECTOR3<double> forward{-d.x, -d.y, -d.z};
    MATRIX3 frame, inverse;
    MATRIX3::FromAxes(frame, forward, forward.GetPerpendicular());
    MATRIX3::Inverse(inverse, frame);
    arrival.angles = MatrixToEulerAngles(inverse);
    return arrival;
}

/// Where the ship `target` will be once the new course starts: the end of a course it flies (a
/// course leaves the ship's location and position at its end), else where it stands.
void PlaceOfShip(const SpaceShip& target, SpaceLocationKey& key, UniversePosition_t& position) {
    key = target.locationKey;
    position = target.course ? target.course->endPosition : target.position.ToUniversePosition();
}

/// Plans and gives the ship its course; false (the ship unchanged) when no course can be flown.
bool GiveCourse(SpaceShip& ship, double start, const SharedPointer<Sector>& startSector, const SpaceObject* startObject,
               const SharedPointer<Sector>& targetSector, const SpaceObject* targetObject,
               const std::optional<ArrivalPoint_t>& arrival, const std::vector<VECTOR3<int64_t>>& questPlaces) {
    std::unique_ptr<ShipCourse> course =
        PlanFlight(start, startSector, startObject, targetSector, targetObject, ship, arrival, questPlaces);
    if (!course)
        return false;
    ship.SetCourse(std::move(course));
    return true;
}

} // namespace

void FlyToSpaceObject(const SharedPointer<Player_t>& player, NetworkPacketFlyToSpaceObject& packet) {
    if (!player)
        return;
    LOCK guard(PlayerMutex(*player));
    // Under the sender's lock the relay sees the player either here or handed over.
    if (RelayedToOtherServer(packet))
        return;
    SharedPointer<SpaceShip> ship(GetBoardedShip(*player));
    if (!ship || PlayerAsCharacter(*player).IsDead())
        return;
    const double now = Universe::GetUniverseTime();
    const double start = now + kCourseLead;
    // A course that ends before the new one starts is settled first (the arrival runs, the
    // sector cells and the player follow), so the new course leaves from where the old one ended.
    Host<PlayerShipsHost>::Get().UpdatePlayerShips(player, start, {});

    const bool toShip = packet.spaceObjectIndex >= SpaceShip::kFirstShipId;
    SharedPointer<SpaceShip> targetShip;
    std::unique_ptr<LOCK> shipLock;
    std::unique_ptr<MULTILOCK> shipsLock;
    if (!toShip) {
        shipLock = std::make_unique<LOCK>(ship->GetMutex());
    } else {
        targetShip = SpaceShip::GetSpaceShip(packet.spaceObjectIndex, false);
        if (!targetShip || targetShip.get() == ship.get())
            return;
        shipsLock = std::make_unique<MULTILOCK>(ship->GetMutex(), targetShip->GetMutex());
    }

    const SharedPointer<Terrain> terrain = PlayerAsCharacter(*player).GetTerrain();
    if (!terrain || !ship->IsOwnedByPlayer(PlayerAsPeer(*player).GetPlayerId()) ||
        (ship->course && ship->course->endTime >= start) ||
        TerrainGeometry::LocationOf(*terrain) != ship->SpaceObject::GetLocationKey() || ship->IsDestroyed())
        return;

    SharedPointer<Sector> startSector;
    const SpaceObject* startObject = nullptr;
    const SpaceLocationKey here = ship->GetSpaceObjectAddressAt(now);
    if (here != kFreeSpaceLocationKey) {
        startObject = CourseObjectAt(here, startSector);
        if (!startObject)
            return;
    }

    std::optional<SpaceLocationKey> targetKey; // the object whose terrain is loaded ahead
    if (toShip) {
        SpaceLocationKey place;
        UniversePosition_t position;
        PlaceOfShip(*targetShip, place, position);
        if (place != kFreeSpaceLocationKey) {
            SharedPointer<Sector> targetSector;
            const SpaceObject* object = CourseObjectAt(place, targetSector);
            if (!object || !GiveCourse(*ship, start, startSector, startObject, targetSector, object, std::nullopt, {}))
                return;
            targetKey = place;
        } else if (!GiveCourse(*ship, start, startSector, startObject, {}, nullptr,
                              ArrivalNearShip(position, RandomDirection()), {})) {
            return;
        }
    } else {
        const SpaceLocationKey place{packet.sector, packet.spaceObjectIndex};
        const VECTOR3<int64_t> home =
            here != kFreeSpaceLocationKey ? here.x : ship->position.GetSectorCoordinates();
        SharedPointer<Sector> targetSector;
        const SpaceObject* object = RequestedObjectAt(place, home, targetSector);
        if (!object)
            return;
        const std::vector<VECTOR3<int64_t>> questPlaces = QuestPlacesOn(player, place, packet.value);
        if (!GiveCourse(*ship, start, startSector, startObject, targetSector, object, std::nullopt, questPlaces))
            return;
        targetKey = place;
    }

    const SharedPointer<NetworkPacket> shipPacket(ship->CreateNetworkPacket(true));
    const SharedPointer<NetworkPeer> peer = PlayerAsPeer(player);
    NetworkPacket::Send(shipPacket, peer, kFlightShipQueue);
    shipLock.reset();
    shipsLock.reset();
    if (const SharedPointer<Party> party = SocialOf(*player).party)
        party->SendToMembers(shipPacket, kFlightShipQueue, PlayerAsPeer(*player).GetPlayerId());

    if (!targetKey)
        return;
    // The target's terrain loads without the player's lock; GetTerrainAt takes it again to keep
    // the terrain in the player's cache, and the terrain keeps its chunks for a while.
    guard.Unlock();
    (void)GetTerrainAt(player, *targetKey);
}

void RegisterFlightRequestHandlers() {
    PacketHandler<NetworkPacketFlyToSpaceObject>::handle = [](NetworkPacketFlyToSpaceObject& packet) {
        FlyToSpaceObject(PeerAsPlayer(packet.GetPlayer()), packet);
    };
}
