// Loot models: what opening one moves into the bags and lists, the group rules, and the take
// actions of the window's lines, which change every phase copy of the model the same way and
// nothing once the player, the model or the stack is gone.
#include <gtest/gtest.h>

#include "items/ItemHandle.h"
#include "items/ItemDefinitions.h"
#include "net/PlayerNetworkData.h"
#include "net/packets/ItemPackets.h"
#include "net/packets/LoginPackets.h"
#include "terrain/BlockCursor.h"
#include "terrain/TerrainModel.h"
#include "tests/items/ItemTestSupport.h"
#include "tests/support/TerrainStandIns.h"
#include "tests/terrain/OneCellModel.h"
#include "tests/terrain/TwoCopyTerrainFixture.h"
#include "tests/world/players/InventoryTestSupport.h"
#include "world/players/Player.h"
#include "world/players/PlayerLootWindow.h"

namespace {

constexpr uint64_t kLooter = 5;
constexpr uint64_t kOther = 6;
// Serves in two places: as the owner of a group stack it means nobody has been assigned, and as a
// looter's group key it means the looter has no group.
constexpr uint64_t kAny = AdditionalModelDataLoot_t::kAnyLooter;
// The two ids must match the Gem and Sword entries the fixture loads.
constexpr uint64_t kGem = 150;
constexpr uint64_t kSword = 120;

// A living player in the world, beside a terrain that keeps two phase copies of each model.
// Members are destroyed in reverse order, so lootHost is uninstalled before the loots object it
// refers to goes away.
struct ModelLoot : ::testing::Test {
    ItemDataFixture items;
    TerrainStandIns standIns;
    RecordingTerrainPlayers host;
    PlayerModelLoot loots;
    ScopedHost<ModelLootHost> lootHost{loots};
    SharedPointer<TwoCopyTerrain> terrain{new TwoCopyTerrain};
    SharedPointer<Player_t> player{new Player_t(SharedPointer<PlayerNetworkData_t>(new PlayerNetworkData_t))};
    TerrainModelPosition_t chest{22, 20, 46, 256};

    ModelLoot() {
        const std::vector<uint8_t> model = OneCellModelFile();
        // The Chest entry below names this file, so it is stored before the entries are loaded.
        items.Put("chest.model", std::string(model.begin(), model.end()));
        items.Load(R"(<item Name="Sword" ID="120" Type="item"></item>
                      <item Name="Gem" ID="150" Type="item"></item>
                      <item Name="Chest" ID="130" Type="model"><fileName>chest.model</fileName></item>)");
        terrain->SetSelf(SharedPointer<Terrain>(terrain));
        terrain->fileTickEvent = [](const SharedPointer<TickEvent>&, TIME) {};
        // A fixed clock, so no result depends on when the test runs.
        terrain->clock = [] { return TIME(1000); };
        host.extents = VECTOR3<double>{0.25, 0.9, 0.25};
        player->characterId = kLooter;
        player->loginState = ELoginState::InWorld;
        // A take action works only while the player is on the terrain the window was opened on, so
        // this has to be set before anything is opened.
        player->positionRecord->terrain = terrain;
        player->SetPosition({10.1, 23.1, 10.1});
        LOCK guard(player->GetMutex());
        player->InitializeInventory(true);
        // Opening loot does nothing for a player without health.
        player->vitals->health = 100;
    }
    ~ModelLoot() override {
        PlayerLoot::ForgetLootWindow(*player);
        ClearSendQueues(*player);
    }

    static InventoryItem_t Gems(uint16_t count) { return InventoryItem_t(kGem, {}, 0, count, ItemManager::GetItem(kGem)); }
    /// Every slot taken by a sword: nothing more fits.
    void FillTheBags() {
        LOCK guard(player->GetMutex());
        InventoryTest::FillBags(*player, kSword);
    }
    // Empties one fixed slot whatever it held. Called after FillTheBags, it leaves room for
    // exactly one stack.
    void FreeOneSlot() {
        LOCK guard(player->GetMutex());
        player->inventory->bags[7].slots[0] = InventoryItem_t{};
    }
    // Sums the counts over all bags, so it does not matter whether gems lie in one stack or
    // several.
    uint32_t GemsCarried() {
        LOCK guard(player->GetMutex());
        uint32_t n = 0;
        for (auto& bag : player->inventory->bags)
            for (auto& stack : bag.slots)
                if (!stack.IsEmpty() && stack.id == kGem)
                    n += stack.count;
        return n;
    }
    /// (slot, bag, count) of each loot-window item packet, and the error codes, on queue 2.
    struct Shown_t {
        std::vector<std::array<uint32_t, 3>> lines;
        std::vector<uint32_t> errors;
    };
    // Takes the packets out of the send queues, so each call reports only what was sent since the
    // previous one.
    Shown_t Shown() {
        Shown_t shown;
        const auto sent = InventoryTest::TakeSent(*player);
        for (const auto& packet : sent[2]) {
            // Bag numbers from kOwn upwards mark lines of the loot window; lower ones are ordinary
            // bag slots, whose updates are skipped.
            if (auto* item = dynamic_cast<NetworkPacketItem*>(packet.get()); item && item->bag >= PlayerLoot::kOwn)
                shown.lines.push_back({item->slot, item->bag, item->count});
            if (auto* error = dynamic_cast<NetworkPacketErrorCode*>(packet.get()))
                shown.errors.push_back(error->errorCode);
        }
        return shown;
    }
    /// Opens the record outside any terrain (the take actions are not used).
    std::set<InventoryPosition_t> Open(AdditionalModelDataLoot_t& loot) {
        std::set<InventoryPosition_t> keys;
        loot.GetLoot(keys, player, SharedPointer<Terrain>(terrain), chest, Terrain::kOpenWorld, 77);
        return keys;
    }

    // --- a chest placed in both phase copies -------------------------------------------------
    static std::vector<uint8_t> Record(const AdditionalModelDataLoot_t& loot) {
        // Wraps a copy of the loot in a throwaway model so that the model's own code writes the
        // bytes; the caller's record stays unchanged.
        Terrain::ModelDesc_t desc;
        desc.additionalModelData.push_back(SharedPointer<AdditionalModelData_t>(new AdditionalModelDataLoot_t(loot)));
        desc.RebuildRawData();
        return desc.rawData;
    }
    void Place(const AdditionalModelDataLoot_t& loot) {
        Terrain::QuestInfo_t quests;
        // A failed ASSERT leaves only this function, and the calling test carries on.
        ASSERT_TRUE(terrain->SetModel(chest, OneCellModel(), ItemManager::GetItem(130), 0, 130, true, Record(loot),
                                      Terrain::kOpenWorld, false, quests)
                        .first);
    }
    // Returns the stored model itself, not a copy, so later changes show through it. A missing
    // copy or model makes at() throw.
    Terrain::ModelDesc_t& Stored(uint64_t copy) {
        return Chunk({chest.x, chest.y, chest.z}).phaseCopies.at(copy).models.at(chest);
    }
    Terrain::ChunkContainer_t& Chunk(const Terrain::Cell_t& cell) {
        return *terrain->GetChunk(terrain->GetChunkKeyOfCell(cell.x, cell.z), {.load = true, .requireComplete = true});
    }
    static AdditionalModelDataLoot_t& LootOf(Terrain::ModelDesc_t& model) {
        // The cast is unchecked: the first data entry must already be parsed and must be loot.
        return static_cast<AdditionalModelDataLoot_t&>(*model.additionalModelData.at(0));
    }
    /// Opens the placed chest as the model interaction does: inside a model-state change, on
    /// records of its own, the data bytes rebuilt afterwards.
    void OpenPlaced() {
        Terrain::ModelDesc_t model = Stored(0);
        std::set<InventoryPosition_t> keys;
        bool done = false;
        std::vector<uint8_t> result;
        terrain->ChangeModelState(
            chest, model, false,
            [&](Terrain::ModelDesc_t& copy) {
                // The function runs once per phase copy, but the loot may be handed out only once.
                // The first copy does the real opening and its bytes are kept; without this flag
                // the player would receive the gems again for the next copy.
                if (!done) {
                    // Builds fresh records from the raw bytes, so GetLoot does not alter records
                    // shared with another copy.
                    copy.ParseAdditionalModelData();
                    LootOf(copy).GetLoot(keys, player, SharedPointer<Terrain>(terrain), chest,
                                         Terrain::kOpenWorld, 78);
                    // GetLoot changes only the parsed records, so the bytes have to be written
                    // again before they are saved for the other copies.
                    copy.RebuildRawData();
                    result = copy.rawData;
                    done = true;
                    return;
                }
                // Later copies receive the finished bytes and parse them, which keeps bytes and
                // records in step and all copies identical.
                copy.SetRawData(result);
                copy.ParseAdditionalModelData();
            },
            Terrain::kOpenWorld, true);
    }
    /// Takes window line `line` into the bags.
    void Take(size_t line) {
        // Works on a copy of the window. Line numbers stay as they were at opening, so one line
        // can be taken after another without recounting.
        std::vector<LootWindowEntry_t> window = PlayerLoot::GetLootWindow(*player);
        ASSERT_LT(line, window.size());
        // The line finds its stack in the model by itself and passes it to this function, which
        // moves what fits into the bags. If the target is gone, the function is never called.
        window[line].TakeCallback(*player, [this](InventoryItem_t& stack) {
            PlayerLoot::LootRun_t run{*player, true, {}, {}, {}};
            PlayerLoot::TakeLootItem(run, stack);
        });
    }
};

// Follows one loot record through three openings: with room, with full bags, and with a dead
// player.
TEST_F(ModelLoot, OpeningTakesWhatFitsAndListsWhatRemains) {
    AdditionalModelDataLoot_t loot;
    loot.looterGroups[kLooter] = 9;
    loot.personalLoot[kLooter] = {Gems(3)};
    loot.personalLoot[kOther] = {Gems(4)};
    const std::set<InventoryPosition_t> keys = Open(loot);
    EXPECT_EQ(GemsCarried(), 3u);
    EXPECT_FALSE(keys.empty()) << "the changed slots go back to the caller";
    EXPECT_EQ(loot.personalLoot.count(kLooter), 0u) << "an emptied list goes";
    // Another looter's personal list is neither taken nor shown.
    EXPECT_EQ(loot.personalLoot.at(kOther)[0].count, 4);
    Shown_t shown = Shown();
    EXPECT_EQ(shown.lines, (std::vector<std::array<uint32_t, 3>>{{0, PlayerLoot::kReceived, 3}}));
    EXPECT_TRUE(shown.errors.empty()) << "nothing remains to announce";

    // Full bags: the stack stays in the loot, listed as the looter's, and the window says so.
    FillTheBags();
    // The first opening removed the looter's list, so this creates it anew. FillTheBags has also
    // overwritten the three gems taken earlier.
    loot.personalLoot[kLooter] = {Gems(2)};
    Open(loot);
    EXPECT_EQ(loot.personalLoot.at(kLooter)[0].count, 2);
    shown = Shown();
    EXPECT_EQ(shown.lines, (std::vector<std::array<uint32_t, 3>>{{0, PlayerLoot::kOwn, 2}}));
    EXPECT_EQ(shown.errors, std::vector<uint32_t>{1100});
    EXPECT_EQ(PlayerLoot::GetLootWindow(*player).size(), 1u);

    // A dead player opens nothing.
    {
        LOCK guard(player->GetMutex());
        player->vitals->health = 0;
    }
    // With a slot free again, missing health is the only thing left that can stop the two gems
    // from being taken.
    FreeOneSlot();
    Open(loot);
    EXPECT_EQ(GemsCarried(), 0u);
    EXPECT_EQ(loot.personalLoot.at(kLooter)[0].count, 2);
    EXPECT_TRUE(Shown().lines.empty());
}

// Each case offers the same three stacks under other group settings and compares the bag number of
// each line shown. 101 marks a stack as the looter's own, 103 an unassigned one, and 104 an
// unassigned one the looter may give out.
TEST_F(ModelLoot, GroupStacksFollowTheGroupsRules) {
    FillTheBags(); // what is offered stays listed, so each line shows
    struct Case {
        const char* what;
        std::set<uint64_t> looters;
        uint8_t mode;
        uint64_t distributor;
        bool settings;
        std::vector<uint8_t> kinds; // of the stacks owned by: the looter, nobody, another
    };
    // In a group of one even the stack assigned to another shows as 101, and the mode is ignored.
    // In a larger group that stack is hidden, and mode 1 hides the looter's own as well.
    const std::vector<Case> cases{
        {"a group of one: all the looter's", {kLooter}, 1, kOther, true, {101, 101, 101}},
        {"shared: own and unassigned", {kLooter, kOther}, 0, kOther, true, {101, 103}},
        {"the distributor sees unassigned ones as its to give", {kLooter, kOther}, 0, kLooter, true, {101, 104}},
        {"a distributor outside the group distributes nothing", {kOther, 8}, 0, kLooter, true, {101, 103}},
        {"another mode offers nothing", {kLooter, kOther}, 1, kOther, true, {}},
        {"no settings: nothing", {kLooter, kOther}, 0, kOther, false, {}},
    };
    for (const Case& c : cases) {
        AdditionalModelDataLoot_t loot;
        loot.looterGroups[kLooter] = 9;
        // Indexing groupSettings would create the entry, so the case without settings must not
        // touch it.
        if (c.settings) {
            loot.groupSettings[9].looters = c.looters;
            loot.groupSettings[9].mode = c.mode;
            loot.groupSettings[9].distributor = c.distributor;
        }
        loot.groupLoot[9] = {{Gems(1), kLooter}, {Gems(2), kAny}, {Gems(3), kOther}};
        Open(loot);
        std::vector<uint8_t> kinds;
        for (const auto& line : Shown().lines)
            kinds.push_back(uint8_t(line[1]));
        EXPECT_EQ(kinds, c.kinds) << c.what;
        // Listing removes nothing: with full bags all three stacks stay in the group's list.
        EXPECT_EQ(loot.groupLoot.at(9).size(), 3u) << c.what;
    }

    // An unassigned looter (group key -1) is offered no group's stacks.
    AdditionalModelDataLoot_t loot;
    // Everything else here would qualify, since the looter is alone in the group and owns the
    // stack; only the group key keeps it from being offered.
    loot.looterGroups[kLooter] = kAny;
    loot.groupSettings[kAny].looters = {kLooter};
    loot.groupLoot[kAny] = {{Gems(1), kLooter}};
    Open(loot);
    EXPECT_TRUE(Shown().lines.empty());
}

TEST_F(ModelLoot, TakingALineChangesEveryCopyOfTheModelAlike) {
    AdditionalModelDataLoot_t loot;
    loot.looterGroups[kLooter] = 9;
    loot.personalLoot[kLooter] = {Gems(2), Gems(5)};
    loot.groupSettings[9].looters = {kLooter, kOther};
    loot.groupLoot[9] = {{Gems(7), kAny}};
    Place(loot);
    FillTheBags();
    // Opened with full bags, so all three stacks stay in the model and become lines.
    OpenPlaced();
    ASSERT_EQ(PlayerLoot::GetLootWindow(*player).size(), 3u);
    EXPECT_EQ(Stored(0).rawData, Stored(1).rawData);

    // Exactly one slot is free, so the second take succeeds only by joining the gems of the first:
    // 5 + 7 = 12.
    FreeOneSlot();
    Take(1); // the personal stack of 5
    Take(2); // the group's 7 join the 5 in the same slot
    EXPECT_EQ(GemsCarried(), 12u);
    for (uint64_t copy : {0, 1}) {
        AdditionalModelDataLoot_t& stored = LootOf(Stored(copy));
        EXPECT_EQ(stored.personalLoot.at(kLooter)[0].count, 2) << copy;
        // A taken stack leaves an empty entry instead of being erased, so the indexes held by the
        // other lines still point at the right stacks.
        EXPECT_TRUE(stored.personalLoot.at(kLooter)[1].IsEmpty() || stored.personalLoot.at(kLooter)[1].count == 0)
            << copy;
        EXPECT_TRUE(stored.groupLoot.at(9)[0].stack.IsEmpty() || stored.groupLoot.at(9)[0].stack.count == 0) << copy;
    }
    // Comparing the raw bytes covers the whole record, beyond the stacks checked above.
    EXPECT_EQ(Stored(0).rawData, Stored(1).rawData);
    EXPECT_NE(Stored(0).state & Terrain::ModelDesc_t::kStateHasRawData, 0u);
}

// Takes a line in three situations where its target has gone. A slot is free each time, so lack of
// room cannot be what prevents the take.
TEST_F(ModelLoot, ALineWhosePlayerStackOrModelIsGoneTakesNothing) {
    AdditionalModelDataLoot_t loot;
    loot.looterGroups[kLooter] = 9;
    loot.personalLoot[kLooter] = {Gems(2)};
    Place(loot);
    FillTheBags();
    OpenPlaced();
    ASSERT_EQ(PlayerLoot::GetLootWindow(*player).size(), 1u);
    const std::vector<uint8_t> before = Stored(0).rawData;
    FreeOneSlot();

    // The player moved on to another terrain.
    SharedPointer<TwoCopyTerrain> elsewhere(new TwoCopyTerrain);
    // Only the player's terrain changes; the window and the chest stay, so the line has to notice
    // the difference itself.
    player->positionRecord->terrain = elsewhere;
    Take(0);
    player->positionRecord->terrain = terrain;
    EXPECT_EQ(GemsCarried(), 0u);
    EXPECT_EQ(Stored(0).rawData, before);

    // The model is gone.
    Terrain::QuestInfo_t quests;
    // Setting an empty model with id 0 removes the chest, while the window still holds its line.
    ASSERT_TRUE(terrain->SetModel(chest, {}, {}, 0, 0, true, {}, Terrain::kOpenWorld, false, quests).first);
    Take(0);
    EXPECT_EQ(GemsCarried(), 0u);

    // The list no longer reaches the line's index: an opening with room took the stack meanwhile.
    chest.index = 256;
    Place(loot);
    FillTheBags();
    OpenPlaced();
    // Kept as a copy, because the next opening replaces the player's window.
    const std::vector<LootWindowEntry_t> stale = PlayerLoot::GetLootWindow(*player);
    ASSERT_EQ(stale.size(), 1u);
    FreeOneSlot();
    // This opening has room, so it moves the two gems into the bags and drops the emptied list,
    // leaving the saved line's index 0 with nothing to point at.
    OpenPlaced();
    EXPECT_EQ(GemsCarried(), 2u);
    EXPECT_TRUE(LootOf(Stored(1)).personalLoot.empty()) << "the emptied list is gone from every copy";
    stale[0].TakeCallback(*player, [](InventoryItem_t& stack) { stack = InventoryItem_t{}; });
    EXPECT_EQ(GemsCarried(), 2u);
    // The stale line must not have changed one copy without the other.
    EXPECT_EQ(Stored(0).rawData, Stored(1).rawData);
}

} // namespace
