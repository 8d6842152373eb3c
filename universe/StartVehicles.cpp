/*
 * Builds the rows for a new character's vehicles in memory, then hands them to the store as one
 * batch. Reads and writes both go through the caller's transaction, so they belong to the same
 * unit of work as the rest of the creation.
 */
#include "universe/StartVehicles.h"

#include <map>
#include <set>
#include <vector>

#include "core/Host.h"
#include "core/Log.h"
#include "records/Vehicles.h"
#include "universe/SpaceObjectInteriors.h"
#include "universe/SpaceShip.h"
#include "universe/SpaceShipType.h"
#include "universe/VehicleStore.h"
#include "universe/VehicleType.h"

void StartVehicles::CreateStartVehicles(DatabaseWriteTransaction& transaction,
                                        const std::unordered_map<std::string, uint64_t>& startVehicles,
                                        const SpaceShipType& shipType, uint64_t characterId, uint64_t shipId) {
    VehicleStoreHost& store = Host<VehicleStoreHost>::Get();
    // Read once before the loop and not updated in it: two openings that name the same unowned
    // type each get a row.
    const std::set<uint64_t> owned = store.ReadOwnedVehicleTypes(transaction, characterId);
    // By element name, so that the rows' order does not follow the hash map's.
    const std::map<std::string, uint64_t> wanted(startVehicles.begin(), startVehicles.end());
    std::vector<Database::VehicleRecord_t> records;
    for (const auto& [element, typeId] : wanted) {
        const auto point = shipType.namedPoints.find(element);
        // The end check must stay ahead of the `Kind()` test, which dereferences `point`.
        if (!VehicleType::GetVehicleType(typeId) || owned.contains(typeId) || point == shipType.namedPoints.end() ||
            point->second.Kind() != SHIPPOINT_OPENING)
            continue;
        Database::VehicleRecord_t& record = records.emplace_back();
        record.ownerId = characterId;
        record.vehicleType = typeId;
        // Ships share the key space of sector objects: ids from kFirstShipId up mean a ship, so
        // the sector part stays zero.
        record.location = {{0, 0, 0}, shipId + SpaceShip::kFirstShipId};
        record.position = UniversePosition_t::FromVECTOR3(point->second.StandingPosition());
        record.orientation = {0, DirectionYaw(point->second.Side()), 0};
        record.state = EVehicleState::OnTerrain;
    }
    // An empty result counts as failure, so an empty batch is not sent; otherwise having nothing
    // to park would be logged as an error.
    if (!records.empty() && store.InsertVehicles(transaction, records).empty())
        Log(LOGFILE_ERROR, LOG_ERROR, "The start vehicles of character ", characterId,
            " could not be stored; the character has none.");
}
