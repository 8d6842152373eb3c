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

class DatabaseTransaction;

namespace Database {

class WorldTables_t;

/// A ship's id is its row id plus this; ids of ships never collide with the indexes of space
/// objects in a sector, which lie below it.
inline constexpr uint64_t kSpaceShipIdBase = uint64_t{1} << 32;

/// The course start a row keeps for a ship without a course.
inline constexpr double kNoCourseStart = std::numeric_limits<double>::infinity();

/// The part of a live ship's course that its row keeps.
struct ShipCourseRecord_t {
    double startTime = 0;  // universe seconds
    UniversePosition_t destination;
};

/// A ship as its row keeps it. "Current" is where the ship is, or on a course where it flies
/// to; "origin" where a course began.
struct ShipRecord_t {
    uint64_t rowId = 0;
    uint64_t ownerId = 0;
    ESpaceShipOwnerType ownerKind = ESpaceShipOwnerType::Player;
    uint64_t shipType = 0;  // never written by a save
    SpaceLocationKey location{};
    /// The origin position: meaningful only on a course.
    UniversePosition_t originPosition;
    SpaceLocationKey origin = kFreeSpaceLocationKey;
    double courseStart = kNoCourseStart;
    /// At a space object relative to it, in free space absolute, on a course the destination.
    UniversePosition_t position;
    VECTOR3<double> orientation{};  // Euler angles; on a course at the destination
    VECTOR3<double> column13{};     // carried, never written by a save
    /// As stored: a row may hold a value that is none of the three states.
    ESpaceShipState state = ESpaceShipState::AtSpaceObject;
    std::string name;
    VECTOR3<double> originOrientation{};
    std::vector<uint8_t> items;  // the ship's item blob
    uint64_t homeRowId = ~uint64_t{0};  // never written by a save

    uint64_t ShipId() const { return rowId + kSpaceShipIdBase; }

    /// Sets what a save stores of the live ship's course: with `course` its start time, its
    /// destination as the position and state OnCourse; without one no start time (infinity),
    /// `currentPosition` and state FreeSpace when `location` is the free-space key, else
    /// AtSpaceObject.
    void SetCourse(const std::optional<ShipCourseRecord_t>& course, const UniversePosition_t& currentPosition);
};

/// What the store hands the ships it reads to: the ship code, which builds each ship from its
/// record (the three-state restore), registers it by id and by owner and files it into its
/// sector, or files again a registered ship that was away. Installed by the composition root.
/// Never called with the database lock held.
class SpaceShipBuilderHost {
public:
    virtual ~SpaceShipBuilderHost() = default;
    /// Builds and files the ships of `records`, in order; a record no ship can be built from is
    /// skipped. The caller holds the ship registry lock.
    virtual void LoadSpaceShips(std::vector<ShipRecord_t> records) = 0;
};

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
