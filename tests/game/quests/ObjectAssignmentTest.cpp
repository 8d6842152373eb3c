// The random draw without replacement, the seeded search that gives hub objects their roles,
// the hub test, the assignment of a start, and the roles a hub state records per quest.
#include <gtest/gtest.h>

#include <initializer_list>
#include <stdexcept>
#include <string>
#include <vector>

#include "game/quests/ObjectAssignment.h"
#include "game/quests/Quest.h"
#include "game/quests/QuestHub.h"
#include "terrain/NpcSpawning.h"
#include "core/JobManager.h"
#include "tests/support/CoreTestHosts.h"
#include "tests/support/Eventually.h"
#include "tests/support/TestLogs.h"

namespace {

// The second field of the key is false for each object built here, so two keys differ by their id
// alone.
HubObjectKey_t Npc(uint64_t id) { return {id, false}; }

// Only the object list is filled. Hub keys, sub-objects and NPC names keep their defaults, and a
// test that needs them sets them on the returned hub. An id given twice keeps the type given last.
QuestHubObjects_t HubOf(std::initializer_list<std::pair<uint64_t, uint64_t>> objects) {
    QuestHubObjects_t hub;
    for (const auto& [id, type] : objects)
        hub.objects[Npc(id)] = type;
    return hub;
}

// The second of the two role names stays empty, so name lookups and expected values have to use
// pairs such as {"giver", ""}. A test that wants a full pair sets names.second afterwards.
HubObjectRole_t Role(std::string first, uint64_t needed, uint64_t maximum, std::vector<uint64_t> types, bool named = false) {
    HubObjectRole_t role;
    role.names = {std::move(first), ""};
    role.needed = needed;
    role.maximum = maximum;
    role.typeKeys = std::move(types);
    role.named = named;
    return role;
}

// The counters stay beside the result because the second value of a result entry is an index into
// them. The answer starts as Impossible, so a search that was not run cannot pass for a found
// assignment.
struct Search_t {
    std::vector<AssignmentCounter_t> counters;
    AssignmentRoleIndex_t index;
    AssignmentResult_t out;
    EAssignment answer = EAssignment::Impossible;
};

// Goes from hub and roles to an answer in one call: counters and type index first, then a flat
// candidate list, then the search. Nothing is kept between calls, so equal arguments must give
// equal results.
Search_t RunSearch(const QuestHubObjects_t& hub, const std::vector<HubObjectRole_t>& roles, bool allowUnassigned,
                   uint64_t budget = kAssignmentNodeBudget) {
    Search_t s;
    // The search reads both the counters and the index, so they have to be filled before it. The
    // types of the hub go in as well, because a role without type keys is spread over the types
    // that are present.
    MakeAssignmentCounters(roles, hub.CountByType(), s.counters, s.index);
    std::vector<AssignmentCandidate_t> candidates;
    for (const auto& [object, type] : hub.objects)
        candidates.push_back({object, type});
    // The generator is new in each call and has a fixed seed. One shared between calls would go on
    // from its last state, and the comparison of repeated searches would fail.
    AssignmentRandom_t random(0);
    s.answer = AssignObjectsSearch(candidates, s.counters, s.index, random, s.out, allowUnassigned, budget);
    return s;
}

// Twelve objects of one type for four roles that together need sixteen: every way of
// spreading them is tried before the search can say no.
QuestHubObjects_t ContestedHub() {
    QuestHubObjects_t hub;
    for (uint64_t id = 1; id <= 12; ++id)
        hub.objects[Npc(id)] = 1;
    return hub;
}
// Each role accepts the one type in the hub, so types rule out no placement, and needed equals
// maximum, so no role can make do with fewer than four objects.
std::vector<HubObjectRole_t> ContestedRoles() {
    return {Role("a", 4, 4, {1}), Role("b", 4, 4, {1}), Role("c", 4, 4, {1}), Role("d", 4, 4, {1})};
}

} // namespace

// A draw fills the gap with the last element and shortens the vector, so the order of the rest is
// not kept. Index 0 of {a, b, c} returns a, c moves to the front, and {c, b} remains.
TEST(GetRandomElementFromVector, DrawsMoveTheLastElementIntoThePlaceAndAnEmptyVectorThrows) {
    AssignmentRandom_t random(0); // its first draw, 12345, picks index 0 of three
    std::vector<char> v{'a', 'b', 'c'};
    EXPECT_EQ(NpcSpawning::GetRandomElementFromVector(v, random), 'a');
    EXPECT_EQ(v, (std::vector<char>{'c', 'b'}));
    std::vector<char> empty;
    // The exception is caught by hand so that its text can be compared too. The job test below
    // looks for the same text in the error log.
    try {
        NpcSpawning::GetRandomElementFromVector(empty, random);
        ADD_FAILURE() << "no throw";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "GetRandomElementFromVector: Vector was empty.");
    }
}

TEST(GetRandomElementFromVector, AnEmptyDrawInAJobIsLoggedAndTheWorkersGoOn) {
    CoreTestHosts core;
    // The log may already hold text from earlier tests. Its length at this point is where the part
    // added by this test begins.
    const std::string before = TestErrorLogText();
    // With a single worker, no other one could run the second job if the exception had ended the
    // first worker's thread.
    ASSERT_TRUE(JobManager::Start(1));
    std::atomic<bool> later{false};
    JobManager::AddNewJob(EQueuePriority::Background, SharedPointer<QueueJob>(new QueueJobLambda([] {
                              std::vector<int> none;
                              AssignmentRandom_t random(0);
                              NpcSpawning::GetRandomElementFromVector(none, random);
                          })));
    // The job refers to the local flag, so the workers have to be stopped before this function
    // returns and the flag is gone.
    JobManager::AddNewJob(EQueuePriority::Background,
                          SharedPointer<QueueJob>(new QueueJobLambda([&later] { later = true; })));
    EXPECT_TRUE(Eventually([&] { return later.load(); }));
    JobManager::Stop();
    const std::string added = TestErrorLogText().substr(before.size());
    EXPECT_NE(added.find("GetRandomElementFromVector: Vector was empty."), std::string::npos) << added;
}

TEST(AssignObjectsSearch, SmallHubs) {
    // Two candidates of type 7 for one counter (needed 1, maximum 1): one fills it, the other
    // finds no allowance left and stays unplaced.
    Search_t two = RunSearch(HubOf({{1, 7}, {2, 7}}), {Role("r", 1, 1, {7})}, false);
    EXPECT_EQ(two.answer, EAssignment::Found);
    // An assertion and not an expectation, because the next line reads the first entry and would
    // run past the end of an empty result.
    ASSERT_EQ(two.out.size(), 1u);
    // The second value is the index of the counter. Which of the two objects got the place depends
    // on the draw, so it is not checked.
    EXPECT_EQ(two.out[0].second, 0u);

    // A candidate no role accepts is dropped, or listed without a counter.
    Search_t dropped = RunSearch(HubOf({{1, 7}, {2, 9}}), {Role("r", 1, 1, {7})}, false);
    Search_t listed = RunSearch(HubOf({{1, 7}, {2, 9}}), {Role("r", 1, 1, {7})}, true);
    EXPECT_EQ(dropped.out, (AssignmentResult_t{{Npc(1), 0}}));
    EXPECT_EQ(listed.answer, EAssignment::Found);
    EXPECT_EQ(listed.out.size(), 2u);
    // The entry is searched for and not read at a fixed place, so the check does not depend on the
    // order in which the search lists objects.
    EXPECT_NE(std::find(listed.out.begin(), listed.out.end(), std::pair{Npc(2), kNoCounter}), listed.out.end());

    // A counter needing two with one candidate of its type cannot be met.
    EXPECT_EQ(RunSearch(HubOf({{1, 7}, {2, 8}}), {Role("r", 2, 2, {7})}, true).answer, EAssignment::Impossible);

    // A role without type keys takes every type the hub holds; a role index naming a counter
    // that does not exist answers no.
    EXPECT_EQ(RunSearch(HubOf({{1, 3}, {2, 4}}), {Role("any", 2, 2, {})}, false).answer, EAssignment::Found);
    // Counters and index are set by hand here: there is one counter, at index 0, while type 7
    // points at counter 3.
    Search_t broken;
    broken.counters = {{1, 1}};
    broken.index = {{7, {3}}};
    AssignmentRandom_t random(0);
    EXPECT_EQ(AssignObjectsSearch(std::vector<AssignmentCandidate_t>{{Npc(1), 7}}, broken.counters, broken.index, random,
                                  broken.out, false),
              EAssignment::Impossible);
}

// The ten ids give three objects of type 0, four of type 1 and three of type 2. The roles need 2 +
// 2 + 1 = 5 objects and take at most 3 + 2 + 4 = 9, so at least one object stays without a role.
TEST(AssignObjectsSearch, TheSameSeedGivesTheSameAssignmentAndTheBudgetOnlyCutsOff) {
    QuestHubObjects_t hub;
    for (uint64_t id = 1; id <= 10; ++id)
        hub.objects[Npc(id)] = id % 3;
    const std::vector<HubObjectRole_t> roles{Role("a", 2, 3, {0, 1}), Role("b", 2, 2, {1, 2}), Role("c", 1, 4, {})};
    const Search_t first = RunSearch(hub, roles, true);
    const Search_t again = RunSearch(hub, roles, true);
    // The largest 64-bit value is in practice no limit. An equal result shows that the size of the
    // budget has no influence on the draws.
    const Search_t unlimited = RunSearch(hub, roles, true, ~uint64_t(0));
    ASSERT_EQ(first.answer, EAssignment::Found);
    EXPECT_EQ(first.out, again.out);
    EXPECT_EQ(first.out, unlimited.out);

    // Running out of nodes is an answer of its own: Impossible would claim that all the ways had
    // been tried, which a search cut off at 5000 nodes cannot know.
    EXPECT_EQ(RunSearch(ContestedHub(), ContestedRoles(), true, 5000).answer, EAssignment::BudgetExceeded);
}

TEST(PossibleQuestHubDesc, HubKeysAndContentRequirements) {
    PossibleQuestHubDesc_t d;
    // A zero in a hub key matches any value at its place: {0, 5} takes the hubs (1, 5) and (9, 5)
    // but not (1, 4).
    d.hubKeys = {{0, 5}};
    struct KeyCase {
        uint64_t first, second;
        bool want;
    };
    for (const KeyCase& c : std::initializer_list<KeyCase>{{1, 5, true}, {9, 5, true}, {1, 4, false}}) {
        QuestHubObjects_t hub;
        hub.firstKey = c.first;
        hub.secondKey = c.second;
        EXPECT_EQ(d.MatchesHub(hub), c.want) << c.first << "," << c.second;
    }
    // A description without hub keys is not tied to a place and matches even a hub whose keys were
    // not set.
    EXPECT_TRUE(PossibleQuestHubDesc_t{}.MatchesHub(QuestHubObjects_t{}));

    HubContentRequirement_t between;
    between.minimum = 1;
    between.maximum = 3;
    // An entry reads as type, sub-object key and kind of count. Type 0 takes all types and kind 0
    // counts the hub's own objects, so the three hubs below count 0, 1 and 4 against the range 1
    // to 3.
    between.entries = {{0, 0, 0}};
    d.requirements = {between};
    EXPECT_FALSE(d.CheckRequirements(HubOf({})));
    EXPECT_TRUE(d.CheckRequirements(HubOf({{1, 2}})));
    EXPECT_FALSE(d.CheckRequirements(HubOf({{1, 2}, {2, 2}, {3, 2}, {4, 2}})));

    // Sub-objects: one by key, all of them, and a kind that counts nothing.
    QuestHubObjects_t hub = HubOf({{1, 2}});
    // Type 6 occurs once in sub-object 10 and once in 11. Counting it by key therefore gives 1 and
    // counting it over all sub-objects gives 2, which tells the two kinds apart.
    hub.subObjects = {{10, {{Npc(20), 6}, {Npc(21), 7}}}, {11, {{Npc(22), 6}}}};
    const auto sum = [&](HubContentRequirement_t::Count_t entry, uint64_t exactly) {
        HubContentRequirement_t r;
        // With equal bounds the requirement holds for one sum only, so each check below pins the
        // exact count. Both bounds are inclusive.
        r.minimum = r.maximum = exactly;
        r.entries = {entry};
        PossibleQuestHubDesc_t one;
        one.requirements = {r};
        return one.CheckRequirements(hub);
    };
    EXPECT_TRUE(sum({6, 10, 1}, 1));
    EXPECT_TRUE(sum({0, 10, 1}, 2));
    EXPECT_TRUE(sum({6, 12, 1}, 0)) << "no such sub-object";
    EXPECT_TRUE(sum({6, 0, 2}, 2));
    EXPECT_TRUE(sum({0, 0, 3}, 0));
}

TEST(QuestAssignObjectsToCounter, FitsClashesAndGivesUpAtTheBudget) {
    QuestHubObjects_t hub = HubOf({{1, 7}, {2, 8}});
    // Names are filed under the role an object plays: object 1 is the Elder only as "giver", and
    // object 2 is the Smith only while it has no role.
    hub.npcNames[{"giver", ""}] = {{Npc(1), {"Elder"}}};
    hub.npcNames[{"", ""}] = {{Npc(2), {"Smith"}}};

    PossibleQuestHubDesc_t giver;
    // The role accepts type 7 alone, so the search can give it to object 1 and nothing else. The
    // random draw cannot change the answers below.
    giver.roles = {Role("giver", 1, 1, {7})};
    EXPECT_TRUE(Quest::AssignObjectsToCounter({giver}, hub, hub.npcNames, {"Elder"}, 40));
    EXPECT_TRUE(Quest::AssignObjectsToCounter({giver}, hub, hub.npcNames, {"Smith"}, 40))
        << "the smith fills no role and is looked up under the empty names";
    EXPECT_FALSE(Quest::AssignObjectsToCounter({giver}, hub, hub.npcNames, {"Stranger"}, 40));

    // Without descriptions, or a description without roles, the names of the empty role decide.
    EXPECT_TRUE(Quest::AssignObjectsToCounter({}, hub, hub.npcNames, {}, 40));
    EXPECT_TRUE(Quest::AssignObjectsToCounter({}, hub, hub.npcNames, {"Smith"}, 40));
    // Without roles nobody becomes "giver", so the Elder is not found although object 1 stands in
    // the hub.
    EXPECT_FALSE(Quest::AssignObjectsToCounter({PossibleQuestHubDesc_t{}}, hub, hub.npcNames, {"Elder"}, 40));

    // A description the hub fails is skipped for the next one.
    PossibleQuestHubDesc_t elsewhere = giver;
    // The hub was built without hub keys, so {3, 3} does not match it and the description drops
    // out before any search.
    elsewhere.hubKeys = {{3, 3}};
    EXPECT_FALSE(Quest::AssignObjectsToCounter({elsewhere}, hub, hub.npcNames, {"Elder"}, 40));
    EXPECT_TRUE(Quest::AssignObjectsToCounter({elsewhere, giver}, hub, hub.npcNames, {"Elder"}, 40));

    // A search beyond its budget fails the description, logged once for the quest.
    PossibleQuestHubDesc_t contested;
    contested.name = "crowd";
    contested.roles = ContestedRoles();
    QuestHubObjects_t crowd = ContestedHub();
    const std::string before = TestErrorLogText();
    // The second description cannot rescue the call, since the crowd holds only type 1 and its
    // role needs type 7. Quest 41 is used nowhere above, so its log line cannot have been spent
    // already.
    EXPECT_FALSE(Quest::AssignObjectsToCounter({contested, giver}, crowd, hub.npcNames, {"Elder"}, 41));
    EXPECT_FALSE(Quest::AssignObjectsToCounter({contested}, crowd, hub.npcNames, {"Elder"}, 41));
    const std::string added = TestErrorLogText().substr(before.size());
    const std::string line = "Quest 41: the object assignment of hub description \"crowd\" gave up";
    ASSERT_NE(added.find(line), std::string::npos) << added;
    // The second lookup starts one character after the first hit and so finds only a repetition.
    EXPECT_EQ(added.find(line, added.find(line) + 1), std::string::npos) << "logged twice";
}

TEST(QuestHubState, NamedRolesAndQuestsThatShareAHub) {
    const QuestHubObjects_t hub = HubOf({{1, 7}});
    PossibleQuestHubDesc_t named;
    named.roles = {Role("A", 1, 1, {7}, true)};
    named.roles[0].names.second = "B";
    // A copy with other names and nothing else changed, so a different outcome can come only from
    // the names.
    PossibleQuestHubDesc_t other = named;
    other.roles[0].names = {"C", "D"};

    QuestHubState_t state;
    ASSERT_TRUE(named.ModifyHubState(hub, 7, state, hub.CountByType()));
    EXPECT_EQ(state[Npc(1)].roles, (std::map<uint64_t, HubRoleNames_t>{{7, {"A", "B"}}}));

    // Each attempt gets its own copy, because a call may write to the state it is given and would
    // alter the start of the next one.
    QuestHubState_t forOther = state, forSame = state;
    EXPECT_FALSE(other.ModifyHubState(hub, 8, forOther, hub.CountByType())) << "taken for quest 7 under other names";
    EXPECT_TRUE(named.ModifyHubState(hub, 7, forSame, hub.CountByType())) << "the same names for the same quest";

    // A role for every quest leaves the object free for a named role of any quest.
    QuestHubState_t shared;
    shared[Npc(1)].roles[~uint64_t(0)] = {"X", "Y"};
    EXPECT_TRUE(other.ModifyHubState(hub, 8, shared, hub.CountByType()));
    EXPECT_EQ(shared[Npc(1)].roles.at(8), (HubRoleNames_t{"C", "D"}));

    // A fixed object takes no role from another quest.
    QuestHubState_t fixed;
    fixed[Npc(1)].registeredIds = {900};
    EXPECT_FALSE(other.ModifyHubState(hub, 8, fixed, hub.CountByType()));

    // Free objects are drawn first: the taken one keeps its role for quest 7.
    const QuestHubObjects_t two = HubOf({{1, 7}, {2, 7}});
    // Object 1 enters with its role for quest 7 and object 2 with none. The role drawn below takes
    // exactly one object, so it shows which of the two is preferred.
    QuestHubState_t mixed = state;
    PossibleQuestHubDesc_t plain;
    plain.roles = {Role("P", 1, 1, {7})};
    EXPECT_TRUE(plain.ModifyHubState(two, 9, mixed, two.CountByType()));
    EXPECT_FALSE(mixed[Npc(1)].roles.contains(9));
    EXPECT_EQ(mixed[Npc(2)].roles.at(9), (HubRoleNames_t{"P", ""}));
}

TEST(QuestHubState, TheStartsStateCopyIsKeptOnlyOnSuccess) {
    const QuestHubObjects_t hub = HubOf({{1, 7}});
    PossibleQuestHubDesc_t withoutRoles;
    PossibleQuestHubDesc_t needsTwo;
    needsTwo.roles = {Role("A", 2, 2, {7})};
    PossibleQuestHubDesc_t takesOne;
    takesOne.roles = {Role("A", 1, 1, {7})};
    PossibleQuestHubDesc_t elsewhere = takesOne;
    elsewhere.hubKeys = {{4, 4}};

    // One state runs through all the steps. Each check for emptiness is also the precondition of
    // the next step, and only the last call may write to it.
    QuestHubState_t state;
    EXPECT_TRUE(ModifyHubStateIfPossible({withoutRoles}, hub, 5, state));
    EXPECT_TRUE(state.empty());
    EXPECT_TRUE(ModifyHubStateIfPossible({elsewhere}, hub, 5, state)) << "no description fits: nothing to do";
    EXPECT_TRUE(state.empty());
    EXPECT_FALSE(ModifyHubStateIfPossible({needsTwo, takesOne}, hub, 5, state)) << "the first fitting one decides";
    EXPECT_TRUE(state.empty()) << "a failed attempt leaves nothing behind";
    // The description that does not match is passed over, and the one after it assigns object 1
    // and records the role under quest 5.
    EXPECT_TRUE(ModifyHubStateIfPossible({elsewhere, takesOne}, hub, 5, state));
    EXPECT_EQ(state.at(Npc(1)).roles.at(5), (HubRoleNames_t{"A", ""}));
}
