#include "handlers/ShipEvents.h"

void RestoreOwnDestroyedShip(const SharedPointer<Player_t>&) {
    // Stand-in (subsystem 17): a destroyed ship is not restored on request yet; waits for the restoration of destroyed ships with the ship tick.
}
