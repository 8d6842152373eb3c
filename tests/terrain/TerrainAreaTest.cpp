// Area queries (the players and NPCs within a radius), the players of a terrain, and terrain
// effects put into their chunks and shown to the chunks' viewers.
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>

#include "core/JobManager.h"
#include "core/TickEvent.h"
#include "items/Item.h"
#include "net/NetworkPeer.h"
#include "terrain/TerrainArea.h"
#include "terrain/TerrainChunk.h"
#include "terrain/TerrainModel.h"
#include "terrain/TerrainPresence.h"
#include "terrain/TerrainRecords.h"
#include "terrain/TerrainSection.h"
#include "tests/support/RecordingTerrainPlayers.h"
#include "tests/support/TempFolder.h"
#include "tests/terrain/FakeChunkNpc.h"
#include "tests/terrain/FlatTerrain.h"
#include "tests/terrain/TestItem.h"
#include "tests/world/players/support/TestPlayers.h"
#include "world/characters/CharacterBase.h"
#include "world/players/PlayerHandle.h"
#include "world/players/PlayerLock.h"
#include "world/players/PlayerRecordAccess.h"
#include "world/players/PlayerTerrainState.h"

namespace {

// An effect at a position that records whom it was shown to.
struct ShownEffect final : TerrainEffect {
    // Both flags default to false, so an effect built from an id and a position alone neither asks
    // for acknowledgement nor is tracked.
    ShownEffect(uint64_t id, VECTOR3<double> at, bool acknowledged = false, bool tracked = false)
        : TerrainEffect(id), at(at), acknowledged(acknowledged), tracked(tracked) {
        // All phase bits are set, so the effect belongs to the phase copy that the tests fetch
        // with the fixture's equally full phase set.
        phases = {~uint64_t(0)};
    }
    VECTOR3<double> GetPosition() const override { return at; }
    // Appends one entry for each player and call, so a repeated showing appears as a second entry.
    // The owner key identifies the player without keeping it alive, and the tests compare it with
    // the key of their own handle.
    void SendInfo(std::span<const WeakPointer<Player_t>> players, TIME, int queue) const override {
        std::lock_guard guard(sentLock);
        for (const WeakPointer<Player_t>& p : players)
            shownTo.push_back({p.OwnerKey(), queue});
    }
    bool AsksForAcknowledgement() const override { return acknowledged; }
    bool IsTrackedByPlayers() const override { return tracked; }
    // A fixed value that can be recognised again in the viewer's record of shown effects.
    uint64_t GetHandlerData() const override { return 4242; }
    VECTOR3<double> at;
    bool acknowledged, tracked;
    // The lock and the list are mutable because SendInfo is const in the base class and still has
    // to record here.
    mutable std::mutex sentLock;
    mutable std::vector<std::pair<const void*, int>> shownTo;
};

// Gives each test a flat terrain of its own, whose clock stands still and whose jobs are collected
// instead of run. The helpers put players and NPCs straight into a chunk's containers, so a query
// is tested without the steps by which a character normally enters a chunk.
struct TerrainAreaQueries : ::testing::Test {
    // Must stay declared before the terrain, whose initializer asks it for a path. Members are
    // destroyed in reverse order, so the folder also outlasts the fixture's handle on the terrain.
    TempFolder folder;
    RecordingTerrainPlayers host;
    SharedPointer<FlatTerrain> terrain{new FlatTerrain(true, 0, folder.Path(""))};
    std::vector<SharedPointer<QueueJob>> jobs;
    const Terrain::PhaseSet_t phases{~uint64_t(0)};

    TerrainAreaQueries() {
        terrain->SetSelf(SharedPointer<Terrain>(terrain));
        terrain->fileTickEvent = [](const SharedPointer<TickEvent>&, TIME) {};
        // Jobs are only stored here. Work that the terrain defers does not happen until a test
        // calls DoJob itself.
        terrain->addJob = [this](const SharedPointer<QueueJob>& job) { jobs.push_back(job); };
        // Time is fixed at 1000 ticks, which is the value a shown effect is later expected to
        // carry.
        terrain->clock = [] { return TIME(1000); };
    }
    // The caller has to keep the returned handle for as long as the player should count as
    // present, because Hold and View store weak pointers only.
    static SharedPointer<Player_t> MakePlayer(uint64_t id, VECTOR3<double> at) {
        SharedPointer<Player_t> p = MakeTestPlayer(id);
        SetTestPosition(*p, at);
        return p;
    }
    // Loads the chunk if needed and asks for a complete one. The result can be null, so the tests
    // assert on it before they dereference it.
    Terrain::ChunkContainer_t* Load(Terrain::ChunkKey_t key, uint64_t instance = Terrain::kOpenWorld) {
        return terrain->GetChunk(key, {.load = true, .requireComplete = true, .instanceId = instance});
    }
    // Enters the player among the chunk's terrain receivers, the set that the radius queries walk.
    // The player's position plays no part here: a test may let a chunk hold somebody who stands
    // elsewhere.
    static void Hold(Terrain::ChunkContainer_t& chunk, const SharedPointer<Player_t>& p) {
        LOCK guard(chunk.GetEntityMutex());
        chunk.terrainReceivers.emplace(WeakPointer<Player_t>(p).OwnerKey(), WeakPointer<Player_t>(p));
    }
    // Enters the player among the character receivers, the set to which a new effect is shown. It
    // is separate from Hold, so a test can have a viewer who is no holder, or the reverse.
    static void View(Terrain::ChunkContainer_t& chunk, const SharedPointer<Player_t>& p) {
        LOCK guard(chunk.GetEntityMutex());
        chunk.characterReceivers.emplace(WeakPointer<Player_t>(p).OwnerKey(), WeakPointer<Player_t>(p));
    }
    // Takes ownership of the raw pointer, so the NPC must come from new and must not be added
    // twice. Passing a mutex puts several NPCs under one lock; with null the NPC counts with a
    // lock of its own.
    static void AddNpc(Terrain::ChunkContainer_t& chunk, FakeChunkNpc* npc, SharedMutex* sharedMutex = nullptr) {
        npc->sharedMutex = sharedMutex;
        LOCK guard(chunk.GetEntityMutex());
        chunk.npcs[npc->id] = SharedPointer<ChunkNpc>(npc);
    }
    // Returns the ids in the order of the visits, unsorted. A player visited twice would appear
    // twice, which is how the tests notice duplicates.
    std::vector<uint64_t> PlayersInRadius(VECTOR3<double> centre, double radius,
                                          uint64_t instance = Terrain::kOpenWorld) {
        std::vector<uint64_t> ids;
        TerrainArea::ForEachPlayerInRadius(
            *terrain, centre, radius,
            [&](const SharedPointer<Player_t>& p, SharedMutex& held) {
                // The mutex handed to the callback has to be the visited player's own and already
                // taken by this thread, so the callback can read the player without locking.
                EXPECT_EQ(&held, &PlayerMutex(*p));
                EXPECT_TRUE(held.IsHeldByCurrentThread());
                ids.push_back(PlayerAsPeer(*p).GetPlayerId());
            },
            instance);
        return ids;
    }
    // The NPC is looked at first, and an entry without one is taken to be a player. That player
    // must still be alive, since the locked pointer is dereferenced unchecked.
    static uint64_t IdOf(const TerrainArea::AreaCharacter_t& c) {
        if (c.npc)
            return c.npc->GetNpcId();
        return PlayerAsPeer(*c.player.Lock()).GetPlayerId();
    }
};

// The circle around x = 60 with radius 10 reaches from 50 to 70 and so crosses the chunk border at
// x = 64. Both chunks must be walked, and a player held by both must still be reported once.
TEST_F(TerrainAreaQueries, PlayersWithinTheRadiusOncePerQuery) {
    Terrain::ChunkContainer_t* a = Load({0, 0});
    Terrain::ChunkContainer_t* b = Load({64, 0});
    // The same key under another instance is a container of its own, so its holder must not turn
    // up in the open world's answer.
    Terrain::ChunkContainer_t* other = Load({0, 0}, 3);
    ASSERT_TRUE(a && b && other);
    SharedPointer<Player_t> both = MakePlayer(1, {60, 10, 10});     // holds both chunks
    SharedPointer<Player_t> boundary = MakePlayer(2, {70, 10, 10}); // exactly 10 from (60, 10, 10)
    SharedPointer<Player_t> outside = MakePlayer(3, {70.001, 10, 10});
    SharedPointer<Player_t> elsewhere = MakePlayer(4, {60, 10, 10}); // holds the chunk of instance 3
    Hold(*a, both);
    Hold(*b, both);
    Hold(*b, boundary);
    Hold(*b, outside);
    Hold(*other, elsewhere);
    {
        // The handle ends with this block, while the chunk keeps the weak pointer. The query
        // therefore meets an entry whose player no longer exists.
        SharedPointer<Player_t> gone = MakePlayer(5, {60, 10, 10});
        Hold(*a, gone);
    }

    std::vector<uint64_t> found = PlayersInRadius({60, 10, 10}, 10);
    // Sorted because this check is about who is found, not about the order in which the chunks are
    // walked.
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, (std::vector<uint64_t>{1, 2})) << "the boundary counts; each player once; the gone one skipped";
    EXPECT_EQ(PlayersInRadius({60, 10, 10}, 10, 3), (std::vector<uint64_t>{4})) << "only the instance's chunks";

    // Radius 0 at a chunk's corner walks that point's chunk alone.
    SharedPointer<Player_t> corner = MakePlayer(6, {64, 0, 0});
    Hold(*b, corner);
    EXPECT_EQ(PlayersInRadius({64, 0, 0}, 0), (std::vector<uint64_t>{6}));
    // The player now moves from chunk b to chunk a without changing position. It is still at
    // distance 0, so a query that also walked the chunk ending at x = 64 would find it.
    Hold(*a, corner);
    {
        LOCK guard(b->GetEntityMutex());
        b->terrainReceivers.erase(WeakPointer<Player_t>(corner).OwnerKey());
    }
    EXPECT_TRUE(PlayersInRadius({64, 0, 0}, 0).empty()) << "the chunk to the west is not walked";

    // An unusable radius or centre finds nobody.
    for (double radius : {-1.0, TerrainArea::kMaxAreaRadius * 2, std::numeric_limits<double>::quiet_NaN()})
        EXPECT_TRUE(PlayersInRadius({60, 10, 10}, radius).empty()) << radius;
    // The centre has to be finite as well, because converting an infinite coordinate to an integer
    // chunk key would be undefined.
    EXPECT_TRUE(PlayersInRadius({std::numeric_limits<double>::infinity(), 0, 0}, 10).empty());
}

// From x = 60 the NPCs stand 10, 10, 15 and 30 away. With radius 15 the third lies exactly on the
// boundary and counts, and the fourth does not.
TEST_F(TerrainAreaQueries, NpcsAndPlayersWithTheFilterAndTheSortedLocks) {
    Terrain::ChunkContainer_t* a = Load({0, 0});
    Terrain::ChunkContainer_t* b = Load({64, 0});
    ASSERT_TRUE(a && b);
    SharedMutex sharedLock; // two NPCs under one controller's lock
    AddNpc(*a, new FakeChunkNpc(11, {50, 0, 0}), &sharedLock);
    AddNpc(*b, new FakeChunkNpc(12, {70, 0, 0}), &sharedLock);
    AddNpc(*b, new FakeChunkNpc(13, {75, 0, 0}));
    AddNpc(*b, new FakeChunkNpc(14, {90, 0, 0})); // beyond the radius
    SharedPointer<Player_t> player = MakePlayer(1, {60, 0, 0});
    Hold(*b, player);

    std::vector<SharedPointer<ChunkNpc>> npcs;
    std::vector<SharedMutex*> locks;
    // The empty braces are a filter without a callable, which must not be invoked. The found NPCs
    // and their locks come back in two separate lists that need not have the same length.
    TerrainArea::GetNPCsInRadius(*terrain, {60, 0, 0}, 15, {}, &npcs, &locks, Terrain::kOpenWorld);
    std::vector<uint64_t> ids;
    for (const auto& npc : npcs)
        ids.push_back(npc->GetNpcId());
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, (std::vector<uint64_t>{11, 12, 13})) << "an empty filter accepts everyone";
    ASSERT_EQ(locks.size(), 2u) << "a shared lock is listed once";
    // Locks sorted by address give callers one common order. Two callers that both take their
    // locks in this order cannot deadlock on each other.
    EXPECT_TRUE(std::is_sorted(locks.begin(), locks.end()));
    EXPECT_EQ(std::count(locks.begin(), locks.end(), &sharedLock), 1);

    // Players and NPCs: per chunk the holders first, then the NPCs; the filter runs under the lock.
    std::vector<TerrainArea::AreaCharacter_t> characters;
    // Emptied first, so that the comparison below sees the locks of this query alone.
    locks.clear();
    TerrainArea::GetPlayersAndNPCsInRadius(
        *terrain, {60, 0, 0}, 15,
        [](const TerrainArea::AreaCharacter_t& c, SharedMutex& held) {
            EXPECT_TRUE(held.IsHeldByCurrentThread());
            return !(c.npc && c.npc->GetNpcId() == 13);
        },
        &characters, &locks, Terrain::kOpenWorld);
    ids.clear();
    for (const auto& c : characters)
        ids.push_back(IdOf(c));
    // Chunk a gives NPC 11, then chunk b gives its holder 1 and its NPC 12. The player stands at x
    // = 60, within chunk a's span, but comes with chunk b because that is the chunk holding it.
    EXPECT_EQ(ids, (std::vector<uint64_t>{11, 1, 12}));
    // NPCs 11 and 12 share one lock and the player adds the second. NPC 13 was refused by the
    // filter, so its lock must not be listed either.
    std::vector<SharedMutex*> want{&sharedLock, &PlayerMutex(*player)};
    // Which of the two addresses is lower differs from run to run, so the expected list is sorted
    // the same way as the result.
    std::sort(want.begin(), want.end());
    EXPECT_EQ(locks, want);

    // A filter that refuses everyone leaves both lists empty; null lists are allowed.
    characters.clear();
    locks.clear();
    TerrainArea::GetPlayersAndNPCsInRadius(
        *terrain, {60, 0, 0}, 15, [](const TerrainArea::AreaCharacter_t&, SharedMutex&) { return false; },
        &characters, &locks, Terrain::kOpenWorld);
    EXPECT_TRUE(characters.empty());
    EXPECT_TRUE(locks.empty());
    TerrainArea::GetNPCsInRadius(*terrain, {60, 0, 0}, 15, {}, nullptr, nullptr, Terrain::kOpenWorld);
}

// Four players are known to the terrain in some way, but only the live entries of its player map
// may be visited: player 3 is listed as leaving, and player 4 no longer exists.
TEST_F(TerrainAreaQueries, ForEachPlayerVisitsTheLivePlayersOnTheTerrain) {
    SharedPointer<Player_t> one = MakePlayer(1, {});
    SharedPointer<Player_t> two = MakePlayer(2, {});
    SharedPointer<Player_t> leaving = MakePlayer(3, {});
    {
        LOCK guard(terrain->playersMutex);
        terrain->players[1] = one;
        terrain->players[2] = two;
        terrain->leavingPlayers[3] = leaving;
        SharedPointer<Player_t> gone = MakePlayer(4, {});
        // The local handle ends with the block, so entry 4 stays in the map without a live player
        // behind it.
        terrain->players[4] = gone;
    }
    std::vector<uint64_t> ids;
    TerrainPresence::ForEachPlayer(terrain, [&](const SharedPointer<Player_t>& p) {
        // Because the lock is free during the call, the callable may itself use terrain functions
        // that take it.
        EXPECT_FALSE(terrain->playersMutex.IsHeldByCurrentThread()) << "the callable runs without the terrain's lock";
        ids.push_back(PlayerAsPeer(*p).GetPlayerId());
    });
    EXPECT_EQ(ids, (std::vector<uint64_t>{1, 2}));
}

// Both players stand at the same spot, so only the set they are in decides who is told: the viewer
// gets the effect and the mere holder does not.
TEST_F(TerrainAreaQueries, AnEffectIsShownOnceAndAnExpiredOneNever) {
    Terrain::ChunkContainer_t* chunk = Load({64, 0});
    ASSERT_NE(chunk, nullptr);
    SharedPointer<Player_t> viewer = MakePlayer(1, {70, 0, 0});
    SharedPointer<Player_t> holderOnly = MakePlayer(2, {70, 0, 0});
    View(*chunk, viewer);
    Hold(*chunk, holderOnly);

    TerrainArea::AddTerrainEffect(*terrain, {}, Terrain::kOpenWorld); // an empty effect does nothing
    // The raw pointer is kept to read the recorded list. Ownership passes to the shared handle on
    // the next line.
    auto* effect = new ShownEffect(9001, {70, 0, 10}, true);
    SharedPointer<TerrainEffect> shared(effect);
    TerrainArea::AddTerrainEffect(*terrain, shared, Terrain::kOpenWorld);
    // Adding the same effect again must change nothing. A second showing would make the recorded
    // list one entry too long.
    TerrainArea::AddTerrainEffect(*terrain, shared, Terrain::kOpenWorld);
    const std::vector<std::pair<const void*, int>> once{{WeakPointer<Player_t>(viewer).OwnerKey(), 0}};
    EXPECT_EQ(effect->shownTo, once) << "to the viewers, on queue 0, once";
    EXPECT_EQ(chunk->GetPhaseCopy(phases)->effects.count(9001), 1u);
    EXPECT_EQ(TerrainEffect::Find(9001), shared) << "registered";
    {
        // The player's terrain state is read under the player's own lock, not under the chunk's.
        LOCK guard(PlayerMutex(*viewer));
        const auto& shown = TerrainStateOf(*viewer).shownTerrainEffects;
        ASSERT_EQ(shown.count(9001), 1u) << "its type asks for acknowledgement";
        EXPECT_EQ(shown.at(9001).handlerData, 4242u);
        EXPECT_EQ(shown.at(9001).shown.ticks, 1000);
        EXPECT_FALSE(shown.at(9001).seen);
    }

    // An expired effect is neither kept, registered nor shown, but its chunk is loaded.
    auto* expired = new ShownEffect(9002, {200, 0, 10}, true);
    SharedPointer<TerrainEffect> expiredShared(expired);
    // Has to be set before the effect is added, since a nonzero value is what makes
    // AddTerrainEffect treat it as expired.
    expired->ended.store(1);
    TerrainArea::AddTerrainEffect(*terrain, expiredShared, Terrain::kOpenWorld);
    // The position x = 200 falls into the chunk from 192 to 256. The lookup does not ask for
    // loading, so a result proves that adding the effect loaded the chunk.
    Terrain::ChunkContainer_t* loaded = terrain->GetChunk({192, 0}, {.requireComplete = true});
    ASSERT_NE(loaded, nullptr);
    EXPECT_TRUE(loaded->GetPhaseCopy(phases)->effects.empty());
    EXPECT_FALSE(TerrainEffect::Find(9002));
    EXPECT_TRUE(expired->shownTo.empty());

    // A position that is not finite places nothing and loads nothing.
    auto* lost = new ShownEffect(9003, {std::numeric_limits<double>::quiet_NaN(), 0, 0});
    TerrainArea::AddTerrainEffect(*terrain, SharedPointer<TerrainEffect>(lost), Terrain::kOpenWorld);
    EXPECT_FALSE(TerrainEffect::Find(9003));
    // If the NaN were turned into 0, the effect would have landed in chunk (0, 0). Nothing else in
    // this test loads that chunk, so it must be absent.
    EXPECT_EQ(terrain->GetChunk({0, 0}, {}), nullptr);

    // The registry is reached through static functions and outlives the fixture, so the entry is
    // removed here to keep it away from later tests.
    Terrain::UnregisterEffect(9001, terrain->ownerLocation, terrain->ownerId, {64, 0}, Terrain::kOpenWorld);
}

// Effects that are never registered (a ship's exits, a structure's effects) all carry one id;
// each is kept in the chunk, once, and none is registered or announced to a later viewer.
TEST_F(TerrainAreaQueries, EffectsThatAreNeverRegisteredAreEachKeptOnce) {
    Terrain::ChunkContainer_t* chunk = Load({64, 0});
    ASSERT_NE(chunk, nullptr);
    // Both effects carry the same id, so storing them under that id would let the second replace
    // the first. The chunk has to give each a key of its own, and still recognise the first when
    // it is added again.
    auto* first = new ShownEffect(TerrainEffect::kUnregisteredId, {70, 0, 10});
    auto* second = new ShownEffect(TerrainEffect::kUnregisteredId, {72, 0, 10});
    const SharedPointer<TerrainEffect> one(first), two(second);
    TerrainArea::AddTerrainEffect(*terrain, one, Terrain::kOpenWorld);
    TerrainArea::AddTerrainEffect(*terrain, two, Terrain::kOpenWorld);
    TerrainArea::AddTerrainEffect(*terrain, one, Terrain::kOpenWorld);
    {
        LOCK guard(chunk->GetEntityMutex());
        const auto& effects = chunk->GetPhaseCopy(phases)->effects;
        ASSERT_EQ(effects.size(), 2u) << "both kept, the first once";
        for (const auto& [key, effect] : effects)
            EXPECT_TRUE(TerrainEffect::IsUnregisteredKey(key)) << key;
        // Two entries alone would not prove enough, since they could both be the first effect
        // under different keys.
        EXPECT_NE(effects.begin()->second, std::next(effects.begin())->second);
    }
    EXPECT_FALSE(TerrainEffect::Find(TerrainEffect::kUnregisteredId));

    SharedPointer<Player_t> viewer = MakePlayer(1, {70, 0, 0});
    View(*chunk, viewer);
    EXPECT_TRUE(first->shownTo.empty());
    EXPECT_TRUE(second->shownTo.empty());
}

// The effect is registered for a chunk that is not loaded yet. Loading the chunk only queues the
// job that fetches the effect, so the chunk stays without effects until the collected jobs are
// run.
TEST_F(TerrainAreaQueries, ALoadedChunkTakesBackTheEffectsRegisteredForIt) {
    auto* effect = new ShownEffect(9101, {10, 0, 10});
    SharedPointer<TerrainEffect> shared(effect);
    TerrainEffect::Register(shared, terrain->ownerLocation, terrain->ownerId, {0, 0}, Terrain::kOpenWorld);
    Terrain::ChunkContainer_t* chunk = Load({0, 0});
    ASSERT_NE(chunk, nullptr);
    EXPECT_TRUE(chunk->GetPhaseCopy(phases)->effects.empty()) << "added by a job, not while loading";
    // Walked by index, because a running job may append to this same vector, and growth would
    // invalidate the iterators of a range loop.
    for (size_t i = 0; i < jobs.size(); ++i) // a job may queue more
        jobs[i]->DoJob();
    EXPECT_EQ(chunk->GetPhaseCopy(phases)->effects.count(9101), 1u);
    EXPECT_EQ(TerrainEffect::Find(9101), shared) << "filed again under its chunk";
    Terrain::UnregisterEffect(9101, terrain->ownerLocation, terrain->ownerId, {0, 0}, Terrain::kOpenWorld);
}

TEST_F(TerrainAreaQueries, ANewViewerTracksTheEffectsWhoseTypeAsksForIt) {
    Terrain::ChunkContainer_t* chunk = Load({0, 0});
    ASSERT_NE(chunk, nullptr);
    auto* tracked = new ShownEffect(21, {1, 0, 1}, false, true);
    auto* plain = new ShownEffect(22, {2, 0, 2});
    {
        // The effects go directly into the phase copy, past AddTerrainEffect. Nothing is
        // registered or shown by this, so the recorded lists start empty and no entry has to be
        // removed afterwards.
        LOCK guard(chunk->GetEntityMutex());
        auto& effects = chunk->GetPhaseCopy(phases)->effects;
        effects[21] = SharedPointer<TerrainEffect>(tracked);
        effects[22] = SharedPointer<TerrainEffect>(plain);
        // This effect asks to be tracked, yet it is filed under the unregistered id, and that must
        // be enough to keep it out of the viewer's tracking.
        effects[TerrainEffect::kUnregisteredId] = SharedPointer<TerrainEffect>(new ShownEffect(23, {3, 0, 3}, false, true));
    }
    SharedPointer<Player_t> viewer = MakePlayer(1, {1, 0, 1});
    ASSERT_TRUE(terrain->AddChunkViewer({0, 0}, viewer, false, Terrain::kOpenWorld, phases));
    // A viewer who joins later gets the chunk's effects on queue 1, whereas an effect added in
    // front of an existing viewer goes out on queue 0.
    const std::vector<std::pair<const void*, int>> shown{{WeakPointer<Player_t>(viewer).OwnerKey(), 1}};
    EXPECT_EQ(tracked->shownTo, shown);
    EXPECT_EQ(plain->shownTo, shown);
    LOCK guard(PlayerMutex(*viewer));
    const auto& tracking = TerrainStateOf(*viewer).trackedTerrainEffects;
    ASSERT_EQ(tracking.size(), 1u) << "neither the untracked type nor the effect going away";
    EXPECT_EQ(tracking.begin()->first, 21u);
}

// Chunk content that records what it was asked and gives a prepared answer. It fills in the name
// and position even when it answers not found, so a test can tell whether the caller passes such
// leftovers on.
struct PortalContent final : Terrain::ChunkContainerBase_t {
    explicit PortalContent(bool found) : found(found) {}
    Terrain::ChunkContainerFindResult_t GetTeleportTarget(Terrain&, const VECTOR3<double>& position, const VECTOR3<double>& size,
                                                 uint32_t flags) const override {
        asked = {position, size};
        askedFlags = flags;
        Terrain::ChunkContainerFindResult_t result;
        result.found = found;
        result.name = "Portal";
        result.positions = {{1, 2, 3}};
        return result;
    }
    bool found;
    mutable std::pair<VECTOR3<double>, VECTOR3<double>> asked;
    // Starts at a value the test does not pass, so a later 0 shows that the call really took place
    // and carried 0.
    mutable uint32_t askedFlags = 99;
};

TEST_F(TerrainAreaQueries, TeleportTargetsComeFromTheChunksContent) {
    EXPECT_FALSE(TerrainArea::GetTeleportTarget(*terrain, {10, 0, 10}, {1, 1, 1}).found) << "a chunk without content";
    Terrain::ChunkContainer_t* chunk = terrain->GetChunk({0, 0}, {.requireComplete = true});
    ASSERT_NE(chunk, nullptr) << "loaded by the question";
    auto* portal = new PortalContent(true);
    // The chunk now owns the content. The raw pointer stays usable only until the content is
    // replaced further down, so the recorded question is checked before that.
    chunk->content = SharedPointer<Terrain::ChunkContainerBase_t>(portal);
    Terrain::ChunkContainerFindResult_t found = TerrainArea::GetTeleportTarget(*terrain, {10, 0, 10}, {1, 2, 1});
    EXPECT_TRUE(found.found);
    EXPECT_EQ(found.name, "Portal");
    EXPECT_EQ(found.positions, (std::vector<VECTOR3<double>>{{1, 2, 3}}));
    EXPECT_EQ(portal->asked, (std::pair<VECTOR3<double>, VECTOR3<double>>{{10, 0, 10}, {1, 2, 1}}));
    EXPECT_EQ(portal->askedFlags, 0u);
    chunk->content = SharedPointer<Terrain::ChunkContainerBase_t>(new PortalContent(false));
    found = TerrainArea::GetTeleportTarget(*terrain, {10, 0, 10}, {1, 2, 1});
    EXPECT_FALSE(found.found);
    EXPECT_TRUE(found.name.empty() && found.positions.empty()) << "a result not found is an empty one";
}

// The reach is measured in cells of half a unit and separately on each axis. A model 4 cells away
// on all three axes counts, although the straight distance is about 6.9 cells, and one 5 cells
// away on a single axis does not.
TEST_F(TerrainAreaQueries, RequiredModelsWithinFourCells) {
    Terrain::ChunkContainer_t* chunk = Load({0, 0});
    ASSERT_NE(chunk, nullptr);
    Terrain::PhaseChunkContainer_t& copy = *chunk->GetPhaseCopy(phases);
    const SharedPointer<Item> anvil = TestItem(901, Item::TypeModel);
    const SharedPointer<Item> forge = TestItem(902, Item::TypeModel);
    // Enters a model both in the index of its section and in the chunk's snapshot. The index entry
    // is left at its defaults, so the item can only be learnt from the snapshot. Sections are 128
    // cells high: cell y 126 goes to section 0 and 130 to section 1.
    auto place = [&](Terrain::Cell_t cell, const SharedPointer<Item>& item) {
        Terrain::ModelDesc_t desc;
        desc.model = SharedPointer<VoxelModel_t>(new VoxelModel_t);
        desc.item = item;
        LOCK guard(chunk->GetBlockMutex());
        copy.sections[size_t(cell.y >> 7)].modelIndex.emplace(TerrainRecords::LocalCellOf(cell),
                                                              Terrain::ModelIndexEntry_t{});
        copy.modelsSnapshot.emplace(ModelPosition(cell.x, int32_t(cell.y), cell.z, 0), desc);
    };
    // The crafter's cell is (40, 126, 40): world position (20.2, 63.1, 20.3). The reach crosses
    // into the section above (cells 128 up).
    place({44, 126, 40}, anvil);
    place({40, 130, 36}, forge);
    const VECTOR3<double> at{20.2, 63.1, 20.3};
    struct Case {
        std::set<uint64_t> required;
        VECTOR3<double> position;
        bool want;
    };
    // An empty requirement holds even far from any model. Otherwise each listed id must be in
    // reach, so the absent 903 fails the pair. Half a unit is one cell: x = 19.7 is cell 39, 5
    // away from the anvil at 44, while x = 22.2 is cell 44, 4 away from the forge at 40.
    for (const Case& c : std::initializer_list<Case>{
             {{}, {500, 0, 500}, true},
             {{901}, at, true},
             {{901, 902}, at, true},
             {{901, 903}, at, false},
             {{901}, {at.x - 0.5, at.y, at.z}, false},      // 5 cells away in x
             {{902}, {at.x, at.y - 0.5, at.z}, false},      // 5 in height
             {{902}, {at.x, at.y, at.z + 0.5}, false},      // 5 in z
             {{902}, {at.x + 2, at.y, at.z}, true},         // 4 in every axis
             {{901}, {std::numeric_limits<double>::quiet_NaN(), 0, 0}, false},
         })
        EXPECT_EQ(TerrainArea::HasRequiredModelsNearby(*terrain, c.required, c.position, phases, Terrain::kOpenWorld),
                  c.want)
            << c.position.x << ", " << c.position.y << ", " << c.position.z << " needing " << c.required.size();
}

} // namespace
