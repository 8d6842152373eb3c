// A laid-out dungeon's runtime record: exits, portals, entrances and areas from its placed parts,
// one encounter record per encounter with its elements at their placed positions, and the
// dungeon's conditions compiled once per distinct text.
#include <gtest/gtest.h>

#include <cmath>

#include "formulas/FormulaInstances.h"
#include "terrain/instances/TerrainInstance.h"
#include "terrain/objects/TerrainObjectPoIs.h"
#include "terrain/planet/GeneratedDungeon.h"
#include "tests/support/TestLogs.h"
#include "tests/terrain/objects/ObjectLoaderSupport.h"

namespace {

using Encounter = TerrainInstance::Encounter_t;

/// A part whose elements sit at fixed offsets from its placed corner, with one no-spawn box: its
/// whole placement box.
class FakeRoom final : public TerrainObject {
public:
    // The stored corners stay relative to the room. FindPlacedElementsJ shifts a copy of them, so
    // one room object can answer for several placements.
    FakeRoom(uint64_t id, std::vector<StructureMarker> elements) : TerrainObject(id), elements(std::move(elements)) {}
    // Neither this nor Generate does any work. The tests hand over parts that are already placed,
    // so a room only has to say where its elements and its box lie.
    bool TryGenerate(const TryGenerateArgs_t&, std::vector<TerrainObjectGenerateInfo>&) const override { return false; }
    void Generate(TerrainRecords::FullChunk_t&, const ChunkHeightMap&, const VECTOR3<int64_t>&, const VECTOR3<int64_t>&,
                  uint64_t, uint32_t, const CoverMaterialBlock_t*, const std::string&) const override {}
    GenerationInfo_t GetGenerationInfo() const override { return {0, true}; }
    uint32_t GetTypeID() const override { return 0; }
    // Only the corner is shifted. Size, direction, name and group pass through, and the part's
    // rotation is not looked at. The "gate" at {2, 1, 3} in a room placed at {100, 40, 200} comes
    // back at {102, 41, 203}, so the positions expected below are plain sums.
    std::vector<StructureMarker> FindPlacedElementsJ(const TerrainObjectGenerateInfo& placed) const override {
        std::vector<StructureMarker> out = elements;
        for (StructureMarker& e : out)
            e.corner = {e.corner.x + placed.position.x, e.corner.y + placed.position.y, e.corner.z + placed.position.z};
        return out;
    }
    // With enabled false there are no boxes at all, so the areas expected at the end of the first
    // test also show that the record asks with it set.
    std::vector<AABB_t> GetNoSpawnAABBs(const TerrainObjectGenerateInfo& placed, bool enabled) const override {
        if (!enabled)
            return {};
        AABB_t box;
        box.position = placed.position;
        box.size = placed.size;
        return {box};
    }
    std::vector<StructureMarker> elements;
};

// The braces fill StructureMarker by position, so the order corner, size, direction, name, group
// has to match its declaration. The group stays empty unless given.
StructureMarker Element(const char* name, VECTOR3<int64_t> corner, VECTOR3<int64_t> size, int32_t direction,
                        const char* group = "") {
    return {corner, size, direction, name, group};
}

// Room 10: the entrance hall with the way out, a portal and entrances; room 11: the boss room;
// corridor 12 names no element; 13 is a part whose template is missing.
struct DungeonRecord : ::testing::Test {
    ObjectLoader_f loader;
    const TerrainObjectDungeon* dungeon = nullptr;

    DungeonRecord() {
        loader.generator.AddStructureTask(10, [] {
            return SharedPointer<const TerrainObject>(new FakeRoom(
                10, {Element("out", {1, 0, 1}, {4, 6, 2}, 1), Element("gate", {2, 1, 3}, {2, 3, 1}, 4),
                     Element("in", {5, 0, 5}, {2, 4, 2}, 5), Element("in", {9, 9, 9}, {1, 1, 1}, 0, "decor"),
                     Element("adds", {6, 0, 6}, {2, 2, 2}, 2), Element("wall", {0, 0, 7}, {8, 4, 1}, 4)}));
        });
        loader.generator.AddStructureTask(11, [] {
            return SharedPointer<const TerrainObject>(new FakeRoom(
                11, {Element("boss", {3, 0, 3}, {4, 4, 4}, 0), Element("chest", {1, 0, 1}, {1, 1, 1}, 1),
                     Element("chest2", {2, 0, 1}, {1, 1, 1}, 2), Element("line", {0, 0, 4}, {6, 8, 2}, 4),
                     Element("door", {0, 0, 0}, {1, 4, 4}, 1), Element("in", {4, 0, 4}, {2, 4, 2}, 3)}));
        });
        // The corridor does have an "in" element. Its entrance is therefore left out because the
        // part has no encounter, not because the marker is missing.
        loader.generator.AddStructureTask(12, [] {
            return SharedPointer<const TerrainObject>(new FakeRoom(12, {Element("in", {0, 0, 0}, {1, 2, 1}, 0)}));
        });
        // With no elements to report, this part can add only its box and its membership of the
        // "boss" encounter, which it shares with part 11.
        loader.generator.AddStructureTask(14, [] { return SharedPointer<const TerrainObject>(new FakeRoom(14, {})); });
        // The "adds" encounter is named by parts but has no definition, while "unplaced" has a
        // definition but no part. The first must still get a record with empty hooks, and the
        // second must get none.
        loader.Load(R"(
            <o ID="1" Type="dungeon" Name="DungeonRecordTest.Crypt" MinLevel="12" MinPlayers="2" MaxPlayers="4">
                <object ID="10" Position="start" Encounter="adds">
                    <playerSpawnOutside Name="out" Type="Player"/><playerSpawnOutside Name="nothing"/>
                    <portal Name="gate"/>
                    <playerSpawnInside Name="in" Condition="EncounterStarted"/>
                    <playerSpawnInside Name="in"/>
                    <encounterSpawn Name="adds" Type="weak"/><encounterSpawn Name="adds" Type="strong"/>
                    <fill Material="Barrier" Name="wall" Condition="EncounterActive"/>
                </object>
                <object ID="11" Encounter="boss">
                    <playerSpawnInside Name="in" Condition="EncounterCompleted"/>
                    <encounterSpawn Name="boss" Type="boss"/>
                    <followerMovementThreshold Name="line"/>
                    <lootModel ItemID="4" Name="chest"/><lootModel ItemID="4" Name="chest2"/>
                    <effect ID="7" Name="door" Condition="EncounterNotCompleted"/>
                    <activate Name="door" Condition="{EncounterCompleted('adds')} &amp; {EncounterActive()}"/>
                    <fill Material="Air" Name="door" Condition="EncounterActive"/>
                </object>
                <object ID="12"><playerSpawnInside Name="in" Condition="EncounterCompleted"/></object>
                <object ID="13" Encounter="adds"/>
                <object ID="14" Encounter="boss"/>
                <encounter Name="boss"><checkCompleted Lua="done"/><loot><lootTable/></loot></encounter>
                <encounter Name="unplaced"><start Lua="s"/></encounter>
            </o>)");
        dungeon = loader.Get<TerrainObjectDungeon>(1);
    }

    // The result is null when nothing is placed, so a test must check it before reading a field.
    // The dungeon returns the general PoI type, and the conversion gives the tests the dungeon's
    // own fields.
    SharedPointer<GeneratedDungeon> Create(std::vector<TerrainObjectGenerateInfo> placed) {
        PoICreateArgs_t args;
        args.anchor = {105, 40, 205};
        args.objects = &loader.generator;
        args.placed = placed;
        SharedPointer<GeneratedPoI> made = dungeon->CreateGeneratedPoI(args);
        return SharedPointer<GeneratedDungeon>(made);
    }
    // Fields not set here, the rotation among them, keep their defaults.
    static TerrainObjectGenerateInfo Part(uint64_t id, VECTOR3<int64_t> at, VECTOR3<int64_t> size) {
        TerrainObjectGenerateInfo part;
        part.objectId = id;
        part.position = at;
        part.size = size;
        return part;
    }
};

TEST_F(DungeonRecord, ElementsLandInTheirEncountersAtThePlacedPositions) {
    ASSERT_NE(dungeon, nullptr);
    const SharedPointer<GeneratedDungeon> record = Create({Part(10, {100, 40, 200}, {10, 8, 10}),
                                                           Part(12, {110, 40, 200}, {4, 6, 4}),
                                                           Part(11, {114, 38, 200}, {8, 10, 8}),
                                                           Part(13, {90, 44, 190}, {2, 2, 2}),
                                                           Part(14, {100, 40, 200}, {1, 1, 1})});
    ASSERT_TRUE(record);
    EXPECT_EQ(record->objectId, 1u);
    EXPECT_EQ(record->key, (PoIPosition_t{105, 40, 205}.GetKey()));
    // The origin is the lowest corner over the placed parts, taken per axis: x and z come from
    // part 13 (90 and 190), y from part 11 (38).
    EXPECT_EQ(record->origin, (VECTOR3<int64_t>{90, 38, 190})) << "the missing template's part still counts";
    // The far corner is {122, 48, 210}: x from part 11 (114 + 8), y from part 10 (40 + 8) and z
    // from part 10 (200 + 10). Subtracting the origin {90, 38, 190} leaves {32, 10, 20}.
    EXPECT_EQ(record->size, (VECTOR3<int64_t>{32, 10, 20}));
    EXPECT_EQ(record->name, "DungeonRecordTest.Crypt");
    EXPECT_EQ(record->minLevel, 12);
    EXPECT_EQ(record->minPlayers, 2u);
    EXPECT_EQ(record->maxPlayers, 4u);

    EXPECT_EQ(record->exits, (std::vector<DungeonExit_t>{{DungeonExit_t::kPlayer, 1, {4, 6, 2}, {101, 40, 201}}}))
        << "an element the part does not report is skipped";
    ASSERT_EQ(record->teleports.size(), 1u);
    // Portals are held in units of two cells. The size {2, 3, 1} halves to {1, 1.5, 0.5}. The
    // centre in cells is {102, 41, 203} plus half the size, {103, 42.5, 203.5}, and halves to
    // {51.5, 21.25, 101.75}.
    EXPECT_EQ(record->teleports[0], (DungeonPortal_t{{1, 1.5, 0.5}, {51.5, 21.25, 101.75}}));

    // Encounters in order of first appearance.
    ASSERT_EQ(record->linkedRecords.size(), 2u);
    EXPECT_EQ(record->linkedRecords[0]->name, "adds");
    EXPECT_EQ(record->linkedRecords[0]->index, 0u);
    EXPECT_EQ(record->linkedRecords[1]->name, "boss");
    EXPECT_EQ(record->linkedRecords[1]->index, 1u);
    // The keys are positions in the placed list, not object IDs: 0 is part 10, 2 is part 11 and 4
    // is part 14. Index 1, the corridor, has no encounter and so no owner. Reordering the placed
    // list changes these keys.
    ASSERT_EQ(record->instanceOwners.size(), 3u);
    EXPECT_EQ(record->instanceOwners.at(0), record->linkedRecords[0]);
    EXPECT_EQ(record->instanceOwners.at(2), record->linkedRecords[1]);
    EXPECT_EQ(record->instanceOwners.at(4), record->linkedRecords[1]) << "two parts of one encounter share it";
    EXPECT_EQ(record->instanceOwners.count(3), 0u) << "a part without its template joins nothing";

    using E = DungeonEntrance_t;
    // The leading number is the index of the encounter's record, so the boss room, third in the
    // placed list, shows 1. One "in" marker serves both of room 10's entrances, told apart by
    // their condition, and the "decor" marker of the same name adds none.
    EXPECT_EQ(record->entrances, (std::vector<E>{{0, E::EncounterStarted, 5, {2, 4, 2}, {105, 40, 205}},
                                                 {0, E::Any, 5, {2, 4, 2}, {105, 40, 205}},
                                                 {1, E::EncounterCompleted, 3, {2, 4, 2}, {118, 38, 204}}}))
        << "the corridor without an encounter adds no entrance for a started or completed one";

    // The linked records are held by their base type. The static cast checks nothing at run time,
    // so it relies on the dungeon having made each of them an Encounter.
    const auto& adds = static_cast<const Encounter&>(*record->linkedRecords[0]);
    // Both spawn types name the same marker, so each gets its own copy of the box at {100, 40,
    // 200} + {6, 0, 6}.
    EXPECT_EQ(adds.spawns, (std::map<std::string, std::vector<Encounter::Box_t>>{{"weak", {{2, {2, 2, 2}, {106, 40, 206}}}},
                                                                               {"strong", {{2, {2, 2, 2}, {106, 40, 206}}}}}));
    ASSERT_EQ(adds.fills.size(), 1u);
    EXPECT_EQ(adds.fills[0].block, InternalObjectDungeon::kBarrierMaterial);
    EXPECT_EQ(adds.fills[0].box, (Encounter::Box_t{4, {8, 4, 1}, {100, 40, 207}}));
    EXPECT_FALSE(adds.hooks.checkCompleted) << "no definition of that name: empty hooks";
    EXPECT_EQ(adds.loot, nullptr);

    const auto& boss = static_cast<const Encounter&>(*record->linkedRecords[1]);
    EXPECT_EQ(boss.spawns.at("boss"), (std::vector<Encounter::Box_t>{{0, {4, 4, 4}, {117, 38, 203}}}));
    ASSERT_EQ(boss.thresholds.size(), 1u);
    // The marker's corner is {114, 38, 204} and its size {6, 8, 2}. In units of two cells, the
    // plane point is the corner moved to the far z face, (204 + 2) / 2 = 103, followed by the
    // normal and the box centre, (114 + 3) / 2 = 58.5 in x. The last vector is half the extent, 6
    // / 4 = 1.5 in x, whereas a portal keeps its full size.
    EXPECT_EQ(boss.thresholds[0], (Encounter::Threshold_t{{57, 19, 103}, {0, 0, 1}, {58.5, 21, 102.5}, {1.5, 2, 0.5}}))
        << "the plane on the +z face";
    EXPECT_EQ(boss.lootModels, (std::vector<Encounter::LootModel_t>{{4, 1, {115, 38, 201}}, {4, 2, {116, 38, 201}}}))
        << "-x turns to rotation 1, +y to 2";
    ASSERT_EQ(boss.effects.size(), 1u);
    EXPECT_EQ(boss.effects[0].effectId, 7u);
    EXPECT_EQ(boss.effects[0].box, (Encounter::Box_t{1, {1, 4, 4}, {114, 38, 200}}));
    ASSERT_EQ(boss.activations.size(), 1u);
    EXPECT_EQ(boss.activations[0].corner, (VECTOR3<int64_t>{114, 38, 200}));
    ASSERT_TRUE(boss.hooks.checkCompleted) << "the definition's hooks are copied";
    ASSERT_NE(boss.loot, nullptr);
    EXPECT_EQ(boss.loot->size(), 1u);

    // The conditions hold as their texts say, and one text is one compiled form.
    EncounterConditionContext_t context{{{"adds", true}, {"boss", false}}, true, false};
    // The context describes an encounter that is active and not completed, in a dungeon where
    // "adds" is completed and "boss" is not.
    EXPECT_EQ(EvaluateEncounterCondition(boss.effects[0].condition, context), 1u) << "EncounterNotCompleted";
    EXPECT_EQ(EvaluateEncounterCondition(boss.activations[0].condition, context), 1u);
    // Only this flag changes between the two evaluations. The encounter is still active, so the
    // drop from 1 to 0 shows that the activation needs both of its terms.
    context.encounters["adds"] = false;
    EXPECT_EQ(EvaluateEncounterCondition(boss.activations[0].condition, context), 0u);
    // Two empty conditions would also compare equal, so the next check means something only once
    // this one is known to hold a compiled form.
    ASSERT_TRUE(adds.fills[0].condition);
    EXPECT_EQ(adds.fills[0].condition, boss.fills.at(0).condition) << "\"EncounterActive\" is compiled once";

    // Areas: each placed part's no-spawn box, relative to the origin.
    EXPECT_EQ(record->areas, (std::vector<GeneratedPoI::Box_t>{{{10, 2, 10}, {20, 10, 20}},
                                                               {{20, 2, 10}, {24, 8, 14}},
                                                               {{24, 0, 10}, {32, 10, 18}},
                                                               {{10, 2, 10}, {11, 3, 11}}}));
}

TEST_F(DungeonRecord, NothingPlacedMakesNoRecordAndTheSameLayoutTheSameRecord) {
    ASSERT_NE(dungeon, nullptr);
    EXPECT_FALSE(Create({}));
    const std::vector<TerrainObjectGenerateInfo> parts{Part(10, {100, 40, 200}, {10, 8, 10}),
                                                       Part(11, {114, 38, 200}, {8, 10, 8})};
    const SharedPointer<GeneratedDungeon> a = Create(parts), b = Create(parts);
    // The lines below read through both records, so a null one has to end the test here.
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->entrances, b->entrances);
    EXPECT_EQ(a->exits, b->exits);
    EXPECT_EQ(a->areas, b->areas);
    EXPECT_NE(a->linkedRecords[0], b->linkedRecords[0]) << "each dungeon has records of its own";
    // Index 1 is "boss" because part 11 comes second in the list. Its effect carries the
    // "EncounterNotCompleted" condition.
    EXPECT_EQ(static_cast<const Encounter&>(*a->linkedRecords[1]).effects[0].condition,
              static_cast<const Encounter&>(*b->linkedRecords[1]).effects[0].condition)
        << "the compiled conditions are the template's, shared";
}

TEST(DungeonConditions, EachDistinctTextCompiledOnceAndAFailureWarnedOnce) {
    ObjectLoader_f loader;
    // The watch has to exist before the load, as the conditions are compiled while the XML is read
    // and the warning is written then.
    LogWatch watch(LOGFILE_INITIALIZATION);
    loader.Load(R"(
            <o ID="1" Type="dungeon" Name="DungeonConditionsTest.Maze">
                <object ID="10" Encounter="a"><fill Name="x" Condition="{Nope()}"/><fill Name="y" Condition="EncounterActive"/>
                    <effect Name="x" Condition="{Nope()}"/><activate Name="x"/></object>
                <object ID="11" Encounter="a"><activate Name="x" Condition="{Nope()}"/><fill Name="y" Condition="EncounterActive"/></object>
            </o>)");
    const std::string log = watch.Lines();
    const auto* maze = loader.Get<TerrainObjectDungeon>(1);
    ASSERT_NE(maze, nullptr);
    // The failing text occurs three times and "EncounterActive" twice, across two parts, and the
    // first activate has no condition.
    EXPECT_EQ(maze->conditions.size(), 2u) << "two distinct texts; an absent condition is none";
    EXPECT_TRUE(maze->conditions.at("EncounterActive"));
    // A text that fails to compile keeps its entry with an empty value. The call to at would throw
    // if the key were absent, so this checks both the entry and its emptiness.
    EXPECT_FALSE(maze->conditions.at("{Nope()}"));
    size_t warnings = 0;
    // Each search starts one character past the last hit, so the loop ends. It counts every
    // warning logged during the load, and an unrelated one would fail the test too.
    for (size_t at = log.find("[WARNING]"); at != std::string::npos; at = log.find("[WARNING]", at + 1))
        ++warnings;
    EXPECT_EQ(warnings, 1u) << log;
    EXPECT_NE(log.find("Dungeon \"DungeonConditionsTest.Maze\": the condition \"{Nope()}\" does not compile"),
              std::string::npos)
        << log;
}

} // namespace
