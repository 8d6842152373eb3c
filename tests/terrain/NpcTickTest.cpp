// The NPC tick of a terrain: which chunks it gathers (an idle chunk once more), the viewers it
// finds stale, the work the tick thread shares with its partner, and the moves after every
// decision.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>
#include <thread>

#include "terrain/NpcTick.h"
#include "terrain/Terrain.h"
#include "terrain/TerrainChunk.h"
#include "tests/support/RecordingTerrainPlayers.h"
#include "tests/support/TempFolder.h"
#include "tests/terrain/FakeChunkNpc.h"
#include "tests/terrain/FlatTerrain.h"
#include "tests/terrain/NpcTickTerrain.h"
#include "tests/world/players/support/TestPlayers.h"
#include "world/players/PlayerHandle.h"

namespace {

// Records each NPC's decision and leaves a move that records itself.
struct RecordingNpcTicks final : NpcTickHost {
    void TickNpc(Terrain&, NpcTickEntry_t& entry, const NpcTickSnapshot_t& snapshot, TIME, uint64_t tickNumber) override {
        const uint64_t id = entry.npc->GetNpcId();
        std::this_thread::yield(); // let the other participant overtake
        {
            std::lock_guard guard(lock);
            events.push_back({'d', id, tickNumber});
            const NpcTickChunk_t& chunk = snapshot.chunks.at(entry.chunk);
            playersSeen[id] = chunk.players.size();
            size_t around = 0;
            for (const auto& [key, gathered] : snapshot.chunks)
                around += gathered.players.size();
            playersGathered[id] = around;
            Handed_t& handed = handedChunks[id];
            handed.chunk = entry.chunk.x;
            handed.ownRecord = entry.gathered == &chunk;
            handed.around.clear();
            for (const NpcTickChunk_t* near : chunk.around) {
                auto named = std::find_if(snapshot.chunks.begin(), snapshot.chunks.end(),
                                          [&](const auto& gathered) { return &gathered.second == near; });
                handed.around.push_back(named == snapshot.chunks.end() ? "-" : Name(named->first.x));
            }
            ++ticked[id];
        }
        entry.finish = [this, id, tickNumber] {
            std::lock_guard guard(lock);
            events.push_back({'m', id, tickNumber});
        };
    }
    void DescribePlayer(const Player_t&, NpcTickPlayer_t&) override { ++described; }
    struct Event_t {
        char kind; // 'd' decided, 'm' moved
        uint64_t npc, tick;
    };
    std::vector<uint64_t> Decided(uint64_t tick) {
        std::lock_guard guard(lock);
        std::vector<uint64_t> ids;
        for (const Event_t& e : events)
            if (e.kind == 'd' && e.tick == tick)
                ids.push_back(e.npc);
        std::sort(ids.begin(), ids.end());
        return ids;
    }
    static std::string Name(const Terrain::ChunkKey_t& key) {
        return std::to_string(key.x) + "," + std::to_string(key.y);
    }
    /// The chunk an NPC's entry named, whether the entry held that chunk's record, and the
    /// chunks around it by name ("-" none).
    struct Handed_t {
        Terrain::ChunkKey_t chunk;
        bool ownRecord = false;
        std::vector<std::string> around;
    };
    std::mutex lock;
    std::vector<Event_t> events;
    std::map<uint64_t, size_t> playersSeen;
    std::map<uint64_t, size_t> playersGathered; // over every gathered chunk
    std::map<uint64_t, Handed_t> handedChunks;
    std::map<uint64_t, int> ticked;
    std::atomic<int> described{0};
};

// A vehicle a chunk's register names, and nothing else.
struct ParkedVehicle final : ChunkVehicle {
    SharedMutex& GetMutex() const override { return mutex; }
    bool WriteSideFileRecord(std::vector<uint8_t>&) const override { return false; }
    uint64_t GetVehicleId() const override { return 1; }
    VECTOR3<double> GetTerrainPosition() const override { return {}; }
    void SaveToDatabase() override {}
    bool StandsOn(const SpaceLocationKey&) const override { return true; }
    VECTOR3<double> GetVelocity() const override { return {}; }
    bool IsInAir() const override { return false; }
    mutable SharedMutex mutex;
};

class NpcTick_f : public ::testing::Test {
protected:
    NpcTick_f() {
        terrain->addJob = [this](const SharedPointer<QueueJob>& job) { jobs.push_back(job); };
    }
    Terrain::ChunkContainer_t* Load(Terrain::ChunkKey_t key) { return world.Load(key); }
    void AddNpc(Terrain::ChunkContainer_t& chunk, uint64_t id) {
        LOCK guard(chunk.GetEntityMutex());
        chunk.npcs[id] = SharedPointer<ChunkNpc>(new FakeChunkNpc(id, {double(chunk.key.x) + 1, 0, double(chunk.key.y) + 1}));
    }
    SharedPointer<Player_t> Viewer(Terrain::ChunkContainer_t& chunk, uint64_t id, Terrain::ChunkKey_t standsIn) {
        SharedPointer<Player_t> p = MakeTestPlayer(id);
        world.StandIn(*p, standsIn);
        players.push_back(p);
        NpcTickTerrain_t::AddViewer(chunk, p);
        return p;
    }
    static bool Views(Terrain::ChunkContainer_t& chunk, const SharedPointer<Player_t>& p) {
        SHAREDLOCK guard(chunk.GetEntityMutex());
        return chunk.characterReceivers.count(WeakPointer<Player_t>(p).OwnerKey()) != 0;
    }
    uint64_t Tick() {
        EXPECT_TRUE(DoNPCTick(*terrain, TIME(1000)));
        return terrain->npcTickCounter.load();
    }
    void RunJobs() {
        std::vector<SharedPointer<QueueJob>> run = std::move(jobs);
        jobs.clear();
        for (const auto& job : run)
            job->DoJob();
    }

    TempFolder folder;
    RecordingTerrainPlayers playerHost;
    RecordingNpcTicks ticks;
    ScopedHost<NpcTickHost> tickHost{ticks};
    NpcTickTerrain_t world{folder.Path("")};
    SharedPointer<Terrain>& terrain = world.terrain;
    std::vector<SharedPointer<QueueJob>> jobs;
    std::vector<SharedPointer<Player_t>> players;
};

TEST_F(NpcTick_f, AChunkIsTickedOnceMoreAfterItsLastViewerLeftThenNotUntilOneComes) {
    Terrain::ChunkContainer_t* chunk = Load({0, 0});
    Terrain::ChunkContainer_t* unwatched = Load({128, 0});
    AddNpc(*chunk, 1);
    AddNpc(*unwatched, 2);
    SharedPointer<Player_t> viewer = Viewer(*chunk, 9, {0, 0});

    uint64_t tick = Tick();
    EXPECT_EQ(ticks.Decided(tick), (std::vector<uint64_t>{1, 2})) << "a chunk never gathered counts as not idle";
    EXPECT_EQ(ticks.playersSeen[1], 1u);
    EXPECT_EQ(ticks.Decided(Tick()), std::vector<uint64_t>{1});

    { LOCK guard(chunk->GetEntityMutex()); chunk->characterReceivers.clear(); }
    EXPECT_EQ(ticks.Decided(Tick()), std::vector<uint64_t>{1}) << "once more";
    jobs.clear();
    tick = Tick();
    EXPECT_TRUE(ticks.Decided(tick).empty());
    EXPECT_TRUE(jobs.empty()) << "no partner job without work";

    Viewer(*chunk, 10, {64, 0}); // a neighbour's viewer still counts
    EXPECT_EQ(ticks.Decided(Tick()), std::vector<uint64_t>{1});
    EXPECT_TRUE(DoNPCTick(*terrain, TIME(1000)));
    terrain->released = true;
    EXPECT_FALSE(DoNPCTick(*terrain, TIME(1000)));
}

// A register entry whose vehicle is gone is dropped by a job the tick queues (it holds the
// chunk's stripe only shared); a live vehicle stays and is ticked.
TEST_F(NpcTick_f, AVehicleThatIsGoneLeavesTheChunksRegisterThroughAJob) {
    Terrain::ChunkContainer_t* chunk = Load({0, 0});
    SharedPointer<ChunkVehicle> parked(new ParkedVehicle), gone(new ParkedVehicle);
    {
        LOCK guard(chunk->GetEntityMutex());
        for (const auto& v : {parked, gone})
            chunk->vehicles.emplace(WeakPointer<ChunkVehicle>(v).OwnerKey(), WeakPointer<ChunkVehicle>(v));
    }
    gone.Release();
    Viewer(*chunk, 9, {0, 0});
    Tick();
    {
        SHAREDLOCK guard(chunk->GetEntityMutex());
        EXPECT_EQ(chunk->vehicles.size(), 2u) << "not under the tick's shared hold";
    }
    RunJobs();
    SHAREDLOCK guard(chunk->GetEntityMutex());
    ASSERT_EQ(chunk->vehicles.size(), 1u);
    EXPECT_EQ(chunk->vehicles.begin()->second.Lock(), parked);
}

// The vehicles a gathered player or NPC rides are ticked with the chunk's own, each once: one
// that no register names (it is on its way between chunks) as well as one its chunk names too.
TEST_F(NpcTick_f, TheVehiclesThatGatheredCharactersRideAreTickedOnceEach) {
    struct Riding final : NpcTickPassHost {
        void TickVehicle(Terrain&, const SharedPointer<ChunkVehicle>& vehicle, TIME) override {
            std::lock_guard guard(lock);
            ++ticked[vehicle.get()];
        }
        SharedPointer<ChunkVehicle> GetRiddenVehicle(const Player_t&) override { return byPlayer; }
        SharedPointer<ChunkVehicle> GetRiddenVehicle(const ChunkNpc&) override { return byNpc; }
        void RefreshRiddenVehicle(ChunkVehicle& vehicle, NpcTickVehicle_t& record) override {
            ++refreshed;
            record.dead = &vehicle == byNpc.get(); // marks what the record carries on
        }
        void FinishTick(Terrain&, const NpcTickSnapshot_t& snapshot, TIME, uint64_t) override {
            records.clear();
            for (const auto& [key, chunk] : snapshot.chunks)
                for (const NpcTickVehicle_t& record : chunk.vehicles)
                    records.emplace_back(record.vehicle.get(), record.dead);
        }
        SharedPointer<ChunkVehicle> byPlayer, byNpc;
        std::mutex lock;
        std::map<const ChunkVehicle*, int> ticked;
        int refreshed = 0;
        std::vector<std::pair<const ChunkVehicle*, bool>> records; // (vehicle, dead) per chunk record
    } riding;
    ScopedHost<NpcTickPassHost> installed(riding);
    Terrain::ChunkContainer_t* chunk = Load({0, 0});
    SharedPointer<ChunkVehicle> registered(new ParkedVehicle), unregistered(new ParkedVehicle);
    {
        LOCK guard(chunk->GetEntityMutex());
        chunk->vehicles.emplace(WeakPointer<ChunkVehicle>(registered).OwnerKey(), WeakPointer<ChunkVehicle>(registered));
    }
    AddNpc(*chunk, 1);
    Viewer(*chunk, 9, {0, 0});
    // Only ridden vehicles take their rider's view and have a record in the chunk of their
    // rider: once, the NPC's view first.
    using Records = std::vector<std::pair<const ChunkVehicle*, bool>>;
    struct Case {
        const char* what;
        SharedPointer<ChunkVehicle> byPlayer, byNpc;
        int registeredTicks, unregisteredTicks, refreshed;
        Records records;
    };
    for (const Case& c : {Case{"nobody rides", {}, {}, 1, 0, 0, {}},
                          Case{"the player rides one no register names", unregistered, {}, 1, 1, 1, {{unregistered.get(), false}}},
                          Case{"the NPC rides the registered one", {}, registered, 1, 0, 1, {{registered.get(), true}}},
                          Case{"both ride the unregistered one", unregistered, unregistered, 1, 1, 1,
                               {{unregistered.get(), true}}}}) {
        riding.byPlayer = c.byPlayer;
        riding.byNpc = c.byNpc;
        riding.ticked.clear();
        riding.refreshed = 0;
        Tick();
        EXPECT_EQ(riding.ticked[registered.get()], c.registeredTicks) << c.what;
        EXPECT_EQ(riding.ticked[unregistered.get()], c.unregisteredTicks) << c.what;
        EXPECT_EQ(riding.refreshed, c.refreshed) << c.what;
        EXPECT_EQ(riding.records, c.records) << c.what;
    }
}

// A terrain whose watched chunks hold nothing to tick (a ship with its players alone) gathers
// nothing on its ticks but every 256th, which sweeps its stale viewers; an NPC that arrives is
// ticked on the next tick.
TEST_F(NpcTick_f, ATerrainWithNothingToTickSweepsItsViewersOnEvery256thTickOnly) {
    Terrain::ChunkContainer_t* chunk = Load({0, 0});
    SharedPointer<Player_t> far = Viewer(*chunk, 20, {256, 0});
    Tick();
    EXPECT_TRUE(jobs.empty()) << "nothing gathered, so no stale viewer found";
    terrain->npcTickCounter = 255;
    EXPECT_EQ(Tick(), 256u);
    EXPECT_EQ(jobs.size(), 1u) << "the full tick finds the stale viewer";
    RunJobs();
    EXPECT_FALSE(Views(*chunk, far));

    Viewer(*chunk, 21, {0, 0});
    AddNpc(*chunk, 1);
    const uint64_t tick = Tick();
    EXPECT_EQ(ticks.Decided(tick), std::vector<uint64_t>{1});
    EXPECT_EQ(ticks.playersSeen[1], 1u);
    EXPECT_TRUE(jobs.empty()) << "one NPC's tick wakes no partner";
}

// Only NPCs and item stacks read the players of a tick: a terrain without them describes none of
// its viewers, one with an NPC describes those of every gathered chunk, wherever the NPC stands.
TEST_F(NpcTick_f, ViewersAreDescribedOnlyForTheNpcsOfTheTick) {
    Terrain::ChunkContainer_t* a = Load({0, 0});
    Terrain::ChunkContainer_t* b = Load({64, 0});
    Viewer(*a, 9, {0, 0});
    Viewer(*b, 10, {64, 0});
    terrain->npcTickCounter = 255; // a full tick gathers even a terrain with nothing to tick
    Tick();
    EXPECT_EQ(ticks.described.load(), 0);
    for (Terrain::ChunkContainer_t* withNpc : {a, b}) {
        AddNpc(*withNpc, 1);
        const int before = ticks.described.load();
        const uint64_t tick = Tick();
        EXPECT_EQ(ticks.Decided(tick), std::vector<uint64_t>{1});
        EXPECT_EQ(ticks.described.load() - before, 2);
        EXPECT_EQ(ticks.playersSeen[1], 1u);
        EXPECT_EQ(ticks.playersGathered[1], 2u);
        LOCK guard(withNpc->GetEntityMutex());
        withNpc->npcs.clear();
    }
    terrain->npcTickCounter = 511;
    const int before = ticks.described.load();
    Tick();
    EXPECT_EQ(ticks.described.load(), before);
    EXPECT_TRUE(jobs.empty()) << "no viewer is stale";
}

TEST_F(NpcTick_f, StaleViewersAreRemovedByAJobWhileLeavingPlayersAreLeftAlone) {
    Terrain::ChunkContainer_t* chunk = Load({0, 0});
    AddNpc(*chunk, 1);
    SharedPointer<Player_t> far = Viewer(*chunk, 20, {128, 0});
    SharedPointer<Player_t> elsewhere = Viewer(*chunk, 21, {0, 0});
    SetTestTerrain(*elsewhere, SharedPointer<Terrain>(new FlatTerrain(false)));
    SharedPointer<Player_t> leaving = Viewer(*chunk, 22, {128, 0});
    PlayerAsPeer(leaving)->loginState = ELoginState::LeavingWorld;
    SharedPointer<Player_t> near = Viewer(*chunk, 23, {-64, 64});

    const uint64_t tick = Tick();
    EXPECT_EQ(ticks.playersSeen[1], 1u) << "only the near viewer is gathered";
    EXPECT_EQ(ticks.Decided(tick), std::vector<uint64_t>{1});
    SetTestChunk(*far, {0, 0}); // came back before its job ran: kept
    RunJobs();
    EXPECT_TRUE(Views(*chunk, far));
    EXPECT_FALSE(Views(*chunk, elsewhere));
    EXPECT_TRUE(Views(*chunk, leaving));
    EXPECT_TRUE(Views(*chunk, near));
    ASSERT_EQ(playerHost.events.size(), 1u);
    EXPECT_EQ(playerHost.events[0].player, elsewhere.get());
    EXPECT_EQ(playerHost.events[0].ids, std::vector<uint64_t>{1});
}

TEST_F(NpcTick_f, EachNpcIsHandedItsChunkAndTheGatheredChunksAroundIt) {
    Terrain::ChunkContainer_t* a = Load({0, 0});
    Terrain::ChunkContainer_t* b = Load({64, 0});
    Load({0, 64}); // watched by nobody: gathered in the first tick only
    Viewer(*a, 9, {0, 0});
    Viewer(*b, 10, {64, 0});
    AddNpc(*a, 1);
    AddNpc(*b, 2);
    // One NPC left in two chunks' registers: ticked once, with the chunk where it was met last.
    SharedPointer<ChunkNpc> twice(new FakeChunkNpc(3, {1, 0, 1}));
    for (Terrain::ChunkContainer_t* chunk : {a, b}) {
        LOCK guard(chunk->GetEntityMutex());
        chunk->npcs[3] = twice;
    }
    Tick();
    Tick();
    using Around = std::vector<std::string>;
    // x outer, z inner, offsets -64, 0, +64.
    const Around aroundA{"-", "-", "-", "-", "0,0", "-", "-", "64,0", "-"};
    const Around aroundB{"-", "0,0", "-", "-", "64,0", "-", "-", "-", "-"};
    std::lock_guard guard(ticks.lock);
    EXPECT_EQ(ticks.ticked, (std::map<uint64_t, int>{{1, 2}, {2, 2}, {3, 2}}));
    for (auto [id, chunk, around] : {std::tuple{1, Terrain::ChunkKey_t{0, 0}, aroundA},
                                     std::tuple{2, Terrain::ChunkKey_t{64, 0}, aroundB},
                                     std::tuple{3, Terrain::ChunkKey_t{64, 0}, aroundB}}) {
        const RecordingNpcTicks::Handed_t& handed = ticks.handedChunks[uint64_t(id)];
        EXPECT_EQ(handed.chunk, chunk) << id;
        EXPECT_TRUE(handed.ownRecord) << id;
        EXPECT_EQ(handed.around, around) << id;
    }
}

TEST_F(NpcTick_f, EachNpcDecidesOnceAndMovesOnceAfterEveryDecisionWithAPartnerThread) {
    std::vector<std::thread> partners;
    terrain->addJob = [&](const SharedPointer<QueueJob>& job) { partners.emplace_back([job] { job->DoJob(); }); };
    Terrain::ChunkContainer_t* a = Load({0, 0});
    Terrain::ChunkContainer_t* b = Load({64, 0});
    Viewer(*a, 9, {0, 0});
    Viewer(*b, 10, {64, 0});
    for (uint64_t id = 1; id <= 200; ++id)
        AddNpc(id % 2 ? *a : *b, id);
    for (int round = 0; round < 5; ++round) {
        const uint64_t tick = Tick();
        for (std::thread& t : partners)
            t.join();
        partners.clear();
        std::lock_guard guard(ticks.lock);
        std::map<uint64_t, int> decided, moved;
        bool movedBeforeAllDecided = false;
        size_t decisions = 0;
        for (const auto& e : ticks.events) {
            if (e.tick != tick)
                continue;
            if (e.kind == 'd') {
                ++decided[e.npc];
                ++decisions;
            } else {
                ++moved[e.npc];
                movedBeforeAllDecided |= decisions < 200;
            }
        }
        ASSERT_EQ(decided.size(), 200u);
        ASSERT_EQ(moved.size(), 200u);
        for (uint64_t id = 1; id <= 200; ++id) {
            EXPECT_EQ(decided[id], 1) << id;
            EXPECT_EQ(moved[id], 1) << id;
        }
        EXPECT_FALSE(movedBeforeAllDecided);
    }
}

} // namespace
