// A character through the store: saved and loaded back whole, the rules of what a load reads and
// a save writes, world entry and the player save, parties as a load meets them, and a save cut
// by a crash at every file operation.
#include "world/players/OnlinePlayers.h"
#include "world/players/store/PlayerPersistence.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/GlobalObjects.h"
#include "core/Host.h"
#include "core/Log.h"
#include "database/engine/DatabaseTransaction.h"
#include "database/schema/Exploration.h"
#include "database/schema/Friends.h"
#include "database/tables/WorldTables.h"
#include "net/packets/CharacterInfoPackets.h"
#include "game/quests/PlayerGeneratedQuests.h"
#include "quests/GeneratedQuest.h"
#include "world/players/AtomicPlayerActions.h"
#include "tests/database/schema/WorldFixture.h"
#include "tests/support/MemoryDatabaseFileSystem.h"
#include "tests/support/TempFolder.h"
#include "tests/world/characters/TestCharacters.h"
#include "terrain/TerrainHosts.h"
#include "terrain/TerrainRecords.h"
#include "terrain/planet/BiomeTable.h"
#include "terrain/planet/PlanetType.h"
#include "rules/Buff.h"
#include "world/npcs/definitions/Species.h"
#include "world/npcs/NpcDefinitions.h"
#include "world/players/Party.h"
#include "world/players/Player.h"
#include "world/players/PlayerIgnoreList.h"
#include "world/players/PlayerServices.h"
#include "world/players/PlayerStore.h"
#include "world/players/store/TablePlayerStore.h"
#include "world/players/store/TableSocialStore.h"
#include "universe/SpaceShip.h"
#include "world/players/PlayerHosts.h"
#include "world/players/PlayerTerrainCache.h"
#include "tests/support/NoPlayerShips.h"

namespace {

// The stored value for "none": no party, no interaction object, never saved. AddCharacter fills
// such columns with it, because 0 would be read as a real value.
constexpr uint64_t kAllOnes = ~uint64_t(0);
constexpr uint64_t kAccount = 41;
using Row_t = Database::PlayersTable_t::Row_t;

// Builds a key whose parts all differ, so a swapped or dropped part shows up in a comparison:
// KeyOf(1) is 100, 101, 102 and so on, KeyOf(2) starts at 200.
CharacterKey_t KeyOf(uint64_t n) {
    CharacterKey_t key{};
    for (size_t i = 0; i < key.size(); ++i)
        key[i] = n * 100 + i;
    return key;
}

// A player as it is after the account login and before any character is chosen. A homeId other
// than kNone makes it a player handed over from another server, for whom loading and saving follow
// narrower rules.
SharedPointer<Player_t> NewPlayer(uint64_t accountId = kAccount, int32_t rank = 0, uint64_t homeId = Player_t::kNone) {
    SharedPointer<Player_t> player(new Player_t({}, homeId));
    player->account.accountId = accountId;
    player->accountRank = rank;
    player->loginState = ELoginState::AccountLoggedIn;
    return player;
}

// The sectors' cells as far as players leave them: who was taken out.
struct RecordedUniverseCells final : PlayerUniverseHost {
    // Raw pointers, used only to compare identity; the recorder doesn't keep a removed player
    // alive.
    std::vector<const Player_t*> removed;
    bool underAPlayersLock = false; // a removal came while the thread held a player's lock
    SharedPointer<Terrain> LoadTerrainAt(const SpaceLocationKey&) override { return {}; }
    uint64_t GetUniverseTimeMs() const override { return 0; }
    void MovePlayer(const PlayerPlacement_t&, const PlayerPlacement_t&, const SharedPointer<Player_t>&) override {}
    void AddPlayer(const PlayerPlacement_t&, const SharedPointer<Player_t>&) override {}
    void RemovePlayer(const SharedPointer<Player_t>& player) override {
        removed.push_back(player.get());
        // Once set, the flag stays set, so a single removal made under a player's lock is still
        // seen after later correct ones.
        underAPlayersLock = underAPlayersLock || GlobalLocks::HoldsPlayerLock();
    }
};

// World entry as the login runs it: under the entering player's lock.
uint32_t EnterHeld(const SharedPointer<Player_t>& player, uint64_t id, const CharacterKey_t& key, bool byKey) {
    // The guard itself is passed on, not just held: the entry may have to let the lock go for a
    // while, for example to save the character's previous player object.
    LOCK guard(player->GetMutex());
    return Player_t::EnterWorld(player, guard, id, key, byKey);
}

// Makes every stack recognisable by its position: bag 8, position 31 gives item 9031, and bag 204,
// position 119 gives 205119. Positions stay below 1000, so no two ids meet, and no id is 0, which
// would mean an empty position.
InventoryItem_t StackAt(uint8_t bag, uint8_t position) {
    return InventoryItem_t{1000 + uint64_t(bag) * 1000 + position, {bag, position, 7}, uint16_t(bag * 3 + 1),
                           uint16_t(position + 1), {}};
}

// A value in every field the store keeps, and a stack in every one of the 888 positions.
void Fill(Player_t& p) {
    PlayerPosition_t& where = *p.positionRecord;
    where.position = {1.5, -2.25, 3e9};
    where.movementDelta = {0.5f, -1.25f, 2.0f};
    where.spaceLocation = {{-7, 8, -9}, (uint64_t(1) << 32) + 5};
    where.locationKind = 1;
    where.interactionObjectId = 77;
    where.interactionKind = 0x25;
    *p.experienceRecord = {12, 3456, 789};
    p.vitals->health = 900;
    p.vitals->mana = 800;
    p.vitals->food = 700;
    p.presence.playTime = 3600;
    // InsertAcceptedQuest also notes the quest as changed. A save writes only the quests noted
    // that way, so filling the map directly would store nothing.
    PlayerQuestState_t& quests = *p.questState;
    quests.phases = {3, 9};
    quests.InsertAcceptedQuest({100, 1}, {{100, 1}, 4, {1, 2, 3}, {0, 0, 0, 4, 9}, {}});
    // A quest is keyed by its id and its source together; this one has the highest possible
    // source, to show that the whole 64 bits are stored.
    quests.InsertAcceptedQuest({101, kAllOnes}, {{101, kAllOnes}, 1, {}, {}, {}});
    p.professionState->professions = {{5, {30, 2}}, {6, {1, 0}}};
    p.professionState->learnedRecipes = {11, 12};
    p.abilityState->learnedAbilities = {21, 22};
    p.abilityState->talentPoints = {{"Sword", {{41, 2}, {42, 1}}}, {"Bow", {{43, 5}}}};
    p.inventory->currencies = {{"gold", 50}, {"tokens", 7}};
    p.progress.weaponExperience = {{"Sword", {3, 400, 17, true}}, {"Bow", {1, 0, 0, false}}};
    p.progress.weaponAbilities = {{{"Sword", "Main"}, {{{0, {31, 1}}, {2, {32, 0}}}}}};
    // One group entry has progress bytes and one has none, so an empty progress must come back as
    // an entry and not disappear.
    p.progress.achievements[51] = {1700000000, {{1, {{2, {9, 9}}, {3, {}}}}}};
    // The last value is the row id. 0 means that the planet isn't stored yet; the save puts the id
    // of the new row there.
    p.progress.favoritePlanets = {{{{1, 2, 3}, 4}, {"Home", 5, 0}}};
    p.links.otherServers = {{9, {"other.example", 1234}}}; // these two travel in the state blob
    p.save.clientSettings = {1, 0, 2};
    PlayerInventory_t& inventory = *p.inventory;
    // Nine carried bags of 32 positions make 288 and five store bags of 120 make 600, together the
    // 888 rows that the tests count.
    for (uint8_t bag = 0; bag < PlayerInventory_t::kCarriedBags; ++bag)
        for (uint8_t position = 0; position < PlayerInventory_t::kSlotsPerCarriedBag; ++position)
            inventory.bags[bag].slots[position] = StackAt(bag, position);
    for (uint8_t store = 0; store < PlayerInventory_t::kStoreBags; ++store)
        for (uint8_t position = 0; position < PlayerInventory_t::kSlotsPerStoreBag; ++position)
            inventory.storeBags[store][position] = StackAt(uint8_t(200 + store), position);
}

// Compares a stack field by field and reports its position, since "a stack differs" would be of
// little use among 888 of them.
void ExpectSameStack(const InventoryItem_t& a, const InventoryItem_t& b, int bag, int position) {
    EXPECT_TRUE(a.id == b.id && a.data == b.data && a.flags == b.flags && a.count == b.count)
        << "bag " << bag << " position " << position << ": item " << a.id << " against " << b.id;
}

// Compares what LoadPlayer and LoadInventoryItems bring back. Favourite planets and the ignore
// list are loaded or checked apart from it, so a test that cares about them compares them itself.
void ExpectSamePlayer(const Player_t& a, const Player_t& b) {
    const PlayerPosition_t &wa = *a.positionRecord, &wb = *b.positionRecord;
    EXPECT_EQ(wa.position, wb.position);
    EXPECT_EQ(wa.movementDelta, wb.movementDelta);
    EXPECT_EQ(wa.spaceLocation, wb.spaceLocation);
    EXPECT_EQ(wa.locationKind, wb.locationKind);
    EXPECT_EQ(wa.interactionObjectId, wb.interactionObjectId);
    EXPECT_EQ(wa.interactionKind, wb.interactionKind);
    EXPECT_EQ(a.experienceRecord->level, b.experienceRecord->level);
    EXPECT_EQ(a.experienceRecord->experience, b.experienceRecord->experience);
    EXPECT_EQ(a.experienceRecord->restedExperience, b.experienceRecord->restedExperience);
    EXPECT_EQ(a.vitals->health, b.vitals->health);
    EXPECT_EQ(a.vitals->mana, b.vitals->mana);
    EXPECT_EQ(a.vitals->food, b.vitals->food);
    EXPECT_EQ(a.presence.playTime, b.presence.playTime);
    EXPECT_EQ(a.links.otherServers, b.links.otherServers);
    EXPECT_EQ(a.save.clientSettings, b.save.clientSettings);
    EXPECT_EQ(a.questState->phases, b.questState->phases);
    // The sizes must agree first: the loop only walks the quests of the first player and would not
    // notice extra ones in the second.
    ASSERT_EQ(a.questState->acceptedQuests.size(), b.questState->acceptedQuests.size());
    for (const auto& [key, quest] : a.questState->acceptedQuests) {
        const AcceptedQuest_t& other = b.questState->acceptedQuests.at(key);
        EXPECT_EQ(quest.state, other.state);
        EXPECT_EQ(quest.progress, other.progress);
        EXPECT_EQ(quest.generatedQuestBytes, other.generatedQuestBytes);
    }
    EXPECT_EQ(a.professionState->professions, b.professionState->professions);
    EXPECT_EQ(a.professionState->learnedRecipes, b.professionState->learnedRecipes);
    EXPECT_EQ(a.abilityState->learnedAbilities, b.abilityState->learnedAbilities);
    EXPECT_EQ(a.abilityState->talentPoints, b.abilityState->talentPoints);
    EXPECT_EQ(a.inventory->currencies, b.inventory->currencies);
    EXPECT_EQ(a.progress.weaponExperience, b.progress.weaponExperience);
    EXPECT_EQ(a.progress.weaponAbilities, b.progress.weaponAbilities);
    ASSERT_EQ(a.progress.achievements.size(), b.progress.achievements.size());
    for (const auto& [id, achievement] : a.progress.achievements) {
        EXPECT_EQ(achievement.value, b.progress.achievements.at(id).value) << id;
        EXPECT_EQ(achievement.groups, b.progress.achievements.at(id).groups) << id;
    }
    const PlayerInventory_t &ia = *a.inventory, &ib = *b.inventory;
    for (int bag = 0; bag < PlayerInventory_t::kCarriedBags; ++bag)
        for (int position = 0; position < PlayerInventory_t::kSlotsPerCarriedBag; ++position)
            ExpectSameStack(ia.bags[bag].slots[position], ib.bags[bag].slots[position], bag, position);
    // Store bags are numbered from 200 in the stored rows, so the messages use the same numbers.
    for (int store = 0; store < PlayerInventory_t::kStoreBags; ++store)
        for (int position = 0; position < PlayerInventory_t::kSlotsPerStoreBag; ++position)
            ExpectSameStack(ia.storeBags[store][position], ib.storeBags[store][position], 200 + store, position);
}

class PlayerPersistence : public FreshWorld {
protected:
    // Works on the fixture's own tables and is installed as the player store, so
    // Player_t::EnterWorld and Player_t::Save reach the same rows that the tests read directly.
    Database::TablePlayerStore store{tables};
    ScopedHost<PlayerStore> installed{store};

    // Inserts the smallest row that can be loaded: level 1, never saved, in no party, with no
    // interaction object. Returns the new character id. The transaction ends with the function, so
    // the row can be read once this returns.
    uint64_t AddCharacter(uint64_t accountId, const std::string& name, uint64_t keySeed) {
        Database::PlayersTable_t::Columns_t c{};
        std::get<Database::Columns::Players::AccountId>(c) = accountId;
        std::get<Database::Columns::Players::Level>(c) = 1;
        std::get<Database::Columns::Players::LastSaveTime>(c) = kAllOnes;
        std::get<Database::Columns::Players::PartyId>(c) = kAllOnes;
        std::get<Database::Columns::Players::Name>(c) = CaseInsensitiveString(name);
        std::get<Database::Columns::Players::InteractionObjectId>(c) = kAllOnes;
        std::get<Database::Columns::Players::Key>(c) = KeyOf(keySeed);
        DatabaseWriteTransaction write;
        return tables.players->Insert(write, std::move(c));
    }
    // Throws for an id without a row, so a test that expects a character to be stored fails at
    // once.
    Row_t& RowOf(uint64_t characterId) { return tables.players->GetRows().at(characterId); }
    // Changes a stored row outside the save, committed at once.
    template <size_t C, class V> void SetColumn(uint64_t characterId, V value) {
        DatabaseWriteTransaction write;
        tables.players->GetRow(write, characterId)->template SetColumns<C>(value);
    }
    // Loads by character id and checks that it worked. EXPECT is used because ASSERT can't be in a
    // function that returns a value; after a refused load the caller gets the player without the
    // character's data.
    SharedPointer<Player_t> Loaded(uint64_t characterId, uint64_t accountId = kAccount, int32_t rank = 0,
                                   uint64_t homeId = Player_t::kNone) {
        SharedPointer<Player_t> player = NewPlayer(accountId, rank, homeId);
        player->characterId = characterId;
        EXPECT_TRUE(Database::LoadPlayer(tables, player, true));
        return player;
    }
    template <class Table> size_t RowsOf(Table& table, uint64_t characterId) {
        return table->template FindRows<0>(characterId).size();
    }
};

// The main round trip: fill every stored field, save, reopen the tables, load into a new player
// and compare. The same character is then found by its key, and saved again unchanged to show that
// rows are updated and not added.
TEST_F(PlayerPersistence, SavedCharacterLoadsBackTheSameAfterARestart) {
    const uint64_t id = AddCharacter(kAccount, "Ann", 1);
    AddCharacter(kAccount + 1, "Ignored", 2);
    // The ignored character is stored under an old name on purpose. The load should show the name
    // it has now, "Ignored", which it finds through the key.
    ASSERT_TRUE(Database::AddIgnore(tables, id, KeyOf(2), "OldName", "noisy"));
    SharedPointer<Player_t> saved = Loaded(id);
    Fill(*saved);
    ASSERT_EQ(Database::SavePlayer(tables, *saved), EPlayerSave::Saved);
    // A successful save empties the list of changed quests. If it didn't, each later save would
    // write the same quests again.
    EXPECT_TRUE(saved->questState->changedQuests.empty());
    EXPECT_NE(saved->progress.favoritePlanets.begin()->second.rowId, 0u);
    Restart();

    EXPECT_EQ(tables.inventoryItems->FindRows<0>(id).size(), 888u);
    const Row_t& row = RowOf(id);
    EXPECT_EQ(std::get<Database::Columns::Players::PlaceKind>(row.columns), 1u);
    // The save stamps the row with the wall clock; five seconds leave room for a slow run.
    EXPECT_NEAR(double(std::get<Database::Columns::Players::LastSaveTime>(row.columns)), double(WallClockSeconds()), 5.0);

    SharedPointer<Player_t> byId = Loaded(id);
    // LoadPlayer doesn't bring the inventory or the favourite planets, so they are read by their
    // own calls before the comparison.
    Database::LoadInventoryItems(tables, *byId);
    Database::LoadFavoritePlanets(tables, id, byId->progress.favoritePlanets);
    ExpectSamePlayer(*saved, *byId);
    EXPECT_EQ(byId->progress.favoritePlanets, saved->progress.favoritePlanets);
    EXPECT_EQ(byId->nameRecord->name, "Ann");
    EXPECT_EQ(byId->characterKey, KeyOf(1));
    // Breath has no value from Fill; 60 is what a loaded character has before its stored state is
    // applied.
    EXPECT_EQ(byId->vitals->breath, 60u);
    EXPECT_EQ(byId->save.storedState, std::get<Database::Columns::Players::StateBlob>(row.columns)); // kept for the spawn
    EXPECT_FALSE(byId->save.foreignCharacter);
    ASSERT_TRUE(byId->social.ignoreListHolder);
    ASSERT_EQ(byId->social.ignoreListHolder->list.entries.size(), 1u);
    EXPECT_EQ(byId->social.ignoreListHolder->list.entries.begin()->second.name, "Ignored"); // its current name

    SharedPointer<Player_t> byKey = NewPlayer();
    // With the last argument false the character is looked up by its key, and the load has to fill
    // in the character id.
    byKey->characterKey = KeyOf(1);
    ASSERT_TRUE(Database::LoadPlayer(tables, byKey, false));
    EXPECT_EQ(byKey->characterId, id);
    EXPECT_EQ(byKey->presence.playTime, 3600u);

    // A second save of an unchanged character adds no rows.
    const size_t rowsBefore = tables.inventoryItems->GetRows().size() + tables.quests->GetRows().size();
    ASSERT_EQ(Database::SavePlayer(tables, *byId), EPlayerSave::Saved);
    EXPECT_EQ(tables.inventoryItems->GetRows().size() + tables.quests->GetRows().size(), rowsBefore);
}

// A save rewrites only the positions whose stack differs in any of its fields.
TEST_F(PlayerPersistence, EachFieldOfAStackReachesTheStore) {
    // Changes one field in each of four stacks and empties a fifth. If the save's comparison
    // overlooked one of the fields, that position would keep its old row and the reload would
    // differ.
    const uint64_t id = AddCharacter(kAccount, "Ann", 1);
    SharedPointer<Player_t> player = Loaded(id);
    Fill(*player);
    ASSERT_EQ(Database::SavePlayer(tables, *player), EPlayerSave::Saved);
    PlayerInventory_t& inventory = *player->inventory;
    inventory.bags[0].slots[0].id = 5;
    inventory.bags[0].slots[1].count = 99;
    inventory.bags[0].slots[2].data = {1};
    inventory.bags[0].slots[3].flags = 0x8000;
    // The last position of the last store bag. Its row isn't deleted but stored as empty, which is
    // why the count below is still 888.
    inventory.storeBags[4][119] = InventoryItem_t{}; // emptied
    ASSERT_EQ(Database::SavePlayer(tables, *player), EPlayerSave::Saved);
    Restart();
    SharedPointer<Player_t> loaded = Loaded(id);
    Database::LoadInventoryItems(tables, *loaded);
    ExpectSamePlayer(*player, *loaded);
    EXPECT_EQ(tables.inventoryItems->FindRows<0>(id).size(), 888u);
}

// A character of another account loads only for ranks 2 and 4, and is then marked as foreign. Rank
// 3 is refused like rank 0, so the rule is a choice of ranks and not a minimum.
TEST_F(PlayerPersistence, LoadRefusesUnknownAndOtherAccountsCharactersUnlessPrivileged) {
    const uint64_t id = AddCharacter(kAccount, "Ann", 1);
    // There has to be an ignore list to read, or the check below that a foreign character gets
    // none would prove nothing.
    ASSERT_TRUE(Database::AddIgnore(tables, id, KeyOf(2), "Someone", ""));
    struct Case {
        uint64_t account;
        int32_t rank;
        bool loads;
        bool foreign;
    };
    for (const Case& c : {Case{kAccount, 0, true, false}, Case{kAccount + 1, 0, false, false},
                          Case{kAccount + 1, 2, true, true}, Case{kAccount + 1, 4, true, true},
                          Case{kAccount + 1, 3, false, false}}) {
        SharedPointer<Player_t> player = NewPlayer(c.account, c.rank);
        player->characterId = id;
        EXPECT_EQ(Database::LoadPlayer(tables, player, true), c.loads) << c.account << " rank " << c.rank;
        // A refused load must leave the player untouched, so its name is still empty.
        EXPECT_EQ(player->nameRecord->name, c.loads ? "Ann" : "") << "rank " << c.rank;
        EXPECT_EQ(player->save.foreignCharacter, c.foreign) << "rank " << c.rank;
        // A foreign character's ignore list is not read.
        EXPECT_EQ(bool(player->social.ignoreListHolder), c.loads && !c.foreign) << "rank " << c.rank;
    }
    SharedPointer<Player_t> missing = NewPlayer();
    // No row has this id, and no row has the key set two lines further on, so both ways of looking
    // up a character are tried without a match.
    missing->characterId = id + 10;
    EXPECT_FALSE(Database::LoadPlayer(tables, missing, true));
    missing->characterKey = KeyOf(9);
    EXPECT_FALSE(Database::LoadPlayer(tables, missing, false));
}

// The load collects the play time of every character on the account, 100 for Ann and 250 for Bob,
// which makes 350. The 4000 of the character on the other account must not be counted.
TEST_F(PlayerPersistence, TheAccountsPlayTimesAreReadWithTheCharacter) {
    const uint64_t ann = AddCharacter(kAccount, "Ann", 1);
    const uint64_t bob = AddCharacter(kAccount, "Bob", 2);
    const uint64_t other = AddCharacter(kAccount + 1, "Cid", 3);
    SetColumn<Database::Columns::Players::PlayTime>(ann, uint64_t(100));
    SetColumn<Database::Columns::Players::PlayTime>(bob, uint64_t(250));
    SetColumn<Database::Columns::Players::PlayTime>(other, uint64_t(4000));
    SharedPointer<Player_t> player = Loaded(ann);
    LOCK lock(player->GetMutex());
    EXPECT_EQ(player->presence.accountPlayTimes, (std::map<uint64_t, uint64_t>{{ann, 100}, {bob, 250}}));
    EXPECT_EQ(player->GetTotalPlayTime(), 350u) << "the clock is not running yet";
}

// Ten days at an eighth of a level per day would be 1.25 levels; the cap of 0.75 leaves 7500 of
// the 10000 points of level 1. As the cap is reached, the moments between taking the time and
// loading make no difference.
TEST_F(PlayerPersistence, RestedExperienceAtLoad) {
    const uint64_t id = AddCharacter(kAccount, "Ann", 1);
    const uint64_t now = uint64_t(WallClockSeconds());
    struct Case {
        uint64_t savedAt;
        uint32_t storedRest;
        uint32_t want;
    };
    // Never saved: nothing, whatever is stored; ten days away: the cap of three quarters of level 1.
    for (const Case& c : {Case{kAllOnes, 500, 0}, Case{now - 10 * 86400, 0, 7500}}) {
        // Writes the time of the last save, then the stored rest, directly into the row by column
        // index.
        SetColumn<18>(id, c.savedAt);
        SetColumn<32>(id, c.storedRest);
        EXPECT_EQ(Loaded(id)->experienceRecord->restedExperience, c.want) << c.savedAt;
    }
}

TEST_F(PlayerPersistence, AStoredPositionWithAnyAxisNotFiniteStartsAtTheOrigin) {
    const uint64_t id = AddCharacter(kAccount, "Ann", 1);
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    struct Case {
        VECTOR3<double> stored;
        VECTOR3<double> want;
    };
    // Each axis is bad once, with NaN and both infinities among the values. One bad axis resets
    // all three, since a position that is half stored and half zero would be a place the character
    // never was.
    for (const Case& c : {Case{{1.5, 2.0, -3.0}, {1.5, 2.0, -3.0}}, Case{{nan, 2.0, 3.0}, {0, 0, 0}},
                          Case{{1.0, inf, 3.0}, {0, 0, 0}}, Case{{1.0, 2.0, -inf}, {0, 0, 0}},
                          Case{{1.0, 2.0, nan}, {0, 0, 0}}}) {
        SetColumn<Database::Columns::Players::Position>(id, c.stored);
        EXPECT_EQ(Loaded(id)->positionRecord->position, c.want) << c.stored.x << " " << c.stored.y << " " << c.stored.z;
    }
}

// The row names no run: a player saved while inside one (the save tick, or the shutdown's save
// of a player whose leaving never ran) is stored where the run says it comes back out, since
// the run's own place may lie inside the open world's ground. The player itself stays in the run.
TEST_F(PlayerPersistence, APlayerSavedInsideARunIsStoredWhereItComesBackOut) {
    // Stands in for the instances and keeps one place per run and player. A save may ask for that
    // place but must not take the player out of its run, so a call to RemoveInstancePlayer fails
    // the test.
    struct KeptPlaces final : InstancePlayersHost {
        std::map<std::pair<uint64_t, uint64_t>, VECTOR3<double>> kept; // (run, player) -> place
        std::optional<VECTOR3<double>> RemoveInstancePlayer(uint64_t, uint64_t) override {
            ADD_FAILURE() << "a save lets no player leave its run";
            return std::nullopt;
        }
        std::optional<VECTOR3<double>> ReturnPosition(uint64_t run, uint64_t player) override {
            const auto found = kept.find({run, player});
            return found == kept.end() ? std::nullopt : std::optional(found->second);
        }
    } runs;
    ScopedHost<InstancePlayersHost> installedRuns{runs};
    const uint64_t id = AddCharacter(kAccount, "Ann", 1);
    const VECTOR3<double> inTheRun{637.25, 257.5, 1358.25}, atTheDoor{638.5, 257.75, 1358.25};
    // Only run 7 knows where this player comes back out. Run 8 has no entry, so a player in it is
    // stored at its own position, as in the open world.
    runs.kept[{7, id}] = atTheDoor;
    struct Case {
        uint64_t run;
        VECTOR3<double> stored;
    };
    for (const Case& c : {Case{7, atTheDoor}, Case{8, inTheRun} /* the run kept no place */,
                          Case{TerrainRecords::kOpenWorld, inTheRun}}) {
        SharedPointer<Player_t> player = Loaded(id);
        {
            // The save runs under the player's lock here, so position and run can't change between
            // setting them and checking that the save left them alone.
            LOCK held(player->GetMutex());
            player->positionRecord->position = inTheRun;
            player->positionRecord->terrainInstanceId = c.run;
            ASSERT_EQ(Database::SavePlayer(tables, *player), EPlayerSave::Saved);
            EXPECT_EQ(player->positionRecord->position, inTheRun) << "still in the run";
            EXPECT_EQ(player->positionRecord->terrainInstanceId, c.run);
        }
        Restart();
        EXPECT_EQ(Loaded(id)->positionRecord->position, c.stored) << "run " << c.run;
    }
}

// The points of a level grow by a tenth each time, 10000 for level 1 and 11000 for level 2, so
// rest is counted in levels and turned into points level by level. The fixed times make the
// results exact.
TEST(RestedExperience, AnEighthOfALevelPerDayUpToThreeQuarters) {
    struct Case {
        uint8_t level;
        uint32_t experience;
        uint32_t stored;
        uint64_t secondsAway; // negative: the stored time lies in the future
        uint32_t want;
    };
    const uint64_t now = 1'700'000'000;
    // For the third case, 6000 experience leaves 4000 points, 0.4 of level 1. The stored 5000
    // cover those and 1000 of level 2. A day adds 0.125 of 11000, which is 1375, so the result is
    // 6375. In the second case one second adds less than a point, and the stored value stays.
    for (const Case& c : std::initializer_list<Case>{
             {1, 6000, 5000, 0, 5000},
             {1, 6000, 5000, 1, 5000},
             {1, 6000, 5000, 86400, 6375},   // 4000 to the end of level 1, then 0.2159... of 11000
             {1, 0, 0, 86400, 1250},
             {1, 0, 0, 10 * 86400, 7500},    // capped
             {1, 9000, 0, 10 * 86400, 8150}, // 1000 of level 1, then 0.65 of level 2
             {49, 0, 0, 10 * 86400, uint32_t(0.75 * std::floor(std::pow(1.1, 48) * 10000))},
         }) {
        Player_t player({});
        *player.experienceRecord = {c.level, c.experience, 0};
        player.ApplyRestedExperience(c.stored, now - c.secondsAway, now);
        EXPECT_EQ(player.experienceRecord->restedExperience, c.want)
            << "level " << int(c.level) << ", " << c.experience << " experience, away " << c.secondsAway << " s";
    }
    Player_t future({});
    *future.experienceRecord = {1, 0, 0};
    // The last save lies after now, as when a clock was set back. The unsigned difference would be
    // a huge absence and give the full cap of 7500; the stored 123 is kept instead.
    future.ApplyRestedExperience(123, 1'800'000'000, now);
    EXPECT_EQ(future.experienceRecord->restedExperience, 123u);
}

// A character handed over from another server takes only its row here, since that server brings
// the rest. Its save writes the row and the favourite planets and leaves the other tables to the
// home server's own saves.
TEST_F(PlayerPersistence, HandedOverCharacterTakesItsRowOnlyAndSavesItsRowAndPlanets) {
    const uint64_t id = AddCharacter(kAccount, "Visitor", 1);
    // Puts the last save a day back, so that the home load has rest to work out.
    SetColumn<18>(id, uint64_t(WallClockSeconds()) - 86400);
    SharedPointer<Player_t> home = Loaded(id);
    Fill(*home);
    ASSERT_EQ(Database::SavePlayer(tables, *home), EPlayerSave::Saved);

    SharedPointer<Player_t> visitor = NewPlayer(kAccount, 0, /*homeId=*/99);
    visitor->characterId = id;
    // Set before the load, as a value brought along from the other server. The row holds 789 from
    // Fill, so 123 afterwards shows that the load neither read nor recalculated it.
    visitor->experienceRecord->restedExperience = 123;
    ASSERT_TRUE(Database::LoadPlayer(tables, visitor, true));
    EXPECT_EQ(visitor->nameRecord->name, "Visitor");
    EXPECT_EQ(visitor->experienceRecord->level, 12u);
    EXPECT_EQ(visitor->experienceRecord->restedExperience, 123u); // no rest update
    EXPECT_TRUE(visitor->questState->acceptedQuests.empty());
    EXPECT_TRUE(visitor->inventory->currencies.empty());
    EXPECT_TRUE(visitor->progress.weaponExperience.empty());
    EXPECT_TRUE(visitor->progress.achievements.empty());

    // Currency, recipe, planet and health all change, but only the last two may reach the tables.
    // The row counts taken below show that the others were passed over.
    visitor->inventory->currencies["gems"] = 5;
    visitor->professionState->learnedRecipes.insert(99);
    visitor->progress.favoritePlanets[{{5, 5, 5}, 1}] = {"Away", 4, 0};
    visitor->vitals->health = 12;
    const size_t currencyRows = tables.playerCurrency->GetRows().size();
    const size_t recipeRows = tables.playerRecipes->GetRows().size();
    ASSERT_EQ(Database::SavePlayer(tables, *visitor), EPlayerSave::Saved);
    // The player's kind is 1, as the home save stored it; the save of a handed-over character adds
    // 0x100 to it.
    EXPECT_EQ(std::get<Database::Columns::Players::PlaceKind>(RowOf(id).columns), 0x101u);
    EXPECT_EQ(std::get<Database::Columns::Players::Health>(RowOf(id).columns), 12u);
    EXPECT_EQ(tables.playerCurrency->GetRows().size(), currencyRows);
    EXPECT_EQ(tables.playerRecipes->GetRows().size(), recipeRows);
    // The planet from the home save and the new one: saving the visitor adds its planet without
    // removing what was there.
    EXPECT_EQ(tables.favoritePlanets->FindRows<0>(id).size(), 2u);
}

// Valid positions are bags 0 to 8 with positions 0 to 31, and bags 200 to 204 with positions 0 to
// 119. The cases lie on both sides of each edge; a row outside must be skipped, since using it as
// an index would write past the arrays.
TEST_F(PlayerPersistence, InventoryRowsOutsideTheBagsAreIgnored) {
    const uint64_t id = AddCharacter(kAccount, "Ann", 1);
    struct Case {
        uint8_t bag, position;
        bool used;
    };
    const std::vector<Case> cases = {{0, 0, true},    {8, 31, true},   {9, 0, false},  {0, 32, false},
                                     {200, 0, true},  {204, 119, true}, {200, 120, false}, {199, 0, false},
                                     {205, 0, false}, {255, 255, false}};
    {
        DatabaseWriteTransaction write;
        for (const Case& c : cases)
            tables.inventoryItems->Insert(write, {id, c.bag, c.position, 500u + c.bag, {c.position}, 3, 4});
    }
    SharedPointer<Player_t> player = Loaded(id);
    Database::LoadInventoryItems(tables, *player);
    size_t filled = 0;
    for (const auto& bag : player->inventory->bags)
        for (const InventoryItem_t& stack : bag.slots)
            filled += stack.id != 0;
    for (const auto& bag : player->inventory->storeBags)
        for (const InventoryItem_t& stack : bag)
            filled += stack.id != 0;
    // Exactly the four rows marked as used: (0, 0), (8, 31), (200, 0) and (204, 119). A row
    // outside that ended up in some other position would raise the count.
    EXPECT_EQ(filled, 4u);
    for (const Case& c : cases) {
        if (!c.used)
            continue;
        // A store bag's number becomes an index by taking off 200, so bag 204 is store bag 4.
        const InventoryItem_t& stack = c.bag < 9 ? player->inventory->bags[c.bag].slots[c.position]
                                                 : player->inventory->storeBags[c.bag - 200][c.position];
        EXPECT_EQ(stack.id, 500u + c.bag) << int(c.bag) << "/" << int(c.position);
        EXPECT_EQ(stack.data, std::vector<uint8_t>{c.position});
        EXPECT_EQ(stack.count, 3u);
        EXPECT_EQ(stack.flags, 4u);
    }
}

// Builds the information packet of a character nobody has loaded, so everything in it must come
// from the stored row and from the function that says which species are playable.
TEST_F(PlayerPersistence, OfflineInformationComesFromTheRowAlone) {
    const uint64_t id = AddCharacter(kAccount, "Ann", 1);
    SetColumn<8>(id, uint64_t(7));
    SetColumn<21>(id, uint64_t(66));
    // Only species 7 has a value here. For any other the packet still carries the species id, with
    // 0 as the second value.
    const Database::PlayableSpeciesValue_t playable = [](uint64_t species) -> std::optional<uint64_t> {
        if (species == 7)
            return 0xABCD;
        return std::nullopt;
    };
    SharedPointer<NetworkPacketPlayerInfo> info = Database::GetOfflinePlayerInfo(tables, id, playable);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->sector, kFreeSpaceLocationKey.x);
    EXPECT_EQ(info->ids, (std::array<uint64_t, 3>{kAllOnes, id, 66}));
    EXPECT_EQ(info->values32, (std::array<uint32_t, 4>{}));
    EXPECT_EQ(info->name, "Ann");
    EXPECT_EQ(info->text, "Ann");
    EXPECT_EQ(info->values64, (std::array<uint64_t, 2>{7, 0xABCD}));
    EXPECT_EQ(info->bytes, (std::array<uint8_t, 3>{1, 1, 0}));

    SetColumn<8>(id, uint64_t(8)); // not playable: the species id, but no model value
    info = Database::GetOfflinePlayerInfo(tables, id, playable);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->values64, (std::array<uint64_t, 2>{8, 0}));
    EXPECT_FALSE(Database::GetOfflinePlayerInfo(tables, id + 1, playable));

    // The store asks the species registry: a playable species shows its faction.
    Species::DefinePlayable(8, {}, {}, 0x55);
    const SharedPointer<NetworkPacket> answer = store.GetOfflinePlayerInfo(id);
    // The registry is shared by all tests, so it is reset before the first ASSERT that could end
    // this one early.
    Species::ResetPlayable();
    auto* stored = dynamic_cast<NetworkPacketPlayerInfo*>(answer.get());
    ASSERT_NE(stored, nullptr);
    EXPECT_EQ(stored->values64, (std::array<uint64_t, 2>{8, 0x55}));
}

// Checks the columns whose stored value isn't a plain copy of the player's field: the party and
// its rank, and the object and kind of an interaction. The second half shows that a save without a
// row writes nothing.
TEST_F(PlayerPersistence, SaveWritesRowRulesPartyAndInteraction) {
    const uint64_t id = AddCharacter(kAccount, "Ann", 1);
    SharedPointer<Player_t> player = Loaded(id);
    // The character was in party 5 and has left it since it was loaded.
    SetColumn<19>(id, uint64_t(5));
    SetColumn<20>(id, StoredPartyRank(EPartyRank::Member));
    ASSERT_FALSE(player->social.party);
    player->positionRecord->interactionObjectId = uint64_t(-5);
    // Bits above the stored range are cut off: 0x1C5 becomes 0x05. The kind 0x25 in Fill goes
    // through unchanged, so the cut lies above that.
    player->positionRecord->interactionKind = 0x1C5;
    ASSERT_EQ(Database::SavePlayer(tables, *player), EPlayerSave::Saved);
    const auto& c = RowOf(id).columns;
    EXPECT_EQ(std::get<Database::Columns::Players::PartyId>(c), kAllOnes);
    EXPECT_EQ(EPartyRank(std::get<Database::Columns::Players::PartyRank>(c)), EPartyRank::Member); // left the party: the rank stays
    EXPECT_EQ(std::get<Database::Columns::Players::InteractionObjectId>(c), kAllOnes);                       // a negative id is no object
    EXPECT_EQ(std::get<Database::Columns::Players::InteractionKind>(c), 0x05u);

    SharedPointer<Player_t> missing = NewPlayer();
    // There is no row for this id. The save must find that out before it writes to any other
    // table, or currencies and items would be stored for a character that doesn't exist.
    missing->characterId = id + 1;
    missing->inventory->currencies["gold"] = 1;
    const size_t inventoryRows = tables.inventoryItems->GetRows().size();
    EXPECT_EQ(Database::SavePlayer(tables, *missing), EPlayerSave::NoRow);
    EXPECT_TRUE(tables.playerCurrency->GetRows().empty());
    EXPECT_EQ(tables.inventoryItems->GetRows().size(), inventoryRows);
}

// A save looks only at the quests noted as changed. For each it inserts, updates or deletes a row,
// depending on whether the player still has the quest and whether it is stored.
TEST_F(PlayerPersistence, QuestRowsFollowTheChangedQuests) {
    const uint64_t id = AddCharacter(kAccount, "Ann", 1);
    SharedPointer<Player_t> player = Loaded(id);
    PlayerQuestState_t& quests = *player->questState;
    quests.InsertAcceptedQuest({1, 0}, {{1, 0}, 0, {1}, {0, 0, 0, 4, 0xAA}, {}});
    quests.InsertAcceptedQuest({2, 0}, {{2, 0}, 0, {}, {}, {}});
    ASSERT_EQ(Database::SavePlayer(tables, *player), EPlayerSave::Saved);
    ASSERT_EQ(tables.quests->GetRows().size(), 2u);

    // Quest 1 progresses and its copy changes; quest 2 is abandoned; quest 3 comes and goes
    // between two saves.
    AcceptedQuest_t& first = quests.acceptedQuests.at({1, 0});
    // Changing a quest in place notes nothing, so its key is added to changedQuests by hand.
    // Without that the save would skip the new progress.
    first.progress = {2, 2};
    first.state = 1;
    first.generatedQuestBytes = {0, 0, 0, 4, 0xBB};
    quests.changedQuests.insert({1, 0});
    // Erasing the quest alone would leave its row behind; the noted key is what leads the save to
    // delete it.
    quests.acceptedQuests.erase({2, 0});
    quests.changedQuests.insert({2, 0});
    // The insertion notes the key, and the quest is gone again before the save. The save then
    // finds neither a quest nor a row and must take that calmly.
    quests.InsertAcceptedQuest({3, 0}, {{3, 0}, 0, {}, {}, {}});
    quests.acceptedQuests.erase({3, 0});
    ASSERT_EQ(Database::SavePlayer(tables, *player), EPlayerSave::Saved);

    // In this table the character id is the second column, hence the index 1.
    const auto rows = tables.quests->FindRows<1>(id);
    ASSERT_EQ(rows.size(), 1u);
    const auto& c = rows.front()->columns;
    EXPECT_EQ(std::get<Database::Columns::Quests::QuestId>(c), 1u);
    EXPECT_EQ(std::get<Database::Columns::Quests::State>(c), 1u);
    EXPECT_EQ(std::get<Database::Columns::Quests::Progress>(c), (std::vector<uint8_t>{2, 2}));
    EXPECT_EQ(std::get<Database::Columns::Quests::GeneratedQuest>(c), (std::vector<uint8_t>{0, 0, 0, 4, 0xAA})); // the copy of the first save
}

// Two quests are stored with a copy, one readable and one not. The load turns the first into a
// quest object; the second keeps its bytes, so that the next save loses nothing, and the log names
// it.
TEST_F(PlayerPersistence, AStoredQuestCopyIsReadBackAndABadOneIsKeptAsItsBytes) {
    TempFolder logs;
    CreateLogFile(LOGFILE_ERROR, logs.Path("error-log.txt"));
    const uint64_t id = AddCharacter(kAccount, "Ann", 1);
    SharedPointer<Player_t> player = Loaded(id);
    GeneratedQuest copy;
    copy.generatedId = 31;
    copy.questId = 900;
    copy.preQuests = {4};
    // The buffer has room for the four-byte format number and the exact size of the serialized
    // quest, so that no spare bytes follow the copy.
    std::vector<uint8_t> good(4 + copy.GetSerializedSize(uint16_t(15)));
    copy.Serialize(Network::WriteU32(Network::Buffer_t(good), 4), uint16_t(15));
    // Begins like a good copy but ends after a single further byte, so reading the quest from it
    // must fail.
    const std::vector<uint8_t> bad{0, 0, 0, 4, 0xAA};
    player->questState->InsertAcceptedQuest({31, 0}, {{31, 0}, 0, {}, good, {}});
    player->questState->InsertAcceptedQuest({32, 0}, {{32, 0}, 0, {}, bad, {}});
    ASSERT_EQ(Database::SavePlayer(tables, *player), EPlayerSave::Saved);

    SharedPointer<Player_t> again = Loaded(id);
    const AcceptedQuest_t& read = again->questState->acceptedQuests.at({31, 0});
    ASSERT_TRUE(read.generatedQuest);
    EXPECT_EQ(read.generatedQuest->questId, 900u);
    EXPECT_EQ(read.generatedQuest->preQuests, std::vector<uint64_t>{4});
    const AcceptedQuest_t& kept = again->questState->acceptedQuests.at({32, 0});
    EXPECT_FALSE(kept.generatedQuest);
    EXPECT_EQ(kept.generatedQuestBytes, bad) << "kept, and written back as it was";
    // The log has to be flushed and closed before its file is read back, or the line might still
    // be in memory.
    FlushLogFiles();
    CloseLogFiles();
    EXPECT_NE(logs.Get("error-log.txt").find("the stored copy of quest 32 (source 0) cannot be read"), std::string::npos);
}

// The generated quests a player took over from another server are kept with its state: a restart
// gives them back; a damaged one is refused with a WARNING, and those before it are kept.
TEST_F(PlayerPersistence, ThePlayersOwnGeneratedQuestsAreKeptOverARestart) {
    TempFolder logs;
    CreateLogFile(LOGFILE_ERROR, logs.Path("error-log.txt"));
    PlayerGeneratedQuests quests;
    ScopedHost<PlayerQuestsHost> installQuests{quests};
    // Builds a quest the way the player holds it, as a shared pointer to a constant object: once
    // taken over it is no longer changed.
    auto own = [](uint64_t generatedId, uint64_t questId, std::vector<uint64_t> pre) {
        auto* quest = new GeneratedQuest;
        quest->generatedId = generatedId;
        quest->questId = questId;
        quest->preQuests = std::move(pre);
        return SharedPointer<const GeneratedQuest>(quest);
    };
    const uint64_t id = AddCharacter(kAccount, "Ann", 1);
    SharedPointer<Player_t> player = Loaded(id);
    player->questState->generatedQuests = {{7, own(7, 900, {3})}, {12, own(12, 901, {})}};
    // A second value in the same stored state. It shows further down that damage to the quests
    // doesn't cost the values read before them.
    player->vitals->breath = 44;
    ASSERT_EQ(Database::SavePlayer(tables, *player), EPlayerSave::Saved);
    Restart();

    // Loading only keeps the stored state as bytes; RestoreState turns them into values. Both
    // steps are done here, the second under the player's lock.
    auto restored = [&] {
        SharedPointer<Player_t> again = Loaded(id);
        LOCK held(again->GetMutex());
        again->RestoreState(true, again->save.storedState, again);
        return again;
    };
    SharedPointer<Player_t> again = restored();
    const auto& kept = again->questState->generatedQuests;
    ASSERT_EQ(kept.size(), 2u);
    for (const auto& [key, quest] : player->questState->generatedQuests) {
        ASSERT_TRUE(kept.contains(key) && kept.at(key)) << key;
        // The quests are compared in their serialized form, which covers every field that is
        // stored.
        EXPECT_EQ(WriteGeneratedQuestCopy(*kept.at(key)), WriteGeneratedQuestCopy(*quest)) << key;
    }
    EXPECT_EQ(again->vitals->breath, 44u);

    // The second quest's body cut short (the blob ends with it), then one of a format no copy
    // is written in.
    const std::vector<uint8_t> blob = std::get<Database::Columns::Players::StateBlob>(RowOf(id).columns);
    // The state ends with the record of quest 12, the highest key of the map: eight bytes in front
    // of the copy, then the copy itself. Taking both sizes off the end gives the start of that
    // record.
    const size_t lastRecord = blob.size() - WriteGeneratedQuestCopy(*player->questState->generatedQuests.at(12)).size() - 8;
    // Three bytes short at the end, which falls into the body of quest 12 and leaves quest 7
    // whole.
    std::vector<uint8_t> cut(blob.begin(), blob.end() - 3);
    std::vector<uint8_t> oldFormat = blob;
    // Skips the eight bytes in front of the copy and then three bytes of the format number, so its
    // lowest byte is changed from 4 to 1.
    oldFormat[lastRecord + 8 + 3] = 1;
    for (const auto& [damaged, logged] : {std::pair{cut, "generated quest 12 (format 4) cannot be read"},
                                          std::pair{oldFormat, "generated quest 12 (format 1) cannot be read"}}) {
        SCOPED_TRACE(logged);
        SetColumn<Database::Columns::Players::StateBlob>(id, damaged);
        SharedPointer<Player_t> read = restored();
        // Reading stops at the damaged quest; quest 7 stands before it and is kept in both cases.
        EXPECT_EQ(read->questState->generatedQuests.size(), 1u);
        EXPECT_TRUE(read->questState->generatedQuests.contains(7)) << "the quest before the damage is kept";
        EXPECT_EQ(read->vitals->breath, 44u);
        FlushLogFiles();
        EXPECT_NE(logs.Get("error-log.txt").find("[WARNING]: State of character " + std::to_string(id) + ": " + logged),
                  std::string::npos)
            << logs.Get("error-log.txt");
    }
    CloseLogFiles();
}

// Achievement 60 has progress but hasn't been earned, as its value 0 says; 61 is earned and has no
// progress. Each therefore leads to one row in one table, and neither to a row in the other.
TEST_F(PlayerPersistence, AchievementEarnedZeroWritesOnlyItsProgress) {
    const uint64_t id = AddCharacter(kAccount, "Ann", 1);
    SharedPointer<Player_t> player = Loaded(id);
    player->progress.achievements[60] = {0, {{1, {{1, {7}}}}}};
    player->progress.achievements[61] = {5, {}};
    ASSERT_EQ(Database::SavePlayer(tables, *player), EPlayerSave::Saved);
    ASSERT_EQ(tables.achievementsEarned->GetRows().size(), 1u);
    EXPECT_EQ(std::get<Database::Columns::AchievementsEarned::AchievementId>(tables.achievementsEarned->GetRows().begin()->second.columns), 61u);
    ASSERT_EQ(tables.achievementProgress->GetRows().size(), 1u);
    EXPECT_EQ(std::get<Database::Columns::AchievementProgress::Progress>(tables.achievementProgress->GetRows().begin()->second.columns), std::vector<uint8_t>{7});

    // An earned row is never updated.
    player->progress.achievements[61].value = 9;
    ASSERT_EQ(Database::SavePlayer(tables, *player), EPlayerSave::Saved);
    EXPECT_EQ(std::get<Database::Columns::AchievementsEarned::Value>(tables.achievementsEarned->GetRows().begin()->second.columns), 5u);
}

// Adds the social store to the fixture, since loading a player with a party id may load that
// party, or dissolve it, through the store.
class PlayerPersistenceParties : public PlayerPersistence {
protected:
    // Parties load, dissolve and lose members through the social store of these tables.
    Database::TableSocialStore social{tables};
    ScopedHost<SocialStore> socialInstalled{social};

    // Loaded parties stay in a registry that outlives the test. They are taken out, so that a
    // later test whose new party gets the same id doesn't find an old one.
    void TearDown() override {
        for (uint64_t party : parties)
            Party::Unregister(party);
        PlayerPersistence::TearDown();
    }
    // Stores a party and enters it in its members' rows, as if it had been formed in an earlier
    // run. Nothing is put in the registry, so the first load of a member has to read it from the
    // tables.
    uint64_t AddParty(const std::vector<uint64_t>& members) {
        uint64_t party = 0;
        {
            DatabaseWriteTransaction write;
            // This transaction ends with its block, because SetColumn opens one of its own for
            // every member.
            party = tables.parties->Insert(write, {ELootMethod::Group, EItemQuality::Rare});
        }
        for (uint64_t member : members) {
            SetColumn<19>(member, party);
            SetColumn<20>(member, StoredPartyRank(EPartyRank::Member));
        }
        parties.push_back(party);
        return party;
    }
    std::vector<uint64_t> parties;
};

// The first member's load reads the party and registers it; the second member's load must get the
// very same object, or the two would be in separate copies of one party.
TEST_F(PlayerPersistenceParties, LoadFindsOrLoadsTheStoredParty) {
    const uint64_t a = AddCharacter(kAccount, "A", 1), b = AddCharacter(kAccount, "B", 2);
    const uint64_t alone = AddCharacter(kAccount, "C", 3);
    const uint64_t party = AddParty({a, b});
    // Only one character belongs to this party. That isn't a party any more, so its load has to
    // delete it and clear the character's row.
    const uint64_t single = AddParty({alone});

    SharedPointer<Player_t> first = Loaded(a);
    ASSERT_TRUE(first->social.party);
    EXPECT_EQ(first->social.party->partyId, party);
    EXPECT_EQ(first->social.party->lootQuality, EItemQuality::Rare);
    EXPECT_EQ(first->social.party->members.size(), 2u);
    EXPECT_EQ(Loaded(b)->social.party.get(), first->social.party.get()); // from the registry

    // A party with one member left is dissolved at load.
    EXPECT_FALSE(Loaded(alone)->social.party);
    EXPECT_EQ(tables.parties->GetRow(single), nullptr);
    EXPECT_EQ(std::get<Database::Columns::Players::PartyId>(RowOf(alone).columns), kAllOnes);

    // The save writes the party and the member's rank.
    first->social.party->members.at(a).rank = EPartyRank::Leader;
    ASSERT_EQ(Database::SavePlayer(tables, *first), EPlayerSave::Saved);
    EXPECT_EQ(std::get<Database::Columns::Players::PartyId>(RowOf(a).columns), party);
    EXPECT_EQ(EPartyRank(std::get<Database::Columns::Players::PartyRank>(RowOf(a).columns)), EPartyRank::Leader);
}

// Follows a party of three down to its end. Removing an offline member clears only that member's
// row; removing the second leaves one member, so the party, its row and its registry entry all go.
TEST_F(PlayerPersistenceParties, RemovingMembersClearsTheirRowsAndDissolvesTheLastPair) {
    const uint64_t a = AddCharacter(kAccount, "A", 1), b = AddCharacter(kAccount, "B", 2);
    const uint64_t c = AddCharacter(kAccount, "C", 3);
    const uint64_t partyId = AddParty({a, b, c});
    SharedPointer<Player_t> online = Loaded(a);
    // The test holds its own reference: the dissolving makes the player drop its party, and the
    // object must last until the call returns.
    SharedPointer<Party> party = online->social.party;
    ASSERT_TRUE(party);
    // With the player entered, A counts as online, so the dissolving must clear the party in the
    // living player as well as in the row.
    party->members.at(a).player = online;

    // Nobody in the party has this id, so nothing is removed and the call says so.
    EXPECT_FALSE(party->RemoveMember(c + 10, false));
    EXPECT_TRUE(party->RemoveMember(c, true)); // offline: its row loses the party
    EXPECT_EQ(std::get<Database::Columns::Players::PartyId>(RowOf(c).columns), kAllOnes);
    EXPECT_EQ(std::get<Database::Columns::Players::PartyId>(RowOf(a).columns), partyId);
    EXPECT_NE(tables.parties->GetRow(partyId), nullptr);

    EXPECT_TRUE(party->RemoveMember(b, false)); // leaves A alone, in the world: dissolved
    EXPECT_EQ(tables.parties->GetRow(partyId), nullptr);
    EXPECT_EQ(std::get<Database::Columns::Players::PartyId>(RowOf(a).columns), kAllOnes);
    EXPECT_EQ(std::get<Database::Columns::Players::PartyId>(RowOf(b).columns), kAllOnes);
    EXPECT_FALSE(online->social.party);
    EXPECT_FALSE(Party::Get(partyId));
}

// Follows one character through several sessions. At any time one player object is registered for
// it, and a new entry must either be refused or first bring the old object's state into the store
// and take its place.
TEST_F(PlayerPersistence, WorldEntryLoadsRegistersAndSaveRetiresThePlayer) {
    RecordedUniverseCells cells;
    ScopedHost<PlayerUniverseHost> installedCells{cells};
    const uint64_t id = AddCharacter(kAccount, "Ann", 1);
    SetColumn<6>(id, uint8_t(11));
    // Far more mana than the character can have. After the entry it is cut to the maximum of 3890.
    SetColumn<10>(id, uint32_t(99999));
    {
        DatabaseWriteTransaction write;
        tables.inventoryItems->Insert(write, {id, 0, 3, 42, {}, 2, 0});
    }
    SharedPointer<Player_t> player = NewPlayer();
    // Entry loads the row and the inventory, works out the maximum values and registers the player
    // under its id and its key.
    ASSERT_EQ(EnterHeld(player, id, {}, false), Player_t::kEnterEntered);
    EXPECT_EQ(OnlinePlayers::GetPlayer(id).get(), player.get());
    EXPECT_EQ(OnlinePlayers::GetPlayerByKey(KeyOf(1)).get(), player.get());
    EXPECT_EQ(player->loginState.load(), ELoginState::OutOfWorldTicking);
    EXPECT_EQ(player->inventory->bags[0].slots[3].id, 42u);
    EXPECT_EQ(player->vitals->maxHealth, 2593u);
    EXPECT_EQ(player->vitals->maxMana, 3890u);
    EXPECT_EQ(player->vitals->mana, 3890u);
    EXPECT_EQ(player->positionRecord->locationKind, 2u);

    SharedPointer<Player_t> second = NewPlayer();
    // The character is asked for by its key this time; the running session is found that way as
    // well and is left alone.
    EXPECT_EQ(EnterHeld(second, 0, KeyOf(1), true), Player_t::kEnterAlreadyOnline);
    // A player that has left and that its save still keeps (a batch in flight) is still leaving.
    player->loginState = ELoginState::LeavingWorld;
    // A batch of actions still in flight will change this player, so it can't be saved for the
    // last time yet and the entry has to be refused.
    player->pendingAtomicActions = 1;
    EXPECT_EQ(EnterHeld(second, id, {}, false), Player_t::kEnterStillLeaving);
    // A refused entry takes the character id back. Otherwise the second player would pass for the
    // character that the first one still is.
    EXPECT_EQ(second->characterId, Player_t::kNone);
    EXPECT_EQ(OnlinePlayers::GetPlayer(id).get(), player.get());
    player->pendingAtomicActions = 0;

    // The save of a player that has left writes it and takes it out of the registries. The
    // entry of its character does not wait for the save tick to run that save: it runs it.
    player->vitals->health = 321;
    EXPECT_EQ(EnterHeld(second, id, {}, false), Player_t::kEnterEntered);
    EXPECT_EQ(std::get<Database::Columns::Players::Health>(RowOf(id).columns), 321u);
    EXPECT_EQ(OnlinePlayers::GetPlayer(id).get(), second.get());
    EXPECT_EQ(OnlinePlayers::GetPlayerByKey(KeyOf(1)).get(), second.get());
    // Nor do the sectors it watched from its ship keep it. Like the terrains it is taken out of,
    // their locks come before players' locks: the entry let its own player's lock go for it.
    EXPECT_EQ(cells.removed, std::vector<const Player_t*>{player.get()});
    EXPECT_FALSE(cells.underAPlayersLock);
    // The object let go writes nothing more when its save tick comes late: its stale state
    // would overwrite the saves of the character's new session.
    player->vitals->health = 5;
    // Returns false because the player isn't kept any more; nothing is written, so the row still
    // has 321 and not 5.
    EXPECT_FALSE(Player_t::Save(player));
    EXPECT_EQ(std::get<Database::Columns::Players::Health>(RowOf(id).columns), 321u);
    EXPECT_EQ(OnlinePlayers::GetPlayer(id).get(), second.get());
    EXPECT_TRUE(Player_t::Save(second)); // in the world: kept
    EXPECT_EQ(cells.removed.size(), 1u) << "a player kept stays in its cells";

    // A save elsewhere has let the player go but has not reached the registry yet: the entry
    // does not wait for it (the client was told it left), the stale entry gives way.
    second->loginState = ELoginState::LeavingWorld;
    {
        LOCK guard(second->GetMutex());
        // Marks the player as already let go while its registry entry is still there, the moment
        // between the two steps of a save on another thread.
        second->save.retired = true;
    }
    SharedPointer<Player_t> third = NewPlayer();
    EXPECT_EQ(EnterHeld(third, id, {}, false), Player_t::kEnterEntered);
    EXPECT_EQ(OnlinePlayers::GetPlayer(id).get(), third.get());
    // The removal compares the object, not just the id: the entry now belongs to the third player,
    // so removing the second changes nothing.
    OnlinePlayers::RemoveOnlinePlayer(*second); // the late save's own removal leaves the new entry
    EXPECT_EQ(OnlinePlayers::GetPlayer(id).get(), third.get());
    OnlinePlayers::RemoveOnlinePlayer(*third);

    // No row has this id. The load fails, and the player is given back without a character id.
    SharedPointer<Player_t> stranger = NewPlayer();
    EXPECT_EQ(EnterHeld(stranger, id + 5, {}, false), Player_t::kEnterLoadFailed);
    EXPECT_EQ(stranger->characterId, Player_t::kNone);
}

// World entry gives the character the faction and the buffs of its playable species, the buffs
// caused by itself: a buff with distinct causers under the player's own key, any other under the
// shared key; an id no buff has is passed over.
TEST_F(PlayerPersistence, WorldEntryAppliesTheSpeciesBuffs) {
    // With distinct causers the same buff can be on an entity once for each causer, so it is
    // stored under the causer's own key; the other kind goes under a key shared by all.
    SharedPointer<Buff> own = MakeDefinition(601);
    own->distinctCausers = true;
    SharedPointer<Buff> shared = MakeDefinition(602);
    Buff::Register(own);
    Buff::Register(shared);
    TempFolder folder;
    folder.Put("characters.xml", R"(<characters>
  <playableSpecies ID="7" Name="Settler" FactionID="3"><habitat><planetType ID="0"/></habitat><buff ID="602" ID="601" ID="999"/></playableSpecies>
</characters>)");
    BiomeTable biomes;
    PlanetTypeTables planets;
    // Naming the entry is enough to create it: the index operator of the map inserts a default
    // one. It gives the species' habitat a planet type 0 to refer to.
    planets.PlanetTypeTable[{0, 0}][0];
    planets.PlanetTypeWeights[{0, 0, 0}] = {{0, 1.0}};
    std::vector<std::function<void()>> deferred;
    // Species must be read before the entry, which looks up the character's species and its buffs.
    // The buffs are registered earlier still.
    ASSERT_TRUE(Species::Initialize(deferred, folder.Dir().string() + "/", biomes, planets));
    const uint64_t id = AddCharacter(kAccount, "Ann", 1);
    SetColumn<Database::Columns::Players::SpeciesId>(id, uint64_t(7));

    SharedPointer<Player_t> player = NewPlayer();
    ASSERT_EQ(EnterHeld(player, id, {}, false), Player_t::kEnterEntered);
    {
        LOCK lock(player->GetMutex());
        const SharedPointer<Entity> self(player);
        EXPECT_TRUE(Entity::GetBuff(self, Entity::GetCauserKey(self, *own), 601));
        EXPECT_TRUE(Entity::GetBuff(self, kSharedBuffCauser, 602));
        // Counts across all causers. Two means that 601 and 602 are there once each and that the
        // unknown id 999 added nothing.
        size_t count = 0;
        for (const auto& [causer, buffs] : player->GetBuffsConst())
            count += buffs.size();
        EXPECT_EQ(count, 2u);
        EXPECT_EQ(player->speciesRecord->speciesValue, 3u); // the faction that attitudes compare
        // The player's buffs are removed before the definitions they were made from are cleared at
        // the end of the test.
        player->buffs->buffs.clear();
    }
    OnlinePlayers::RemoveOnlinePlayer(*player);
    Species::ClearAll();
    Buff::ClearAll();
}

// Whether a save keeps the player in memory: a player in the world (or entering it, or handed
// over) always; one that has left only while a batch of atomic actions is in flight. The save
// tick writes a player in the world every 24th run and one that has left at once.
TEST_F(PlayerPersistence, TheSaveKeepsAPlayerUntilItHasLeftForGood) {
    const uint64_t id = AddCharacter(kAccount, "Ann", 1);
    struct Case {
        const char* what;
        ELoginState state;
        uint32_t batchesInFlight;
        bool kept;
    };
    // The last column is what Save returns: true while the player has to stay in memory. In all
    // six cases the row is written; only whether the player remains registered differs.
    for (const Case& c : std::initializer_list<Case>{
             {"in the world", ELoginState::InWorld, 0, true},
             {"entering", ELoginState::OutOfWorldTicking, 0, true},
             {"handed over", ELoginState::HandedOver, 0, true},
             {"logged out, a batch in flight", ELoginState::LeavingWorld, 1, true},
             {"logged out", ELoginState::LeavingWorld, 0, false},
             {"disconnected", ELoginState::Gone, 0, false},
         }) {
        SharedPointer<Player_t> player = NewPlayer();
        ASSERT_EQ(EnterHeld(player, id, {}, false), Player_t::kEnterEntered) << c.what;
        player->loginState = c.state;
        player->pendingAtomicActions = c.batchesInFlight;
        {
            LOCK lock(player->GetMutex());
            // A different value for each state, so the row shows that this round's save wrote it
            // and not the round before.
            player->vitals->health = 400 + uint32_t(c.state);
        }
        const bool leftWorld = c.state == ELoginState::LeavingWorld || c.state == ELoginState::Gone;
        // Asked for the first time, the tick is due only for a player that has left. One in the
        // world waits for its 24th run.
        EXPECT_EQ(Player_t::SaveTickDue(player), leftWorld) << c.what << ": the first run of the tick";
        EXPECT_EQ(Player_t::Save(player), c.kept) << c.what;
        EXPECT_EQ(std::get<Database::Columns::Players::Health>(RowOf(id).columns), 400 + uint32_t(c.state)) << c.what;
        EXPECT_EQ(OnlinePlayers::GetPlayer(id).get(), c.kept ? player.get() : nullptr) << c.what;
        // Ends the batch and removes the player by hand, since the next round enters with the same
        // character and would be refused if this one were still registered.
        player->pendingAtomicActions = 0;
        OnlinePlayers::RemoveOnlinePlayer(*player);
    }
    SharedPointer<Player_t> player = NewPlayer();
    ASSERT_EQ(EnterHeld(player, id, {}, false), Player_t::kEnterEntered);
    player->loginState = ELoginState::InWorld;
    int due = 0, firstDue = 0;
    // Counts the runs that were due among 48 and remembers the first. The counter is raised only
    // when the call returns true, so the result is run 24 and a total of two, for runs 24 and 48.
    for (int run = 1; run <= 48; ++run)
        if (Player_t::SaveTickDue(player) && ++due == 1)
            firstDue = run;
    EXPECT_EQ(firstDue, 24);
    EXPECT_EQ(due, 2);
    OnlinePlayers::RemoveOnlinePlayer(*player);
}

// What the player code asks of the ships, recorded; the save's call notes whether the player's
// lock was free then (tried from another thread, since the lock is recursive).
class RecordedPlayerShips final : public NoPlayerShips {
public:
    // The ids asked for, in order. An empty list for a character means that no ship was looked up
    // for it, which is a different thing from a ship that wasn't found.
    std::vector<uint64_t> loaded;
    std::vector<std::pair<uint64_t, uint64_t>> saved;
    std::vector<bool> playerLockFree;
    SharedPointer<PlayerShip> ship;
    // The player whose lock is tried during a save. It must be set before the save runs, because
    // the probe uses it without a check.
    SharedPointer<Player_t> watched;
    SharedPointer<PlayerShip> LoadSpaceShip(uint64_t shipId) override {
        loaded.push_back(shipId);
        return ship;
    }
    void SaveSpaceShipsOf(uint64_t characterId, uint64_t groupId) override {
        saved.emplace_back(characterId, groupId);
        bool free = false;
        std::thread probe([&] {
            // A timeout of 0 only tries the lock. If the saving thread still held it, waiting here
            // would block for good, since that thread waits for this one to end.
            LOCK tried(watched->GetMutex(), 0);
            free = tried.IsHeld();
        });
        // The thread is joined before the result is read, so free has its final value.
        probe.join();
        playerLockFree.push_back(free);
    }
};

// World entry looks up the ship a character stands in by its location index (2^32 or more) and
// stands it in no ship below that; the save writes the character's ships (no group: all ones)
// once the player's lock is let go.
TEST_F(PlayerPersistence, WorldEntryFindsTheShipAboardAndSaveWritesTheShips) {
    using PlaceKind_t = std::tuple_element_t<Database::Columns::Players::PlaceKind, Database::PlayersTable_t::Columns_t>;
    // Ships have location indexes from 2^32 upwards. The second character gets the same index less
    // 2^32, which is 17, so only the range tells the two apart.
    constexpr uint64_t kShipIndex = (uint64_t(1) << 32) + 17;
    RecordedPlayerShips ships;
    ScopedHost<PlayerShipsHost> shipHost{ships};
    SpaceObjectInit_t init;
    init.location = {{1, 2, 3}, kShipIndex};
    ships.ship = SharedPointer<PlayerShip>(SharedPointer<SpaceShip>(new SpaceShip(init)));
    const uint64_t aboard = AddCharacter(kAccount, "Aboard", 1);
    const uint64_t below = AddCharacter(kAccount, "Below", 2);
    for (const auto& [id, index] : {std::pair{aboard, kShipIndex}, std::pair{below, kShipIndex - (uint64_t(1) << 32)}}) {
        SetColumn<Database::Columns::Players::PlaceId>(id, index);
        // Both rows say kind 1, aboard a ship. The character whose index is too low has to be
        // moved to kind 2 by the entry.
        SetColumn<Database::Columns::Players::PlaceKind>(id, PlaceKind_t(1));
    }

    SharedPointer<Player_t> player = NewPlayer();
    ASSERT_EQ(EnterHeld(player, aboard, {}, false), Player_t::kEnterEntered);
    // The ship is asked for by the full index, including the part above 2^32.
    EXPECT_EQ(ships.loaded, (std::vector<uint64_t>{kShipIndex}));
    EXPECT_EQ(player->positionRecord->ship.get(), ships.ship.get());
    EXPECT_EQ(player->positionRecord->locationKind, 1u);

    SharedPointer<Player_t> other = NewPlayer();
    ASSERT_EQ(EnterHeld(other, below, {}, false), Player_t::kEnterEntered);
    EXPECT_EQ(ships.loaded.size(), 1u) << "no ship below 2^32";
    EXPECT_FALSE(other->positionRecord->ship);
    EXPECT_EQ(other->positionRecord->locationKind, 2u);

    ships.watched = player;
    EXPECT_TRUE(Player_t::Save(player));
    // The player has no group, so kNone is passed along with the character id.
    EXPECT_EQ(ships.saved, (std::vector<std::pair<uint64_t, uint64_t>>{{aboard, Player_t::kNone}}));
    EXPECT_EQ(ships.playerLockFree, std::vector<bool>{true});
    OnlinePlayers::RemoveOnlinePlayer(*player);
    OnlinePlayers::RemoveOnlinePlayer(*other);
}

// The old character, whole, or the new one, whole: never a mix, wherever the save is cut, with
// or without a power loss after the cut.
TEST(PlayerPersistenceCrash, ACrashInTheMiddleOfASaveLeavesOneWholeCharacter) {
    // What is compared after a crash: the character's row, its items and its currencies, three
    // tables that one save changes together. The items are kept by row id, so a row that was
    // replaced instead of updated counts as a difference too.
    struct Snapshot {
        Database::PlayersTable_t::Columns_t row;
        std::map<uint64_t, Database::InventoryItemsTable_t::Columns_t> items;
        std::vector<Database::PlayerCurrencyTable_t::Columns_t> currencies;
        bool operator==(const Snapshot&) const = default;
    };
    const std::string folder = "world/";
    Database::WorldTables_t tables;
    // Opens the tables on whatever file system is in use at that moment, here the one in memory.
    auto open = [&] {
        std::string error;
        EXPECT_TRUE(Database::Initialize(tables, folder, nullptr, error)) << error;
    };
    auto snapshot = [](Database::WorldTables_t& world, uint64_t id) {
        Snapshot s;
        s.row = world.players->GetRows().at(id).columns;
        // Every save stamps its own time. Left in, it would make two equal saves look different.
        std::get<Database::Columns::Players::LastSaveTime>(s.row) = 0; // the time of the save
        for (const auto& [rowId, row] : world.inventoryItems->GetRows())
            s.items[rowId] = row.columns;
        for (const auto& [rowId, row] : world.playerCurrency->GetRows())
            s.currencies.push_back(row.columns);
        return s;
    };

    // The first save, on a disk in memory.
    test::MemoryDatabaseFileSystem first;
    SharedPointer<Player_t> player = NewPlayer();
    Snapshot before;
    {
        test::ScopedDatabaseFileSystem use(first);
        open();
        Database::PlayersTable_t::Columns_t c{};
        std::get<Database::Columns::Players::AccountId>(c) = kAccount;
        std::get<Database::Columns::Players::LastSaveTime>(c) = kAllOnes;
        std::get<Database::Columns::Players::PartyId>(c) = kAllOnes;
        std::get<Database::Columns::Players::Key>(c) = KeyOf(1);
        {
            DatabaseWriteTransaction write;
            player->characterId = tables.players->Insert(write, std::move(c));
        }
        ASSERT_TRUE(Database::LoadPlayer(tables, player, true));
        Fill(*player);
        ASSERT_EQ(Database::SavePlayer(tables, *player), EPlayerSave::Saved);
        before = snapshot(tables, player->characterId);
        // Closes the tables before the image is taken, so the image is a finished store and not
        // one with work still open.
        tables.Close();
    }
    // Every later run starts from this same image, so each crash hits the second save under equal
    // conditions.
    const std::map<std::string, std::vector<uint8_t>> image = first.Snapshot();
    // The second save changes the row, every carried stack and a currency.
    player->vitals->health = 1;
    for (auto& bag : player->inventory->bags)
        for (InventoryItem_t& stack : bag.slots)
            stack.count = uint16_t(stack.count + 100);
    player->inventory->currencies["gold"] = 51;
    // Runs the second save on a fresh copy of the image and cuts it at the given file operation,
    // then reads the character back. A crashAt of 0 means no cut; that run gives the new state and
    // the number of operations.
    auto secondSave = [&](uint64_t crashAt, uint64_t& operations) {
        bool crashed = false;
        Snapshot found = RunCutByCrash(
            image, folder, crashAt,
            [&](Database::WorldTables_t& world) { EXPECT_EQ(Database::SavePlayer(world, *player), EPlayerSave::Saved); },
            [&](Database::WorldTables_t& world) { return snapshot(world, player->characterId); }, operations, crashed);
        EXPECT_EQ(crashed, crashAt != 0);
        return found;
    };
    uint64_t operations = 0;
    const Snapshot after = secondSave(0, operations);
    // The two states must differ, or the check in the loop would pass whatever a crash left
    // behind.
    ASSERT_FALSE(before == after);
    ASSERT_GT(operations, 3u);
    // Every operation around the journal and the commit point at both ends; the data writes in
    // between (one per row) are alike, so a stride of them.
    for (uint64_t crashAt = 1; crashAt <= operations;
         crashAt += (crashAt < 24 || crashAt + 24 > operations) ? 1 : 97) {
        // The operation count of a run that was cut is of no use; the limit of the loop comes from
        // the whole run. The steps go 1, 2, 3 up to 24 and then on to 121 and 218.
        uint64_t ignored = 0;
        const Snapshot found = secondSave(crashAt, ignored);
        // Either whole state is right, since the cut may come before or after the commit. A new
        // row together with old items would equal neither.
        EXPECT_TRUE(found == before || found == after) << "crashed at operation " << crashAt << " of " << operations;
    }
}

// A commit that fails leaves the stored character as it was; the player keeps its changed quests
// for the next save, and the failure is logged once for the player however often it repeats.
TEST_F(PlayerPersistence, AFailedSaveKeepsTheOldRowsAndIsLoggedOnce) {
    TempFolder logs;
    CreateLogFile(LOGFILE_ERROR, logs.Path("error-log.txt"));
    const uint64_t id = AddCharacter(kAccount, "Ann", 1);
    SharedPointer<Player_t> player = Loaded(id);
    // 5 is the value that reaches the disk before the failures begin, 6 the one that must wait
    // until writing works again.
    player->vitals->health = 5;
    ASSERT_EQ(Database::SavePlayer(tables, *player), EPlayerSave::Saved);
    player->vitals->health = 6;
    player->questState->InsertAcceptedQuest({7, 0}, {{7, 0}, 0, {}, {}, {}});
    {
        // Wraps the file system in use, so reading and everything else go on as usual and only the
        // chosen operation fails.
        test::FaultDatabaseFileSystem faulty(platform::GetDatabaseFileSystem());
        test::ScopedDatabaseFileSystem use(faulty);
        // The tables are opened anew so that their files go through the faulty file system; files
        // opened earlier would still be written by the old one.
        Restart();
        // The last argument makes the failure permanent from the first write on. The test after
        // this one leaves it out and gets a single failure.
        faulty.FailAt(test::FaultDatabaseFileSystem::EOp::Write, 1, platform::SystemError::DiskFull, true);
        EXPECT_TRUE(Player_t::Save(player));
        EXPECT_TRUE(Player_t::Save(player));
        EXPECT_EQ(Database::SavePlayer(tables, *player), EPlayerSave::CommitFailed); // each save tries again
        // Closed inside the block, while the file system that the files were opened through still
        // exists.
        tables.Close();
    }
    // The quest stays noted as changed after three failed saves. Had one of them emptied the list,
    // the quest would never be written.
    EXPECT_EQ(player->questState->changedQuests.size(), 1u);
    Restart();
    EXPECT_EQ(std::get<Database::Columns::Players::Health>(RowOf(id).columns), 5u);
    EXPECT_TRUE(tables.quests->GetRows().empty());
    // Once the store works again, the next save writes everything.
    EXPECT_TRUE(Player_t::Save(player));
    EXPECT_EQ(std::get<Database::Columns::Players::Health>(RowOf(id).columns), 6u);
    EXPECT_EQ(tables.quests->GetRows().size(), 1u);
    FlushLogFiles();
    CloseLogFiles();
    const std::string log = logs.Get("error-log.txt");
    size_t lines = 0;
    // Counts how often the character is named in the log. Three saves failed, and one line is
    // expected.
    for (size_t at = log.find("Character " + std::to_string(id)); at != std::string::npos;
         at = log.find("Character " + std::to_string(id), at + 1))
        ++lines;
    EXPECT_EQ(lines, 1u) << log;
}

// One write that fails while a player leaves: the player is neither saved nor dropped; loads
// still work; on the healthy disk the next save tick stores the newest values and retires it.
TEST_F(PlayerPersistence, APlayerWhoseLastSaveFailedStaysUntilASaveGoesThrough) {
    const uint64_t id = AddCharacter(kAccount, "Ann", 1);
    const uint64_t other = AddCharacter(kAccount, "Bob", 2);
    SharedPointer<Player_t> player = NewPlayer();
    ASSERT_EQ(EnterHeld(player, id, {}, false), Player_t::kEnterEntered);
    player->vitals->health = 77;
    player->questState->InsertAcceptedQuest({7, 0}, {{7, 0}, 0, {}, {}, {}});
    player->loginState = ELoginState::LeavingWorld;
    {
        test::FaultDatabaseFileSystem faulty(platform::GetDatabaseFileSystem());
        test::ScopedDatabaseFileSystem use(faulty);
        Restart();
        // Only the first write fails, so the disk counts as healthy again for the save tick
        // further down.
        faulty.FailAt(test::FaultDatabaseFileSystem::EOp::Write, 1, platform::SystemError::DiskFull);
        EXPECT_TRUE(Player_t::Save(player)); // kept for the next try
        // The player has left, but its registry entry is the only way for the save tick to find
        // it, so the entry must outlast the failed save.
        EXPECT_EQ(OnlinePlayers::GetPlayer(id).get(), player.get());
        SharedPointer<Player_t> someone = Loaded(other); // others still enter the world
        EXPECT_EQ(someone->characterId, other);
        player->vitals->health = 78;
        // Goes through the registered players and saves those that are due. One that has left is
        // due at every run, so a single call is enough.
        SaveOnlinePlayers(); // the next save tick
        EXPECT_FALSE(OnlinePlayers::GetPlayer(id));
        tables.Close();
    }
    Restart();
    // Column 9 is the health, read here after the tables were reopened, so the value comes from
    // the disk and not from memory.
    EXPECT_EQ(std::get<9>(RowOf(id).columns), 78u);
    EXPECT_EQ(tables.quests->GetRows().size(), 1u);
    // The quest that waited through the failed save is now stored, so nothing is left noted for a
    // later one.
    EXPECT_TRUE(player->questState->changedQuests.empty());
}

} // namespace
