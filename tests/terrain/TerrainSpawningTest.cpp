// Spawning NPCs and vehicles into chunks: the chunk of the position is loaded, the character is
// registered there and shown to its viewers, a summoner keeps within its limit and an
// ability's spawn hook runs.
#include <gtest/gtest.h>

#include "core/TickEvent.h"
#include "rules/Ability.h"
#include "terrain/ChunkSpawning.h"
#include "terrain/TerrainChunk.h"
#include "tests/support/RecordingTerrainPlayers.h"
#include "tests/support/TempFolder.h"
#include "tests/terrain/FakeChunkNpc.h"
#include "tests/terrain/FlatTerrain.h"
#include "tests/world/characters/TestCharacters.h"
#include "world/characters/CharacterSummons.h"
#include "tests/world/players/support/TestPlayers.h"
#include "world/players/PlayerHandle.h"

namespace {

// Keeps only a position and a lock. The id is constant, so two of these would share one id; no
// test here keeps more than one. It reports being in the air so that the vehicle test can check
// what is shown in that state.
struct SpawnedVehicle final : ChunkVehicle {
    explicit SpawnedVehicle(VECTOR3<double> at) : at(at) {}
    SharedMutex& GetMutex() const override { return mutex; }
    bool WriteSideFileRecord(std::vector<uint8_t>&) const override { return true; }
    uint64_t GetVehicleId() const override { return ChunkVehicle::kFirstStoredId + 1; }
    VECTOR3<double> GetTerrainPosition() const override { return at; }
    void SaveToDatabase() override {}
    VECTOR3<double> GetVelocity() const override { return {}; }
    bool IsInAir() const override { return true; } // shown as any other vehicle when spawned
    bool StandsOn(const SpaceLocationKey&) const override { return true; }
    VECTOR3<double> at;
    mutable SharedMutex mutex;
};

// The NPC and vehicle layers: NPCs get growing ids; `fail` makes every creation fail.
struct SpawnLayers final : ChunkNpcHost, ChunkVehicleHost, NpcHost, SpawnScriptHost {
    ScopedHost<ChunkNpcHost> npcHost{*this};
    ScopedHost<ChunkVehicleHost> vehicleHost{*this};
    ScopedHost<NpcHost> removalHost{*this};
    ScopedHost<SpawnScriptHost> scriptHost{*this};
    // Declared before summonHost, which is built from it and is torn down first.
    CharacterSummons summons;
    ScopedHost<SummonHost> summonHost{summons};
    bool fail = false;
    uint64_t nextId = 1;
    std::vector<NpcCreation_t> made;
    std::vector<uint64_t> removed;
    // The summoner whose lock RemoveNpcFromWorld checks. It stays null in tests without a
    // summoner, which skips that check.
    SharedPointer<TestCharacter> owner;
    struct HookCall_t {
        uint64_t pluginId;
        std::string function;
        TIME callTime;
        uint64_t npcId;
        bool chunkStripeHeld;
    };
    std::vector<HookCall_t> hooks;

    bool HasNpcs() const override { return true; }
    SharedPointer<ChunkNpc> CreateNpc(const SharedPointer<Terrain>&, Terrain::ChunkContainer_t&,
                                      const NpcCreation_t& npc) override {
        return Make(npc);
    }
    SharedPointer<ChunkNpc> CreateTemporaryNpc(const SharedPointer<Terrain>&, Terrain::ChunkContainer_t&,
                                               const NpcCreation_t& npc) override {
        return Make(npc);
    }
    // Both creation calls end here. The request is recorded before the failure check, so `made`
    // also holds requests that fail, while an id is taken only on success.
    SharedPointer<ChunkNpc> Make(const NpcCreation_t& npc) {
        made.push_back(npc);
        if (fail)
            return {};
        auto* spawned = new FakeChunkNpc(nextId++, npc.position, {~uint64_t(0)}, true, true); // flies: shown as any NPC
        // 0.5 and 0.25 are exact in both double and float, so the shown movement can be compared
        // with == after narrowing.
        spawned->velocity = {0.5, 0, 0.25};
        return SharedPointer<ChunkNpc>(spawned);
    }
    SharedPointer<ChunkNpc> ReadNpc(const SharedPointer<Terrain>&, Terrain::ChunkContainer_t&, Network::CBuffer_t&,
                                    uint32_t, uint64_t) override {
        return {};
    }
    std::optional<std::string> GetSpeciesName(uint64_t) const override { return std::nullopt; }
    ModelVariationValue GetRandomModelVariation(uint64_t, XOrShift_RNG_64&) const override { return {}; }
    std::optional<double> GetAiFactor(uint64_t) const override { return std::nullopt; }

    bool ReadsSideFileRecords() const override { return false; }
    SharedPointer<ChunkVehicle> ReadVehicle(const SharedPointer<Terrain>&, Network::CBuffer_t&, uint64_t) override {
        return {};
    }
    std::vector<SharedPointer<ChunkVehicle>> GetTerrainVehicles(const SpaceLocationKey&, uint64_t) const override {
        return {};
    }
    SharedPointer<ChunkVehicle> CreateVehicle(const SharedPointer<Terrain>&, const VECTOR3<double>& position,
                                              const VehicleCreation_t&) override {
        return fail ? SharedPointer<ChunkVehicle>() : SharedPointer<ChunkVehicle>(new SpawnedVehicle(position));
    }

    bool FindFaction(uint64_t, uint64_t&) override { return false; }
    void RemoveNpcFromWorld(uint64_t npcId) override {
        // Checked during the call, because the lock's state at the moment of removal can no longer
        // be seen once the spawn has returned.
        EXPECT_FALSE(owner && owner->GetMutex().IsHeldByCurrentThread()) << "the owner's lock is not held";
        removed.push_back(npcId);
    }

    // Splits at the first "::", so "Pack::OnSummon" splits at position 4 and gives the hash of
    // "Pack" and the function "OnSummon". A name without the separator keeps the default plugin id
    // that the spawn passes in.
    std::pair<uint64_t, std::string> ParseFunctionName(const std::string& reference,
                                                       uint64_t defaultPluginId) const override {
        const size_t split = reference.find("::");
        if (split == std::string::npos)
            return {defaultPluginId, reference};
        return {std::hash<std::string>{}(reference.substr(0, split)), reference.substr(split + 2)};
    }
    bool CallSpawnHook(uint64_t pluginId, const std::string& function, uint64_t, TIME callTime,
                       const SharedPointer<const Ability>&, const SharedPointer<Character_t>&,
                       const SharedPointer<ChunkNpc>& npc, const SharedPointer<Terrain>&,
                       Terrain::ChunkContainer_t& chunk, Terrain::LockSlot_t&) override {
        // The lock is sampled inside the call, the only time the test can see it. The NPC is noted
        // by id, so the record does not keep it alive.
        hooks.push_back({pluginId, function, callTime, npc->GetNpcId(), chunk.GetEntityMutex().IsHeldByCurrentThread()});
        return true;
    }
};

// Members are torn down in reverse, so the terrain goes before the host layers and the player
// recorder, and the folder goes last. GoogleTest builds a new fixture for each test, so NPC ids
// start at 1 again and the recorded lists start empty.
struct TerrainSpawning : ::testing::Test {
    TempFolder folder;
    RecordingTerrainPlayers players;
    SpawnLayers layers;
    SharedPointer<FlatTerrain> terrain{new FlatTerrain(true, 0, folder.Path(""))};
    SharedPointer<Player_t> viewer = MakeViewer();

    TerrainSpawning() {
        terrain->SetSelf(SharedPointer<Terrain>(terrain));
        terrain->fileTickEvent = [](const SharedPointer<TickEvent>&, TIME) {};
        terrain->addJob = [](const SharedPointer<QueueJob>&) {};
    }
    static SharedPointer<Player_t> MakeViewer() {
        return MakeTestPlayer(5);
    }
    // Gives a later spawn in this chunk someone to be shown to. The receivers are changed under
    // the chunk's entity lock and hold the player weakly; the fixture's `viewer` keeps it alive. A
    // failed ASSERT leaves only this helper, not the calling test.
    void View(Terrain::ChunkKey_t key) {
        Terrain::ChunkContainer_t* chunk = terrain->GetChunk(key, {.load = true, .requireComplete = true});
        ASSERT_NE(chunk, nullptr);
        LOCK guard(chunk->GetEntityMutex());
        chunk->characterReceivers.emplace(WeakPointer<Player_t>(viewer).OwnerKey(), WeakPointer<Player_t>(viewer));
    }
    static NpcCreation_t At(VECTOR3<double> position) {
        NpcCreation_t npc;
        npc.position = position;
        npc.factionId = 99; // the spawn sets it to 0
        return npc;
    }
    // Spawns at x 70, z 10, which lies in chunk {64, 0}. The time 777 is a mark that the hook test
    // looks for in the recorded call.
    SharedPointer<ChunkNpc> Summon(const SharedPointer<Character_t>& owner, std::vector<std::string> groups,
                                   const std::string& hook = {}, const SharedPointer<const Ability>& ability = {},
                                   const SharedPointer<Character_t>& caster = {}) {
        return ChunkSpawning::SpawnTemporaryNPC(terrain, At({70, 10, 10}), owner, Terrain::kOpenWorld, groups, TIME(777), hook,
                                                ability, caster);
    }
};

TEST_F(TerrainSpawning, ATemporaryNpcIsRegisteredInItsChunkAndShown) {
    View({64, 0});
    SharedPointer<ChunkNpc> npc = Summon({}, {"Wolves"});
    ASSERT_TRUE(npc);
    Terrain::ChunkContainer_t* chunk = terrain->GetChunk({64, 0}, {.requireComplete = true});
    ASSERT_NE(chunk, nullptr);
    {
        // The guard lives only in this block, so the test does not hold the lock during the spawn
        // further down.
        LOCK guard(chunk->GetEntityMutex());
        EXPECT_EQ(chunk->npcs.at(npc->GetNpcId()), npc);
    }
    ASSERT_EQ(layers.made.size(), 1u);
    EXPECT_EQ(layers.made[0].factionId, 0u);
    EXPECT_EQ(layers.made[0].instanceId, Terrain::kOpenWorld);
    ASSERT_EQ(players.positions.size(), 1u);
    EXPECT_EQ(players.positions[0].player, viewer.get());
    EXPECT_EQ(players.positions[0].location, terrain->ownerLocation);
    ASSERT_EQ(players.positions[0].elements.size(), 1u);
    const CharacterPositionElement_t& shown = players.positions[0].elements[0];
    EXPECT_EQ(shown.id, npc->GetNpcId());
    EXPECT_EQ(shown.position, (VECTOR3<double>{70, 10, 10}));
    EXPECT_EQ(shown.movement, (VECTOR3<float>{0.5f, 0, 0.25f}));
    EXPECT_EQ(shown.flags, 0x0403) << "even for a flying species";

    // A spawn into a chunk that is not loaded loads it; a failed creation leaves it unchanged.
    layers.fail = true;
    EXPECT_FALSE(ChunkSpawning::SpawnTemporaryNPC(terrain, At({300, 0, 300}), {}, 3, {}, TIME(1), {}, {}, {}));
    // This lookup does not ask for a load, so finding the chunk shows that the spawn loaded it
    // before the creation failed. 300 lies between 256 and 320, hence the key {256, 256}; the
    // instance id is the 3 given to the spawn.
    Terrain::ChunkContainer_t* loaded = terrain->GetChunk({256, 256}, {.requireComplete = true, .instanceId = 3});
    ASSERT_NE(loaded, nullptr);
    LOCK guard(loaded->GetEntityMutex());
    EXPECT_TRUE(loaded->npcs.empty());
    EXPECT_EQ(players.positions.size(), 1u) << "nothing more was shown";
}

TEST_F(TerrainSpawning, TheSummonLimitRemovesTheOldestSummonOfEachGroup) {
    layers.owner = MakeCharacter(BUFFCAUSER_PLAYER, 1);
    // A group's limit is the owner's attribute of the same name: two wolves, one pet.
    layers.owner->attributes = {{"Wolves", 2}, {"Pets", 1}};
    const SharedPointer<Character_t> owner(layers.owner);
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(Summon(owner, {"Wolves"}));
    // Ids grow with each creation, so the lowest is the oldest: the group held 1 and 2 when 3
    // arrived.
    EXPECT_EQ(layers.removed, (std::vector<uint64_t>{1})) << "the third of a limit of 2 removes the oldest";
    EXPECT_EQ(layers.owner->followers.at("Wolves"), (std::set<uint64_t>{2, 3}));

    ASSERT_TRUE(Summon(owner, {"Wolves", "Pets"})); // 4: the oldest wolf goes, the first pet stays
    EXPECT_EQ(layers.removed, (std::vector<uint64_t>{1, 2}));
    // Before this call Wolves holds 3 and 4, and Pets holds 4. Wolves gives up 3 and Pets gives up
    // 4; as 4 was in both groups, Wolves loses it too and ends with 5 alone, below its limit of 2.
    ASSERT_TRUE(Summon(owner, {"Wolves", "Pets"})); // 5: one removal per group
    EXPECT_EQ(layers.removed, (std::vector<uint64_t>{1, 2, 3, 4}));
    EXPECT_EQ(layers.owner->followers.at("Wolves"), (std::set<uint64_t>{5})) << "a removed summon leaves every group";
    EXPECT_EQ(layers.owner->followers.at("Pets"), (std::set<uint64_t>{5}));

    // Without an owner no summon set changes and nothing is removed.
    ASSERT_TRUE(Summon({}, {"Wolves"}));
    EXPECT_EQ(layers.removed.size(), 4u);
    EXPECT_EQ(layers.owner->followers.at("Wolves"), (std::set<uint64_t>{5}));
}

TEST_F(TerrainSpawning, TheSpawnHookRunsOnlyWithAReferenceAnAbilityAndACaster) {
    auto* ability = new Ability;
    ability->id = 0x0000000500000007;
    const SharedPointer<const Ability> cause(ability);
    const SharedPointer<Character_t> caster(MakeCharacter(BUFFCAUSER_PLAYER, 2));
    // Each of these three calls leaves out one input: the function name, the ability, then the
    // caster. The NPC must still be created; only the hook is skipped.
    ASSERT_TRUE(Summon({}, {}, "", cause, caster));
    ASSERT_TRUE(Summon({}, {}, "OnSummon", {}, caster));
    ASSERT_TRUE(Summon({}, {}, "OnSummon", cause, {}));
    EXPECT_TRUE(layers.hooks.empty());

    SharedPointer<ChunkNpc> npc = Summon({}, {}, "OnSummon", cause, caster);
    ASSERT_TRUE(npc);
    ASSERT_EQ(layers.hooks.size(), 1u);
    // The default is the ability id with its low 32 bits cleared: 0x0000000500000007 becomes
    // 0x0000000500000000.
    EXPECT_EQ(layers.hooks[0].pluginId, 0x0000000500000000u) << "a name alone: the plugin owning the ability";
    EXPECT_EQ(layers.hooks[0].function, "OnSummon");
    EXPECT_EQ(layers.hooks[0].callTime.ticks, 777);
    EXPECT_EQ(layers.hooks[0].npcId, npc->GetNpcId());
    EXPECT_TRUE(layers.hooks[0].chunkStripeHeld) << "the hook runs while the chunk's stripe is held";
    ASSERT_TRUE(Summon({}, {}, "Pack::OnSummon", cause, caster));
    EXPECT_EQ(layers.hooks.at(1).pluginId, std::hash<std::string>{}("Pack"));
}

// The level range of the cell a scenario NPC spawns at, each coordinate truncated.
struct LevelledTerrain final : FlatTerrain {
    // Terrain is a virtual base, so this most derived class has to construct it; whatever
    // FlatTerrain's own constructor would pass to Terrain is ignored here.
    explicit LevelledTerrain(const std::string& folder)
        : Terrain(folder, SpaceLocationKey{{1, 2, 3}, 4}, 77, true), FlatTerrain(true, 0, folder) {}
    std::pair<uint8_t, uint8_t> GetLevelRangeBytes(const ChunkContainer_t&, const Cell_t& cell) const override {
        // Returning the cell's coordinates as levels lets the test see which cell was asked for.
        // The casts wrap modulo 256, so a cell x of -20 becomes 236.
        return {uint8_t(cell.x), uint8_t(cell.z)};
    }
};

TEST_F(TerrainSpawning, AScenarioNpcTakesTheTerrainsLevelRangeAndTheFixedValues) {
    SharedPointer<LevelledTerrain> levelled(new LevelledTerrain(folder.Path("levelled/")));
    levelled->SetSelf(SharedPointer<Terrain>(levelled));
    levelled->addJob = [](const SharedPointer<QueueJob>&) {};
    NpcCreation_t npc = At({-10.3, 5, 20.7});
    // Marks that must not survive: the spawn replaces both this and the instance value with its
    // fixed values.
    npc.parameter = 7;
    npc.instanceValue = 12;
    ASSERT_TRUE(ChunkSpawning::SpawnNPC(levelled, npc, 4));
    ASSERT_EQ(layers.made.size(), 1u);
    const NpcCreation_t& made = layers.made[0];
    // Cells are half a unit wide, so x -10.3 becomes -20.6 and is cut toward zero to -20; rounding
    // down would give -21. In the same way z 20.7 becomes 41.4, then 41.
    EXPECT_EQ(made.levelLow, uint8_t(-20));
    EXPECT_EQ(made.levelHigh, 41);
    EXPECT_EQ(made.parameter, 1000u);
    EXPECT_EQ(made.factionId, 0u);
    EXPECT_EQ(made.instanceId, 4u);
    EXPECT_EQ(made.instanceValue, UINT64_MAX);
    // The chunk key, unlike the cell, is rounded down: x -10.3 belongs to the chunk that starts at
    // -64, not to the one at 0.
    EXPECT_NE(levelled->GetChunk({-64, 0}, {.requireComplete = true, .instanceId = 4}), nullptr);
}

TEST_F(TerrainSpawning, AVehicleIsRegisteredInItsChunkAndShown) {
    View({0, 0});
    SharedPointer<ChunkVehicle> vehicle = ChunkSpawning::SpawnVehicle(terrain, {3, 4, 5}, {}, Terrain::kOpenWorld);
    ASSERT_TRUE(vehicle);
    Terrain::ChunkContainer_t* chunk = terrain->GetChunk({0, 0}, {});
    ASSERT_NE(chunk, nullptr);
    {
        LOCK guard(chunk->GetEntityMutex());
        ASSERT_EQ(chunk->vehicles.size(), 1u);
        // The chunk refers to the vehicle weakly, so the entry must be locked to compare it; the
        // local `vehicle` keeps the object alive.
        EXPECT_EQ(chunk->vehicles.begin()->second.Lock(), vehicle);
    }
    ASSERT_EQ(players.positions.size(), 1u);
    ASSERT_EQ(players.positions[0].elements.size(), 1u);
    EXPECT_EQ(players.positions[0].elements[0].id, vehicle->GetVehicleId());
    EXPECT_EQ(players.positions[0].elements[0].position, (VECTOR3<double>{3, 4, 5}));
    EXPECT_EQ(players.positions[0].elements[0].flags, 0x0405) << "even in the air";

    // The chunk still has its viewer, so an unchanged message count shows that a failed creation
    // sends nothing.
    layers.fail = true;
    EXPECT_FALSE(ChunkSpawning::SpawnVehicle(terrain, {3, 4, 5}, {}, Terrain::kOpenWorld));
    LOCK guard(chunk->GetEntityMutex());
    EXPECT_EQ(chunk->vehicles.size(), 1u);
    EXPECT_EQ(players.positions.size(), 1u);
}

} // namespace
