// The registry: lookups, the unique-quest map published copy-on-write, registration in batches
// with object ids and area records, the two area lookups and the theme test.
#include <gtest/gtest.h>

#include "core/HostSet.h"
#include "game/quests/PlayerGeneratedQuests.h"
#include "world/npcs/NpcQuestHosts.h"
#include "world/players/QuestMovementRuntime.h"
#include "game/quests/QuestAreas.h"
#include "game/quests/QuestInstall.h"
#include "tests/game/quests/QuestTestSupport.h"

namespace {

using Registry = QuestRegistryTest;

// Drives the registry through its normal sequence and checks what readers then see. Definitions
// are filed first, a transaction opened on them reserves the unique ones, AddQuest moves instances
// into that batch, and the lookups read ids, areas and follow-ups back. All of this lives in
// shared static tables, and the tests count on generated ids starting at 0, so they depend on an
// empty registry at their start. NoWrap hands coordinates back unchanged, for area lookups on
// terrain whose edges do not join.
VECTOR2<int64_t> NoWrap(int64_t x, int64_t z) { return {x, z}; }

TEST_F(Registry, LookupsOfWhatIsNotThere) {
    EXPECT_FALSE(Quest::GetQuest(5));
    // Generated ids start at 0, so this is an id not given out yet rather than an invalid one.
    EXPECT_EQ(Quest::GetGeneratedQuest(0), nullptr);
    EXPECT_EQ(Quest::GetNextObjectIdBase(), 0u);
    Quest& first = File(MakeDefinition(5));
    EXPECT_EQ(Quest::GetQuest(5).get(), &first);
    EXPECT_FALSE(QuestRegistry::FileDefinition(MakeDefinition(5))) << "the definition filed first stays";
    EXPECT_EQ(Quest::GetQuest(5).get(), &first);

    // A fresh definition has the record's defaults.
    const Quest fresh;
    EXPECT_EQ(fresh.minPlanetLevel, 1);
    EXPECT_EQ(fresh.maxPlanetLevel, 255);
    EXPECT_TRUE(fresh.canBeAborted);
    EXPECT_EQ(fresh.generationPriority, 1.0);
    EXPECT_EQ(fresh.maxRumorDistanceSquared4, 4000000.0);
    EXPECT_EQ(fresh.distanceBetweenQuestsSquared4, 1048576.0);
    EXPECT_EQ(fresh.experienceFactor, 1.0);
    EXPECT_EQ(fresh.currencyFactor, 1.0);
}

TEST_F(Registry, ASnapshotNeverChangesWhileHeldAndTheNextSeesEveryChangeInOrder) {
    QuestRegistry::Tables_t& t = QuestRegistry::Tables();
    // The insertion and the update run under one hold of uniqueLock, which guards both the map and
    // its pending list. The lock is released when the lambda returns, before any snapshot is
    // requested.
    auto change = [&](uint64_t quest, uint64_t generated) {
        LOCK lock(t.uniqueLock);
        Quest::UpdateUniqueQuestMap(Quest::InsertUnique(quest, generated), false);
    };
    auto pending = [&] {
        LOCK lock(t.uniqueLock);
        return t.pendingUniqueChanges.size();
    };
    // Nobody holds a snapshot: a change lands at once, in place.
    change(1, 10);
    EXPECT_EQ(pending(), 0u);
    // Holding this pointer is what makes the following changes queue up, because a map somebody
    // still reads must not be altered.
    const SharedPointer<const UniqueQuestMap_t> old = Quest::GetGeneratedQuests();
    EXPECT_EQ(*old, (UniqueQuestMap_t{{1, 10}}));
    // Held: changes wait, the first for a quest wins.
    change(2, 20);
    change(2, 21);
    change(1, 11);
    // The queue keeps losing changes too: 2 to 20, 2 to 21 and 1 to 11 all count, and they are
    // sorted out only when they are applied.
    EXPECT_EQ(pending(), 3u);
    EXPECT_EQ(*old, (UniqueQuestMap_t{{1, 10}})) << "the held snapshot is unchanged";
    // Asking for a snapshot applies the queue in order. 2 to 20 goes in, 2 to 21 finds the key
    // taken, and 1 to 11 loses to the 10 that was published earlier.
    const SharedPointer<const UniqueQuestMap_t> next = Quest::GetGeneratedQuests();
    EXPECT_EQ(*next, (UniqueQuestMap_t{{1, 10}, {2, 20}}));
    EXPECT_NE(next.get(), old.get()) << "a copy, since the old one is still held";
    EXPECT_EQ(*old, (UniqueQuestMap_t{{1, 10}}));
    EXPECT_EQ(pending(), 0u);
    // Nothing pending: a reader gets the same map again, no copy.
    EXPECT_EQ(Quest::GetGeneratedQuests().get(), next.get());
}

TEST_F(Registry, AddQuestGivesIdsObjectIdsAndAreaRecords) {
    // The second argument makes the definition unique, which is why 40 alone is reserved and later
    // appears in the unique map.
    Quest& def = File(MakeDefinition(40, true));
    def.rumorTypes.insert("rumour");
    AddObjective(def, 0);
    // This is objective 1, the only one here that takes area progress, so the entities meant for
    // the fine index have to name it.
    AddObjective(def, QuestObjective::kProgressWhileInArea);
    Quest& plain = File(MakeDefinition(41));
    plain.rumorTypes.insert("rumour");
    File(MakeDefinition(42)); // no rumour types: no area records

    AddQuestTransaction batch({Quest::GetQuest(40), Quest::GetQuest(41), Quest::GetQuest(42)});
    ASSERT_FALSE(batch.conflict);
    EXPECT_TRUE(Reserved(40));
    std::map<uint64_t, uint64_t> ids;

    // The flag 0x1 files an entity in the coarse index and 0x4 in the fine one, while 0x5 ends up
    // in the coarse index only. The square is chosen by the centre, position plus half the size,
    // rounded down: -10 + 4/2 = -8 lies in the square at -4096, not at 0.
    auto entity = [](uint64_t flags, uint64_t objective, int64_t x, int64_t z, uint32_t sx, uint32_t sz) {
        GeneratedQuest::QuestObjective_t e;
        e.flags = flags;
        e.objective = objective;
        e.sector = {1, 2, 3};
        e.spaceObject = 4;
        e.position = {x, 7, z};
        e.size = {sx, 2, sz};
        return e;
    };
    GeneratedQuest first;
    first.questId = 40;
    first.entities = {entity(0x5, 1, -10, 0, 4, 2),        // coarse only, centre -8: cell -4096
                      entity(0x4, 1, 1023, 1024, 2, 0),    // fine: centre 1024 -> cell 1024
                      entity(0x4, 0, 0, 0, 2, 2),          // objective 0 takes no area progress
                      entity(0x4, 9, 0, 0, 2, 2),          // no such objective
                      entity(0x2, 1, 0, 0, 2, 2)};         // neither index
    // The numbers 5 and 9 are keys, and ids remembers across the batch which object id each key
    // received. With the base at 0, key 5 gets 0 and key 9 gets 1. The instance is moved in, so it
    // is read through the returned pointer from here on.
    const GeneratedQuest* g0 = Quest::AddQuest(batch, std::move(first), {5, 9}, ids);
    ASSERT_NE(g0, nullptr);
    EXPECT_EQ(g0->generatedId, 0u);
    EXPECT_EQ(g0->objectIds, (std::vector<uint64_t>{0, 1}));

    GeneratedQuest second;
    second.questId = 41;
    second.entities = {entity(0x1, 0, 4095, -1, 2, 2)}; // centre 4096, 0
    const GeneratedQuest* g1 = Quest::AddQuest(batch, std::move(second), {3, 9, 12}, ids);
    ASSERT_NE(g1, nullptr);
    EXPECT_EQ(g1->generatedId, 1u);
    // The base is now 1024: key 3 gets 1024 + 0, key 9 is already known as 1, and key 12 at index
    // 2 gets 1024 + 2.
    EXPECT_EQ(g1->objectIds, (std::vector<uint64_t>{1024, 1, 1026})) << "key 9 keeps its id; k still counts it";
    // Both instances moved the base on by 1024, however many keys they used.
    EXPECT_EQ(Quest::GetNextObjectIdBase(), 2048u);
    EXPECT_EQ(batch.added.size(), 2u);
    EXPECT_EQ(batch.added.at(1), g1);

    GeneratedQuest third;
    third.questId = 42;
    third.entities = {entity(0x1, 0, 0, 0, 2, 2)};
    EXPECT_NE(Quest::AddQuest(batch, std::move(third), {}, ids), nullptr);

    GeneratedQuest orphan;
    orphan.questId = 99; // no definition: registered, but no areas and no unique entry
    orphan.entities = {entity(0x1, 0, 0, 0, 2, 2)};
    EXPECT_NE(Quest::AddQuest(batch, std::move(orphan), {}, ids), nullptr);
    EXPECT_EQ(*Quest::GetGeneratedQuests(), (UniqueQuestMap_t{{40, 0}}));

    // Sector and space object must both equal those of the entities, as they form the key the area
    // records are filed under.
    const SpaceLocationKey here{{1, 2, 3}, 4};
    // Coarse: the records of the nine squares around a point, in the order of the squares.
    const std::vector<CoarseAreaRecord_t> coarse = FindCoarseAreaEntries(here, NoWrap, 100, 100);
    ASSERT_EQ(coarse.size(), 2u);
    EXPECT_EQ(coarse[0], (CoarseAreaRecord_t{0, 4, 2, -10, 0}));   // square (-4096, 0)
    EXPECT_EQ(coarse[1], (CoarseAreaRecord_t{1, 2, 2, 4095, -1})); // square (4096, 0)
    // 8292 lies in the square at 8192, whose neighbours are at 4096 and 12288; the record at -4096
    // is out of reach.
    EXPECT_EQ(FindCoarseAreaEntries(here, NoWrap, 8192 + 100, 0).size(), 1u) << "only the square at 4096 is near";
    EXPECT_TRUE(FindCoarseAreaEntries(here, NoWrap, 20000, 0).empty());
    EXPECT_TRUE(FindCoarseAreaEntries({{1, 2, 3}, 5}, NoWrap, 0, 0).empty()) << "another space object";
    EXPECT_TRUE(FindCoarseAreaEntries({{9, 2, 3}, 4}, NoWrap, 0, 0).empty()) << "another sector";

    // Fine: squares of 1024; x = -1 lies in the square at -1024.
    const std::vector<FineAreaRecord_t> fine = FindFineAreaEntries(here, NoWrap, 1500, 2000);
    ASSERT_EQ(fine.size(), 1u);
    // The match is objective 1 of generated quest 0, with its height and full position kept, which
    // the coarse records leave out.
    EXPECT_EQ(fine[0], (FineAreaRecord_t{1, 0, {2, 2, 0}, {1023, 7, 1024}}));
    EXPECT_TRUE(FindFineAreaEntries(here, NoWrap, -1, -1).empty());
    // 2047 is the last coordinate of the square that begins at 1024.
    EXPECT_EQ(FindFineAreaEntries(here, NoWrap, 2047, 2047).size(), 1u);
    EXPECT_TRUE(FindFineAreaEntries(here, NoWrap, 3072, 0).empty());

    // A wrap that folds two of the nine squares onto one lists that square twice.
    auto fold = [](int64_t x, int64_t z) { return VECTOR2<int64_t>{x < 0 ? x + 8192 : x, z}; };
    // The wrap is applied to the nine points before their squares are looked up, so the record
    // filed at -4096 is not found this time.
    const std::vector<CoarseAreaRecord_t> folded = FindCoarseAreaEntries(here, fold, 100, 0);
    ASSERT_EQ(folded.size(), 2u) << "x = -3996 wraps to 4196: the square at 4096 comes twice";
    EXPECT_EQ(folded[0].generatedId, 1u);
    EXPECT_EQ(folded[1].generatedId, 1u);
}

TEST_F(Registry, ABatchNamingATakenUniqueQuestRegistersNothing) {
    File(MakeDefinition(7, true));
    File(MakeDefinition(8, true));
    {
        AddQuestTransaction first({Quest::GetQuest(7)});
        EXPECT_FALSE(first.conflict);
        // Quest 8 is free and named before the taken 7, so the check further down proves that a
        // conflict leaves no partial reservation behind.
        AddQuestTransaction second({Quest::GetQuest(8), Quest::GetQuest(7)});
        EXPECT_TRUE(second.conflict) << "7 is reserved by the batch still open";
        std::map<uint64_t, uint64_t> ids;
        // A batch in conflict refuses every instance, so callers can test the flag once after
        // opening it.
        EXPECT_EQ(Quest::AddQuest(second, GeneratedQuest{}, {}, ids), nullptr);
        EXPECT_FALSE(Reserved(8)) << "a conflicting batch reserves nothing";
    }
    AddQuestTransaction later({Quest::GetQuest(7)});
    // No instance of 7 was ever added, yet closing the first batch did not release it.
    EXPECT_TRUE(later.conflict) << "the reservation outlives its batch";
    // A null definition in the list counts as a conflict too.
    AddQuestTransaction empty({SharedPointer<Quest>()});
    EXPECT_TRUE(empty.conflict);
    EXPECT_FALSE(Quest::GetQuest(7)->IsUniqueQuestAvailable());
    EXPECT_TRUE(Quest::GetQuest(8)->IsUniqueQuestAvailable());
}

TEST_F(Registry, FollowUpsOfAnEventAreTheUniqueInstancesOfItsKeys) {
    Quest& a = File(MakeDefinition(1));
    // The key is an event bit and an objective index, and the value lists definition ids, which
    // the unique map turns into generated ids.
    a.followUpTable[{1, 0}] = {10, 11};
    a.followUpTable[{4, 2}] = {12};
    a.followUpTable[{2, 2}] = {13};
    a.followUpTable[{8192, 2}] = {14};
    // Quest 1 is not unique, so the batch has nothing to reserve and can be opened with an empty
    // list.
    AddQuestTransaction batch({});
    std::map<uint64_t, uint64_t> ids;
    GeneratedQuest q;
    q.questId = 1;
    Quest::AddQuest(batch, std::move(q), {}, ids);
    {
        QuestRegistry::Tables_t& t = QuestRegistry::Tables();
        LOCK lock(t.uniqueLock);
        // The unique entries are put in directly, without batches. Quest 11 is left out on
        // purpose, to have a follow-up with no instance.
        for (auto [quest, generated] : {std::pair<uint64_t, uint64_t>{10, 100}, {12, 120}, {13, 130}, {14, 140}})
            Quest::UpdateUniqueQuestMap(Quest::InsertUnique(quest, generated), false);
    }
    // The event argument is a mask, and each bit is looked up by itself. Bit 0x1 finds the key {1,
    // 0} although objective 2 was passed, while 0x4 uses the passed index and finds {4, 2}.
    // Definitions 10 and 12 become 100 and 120.
    EXPECT_EQ(Quest::GetUniqueFollowUpQuests(0, 0x1 | 0x4, 2), (std::vector<uint64_t>{100, 120}))
        << "the start's first, 11 has no instance";
    // 0x2000 is 8192, so the two bits find {2, 2} and {8192, 2}.
    EXPECT_EQ(Quest::GetUniqueFollowUpQuests(0, 0x2 | 0x2000, 2), (std::vector<uint64_t>{130, 140}));
    EXPECT_TRUE(Quest::GetUniqueFollowUpQuests(0, 0x4, 3).empty());
    EXPECT_TRUE(Quest::GetUniqueFollowUpQuests(1, 0x1, 0).empty()) << "no such generated quest";
}

TEST_F(Registry, TheThemeTest) {
    Quest themed, plain;
    themed.themeId = 5;
    // The theme is passed in and out: kNoId means none is fixed yet, and a quest without a theme
    // leaves it so.
    uint64_t theme = Quest::kNoId;
    EXPECT_TRUE(AcceptsTheme(plain, theme));
    EXPECT_EQ(theme, Quest::kNoId);
    EXPECT_TRUE(AcceptsTheme(themed, theme));
    EXPECT_EQ(theme, 5u) << "the first quest with a theme fixes it";
    theme = 3;
    // Theme 5 does not match the fixed 3, and a refusal must leave the caller's value alone for
    // the quests tried next.
    EXPECT_FALSE(AcceptsTheme(themed, theme));
    EXPECT_EQ(theme, 3u);
    EXPECT_TRUE(AcceptsTheme(plain, theme));
}

TEST_F(Registry, TheInstalledHostsAnswerFromTheRegistry) {
    HostSet hosts;
    // The hosts have to be installed before Host::Get is asked for them below.
    InstallQuests(hosts);
    File(MakeDefinition(40));
    AddQuestTransaction batch({});
    std::map<uint64_t, uint64_t> ids;
    GeneratedQuest q;
    q.questId = 40;
    GeneratedQuest::QuestObjective_t e;
    e.sector = {1, 2, 3};
    e.spaceObject = 4;
    e.position = {-5, 6, 7};
    e.size = {8, 9, 10};
    // The default entity comes first so that the one with a box has index 1, which shows that the
    // area number is an index into entities.
    q.entities = {GeneratedQuest::QuestObjective_t{}, e};
    Quest::AddQuest(batch, std::move(q), {}, ids);

    // A character bound to area 1 of generated quest 0 finds the entity's box.
    QuestArea_t area;
    ASSERT_TRUE(Host<QuestAreaHost>::Get().FindQuestArea(0, 1, area));
    EXPECT_EQ(area.location, (SpaceLocationKey{{1, 2, 3}, 4}));
    EXPECT_EQ(area.origin, (VECTOR3<int64_t>{-5, 6, 7}));
    EXPECT_EQ(area.size, (VECTOR3<int64_t>{8, 9, 10}));
    // Index 2 is just past the two entities, and the next line asks for a generated quest that
    // does not exist; both are answered with false.
    EXPECT_FALSE(Host<QuestAreaHost>::Get().FindQuestArea(0, 2, area));
    EXPECT_FALSE(Host<QuestAreaHost>::Get().FindQuestArea(1, 0, area));
    // What an NPC reads: the definition behind a generated quest.
    EXPECT_EQ(Host<NpcQuestDefinitionHost>::Get().GetDefinitionId(0), 40u);
    EXPECT_EQ(Host<NpcQuestDefinitionHost>::Get().GetDefinitionId(1), std::nullopt);
    // A terrain without quest areas is not even looked up.
    EXPECT_TRUE(Host<QuestMovementRuntime>::Get().GetAreas({{1, 2, 3}, 4}, 0, 0).empty());
}

} // namespace
