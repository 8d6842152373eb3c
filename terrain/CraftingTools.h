#pragma once
// Whether the block models a recipe needs stand near a crafter.
#include <cstdint>
#include <set>
#include <string>

#include "core/PhaseSet.h"
#include "core/Vector.h"

class Terrain;

/// True when `tools` is empty or every name in it is the name of a block model (its model
/// item's name without the "ITEM_" prefix) whose cell lies within 4 cells of `position`'s cell
/// on each axis, as a character with `phases` in instance `instanceId` sees it. Loads the chunks
/// of that box; takes one chunk's block stripe at a time; the caller holds no terrain lock.
bool AreCraftingToolsNear(Terrain& terrain, const std::set<std::string>& tools, const VECTOR3<double>& position,
                          const PhaseSet_t& phases, uint64_t instanceId);
