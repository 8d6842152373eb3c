/*
 * Checks how a big chunk's spawn lists are filled with creatures on the ground, in caves, on quest
 * content and from placed objects. Each filling test builds a CreaturePlanet, which installs a
 * fake creature host for its lifetime, changes species, caves, objects or the survey, then runs
 * the fill and reads the per-chunk lists back. Input has to be in place before the fill, because a
 * finished fill raises the big chunk's stage and a later one leaves the lists alone. Tests of
 * objects clear the surface species first, so that the records found come from objects alone. One
 * short test asks the quest site survey about its landscapes and fills nothing.
 */
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <tuple>

#include "terrain/CaveRecords.h"
#include "terrain/planet/BigChunkCreatureSpawns.h"
#include "terrain/planet/BigChunkRegions.h"
#include "terrain/planet/GeneratedDungeon.h"
#include "terrain/planet/QuestSiteSurvey.h"
#include "tests/terrain/planet/RoadStepPlanet.h"

namespace big_chunk_creature_spawns_test {
namespace {

using Record_t = TerrainRecords::NpcSpawnRecord_t;
using Area_t = TerrainRecords::NpcSpawnGroup_t;
using Creature_t = BigChunkCreatureHost::Creature_t;

// The values only have to differ from each other: the first two are keys of the species table, the
// third is the object id under which a test lists spawns.
constexpr uint64_t kWalker = 1, kCaveDweller = 2, kObject = 500;

/// Species as a table; a variation is the next draw of the step's generator; objects spawn what a
/// test lists for their id.
struct FakeCreatures final : BigChunkCreatureHost {
    // The first two fields are the model's size in cells and its spawn mode bits. Tests that look
    // at AI and attitude replace the entry with one that sets those two fields as well.
    std::map<uint64_t, Creature_t> species{{kWalker, {{2, 4, 2}, 0x10}}, {kCaveDweller, {{2, 2, 2}, 0x10}}};
    std::map<uint64_t, std::vector<TerrainObjectSpawnDefinition_t>> objectSpawns;

    // An id outside the table gives an empty result, which is how a test plays a spawn definition
    // naming a species that does not exist.
    std::optional<Creature_t> FindCreature(uint64_t id) const override {
        const auto found = species.find(id);
        return found == species.end() ? std::nullopt : std::optional<Creature_t>(found->second);
    }
    // Takes exactly one draw from the caller's generator per call, so the variations in a list
    // also depend on the order in which the fill asks for them.
    ModelVariationValue GetRandomModelVariation(uint64_t id, XOrShift_RNG_64& rng) const override {
        return {rng.Next(), id};
    }
    // Appends to the output without clearing it, and leaves it untouched when it returns false for
    // an object no test has listed.
    bool FindObjectSpawns(QueueThreadMemory_t&, const TerrainObjectGenerateInfo& record, const std::string&,
                          const std::string&, std::vector<TerrainObjectSpawnDefinition_t>& out) const override {
        const auto found = objectSpawns.find(record.objectId);
        if (found == objectSpawns.end())
            return false;
        out.insert(out.end(), found->second.begin(), found->second.end());
        return true;
    }
};

/// The road fixture's planet (ground at 600, 100 above the planet's ground height, biome 0 land)
/// with walkers on the land and cave dwellers below it.
struct CreaturePlanet : RoadStepPlanet {
    FakeCreatures creatures;
    // Declared after the table it installs: members are built in order and destroyed in reverse,
    // so the host is taken out again before the table it refers to is gone.
    ScopedHost<BigChunkCreatureHost> installedCreatures{creatures};

    explicit CreaturePlanet(Terrain::ChunkKey_t at = {2048, 2048}) {
        centre = at;
        biomes[0].SurfaceSpecies = {Spawn(kWalker)};
        biomes[0].UndergroundSpecies = {Spawn(kCaveDweller)};
    }
    // Sets only the species id; a test that needs a height limit changes that field on the stored
    // entry afterwards.
    static BiomeBase_t::SpeciesSpawn_t Spawn(uint64_t id) {
        BiomeBase_t::SpeciesSpawn_t spawn;
        spawn.speciesId = id;
        return spawn;
    }
    // Runs the fill as a whole, with no survey of its own and with the planet's seed words, so
    // equal planets get equal random draws.
    void Fill() {
        const auto around = Around();
        FillBigChunkCreatureSpawns(Planet().GetBigChunkData(), around, {}, memory, Planet().GetSeedWords());
    }
    /// The list of chunk (cx, cz) of the big chunk at block offset (dx, dz).
    std::vector<Record_t>& List(int64_t cx, int64_t cz, int64_t dx = 0, int64_t dz = 0) {
        // The 64 lists are ordered by x, then z: chunk (3, 5) is entry 29. Both indices must lie
        // in 0 to 7, as nothing here checks them.
        return Big(dx, dz).chunkSpawnLists[size_t(cx * 8 + cz)];
    }
    /// A dry cave segment around the unit (x, y, z) of the centre big chunk with radius r units.
    CaveSegment Cave(int64_t x, int64_t y, int64_t z, uint8_t r = 2, bool liquid = false) const {
        CaveSegment segment;
        segment.x = centre.x + x;
        segment.z = centre.y + z;
        // The height is stored with 64 added, as whole 64s here and the rest in quarter units in
        // the fraction's middle ten bits. For y = 290 the sum is 354 = 5 x 64 + 34, so yBlock is 5
        // and fy is 136. The block must fit 8 bits, which limits y to below 16320.
        segment.yBlock = uint8_t((y + 64) / 64);
        const uint32_t fy = uint32_t(4 * (y + 64 - 64 * int64_t(segment.yBlock)));
        segment.fraction = (256u << 20) | (fy << 10) | 256u | (liquid ? 1u << 30 : 0u);
        // Radii are in quarter units too, so a radius of 2 is stored as 8, and anything above 63
        // would no longer fit the byte.
        segment.radiusX = segment.radiusY = segment.radiusZ = uint8_t(4 * r);
        return segment;
    }
    void AddCaves(std::vector<CaveSegment> segments) {
        // The cave map is shared data of the planet, so it is changed with all its stripes held.
        // Each call adds one group, filed under the centre whatever positions its segments have.
        MULTILOCK guard(Planet().GetBigChunkData().AllDataStripes());
        Planet().GetBigChunkData().caves[centre].push_back({std::move(segments), 1});
    }
};

// Serves both as failure output and as the value the repeat test compares. It holds the boxes,
// species, footprints and part of the variation, but not AI, attitude or dungeon instances, so
// differences in those do not show.
std::string Describe(const std::vector<Record_t>& list) {
    std::ostringstream out;
    for (const Record_t& group : list) {
        out << group.density << ' ' << group.minCount << ' ' << group.maxCount << ':';
        for (const Area_t& a : group.groups) {
            // The type is cast to int because a byte-sized value would be printed as a character.
            out << " [" << a.x0 << ',' << a.y0 << ',' << a.z0 << ' ' << a.sizeX << ',' << a.sizeY << ',' << a.sizeZ << " t"
                << int(a.type);
            for (const auto& e : a.elements)
                out << " s" << e.speciesId << " f" << e.footprint.x << ',' << e.footprint.y << ',' << e.footprint.z << " v"
                    << e.variation.high;
            out << ']';
        }
        out << '\n';
    }
    return out.str();
}

// Adds up the areas of all records of a chunk, surface and cave alike, so an exact count needs a
// chunk without caves.
size_t AreaCount(const std::vector<Record_t>& list) {
    size_t n = 0;
    for (const Record_t& group : list)
        n += group.groups.size();
    return n;
}

// A chunk is 128 cells wide, or 16 x 16 = 256 tiles of 8 cells. A model 9 cells wide needs two
// tiles, so its area is 16 cells wide and can start in only 15 of the 16 columns and rows: 15 x 15
// = 225 areas.
TEST(BigChunkCreatureSpawns, GroundCreaturesTakeOneAreaPerTileAndSpawnMode) {
    struct Case {
        const char* what;
        uint32_t spawnFlags;
        VECTOR3<int64_t> size;
        // Compared with the ground's height above the planet's ground height, here 600 - 500 =
        // 100. INT32_MIN stands for no limit; 100 still passes and 101 does not.
        int32_t minAboveGround;
        std::vector<uint8_t> types;  // the area types of a tile, in order
        int64_t height, side;        // of the first area
        size_t tiles;                // tiles of a chunk with an area
    };
    const std::vector<Case> cases{
        {"ground", 0x10, {2, 4, 2}, INT32_MIN, {Area_t::kOnGround}, 4, 8, 256},
        {"liquid", 0x20, {2, 4, 2}, INT32_MIN, {Area_t::kInLiquid}, 4, 8, 256},
        {"air is three higher", 0x40, {2, 4, 2}, INT32_MIN, {Area_t::kInAir}, 7, 8, 256},
        {"ground and air", 0x50, {2, 4, 2}, INT32_MIN, {Area_t::kOnGround, Area_t::kInAir}, 4, 8, 256},
        {"no spawn mode", 0x00, {2, 4, 2}, INT32_MIN, {}, 0, 0, 0},
        {"two tiles wide: the last column of tiles has no room", 0x10, {9, 4, 3}, INT32_MIN, {Area_t::kOnGround}, 4, 16, 225},
        {"a model wider than a chunk never fits", 0x10, {129, 4, 2}, INT32_MIN, {}, 0, 0, 0},
        {"the ground lies 100 above the ground height, lower than asked", 0x10, {2, 4, 2}, 101, {}, 0, 0, 0},
        {"the ground lies exactly as high as asked", 0x10, {2, 4, 2}, 100, {Area_t::kOnGround}, 4, 8, 256},
    };
    for (const Case& c : cases) {
        CreaturePlanet planet;
        // The last two values are the AI and the attitude, which have to arrive unchanged in each
        // area's element.
        planet.creatures.species[kWalker] = {c.size, c.spawnFlags, 10, 1};
        planet.biomes[0].SurfaceSpecies[0].minHeight = c.minAboveGround;
        planet.Fill();
        const std::vector<Record_t>& list = planet.List(3, 5);
        // A species that fits nowhere must leave no record at all, not a record without areas.
        if (c.types.empty()) {
            EXPECT_TRUE(list.empty()) << c.what;
            continue;
        }
        // One species gives one record even with two spawn modes; the modes add areas to that
        // record instead.
        ASSERT_EQ(list.size(), 1u) << c.what << "\n" << Describe(list);
        const Record_t& group = list[0];
        EXPECT_DOUBLE_EQ(group.density, 1.0 / 3072) << c.what;
        EXPECT_EQ(group.minCount, 0u) << c.what;
        EXPECT_EQ(group.maxCount, UINT64_MAX) << c.what;
        // With ground and air both set, each tile has two areas: 256 x 2 = 512.
        ASSERT_EQ(group.groups.size(), c.tiles * c.types.size()) << c.what;
        for (size_t i = 0; i < c.types.size(); ++i) {
            // The areas of one tile follow each other, so the first entries all belong to the tile
            // at the chunk's corner and share its x0 of 0.
            const Area_t& area = group.groups[i];
            EXPECT_EQ(area.type, c.types[i]) << c.what;
            EXPECT_EQ(area.x0, 0u) << c.what;
            EXPECT_EQ(area.y0, 601u) << c.what << ": one above the tile's lowest ground";
            EXPECT_EQ(area.sizeX, c.side) << c.what;
            EXPECT_EQ(area.sizeZ, c.side) << c.what;
            ASSERT_EQ(area.elements.size(), 1u) << c.what;
            EXPECT_EQ(area.elements[0].speciesId, kWalker) << c.what;
            EXPECT_EQ(area.elements[0].footprint, c.size) << c.what;
            EXPECT_EQ(area.elements[0].aiId, 10u) << c.what << ": the species' AI";
            EXPECT_EQ(area.elements[0].flags, 1u) << c.what << ": the species' attitude (neutral)";
        }
        // Only the first area's height is compared; in the case with both modes that is the ground
        // area's 4, not the air area's.
        EXPECT_EQ(group.groups[0].sizeY, c.height) << c.what;
        // The neighbours' chunks were not touched by quest content: they stay empty.
        EXPECT_TRUE(planet.List(3, 5, -1, 0).empty()) << c.what;
    }
}

TEST(BigChunkCreatureSpawns, OnlyDryCavesWhollyInsideTheCentreGetCreaturesAndTheyKeepTheGroundAboveFree) {
    CreaturePlanet planet;
    planet.creatures.species[kCaveDweller] = {{2, 2, 2}, 0x10, 11, 2};
    // Cells 4291 to 4301 on x and z (chunk 1 of the centre, 67 from its edge), 575 to 585 high.
    const CaveSegment dry = planet.Cave(100, 290, 100);
    // The caves are dry and buried, filled with liquid, west of the centre's edge, and high enough
    // to break through the ground: 298 units is cell 596, and 5 cells either way give 591 to 601
    // with the ground at 600.
    planet.AddCaves({dry, planet.Cave(300, 290, 300, 2, true), planet.Cave(-3, 290, 100), planet.Cave(200, 298, 200)});
    planet.Fill();

    const std::vector<Record_t>& list = planet.List(1, 1);
    ASSERT_FALSE(list.empty());
    // Cave records come after the surface ones in a chunk's list, so the last record is the
    // cave's.
    const Record_t& cave = list.back();
    EXPECT_DOUBLE_EQ(cave.density, 1.0 / 256);
    ASSERT_EQ(cave.groups.size(), 1u) << Describe(list);
    const Area_t& area = cave.groups[0];
    // The cave's cells 4291 to 4301 include both ends, hence 11 per axis. Chunk 1 starts at cell
    // 4096 + 128 = 4224, which puts the area at 67.
    EXPECT_EQ(std::tuple(area.x0, area.y0, area.z0, area.sizeX, area.sizeY, area.sizeZ),
              std::tuple(uint16_t(67), uint16_t(575), uint16_t(67), uint16_t(11), uint16_t(11), uint16_t(11)));
    ASSERT_EQ(area.elements.size(), 1u);
    EXPECT_EQ(area.elements[0].speciesId, kCaveDweller);
    EXPECT_EQ(std::pair(area.elements[0].aiId, area.elements[0].flags), std::pair(uint64_t(11), uint64_t(2)))
        << "a cave creature takes its species' AI and attitude (hostile)";

    // The density tells cave records from surface ones. 1/256 is a power of two and therefore
    // exact, so comparing it with == is sound.
    size_t caveGroups = 0;
    for (int64_t cx = 0; cx < 8; ++cx)
        for (int64_t cz = 0; cz < 8; ++cz)
            for (const Record_t& group : planet.List(cx, cz))
                caveGroups += group.density == 1.0 / 256;
    EXPECT_EQ(caveGroups, 2u) << "the liquid cave and the one crossing into the west neighbour get none";

    // The cave at 298 units reaches the ground (600) over cells 395 to 404 of the centre on each
    // axis: its tiles 49 and 50 (chunk 3, tiles 1 and 2) spawn no walker.
    const std::vector<Record_t>& walkers = planet.List(3, 3);
    ASSERT_EQ(walkers.size(), 2u) << Describe(walkers);
    EXPECT_DOUBLE_EQ(walkers[1].density, 1.0 / 256) << "the cave's own creatures";
    // The opening blocks 2 x 2 tiles. The loop below checks that it is these four that are
    // missing, since the count alone would accept any four.
    EXPECT_EQ(walkers[0].groups.size(), 256u - 4u);
    for (const Area_t& area : walkers[0].groups)
        EXPECT_FALSE(area.x0 >= 8 && area.x0 < 24 && area.z0 >= 8 && area.z0 < 24) << area.x0 << ", " << area.z0;
    EXPECT_EQ(AreaCount(planet.List(2, 2)), 256u);
}

/// A survey of flat tiles of one biome whose level ranges a test sets per tile.
struct FakeSurvey final : CreatureSurvey_t {
    Tile_t tile;
    // Keyed by tile of the whole 3 x 3 block. Each entry is a level range: its flags, and the
    // owners' keys with the flags of each. A tile without an entry counts as unowned.
    std::map<std::pair<int64_t, int64_t>, std::vector<std::pair<uint16_t, std::map<uint64_t, uint16_t>>>> levels;

    size_t GetGridCount() const override { return 1; }
    const Tile_t* GetTile(size_t, int64_t tx, int64_t tz) const override {
        return tx >= 0 && tz >= 0 && tx < kTiles && tz < kTiles ? &tile : nullptr;
    }
    // Ignores the height range asked for and visits everything listed. The visitor gets a pointer
    // into this map, so the map must not change during the visit.
    void ForEachLevel(int64_t tx, int64_t tz, uint16_t, uint16_t, FunctionRef<void(const Level_t&)> visit) const override {
        const auto found = levels.find({tx, tz});
        if (found != levels.end())
            for (const auto& [flags, keys] : found->second)
                visit(Level_t{flags, &keys, false});
    }
};

TEST(BigChunkCreatureSpawns, QuestContentOwnsItsCreaturesAndTouchedNeighbourChunksGetTheirs) {
    CreaturePlanet planet;
    FakeSurvey survey;
    // Both heights are equal, so the ground is flat, and every tile points to the biome whose
    // species the planet was given.
    survey.tile = {600, 600, &planet.biomes[0]};
    // Centre chunk (0, 0) starts at tile (128, 128) of the block.
    survey.levels[{128, 128}] = {{0, {{7, 0}}}};                // one owner: its own group, no -1 group
    survey.levels[{128, 129}] = {{0, {{7, 0x01}}}};             // its owner forbids creatures
    survey.levels[{128, 130}] = {{0x0100, {}}, {0, {{8, 0}}}};  // with an owner the unowned range drops out
    // One old record names a species and the other keeps the default id. The fill has to clear out
    // the second before adding its own, which shows in the list's length of 4 below.
    Record_t kept, dropped;
    kept.groups.emplace_back().elements.emplace_back().speciesId = 9;
    dropped.groups.emplace_back().elements.emplace_back();
    planet.List(0, 0) = {kept, dropped};

    BigChunkCreatureInput_t input;
    const auto around = planet.Around();
    input.around = around;
    input.survey = &survey;
    input.groundHeight = 500;
    // Counted in chunks of the whole block, where the centre begins at 8. So (7, 8) is chunk (7,
    // 0) of the west neighbour.
    input.touchedChunks = {{7, 8}}; // the last chunk column of the west neighbour
    XOrShift_RNG_64 rng(3);
    // This form takes the survey and the generator from the caller, so the test decides who owns
    // which tile.
    FillBigChunkCreatureSpawns(planet.Planet(), input, planet.memory, rng);

    const std::vector<Record_t>& list = planet.List(0, 0);
    ASSERT_EQ(list.size(), 4u) << Describe(list);
    EXPECT_EQ(list[0].groups[0].elements[0].speciesId, 9u) << "a group with a species stays first";
    ASSERT_EQ(list[1].groups.size(), 1u) << "key 7's";
    EXPECT_EQ(list[1].groups[0].z0, 0u);
    // Tile 129 belongs to an owner that forbids creatures, so no record stands between key 7's and
    // key 8's. Key 8's tile is two further along z than the first, which gives z0 = 16.
    ASSERT_EQ(list[2].groups.size(), 1u) << "key 8's";
    EXPECT_EQ(list[2].groups[0].z0, 16u);
    // The three owned tiles are left out, the forbidden one included: 256 - 3 = 253.
    EXPECT_EQ(list[3].groups.size(), 253u) << "the unowned tiles'";

    EXPECT_EQ(AreaCount(planet.List(7, 0, -1, 0)), 256u) << "the touched chunk of the west neighbour";
    EXPECT_TRUE(planet.List(6, 0, -1, 0).empty());
}

TEST(BigChunkCreatureSpawns, ObjectsPlaceTheirNpcsInTheCentreOnlyAcrossTheSeamAndNeverTwiceOnOneSpot) {
    // The centre is the first big chunk of the planet: its west neighbour lies across the seam.
    CreaturePlanet planet({0, 2048});
    // Positions are in cells, two to a unit, so a full turn around the planet is twice its size.
    const int64_t circumference = 2 * int64_t(RoadStepPlanet::kSize);
    auto npc = [](int64_t x, int64_t y, int64_t z, uint64_t species) {
        TerrainObjectSpawnDefinition_t d;
        d.position = {x, y, z};
        d.size = {2, 4, 2};
        d.itemId = species;
        d.aiId = 10;
        return d;
    };
    const int64_t z0 = 2 * 2048;
    // The centre covers cells 0 to 1023 on x, so 1024 is already outside. The first NPC wraps to
    // cell 300 and occupies 300 and 301; the second starts at 301 and would overlap it.
    planet.creatures.objectSpawns[kObject] = {
        npc(circumference + 300, 601, z0 + 40, kWalker), // unwrapped past the seam: 300 into the centre
        npc(301, 601, z0 + 41, kWalker),                 // on the same spot: refused
        npc(1024, 601, z0 + 40, kWalker),                // the east neighbour's first cell
        npc(500, 601, z0 + 40, 77),                      // no such species
        npc(600, -1, z0 + 40, kWalker),                  // below the world
    };
    TerrainObjectGenerateInfo object;
    object.objectId = kObject;
    object.position = {circumference - 10, 601, z0 + 40};
    {
        MULTILOCK guard(planet.Planet().GetBigChunkData().AllDataStripes());
        // The object is filed under the west neighbour, so the fill has to read the neighbours'
        // objects to find NPCs that stand in the centre.
        planet.Planet().GetBigChunkData().bigChunkObjects[planet.Big(-1, 0).origin] = {object};
    }
    planet.biomes[0].SurfaceSpecies.clear();
    planet.Fill();

    const std::vector<Record_t>& list = planet.List(2, 0);
    ASSERT_EQ(list.size(), 1u) << Describe(list);
    EXPECT_DOUBLE_EQ(list[0].density, 1.0 / 3072);
    // Minimum and maximum are both 1: an object's NPC is one individual at a fixed spot, unlike
    // the open-ended count of ground creatures.
    EXPECT_EQ(list[0].minCount, 1u);
    EXPECT_EQ(list[0].maxCount, 1u);
    ASSERT_EQ(list[0].groups.size(), 1u);
    const Area_t& spot = list[0].groups[0];
    EXPECT_EQ(spot.type, Area_t::kFixedSpot);
    // Cell 300 lies in chunk 2, which starts at 256, hence 44.
    EXPECT_EQ(std::tuple(spot.x0, spot.y0, spot.z0), std::tuple(uint16_t(44), uint16_t(601), uint16_t(40)));
    EXPECT_EQ(spot.elements.at(0).aiId, 10u);
    // Also counts both neighbours' lists, so the NPC at cell 1024 must not have been filed in the
    // east neighbour either.
    size_t records = 0;
    for (int64_t dx = -1; dx <= 1; ++dx)
        for (int64_t cx = 0; cx < 8; ++cx)
            for (int64_t cz = 0; cz < 8; ++cz)
                records += planet.List(cx, cz, dx, 0).size();
    EXPECT_EQ(records, 1u);
}

// The parts of a dungeon place their NPCs that belong to the dungeon in its runs only: by the
// dungeon's name and origin, and one of a part's encounter as the encounter's, at the dungeon's
// level. An NPC that stays out of the dungeon, and an object that is no part of it, place theirs
// in the open world.
TEST(BigChunkCreatureSpawns, ADungeonsPartsPlaceTheirNpcsInItsRunsWithTheirEncounter) {
    CreaturePlanet planet;
    constexpr uint64_t kEntry = 501, kHall = 502, kOutside = 503;
    const int64_t x0 = 2 * planet.centre.x, z0 = 2 * planet.centre.y;
    auto npc = [&](int64_t x, bool ofDungeon, bool ofEncounter) {
        TerrainObjectSpawnDefinition_t d;
        d.position = {x0 + x, 601, z0 + 40};
        d.size = {2, 4, 2};
        d.itemId = kWalker;
        d.belongsToDungeon = ofDungeon;
        d.belongsToEncounter = ofEncounter;
        return d;
    };
    planet.creatures.objectSpawns[kEntry] = {npc(10, true, true)};
    planet.creatures.objectSpawns[kHall] = {npc(20, true, true), npc(30, false, true), npc(40, true, false)};
    planet.creatures.objectSpawns[kOutside] = {npc(50, true, true)};
    std::vector<TerrainObjectGenerateInfo> objects(3);
    for (size_t i = 0; i < 3; ++i) {
        // The order matters: the outsider comes first, and the dungeon's parts are the entry and
        // the hall at indices 1 and 2.
        objects[i].objectId = std::array{kOutside, kEntry, kHall}[i];
        objects[i].position = {x0 + 10 * int64_t(i), 601, z0 + 40};
    }
    const VECTOR3<int64_t> anchor{x0 + 8, 600, z0 + 40};
    auto vault = SharedPointer<GeneratedDungeon>(new GeneratedDungeon(144, anchor, 1));
    vault->name = "Vault";
    // Differs from the anchor on purpose of the check below: runs are recorded with the origin,
    // while the anchor is only the key that links the point of interest to its dungeon.
    vault->origin = {x0 + 10, 601, z0 + 40};
    vault->minLevel = 3;
    auto warden = SharedPointer<const TerrainRecords::DungeonEncounterRecord_t>(
        new TerrainRecords::DungeonEncounterRecord_t(4, "Warden"));
    vault->instanceOwners[1] = warden; // the dungeon's second part, the hall
    {
        MULTILOCK guard(planet.Planet().GetBigChunkData().AllDataStripes());
        planet.Planet().GetBigChunkData().bigChunkObjects[planet.Big().origin] = objects;
    }
    // The range starts at object 1 and holds 2 objects, so object 0 is no part. The dungeon
    // numbers its parts from the start of this range, which makes part 1 the hall, object 2.
    planet.Big().pois = {BigChunkPoI{anchor, 144, 1, 2}};
    planet.Big().generatedPoIs[anchor] = vault;
    planet.biomes[0].SurfaceSpecies.clear();
    planet.Fill();

    // By the spot's x (cells in the chunk): where the NPC stands.
    std::map<uint16_t, std::map<std::string, TerrainRecords::NpcSpawnInstanceEntry_t>> placed;
    for (const Record_t& record : planet.List(0, 0))
        for (const Area_t& area : record.groups)
            placed[area.x0] = record.instances;
    // The spots are 10 cells apart and the models 2 wide, so none is refused as overlapping and
    // each keeps its own key in the map.
    ASSERT_EQ(placed.size(), 5u) << Describe(planet.List(0, 0));
    struct Case {
        const char* what;
        uint16_t x;
        bool inRuns;
        uint64_t encounter;
        uint8_t level;
        uint64_t flags;
    };
    // An encounter value with all bits set means none, and then the level stays 0 without the
    // fixed-level flag. The hall's third NPC shows that staying out of the dungeon outweighs
    // belonging to the encounter.
    const Case cases[] = {
        {"an NPC of the entry, a part without an encounter", 10, true, ~uint64_t(0), 0, 0},
        {"the hall's NPC of its encounter", 20, true, 4, 3, TerrainRecords::NpcSpawnInstanceEntry_t::kFixedLevel},
        {"the hall's NPC that stays out of the dungeon", 30, false, 0, 0, 0},
        {"the hall's NPC of the dungeon, not of its encounter", 40, true, ~uint64_t(0), 0, 0},
        {"an NPC of an object that is no part of the dungeon", 50, false, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(placed.contains(c.x));
        const auto& instances = placed.at(c.x);
        if (!c.inRuns) {
            EXPECT_TRUE(instances.empty()) << "in the open world";
            continue;
        }
        ASSERT_EQ(instances.size(), 1u);
        ASSERT_TRUE(instances.contains("Vault"));
        const TerrainRecords::NpcSpawnInstanceEntry_t& entry = instances.at("Vault");
        EXPECT_EQ(entry.position, vault->origin);
        EXPECT_EQ(entry.instanceValue, c.encounter);
        EXPECT_EQ(entry.level, c.level);
        EXPECT_EQ(entry.flags, c.flags);
    }
}

/// A survey of no ground but the landscapes it names: (owner origin x, z, landscape id).
struct LandscapesOnlySurvey final : CreatureSurvey_t {
    std::set<std::tuple<int64_t, int64_t, int32_t>> landscapes;
    size_t GetGridCount() const override { return 1; }
    // Without tiles no ground creature can spawn, so only the objects' NPCs can end up in the
    // lists.
    const Tile_t* GetTile(size_t, int64_t, int64_t) const override { return nullptr; }
    void ForEachLevel(int64_t, int64_t, uint16_t, uint16_t, FunctionRef<void(const Level_t&)>) const override {}
    bool HasLandscape(const Terrain::ChunkKey_t& owner, int32_t id) const override {
        return landscapes.contains({owner.x, owner.y, id});
    }
};

TEST(BigChunkCreatureSpawns, AnObjectOnALandscapePlacesItsNpcsOnlyWhenTheSurveyHoldsThatLandscape) {
    CreaturePlanet planet;
    planet.biomes[0].SurfaceSpecies.clear();
    const int64_t x0 = 2 * planet.centre.x, z0 = 2 * planet.centre.y;
    TerrainObjectSpawnDefinition_t d;
    d.size = {2, 4, 2};
    d.itemId = kWalker;
    // Landscape 3 of the big chunk east of the object's own (its flags: dx + 1 = 2, dz + 1 = 1).
    const uint32_t onEastLandscape3 = TerrainObjectGenerateInfo::kStandsOnLandscapeFlag | (2u << 5) | (1u << 7) | (3u << 9);
    struct Case {
        const char* name;
        uint32_t flags;
        bool placed;
    };
    // Adding 1 << 9 raises the landscape id from 3 to 4, which the survey does not hold. The last
    // case has no landscape flag, so its NPC is placed without asking the survey.
    const Case cases[] = {{"on the surveyed landscape", onEastLandscape3, true},
                          {"on another landscape of that big chunk", onEastLandscape3 + (1u << 9), false},
                          {"on the ground", 0, true}};
    int64_t shift = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        shift += 10; // each case's NPC on a spot of its own
        for (int64_t cx = 0; cx < 8; ++cx)
            for (int64_t cz = 0; cz < 8; ++cz)
                planet.List(cx, cz).clear();
        // The previous case's fill has left the stage at its end, and a fill on a finished big
        // chunk does nothing. Without this reset the later cases would find empty lists.
        planet.Big().stage.store(kStageQuestsRead);
        d.position = {x0 + 300 + shift, 900, z0 + 40};
        planet.creatures.objectSpawns[kObject] = {d};
        TerrainObjectGenerateInfo object;
        object.objectId = kObject;
        object.flags = c.flags;
        object.position = {x0 + 290 + shift, 900, z0 + 30};
        // The object is the west neighbour's: its landscape is the one of the centre.
        {
            MULTILOCK guard(planet.Planet().GetBigChunkData().AllDataStripes());
            planet.Planet().GetBigChunkData().bigChunkObjects[planet.Big(-1, 0).origin] = {object};
        }
        LandscapesOnlySurvey survey;
        survey.landscapes.insert({planet.centre.x, planet.centre.y, 3});
        const auto around = planet.Around();
        FillBigChunkCreatureSpawns(planet.Planet().GetBigChunkData(), around, {}, planet.memory,
                                   planet.Planet().GetSeedWords(), &survey);
        // The spots lie at cells 310, 320 and 330, all within chunk 2, which covers 256 to 383.
        EXPECT_EQ(planet.List(2, 0).size(), c.placed ? 1u : 0u) << Describe(planet.List(2, 0));
    }
}

TEST(QuestSiteCreatureSurvey, KnowsEachLandscapeGridByItsOwnerAndId) {
    QuestTileGrid_t surface;
    QuestLevelTable_t levels;
    std::vector<QuestTileGrid_t> grids(1);
    grids[0].origin = {1024, 512};
    grids[0].ownerId = 7;
    const QuestSiteCreatureSurvey survey(surface, levels, grids);
    // Owner origin and id must both match; each of the two lookups after this one changes just one
    // of them.
    EXPECT_TRUE(survey.HasLandscape({1024, 512}, 7));
    EXPECT_FALSE(survey.HasLandscape({1024, 512}, 6));
    EXPECT_FALSE(survey.HasLandscape({512, 512}, 7));
}

TEST(BigChunkCreatureSpawns, ALoadedAgainBigChunkGetsTheSameListsAndAFinishedOneNoMore) {
    auto run = [](CreaturePlanet& planet) {
        // The species swap places here, so both reach the lists through the herd entries as well
        // as through the ordinary ones.
        planet.biomes[0].SurfaceHerdSpecies = {CreaturePlanet::Spawn(kCaveDweller)};
        planet.biomes[0].UndergroundHerdSpecies = {CreaturePlanet::Spawn(kWalker)};
        planet.AddCaves({planet.Cave(100, 290, 100), planet.Cave(400, 280, 700)});
        planet.Fill();
        std::string all;
        for (int64_t cx = 0; cx < 8; ++cx)
            for (int64_t cz = 0; cz < 8; ++cz)
                all += Describe(planet.List(cx, cz));
        return all;
    };
    CreaturePlanet first, second;
    const std::string lists = run(first);
    // Guards the comparison below, which two lists lacking a species would also pass.
    EXPECT_NE(lists.find(" s2 "), std::string::npos);
    EXPECT_NE(lists.find(" s1 "), std::string::npos);
    EXPECT_EQ(run(second), lists);
    EXPECT_EQ(first.Big().stage.load(), uint32_t(kStageQuestsMade));
    // Records that name a species survive a fill, so a second one that did run would add to them
    // and change the text.
    first.Fill();
    std::string again;
    for (int64_t cx = 0; cx < 8; ++cx)
        for (int64_t cz = 0; cz < 8; ++cz)
            again += Describe(first.List(cx, cz));
    EXPECT_EQ(again, lists) << "a big chunk past its final step keeps its lists";
}

} // namespace
} // namespace big_chunk_creature_spawns_test
