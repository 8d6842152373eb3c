#include "database/schema/Exploration.h"

#include <map>

#include "database/engine/DatabaseTransaction.h"
#include "database/schema/RowSaveRules.h"
#include "database/tables/WorldTables.h"
#include "records/ClientText.h"

namespace Database {

std::vector<PackedChunks_t> PackExploredChunks(const ExploredChunks_t& chunks) {
    std::map<VECTOR2<int64_t, int64_t>, uint64_t> blocks;
    for (const VECTOR2<int64_t>& key : chunks) {
        const int64_t ix = key.x / 64, iz = key.y / 64;
        blocks[{(ix & ~int64_t(7)) * 64, (iz & ~int64_t(7)) * 64}] |= uint64_t(1) << ((ix & 7) * 8 + (iz & 7));
    }
    std::vector<PackedChunks_t> packed;
    packed.reserve(blocks.size());
    for (const auto& [origin, mask] : blocks)
        packed.push_back({origin, mask});
    return packed;
}

void UnpackExploredChunks(const std::vector<PackedChunks_t>& packed, ExploredChunks_t& chunks) {
    for (const PackedChunks_t& block : packed)
        for (uint32_t b = 0; b < 64; ++b)
            if (block.y & (uint64_t(1) << b))
                // Wrapping sums: a stored origin is read from a file and may hold anything.
                chunks.insert({int64_t(uint64_t(block.x.x) + (b / 8) * 64u), int64_t(uint64_t(block.x.y) + (b & 7) * 64u)});
}

void LoadExploration(WorldTables_t& tables, const SpaceLocationKey& planet, uint64_t characterId,
                     ExploredChunks_t& chunks) {
    if (!tables.exploration)
        return;
    DatabaseTransaction transaction;
    for (auto* row : tables.exploration->FindRows<0, 1, 2>(transaction, characterId, planet.x, planet.y))
        UnpackExploredChunks(std::get<Columns::Exploration::Chunks>(row->columns), chunks);
}

void SaveExploration(WorldTables_t& tables, DatabaseWriteTransaction& transaction, const SpaceLocationKey& planet,
                     uint64_t characterId, const ExploredChunks_t& chunks) {
    if (!tables.exploration)
        return;
    SaveByKey<EKeyedSave::ChangeEvery>(*tables.exploration, transaction, KeyColumns<0, 1, 2>{}, ValueColumns<3>{},
                                       {characterId, planet.x, planet.y, PackExploredChunks(chunks)});
}

std::vector<SpaceLocationKey> GetExploration(WorldTables_t& tables, uint64_t characterId) {
    std::vector<SpaceLocationKey> planets;
    if (!tables.exploration)
        return planets;
    DatabaseTransaction transaction;
    for (const auto* row : tables.exploration->FindRows<Columns::Exploration::CharacterId>(transaction, characterId))
        planets.push_back({std::get<Columns::Exploration::PlanetSector>(row->columns),
                           std::get<Columns::Exploration::PlanetObject>(row->columns)});
    return planets;
}

void LogRefusedFavoritePlanetTexts(uint64_t characterId, const FavoritePlanets_t& planets) {
    for (const auto& [planet, entry] : planets)
        AcceptPlayerText("favourite planet name", characterId, entry.text, kMaxFavoritePlanetTextBytes);
}

void LoadFavoritePlanets(WorldTables_t& tables, uint64_t characterId, FavoritePlanets_t& planets) {
    if (!tables.favoritePlanets)
        return;
    DatabaseTransaction transaction;
    for (auto* row : tables.favoritePlanets->FindRows<0>(transaction, characterId))
        planets.try_emplace({std::get<Columns::FavoritePlanets::PlanetSector>(row->columns), std::get<Columns::FavoritePlanets::PlanetObject>(row->columns)},
                            FavoritePlanet_t{std::get<Columns::FavoritePlanets::Text>(row->columns), std::get<Columns::FavoritePlanets::Flags>(row->columns), row->id});
}

void SaveFavoritePlanets(WorldTables_t& tables, DatabaseWriteTransaction& transaction, uint64_t characterId,
                         FavoritePlanets_t& planets) {
    FavoritePlanetsTable_t* table = tables.favoritePlanets.get();
    if (!table)
        return;
    for (auto& [planet, entry] : planets) {
        // A row id left by a commit that failed and was rolled back may have been handed out
        // again since, to another character or another planet of this one: such a row is not
        // this entry's.
        auto* row = entry.rowId == 0 ? nullptr : table->GetRow(transaction, entry.rowId);
        if (row && (std::get<Columns::FavoritePlanets::PlanetSector>(row->columns) != planet.x ||
                    std::get<Columns::FavoritePlanets::PlanetObject>(row->columns) != planet.y))
            row = nullptr;
        // A refused name never reaches the table: the row keeps the name it has (a new row none).
        const bool textAccepted = IsAcceptablePlayerText(entry.text, kMaxFavoritePlanetTextBytes);
        if (row && std::get<Columns::FavoritePlanets::CharacterId>(row->columns) == characterId) {
            const std::string& text = textAccepted ? entry.text : std::get<Columns::FavoritePlanets::Text>(row->columns);
            if (std::get<Columns::FavoritePlanets::Flags>(row->columns) != entry.flags || std::get<Columns::FavoritePlanets::Text>(row->columns) != text)
                row->template SetColumns<4, 3>(entry.flags, std::string(text));
            continue;
        }
        entry.rowId = table->Insert(transaction, {characterId, planet.x, planet.y,
                                                  textAccepted ? entry.text : std::string(), entry.flags});
    }
}

} // namespace Database
