/*
 * Checks how quest objectives choose places for what they need. Hub objectives match the spawn
 * kinds of their entries against a hub's points in PickNamedEntity, which returns candidates with
 * a needed count and a maximum, or an empty pick when there are too few distinct points.
 * Objectives bound to terrain objects answer with requests made of named groups, without looking
 * at points. Scenario objectives append requests to the caller's vector and return whether they
 * could. Where a count above zero can be met, the expected maximum fits the count plus half of it
 * rounded down: 2 gives 3, 5 gives 7.
 */
#include <gtest/gtest.h>

#include <initializer_list>
#include <random>

#include "game/quests/ItemObjectives.h"
#include "game/quests/LocationObjectives.h"
#include "game/quests/ModelObjectives.h"
#include "game/quests/NpcObjectives.h"
#include "game/quests/ScenarioObjective.h"
#include "rules/Ability.h"
#include "terrain/planet/BiomeTable.h"
#include "terrain/planet/PlanetType.h"
#include "tests/support/TempFolder.h"
#include "world/npcs/definitions/Species.h"

namespace {

// The area tables are keyed by pointer, so a small number cast to a pointer serves as the key, and
// GetSpawnRequests(1) finds the entry of Area(1). The result points to no object and must not be
// dereferenced.
const BiomeIdentifier* Area(uintptr_t id) { return reinterpret_cast<const BiomeIdentifier*>(id); }

/// A hub with two gates, one well and a door that is listed as a gate too.
QuestHubSpawnPoints_t FixtureHub() {
    QuestHubSpawnPoints_t hub;
    // The tests count on these numbers: two distinct points under gate and three in the whole hub.
    // One more point here would make picks succeed that are expected to be empty.
    hub["gate"] = {{{10, 40, 10}, {4, 8, 4}, 1}, {{20, 40, 10}, {4, 8, 4}, 2}};
    hub["well"] = {{{30, 40, 30}, {6, 6, 6}, 3}};
    return hub;
}

// Builds a table with a single name. The entries move into a vector on the heap that is handed to
// the table's SharedPointer. An empty name is a key like any other, and the talk test without a
// species relies on that.
template <class Entry>
QuestEntriesByHub_t<Entry> ByName(const std::string& name, std::vector<Entry> entries) {
    QuestEntriesByHub_t<Entry> table;
    table[name] = SharedPointer<std::vector<Entry>>(new std::vector<Entry>(std::move(entries)));
    return table;
}

// Sets the few fields the picks read and leaves the rest at their defaults. The bool beside each
// spawn type comes back as the all flag of the candidates made from it.
QuestObjective::HubNpcDesc_t HubNpc(std::vector<QuestNpcDrop_t> drops, std::vector<std::pair<std::string, bool>> types) {
    QuestObjective::HubNpcDesc_t npc;
    npc.speciesId = 10;
    npc.aiId = 3;
    npc.drops = std::move(drops);
    npc.spawnTypes = std::move(types);
    return npc;
}

TEST(QuestHubPicks, CollectItemDropWeighsItsCandidatesByDropChance) {
    struct Case {
        const char* name;
        uint16_t count;
        std::vector<QuestNpcDrop_t> drops;
        // In these rows the weight is half the drop chance, so 0.4 gives 0.2, except that a sure
        // drop of a single item for a count of one weighs the full 1.
        double weight;
        uint64_t needed, maximum;
        size_t candidates; // 0: the empty pick
    };
    for (const Case& c : std::initializer_list<Case>{
             {"one sure drop of one item", 1, {{1, 1.0}}, 1.0, 1, 1, 2},
             {"one sure drop of two items", 1, {{2, 1.0}}, 0.5, 1, 1, 2},
             {"a count of two", 2, {{1, 1.0}}, 0.5, 2, 3, 2},
             {"chance 0.4", 1, {{1, 0.4}}, 0.2, 1, 1, 2},
             {"three needed, two gates", 3, {{1, 1.0}}, 0, 0, 0, 0},
         }) {
        QuestObjectiveCollectItemDrop objective;
        objective.count = c.count;
        objective.placement.hubNpcs = ByName<QuestObjective::HubNpcDesc_t>("village", {HubNpc(c.drops, {{"gate", true}})});
        std::mt19937_64 engine(3);
        const QuestHubPick_t pick = objective.PickNamedEntity(FixtureHub(), "village", engine);
        // The count must be met by distinct points. Three cannot stand at two gates, so the last
        // row expects zeros and no candidates, and the loop below does nothing for it.
        ASSERT_EQ(pick.candidates.size(), c.candidates) << c.name;
        EXPECT_EQ(pick.needed, c.needed) << c.name;
        EXPECT_EQ(pick.maximum, c.maximum) << c.name;
        EXPECT_TRUE(pick.name.empty()) << c.name;
        for (const QuestHubSpawnCandidate_t& candidate : pick.candidates) {
            // Exact comparison works here because halving 0.4 changes just the binary exponent and
            // gives the same double as the literal 0.2.
            EXPECT_EQ(candidate.weight, c.weight) << c.name;
            EXPECT_TRUE(candidate.all) << c.name;
            EXPECT_EQ(candidate.entityId, 10u) << c.name;
            EXPECT_EQ(candidate.aiId, 3u) << c.name;
            EXPECT_EQ(candidate.loot.size(), c.drops.size()) << c.name;
        }
    }
    QuestObjectiveCollectItemDrop objective;
    objective.placement.hubNpcs = ByName<QuestObjective::HubNpcDesc_t>("village", {HubNpc({{1, 1.0}}, {{"gate", false}})});
    EXPECT_TRUE(objective.HasNamedEntity("village"));
    EXPECT_FALSE(objective.HasNamedEntity("camp"));
    // Both engines start from the same seed, so equal next values show that the failed pick took
    // nothing from engine. A draw there would shift the random choices that follow.
    std::mt19937_64 engine(3), untouched(3);
    EXPECT_TRUE(objective.PickNamedEntity(FixtureHub(), "camp", engine).candidates.empty());
    EXPECT_EQ(engine(), untouched()) << "a name no table holds draws nothing";
    QuestObjective::HubNpcDesc_t own = HubNpc({{1, 1.0}}, {{"gate", false}});
    own.useHubAI = true;
    objective.placement.hubNpcs = ByName<QuestObjective::HubNpcDesc_t>("village", {own});
    // With useHubAI the description's AI 3 gives way to that of the spawn point, and the gates of
    // FixtureHub are given none, which leaves 0.
    EXPECT_EQ(objective.PickNamedEntity(FixtureHub(), "village", engine).candidates.at(0).aiId, 0u)
        << "the hub's AI wins";
}

// The kill, confront, interact and talk kinds stand every NPC of the hub's group at every spawn
// point of its kinds, and take the group once it offers the needed count of distinct points.
TEST(QuestHubPicks, TheNpcKindsStandTheirHubNpcsAtTheSpawnPointsOfTheirKinds) {
    // guard and local differ just in where their AI comes from and in their spawn kinds. They
    // share points on purpose: guard takes both gates and the well, local takes the gates again.
    QuestObjective::HubNpcDesc_t guard = HubNpc({}, {{"gate", true}, {"well", false}});
    guard.factionId = 7;
    guard.npcFlags = 0x2 | 0x8;
    guard.levelOffset = -1;
    guard.variation = {1, 2, 3, 4};
    guard.withoutSpecies = false;
    QuestObjective::HubNpcDesc_t local = guard;
    local.useHubAI = true;
    local.spawnTypes = {{"gate", false}};
    const auto hubNpcs = ByName<QuestObjective::HubNpcDesc_t>("village", {guard, local});
    QuestObjectiveKillNpcs kill;
    QuestObjectiveConfrontNpcs confront;
    QuestObjectiveInteractNpcs interact;
    QuestObjectiveTalkToNpcs talk;
    kill.placement.hubNpcs = confront.placement.hubNpcs = interact.placement.hubNpcs = talk.placement.hubNpcs = hubNpcs;
    // The four kinds keep their count in different members and the loop below sees them through
    // base pointers, so the lambda reaches the objects by reference and sets all four at once.
    const auto setCount = [&](uint16_t n) {
        kill.neededCount = confront.neededCount = interact.interaction.neededCount = talk.neededCount = n;
    };
    for (const QuestObjective* objective : std::initializer_list<const QuestObjective*>{&kill, &confront, &interact, &talk}) {
        SCOPED_TRACE(objective->GetType());
        EXPECT_TRUE(objective->HasNamedEntity("village"));
        // The table's one key is "village", so the empty name is unknown here.
        EXPECT_FALSE(objective->HasNamedEntity(""));
        setCount(3); // the three distinct points of the hub
        std::mt19937_64 engine(3);
        const QuestHubPick_t pick = objective->PickNamedEntity(FixtureHub(), "village", engine);
        ASSERT_EQ(pick.candidates.size(), 5u); // the guard at two gates and the well, the local at two gates
        EXPECT_EQ(pick.needed, 3u);
        EXPECT_EQ(pick.maximum, 4u);
        // Candidates follow the order of the entries, then of their spawn types, then of the hub's
        // points: 0 to 2 are the guard's two gates and the well, 3 and 4 the local's gates. The
        // indexes below rest on that order.
        const QuestHubSpawnCandidate_t& first = pick.candidates.front();
        EXPECT_EQ(first.point, FixtureHub()["gate"][0]);
        EXPECT_TRUE(first.all);
        EXPECT_EQ(first.entityId, 10u);
        EXPECT_EQ(first.aiId, 3u);
        EXPECT_EQ(first.faction, 7u);
        EXPECT_EQ(first.flags, 0xAu);
        EXPECT_EQ(first.levelOffset, -1);
        EXPECT_EQ(first.variation, (std::array<uint64_t, 4>{1, 2, 3, 4}));
        EXPECT_FALSE(pick.candidates[2].all) << "the well";
        EXPECT_EQ(pick.candidates[3].aiId, 0u) << "the local takes the AI of its spawn point";
        // Five candidates would cover a count of four, but they stand on three distinct points, so
        // the pick must be empty.
        setCount(4);
        EXPECT_TRUE(objective->PickNamedEntity(FixtureHub(), "village", engine).candidates.empty());
    }
}

// A talk NPC without a species stands as the species of the spawn point it is placed on, its
// variation names laid onto that species' slots; a point without a species leaves it unbound.
TEST(QuestHubPicks, ATalkNpcWithoutSpeciesTakesTheSpawnPointsSpecies) {
    TempFolder folder{"tessaroth-hub-picks-"};
    // Slots take their bits in file order: Hair has bits 0 to 2, Coat the five bits from bit 3 on.
    folder.Put("characters.xml", R"(<characters>
        <npc ID="63"><variations SlotName="Hair" Bits="3"/><variations SlotName="Coat" Bits="5"/></npc></characters>)");
    BiomeTable biomes;
    PlanetTypeTables planets;
    std::vector<std::function<void()>> deferred;
    // Species definitions sit behind static functions and outlast a single test, so they are
    // cleared before loading and again at the end.
    Species::ClearAll();
    ASSERT_TRUE(Species::Initialize(deferred, folder.Dir().string() + "/", biomes, planets));
    QuestObjective::HubNpcDesc_t open;
    open.factionId = 5;
    open.variation = {0, 0x7, 0, 0x7}; // Hair fixed at 7 by the data
    open.variationNames = {{"Coat", 5}};
    open.spawnTypes = {{"stall", true}};
    QuestObjectiveTalkToNpcs talk;
    talk.neededCount = 2;
    talk.placement.hubNpcs = ByName<QuestObjective::HubNpcDesc_t>("", {open});
    QuestHubSpawnPoints_t hub;
    // The last number of each point is its species: 63 for the first, 0 for the second, which
    // means it has none.
    hub["stall"] = {{{10, 40, 10}, {4, 8, 4}, 0, 63}, {{20, 40, 10}, {4, 8, 4}, 0, 0}};
    std::mt19937_64 engine(1);
    const QuestHubPick_t pick = talk.PickNamedEntity(hub, "", engine);
    ASSERT_EQ(pick.candidates.size(), 2u);
    EXPECT_EQ(pick.candidates[0].entityId, 63u);
    // The first two numbers are values, the last two the mask of fixed bits. Coat's 5 moved past
    // Hair's three bits is 40, and with Hair's 7 that makes 0x2F. Coat's own mask is 31 moved by
    // three, 0xF8, so the whole mask becomes 0xFF.
    EXPECT_EQ(pick.candidates[0].variation, (std::array<uint64_t, 4>{0, 0x7 | (5 << 3), 0, 0x7 | 0xF8}));
    EXPECT_EQ(pick.candidates[0].faction, 5u);
    EXPECT_EQ(pick.candidates[1].entityId, 0u);
    // Without a species there are no slots to place Coat by, so the variation keeps Hair's bits
    // alone.
    EXPECT_EQ(pick.candidates[1].variation, open.variation);
    // The kill kind keeps a description's own species, whatever the point holds.
    QuestObjectiveKillNpcs kill;
    kill.neededCount = 1;
    kill.placement.hubNpcs = talk.placement.hubNpcs;
    // The description names no species, so the id stays 0 even at the first point, which has
    // species 63.
    EXPECT_EQ(kill.PickNamedEntity(hub, "", engine).candidates.at(0).entityId, 0u);
    Species::ClearAll();
}

TEST(QuestHubPicks, ModelsCountDistinctSpawnPointsAndLocationsNeedOne) {
    QuestObjectiveInteractModel models;
    models.decisionBranches = {0};
    QuestObjectiveItemModelBase::HubModelDesc_t model;
    model.itemId = 20;
    // Both entries name gate, so two gates give four candidates. The loop below expects index 2
    // and branch 1 on all four, including those of the second entry, whose own sets are empty.
    model.spawns = {{{1}, {2}, true, "gate"}, {{}, {}, false, "gate"}};
    models.hubModels = ByName<QuestObjectiveItemModelBase::HubModelDesc_t>("village", {model});
    std::mt19937_64 engine(4);
    // The limit is the two distinct gates: a count of 2 still passes, while 3 and 5 give an empty
    // pick with maximum 0, although four candidates could be listed.
    for (const auto& [count, maximum, candidates] : std::initializer_list<std::tuple<uint16_t, uint64_t, size_t>>{
             {1, 1, 4}, {2, 3, 4}, {3, 0, 0}, {5, 0, 0}}) {
        models.count = count;
        const QuestHubPick_t pick = models.PickNamedEntity(FixtureHub(), "village", engine);
        // A gate listed under two spawn kinds gives two candidates but counts once.
        EXPECT_EQ(pick.candidates.size(), candidates) << count;
        EXPECT_EQ(pick.maximum, maximum) << count;
        for (const QuestHubSpawnCandidate_t& c : pick.candidates) {
            EXPECT_EQ(c.entityId, 20u);
            EXPECT_EQ(c.weight, 1.0);
            EXPECT_EQ(c.objectiveIndexes, (std::set<uint16_t>{2}));
            EXPECT_EQ(c.decisionBranches, (std::set<uint16_t>{1}));
        }
    }

    QuestObjectiveReachLocation location;
    QuestObjectiveLocationBase::HubLocation_t well;
    well.locationTypes = {"well"};
    location.hubLocations = ByName<QuestObjectiveLocationBase::HubLocation_t>("village", {well});
    const QuestHubPick_t pick = location.PickNamedEntity(FixtureHub(), "village", engine);
    ASSERT_EQ(pick.candidates.size(), 1u);
    // A location is one place to reach, so a single point is enough, and the entity id stays 0
    // because nothing is placed there.
    EXPECT_EQ(pick.needed, 1u);
    EXPECT_EQ(pick.maximum, 1u);
    // 0x60 equals the well's 3 in FixtureHub shifted left by five bits. The NPC kinds above return
    // their point just as the hub gives it.
    EXPECT_EQ(pick.candidates[0].point.orientation, 0x60);
    EXPECT_EQ(pick.candidates[0].point.position, (VECTOR3<int64_t>{30, 40, 30}));
    EXPECT_EQ(pick.candidates[0].entityId, 0u);
}

TEST(QuestHubPicks, StructureSpawnRequestsOfTheTerrainObjectKinds) {
    QuestObjectiveCollectItemDropTerrainObject drop;
    drop.count = 5;
    QuestTerrainObjectNpcDesc_t npc;
    npc.speciesId = 10;
    npc.dropChance = 0.4;
    npc.spawnTypes = {"guard"};
    npc.useHubAI = true;
    // Object 7 is entered before 3 to show that requests come out by ascending id. Each
    // description makes a group of its own, so object 3 has two.
    drop.terrainObjectNpcs[Area(1)] = {{7, {npc}}, {3, {npc, npc}}};
    const std::vector<QuestSpawnRequest_t> requests = drop.GetSpawnRequests(1);
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].terrainObjectId, 3u) << "ascending terrain object ids";
    EXPECT_EQ(requests[0].groups.size(), 2u);
    EXPECT_EQ(requests[1].needed, 5u);
    EXPECT_EQ(requests[1].maximum, 7u);
    const QuestSpawnGroup_t& group = requests[1].groups.at(0);
    // The first weight is half the drop chance of 0.4, the second the whole chance.
    EXPECT_DOUBLE_EQ(group.weight, 0.2);
    EXPECT_EQ(group.secondWeight, 0.4);
    EXPECT_EQ(group.defaultId, 10u);
    // This follows from useHubAI on the NPC; the model group further down, which has no such
    // setting, expects false.
    EXPECT_TRUE(group.useDefinitionId);
    EXPECT_EQ(group.names, (std::vector<std::string>{"guard"}));
    EXPECT_TRUE(drop.GetSpawnRequests(2).empty());
    std::vector<QuestSpawnRequest_t> out;
    // The call appends to the caller's vector. Nothing is added for an unknown object, so the
    // model request below can reuse the vector and expect exactly one entry.
    drop.GetSpawnRequestsFor(1, 8, out);
    EXPECT_TRUE(out.empty()) << "a terrain object not under the area";

    QuestObjectiveInteractModelTerrainObject models;
    models.count = 1;
    models.terrainModels[Area(1)] = {{4, {{20, {"shelf", "table"}}}}};
    models.GetSpawnRequestsFor(1, 4, out);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].maximum, 1u);
    const QuestSpawnGroup_t& shelf = out[0].groups.at(0);
    EXPECT_EQ(shelf.weight, 1.0);
    EXPECT_EQ(shelf.defaultId, 20u);
    EXPECT_FALSE(shelf.useDefinitionId);
    // One model makes one group that holds both its spawn names, not a group for each name.
    EXPECT_EQ(shelf.names.size(), 2u);
}

TEST(QuestHubPicks, StructureSpawnRequestsOfTheNpcKinds) {
    // Kill, interact and talk: weight 1 and the NPC's own values, whatever its drop chance; the
    // talk kind names its types through its entries with "All".
    QuestTerrainObjectNpcDesc_t npc;
    npc.speciesId = 10;
    npc.aiId = 4;
    npc.factionId = 6;
    npc.npcFlags = 0x41;
    npc.levelOffset = -2;
    npc.dropChance = 0.4;
    npc.useHubAI = true;
    npc.variation = {1, 2, 3, 4};
    // The copy is made before npc gets its spawnTypes. The talker therefore has talkSpawns alone,
    // and the name guard in its group can come from nowhere else.
    QuestTerrainObjectNpcDesc_t talker = npc;
    npc.spawnTypes = {"guard"};
    talker.talkSpawns = {{"guard", true}};
    QuestObjectiveKillNpcsTerrainObject kill;
    kill.neededCount = 3;
    kill.terrainObjectNpcs[Area(1)] = {{7, {npc}}, {3, {npc}}};
    QuestObjectiveInteractNpcsTerrainObject interact;
    interact.interaction.neededCount = 3;
    interact.terrainObjectNpcs = kill.terrainObjectNpcs;
    QuestObjectiveTalkToNpcsTerrainObject talk;
    talk.neededCount = 3;
    talk.terrainObjectNpcs[Area(1)] = {{7, {talker}}, {3, {talker}}};
    for (const QuestObjectiveGenerateTerrainObject* objective :
         std::initializer_list<const QuestObjectiveGenerateTerrainObject*>{&kill, &interact, &talk}) {
        SCOPED_TRACE(objective->GetType());
        EXPECT_EQ(objective->GetSpawnRequestObjects(1), (std::vector<uint64_t>{3, 7}));
        const std::vector<QuestSpawnRequest_t> requests = objective->GetSpawnRequests(1);
        ASSERT_EQ(requests.size(), 2u);
        EXPECT_EQ(requests[0].terrainObjectId, 3u);
        EXPECT_EQ(requests[1].needed, 3u);
        EXPECT_EQ(requests[1].maximum, 4u);
        const QuestSpawnGroup_t& group = requests[1].groups.at(0);
        EXPECT_EQ(group.weight, 1.0);
        EXPECT_EQ(group.secondWeight, 1.0);
        EXPECT_EQ(group.defaultId, 10u);
        EXPECT_TRUE(group.useDefinitionId);
        EXPECT_EQ(group.names, (std::vector<std::string>{"guard"}));
        // Only the talk kind's names carry their "All" flag.
        EXPECT_EQ(group.all, (std::vector<bool>{objective == &talk}));
        // The order is AI, flags, faction, level offset and the four variation numbers. The offset
        // is stored as an unsigned byte, so -2 becomes 256 - 2 = 254, which is 0xFE.
        EXPECT_EQ(group.values, (std::vector<uint64_t>{4, 0x41, 6, 0xFE, 1, 2, 3, 4}));
        EXPECT_TRUE(objective->GetSpawnRequests(2).empty());
        std::vector<QuestSpawnRequest_t> out;
        objective->GetSpawnRequestsFor(1, 8, out);
        EXPECT_TRUE(out.empty()) << "a terrain object not under the area";
    }
}

// --- scenario spawn requests ---

ScenarioHubSpawnGroups_t ScenarioHub() {
    // Each name maps to a list of groups and each group to its positions: pair is one group of
    // two, four is two groups of two, camp is a single position. That makes seven distinct
    // positions with x from 1001 to 1007.
    ScenarioHubSpawnGroups_t groups;
    const auto at = [](int64_t x) { return ScenarioSpawnPosition_t{{1000 + x, 40, 100}, {4, 8, 4}}; };
    groups["pair"] = {{at(1), at(2)}};
    groups["four"] = {{at(3), at(4)}, {at(5), at(6)}};
    groups["camp"] = {{at(7)}};
    return groups;
}

TEST(ScenarioSpawnRequests, EachDefinitionNeedsEnoughDistinctPositions) {
    QuestObjectiveScenario scenario;
    // The objective serves just the hubs listed here. ScenarioHub has a spawn group called camp,
    // but as a hub name camp is not listed, so the collect calls for it return false.
    scenario.hubNames = {"village"};
    ScenarioNpcSpawnDef_t guards;
    guards.name = "Guards";
    guards.count = 3;
    guards.npcFlags = 0x40;
    ScenarioNpcDesc_t guard;
    guard.speciesId = 10;
    // pair is listed twice and gives 2 + 2 candidates, four gives 4. That is eight candidates on
    // six distinct positions.
    guard.spawnTypes = {{"pair", true}, {"pair", false}, {"four", false}};
    guards.entries = {guard};
    scenario.npcSpawns = {guards};
    std::mt19937_64 engine(1);
    std::vector<ScenarioSpawnRequest_t> out;
    ASSERT_TRUE(scenario.CollectNpcSpawnRequests(ScenarioHub(), "village", engine, out));
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].needed, 3u);
    EXPECT_EQ(out[0].maximum, 4u);
    EXPECT_EQ(out[0].name, "Guards");
    EXPECT_EQ(out[0].candidates.size(), 8u) << "the pair twice, the four once";
    EXPECT_EQ(out[0].candidates[0].record.entityId, 10u);
    // Kind 1 goes with the true flag of the first entry and kind 0 with the false flag of the
    // second, whose candidates begin at index 2.
    EXPECT_EQ(out[0].candidates[0].record.kind, 1);
    EXPECT_EQ(out[0].candidates[2].record.kind, 0);
    EXPECT_EQ(out[0].candidates[0].record.objectValue, 0x40u);

    // Seven is more than the six distinct positions, though fewer than the eight candidates. The
    // definition is assigned again because npcSpawns holds its own copy.
    guards.count = 7;
    scenario.npcSpawns = {guards};
    out.clear();
    EXPECT_FALSE(scenario.CollectNpcSpawnRequests(ScenarioHub(), "village", engine, out));
    EXPECT_TRUE(out.empty());

    // Another hub: no operation serves it.
    out.clear();
    ScenarioModelSpawnDef_t crates;
    // camp is a spawn group here. When the hub village is asked below, the model finds that
    // group's one position.
    crates.entries = {{30, {{"camp", false}}}};
    scenario.modelSpawns = {crates};
    EXPECT_FALSE(scenario.CollectNpcSpawnRequests(ScenarioHub(), "camp", engine, out));
    EXPECT_FALSE(scenario.CollectModelSpawnRequests(ScenarioHub(), "camp", engine, out));
    EXPECT_FALSE(scenario.CollectNpcCopyRequests({0, 0}, ScenarioHub(), "camp", {}, {}, out));
    EXPECT_TRUE(out.empty());

    ASSERT_TRUE(scenario.CollectModelSpawnRequests(ScenarioHub(), "village", engine, out));
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].candidates.at(0).record.entityId, 30u);
    EXPECT_EQ(out[0].maximum, 1u);
}

TEST(ScenarioSpawnRequests, NpcCopiesOfOtherPartsOrOfTheHubsPositions) {
    QuestObjectiveScenario scenario;
    // The first position is also the first of pair, at x 1001; the second, at 1050, belongs to no
    // group. The overlap shows that a shared position counts once.
    const std::vector<ScenarioSpawnPosition_t> placed{{{1000 + 1, 40, 100}, {4, 8, 4}}, {{1000 + 50, 40, 100}, {4, 8, 4}}};
    // The lookup returns a pointer to placed, or null for a part it does not know, so placed must
    // outlive the calls that use it.
    const ScenarioPartSpawnLookup_t parts = [&placed](const QuestReuse_t& reuse) {
        return reuse.QuestID == 77 ? &placed : nullptr;
    };
    const VECTOR2<int64_t> origin{1000, 0};
    ScenarioCopyDef_t copies;
    copies.name = "Crowd";
    ScenarioCopySource_t source;
    QuestReuse_t reuse;
    reuse.QuestID = 77;
    source.reuses = {reuse};
    source.spawnTypes = {"pair"};
    copies.sources = {source};

    struct Case {
        const char* name;
        // False takes the parts' NPCs and the listed groups: 1001 and 1050 from the part and 1002
        // from pair make 3. True takes the groups that are not listed: 4 positions of four and 1
        // of camp make 5.
        bool excludeListed;
        uint16_t count;
        bool ok;
        size_t candidates;
        // A count of 0 sets no upper limit, which is written as the largest uint64_t.
        uint64_t maximum;
    };
    for (const Case& c : std::initializer_list<Case>{
             {"the parts' NPCs and the listed group's other position", false, 3, true, 3, 4},
             {"more than there are", false, 4, false, 0, 0},
             {"count 0: as many as there are", false, 0, true, 3, ~uint64_t(0)},
             {"excluding: the unlisted groups", true, 5, true, 5, 7},
         }) {
        copies.excludeListed = c.excludeListed;
        copies.count = c.count;
        scenario.npcCopies = {copies};
        std::vector<ScenarioSpawnRequest_t> out;
        EXPECT_EQ(scenario.CollectNpcCopyRequests(origin, ScenarioHub(), "village", parts, {}, out), c.ok) << c.name;
        if (!c.ok)
            continue;
        ASSERT_EQ(out.size(), 1u) << c.name;
        EXPECT_EQ(out[0].candidates.size(), c.candidates) << c.name;
        EXPECT_EQ(out[0].maximum, c.maximum) << c.name;
        EXPECT_EQ(out[0].name, "Crowd");
        if (!c.excludeListed) {
            // Input positions are absolute and the record's are not: 1001 minus the origin's 1000
            // gives 1.
            EXPECT_EQ(out[0].candidates[0].record.position.x, 1) << "relative to the hub's origin";
        }
    }
}

} // namespace
