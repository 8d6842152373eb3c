#include <gtest/gtest.h>

#include <future>
#include <set>
#include <string>
#include <thread>

#include "core/Time.h"
#include "terrain/TerrainCacheSweeps.h"
#include "terrain/TerrainGeneration.h"
#include "terrain/WorldTick.h"
#include "terrain/objects/TerrainObjectPoIs.h"
#include "terrain/objects/UndergroundLandscape.h"
#include "terrain/planet/BiomeIdentifiers.h"
#include "tests/support/Eventually.h"
#include "tests/terrain/objects/CombinedFixture.h"

namespace {

using V = VECTOR3<int64_t>;
using Key = LandscapeCacheRegistry_t::Key_t;

std::shared_ptr<LandscapeCache_t> Shape(uint32_t side) {
    auto cache = std::make_shared<LandscapeCache_t>();
    cache->size = side;
    return cache;
}

// One build per key, also when a second caller arrives while the first builds: it waits and gets
// the same shape.
TEST(LandscapeCacheRegistry, BuiltOnceForTwoCallersAtOnce) {
    LandscapeCacheRegistry_t registry;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<int> builds{0};
    std::atomic<bool> started{false};
    const auto build = [&] {
        ++builds;
        started = true;
        released.wait();
        return Shape(100);
    };
    auto first = std::async(std::launch::async, [&] { return registry.Get({7, 9}, build, 1); });
    ASSERT_TRUE(Eventually([&] { return started.load(); }));
    auto second = std::async(std::launch::async, [&] { return registry.Get({7, 9}, build, 2); });
    EXPECT_EQ(second.wait_for(std::chrono::seconds(0)), std::future_status::timeout) << "it waits for the build";
    release.set_value();
    const std::shared_ptr<const LandscapeCache_t> a = first.get(), b = second.get();
    ASSERT_TRUE(a);
    EXPECT_EQ(a, b);
    EXPECT_EQ(builds.load(), 1);
    EXPECT_EQ(registry.Get({7, 9}, build, 3), a);
    EXPECT_EQ(builds.load(), 1);
    EXPECT_EQ(registry.Get({7, 10}, build, 3)->size, 100u) << "another seed is another shape";
    EXPECT_EQ(builds.load(), 2);
}

// A build that fails (null or an exception) wakes its waiters with nothing, leaves no entry, is
// reported once per key, and the next request builds again.
TEST(LandscapeCacheRegistry, FailedBuildWakesWaitersAndLeavesNoEntry) {
    const size_t logged = TestErrorLogText().size();
    LandscapeCacheRegistry_t registry;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> started{false};
    const auto failing = [&]() -> std::shared_ptr<LandscapeCache_t> {
        started = true;
        released.wait();
        return nullptr;
    };
    auto first = std::async(std::launch::async, [&] { return registry.Get({5, 6}, failing, 1); });
    ASSERT_TRUE(Eventually([&] { return started.load(); }));
    auto second = std::async(std::launch::async, [&] { return registry.Get({5, 6}, failing, 1); });
    release.set_value();
    EXPECT_FALSE(first.get());
    EXPECT_FALSE(second.get()) << "the waiter is woken with nothing";
    EXPECT_EQ(registry.Count(), 0u);
    EXPECT_FALSE(registry.Get({5, 6}, [&]() -> std::shared_ptr<LandscapeCache_t> { throw std::bad_alloc(); }, 2));
    EXPECT_EQ(registry.Count(), 0u);
    const std::string lines = TestErrorLogText().substr(logged);
    EXPECT_NE(lines.find("Underground landscape 5 with seed 6 places nothing"), std::string::npos) << lines;
    EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 1) << "once per landscape and seed: " << lines;
    EXPECT_TRUE(registry.Get({5, 6}, [] { return Shape(10); }, 3)) << "a later request builds again";
}

// A sweep forgets shapes idle for 121 s or more, keeps younger ones, leaves holders' shapes
// alive, and does nothing while another thread holds the registry.
TEST(LandscapeCacheRegistry, SweepDropsIdleShapes) {
    LandscapeCacheRegistry_t registry;
    constexpr int64_t kSecond = 10000000;
    const std::shared_ptr<const LandscapeCache_t> old = registry.Get({1, 1}, [] { return Shape(8); }, 0);
    registry.Get({1, 2}, [] { return Shape(8); }, 2 * kSecond);
    {
        const std::unique_lock<std::mutex> held = registry.Hold();
        std::thread sweeper([&] { EXPECT_FALSE(registry.Sweep(500 * kSecond)); });
        sweeper.join();
    }
    EXPECT_EQ(registry.Count(), 2u) << "skipped while held";
    EXPECT_TRUE(registry.Sweep(122 * kSecond));
    EXPECT_EQ(registry.Count(), 1u) << "idle 122 s: forgotten; idle 120 s: kept";
    EXPECT_EQ(old->size, 8u) << "the holder's shape lives on";
    int builds = 0;
    registry.Get({1, 1}, [&] { ++builds; return Shape(8); }, 123 * kSecond);
    EXPECT_EQ(builds, 1) << "asked again, it is built again";
    EXPECT_TRUE(registry.Sweep(242 * kSecond));
    EXPECT_EQ(registry.Count(), 1u) << "(1, 2), idle since 2 s, goes; (1, 1), used at 123 s, stays";
}

std::atomic<int> g_sweeps{0};
void CountSweep() { ++g_sweeps; }

// The terrain's world tick runs the registered sweeps before its own work, each sweep once
// however often it was registered (the server registers the landscapes' shape sweep).
TEST(LandscapeCacheRegistry, TheTerrainTickRunsTheSweeps) {
    AddWorldTickSweep(&CountSweep);
    AddWorldTickSweep(&CountSweep);
    const int before = g_sweeps.load();
    SharedPointer<Terrain> terrain = MakeFlatTerrain(false);
    BlockUpdateQueue queue;
    ASSERT_TRUE(WorldTick::DoWorldTick(*terrain, queue, WorldTick::kIntervalMs));
    EXPECT_EQ(g_sweeps.load(), before + 1);
}

/// Landscapes over the fixture's flat ground at height 10: 500 (side 100, two biomes, a
/// transition), 501 (a height formula that cannot be compiled), 502 (as 500, extending down).
class Landscape : public CombinedFixture {
protected:
    Landscape() {
        // Shapes built over another test's templates of the same IDs point into those templates.
        LandscapeCacheRegistry_t::Process().Sweep(TIME::Now().ticks + 1000 * LandscapeCacheRegistry_t::kIdleTicks);
        const std::string biomes = R"(
            <biome Name="Rock"><defaultMaterial ID="1"/><noise WaveLength="32" Octaves="3" Seed="3"/>
              <height Value="{Noise(0)} * 4 + 10"/></biome>
            <biome Name="Lake"><defaultMaterial ID="1"/><noise WaveLength="8" Octaves="2" Seed="4"/>
              <height Value="{Noise(0)} * 2 - 6"/></biome>
            <biome Name="Shore"><defaultMaterial ID="1"/><height Value="2"/></biome>
            <biomes><x Name="Rock"><category>Dry</category></x><x Name="Lake"><category>Wet</category></x></biomes>
            <biomeTransition><x Name="Shore"><transition From="Rock" To="Lake" Size="2" Priority="1"/></x></biomeTransition>)";
        LoadTypes(R"(<o ID="500" Type="undergroundLandscape"><diameter Min="50" Max="50"/>
                     <distanceToSurface>20</distanceToSurface>)" + biomes + R"(</o>
                  <o ID="501" Type="undergroundLandscape"><diameter Min="50" Max="50"/>
                     <biome Name="Bad"><defaultMaterial ID="1"/><height Value="{Unknown(1)}"/></biome>
                     <biomes><x Name="Bad"/></biomes></o>
                  <o ID="502" Type="undergroundLandscape"><diameter Min="50" Max="50"/><extendDown/>
                     <distanceToSurface>20</distanceToSurface>)" + biomes + R"(</o>
                  <o ID="503" Type="undergroundLandscape"><diameter Min="225" Max="225"/>)" + biomes + R"(</o>)");
    }
    const TerrainObjectUndergroundLandscape& Of(uint64_t id) { return *Get<TerrainObjectUndergroundLandscape>(id); }
    PoILayoutArgs_t LayoutArgs(uint64_t seed, const HeightMap& heights) {
        PoILayoutArgs_t args;
        args.terrain = terrain.get();
        args.objects = &generator;
        args.heights = &heights;
        args.biomes = &biomes;
        args.anchor = {100, 10, 100};
        args.seed = seed;
        args.islandCounter = &counter;
        args.grid = &grid;
        args.placed = &placed;
        return args;
    }
    int32_t counter = 3;
    std::vector<TerrainObjectGenerateInfo> placed;
};

// The shape: N = 100 for Min = Max = 50; built once and shared; built again after it was
// forgotten, it comes out the same. Inside the disc every column has a floor, a biome and a
// density; the lowest ground layer ends at 0 or above.
TEST_F(Landscape, ShapeIsTheSameEveryTime) {
    for (uint64_t seed : {1u, 77u, 123456789u}) EXPECT_EQ(Of(500).GetDiameter(seed), 100u);
    const std::shared_ptr<const LandscapeCache_t> cache = Of(500).GetCache(42);
    ASSERT_TRUE(cache);
    EXPECT_EQ(Of(500).GetCache(42), cache);
    EXPECT_EQ(cache->size, 100u);
    EXPECT_EQ(cache->thicknessScale, 25u);
    size_t inside = 0;
    for (size_t i = 0; i < cache->heights.size(); ++i) {
        const bool column = cache->density[i] > 0;
        EXPECT_EQ(column, cache->heights[i] != kNoLandscapeColumn) << i;
        if (!column)
            continue;
        ++inside;
        EXPECT_NE(cache->biomes[i], nullptr);
        EXPECT_LE(cache->density[i], 1.0);
        EXPECT_LE(int64_t(cache->heights[i]) + cache->Cavity(i) + 2, cache->maxTop);
    }
    EXPECT_GT(inside, 2000u);
    EXPECT_EQ(cache->density[0], 0.0) << "a corner (r > 1) is outside whatever the noise";
    // Side 100: a coarse grid of 6 x 6 gets one seed, so one base biome grows over all of it and
    // no transition applies.
    std::set<const BiomeIdentifierSingle*> kinds;
    for (const BiomeIdentifierSingle* biome : cache->biomes) kinds.insert(biome);
    ASSERT_EQ(kinds.size(), 1u);
    EXPECT_EQ((*kinds.begin())->GetName().find("Shore"), std::string::npos);

    LandscapeCacheRegistry_t::Process().Sweep(TIME::Now().ticks + 200 * int64_t(10000000));
    const std::shared_ptr<const LandscapeCache_t> again = Of(500).GetCache(42);
    ASSERT_TRUE(again);
    EXPECT_NE(again, cache) << "forgotten and built anew";
    EXPECT_EQ(again->heights, cache->heights);
    EXPECT_EQ(again->biomes, cache->biomes);
    EXPECT_EQ(again->density, cache->density);
    EXPECT_EQ(again->maxTop, cache->maxTop);
    EXPECT_EQ(again->baseOffset, cache->baseOffset);
    EXPECT_NE(Of(500).GetCache(43)->heights, cache->heights) << "another seed, another landscape";
}

// Side 450: four seeding attempts on a 17 x 17 coarse grid; wherever rock meets lake, the shore
// transition lies between them.
TEST_F(Landscape, TransitionsWhereBaseBiomesMeet) {
    bool bothSeen = false;
    for (uint64_t seed = 1; seed <= 6; ++seed) {
        const std::shared_ptr<const LandscapeCache_t> cache = Of(503).GetCache(seed);
        ASSERT_TRUE(cache);
        EXPECT_EQ(cache->size, 450u);
        std::set<std::string> names;
        for (const BiomeIdentifierSingle* biome : cache->biomes)
            if (biome) names.insert(biome->GetName().substr(biome->GetName().rfind('.') + 1));
        if (names.contains("Rock") && names.contains("Lake")) {
            bothSeen = true;
            EXPECT_TRUE(names.contains("Shore")) << seed;
        } else {
            EXPECT_FALSE(names.contains("Shore")) << seed << ": no border, no transition";
        }
    }
    EXPECT_TRUE(bothSeen);
}

// Two threads asking for one new shape at once get one shape.
TEST_F(Landscape, TwoThreadsShareOneBuild) {
    auto a = std::async(std::launch::async, [&] { return Of(500).GetCache(4242); });
    auto b = std::async(std::launch::async, [&] { return Of(500).GetCache(4242); });
    const auto first = a.get(), second = b.get();
    ASSERT_TRUE(first);
    EXPECT_EQ(first, second);
}

// A landscape whose shape cannot be built places nothing and hands out no maps.
TEST_F(Landscape, UnbuildableShapePlacesNothing) {
    EXPECT_FALSE(Of(501).GetCache(1));
    EXPECT_FALSE(Of(501).GenerateLayout(LayoutArgs(1, ground)));
    EXPECT_TRUE(placed.empty());
    EXPECT_EQ(counter, 3);
    TerrainObjectGenerateInfo record = Placed(501, {50, 0, 50}, {100, 10, 100});
    record.instanceWord = 1;
    EXPECT_EQ(Of(501).GetLandscapeMaps(ground, record).first, nullptr);
}

// Under the surface: the top lies distanceToSurface below the lowest ground; with extendDown the
// box reaches 0 and the cavity stays where it was; a shallow surface or a hole gives (0, 0),
// which the layout still records.
TEST_F(Landscape, FitToSurface) {
    const std::shared_ptr<const LandscapeCache_t> cache = Of(500).GetCache(42);
    ASSERT_TRUE(cache);
    const int64_t maxTop = cache->maxTop;
    FlatGround deep(-500, 1000, uint16_t(maxTop + 300), true);
    deep.lows[{51, 51}] = uint16_t(maxTop + 200); // outside the disc: it does not count
    using Fit = TerrainObjectUndergroundLandscape::Fit_t;
    const Fit fit = Of(500).FitToSurface(deep, 50, 50, *cache);
    EXPECT_EQ(fit, (Fit{uint16_t(300 - 20), uint16_t(maxTop)}));
    const Fit down = Of(502).FitToSurface(deep, 50, 50, *Of(502).GetCache(42));
    EXPECT_EQ(down, (Fit{0, uint16_t(maxTop + 280)}));

    FlatGround shallow(-500, 1000, uint16_t(maxTop + 19), true);
    EXPECT_EQ(Of(500).FitToSurface(shallow, 50, 50, *cache), (Fit{}));
    deep.holes.insert({149, 149});
    EXPECT_EQ(Of(500).FitToSurface(deep, 50, 50, *cache), (Fit{}));

    ASSERT_TRUE(Of(500).GenerateLayout(LayoutArgs(42, shallow)));
    ASSERT_EQ(placed.size(), 1u);
    EXPECT_EQ(placed[0].position, (V{50, 0, 50}));
    EXPECT_EQ(placed[0].size, (V{100, 0, 100}));
    EXPECT_EQ(placed[0].flags, (3u << 9) | 0xB0u);
    EXPECT_EQ(counter, 4);
    EXPECT_EQ(Of(500).GetAccessPoints(shallow, {100, 10, 100}, 42).size(), 1u);

    // Columns whose cavity reaches the surface are access points; under deep ground there are none.
    FlatGround low(-500, 1000, 5, true);
    const std::vector<TerrainObject::AABB_t> open = Of(500).GetAccessPoint(low, {100, 10, 100}, 42);
    ASSERT_FALSE(open.empty());
    for (const TerrainObject::AABB_t& box : open) {
        EXPECT_EQ(box.size.x, 1);
        EXPECT_GE(box.size.y, 5);
        EXPECT_EQ(box.position.y, 0);
    }
    deep.holes.clear();
    EXPECT_TRUE(Of(500).GetAccessPoint(deep, {100, 10, 100}, 42).empty());
}

// A chunk inside the landscape: its preparation carries the landscape's floors (absolute) and no
// planet biome; its blocks have ground up to each floor and an open cavity above it; a chunk
// generated twice is the same.
TEST_F(Landscape, ChunkInsideTheLandscape) {
    const std::shared_ptr<const LandscapeCache_t> cache = Of(500).GetCache(42);
    ASSERT_TRUE(cache);
    FlatGround deep(-500, 1000, uint16_t(cache->maxTop + 300), true);
    ASSERT_TRUE(Of(500).GenerateLayout(LayoutArgs(42, deep)));
    const TerrainObjectGenerateInfo record = placed[0];
    const int64_t base = record.position.y; // 280: without extendDown the floors start at the box
    ASSERT_GT(cache->density[50 * 100 + 50], 0.0) << "the centre lies in the landscape";

    // The landscape maps answer the floors raised to the box.
    const auto [heights, biomeMap] = Of(500).GetLandscapeMaps(deep, record);
    ASSERT_TRUE(heights && biomeMap);
    EXPECT_EQ(heights->GetHeight(100, 100), uint16_t(base + cache->heights[50 * 100 + 50]));
    EXPECT_EQ(heights->GetHeight(10, 10), deep.GetHeight(10, 10)) << "outside the square the ground answers";
    EXPECT_EQ(biomeMap->GetBiome(100, 100), kNoPlanetBiome);

    ChunkPreparation_t map;
    const std::vector<const BiomeBase_t*> noBiomes;
    const ChunkHeightMap::Offset_t noOffset{};
    const ChunkHeightMap chunkGround(0, nullptr, nullptr, noOffset, noBiomes);
    // The chunk whose first cell is (64, y, 64).
    Of(500).PrepareChunk(chunkGround, {50 - 64, record.position.y, 50 - 64}, record.size, record.instanceWord, map);
    EXPECT_EQ(map.biomes.size(), 3u) << "every landscape biome";
    for (int64_t x = 0; x < 86; ++x)
        for (int64_t z = 0; z < 86; ++z) {
            const size_t at = size_t((z + 14) * 100 + x + 14);
            const uint16_t prepared = map.heights[size_t(x * 128 + z)];
            if (!(cache->density[at] > 0)) {
                EXPECT_EQ(prepared, ChunkPreparation_t::kNoOverride);
                continue;
            }
            EXPECT_EQ(prepared, uint16_t(base + cache->heights[at])) << x << "," << z;
            EXPECT_EQ(map.biomeIndices[size_t(x * 128 + z)], kNoPlanetBiome);
        }

    // Blocks of the section whose first cell is (64, 128 * k, 64) holding the centre's floor.
    const int64_t centreFloor = base + cache->heights[50 * 100 + 50];
    const int64_t section = centreFloor / 128;
    const auto generate = [&] {
        TerrainRecords::FullChunk_t chunk;
        chunk.origin = {32, 64 * section, 32};
        Of(500).Generate(chunk, chunkGround, {50 - 64, record.position.y - 128 * section, 50 - 64}, record.size,
                         record.instanceWord, 0, nullptr, "");
        return chunk.cells;
    };
    const std::vector<uint32_t> cells = generate();
    EXPECT_EQ(generate(), cells);
    const int64_t local = centreFloor - 128 * section;
    const auto cell = [&](int64_t y) {
        return cells[TerrainRecords::FullChunk_t::IndexOf({uint8_t(36), uint8_t(y), uint8_t(36)})];
    };
    EXPECT_NE(cell(local), 0u) << "ground at the floor";
    if (local + 1 < 128 && cache->Cavity(50 * 100 + 50) > 1) {
        EXPECT_EQ(cell(local + 1) & 0xE0000000u, cell(local + 1) == 0 ? 0u : 0x40000000u) << "air or liquid above it";
    }
}

} // namespace
