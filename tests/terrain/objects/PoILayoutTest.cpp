#include <gtest/gtest.h>

#include "terrain/NpcSpawning.h"
#include "terrain/objects/PoILayout.h"
#include "terrain/objects/TerrainObjectPoIs.h"
#include "terrain/planet/GeneratedPoI.h"
#include "tests/terrain/objects/CombinedFixture.h"

namespace {

TEST(PoIPosition, KeyPacksTheLowBitsOfEachAxis) {
    struct Case {
        PoIPosition_t anchor;
        uint64_t want;
    };
    for (const Case& c : std::initializer_list<Case>{{{0, 0, 0}, 0},
                                                     {{1, 2, 3}, (uint64_t(1) << 40) | (uint64_t(2) << 24) | 3},
                                                     {{-1, 0xFFFF, -1}, ~uint64_t(0)},
                                                     {{0x1000001, 0, 0x1000002}, (uint64_t(1) << 40) | 2}})
        EXPECT_EQ(c.anchor.GetKey(), c.want) << c.anchor.x << " " << c.anchor.z;
}

StructureMarker Marker(const std::string& name, int32_t direction = 0, const std::string& group = "") {
    return {{0, 0, 0}, {2, 2, 2}, direction, name, group};
}

/// Every spawn of the placed parts under one key of their spawn tables.
std::vector<TerrainObjectSpawnDefinition_t> SpawnsUnder(const std::vector<TerrainObjectGenerateInfo>& placed,
                                                        const NpcSpawnKey_t& key) {
    std::vector<TerrainObjectSpawnDefinition_t> out;
    for (const TerrainObjectGenerateInfo& p : placed)
        if (p.spawnDefinitions)
            if (const auto it = p.spawnDefinitions->find(key.SpawnMapKey()); it != p.spawnDefinitions->end())
                out.insert(out.end(), it->second.begin(), it->second.end());
    return out;
}

class NpcDistribution : public CombinedFixture {
protected:
    /// Part 20 carries five "camp" markers, part 21 ten "fire" markers and one facing -x and one
    /// facing past the last code, in the group "yard".
    NpcDistribution() {
        FakePart& camp = Part(20, {4, 4, 4}, {});
        for (int i = 0; i < 5; ++i) camp.markers.push_back(Marker("camp"));
        FakePart& fire = Part(21, {4, 4, 4}, {});
        for (int i = 0; i < 10; ++i) fire.markers.push_back(Marker("fire"));
        fire.markers.push_back(Marker("west", 1, "yard"));
        fire.markers.push_back(Marker("odd", 9, "yard"));
    }
    const TerrainObjectPoI& Village(const std::string& npcs) {
        LoadTypes("<o ID=\"300\" Type=\"village\">" + npcs + "</o>");
        return *Get<TerrainObjectPoI>(300);
    }
    std::vector<TerrainObjectGenerateInfo> Parts() {
        return {Placed(20, {0, 10, 0}, {4, 4, 4}), Placed(21, {10, 10, 0}, {4, 4, 4})};
    }
};

// Ratios split the candidates with a carried remainder; the last definition takes what is left
// only when the ratios add up to one; the first group naming a marker takes it.
TEST_F(NpcDistribution, RatiosAndGroups) {
    const TerrainObjectPoI& poi = Village(R"(
        <npcs><spawnName>camp</spawnName>
            <npcSpawn NpcID="40" Ratio="0.5" Modifier="a"/><npcSpawn NpcID="41" Ratio="0.5" Modifier="b"/></npcs>
        <npcs><spawnName>fire</spawnName>
            <npcSpawn NpcID="40" Ratio="0.3" Modifier="c"/><npcSpawn NpcID="40" Ratio="0.3" Modifier="d" QuestOnly="1"/></npcs>
        <npcs><spawnName>camp</spawnName><npcSpawn NpcID="40" Modifier="late"/></npcs>
        <npcs><spawnName>west</spawnName><spawnName>odd</spawnName><npcSpawn NpcID="41" Modifier="y" BelongsToDungeon="1"/></npcs>)");
    std::vector<TerrainObjectGenerateInfo> placed = Parts();
    poi.DistributeNpcSpawns({5, 10, 5}, generator, placed, &ground);
    EXPECT_EQ(SpawnsUnder(placed, {0, "a", ""}).size(), 3u) << "2.5 rounds away from zero";
    EXPECT_EQ(SpawnsUnder(placed, {0, "b", ""}).size(), 2u) << "the last takes the rest";
    EXPECT_EQ(SpawnsUnder(placed, {0, "c", ""}).size(), 3u);
    EXPECT_EQ(SpawnsUnder(placed, {1, "d", ""}).size(), 3u) << "ratios below one drop the rest";
    EXPECT_TRUE(SpawnsUnder(placed, {0, "late", ""}).empty()) << "the first group took every camp marker";
    const auto yard = SpawnsUnder(placed, {0, "y", "yard"});
    ASSERT_EQ(yard.size(), 2u);
    std::set<uint8_t> orientations{yard[0].rotation, yard[1].rotation};
    EXPECT_EQ(orientations, (std::set<uint8_t>{27, 19}));
    EXPECT_EQ(yard[0].nameA, "yard");
    EXPECT_EQ(yard[0].itemId, 41u);
    const auto quest = SpawnsUnder(placed, {1, "d", ""});
    EXPECT_FALSE(quest[0].belongsToDungeon) << "a quest-only spawn never belongs to the dungeon";
    EXPECT_EQ(quest[0].nameB, "d");
    // The same anchor spreads the same way; a zero key behaves as key 1.
    for (const PoIPosition_t& anchor : {PoIPosition_t{5, 10, 5}, PoIPosition_t{0, 0, 0}}) {
        std::vector<TerrainObjectGenerateInfo> again = Parts(), twice = Parts();
        poi.DistributeNpcSpawns(anchor, generator, again, &ground);
        poi.DistributeNpcSpawns(anchor, generator, twice, &ground);
        for (size_t i = 0; i < again.size(); ++i)
            EXPECT_EQ(GetAllSpawnDefinitions(again[i]), GetAllSpawnDefinitions(twice[i]));
    }
    // A part whose template is unknown offers nothing and keeps no table.
    std::vector<TerrainObjectGenerateInfo> unknown{Placed(999, {0, 0, 0}, {1, 1, 1})};
    poi.DistributeNpcSpawns({5, 10, 5}, generator, unknown, &ground);
    EXPECT_EQ(unknown[0].spawnDefinitions, nullptr);
}

// The generic record spans every part's box; a point of interest without parts records nothing.
/// A kind that keeps the generic record (as floating islands and underground landscapes do).
class GenericRecordPoI final : public TerrainObjectPoI {
public:
    GenericRecordPoI() : TerrainObjectPoI(78, {}) {}
    bool GenerateLayout(const PoILayoutArgs_t&) const override { return false; }
    EPoIKind GetPoIKind() const override { return FloatingIsland; }
};

TEST_F(NpcDistribution, GenericRecordSpansTheParts) {
    (void)Village(""); // loads the parts
    const GenericRecordPoI poi;
    std::vector<TerrainObjectGenerateInfo> placed = Parts();
    placed.push_back(Placed(999, {-3, 0, 7}, {1, 30, 1}));
    PoICreateArgs_t args;
    args.anchor = {5, 10, 5};
    args.objects = &generator;
    args.placed = placed;
    const SharedPointer<GeneratedPoI> record = poi.CreateGeneratedPoI(args);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->GetArea().boxes, (std::vector<GeneratedPoI::Box_t>{{{-3, 0, 0}, {14, 30, 8}}}));
    EXPECT_EQ(record->objectId, 78u);
    EXPECT_EQ(record->position, (VECTOR3<int64_t>{5, 10, 5}));
    EXPECT_EQ(record->key, args.anchor.GetKey());
    EXPECT_EQ(record->teleportPosition.x, GeneratedPoI::kNoCell) << "no part has a teleporter";
    args.placed = {};
    EXPECT_FALSE(poi.CreateGeneratedPoI(args));
}

/// A layout and a placement that draw from an empty list after writing a record.
class EmptyDraws final : public TerrainObjectPoI {
public:
    EmptyDraws() : TerrainObjectPoI(77, {}) {}
    bool GenerateLayout(const PoILayoutArgs_t& args) const override {
        args.placed->push_back(Placed(1, {0, 0, 0}, {1, 1, 1}));
        std::vector<int> none;
        std::mt19937_64 random(1);
        return NpcSpawning::GetRandomElementFromVector(none, random) == 0;
    }
    bool TryGenerate(const TryGenerateArgs_t& args, std::vector<TerrainObjectGenerateInfo>& out) const override {
        PoILayoutArgs_t layout;
        layout.placed = &out;
        return GenerateLayout(layout) && args.seed != 0;
    }
    EPoIKind GetPoIKind() const override { return Dungeon; }
};

// A draw from an empty list inside a generation job fails that object only, with an ERROR
// naming it, and leaves the caller's records as they were.
TEST(PoIJobBoundary, EmptyDrawsFailTheObjectWithAnError) {
    (void)TestErrorLogText();
    const EmptyDraws poi;
    std::vector<TerrainObjectGenerateInfo> placed{Placed(5, {1, 2, 3}, {1, 1, 1})};
    PoILayoutArgs_t args;
    args.placed = &placed;
    EXPECT_FALSE(poi.GenerateLayoutInJob(args));
    EXPECT_EQ(PlacedIds(placed), (std::vector<uint64_t>{5}));
    TerrainObject::TryGenerateArgs_t tryArgs;
    EXPECT_FALSE(TryGenerateInJob(poi, tryArgs, placed));
    EXPECT_EQ(PlacedIds(placed), (std::vector<uint64_t>{5}));
    const std::string errors = TestErrorLogText();
    EXPECT_NE(errors.find("Point of interest 77 failed to lay out: GetRandomElementFromVector: Vector was empty."),
              std::string::npos);
    EXPECT_NE(errors.find("Terrain object 77 failed to place: GetRandomElementFromVector: Vector was empty."),
              std::string::npos);
}

} // namespace
