#pragma once
// The players' spaceships ("spaceships.db"), one row per ship: read into records that the ship
// code builds its ships from (the three stored states: at a space object, on a course, in free
// space), and written back from a ship's record. Rows are made by InsertCharacterShipRow and
// CreateSpaceShipRow (CharacterList.h).
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "core/StoredEnums.h"
#include "core/UniversePosition.h"
#include "core/Vector.h"
#include "records/Ships.h"

class DatabaseTransaction;

namespace Database {

class WorldTables_t;

/// The record of the ship with row id `rowId`, in a read transaction of its own; empty when
/// the table is not open or there is no such row.
std::optional<ShipRecord_t> ReadSpaceShip(WorldTables_t& tables, uint64_t rowId);

/// Reads the ship with row id `rowId` and, once the transaction has ended, hands it to the ship
/// builder. False when there is no such row. The caller holds the ship registry lock and finds
/// the ship there afterwards.
bool LoadSpaceShip(WorldTables_t& tables, uint64_t rowId);

/// The records of the owner's ships of `ownerKind`, in the order of the index over owner and
/// kind, within the caller's read `transaction`. Empty when the table is not open.
std::vector<ShipRecord_t> LoadSpaceShipsOfOwner(WorldTables_t& tables, DatabaseTransaction& transaction,
                                                uint64_t ownerId, ESpaceShipOwnerType ownerKind);

/// Reads the character's ships (owner kind Player) and its secondary group's (kind Group; all
/// ones for none) in one read transaction and, once it has ended, hands them to the ship
/// builder when there are any. The caller holds the ship registry lock.
void LoadSpaceShipsOfPlayer(WorldTables_t& tables, uint64_t characterId, uint64_t groupId);

/// Writes `ship` into its existing row in a write transaction of its own: every column but the
/// ship type, column 13 and the home row id. A name that is not valid client text is refused
/// and logged, the row keeping its name. False, writing nothing, when the table is not open or
/// the row is gone; false also when the commit failed (logged by the commit). The caller holds
/// the ship's stripe lock, which comes before the database lock.
bool SaveSpaceShip(WorldTables_t& tables, const ShipRecord_t& ship);

}  // namespace Database
