#pragma once
// The building of ships from the rows the store reads: each row's ship restored in its stored
// state (at a space object, in free space), registered by id and owner and filed into its sector.
#include <vector>

#include "records/Ships.h"
#include "universe/SpaceShip.h"

/// The store's SpaceShipBuilderHost; installed by the composition root. Called by the store
/// only while the caller of the load holds the ship registry lock.
class SpaceShipBuilder final : public Database::SpaceShipBuilderHost {
public:
    /// Builds, registers and files the ships of `records` not loaded yet, in order; a ship that
    /// is loaded and away is filed again once, by a queued job.
    void LoadSpaceShips(std::vector<Database::ShipRecord_t> records) override;

    /// The ship of a stored row at universe time `t`, neither registered nor filed: at a planet
    /// parked again below radius + 0.75 × atmosphere and set free beyond radius + 20 ×
    /// atmosphere; in free space anchored to the first near planet whose vicinity holds it.
    /// A row on a course flies it again, planned from its stored start time, departure and
    /// destination. Empty for any other state. Expects the ship registry lock held.
    static SharedPointer<SpaceShip> CreateSpaceShipFromRow(const Database::ShipRecord_t& row, double t);

private:
    /// The ship of a row on a course: at its departure with the course planned again; where no
    /// course can be planned, placed at its destination with a WARNING.
    static SharedPointer<SpaceShip> CreateShipOnCourse(const Database::ShipRecord_t& row, SpaceShip::Init_t init);
};
