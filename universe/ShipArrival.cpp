/*
 * Works out what kind of object the ship reached, credits the visit to a player still aboard under
 * the player's lock, then refreshes the passengers' terrain caches once that lock is released. The
 * refresh runs even when no visit was credited.
 */
#include "universe/ShipArrival.h"

#include "core/Mutex.h"
#include "universe/Sector.h"
#include "universe/SpaceObject.h"
#include "universe/SpaceShip.h"
#include "universe/Universe.h"
#include "world/players/Player.h"
#include "world/players/PlayerTerrainCache.h"

void ShipArrival::HandleArrival(const SharedPointer<SpaceShip>& ship, const SharedPointer<Player_t>& player,
                                const SpaceLocationKey& arrivedAt) {
    if (!ship || !player)
        return;
    int32_t kind = 0;
    // Ids from kFirstShipId upwards are not looked up among the sector's objects, so `kind` stays
    // 0 for them, as it does when the sector or object is not found.
    if (arrivedAt.y < SpaceShip::kFirstShipId) {
        const SharedPointer<Sector> sector = Universe::GetSector(arrivedAt.x);
        if (const SpaceObject* object = sector ? sector->GetObject(arrivedAt.y) : nullptr)
            kind = object->GetSpaceObjectType();
    }
    {
        LOCK guard(player->GetMutex());
        // A player who left the ship before its arrival ran (a teleport, a log-out) visits nothing.
        if (GetBoardedShip(*player).get() == static_cast<const PlayerShip*>(ship.get())) {
            if (kind == SPACEOBJECT_PLANET)
                player->VisitsPlanet(arrivedAt);
            else if (kind == SPACEOBJECT_SPACESTATION)
                player->VisitsSpaceStation(arrivedAt);
        }
    }
    SpaceShip::RefreshPassengerTerrainCaches(ship);
}
