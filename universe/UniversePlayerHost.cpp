#include "universe/UniversePlayerHost.h"

#include "terrain/Terrain.h"
#include "universe/Sector.h"
#include "universe/SpaceObject.h"
#include "universe/SpaceShip.h"
#include "universe/Universe.h"
#include "universe/UniverseStandIns.h"

SharedPointer<Terrain> UniverseForPlayers::LoadTerrainAt(const SpaceLocationKey& location) {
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
    SectorCells::MovePlayer(from, to, player);
}

void UniverseForPlayers::AddPlayer(const PlayerPlacement_t& at, const SharedPointer<Player_t>& player) {
    SectorCells::AddPlayer(at, player);
}

void UniverseForPlayers::RemovePlayer(const SharedPointer<Player_t>& player) { SectorCells::RemovePlayer(player); }
