// Placing a ship at a new location and position, and the players aboard following it.
#include "core/JobManager.h"
#include "net/packets/MovementPackets.h"
#include "terrain/TerrainHandle.h"
#include "terrain/TerrainPresence.h"
#include "universe/SpaceShip.h"
#include "universe/SpaceShipRegistry.h"
#include "universe/Universe.h"
#include "world/players/PlayerHandle.h"
#include "world/players/PlayerTerrainCache.h"

namespace {

constexpr uint16_t kShipMovingObjectKind = 6;

// The job's copy of the shared pointer keeps the ship alive until it has run. It refreshes for the
// location the ship has by then, not the one at queuing.
void QueuePlayersAboardUpdate(const SharedPointer<SpaceShip>& ship) {
    JobManager::AddNewJob(EQueuePriority::Background,
                          SharedPointer<QueueJob>(new QueueJobLambda([ship] { SpaceShip::RefreshPassengerTerrainCaches(ship); })));
}

/// Sets the ship at `at` in the frame of `key`, its course dropped.
void AnchorShip(const SharedPointer<SpaceShip>& ship, const UniversePositionHighPrecision_t& at,
                const VECTOR3<double>& rotation, const SpaceLocationKey& key) {
    ship->locationKey = key;
    ship->departureKey = kFreeSpaceLocationKey;
    ship->position = at;
    ship->rotation = rotation;
    ship->course.reset();
}

}  // namespace

void SpaceShip::RefreshPassengerTerrainCaches(const SharedPointer<SpaceShip>& ship) {
    SpaceLocationKey key;
    {
        // The key is copied and this lock released before the terrain and its players are looked
        // up, so the lock is not kept over those calls.
        LOCK hold(ship->GetMutex());
        key = ship->locationKey;
    }
    SharedPointer<Terrain> terrain = ship->GetLoadedTerrain();
    if (!terrain)
        return;
    std::vector<SharedPointer<Player_t>> players;
    TerrainPresence::GetPlayers(terrain, players);
    for (const SharedPointer<Player_t>& player : players)
        GetTerrainAt(player, key);
}

void SpaceShip::SetInOrbit(const SharedPointer<SpaceShip>& ship, double t, const UniversePositionHighPrecision_t& at,
                           const VECTOR3<double>& newRotation, const SpaceLocationKey& key) {
    // A course still running at t, or a ship already at an object, rules the placing out: with an
    // end time of 50, a call at t = 40 changes nothing, while one at 60 passes this half of the
    // test.
    if ((ship->course && ship->course->endTime >= t) || ship->locationKey != kFreeSpaceLocationKey)
        return;
    // By the registry's lock order, a ship's stripe lock has to be taken before this one.
    LOCK registry(RegistryMutex());
    AnchorShip(ship, at, newRotation, key);
    QueuePlayersAboardUpdate(ship);
}

void SpaceShip::SetPosition(const SharedPointer<SpaceShip>& ship, const UniversePositionHighPrecision_t& at,
                            const SpaceLocationKey& key, const VECTOR3<double>& newRotation, double t) {
    // State, key and position are read before anything changes, as the move between sector cells
    // at the end needs the ship's old place.
    const ESpaceShipState state = ship->GetStateAt(t);
    const SpaceLocationKey oldKey = state == ESpaceShipState::AtSpaceObject ? ship->locationKey : kFreeSpaceLocationKey;
    const UniversePositionHighPrecision_t oldPosition = ship->position;
    ship->velocity = {0, 0, 0};
    // The packet carries the count from before the increment: at 7 it sends 7 and leaves 8.
    const uint32_t sequence = ship->positionBroadcastCounter++;

    auto packet = new NetworkPacketCharacterUniversePositionEx(PacketIds_t{}, {},
                                                               NetworkPacketCharacterUniversePositionEx::kType);
    packet->sector = key.x;
    packet->value64 = key.y;
    packet->characterId = uint64_t(ship->id);
    packet->position = at;
    packet->vectors = {newRotation.ToFloat(), VECTOR3<float>{}, VECTOR3<float>{}};
    packet->value16 = kShipMovingObjectKind;
    packet->value32 = sequence;
    SharedPointer<NetworkPacket> held(packet);

    const bool toFreeSpace = key == kFreeSpaceLocationKey;
    if (toFreeSpace && state == ESpaceShipState::AtSpaceObject) {
        ship->LeaveToFreeSpace(t, at, newRotation);
    } else if (!toFreeSpace && state == ESpaceShipState::FreeSpace) {
        SetInOrbit(ship, t, at, newRotation, key);
    } else {
        // Reached for moves within free space or between objects, and for a ship on a course,
        // which is dropped. SetInOrbit queues the passenger update itself, so here it has to be
        // done separately.
        AnchorShip(ship, at, newRotation, key);
        if (!toFreeSpace)
            QueuePlayersAboardUpdate(ship);
    }
    Universe::MoveSpaceShip(oldKey, oldPosition, key, at, ship, held);
}
