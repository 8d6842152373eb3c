#include "database/schema/Markers.h"

#include "database/engine/DatabaseTransaction.h"
#include "database/tables/WorldTables.h"
#include "records/ClientText.h"

namespace Database {

void LoadMarkers(WorldTables_t& tables, const SpaceLocationKey& planet, uint64_t characterId, Markers_t& markers) {
    if (!tables.marker)
        return;
    DatabaseTransaction transaction;
    for (const auto* row : tables.marker->FindRows<0, 1, 2>(transaction, characterId, planet.x, planet.y)) {
        const auto& c = row->columns;
        markers[row->id] = MarkerEntry_t{row->id,
                                         std::get<Columns::Marker::Text>(c),
                                         std::get<Columns::Marker::Position>(c),
                                         std::get<Columns::Marker::Kind>(c),
                                         std::get<Columns::Marker::BlockPosition>(c),
                                         std::get<Columns::Marker::Column7>(c),
                                         std::get<Columns::Marker::Column8>(c),
                                         std::get<Columns::Marker::Column9>(c)};
    }
}

uint64_t CountMarkers(WorldTables_t& tables, uint64_t characterId) {
    if (!tables.marker)
        return 0;
    DatabaseTransaction transaction;
    return tables.marker->FindRows<0>(transaction, characterId).size();
}

bool AddMarker(WorldTables_t& tables, const SpaceLocationKey& planet, uint64_t characterId, MarkerEntry_t& marker) {
    marker.rowId = 0;
    if (!tables.marker || !AcceptPlayerText("marker text", characterId, marker.text))
        return false;
    DatabaseWriteTransaction transaction;
    const uint64_t rowId = tables.marker->Insert(
        transaction, {characterId, planet.x, planet.y, marker.position, marker.text, marker.kind,
                      marker.blockPosition, marker.value7, marker.value8, marker.value9});
    if (!transaction.Commit() || rowId == 0)
        return false;
    marker.rowId = rowId;
    return true;
}

bool UpdateMarkers(WorldTables_t& tables, uint64_t characterId, const PlanetMarkers_t& markers) {
    MarkerTable_t* table = tables.marker.get();
    if (!table)
        return true;
    // Checked (and refusals logged) before the transaction takes the database lock.
    std::vector<const MarkerEntry_t*> accepted;
    for (const auto& [planet, list] : markers)
        for (const auto& [rowId, marker] : list)
            if (AcceptPlayerText("marker text", characterId, marker.text))
                accepted.push_back(&marker);
    DatabaseWriteTransaction transaction;
    for (const MarkerEntry_t* marker : accepted) {
        MarkerTable_t::Row_t* row = table->GetRow(transaction, marker->rowId);
        if (row && std::get<Columns::Marker::CharacterId>(row->columns) == characterId &&
            std::get<Columns::Marker::Text>(row->columns) != marker->text)
            row->SetColumns<Columns::Marker::Text>(marker->text);
    }
    return transaction.Commit();
}

bool EraseMarker(WorldTables_t& tables, uint64_t characterId, uint64_t rowId) {
    MarkerTable_t* table = tables.marker.get();
    if (!table)
        return false;
    DatabaseWriteTransaction transaction;
    const MarkerTable_t::Row_t* row = table->GetRow(transaction, rowId);
    if (!row || std::get<Columns::Marker::CharacterId>(row->columns) != characterId ||
        std::get<Columns::Marker::Kind>(row->columns) != kPlayerMarker)
        return false;
    table->Erase(table->GetRows().find(rowId));
    return transaction.Commit();
}

std::vector<std::pair<uint64_t, uint64_t>> RemoveTeleporterMarkers(WorldTables_t& tables,
                                                                   const VECTOR3<int64_t>& sector,
                                                                   uint64_t objectIndex,
                                                                   const VECTOR3<int64_t>& blockPosition) {
    std::vector<std::pair<uint64_t, uint64_t>> removed;
    MarkerTable_t* table = tables.marker.get();
    if (!table)
        return removed;
    DatabaseWriteTransaction transaction;
    for (const auto* row : table->FindRows<1, 2, 5, 6>(transaction, sector, objectIndex, kTeleporterMarker,
                                                       blockPosition))
        removed.emplace_back(std::get<Columns::Marker::CharacterId>(row->columns), row->id);
    for (const auto& [characterId, rowId] : removed) {
        auto it = table->GetRows().find(rowId);
        if (it != table->GetRows().end())
            table->Erase(it);
    }
    // After a failed commit the rows are back: no player's list may lose them.
    if (!transaction.Commit())
        removed.clear();
    return removed;
}

}  // namespace Database
