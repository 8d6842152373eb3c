#pragma once
// Parties as stored: a "parties.db" row per party (its row id is the party id) with the loot
// settings, and in "players.db" each member's party id (column 19) and rank (column 20).
// Creating a party row and writing members when they join belong to the party code and the
// character save; the live party (world/players/Party.h) calls the functions below directly.
#include <cstdint>
#include <map>

#include "core/StoredEnums.h"
#include "records/Parties.h"

class DatabaseTransaction;
class DatabaseWriteTransaction;

namespace Database {

class WorldTables_t;

/// Fills `party` (whose partyId is set) from its row and its members' rows inside the
/// caller's `transaction` (not committed here): the loot settings, and for each member the
/// entry (made when missing) gets its stored rank (0 read as 1) and flag 0. False when the
/// party has no row or the table is not open; true also without members.
bool LoadParty(WorldTables_t& tables, DatabaseTransaction& transaction, PartyData_t& party);

/// Dissolves party `partyId` inside the caller's write `transaction` (not committed here):
/// every member row loses its party id (column 19 all ones; the rank stays) and the party's
/// row is erased. The caller holds the party storage lock before its transaction starts.
void DeleteParty(WorldTables_t& tables, DatabaseWriteTransaction& transaction, uint64_t partyId);

/// Clears the stored party id of a character (its rank stays), in a write transaction of its
/// own; nothing without a row.
void ClearPlayerParty(WorldTables_t& tables, uint64_t characterId);

/// Dissolves a stored party in a write transaction of its own (Database::DeleteParty).
void DeletePartyNow(WorldTables_t& tables, uint64_t partyId);

/// Writes a party's loot settings into its row, when it has one, in a write transaction of its
/// own.
void SavePartySettings(WorldTables_t& tables, uint64_t partyId, ELootMethod lootMethod, EItemQuality lootQuality);

}  // namespace Database
