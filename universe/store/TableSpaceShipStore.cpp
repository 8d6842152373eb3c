#include "universe/store/TableSpaceShipStore.h"

#include "database/schema/SpaceShips.h"

namespace Database {

bool TableSpaceShipStore::LoadSpaceShip(uint64_t rowId) {
    WorldTables_t* open = Tables();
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

} // namespace Database
