// The terrain objects an effect builds while its owner fights, through the NPC tick's effect
// pass on a flat planet: placed when due, kept with the owner and taken away with the fight.
#include <gtest/gtest.h>

#include <pugixml.hpp>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/Host.h"
#include "core/JobManager.h"
#include "core/Mutex.h"
#include "game/instances/TerrainEffectRuntime.h"
#include "game/instances/TerrainEffectTypeLoader.h"
#include "terrain/BlockCursor.h"
#include "terrain/objects/TerrainObject.h"
#include "terrain/objects/TerrainObjectGenerator.h"
#include "terrain/objects/TerrainObjectHosts.h"
#include "terrain/planet/HeightMaps.h"
#include "tests/support/TerrainStandIns.h"
#include "tests/support/Eventually.h"
#include "tests/support/TempFolder.h"
#include "tests/terrain/FlatTerrain.h"
#include "tests/world/characters/TestCharacters.h"
#include "world/npcs/definitions/LootTable.h"

namespace effect_spawn_objects_test {

// TIME values here count 10000 units to the millisecond, so a tick at 150 ms is 1,500,000 units
// after the effect's start.
constexpr int64_t kMs = 10000;
constexpr uint64_t kWallObject = 900;
// GenerateSparse writes this value and WallStands looks for it. It has to differ from what
// FlatTerrain::Generated gives in the wall's cells, or a standing wall could not be told from
// untouched ground.
constexpr uint32_t kWall = 0x20000009;

// A flat terrain that counts as a planet.
class FlatPlanet final : public FlatTerrain {
public:
    // Terrain is a virtual base, so the most derived class initialises it: these arguments are the
    // ones that count, and whatever FlatTerrain passes to Terrain is ignored here.
    FlatPlanet() : Terrain(kFlatTerrainFolder, kFlatTerrainLocation, 77, false), FlatTerrain(false) {}
    int32_t GetTerrainType() const override { return 0; }
};

// Three cells wide and two high, standing on whatever floor its height map gives; it remembers
// how it was asked to stand.
class Wall final : public TerrainObject {
public:
    explicit Wall(uint64_t id) : TerrainObject(id) {}
    // Accepts every position and returns it unchanged in a single record, so the corner found
    // later in the owner's records shows exactly where the effect asked the object to stand.
    bool TryGenerate(const TryGenerateArgs_t& args, std::vector<TerrainObjectGenerateInfo>& result) const override {
        lastMode = args.mode;
        lastCentred = args.secondFlag;
        // The floor is sampled at the wall's corner column only; -1 means no height map was
        // passed.
        lastFloor = args.heights ? args.heights->GetHeight(args.position.x, args.position.z) : -1;
        TerrainObjectGenerateInfo record;
        record.objectId = ID;
        record.position = args.position;
        record.size = {3, 2, 1};
        result.push_back(record);
        return true;
    }
    // Uses x and z from the placement but takes each column's base height from the height map,
    // ignoring placement.position.y. With a floor of 50 and a corner at (18, 18) it fills x 18..20
    // and y 50..51 at z 18, one cell deep to match size.z.
    void GenerateSparse(const SparseTarget_t& target, const TerrainObjectGenerateInfo& placement,
                        const HeightMapDynamic_t& heights, const CoverArray_t&, uint8_t, uint8_t, const std::string&,
                        const VECTOR3<int64_t>&, const VECTOR3<int64_t>&, uint64_t, bool) const override {
        for (int64_t x = 0; x < placement.size.x; ++x)
            for (int64_t y = 0; y < placement.size.y; ++y) {
                const int64_t px = placement.position.x + x, pz = placement.position.z;
                target.blocks[{px, heights.GetHeight(px, pz) + y, pz}] = kWall;
            }
    }
    // Writes nothing, so the wall's cells can come only from GenerateSparse.
    void Generate(TerrainRecords::FullChunk_t&, const ChunkHeightMap&, const VECTOR3<int64_t>&, const VECTOR3<int64_t>&,
                  uint64_t, uint32_t, const CoverMaterialBlock_t*, const std::string&) const override {}
    GenerationInfo_t GetGenerationInfo() const override { return {}; }
    uint32_t GetTypeID() const override { return 5; }

    // Mutable because TryGenerate is const. 99 and -1 are values the first test does not expect,
    // so a wall that was never asked to stand shows up there.
    mutable uint32_t lastMode = 99;
    mutable bool lastCentred = false;
    mutable int64_t lastFloor = -1;
};

// Answers every lookup with "not found", which lets the generators load their files without items,
// species or loot lists behind them.
struct NoDefinitions final : TerrainObjectDefinitionHost {
    SharedPointer<const Item> GetItem(uint64_t) override { return {}; }
    std::optional<int32_t> FindSpawnableSpecies(uint64_t) override { return std::nullopt; }
    bool IsLoadableModelItem(uint64_t) override { return false; }
    std::shared_ptr<const LootList_t> ParseLootList(const pugi::xml_node&) override { return nullptr; }
};

class EffectSpawnObjects_f : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(JobManager::Start(1));
        // Each terrain is handed the shared pointer that owns it; the first test locks the terrain
        // kept in a placement record and compares it with planet.
        planet->SetSelf(planet);
        moon->SetSelf(moon);
        wall = new Wall(kWallObject);
        // The shared pointer made in the task takes ownership; the raw wall pointer only observes,
        // so the tests can read what TryGenerate noted. The Find check below proves that the task
        // ran and this very object was registered.
        generator.AddStructureTask(kWallObject, [this] { return SharedPointer<const TerrainObject>(wall); });
        // An empty list, so the wall from the structure task is the only object this file load
        // leaves to be found.
        folder.Put("terrainobjects.xml", "<terrainobjects/>");
        generator.LoadFromFile(folder.Path("terrainobjects.xml"), folder.Dir().string() + "/", {1, folder.Dir().string() + "/"});
        ASSERT_EQ(generator.Find(kWallObject), wall);
        QueueThreadMemory_t& memory = GetQueueThreadMemory();
        // The slot's previous content is kept for TearDown. The replacement has a deleter that
        // does nothing, because the generator is a fixture member and must not be freed through
        // the slot.
        saved = std::move(memory.terrainObjects);
        memory.terrainObjects = ForeignSlot<TerrainObjectGenerator>(&generator, [](TerrainObjectGenerator*) {});
        // The delay of 100 ms is what the ticks at 50 and 150 straddle, and the name "Wall"
        // becomes the key under which the owner keeps the placement.
        type = SharedPointer<const TerrainEffectType>(
            TerrainEffectTypeLoader::ReadText(R"(<terrainEffects><effect ID="4242" Size="2,2,2" DespawnAfterCombat="0">
                <spawnObject ID="900" Name="Wall" Delay="100" Centered="0"/></effect></terrainEffects>)")
                .at(0));
        ASSERT_EQ(type->spawnObjects.size(), 1u);
        // Every test therefore starts with the owner already fighting.
        Fight(true);
    }
    // The order matters: the fight ends while the job manager still runs, since the wall is taken
    // away with some lag, and the slot is restored before the generator it points to is destroyed
    // with the fixture.
    void TearDown() override {
        Fight(false);
        JobManager::Stop();
        GetQueueThreadMemory().terrainObjects = std::move(saved);
    }
    // Puts the owner into a fight with its foe or ends it through the combat rules.
    void Fight(bool on) {
        SharedPointer<CharacterBase> a(owner), b(foe);
        // Both characters' mutexes are held for the change. Sorting them by address gives one
        // fixed locking order, and dropping duplicates avoids locking the same mutex twice should
        // both characters share one.
        std::vector<MutexBase*> locks{&owner->GetMutex(), &foe->GetMutex()};
        std::sort(locks.begin(), locks.end());
        locks.erase(std::unique(locks.begin(), locks.end()), locks.end());
        MULTILOCK both{std::span<MutexBase* const>(locks)};
        if (on) {
            // The partnership is entered on both sides, with weak pointers so that two fighters do
            // not keep each other alive.
            owner->combatPartners[foe.get()] = WeakPointer<CharacterBase>(b);
            foe->combatPartners[owner.get()] = WeakPointer<CharacterBase>(a);
        } else {
            // This also runs when the fight is already over, as in TearDown after a test that
            // ended it itself.
            CharacterBase::EndCombatWith(a, b);
        }
    }
    // Effect positions are in units of two cells. Centre (10, 26, 10) with size 2 has its low
    // corner at (9, 25, 9), which is cell (18, 50, 18); the centre itself falls on cell (20, 52,
    // 20). An empty owner pointer gives an effect without an owner.
    SharedPointer<TerrainEffect> Place(SharedPointer<CharacterBase> by, VECTOR3<double> direction) {
        SharedPointer<TerrainEffect> effect(new TerrainEffect(TerrainEffect::NewPlacedId(), type, {10, 26, 10},
                                                              type->size, direction, {}, WeakPointer<CharacterBase>(by),
                                                              TIME(start), Terrain::kOpenWorld, {}, {}));
        return effect;
    }
    uint32_t Read(Terrain& terrain, int64_t x, int64_t y, int64_t z) {
        Terrain::BlockCursor_t cursor;
        // Asks for the chunk to be loaded, so a cell can be read even if nothing touched its chunk
        // before. A failed read is reported as a test failure but still returns 0.
        cursor.load = true;
        Terrain::BlockDataType value = 0;
        EXPECT_EQ(terrain.GetBlock(ModelPosition(x, int32_t(y), z), &value, nullptr, nullptr, nullptr,
                                   EChunkLock::BlockShared, cursor),
                  Terrain::EGetBlockResult::Block);
        return value;
    }
    // The wall's six cells: (18..20, 50..51, 18) for an effect at (10, 26, 10) of size 2.
    bool WallStands(Terrain& terrain) {
        for (int64_t x = 18; x <= 20; ++x)
            for (int64_t y = 50; y <= 51; ++y)
                if (Read(terrain, x, y, 18) != kWall)
                    return false;
        return true;
    }
    bool WallGone(Terrain& terrain) {
        // Compares with the generated ground, so the cells must be restored rather than merely
        // emptied. A half-removed wall satisfies neither this nor WallStands.
        for (int64_t x = 18; x <= 20; ++x)
            for (int64_t y = 50; y <= 51; ++y)
                if (Read(terrain, x, y, 18) != FlatTerrain::Generated(x, y, 18))
                    return false;
        return true;
    }
    size_t Placements() {
        // Takes the owner's mutex itself, so callers must not hold it. A missing key counts as no
        // placements.
        LOCK lock(owner->GetMutex());
        auto found = owner->combatObjects.find("Wall");
        return found == owner->combatObjects.end() ? 0 : found->second.size();
    }
    // The NPC tick's share of one effect at `ms` after its start.
    void TickAt(Terrain& terrain, TerrainEffect& effect, int64_t ms) {
        TickTerrainEffect(terrain, effect, TIME(start + ms * kMs));
    }

    TerrainStandIns standIns;
    CoreTestHosts core;
    TerrainEffectRuntime runtime;
    ScopedHost<TerrainEffectRunHost> installedRuntime{runtime};
    NoDefinitions definitions;
    ScopedHost<TerrainObjectDefinitionHost> definitionHost{definitions};
    TempFolder folder{"tessaroth-spawn-objects-"};
    TerrainObjectGenerator generator;
    Wall* wall = nullptr;
    ForeignSlot<TerrainObjectGenerator> saved{nullptr, nullptr};
    SharedPointer<Terrain> planet{new FlatPlanet};
    SharedPointer<Terrain> moon{new FlatTerrain(false)}; // not a planet
    SharedPointer<TestCharacter> owner{new TestCharacter(BUFFCAUSER_NPC, 0x7100)};
    SharedPointer<TestCharacter> foe{new TestCharacter(BUFFCAUSER_NPC, 0x7200)};
    SharedPointer<const TerrainEffectType> type;
    const int64_t start = 5000 * kMs;
};

TEST_F(EffectSpawnObjects_f, ADueObjectStandsOnTheEffectsFloorUntilTheFightEnds) {
    SharedPointer<TerrainEffect> effect = Place(owner, {0, 0, 1});
    ASSERT_TRUE(WallGone(*planet));
    TickAt(*planet, *effect, 50);
    EXPECT_TRUE(WallGone(*planet)) << "not due before its delay";
    EXPECT_EQ(Placements(), 0u);
    TickAt(*planet, *effect, 150);
    EXPECT_EQ(wall->lastMode, 1u) << "facing +z";
    EXPECT_FALSE(wall->lastCentred);
    EXPECT_EQ(wall->lastFloor, 50) << "the effect's floor in cells";
    EXPECT_TRUE(WallStands(*planet));
    ASSERT_EQ(Placements(), 1u);
    {
        // The block ends the lock before the next tick and before Fight, which takes the same
        // mutex.
        LOCK lock(owner->GetMutex());
        const auto& [number, records] = *owner->combatObjects.at("Wall").begin();
        // The number is the key of this placement among those named "Wall"; it must not be the one
        // reserved for permanent edits, since this wall has to go again.
        EXPECT_NE(number, Terrain::kPermanentEdit);
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].corner, (VECTOR3<int64_t>{18, 50, 18}));
        EXPECT_EQ(records[0].size, (VECTOR3<uint64_t>{3, 2, 1}));
        EXPECT_EQ(records[0].terrain.Lock(), planet);
    }
    // Well past the delay and with the fight still on: a second placement would raise the count to
    // 2.
    TickAt(*planet, *effect, 400);
    EXPECT_EQ(Placements(), 1u) << "each object is placed once";

    Fight(false);
    // Polled, because the cells may return to the ground only some time after the fight has ended.
    EXPECT_TRUE(Eventually([&] { return WallGone(*planet); })) << "the fight took its wall with it";
    EXPECT_EQ(Placements(), 0u);
}

TEST_F(EffectSpawnObjects_f, NothingIsBuiltWithoutAFightingOwnerOrOffAPlanet) {
    // Each case breaks just one of the conditions for building and keeps the others, so a wall
    // that appears points to the condition that was not checked.
    struct Case {
        const char* what;
        bool planetTerrain, withOwner, fighting;
    };
    for (const Case& c : std::initializer_list<Case>{{"no owner", true, false, true},
                                                      {"an owner out of combat", true, true, false},
                                                      {"not a planet", false, true, true}}) {
        SCOPED_TRACE(c.what);
        Fight(c.fighting);
        Terrain& terrain = c.planetTerrain ? *planet : *moon;
        SharedPointer<TerrainEffect> effect =
            Place(c.withOwner ? SharedPointer<CharacterBase>(owner) : SharedPointer<CharacterBase>(), {1, 0, 0});
        // The same 150 ms that builds the wall in the first test, so the delay cannot be the
        // reason nothing appears.
        TickAt(terrain, *effect, 150);
        EXPECT_TRUE(WallGone(terrain));
        EXPECT_EQ(Placements(), 0u);
        // Leaves no fight behind, so the next case starts from the state it sets itself.
        Fight(false);
    }
}

// The sample circle (data/terraineffects.xml) raises the sample milestone (data/terrainobjects.xml)
// at its centre: the real structure is placed, kept with its owner and taken away with the fight.
TEST_F(EffectSpawnObjects_f, TheSampleCircleRaisesTheSampleMilestone) {
    const std::string root = std::string(TESSAROTH_SOURCE_DIR) + "/";
    TerrainObjectGenerator sample;
    sample.LoadFromFile(root + "data/terrainobjects.xml", root + "data/terrainobjects/", {1, root});
    ASSERT_NE(sample.Find(131), nullptr);
    // The tick now finds the sample objects instead of the fixture's wall. The slot does not own
    // this local generator either.
    GetQueueThreadMemory().terrainObjects = ForeignSlot<TerrainObjectGenerator>(&sample, [](TerrainObjectGenerator*) {});
    std::string text;
    {
        std::FILE* file = std::fopen((root + "data/terraineffects.xml").c_str(), "rb");
        ASSERT_TRUE(file);
        char buffer[4096];
        // The last read is usually shorter than the buffer, so only the n bytes received are
        // appended; a count of 0 ends the loop.
        for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;)
            text.append(buffer, n);
        std::fclose(file);
    }
    SharedPointer<const TerrainEffectType> circle;
    for (const SharedPointer<TerrainEffectType>& t : TerrainEffectTypeLoader::ReadText(text))
        if (t->id == 974)
            circle = SharedPointer<const TerrainEffectType>(t);
    ASSERT_TRUE(circle);
    // Built directly rather than through Place, because it takes the circle's own size and
    // direction.
    SharedPointer<TerrainEffect> effect(new TerrainEffect(TerrainEffect::NewPlacedId(), circle, {10, 26, 10}, circle->size,
                                                          circle->direction, {}, WeakPointer<CharacterBase>(
                                                              SharedPointer<CharacterBase>(owner)),
                                                          TIME(start), Terrain::kOpenWorld, {}, {}));
    TickAt(*planet, *effect, 600);
    CombatPlacement_t records;
    {
        LOCK lock(owner->GetMutex());
        auto found = owner->combatObjects.find("Milestone");
        ASSERT_NE(found, owner->combatObjects.end());
        ASSERT_EQ(found->second.size(), 1u);
        // Copied, because the owner's entry goes away with the fight while the boxes are still
        // needed afterwards to check the ground.
        records = found->second.begin()->second;
    }
    ASSERT_FALSE(records.empty());
    // Every cell of the recorded boxes, and whether any differs from the ground it replaced.
    const auto changed = [&] {
        size_t differing = 0;
        for (const CombatObjectRecord_t& r : records)
            for (uint64_t i = 0; i < r.size.x; ++i)
                for (uint64_t j = 0; j < r.size.y; ++j)
                    for (uint64_t k = 0; k < r.size.z; ++k) {
                        // The unsigned offsets are cast before the addition so that a negative
                        // corner stays negative.
                        const int64_t x = r.corner.x + int64_t(i), y = r.corner.y + int64_t(j), z = r.corner.z + int64_t(k);
                        // The comparison adds 1 for a changed cell and 0 otherwise. A box may hold
                        // cells the milestone leaves alone, so standing means more than zero,
                        // while gone means exactly zero.
                        differing += Read(*planet, x, y, z) != FlatTerrain::Generated(x, y, z);
                    }
        return differing;
    };
    EXPECT_GT(changed(), 0u) << "the milestone stands";
    const CombatObjectRecord_t& box = records.front();
    // The centre cell is 20, twice the effect's 10. A box with corner 18 and size 5 gives 18 + 2 -
    // 20 = 0; up to two cells either way are accepted.
    EXPECT_LE(std::abs(box.corner.x + int64_t(box.size.x) / 2 - 20), 2) << "around the circle's centre cell";
    EXPECT_LE(std::abs(box.corner.z + int64_t(box.size.z) / 2 - 20), 2);
    Fight(false);
    EXPECT_TRUE(Eventually([&] { return changed() == 0; })) << "gone with the fight";
    // Points the slot back at the fixture's generator before sample is destroyed at the end of the
    // test.
    GetQueueThreadMemory().terrainObjects = ForeignSlot<TerrainObjectGenerator>(&generator, [](TerrainObjectGenerator*) {});
}

} // namespace effect_spawn_objects_test
