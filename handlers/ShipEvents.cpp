#include "handlers/ShipEvents.h"

#include "core/Mutex.h"
#include "universe/SpaceShip.h"
#include "world/players/Player.h"

void RestoreOwnDestroyedShip(const SharedPointer<Player_t>& player) {
    SharedPointer<SpaceShip> ship;
    uint64_t characterId;
    {
        LOCK hold(player->GetMutex());
        ship = SharedPointer<SpaceShip>(player->positionRecord->ship);
        characterId = player->characterId;
    }
    if (!ship)
        return;
    LOCK hold(ship->GetMutex());
    if (ship->IsOwnedByPlayer(characterId))
        SpaceShip::RestoreDestroyed(ship, hold);
}
