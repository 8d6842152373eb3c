/*
 * Packs a whole character into one byte string for another server, and on the receiving side turns
 * such a string into database rows and a filled live player. SerializePlayerForTransfer writes a
 * header, the counts and then the sections; ReadBlob reads them back in the same order into
 * Received_t, so the two must change together. AddTemporaryPlayer reads the blob whole before it
 * opens its write transaction, notes in StoredRows_t what it adds or replaces, and fills the live
 * player only after the commit. RemoveStoredRows works from that record both when a visit is
 * refused halfway and when the caller withdraws it later. The caller holds the player's lock
 * throughout.
 */
#include "world/players/store/PlayerTransfer.h"

#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>

#include "core/Host.h"
#include "core/Log.h"
#include "core/BoundedReader.h"
#include "core/Random.h"
#include "database/engine/ByteWriter.h"
#include "database/engine/DatabaseTransaction.h"
#include "items/ItemHandle.h"
#include "world/players/store/PlayerState.h"
#include "database/tables/WorldTables.h"
#include "items/ItemDefinitions.h"
#include "quests/GeneratedQuest.h"
#include "world/players/AtomicPlayerActions.h"
#include "world/players/Player.h"
#include "world/players/PlayerHandOver.h"

namespace Database {

namespace {

// Goes into columns 18, 19, 21 and 27 of a new visitor's row.
constexpr uint64_t kUnsetValue = ~uint64_t{0};
/// A ship's id, and a place id naming a ship, is its row id plus this.
constexpr uint64_t kShipIdOffset = uint64_t{1} << 32;
/// "players.db" column 5 of a handed-over character (bit 8), and of one put into its main ship.
constexpr uint64_t kPlaceHandedOver = 0x100;
// Bit 8 as above plus bit 0. It is written together with column 4, which then names the ship by
// its id.
constexpr uint64_t kPlaceHandedOverInShip = 0x101;
constexpr uint32_t kGeneratedQuestVersion = PlayerActionSetQuestProgress::kGeneratedQuestVersion;

// The fewest bytes one record of each section takes. A count that the bytes left cannot hold
// at this size is refused before a single record is read, so no count from another server
// sizes an allocation or a loop.
constexpr uint64_t kMinGeneratedQuestRecord = 8 + 4;
// Bag, position, id, count, data and flags come to 22 bytes. With 100 bytes left, a count of 5
// would need 110 and is refused at the count itself.
constexpr uint64_t kMinItemRecord = 1 + 1 + 8 + 2 + 8 + 2;
// Home row id, name, type and items. An empty name counts as one byte and an empty byte string as
// eight, here and in the sizes below.
constexpr uint64_t kMinShipRecord = 8 + 1 + 8 + 8;
constexpr uint64_t kMinWeaponAbilityRecord = 1 + 1 + 2;
constexpr uint64_t kMinBindingRecord = 1 + 8 + 1;
constexpr uint64_t kMinWeaponExperienceRecord = 1 + 4 + 1 + 2 + 1;
constexpr uint64_t kMinTalentGroupRecord = 1 + 2;
constexpr uint64_t kMinTalentRecord = 8 + 1;
// The quest copy is not counted, because only records in an open state have that field.
constexpr uint64_t kMinQuestRecord = 8 + 8 + 8 + 8;
constexpr uint64_t kMinProfessionRecord = 8 + 2 + 2;
constexpr uint64_t kMinIdRecord = 8;
constexpr uint64_t kMinCurrencyRecord = 1 + 8;
constexpr uint64_t kMinAchievementRecord = 8 + 8 + 4;
// This and the next size belong to counts nested inside an achievement record, which are checked
// when that record is reached.
constexpr uint64_t kMinFirstKeyRecord = 8 + 4;
constexpr uint64_t kMinSecondKeyRecord = 8 + 8;
constexpr uint64_t kMinFriendRecord = 64 + 1 + 1;

/// Tries of the "#" renames of a visitor whose name is taken: 200 numbers of four digits, then
/// 200 of five.
constexpr int kRenameTries = 200;
constexpr std::pair<uint64_t, uint64_t> kRenameRanges[] = {{1000, 9999}, {10000, 99999}};

using PlayerRow_t = PlayersTable_t::Row_t;
using ShipRow_t = SpaceShipsTable_t::Row_t;

/// An accepted quest that is still open carries a quest copy in the blob.
bool CarriesQuestCopy(uint64_t state) {
    // The writer and ReadBlob both ask this of the same state value to decide whether the copy
    // field exists. If they ever disagreed, every field after that quest would be read from the
    // wrong place. `active` is a second answer of StateOpen that is not needed here.
    bool active = false;
    return AcceptedQuest_t::StateOpen(state, active);
}

// ---- the blob as it travels ------------------------------------------------------------------

struct ReceivedItem_t {
    // A carried bag's index, or kFirstStoreBag plus the index of a store bag.
    uint8_t bag = 0;
    uint8_t position = 0;
    // Its `item` pointer does not travel; FillLiveCharacter looks it up from the id.
    InventoryItem_t stack;
};

// Progress has two levels: a plain value, and groups that map a first key and then a second key to
// a byte string.
struct ReceivedAchievement_t {
    uint64_t id = 0;
    AchievementProgress_t progress;
};

/// A hand-over blob read whole, before anything of it is stored.
struct Received_t {
    uint8_t level = 0;
    uint32_t experience = 0;
    uint32_t restPool = 0;
    uint32_t health = 0;
    uint32_t mana = 0;
    uint32_t food = 0;
    std::array<uint64_t, 2> modelVariation{};
    // The name as sent. The row may get another one, since AddTemporaryPlayer decides on a copy
    // and leaves this field alone.
    std::string name;
    uint64_t playTime = 0;
    // The hand-over form from SerializePlayerState. It is not parsed here but stored as it is in
    // column 29.
    std::vector<uint8_t> state;
    // No entry holds a null quest: ReadBlob fails the blob instead of adding one.
    std::vector<std::pair<uint64_t, SharedPointer<const GeneratedQuest>>> generatedQuests;
    std::vector<ReceivedItem_t> items; // only those whose bag and position exist
    // The order matters: the first ship is the main ship, whose type supplies the spawn point.
    std::vector<HandOverShip_t> ships;
    std::vector<std::pair<std::pair<std::string, std::string>, WeaponAbilitySet_t>> weaponAbilities;
    std::vector<std::pair<std::string, WeaponExperience_t>> weaponExperience;
    std::vector<std::pair<std::string, std::map<uint64_t, uint8_t>>> talents;
    std::vector<AcceptedQuest_t> quests;
    std::vector<std::pair<uint64_t, PlayerProfessionState_t::Skill_t>> professions;
    std::vector<uint64_t> recipes;
    std::vector<uint64_t> abilities;
    std::vector<std::pair<std::string, uint64_t>> currencies;
    std::vector<ReceivedAchievement_t> achievements;
    FriendEntries_t friends;
    FriendEntries_t ignored;
};

/// Reads a blob that came from another server: the first field that is not there whole
/// refuses the blob.
using BlobReader = Network::BoundedReader;

/// The fifteen counts that follow the header.
struct Counts_t {
    // The fields stand in the order in which they are read. The widths are part of the format, and
    // the 16-bit ship count is why the writer gives up above 65535 ships.
    uint32_t items = 0;
    uint16_t ships = 0;
    // Written as 0 and ignored on reading; it only keeps its two bytes in place.
    uint16_t reserved = 0;
    uint32_t weaponAbilities = 0;
    uint32_t weaponExperience = 0;
    uint32_t talents = 0;
    uint32_t quests = 0;
    uint32_t professions = 0;
    uint32_t recipes = 0;
    uint32_t abilities = 0;
    uint32_t currencies = 0;
    uint32_t achievements = 0;
    uint32_t friends = 0;
    uint32_t ignored = 0;
    uint32_t generatedQuests = 0;
};

// Two separate ranges of bag numbers are valid, and a number between them or past the last store
// bag matches neither. FillLiveCharacter indexes straight with both numbers and relies on this
// test.
bool IsInventoryPosition(uint8_t bag, uint8_t position) {
    if (bag < PlayerInventory_t::kCarriedBags)
        return position < PlayerInventory_t::kSlotsPerCarriedBag;
    return bag >= PlayerInventory_t::kFirstStoreBag &&
           bag < PlayerInventory_t::kFirstStoreBag + PlayerInventory_t::kStoreBags &&
           position < PlayerInventory_t::kSlotsPerStoreBag;
}

// Stops at the first field that does not read, and the entry being read at that moment is not
// added.
void ReadFriends(BlobReader& read, uint32_t count, FriendEntries_t& list) {
    for (uint32_t i = 0; i < count && read.Ok(); ++i) {
        CharacterKey_t key{};
        FriendEntry_t entry;
        read(key)(entry.name)(entry.note);
        if (read.Ok())
            list.emplace(key, std::move(entry));
    }
}

/// Reads every section of `blob` into `out`; false when it does not read whole or holds a
/// generated quest that nothing here can read.
bool ReadBlob(std::span<const uint8_t> blob, Received_t& out) {
    // Nothing is checked until the section loops, so the code relies on a failed reader staying
    // failed: the loops are then skipped and the last line returns false.
    BlobReader read(blob);
    read(out.level)(out.experience)(out.restPool)(out.health)(out.mana)(out.food)(out.modelVariation)(out.name)(
        out.playTime)(out.state);

    Counts_t n;
    // All counts come before the first section, and each is checked against the bytes left at that
    // point with the smallest size of its record.
    read.Count(n.items, kMinItemRecord).Count(n.ships, kMinShipRecord)(n.reserved);
    read.Count(n.weaponAbilities, kMinWeaponAbilityRecord).Count(n.weaponExperience, kMinWeaponExperienceRecord);
    read.Count(n.talents, kMinTalentGroupRecord).Count(n.quests, kMinQuestRecord);
    read.Count(n.professions, kMinProfessionRecord).Count(n.recipes, kMinIdRecord).Count(n.abilities, kMinIdRecord);
    read.Count(n.currencies, kMinCurrencyRecord).Count(n.achievements, kMinAchievementRecord);
    read.Count(n.friends, kMinFriendRecord).Count(n.ignored, kMinFriendRecord);
    // The last count belongs to the first section, so the order of the counts is not the order of
    // the sections.
    read.Count(n.generatedQuests, kMinGeneratedQuestRecord);

    // A generated quest delimits itself: one its reader cannot read hides everything behind it.
    PlayerQuestsHost& quests = Host<PlayerQuestsHost>::Get();
    for (uint32_t i = 0; i < n.generatedQuests && read.Ok(); ++i) {
        uint64_t key = 0;
        uint32_t version = 0;
        read(key)(version);
        // The quest reader needs a real version and a real start of the remaining bytes, so a
        // missing key or version ends the loop before it is called.
        if (!read.Ok())
            break;
        SharedPointer<const GeneratedQuest> quest;
        // The quest has no length in front of it. Its own reader gets everything that is left, and
        // reading goes on from what it returns.
        read.Continue(quests.ReadGeneratedQuest(read.Rest(), version, quest));
        // A reader that comes back without a quest fails the whole blob as well, so no null
        // pointer gets into the list.
        if (read.Ok() && !quest)
            read.Fail();
        if (read.Ok())
            out.generatedQuests.emplace_back(key, std::move(quest));
    }

    for (uint32_t i = 0; i < n.items && read.Ok(); ++i) {
        ReceivedItem_t item;
        read(item.bag)(item.position)(item.stack.id)(item.stack.count)(item.stack.data)(item.stack.flags);
        // An item at a position that does not exist here is dropped without refusing the
        // character. Its bytes have been consumed by then, so the next record still starts in the
        // right place.
        if (read.Ok() && IsInventoryPosition(item.bag, item.position))
            out.items.push_back(std::move(item));
    }

    for (uint32_t i = 0; i < n.ships && read.Ok(); ++i) {
        HandOverShip_t ship;
        // The items stay an unparsed byte string, which is later copied into the ship's row.
        read(ship.homeRowId)(ship.name)(ship.shipType)(ship.items);
        if (read.Ok())
            out.ships.push_back(std::move(ship));
    }

    for (uint32_t i = 0; i < n.weaponAbilities && read.Ok(); ++i) {
        std::pair<std::string, std::string> key;
        uint16_t bindings = 0;
        read(key.first)(key.second).Count(bindings, kMinBindingRecord);
        WeaponAbilitySet_t set;
        for (uint16_t b = 0; b < bindings && read.Ok(); ++b) {
            uint8_t slot = 0;
            uint64_t abilityId = 0;
            uint8_t flag = 0;
            read(slot)(abilityId)(flag);
            // Only the lowest bit of the flag is kept, so a 3 becomes 1. The entry is added
            // without asking Ok() first, because the test below drops the whole set when a field
            // was missing.
            set.slots.emplace(slot, std::make_pair(abilityId, uint8_t(flag & 1)));
        }
        if (read.Ok())
            out.weaponAbilities.emplace_back(std::move(key), std::move(set));
    }

    for (uint32_t i = 0; i < n.weaponExperience && read.Ok(); ++i) {
        std::string weaponType;
        WeaponExperience_t entry;
        uint8_t flag = 0;
        read(weaponType)(entry.experience)(flag)(entry.value)(entry.level);
        // Any non-zero byte counts as set, unlike the binding flag above, of which only bit 0
        // matters.
        entry.flag = flag != 0;
        if (read.Ok())
            out.weaponExperience.emplace_back(std::move(weaponType), entry);
    }

    for (uint32_t i = 0; i < n.talents && read.Ok(); ++i) {
        std::string group;
        uint16_t count = 0;
        read(group).Count(count, kMinTalentRecord);
        std::map<uint64_t, uint8_t> talents;
        for (uint16_t t = 0; t < count && read.Ok(); ++t) {
            uint64_t talentId = 0;
            uint8_t points = 0;
            read(talentId)(points);
            // A talent sent twice keeps its first points: 2 and then 5 for the same id leaves 2.
            // As with the bindings, a failed read is caught by the test after the loop.
            talents.emplace(talentId, points);
        }
        if (read.Ok())
            out.talents.emplace_back(std::move(group), std::move(talents));
    }

    for (uint32_t i = 0; i < n.quests && read.Ok(); ++i) {
        AcceptedQuest_t quest;
        read(quest.key.questId)(quest.key.sourceId)(quest.state)(quest.progress);
        // The state read just before tells whether the copy follows, so it must have been read
        // whole before it is asked.
        if (read.Ok() && CarriesQuestCopy(quest.state))
            read(quest.generatedQuestBytes);
        if (read.Ok())
            out.quests.push_back(std::move(quest));
    }

    for (uint32_t i = 0; i < n.professions && read.Ok(); ++i) {
        uint64_t professionId = 0;
        PlayerProfessionState_t::Skill_t skill;
        read(professionId)(skill.skill)(skill.level);
        if (read.Ok())
            out.professions.emplace_back(professionId, skill);
    }
    // The element is added first and then read into. A failed read leaves a stray last element,
    // but ReadBlob then returns false and AddTemporaryPlayer refuses without using the lists.
    for (uint32_t i = 0; i < n.recipes && read.Ok(); ++i)
        read(out.recipes.emplace_back());
    for (uint32_t i = 0; i < n.abilities && read.Ok(); ++i)
        read(out.abilities.emplace_back());
    for (uint32_t i = 0; i < n.currencies && read.Ok(); ++i) {
        std::pair<std::string, uint64_t> currency;
        read(currency.first)(currency.second);
        if (read.Ok())
            out.currencies.push_back(std::move(currency));
    }

    for (uint32_t i = 0; i < n.achievements && read.Ok(); ++i) {
        ReceivedAchievement_t achievement;
        uint32_t firstKeys = 0;
        read(achievement.id)(achievement.progress.value).Count(firstKeys, kMinFirstKeyRecord);
        for (uint32_t f = 0; f < firstKeys && read.Ok(); ++f) {
            uint64_t first = 0;
            uint32_t secondKeys = 0;
            read(first).Count(secondKeys, kMinSecondKeyRecord);
            // The group comes into being even when its count is 0, and a first key sent twice adds
            // to the same group.
            auto& group = achievement.progress.groups[first];
            for (uint32_t s = 0; s < secondKeys && read.Ok(); ++s) {
                uint64_t second = 0;
                std::vector<uint8_t> progress;
                read(second)(progress);
                if (read.Ok())
                    group.emplace(second, std::move(progress));
            }
        }
        if (read.Ok())
            out.achievements.push_back(std::move(achievement));
    }

    ReadFriends(read, n.friends, out.friends);
    ReadFriends(read, n.ignored, out.ignored);
    return read.Ok();
}

// ---- rows ------------------------------------------------------------------------------------

/// Writes the columns a visit replaces in an existing row (6 to 11, 16, 17, 25, 26, 29, 32)
/// from `c`.
void SetVisitColumns(PlayerRow_t& row, const PlayersTable_t::Columns_t& c) {
    using std::get;
    // The indexes and the values must stay in the same order. Columns outside the list, such as
    // the account (0), the place (1 to 5), the key (31) and the request number (33), keep what the
    // row already has. The undo uses this same list, so a column added here is also restored.
    row.SetColumns<6, 7, 8, 9, 10, 11, 16, 17, 25, 26, 29, 32>(get<6>(c), get<7>(c), get<8>(c), get<9>(c), get<10>(c),
                                                               get<11>(c), get<16>(c), get<17>(c), get<25>(c),
                                                               get<26>(c), get<29>(c), get<32>(c));
}

// `exceptRowId` lets a returning character keep its own name. The default 0 excepts no row, since
// Insert reports a failure with 0.
bool IsNameTaken(DatabaseWriteTransaction& transaction, PlayersTable_t& players, const std::string& name,
                 uint64_t exceptRowId = 0) {
    // The comparison ignores case, so "Rook" is taken when a row holds "ROOK".
    for (const PlayerRow_t* row : players.FindRows<25>(transaction, CaseInsensitiveString(name))) {
        if (row->id != exceptRowId)
            return true;
    }
    return false;
}

/// `name` followed by "#" and the first number that makes it free; empty when none was found.
std::string FreeVisitorName(DatabaseWriteTransaction& transaction, PlayersTable_t& players, const std::string& name) {
    XOrShift_RNG_64 generator; // seeded from the clock
    for (const auto& [low, high] : kRenameRanges) {
        for (int attempt = 0; attempt < kRenameTries; ++attempt) {
            // "Rook" may become "Rook#4821". A number of five digits, as in "Rook#48213", is tried
            // only after all 200 tries with four digits hit taken names.
            std::string candidate = name + "#" + std::to_string(RandomIntInRange(generator, low, high));
            if (!IsNameTaken(transaction, players, candidate))
                return candidate;
        }
    }
    return {};
}

/// What one hand-over stored, to take it out again.
struct StoredRows_t {
    uint64_t characterId = 0;
    // Chooses the way back: a new character's row is erased, an existing one gets the columns in
    // `before` again.
    bool newCharacter = false;
    PlayersTable_t::Columns_t before{}; // an existing row's values before the visit
    std::vector<uint64_t> newShips;
    // One entry for each update, made before the row is changed, so a ship updated twice appears
    // twice.
    std::vector<std::tuple<uint64_t, std::string, std::vector<uint8_t>>> shipsBefore; // row id, name, items
};

template <class Table>
void EraseRow(Table& table, DatabaseWriteTransaction& transaction, uint64_t rowId) {
    // A row that is already gone is no error, since a withdrawal can run long after the rows were
    // stored.
    if (!table.GetRow(transaction, rowId))
        return;
    auto& rows = table.GetRows();
    if (auto it = rows.find(rowId); it != rows.end())
        table.Erase(it);
}

/// Takes out what `stored` records, inside `transaction`: new rows erased, replaced values
/// written back (in reverse order, so a ship updated twice gets its first value).
void RemoveStoredRows(WorldTables_t& tables, DatabaseWriteTransaction& transaction, const StoredRows_t& stored) {
    if (SpaceShipsTable_t* ships = tables.spaceShips.get()) {
        // Suppose a ship went from A to B to C. The list then holds A, B, and walking it backwards
        // writes B and then A, which leaves the value from before the visit.
        for (auto it = stored.shipsBefore.rbegin(); it != stored.shipsBefore.rend(); ++it) {
            if (ShipRow_t* row = ships->GetRow(transaction, std::get<0>(*it)))
                row->SetColumns<15, 17>(std::get<1>(*it), std::get<2>(*it));
        }
        // Erased after the restoring loop. A ship made and then updated in the same visit is in
        // both lists: it is first set back and then removed.
        for (uint64_t rowId : stored.newShips)
            EraseRow(*ships, transaction, rowId);
    }
    if (PlayersTable_t* players = tables.players.get()) {
        if (stored.newCharacter)
            EraseRow(*players, transaction, stored.characterId);
        else if (PlayerRow_t* row = players->GetRow(transaction, stored.characterId))
            SetVisitColumns(*row, stored.before);
    }
}

// ---- the live character ----------------------------------------------------------------------

void FillLiveCharacter(Player_t& player, Received_t& r) REQUIRES(player.GetMutex()) {
    // Of the header only the rest pool is set on the live player here; level, experience, vitals,
    // name and state went into the row. Most sections are moved out of `r`, so it must not be used
    // for them afterwards.
    player.experienceRecord->restedExperience = r.restPool;

    PlayerInventory_t& inventory = *player.inventory;
    for (ReceivedItem_t& item : r.items) {
        // Has to come before the moves below, which take the stack out of `item`.
        item.stack.item = ItemManager::GetItem(item.stack.id); // built even without a definition
        // The same numbering as in the blob: a bag of kFirstStoreBag + 2 lands in store bag 2.
        if (item.bag < PlayerInventory_t::kCarriedBags)
            inventory.bags[item.bag].slots[item.position] = std::move(item.stack);
        else
            inventory.storeBags[item.bag - PlayerInventory_t::kFirstStoreBag][item.position] = std::move(item.stack);
    }

    for (auto& [key, set] : r.weaponAbilities)
        player.progress.weaponAbilities.emplace(std::move(key), std::move(set));
    for (auto& [weaponType, entry] : r.weaponExperience)
        player.progress.weaponExperience.emplace(std::move(weaponType), entry);
    for (auto& [group, talents] : r.talents)
        player.abilityState->talentPoints.emplace(std::move(group), std::move(talents));
    for (AcceptedQuest_t& quest : r.quests) {
        // Quests that are not open came without a copy and keep an empty generatedQuest.
        if (!quest.generatedQuestBytes.empty())
            quest.generatedQuest = ReadGeneratedQuestCopy(quest.generatedQuestBytes);
        // Copied first, because the emplace moves from `quest`, and a key still referring into it
        // could be read after the move.
        const QuestID_t key = quest.key;
        player.questState->acceptedQuests.emplace(key, std::move(quest));
    }
    for (const auto& [professionId, skill] : r.professions)
        player.professionState->professions.emplace(professionId, skill);
    player.professionState->learnedRecipes.insert(r.recipes.begin(), r.recipes.end());
    player.abilityState->learnedAbilities.insert(r.abilities.begin(), r.abilities.end());
    for (auto& [name, amount] : r.currencies)
        inventory.currencies.emplace(std::move(name), amount);
    for (ReceivedAchievement_t& achievement : r.achievements) {
        auto [entry, inserted] = player.progress.achievements.try_emplace(achievement.id);
        // An achievement the player already has keeps its value; its groups are merged in either
        // case.
        if (inserted)
            entry->second.value = achievement.progress.value;
        for (auto& [first, group] : achievement.progress.groups)
            entry->second.groups[first].merge(group);
    }
    Host<PlayerFriendsHost>::Get().ReceiveLists(player, std::move(r.friends), std::move(r.ignored));
    PlayerQuestsHost& quests = Host<PlayerQuestsHost>::Get();
    for (const auto& [key, quest] : r.generatedQuests)
        quests.RegisterGeneratedQuest(player, key, quest);
}

// The names a blob carries stay out of the line: text from another server could forge lines.
uint8_t Refuse(const Player_t& player, const std::string& reason) REQUIRES_SHARED(player.GetMutex()) {
    // The account name is the one held by the live player here, and callers build `reason` from
    // fixed words and numbers.
    Log(LOGFILE_ERROR, LOG_WARNING,
        "The character of account \"" + player.account.accountName + "\" handed over from another server is refused: " +
            reason + ".");
    return kTransferRefused;
}

} // namespace

// Gathers every section first, because the counts stand ahead of the records. An empty result
// means that the character could not be packed. Any change to a field, its width or its place
// needs the same change in ReadBlob.
std::vector<uint8_t> SerializePlayerForTransfer(Player_t& player) {
    ByteWriter_t w;
    const PlayerExperience_t& experience = *player.experienceRecord;
    const PlayerVitals_t& vitals = *player.vitals;
    player.AccumulatePlayTime(); // the stored total plus what this session played since the last save
    w.Write(experience.level, experience.experience, experience.restedExperience, vitals.health, vitals.mana,
            vitals.food, player.speciesRecord->modelVariation, player.nameRecord->name, player.presence.playTime,
            SerializePlayerState(player, true));

    PlayerInventory_t& inventory = *player.inventory;
    // Holds pointers into the live inventory, which must not change until the records are written
    // further down.
    std::vector<std::tuple<uint8_t, uint8_t, const InventoryItem_t*>> items;
    for (uint8_t bag = 0; bag < PlayerInventory_t::kCarriedBags; ++bag) {
        for (uint8_t position = 0; position < PlayerInventory_t::kSlotsPerCarriedBag; ++position) {
            const InventoryItem_t& stack = inventory.bags[bag].slots[position];
            // An id of 0 marks an empty slot, which is not sent.
            if (stack.id != 0)
                items.emplace_back(bag, position, &stack);
        }
    }
    for (uint8_t store = 0; store < inventory.storeBags.size(); ++store) {
        const std::vector<InventoryItem_t>& slots = inventory.storeBags[store];
        // Positions from kSlotsPerStoreBag on are left out; the receiver's IsInventoryPosition
        // would drop them anyway.
        for (std::size_t position = 0; position < slots.size() && position < PlayerInventory_t::kSlotsPerStoreBag; ++position) {
            if (slots[position].id != 0)
                items.emplace_back(uint8_t(PlayerInventory_t::kFirstStoreBag + store), uint8_t(position), &slots[position]);
        }
    }
    const std::vector<HandOverShip_t> ships = Host<PlayerShipsHost>::Get().ShipsOf(player);
    // The count has 16 bits: 65536 ships would be written as 0, and the receiver would read the
    // ship records as the next section.
    if (ships.size() > std::numeric_limits<uint16_t>::max())
        return {};
    std::vector<std::pair<uint64_t, SharedPointer<const GeneratedQuest>>> generatedQuests;
    PlayerQuestsHost& questHost = Host<PlayerQuestsHost>::Get();
    for (auto& held : questHost.HeldGeneratedQuests(player)) {
        // Keys without a quest are skipped before the counting, as there would be nothing to write
        // for them and the receiver refuses a blob with a missing quest.
        if (held.second)
            generatedQuests.push_back(std::move(held));
    }
    const auto& quests = player.questState->acceptedQuests;
    const PlayerProfessionState_t& professions = *player.professionState;
    const PlayerAbilityState_t& abilities = *player.abilityState;
    PlayerFriendsHost& friendHost = Host<PlayerFriendsHost>::Get();
    // Held as local lists so that the counts below and the records at the end come from the same
    // entries.
    const FriendEntries_t friends = friendHost.ListOf(player, false);
    const FriendEntries_t ignored = friendHost.ListOf(player, true);

    // The order and widths follow Counts_t as ReadBlob reads them. The casts matter: without them
    // a count would have the size of size_t.
    w.Write(uint32_t(items.size()), uint16_t(ships.size()), uint16_t{0}, uint32_t(player.progress.weaponAbilities.size()),
            uint32_t(player.progress.weaponExperience.size()), uint32_t(abilities.talentPoints.size()), uint32_t(quests.size()),
            uint32_t(professions.professions.size()), uint32_t(professions.learnedRecipes.size()),
            uint32_t(abilities.learnedAbilities.size()), uint32_t(inventory.currencies.size()),
            uint32_t(player.progress.achievements.size()), uint32_t(friends.size()), uint32_t(ignored.size()),
            uint32_t(generatedQuests.size()));

    for (const auto& [key, quest] : generatedQuests) {
        w.Write(key);
        // Written raw, without a length, because the receiving reader finds the end by itself. The
        // copy of an accepted quest further down is an ordinary byte string instead.
        w.WriteRaw(WriteGeneratedQuestCopy(*quest)); // its format version, then the quest
    }
    for (const auto& [bag, position, stack] : items)
        w.Write(bag, position, stack->id, stack->count, stack->data, stack->flags);
    // The order of ShipsOf is kept, and the receiver takes the first one as the main ship.
    for (const HandOverShip_t& ship : ships)
        w.Write(ship.homeRowId, ship.name, ship.shipType, ship.items);
    for (const auto& [key, set] : player.progress.weaponAbilities) {
        w.Write(key.first, key.second, uint16_t(set.slots.size()));
        for (const auto& [slot, binding] : set.slots)
            w.Write(slot, binding.first, binding.second);
    }
    for (const auto& [weaponType, entry] : player.progress.weaponExperience)
        w.Write(weaponType, entry.experience, uint8_t(entry.flag ? 1 : 0), entry.value, entry.level);
    for (const auto& [group, talents] : abilities.talentPoints) {
        w.Write(group, uint16_t(talents.size()));
        for (const auto& [talentId, points] : talents)
            w.Write(talentId, points);
    }
    for (const auto& [key, quest] : quests) {
        w.Write(key.questId, key.sourceId, quest.state, quest.progress);
        // Must be the same test the reader makes, or the field would be missing or surplus.
        if (!CarriesQuestCopy(quest.state))
            continue;
        // The quest now in the table goes first; the bytes kept with the accepted quest are sent
        // only when the table has none.
        SharedPointer<const GeneratedQuest> current = questHost.TableQuestOf(player, key);
        w.Write(current ? WriteGeneratedQuestCopy(*current) : quest.generatedQuestBytes);
    }
    for (const auto& [professionId, skill] : professions.professions)
        w.Write(professionId, skill.skill, skill.level);
    for (uint64_t recipeId : professions.learnedRecipes)
        w.Write(recipeId);
    for (uint64_t abilityId : abilities.learnedAbilities)
        w.Write(abilityId);
    for (const auto& [name, amount] : inventory.currencies)
        w.Write(name, amount);
    for (const auto& [achievementId, progress] : player.progress.achievements) {
        w.Write(achievementId, progress.value, uint32_t(progress.groups.size()));
        for (const auto& [first, group] : progress.groups) {
            w.Write(first, uint32_t(group.size()));
            for (const auto& [second, bytes] : group)
                w.Write(second, bytes);
        }
    }
    for (const FriendEntries_t* list : {&friends, &ignored}) {
        for (const auto& [key, entry] : *list)
            w.Write(key, entry.name, entry.note);
    }
    // One check covers all the writes above, so a blob that failed partway is never handed out.
    if (w.HasFailed())
        return {};
    return std::move(w.data);
}

// Returns kTransferAdmitted or kTransferRefused. Until the commit the live player is only read, so
// a refusal leaves it unchanged. `withdraw` may be null; otherwise it receives a function that
// takes the stored rows out again, and it is set only on admission.
uint8_t AddTemporaryPlayer(WorldTables_t& tables, const CharacterKey_t& key, std::span<const uint8_t> blob,
                           Player_t& player, uint64_t speciesId, const StartPlace_t& location,
                           const VECTOR3<double>& position, std::function<void()>* withdraw) {
    using std::get;
    Received_t r;
    if (!ReadBlob(blob, r))
        return Refuse(player, "its data do not read whole");
    // Everything below may take the first ship for granted, as both the spawn point and a replaced
    // position depend on it.
    if (r.ships.empty())
        return Refuse(player, "it has no ships");
    const std::optional<VECTOR3<double>> spawnPoint = Host<PlayerShipsHost>::Get().SpawnPointOf(r.ships.front().shipType);
    if (!spawnPoint)
        return Refuse(player, "its main ship's type " + std::to_string(r.ships.front().shipType) + " is unknown");
    // One NaN or infinite coordinate is enough to discard the whole position. The character then
    // starts at the main ship's spawn point, and sector and place are changed to match.
    const bool positionReplaced = !std::isfinite(position.x) || !std::isfinite(position.y) || !std::isfinite(position.z);
    const VECTOR3<double> start = positionReplaced ? *spawnPoint : position;
    PlayersTable_t* players = tables.players.get();
    SpaceShipsTable_t* ships = tables.spaceShips.get();
    if (!players || !ships)
        return Refuse(player, "the character tables are not open");

    // The name checks, the ship making and all row writes share this transaction. The table
    // pointers were tested before it opens.
    DatabaseWriteTransaction transaction;
    // Column 31 holds the character's key, so a match means that this character has visited before
    // and its row is reused.
    const std::vector<PlayerRow_t*> found = players->FindRows<31>(transaction, key);
    PlayerRow_t* row = found.empty() ? nullptr : found.front();
    std::string name = r.name;
    bool tooLong = false;
    const bool nameAcceptable = CheckNewCharacterName(name, tooLong) == 0 && !tooLong;
    if (!row) {
        if (!nameAcceptable)
            return Refuse(player, "its name is not allowed");
        // A taken name does not turn a new visitor away; it gets a numbered one and is refused
        // only when none is free.
        if (IsNameTaken(transaction, *players, name)) {
            name = FreeVisitorName(transaction, *players, name);
            if (name.empty())
                return Refuse(player, "no free name was found for it");
        }
    } else {
        // Checked before anything is written, so that a matching key alone cannot change the
        // character of another account.
        if (get<0>(row->columns) != player.account.accountId)
            return Refuse(player, "its stored character belongs to another account");
        // The stored name was free; a received one that is not (or not allowed) does not replace it.
        if (!nameAcceptable || IsNameTaken(transaction, *players, name, row->id))
            name = get<25>(row->columns).GetText();
    }

    // Each received ship maps to the local row that stands for its home row, or to a new one
    // made now; every ship is made before the first row is written, so a refusal stores nothing.
    std::map<uint64_t, ShipRow_t*> localShips; // by "spaceships.db" column 18
    if (row) {
        for (ShipRow_t* ship : ships->FindRows<0, 1>(transaction, row->id, ESpaceShipOwnerType::Player))
            localShips.emplace(get<18>(ship->columns), ship);
    }
    StarterShipHost& shipMaker = Host<StarterShipHost>::Get();
    std::map<uint64_t, StarterShip_t> made; // by home row id
    for (const HandOverShip_t& ship : r.ships) {
        // Ships with a local row, and repeats of a home row id within the blob, are not made
        // again. With a local row for 7 and the blob listing 7, 9 and 9, just one ship is made,
        // for 9.
        if (localShips.contains(ship.homeRowId) || made.contains(ship.homeRowId))
            continue;
        std::optional<StarterShip_t> placed = shipMaker.CreateStarterShip(transaction, ship.shipType, location);
        if (!placed)
            return Refuse(player, "its ship of type " + std::to_string(ship.shipType) + " cannot be made");
        made.emplace(ship.homeRowId, std::move(*placed));
    }

    // Filled completely for a new row; for an existing one only the columns of SetVisitColumns are
    // taken from it.
    PlayersTable_t::Columns_t c{};
    get<0>(c) = player.account.accountId;
    get<1>(c) = {start.x, start.y, start.z};
    get<2>(c) = {0.0, 0.0, 0.0};
    // A spawn point is relative to the ship, so the sector is zero when the position was replaced.
    get<3>(c) = positionReplaced ? VECTOR3<int64_t, int64_t, int64_t>{0, 0, 0}
                                 : VECTOR3<int64_t, int64_t, int64_t>{location.sector.x, location.sector.y,
                                                                      location.sector.z};
    // Provisional when a new character's position was replaced: the ship's row id is not known
    // yet, and the column is rewritten after the ships are stored.
    get<4>(c) = location.objectIndex;
    get<5>(c) = kPlaceHandedOver;
    get<6>(c) = r.level;
    get<7>(c) = r.experience;
    get<8>(c) = speciesId;
    get<9>(c) = r.health;
    get<10>(c) = r.mana;
    get<11>(c) = r.food;
    get<16>(c) = r.modelVariation[0];
    get<17>(c) = r.modelVariation[1];
    get<18>(c) = kUnsetValue;
    get<19>(c) = kUnsetValue;
    get<21>(c) = kUnsetValue;
    // The name settled above, which may differ from the one in the blob.
    get<25>(c) = name;
    get<26>(c) = r.playTime;
    get<27>(c) = kUnsetValue; // no interaction object
    get<29>(c) = r.state;
    get<31>(c) = key;
    get<32>(c) = r.restPool;
    get<33>(c) = player.links.requestNumber;

    StoredRows_t stored;
    if (!row) {
        stored.newCharacter = true;
        stored.characterId = players->Insert(transaction, c);
        // Nothing has been stored at this point, so a plain refusal is enough; later failures need
        // undoAndRefuse.
        if (stored.characterId == 0)
            return Refuse(player, "its row cannot be stored");
    } else {
        stored.characterId = row->id;
        // Copied before the update, both for the undo and for the first visit's request number in
        // column 33.
        stored.before = row->columns;
        SetVisitColumns(*row, c);
    }
    // Takes the rows out within the transaction that is still open, by the same record that a
    // later withdrawal uses.
    auto undoAndRefuse = [&](const std::string& reason) REQUIRES(player.GetMutex()) {
        RemoveStoredRows(tables, transaction, stored);
        return Refuse(player, reason);
    };

    std::map<uint64_t, uint64_t> rowOfHomeShip; // home row id -> local row id
    for (const auto& [homeRowId, local] : localShips)
        rowOfHomeShip.emplace(homeRowId, local->id);
    for (const HandOverShip_t& ship : r.ships) {
        // To go on with 7, 9 and 9: 7 is updated, the first 9 is inserted, and the second 9
        // updates the row just inserted.
        if (auto it = made.find(ship.homeRowId); it != made.end()) {
            // The ship keeps the items it brought, not those the placing outfitted it with.
            StarterShip_t placed = std::move(it->second);
            // Removing the entry is what sends a repeated home row id to the update path instead
            // of a second insert.
            made.erase(it);
            placed.items = ship.items;
            const uint64_t rowId = InsertCharacterShipRow(tables, transaction, stored.characterId, ship.shipType,
                                                          location, std::move(placed), ship.name, ship.homeRowId);
            if (rowId == 0)
                return undoAndRefuse("a ship row cannot be stored");
            stored.newShips.push_back(rowId);
            rowOfHomeShip[ship.homeRowId] = rowId;
            continue;
        }
        // The lookup always finds an entry: each ship had a local row or was made, and a made one
        // is entered on its first turn. The row is fetched by id because a ship inserted in this
        // loop is not in localShips.
        ShipRow_t* local = ships->GetRow(transaction, rowOfHomeShip.at(ship.homeRowId));
        if (!local)
            return undoAndRefuse("its ship rows are gone");
        // Noted before SetColumns, so that even a failure there finds the earlier name and items
        // in the record.
        stored.shipsBefore.emplace_back(local->id, get<15>(local->columns), get<17>(local->columns));
        if (!local->SetColumns<15, 17>(ship.name, ship.items))
            return undoAndRefuse("a ship row cannot be stored");
    }
    // Only now is the main ship's row id known. Row 12 gives the place id 4294967296 + 12 =
    // 4294967308. A returning character keeps the place its row already has.
    if (stored.newCharacter && positionReplaced) {
        if (PlayerRow_t* created = players->GetRow(transaction, stored.characterId))
            created->SetColumns<4, 5>(rowOfHomeShip.at(r.ships.front().homeRowId) + kShipIdOffset,
                                      kPlaceHandedOverInShip);
    }
    if (!transaction.Commit())
        return Refuse(player, "its rows could not be written");

    // The first change to the live player, made once the rows are committed.
    player.characterId = stored.characterId;
    if (!stored.newCharacter)
        player.links.requestNumber = get<33>(stored.before); // the number of its first visit
    // Comes last among the uses of `r`, because it moves the sections out.
    FillLiveCharacter(player, r);
    if (withdraw) {
        *withdraw = [&tables, stored] {
            // Runs whenever the caller chooses, after the visit's own transaction has ended, and
            // so opens another. The function holds its own copy of `stored` but only a reference
            // to `tables`, which must outlive it.
            DatabaseWriteTransaction removal;
            RemoveStoredRows(tables, removal, stored);
        };
    }
    return kTransferAdmitted;
}

}  // namespace Database
