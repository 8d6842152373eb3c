#pragma once
// The players' ground vehicles ("vehicles.db"), one row per vehicle: read into records that the
// vehicle code builds its vehicles from, and written back from a vehicle's record.
#include <cstdint>
#include <set>
#include <vector>

#include "core/StoredEnums.h"
#include "core/UniversePosition.h"
#include "core/Vector.h"
#include "records/Vehicles.h"

class DatabaseWriteTransaction;

namespace Database {

class WorldTables_t;

/// The owner's vehicle records, in row order, except those whose id is in `loadedIds` (the
/// vehicles the owner's map holds already), in a read transaction of its own. Empty when the
/// table is not open.
std::vector<VehicleRecord_t> ReadVehicles(WorldTables_t& tables, uint64_t ownerId,
                                          const std::set<uint64_t>& loadedIds = {});

/// Reads the owner's vehicles (ReadVehicles) and, once the transaction has ended, hands them to
/// the vehicle builder (VehicleBuilderHost) when there are any. The caller holds the vehicle
/// registry lock, which comes before the database lock.
void LoadVehicles(WorldTables_t& tables, uint64_t ownerId, const std::set<uint64_t>& loadedIds = {});

/// Writes the vehicle's terrain, position, orientation, motion, state and state blob into its
/// row in a write transaction of its own; owner, type and column 10 keep their stored values.
/// False, writing nothing, when the table is not open or the row is gone; false also when the
/// commit failed (logged by the commit). The caller holds the vehicle's stripe lock, which
/// comes before the database lock.
bool SaveVehicle(WorldTables_t& tables, const VehicleRecord_t& vehicle);

/// The vehicle types of the rows `ownerId` owns, read inside the caller's `transaction`. Empty
/// when the table is not open.
std::set<uint64_t> ReadOwnedVehicleTypes(WorldTables_t& tables, DatabaseWriteTransaction& transaction, uint64_t ownerId);

/// Inserts one new row per record inside the caller's `transaction` (a record's id is not read;
/// column 10 is all ones, as a converted row has it) and returns the new ids in record order.
/// All or nothing: when the table is not open or a row cannot be stored, the rows this call
/// inserted are taken out again and the result is empty.
std::vector<uint64_t> InsertVehicles(WorldTables_t& tables, DatabaseWriteTransaction& transaction,
                                     const std::vector<VehicleRecord_t>& records);

}  // namespace Database
