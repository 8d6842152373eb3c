/*
 * Covers what the kinds of terrain objects share: quarter-turn geometry, matching new objects to
 * open connections, chunk height lookups and the default answers of the base class. The geometry
 * comes first because the connection tests rely on it: a placement takes the first turn that makes
 * a point face an opening, then combines the turned position, extent and offset into the new
 * object's origin. The last tests query objects through records whose spawn map may be absent.
 */
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "terrain/objects/TerrainObject.h"
#include "terrain/objects/TerrainObjectKinds.h"
#include "terrain/planet/Biome.h"

namespace {

using V = VECTOR3<int64_t>;

TEST(TerrainObjectRotation, PositionsOffsetsAndDirectionsTurnAsOneQuarterTurnAtATime) {
    const V size{4, 1, 2};
    EXPECT_EQ(RotatePosition({0, 0, 0}, size, 0), (V{0, 0, 0}));
    // One turn maps (x, z) to (z, size.x - 1 - x), so corner (0, 0) of a box 4 wide lands at z 3.
    // Three turns map it to (size.z - 1 - z, x), which gives x 1 for a depth of 2.
    EXPECT_EQ(RotatePosition({0, 0, 0}, size, 1), (V{0, 0, 3}));
    EXPECT_EQ(RotatePosition({0, 0, 0}, size, 2), (V{3, 0, 1}));
    EXPECT_EQ(RotatePosition({0, 0, 0}, size, 3), (V{1, 0, 0}));
    EXPECT_EQ(RotationOffset(0, {3, 5, 7}), (V{0, 0, 0}));
    // After a turn the former lowest corner is no longer the lowest. The offset leads back to it:
    // with an x extent of 3, one turn makes the box run from the anchor down to z - 2.
    EXPECT_EQ(RotationOffset(1, {3, 5, 7}), (V{0, 0, -2}));
    EXPECT_EQ(RotationOffset(2, {3, 5, 7}), (V{-2, 0, -6}));
    EXPECT_EQ(RotationOffset(3, {3, 5, 7}), (V{-6, 0, 0}));
    EXPECT_EQ(RotatedExtent({3, 5, 7}, 1), (V{7, 5, 3}));
    EXPECT_EQ(RotatedExtent({3, 5, 7}, 2), (V{3, 5, 7}));

    struct Turn {
        uint32_t rotation;
        uint32_t from, to;
    };
    const Turn turns[] = {{1, DirPosX, DirNegZ}, {1, DirNegX, DirPosZ}, {1, DirPosZ, DirPosX}, {1, DirNegZ, DirNegX},
                          {2, DirPosX, DirNegX}, {2, DirPosZ, DirNegZ}, {3, DirPosX, DirPosZ}, {3, DirNegX, DirNegZ},
                          {3, DirPosZ, DirNegX}, {3, DirNegZ, DirPosX}};
    // The table must agree with RotatePosition: one turn sends +X to -Z, just as a growing x
    // becomes a falling z there. If the two differed, connected objects would face away from their
    // openings.
    for (const Turn& t : turns) EXPECT_EQ(RotateDirection(t.from, t.rotation), t.to) << t.rotation << " " << t.from;
    // The turns are about the vertical axis, so up and down stay as they are.
    for (uint32_t r = 0; r < 4; ++r) {
        EXPECT_EQ(RotateDirection(DirPosY, r), uint32_t(DirPosY));
        EXPECT_EQ(RotateDirection(DirNegY, r), uint32_t(DirNegY));
        EXPECT_EQ(RotateDirection(9, r), RotateDirection(DirNegZ, r)) << "a code above 5 counts as 5";
    }
    for (uint32_t d = 0; d < 6; ++d) EXPECT_EQ(RotateDirection(d, 0), d);
}

TEST(TerrainObjectRotation, DirectionWordsAreExactAndEverythingElseReadsDown) {
    EXPECT_EQ(ParseDirection("+X"), DirPosX);
    EXPECT_EQ(ParseDirection("-Z"), DirNegZ);
    EXPECT_EQ(ParseDirection("+Y"), DirPosY);
    // There is no error result: a misspelt word silently means down, so callers cannot tell it
    // from a real -Y.
    for (const char* word : {"", "+x", "X", " +X", "up"}) EXPECT_EQ(ParseDirection(word), DirNegY) << word;
}

// Every pair of directions: a new point matches an open connection exactly when some quarter
// turn makes it face the opening, and the first such turn is the one reported.
TEST(TerrainObjectConnections, PlacementsOverEveryDirectionPair) {
    for (uint32_t open = 0; open < 6; ++open) {
        for (uint32_t point = 0; point < 6; ++point) {
            // The fourth value, 25, is a height on the same scale as the opening's y of 20. The
            // placement keeps the difference, so its top lies 5 above wherever its origin ends up.
            const std::vector<OpenConnection_t> connections{{{"door"}, {3, 4, 3}, {10, 20, 30}, 25, int32_t(open)}};
            std::vector<ConnectionPlacement_t> out;
            ListConnectionPlacements(connections, {5, 6, 7}, "door", {1, 0, 2}, {3, 4, 1}, point, out);
            int expected = -1;
            // The expected turn is found by brute force from the direction vectors, independently
            // of the tested search. Two opposite horizontal directions meet in exactly one turn.
            // An up and down pair meets in all four, yet only turn 0 may be reported. A horizontal
            // and a vertical direction never meet.
            for (uint32_t r = 0; r < 4 && expected < 0; ++r) {
                const V a = DirectionVector(RotateDirection(point, r)), b = DirectionVector(open);
                if (a.x == -b.x && a.y == -b.y && a.z == -b.z) expected = int(r);
            }
            if (expected < 0) {
                EXPECT_TRUE(out.empty()) << open << " " << point;
                continue;
            }
            ASSERT_EQ(out.size(), 1u) << open << " " << point;
            EXPECT_EQ(out[0].rotation, uint32_t(expected)) << open << " " << point;
            // `open` points into the caller's vector, so the placements are valid only while that
            // vector lives and does not reallocate.
            EXPECT_EQ(out[0].open, &connections[0]);
            EXPECT_EQ(out[0].top, out[0].origin.y + 25 - 20);
        }
    }
}

TEST(TerrainObjectConnections, OriginsNamesAndOrder) {
    // Opening facing +X at (10, 20, 30), 3 x 4 x 3; the new point faces -X (rotation 0) at
    // (1, 0, 2) with extent (3, 4, 1): it sits against the opening's far side.
    const std::vector<OpenConnection_t> open{{{"gate"}, {3, 4, 3}, {0, 0, 0}, 0, DirPosX},
                                             {{"door", "hatch"}, {3, 4, 3}, {10, 20, 30}, 22, DirPosX},
                                             {{"door"}, {2, 2, 2}, {0, 0, 0}, 0, DirPosX}};
    std::vector<ConnectionPlacement_t> out;
    ListConnectionPlacements(open, {5, 6, 7}, "door", {1, 0, 2}, {3, 4, 1}, DirNegX, out);
    // The first opening is skipped for its name; the second matches through one of its two names.
    // The third is listed although its extent differs from the point's, so sizes do not filter.
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].openIndex, 1u);
    // x is 3 - 1 + 10 = 12, which puts the point's cell 1 at x 13, just past the opening's cells
    // 10 to 12. z is 30 - 2 = 28, so that the point's z of 2 meets 30.
    EXPECT_EQ(out[0].origin, (V{1 * 3 + 0 - 1 + 10, 20, 28}));
    EXPECT_EQ(out[0].top, 22);
    EXPECT_EQ(out[1].openIndex, 2u);

    // Rotation 1: a point facing +Z meets an opening facing -Z (open at -Z: neg(q) picks E'.z).
    out.clear();
    const std::vector<OpenConnection_t> south{{{"door"}, {3, 4, 3}, {10, 20, 30}, 20, DirNegX}};
    // The point faces -Z and three quarter turns make it face +X, against an opening that faces
    // -X.
    ListConnectionPlacements(south, {5, 6, 7}, "door", {1, 0, 2}, {3, 4, 1}, DirNegZ, out);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].rotation, 3u);
    // With these inputs e is (1, 4, 3), p is (4, 0, 1) and o is zero, so the origin is (5, 20,
    // 29). The point then sits at x 5 + 4 = 9, directly before the opening at 10.
    const V e = RotatedExtent({3, 4, 1}, 3), p = RotatePosition({1, 0, 2}, {5, 6, 7}, 3), o = RotationOffset(3, {3, 4, 1});
    EXPECT_EQ(out[0].origin, (V{-e.x - p.x - o.x + 10, -p.y - o.y + 20, -p.z - o.z + 30}));
}

TEST(ChunkHeightMapTest, ReadsInsideTheChunkAndAnswersNothingOutside) {
    std::vector<uint16_t> heights(1026 * 1026, 0), biomes(1024 * 1024, 0);
    const ChunkHeightMap::Offset_t offset{129, 257}; // chunk (1, 2) of the big chunk, border included
    // The height array has a border of one cell on each side, 1026 per row, and the biome array
    // has none, 1024 per row. Subtracting 1025 goes back one row and one column to reach the same
    // ground.
    heights[(129 + 5) * 1026 + 257 + 6] = 140;
    biomes[(129 + 5) * 1024 + 257 + 6 - 1025] = 1;
    biomes[(129 + 0) * 1024 + 257 + 0 - 1025] = 7; // past the biome list
    BiomeBase_t first, second;
    const std::vector<const BiomeBase_t*> list{&first, &second};
    const ChunkHeightMap map(100, heights.data(), biomes.data(), offset, list);
    // The stored 140 is taken relative to the chunk's base of 100. Ground below the base stays
    // negative, as the -100 for a stored 0 shows, so -1 is not reserved for columns outside the
    // chunk.
    EXPECT_EQ(map.GetHeight(5, 6), 40);
    EXPECT_EQ(map.GetHeight(1, 1), -100);
    EXPECT_EQ(map.GetHeight(128, 0), -1);
    EXPECT_EQ(map.GetHeight(0, 128), -1);
    EXPECT_EQ(map.GetBiome(5, 6), &second);
    EXPECT_EQ(map.GetBiome(1, 1), &first);
    // The stored index 7 lies past a list of two biomes, so the lookup must test the index before
    // using it.
    EXPECT_EQ(map.GetBiome(0, 0), nullptr);
    EXPECT_EQ(map.GetBiome(0, 128), nullptr);
    EXPECT_EQ(map.GetBiome(128, 0), nullptr);

    ChunkPreparation_t over;
    over.biomes = {&first};
    // The layer has 128 values per row and no border, unlike the arrays below it. Columns it
    // leaves alone fall through to them, which is why (1, 1) still answers -100.
    over.heights[5 * 128 + 6] = 300;
    over.heights[2 * 128 + 2] = 300;
    over.biomeIndices[2 * 128 + 2] = 4;
    const ChunkTerrainObjectHeightMap layered(100, heights.data(), biomes.data(), offset, list, over);
    EXPECT_EQ(layered.GetHeight(5, 6), 200);
    // The map below answers `second` here. The layer's own list takes over, and its only entry is
    // `first`.
    EXPECT_EQ(layered.GetBiome(5, 6), &first);
    EXPECT_EQ(layered.GetBiome(2, 2), nullptr) << "an override index past its list";
    EXPECT_EQ(layered.GetHeight(1, 1), -100);
    EXPECT_EQ(layered.GetHeight(128, 5), -1);
}

TEST(TerrainObjectSlots, DefaultsOfTheBaseSlots) {
    // A field without plants serves as the object, since it can still answer these slots. Its
    // ranges are 2 to 9 and 3 to 60, and 60 is the size it reports for generation.
    const TerrainObjectField cave(5, 2, 9, 3, 60, 0x20000001, {});
    const auto boxes = cave.GetAABBs({1, 2, 3}, {4, 5, 6}, 99);
    ASSERT_EQ(boxes.size(), 1u);
    // The last argument, 99, leaves no trace in the box. The mask has every bit set but bit 9.
    EXPECT_EQ(boxes[0], (TerrainObject::AABB_t{{1, 2, 3}, {4, 5, 6}, 1, 0xFFFFFFFFFFFFFDFFull}));
    TerrainObjectGenerateInfo placement;
    placement.position = {7, 8, 9};
    placement.size = {1, 2, 3};
    EXPECT_TRUE(cave.GetNoSpawnAABBs(placement, false).empty());
    EXPECT_EQ(cave.GetNoSpawnAABBs(placement, true), (std::vector<TerrainObject::AABB_t>{{{7, 8, 9}, {1, 2, 3}}}));
    // The record has no spawn map yet, so both queries must cope with its absence and return
    // nothing.
    EXPECT_TRUE(cave.FindSpawnDefinitions(placement, "a", "b", true).empty());
    EXPECT_TRUE(cave.GetAllSpawnDefinitions(placement).empty());
    EXPECT_EQ(cave.Clone(), nullptr);
    EXPECT_FALSE(cave.GetPartBounds().valid);
    EXPECT_EQ(cave.GetGenerationInfo(), (TerrainObject::GenerationInfo_t{60, false}));

    // Spawn maps: kind 0 first, kind 1 on request; all of them in key order.
    auto map = std::make_shared<TerrainObjectSpawnMap_t>();
    TerrainObject::SpawnDefinition_t d;
    // Items are numbered in the order of insertion, which is the reverse of the key order, so the
    // results below can only come from sorting by key: 3, 2, 1.
    d.itemId = 1;
    (*map)[{"a", "b", 1}].push_back(d);
    d.itemId = 2;
    (*map)[{"a", "b", 0}].push_back(d);
    d.itemId = 3;
    (*map)[{"a", "a", 0}].push_back(d);
    placement.spawnDefinitions = map;
    const auto ids = [](const std::vector<TerrainObject::SpawnDefinition_t>& list) {
        std::vector<uint64_t> out;
        for (const auto& s : list) out.push_back(s.itemId);
        return out;
    };
    EXPECT_EQ(ids(cave.FindSpawnDefinitions(placement, "a", "b", false)), (std::vector<uint64_t>{2}));
    // Both kinds stand under the same two names. Kind 0 comes first although it was inserted
    // later.
    EXPECT_EQ(ids(cave.FindSpawnDefinitions(placement, "a", "b", true)), (std::vector<uint64_t>{2, 1}));
    EXPECT_EQ(ids(cave.GetAllSpawnDefinitions(placement)), (std::vector<uint64_t>{3, 2, 1}));
}

TEST(TerrainObjectSlots, TypeCodesAndGenerationInfoOfTheKinds) {
    const TerrainObjectLua lua(1, "data/terrainobjects/a.lua", {1.0}, 12, true);
    const TerrainObjectRoad road(2, 5, 0x20000001);
    const TerrainObjectField field(3, 2, 9, 3, 11, 0x20000001, {});
    const TerrainObjectCombined combined(4, {}, {});
    EXPECT_EQ(lua.GetTypeID(), 1u);
    EXPECT_EQ(lua.GetGenerationInfo(), (TerrainObject::GenerationInfo_t{12, true}));
    EXPECT_EQ(road.GetTypeID(), 7u);
    EXPECT_EQ(road.GetGenerationInfo(), (TerrainObject::GenerationInfo_t{5, true}));
    EXPECT_EQ(field.GetTypeID(), 8u);
    EXPECT_EQ(field.GetGenerationInfo(), (TerrainObject::GenerationInfo_t{11, false}));
    EXPECT_EQ(combined.GetTypeID(), 10u);
    // Clone returns a raw pointer that the caller owns, hence the unique_ptr. The field above
    // returned null instead, so callers must allow for objects that cannot be cloned.
    std::unique_ptr<TerrainObject> copy(lua.Clone());
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy.get(), &lua);
    EXPECT_EQ(static_cast<TerrainObjectLua&>(*copy).scriptPath, lua.scriptPath);
    std::vector<TerrainObjectGenerateInfo> result;
    // Default arguments provide no ground to measure, so the road has to refuse and leave the
    // result list untouched.
    EXPECT_FALSE(road.TryGenerate({}, result));
    EXPECT_TRUE(result.empty());
}

} // namespace
