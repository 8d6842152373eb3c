/*
 * Copies whole rows of the ship table into free-standing ShipRecord_t values and writes such
 * records back column by column. Both the single-ship and the by-owner reads go through
 * ShipRecordOfRow, so a column added to the record is filled in there. The Load functions hand
 * finished records to the ship builder only after the read transaction has closed, while
 * LoadSpaceShipsOfOwner leaves the transaction to its caller. Saving changes a row that exists and
 * never inserts one.
 */
#include "database/schema/SpaceShips.h"

#include <utility>

#include "core/Host.h"
#include "database/engine/DatabaseTransaction.h"
#include "records/ClientText.h"
#include "database/tables/WorldTables.h"

namespace Database {

namespace {

// The record holds its own copies of the name, items and other columns, so it stays usable after
// the transaction that guards the row has ended.
ShipRecord_t ShipRecordOfRow(const SpaceShipsTable_t::Row_t& row) {
    namespace S = Columns::Spaceships;
    const auto& c = row.columns;
    ShipRecord_t record;
    record.rowId = row.id;
    record.ownerId = std::get<S::OwnerId>(c);
    record.ownerKind = std::get<S::OwnerKind>(c);
    record.shipType = std::get<S::ShipType>(c);
    // Places are pairs: x is the sector and y the object within it. SaveSpaceShip takes them apart
    // in the same order.
    record.location = {std::get<S::LocationSector>(c), std::get<S::LocationObject>(c)};
    record.originPosition =
        UniversePosition_t::FromSectorAndOffset(std::get<S::OriginSectorPart>(c), std::get<S::OriginOffset>(c));
    record.origin = {std::get<S::OriginSector>(c), std::get<S::OriginObject>(c)};
    record.courseStart = std::get<S::CourseStart>(c);
    // The row keeps a position as a sector part and an offset inside that sector; the record joins
    // them into one UniversePosition_t, and SaveSpaceShip splits it again.
    record.position = UniversePosition_t::FromSectorAndOffset(std::get<S::SectorPart>(c), std::get<S::Offset>(c));
    record.orientation = std::get<S::Orientation>(c);
    record.column13 = std::get<S::Column13>(c);
    record.state = std::get<S::State>(c);
    record.name = std::get<S::Name>(c);
    record.originOrientation = std::get<S::OriginOrientation>(c);
    record.items = std::get<S::Items>(c);
    record.homeRowId = std::get<S::HomeRowId>(c);
    return record;
}

}  // namespace

std::optional<ShipRecord_t> ReadSpaceShip(WorldTables_t& tables, uint64_t rowId) {
    if (!tables.spaceShips)
        return std::nullopt;
    DatabaseTransaction transaction;
    const SpaceShipsTable_t::Row_t* row = tables.spaceShips->GetRow(transaction, rowId);
    if (!row)
        return std::nullopt;
    return ShipRecordOfRow(*row);
}

bool LoadSpaceShip(WorldTables_t& tables, uint64_t rowId) {
    // The read transaction lives and ends inside ReadSpaceShip, so none is open here when the
    // builder runs.
    std::optional<ShipRecord_t> record = ReadSpaceShip(tables, rowId);
    if (!record)
        return false;
    std::vector<ShipRecord_t> records;
    records.push_back(std::move(*record));
    Host<SpaceShipBuilderHost>::Get().LoadSpaceShips(std::move(records));
    return true;
}

std::vector<ShipRecord_t> LoadSpaceShipsOfOwner(WorldTables_t& tables, DatabaseTransaction& transaction,
                                                uint64_t ownerId, ESpaceShipOwnerType ownerKind) {
    std::vector<ShipRecord_t> records;
    if (!tables.spaceShips)
        return records;
    const auto rows = tables.spaceShips->FindRows<Columns::Spaceships::OwnerId, Columns::Spaceships::OwnerKind>(
        transaction, ownerId, ownerKind);
    records.reserve(rows.size());
    for (const auto* row : rows)
        records.push_back(ShipRecordOfRow(*row));
    return records;
}

void LoadSpaceShipsOfPlayer(WorldTables_t& tables, uint64_t characterId, uint64_t groupId) {
    std::vector<ShipRecord_t> records;
    {
        // Both lookups share this transaction; the block closes it before the builder is called
        // below.
        DatabaseTransaction transaction;
        records = LoadSpaceShipsOfOwner(tables, transaction, characterId, ESpaceShipOwnerType::Player);
        std::vector<ShipRecord_t> group = LoadSpaceShipsOfOwner(tables, transaction, groupId, ESpaceShipOwnerType::Group);
        records.insert(records.end(), std::make_move_iterator(group.begin()), std::make_move_iterator(group.end()));
    }
    if (!records.empty())
        Host<SpaceShipBuilderHost>::Get().LoadSpaceShips(std::move(records));
}

bool SaveSpaceShip(WorldTables_t& tables, const ShipRecord_t& ship) {
    SpaceShipsTable_t* table = tables.spaceShips.get();
    if (!table)
        return false;
    // Checked before the transaction: the refusal is logged without the database lock held.
    const bool nameAccepted = AcceptPlayerText("ship name", ship.ownerId, ship.name);
    DatabaseWriteTransaction transaction;
    // The row is looked up inside the write transaction that changes it, and a missing row returns
    // before any column is set.
    SpaceShipsTable_t::Row_t* row = table->GetRow(transaction, ship.rowId);
    if (!row)
        return false;
    namespace S = Columns::Spaceships;
    // A refused name leaves out this one column; the rest of the ship is still saved and the
    // result does not show the refusal.
    if (nameAccepted)
        row->SetColumns<S::Name>(ship.name);
    // Values are matched to columns by position, so both lists must be changed together.
    row->SetColumns<S::LocationSector, S::LocationObject, S::OriginSector, S::OriginObject, S::CourseStart, S::State,
                    S::OwnerId, S::OwnerKind, S::SectorPart, S::Offset, S::OriginSectorPart, S::OriginOffset,
                    S::Orientation, S::OriginOrientation, S::Items>(
        ship.location.x, ship.location.y, ship.origin.x, ship.origin.y, ship.courseStart, ship.state, ship.ownerId,
        ship.ownerKind, ship.position.GetSector(), ship.position.GetPositionInSector(),
        ship.originPosition.GetSector(), ship.originPosition.GetPositionInSector(), ship.orientation,
        ship.originOrientation, ship.items);
    return transaction.Commit();
}

}  // namespace Database
