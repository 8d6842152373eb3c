#include "database/schema/CharacterList.h"

#include <algorithm>
#include <limits>
#include <string_view>
#include <utility>

#include "core/Host.h"
#include "core/TextEncoding.h"
#include "database/engine/DatabaseTransaction.h"
#include "database/schema/CharacterKey.h"
#include "database/tables/WorldTables.h"
#include "records/ClientText.h"

namespace Database {

namespace {

constexpr uint64_t kAllOnes = ~uint64_t{0};
constexpr uint64_t kPlaceHandedOverBit = 0x100;
constexpr uint64_t kInsideSpaceShip = 1;
constexpr uint32_t kFullStat = 100000;
constexpr uint8_t kEquipmentBag = 6;
constexpr std::size_t kEquipmentSlots = 6;
/// The start items the creation answer shows: bag 6, slots 0 to 3.
constexpr uint8_t kShownStartItemSlots = 4;
/// "players.db" column 4 names the starter ship by its row id plus this.
constexpr uint64_t kShipIdOffset = uint64_t{1} << 32;
constexpr uint64_t kOffsetMask = ~uint64_t{0} >> 1;
constexpr std::u16string_view kForbiddenNameCharacters = u"[]<>#";

using PlayerRow_t = PlayersTable_t::Row_t;

bool IsAdministrativeRank(uint64_t rank) { return rank == 2 || rank == 4; }

CharacterSelectionElement_t ListElement(const PlayerRow_t& row) {
    const auto& c = row.columns;
    CharacterSelectionElement_t element;
    element.characterId = row.id;
    element.name = ToSelectionUnits<22>(std::get<Columns::Players::Name>(c).GetText());
    element.column15 = std::get<Columns::Players::SelectionValue>(c);
    element.text = ToSelectionUnits<32>(std::get<Columns::Players::SelectionText>(c));
    element.speciesId = std::get<Columns::Players::SpeciesId>(c);
    element.level = std::get<Columns::Players::Level>(c);
    element.column12 = std::get<Columns::Players::SelectionBytes1>(c);
    element.column13 = std::get<Columns::Players::SelectionBytes2>(c);
    element.modelVariation = {std::get<Columns::Players::ModelVariation0>(c), std::get<Columns::Players::ModelVariation1>(c)};
    if (std::get<Columns::Players::Health>(c) == 0)
        element.flags |= kSelectionDead;
    return element;
}

void FillEquipment(DatabaseTransaction& transaction, InventoryItemsTable_t* items, CharacterSelectionElement_t& element) {
    if (!items)
        return;
    for (const InventoryItemsTable_t::Row_t* item : items->FindRows<0, 1>(transaction, element.characterId, kEquipmentBag)) {
        const uint8_t slot = std::get<Columns::InventoryItems::Slot>(item->columns);
        if (slot < kEquipmentSlots)
            element.equipment[slot] = std::get<Columns::InventoryItems::ItemId>(item->columns);
    }
}

/// The refusal code of a requested name or ship name, or 0 when it may be stored; `silent`
/// is set for a name that is refused without a code (too long).
uint32_t CheckNames(const CharacterCreationRequest_t& request, bool& silent) {
    silent = false;
    if (!IsAcceptablePlayerText(request.shipName, kMaxShipNameBytes) || HasControlCharacters(request.shipName) ||
        HasFormatCharacters(request.shipName))
        return kErrorForbiddenCharacter;
    return CheckNewCharacterName(request.name, silent);
}

bool AccountIsFull(DatabaseTransaction& transaction, PlayersTable_t& players, uint64_t accountId) {
    const auto rows = players.FindRows<0>(transaction, accountId);
    if (rows.size() < kMaxCharactersPerAccount)
        return false;
    const auto counted = std::count_if(rows.begin(), rows.end(), [](const PlayerRow_t* row) {
        return (std::get<Columns::Players::PlaceKind>(row->columns) & kPlaceHandedOverBit) == 0;
    });
    return static_cast<std::size_t>(counted) >= kMaxCharactersPerAccount;
}

PlayersTable_t::Columns_t NewPlayerRow(uint64_t accountId, const CharacterCreationRequest_t& request,
                                       const VECTOR3<double>& spawnPosition, const CharacterKey_t& key) {
    PlayersTable_t::Columns_t c{};
    std::get<Columns::Players::AccountId>(c) = accountId;
    std::get<Columns::Players::Position>(c) = {spawnPosition.x, spawnPosition.y, spawnPosition.z};
    std::get<Columns::Players::PlaceKind>(c) = kInsideSpaceShip;
    std::get<Columns::Players::Level>(c) = 1;
    std::get<Columns::Players::SpeciesId>(c) = request.speciesId;
    std::get<Columns::Players::Health>(c) = kFullStat;
    std::get<Columns::Players::Mana>(c) = kFullStat;
    std::get<Columns::Players::Food>(c) = kFullStat;
    std::get<Columns::Players::ModelVariation0>(c) = request.modelVariation[0];
    std::get<Columns::Players::ModelVariation1>(c) = request.modelVariation[1];
    std::get<Columns::Players::LastSaveTime>(c) = kAllOnes;
    std::get<Columns::Players::PartyId>(c) = kAllOnes;
    std::get<Columns::Players::SecondaryGroupId>(c) = kAllOnes;
    std::get<Columns::Players::Name>(c) = request.name;
    std::get<Columns::Players::InteractionObjectId>(c) = kAllOnes;
    std::get<Columns::Players::Key>(c) = key;
    std::get<Columns::Players::VisitRequest>(c) = kAllOnes;
    return c;
}

SpaceShipsTable_t::Columns_t ShipRow(uint64_t ownerId, uint64_t shipType, const StartPlace_t& place,
                                     const ShipPosition_t& position, const VECTOR3<double>& orientation,
                                     ESpaceShipState state, const std::string& name, std::vector<uint8_t> items) {
    constexpr int64_t kNowhere = std::numeric_limits<int64_t>::max();
    SpaceShipsTable_t::Columns_t c{};
    std::get<Columns::Spaceships::OwnerId>(c) = ownerId;
    std::get<Columns::Spaceships::OwnerKind>(c) = ESpaceShipOwnerType::Player;
    std::get<Columns::Spaceships::ShipType>(c) = shipType;
    std::get<Columns::Spaceships::LocationSector>(c) = {place.sector.x, place.sector.y, place.sector.z};
    std::get<Columns::Spaceships::LocationObject>(c) = place.objectIndex;
    std::get<Columns::Spaceships::OriginSectorPart>(c) = {0, 0, 0};
    std::get<Columns::Spaceships::OriginSector>(c) = {kNowhere, kNowhere, kNowhere};
    std::get<Columns::Spaceships::OriginObject>(c) = kAllOnes;
    std::get<Columns::Spaceships::OriginOffset>(c) = {0, 0, 0};
    std::get<Columns::Spaceships::CourseStart>(c) = 0.0;
    std::get<Columns::Spaceships::SectorPart>(c) = {position.sectorPart.x, position.sectorPart.y, position.sectorPart.z};
    std::get<Columns::Spaceships::Offset>(c) = {position.offset.x & kOffsetMask, position.offset.y & kOffsetMask,
                       position.offset.z & kOffsetMask};
    std::get<Columns::Spaceships::Orientation>(c) = {orientation.x, orientation.y, orientation.z};
    std::get<Columns::Spaceships::Column13>(c) = {0.0, 0.0, 0.0};
    std::get<Columns::Spaceships::State>(c) = state;
    std::get<Columns::Spaceships::Name>(c) = name;
    std::get<Columns::Spaceships::OriginOrientation>(c) = {0.0, 0.0, 0.0};
    std::get<Columns::Spaceships::Items>(c) = std::move(items);
    std::get<Columns::Spaceships::HomeRowId>(c) = kAllOnes;
    return c;
}

}  // namespace

template <std::size_t N>
std::array<uint16_t, N> ToSelectionUnits(const std::string& text) {
    const std::u16string units = Utf8ToUtf16(text);
    std::array<uint16_t, N> field{};
    std::copy_n(units.begin(), std::min(units.size(), N), field.begin());
    return field;
}
template std::array<uint16_t, 22> ToSelectionUnits<22>(const std::string&);
template std::array<uint16_t, 32> ToSelectionUnits<32>(const std::string&);

uint32_t CheckNewCharacterName(std::string_view name, bool& tooLong) {
    tooLong = false;
    // Names reach other players as chat speakers and in lists: one visible line each, shown as
    // it is stored (no invisible character turns it round or disguises it as another).
    if (!IsValidClientText(name) || HasControlCharacters(name) || HasFormatCharacters(name) || IsBlankText(name))
        return kErrorForbiddenCharacter;
    const std::u16string units = Utf8ToUtf16(name);
    if (units.find_first_of(kForbiddenNameCharacters) != std::u16string::npos)
        return kErrorForbiddenCharacter;
    if (units.size() < kMinCharacterNameUnits)
        return kErrorNameTooShort;
    if (units.size() > kMaxCharacterNameUnits)
        tooLong = true;
    return 0;
}

uint64_t InsertCharacterShipRow(WorldTables_t& tables, DatabaseWriteTransaction& transaction, uint64_t ownerId,
                                uint64_t shipType, const StartPlace_t& place, StarterShip_t ship,
                                const std::string& name, uint64_t homeRowId) {
    SpaceShipsTable_t* ships = tables.spaceShips.get();
    if (!ships)
        return 0;
    SpaceShipsTable_t::Columns_t row = ShipRow(ownerId, shipType, place, ship.position, {0.0, 0.0, 0.0},
                                               ESpaceShipState::AtSpaceObject, name, std::move(ship.items));
    std::get<Columns::Spaceships::HomeRowId>(row) = homeRowId;
    return ships->Insert(transaction, std::move(row));
}

void GetCharacterList(WorldTables_t& tables, uint64_t accountId, AccountConnection& connection) {
    std::vector<CharacterSelectionElement_t> elements;
    std::vector<std::pair<uint64_t, uint64_t>> playTimes;  // character id, play time
    if (tables.players) {
        DatabaseTransaction transaction;
        const auto rows = IsAdministrativeRank(connection.GetRank())
                                                   ? tables.players->FindRows<>(transaction)
                                                   : tables.players->FindRows<0>(transaction, accountId);
        // The last played: the account's greatest column 18, where a never saved character
        // (all ones) counts as the most recent; the first wins a tie.
        const PlayerRow_t* lastPlayed = nullptr;
        for (const PlayerRow_t* row : rows) {
            if (std::get<Columns::Players::AccountId>(row->columns) == accountId &&
                (!lastPlayed || std::get<Columns::Players::LastSaveTime>(row->columns) > std::get<Columns::Players::LastSaveTime>(lastPlayed->columns)))
                lastPlayed = row;
        }
        elements.reserve(rows.size());
        for (const PlayerRow_t* row : rows) {
            CharacterSelectionElement_t& element = elements.emplace_back(ListElement(*row));
            FillEquipment(transaction, tables.inventoryItems.get(), element);
            if (row == lastPlayed)
                element.flags |= kSelectionLastPlayed;
            if (std::get<Columns::Players::AccountId>(row->columns) == accountId)
                playTimes.emplace_back(row->id, std::get<Columns::Players::PlayTime>(row->columns));
            else
                element.flags |= kSelectionOtherAccount;
        }
    }
    // Sent after the transaction: the connection's locks are never taken under the database lock.
    for (const auto& [characterId, playTime] : playTimes)
        connection.SetCharacterPlayTime(characterId, playTime);
    // Code 2 closes the answer to a login; a new account gets an empty list and the code too.
    connection.SendPlayerSelection(std::move(elements));
    connection.SendErrorCode(kErrorListSent);
}

bool CreateCharacter(WorldTables_t& tables, DatabaseWriteTransaction& transaction, const AccountConnection& connection,
                     const CharacterCreationRequest_t& request, const VECTOR3<double>& spawnPosition,
                     const StartPlace_t& startPlace, uint64_t starterShipType, uint64_t& characterId,
                     uint64_t& shipId, CharacterCreationAnswer_t& answer) {
    answer = {};
    characterId = 0;
    shipId = 0;
    if (!connection.IsAtCharacterSelection())
        return false;
    bool silent = false;
    answer.errorCode = CheckNames(request, silent);
    if (answer.errorCode != 0 || silent)
        return false;
    PlayersTable_t* players = tables.players.get();
    if (!players)
        return false;
    if (!players->FindRows<25>(transaction, CaseInsensitiveString(request.name)).empty()) {
        answer.errorCode = kErrorNameTaken;
        return false;
    }
    const uint64_t accountId = connection.GetAccountId();
    if (AccountIsFull(transaction, *players, accountId))
        return false;
    CharacterKey_t key{};
    if (!CreateRandomKey(key))
        return false;
    characterId = players->Insert(transaction, NewPlayerRow(accountId, request, spawnPosition, key));
    if (characterId == 0)
        return false;

    if (std::optional<StarterShip_t> ship =
            Host<StarterShipHost>::Get().CreateStarterShip(transaction, starterShipType, startPlace))
        shipId = InsertCharacterShipRow(tables, transaction, characterId, starterShipType, startPlace, std::move(*ship),
                                        request.shipName);
    if (shipId != 0) {
        if (PlayerRow_t* row = players->GetRow(transaction, characterId))
            row->SetColumns<4>(shipId + kShipIdOffset);
    }

    CharacterSelectionElement_t element;
    element.characterId = characterId;
    element.name = ToSelectionUnits<22>(request.name);
    element.speciesId = request.speciesId;
    element.level = 1;
    element.flags = kSelectionLastPlayed;
    element.modelVariation = request.modelVariation;
    const std::vector<StartItem_t> startItems = Host<StartItemsHost>::Get().StartItems();
    for (const StartItem_t& item : startItems) {
        if (item.bag == kEquipmentBag && item.position < kShownStartItemSlots)
            element.equipment[item.position] = item.itemId;
    }
    for (const StartItem_t& item : startItems)
        SaveInventoryItem(tables, transaction, item.itemId, item.count, characterId, item.bag, item.position, {}, item.flags);
    answer.created = element;
    answer.errorCode = kErrorCharacterCreated;
    return true;
}

uint64_t CreateSpaceShipRow(WorldTables_t& tables, const StartPlace_t& place, uint64_t shipType, uint64_t ownerId,
                            const ShipPosition_t& position, const VECTOR3<double>& orientation,
                            const std::string& name) {
    constexpr int64_t kNowhere = std::numeric_limits<int64_t>::max();
    SpaceShipsTable_t* ships = tables.spaceShips.get();
    if (!ships)
        return 0;
    const bool freeSpace = place.sector.x == kNowhere && place.sector.y == kNowhere && place.sector.z == kNowhere &&
                           place.objectIndex == kAllOnes;
    DatabaseWriteTransaction transaction;
    const uint64_t rowId = ships->Insert(transaction, ShipRow(ownerId, shipType, place, position, orientation,
                                                              freeSpace ? ESpaceShipState::FreeSpace
                                                                        : ESpaceShipState::AtSpaceObject,
                                                              name, {}));
    // The id of a row whose commit failed names no ship: a caller that kept it would save into
    // nothing, or into another ship's row should the id be handed out again.
    return transaction.Commit() ? rowId : 0;
}

void SaveInventoryItem(WorldTables_t& tables, DatabaseWriteTransaction& transaction, uint64_t itemId, uint16_t count, uint64_t characterId,
                       uint8_t bag, uint8_t position, const std::vector<uint8_t>& instanceData, uint16_t flags) {
    InventoryItemsTable_t* items = tables.inventoryItems.get();
    if (!items)
        return;
    const auto found = items->FindRows<0, 1, 2>(transaction, characterId, bag, position);
    if (found.empty()) {
        items->Insert(transaction, {characterId, bag, position, itemId, instanceData, count, flags});
        return;
    }
    InventoryItemsTable_t::Row_t& row = *found.front();
    // A position that holds what it held is not rewritten: a save writes every position, and most
    // of them are unchanged since the last one.
    const auto& c = row.columns;
    if (std::get<Columns::InventoryItems::ItemId>(c) == itemId && std::get<Columns::InventoryItems::Count>(c) == count && std::get<Columns::InventoryItems::Flags>(c) == flags && std::get<Columns::InventoryItems::InstanceData>(c) == instanceData)
        return;
    if (&std::get<Columns::InventoryItems::InstanceData>(row.columns) == &instanceData)
        row.SetColumns<3, 5, 6>(itemId, count, flags);
    else
        row.SetColumns<3, 5, 4, 6>(itemId, count, instanceData, flags);
}

}  // namespace Database
