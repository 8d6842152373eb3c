#pragma once
// The one place where the access functions reach the world's open tables, so that where the
// tables live can change without touching every function.
#include "database/tables/WorldTables.h"

namespace Database {

/// The open tables the account, character-list, friend and party functions use; a member is
/// null while its table is not open. Read inside a transaction only.
struct OpenTables_t {
    AccountsTable_t* accounts;
    PlayersTable_t* players;
    InventoryItemsTable_t* inventoryItems;
    PartiesTable_t* parties;
    SpaceShipsTable_t* spaceShips;
    FriendsTable_t* friends;
    FriendsTable_t* ignore;
};

inline OpenTables_t OpenTables() {
    return {Accounts.get(), Players.get(), InventoryItems.get(), Parties.get(),
            SpaceShips.get(), Friends.get(), Ignore.get()};
}

}  // namespace Database
