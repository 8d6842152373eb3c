// The end of a teleport: where the player stands after it, who is told, and which terrains,
// sectors and instances let go of it or take it.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <vector>

#include "core/Host.h"
#include "net/NetworkPeer.h"
#include "net/PlayerNetworkData.h"
#include "net/packets/CharacterInfoPackets.h"
#include "net/packets/MovementPackets.h"
#include "terrain/TerrainChunk.h"
#include "terrain/TerrainHosts.h"
#include "terrain/TerrainPresence.h"
#include "terrain/TerrainSpawnSearch.h"
#include "terrain/planet/PlanetTerrain.h"
#include "core/JobManager.h"
#include "tests/support/RecordingTerrainPlayers.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TerrainStandIns.h"
#include "tests/terrain/FlatTerrain.h"
#include "tests/terrain/ManualScheduler.h"
#include "tests/world/players/SentPackets.h"
#include "tests/world/players/support/TestPlayers.h"
#include "world/players/Party.h"
#include "world/players/PlayerCharacterRecords.h"
#include "world/players/PlayerCombat.h"
#include "world/players/PlayerHandle.h"
#include "world/players/PlayerLock.h"
#include "world/players/PlayerMovement.h"
#include "world/players/PlayerRecordAccess.h"
#include "world/players/PlayerSocial.h"
#include "world/players/PlayerTerrainCache.h"
#include "world/players/Teleport.h"

namespace {

using InventoryTest::TakeSent;

// A flat terrain of a chosen kind: 0 planet, 1 ship, 3 station.
class TeleportTestTerrain final : public FlatTerrain {
public:
    // Terrain is initialised here although FlatTerrain is the only direct base. That works because
    // Terrain is a virtual base: the most derived class constructs it, and the arguments
    // FlatTerrain would pass to it are ignored. Folder and location must therefore be given to
    // both.
    TeleportTestTerrain(const std::string& folder, SpaceLocationKey location, int32_t type)
        : Terrain(folder, location, 77, true), FlatTerrain(true, 0, folder, location), type_(type) {}
    int32_t GetTerrainType() const override { return type_; }

private:
    int32_t type_;
};

// Stands in for the sectors and writes down how a teleport places the player. The calls tell the
// cases apart: "move" when the player is placed both before and after, "remove" when only before,
// "add" when only after, and nothing when neither.
struct TeleportTestUniverse final : PlayerUniverseHost {
    std::vector<std::string> calls;
    // Belongs to the latest move or add, since each of them overwrites it; a removal leaves it as
    // it was.
    std::vector<PlayerPlacement_t> placements;
    // Makes this object the universe host for its lifetime. It is declared after the vectors, so
    // it is destroyed before them and no call can reach a recorder whose vectors are gone.
    ScopedHost<PlayerUniverseHost> installed{*this};
    SharedPointer<Terrain> LoadTerrainAt(const SpaceLocationKey&) override { return {}; }
    // The clock stands still at 5000, so whether a ship is in its course depends only on the
    // course window a test sets.
    uint64_t GetUniverseTimeMs() const override { return 5000; }
    void MovePlayer(const PlayerPlacement_t& from, const PlayerPlacement_t& to, const SharedPointer<Player_t>&) override {
        calls.push_back("move");
        placements = {from, to};
    }
    void AddPlayer(const PlayerPlacement_t& at, const SharedPointer<Player_t>&) override {
        calls.push_back("add");
        placements = {at};
    }
    void RemovePlayer(const SharedPointer<Player_t>&) override { calls.push_back("remove"); }
};

// Records who is taken out of an instance as (instance, player) pairs. No place to return to is
// offered, so the arrival position comes from the teleport alone.
struct TeleportTestInstances final : InstancePlayersHost {
    std::vector<std::pair<uint64_t, uint64_t>> removed;
    ScopedHost<InstancePlayersHost> installed{*this};
    std::optional<VECTOR3<double>> RemoveInstancePlayer(uint64_t instanceId, uint64_t playerId) override {
        removed.emplace_back(instanceId, playerId);
        return std::nullopt;
    }
    std::optional<VECTOR3<double>> ReturnPosition(uint64_t, uint64_t) override { return std::nullopt; }
};

// A ship whose course a test can set. Without a course it stands; with a window around the
// universe time it counts as flying, and then a player aboard has no place in the sectors.
struct TeleportTestShip final : PlayerShip {
    // Mutable because GetMutex is const and still has to hand out a lock that can be taken.
    mutable SharedMutex lock;
    std::optional<std::pair<uint64_t, uint64_t>> course;
    SharedMutex& GetMutex() const override { return lock; }
    std::optional<std::pair<uint64_t, uint64_t>> GetCourseWindow() const override { return course; }
    UniversePositionHighPrecision_t GetUniversePosition() const override {
        return UniversePositionHighPrecision_t::FromVECTOR3({8, 8, 8});
    }
    SpaceLocationKey GetLocationKey() const override { return {{2, 2, 2}, 5}; }
    SharedPointer<NetworkPacket> CreateNetworkPacket(uint8_t flag) const override {
        // The caller must hold the ship's lock while the packet is built, on the same thread. A
        // teleport that asked for the packet without it would fail here.
        EXPECT_TRUE(lock.IsHeldByCurrentThread());
        SharedPointer<NetworkPacketEventSend> made(new NetworkPacketEventSend(PacketIds_t{}, {}, NetworkPacketEventSend::kType, 1));
        made->eventId = 9000 + flag; // recognisable as the ship's packet
        made->AddElement();
        return made;
    }
};

// The order of the members matters. MakeTerrain uses the folder and the scheduler while planet is
// being initialised, so both must come before it; the hosts also come before the terrain and the
// players and therefore outlive them.
struct Teleports : ::testing::Test {
    TempFolder folder;
    TerrainStandIns terrainHosts;
    RecordingTerrainPlayers terrainPlayers;
    TeleportTestUniverse universe;
    TeleportTestInstances instances;
    ManualScheduler scheduler;
    SharedPointer<Terrain> planet = MakeTerrain("planet", {{1, 2, 3}, 4}, 0);
    SharedPointer<Player_t> player = MakePlayer(7);
    SharedPointer<Player_t> neighbour = MakePlayer(8);

    // Gives each terrain its own subfolder by name, hands it its own shared pointer and attaches
    // it to the manual scheduler, so that its ticks don't run on their own during a test.
    SharedPointer<Terrain> MakeTerrain(const std::string& name, SpaceLocationKey location, int32_t type) {
        SharedPointer<TeleportTestTerrain> made(new TeleportTestTerrain(folder.Path(name + "/"), location, type));
        made->SetSelf(SharedPointer<Terrain>(made));
        scheduler.Attach(*made);
        return SharedPointer<Terrain>(made);
    }
    // A packet a player was sent names the player as its owner: the queues go before the players.
    ~Teleports() override {
        for (const auto& p : {player, neighbour}) {
            // TakeSent empties the player's queues as well as returning them, which is what breaks
            // the link from a queued packet back to its owner. The destructor also runs after a
            // failed ASSERT, so a test that stops early is tidied up too.
            TakeSent(*p);
            LOCK guard(PlayerMutex(*p));
            SocialOf(*p).party.Release();
        }
    }
    // The player gets network data, so that what is sent to it lands in queues a test can read
    // with TakeSent, and it counts as being in the world from the start.
    static SharedPointer<Player_t> MakePlayer(uint64_t id) {
        SharedPointer<Player_t> p = MakeTestPlayer(id, SharedPointer<PlayerNetworkData_t>(new PlayerNetworkData_t));
        PlayerAsPeer(*p).loginState = ELoginState::InWorld;
        return p;
    }
    // The player stands on the planet at (10, 50, 10), in the chunk (0, 0) that the neighbour views.
    void PlaceOnPlanet(uint64_t instanceId = Terrain::kOpenWorld) {
        {
            // The player's lock ends with this block. The terrain and chunk calls that follow are
            // made without it.
            LOCK guard(PlayerMutex(*player));
            PlayerPosition_t& where = PositionOf(*player);
            where.terrain = planet;
            where.position = {10, 50, 10};
            where.terrainInstanceId = instanceId;
            where.currentChunkKey = {0, 0};
            where.locationKind = 2;
            where.spaceLocation = planet->ownerLocation;
            // The current terrain is put in the player's cache as well, so a test can see what a
            // teleport keeps there. ToAnotherTerrain expects this entry to survive as the old
            // terrain.
            MovementOf(*player).terrainCache[planet->ownerLocation] = planet;
        }
        TerrainPresence::AddPlayer(planet, player);
        // The chunk is asked for in the player's instance and loaded if need be, so the viewers
        // below are entered in the same copy of the chunk that the player stands in.
        Terrain::ChunkContainer_t* chunk =
            planet->GetChunk({0, 0}, {.load = true, .instanceId = instanceId});
        // ASSERT returns from this helper only, which is why it must return void; the calling test
        // would carry on with no viewers entered.
        ASSERT_NE(chunk, nullptr);
        LOCK guard(chunk->GetEntityMutex());
        // The player is entered as a viewer of its own chunk too. Only then does a test prove that
        // the position packet leaves the moving player out, rather than that it was never in the
        // list.
        for (const auto& viewer : {player, neighbour})
            chunk->characterReceivers.emplace(WeakPointer<Player_t>(viewer).OwnerKey(), WeakPointer<Player_t>(viewer));
    }
    static SharedPointer<Teleport_t> To(VECTOR3<double> position, double angle, uint64_t instanceId = Terrain::kOpenWorld,
                                        SharedPointer<PlayerShip> ship = {}) {
        return SharedPointer<Teleport_t>(new Teleport_t{{instanceId, angle, position}, std::move(ship)});
    }
    // Runs the end of the teleport directly on the calling thread, so its effects can be checked
    // as soon as this returns. The instance left behind is handed over separately from the one in
    // the teleport, and the job compares the two. Call it without holding the player's lock.
    void Finish(const SharedPointer<Terrain>& target, const SharedPointer<Teleport_t>& teleport,
                uint64_t previousInstance = Terrain::kOpenWorld) {
        FinishTeleportationJob(target, player, teleport, previousInstance).DoJob();
    }
    // The viewers that the position packet reached through the old terrain.
    std::vector<const Player_t*> NearbyReached() {
        // Lists the receivers in the order of sending and checks that each packet is a position
        // packet on queue 1. The recorder isn't emptied, so a second call in the same test would
        // return the earlier receivers again.
        std::vector<const Player_t*> out;
        std::lock_guard guard(terrainPlayers.sentLock);
        for (const auto& sent : terrainPlayers.packets) {
            EXPECT_EQ(sent.queue, 1);
            EXPECT_NE(dynamic_cast<const NetworkPacketCharacterPositionEx*>(sent.packet), nullptr);
            out.push_back(sent.player);
        }
        return out;
    }
    // Picks the event packets out of a queue in their order and passes over the other kinds, so a
    // test can compare event ids without caring what else was sent.
    static std::vector<uint32_t> Events(const std::vector<SharedPointer<NetworkPacket>>& queue) {
        std::vector<uint32_t> out;
        for (const auto& packet : queue)
            if (auto* events = dynamic_cast<NetworkPacketEventSend*>(packet.get()))
                out.push_back(events->eventId);
        return out;
    }
};

// A teleport inside one terrain changes the place but not the membership. The old viewers get a
// position packet through the terrain, the player gets a movement packet of its own, and both
// sequence numbers go up by one.
TEST_F(Teleports, WithinTheSameTerrain) {
    PlaceOnPlanet();
    {
        LOCK guard(PlayerMutex(*player));
        // Two different starting values, so that a mix-up of the counters shows: movement goes
        // from 40 to 41 in the packet, position from 12 to 13 in the record.
        MovementOf(*player).movementSequence = 40;
        MovementOf(*player).positionSequence = 12;
    }
    Finish(planet, To({300, 60, -20}, 1.5));

    {
        LOCK guard(PlayerMutex(*player));
        const PlayerPosition_t& where = PositionOf(*player);
        EXPECT_EQ(where.position, (VECTOR3<double>{300, 60, -20}));
        // The angle of the teleport becomes the rotation about the vertical axis; the other two
        // axes are set to zero.
        EXPECT_EQ(where.rotation, (VECTOR3<float>{0, 1.5f, 0}));
        EXPECT_EQ(where.currentChunkKey, (std::array<int64_t, 2>{0, 0})) << "the same terrain keeps the chunk key";
        EXPECT_EQ(where.terrain, planet);
        EXPECT_EQ(MovementOf(*player).positionSequence, 13u);
    }
    EXPECT_EQ(planet->players.count(7), 1u) << "no leave, no join";
    EXPECT_EQ(planet->leavingPlayers.count(7), 0u);
    EXPECT_EQ(NearbyReached(), std::vector<const Player_t*>{neighbour.get()}) << "the old position's viewers, not the player";
    ASSERT_EQ(terrainPlayers.packets.size(), 1u);
    // A dynamic_cast to a reference throws when the packet is of another type, so the test fails
    // here instead of reading wrong fields.
    const auto& position = dynamic_cast<const NetworkPacketCharacterPositionEx&>(*terrainPlayers.packets[0].packet);
    // Sector and object id come from the planet's location {{1, 2, 3}, 4}; the movement packet
    // further down carries the same pair.
    EXPECT_EQ(position.sector, (VECTOR3<int64_t>{1, 2, 3}));
    EXPECT_EQ(position.spaceObjectId, 4u);
    EXPECT_EQ(position.instanceId, Terrain::kOpenWorld);
    EXPECT_EQ(position.elementCount, 1u);

    const auto sent = TakeSent(*player);
    ASSERT_EQ(sent[0].size(), 1u) << "the player hears of its move last, on queue 0";
    const auto& movement = dynamic_cast<const NetworkPacketPlayerMovement&>(*sent[0][0]);
    EXPECT_EQ(movement.sector, (VECTOR3<int64_t>{1, 2, 3}));
    EXPECT_EQ(movement.characterId, 4u);
    EXPECT_EQ(movement.position, (VECTOR3<double>{300, 60, -20}));
    // The velocity field of this packet carries the new rotation, not a speed: 1.5 is the angle
    // given to the teleport.
    EXPECT_EQ(movement.velocity, (VECTOR3<float>{0, 1.5f, 0}));
    EXPECT_EQ(movement.value32, 41u);
    EXPECT_EQ(movement.value64, Terrain::kOpenWorld);
    EXPECT_EQ(universe.calls, std::vector<std::string>{"move"}) << "placed at the planet before and after";
    EXPECT_TRUE(instances.removed.empty()) << "the same instance keeps its players";
}

// Three terrains play a part: the planet the player leaves, the station it arrives on, and an
// elsewhere it had left before and still held. Afterwards only the planet may be held as a left
// terrain, so elsewhere has to be released in the same step.
TEST_F(Teleports, ToAnotherTerrain) {
    SharedPointer<Terrain> station = MakeTerrain("station", {{1, 2, 3}, 5}, 3);
    SharedPointer<Terrain> elsewhere = MakeTerrain("elsewhere", {{1, 2, 3}, 6}, 0);
    PlaceOnPlanet(42);
    {
        // The held terrain is recorded in two places, the player's cache and the terrain's own
        // leavingPlayers. Both are set up, because both must be cleared.
        LOCK guard(PlayerMutex(*player));
        MovementOf(*player).terrainCache[elsewhere->ownerLocation] = elsewhere;
    }
    TerrainPresence::MarkPlayerLeaving(elsewhere, player);
    ASSERT_EQ(elsewhere->leavingPlayers.count(7), 1u);

    Finish(station, To({5, 70, 5}, 0.25), 42);

    {
        LOCK guard(PlayerMutex(*player));
        const PlayerPosition_t& where = PositionOf(*player);
        // The key of no chunk: a key from the old terrain would mean nothing on the new one, so it
        // is reset until the player is put into a chunk there.
        EXPECT_EQ(where.currentChunkKey, (std::array<int64_t, 2>{-1, -1}));
        EXPECT_EQ(where.terrain, station);
        EXPECT_EQ(where.spaceLocation, station->ownerLocation);
        EXPECT_EQ(where.terrainInstanceId, Terrain::kOpenWorld);
        const auto& cache = MovementOf(*player).terrainCache;
        EXPECT_EQ(cache.size(), 1u) << "the old terrain only: the current one is the player's own";
        EXPECT_EQ(cache.count(planet->ownerLocation), 1u);
    }
    EXPECT_EQ(planet->players.count(7), 0u);
    EXPECT_EQ(planet->leavingPlayers.count(7), 1u) << "the old terrain is held from elsewhere";
    EXPECT_EQ(station->players.count(7), 1u);
    EXPECT_EQ(elsewhere->leavingPlayers.count(7), 0u) << "the other terrains are released";
    EXPECT_EQ(NearbyReached(), std::vector<const Player_t*>{neighbour.get()});
    // The player leaves instance 42 for the open world, so instance 42 lets go of player 7.
    EXPECT_EQ(instances.removed, (std::vector<std::pair<uint64_t, uint64_t>>{{42, 7}}));
    EXPECT_EQ(TakeSent(*player)[0].size(), 1u);
}

// An instance lets go of the player only if it was a real instance and differs from the target. So
// 42 to 42 removes nobody, 42 to 43 removes the player from 42, and leaving the open world never
// removes anyone.
TEST_F(Teleports, IntoAndOutOfInstances) {
    constexpr uint64_t kOpen = Terrain::kOpenWorld;
    struct Case {
        uint64_t previous, target;
        std::vector<std::pair<uint64_t, uint64_t>> removed;
    };
    for (const Case& c : std::initializer_list<Case>{
             {kOpen, kOpen, {}}, {kOpen, 42, {}}, {42, 42, {}}, {42, kOpen, {{42, 7}}}, {42, 43, {{42, 7}}}}) {
        instances.removed.clear();
        // Each round puts the player back in the instance it is to leave, since the round before
        // left it in its target.
        PlaceOnPlanet(c.previous);
        Finish(planet, To({20, 50, 20}, 0, c.target), c.previous);
        EXPECT_EQ(instances.removed, c.removed) << c.previous << " -> " << c.target;
        const auto sent = TakeSent(*player);
        ASSERT_EQ(sent[0].size(), 1u);
        EXPECT_EQ(dynamic_cast<const NetworkPacketPlayerMovement&>(*sent[0][0]).value64, c.target);
        LOCK guard(PlayerMutex(*player));
        EXPECT_EQ(PositionOf(*player).terrainInstanceId, c.target);
    }
}

// While the player is bound to an object, the end of the teleport does nothing at all: no new
// position, no change of terrain, no packet to anyone and no call to the sectors.
TEST_F(Teleports, APlayerInteractingWithAnObjectStays) {
    PlaceOnPlanet();
    {
        LOCK guard(PlayerMutex(*player));
        SetTestInteractionObject(*player, 99, 1);
    }
    SharedPointer<Terrain> station = MakeTerrain("station", {{1, 2, 3}, 5}, 3);
    Finish(station, To({5, 70, 5}, 0.25));
    {
        LOCK guard(PlayerMutex(*player));
        EXPECT_EQ(PositionOf(*player).position, (VECTOR3<double>{10, 50, 10}));
        EXPECT_EQ(PositionOf(*player).terrain, planet);
    }
    EXPECT_EQ(station->players.count(7), 0u);
    EXPECT_TRUE(NearbyReached().empty());
    for (const auto& queue : TakeSent(*player))
        EXPECT_TRUE(queue.empty());
    EXPECT_TRUE(universe.calls.empty());
}

// A teleport closes the windows a player has open on models. Each of the two positions has its own
// closing event, 501 for the first and 502 for the second, sent only if that position was set;
// with both open, 501 comes first.
TEST_F(Teleports, OpenModelWindowsCloseOnlyWhenOpen) {
    struct Case {
        bool first, second;
        std::vector<uint32_t> events;
    };
    for (const Case& c : std::initializer_list<Case>{{false, false, {}}, {true, false, {501}}, {false, true, {502}},
                                                     {true, true, {501, 502}}}) {
        PlaceOnPlanet();
        const TerrainModelPosition_t model = ModelPosition(10, 20, 30, 0);
        {
            LOCK guard(PlayerMutex(*player));
            // A position of four times -1 means that no model is in use. The teleport has to leave
            // both fields in that state, whatever they held before.
            MovementOf(*player).usedModelPosition = c.first ? model : TerrainModelPosition_t{-1, -1, -1, -1};
            MovementOf(*player).secondModelPosition = c.second ? model : TerrainModelPosition_t{-1, -1, -1, -1};
        }
        if (c.first)
            planet->AddPlayerToPositionMap(model, player.get(), player, Terrain::kOpenWorld);
        // Drops whatever the setup sent, so that the events checked below come from the teleport
        // alone.
        TakeSent(*player);
        Finish(planet, To({12, 50, 12}, 0));
        const auto sent = TakeSent(*player);
        // The closing events go to the player on queue 2, apart from the movement packet on queue
        // 0.
        EXPECT_EQ(Events(sent[2]), c.events) << c.first << c.second;
        LOCK guard(PlayerMutex(*player));
        EXPECT_EQ(MovementOf(*player).usedModelPosition, (TerrainModelPosition_t{-1, -1, -1, -1}));
        EXPECT_EQ(MovementOf(*player).secondModelPosition, (TerrainModelPosition_t{-1, -1, -1, -1}));
        LOCK mapGuard(planet->interactionMutex);
        EXPECT_TRUE(planet->positionMap.empty()) << "the player left the model's entry";
    }
}

// The table shows when a teleport places the player in the sectors. A side of the move counts if
// the player isn't in free space and the ship on that side, if any, isn't in its course. Both
// sides give a move, one side a remove or an add, and none gives no call.
TEST_F(Teleports, ShipsAndThePartyAndTheSectors) {
    SharedPointer<Party> party(new Party(5));
    SharedPointer<Player_t> member = MakePlayer(9);
    party->members[7].player = player;
    party->members[9].player = member;
    {
        LOCK guard(PlayerMutex(*player));
        SocialOf(*player).party = party;
    }
    SharedPointer<TeleportTestShip> ship(new TeleportTestShip);    // the ship the teleport leads onto
    SharedPointer<TeleportTestShip> flying(new TeleportTestShip);  // a ship in its course
    // The window 0 to 9000 contains the fixed universe time of 5000, so this ship is under way.
    flying->course = std::pair<uint64_t, uint64_t>{0, 9000};
    // The location index lies above 2^32, the range in which ships are kept, and the terrain type
    // 1 makes it a ship.
    SharedPointer<Terrain> shipTerrain = MakeTerrain("ship", {{2, 2, 2}, (uint64_t(1) << 32) + 1}, 1);
    struct Case {
        const char* what;
        uint32_t kind;
        SharedPointer<PlayerShip> previous, arriving;
        std::vector<std::string> calls;
        std::vector<uint32_t> memberEvents; // the ship's packet reaches the other members
    };
    const SharedPointer<PlayerShip> none;
    for (const Case& c : std::initializer_list<Case>{
             {"onto a ship in its course: placed before only", 1, none, flying, {"remove"}, {9001}},
             {"onto a ship that stands: placed before and after", 1, none, ship, {"move"}, {9001}},
             {"off a flying ship onto one that stands: placed after only", 1, flying, ship, {"add"}, {9001}},
             {"onto a ship terrain without a ship", 1, none, none, {"move"}, {}},
             {"in free space: placed neither before nor after", 0, none, ship, {}, {9001}},
         }) {
        universe.calls.clear();
        {
            LOCK guard(PlayerMutex(*player));
            // Kind and previous ship are set anew for every case, because the case before left the
            // player aboard its own arriving ship. Kind 0 is free space.
            PositionOf(*player).locationKind = c.kind;
            PositionOf(*player).ship = c.previous;
        }
        // Empties the member's queues, so that the count below covers this one teleport.
        TakeSent(*member);
        Finish(shipTerrain, To({1, 1, 1}, 0, Terrain::kOpenWorld, c.arriving));
        EXPECT_EQ(universe.calls, c.calls) << c.what;
        const auto sent = TakeSent(*member);
        // The ship builds its packet as event 9000 plus the flag it is asked with, so 9001 shows
        // that it was asked with flag 1. Without an arriving ship there is no such packet.
        EXPECT_EQ(Events(sent[1]), c.memberEvents) << c.what;
        size_t positions = 0;
        // The cast gives true or false and is added as 1 or 0, so this counts the position packets
        // in the queue.
        for (const auto& packet : sent[1])
            positions += dynamic_cast<NetworkPacketCharacterPositionEx*>(packet.get()) != nullptr;
        EXPECT_EQ(positions, 1u) << c.what << ": the party hears of the move";
        EXPECT_TRUE(Events(TakeSent(*player)[1]).empty()) << c.what << ": not the player itself";
        LOCK guard(PlayerMutex(*player));
        // This follows the type of the terrain, not the ship pointer: it is 1 even in the case
        // that arrives without a ship.
        EXPECT_EQ(PositionOf(*player).aboardShip, 1u) << c.what;
        EXPECT_EQ(PositionOf(*player).ship, c.arriving) << c.what;
    }
    {
        LOCK guard(PlayerMutex(*player));
        PositionOf(*player).locationKind = 2;
    }
    universe.calls.clear();
    // A ship is passed along on purpose although the target is a planet. It must be dropped on
    // arrival, and since it isn't flying, the player is placed both before and after.
    Finish(planet, To({1, 1, 1}, 0, Terrain::kOpenWorld, ship));
    EXPECT_EQ(universe.calls, std::vector<std::string>{"move"});
    LOCK guard(PlayerMutex(*player));
    EXPECT_FALSE(PositionOf(*player).ship) << "arriving anywhere but a ship clears the ship";
    EXPECT_EQ(PositionOf(*player).aboardShip, 0u);
    party->members.clear();
    // The fixture's destructor empties the queues of its own two players only, so this extra
    // member's queues are emptied here.
    TakeSent(*member);
}

// A planet whose warm belt allows spawning and whose poles do not.
struct SpawnPlanet_t {
    // The definition holds pointers to the two biomes and the planet's parameters a pointer to the
    // definition. The struct must therefore stay where it was built: a copy would go on pointing
    // at the members of the first one.
    Biome_t warm, ice;
    PlanetTypeDefinition definition;
    SharedPointer<PlanetTerrain> planet;

    SpawnPlanet_t(const std::string& folder, bool spawnable) {
        warm.MinTemperature = 0;
        warm.MaxTemperature = 1000;
        warm.AllowPlayerSpawning = spawnable;
        ice.MinTemperature = 0;
        ice.MaxTemperature = 1000;
        ice.AllowPlayerSpawning = false;
        // The order gives the biomes their indexes: warm is 0 and ice is 1. The count of
        // selectable biomes and the list for the poles below rely on it.
        for (Biome_t* biome : {&warm, &ice}) {
            PlanetTypeBiome entry;
            entry.Biome = biome;
            entry.Weight = 1;
            definition.Generation.Biomes.push_back(entry);
        }
        // Only the first biome can be picked for the ground away from the poles, and the poles get
        // index 1, the ice. Whether anyone can spawn on this planet thus depends on the warm biome
        // alone.
        definition.Generation.SelectableBiomeCount = 1;
        definition.Generation.PoleBiomes = {1};
        definition.Generation.GeneratorVersion = 1;
        PlanetTerrainParams_t params;
        params.seeds = {1, 2, 3, 4};
        params.terrainSize = 16384;
        params.temperature = 300;
        params.folder = folder;
        params.location = {{1, 2, 3}, 4};
        params.index = 4;
        params.type = &definition;
        // Create returns the base type, so the pointer is converted for the planet's own calls
        // such as FindSpawnBiomePosition. SetSelf still takes the pointer that Create returned.
        const SharedPointer<Terrain> made = PlanetTerrain::Create(params);
        planet = SharedPointer<PlanetTerrain>(made);
        planet->SetSelf(made);
        // Swallows the tick events the planet would file, so generating it starts nothing that
        // runs on later.
        planet->fileTickEvent = [](const SharedPointer<TickEvent>&, TIME) {};
        planet->InitializeGeneration();
    }
};

// A teleport that lets the terrain choose the place lands a player on a planet at the spawnable
// cell nearest to the one asked for, high up; a planet without one refuses.
TEST_F(Teleports, APlanetChoosesTheNearestSpawnableCell) {
    // The same request is made on both planets, so the only difference between success and
    // NoTarget is the spawn permission of the warm biome.
    for (const bool spawnable : {true, false}) {
        SpawnPlanet_t world(folder.Path(spawnable ? "green/" : "barren/"), spawnable);
        {
            LOCK guard(PlayerMutex(*player));
            PositionOf(*player).terrain = SharedPointer<Terrain>(world.planet);
            PositionOf(*player).spaceLocation = world.planet->ownerLocation;
            PositionOf(*player).position = {10, 50, 10};
            VitalsOf(*player).health = 100;
        }
        const PlayerTeleport::Destination_t asked{{1, 2, 3}, 4, {100, 50, 4000}, 0.0f};
        const auto result = PlayerTeleport::Teleport(player, asked, true, false);
        SharedPointer<TickEvent> cast;
        {
            LOCK guard(PlayerMutex(*player));
            // An accepted teleport starts as a cast on the player. It is taken out under the lock,
            // so that the second request further down meets a player without a running cast.
            cast = CombatOf(*player).currentCast;
            CombatOf(*player).currentCast = {};
        }
        if (!spawnable) {
            EXPECT_EQ(result, NetworkPacketBeamTo::ETeleportError::NoTarget) << "no biome lets players spawn";
            EXPECT_FALSE(cast);
            continue;
        }
        ASSERT_EQ(result, NetworkPacketBeamTo::ETeleportError::None);
        const auto* teleport = dynamic_cast<TickEventTeleportCast*>(cast.get());
        ASSERT_NE(teleport, nullptr);
        // Asks the planet for the answer the teleport should have used. The result is a pair on
        // the ground plane, so its y is the z of the world; NaN means that no cell was found.
        const VECTOR2<double> corner = world.planet->FindSpawnBiomePosition(100, 4000);
        ASSERT_FALSE(std::isnan(corner.x));
        // Only x and z come from the chosen cell. The height asked for, 50, is replaced by 2048.
        EXPECT_EQ(teleport->GetRequest()->position, (VECTOR3<double>{corner.x, 2048, corner.y}));
        EXPECT_EQ(std::fmod(corner.x, 16.0), 0.0) << "a corner of the 16-unit grid";
        cast->Cancel();

        // The exact form keeps the place it was given.
        ASSERT_EQ(PlayerTeleport::Teleport(player, asked, false, false), NetworkPacketBeamTo::ETeleportError::None);
        {
            LOCK guard(PlayerMutex(*player));
            cast = CombatOf(*player).currentCast;
            CombatOf(*player).currentCast = {};
        }
        // With the third argument false no cell is searched for, so even the height of 50 is kept.
        EXPECT_EQ(dynamic_cast<TickEventTeleportCast&>(*cast).GetRequest()->position, asked.position);
        cast->Cancel();
    }
    // The preparation jobs queued meanwhile never run.
    JobManager::Stop();
    LOCK guard(PlayerMutex(*player));
    PositionOf(*player).terrain = {};
}

// Every place is free ground.
struct FreeGround final : SpawnPointTestHost {
    // Answers every question with standing ground that nothing blocks, so the search can take its
    // first candidate and the result shows where it began.
    Answer_t TestSpawnPoint(Terrain&, const VECTOR3<double>&, const VECTOR3<double>&, const VECTOR3<double>&,
                            const VECTOR3<double>&, const SharedPointer<Player_t>&, TIME, const TerrainRecords::PhaseSet_t&,
                            uint64_t) override {
        return {.onGround = true, .blocked = false};
    }
};

// The preparation settles a planet's chosen place near that place; aboard a ship the search
// starts from the ship's origin.
TEST_F(Teleports, ThePreparationSearchesAroundThePlaceAPlanetChose) {
    FreeGround ground;
    ScopedHost<SpawnPointTestHost> groundHost{ground};
    SharedPointer<Terrain> shipTerrain = MakeTerrain("ship", {{0, 0, 0}, (uint64_t(1) << 32) + 1}, 1);
    // Both terrains get the same request for (300, 60, -20). The planet should settle near that
    // place, the ship near (0, 0, 0).
    for (const auto& [terrain, want] : {std::pair{planet, VECTOR3<double>{300, 60, -20}},
                                        std::pair{shipTerrain, VECTOR3<double>{0, 0, 0}}}) {
        SharedPointer<TeleportRequest_t> request(new TeleportRequest_t);
        request->terrain = terrain;
        request->player = player;
        request->position = {300, 60, -20};
        request->findPosition = true;
        TeleportRequest_t::Prepare(request);
        LOCK guard(request->mutex);
        // The facing is a number only once the preparation has settled on a place; NaN means that
        // it found none.
        EXPECT_FALSE(std::isnan(request->preparedFacing)) << terrain->GetTerrainType();
        // The distance is measured on the ground plane alone, since the search may choose another
        // height.
        EXPECT_LT(std::hypot(request->preparedPosition.x - want.x, request->preparedPosition.z - want.z), 2.0)
            << "terrain type " << terrain->GetTerrainType() << ": " << request->preparedPosition.x << ","
            << request->preparedPosition.z;
    }
}

} // namespace
