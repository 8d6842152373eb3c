// The objectives of models, locations, visits, events and encounters reached through the hosts
// the lower layers call: a movement step, a model use, a visit, an encounter, a named event.
#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <vector>

#include "core/Host.h"
#include "core/HostSet.h"
#include "core/JobManager.h"
#include "game/quests/EncounterObjectives.h"
#include "game/quests/EventObjectives.h"
#include "game/quests/LocationObjectives.h"
#include "game/quests/ModelObjectives.h"
#include "game/quests/QuestEvents.h"
#include "game/quests/QuestInstall.h"
#include "game/quests/QuestItems.h"
#include "game/quests/QuestProgressView.h"
#include "game/quests/VisitObjectives.h"
#include "items/InventoryItem.h"
#include "net/PlayerNetworkData.h"
#include "net/packets/QuestPackets.h"
#include "physics/BlockShapes.h"
#include "rules/Ability.h"
#include "terrain/TerrainGeometry.h"
#include "terrain/TerrainHandle.h"
#include "terrain/TerrainRecords.h"
#include "tests/game/quests/QuestTestSupport.h"
#include "tests/items/ItemTestSupport.h"
#include "tests/support/CoreTestHosts.h"
#include "tests/support/TempFolder.h"
#include "tests/terrain/support/TestTerrains.h"
#include "tests/world/players/SentPackets.h"
#include "terrain/TerrainModel.h"
#include "world/players/AtomicPlayerActions.h"
#include "world/players/Player.h"
#include "world/players/PlayerAchievements.h"
#include "world/players/PlayerMovementQuests.h"
#include "world/players/QuestEncounterHost.h"
#include "world/players/QuestModelInteractionHost.h"

namespace quest_object_runtime_test {

// kSource is the source id the players are built with and the second half of each accepted quest's
// key; kToken matches the item ID that SetUp loads.
constexpr uint64_t kSource = 5, kToken = 945;

// The fixture is itself the host that says what lies at a visited location. A test builds
// objectives with Make, files them with Register, puts the quest on a player with Accept, drives
// one of the hosts and then reads the outcome back through Done, Progress or SentProgress. Those
// helpers take the player's mutex themselves, so the tests call them outside their own locked
// blocks.
class ObjectRuntime_f : public QuestRegistryTest, public AchievementVisitHost {
protected:
    void SetUp() override {
        QuestRegistryTest::SetUp();
        items.Load(R"(<item Name="Relic" ID="945" Type="quest"><stackSize>5</stackSize></item>)");
        // A failed start returns from SetUp here, so neither the quest hosts nor the player would
        // be set up.
        ASSERT_TRUE(JobManager::Start(1));
        InstallQuests(hosts);
        player = MakePlayer();
    }
    void TearDown() override {
        // Jobs stop before the players' queues are emptied and the registry is torn down, so none
        // of them runs on state that is going away.
        JobManager::Stop();
        for (const SharedPointer<Player_t>& p : made)
            InventoryTest::TakeSent(*p);
        QuestRegistryTest::TearDown();
    }

    // Planets of type 4 at index 5 and 6, a station of type 8 at index 7; nothing at index 9.
    std::optional<uint64_t> VisitedObjectType(const SpaceLocationKey& location, EVisitedObject kind) override {
        if (location.y == 9)
            return std::nullopt;
        // The station answers only to the station kind, so a planet visit to index 7 finds nothing
        // and must not count.
        if (location.y == 7)
            return kind == EVisitedObject::SpaceStation ? std::optional<uint64_t>(8) : std::nullopt;
        // Any index other than 7 and 9 is a planet, and asking for a station there gives nothing.
        return kind == EVisitedObject::Planet ? std::optional<uint64_t>(4) : std::nullopt;
    }

    // Builds a player with an inventory who stands on the fixture's terrain. Each call gives a
    // separate player with the same source id, so what tells two of them apart in a test is the
    // quests they hold.
    SharedPointer<Player_t> MakePlayer() {
        SharedPointer<Player_t> p(
            new Player_t(SharedPointer<PlayerNetworkData_t>(new PlayerNetworkData_t), Player_t::kNone, kSource));
        InventoryTest::SetUpInventory(*p, 10);
        LOCK held(p->GetMutex());
        // Gives the first bag 16 slots, room for the quest items that objectives hand out.
        p->inventory->bags[0].slotCount = 16;
        p->positionRecord->terrain = terrain;
        // Kept so that TearDown can empty the packet queues of each player made, including those a
        // test drops.
        made.push_back(p);
        return p;
    }
    /// Files a definition of `objectives` and registers it as a generated quest with `entities`;
    /// returns the generated id.
    uint64_t Register(uint64_t id, std::vector<std::unique_ptr<QuestObjective>> objectives,
                      std::vector<GeneratedQuest::QuestObjective_t> entities = {}) {
        SharedPointer<Quest> q = MakeDefinition(id);
        for (std::unique_ptr<QuestObjective>& o : objectives) {
            o->questId = id;
            // Read before the push below, so the first objective gets index 0 and the index always
            // equals its place in the list.
            o->index = q->objectives.size();
            o->decisionBranches = {0};
            // The definition owns its objectives through parseOrder, so a strong pointer back
            // would form a cycle and neither would ever be freed.
            o->quest = WeakPointer<const Quest>(q);
            // The list holds plain pointers while parseOrder owns the objects. The pointer has to
            // be taken first, because the move on the next line leaves `o` empty.
            q->objectives.push_back(o.get());
            q->parseOrder.push_back(std::move(o));
        }
        File(q);
        AddQuestTransaction batch({});
        std::map<uint64_t, uint64_t> ids;
        GeneratedQuest g;
        g.questId = id;
        g.entities = std::move(entities);
        const GeneratedQuest* added = Quest::AddQuest(batch, std::move(g), {}, ids);
        EXPECT_NE(added, nullptr);
        // A failed registration is reported above and gives 0, so the test carries on until Accept
        // finds no generated quest.
        return added ? added->generatedId : 0;
    }
    // Puts the quest on the player directly, with the untouched progress of its definition, and
    // skips any conditions for taking it. The key joins the generated id, not the definition's id,
    // with kSource.
    void Accept(const SharedPointer<Player_t>& p, uint64_t generatedId) {
        LOCK held(p->GetMutex());
        const QuestID_t key{generatedId, kSource};
        const GeneratedQuest* generated = Quest::GetGeneratedQuest(generatedId);
        ASSERT_NE(generated, nullptr);
        AcceptedQuest_t entry;
        entry.key = key;
        entry.progress = Quest::GetQuest(generated->questId)->InitialProgress();
        p->questState->InsertAcceptedQuest(key, std::move(entry));
    }
    // Returns a copy of the raw progress bytes, taken under the lock. The lookup throws if the
    // quest is not accepted.
    std::vector<uint8_t> Progress(const SharedPointer<Player_t>& p, uint64_t generatedId) {
        LOCK held(p->GetMutex());
        return p->questState->acceptedQuests.at({generatedId, kSource}).progress;
    }
    // Evaluates the stored bytes against the definition and returns a pair of reached and needed,
    // so {1, 2} is one of two. The player is passed in too, since an objective may depend on what
    // the bags hold.
    QuestObjectiveProgress_t Done(const SharedPointer<Player_t>& p, uint64_t generatedId, size_t objective) {
        LOCK held(p->GetMutex());
        const GeneratedQuest* generated = Quest::GetGeneratedQuest(generatedId);
        const SharedPointer<const Quest> quest(Quest::GetQuest(generated->questId));
        const QuestID_t key{generatedId, kSource};
        return Quest::EvaluateProgress(*p, quest, key, p->questState->acceptedQuests.at(key).progress)
            .objectiveProgress.at(objective);
    }
    // Counts the progress packets in queue 2 and empties the queues as it does so. Tests therefore
    // call it once and ignore the result to discard what came before the action they measure.
    size_t SentProgress(const SharedPointer<Player_t>& p) {
        size_t n = 0;
        const auto queues = InventoryTest::TakeSent(*p);
        // The cast gives null for any other kind of packet, which adds 0.
        for (const auto& packet : queues[2])
            n += dynamic_cast<NetworkPacketQuestProgress*>(packet.get()) != nullptr;
        return n;
    }
    // Places the player at `at` and runs the quest part of a movement step with the given
    // contacts, without any real physics.
    void Step(const Physics::QuestContacts_t& contacts, const VECTOR3<double>& at) {
        // Declared outside the locked block because it carries what the step found past the
        // unlock, to be finished without the lock held.
        MovementQuestWork_t work;
        {
            LOCK held(player->GetMutex());
            player->positionRecord->position = at;
            PlayerMovementQuests::AfterStep(player, *terrain, contacts, at, work);
        }
        work.Finish(player);
    }

    CoreTestHosts core;
    ItemDataFixture items;
    // Installs the fixture as the visit host for as long as the fixture lives.
    ScopedHost<AchievementVisitHost> visitHost{*this};
    HostSet hosts;
    // Declared before the terrain that stores its files in it, so the folder exists first and is
    // removed last.
    TempFolder folder{"tessaroth-object-runtime-"};
    SharedPointer<Terrain> terrain = MakeFlatTerrain(true, 0, folder.Path("t") + "/");
    std::vector<SharedPointer<Player_t>> made;
    SharedPointer<Player_t> player;
};

// Builds an objective of the concrete kind, runs each setup on it in the order given and returns
// it as the base type. The setups see the concrete type, so they can set fields that the base does
// not have.
template <class Kind, class... Setup> std::unique_ptr<QuestObjective> Make(Setup&&... setup) {
    auto o = std::make_unique<Kind>();
    (setup(*o), ...);
    return o;
}

// A model's quest entry for one objective. The index given here has to equal the key the entry is
// stored under in the quest map.
TerrainQuestSpawnInfo::NpcQuestInfo_t Touch(uint16_t objective) {
    TerrainQuestSpawnInfo::NpcQuestInfo_t e;
    e.key = objective;
    e.value = 0x04;
    return e;
}

// A movement step onto a stand-on quest model advances its objective once; the next steps on it
// change nothing.
TEST_F(ObjectRuntime_f, AStandOnModelAdvancesOnceThroughMovementSteps) {
    std::vector<std::unique_ptr<QuestObjective>> objectives;
    objectives.push_back(Make<QuestObjectiveInteractModel>([](QuestObjectiveInteractModel& o) {
        // Two are needed, so a wrongly repeated advance would show as {2, 2} instead of being
        // hidden by a finished objective.
        o.count = 2;
        o.interactionType = QuestModelInteractionStandOn;
    }));
    const uint64_t id = Register(60, std::move(objectives));
    Accept(player, id);
    Physics::QuestContacts_t contacts;
    // Contacts are keyed by generated quest id, then model position, then objective index. The
    // position counts half blocks: {20, 10, 20} is the spot {10, 5, 10} the player steps to.
    contacts[id][{20, 10, 20}][0] = Touch(0);
    // Discards earlier packets so that the count below covers the first step alone.
    SentProgress(player);
    Step(contacts, {10, 5, 10});
    EXPECT_EQ(Done(player, id, 0), (QuestObjectiveProgress_t{1, 2}));
    EXPECT_EQ(SentProgress(player), 1u);
    Step(contacts, {10, 5, 10.2});
    Step(contacts, {10, 5, 10.4});
    EXPECT_EQ(Done(player, id, 0), (QuestObjectiveProgress_t{1, 2}));
    EXPECT_EQ(SentProgress(player), 0u);
}

// The location record of objective 0 lies on the player's terrain: blocks 10 to 12 each way.
TEST_F(ObjectRuntime_f, AStepIntoTheLocationCompletesItOnce) {
    GeneratedQuest::QuestObjective_t record;
    record.flags = 0x4;
    // Sector and space object come from the terrain itself, so the record lies where the player
    // is.
    record.sector = TerrainGeometry::LocationOf(*terrain).x;
    record.spaceObject = TerrainGeometry::LocationOf(*terrain).y;
    // In half blocks as well: x and z run from 20 / 2 = 10 to 24 / 2 = 12, and y from 10 / 2 = 5
    // to 14 / 2 = 7.
    record.position = {20, 10, 20};
    record.size = {4, 4, 4};
    std::vector<std::unique_ptr<QuestObjective>> objectives;
    objectives.push_back(Make<QuestObjectiveReachLocation>([](QuestObjectiveReachLocation& o) { o.radius = 2.0; }));
    const uint64_t id = Register(61, std::move(objectives), {record});
    Accept(player, id);
    SentProgress(player);
    // The distance is measured from the edge of the box, not its centre: x = 14 is 2.0 past the
    // edge at 12, while y and z are inside. The radius itself does not count as reached.
    Step({}, {14, 6, 11});
    EXPECT_EQ(Progress(player, id), (std::vector<uint8_t>{0})) << "exactly the radius away";
    // Now 13.5 - 12 = 1.5, which is less than 2.0, so the progress byte turns to 1 and one packet
    // goes out.
    Step({}, {13.5, 6, 11});
    EXPECT_EQ(Progress(player, id), (std::vector<uint8_t>{1}));
    EXPECT_EQ(SentProgress(player), 1u);
    Step({}, {11, 6, 11});
    EXPECT_EQ(SentProgress(player), 0u) << "once";
}

// A regular use of a quest model: the objectives its quest map names tell the player to cast, the
// player whose progress wants the model sees its quest view, and the end of the cast advances
// every named objective, hands out the collect kind's item and activates the model once.
TEST_F(ObjectRuntime_f, AModelUseAdvancesEveryObjectiveTheModelNames) {
    std::vector<std::unique_ptr<QuestObjective>> objectives;
    objectives.push_back(Make<QuestObjectiveCollectItemModel>([](QuestObjectiveCollectItemModel& o) {
        o.count = 1;
        o.itemId = kToken;
    }));
    objectives.push_back(Make<QuestObjectiveInteractModel>([](QuestObjectiveInteractModel& o) {
        o.count = 2;
        o.activate = true;
    }));
    const uint64_t id = Register(62, std::move(objectives));
    Accept(player, id);
    const SharedPointer<Player_t> other = MakePlayer(); // holds no quest

    TerrainRecords::ModelInfo_t model;
    model.position = {30, 31, 12, 0};
    // One model serves two objectives of the same quest: entry 0 is the collect kind and entry 1
    // the interact kind.
    model.desc.questInfo = TerrainRecords::QuestInfo_t{{id, {{0, Touch(0)}, {1, Touch(1)}}}};
    QuestModelInteractionHost& quests = Host<QuestModelInteractionHost>::Get();
    const auto view = [&](const SharedPointer<Player_t>& p) {
        LOCK held(p->GetMutex());
        return Physics::GetModelStateSeenBy(p, *terrain, model, TIME());
    };
    EXPECT_EQ(view(player), 2u);
    EXPECT_EQ(view(other), 0u) << "another player's view";
    {
        LOCK held(other->GetMutex());
        EXPECT_EQ(quests.FindModelInteraction(*other, *terrain, model, 0), std::nullopt);
    }
    std::set<InventoryPosition_t> changed;
    {
        LOCK held(player->GetMutex());
        // An optional that holds 0 is an answer, unlike the nullopt that the player without the
        // quest got.
        EXPECT_EQ(quests.FindModelInteraction(*player, *terrain, model, 0), std::optional<uint64_t>(0));
        // A single call moves both objectives from 0 to 1 and notes in `changed` the bag position
        // that received the relic.
        quests.CompleteModelInteraction(*player, terrain, model, 0, changed);
    }
    EXPECT_EQ(Done(player, id, 0), (QuestObjectiveProgress_t{1, 1})) << "the relic is in the bags";
    EXPECT_EQ(Done(player, id, 1), (QuestObjectiveProgress_t{1, 2}));
    EXPECT_EQ(changed.size(), 1u);
    // The activation reaches the model through the terrain; this copy of its record takes it here.
    model.desc.state |= kQuestModelActivatedBits;
    // Objective 1 stands at 1 of 2 and could take another use, so it is the activated bits on the
    // model that make it inactive for this player.
    EXPECT_EQ(view(player), 0u) << "used and activated: nothing more to do with this model";
    LOCK held(player->GetMutex());
    EXPECT_EQ(quests.FindModelInteraction(*player, *terrain, model, 0), std::nullopt);
}

// A change of a quest model's state reaches the client only once it held for 250 ms, so a quick
// flip back is never shown; a forced answer (a chunk's) shows the state at once.
TEST_F(ObjectRuntime_f, AQuestModelsChangeOfStateIsShownOnlyOnceItHeldAQuarterSecond) {
    std::vector<std::unique_ptr<QuestObjective>> objectives;
    objectives.push_back(Make<QuestObjectiveInteractModel>([](QuestObjectiveInteractModel& o) {
        o.count = 2;
        o.activate = true;
    }));
    const uint64_t id = Register(63, std::move(objectives));
    TerrainRecords::ModelInfo_t model;
    model.position = {30, 31, 12, 0};
    model.desc.questInfo = TerrainRecords::QuestInfo_t{{id, {{0, Touch(0)}}}};
    const SpaceLocationKey where{{1, 2, 3}, 4};
    QuestModelInteractionHost& quests = Host<QuestModelInteractionHost>::Get();
    // The time is passed in, so the test walks through the delay without waiting. It takes the
    // lock itself.
    auto ask = [&](int64_t ms, bool force = false) {
        LOCK held(player->GetMutex());
        return quests.QuestModelInteraction(*player, where, model, TIME::FromMilliseconds(ms), force);
    };
    // Removes the quest behind the model's back, which turns the model inactive for this player
    // from the next question on.
    auto drop = [&] {
        LOCK held(player->GetMutex());
        player->questState->acceptedQuests.erase({id, kSource});
    };
    EXPECT_EQ(ask(1000), 0u);
    {
        LOCK held(player->GetMutex());
        EXPECT_TRUE(player->questState->questModels.empty()) << "an inactive model it was never shown is not kept";
    }
    Accept(player, id);
    EXPECT_EQ(ask(1000), 0u) << "active now, held back";
    // The change was first seen at 1000, and exactly 250 ms later it is still held back; 251 ms is
    // enough.
    EXPECT_EQ(ask(1250), 0u);
    EXPECT_EQ(ask(1251), 1u) << "held for 250 ms";
    drop();
    EXPECT_EQ(ask(2000), 1u) << "the change back is held back as well";
    Accept(player, id);
    // The state equals the shown one again 100 ms after the change was noticed, so the pending
    // change is dropped and does not surface at 3000 either.
    EXPECT_EQ(ask(2100), 1u) << "back within 250 ms: never shown as inactive";
    EXPECT_EQ(ask(3000), 1u);
    drop();
    EXPECT_EQ(ask(3001, true), 0u) << "forced: shown at once";
    // The forced answer also replaced the remembered state; otherwise this unforced question 1 ms
    // later would still show 1.
    EXPECT_EQ(ask(3002), 0u);
}

TEST_F(ObjectRuntime_f, ArrivalsAtPlanetsAndStationsReachTheVisitObjectives) {
    std::vector<std::unique_ptr<QuestObjective>> objectives;
    // Three are needed but two distinct planets are visited, so counting the second arrival at
    // index 5 would show up as {3, 3}.
    objectives.push_back(Make<QuestObjectiveVisitPlanet>([](QuestObjectiveVisitPlanet& o) { o.count = 3; }));
    objectives.push_back(Make<QuestObjectiveVisitSpaceStation>([](QuestObjectiveVisitSpaceStation& o) { o.count = 1; }));
    const uint64_t id = Register(63, std::move(objectives));
    Accept(player, id);
    {
        LOCK held(player->GetMutex());
        for (uint64_t index : {5, 5, 6, 9})
            player->VisitsPlanet({{1, 2, 3}, index});
        player->VisitsPlanet({{1, 2, 3}, 7});
        player->VisitsSpaceStation({{1, 2, 3}, 7});
    }
    EXPECT_EQ(Done(player, id, 0), (QuestObjectiveProgress_t{2, 3})) << "5 once, 6; nothing at 9, a station at 7";
    EXPECT_EQ(Done(player, id, 1), (QuestObjectiveProgress_t{1, 1}));
}

// One defeat completes the first objective that takes it; one loot hands out one quest item.
TEST_F(ObjectRuntime_f, AnEncounterCompletesOneObjectiveAndItsLootHandsOutOneItem) {
    // A factory rather than one shared object, since each quest has to own its objective.
    const auto defeat = [] {
        return Make<QuestObjectiveDungeonEncounter>([](QuestObjectiveDungeonEncounter& o) { o.encounter = "Crypt:Warden"; });
    };
    std::vector<std::unique_ptr<QuestObjective>> first, second;
    first.push_back(defeat());
    first.push_back(Make<QuestObjectiveDungeonEncounterLoot>([](QuestObjectiveDungeonEncounterLoot& o) {
        o.encounter = "Crypt:Warden";
        o.itemId = kToken;
    }));
    second.push_back(defeat());
    // Both quests want the same defeat, but only the first has a loot objective, at index 1.
    const uint64_t a = Register(64, std::move(first)), b = Register(65, std::move(second));
    Accept(player, a);
    Accept(player, b);
    QuestEncounterHost& encounters = Host<QuestEncounterHost>::Get();
    AtomicPlayerActionParts parts;
    InventoryItem_t stack;
    {
        LOCK held(player->GetMutex());
        EXPECT_FALSE(encounters.EncounterDefeated(*player, "Crypt:Other", parts));
        EXPECT_TRUE(encounters.EncounterDefeated(*player, "Crypt:Warden", parts));
        encounters.EncounterLootReceived(*player, "Crypt:Warden", stack, parts);
    }
    // The sum is checked because the test does not fix which of the two quests takes the first
    // defeat.
    EXPECT_EQ(Done(player, a, 0).first + Done(player, b, 0).first, 1) << "one defeat, one objective";
    ASSERT_EQ(stack.count, 1);
    EXPECT_TRUE(IsQuestItemOfObjective(stack, {a, kSource}, 1));
    EXPECT_TRUE(parts.empty()) << "a player stored here reports nothing home";
    {
        LOCK held(player->GetMutex());
        // The loot call fills the stack but does not store it. Placing it in the bags lets the
        // objective count it, after which a second loot gives nothing.
        InventoryTest::Slot(*player, 0, 0) = stack;
        InventoryItem_t again;
        encounters.EncounterLootReceived(*player, "Crypt:Warden", again, parts);
        EXPECT_EQ(again.count, 0) << "the objective shows (1, 1)";
        EXPECT_TRUE(encounters.EncounterDefeated(*player, "Crypt:Warden", parts)) << "the other quest's turn";
    }
}

TEST_F(ObjectRuntime_f, ANamedEventReachesEveryAcceptedQuest) {
    const auto counting = [] {
        return Make<QuestObjectiveEvent>([](QuestObjectiveEvent& o) {
            o.count = 2;
            // Both quests listen for the same event name, each with its own count of 2.
            o.AddDefinition("VillageTeleporterActivated", {});
        });
    };
    std::vector<std::unique_ptr<QuestObjective>> first, second;
    first.push_back(counting());
    second.push_back(counting());
    const uint64_t a = Register(66, std::move(first)), b = Register(67, std::move(second));
    Accept(player, a);
    Accept(player, b);
    AtomicPlayerActionParts parts;
    {
        LOCK held(player->GetMutex());
        EXPECT_FALSE(QuestEvents::EventTriggered(player, "Unknown", "k", 0, "", 0, parts));
        // One call advances both quests, unlike a defeat, which is spent on a single objective.
        EXPECT_TRUE(QuestEvents::EventTriggered(player, "VillageTeleporterActivated", "gate-1", 0, "", 0, parts));
        // The same key again counts for neither quest, so both stay at 1 of 2 although they still
        // need another.
        EXPECT_FALSE(QuestEvents::EventTriggered(player, "VillageTeleporterActivated", "gate-1", 0, "", 0, parts));
    }
    EXPECT_EQ(Done(player, a, 0), (QuestObjectiveProgress_t{1, 2}));
    EXPECT_EQ(Done(player, b, 0), (QuestObjectiveProgress_t{1, 2}));
}

} // namespace quest_object_runtime_test
