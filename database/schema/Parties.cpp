#include "database/schema/Parties.h"

#include "database/engine/DatabaseTransaction.h"
#include "database/tables/WorldTables.h"

namespace Database {

namespace {
constexpr uint64_t kNoParty = ~uint64_t{0};
}

bool LoadParty(WorldTables_t& tables, DatabaseTransaction& transaction, PartyData_t& party) {
    if (!tables.parties)
        return false;
    const PartiesTable_t::Row_t* row = tables.parties->GetRow(transaction, party.partyId);
    if (!row)
        return false;
    party.lootMethod = std::get<Columns::Parties::LootMethod>(row->columns);
    party.lootQuality = std::get<Columns::Parties::LootQuality>(row->columns);
    if (!tables.players)
        return true;
    for (const PlayersTable_t::Row_t* member : tables.players->FindRows<19>(transaction, party.partyId)) {
        PartyMember_t& entry = party.members[member->id];
        const EPartyRank rank = std::get<Columns::Players::PartyRank>(member->columns);
        entry.rank = rank == EPartyRank::Leader ? EPartyRank::Assistant : rank;
        entry.flag = 0;
    }
    return true;
}

void DeleteParty(WorldTables_t& tables, DatabaseWriteTransaction& transaction, uint64_t partyId) {
    if (tables.players) {
        for (PlayersTable_t::Row_t* member : tables.players->FindRows<19>(transaction, partyId))
            member->SetColumns<19>(kNoParty);
    }
    if (tables.parties) {
        transaction.AddTable(tables.parties.get());
        if (!tables.parties->IsValid())
            return;
        auto it = tables.parties->GetRows().find(partyId);
        if (it != tables.parties->GetRows().end())
            tables.parties->Erase(it);
    }
}

void ClearPlayerParty(WorldTables_t& tables, uint64_t characterId) {
    if (!tables.players)
        return;
    DatabaseWriteTransaction transaction;
    if (PlayersTable_t::Row_t* row = tables.players->GetRow(transaction, characterId))
        row->SetColumns<19>(kNoParty);
}

void DeletePartyNow(WorldTables_t& tables, uint64_t partyId) {
    DatabaseWriteTransaction transaction;
    DeleteParty(tables, transaction, partyId);
}

void SavePartySettings(WorldTables_t& tables, uint64_t partyId, ELootMethod lootMethod, EItemQuality lootQuality) {
    if (!tables.parties)
        return;
    DatabaseWriteTransaction transaction;
    if (PartiesTable_t::Row_t* row = tables.parties->GetRow(transaction, partyId))
        row->SetColumns<0, 1>(StoredLootMethod(lootMethod), StoredItemQuality(lootQuality));
}

}  // namespace Database
