#pragma once
// The vehicle table for the tests of the vehicle registry.
#include <algorithm>
#include <cstdint>
#include <map>
#include <set>
#include <vector>

#include "universe/VehicleHosts.h"
#include "universe/VehicleStore.h"

/// The vehicle table as rows in memory: a load hands the owner's rows the caller lacks to the
/// real builder, as the store does; a save overwrites an existing row only; inserts take new ids.
class MemoryVehicleTable final : public VehicleStoreHost {
public:
    void LoadVehiclesOfPlayer(uint64_t ownerId, const std::set<uint64_t>& loadedIds) override {
        std::vector<Database::VehicleRecord_t> out;
        for (const auto& [rowId, row] : rows)
            if (row.ownerId == ownerId && !loadedIds.contains(rowId))
                out.push_back(row);
        if (!out.empty())
            builder.AddVehicles(ownerId, std::move(out));
    }
    bool SaveVehicle(const Database::VehicleRecord_t& vehicle) override {
        ++saves;
        auto it = rows.find(vehicle.id);
        if (it == rows.end())
            return false;
        it->second = vehicle;
        return true;
    }
    std::set<uint64_t> ReadOwnedVehicleTypes(DatabaseWriteTransaction&, uint64_t ownerId) override {
        std::set<uint64_t> types;
        for (const auto& [rowId, row] : rows)
            if (row.ownerId == ownerId)
                types.insert(row.vehicleType);
        return types;
    }
    /// New rows from id 100 on; nothing when `refuseInserts` is set.
    std::vector<uint64_t> InsertVehicles(DatabaseWriteTransaction&,
                                         const std::vector<Database::VehicleRecord_t>& records) override {
        std::vector<uint64_t> ids;
        if (refuseInserts)
            return ids;
        for (Database::VehicleRecord_t record : records) {
            record.id = rows.empty() ? 100 : std::max<uint64_t>(rows.rbegin()->first + 1, 100);
            ids.push_back(record.id);
            rows.emplace(record.id, std::move(record));
        }
        return ids;
    }
    Database::VehicleRecord_t& Row(uint64_t rowId, uint64_t owner, uint64_t typeId, EVehicleState state,
                                   const SpaceLocationKey& location) {
        Database::VehicleRecord_t& row = rows[rowId];
        row.id = rowId;
        row.ownerId = owner;
        row.vehicleType = typeId;
        row.state = state;
        row.location = location;
        row.position = UniversePosition_t::FromVECTOR3({3, 6, 9});
        return row;
    }

    std::map<uint64_t, Database::VehicleRecord_t> rows;
    int saves = 0;
    bool refuseInserts = false;
    StoredVehicleBuilder builder;
};
