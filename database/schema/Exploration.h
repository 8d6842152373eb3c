#pragma once
// Which chunk columns of a planet each character has explored ("exploration.db").
#include <cstdint>
#include <set>

#include "core/Vector.h"

class DatabaseWriteTransaction;

namespace Database {

class WorldTables_t;

/// Chunk keys (x, z in world units, multiples of 64) of the chunk columns explored.
using ExploredChunks_t = std::set<VECTOR2<int64_t>>;

/// Adds the character's explored chunks of the planet to `chunks` (keys already there stay),
/// in a read transaction of its own. Nothing stored, or the table not open: `chunks` unchanged.
void LoadExploration(WorldTables_t& tables, const SpaceLocationKey& planet, uint64_t characterId, ExploredChunks_t& chunks);

/// Stores `chunks` as the character's explored chunks of the planet within `transaction` (which
/// the caller commits): the row of (character, planet) gets the packed list, or a new row is
/// inserted. Nothing happens when the table is not open.
void SaveExploration(WorldTables_t& tables, DatabaseWriteTransaction& transaction, const SpaceLocationKey& planet,
                     uint64_t characterId, const ExploredChunks_t& chunks);

} // namespace Database
