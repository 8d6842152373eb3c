#pragma once
// The ship registry's SpaceShipStoreHost (universe/SpaceShipStore.h) on the world's ship table.
#include "database/tables/AttachedTables.h"
#include "universe/SpaceShipStore.h"

namespace Database {

/// SpaceShipStoreHost on the attached tables; without them nothing is read or written.
/// Safe for concurrent use.
class TableSpaceShipStore final : public SpaceShipStoreHost, public AttachedTables {
public:
    using AttachedTables::AttachedTables;

    bool LoadSpaceShip(uint64_t rowId) override;
    void LoadSpaceShipsOfPlayer(uint64_t characterId, uint64_t groupId) override;
    bool SaveSpaceShip(const ShipRecord_t& ship) override;
    uint64_t InsertSpaceShip(const StartPlace_t& place, uint64_t shipType, uint64_t ownerId,
                             const ShipPosition_t& position, const VECTOR3<double>& orientation,
                             const std::string& name) override;
};

} // namespace Database
