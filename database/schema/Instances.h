#pragma once
// Which terrain instance (a dungeon or scenario run) each character was given for which place,
// and until when ("instances.db"): the lookups of the portal and scenario code, the expiry and
// release of a character's record, and the clean-up of instances nobody can return to.
#include <cstdint>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "core/Time.h"
#include "core/Vector.h"

class DatabaseTransaction;
class DatabaseWriteTransaction;

namespace Database {

class WorldTables_t;

/// The wall clock of the instance records, in whole seconds since 1970-01-01 UTC; tests pass
/// their own.
using InstanceClock_t = int64_t (*)();

/// How long a record stays within reach of the sweep of expired instances (365 days, seconds).
inline constexpr int64_t kInstanceSweepWindow = 31536000;

/// The place an instance belongs to: the location key of the terrain that holds its entrance,
/// the entrance's block position ((0, 0, 0) for a scenario) and its name ("Scenario.<quest id>.
/// <objective index>" for a scenario, the dungeon's name for a dungeon).
struct InstancePlace_t {
    VECTOR3<int64_t> sector{};
    uint64_t objectIndex = 0;
    VECTOR3<int64_t> entrance{};
    std::string name;
};

/// A character's live record of an instance: (flag, expiry, instance id).
using ActiveInstance_t = std::tuple<uint8_t, int64_t, uint64_t>;
/// A character's live record of an instance with flag 0: (instance id, expiry).
using ActiveInstanceId_t = std::pair<uint64_t, int64_t>;

/// The character's records for `place` whose expiry lies after now (a record expiring this
/// very second is over), in the order the index yields them, within the caller's
/// `transaction`. Empty when the table is not open.
std::vector<ActiveInstance_t> GetActiveInstances(WorldTables_t& tables, DatabaseTransaction& transaction,
                                                 uint64_t characterId, const InstancePlace_t& place,
                                                 InstanceClock_t now = &WallClockSeconds);

/// As GetActiveInstances, only the records whose flag is 0.
std::vector<ActiveInstanceId_t> GetActiveInstanceIDs(WorldTables_t& tables, DatabaseTransaction& transaction,
                                                     uint64_t characterId, const InstancePlace_t& place,
                                                     InstanceClock_t now = &WallClockSeconds);

/// Sets the expiry of the character's records of the instance within the caller's
/// `transaction`. Nothing when the table is not open or there is no such record.
void SetInstanceExpiry(WorldTables_t& tables, DatabaseWriteTransaction& transaction, uint64_t instanceId,
                       uint64_t characterId, int64_t expiry);

/// Releases the character from the instance within the caller's `transaction`: its records
/// of the instance get the character id all ones and the expiry now, so that no lookup of the
/// character finds them again and the sweep counts them from now on.
void ExpireInstance(WorldTables_t& tables, DatabaseWriteTransaction& transaction, uint64_t instanceId,
                    uint64_t characterId, InstanceClock_t now = &WallClockSeconds);

/// Erases every record of the instance in a write transaction of its own. False when the
/// commit failed (logged by the commit).
bool DeleteInstanceRows(WorldTables_t& tables, uint64_t instanceId);
inline bool DeleteInstance(WorldTables_t& tables, uint64_t instanceId) { return DeleteInstanceRows(tables, instanceId); }

/// The instances that have a record whose expiry lies in [t - 365 days, t] and none whose
/// expiry lies in [t + 1, t + 365 days], in a read transaction of its own; empty when the table
/// is not open. Records that expired more than 365 days before t are never reported, so their
/// instances keep their folders.
std::set<uint64_t> GetExpiredInstanceIDs(WorldTables_t& tables, int64_t t);
inline std::set<uint64_t> GetExpiredInstances(WorldTables_t& tables, int64_t t) {
    return GetExpiredInstanceIDs(tables, t);
}

}  // namespace Database
