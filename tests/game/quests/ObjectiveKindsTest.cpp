// The objective kinds of models, locations, visits, events, phasing, combined progress and
// encounters, on their progress bytes: what counts, what counts once, and where a list stops.
#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>
#include <memory>
#include <vector>

#include <array>
#include <filesystem>

#include "core/JobManager.h"
#include "core/Mutex.h"
#include "game/quests/EncounterObjectives.h"
#include "game/quests/EventObjectives.h"
#include "game/quests/LocationObjectives.h"
#include "game/quests/ModelObjectives.h"
#include "game/quests/QuestItems.h"
#include "game/quests/VisitObjectives.h"
#include "items/InstanceData.h"
#include "items/InventoryItem.h"
#include "net/NetworkPacket.h"
#include "net/PlayerNetworkData.h"
#include "quests/GeneratedQuest.h"
#include "rules/Ability.h"
#include "scripting/LuaPluginManager.h"
#include "terrain/TerrainHandle.h"
#include "tests/items/ItemTestSupport.h"
#include "tests/support/TempFolder.h"
#include "tests/terrain/support/TestTerrains.h"
#include "tests/world/players/SentPackets.h"
#include "world/players/Player.h"

namespace objective_kinds_test {

// kToken has to equal the ID in the item record that the fixture loads, since quest items are made
// and counted by that id.
constexpr uint64_t kQuest = 70, kSource = 5, kToken = 944;
const QuestID_t kKey{kQuest, kSource};

// The progress bytes of one objective kept as a quest's whole byte vector.
struct Bytes {
    std::vector<uint8_t> all;
    // The objective itself says how many bytes it starts with when there are none to read yet, and
    // then writes its initial state into them through a view on the vector.
    explicit Bytes(const QuestObjective& o) : all(o.GetProgressSize(nullptr)) {
        Network::Buffer_t out(all);
        o.InitializeProgress(out);
    }
    // Hands out the vector itself and not a view, so an objective can insert bytes. The offset is
    // where its own block begins.
    QuestObjective::ResizeableBuffer At(uint64_t offset = 0) { return {offset, &all}; }
    // A view of the bytes as they are now. It has to be taken again after a call that may grow the
    // vector, because growth can move the storage.
    Network::CBuffer_t Span() const { return Network::CBuffer_t(all); }
};

// Reads the high byte first: the bytes 0x01 0x02 give 0x0102, which is 258.
uint16_t U16(const std::vector<uint8_t>& b, size_t at) { return uint16_t(b[at] << 8 | b[at + 1]); }

// (done, needed) of a kind that reads no player.
QuestObjectiveProgress_t ProgressOf(const QuestObjective& o, const std::vector<uint8_t>& bytes,
                                    const std::vector<QuestObjectiveProgress_t>& earlier = {}) {
    // One empty player is built on first use and kept for later calls. It is there because
    // GetProgress takes a player, not because its contents matter.
    static const SharedPointer<Player_t> nobody(new Player_t(SharedPointer<PlayerNetworkData_t>(new PlayerNetworkData_t)));
    QuestItemReservations_t none;
    return o.GetProgress(*nobody, kKey, Network::CBuffer_t(bytes), earlier, none);
}

class ModelObjective_f : public ::testing::Test {
protected:
    ModelObjective_f() {
        // The record gives the quest item a definition under the id kToken, so the inventory code
        // has data for it when a test hands one out.
        items.Load(R"(<item Name="Token" ID="944" Type="quest"><stackSize>5</stackSize></item>)");
        player = SharedPointer<Player_t>(
            new Player_t(SharedPointer<PlayerNetworkData_t>(new PlayerNetworkData_t), Player_t::kNone, kSource));
        InventoryTest::SetUpInventory(*player, 10);
        // The inventory belongs to what the player's mutex guards, so the bag is resized under the
        // lock even though no other thread knows this player yet.
        LOCK held(player->GetMutex());
        player->inventory->bags[0].slotCount = 16;
    }
    ~ModelObjective_f() override { InventoryTest::TakeSent(*player); }

    // The four lists are pointers into the fixture, so uses made in one test add to the same
    // slots, originals, deferred scripts and handed out items. By default a use is a regular one
    // on a model that is not activated.
    QuestModelUse_t Use(VECTOR3<int64_t> at, uint32_t type = QuestModelInteractionRegular, uint64_t state = 0) {
        QuestModelUse_t use;
        use.player = player;
        use.quest = kKey;
        use.position = at;
        use.modelState = state;
        use.interactionType = type;
        use.slots = &slots;
        use.originals = &originals;
        use.deferred = &deferred;
        use.handOut = &handOut;
        return use;
    }
    // Asks and reports one use; the lock is held as the callers hold it.
    bool Interact(const QuestObjective& o, Bytes& bytes, QuestModelUse_t use, uint64_t offset = 0) {
        // The use is passed by value, so a new model state written into it is lost to the caller.
        // Tests that need it call the objective directly. The lock is taken here, so they call
        // this helper outside their own locked blocks.
        LOCK held(player->GetMutex());
        return o.ModelInteractedWith(bytes.At(offset), use);
    }
    // Writes straight into slot 0 of the first bag and replaces what was there. The item is tied
    // to one objective of the quest, the one whose index is given.
    void GiveToken(uint16_t objective) {
        LOCK held(player->GetMutex());
        InventoryTest::Slot(*player, 0, 0) = MakeObjectiveQuestItem(kToken, kKey, objective);
    }
    uint64_t Tokens() {
        LOCK held(player->GetMutex());
        Player_t::ItemReservations none;
        // Matches on the item id alone, so an item tied to another objective would count as well.
        return player->CountItems([](const InventoryItem_t& s) { return s.id == kToken; }, 99, none,
                                  Player_t::SearchBags, 0, {}, {});
    }

    ItemDataFixture items;
    SharedPointer<Player_t> player;
    std::set<InventoryPosition_t> slots;
    std::map<InventoryPosition_t, InventoryItem_t> originals;
    std::vector<std::function<void()>> deferred;
    std::vector<InventoryItem_t> handOut;
};

// The index is 1, which leaves 0 free for an earlier objective whose item this one can ask for.
QuestObjectiveInteractModel InteractModel(uint16_t count, uint32_t type = QuestModelInteractionRegular) {
    QuestObjectiveInteractModel o;
    o.questId = kQuest;
    o.index = 1;
    o.count = count;
    o.interactionType = type;
    return o;
}

// Each model counts once and the list stops at count; the kinds of interaction do not mix.
TEST_F(ModelObjective_f, EachModelCountsOnceUpToCountAndOnlyForItsKindOfInteraction) {
    const QuestObjectiveInteractModel o = InteractModel(2);
    Bytes bytes(o);
    // The list is laid out in full from the start: a two-byte counter and one 24-byte entry per
    // model, three coordinates of eight bytes each. For two models that makes 50 bytes.
    ASSERT_EQ(bytes.all.size(), 2u + 2 * 24);
    EXPECT_FALSE(Interact(o, bytes, Use({1, 2, 3}, QuestModelInteractionStandOn))) << "stand-on for a regular objective";
    EXPECT_TRUE(Interact(o, bytes, Use({1, 2, 3})));
    EXPECT_FALSE(Interact(o, bytes, Use({1, 2, 3}))) << "the same model twice";
    SharedPointer<const Ability> ability;
    bool used = false;
    // Asking about a recorded model is refused as well, and the flag gives the reason, so a caller
    // can tell a used model from one that does not fit.
    EXPECT_FALSE(o.CanInteractWithModel(bytes.Span(), Use({1, 2, 3}), ability, used));
    EXPECT_TRUE(used);
    EXPECT_TRUE(Interact(o, bytes, Use({-4, 5, 6})));
    EXPECT_FALSE(Interact(o, bytes, Use({7, 8, 9}))) << "count reached";
    EXPECT_EQ(U16(bytes.all, 0), 2);
    // The second entry begins at byte 26 and its x takes eight bytes, so the lowest one is at 33.
    // For -4 it is 0xFC, and the sign fills the bytes above it with 0xFF.
    EXPECT_EQ(bytes.all[2 + 24 + 7], uint8_t(-4)) << "the second model's x, big-endian";
    EXPECT_EQ(bytes.all[2 + 24 + 0], 0xFF);
    QuestItemReservations_t reserved;
    // The lock is held to the end of the test. That is why the last check calls the objective
    // directly and not through Interact, which would lock again.
    LOCK held(player->GetMutex());
    EXPECT_EQ(o.GetProgress(*player, kKey, bytes.Span(), {}, reserved), (QuestObjectiveProgress_t{2, 2}));

    const QuestObjectiveInteractModel standOn = InteractModel(1, QuestModelInteractionStandOn);
    Bytes other(standOn);
    QuestModelUse_t regular = Use({1, 2, 3});
    EXPECT_FALSE(standOn.ModelInteractedWith(other.At(), regular)) << "a regular use for a stand-on objective";
}

// An activating objective takes models not activated yet and activates each; it counts them but
// records no positions, so what keeps a model from counting twice is its activated state.
TEST_F(ModelObjective_f, AnActivatingObjectiveActivatesEachModelOnce) {
    QuestObjectiveInteractModel o = InteractModel(3);
    o.activate = true;
    Bytes bytes(o);
    EXPECT_FALSE(Interact(o, bytes, Use({1, 1, 1}, 0, kQuestModelActivated))) << "already activated";
    SharedPointer<const Ability> ability;
    bool used = false;
    // The value 1 comes twice on purpose. The second time the model is presented as not activated,
    // and it counts again, so the three passes reach the count of 3 with only two different
    // positions.
    for (int64_t x : {1, 1, 2}) {
        // A named use, because the objective writes the new state into it and the lines after the
        // block read that state.
        QuestModelUse_t use = Use({x, 1, 1});
        {
            // The inner block releases the lock before Interact takes it again further down.
            LOCK held(player->GetMutex());
            ASSERT_TRUE(o.CanInteractWithModel(bytes.Span(), use, ability, used)) << x;
            ASSERT_TRUE(o.ModelInteractedWith(bytes.At(), use)) << x << ": the first model deactivated meanwhile";
        }
        EXPECT_EQ(use.modelState, kQuestModelActivatedBits);
        EXPECT_FALSE(Interact(o, bytes, Use({x, 1, 1}, 0, use.modelState))) << "the model just activated";
    }
    // The flag stays false even for the second visit to x = 1, since no position was recorded that
    // the model could be compared with.
    EXPECT_FALSE(used);
    EXPECT_EQ(U16(bytes.all, 0), 3);
    EXPECT_EQ(std::vector<uint8_t>(bytes.all.begin() + 2, bytes.all.end()), std::vector<uint8_t>(3 * 24, 0))
        << "no position is written";
    EXPECT_FALSE(Interact(o, bytes, Use({4, 1, 1}))) << "count reached";
}

// A required item must be held, a consumed one is taken; the ability is named whatever the
// answer. One use that reaches two objectives takes the item once.
TEST_F(ModelObjective_f, TheItemOfAnEarlierObjectiveIsNeededAndTakenOnce) {
    QuestObjectiveInteractModel o = InteractModel(2);
    o.itemObjective = 0;
    o.consumeItem = true;
    o.ability = SharedPointer<const Ability>(new Ability);
    // Two separate sets of bytes for the same settings stand for two objectives that one use
    // reaches and that both ask for the item.
    Bytes bytes(o), second(o);
    SharedPointer<const Ability> ability;
    bool used = false;
    {
        LOCK held(player->GetMutex());
        EXPECT_FALSE(o.CanInteractWithModel(bytes.Span(), Use({1, 1, 1}), ability, used));
    }
    EXPECT_EQ(ability, o.ability);
    EXPECT_FALSE(Interact(o, bytes, Use({1, 1, 1}))) << "no item";
    GiveToken(0);
    {
        LOCK held(player->GetMutex());
        // Asking takes nothing. The item is still in the bag for the use that follows.
        EXPECT_TRUE(o.CanInteractWithModel(bytes.Span(), Use({1, 1, 1}), ability, used));
    }
    // Both calls get the same use object. After the first one the bag is empty, and the second
    // still counts because the item was taken for this very use.
    QuestModelUse_t use = Use({1, 1, 1});
    {
        LOCK held(player->GetMutex());
        EXPECT_TRUE(o.ModelInteractedWith(bytes.At(), use));
        EXPECT_TRUE(o.ModelInteractedWith(second.At(), use)) << "the second objective the use reaches";
    }
    EXPECT_EQ(Tokens(), 0u) << "taken once";
    // Only the slot that held the item is noted as changed, and it appears once although two
    // objectives asked for the item.
    EXPECT_EQ(slots.size(), 1u);
    EXPECT_EQ(U16(second.all, 0), 1);
    // This use points at the same slots and originals as the one before and is still refused, so
    // an entry in those lists does not stand in for holding the item.
    EXPECT_FALSE(Interact(o, bytes, Use({2, 1, 1}))) << "a new use without the item";
}

// A collect objective hands out a quest item per model and counts the items, not the models.
TEST_F(ModelObjective_f, ACollectObjectiveCountsItsItemsInTheBags) {
    QuestObjectiveCollectItemModel o;
    o.questId = kQuest;
    o.index = 1;
    o.count = 2;
    o.itemId = kToken;
    o.script = "Chest";
    Bytes bytes(o);
    EXPECT_EQ(o.GetType(), uint32_t(QUESTOBJECTIVE_COLLECT_ITEM_MODEL));
    ASSERT_TRUE(Interact(o, bytes, Use({1, 1, 1})));
    // Asserted because the next line reads the first handed out item. That item carries the quest
    // and the index 1 of this objective, which is how it is recognised later.
    ASSERT_EQ(handOut.size(), 1u);
    EXPECT_TRUE(IsQuestItemOfObjective(handOut[0], kKey, 1));
    EXPECT_EQ(deferred.size(), 1u) << "the script, for later";
    QuestItemReservations_t reserved;
    LOCK held(player->GetMutex());
    // The interaction only puts the item on the hand-out list. Placing it in the bags is left to
    // the caller, and until then the progress stays at 0.
    EXPECT_EQ(o.GetProgress(*player, kKey, bytes.Span(), {}, reserved).first, 0) << "the item is not in the bags";
    InventoryTest::Slot(*player, 0, 1) = handOut[0];
    // Reservations left by the first call are dropped, so the second one counts the bags from a
    // clean start.
    reserved.clear();
    EXPECT_EQ(o.GetProgress(*player, kKey, bytes.Span(), {}, reserved), (QuestObjectiveProgress_t{1, 2}));
}

// A combined part keeps the entries it recorded, past its count too: its bytes grow by one entry
// per model, its size follows its counter, and the bytes of the next objective move along intact.
TEST_F(ModelObjective_f, ACombinedPartsListKeepsGrowingPastItsCount) {
    QuestObjectiveInteractModel o = InteractModel(2);
    o.flags = ObjectiveCombinedPart;
    Bytes bytes(o);
    // Only the counter exists at first. Unlike the plain objective, whose entries are laid out in
    // advance, a combined part adds its entries as models come in.
    ASSERT_EQ(bytes.all.size(), 2u);
    bytes.all.push_back(0xAB); // the next objective's byte
    SharedPointer<const Ability> ability;
    bool used = false;
    for (int64_t x : {1, 2, 3}) {
        LOCK held(player->GetMutex());
        // The view is made anew in each pass, because the entry added in the pass before may have
        // moved the bytes.
        EXPECT_TRUE(o.CanInteractWithModel(bytes.Span(), Use({x, 0, 0}), ability, used)) << x;
        QuestModelUse_t use = Use({x, 0, 0});
        EXPECT_TRUE(o.ModelInteractedWith(bytes.At(), use)) << x;
    }
    EXPECT_FALSE(Interact(o, bytes, Use({3, 0, 0}))) << "the third model again";
    // The counter, three entries of 24 bytes and the one foreign byte make 75. The refused
    // repetition added nothing.
    ASSERT_EQ(bytes.all.size(), 2u + 3 * 24 + 1);
    EXPECT_EQ(U16(bytes.all, 0), 3);
    // The third entry begins at byte 50, so the lowest byte of its x is at 57.
    EXPECT_EQ(bytes.all[2 + 2 * 24 + 7], 3) << "the third model's x";
    EXPECT_EQ(bytes.all.back(), 0xAB);
    const Network::CBuffer_t span(bytes.all);
    // The size is worked out from the counter, 2 + 3 * 24 = 74, and so ends just before the byte
    // of the next objective.
    EXPECT_EQ(o.GetProgressSize(&span), 2u + 3 * 24);
    EXPECT_EQ(ProgressOf(o, bytes.all), (QuestObjectiveProgress_t{3, 2}));
    // A counter of 65535 would claim 2 + 65535 * 24 = 1572842 bytes where only two exist. Trusting
    // it would make a reader run past the end.
    const std::vector<uint8_t> damaged{0xFF, 0xFF};
    const Network::CBuffer_t damagedSpan(damaged);
    EXPECT_EQ(o.GetProgressSize(&damagedSpan), 2u) << "a damaged counter asks for no more than the bytes hold";
}

// The script of a use runs once the caller lets its locks go, with the player, the model's
// block position, the terrain instance, the new count and the quest.
TEST_F(ModelObjective_f, TheScriptOfAUseHearsWhereAndHowManyModels) {
    TempFolder rules;
    std::filesystem::create_directories(rules.Dir() / "plugins" / "q");
    // The script stores what it hears in a table that the test reads back one number at a time.
    // The character therefore becomes 1 or 0, a missing instance becomes -1, and an entry that
    // does not exist answers -2.
    rules.Put("plugins/q/main.lua", R"(
        heard = {}
        function Opened(character, x, y, z, instance, count, quest)
            heard[#heard + 1] = {type(character) == 'userdata' and 1 or 0, x, y, z, instance or -1, count, quest}
        end
        function Heard(call, argument) return heard[call] and heard[call][argument] or -2 end)");
    // The name is registered with the id 0 before the manager is created, and the plugin is looked
    // up by that id further down.
    LuaPluginManager::SetPluginNames({{"q", 0}});
    // The manager goes into the memory of the current thread, where ForThisThread finds it. It has
    // to be in place before the deferred scripts run.
    GetQueueThreadMemory().pluginManager = ForeignSlot<LuaPluginManager>(
        new LuaPluginManager((rules.Dir() / "plugins").string()), [](LuaPluginManager* p) { delete p; });
    QuestObjectiveInteractModel o = InteractModel(2);
    o.script = "Opened";
    Bytes bytes(o);
    QuestModelUse_t inside = Use({4, 5, -6});
    inside.instanceId = 12;
    ASSERT_TRUE(Interact(o, bytes, inside));
    ASSERT_TRUE(Interact(o, bytes, Use({7, 8, 9})));
    // Both scripts are still waiting at this point. Interact has let the lock go by now, so
    // running them below happens without it, as it does for a real caller.
    ASSERT_EQ(deferred.size(), 2u);
    for (const auto& run : deferred)
        run();
    LuaPlugin* plugin = LuaPluginManager::ForThisThread().FindPlugin(0);
    ASSERT_TRUE(plugin && plugin->state);
    // Per call: a character object (1), x, y, z, the instance (-1: none), the count, the quest.
    const std::array<std::array<double, 7>, 2> want{{{1, 4, 5, -6, 12, 1, 70}, {1, 7, 8, 9, -1, 2, 70}}};
    for (size_t call = 0; call < want.size(); ++call)
        for (size_t argument = 0; argument < want[call].size(); ++argument) {
            // The start value differs from the -1 and -2 the script can answer, so a reader that
            // did not run shows up as -3.
            double got = -3;
            EXPECT_TRUE(plugin->Call(
                "Heard", 1, TIME(0), 1,
                [&](LuaContext&) {
                    // Lua tables filled from the script begin at 1, while the loops here begin at
                    // 0.
                    return std::vector<LuaArgument_t>{LuaArgument_t::Number(double(call + 1)),
                                                      LuaArgument_t::Number(double(argument + 1))};
                },
                [&](lua_State* state) { got = ReadLuaNumber(state, -1); }));
            EXPECT_EQ(got, want[call][argument]) << "call " << call << ", argument " << argument;
        }
    // The slot belongs to the thread and the names to the whole process, so both are cleared.
    // Later tests would otherwise meet a plugin whose folder is gone.
    GetQueueThreadMemory().pluginManager.reset();
    LuaPluginManager::SetPluginNames({});
}

// A location record of the objective: a box at cells (20, 10, 20) of 4 cells each way, that is
// blocks 10 to 12 (centre 11, half extent 1) on every axis.
struct Location_f : ::testing::Test {
    Location_f() {
        GeneratedQuest::QuestObjective_t record;
        record.objective = 2;
        record.flags = 0x4;
        record.sector = kFlatTerrainLocation.x;
        record.spaceObject = kFlatTerrainLocation.y;
        record.position = {20, 10, 20};
        record.size = {4, 4, 4};
        // Same objective index but another space object. It comes first in the list, so a search
        // that took the first record with a matching index would end up at the wrong place.
        GeneratedQuest::QuestObjective_t elsewhere = record;
        elsewhere.spaceObject += 1;
        elsewhere.position = {200, 10, 200};
        generated.entities = {elsewhere, record};
    }
    // The folder is declared before the terrain because the terrain is created with a path inside
    // it. Members are destroyed in reverse order, so the folder also outlives the terrain's own
    // handle.
    TempFolder folder{"tessaroth-location-"};
    const SharedPointer<Terrain> terrainHandle = MakeFlatTerrain(true, 0, folder.Path("t") + "/");
    Terrain& terrain = *terrainHandle;
    GeneratedQuest generated;
};

TEST_F(Location_f, ThePlayerIsThereStrictlyWithinTheRadiusOfTheBox) {
    struct Case {
        VECTOR3<double> at;
        double radius;
        bool there;
    };
    // Cells are half a block wide, so the box is 10 to 12 in x and z and 5 to 7 in y. At (12.7,
    // 7.7) the distance is the root of 0.49 + 0.49, about 0.99, and counts for radius 1. At (12.8,
    // 7.8) it is about 1.13 and does not.
    for (const Case& c : std::initializer_list<Case>{
             {{11, 6, 11}, 0.1, true},    // inside the box, whatever the radius
             {{12.5, 6, 11}, 1.0, true},  // half a block from a face
             {{13, 6, 11}, 1.0, false},   // exactly the radius from a face
             {{12.7, 7.7, 11}, 1.0, true},
             {{12.8, 7.8, 11}, 1.0, false}, // within the radius on each axis, not diagonally
             {{101, 6, 101}, 5.0, false}}) { // the record of another terrain
        QuestObjectiveReachLocation o;
        // The index picks the record whose objective is 2. With another index the box would not
        // belong to this objective.
        o.index = 2;
        o.radius = c.radius;
        EXPECT_EQ(o.IsAtLocation(terrain, c.at, generated), c.there) << c.at.x << " " << c.at.y << " r " << c.radius;
    }
}

TEST_F(Location_f, ReachingSetsTheDoneByteOnceAndTheItemIsUsedOnlyThere) {
    QuestObjectiveReachLocation reach;
    reach.index = 2;
    Bytes bytes(reach);
    // The point lies eight blocks from the nearest face. The refusal leaves the byte at 0, so the
    // later success is still the first one.
    EXPECT_FALSE(reach.PositionReached(bytes.At(), terrain, {20, 6, 11}, &generated));
    EXPECT_FALSE(reach.PositionReached(bytes.At(), terrain, {11, 6, 11}, nullptr)) << "no generated quest";
    EXPECT_TRUE(reach.PositionReached(bytes.At(), terrain, {11, 6, 11}, &generated));
    EXPECT_FALSE(reach.PositionReached(bytes.At(), terrain, {11, 6, 11}, &generated)) << "once";
    EXPECT_EQ(bytes.all, (std::vector<uint8_t>{1}));

    ItemDataFixture items;
    SharedPointer<Player_t> player(new Player_t(SharedPointer<PlayerNetworkData_t>(new PlayerNetworkData_t)));
    QuestObjectiveUseItemAtLocation use;
    use.index = 2;
    use.consume = true;
    use.ability = SharedPointer<const Ability>(new Ability);
    Bytes used(use);
    // Held for the rest of the test, since the position is written and ItemUsed reads it from the
    // player.
    LOCK held(player->GetMutex());
    player->positionRecord->position = {30, 6, 11};
    bool consume = false;
    SharedPointer<const Ability> cast;
    EXPECT_EQ(use.ItemUsed(used.At(), &terrain, *player, &generated, &cast, consume), QuestItemUseNotHere);
    player->positionRecord->position = {11.5, 6, 11};
    // With a place to put the ability, the objective only names it and asks for the cast. The done
    // byte stays unset, which is why the next call can still complete.
    EXPECT_EQ(use.ItemUsed(used.At(), &terrain, *player, &generated, &cast, consume), QuestItemUseCastFirst);
    EXPECT_EQ(cast, use.ability);
    EXPECT_TRUE(consume);
    // A null ability pointer asks for completion and not for a cast. It sets the done byte, so the
    // same call afterwards finds nothing to do.
    EXPECT_EQ(use.ItemUsed(used.At(), &terrain, *player, &generated, nullptr, consume), QuestItemUseCompleted);
    EXPECT_EQ(use.ItemUsed(used.At(), &terrain, *player, &generated, nullptr, consume), QuestItemUseNothing);
}

TEST(VisitObjective, EachKnownObjectOfTheKindAndTypeCountsOnceUpToCount) {
    QuestObjectiveVisitPlanet o;
    o.count = 2;
    // Each target is a pair of kind and type: here kind 2 with type 4 or type 6. Both have to
    // match, so kind 5 with type 4 is refused.
    o.targets = {{2, 4}, {2, 6}};
    Bytes bytes(o);
    struct Case {
        QuestVisitedObject_t object;
        bool counts;
        const char* why;
    };
    // The cases share one set of bytes, so their order matters. The last object would match the
    // filter and is refused only because two objects are recorded already.
    for (const Case& c : std::initializer_list<Case>{
             {{{1, -2, 3}, 5, 0, 4}, false, "an unknown object"},
             {{{1, -2, 3}, 5, 5, 4}, false, "a station"},
             {{{1, -2, 3}, 5, 2, 7}, false, "a planet type outside the filter"},
             {{{1, -2, 3}, 5, 2, 4}, true, "a planet"},
             {{{1, -2, 3}, 5, 2, 4}, false, "the same planet again"},
             {{{1, -2, 4}, 5, 2, 6}, true, "the same index in another sector"},
             {{{9, 9, 9}, 0, 2, 4}, false, "count reached"}})
        EXPECT_EQ(o.SpaceObjectVisited(bytes.At(), c.object), c.counts) << c.why;
    EXPECT_EQ(U16(bytes.all, 0), 2);
    // An entry begins with its sector, eight bytes per coordinate with the high byte first. The
    // lowest byte of x is therefore at 2 + 7 and that of y at 2 + 15, where -2 ends in 0xFE.
    EXPECT_EQ(bytes.all[2 + 7], 1) << "sector x of the first entry";
    EXPECT_EQ(bytes.all[2 + 15], 0xFE) << "sector y, signed";
}

TEST(EventObjective, KeysCountOnceAmountsStopAtCount) {
    QuestObjectiveEvent o;
    o.count = 5;
    o.AddDefinition("Gate", {0, 1.0, 3.0, ""});
    // The two ranges overlap between 2 and 3. An event in the overlap with the text "north" meets
    // both definitions, as the first one has no text and accepts any.
    o.AddDefinition("Gate", {0, 2.0, 9.0, "north"});
    o.AddDefinition("Ore", {});
    Bytes bytes(o);
    // The bytes start as a head of 24 without entries. Keys are added behind it as events count.
    ASSERT_EQ(bytes.all.size(), 24u);
    const auto done = [&] { return ProgressOf(o, bytes.all).first; };
    struct Case {
        const char* name;
        std::string key;
        double value;
        const char* text;
        uint64_t amount;
        bool counts;
        uint16_t total;
    };
    // The cases build on each other: 1 from k1, two more from k2, one from k3, which makes 4 of 5.
    // The amount of 7 then adds only the missing 1, and k9 comes too late although its key is new
    // and its value fits.
    for (const Case& c : std::initializer_list<Case>{
             {"Lever", "k1", 1.5, "", 0, false, 0},       // a name the objective does not know
             {"Gate", "k1", 0.5, "", 0, false, 0},        // below every range
             {"Gate", "k1", 1.5, "", 0, true, 1},         // the first definition
             {"Gate", "k1", 1.5, "", 0, false, 1},        // the same key again
             {"Gate", "k2", 2.5, "north", 0, true, 3},    // both ranges: both definitions count
             {"Gate", "k3", 2.5, "south", 0, true, 4},    // the second wants "north"
             {"Ore", "", 0, "", 7, true, 5},              // an amount fills only what is missing
             {"Gate", "k9", 1.5, "", 0, false, 5}}) {     // count reached
        EXPECT_EQ(o.EventTriggered(bytes.At(), c.name, c.key, c.value, c.text, c.amount), c.counts) << c.name << c.key;
        EXPECT_EQ(done(), c.total) << c.name << c.key;
        // Taken after the event, since a recorded key makes the vector grow. The size stored in
        // the head has to grow with it, or the next objective's bytes would be read from the wrong
        // place.
        const Network::CBuffer_t span(bytes.all);
        EXPECT_EQ(o.GetProgressSize(&span), bytes.all.size()) << "the block size follows the bytes";
    }
}

// A block size the bytes cannot hold is damage: the objective asks for its head only and counts
// on from there.
TEST(EventObjective, ADamagedBlockSizeAsksForNoBytes) {
    QuestObjectiveEvent o;
    o.count = 2;
    o.AddDefinition("Gate", {});
    std::vector<uint8_t> damaged(24, 0);
    // Byte 8 is the highest byte of a big-endian 64-bit number, so 0x40 there means 2 to the power
    // of 62.
    damaged[8] = 0x40; // block size 2^62
    const Network::CBuffer_t span(damaged);
    EXPECT_EQ(o.GetProgressSize(&span), 24u);
    damaged[23] = 0xFF; // 255 entries that are not there
    QuestObjective::ResizeableBuffer at{0, &damaged};
    EXPECT_TRUE(o.EventTriggered(at, "Gate", "k", 0, "", 0));
    // The head of 24 bytes and one new entry of 25 make 49. The 255 claimed entries are given up
    // and leave no gap before the new one.
    EXPECT_EQ(damaged.size(), 24u + 16 + 8 + 1);
}

TEST(CombinedObjective, APercentOfItsSourcesWhereASourceThatNeedsNothingAddsNothing) {
    QuestObjectiveCombined o;
    // Each source is the index of an earlier objective and its weight. The list of earlier
    // progress passed in below is addressed by that index.
    o.sources = {{0, 0.5}, {1, 0.5}};
    const auto percent = [&o](std::vector<QuestObjectiveProgress_t> earlier) { return ProgressOf(o, {}, earlier); };
    using P = QuestObjectiveProgress_t;
    EXPECT_EQ(percent({{3, 4}, {1, 2}}), (P{63, 100})) << "0.375 + 0.25, rounded up";
    // Dividing 0 by 0 would spoil the whole sum, so a source that needs nothing is left out. The
    // other one still gives 0.5 * 0.5 = 0.25.
    EXPECT_EQ(percent({{0, 0}, {1, 2}}), (P{25, 100})) << "a phasing source does not wipe the others";
    EXPECT_EQ(percent({{0, 4}, {0, 2}}), (P{0, 100}));
    // The second source points past the end of the list and adds nothing, so only 1 * 0.5 remains.
    EXPECT_EQ(percent({{4, 4}}), (P{50, 100})) << "a source not evaluated yet";
    o.sources = {{0, 3.0}};
    // A finished source with weight 3 would come to 300 percent without the limit.
    EXPECT_EQ(percent({{1, 1}}), (P{100, 100})) << "at most 100";
    EXPECT_EQ(ProgressOf(QuestObjectivePhasingTransition{}, {}), (P{0, 0})) << "a phasing step needs nothing";
}

TEST(EncounterObjective, ADefeatCountsOnceAndTheLootHandsOutOneItemWhileMissing) {
    QuestObjectiveDungeonEncounter defeat;
    defeat.encounter = "Crypt:Warden";
    Bytes bytes(defeat);
    EXPECT_FALSE(defeat.EncounterDefeated(bytes.At(), "crypt:warden")) << "letter case counts";
    EXPECT_TRUE(defeat.EncounterDefeated(bytes.At(), "Crypt:Warden"));
    EXPECT_FALSE(defeat.EncounterDefeated(bytes.At(), "Crypt:Warden"));
    EXPECT_EQ(bytes.all, (std::vector<uint8_t>{1}));

    ItemDataFixture items;
    QuestObjectiveDungeonEncounterLoot loot;
    loot.encounter = "Crypt:Warden";
    loot.itemId = kToken;
    loot.index = 3;
    // The loot objective is called with no progress bytes at all. Whether an item is missing
    // follows from the (done, needed) pair passed in, so {1, 1} stops it and {0, 1} lets it hand
    // one out.
    std::vector<uint8_t> none;
    std::vector<InventoryItem_t> handed;
    EXPECT_FALSE(loot.EncounterLootReceived({0, &none}, "Crypt:Warden", kKey, {1, 1}, handed)) << "done";
    EXPECT_FALSE(loot.EncounterLootReceived({0, &none}, "Crypt:Other", kKey, {0, 1}, handed));
    EXPECT_TRUE(loot.EncounterLootReceived({0, &none}, "Crypt:Warden", kKey, {0, 1}, handed));
    ASSERT_EQ(handed.size(), 1u);
    EXPECT_EQ(handed[0].id, kToken);
    EXPECT_EQ(handed[0].count, 1);
    EXPECT_TRUE(IsQuestItemOfObjective(handed[0], kKey, 3));
    // The second argument is the number of items already there. With none the answer is one more,
    // and with one it is zero, so a second item is not asked for.
    EXPECT_EQ(loot.GetMissingItemCount(kKey, 0, handed[0]), 1);
    EXPECT_EQ(loot.GetMissingItemCount(kKey, 1, handed[0]), 0);
}

} // namespace objective_kinds_test
