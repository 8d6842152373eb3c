// A player's quest progress through the hosts the lower layers call: the progress pass a craft
// runs, tracking a quest the player stands in, the quest items the inventory may still take,
// what an NPC reads of the player's quests, and whether a player may take a quest.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "core/Host.h"
#include "core/HostSet.h"
#include "core/JobManager.h"
#include "game/quests/ItemObjectives.h"
#include "game/quests/NpcObjectives.h"
#include "game/quests/PlayerQuestProgress.h"
#include "game/quests/QuestRefresh.h"
#include "game/quests/QuestInstall.h"
#include "items/InstanceData.h"
#include "net/PlayerNetworkData.h"
#include "net/packets/QuestPackets.h"
#include "tests/game/quests/QuestTestSupport.h"
#include "tests/items/ItemTestSupport.h"
#include "tests/support/CoreTestHosts.h"
#include "terrain/TerrainChunk.h"
#include "tests/support/Eventually.h"
#include "tests/world/players/SentPackets.h"
#include "world/npcs/Npc.h"
#include "world/npcs/NpcQuestHosts.h"
#include "world/npcs/NpcRespawnQuests.h"
#include "world/players/AtomicPlayerActions.h"
#include "world/players/Player.h"
#include "world/players/PlayerQuestEvents.h"
#include "world/players/QuestItemUseHost.h"
#include "world/players/QuestMovementRuntime.h"
#include "rules/Ability.h"

namespace {

constexpr uint64_t kSource = 5;        // the link number the player plays under
// SetUp loads an item definition for 822 alone, the item the quest hands out. The other two serve
// as bare ids in objectives and inventory slots.
constexpr uint64_t kCrafted = 820, kGranted = 822, kDropped = 823;

// Builds the serialised instance data that ties an item to one objective of one quest under one
// source. The inventory limit is decided from this tag, so the same item id can be wanted for one
// objective and refused for another.
std::vector<uint8_t> ObjectiveTag(uint64_t questId, uint64_t sourceId, uint16_t objective) {
    InventoryItem_t::DataList r;
    r.push_back(std::make_unique<InventoryItemQuestIDAndObjective>(questId, sourceId, objective));
    return InventoryItem_t::SerializeData(r);
}

// A test registers a definition with RegisterCraftQuest or Generate, puts it on a player with
// Accept, drives it with Craft and reads the outcome through Progress, SentProgress and
// GrantedItems. Accept, Progress, Craft and GrantedItems take the player's lock themselves, so the
// tests call them outside their own LOCK scopes.
class PlayerQuestProgress_f : public QuestRegistryTest {
protected:
    void SetUp() override {
        QuestRegistryTest::SetUp();
        items.Load(R"(<item Name="Seal" ID="822" Type="quest"><stackSize>5</stackSize></item>)");
        // One worker, not several: the NPC refresh test relies on jobs running strictly in the
        // order they were queued.
        ASSERT_TRUE(JobManager::Start(1));
        InstallQuests(hosts);
        player = MakePlayer(Player_t::kNone);
    }
    void TearDown() override {
        // The workers stop before the player's leftover jobs are dropped, so no job can be running
        // on the player while that happens.
        JobManager::Stop();
        // A job the workers did not get to before they stopped (a phase change) holds the player.
        player->DropPlayerJobs();
        InventoryTest::TakeSent(*player);
        QuestRegistryTest::TearDown();
    }

    // The home id decides how progress is reported: kNone makes a player stored on this server,
    // another value such as 77 a visitor whose changes go home as action parts. Both kinds play
    // under kSource.
    SharedPointer<Player_t> MakePlayer(uint64_t homeId) {
        SharedPointer<Player_t> p(new Player_t(SharedPointer<PlayerNetworkData_t>(new PlayerNetworkData_t), homeId, kSource));
        InventoryTest::SetUpInventory(*p, 10);
        LOCK held(p->GetMutex());
        p->inventory->bags[0].slotCount = 32;
        return p;
    }

    /// Definition `id`: craft 3 of kCrafted (branch 0), then, once that is done, drop 2 of
    /// kDropped; its quest item kGranted comes with the second objective. Registered as the
    /// next generated quest, whose id it returns.
    uint64_t RegisterCraftQuest(uint64_t id, uint64_t extraFlags = 0, const std::set<uint64_t>& objectKeys = {}) {
        SharedPointer<Quest> q = MakeDefinition(id);
        auto craft = std::make_unique<QuestObjectiveCraftItem>();
        craft->itemId = kCrafted;
        craft->count = 3;
        auto drop = std::make_unique<QuestObjectiveCollectItemDrop>();
        drop->itemId = kDropped;
        drop->count = 2;
        drop->requiredPreviousObjectives = {{0, 1}};
        for (QuestObjective* o : std::initializer_list<QuestObjective*>{craft.get(), drop.get()}) {
            o->questId = id;
            // The index is the list size before the push, which makes the craft objective 0 and
            // the drop objective 1. The item grant below refers to the drop by that number.
            o->index = q->objectives.size();
            o->decisionBranches = {0};
            o->flags |= extraFlags;
            // A weak pointer, because the quest owns its objectives and a strong one back would
            // keep both alive forever.
            o->quest = WeakPointer<const Quest>(q);
            q->objectives.push_back(o);
        }
        // parseOrder takes ownership, while objectives keeps the raw pointers gathered above.
        // Moving a unique_ptr does not move the object it points to, so those pointers stay valid
        // as long as the quest lives.
        q->parseOrder.push_back(std::move(craft));
        q->parseOrder.push_back(std::move(drop));
        q->itemGrants = {{kGranted, {1}, false}};
        return Generate(q, objectKeys);
    }
    /// Files definition `q` and registers it as the next generated quest, whose id it returns.
    uint64_t Generate(const SharedPointer<Quest>& q, const std::set<uint64_t>& objectKeys = {}) {
        // The definition is filed before the generated quest is added, because the generated quest
        // refers to it only by questId.
        File(q);
        AddQuestTransaction batch({});
        std::map<uint64_t, uint64_t> ids;
        GeneratedQuest g;
        g.questId = q->id;
        const GeneratedQuest* added = Quest::AddQuest(batch, std::move(g), objectKeys, ids);
        // EXPECT and not ASSERT, since ASSERT cannot be used in a function that returns a value.
        // After a failure the caller gets 0 and the test goes on, already marked as failed.
        EXPECT_NE(added, nullptr);
        return added ? added->generatedId : 0;
    }

    // Puts the quest on the player directly, without asking whether it may be taken, so a test can
    // start from any state and any progress bytes, even ill-fitting ones.
    void Accept(const SharedPointer<Player_t>& p, uint64_t generatedId, uint8_t state, std::vector<uint8_t> progress) {
        LOCK held(p->GetMutex());
        AcceptedQuest_t entry;
        entry.key = {generatedId, kSource};
        entry.state = state;
        entry.progress = std::move(progress);
        p->questState->InsertAcceptedQuest(entry.key, std::move(entry));
        // Inserting may mark the quest as changed. Clearing the marks here means that one found
        // later comes from the call under test.
        p->questState->changedQuests.clear();
    }
    std::vector<uint8_t> Progress(const SharedPointer<Player_t>& p, uint64_t generatedId) {
        LOCK held(p->GetMutex());
        // at() throws when the player does not hold the quest, so a missing entry fails the test
        // and cannot pass for empty progress.
        return p->questState->acceptedQuests.at({generatedId, kSource}).progress;
    }
    AtomicPlayerActionParts Craft(const SharedPointer<Player_t>& p, uint16_t count) {
        AtomicPlayerActionParts parts;
        LOCK held(p->GetMutex());
        Host<PlayerQuestEventHost>::Get().ItemCrafted(p, kCrafted, count, parts);
        return parts;
    }
    std::vector<NetworkPacketQuestProgress*> SentProgress(const SharedPointer<Player_t>& p) {
        // TakeSent empties what it reads, so each call sees only the packets sent since the last
        // one. The raw pointers returned point into kept and become invalid at the next call,
        // which overwrites it.
        kept = InventoryTest::TakeSent(*p)[2];
        std::vector<NetworkPacketQuestProgress*> out;
        for (const auto& packet : kept)
            if (auto* progress = dynamic_cast<NetworkPacketQuestProgress*>(packet.get()))
                out.push_back(progress);
        return out;
    }
    // Nothing in these tests puts kGranted into the bags by hand, so the count is exactly what the
    // progress pass handed out.
    uint64_t GrantedItems(const SharedPointer<Player_t>& p) {
        LOCK held(p->GetMutex());
        Player_t::ItemReservations none;
        return p->CountItems([](const InventoryItem_t& s) { return s.id == kGranted; }, 99, none, Player_t::SearchBags,
                             0, {}, {});
    }

    // Declaration order matters for destruction: packets and player go first, then the quest
    // hosts, the item definitions and the core hosts.
    CoreTestHosts core;
    ItemDataFixture items;
    HostSet hosts;
    SharedPointer<Player_t> player;
    std::vector<SharedPointer<NetworkPacket>> kept;
};

} // namespace

TEST_F(PlayerQuestProgress_f, ACraftAdvancesTheQuestTellsTheClientAndHandsOutTheNextQuestItemOnce) {
    const uint64_t id = RegisterCraftQuest(40);
    Accept(player, id, 0, {0, 0});

    EXPECT_TRUE(Craft(player, 2).empty()) << "a player of this server reports nothing home";
    // The bytes are the craft counter, high byte first, so {0, 2} is 2 of 3. The drop objective
    // adds no bytes of its own; what it has collected is counted from the inventory.
    EXPECT_EQ(Progress(player, id), (std::vector<uint8_t>{0, 2}));
    auto sent = SentProgress(player);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]->questId, id);
    EXPECT_EQ(sent[0]->sourceId, kSource);
    EXPECT_EQ(sent[0]->value, 0u);
    EXPECT_EQ(sent[0]->progress, (std::vector<uint8_t>{0, 2}));
    EXPECT_EQ(GrantedItems(player), 0u) << "the second objective is not active yet";
    {
        LOCK held(player->GetMutex());
        // Accept cleared this set, so the key can only have been added by the craft.
        EXPECT_TRUE(player->questState->changedQuests.contains({id, kSource}));
    }

    // 2 + 5 would be 7, but the counter stops at the 3 the objective needs. Reaching 3 also
    // activates the drop objective, and with it the quest item is granted.
    Craft(player, 5);
    EXPECT_EQ(Progress(player, id), (std::vector<uint8_t>{0, 3}));
    EXPECT_EQ(GrantedItems(player), 1u) << "the drop objective became active";
    // The counter is already at 3, so this craft changes nothing: it must send no packet and must
    // not grant the item a second time. The packets of both crafts are collected together below.
    Craft(player, 1);
    EXPECT_TRUE(SentProgress(player).size() == 1) << "only the first of the two crafts changed anything";
    EXPECT_EQ(GrantedItems(player), 1u) << "handed out once";
}

TEST_F(PlayerQuestProgress_f, StatesDecideWhatProgressesAndVisitorsReportHome) {
    const uint64_t id = RegisterCraftQuest(40);
    // State 1 is completed. The counter is left at 0 on purpose, so only the state can keep the
    // craft from counting.
    Accept(player, id, 1, {0, 0});
    Craft(player, 1);
    EXPECT_EQ(Progress(player, id), (std::vector<uint8_t>{0, 0})) << "a completed quest takes no progress";
    EXPECT_TRUE(SentProgress(player).empty());

    // A visitor (stored on another server) reports each change home as a set-progress part.
    const SharedPointer<Player_t> visitor = MakePlayer(77);
    // State 4 takes progress just as state 0 does, so both an accepted and a differently marked
    // active quest are covered.
    Accept(visitor, id, 4, {0, 0});
    AtomicPlayerActionParts parts = Craft(visitor, 1);
    ASSERT_EQ(parts.size(), 1u);
    auto* set = dynamic_cast<PlayerActionSetQuestProgress*>(parts[0].get());
    ASSERT_NE(set, nullptr);
    EXPECT_EQ(set->key, (QuestID_t{id, kSource}));
    EXPECT_EQ(set->progress, (std::vector<uint8_t>{0, 1}));
    // TearDown empties the queue of the fixture's player only, so the visitor's packets are taken
    // here.
    InventoryTest::TakeSent(*visitor);
}

TEST_F(PlayerQuestProgress_f, ProgressBytesOfTheWrongSizeAreFittedBeforeTheyAreRead) {
    const uint64_t id = RegisterCraftQuest(40);
    // The single byte is extended to {0, 0} before the craft is added, giving {0, 1}. Reading a
    // two-byte counter without that step would run past the end of the vector.
    Accept(player, id, 0, {0}); // one byte of a two-byte counter
    Craft(player, 1);
    EXPECT_EQ(Progress(player, id), (std::vector<uint8_t>{0, 1}));

    const uint64_t other = RegisterCraftQuest(41);
    // Three bytes too many are cut from the end and the leading counter keeps its value: {0, 2, 7,
    // 7, 7} becomes {0, 2}.
    Accept(player, other, 0, {0, 2, 7, 7, 7}); // a longer, older layout
    Craft(player, 0);                          // nothing crafted: only the fitting changes the bytes
    EXPECT_EQ(Progress(player, other), (std::vector<uint8_t>{0, 2}));
}

TEST_F(PlayerQuestProgress_f, AQuestThatProgressesInItsAreaIsTrackedWithoutAccepting) {
    const uint64_t plain = RegisterCraftQuest(40);
    // The flag goes on both objectives and is the one difference between the two quests, so it
    // alone explains why only this one becomes tracked.
    const uint64_t inArea = RegisterCraftQuest(41, ObjectiveProgressWhileInArea);
    QuestMovementRuntime& movement = Host<QuestMovementRuntime>::Get();
    {
        LOCK held(player->GetMutex());
        EXPECT_EQ(movement.GetQuestSourceId(*player), kSource);
        QuestMovementRuntime::ActionParts actions;
        movement.UpdateQuestObjectiveProgress(*player, {plain, kSource}, actions);
        movement.UpdateQuestObjectiveProgress(*player, {inArea, kSource}, actions);
        EXPECT_FALSE(player->questState->acceptedQuests.contains({plain, kSource}));
        // Nobody accepted this quest; the update itself created the entry, in the tracked state
        // and with progress bytes already sized for the definition.
        const AcceptedQuest_t& tracked = player->questState->acceptedQuests.at({inArea, kSource});
        EXPECT_EQ(tracked.GetState(), PlayerQuestProgress::QuestTracked);
        EXPECT_EQ(tracked.progress, (std::vector<uint8_t>{0, 0}));
        // The field is the inverse of the flag: a quest without an objective that progresses in
        // its area is excluded, which is why the plain quest got no entry.
        EXPECT_EQ(movement.FindQuest(inArea)->areaProgressExcluded, false);
        EXPECT_EQ(movement.FindQuest(plain)->areaProgressExcluded, true);
    }
    auto sent = SentProgress(player);
    // A single packet for two updates: the plain quest was passed over without telling the client
    // anything.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]->value, 10u) << "tracked, startable, without requirements";
    EXPECT_EQ(sent[0]->progress, (std::vector<uint8_t>{0, 0}));
}

TEST_F(PlayerQuestProgress_f, TheInventoryTakesOnlyTheQuestItemsAnObjectiveStillWants) {
    const uint64_t id = RegisterCraftQuest(40);
    // Asks how many of one tagged drop item the player may still take. The answer is a count and
    // whether that count is a limit: {0xFFFF, false} leaves the item unrestricted, {0, true}
    // refuses it.
    const auto limit = [&](uint64_t questId, uint16_t objective) {
        LOCK held(player->GetMutex());
        return player->GetNumItemsToBeStored(InventoryItem_t{kDropped, ObjectiveTag(questId, kSource, objective), 0, 1, {}});
    };
    using Limit = std::pair<uint16_t, bool>;
    EXPECT_EQ(limit(999, 1), (Limit{0xFFFF, false})) << "no such quest";
    EXPECT_EQ(limit(id, 1), (Limit{0, true})) << "not accepted, an objective named";

    // With the craft counter at 3 of 3 the drop objective is active, so items for it are wanted
    // from here on.
    Accept(player, id, 0, {0, 3});
    {
        LOCK held(player->GetMutex());
        // The tagged item in the bag counts as collected: the objective wants 2, 1 is held, and 1
        // more may be stored.
        InventoryTest::Slot(*player, 0, 0) = InventoryItem_t{kDropped, ObjectiveTag(id, kSource, 1), 0, 1, {}};
    }
    EXPECT_EQ(limit(id, 1), (Limit{1, true}));
    EXPECT_EQ(limit(id, 0), (Limit{0, true})) << "the craft objective takes no items";

    Accept(player, RegisterCraftQuest(41), 0, {0, 0});
    // The first 1 is a generated id written out, so this check counts on the quest registered just
    // above having that id. An unknown id would give {0xFFFF, false}, as in the first check.
    EXPECT_EQ(limit(1, 1), (Limit{0, true})) << "the drop objective is not active before the craft";
}

TEST_F(PlayerQuestProgress_f, WhatNpcsReadOfThePlayersQuests) {
    const uint64_t id = RegisterCraftQuest(40);
    NpcQuestProgressHost& progress = Host<NpcQuestProgressHost>::Get();
    NpcQuestNeedHost& needs = Host<NpcQuestNeedHost>::Get();
    NpcQuestDefinitionHost& definitions = Host<NpcQuestDefinitionHost>::Get();
    Accept(player, id, 4, {0, 3});
    {
        LOCK held(player->GetMutex());
        // Completed quests are recorded by definition id, accepted ones by generated id and
        // source. That is why 12 can stand here without any quest being registered for it.
        player->questState->completedQuests = {12};
        const std::optional<NpcAcceptedQuest_t> accepted = progress.FindAcceptedQuest(*player, id);
        ASSERT_TRUE(accepted);
        EXPECT_EQ(accepted->state, 4);
        EXPECT_EQ(accepted->progress, (std::vector<uint8_t>{0, 3}));
        // The lookup takes a generated id without a source, and an id the player does not hold
        // gives an empty optional.
        EXPECT_FALSE(progress.FindAcceptedQuest(*player, id + 1));
        EXPECT_TRUE(progress.HasCompletedQuest(*player, 12));
        EXPECT_TRUE(progress.HasCompletedAnyQuest(*player, {3, 12}));
        EXPECT_FALSE(progress.HasCompletedAnyQuest(*player, {3}));
        EXPECT_TRUE(needs.HasActiveQuest(*player, id));
        EXPECT_FALSE(needs.NeedsObjective(*player, id, 0)) << "crafted all three";
        // The drop is still needed because the craft is at 3, which activates it, and no drop item
        // has been collected.
        EXPECT_TRUE(needs.NeedsObjective(*player, id, 1));
        EXPECT_FALSE(needs.NeedsObjective(*player, id, 2)) << "no such objective";
    }
    EXPECT_FALSE(Host<NpcKillObjectiveHost>::Get().IsSingleKillObjective(id, 0)) << "not a kill objective";
    // Looked up by definition id 40, not by the generated id used above.
    const NpcQuestDefinition_t* definition = definitions.GetDefinition(40);
    ASSERT_NE(definition, nullptr);
    EXPECT_EQ(definition->objectiveCount, 2u);
    // The second call has to return the same pointer: the converted definition is stored and
    // reused, so callers may compare or hold it. Definition 41 was never filed and gives null.
    EXPECT_EQ(definitions.GetDefinition(40), definition) << "kept";
    EXPECT_EQ(definitions.GetDefinition(41), nullptr);
}

TEST_F(PlayerQuestProgress_f, WhetherAPlayerMayTakeAQuest) {
    const uint64_t pre = RegisterCraftQuest(40);
    const uint64_t id = RegisterCraftQuest(41);
    SharedPointer<Quest> definition = Quest::GetQuest(41);
    // A copy, so edits to generated stay inside this test, while definition is the filed object
    // itself and its edits are seen by every lookup of quest 41.
    GeneratedQuest generated = *Quest::GetGeneratedQuest(id);
    // Captures by reference, so each call judges the quest as the lines before it left it.
    const auto can = [&](uint64_t source) {
        LOCK held(player->GetMutex());
        return PlayerQuestProgress::CanAcceptQuest(*player, generated, *definition, source);
    };
    using namespace PlayerQuestProgress;
    EXPECT_EQ(can(kSource), AcceptOk);
    EXPECT_EQ(can(6), AcceptWrongSource);
    definition->unique = true;
    EXPECT_EQ(can(kSource), AcceptWrongSource) << "a unique quest under the player's own source";
    // The quest is still marked unique here, which by itself gave AcceptWrongSource a moment ago.
    // Getting AcceptRemoved instead proves that removal is checked first.
    definition->removed = true;
    EXPECT_EQ(can(kSource), AcceptRemoved) << "before any other check";
    definition->unique = definition->removed = false;

    // A required pre-quest counts when completed with a branch the definition lists.
    generated.preQuests = {pre};
    // Two kinds of id meet here: preQuests lists generated ids, requiredQuests is keyed by
    // definition id. The check goes from pre to its definition 40 to find the branches that count.
    definition->requiredQuests[40].decisionBranches = {2};
    EXPECT_EQ(can(kSource), AcceptPrerequisiteMissing);
    Accept(player, pre, 1, {});
    const auto completeWith = [&](uint16_t branch) {
        LOCK held(player->GetMutex());
        // The state byte packs the branch taken together with the state, so "completed" alone does
        // not satisfy a prerequisite that lists branches. With {2} required, branch 1 fails and
        // branch 2 passes.
        player->questState->acceptedQuests.at({pre, kSource}).state = AcceptedQuest_t::MakeState(1, branch);
    };
    completeWith(1);
    EXPECT_EQ(can(kSource), AcceptPrerequisiteMissing) << "completed with another branch";
    completeWith(2);
    EXPECT_EQ(can(kSource), AcceptOk);
    generated.preQuests = {12345};
    EXPECT_EQ(can(kSource), AcceptPrerequisiteMissing) << "no such generated quest";
    generated.preQuests.clear();

    // The faction check: a quest that names factions takes only players of one of them; a
    // prerequisite the player's faction could never take does not block.
    const uint64_t faction = [&] {
        LOCK held(player->GetMutex());
        return player->GetFactionId();
    }();
    definition->requiredFactions = {faction + 7};
    EXPECT_EQ(can(kSource), AcceptFactionRefused);
    // One matching faction is enough; the other entry does not have to apply.
    definition->requiredFactions = {faction + 7, faction};
    EXPECT_EQ(can(kSource), AcceptOk);
    definition->requiredFactions.clear();
    generated.preQuests = {pre};
    // Completing with branch 1 makes the prerequisite fail again, so the AcceptOk that follows can
    // only come from closing quest 40 to the player's faction.
    completeWith(1);
    EXPECT_EQ(can(kSource), AcceptPrerequisiteMissing);
    Quest::GetQuest(40)->requiredFactions = {faction + 7};
    EXPECT_EQ(can(kSource), AcceptOk) << "the pre-quest is closed to the player's faction";
    Quest::GetQuest(40)->requiredFactions.clear();
    generated.preQuests.clear();

    // A requirement: kind 0 fails while the named quest is held active or completed.
    generated.links = {{0, 0, pre}};
    EXPECT_EQ(can(kSource), AcceptRequirementFailed);
    // ... unless the player holds this quest already.
    Accept(player, id, 4, {0, 0});
    EXPECT_EQ(can(kSource), AcceptOk);
}

// Unique quests are announced to a player that holds no record of them, may take them by its
// faction, and completed every prerequisite that the unique-quest index holds.
TEST_F(PlayerQuestProgress_f, AUniqueQuestIsAnnouncedOnlyWhenThePlayerMayTakeIt) {
    const uint64_t pre = RegisterCraftQuest(40);
    const uint64_t id = RegisterCraftQuest(41);
    {
        // The unique-quest index is shared, so its lock is held across both insertions. Quest 40
        // is indexed as well, because only a prerequisite found in the index can hold back an
        // announcement.
        QuestRegistry::Tables_t& tables = QuestRegistry::Tables();
        LOCK lock(tables.uniqueLock);
        Quest::UpdateUniqueQuestMap(Quest::InsertUnique(40, pre), false);
        Quest::UpdateUniqueQuestMap(Quest::InsertUnique(41, id), false);
    }
    SharedPointer<Quest> quest = Quest::GetQuest(41);
    SharedPointer<Quest> required = Quest::GetQuest(40);
    const uint64_t faction = [&] {
        LOCK held(player->GetMutex());
        return player->GetFactionId();
    }();
    // Unique quests are held and announced under the all-ones source and not under the player's
    // link number, so the records below must use it to be found.
    constexpr uint64_t kOwn = ~uint64_t(0);
    const auto hold = [&](uint64_t generatedId, std::optional<uint8_t> state) {
        LOCK held(player->GetMutex());
        // emplace leaves an existing entry alone, so the old one is erased first. Without that,
        // hold(pre, 1) after hold(pre, 4) would keep state 4. An empty state only removes the
        // record.
        player->questState->acceptedQuests.erase({generatedId, kOwn});
        if (state)
            player->questState->acceptedQuests.emplace(QuestID_t{generatedId, kOwn},
                                                       AcceptedQuest_t{{generatedId, kOwn}, *state, {}, {}, {}});
    };
    // The status sent, none when nothing is.
    const auto announced = [&]() -> std::optional<uint64_t> {
        {
            LOCK held(player->GetMutex());
            PlayerQuestProgress::SendQuestAvailability(player, id, 41);
        }
        // Read after the lock's scope has closed. No packet becomes nullopt, which keeps "nothing
        // announced" apart from an announced status of 0.
        const auto sent = SentProgress(player);
        if (sent.empty())
            return std::nullopt;
        EXPECT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0]->questId, id);
        EXPECT_EQ(sent[0]->sourceId, kOwn);
        EXPECT_TRUE(sent[0]->progress.empty());
        return sent[0]->value;
    };
    struct Case_t {
        const char* what;
        std::function<void()> set;
        std::optional<uint64_t> want;
    };
    // The cases build on each other and cannot be reordered: each set changes only what differs
    // from the case before. For example, "removed, without it" needs the removed mark of the
    // previous case, and quest 40, once required, stays required until the last case replaces it
    // with 999.
    const std::vector<Case_t> cases = {
        {"not a unique quest", [&] { quest->unique = false; }, std::nullopt},
        {"unique, needs others (no start flag)", [&] { quest->unique = true; }, 8},
        {"with the start flag", [&] { quest->unlinkedCommunicator = true; }, 2},
        {"removed, with the start flag", [&] { quest->removed = true; }, std::nullopt},
        {"removed, without it", [&] { quest->unlinkedCommunicator = false; }, 8},
        {"held in any state", [&] { quest->removed = false; hold(id, 9); }, std::nullopt},
        {"another faction's quest", [&] { hold(id, {}); quest->requiredFactions = {faction + 1}; }, std::nullopt},
        {"a prerequisite the index holds and the player has not done",
         [&] { quest->requiredFactions.clear(); quest->requiredQuests[40] = {}; }, std::nullopt},
        {"the prerequisite still active", [&] { hold(pre, 4); }, std::nullopt},
        {"the prerequisite completed", [&] { hold(pre, 1); }, 8},
        {"a prerequisite closed to the player's faction",
         [&] { hold(pre, {}); required->requiredFactions = {faction + 1}; }, 8},
        {"a prerequisite the index does not hold",
         [&] { required->requiredFactions.clear(); quest->requiredQuests = {{999, {}}}; }, 8},
    };
    for (const Case_t& c : cases) {
        SCOPED_TRACE(c.what);
        c.set();
        EXPECT_EQ(announced(), c.want);
    }
}

// A player stored here is refreshed from the server's unique quests; a visitor from the ones it
// brought along, under their keys.
TEST_F(PlayerQuestProgress_f, TheRefreshAnnouncesTheUniqueQuestsOfThePlayersOwnIndex) {
    const uint64_t id = RegisterCraftQuest(41);
    // The mark is set on the filed definition, so it holds for both players: the server's
    // generated quest and the visitor's brought one share definition 41.
    Quest::GetQuest(41)->unique = true;
    {
        QuestRegistry::Tables_t& tables = QuestRegistry::Tables();
        LOCK lock(tables.uniqueLock);
        Quest::UpdateUniqueQuestMap(Quest::InsertUnique(41, id), false);
    }
    SharedPointer<Player_t> visitor = MakePlayer(77);
    constexpr uint64_t kBroughtKey = 555;
    {
        LOCK held(visitor->GetMutex());
        // Filled through a plain pointer first, because the shared pointer that takes it over
        // gives only const access.
        auto* brought = new GeneratedQuest;
        brought->generatedId = kBroughtKey;
        brought->questId = 41;
        visitor->questState->generatedQuests.emplace(kBroughtKey, SharedPointer<const GeneratedQuest>(brought));
    }
    // Both players run the same refresh, yet each must hear of exactly one quest under its own id.
    // A second packet for the visitor would mean that the server's index had leaked into its list.
    for (const auto& [who, want] : {std::pair{player, id}, std::pair{visitor, kBroughtKey}}) {
        {
            LOCK held(who->GetMutex());
            RefreshGeneratedQuests(who);
        }
        const auto sent = SentProgress(who);
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0]->questId, want);
        EXPECT_EQ(sent[0]->sourceId, ~uint64_t(0));
    }
}

TEST_F(PlayerQuestProgress_f, EnteringTheWorldMarksCompletedQuestsAndWhatTheyCompleteOnce) {
    const uint64_t done = RegisterCraftQuest(40);
    const uint64_t open = RegisterCraftQuest(41);
    // Trace: 40 adds 50 and 51, 50 adds 52 and names 40 again, which is already recorded and ends
    // the walk. 51 and 52 have no definition filed and are still marked; quest 41 is only active
    // and stays out.
    Quest::GetQuest(40)->alsoCompletes = {50, 51};
    SharedPointer<Quest> fifty = MakeDefinition(50);
    fifty->alsoCompletes = {40, 52}; // a cycle back to the first ends there
    File(fifty);
    Accept(player, done, 1, {});
    Accept(player, open, 0, {0, 0});
    Accept(player, 999, 1, {}); // no such generated quest: passed over
    LOCK held(player->GetMutex());
    Host<PlayerQuestEventHost>::Get().MarkCompletedQuests(*player);
    EXPECT_EQ(player->questState->completedQuests, (std::set<uint64_t>{40, 50, 51, 52}));
}

TEST_F(PlayerQuestProgress_f, AQuestItemCountsForTheUseObjectiveItsQuestNames) {
    struct Case {
        const char* name;
        bool withCast; // the objective casts an ability before the use counts
    };
    for (const Case& c : {Case{"used at once", false}, Case{"after a cast", true}}) {
        // Each case gets its own definition id, so the second does not meet the quest the first
        // one filed.
        const uint64_t id = c.withCast ? 71 : 70;
        SharedPointer<Quest> q = MakeDefinition(id);
        auto use = std::make_unique<QuestObjectiveUseItem>();
        use->questId = id;
        use->consume = true;
        use->decisionBranches = {0};
        if (c.withCast)
            use->ability = SharedPointer<const Ability>(new Ability);
        use->quest = WeakPointer<const Quest>(q);
        // The raw pointer has to be taken before the next line moves the objective away, after
        // which use is null.
        q->objectives.push_back(use.get());
        q->parseOrder.push_back(std::move(use));
        q->itemGrants = {{kGranted, {0}, false}};
        const uint64_t generated = Generate(q);
        ASSERT_FALSE(HasFailure()) << c.name << ": registered";
        Accept(player, generated, 0, {0});

        QuestItemUseHost& items = Host<QuestItemUseHost>::Get();
        // The answer tells two things apart: a list of objective indexes when the quest grants
        // this item, and no value at all when the item or the quest does not match.
        EXPECT_EQ(items.QuestItemObjectives(generated, kGranted), std::vector<uint16_t>{0}) << c.name;
        EXPECT_EQ(items.QuestItemObjectives(generated, kCrafted), std::nullopt) << c.name << ": not its item";
        EXPECT_EQ(items.QuestItemObjectives(generated + 100, kGranted), std::nullopt) << c.name << ": no such quest";

        // What the item's use hears, as the use runs it: asked with the ability, then without.
        auto useOnce = [&](bool askAbility) {
            QuestItemUseHost::Answer_t answer;
            QuestMovementRuntime::ActionParts actions;
            LOCK held(player->GetMutex());
            Host<QuestMovementRuntime>::Get().AddQuestProgress(
                *player, {generated, kSource},
                [&](uint16_t objective) NO_THREAD_SAFETY_ANALYSIS {
                    answer = items.ItemUsed(*player, {generated, kSource}, objective, {}, askAbility);
                    return answer.answer == QuestItemUseHost::EItemUsed::Done;
                },
                actions);
            return answer;
        };
        if (c.withCast) {
            // Asked with the ability, the objective answers CastFirst and hands the ability out.
            // The callback then returns false and the counter stays at 0 until the cast is over.
            const QuestItemUseHost::Answer_t cast = useOnce(true);
            EXPECT_EQ(cast.answer, QuestItemUseHost::EItemUsed::CastFirst) << c.name;
            EXPECT_TRUE(cast.ability) << c.name;
            EXPECT_EQ(Progress(player, generated), std::vector<uint8_t>{0}) << c.name << ": nothing counts yet";
        }
        // Without an ability the first question already gives Done, so true is passed. After a
        // cast the use is asked again with false, or it would be told to cast once more.
        const QuestItemUseHost::Answer_t done = useOnce(!c.withCast);
        EXPECT_EQ(done.answer, QuestItemUseHost::EItemUsed::Done) << c.name;
        EXPECT_TRUE(done.consume) << c.name;
        EXPECT_EQ(Progress(player, generated), std::vector<uint8_t>{1}) << c.name;
        EXPECT_EQ(useOnce(!c.withCast).answer, QuestItemUseHost::EItemUsed::AlreadyDone) << c.name << ": done once";
    }
}

TEST_F(PlayerQuestProgress_f, ACompletedPhaseTransitionObjectiveMovesThePlayerToTheNextPhase) {
    struct Case_t {
        uint64_t flags;
        uint64_t source;
        bool moves;
        const char* what;
    };
    // The first case has a delay of 1500 packed into the upper part of the flag word. Each of the
    // others alters one condition of the transition and must leave the player where it is.
    const Case_t cases[] = {
        {ObjectivePhaseTransition | (uint64_t(1500) << kObjectivePhaseTransitionDelayShift), kSource, true,
         "a transition, with its delay"},
        {ObjectivePhaseTransition | ObjectiveOptional, kSource, false, "an optional objective moves nobody"},
        {ObjectivePhaseTransition | ObjectiveCombinedPart, kSource, false, "nor does a part of a combined one"},
        {0, kSource, false, "an objective without the transition flag"},
        {ObjectivePhaseTransition, 6, false, "another server's copy of the quest"},
    };
    uint64_t definitionId = 60;
    for (const Case_t& c : cases) {
        SCOPED_TRACE(c.what);
        // Three object keys give the generated quest three object ids, which serve as its phases.
        // The mapping set below leads from the first of them to the second.
        const uint64_t id = RegisterCraftQuest(definitionId, c.flags, {1, 2, 3});
        // Objective 0 of branch 0 leads into the quest's second phase.
        Quest::GetQuest(definitionId++)->objectivePhases = {{0, {{0, 1}}}};
        const std::vector<uint64_t> phases = Quest::GetGeneratedQuest(id)->objectIds;
        ASSERT_EQ(phases.size(), 3u);
        {
            LOCK held(player->GetMutex());
            // Phase 999 belongs to no quest here. It has to survive every case, which shows that a
            // move exchanges the quest's own phase and does not reset the whole set.
            player->questState->phases = {phases[0], 999};
            AcceptedQuest_t entry;
            entry.key = {id, c.source};
            entry.progress = {0, 0};
            // Another server's quest travels with its own copy, which the pass advances too.
            if (c.source != kSource)
                entry.generatedQuest = SharedPointer<const GeneratedQuest>(new GeneratedQuest(*Quest::GetGeneratedQuest(id)));
            player->questState->InsertAcceptedQuest(entry.key, std::move(entry));
        }
        // 2 of 3 crafted: the objective has progressed but is not complete, so no case may move
        // yet. The single craft after it reaches 3.
        Craft(player, 2);
        {
            LOCK held(player->GetMutex());
            EXPECT_EQ(player->questState->phases, (std::set<uint64_t>{phases[0], 999})) << "not done yet";
        }
        Craft(player, 1);
        LOCK held(player->GetMutex());
        const std::set<uint64_t> expected = c.moves ? std::set<uint64_t>{phases[1], 999} : std::set<uint64_t>{phases[0], 999};
        EXPECT_EQ(player->questState->phases, expected);
        // Checked in every case, so a player that did not move is known to have completed the
        // objective and to have been held back by the flags or the source, not by missing
        // progress.
        EXPECT_EQ(player->questState->acceptedQuests.at({id, c.source}).progress, (std::vector<uint8_t>{0, 3}));
        // All these quests count the same crafted item, so one left behind would advance and could
        // move the player during the next case.
        player->questState->acceptedQuests.clear();
    }
}

TEST_F(PlayerQuestProgress_f, ProgressRefreshesWhatTheQuestsRegisteredNpcsShowThePlayer) {
    // Craft one (objective 0), and kill one NPC (objective 1), whose NPCs take AI 101 for the
    // player once the kill is done.
    SharedPointer<Quest> q = MakeDefinition(70);
    auto craft = std::make_unique<QuestObjectiveCraftItem>();
    craft->itemId = kCrafted;
    craft->count = 3;
    auto kill = std::make_unique<QuestObjectiveKillNpcs>();
    kill->neededCount = 1;
    QuestNpcChange_t change;
    change.aiSet = true;
    change.aiId = 101;
    kill->npcChanges[0] = {change};
    // Gives craft index 0 and kill index 1. The NPC's registration, the progress bytes and the O1
    // in the change key all depend on this order.
    for (QuestObjective* o : std::initializer_list<QuestObjective*>{craft.get(), kill.get()}) {
        o->questId = 70;
        o->index = q->objectives.size();
        o->decisionBranches = {0};
        o->quest = WeakPointer<const Quest>(q);
        q->objectives.push_back(o);
    }
    q->parseOrder.push_back(std::move(craft));
    q->parseOrder.push_back(std::move(kill));
    const uint64_t id = Generate(q);

    // Both locks are handed to the chunk and the NPC gets a pointer to the chunk, so they are
    // declared in this order and outlive whatever uses them.
    SharedMutex entityStripe, blockStripe;
    TerrainRecords::ChunkContainer_t chunk{entityStripe, blockStripe};
    NpcInit_t init;
    init.id = 0x5200;
    init.chunk = &chunk;
    const SharedPointer<NPC_t> npc(new NPC_t(std::move(init)));
    // Names the NPC for objective 1 of this generated quest. It has to be set before
    // RegisterQuestObjectives runs, which files the NPC under the objectives found here.
    npc->QuestInfo[id][1].value = NPC_t::kQuestInfoRegisteredNpc;
    ASSERT_TRUE(NPC_t::Register(npc));
    NPC_t::RegisterQuestObjectives(npc);
    {
        LOCK held(player->GetMutex());
        // The NPC keeps its changes per character id, so the player needs one for filed to look
        // up.
        player->characterId = 7;
    }
    // Copies the list under the NPC's lock, because the refresh writes it from a worker thread. A
    // character without an entry reads as an empty list.
    const auto filed = [&] {
        LOCK held(npc->GetMutex());
        const auto changes = npc->views.PlayerChanges.find(7);
        return changes == npc->views.PlayerChanges.end() ? std::vector<NPC_t::PlayerChange_t>{} : changes->second;
    };

    // Two counters of two bytes each: craft at 0, kill at 1. The change already holds, but
    // inserting the quest does not refresh the NPC; the following craft does.
    Accept(player, id, 0, {0, 0, 0, 1}); // the kill is done already
    Craft(player, 1);
    // The refresh runs as a queued job, so the result is waited for and not read straight after
    // the craft.
    ASSERT_TRUE(Eventually([&] { return filed().size() == 1; })) << "a craft of the quest refreshes its NPCs";
    EXPECT_EQ(filed()[0].AIID, 101u);
    EXPECT_EQ(filed()[0].Key, "Q" + std::to_string(id) + "O1");

    {
        LOCK held(player->GetMutex());
        // Sets the kill counter back to 0 while the craft stays at 1, so the condition for AI 101
        // fails and the next refresh has to remove the change.
        player->questState->acceptedQuests.at({id, kSource}).progress = {0, 1, 0, 0};
    }
    Craft(player, 1);
    EXPECT_TRUE(Eventually([&] { return filed().empty(); })) << "no change holds any more: it is taken back";

    // An NPC that left the world but is still registered on the objective is passed over.
    NPC_t::Unregister(*npc);
    {
        LOCK held(player->GetMutex());
        // The kill counts as done again, so an NPC still in the world would get the change back.
        // An empty list at the end therefore proves that it was skipped.
        player->questState->acceptedQuests.at({id, kSource}).progress = {0, 1, 0, 1};
    }
    Craft(player, 1);
    // One worker takes the queue in order: once a job queued behind the refresh ran, so did it.
    std::atomic<bool> behind{false};
    // An empty list alone could also mean that the refresh has not run yet. The marker job rules
    // that out before the last check.
    JobManager::AddNewJob(EQueuePriority::Normal, SharedPointer<QueueJob>(new QueueJobLambda([&behind] { behind = true; })));
    ASSERT_TRUE(Eventually([&] { return behind.load(); }));
    EXPECT_TRUE(filed().empty());
    JobManager::Stop(); // no refresh outlives the NPC
}
