// The use of placed models (type 72) and the quest-view refresh (type 96): what each kind of
// model does for the player who uses it, who else hears of it, and the uses that are refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "core/ByteWriter.h"
#include "core/JobManager.h"
#include "game/quests/ModelObjectives.h"
#include "game/quests/QuestProgressRuntime.h"
#include "physics/BlockShapes.h"
#include "rules/Ability.h"
#include "terrain/TerrainBlocks.h"
#include "tests/game/quests/QuestTestSupport.h"
#include "tests/support/PlainModelQuests.h"
#include "handlers/ModelInteraction.h"
#include "items/ItemDefinitions.h"
#include "items/ItemHandle.h"
#include "net/PlayerNetworkData.h"
#include "net/packets/CombatPackets.h"
#include "net/packets/ItemPackets.h"
#include "net/packets/LoginPackets.h"
#include "net/packets/PacketHandlers.h"
#include "net/packets/SocialPackets.h"
#include "records/Markers.h"
#include "rules/Achievement.h"
#include "terrain/planet/ChunkContainerPlanet.h"
#include "terrain/planet/GeneratedPoI.h"
#include "terrain/TerrainChunk.h"
#include "terrain/TerrainModel.h"
#include "tests/handlers/MemoryMarkerStore.h"
#include "tests/items/ItemTestSupport.h"
#include "tests/support/ReceivedPackets.h"
#include "tests/support/RecordingTerrainPlayers.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TerrainStandIns.h"
#include "tests/support/WireBytes.h"
#include "tests/terrain/FlatTerrain.h"
#include "tests/terrain/OneCellModel.h"
#include "tests/world/players/SentPackets.h"
#include "world/players/Markers.h"
#include "world/players/Player.h"
#include "world/players/PlayerAchievements.h"
#include "world/players/PlayerQuestEvents.h"
#include "world/players/QuestModelInteraction.h"
#include "world/players/SocialStore.h"

namespace model_use_test {

using Bytes = std::vector<uint8_t>;
using InventoryTest::NothingSent;
using InventoryTest::TakeSent;

// The ids must match the item XML loaded by ModelUse. kSword and kSeed are plain items, the others
// are placeable models; the throne has no constant here and is used by its number, 869.
constexpr uint64_t kChair = 130, kLever = 861, kBox = 862, kDisplay = 863, kTeleporter = 864, kBench = 865,
                   kPlant = 866, kSword = 120, kSeed = 867, kDial = 868;

// A loot record of a loot model: `stacks` for character `looter` alone.
Bytes LootRecord(uint64_t looter, std::vector<InventoryItem_t> stacks) {
    // The loot is serialized on its own first, because the record puts the body's length before
    // the body: one type byte, a 64-bit size, then that many bytes. A wrong size would shift
    // everything read after it.
    AdditionalModelDataLoot_t loot;
    loot.personalLoot[looter] = std::move(stacks);
    loot.looterGroups[looter] = 1;
    Bytes body(loot.GetSerializedSize());
    EXPECT_TRUE(loot.Serialize(body));
    Bytes out;
    Network::ByteWriter writer(out);
    writer.Put(uint8_t(AdditionalModelData_t::kTypeLoot)).Put(uint64_t(body.size())).Bytes(body);
    return out;
}

// The fixture's members depend on their order. Each ScopedHost follows the object it installs, and
// the terrain precedes the players because MakePlayer stores it in their position records.
// Destruction runs backwards, so the players go before the terrain, and the hosts are still
// installed while both are torn down.
struct ModelUse : ::testing::Test {
    ItemDataFixture items;
    TerrainStandIns standIns;
    RecordingTerrainPlayers host;
    HandlerTest::MemoryMarkerStore markers;
    ScopedHost<SocialStore> markerStore{markers};
    PlainModelQuests quests;
    ScopedHost<QuestModelInteractionHost> questHost{quests};
    TempFolder folder;
    SharedPointer<FlatTerrain> terrain{new FlatTerrain(true, 0, folder.Path(""))};
    SharedPointer<Player_t> player = MakePlayer(5);
    SharedPointer<Player_t> other = MakePlayer(6);
    // The player stands in cell (20, 46, 20); the models stand two cells away.
    TerrainModelPosition_t at{22, 20, 46, -1};

    ModelUse() {
        const Bytes modelFile = OneCellModelFile();
        // All model items below name this one file, so they share a one-cell shape and differ only
        // in what the XML says about their use.
        items.Put("chair.model", std::string(modelFile.begin(), modelFile.end()));
        items.Load(R"(<modelInteraction Type="Teleporter" InteractionType="Teleporter"/>
                      <modelInteraction Type="Bench"/>
                      <modelInteraction Type="Throne" StartLua="Throne::Sit"/>
                      <item Name="Sword" ID="120" Type="item"></item>
                      <item Name="Chair" ID="130" Type="model"><fileName>chair.model</fileName></item>
                      <item Name="Lever" ID="861" Type="model"><fileName>chair.model</fileName><canBeActivated/></item>
                      <item Name="Box" ID="862" Type="model"><fileName>chair.model</fileName><itemStorage Count="4"/></item>
                      <item Name="Display" ID="863" Type="model"><fileName>chair.model</fileName><modelType>ShipStatusDisplay</modelType></item>
                      <item Name="Gate" ID="864" Type="model"><fileName>chair.model</fileName><modelType>Teleporter</modelType></item>
                      <item Name="Bench" ID="865" Type="model"><fileName>chair.model</fileName><modelType>Bench</modelType><numInteractionSpots>1</numInteractionSpots></item>
                      <item Name="Vine" ID="866" Type="model"><fileName>chair.model</fileName><growth Count="3"/>
                        <harvestingLoot Seeds="1"><item ID="120"><o Num="2" Probability="1"/></item></harvestingLoot></item>
                      <item Name="Seed" ID="867" Type="item"></item>
                      <item Name="Dial" ID="868" Type="model"><fileName>chair.model</fileName><canBeActivated/><randomStates Count="3" ChangeByActivation="1"/></item>
                      <item Name="Throne" ID="869" Type="model"><fileName>chair.model</fileName><modelType>Throne</modelType></item>)");
        terrain->SetSelf(SharedPointer<Terrain>(terrain));
        // Tick events handed to this hook are dropped, so nothing filed through it runs by itself.
        // Tests that need the end of a cast call DoTickAction directly.
        terrain->fileTickEvent = [](const SharedPointer<TickEvent>&, TIME) {};
        Hold(player);
        Hold(other);
    }
    // The marker cache is reached through static functions and outlives the fixture. Every test
    // plays as character 5, so a marker left behind could be found by the next test and upset its
    // counts. The players' queued packets are emptied here too.
    ~ModelUse() override {
        MarkerManager::ClearCache();
        TakeSent(*player);
        TakeSent(*other);
    }

    // Builds a player that meets the conditions for using a model: in the world, alive, close to
    // the models and neither riding nor occupied. The refusal test breaks these one at a time.
    // Cells are half a unit wide, so position (10.1, 23.1, 10.1) lies in cell (20, 46, 20).
    SharedPointer<Player_t> MakePlayer(uint64_t id) {
        SharedPointer<Player_t> p(new Player_t(SharedPointer<PlayerNetworkData_t>(new PlayerNetworkData_t)));
        p->characterId = id;
        p->loginState = ELoginState::InWorld;
        p->positionRecord->terrain = terrain;
        p->SetPosition({10.1, 23.1, 10.1});
        LOCK guard(p->GetMutex());
        p->InitializeInventory(true);
        p->vitals->health = 100;
        return p;
    }
    // Finds the chunk by the current value of `at`, loading it if needed. Stored and Hold go
    // through here as well, so the models a test looks up must lie in the same chunk as `at`.
    Terrain::ChunkContainer_t& Chunk() {
        return *terrain->GetChunk(terrain->GetChunkKeyOfCell(at.x, at.z), {.load = true, .requireComplete = true});
    }
    // Registers the player as a viewer of the chunk in both receiver maps, which is how a test
    // sees what others nearby are told. The maps hold weak pointers, so the registration does not
    // keep the player alive.
    void Hold(const SharedPointer<Player_t>& p) {
        Terrain::ChunkContainer_t& chunk = Chunk();
        LOCK guard(chunk.GetEntityMutex());
        chunk.terrainReceivers.emplace(WeakPointer<Player_t>(p).OwnerKey(), WeakPointer<Player_t>(p));
        chunk.characterReceivers.emplace(WeakPointer<Player_t>(p).OwnerKey(), WeakPointer<Player_t>(p));
    }
    // Places a model that belongs to no quest and returns its position, which is the key Stored
    // needs. The last component is 256 here, while a request names the same cell with -1. The
    // coordinates are written x, z, y, so {22, 20, 46, 256} is the cell at height 46.
    TerrainModelPosition_t Place(uint64_t itemId, uint64_t state = 0, const Bytes& data = {},
                                 TerrainModelPosition_t where = {22, 20, 46, 256}, uint64_t instanceId = Terrain::kOpenWorld) {
        Terrain::QuestInfo_t none;
        EXPECT_TRUE(terrain->SetModel(where, OneCellModel(), ItemManager::GetItem(itemId), state, itemId, true, data,
                                      instanceId, false, none)
                        .first);
        return where;
    }
    // The lookups use at(), so a model that is not there fails the test instead of being created
    // empty. Callers look the model up afresh after each use rather than keep the reference.
    Terrain::ModelDesc_t& Stored(const TerrainModelPosition_t& where) {
        return Chunk().phaseCopies.at(0).models.at(where);
    }
    // Calls the handler's function directly, without the wire format; a null player means the
    // fixture's own. The model used is whatever `at` names, so a test with several models has to
    // move `at` before each use.
    void Use(const SharedPointer<Player_t>& p = {}, uint16_t type = 72) {
        InteractWithModel(p ? p : player, at, type, 77);
    }
    size_t ModelUpdatesTo(const SharedPointer<Player_t>& p) {
        // The sent list is guarded by its own lock, and players are compared by address, so only
        // packets for this very player object count.
        std::lock_guard guard(host.sentLock);
        return size_t(std::count_if(host.sent.begin(), host.sent.end(), [&](const auto& s) {
            return s.player == p.get() && s.type == ETerrainPacket::UpdateModel;
        }));
    }
    // Looks only in send queue 2, where the item packets are expected. The returned pointers point
    // into `sent`, so the caller has to keep that array while it reads them; a temporary will do
    // only for a check made in the same expression, such as empty().
    std::vector<const NetworkPacketItem*> ItemsSent(const std::array<std::vector<SharedPointer<NetworkPacket>>, kSendQueueCount>& sent,
                                                    uint8_t bag) {
        std::vector<const NetworkPacketItem*> out;
        for (const auto& packet : sent[2])
            if (const auto* item = dynamic_cast<const NetworkPacketItem*>(packet.get()); item && item->bag == bag)
                out.push_back(item);
        return out;
    }
    // Adds up the stacks in every bag, so the result does not depend on where the items were put
    // or how they were split.
    uint32_t Carried(uint64_t itemId) {
        uint32_t n = 0;
        for (auto& bag : player->inventory->bags)
            for (auto& stack : bag.slots)
                if (stack.id == itemId)
                    n += stack.count;
        return n;
    }
    // Returns the codes in sending order, so comparing with a one-element vector also proves that
    // no other error was sent.
    std::vector<uint32_t> ErrorsSent(const std::array<std::vector<SharedPointer<NetworkPacket>>, kSendQueueCount>& sent) {
        std::vector<uint32_t> out;
        for (const auto& packet : sent[2])
            if (const auto* error = dynamic_cast<const NetworkPacketErrorCode*>(packet.get()))
                out.push_back(error->errorCode);
        return out;
    }
};

TEST_F(ModelUse, SwitchesFlipTheirActiveBitOrStepTheirRandomState) {
    const TerrainModelPosition_t lever = Place(kLever);
    Use();
    // Bit 2 (value 4) is the active bit: the first use sets it and the second clears it.
    EXPECT_EQ(Stored(lever).state & 4, 4u);
    // A second player nearby sees the change.
    EXPECT_GE(ModelUpdatesTo(other), 1u);
    Use();
    EXPECT_EQ(Stored(lever).state & 4, 0u);

    // The dial gets the next cell along z so that it does not collide with the lever, and `at` has
    // to follow it.
    const TerrainModelPosition_t dial = Place(kDial, 0, {}, {22, 21, 46, 256});
    at = {22, 21, 46, -1};
    // The random state sits in ten bits from bit 22 up. With Count="3" the states are 0, 1 and 2,
    // so three uses from 0 give 1, 2 and then 0 again.
    for (uint64_t expected : {1u, 2u, 0u}) {
        Use();
        EXPECT_EQ((Stored(dial).state >> 22) & 0x3FF, expected);
    }
    // The dial can be activated as well, but its random states take precedence: the active bit
    // stays clear.
    EXPECT_EQ(Stored(dial).state & 4, 0u);
}

// The test terrain is a ship's that nobody here owns: its storages that keep a list for each
// player open for everyone, a shared one for its owner alone.
TEST_F(ModelUse, StoragesSendTheirUsedSlotsOnceAndMoveTheObserver) {
    constexpr uint64_t kOwnList = Terrain::ModelDesc_t::kStateStorageLocked;
    const TerrainModelPosition_t first = Place(kBox, kOwnList);
    Terrain::ModelInfo_t found;
    // ChangeModelState needs the model's current description, so the placed model is looked up
    // first. Its contents are then changed inside the callback rather than through Stored.
    ASSERT_TRUE(TerrainBlocks::FindModelAt(*terrain, first, {}, Terrain::kOpenWorld, found));
    terrain->ChangeModelState(
        first, found.desc, false,
        [&](Terrain::ModelDesc_t& model) {
            // Three slots with the middle one empty. Only slots 0 and 2 may be sent, and each must
            // keep its own number: the seeds arrive as slot 2, not as the second entry, 1.
            model.generatedItems = {InventoryItem_t(kSword, {}, 0, 3, ItemManager::GetItem(kSword)), InventoryItem_t(),
                                    InventoryItem_t(kSeed, {}, 0, 5, ItemManager::GetItem(kSeed))};
        },
        Terrain::kOpenWorld, true);
    Use();
    auto sent = TakeSent(*player);
    const auto shown = ItemsSent(sent, 107);
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0]->itemId, kSword);
    EXPECT_EQ(shown[0]->slot, 0);
    EXPECT_EQ(shown[1]->itemId, kSeed);
    EXPECT_EQ(shown[1]->slot, 2);
    {
        LOCK guard(player->GetMutex());
        // The player remembers the position the model is stored under, with 256 as its last
        // component, and not the -1 that the request carried.
        EXPECT_EQ(GetModelInteractionState(*player).openStorage, first);
    }
    EXPECT_TRUE(terrain->positionMap.contains(Terrain::GetPositionMapKey(first, Terrain::kOpenWorld)));

    // The same storage again sends nothing.
    Use();
    // The player already has this storage open, so its contents are not sent a second time.
    EXPECT_TRUE(ItemsSent(TakeSent(*player), 107).empty());

    // Another storage takes the player over from the first.
    const TerrainModelPosition_t second = Place(kBox, kOwnList, {}, {22, 21, 46, 256});
    at = {22, 21, 46, -1};
    Use();
    LOCK guard(player->GetMutex());
    EXPECT_EQ(GetModelInteractionState(*player).openStorage, second);
    // The entry for the first storage has to go when the second opens; otherwise the player would
    // still count as an observer of a storage it has left.
    EXPECT_FALSE(terrain->positionMap.contains(Terrain::GetPositionMapKey(first, Terrain::kOpenWorld)));
    EXPECT_TRUE(terrain->positionMap.contains(Terrain::GetPositionMapKey(second, Terrain::kOpenWorld)));
}

TEST_F(ModelUse, ASharedStorageOfAShipOpensForItsOwnerOnly) {
    // Placed with state 0, so without the flag that gives each player its own list. That is the
    // only difference from the storages in the test before.
    const TerrainModelPosition_t box = Place(kBox);
    Use();
    EXPECT_TRUE(ItemsSent(TakeSent(*player), 107).empty());
    LOCK guard(player->GetMutex());
    // All four components at -1 stand for no open storage.
    EXPECT_EQ(GetModelInteractionState(*player).openStorage, (TerrainModelPosition_t{-1, -1, -1, -1}));
    EXPECT_FALSE(terrain->positionMap.contains(Terrain::GetPositionMapKey(box, Terrain::kOpenWorld)));
}

TEST_F(ModelUse, LootModelsHandTheirLootOverOnce) {
    // An ordinary chair becomes a loot model through the record attached to it. The loot is made
    // out to character 5, the id of the fixture's player.
    const TerrainModelPosition_t chest =
        Place(kChair, 0, LootRecord(5, {InventoryItem_t(kSword, {}, 0, 3, ItemManager::GetItem(kSword))}));
    Use();
    EXPECT_EQ(Carried(kSword), 3u);
    for (const auto& record : Stored(chest).additionalModelData)
        EXPECT_FALSE(record->MayBeLootedBy(5));
    // Nothing is left: a second use takes nothing more.
    Use();
    EXPECT_EQ(Carried(kSword), 3u);
}

// Count="3" gives the stages 0, 1 and 2, kept in the eight bits from bit 8 up. At stage 1 (state
// 256) the use yields nothing and the stage stays. At stage 2 (state 512) it yields two swords and
// the plant starts again at 0. The loot's probability of 1 keeps the result fixed.
TEST_F(ModelUse, GrownPlantsAreHarvestedAtTheirLastStageOnly) {
    struct Case {
        uint64_t stage;
        uint32_t swords;
        uint64_t stageAfter;
    };
    for (const Case& c : std::initializer_list<Case>{{1, 0, 1}, {2, 2, 0}}) {
        SCOPED_TRACE(c.stage);
        // Each case grows in its own cell, at z 21 and z 22, so the second plant does not meet the
        // first one.
        const TerrainModelPosition_t plant = Place(kPlant, c.stage << 8, {}, {22, int64_t(20 + c.stage), 46, 256});
        at = {22, int64_t(20 + c.stage), 46, -1};
        Use();
        EXPECT_EQ(Carried(kSword), c.swords);
        EXPECT_EQ((Stored(plant).state >> 8) & 0xFF, c.stageAfter);
    }
    // The seed came back too, and the collected stacks were shown as the harvest.
    EXPECT_EQ(Carried(kPlant), 1u);
    // Two stacks were collected, the swords and the returned plant item, and both are sent under
    // bag 105. The packets of both uses are taken together here, so this also shows that the
    // unripe plant sent none.
    EXPECT_EQ(ItemsSent(TakeSent(*player), 105).size(), 2u);
}

TEST_F(ModelUse, AStatusDisplayIsRememberedAndATeleporterGivesItsMarker) {
    const TerrainModelPosition_t display = Place(kDisplay);
    Use();
    {
        LOCK guard(player->GetMutex());
        EXPECT_EQ(GetModelInteractionState(*player).statusDisplay, display);
    }
    const TerrainModelPosition_t gate = Place(kTeleporter, 0, {}, {22, 21, 46, 256});
    at = {22, 21, 46, -1};
    Use();
    // A teleporter's use is recorded in bit 34 of the model's state, not in the active bit that
    // switches use.
    EXPECT_EQ(Stored(gate).state & (1ull << 34), 1ull << 34);
    const auto teleporters = MarkerManager::TeleportersOf(5);
    ASSERT_EQ(teleporters.size(), 1u);
    EXPECT_EQ(teleporters[0].first, terrain->ownerLocation);
    // The marker's position is the model's cell in world units: (22, 46, 21) halved is (11, 23,
    // 10.5). The block position keeps the whole cell, in x, y, z order, unlike the model
    // position's x, z, y.
    EXPECT_EQ(teleporters[0].second.position, (VECTOR3<double>{11, 23, 10.5}));
    EXPECT_EQ(teleporters[0].second.blockPosition, (VECTOR3<int64_t>{22, 46, 21}));
    ASSERT_TRUE(MarkerManager::FindTeleporter(5, terrain->ownerLocation, teleporters[0].second.rowId));
    // Used again: the marker is not added twice.
    Use();
    EXPECT_EQ(MarkerManager::TeleportersOf(5).size(), 1u);
}

// What the quests hear of a player: the named events, by name and key.
struct HeardEvents final : PlayerQuestEventHost {
    void ItemCrafted(const SharedPointer<Player_t>&, uint64_t, uint16_t,
                     std::vector<std::unique_ptr<AtomicPlayerActionPart>>&) override {}
    void SpaceObjectVisited(Player_t&, const SpaceLocationKey&, int32_t, uint64_t,
                            std::vector<std::unique_ptr<AtomicPlayerActionPart>>&) override {}
    void MarkCompletedQuests(Player_t&) override {}
    void NamedEvent(const SharedPointer<Player_t>&, const std::string& name, std::string_view key,
                    std::vector<std::unique_ptr<AtomicPlayerActionPart>>&) override {
        // The key is copied because a string_view does not own its bytes and may not outlive the
        // call.
        heard.emplace_back(name, std::string(key));
    }
    std::vector<std::pair<std::string, std::string>> heard;
};

// A teleporter of a village: the chunk it stands in keeps the village among its points of
// interest, with the teleporter's cell among the village's entries.
TEST_F(ModelUse, AVillageTeleporterIsHeardByQuestsAndAchievementsAndLeadsIntoTheVillage) {
    // This local hides the fixture's member of the same name. It only listens for events; the
    // fixture's own host still answers whether a quest wants the model.
    HeardEvents quests;
    ScopedHost<PlayerQuestEventHost> questEvents{quests};
    TempFolder rules{"tessaroth-teleporter-achievements-"};
    rules.Put("achievements.xml", R"(<achievements><category>
        <achievement ID="40"><objective><event Name="VillageTeleporterActivated"/></objective></achievement>
        </category></achievements>)");
    ASSERT_TRUE(Achievement::Initialize(rules.Dir().string() + "/"));

    const TerrainModelPosition_t gate = Place(kTeleporter, 0, {}, {22, 21, 46, 256});
    SharedPointer<GeneratedPoI> village(new GeneratedPoI(3000, {20, 44, 40}, 0xABC));
    // The second entry is the gate's cell in x, y, z order, and it ties the teleporter to the
    // village. The first entry matches nothing, so the search has to look beyond it.
    village->entries = {{5, 5, 5}, {22, 46, 21}};
    village->boxMin = {10, 40, 30};
    village->boxMax = {30, 50, 50};
    village->teleportAngle = 1.5f;
    // The chunk's content takes ownership of this object two lines below; the raw pointer is
    // needed to reach the list of points of interest, which belongs to the planet type.
    auto* content = new ChunkContainerPlanet_t;
    content->pointsOfInterest.push_back(village);
    Chunk().content = SharedPointer<Terrain::ChunkContainerBase_t>(content);

    at = {22, 21, 46, -1};
    Use();
    EXPECT_EQ(Stored(gate).state & (1ull << 34), 1ull << 34);
    std::string key = PlayerAchievements::VisitKey(terrain->ownerLocation);
    // The village's value 0xABC follows the place's key as eight bytes, highest first. The
    // explicit length is needed because the text starts with zero bytes and would otherwise be
    // read as empty.
    key += std::string("\0\0\0\0\0\0\x0A\xBC", 8);
    EXPECT_EQ(quests.heard, (std::vector<std::pair<std::string, std::string>>{{"VillageTeleporterActivated", key}}));
    const auto sent = TakeSent(*player);
    EXPECT_TRUE(std::any_of(sent[2].begin(), sent[2].end(), [](const SharedPointer<NetworkPacket>& packet) {
        return dynamic_cast<const NetworkPacketAchievementProgress*>(packet.get()) != nullptr;
    })) << "the achievement's progress is told";
    {
        LOCK guard(player->GetMutex());
        EXPECT_NE(player->progress.achievements.at(40).value, 0u) << "earned";
    }
    // The marker leads to the middle of the village's ground and keeps the village's values.
    const auto teleporters = MarkerManager::TeleportersOf(5);
    ASSERT_EQ(teleporters.size(), 1u);
    const Database::MarkerEntry_t& marker = teleporters[0].second;
    // The box runs from 10 to 30 in x and from 30 to 50 in z, so its middle is cell 20 and 40, or
    // 10 and 20 in world units. The height is the box's floor, 40 / 2 = 20; the village's own
    // position at height 44 would have given 22.
    EXPECT_EQ(marker.position, (VECTOR3<double>{10, 20, 20}));
    EXPECT_EQ(marker.blockPosition, (VECTOR3<int64_t>{22, 46, 21}));
    EXPECT_EQ(marker.value7, 3000u);
    EXPECT_EQ(marker.value8, 0xABCu);
    EXPECT_EQ(marker.value9, 1.5f);
    // The achievement definitions are static, so they are cleared here to keep achievement 40 out
    // of later tests.
    Achievement::ClearAll();
}

TEST_F(ModelUse, SpotLimitedModelsTakeOnePlayerPerSpot) {
    const TerrainModelPosition_t bench = Place(kBench);
    Use();
    {
        LOCK guard(player->GetMutex());
        // The bench has a single spot, so the first player gets index 0. Both the block and the
        // spot are kept, since the block alone would not tell which seat is taken.
        EXPECT_EQ(GetModelInteractionState(*player).interactionBlock, bench);
        EXPECT_EQ(GetModelInteractionState(*player).spot, 0u);
    }
    {
        // The viewers of the chunk hear that the player sits there.
        std::lock_guard guard(host.sentLock);
        EXPECT_TRUE(std::any_of(host.sent.begin(), host.sent.end(), [&](const auto& s) {
            return s.player == other.get() && s.type == ETerrainPacket::CharacterInteractModel;
        }));
    }
    // Empties the first player's queue before the second use.
    TakeSent(*player);
    // The one spot is taken: the second player is told so.
    Use(other);
    EXPECT_EQ(ErrorsSent(TakeSent(*other)), std::vector<uint32_t>{kModelNoInteractionSpot});
    LOCK guard(other->GetMutex());
    EXPECT_FALSE(other->HasInteractionBlock());
}

TEST_F(ModelUse, AStartScriptThatCannotRunGivesTheSpotBack) {
    // The throne's interaction type names the start script Throne::Sit, which this fixture does
    // not supply, so the use has to be undone after the spot was already taken.
    Place(869);
    Use();
    {
        LOCK guard(player->GetMutex());
        EXPECT_FALSE(player->HasInteractionBlock());
    }
    // The spot is free again for another player.
    Terrain::ModelInfo_t found;
    // Spots are filed under the stored model position, so the -1 in `at` must first be resolved to
    // the real one. Asking with `at` itself could miss a spot that is still taken.
    ASSERT_TRUE(TerrainBlocks::FindModelAt(*terrain, at, {}, Terrain::kOpenWorld, found));
    LOCK guard(terrain->interactionMutex);
    EXPECT_FALSE(terrain->AnyInteractionSpotTaken(found.position, Terrain::kOpenWorld));
}

// Each refusal leaves the model and the player as they were and sends nothing.
TEST_F(ModelUse, UsesOutOfReachOrSightChangeNothing) {
    struct Case {
        const char* name;
        std::function<void()> arrange;
    };
    // The lambdas reach the player through the fixture, so they change whichever player is current
    // when they run. The distances are in world units: x 30.1 is cell 60 against the lever's 22,
    // and y 15.1 is cell 30 against its 46.
    const Case cases[] = {
        {"far away", [&] { player->SetPosition({30.1, 23.1, 10.1}); }},
        {"far below", [&] { player->SetPosition({10.1, 15.1, 10.1}); }},
        {"in another instance", [&] { player->positionRecord->terrainInstanceId = 9; }},
        {"already using a model", [&] { player->positionRecord->interactionBlock = {1, 2, 3, 0}; }},
        {"riding", [&] { player->positionRecord->interactionObjectId = 44; }},
        {"dead", [&] { player->vitals->health = 0; }},
        {"not in the world", [&] { player->loginState = ELoginState::OutOfWorldTicking; }},
    };
    const TerrainModelPosition_t lever = Place(kLever);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case runs on a fresh player with exactly one condition broken, so a refusal can
        // only come from that condition. The original is put back afterwards, because it is the
        // one registered with the chunk and emptied by the destructor.
        SharedPointer<Player_t> saved = player;
        player = MakePlayer(5);
        c.arrange();
        Use();
        EXPECT_EQ(Stored(lever).state & 4, 0u);
        EXPECT_TRUE(NothingSent(*player));
        player = saved;
    }
}

// An objective that takes the use as a timed interaction, with no known ability.
struct TimedObjective final : QuestModelInteractionHost {
    int completed = 0;
    std::optional<uint64_t> FindModelInteraction(Player_t&, const Terrain&, const TerrainRecords::ModelInfo_t&,
                                                 uint64_t) override {
        // An optional that holds 0 still says that an objective was found; the 0 means there is no
        // ability to take the cast time from. An empty optional would mean that no objective wants
        // the model.
        return 0;
    }
    uint8_t QuestModelInteraction(Player_t&, const SpaceLocationKey&, const TerrainRecords::ModelInfo_t&, TIME,
                                  bool) override {
        return 0;
    }
    void CompleteModelInteraction(Player_t&, const SharedPointer<Terrain>&, const TerrainRecords::ModelInfo_t&,
                                  uint64_t, std::set<InventoryPosition_t>&) override {
        ++completed;
    }
};

TEST_F(ModelUse, AQuestObjectiveTurnsTheUseIntoATimedCast) {
    TimedObjective objective;
    // Takes the place of the fixture's quest host for this test.
    ScopedHost<QuestModelInteractionHost> timed{objective};
    const TerrainModelPosition_t lever = Place(kLever);
    Use();
    SharedPointer<TickEvent> cast;
    {
        LOCK guard(player->GetMutex());
        // Keeps a reference of its own: the player's cast is cleared when it ends, but the event
        // is still needed below to run its action.
        cast = player->combat.currentCast;
    }
    ASSERT_TRUE(dynamic_cast<TickEventQuestModelInteraction*>(cast.get()));
    // Without a known ability the cast falls back to the plain time, and the bar below to the
    // plain ability.
    EXPECT_EQ(cast->interval, int32_t(TickEventQuestModelInteraction::kPlainCastTimeMs));
    EXPECT_EQ(Stored(lever).state & 4, 0u) << "the cast comes first";
    auto sent = TakeSent(*player);
    const auto bar = std::find_if(sent[0].begin(), sent[0].end(), [](const auto& packet) {
        return dynamic_cast<const NetworkPacketBeginCast*>(packet.get()) != nullptr;
    });
    ASSERT_NE(bar, sent[0].end());
    EXPECT_EQ(static_cast<const NetworkPacketBeginCast&>(**bar).abilityId, TickEventQuestModelInteraction::kPlainCastAbility);

    // While it runs, the use falls through to the switch.
    Use();
    // A running cast does not block the player: the second use starts no other cast and works the
    // lever at once.
    EXPECT_EQ(Stored(lever).state & 4, 4u);

    // Its end lets the objective take the interaction and ends the cast bar.
    cast->DoTickAction();
    EXPECT_EQ(objective.completed, 1);
    sent = TakeSent(*player);
    // The packet that aborts a cast is also what closes the bar after a cast that succeeded.
    EXPECT_TRUE(std::any_of(sent[0].begin(), sent[0].end(), [](const auto& packet) {
        return dynamic_cast<const NetworkPacketAbortCast*>(packet.get()) != nullptr;
    }));
    LOCK guard(player->GetMutex());
    EXPECT_FALSE(player->combat.currentCast);
}

TEST_F(ModelUse, TheQuestViewRefreshChangesNothing) {
    const TerrainModelPosition_t lever = Place(kLever);
    Use(player, 96);
    EXPECT_EQ(Stored(lever).state & 4, 0u);
    EXPECT_TRUE(NothingSent(*player));
}

TEST_F(ModelUse, TheRequestRunsThroughItsHandler) {
    RegisterModelInteractionHandlers();
    const TerrainModelPosition_t lever = Place(kLever);
    // The wire order is x, the last component, y, z, which differs from the struct's x, z, y and
    // last. The values are those of `at`, so the lever in the default cell is hit.
    ReceiveFrom<NetworkPacketInteractModel>(PlayerAsPeer(player), 72,
                                            Wire().I64(22).U32(uint32_t(-1)).U32(46).I64(20).bytes);
    EXPECT_EQ(Stored(lever).state & 4, 4u);
}

} // namespace model_use_test

namespace model_use_quest_test {

using model_use_test::ModelUse;
using model_use_test::kLever;

// The quests' own answer: a lever that quest 90's objective 0 names, an interact objective of one
// model. The player's use through the request starts the cast, its end records the model, and a
// second use is a plain use of the lever again.
TEST_F(ModelUse, AQuestModelUseAdvancesItsObjectiveOnce) {
    // The quest registry is shared by the whole process, so it is emptied before and after, and
    // quest 90 cannot clash with another test's.
    QuestRegistry::ResetForTests();
    ASSERT_TRUE(JobManager::Start(1));
    QuestProgressRuntime runtime;
    ScopedHost<QuestModelInteractionHost> quests{runtime};
    // One runtime answers for both hosts, so the use of a model and the view of it draw on the
    // same quest progress.
    ScopedHost<Physics::QuestModelViewHost> views{runtime};
    SharedPointer<Quest> definition = MakeDefinition(90);
    auto objective = std::make_unique<QuestObjectiveInteractModel>();
    objective->questId = 90;
    objective->count = 1;
    objective->decisionBranches = {0};
    objective->quest = WeakPointer<const Quest>(definition);
    // The list of objectives takes the plain pointer before ownership moves to parseOrder. The
    // order matters: after the move `objective` is null, while the object itself stays at the same
    // address.
    definition->objectives.push_back(objective.get());
    definition->parseOrder.push_back(std::move(objective));
    File(definition);
    AddQuestTransaction batch({});
    std::map<uint64_t, uint64_t> ids;
    GeneratedQuest generated;
    generated.questId = 90;
    const GeneratedQuest* added = Quest::AddQuest(batch, std::move(generated), {}, ids);
    ASSERT_NE(added, nullptr);
    // Accepted quests go by the generated id that AddQuest handed out, not by the definition's
    // number 90. The lever's quest information below must carry the same id, or the use would not
    // find the player's entry.
    const QuestID_t key{added->generatedId, ~uint64_t(0)};
    {
        LOCK guard(player->GetMutex());
        AcceptedQuest_t entry;
        entry.key = key;
        entry.progress = definition->InitialProgress();
        player->questState->InsertAcceptedQuest(key, std::move(entry));
    }
    TerrainQuestSpawnInfo::NpcQuestInfo_t named;
    Terrain::QuestInfo_t questInfo{{added->generatedId, {{0, named}}}};
    TerrainModelPosition_t where{22, 20, 46, 256};
    // Place always passes empty quest information, so this lever is set directly, with objective 0
    // of the generated quest attached.
    ASSERT_TRUE(terrain->SetModel(where, OneCellModel(), ItemManager::GetItem(kLever), 0, kLever, true, {},
                                  Terrain::kOpenWorld, false, questInfo)
                    .first);
    const auto cast = [&] {
        LOCK guard(player->GetMutex());
        return player->combat.currentCast;
    };

    RegisterModelInteractionHandlers();
    // Both players use the same lever, which shows that the quest named on the model is not
    // enough: the player must have accepted it.
    Use(other);
    {
        LOCK guard(other->GetMutex());
        EXPECT_FALSE(other->combat.currentCast) << "no quest of the other player names the lever";
    }
    ReceiveFrom<NetworkPacketInteractModel>(PlayerAsPeer(player), 72,
                                            Wire().I64(22).U32(uint32_t(-1)).U32(46).I64(20).bytes);
    const SharedPointer<TickEvent> running = cast();
    ASSERT_TRUE(dynamic_cast<TickEventQuestModelInteraction*>(running.get()));
    running->DoTickAction();
    {
        LOCK guard(player->GetMutex());
        const std::vector<uint8_t>& progress = player->questState->acceptedQuests.at(key).progress;
        // The size is checked first because the next line reads the second byte, where this
        // objective's count is kept.
        ASSERT_GE(progress.size(), 2u);
        EXPECT_EQ(progress[1], 1) << "one model used";
    }
    Use();
    // With count 1 the objective is complete after the first cast, so the lever no longer starts
    // one.
    EXPECT_FALSE(cast()) << "the model counted once: no second cast";
    // The worker is stopped before the registry is emptied, so no job can run against quests that
    // are being removed.
    JobManager::Stop();
    QuestRegistry::ResetForTests();
}

} // namespace model_use_quest_test
