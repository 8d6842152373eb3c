// A dungeon's conditional terrain on a flat terrain: block boxes, effects and the condition
// context over a run's encounters, as the encounter states change.
#include <gtest/gtest.h>

#include "core/HostSet.h"
#include "game/instances/ConditionalTerrain.h"
#include "game/instances/InstanceInstall.h"
#include "game/instances/InstanceRegistry.h"
#include "game/instances/InstanceUpkeep.h"
#include "game/instances/TerrainEffectTypeLoader.h"
#include "terrain/BlockCursor.h"
#include "terrain/TerrainGeometry.h"
#include "terrain/TerrainRecords.h"
#include "terrain/TerrainBlocks.h"
#include "terrain/TerrainEdits.h"
#include "terrain/TerrainEffect.h"
#include "terrain/TerrainHandle.h"
#include "tests/support/Eventually.h"
#include "tests/support/TempFolder.h"
#include "tests/terrain/support/TestTerrains.h"
#include "tests/world/npcs/ai/NpcAiTestSupport.h"

namespace conditional_terrain_test {

constexpr uint64_t kEffectType = 0x7A0001;
// The fills write this value and the tests compare Read with it, so it has to differ from the flat
// terrain's own blocks.
constexpr TerrainRecords::BlockDataType kWall = 0x20000009;

// Fixture with one encounter, its two fills, two effects and an activation, on the flat terrain of
// the base fixture. Tests either drive the definition through Apply with a record of their own, or
// build a run and let its jobs do the work.
class ConditionalTerrain_f : public NpcAiTick_f {
protected:
    using Encounter = TerrainInstance::Encounter_t;

    void SetUp() override {
        NpcAiTick_f::SetUp();
        // The type must be registered before anything is applied, because an effect entry names
        // its type by id.
        TerrainEffectType::Register(SharedPointer<const TerrainEffectType>(
            TerrainEffectTypeLoader::ReadText(R"(<terrainEffects><effect ID=")" + std::to_string(kEffectType) +
                                              R"(" Size="2,2,2"/></terrainEffects>)")
                .at(0)));
        definition = std::make_shared<Encounter>(0, "Hall");
        // A wall while the fight runs, and a box of no depth that only keeps its bit.
        definition->fills.push_back({kWall, CompileEncounterCondition("EncounterActive"), {0, {2, 1, 1}, {4, 60, 4}}});
        definition->fills.push_back({kWall, CompileEncounterCondition("EncounterActive"), {0, {2, 0, 1}, {8, 60, 8}}});
        // Flames until the encounter is won; an entry of a type that does not exist.
        definition->effects.push_back({kEffectType, CompileEncounterCondition("EncounterNotCompleted"), {3, {4, 2, 4}, {10, 60, 10}}});
        // This id is not registered, so slot 1 of the record must stay empty while slot 0 beside
        // it works as usual.
        definition->effects.push_back({0x7A0FFF, CompileEncounterCondition("EncounterNotCompleted"), {0, {2, 2, 2}, {0, 60, 0}}});
        // A lever at a cell where no model stands.
        definition->activations.push_back({CompileEncounterCondition("EncounterCompleted"), {6, 60, 6}});
        // Conditions that failed to compile would make every later expectation meaningless, so the
        // test stops here instead.
        ASSERT_TRUE(definition->fills[0].condition && definition->effects[0].condition);
        // Built after the definition is filled, so that it starts from the finished lists of fills
        // and effects.
        record.emplace(TerrainRecords::kOpenWorld, definition);
        // The boxes under test lie in this chunk, so it has to be complete before blocks are read
        // or changed in it.
        ASSERT_NE(LoadCompleteChunk(*terrain, {0, 0}), nullptr);
    }
    // Reads through the terrain's normal block access, so a test sees what the world shows and not
    // what the record claims. The coordinates are cells, two to a world unit.
    uint32_t Read(int64_t x, int64_t y, int64_t z) {
        TerrainRecords::BlockCursor_t cursor;
        cursor.load = true;
        TerrainRecords::BlockDataType value = 0;
        EXPECT_EQ(TerrainBlocks::GetBlock(*terrain, ModelPosition(x, int32_t(y), z), &value, nullptr, nullptr, nullptr,
                                          EChunkLock::BlockShared, cursor),
                  TerrainRecords::EGetBlockResult::Block);
        return value;
    }
    // Runs one pass with the given state. The record persists between calls, so each pass acts on
    // what the one before left behind.
    void Apply(bool active, bool completed) {
        EncounterConditionContext_t context;
        context.encounters["Hall"] = completed;
        context.active = active;
        context.completed = completed;
        ConditionalTerrain::Apply(*terrain, TerrainRecords::kOpenWorld, *definition, context, *record,
                                  ConditionalTerrain::EOrder::EffectsFirst);
    }

    std::shared_ptr<Encounter> definition;
    // Optional because it is made in SetUp, once the definition exists.
    std::optional<TerrainInstance::EncounterData_t> record;
};

// The cases are one sequence, not independent: the wall goes up, stays, comes down, stays down and
// goes up again, while the flames last until the win and then stay away. Reordering them changes
// what each one proves.
TEST_F(ConditionalTerrain_f, BlocksAndEffectsFollowTheEncounterState) {
    // Taken before the first pass, so these are the terrain's own blocks, which a lowered wall
    // must bring back.
    const uint32_t ground = Read(4, 60, 4), beside = Read(5, 60, 4), outside = Read(6, 60, 4);
    struct Case {
        const char* what;
        bool active, completed;
        bool walled, flames;
    };
    // Holds the effect of the previous step, to tell one that stayed from one that was made anew.
    SharedPointer<TerrainEffect> flames;
    for (const Case& c : std::initializer_list<Case>{{"in a fight", true, false, true, true},
                                                      {"the fight again: nothing doubles", true, false, true, true},
                                                      {"out of the fight, not won", false, false, false, true},
                                                      {"won", false, true, false, false},
                                                      {"a won encounter in a fight again", true, true, true, false}}) {
        SCOPED_TRACE(c.what);
        Apply(c.active, c.completed);
        // The first fill is 2 by 1 by 1 cells from (4, 60, 4), so it covers x = 4 and x = 5, and x
        // = 6 is the first cell outside.
        EXPECT_EQ(Read(4, 60, 4), c.walled ? kWall : ground);
        EXPECT_EQ(Read(5, 60, 4), c.walled ? kWall : beside);
        EXPECT_EQ(Read(6, 60, 4), outside) << "beyond the box";
        EXPECT_EQ(bool(record->blockStates[0]), c.walled);
        EXPECT_EQ(bool(record->blockStates[1]), c.active) << "a box of no depth still keeps its bit";
        EXPECT_FALSE(record->effects[1]) << "a type that does not exist never makes an effect";
        ASSERT_EQ(bool(record->effects[0]), c.flames);
        if (c.flames) {
            if (flames) {
                EXPECT_EQ(record->effects[0].get(), flames.get()) << "an effect that stays is the same one";
            }
            flames = record->effects[0];
            EXPECT_EQ(flames->type->id, kEffectType);
            // The box starts at cell (10, 60, 10) and measures 4 by 2 by 4 cells. Its centre is
            // cell (12, 61, 12), which halved gives (6, 30.5, 6), and its size halved gives (2, 1,
            // 2).
            EXPECT_EQ(flames->position, (VECTOR3<double>{6, 30.5, 6})) << "the box's centre in world units";
            EXPECT_EQ(flames->size, (VECTOR3<double>{2, 1, 2}));
            EXPECT_EQ(flames->direction, (VECTOR3<double>{0, -1, 0})) << "direction code 3";
            EXPECT_EQ(flames->instanceId, TerrainRecords::kOpenWorld);
            EXPECT_FALSE(flames->IsFinished());
        } else if (flames) {
            EXPECT_TRUE(flames->IsFinished()) << "the dropped effect is finished for the terrain to remove";
            // Released so that the last case expects no effect at all instead of testing the old
            // one again.
            flames = {};
        }
    }
}

TEST_F(ConditionalTerrain_f, AWallTakenDownGivesBackTheCellsAsTheyWereBeforeAlsoAfterEdits) {
    const uint32_t ground = Read(4, 60, 4);
    Apply(true, false);
    // A third value, neither ground nor wall, so the read at the end shows which of the three the
    // cell holds.
    const TerrainRecords::BlockDataType other = 0x20000007;
    uint8_t used = 0;
    ASSERT_TRUE(TerrainEdits::UpdateBlock(*terrain, {}, {4, 60, 4}, nullptr, 0, &other, TerrainRecords::kEveryPhaseCopy,
                                          TerrainRecords::kOpenWorld, used, TerrainRecords::kPermanentEdit)
                    .first);
    // Taking the wall down restores the block from before the wall, so the edit made inside it
    // meanwhile is lost too.
    Apply(false, false);
    EXPECT_EQ(Read(4, 60, 4), ground);
}

TEST_F(ConditionalTerrain_f, ARunMadeOrBroughtBackRaisesItsConditionalTerrainByItself) {
    HostSet hosts;
    InstallInstances(hosts);
    TempFolder world;
    InstanceRegistry::UseWorldFolder(world.Dir().string());
    InstanceRegistry::Clear();
    // Jobs of a run find their terrain through this lookup. It captures the fixture, so it is
    // replaced by an empty one at the end of the test, before the fixture goes away.
    InstanceRegistry::SetTerrainLookup([this](const SpaceLocationKey& location) {
        return location == TerrainGeometry::LocationOf(*terrain) ? terrain : SharedPointer<Terrain>();
    });
    // The wall of a run in an instance of its own: out of a fight, not won.
    auto gate = std::make_shared<Encounter>(0, "Gate");
    // A new encounter is not completed, so this condition holds from the start and the wall must
    // rise without any fight.
    gate->fills.push_back({kWall, CompileEncounterCondition("EncounterNotCompleted"), {0, {1, 1, 1}, {20, 60, 20}}});
    TerrainInstance::Data_t data;
    data.location = TerrainGeometry::LocationOf(*terrain);
    data.name = "Vault";
    data.encounters.push_back(gate);
    const SharedPointer<TerrainInstance> run = TerrainInstance::Create(77, data, 1'800'000'000);
    ASSERT_TRUE(run);
    // The job changes the record under the run's mutex, so the check takes it too. Requiring one
    // finished ticket makes sure the job is done and not merely under way.
    const auto wallIsUp = [&] {
        LOCK stripe(TerrainInstance::GetMutex(77));
        return run->encounters.at(0).ticketsDone == 1 && run->encounters.at(0).blockStates.at(0);
    };
    EXPECT_TRUE(Eventually(wallIsUp)) << "the restore job applies the dungeon's own conditional terrain";
    InstanceRegistry::SetTerrainLookup({});
    InstanceRegistry::Clear();
}

// A conditional effect lives only as long as its type lets it (burning ground of a few
// seconds); while its condition holds the run's upkeep brings it back once it ran out, and once
// the condition fails it stays away.
TEST_F(ConditionalTerrain_f, AnEffectThatRanOutComesBackWhileItsConditionHolds) {
    HostSet hosts;
    InstallInstances(hosts);
    TempFolder world;
    InstanceRegistry::UseWorldFolder(world.Dir().string());
    InstanceRegistry::Clear();
    InstanceRegistry::SetTerrainLookup([this](const SpaceLocationKey& location) {
        return location == TerrainGeometry::LocationOf(*terrain) ? terrain : SharedPointer<Terrain>();
    });
    constexpr uint64_t kRun = 78;
    auto hall = std::make_shared<Encounter>(0, "Hall");
    // Takes over the fixture's flames entry, whose type lasts in this test until runOut ends it.
    hall->effects.push_back(definition->effects[0]); // flames until the encounter is won
    TerrainInstance::Data_t data;
    data.location = TerrainGeometry::LocationOf(*terrain);
    data.name = "Vault";
    data.encounters.push_back(hall);
    const SharedPointer<TerrainInstance> run = TerrainInstance::Create(kRun, data, 1'800'000'000);
    ASSERT_TRUE(run);
    // Gives the run a player inside, who is removed again under the lock at the end of the test.
    const SharedPointer<Player_t> player = Player(79, {12, 60, 12});
    {
        LOCK stripe(TerrainInstance::GetMutex(kRun));
        TerrainInstance::AddPlayer(run, player);
    }
    // The record's flames once no job holds the record any more.
    const auto settledFlames = [&] {
        SharedPointer<TerrainEffect> slot;
        EXPECT_TRUE(Eventually([&] {
            LOCK stripe(TerrainInstance::GetMutex(kRun));
            const TerrainInstance::EncounterData_t& record = run->encounters.at(0);
            // Tickets count the jobs given out and finished for this encounter. While they differ
            // a job may still change the slot, so it is read once they agree, under the same lock.
            if (record.ticketsDone != record.ticketsIssued)
                return false;
            slot = record.effects.at(0);
            return true;
        }));
        return slot;
    };
    // Ends an effect at once, so the test need not wait for its time to run out.
    const auto runOut = [](const SharedPointer<TerrainEffect>& effect) {
        // As the terrain leaves an effect it dropped: finished and announced as removed.
        effect->Finish();
        LOCK own(effect->GetMutex());
        effect->removed = true;
    };
    // Runs one upkeep tick by hand. The generator starts from the same seed each time, so chance
    // does not differ between the calls.
    const auto upkeep = [&] {
        XOrShift_RNG_64 rng{1};
        InstanceUpkeep::TickInstance(*terrain, kRun, TIME::Now(), rng, 1'800'000'000);
    };
    const SharedPointer<TerrainEffect> first = settledFlames();
    ASSERT_TRUE(first) << "the restore places them";
    upkeep();
    // Compares pointers, because new flames in the same place would look the same by position and
    // size.
    EXPECT_EQ(settledFlames().get(), first.get()) << "flames that still burn stay";

    runOut(first);
    upkeep();
    const SharedPointer<TerrainEffect> second = settledFlames();
    ASSERT_TRUE(second) << "flames that ran out come back while the encounter is not won";
    // The expired object is not revived: the slot gets a new one, which must be running and stand
    // in the same place.
    EXPECT_NE(second.get(), first.get());
    EXPECT_FALSE(ConditionalTerrain::IsOver(*second, TIME::Now()));
    EXPECT_EQ(second->position, first->position);

    {
        LOCK stripe(TerrainInstance::GetMutex(kRun));
        // Set directly, without a fight, because the condition reads just this flag.
        run->encounters.at(0).completed = true;
    }
    // The second flames have to end as well, so that the upkeep has a reason to look at the slot
    // again now that the condition fails.
    runOut(second);
    upkeep();
    EXPECT_FALSE(settledFlames()) << "once won, the refresh empties the slot";
    // A second tick shows that an empty slot is not filled again while the condition fails.
    upkeep();
    EXPECT_FALSE(settledFlames()) << "and nothing comes back";
    {
        LOCK stripe(TerrainInstance::GetMutex(kRun));
        run->players.clear();
    }
    InstanceRegistry::SetTerrainLookup({});
    InstanceRegistry::Clear();
}

// Works on a bare run that is not registered and has no terrain, since making a context needs the
// encounter list alone.
TEST(ConditionalTerrainContext, EncountersByNameTheFirstOfANameWins) {
    TerrainInstance run;
    run.id = 3;
    // The size is read before each element is added, so the indices are 0 for Hall, 1 for Gate and
    // 2 for the second Hall.
    for (const char* name : {"Hall", "Gate", "Hall"})
        run.encounters.emplace_back(run.id, std::make_shared<TerrainInstance::Encounter_t>(run.encounters.size(), name));
    run.encounters[1].completed = true;
    // This completes the second Hall alone. Were the later one to win, the map would say true for
    // Hall.
    run.encounters[2].completed = true;
    const EncounterConditionContext_t context = ConditionalTerrain::MakeContext(run, true, false);
    EXPECT_EQ(context.encounters, (std::map<std::string, bool>{{"Gate", true}, {"Hall", false}}));
    EXPECT_TRUE(context.active);
    EXPECT_FALSE(context.completed);
    EXPECT_EQ(EvaluateEncounterCondition(CompileEncounterCondition("{EncounterCompleted('Hall')}"), context), 0u)
        << "the second of a name does not count";
}

} // namespace conditional_terrain_test
