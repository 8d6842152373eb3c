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
    row->SetColumns<V::State, V::TerrainObject, V::TerrainSector, V::Motion, V::Orientation, V::SectorPart, V::Offset,
                    V::StateBlob>(
        vehicle.state, vehicle.location.y, vehicle.location.x,
        VECTOR3<double>{double(vehicle.motion.x), double(vehicle.motion.y), double(vehicle.motion.z)},
        vehicle.orientation, vehicle.position.GetSector(), vehicle.position.GetPositionInSector(),
        vehicle.stateBlob);
    return transaction.Commit();
}

}  // namespace Database
