// The start and end kinds: their codes, the quests they refer to, the item a start hands out,
// what quest generation reads of them (spawn info, spawn candidates and requests, the hub
// assignment of a communicator), and the completion change an end files on NPCs.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/Mutex.h"
#include "game/quests/QuestEnds.h"
#include "game/quests/QuestNpcChange.h"
#include "game/quests/QuestParts.h"
#include "game/quests/QuestProgressRuntime.h"
#include "game/quests/QuestRegistry.h"
#include "game/quests/QuestRequests.h"
#include "game/quests/QuestStarts.h"
#include "net/PlayerNetworkData.h"
#include "quests/PlayerQuestState.h"
#include "tests/game/quests/QuestTestSupport.h"
#include "tests/world/players/InventoryTestSupport.h"
#include "world/npcs/Npc.h"
#include "world/players/Player.h"

namespace {

TEST(QuestStarts, CodesReferencesAndLinkedItems) {
    QuestStartNPCLoot loot;
    loot.itemId = 835;
    QuestStartNPCLootTerrainObject lootInHub;
    lootInHub.itemId = 836;
    QuestStartLootFromNpcInQuestTerrainObject lootInObject;
    lootInObject.itemId = 837;
    // Quest 70 is named twice, with different terrain objects, and shows up once in the expected
    // references, since they are gathered in a set of quest ids.
    lootInObject.earlierTerrainObjects = {{.questId = 70, .terrainObjectId = 1}, {.questId = 71}, {.questId = 70}};
    QuestStartNpcInQuestTerrainObject npcInObject;
    npcInObject.earlierTerrainObjects = {{.questId = 72, .terrainObjectId = 9}};
    QuestStartFromPreQuestObjective fromObjective(73, 2);
    fromObjective.itemId = 838;
    QuestStartFromPreQuestEnd fromEnd(74, 1);
    // The row holds a reference to the base class, so GetType and the other calls reach the
    // derived start without slicing it. The starts are locals of the test and outlive the table.
    struct Case {
        const QuestStart& start;
        uint32_t code;
        std::set<uint64_t> refers;
        uint64_t linked;
    };
    const QuestStartNPC npc;
    const QuestStartModelTerrainObject model;
    const QuestStartNPCTerrainObject npcInHub;
    for (const Case& c : std::initializer_list<Case>{{npc, 0, {}, 0},
                                                     {loot, 1, {}, 835},
                                                     {model, 3, {}, 0},
                                                     {fromObjective, 7, {73}, 838},
                                                     {fromEnd, 8, {74}, 0},
                                                     {npcInHub, 10, {}, 0},
                                                     {lootInHub, 11, {}, 836},
                                                     {lootInObject, 12, {70, 71}, 837},
                                                     {npcInObject, 13, {72}, 0}}) {
        EXPECT_EQ(c.start.GetType(), c.code);
        std::set<uint64_t> refers;
        // The quests are added to the caller's set, so every row brings a fresh one. Otherwise the
        // references of earlier rows would be compared as well.
        c.start.GetReferencedQuests(refers);
        EXPECT_EQ(refers, c.refers) << c.code;
        EXPECT_EQ(c.start.GetLinkedValue(), c.linked) << c.code;
    }
}

TEST(QuestStarts, OpenWorldNpcSpawnInfoAndDistances) {
    QuestStartNPC npc;
    npc.spawnInfo = {4, 7, 9};
    // The stored {4, 7, 9} comes back with the middle value one higher, 8 for 7, while the outer
    // two are unchanged. Code that compares the field with the result has to allow for that.
    EXPECT_EQ(npc.GetSpawnInfo(), (std::array<uint16_t, 3>{4, 8, 9}));
    EXPECT_TRUE(npc.HasNoDistanceRequirements());
    // Even a default-constructed requirement counts: the check looks at whether the list has
    // entries, not at what they ask for.
    npc.distances.push_back({});
    EXPECT_FALSE(npc.HasNoDistanceRequirements());
}

// A loot start places enough NPCs that its item drops about twice; an object the table does not
// name takes the entry of terrain object 0.
TEST(QuestStarts, SpawnCandidatesOfStartsInTerrainObjects) {
    QuestStartLootFromNpcInQuestTerrainObject loot;
    QuestStartSpawnEntry_t sure, likely, rare;
    sure.dropChance = 1.0;
    likely.dropChance = 0.3;
    rare.dropChance = 0.25;
    // The same group 5 is filled for terrain object 0 and for object 8 with different drop
    // chances, so the number of NPCs asked for tells which of the two entries was used.
    loot.spawnTable[0][5] = {sure, likely};
    loot.spawnTable[8][5] = {rare};
    struct Case {
        uint64_t terrainObject, group;
        std::vector<uint64_t> needed;
    };
    // The number needed is 2 divided by the drop chance, rounded down: 2 / 0.3 is 6.67 and gives
    // 6, 2 / 0.25 gives 8. A certain drop is the exception and needs 1, not 2. Object 9 is not in
    // the table and gets the numbers of object 0, and group 6 has no entry under either object, so
    // it yields nothing.
    for (const Case& c : std::initializer_list<Case>{{0, 5, {1, 6}}, {8, 5, {8}}, {9, 5, {1, 6}}, {8, 6, {}}}) {
        std::vector<QuestStartSpawnCandidate_t> out;
        loot.GetSpawnInfo(c.terrainObject, c.group, out);
        std::vector<uint64_t> needed;
        for (const QuestStartSpawnCandidate_t& candidate : out) {
            needed.push_back(candidate.needed);
            EXPECT_EQ(candidate.maximum, candidate.needed);
            EXPECT_EQ(candidate.groupId, c.group);
            EXPECT_EQ(candidate.dropChance, candidate.entry.dropChance);
        }
        EXPECT_EQ(needed, c.needed) << c.terrainObject << "/" << c.group;
    }
    // Without an entry for terrain object 0 an unknown object gets nothing; an NPC start needs one each.
    QuestStartNpcInQuestTerrainObject npcs;
    npcs.spawnTable[3][1] = {likely, rare};
    std::vector<QuestStartSpawnCandidate_t> out;
    // Object 4 is unknown and this table has no object 0 to fall back on, so the list stays empty
    // and can be used again for the next call.
    npcs.GetSpawnInfo(4, 1, out);
    EXPECT_TRUE(out.empty());
    npcs.GetSpawnInfo(3, 1, out);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[1].needed, 1u);
    // The entry behind this candidate has a drop chance of 0.25, but a start that is the NPC
    // itself has no item to drop, so the candidate reports 0 and the chance does not raise the
    // number needed.
    EXPECT_EQ(out[1].dropChance, 0.0);
}

TEST(QuestStarts, ACommunicatorWithoutAHubAssignsNothing) {
    QuestStartCommunicator communicator;
    EXPECT_FALSE(communicator.RequiresGeneration());
    // With no objects in the hub there is nothing to link the communicator to, and the false
    // result tells the caller that no assignment was made.
    EXPECT_FALSE(communicator.AssignObjects(QuestHubObjects_t{}, 1));
}

TEST(QuestEnds, CodesAndReferences) {
    // otherQuestId is left at its default here. The row for it expects an empty set, so the
    // default must not be reported as if it were a quest.
    QuestEndFromQuestStart none;
    QuestEndFromQuestStart start;
    start.otherQuestId = 80;
    QuestEndFromQuestEnd end;
    end.otherQuestId = 81;
    QuestEndFromQuestObjective objective;
    objective.otherQuestId = 82;
    QuestEndFromQuestEntity entity;
    entity.otherQuestId = 83;
    const QuestEndSameAsStart same;
    const QuestEndNpc npc;
    const QuestEndNpcTerrainObject inObject;
    struct Case {
        const QuestEnd& end;
        uint32_t code;
        std::set<uint64_t> refers;
    };
    for (const Case& c : std::initializer_list<Case>{{same, 0, {}},
                                                     {none, 1, {}}, // a start end without a quest id names none
                                                     {start, 1, {80}},
                                                     {end, 2, {81}},
                                                     {objective, 3, {82}},
                                                     {entity, 4, {83}},
                                                     {npc, 5, {}},
                                                     {inObject, 6, {}}}) {
        EXPECT_EQ(c.end.GetType(), c.code);
        std::set<uint64_t> refers;
        c.end.GetReferencedQuests(refers);
        EXPECT_EQ(refers, c.refers) << c.code;
    }
    EXPECT_FALSE(same.RequiresGeneration());
    // Both markers of an end inside a terrain object are 255, the highest value of a byte.
    EXPECT_EQ(inObject.GetTargetMarker(), 255);
    EXPECT_EQ(inObject.GetTargetMarkerAlt(), 255);
}

TEST(QuestEnds, AnEndingStructureAsksForOneNpcPerGroup) {
    QuestEndNpcTerrainObject end;
    QuestEndCandidate_t a, b, c;
    a.speciesId = 1;
    b.speciesId = 2;
    c.speciesId = 3;
    // Group 2 is filled before group 1, yet the requests must come back with group 1 first, so
    // their order follows the group number and not the order of filling.
    end.spawnTable[7][2] = {a, b};
    end.spawnTable[7][1] = {c};
    const std::vector<QuestEndSpawnRequest_t> requests = end.GetSpawnRequests(7);
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].groupId, 1u) << "in group order";
    for (const QuestEndSpawnRequest_t& request : requests) {
        EXPECT_EQ(request.needed, 1u);
        EXPECT_EQ(request.maximum, 1u);
        for (const auto& [candidate, weight] : request.entries)
            EXPECT_EQ(weight, 1.0);
    }
    // Both candidates of group 2 share one request that needs a single NPC. They are alternatives
    // with equal weight 1.0, not two NPCs to place.
    EXPECT_EQ(requests[1].entries.size(), 2u);
    EXPECT_TRUE(end.GetSpawnRequests(8).empty());
    std::vector<QuestEndSpawnRequest_t> out;
    // The first call names a known object with an unknown group, the second an unknown object.
    // Neither may add a request to the list.
    end.GetSpawnRequestsFor(7, 3, out);
    end.GetSpawnRequestsFor(9, 1, out);
    EXPECT_TRUE(out.empty());
}

// A named entity is picked among its candidates that have objects in the hub, whichever is drawn
// first; a name the end does not hold draws nothing.
TEST(QuestEnds, NamedEntityPickSkipsCandidatesWithoutHubObjects) {
    QuestEndNpc end;
    QuestEndCandidate_t absent, present;
    absent.speciesId = 1;
    // The hub below has no records for "Hermit", the one name this candidate goes by, so it cannot
    // be placed even though the end lists it under "Elder".
    absent.entityNames = {"Hermit"};
    present.speciesId = 2;
    present.entityNames = {"Hermit", "Elder"};
    end.namedEntities["Elder"] = {absent, present};
    const QuestHubRecords_t hub = {{"Elder", {11, 12}}, {"Smith", {13}}};
    EXPECT_TRUE(end.HasNamedEntity("Elder"));
    EXPECT_FALSE(end.HasNamedEntity("Smith"));
    // Several seeds vary which candidate is drawn first. The result must be the same for all of
    // them: species 2 with the hub's two records for "Elder".
    for (uint64_t seed = 0; seed < 8; ++seed) {
        std::mt19937_64 rng(seed);
        const QuestEndPick_t pick = end.PickNamedEntity(hub, "Elder", rng);
        EXPECT_EQ(pick.candidate.speciesId, 2u) << seed;
        EXPECT_EQ(pick.records, (std::vector<uint64_t>{11, 12})) << seed;
    }
    std::mt19937_64 rng(3);
    // The copy keeps the generator's state from before the call, and comparing the two engines
    // shows whether a number was taken from it.
    const std::mt19937_64 before = rng;
    EXPECT_TRUE(end.PickNamedEntity(hub, "Smith", rng).records.empty());
    EXPECT_TRUE(rng == before) << "no draw";
    // This name is held by the end, but its sole candidate has no objects in the hub. The pick has
    // to come to an end with empty records instead of drawing on.
    end.namedEntities["Lonely"] = {absent};
    EXPECT_TRUE(end.PickNamedEntity(hub, "Lonely", rng).records.empty());
}

// --- the completion change, at the hand-in and in the NPC's description -----------------------

constexpr uint64_t kEndQuest = 300, kEndGenerated = 301, kLocalSource = 3, kNpcSpecies = 12;

// A quest without objectives (completed at end branch 0) whose first end, of branch 1, and its
// second, of branch 0, both have a change for the NPC's species: 55 and 66.
class QuestEndCompletion : public InventoryTest::InventoryFixture {
protected:
    QuestEndCompletion() {
        QuestRegistry::ResetForTests();
        SharedPointer<Quest> made = MakeDefinition(kEndQuest);
        // The registry holds the definition, and this pointer into it is what Condition uses later
        // to edit the ends. It is valid until the registry is reset in the destructor.
        definition = &File(made);
        definition->allBranches = definition->endBranches = {0, 1};
        // The end of branch 1 is filed first. Code that took the first end, and not the one
        // matching the completed branch, would file species 55, while the tests expect 66.
        for (const auto& [branch, species] : {std::pair<uint16_t, uint64_t>{1, 55}, {0, 66}}) {
            auto end = std::make_unique<QuestEndNpc>();
            end->questId = kEndQuest;
            end->decisionBranches = {branch};
            // The change is filed under the species the NPC has now, 12, and the species inside it
            // is the one it turns into. An NPC of another species would find no change here.
            QuestNpcChange_t& change = end->completionChanges[kNpcSpecies];
            change.speciesId = species;
            change.attackableSet = true;
            change.attackable = false;
            definition->ends.push_back(std::move(end));
        }
        {
            QuestRegistry::Tables_t& t = QuestRegistry::Tables();
            // The lock on the generated quests covers this block alone and is released before the
            // NPC is registered and the player's mutex is taken.
            LOCK lock(t.generatedLock);
            GeneratedQuest& quest = t.generated[kEndGenerated];
            quest.generatedId = kEndGenerated;
            quest.questId = kEndQuest;
            quest.level = 1;
        }
        NpcInit_t init;
        init.id = 5301;
        init.speciesId = kNpcSpecies;
        npc = SharedPointer<NPC_t>(new NPC_t(std::move(init)));
        EXPECT_TRUE(NPC_t::Register(npc));
        LOCK lock(player->GetMutex());
        player->questState->questSourceId = kLocalSource;
        player->experienceRecord->level = 10;
        // CompleteQuest is called below with no NPC among its arguments. The player's partner id
        // is what ties the hand-in to this NPC.
        player->npcPartnerId = npc->GetID();
    }
    ~QuestEndCompletion() override {
        NPC_t::Unregister(*npc);
        QuestRegistry::ResetForTests();
    }

    void Accepted(uint64_t state) {
        LOCK lock(player->GetMutex());
        player->questState->InsertAcceptedQuest(kKey, AcceptedQuest_t{kKey, state, {}, {}, {}});
        // The state is written once more after the insert because later rows of the same test meet
        // an entry with this key from the row before. The assignment gives the wanted state
        // whatever the insert does with such an entry.
        player->questState->FindAcceptedQuest(kKey)->state = state;
    }
    void Condition(const char* text) {
        // Both ends get the same condition, so a row's outcome depends on the completed branch and
        // on the condition, not on which end happens to carry it.
        for (auto& end : definition->ends)
            end->completionChanges[kNpcSpecies].condition = QuestNpcChange_t::CompileCondition(text);
    }
    /// The species of the change filed on the NPC for the player (0: none) and whether it made
    /// the NPC unattackable for the player.
    std::pair<uint64_t, bool> Filed() {
        LOCK lock(npc->GetMutex());
        // Changes are kept per character id, attitudes per player object, so the two are looked up
        // by different keys. The latest entry of each list counts, and an empty list reads as
        // species 0 or as attackable.
        const auto& changes = npc->views.PlayerChanges[player->characterId];
        const auto states = npc->PlayerAttitudes.find(player.get());
        const bool unattackable = states != npc->PlayerAttitudes.end() && !states->second.Attitudes.empty() &&
                                  states->second.Attitudes.back().InteractableState == 1 &&
                                  states->second.Attitudes.back().Interactable == 0;
        return {changes.empty() ? 0 : changes.back().SpeciesID, unattackable};
    }

    // An accepted quest is known by its generated id together with the id of its source. The
    // second part must equal the questSourceId that the constructor gives the player.
    static constexpr QuestID_t kKey{kEndGenerated, kLocalSource};
    Quest* definition = nullptr;
    SharedPointer<NPC_t> npc;
};

// The NPC takes on the change of the end the player completed at, whether the player hands the
// quest in to it or it is described to a player who did; a change whose Condition fails for the
// completed quest is filed on neither road, and one that is filed makes the NPC unattackable.
TEST_F(QuestEndCompletion, TheNpcTakesOnTheChangeOfTheEndThePlayerCompletedAt) {
    struct Case {
        const char* name;
        bool handIn; // else described
        const char* condition;
        uint64_t species;
    };
    // The player completes at branch 0, so IsCompleted(1) is false and keeps the change from being
    // filed, while IsCompleted(0) lets it through.
    for (const Case& c : std::initializer_list<Case>{
             {"handed in", true, nullptr, 66},
             {"described", false, nullptr, 66},
             {"handed in, Condition false", true, "IsCompleted(1)", 0},
             {"described, Condition false", false, "IsCompleted(1)", 0},
             {"described, Condition true", false, "IsCompleted(0)", 66},
         }) {
        SCOPED_TRACE(c.name);
        {
            LOCK lock(npc->GetMutex());
            // Filed changes and attitudes stay on the NPC, so without this a row that expects 0
            // would still find the 66 of an earlier row.
            npc->views.PlayerChanges.clear();
            npc->PlayerAttitudes.clear();
        }
        {
            LOCK lock(player->GetMutex());
            player->questState->completedQuests.clear();
        }
        // A row without a condition of its own uses the constant "1", which holds. This also
        // replaces the condition left on the ends by the previous row.
        Condition(c.condition ? c.condition : "1");
        if (c.handIn) {
            // A hand-in starts from state 4 and must end in state 1. The described rows below skip
            // the hand-in and start from state 1, the quest already completed at end branch 0.
            Accepted(4);
            QuestRequests().CompleteQuest(player, kKey, ~uint64_t(0), {});
            LOCK lock(player->GetMutex());
            ASSERT_EQ(player->questState->FindAcceptedQuest(kKey)->state, 1u) << "completed at end branch 0";
        } else {
            Accepted(1);
            // This road is entered with the player's and the NPC's mutex both held, taken in one
            // step. They are released before Filed, which locks the NPC itself.
            MULTILOCK both(player->GetMutex(), npc->GetMutex());
            QuestProgressRuntime().ApplyCompletionChange(npc, player, kEndGenerated);
        }
        // The second value follows from the first: a filed change must make the NPC unattackable,
        // and a change held back must leave no attitude of that kind either.
        EXPECT_EQ(Filed(), (std::pair<uint64_t, bool>{c.species, c.species != 0}));
    }
}

} // namespace
