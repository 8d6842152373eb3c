#pragma once
// The address of a slot in a player's bags, for headers that name a slot without the bags.
#include <cstdint>

#include "core/Vector.h"

/// The address of an inventory slot: bag, then slot; ordered by bag, then slot.
using InventoryPosition_t = VECTOR2<uint8_t, uint16_t>;
