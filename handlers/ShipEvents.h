#pragma once
// A player's requests about its own spaceship that arrive as client events.
#include "core/SharedPointer.h"

class Player_t;

/// Restores the player's own destroyed ship (client event 301). Takes the locks it needs; the
/// caller holds none.
void RestoreOwnDestroyedShip(const SharedPointer<Player_t>& player);
