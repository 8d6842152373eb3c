/*
 * Turns vehicle rows into records and back, and adds new rows in batches. ReadVehicles does the
 * reading for LoadVehicles, which passes the records to the vehicle builder once the read
 * transaction has closed. SaveVehicle opens and commits its own write transaction, whereas
 * ReadOwnedVehicleTypes and InsertVehicles work inside one the caller opened and must commit.
 */
#include "database/schema/Vehicles.h"

#include "core/Host.h"
#include "database/engine/DatabaseTransaction.h"
#include "database/tables/WorldTables.h"

namespace Database {

std::vector<VehicleRecord_t> ReadVehicles(WorldTables_t& tables, uint64_t ownerId,
                                          const std::set<uint64_t>& loadedIds) {
    std::vector<VehicleRecord_t> records;
    if (!tables.vehicles)
        return records;
    DatabaseTransaction transaction;
    for (const auto* row : tables.vehicles->FindRows<Columns::Vehicles::OwnerId>(transaction, ownerId)) {
        // With rows 4, 7 and 9 and `loadedIds` {7}, records come back for 4 and 9 only, so the
        // stored state of vehicle 7 is not handed out beside the live one.
        if (loadedIds.contains(row->id))
            continue;
        const auto& c = row->columns;
        const VECTOR3<double>& motion = std::get<Columns::Vehicles::Motion>(c);
        VehicleRecord_t& record = records.emplace_back();
        record.id = row->id;
        record.ownerId = std::get<Columns::Vehicles::OwnerId>(c);
        record.vehicleType = std::get<Columns::Vehicles::VehicleType>(c);
        record.location = {std::get<Columns::Vehicles::TerrainSector>(c), std::get<Columns::Vehicles::TerrainObject>(c)};
        record.position = UniversePosition_t::FromSectorAndOffset(std::get<Columns::Vehicles::SectorPart>(c),
                                                                  std::get<Columns::Vehicles::Offset>(c));
        record.orientation = std::get<Columns::Vehicles::Orientation>(c);
        // Motion is stored in doubles and narrowed to float here. SaveVehicle widens it again, so
        // a float such as 0.1f returns unchanged from a save and a load.
        record.motion = {float(motion.x), float(motion.y), float(motion.z)};
        record.state = std::get<Columns::Vehicles::State>(c);
        record.stateBlob = std::get<Columns::Vehicles::StateBlob>(c);
    }
    return records;
}

void LoadVehicles(WorldTables_t& tables, uint64_t ownerId, const std::set<uint64_t>& loadedIds) {
    std::vector<VehicleRecord_t> records = ReadVehicles(tables, ownerId, loadedIds);
    if (!records.empty())
        Host<VehicleBuilderHost>::Get().AddVehicles(ownerId, std::move(records));
}

bool SaveVehicle(WorldTables_t& tables, const VehicleRecord_t& vehicle) {
    VehiclesTable_t* table = tables.vehicles.get();
    if (!table)
        return false;
    DatabaseWriteTransaction transaction;
    VehiclesTable_t::Row_t* row = table->GetRow(transaction, vehicle.id);
    if (!row)
        return false;
    namespace V = Columns::Vehicles;
    // The object column is listed before the sector column here, which is why location.y comes
    // before location.x in the values.
    row->SetColumns<V::State, V::TerrainObject, V::TerrainSector, V::Motion, V::Orientation, V::SectorPart, V::Offset,
                    V::StateBlob>(
        vehicle.state, vehicle.location.y, vehicle.location.x,
        VECTOR3<double>{double(vehicle.motion.x), double(vehicle.motion.y), double(vehicle.motion.z)},
        vehicle.orientation, vehicle.position.GetSector(), vehicle.position.GetPositionInSector(),
        vehicle.stateBlob);
    return transaction.Commit();
}

std::set<uint64_t> ReadOwnedVehicleTypes(WorldTables_t& tables, DatabaseWriteTransaction& transaction, uint64_t ownerId) {
    std::set<uint64_t> types;
    if (!tables.vehicles)
        return types;
    // Several vehicles of one type collapse into one entry: rows of types 5, 5 and 8 give {5, 8}.
    for (const auto* row : tables.vehicles->FindRows<Columns::Vehicles::OwnerId>(transaction, ownerId))
        types.insert(std::get<Columns::Vehicles::VehicleType>(row->columns));
    return types;
}

std::vector<uint64_t> InsertVehicles(WorldTables_t& tables, DatabaseWriteTransaction& transaction,
                                     const std::vector<VehicleRecord_t>& records) {
    VehiclesTable_t* table = tables.vehicles.get();
    std::vector<uint64_t> ids;
    if (!table)
        return ids;
    for (const VehicleRecord_t& r : records) {
        // This is a whole row in table column order, with the sector before the object, unlike the
        // list in SaveVehicle.
        const uint64_t id = table->Insert(
            transaction, {r.ownerId, r.vehicleType, r.location.x, r.location.y, r.position.GetSector(),
                          r.position.GetPositionInSector(), r.orientation,
                          VECTOR3<double>{double(r.motion.x), double(r.motion.y), double(r.motion.z)}, r.state,
                          r.stateBlob, ~uint64_t{0}});
        // An id of 0 means the row was refused. If the third of four records fails, `ids` holds
        // the first two, both are erased, and the fourth is never tried.
        if (id == 0) {
            // The rows of this call have not been committed: taking them out leaves the table as
            // the transaction had it.
            for (const uint64_t written : ids)
                if (auto it = table->GetRows().find(written); it != table->GetRows().end())
                    table->Erase(it);
            return {};
        }
        // Added only after a successful insert, so `ids` names exactly the rows the cleanup above
        // has to take out.
        ids.push_back(id);
    }
    // Empty `records` also end here with an empty result, so emptiness signals failure only when
    // there was something to insert.
    return ids;
}

}  // namespace Database
