// The hand-over of a character to another game server: the blob a home world packs and the rows
// and live containers a second world makes of it; the refusals that store nothing; blobs cut
// short or with lying counts; the visitor's admission through the server links' services.
#include "world/players/store/PlayerTransfer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/Host.h"
#include "database/engine/ByteWriter.h"
#include "database/engine/DatabaseTransaction.h"
#include "database/schema/CharacterList.h"
#include "world/players/store/PlayerState.h"
#include "database/tables/WorldTables.h"
#include "net/connections/GameServerConnection.h"
#include "net/packets/LoginPackets.h"
#include "quests/GeneratedQuest.h"
#include "tests/database/schema/WorldFixture.h"
#include "world/players/AtomicPlayerActions.h"
#include "world/players/Player.h"
#include "world/npcs/definitions/Species.h"
#include "world/players/PlayerHandOver.h"
#include "world/players/PlayerHosts.h"
#include "world/players/PlayerStore.h"
#include "world/players/store/TablePlayerStore.h"
#include "tests/support/NoPlayerShips.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Database::CharacterKey_t;
using Database::FriendEntries_t;
using Database::FriendEntry_t;
using Database::PlayersTable_t;
using Database::SpaceShipsTable_t;
using Database::StartPlace_t;
constexpr uint64_t kAllOnes = ~uint64_t{0};
constexpr uint64_t kShipIdOffset = uint64_t{1} << 32;
constexpr uint64_t kShipType = 7;
constexpr uint64_t kVisitorAccount = 77;
const VECTOR3<double> kSpawnPoint{1.5, 2.0, 3.25};
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const VECTOR3<double> kNoPosition{kNaN, kNaN, kNaN};
const StartPlace_t kPlace{{4, -5, 6}, 3};

/// A generated quest whose stored form is its two ids (16 bytes): enough to show that the blob
/// reader finds the end of a record that delimits itself.
class FakeQuest final : public GeneratedQuest {
public:
    FakeQuest(uint64_t id, uint64_t quest) {
        generatedId = id;
        questId = quest;
    }
    uint64_t GetSerializedSize(uint16_t) const override { return 16; }
    Network::Buffer_t Serialize(Network::Buffer_t b, uint16_t) const override {
        return Network::WriteU64(Network::WriteU64(b, generatedId), questId);
    }
};

Network::CBuffer_t ReadFakeQuest(Network::CBuffer_t in, SharedPointer<const GeneratedQuest>& quest) {
    uint64_t id = 0;
    uint64_t questId = 0;
    Network::CBuffer_t rest = Network::ReadU64(Network::ReadU64(in, id), questId);
    if (in.remaining - rest.remaining != 16)
        return in;
    quest = SharedPointer<const GeneratedQuest>(new FakeQuest(id, questId));
    return rest;
}

CharacterKey_t Key(uint64_t seed) {
    CharacterKey_t key{};
    for (uint64_t i = 0; i < key.size(); ++i)
        key[i] = seed * 1000 + i;
    return key;
}

SharedPointer<Player_t> NewPlayer() { return SharedPointer<Player_t>(new Player_t(SharedPointer<PlayerNetworkData_t>())); }

/// A visitor as the receiving handler makes it: home id, logged-in account, request number.
SharedPointer<Player_t> NewVisitor(uint64_t requestNumber = 5000) {
    SharedPointer<Player_t> visitor(new Player_t(SharedPointer<PlayerNetworkData_t>(), 900));
    visitor->account.accountId = kVisitorAccount;
    visitor->account.accountName = "traveller";
    visitor->links.requestNumber = requestNumber;
    return visitor;
}

// ---- a blob laid out field by field, independently of the serialiser -------------------------

struct TestItem {
    uint8_t bag = 0;
    uint8_t position = 0;
    uint64_t id = 0;
    uint16_t count = 0;
    Bytes data;
    uint16_t flags = 0;
};
struct TestQuest {
    uint64_t questId = 0;
    uint64_t sourceId = 0;
    uint64_t state = 0;
    Bytes progress;
    std::optional<Bytes> copy; // written only when present
};

struct BlobSpec {
    std::string name = "Vega";
    uint8_t level = 12;
    uint32_t experience = 345;
    uint32_t restPool = 67;
    uint32_t health = 800;
    uint32_t mana = 900;
    uint32_t food = 1000;
    std::array<uint64_t, 2> modelVariation{0x11, 0x22};
    uint64_t playTime = 3600;
    Bytes state{0, 0, 0, 8};
    std::vector<TestItem> items;
    std::vector<HandOverShip_t> ships{{41, "Swift", kShipType, {9, 8, 7}}};
    std::vector<std::pair<std::string, std::string>> weaponAbilities; // one binding each: slot 1, ability 301, flag 1
    std::vector<std::string> weaponExperience;                        // experience 12345, flag 1, value 17, level 9
    std::vector<std::string> talentGroups;                            // one talent each: 401, 2 points
    std::optional<uint16_t> firstTalentCount;                         // a lying count for the first group
    std::vector<TestQuest> quests;
    std::vector<std::pair<uint64_t, uint16_t>> professions; // id, skill (rank = skill + 1)
    std::vector<uint64_t> recipes;
    std::vector<uint64_t> abilities;
    std::vector<std::pair<std::string, uint64_t>> currencies;
    std::vector<uint64_t> achievements; // earned value id + 1; one progress entry (1, 2) -> {id}
    std::vector<std::pair<CharacterKey_t, std::string>> friends;
    std::vector<std::pair<CharacterKey_t, std::string>> ignored;
    std::vector<std::pair<uint64_t, uint64_t>> generatedQuests; // key, quest id (a FakeQuest with id = key)

    /// Offset of the first of the fifteen counts, and of the state blob's length, once built.
    mutable std::size_t countsAt = 0;
    mutable std::size_t stateLengthAt = 0;

    /// Gives `p` the header values (fields 1 to 9).
    void ApplyHeader(Player_t& p) const {
        p.nameRecord->name = name;
        p.experienceRecord->level = level;
        p.experienceRecord->experience = experience;
        p.experienceRecord->restedExperience = restPool;
        p.vitals->health = health;
        p.vitals->mana = mana;
        p.vitals->food = food;
        p.speciesRecord->modelVariation = modelVariation;
        p.presence.playTime = playTime;
    }

    Bytes Build() const {
        ByteWriter_t w;
        w.Write(level, experience, restPool, health, mana, food, modelVariation, name, playTime);
        stateLengthAt = w.data.size();
        w.Write(state);
        countsAt = w.data.size();
        w.Write(uint32_t(items.size()), uint16_t(ships.size()), uint16_t{0}, uint32_t(weaponAbilities.size()),
                uint32_t(weaponExperience.size()), uint32_t(talentGroups.size()), uint32_t(quests.size()),
                uint32_t(professions.size()), uint32_t(recipes.size()), uint32_t(abilities.size()),
                uint32_t(currencies.size()), uint32_t(achievements.size()), uint32_t(friends.size()),
                uint32_t(ignored.size()), uint32_t(generatedQuests.size()));
        for (const auto& [key, questId] : generatedQuests)
            w.Write(key, uint32_t{4}, key, questId);
        for (const TestItem& item : items)
            w.Write(item.bag, item.position, item.id, item.count, item.data, item.flags);
        for (const HandOverShip_t& ship : ships)
            w.Write(ship.homeRowId, ship.name, ship.shipType, ship.items);
        for (const auto& [first, second] : weaponAbilities)
            w.Write(first, second, uint16_t{1}, uint8_t{1}, uint64_t{301}, uint8_t{1});
        for (const std::string& weaponType : weaponExperience)
            w.Write(weaponType, uint32_t{12345}, uint8_t{1}, uint16_t{17}, uint8_t{9});
        for (std::size_t i = 0; i < talentGroups.size(); ++i)
            w.Write(talentGroups[i], i == 0 && firstTalentCount ? *firstTalentCount : uint16_t{1}, uint64_t{401},
                    uint8_t{2});
        for (const TestQuest& quest : quests) {
            w.Write(quest.questId, quest.sourceId, quest.state, quest.progress);
            if (quest.copy)
                w.Write(*quest.copy);
        }
        for (const auto& [id, skill] : professions)
            w.Write(id, skill, uint16_t(skill + 1));
        for (uint64_t id : recipes)
            w.Write(id);
        for (uint64_t id : abilities)
            w.Write(id);
        for (const auto& [name, amount] : currencies)
            w.Write(name, amount);
        for (uint64_t id : achievements)
            w.Write(id, id + 1, uint32_t{1}, uint64_t{1}, uint32_t{1}, uint64_t{2}, Bytes{uint8_t(id)});
        for (const auto* list : {&friends, &ignored}) {
            for (const auto& [key, name] : *list)
                w.Write(key, name, std::string("note of ") + name);
        }
        return w.data;
    }
};

template <class T>
void PutBigEndian(Bytes& bytes, std::size_t at, T value) {
    for (std::size_t i = 0; i < sizeof(T); ++i)
        bytes[at + i] = uint8_t(uint64_t(value) >> (8 * (sizeof(T) - 1 - i)));
}

// ---- the fixture: the receiving world, a home world, and the services' fakes ----------------

class HandOver : public FreshWorld {
protected:
    TempFolder homeFolder;
    Database::WorldTables_t home;
    std::vector<HandOverShip_t> homeShips;
    FriendEntries_t homeFriends;
    FriendEntries_t homeIgnored;
    FriendEntries_t receivedFriends;
    FriendEntries_t receivedIgnored;
    std::map<uint64_t, uint64_t> registeredQuests; // key -> generated id
    std::vector<std::pair<uint64_t, SharedPointer<const GeneratedQuest>>> heldQuests;
    int shipsMade = 0;
    std::vector<StartPlace_t> shipPlaces; // where each made ship was placed

    void SetUp() override {
        FreshWorld::SetUp();
        std::string error;
        ASSERT_TRUE(Database::Initialize(home, homeFolder.Dir().string() + "/", nullptr, error)) << error;
    }

    // The home world's ships, generated quests and friend lists as the hand-over reaches them,
    // and the ships the receiving world makes.
    struct FakeSubsystems final : NoPlayerShips, PlayerQuestsHost, PlayerFriendsHost, Database::StarterShipHost {
        explicit FakeSubsystems(HandOver& test) : t(test) {}
        std::vector<HandOverShip_t> ShipsOf(Player_t&) override { return t.homeShips; }
        std::optional<VECTOR3<double>> SpawnPointOf(uint64_t type) override {
            if (type == kShipType)
                return kSpawnPoint;
            return std::nullopt;
        }
        std::vector<std::pair<uint64_t, SharedPointer<const GeneratedQuest>>> HeldGeneratedQuests(Player_t&) override {
            return t.heldQuests;
        }
        SharedPointer<const GeneratedQuest> TableQuestOf(Player_t&, const QuestID_t&) override { return {}; }
        Network::CBuffer_t ReadGeneratedQuest(Network::CBuffer_t in, uint32_t version,
                                              SharedPointer<const GeneratedQuest>& quest) override {
            return version == 4 ? ReadFakeQuest(in, quest) : in;
        }
        void RegisterGeneratedQuest(Player_t&, uint64_t key, const SharedPointer<const GeneratedQuest>& q) override {
            t.registeredQuests[key] = q->generatedId;
        }
        const GeneratedQuest* GetGeneratedQuest(const SharedPointer<Player_t>&, const QuestID_t&) override { return nullptr; }
        void RemoveAcceptedQuest(const SharedPointer<Player_t>&, const GeneratedQuest&, uint64_t) override {}
        FriendEntries_t ListOf(Player_t&, bool ignored) override { return ignored ? t.homeIgnored : t.homeFriends; }
        void ReceiveLists(Player_t&, FriendEntries_t friends, FriendEntries_t ignored) override {
            t.receivedFriends = std::move(friends);
            t.receivedIgnored = std::move(ignored);
        }
        std::optional<Database::StarterShip_t> CreateStarterShip(DatabaseWriteTransaction&, uint64_t,
                                                                 const StartPlace_t& place) override {
            if (!shipsCanBeMade)
                return std::nullopt;
            ++t.shipsMade;
            t.shipPlaces.push_back(place);
            Database::StarterShip_t ship;
            ship.position.sectorPart = {1, 2, 3};
            ship.position.offset = {100, 200, 300};
            ship.items = {0xEE}; // the outfit a new ship would get; a visitor's ship keeps its own
            return ship;
        }
        HandOver& t;
        bool shipsCanBeMade = true;
    };
    FakeSubsystems fakes{*this};
    ScopedHost<PlayerShipsHost> installShips{fakes};
    ScopedHost<PlayerQuestsHost> installQuests{fakes};
    ScopedHost<PlayerFriendsHost> installFriends{fakes};
    ScopedHost<Database::StarterShipHost> installShipMaker{fakes};

    void TearDown() override {
        home.Close();
        FreshWorld::TearDown();
    }

    uint8_t Add(const Bytes& blob, Player_t& visitor, const CharacterKey_t& key = Key(1),
                const VECTOR3<double>& position = kNoPosition, const StartPlace_t& place = kPlace,
                std::function<void()>* withdraw = nullptr) {
        return Database::AddTemporaryPlayer(tables, key, blob, visitor, 4, place, position, withdraw);
    }

    const PlayersTable_t::Row_t* RowOf(const CharacterKey_t& key) {
        const auto rows = tables.players->FindRows<31>(key);
        return rows.empty() ? nullptr : rows.front();
    }
    std::vector<const SpaceShipsTable_t::Row_t*> ShipsOf(uint64_t characterId) {
        return tables.spaceShips->FindRows<0, 1>(characterId, ESpaceShipOwnerType::Player);
    }
    bool NothingStored() { return tables.players->GetRows().empty() && tables.spaceShips->GetRows().empty(); }

    uint64_t InsertPlayerRow(Database::WorldTables_t& world, const std::string& name, uint64_t account,
                             const CharacterKey_t& key) {
        PlayersTable_t::Columns_t c{};
        std::get<Database::Columns::Players::AccountId>(c) = account;
        std::get<Database::Columns::Players::Name>(c) = name;
        std::get<Database::Columns::Players::Key>(c) = key;
        DatabaseWriteTransaction transaction;
        return world.players->Insert(transaction, c);
    }
};

// ---- out and back ----------------------------------------------------------------------------

TEST_F(HandOver, CharacterPackedAtHomeArrivesWhole) {
    // The home world stores the character and its two ships; the ships travel by their row ids.
    const CharacterKey_t key = Key(1);
    InsertPlayerRow(home, "Vega", 1, key);
    for (const char* name : {"Swift", "Barge"}) {
        SpaceShipsTable_t::Columns_t c{};
        std::get<Database::Columns::Spaceships::Name>(c) = name;
        DatabaseWriteTransaction transaction;
        const uint64_t rowId = home.spaceShips->Insert(transaction, c);
        homeShips.push_back({rowId, name, kShipType, {uint8_t(rowId), 0x5A}});
    }
    homeFriends[Key(5)] = FriendEntry_t{"Orion", "met at the dock"};
    homeIgnored[Key(6)] = FriendEntry_t{"Pest", ""};
    heldQuests.emplace_back(71, SharedPointer<const GeneratedQuest>(new FakeQuest(71, 500)));

    SharedPointer<Player_t> traveller = NewPlayer();
    Player_t& p = *traveller;
    p.characterKey = key;
    BlobSpec header;
    header.level = 23;
    header.experience = 4567;
    header.restPool = 890;
    header.health = 1111;
    header.mana = 2222;
    header.food = 3333;
    header.modelVariation = {0xAB, 0xCD};
    header.playTime = 7200;
    header.ApplyHeader(p);
    p.inventory->bags[0].slots[3] = InventoryItem_t{1001, {1, 2}, 5, 20, {}};
    p.inventory->bags[8].slots[31] = InventoryItem_t{1002, {}, 0, 1, {}};
    p.inventory->storeBags[4][119] = InventoryItem_t{1003, {3}, 7, 99, {}};
    p.progress.weaponAbilities[{"Sword", "Shield"}].slots = {{0, {301, 1}}, {2, {302, 0}}};
    p.progress.weaponExperience["Sword"] = WeaponExperience_t{9, 12345, 17, true};
    p.abilityState->talentPoints["Sword"] = {{401, 2}, {402, 5}};
    AcceptedQuest_t done{{601, kAllOnes}, 1, {1, 1}, {}, {}};
    AcceptedQuest_t active{{602, 3}, 4, {2}, WriteGeneratedQuestCopy(FakeQuest(88, 602)), {}};
    p.questState->acceptedQuests[done.key] = done;
    p.questState->acceptedQuests[active.key] = active;
    p.professionState->professions[701] = {150, 2};
    p.professionState->learnedRecipes = {801, 802};
    p.abilityState->learnedAbilities = {901};
    p.inventory->currencies["Credits"] = 1234567;
    p.progress.achievements[1201] = AchievementProgress_t{1700000000, {{1, {{2, {0, 0, 0, 0, 0, 0, 0, 9}}}}}};
    const Bytes state = Database::SerializePlayerState(p, true);

    Bytes blob = Database::SerializePlayerForTransfer(p);
    ASSERT_FALSE(blob.empty());

    SharedPointer<Player_t> visitor = NewVisitor(5000);
    ASSERT_EQ(Add(blob, *visitor, key), Database::kTransferAdmitted);

    const PlayersTable_t::Row_t* row = RowOf(key);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(visitor->characterId, row->id);
    const auto& c = row->columns;
    const auto ships = ShipsOf(row->id);
    ASSERT_EQ(ships.size(), 2u);
    std::map<uint64_t, const SpaceShipsTable_t::Row_t*> byHome;
    for (const auto* ship : ships)
        byHome[std::get<Database::Columns::Spaceships::HomeRowId>(ship->columns)] = ship;
    for (const HandOverShip_t& sent : homeShips) {
        ASSERT_TRUE(byHome.contains(sent.homeRowId));
        const auto& s = byHome[sent.homeRowId]->columns;
        EXPECT_EQ(std::get<Database::Columns::Spaceships::Name>(s), sent.name);
        EXPECT_EQ(std::get<Database::Columns::Spaceships::ShipType>(s), kShipType);
        EXPECT_EQ(std::get<Database::Columns::Spaceships::Items>(s), sent.items);
        EXPECT_EQ(std::get<Database::Columns::Spaceships::LocationSector>(s), (VECTOR3<int64_t, int64_t, int64_t>{4, -5, 6}));
        EXPECT_EQ(std::get<Database::Columns::Spaceships::LocationObject>(s), 3u);
        EXPECT_EQ(std::get<Database::Columns::Spaceships::Offset>(s), (VECTOR3<uint64_t, uint64_t, uint64_t>{100, 200, 300}));
    }
    // Without a position the character starts inside its main ship, at the ship type's spawn point.
    EXPECT_EQ(std::get<Database::Columns::Players::AccountId>(c), kVisitorAccount);
    EXPECT_EQ(std::get<Database::Columns::Players::Position>(c), (VECTOR3<double, double, double>{1.5, 2.0, 3.25}));
    EXPECT_EQ(std::get<Database::Columns::Players::PlaceSector>(c), (VECTOR3<int64_t, int64_t, int64_t>{0, 0, 0}));
    EXPECT_EQ(std::get<Database::Columns::Players::PlaceId>(c), byHome[homeShips[0].homeRowId]->id + kShipIdOffset);
    EXPECT_EQ(std::get<Database::Columns::Players::PlaceKind>(c), 0x101u);
    EXPECT_EQ(std::get<Database::Columns::Players::Level>(c), 23);
    EXPECT_EQ(std::get<Database::Columns::Players::Experience>(c), 4567u);
    EXPECT_EQ(std::get<Database::Columns::Players::SpeciesId>(c), 4u);
    EXPECT_EQ(std::get<Database::Columns::Players::Health>(c), 1111u);
    EXPECT_EQ(std::get<Database::Columns::Players::Mana>(c), 2222u);
    EXPECT_EQ(std::get<Database::Columns::Players::Food>(c), 3333u);
    EXPECT_EQ(std::get<Database::Columns::Players::ModelVariation0>(c), 0xABu);
    EXPECT_EQ(std::get<Database::Columns::Players::ModelVariation1>(c), 0xCDu);
    EXPECT_EQ(std::get<Database::Columns::Players::LastSaveTime>(c), kAllOnes);
    EXPECT_EQ(std::get<Database::Columns::Players::PartyId>(c), kAllOnes);
    EXPECT_EQ(std::get<Database::Columns::Players::Name>(c).GetText(), "Vega");
    EXPECT_GE(std::get<Database::Columns::Players::PlayTime>(c), 7200u);
    EXPECT_EQ(std::get<Database::Columns::Players::StateBlob>(c), state);
    EXPECT_EQ(std::get<Database::Columns::Players::RestPool>(c), 890u);
    EXPECT_EQ(std::get<Database::Columns::Players::VisitRequest>(c), 5000u);

    // The live containers hold what the home character had.
    Player_t& v = *visitor;
    EXPECT_EQ(v.experienceRecord->restedExperience, 890u);
    EXPECT_EQ(v.inventory->bags[0].slots[3].id, 1001u);
    EXPECT_EQ(v.inventory->bags[0].slots[3].data, (Bytes{1, 2}));
    EXPECT_EQ(v.inventory->bags[0].slots[3].flags, 5);
    EXPECT_EQ(v.inventory->bags[0].slots[3].count, 20);
    EXPECT_EQ(v.inventory->bags[8].slots[31].id, 1002u);
    EXPECT_EQ(v.inventory->storeBags[4][119].id, 1003u);
    EXPECT_EQ(v.inventory->storeBags[4][119].count, 99);
    EXPECT_EQ(v.progress.weaponAbilities, p.progress.weaponAbilities);
    EXPECT_EQ(v.progress.weaponExperience, p.progress.weaponExperience);
    EXPECT_EQ(v.abilityState->talentPoints, p.abilityState->talentPoints);
    ASSERT_EQ(v.questState->acceptedQuests.size(), 2u);
    const AcceptedQuest_t& arrivedDone = v.questState->acceptedQuests.at(done.key);
    EXPECT_EQ(arrivedDone.state, 1u);
    EXPECT_EQ(arrivedDone.progress, done.progress);
    EXPECT_TRUE(arrivedDone.generatedQuestBytes.empty());
    const AcceptedQuest_t& arrivedActive = v.questState->acceptedQuests.at(active.key);
    EXPECT_EQ(arrivedActive.generatedQuestBytes, active.generatedQuestBytes);
    ASSERT_TRUE(arrivedActive.generatedQuest);
    EXPECT_EQ(arrivedActive.generatedQuest->generatedId, 88u);
    EXPECT_EQ(v.professionState->professions, p.professionState->professions);
    EXPECT_EQ(v.professionState->learnedRecipes, p.professionState->learnedRecipes);
    EXPECT_EQ(v.abilityState->learnedAbilities, p.abilityState->learnedAbilities);
    EXPECT_EQ(v.inventory->currencies, p.inventory->currencies);
    ASSERT_TRUE(v.progress.achievements.contains(1201));
    EXPECT_EQ(v.progress.achievements[1201].value, 1700000000u);
    EXPECT_EQ(v.progress.achievements[1201].groups, p.progress.achievements[1201].groups);
    ASSERT_EQ(receivedFriends.size(), 1u);
    EXPECT_EQ(receivedFriends[Key(5)].name, "Orion");
    EXPECT_EQ(receivedFriends[Key(5)].note, "met at the dock");
    ASSERT_EQ(receivedIgnored.size(), 1u);
    EXPECT_EQ(receivedIgnored[Key(6)].name, "Pest");
    EXPECT_EQ(registeredQuests, (std::map<uint64_t, uint64_t>{{71, 71}}));
}

// ---- the receiving side's rules --------------------------------------------------------------

TEST_F(HandOver, WriterLaysEverySectionOutInItsWidths) {
    // The same character, once as the serialiser packs it and once laid out field by field.
    BlobSpec spec;
    spec.items = {{0, 0, 1001, 20, {1, 2}, 5}, {204, 119, 1003, 99, {}, 0}};
    spec.ships = {{41, "Swift", kShipType, {9, 8, 7}}, {42, "Barge", kShipType, {}}};
    spec.weaponAbilities = {{"Axe", "Shield"}};
    spec.weaponExperience = {"Axe"};
    spec.talentGroups = {"Axe"};
    spec.quests = {{601, kAllOnes, 1, {1}, std::nullopt}, {602, 3, 4, {}, Bytes{}}, {603, 3, 9, {7}, Bytes{0, 0, 0, 4}}};
    spec.professions = {{701, 150}};
    spec.recipes = {801};
    spec.abilities = {901};
    spec.currencies = {{"Credits", 5}};
    spec.achievements = {1201};
    spec.friends = {{Key(5), "Orion"}};
    spec.ignored = {{Key(6), "Pest"}};
    spec.generatedQuests = {{71, 500}};

    SharedPointer<Player_t> traveller = NewPlayer();
    Player_t& p = *traveller;
    spec.ApplyHeader(p);
    p.inventory->bags[0].slots[0] = InventoryItem_t{1001, {1, 2}, 5, 20, {}};
    p.inventory->storeBags[4][119] = InventoryItem_t{1003, {}, 0, 99, {}};
    homeShips = spec.ships;
    p.progress.weaponAbilities[{"Axe", "Shield"}].slots = {{1, {301, 1}}};
    p.progress.weaponExperience["Axe"] = WeaponExperience_t{9, 12345, 17, true};
    p.abilityState->talentPoints["Axe"] = {{401, 2}};
    p.questState->acceptedQuests[{601, kAllOnes}] = AcceptedQuest_t{{601, kAllOnes}, 1, {1}, {}, {}};
    p.questState->acceptedQuests[{602, 3}] = AcceptedQuest_t{{602, 3}, 4, {}, {}, {}};
    p.questState->acceptedQuests[{603, 3}] = AcceptedQuest_t{{603, 3}, 9, {7}, {0, 0, 0, 4}, {}};
    p.professionState->professions[701] = {150, 151};
    p.professionState->learnedRecipes = {801};
    p.abilityState->learnedAbilities = {901};
    p.inventory->currencies["Credits"] = 5;
    p.progress.achievements[1201] = AchievementProgress_t{1202, {{1, {{2, {uint8_t(1201 & 0xFF)}}}}}};
    homeFriends[Key(5)] = FriendEntry_t{"Orion", "note of Orion"};
    homeIgnored[Key(6)] = FriendEntry_t{"Pest", "note of Pest"};
    heldQuests.emplace_back(71, SharedPointer<const GeneratedQuest>(new FakeQuest(71, 500)));
    spec.state = Database::SerializePlayerState(p, true);

    EXPECT_EQ(Database::SerializePlayerForTransfer(p), spec.Build());
}

TEST_F(HandOver, ShipsAloneSuffice) {
    SharedPointer<Player_t> visitor = NewVisitor();
    ASSERT_EQ(Add(BlobSpec().Build(), *visitor), Database::kTransferAdmitted);
    EXPECT_EQ(ShipsOf(visitor->characterId).size(), 1u);
    EXPECT_TRUE(visitor->questState->acceptedQuests.empty());
}

TEST_F(HandOver, RefusalsStoreNothing) {
    struct Case {
        const char* what;
        BlobSpec spec;
        bool shipCanBeMade = true;
    };
    auto with = [](auto change) {
        BlobSpec spec;
        change(spec);
        return spec;
    };
    const Case cases[] = {
        {"no ships", with([](BlobSpec& s) { s.ships.clear(); })},
        {"main ship type unknown", with([](BlobSpec& s) { s.ships = {{41, "Swift", 99, {}}, {42, "B", kShipType, {}}}; })},
        {"name with #", with([](BlobSpec& s) { s.name = "Ve#ga"; })},
        {"name of one unit", with([](BlobSpec& s) { s.name = "V"; })},
        {"name of 17 units", with([](BlobSpec& s) { s.name = "Abcdefghijklmnopq"; })},
        {"name not UTF-8", with([](BlobSpec& s) { s.name = "Ve\xffga"; })},
        {"ship cannot be made", BlobSpec(), false},
    };
    for (const Case& c : cases) {
        fakes.shipsCanBeMade = c.shipCanBeMade;
        SharedPointer<Player_t> visitor = NewVisitor();
        EXPECT_EQ(Add(c.spec.Build(), *visitor), Database::kTransferRefused) << c.what;
        EXPECT_TRUE(NothingStored()) << c.what;
        EXPECT_EQ(visitor->characterId, Player_t::kNone) << c.what;
    }
}

TEST_F(HandOver, TakenNameGetsAFourDigitNumber) {
    InsertPlayerRow(tables, "VEGA", 1, Key(9));
    std::vector<std::string> names;
    for (uint64_t seed : {1, 2}) {
        SharedPointer<Player_t> visitor = NewVisitor();
        ASSERT_EQ(Add(BlobSpec().Build(), *visitor, Key(seed)), Database::kTransferAdmitted);
        names.push_back(std::get<Database::Columns::Players::Name>(RowOf(Key(seed))->columns).GetText());
    }
    for (const std::string& name : names) {
        const std::string digits = name.substr(std::min<std::size_t>(name.size(), 5));
        EXPECT_EQ(name.substr(0, 5), "Vega#") << name;
        ASSERT_EQ(digits.size(), 4u) << name;
        EXPECT_TRUE(std::all_of(digits.begin(), digits.end(), [](char d) { return d >= '0' && d <= '9'; })) << name;
        EXPECT_NE(digits[0], '0') << name; // 1000 to 9999
    }
    EXPECT_NE(names[0], names[1]); // the second visitor's candidate was tested against the first
}

TEST_F(HandOver, SecondVisitFindsItsRowAndShipsByKey) {
    const VECTOR3<double> position{10.0, 20.0, 30.0};
    SharedPointer<Player_t> first = NewVisitor(5000);
    ASSERT_EQ(Add(BlobSpec().Build(), *first, Key(1), position), Database::kTransferAdmitted);
    const auto before = RowOf(Key(1))->columns;
    EXPECT_EQ(std::get<Database::Columns::Players::Position>(before), (VECTOR3<double, double, double>{10.0, 20.0, 30.0}));
    EXPECT_EQ(std::get<Database::Columns::Players::PlaceSector>(before), (VECTOR3<int64_t, int64_t, int64_t>{4, -5, 6}));
    EXPECT_EQ(std::get<Database::Columns::Players::PlaceId>(before), 3u);
    EXPECT_EQ(std::get<Database::Columns::Players::PlaceKind>(before), 0x100u);

    BlobSpec again;
    again.level = 30;
    again.ships = {{41, "Renamed", kShipType, {1}}, {41, "Renamed twice", kShipType, {2}}};
    SharedPointer<Player_t> second = NewVisitor(6000);
    ASSERT_EQ(Add(again.Build(), *second, Key(1), {5.0, 5.0, 5.0}, {{7, 7, 7}, 1}), Database::kTransferAdmitted);

    ASSERT_EQ(tables.players->GetRows().size(), 1u);
    const auto& after = RowOf(Key(1))->columns;
    EXPECT_EQ(second->characterId, first->characterId);
    EXPECT_EQ(std::get<Database::Columns::Players::Position>(after), std::get<Database::Columns::Players::Position>(before));
    EXPECT_EQ(std::get<Database::Columns::Players::Velocity>(after), std::get<Database::Columns::Players::Velocity>(before));
    EXPECT_EQ(std::get<Database::Columns::Players::PlaceSector>(after), std::get<Database::Columns::Players::PlaceSector>(before));
    EXPECT_EQ(std::get<Database::Columns::Players::PlaceId>(after), std::get<Database::Columns::Players::PlaceId>(before));
    EXPECT_EQ(std::get<Database::Columns::Players::PlaceKind>(after), std::get<Database::Columns::Players::PlaceKind>(before));
    EXPECT_EQ(std::get<Database::Columns::Players::Level>(after), 30);
    EXPECT_EQ(std::get<Database::Columns::Players::VisitRequest>(after), 5000u);
    EXPECT_EQ(second->links.requestNumber, 5000u); // the number of the first visit
    const auto ships = ShipsOf(second->characterId);
    ASSERT_EQ(ships.size(), 1u);
    EXPECT_EQ(std::get<Database::Columns::Spaceships::Name>(ships[0]->columns), "Renamed twice");
    EXPECT_EQ(std::get<Database::Columns::Spaceships::Items>(ships[0]->columns), Bytes{2});
    EXPECT_EQ(shipsMade, 1);

    // The row belongs to the account that stored it.
    SharedPointer<Player_t> stranger = NewVisitor();
    stranger->account.accountId = kVisitorAccount + 1;
    EXPECT_EQ(Add(again.Build(), *stranger, Key(1)), Database::kTransferRefused);
    EXPECT_EQ(std::get<Database::Columns::Players::Level>(RowOf(Key(1))->columns), 30);
}

TEST_F(HandOver, RecordsOutsideTheBagsAreReadAndDropped) {
    BlobSpec spec;
    spec.items = {{9, 0, 5, 1, {1, 2, 3}, 0},
                  {0, 32, 6, 1, {}, 0},
                  {200, 120, 7, 1, {}, 0},
                  {0, 1, 8, 2, {4}, 3},
                  {204, 0, 9, 1, {}, 0}};
    SharedPointer<Player_t> visitor = NewVisitor();
    ASSERT_EQ(Add(spec.Build(), *visitor), Database::kTransferAdmitted);
    EXPECT_EQ(visitor->inventory->bags[0].slots[1].id, 8u);
    EXPECT_EQ(visitor->inventory->bags[0].slots[1].data, Bytes{4});
    EXPECT_EQ(visitor->inventory->storeBags[4][0].id, 9u);
    EXPECT_EQ(visitor->inventory->bags[0].slots[0].id, 0u);
    const auto ships = ShipsOf(visitor->characterId);
    ASSERT_EQ(ships.size(), 1u);
    EXPECT_EQ(std::get<Database::Columns::Spaceships::Name>(ships[0]->columns), "Swift");
}

TEST_F(HandOver, QuestCopyFieldFollowsTheState) {
    BlobSpec spec;
    spec.quests = {{601, 1, 1, {1}, std::nullopt},    // completed: no copy field
                   {602, 1, 0x0104, {}, Bytes{}},     // active (state byte 4): the field, empty
                   {603, 1, 7, {2}, WriteGeneratedQuestCopy(FakeQuest(33, 603))}};
    spec.professions = {{701, 150}};
    SharedPointer<Player_t> visitor = NewVisitor();
    ASSERT_EQ(Add(spec.Build(), *visitor), Database::kTransferAdmitted);
    const auto& quests = visitor->questState->acceptedQuests;
    ASSERT_EQ(quests.size(), 3u);
    EXPECT_EQ(quests.at({601, 1}).progress, Bytes{1});
    EXPECT_TRUE(quests.at({602, 1}).generatedQuestBytes.empty());
    EXPECT_EQ(quests.at({602, 1}).state, 0x0104u);
    ASSERT_TRUE(quests.at({603, 1}).generatedQuest);
    EXPECT_EQ(quests.at({603, 1}).generatedQuest->generatedId, 33u);
    EXPECT_EQ(visitor->professionState->professions.at(701), (PlayerProfessionState_t::Skill_t{150, 151}));
}

TEST_F(HandOver, ShortOrLyingBlobsAreRefused) {
    BlobSpec spec;
    spec.items = {{0, 1, 8, 2, {4}, 3}};
    spec.quests = {{602, 1, 4, {}, Bytes{1, 2}}};
    spec.talentGroups = {"Axe"};
    spec.achievements = {1201};
    spec.friends = {{Key(5), "Orion"}};
    spec.generatedQuests = {{71, 500}};
    const Bytes whole = spec.Build();
    for (std::size_t length = 0; length < whole.size(); ++length) {
        SharedPointer<Player_t> visitor = NewVisitor();
        ASSERT_EQ(Add(Bytes(whole.begin(), whole.begin() + length), *visitor), Database::kTransferRefused) << length;
        ASSERT_TRUE(NothingStored()) << length;
    }

    // Counts and lengths far beyond the bytes that follow: refused before anything is sized by them.
    const std::size_t firstItem = spec.countsAt + 56 + 8 + 4 + 16; // behind the counts and the generated quest
    struct Lie {
        const char* what;
        std::size_t at;
        uint64_t value;
        int width;
    };
    const Lie lies[] = {
        {"item count", spec.countsAt, 0xFFFFFFFF, 4},
        {"ship count", spec.countsAt + 4, 0xFFFF, 2},
        {"quest count", spec.countsAt + 20, 0x10000000, 4},
        {"generated-quest count", spec.countsAt + 52, 0xFFFFFFFF, 4},
        {"state length", spec.stateLengthAt, kAllOnes, 8},
        {"item data length", firstItem + 12, kAllOnes >> 1, 8},
    };
    for (const Lie& lie : lies) {
        Bytes forged = whole;
        if (lie.width == 2)
            PutBigEndian(forged, lie.at, uint16_t(lie.value));
        else if (lie.width == 4)
            PutBigEndian(forged, lie.at, uint32_t(lie.value));
        else
            PutBigEndian(forged, lie.at, lie.value);
        SharedPointer<Player_t> visitor = NewVisitor();
        EXPECT_EQ(Add(forged, *visitor), Database::kTransferRefused) << lie.what;
        EXPECT_TRUE(NothingStored()) << lie.what;
        EXPECT_TRUE(visitor->questState->acceptedQuests.empty()) << lie.what;
    }
    BlobSpec nested = spec;
    nested.firstTalentCount = 0xFFFF;
    SharedPointer<Player_t> visitor = NewVisitor();
    EXPECT_EQ(Add(nested.Build(), *visitor), Database::kTransferRefused);
    EXPECT_TRUE(NothingStored());

    // The unforged blob goes through, so the refusals above are the forgeries' doing.
    EXPECT_EQ(Add(whole, *visitor), Database::kTransferAdmitted);
}

TEST_F(HandOver, WithdrawTakesTheVisitBack) {
    std::function<void()> withdraw;
    SharedPointer<Player_t> first = NewVisitor();
    ASSERT_EQ(Add(BlobSpec().Build(), *first, Key(1), kNoPosition, kPlace, &withdraw), Database::kTransferAdmitted);
    ASSERT_TRUE(withdraw);
    withdraw();
    EXPECT_TRUE(NothingStored());

    ASSERT_EQ(Add(BlobSpec().Build(), *NewVisitor(), Key(1)), Database::kTransferAdmitted);
    const auto before = RowOf(Key(1))->columns;
    const auto shipBefore = ShipsOf(RowOf(Key(1))->id).at(0)->columns;
    BlobSpec again;
    again.level = 40;
    again.name = "Altair";
    again.ships = {{41, "Renamed", kShipType, {1}}, {42, "New", kShipType, {}}};
    ASSERT_EQ(Add(again.Build(), *NewVisitor(), Key(1), kNoPosition, kPlace, &withdraw), Database::kTransferAdmitted);
    withdraw();
    Restart(); // what the withdrawal wrote is on disk
    ASSERT_EQ(tables.players->GetRows().size(), 1u);
    EXPECT_EQ(RowOf(Key(1))->columns, before);
    const auto ships = ShipsOf(RowOf(Key(1))->id);
    ASSERT_EQ(ships.size(), 1u);
    EXPECT_EQ(ships[0]->columns, shipBefore);
}

// ---- the visitor's admission through the server links ----------------------------------------

class LinkedHandOver : public HandOver {
protected:
    Database::TablePlayerStore store{tables};
    ScopedHost<PlayerStore> installed{store};

    // The travellers are of species 4, which this server knows as playable.
    void SetUp() override {
        HandOver::SetUp();
        Species::DefinePlayable(kTravellerSpecies, {}, {});
    }
    void TearDown() override {
        Species::ClearAll();
        HandOver::TearDown();
    }
    static constexpr uint64_t kTravellerSpecies = 4;
    // A world without start planets: a visitor's place stays free space.
    struct NoStartPlanet final : StartPlanetHost {
        std::optional<StartPlace_t> FindStartPlanet(const std::unordered_set<uint64_t>&) override {
            return std::nullopt;
        }
    } noStartPlanet;
    ScopedHost<StartPlanetHost> startPlanetHost{noStartPlanet};
    PlayerTransferLinks links;

    // The type-100 packet the home server sends for `traveller`.
    SharedPointer<NetworkPacketAddTemporaryPlayer> Envelope(Player_t& traveller, uint64_t requestNumber) {
        HandOverCharacter_t character;
        {
            LOCK guard(traveller.GetMutex()); // PackCharacter expects its caller to hold it
            EXPECT_TRUE(links.PackCharacter(traveller, character));
        }
        SharedPointer<NetworkPacketAddTemporaryPlayer> packet(
            new NetworkPacketAddTemporaryPlayer(PacketIds_t{}, {}, NetworkPacketAddTemporaryPlayer::kType));
        packet->value2 = 900;
        packet->playerRecordBlock = character.characterKey;
        packet->accountName = "traveller";
        packet->values = {requestNumber, character.speciesId, kAllOnes};
        packet->text = character.clientString;
        packet->playerData = std::move(character.blob);
        return packet;
    }
};

TEST_F(LinkedHandOver, AdmissionStoresTheVisitorAndAFailedOneTakesItBack) {
    homeShips = {{41, "Swift", kShipType, {}}};
    SharedPointer<Player_t> traveller = NewPlayer();
    traveller->characterKey = Key(3);
    traveller->nameRecord->name = "Deneb";
    traveller->speciesRecord->speciesId = 4;
    traveller->links.clientString = "client 1.0";
    const SharedPointer<NetworkPacketAddTemporaryPlayer> envelope = Envelope(*traveller, 321);
    const NetworkPacketAddTemporaryPlayer& packet = *envelope;

    SharedPointer<Player_t> visitor = NewVisitor(kAllOnes);
    const uint64_t admitted = links.AdmitTemporaryPlayer(SharedPointer<NetworkPeer>(visitor), packet);
    ASSERT_NE(admitted, kAllOnes);
    ASSERT_NE(RowOf(Key(3)), nullptr);
    EXPECT_EQ(admitted, RowOf(Key(3))->id);
    EXPECT_EQ(visitor->characterKey, Key(3));
    EXPECT_EQ(visitor->links.clientString, "client 1.0");
    EXPECT_EQ(std::get<Database::Columns::Players::VisitRequest>(RowOf(Key(3))->columns), 321u);

    // A later step of the admission refuses it after all: the rows go again.
    links.AdmissionEnded(SharedPointer<NetworkPeer>(visitor), false);
    EXPECT_TRUE(NothingStored());

    // Admitted for good, the rows stay; ending it once more changes nothing.
    SharedPointer<Player_t> again = NewVisitor(kAllOnes);
    ASSERT_NE(links.AdmitTemporaryPlayer(SharedPointer<NetworkPeer>(again), packet), kAllOnes);
    links.AdmissionEnded(SharedPointer<NetworkPeer>(again), true);
    links.AdmissionEnded(SharedPointer<NetworkPeer>(again), false);
    EXPECT_NE(RowOf(Key(3)), nullptr);
}

// A visitor of a species this server knows as playable has its ships made at a start planet of
// that species' planet types (free space when there is none); a visitor of a species this server
// does not know as playable is refused before anything is stored.
TEST_F(LinkedHandOver, AVisitorsShipsAreMadeAtAStartPlanetOfItsSpecies) {
    struct FixedStartPlanet final : StartPlanetHost {
        int searches = 0;
        std::optional<StartPlace_t> planet;
        std::optional<StartPlace_t> FindStartPlanet(const std::unordered_set<uint64_t>& ids) override {
            ++searches;
            EXPECT_EQ(ids, (std::unordered_set<uint64_t>{}));
            return planet;
        }
    } planets;
    ScopedHost<StartPlanetHost> installPlanets{planets};
    homeShips = {{41, "Swift", kShipType, {}}};
    constexpr int64_t kNowhere = std::numeric_limits<int64_t>::max();
    const StartPlace_t freeSpace{{kNowhere, kNowhere, kNowhere}, kAllOnes};
    struct Case {
        const char* what;
        bool playable;
        std::optional<StartPlace_t> planet;
        std::optional<StartPlace_t> want; // none: refused
    };
    uint8_t keyByte = 10;
    for (const Case& c : std::initializer_list<Case>{
             {"a start planet", true, StartPlace_t{{3, -2, 1}, 5}, StartPlace_t{{3, -2, 1}, 5}},
             {"no start planet", true, std::nullopt, freeSpace},
             {"not a playable species here", false, StartPlace_t{{3, -2, 1}, 5}, std::nullopt}}) {
        Species::ClearAll();
        if (c.playable)
            Species::DefinePlayable(4, {}, {});
        planets.searches = 0;
        planets.planet = c.planet;
        shipPlaces.clear();
        SharedPointer<Player_t> traveller = NewPlayer();
        traveller->characterKey = Key(++keyByte);
        traveller->nameRecord->name = "Vega" + std::to_string(keyByte);
        traveller->speciesRecord->speciesId = 4;
        const SharedPointer<NetworkPacketAddTemporaryPlayer> envelope = Envelope(*traveller, 1);
        SharedPointer<Player_t> visitor = NewVisitor(kAllOnes);
        const uint64_t admitted = links.AdmitTemporaryPlayer(SharedPointer<NetworkPeer>(visitor), *envelope);
        EXPECT_EQ(admitted == kAllOnes, !c.want) << c.what;
        EXPECT_EQ(planets.searches, c.playable ? 1 : 0) << c.what;
        ASSERT_EQ(shipPlaces.size(), c.want ? 1u : 0u) << c.what;
        EXPECT_EQ(RowOf(Key(keyByte)) != nullptr, bool(c.want)) << c.what << ": stored only when admitted";
        if (c.want) {
            EXPECT_EQ(shipPlaces[0].sector, c.want->sector) << c.what;
            EXPECT_EQ(shipPlaces[0].objectIndex, c.want->objectIndex) << c.what;
        }
    }
    Species::ClearAll();
}

TEST_F(LinkedHandOver, AdmittedPlayerRemembersTheOtherServerAsAsked) {
    SharedPointer<Player_t> traveller = NewPlayer();
    traveller->links.otherServers[12] = {"old.example", 1};
    const SharedPointer<NetworkPeer> peer(traveller);
    links.LeftForOtherServer(peer, 12, "127.0.0.1", 4242, true);
    EXPECT_EQ(traveller->links.linkedId, 12u);
    EXPECT_EQ(traveller->links.otherServers.at(12), (std::pair<std::string, uint16_t>{"127.0.0.1", 4242}));
    links.LeftForOtherServer(peer, 12, "127.0.0.1", 4242, false);
    EXPECT_FALSE(traveller->links.otherServers.contains(12));
    // Remembered or not, the link there is what may still hold him.
    EXPECT_EQ(traveller->links.boundServer, (std::pair<std::string, uint16_t>{"127.0.0.1", 4242}));
}

TEST_F(LinkedHandOver, ForeignCharacterIsNotPacked) {
    homeShips = {{41, "Swift", kShipType, {}}};
    SharedPointer<Player_t> traveller = NewPlayer();
    traveller->nameRecord->name = "Deneb";
    traveller->save.foreignCharacter = true;
    HandOverCharacter_t character;
    LOCK guard(traveller->GetMutex());
    EXPECT_FALSE(links.PackCharacter(*traveller, character));
}

} // namespace
