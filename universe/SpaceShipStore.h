#pragma once
// What the ship registry asks of the store: the ship table's rows, read and written. The
// composition root installs the implementation over the open tables (server/Wiring.cpp).
#include <cstdint>
#include <string>

#include "core/Vector.h"
#include "records/Characters.h"
#include "records/Ships.h"

/// Safe for concurrent use. Loading hands the rows read to the SpaceShipBuilderHost (the ship
/// code's builder) once the read transaction has ended.
class SpaceShipStoreHost {
public:
    virtual ~SpaceShipStoreHost() = default;
    /// Reads row `rowId` and hands it to the builder; false when there is no such row or no
    /// open table. The caller holds the ship registry lock.
    virtual bool LoadSpaceShip(uint64_t rowId) = 0;
    /// Reads the rows of the character's ships and its group's (all ones for none) and hands
    /// them to the builder. The caller holds the ship registry lock.
    virtual void LoadSpaceShipsOfPlayer(uint64_t characterId, uint64_t groupId) = 0;
    /// Writes `ship` into its existing row; false when the row or table is missing. The caller
    /// holds the ship's stripe lock (before the database lock).
    virtual bool SaveSpaceShip(const Database::ShipRecord_t& ship) = 0;
    /// Stores a new row for a ship of `shipType` owned by character `ownerId` (in free space when
    /// `place` is the free-space key); returns its row id, 0 when none was stored.
    virtual uint64_t InsertSpaceShip(const Database::StartPlace_t& place, uint64_t shipType, uint64_t ownerId,
                                     const Database::ShipPosition_t& position, const VECTOR3<double>& orientation,
                                     const std::string& name) = 0;
};
