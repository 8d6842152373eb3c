#pragma once
// A player getting rid of the stack in one inventory slot: dropping it into the world in front
// of the character (request type 47) or destroying it (type 70). Which one an item allows is its
// removal state: 1 (most items) may be dropped, 0 (bound equipment) only destroyed, 2 (a quest
// item its quest no longer needs) neither.
#include <cstdint>

#include "world/players/PlayerHandle.h"

/// Drops the whole stack at (bag, slot) as a pile at the player's feet raised by 0.9375, thrown
/// forward at 5 units per second. Refused, changing nothing but sending an empty inventory update,
/// for a bag of 8 or above, a slot of 32 or above, a removal state other than 1, or a stack that
/// a pending use or the exchange offer holds; a slot without definition, or a bag holder whose
/// bag still holds items, ends it without a packet. Takes the player's lock; the caller holds none.
void DropItem(const SharedPointer<Player_t>& player, uint8_t bag, uint16_t slot);

/// Destroys the whole stack at (bag, slot) when its removal state is 0, with the refusals of
/// DropItem. Takes the player's lock; the caller holds none.
void DestroyItem(const SharedPointer<Player_t>& player, uint8_t bag, uint16_t slot);
