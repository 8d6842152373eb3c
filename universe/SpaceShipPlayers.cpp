/*
 * Answers what player, party and character-creation code asks about ships, by looking them up
 * through SpaceShip's registry and locking one at a time while reading or moving it. The longest
 * path is the movement update: a player's ships advance along their courses and move between
 * sector cells, and the player aboard leaves or re-enters the universe after the loop. Ships sent
 * away stay registered and merely leave their sector. A starter ship is built just to read its
 * items, and only its place and items are handed back.
 */
#include "universe/SpaceShipPlayers.h"

#include <algorithm>

#include "terrain/TerrainGeometry.h"
#include "terrain/TerrainHandle.h"
#include "core/Host.h"
#include "core/JobManager.h"
#include "core/Random.h"
#include "net/NetworkPacket.h"
#include "net/NetworkPeer.h"
#include "net/packets/UniversePackets.h"
#include "universe/ShipArrivalHost.h"
#include "universe/SpaceShip.h"
#include "universe/SpaceShipType.h"
#include "universe/Universe.h"
#include "world/characters/CharacterBase.h"
#include "world/players/PlayerHandle.h"
#include "world/players/PlayerTerrainCache.h"

std::vector<HandOverShip_t> SpaceShipPlayers::ShipsOf(Player_t& player) {
    std::vector<SharedPointer<SpaceShip>> ships = SpaceShip::GetSpaceShipsOfPlayer(PlayerAsPeer(player).GetPlayerId());
    // The ship the character stands in goes first.
    const uint64_t aboard = GetSpaceLocation(player).y;
    // A stable partition keeps the others in their order: for ships 5, 7 and 9 with the character
    // in 7, the result is 7, 5, 9. If the character stands in none of them, nothing moves.
    std::stable_partition(ships.begin(), ships.end(),
                          [aboard](const SharedPointer<SpaceShip>& ship) { return uint64_t(ship->id) == aboard; });
    std::vector<HandOverShip_t> out;
    out.reserve(ships.size());
    for (const SharedPointer<SpaceShip>& ship : ships) {
        LOCK hold(ship->GetMutex());
        // The hand-over carries the stored row id; building a ship from its row adds kFirstShipId
        // back.
        out.push_back({uint64_t(ship->id) - SpaceShip::kFirstShipId, ship->name, ship->typeId, ship->SerializeItems()});
    }
    return out;
}

std::optional<VECTOR3<double>> SpaceShipPlayers::SpawnPointOf(uint64_t shipType) {
    SharedPointer<const SpaceShipType> type = SpaceShipType::GetSpaceShipType(shipType);
    if (!type)
        return std::nullopt;
    return type->GetCharacterSpawnPoint().value_or(VECTOR3<double>{0, 0, 0});
}

void SpaceShipPlayers::SendShipsAway(Player_t& player) {
    for (const SharedPointer<SpaceShip>& ship : SpaceShip::GetSpaceShipsOfPlayer(PlayerAsPeer(player).GetPlayerId())) {
        LOCK hold(ship->GetMutex());
        // Only the call that turns the flag from 0 to 1 takes the ship out, so a repeated call
        // does not remove it twice. LoadSpaceShips clears the flag when it has the ship filed
        // again.
        if (ship->away.exchange(1) == 0) {
            const SpaceShip::CellPlace_t filed = ship->GetCellPlace();
            Universe::RemoveSpaceShipFromSector(filed.key, filed.position, ship);
        }
    }
}

SharedPointer<AtomicSpaceShip> SpaceShipPlayers::FindLoadedSpaceShip(uint64_t shipId) {
    // With false the registry alone is searched, and a ship that is not loaded gives null;
    // LoadSpaceShip passes true, which also tries the store.
    return SharedPointer<AtomicSpaceShip>(SpaceShip::GetSpaceShip(shipId, false));
}

SharedPointer<Entity> SpaceShipPlayers::FindLoadedSpaceShipEntity(uint64_t shipId) {
    return SharedPointer<Entity>(SpaceShip::GetSpaceShip(shipId, false));
}

SharedPointer<PlayerShip> SpaceShipPlayers::LoadSpaceShip(uint64_t shipId) {
    return SharedPointer<PlayerShip>(SpaceShip::GetSpaceShip(shipId, true));
}

void SpaceShipPlayers::SaveSpaceShipsOf(uint64_t characterId, uint64_t groupId) {
    SpaceShip::SaveSpaceShipsOfPlayer(characterId, groupId);
}

void SpaceShipPlayers::UpdatePlayerShips(const SharedPointer<Player_t>& player, double universeTime,
                                         const SharedPointer<PlayerShip>& except) {
    // The player's lock comes before the ships' locks taken in the loop, so the caller has to hold
    // it already.
    PlayerAsPeer(*player).GetMutex().AssertHeld();
    const SharedPointer<PlayerShip> boarded = GetBoardedShip(*player);
    const PlayerShip* aboard = boarded.get();
    std::optional<SpaceShip::CellPlace_t> arrivedAt;
    bool departed = false;
    for (const SharedPointer<SpaceShip>& ship : SpaceShip::GetSpaceShipsOfPlayer(PlayerAsPeer(*player).GetPlayerId())) {
        const PlayerShip* asPlayerShip = ship.get();
        if (except && asPlayerShip == except.get())
            continue;
        LOCK hold(ship->GetMutex());
        const std::optional<SpaceShip::CourseAdvance_t> advance = ship->AdvanceCourse(universeTime);
        if (!advance)
            continue;
        if (asPlayerShip == aboard) {
            // Wherever the course ends, the player aboard sees space around it again; only an
            // object has an arrival to handle.
            if (advance->ended)
                arrivedAt = advance->to;
            // The arrival runs in a job, outside the player's and ship's locks held here; the job
            // has its own copies of the pointers and the key.
            if (advance->ended && advance->to.key != kFreeSpaceLocationKey)
                JobManager::AddNewJob(EQueuePriority::Background,
                                      SharedPointer<QueueJob>(new QueueJobLambda([ship, player, at = advance->to.key] {
                                          Host<ShipArrivalHost>::Get().HandleArrival(ship, player, at);
                                      })));
            // The player in a ship under way sees nothing of space until it arrives; told once.
            departed = departed || advance->departed;
        }
        Universe::MoveSpaceShip(advance->from.key, advance->from.position, advance->to.key, advance->to.position, ship,
                                SharedPointer<NetworkPacket>(ship->CreateNetworkPacket(false)));
    }
    // Leaving comes before entering: if one update brings both a departure and an arrival, the
    // player ends up in the universe, at the place of arrival.
    if (departed)
        Universe::RemovePlayer(PlayerAsPeer(*player));
    if (arrivedAt)
        Universe::AddPlayer(arrivedAt->key, arrivedAt->position, PlayerAsPeer(player));
}

std::optional<Database::StarterShip_t> SpaceShipPlayers::CreateStarterShip(DatabaseWriteTransaction&, uint64_t shipType,
                                                                           const Database::StartPlace_t& place) {
    if (!SpaceShipType::GetSpaceShipType(shipType))
        return std::nullopt;
    XOrShift_RNG_64 generator;
    UniversePosition_t offset;
    VECTOR3<double> orientation;
    // The offset is relative to the start object's centre, and the stored position below stays in
    // that frame.
    if (!SpaceShip::PickOrbitPosition(generator, place.sector, place.objectIndex, offset, orientation))
        return std::nullopt;
    // A ship of the type as built, never registered: its default modules at full health.
    SpaceShip::Init_t init;
    init.typeId = shipType;
    init.location = {place.sector, place.objectIndex};
    // This ship lives only until the return and serves to read the items its type is outfitted
    // with.
    const SpaceShip outfitted(std::move(init));
    Database::StarterShip_t ship;
    ship.position = {offset.GetSector(), offset.GetPositionInSector()};
    ship.items = outfitted.SerializeItems();
    return ship;
}

bool SpaceShipPresence::IsAboardOwnShip(const Player_t& player) {
    PlayerAsPeer(player).GetMutex().AssertHeld();
    const SharedPointer<PlayerShip> boarded = GetBoardedShip(player);
    // With no boarded ship the cast yields null as well, so the one test below covers both cases.
    const auto* ship = dynamic_cast<const SpaceShip*>(boarded.get());
    const SharedPointer<Terrain> terrain = PlayerAsCharacter(player).GetTerrain();
    // The terrain is compared with the key that names the ship itself as a place, not with
    // locationKey, which tells where the ship is.
    if (!ship || !terrain || TerrainGeometry::LocationOf(*terrain) != ship->SpaceObject::GetLocationKey())
        return false;
    LOCK hold(ship->GetMutex());
    return ship->IsOwnedByPlayer(PlayerAsPeer(player).GetPlayerId());
}

void SpaceShipParties::SendShipsOf(uint64_t ownerId, const SharedPointer<Player_t>& to) {
    static constexpr int kPartyShipQueue = 2;
    const SharedPointer<NetworkPeer> peer = PlayerAsPeer(to);
    for (const SharedPointer<SpaceShip>& ship : SpaceShip::GetSpaceShipsOfPlayer(ownerId)) {
        // Held over building and sending, so no change made under this lock slips in between the
        // two.
        LOCK hold(ship->GetMutex());
        NetworkPacket::Send(SharedPointer<NetworkPacket>(ship->CreateNetworkPacket(false)), peer, kPartyShipQueue);
    }
}
