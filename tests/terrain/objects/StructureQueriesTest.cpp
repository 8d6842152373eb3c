/*
 * Checks the queries a TerrainObjectStructure answers about one placement, from structure files
 * built in memory. The fixture loads a small room with settings keyed by group and marker name,
 * and its tests pass the same placement record to many queries. Expected positions are worked out
 * in room cells, turned with the placement and then shifted by its corner and its foundation
 * height. Further tests build structures of their own for bounds, ground-height spawns and spawn
 * counts. Queries that draw at random take a state by reference, so a test can tell whether
 * anything was drawn.
 */
#include <gtest/gtest.h>

#include <numbers>

#include "terrain/objects/TerrainObjectStructure.h"
#include "terrain/planet/HeightMaps.h"
#include "terrain/VoxelModel.h"
#include "tests/terrain/objects/ObjectLoaderSupport.h"
#include "tests/terrain/objects/StructureFileBuilder.h"

namespace {

using V = VECTOR3<int64_t>;

/// A 5 x 3 x 3 room with a marker, two connections and a model, placed with 2 cells of
/// foundation at (100, 20, 200).
class StructureQueries : public ::testing::Test {
protected:
    StructureQueries() {
        (void)TestLogFolder();
        StructureFileBuilder b;
        b.size = {5, 3, 3};
        // The names tie these elements to the settings below: an entry for "spot" applies to the
        // marker of that name. The last number of a connection is its value; "gate" has 1 and
        // "side" 0, which is why GetElementPositions later reports the gate alone.
        b.elements = {{{0, 0, 0}, {5, 3, 3}, 1, 6, "room"},
                      {{0, 1, 0}, {4, 1, 1}, 0, 1, "spot"},
                      {{4, 0, 1}, {1, 2, 1}, 2, 1, "gate", 1},
                      {{0, 0, 1}, {1, 2, 1}, 2, 0, "side", 0}};
        b.models = {{3, 0, 1, 0, 4, 0, {}}};
        StructureSettings_t s;
        s.ID = 3;
        s.fileName = "room.strucexp";
        StructureNpcSpawn_t guard;
        guard.type = "guard";
        guard.species = 40;
        guard.AI = 8;
        guard.faction = 9;
        guard.QuestOnly = true;
        // The outer key is the group and the inner key the marker name. The guard is quest-only,
        // so it also covers the flag that admits such spawns.
        s.npcSpawns[""]["spot"] = {guard};
        s.modelSpawns[""]["spot"] = {{"chest", 4, false}, {"secret", 4, true}};
        s.locations[""]["spot"] = {"camp"};
        s.teleporterSpawns[""] = {"spot"};
        s.teleporters[""] = {"spot"};
        s.spawns[""]["spot"] = {"w", "v"};
        // The structures only get a span over these bytes, which are gone when the constructor
        // ends, so all they need later has to be read while they are being built.
        const std::vector<uint8_t> bytes = b.Bytes();
        room = std::make_unique<TerrainObjectStructure>(s, std::span<const uint8_t>(bytes));
        // Set after room is built, so only dungeonRoom has named bounds. "nothing" matches no
        // element and must add no box.
        s.dungeonBoundingBoxes = {"room", "nothing"};
        dungeonRoom = std::make_unique<TerrainObjectStructure>(s, std::span<const uint8_t>(bytes));
        // A model 2 x 1 x 1 cells: half-extents in world units are a quarter of the cells.
        auto* model = new VoxelModel_t;
        model->Extents = {0.5, 0.25, 0.25};
        room->models.at("").begin()->second.model = SharedPointer<VoxelModel_t>(model);
    }
    static TerrainObjectGenerateInfo At(uint32_t r) {
        TerrainObjectGenerateInfo p;
        // The low bits hold the turn, 0 to 3, and the bits from 16 up hold the foundation height,
        // here 2.
        p.instanceWord = r | uint64_t(2) << 16;
        p.objectId = 3;
        p.position = {100, 20, 200};
        p.size = {5, 6, 5};
        return p;
    }

    FakeObjectDefinitions lookups;
    // Declaration order matters: lookups exists before host takes it, both are ready when the
    // constructor body loads the structures, and the structures are destroyed before either.
    ScopedHost<TerrainObjectDefinitionHost> host{lookups};
    std::unique_ptr<TerrainObjectStructure> room, dungeonRoom;
};

TEST_F(StructureQueries, EveryAnswerInEveryRotation) {
    // Elements stand on top of the foundations, so their origin is y = 20 + 2 = 22.
    const V base{100, 22, 200};
    const auto plus = [&](V d) { return V{base.x + d.x, base.y + d.y, base.z + d.z}; };
    struct Case {
        uint32_t r;
        V spot, spotSize, gate;
        int32_t gateDirection, spotDirection;
        V model, modelSize;
    };
    // A turn maps the box's corner, not just a point, so the size enters the sum. At turn 1 the
    // new x is the old z and the new z is 5 - x - size.x: the spot at (0, 1, 0), 4 long, goes to
    // (0, 1, 5 - 0 - 4) = (0, 1, 1). Direction codes run 0, 5, 1, 4 for +x, -z, -x, +z, matching
    // the wall the gate ends up in.
    for (const Case& c : std::initializer_list<Case>{
             {0, {0, 1, 0}, {4, 1, 1}, {4, 0, 1}, 0, 0, {3, 1, 0}, {2, 1, 1}},
             {1, {0, 1, 1}, {1, 1, 4}, {1, 0, 0}, 5, 5, {0, 1, 0}, {1, 1, 2}},
             {2, {1, 1, 2}, {4, 1, 1}, {0, 0, 1}, 1, 1, {0, 1, 2}, {2, 1, 1}},
             {3, {2, 1, 0}, {1, 1, 4}, {1, 0, 4}, 4, 4, {2, 1, 3}, {1, 1, 2}},
         }) {
        const TerrainObjectGenerateInfo p = At(c.r);
        // The room's box reaches down over the foundations; its footprint turns with it.
        const std::vector<TerrainObject::AABB_t> boxes = room->GetAABBs(p.position, p.size, p.instanceWord);
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].position, (V{100, 20, 200})) << c.r;
        // The height is 3 cells of room plus 2 of foundation, not the 6 in the placement's own
        // size.
        EXPECT_EQ(boxes[0].size, (c.r & 1 ? V{3, 5, 5} : V{5, 5, 3})) << c.r;
        // -513 is every bit set except bit 9.
        EXPECT_EQ(boxes[0].collisionMask, uint64_t(-513));

        const std::vector<StructureMarker> markers = room->FindPlacedElementsJ(p);
        ASSERT_EQ(markers.size(), 1u);
        EXPECT_EQ(markers[0], (StructureMarker{plus(c.spot), c.spotSize, c.spotDirection, "spot", ""})) << c.r;
        EXPECT_EQ(room->FindPlacedElementsK(p, "spot", ""), markers);
        EXPECT_TRUE(room->FindPlacedElementsK(p, "elsewhere", "").empty());

        const std::vector<ConnectionPoint_t> connections = room->GetConnections(nullptr, p, nullptr, nullptr);
        ASSERT_EQ(connections.size(), 2u);
        EXPECT_EQ(connections[0].name, "gate");
        EXPECT_EQ(connections[0].position, plus(c.gate)) << c.r;
        EXPECT_EQ(connections[0].top, plus(c.gate).y);
        EXPECT_EQ(connections[0].direction, c.gateDirection) << c.r;
        EXPECT_EQ(connections[1].name, "side");
        const std::vector<TerrainObject::ElementPosition_t> marked = room->GetElementPositions(p);
        ASSERT_EQ(marked.size(), 1u) << "only connections with a value";
        EXPECT_EQ(marked[0], (TerrainObject::ElementPosition_t{plus(c.gate), {1, 2, 1}, c.gateDirection}));

        // The marker faces +x: NPCs and objects take their facing codes from it.
        const auto npcs = room->GetAllSpawnDefinitions(p);
        ASSERT_EQ(npcs.size(), 1u);
        EXPECT_EQ(npcs[0].position, plus(c.spot));
        EXPECT_EQ(npcs[0].itemId, 40u);
        EXPECT_EQ(npcs[0].aiId, 8u);
        EXPECT_EQ(npcs[0].factionId, 9u);
        // Turns 0 to 3 give 11, 19, 27 and 3.
        EXPECT_EQ(npcs[0].rotation, ((c.r + 1) & 3) * 8 + 3);
        EXPECT_FALSE(npcs[0].belongsToDungeon) << "a quest-only spawn belongs to no dungeon";
        EXPECT_TRUE(room->FindSpawnDefinitions(p, "", "", false).empty()) << "quest-only spawns are asked for";
        EXPECT_EQ(room->FindSpawnDefinitions(p, "", "", true).size(), 1u);

        const auto models = room->FindPlacedElementsB(p, nullptr, "", "", false);
        ASSERT_EQ(models.size(), 1u);
        EXPECT_EQ(models[0].spawnName, "chest");
        EXPECT_EQ(models[0].rotation, (c.r + 3) & 3);
        // Query A returns "secret" as well, which B left out above when its last argument was
        // false.
        EXPECT_EQ(room->FindPlacedElementsA(p, nullptr).size(), 2u);
        const auto locations = room->FindPlacedElementsC(p);
        ASSERT_EQ(locations.size(), 1u);
        EXPECT_EQ(locations[0].spawnName, "camp");
        EXPECT_EQ(room->FindPlacedElementsD(p, "", ""), locations);

        const auto arrivals = room->FindPlacedElementsI(p);
        ASSERT_EQ(arrivals.size(), 1u);
        // The angle is not reduced to one full turn: turn 0 gives 3/2 pi + pi = 5/2 pi.
        EXPECT_FLOAT_EQ(arrivals[0].angle, float(((c.r + 3) & 3) * (std::numbers::pi / 2) + std::numbers::pi));
        EXPECT_EQ(arrivals[0].corner, plus(c.spot));

        // The model at (3, 1, 0) lies in the room and under the marker's row.
        const auto inRoom = room->FindPlacedElementsE(p, {100, 22, 200}, {5, 3, 5});
        ASSERT_EQ(inRoom.size(), 1u);
        EXPECT_EQ(inRoom[0].position, plus(c.model)) << c.r;
        EXPECT_EQ(inRoom[0].size, c.modelSize) << c.r;
        EXPECT_TRUE(room->FindPlacedElementsE(p, {0, 0, 0}, {5, 5, 5}).empty());
        EXPECT_TRUE(room->FindPlacedElementsF(p, {100, 22, 200}, {5, 3, 5}, "other").empty());
        const auto teleporters = room->FindPlacedElementsH(p);
        ASSERT_EQ(teleporters.size(), 1u);
        // The teleporter is named by the marker, but its corner is that of the model there. The
        // two boxes share one cell at every turn, although at turn 1 the model's corner (z = 0)
        // lies outside the marker (z = 1 to 4).
        EXPECT_EQ(teleporters[0].corner, plus(c.model));

        uint64_t state = 1;
        const auto named = room->FindPlacedElementsG(p, state);
        ASSERT_EQ(named.size(), 2u) << "without counts every spawn type keeps its markers";
        // The settings list "w" before "v", so the result does not follow their order.
        EXPECT_EQ(named[0].name, "v");
        EXPECT_EQ(named[1].name, "w");
        EXPECT_EQ(state, 1u) << "nothing drawn";
    }
}

TEST_F(StructureQueries, NoSpawnBoxesAndGenerationInfo) {
    const TerrainObjectGenerateInfo p = At(1);
    EXPECT_TRUE(room->GetNoSpawnAABBs(p, false).empty());
    EXPECT_EQ(room->GetNoSpawnAABBs(p, true), room->GetAABBs(p.position, p.size, p.instanceWord));
    const auto boxes = dungeonRoom->GetNoSpawnAABBs(p, false);
    ASSERT_EQ(boxes.size(), 1u) << "the named bounds, whatever the flag";
    EXPECT_EQ(boxes[0].position, (V{100, 20, 200}));
    EXPECT_EQ(boxes[0].size, (V{3, 5, 5})) << "the box covers the structure and its foundations";
    EXPECT_EQ(room->GetGenerationInfo(), (TerrainObject::GenerationInfo_t{5, false}));

    StructureFileBuilder b;
    b.size = {6, 2, 4};
    const std::vector<uint8_t> bytes = b.Bytes();
    const TerrainObjectStructure plain(StructureSettings_t{}, std::span<const uint8_t>(bytes));
    // Five cells of foundation are asked for, yet y stays 2.
    const auto whole = plain.GetAABBs({1, 2, 3}, {6, 9, 4}, uint64_t(5) << 16);
    ASSERT_EQ(whole.size(), 1u);
    EXPECT_EQ(whole[0].position, (V{1, 2, 3})) << "without bounds: the given box, not moved by the foundations";
    EXPECT_EQ(whole[0].size, (V{6, 9, 4}));
}

TEST_F(StructureQueries, SpawnsAtGroundHeight) {
    StructureFileBuilder b;
    b.size = {4, 4, 4};
    b.elements = {{{1, 2, 1}, {2, 1, 2}, 0, 6, "spot"}};
    StructureSettings_t s;
    StructureNpcSpawn_t npc;
    npc.species = 40;
    npc.SpawnAtGroundHeight = true;
    s.npcSpawns[""]["spot"] = {npc};
    const std::vector<uint8_t> bytes = b.Bytes();
    const TerrainObjectStructure t(s, std::span<const uint8_t>(bytes));
    const TerrainEffectHeightMap ground(33);
    // The marker's own height would be 22 + 2 = 24; the ground at 33 replaces it, while x and z
    // still come from the marker.
    const auto on = t.FindSpawnDefinitionsAt(0, At(0), &ground, {}, "", "", false);
    ASSERT_EQ(on.size(), 1u);
    EXPECT_EQ(on[0].position, (V{101, 34, 201})) << "one above the highest ground under the marker";
    const auto off = t.FindSpawnDefinitionsAt(0, At(0), nullptr, {}, "", "", false);
    EXPECT_EQ(off[0].position.y, 1) << "no column in a map: the ground counts as 0";
}

TEST_F(StructureQueries, SpawnCountsThinTheMarkers) {
    StructureFileBuilder b;
    b.size = {8, 2, 8};
    for (int i = 0; i < 6; ++i) b.elements.push_back({{i, 0, 0}, {1, 1, 1}, 0, 6, "s" + std::to_string(i)});
    StructureSettings_t s;
    for (int i = 0; i < 6; ++i) s.spawns[""]["s" + std::to_string(i)] = {"w"};
    // One entry with a count of 2 leaves no choice of how many to keep; the state decides which
    // two of the six markers remain.
    s.spawnCounts[""]["w"] = {{2, 1.0}};
    const std::vector<uint8_t> bytes = b.Bytes();
    const TerrainObjectStructure t(s, std::span<const uint8_t>(bytes));
    uint64_t state = 12345;
    const auto kept = t.FindPlacedElementsG(At(0), state);
    EXPECT_EQ(kept.size(), 2u);
    EXPECT_NE(state, 12345u);
    uint64_t again = 12345;
    EXPECT_EQ(t.FindPlacedElementsG(At(0), again), kept) << "the same state picks the same markers";

    s.spawnCounts.clear();
    // Unlike having no counts at all, which keeps every marker, counts under another group leave
    // this one with none.
    s.spawnCounts["other"]["w"] = {{0, 1.0}};
    const TerrainObjectStructure skipped(s, std::span<const uint8_t>(bytes));
    EXPECT_TRUE(skipped.FindPlacedElementsG(At(0), state).empty()) << "counts for other groups only: the group is skipped";
}

} // namespace
