/*
 * Answers the player layer's questions about the universe by translating them into calls on
 * Universe and SpaceShip. The objects keep no state of their own, so what they return reflects the
 * sectors and ships at that moment. Placement calls turn a player into its network peer and pass
 * the locations on. Lookups go through Universe::GetSector, which generates a sector that is not
 * in memory, so a mere question can cost a generation.
 */
#include "universe/UniversePlayerHost.h"

#include "terrain/TerrainHandle.h"
#include "universe/Sector.h"
#include "universe/SpaceObject.h"
#include "universe/SpaceShip.h"
#include "universe/Universe.h"
#include "world/players/PlayerHandle.h"
#include "world/players/PlayerTerrainCache.h"

SharedPointer<Terrain> UniverseForPlayers::LoadTerrainAt(const SpaceLocationKey& location) {
    // Sector objects and ships share the index part of a key: values from kFirstShipId up are ship
    // ids, lower ones positions in the sector's object list.
    if (location.y >= SpaceShip::kFirstShipId) {
        SharedPointer<SpaceShip> ship = SpaceShip::GetSpaceShip(location.y, false);
        return ship ? ship->LoadTerrain() : SharedPointer<Terrain>();
    }
    SharedPointer<Sector> sector = Universe::GetSector(location.x);
    auto* object = sector ? dynamic_cast<SpaceObjectWithTerrain*>(sector->GetObject(location.y)) : nullptr;
    return object ? object->LoadTerrain() : SharedPointer<Terrain>();
}

uint64_t UniverseForPlayers::GetUniverseTimeMs() const { return Universe::GetUniverseTimeMs(); }

void UniverseForPlayers::MovePlayer(const PlayerPlacement_t& from, const PlayerPlacement_t& to,
                                    const SharedPointer<Player_t>& player) {
    // The ship the player stands in is its own: the client shows it already.
    SharedPointer<SpaceShip> ownShip;
    {
        // The peer's lock covers just the read of the boarded ship; it is released before
        // Universe::MovePlayer takes the sector locks.
        LOCK hold(PlayerAsPeer(*player).GetMutex());
        ownShip = SharedPointer<SpaceShip>(GetBoardedShip(*player));
    }
    Universe::MovePlayer(from.location, from.position, to.location, to.position, PlayerAsPeer(player),
                         ownShip, SharedPointer<Vehicle>());
}

void UniverseForPlayers::AddPlayer(const PlayerPlacement_t& at, const SharedPointer<Player_t>& player) {
    Universe::AddPlayer(at.location, at.position, PlayerAsPeer(player));
}

void UniverseForPlayers::RemovePlayer(const SharedPointer<Player_t>& player) {
    if (player)
        Universe::RemovePlayer(PlayerAsPeer(*player));
}

std::optional<Database::StartPlace_t> UniverseStartPlanets::FindStartPlanet(
    const std::unordered_set<uint64_t>& planetTypeIds) {
    Database::StartPlace_t place;
    // On failure GetStartPlanet leaves both outputs unchanged, and the half-filled place is
    // dropped.
    if (!Universe::GetStartPlanet(place.sector, place.objectIndex, Universe::GetStartPlanetTypeKeys(planetTypeIds)))
        return std::nullopt;
    return place;
}

std::optional<uint64_t> UniverseVisitedObjects::VisitedObjectType(const SpaceLocationKey& location,
                                                                  EVisitedObject kind) {
    SharedPointer<Sector> sector = Universe::GetSector(location.x);
    const SpaceObject* object = sector ? sector->GetObject(location.y) : nullptr;
    if (!object)
        return std::nullopt;
    // The type check must come before the static_cast, which checks nothing itself.
    if (kind == EVisitedObject::Planet && object->GetSpaceObjectType() == SPACEOBJECT_PLANET)
        return static_cast<const Planet*>(object)->GetPlanetData().type.id;
    if (kind == EVisitedObject::SpaceStation && object->GetSpaceObjectType() == SPACEOBJECT_SPACESTATION)
        return static_cast<const SpaceStation*>(object)->GetStationData().typeId;
    return std::nullopt;
}
