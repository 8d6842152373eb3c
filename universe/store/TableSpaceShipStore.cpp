/*
 * Forwards each ship request to the free functions of the database schema, on the tables that
 * Tables() returns at that moment. Without tables a call ends quietly with false, 0 or no effect.
 */
#include "universe/store/TableSpaceShipStore.h"

#include "database/schema/CharacterList.h"
#include "database/schema/SpaceShips.h"

namespace Database {

bool TableSpaceShipStore::LoadSpaceShip(uint64_t rowId) {
    WorldTables_t* open = Tables();
    // The Database:: qualifier is needed: the bare name would find this member function itself
    // instead of the free one.
    return open && Database::LoadSpaceShip(*open, rowId);
}

void TableSpaceShipStore::LoadSpaceShipsOfPlayer(uint64_t characterId, uint64_t groupId) {
    if (WorldTables_t* open = Tables())
        Database::LoadSpaceShipsOfPlayer(*open, characterId, groupId);
}

bool TableSpaceShipStore::SaveSpaceShip(const ShipRecord_t& ship) {
    WorldTables_t* open = Tables();
    return open && Database::SaveSpaceShip(*open, ship);
}

uint64_t TableSpaceShipStore::InsertSpaceShip(const StartPlace_t& place, uint64_t shipType, uint64_t ownerId,
                                              const ShipPosition_t& position, const VECTOR3<double>& orientation,
                                              const std::string& name) {
    WorldTables_t* open = Tables();
    return open ? Database::CreateSpaceShipRow(*open, place, shipType, ownerId, position, orientation, name) : 0;
}

} // namespace Database
