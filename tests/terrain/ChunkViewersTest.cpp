// Chunk viewers: what a new viewer is shown, what a viewer is told when a chunk leaves its view,
// sending to the players near a position, and moving a player's view with its chunk.
#include <gtest/gtest.h>

#include "core/TickEvent.h"
#include "net/packets/TerrainPackets.h"
#include "terrain/ChunkVehicleMoves.h"
#include "terrain/TerrainChunk.h"
#include "terrain/TerrainPresence.h"
#include "tests/support/RecordingTerrainPlayers.h"
#include "tests/support/TempFolder.h"
#include "tests/terrain/FakeChunkNpc.h"
#include "tests/terrain/FlatTerrain.h"
#include "tests/world/players/support/TestPlayers.h"
#include "world/players/PlayerHandle.h"

namespace chunk_viewers_test {
namespace {

/// An NPC at (id, 1, 2).
SharedPointer<ChunkNpc> ShownNpc(uint64_t id, PhaseSet_t phases, bool present = true, bool flies = false) {
    return SharedPointer<ChunkNpc>(new FakeChunkNpc(id, {double(id), 1, 2}, std::move(phases), present, flies));
}

struct ShownVehicle final : ChunkVehicle {
    SharedMutex& GetMutex() const override { return mutex; }
    bool WriteSideFileRecord(std::vector<uint8_t>&) const override { return true; }
    uint64_t GetVehicleId() const override { return 70; }
    VECTOR3<double> GetTerrainPosition() const override { return {3, 4, 5}; }
    void SaveToDatabase() override {}
    VECTOR3<double> GetVelocity() const override { return {0, 1, 0}; }
    bool IsInAir() const override { return true; }
    bool StandsOn(const SpaceLocationKey&) const override { return onTerrain; }
    bool onTerrain = true;
    mutable SharedMutex mutex;
};

struct ShownItem final : ChunkDroppedItem {
    SharedMutex& GetMutex() const override { return mutex; }
    bool WriteSideFileRecord(std::vector<uint8_t>&) const override { return true; }
    void DetachFromChunk() override {}
    void RemoveFromRegistry() override {}
    uint64_t GetItemId() const override { return 80; }
    VECTOR3<double> GetPosition() const override { return {6, 7, 8}; }
    VECTOR3<float> GetVelocity() const override { return {0, 0, 1}; }
    VECTOR3<float> GetOrientation() const override { return {0.25f, 0, 0}; }
    mutable SharedMutex mutex;
};

// An effect that covers every position.
struct Everywhere final : TerrainEffect {
    explicit Everywhere(uint64_t id, PhaseSet_t phases_) : TerrainEffect(id) { phases = std::move(phases_); }
    bool ContainsPosition(const Terrain&, const VECTOR3<double>&, const VECTOR3<double>&, double) const override {
        return true;
    }
};

struct ChunkViewers : ::testing::Test {
    TempFolder folder;
    RecordingTerrainPlayers host;
    // Wrapped around x every 2048 cells (16 chunks).
    SharedPointer<FlatTerrain> terrain{new FlatTerrain(true, 2048, folder.Path(""))};
    std::vector<SharedPointer<QueueJob>> jobs;
    SharedPointer<Player_t> player = MakePlayer(5);
    const Terrain::PhaseSet_t phases{~uint64_t(0)};

    ChunkViewers() {
        terrain->SetSelf(SharedPointer<Terrain>(terrain));
        terrain->fileTickEvent = [](const SharedPointer<TickEvent>&, TIME) {};
        terrain->addJob = [this](const SharedPointer<QueueJob>& job) { jobs.push_back(job); };
    }
    static SharedPointer<Player_t> MakePlayer(uint64_t id) {
        return MakeTestPlayer(id);
    }
    Terrain::ChunkContainer_t* Load(Terrain::ChunkKey_t key, uint64_t instance = Terrain::kOpenWorld) {
        return terrain->GetChunk(terrain->WrapChunkKey(key), {.load = true, .requireComplete = true, .instanceId = instance});
    }
    Terrain::ChunkContainer_t* Get(Terrain::ChunkKey_t key) { return terrain->GetChunk(terrain->WrapChunkKey(key), {}); }
    static bool Views(Terrain::ChunkContainer_t& chunk, const SharedPointer<Player_t>& p) {
        return chunk.characterReceivers.count(WeakPointer<Player_t>(p).OwnerKey()) != 0;
    }
    static void AddViewer(Terrain::ChunkContainer_t& chunk, const SharedPointer<Player_t>& p) {
        LOCK guard(chunk.GetEntityMutex());
        chunk.characterReceivers.emplace(WeakPointer<Player_t>(p).OwnerKey(), WeakPointer<Player_t>(p));
    }
    /// Chunks (0, 0) and (64, 0), loaded, with a viewer of both, one of the first only and one
    /// of the second only: what something moving from the first to the second is shown to.
    struct TwoViewedChunks_t {
        Terrain::ChunkContainer_t *a, *b;
        SharedPointer<Player_t> both, oldOnly, newOnly;
    };
    TwoViewedChunks_t LoadTwoViewedChunks() {
        TwoViewedChunks_t out{Load({0, 0}), Load({64, 0}), MakePlayer(6), MakePlayer(7), MakePlayer(8)};
        AddViewer(*out.a, out.both);
        AddViewer(*out.b, out.both);
        AddViewer(*out.a, out.oldOnly);
        AddViewer(*out.b, out.newOnly);
        return out;
    }
    // The players the packet reached, in order.
    std::vector<const Player_t*> Reached() {
        std::vector<const Player_t*> out;
        for (const auto& sent : host.packets)
            out.push_back(sent.player);
        host.packets.clear();
        return out;
    }
    void Change(Terrain::ChunkKey_t from, Terrain::ChunkKey_t to, const SharedPointer<NetworkPacket>& packet = {},
                bool flag = false, uint64_t fromInstance = Terrain::kOpenWorld, uint64_t toInstance = Terrain::kOpenWorld,
                std::vector<SharedPointer<TerrainEffect>>* effects = nullptr) {
        std::vector<SharedPointer<TerrainEffect>> ignored;
        TerrainPresence::ChangePlayerChunk(terrain, from, fromInstance, to, toInstance, player, packet, flag,
                                           {10, 50, 10},
                                           {0.2, 0.9, 0.2}, phases, phases, effects ? *effects : ignored);
    }
};

TEST_F(ChunkViewers, ANewViewerIsShownTheContentItsPhasesSee) {
    EXPECT_FALSE(terrain->AddChunkViewer({0, 0}, player, false, Terrain::kOpenWorld, phases)) << "not loaded";
    EXPECT_TRUE(host.positions.empty());

    Terrain::ChunkContainer_t* chunk = Load({0, 0});
    ASSERT_NE(chunk, nullptr);
    SharedPointer<ChunkVehicle> vehicle(new ShownVehicle);
    {
        LOCK guard(chunk->GetEntityMutex());
        chunk->npcs[1] = ShownNpc(1, {~uint64_t(0)});
        chunk->npcs[2] = ShownNpc(2, {9});          // another phase
        chunk->npcs[3] = ShownNpc(3, {~uint64_t(0)}, false);  // not present
        chunk->npcs[4] = ShownNpc(4, {~uint64_t(0), 9}, true, true);
        chunk->vehicles[vehicle.get()] = vehicle;
        chunk->droppedItems.push_back(SharedPointer<ChunkDroppedItem>(new ShownItem));
    }
    ASSERT_TRUE(terrain->AddChunkViewer({0, 0}, player, false, Terrain::kOpenWorld, phases));
    EXPECT_TRUE(Views(*chunk, player));
    ASSERT_EQ(host.positions.size(), 1u);
    const auto& shown = host.positions[0];
    EXPECT_EQ(shown.player, player.get());
    EXPECT_EQ(shown.location, terrain->ownerLocation);
    EXPECT_EQ(shown.instanceId, Terrain::kOpenWorld);
    std::map<uint64_t, uint16_t> flags;
    for (const CharacterPositionElement_t& e : shown.elements)
        flags[e.id] = e.flags;
    EXPECT_EQ(flags, (std::map<uint64_t, uint16_t>{{1, 0x0C03}, {4, 0x0C02}, {70, 0x0C04}, {80, 0x0C07}}));
    for (const CharacterPositionElement_t& e : shown.elements)
        if (e.id == 80) {
            EXPECT_EQ(e.position, (VECTOR3<double>{6, 7, 8}));
            EXPECT_EQ(e.orientation, (VECTOR3<float>{0.25f, 0, 0}));
        }

    // An empty chunk still sends one position packet, without elements.
    ASSERT_NE(Load({64, 0}), nullptr);
    ASSERT_TRUE(terrain->AddChunkViewer({64, 0}, player, false, Terrain::kOpenWorld, phases));
    ASSERT_EQ(host.positions.size(), 2u);
    EXPECT_TRUE(host.positions[1].elements.empty());
}

TEST_F(ChunkViewers, LeftViewNamesTheNpcsAndTheEffectsNotGoingAway) {
    Terrain::ChunkContainer_t* chunk = Load({0, 0});
    ASSERT_NE(chunk, nullptr);
    LOCK guard(chunk->GetEntityMutex());
    terrain->SendChunkLeftView(*chunk, player, phases);
    EXPECT_TRUE(host.events.empty()) << "nothing to name";

    chunk->npcs[7] = ShownNpc(7, {9}); // named whatever its phases
    Terrain::PhaseChunkContainer_t* copy = chunk->GetPhaseCopy(phases);
    ASSERT_NE(copy, nullptr);
    copy->effects[11] = SharedPointer<TerrainEffect>(new TerrainEffect(11));
    copy->effects[TerrainEffect::kUnregisteredId] = SharedPointer<TerrainEffect>(new TerrainEffect(12));
    terrain->SendChunkLeftView(*chunk, player, phases);
    ASSERT_EQ(host.events.size(), 2u);
    EXPECT_EQ(host.events[0].code, 1);
    EXPECT_EQ(host.events[0].ids, (std::vector<uint64_t>{7}));
    EXPECT_EQ(host.events[1].code, 19);
    EXPECT_EQ(host.events[1].ids, (std::vector<uint64_t>{11}));
}

TEST_F(ChunkViewers, NearbyPlayersAreTheViewersOfThePositionsChunk) {
    SharedPointer<NetworkPacket> packet; // the recording host keeps only its address
    Terrain::ChunkContainer_t* chunk = Load({0, 0});
    ASSERT_NE(chunk, nullptr);
    SharedPointer<Player_t> other = MakePlayer(6);
    AddViewer(*chunk, player);
    AddViewer(*chunk, other);
    {
        SharedPointer<Player_t> gone = MakePlayer(7);
        AddViewer(*chunk, gone);
    }
    terrain->SendPacketsToNearbyPlayers({10, 0, 60}, Terrain::kOpenWorld, packet, 1, {});
    auto reached = Reached();
    EXPECT_EQ(reached.size(), 2u) << "every live viewer";
    terrain->SendPacketsToNearbyPlayers({10, 0, 60}, Terrain::kOpenWorld, packet, 1, player);
    EXPECT_EQ(Reached(), (std::vector<const Player_t*>{other.get()}));
    // Across the wrap seam: x = 1024 world units is chunk 0 again.
    terrain->SendPacketsToNearbyPlayers({1024.5, 0, 1}, Terrain::kOpenWorld, packet, 1, player);
    EXPECT_EQ(Reached(), (std::vector<const Player_t*>{other.get()}));
    // A chunk that is not loaded reaches nobody and stays unloaded; so does another instance.
    terrain->SendPacketsToNearbyPlayers({100, 0, 0}, Terrain::kOpenWorld, packet, 1, {});
    terrain->SendPacketsToNearbyPlayers({10, 0, 10}, 3, packet, 1, {});
    EXPECT_TRUE(Reached().empty());
    EXPECT_EQ(terrain->GetChunk({64, 0}, {}), nullptr);
    // Several packets reach each viewer in order, viewer by viewer.
    SharedPointer<NetworkPacket> two[2];
    terrain->SendPacketsToChunkPlayersExcept({0, 0}, Terrain::kOpenWorld, two, 1, player);
    EXPECT_EQ(Reached(), (std::vector<const Player_t*>{other.get(), other.get()}));
}

TEST_F(ChunkViewers, FirstPlacementAndOneStepEast) {
    // Loaded: the 3 x 3 around (0, 0) except (-64, -64); a job loads the missing one.
    for (int64_t x = -64; x <= 64; x += 64) {
        for (int64_t z = -64; z <= 64; z += 64) {
            if (x != -64 || z != -64) {
                ASSERT_NE(Load({x, z}), nullptr);
            }
        }
    }
    Change({-1, -1}, {0, 0});
    EXPECT_EQ(host.positions.size(), 8u);
    ASSERT_EQ(jobs.size(), 1u);
    jobs[0]->DoJob();
    Terrain::ChunkContainer_t* corner = Get({-64, -64});
    ASSERT_NE(corner, nullptr);
    EXPECT_TRUE(Views(*corner, player));
    host.positions.clear();

    // One chunk east: the west column is left, the east column entered (not loaded: jobs).
    {
        LOCK guard(corner->GetEntityMutex());
        corner->npcs[5] = ShownNpc(5, {~uint64_t(0)});
    }
    jobs.clear();
    Change({0, 0}, {64, 0});
    for (int64_t z = -64; z <= 64; z += 64)
        EXPECT_FALSE(Views(*Get({-64, z}), player));
    EXPECT_TRUE(Views(*Get({0, 0}), player));
    EXPECT_EQ(jobs.size(), 3u);
    ASSERT_EQ(host.events.size(), 1u) << "the left chunk's NPCs";
    EXPECT_EQ(host.events[0].ids, (std::vector<uint64_t>{5}));
}

TEST_F(ChunkViewers, ThePacketAboutTheMover) {
    const auto [a, b, both, oldOnly, newOnly] = LoadTwoViewedChunks();
    AddViewer(*a, player);
    SharedPointer<NetworkPacket> packet(new NetworkPacketChunkLoadingProgress(PacketIds_t{}, {}, 124));
    // Within one chunk: no view changes, the other viewers get it with the flag.
    Change({0, 0}, {0, 0}, packet, true);
    EXPECT_EQ(Reached().size(), 2u);
    EXPECT_TRUE(host.positions.empty());
    // Across: a viewer of both once; without the flag only the old chunk's viewers who lost it.
    Change({0, 0}, {64, 0}, packet, true);
    auto reached = Reached();
    std::sort(reached.begin(), reached.end());
    std::vector<const Player_t*> want{both.get(), oldOnly.get(), newOnly.get()};
    std::sort(want.begin(), want.end());
    EXPECT_EQ(reached, want);
    Change({64, 0}, {0, 0}, packet, false);
    EXPECT_EQ(Reached(), (std::vector<const Player_t*>{newOnly.get()}));
}

TEST_F(ChunkViewers, AnotherInstanceDropsTheOldInstancesHolds) {
    ASSERT_TRUE(TerrainPresence::SendChunkToPlayer(terrain, {0, 0}, player));
    Terrain::ChunkContainer_t* held = terrain->GetChunk({0, 0}, {});
    ASSERT_NE(held, nullptr);
    ASSERT_TRUE(held->terrainReceivers.count(WeakPointer<Player_t>(player).OwnerKey()));
    Change({-1, -1}, {0, 0});
    Change({0, 0}, {0, 0}, {}, false, Terrain::kOpenWorld, 3);
    EXPECT_FALSE(held->terrainReceivers.count(WeakPointer<Player_t>(player).OwnerKey()));
    EXPECT_FALSE(Views(*held, player)) << "all nine left";
    EXPECT_EQ(terrain->GetHeldChunkCount(player), 0u);
}

TEST_F(ChunkViewers, EffectsOfTheNewAreaThePlayerStandsIn) {
    Terrain::ChunkContainer_t* chunk = Load({0, 0});
    Terrain::PhaseChunkContainer_t* copy = chunk->GetPhaseCopy(phases);
    {
        LOCK guard(chunk->GetEntityMutex());
        copy->effects[1] = SharedPointer<TerrainEffect>(new Everywhere(1, {~uint64_t(0)}));
        copy->effects[2] = SharedPointer<TerrainEffect>(new Everywhere(2, {9}));      // another phase
        copy->effects[3] = SharedPointer<TerrainEffect>(new TerrainEffect(3));         // contains nothing
    }
    std::vector<SharedPointer<TerrainEffect>> effects;
    Change({-1, -1}, {0, 0}, {}, false, Terrain::kOpenWorld, Terrain::kOpenWorld, &effects);
    ASSERT_EQ(effects.size(), 1u);
    EXPECT_EQ(effects[0]->id, 1u);
}

// An effect of every phase (its set holds -1: a dungeon's conditional effects, a script's) acts
// on a player whatever phases it sees; an effect of other phases does not.
TEST_F(ChunkViewers, AnEffectOfEveryPhaseMeetsAPlayerOfAnyPhases) {
    Terrain::ChunkContainer_t* chunk = Load({0, 0});
    Terrain::PhaseChunkContainer_t* copy = chunk->GetPhaseCopy(phases);
    {
        LOCK guard(chunk->GetEntityMutex());
        copy->effects[1] = SharedPointer<TerrainEffect>(new Everywhere(1, {~uint64_t(0)}));
        copy->effects[2] = SharedPointer<TerrainEffect>(new Everywhere(2, {9}));
    }
    const Terrain::PhaseSet_t own{5};
    std::vector<SharedPointer<TerrainEffect>> effects;
    TerrainPresence::ChangePlayerChunk(terrain, {-1, -1}, Terrain::kOpenWorld, {0, 0}, Terrain::kOpenWorld, player, {},
                                       false, {10, 50, 10}, {0.2, 0.9, 0.2}, own, own, effects);
    ASSERT_EQ(effects.size(), 1u);
    EXPECT_EQ(effects[0]->id, 1u);
}

TEST_F(ChunkViewers, PhaseChangeShowsAndHidesTheNpcsAround) {
    std::vector<SharedPointer<TickEvent>> filed;
    terrain->fileTickEvent = [&](const SharedPointer<TickEvent>& event, TIME) { filed.push_back(event); };
    Terrain::ChunkContainer_t* chunk = Load({0, 0});
    ASSERT_NE(chunk, nullptr);
    {
        LOCK guard(chunk->GetEntityMutex());
        chunk->npcs[1] = ShownNpc(1, {10});          // shown by the old phase
        chunk->npcs[2] = ShownNpc(2, {20}, true, true); // by the new one
        chunk->npcs[3] = ShownNpc(3, {10, 20});      // by both: never sent
        chunk->npcs[4] = ShownNpc(4, {20}, false);   // not present
    }
    SetTestTerrain(*player, terrain);
    // Without a chunk the player has nothing around it.
    TerrainPresence::ChangePlayerPhase(player, 10, 20, 0);
    EXPECT_TRUE(host.events.empty() && host.positions.empty());

    SetTestChunk(*player, {0, 0});
    SetPhases(*player, {20});
    TerrainPresence::ChangePlayerPhase(player, 10, 20, 0);
    ASSERT_EQ(host.events.size(), 1u);
    EXPECT_EQ(host.events[0].ids, (std::vector<uint64_t>{1}));
    ASSERT_EQ(host.positions.size(), 1u);
    ASSERT_EQ(host.positions[0].elements.size(), 1u);
    EXPECT_EQ(host.positions[0].elements[0].id, 2u);
    EXPECT_EQ(host.positions[0].elements[0].flags, 0x0402);
    host.events.clear();

    // Delayed: NPCs shown again by then are not named; the event goes out even when empty.
    TerrainPresence::ChangePlayerPhase(player, 10, 20, 500);
    EXPECT_TRUE(host.events.empty());
    ASSERT_EQ(filed.size(), 1u);
    EXPECT_EQ(filed[0]->interval, 500);
    SetPhases(*player, {10, 20});
    filed[0]->DoTickAction();
    ASSERT_EQ(host.events.size(), 1u);
    EXPECT_TRUE(host.events[0].ids.empty());

    // A phase that changes no NPC's visibility sends nothing.
    host.events.clear();
    host.positions.clear();
    TerrainPresence::ChangePlayerPhase(player, 30, 40, 0);
    EXPECT_TRUE(host.events.empty() && host.positions.empty());
}

TEST_F(ChunkViewers, VehiclesEnterMoveAndLeaveChunks) {
    const auto [a, b, both, oldOnly, newOnly] = LoadTwoViewedChunks();
    auto vehicle = SharedPointer<ShownVehicle>(new ShownVehicle);
    const SharedPointer<ChunkVehicle> held(vehicle);
    const void* key = WeakPointer<ChunkVehicle>(held).OwnerKey();
    auto filedIn = [&](Terrain::ChunkContainer_t* chunk) {
        LOCK guard(chunk->GetEntityMutex());
        return chunk->vehicles.count(key) != 0;
    };
    SharedPointer<NetworkPacket> packet(new NetworkPacketChunkLoadingProgress(PacketIds_t{}, {}, 124));

    // Entering: announced once, to the chunk's viewers; not loaded or not complete: nothing.
    ChunkVehicleMoves::AddVehicleToChunk(*terrain, {0, 0}, Terrain::kOpenWorld, held, packet);
    EXPECT_TRUE(filedIn(a));
    EXPECT_EQ(Reached().size(), 2u);
    ChunkVehicleMoves::AddVehicleToChunk(*terrain, {0, 0}, Terrain::kOpenWorld, held, packet);
    EXPECT_TRUE(Reached().empty()) << "already filed: no second announcement";
    ChunkVehicleMoves::AddVehicleToChunk(*terrain, {640, 0}, Terrain::kOpenWorld, held, packet);
    EXPECT_EQ(terrain->GetChunk({640, 0}, {}), nullptr);

    // Within one chunk: no register change, no leave event; the update only with the flag.
    ChunkVehicleMoves::MoveVehicleToChunk(*terrain, {0, 0}, Terrain::kOpenWorld, {0, 0}, Terrain::kOpenWorld, held,
                                          packet, true);
    EXPECT_EQ(Reached().size(), 2u);
    ChunkVehicleMoves::MoveVehicleToChunk(*terrain, {0, 0}, Terrain::kOpenWorld, {0, 0}, Terrain::kOpenWorld, held, packet, false);
    EXPECT_TRUE(Reached().empty());
    EXPECT_TRUE(host.events.empty());

    // Across: the new chunk's viewers get the update, the old chunk's who lost it the event.
    ChunkVehicleMoves::MoveVehicleToChunk(*terrain, {0, 0}, Terrain::kOpenWorld, {64, 0}, Terrain::kOpenWorld, held, packet, true);
    EXPECT_FALSE(filedIn(a));
    EXPECT_TRUE(filedIn(b));
    auto reached = Reached();
    std::sort(reached.begin(), reached.end());
    std::vector<const Player_t*> want{both.get(), newOnly.get()};
    std::sort(want.begin(), want.end());
    EXPECT_EQ(reached, want);
    ASSERT_EQ(host.events.size(), 1u);
    EXPECT_EQ(host.events[0].player, oldOnly.get());
    EXPECT_EQ(host.events[0].code, TerrainEventCode::kVehicleLeftView);
    EXPECT_EQ(host.events[0].ids, (std::vector<uint64_t>{70}));
    host.events.clear();

    // Without an update the registers change and nothing is sent; into a chunk not loaded, it is loaded.
    ChunkVehicleMoves::MoveVehicleToChunk(*terrain, {64, 0}, Terrain::kOpenWorld, {128, 0}, Terrain::kOpenWorld, held,
                                          {}, true);
    ASSERT_NE(Get({128, 0}), nullptr);
    EXPECT_TRUE(filedIn(Get({128, 0})));
    EXPECT_TRUE(Reached().empty());
    EXPECT_TRUE(host.events.empty());

    // A vehicle that left the terrain is only taken out.
    vehicle->onTerrain = false;
    ChunkVehicleMoves::MoveVehicleToChunk(*terrain, {128, 0}, Terrain::kOpenWorld, {0, 0}, Terrain::kOpenWorld, held,
                                          {}, true);
    EXPECT_FALSE(filedIn(Get({128, 0})));
    EXPECT_FALSE(filedIn(a));
    ChunkVehicleMoves::AddVehicleToChunk(*terrain, {0, 0}, Terrain::kOpenWorld, held, packet);
    EXPECT_FALSE(filedIn(a));

    // Removing one that is not filed still tells the viewers it left.
    ChunkVehicleMoves::RemoveVehicleFromChunk(*terrain, {0, 0}, Terrain::kOpenWorld, held);
    EXPECT_EQ(host.events.size(), 2u);
    for (const auto& event : host.events)
        EXPECT_EQ(event.code, TerrainEventCode::kVehicleLeftView);
}

} // namespace

}  // namespace chunk_viewers_test
