/*
 * Reads the boarded ship and the player's id under the player's lock, then restores the ship under
 * its own lock if that id owns it.
 */
#include "handlers/ShipEvents.h"

#include "core/Mutex.h"
#include "net/NetworkPeer.h"
#include "universe/SpaceShip.h"
#include "world/players/PlayerHandle.h"
#include "world/players/PlayerLock.h"
#include "world/players/PlayerTerrainCache.h"

void RestoreOwnDestroyedShip(const SharedPointer<Player_t>& player) {
    SharedPointer<SpaceShip> ship;
    uint64_t characterId;
    {
        LOCK hold(PlayerMutex(*player));
        ship = SharedPointer<SpaceShip>(GetBoardedShip(*player));
        characterId = PlayerAsPeer(*player).GetPlayerId();
    }
    if (!ship)
        return;
    // The player's lock is released by now, so the two are not nested here.
    LOCK hold(ship->GetMutex());
    if (ship->IsOwnedByPlayer(characterId))
        SpaceShip::RestoreDestroyed(ship, hold);
}
