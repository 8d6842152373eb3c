#pragma once
// The players' spaceships as the store reads and writes them: one record per ship, which the ship
// code builds its ships from (the three stored states: at a space object, on a course, in free
// space).
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "core/StoredEnums.h"
#include "core/UniversePosition.h"
#include "core/Vector.h"

namespace Database {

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

}  // namespace Database
