#pragma once
// Changes to players and their items made in the store of a stopped server, for black-box tests
// whose start needs what no client can do (yet) or quickly: a blade worn down to its last point,
// a player aboard another's ship.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "database/engine/DatabaseTransaction.h"
#include "database/schema/Database.h"
#include "database/tables/WorldTables.h"
#include "items/InstanceData.h"
#include "items/InventoryItem.h"

namespace StoredRecords {

/// In the store of the stopped server working in `dir`: the item in `bag` at `slot` of character
/// `characterId`, which must be `itemId`, is left `durability` units.
inline void SetItemDurability(const std::filesystem::path& dir, uint64_t characterId, uint8_t bag, uint16_t slot,
                              uint64_t itemId, uint64_t durability) {
    namespace Inventory = Database::Columns::InventoryItems;
    Database::WorldTables_t tables;
    std::string error;
    ASSERT_TRUE(Database::Initialize(tables, (dir / "saves" / "default").string() + "/", nullptr, error)) << error;
    DatabaseWriteTransaction transaction;
    InventoryItem_t::DataList records;
    records.push_back(std::make_unique<InventoryItemDurability>(durability));
    const std::vector<uint8_t> worn = InventoryItem_t::SerializeData(records);
    bool found = false;
    for (auto* row : tables.inventoryItems->FindRows<Inventory::CharacterId>(transaction, characterId)) {
        const auto& c = row->columns;
        if (std::get<Inventory::Bag>(c) == bag && std::get<Inventory::Slot>(c) == slot) {
            ASSERT_EQ(std::get<Inventory::ItemId>(c), itemId);
            ASSERT_TRUE(row->SetColumns<Inventory::InstanceData>(worn));
            found = true;
        }
    }
    ASSERT_TRUE(found) << "item " << itemId << " is not in bag " << int(bag) << " at slot " << slot;
    ASSERT_TRUE(transaction.Commit());
}

/// In the store of the stopped server working in `dir`: character `boarderId` stands where
/// character `ownerId` stands, aboard the owner's ship when the owner is there.
inline void PutWhereOtherStands(const std::filesystem::path& dir, uint64_t boarderId, uint64_t ownerId) {
    namespace Players = Database::Columns::Players;
    Database::WorldTables_t tables;
    std::string error;
    ASSERT_TRUE(Database::Initialize(tables, (dir / "saves" / "default").string() + "/", nullptr, error)) << error;
    DatabaseWriteTransaction transaction;
    const auto* ownerRow = tables.players->GetRow(transaction, ownerId);
    auto* boarderRow = tables.players->GetRow(transaction, boarderId);
    ASSERT_TRUE(ownerRow && boarderRow);
    const auto& c = ownerRow->columns;
    ASSERT_TRUE((boarderRow->SetColumns<Players::Position, Players::PlaceSector, Players::PlaceId, Players::PlaceKind>(
        std::get<Players::Position>(c), std::get<Players::PlaceSector>(c), std::get<Players::PlaceId>(c),
        std::get<Players::PlaceKind>(c))));
    ASSERT_TRUE(transaction.Commit());
}

} // namespace StoredRecords
