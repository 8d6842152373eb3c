// The dungeon portal: which run a player enters (its own, a party member's, a new one) and the
// record that holds it, the run's admission, the push through the door, the notice, and the
// handler end to end on a terrain whose chunk holds a dungeon entrance.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <span>
#include <string>
#include <map>
#include <optional>
#include <tuple>
#include <vector>

#include "core/HostSet.h"
#include "game/instances/DungeonPortal.h"
#include "game/instances/InstanceInstall.h"
#include "game/instances/InstanceRegistry.h"
#include "game/instances/TerrainEffectRuntime.h"
#include "game/instances/TerrainEffectTypeLoader.h"
#include "net/packets/CharacterInfoPackets.h"
#include "net/packets/LoginPackets.h"
#include "net/packets/QuestPackets.h"
#include "net/packets/SocialPackets.h"
#include "physics/PhysicsSpawnPointTest.h"
#include "terrain/TerrainChunk.h"
#include "terrain/TerrainRecords.h"
#include "terrain/TerrainChunkAccess.h"
#include "terrain/TerrainGeometry.h"
#include "terrain/TerrainHandle.h"
#include "terrain/instances/InstanceExpiryStore.h"
#include "terrain/instances/InstanceMembershipStore.h"
#include "terrain/objects/PoILayout.h"
#include "terrain/objects/TerrainObjectGenerator.h"
#include "terrain/objects/TerrainObjectPoIs.h"
#include "terrain/planet/ChunkContainerPlanet.h"
#include "terrain/planet/GeneratedDungeon.h"
#include "terrain/planet/TerrainObjectGenerateInfo.h"
#include "tests/terrain/support/TestTerrains.h"
#include "tests/terrain/objects/ObjectLoaderSupport.h"
#include "tests/support/TempFolder.h"
#include "tests/world/npcs/ai/NpcAiTestSupport.h"
#include "world/players/Party.h"
#include "world/players/PlayerHandle.h"
#include "world/players/PlayerLock.h"
#include "world/players/PlayerRecordAccess.h"
#include "world/players/PlayerSocial.h"

namespace dungeon_portal_test {

// A fixed present for the tests that pass the time in. The handler tests run on the real clock
// instead.
constexpr int64_t kNow = 1'800'000'000;
// A dungeon is told apart by location, origin and name together, and records match only if all
// three agree.
const DungeonPlace_t kPlace{{{1, 2, 3}, 4}, {100, 20, 100}, "Sunken vault"};

// The store's records in memory; every transaction sees and changes them at once, and the
// commit answers `commits`.
struct MemoryMemberships final : InstanceMembershipStore {
    // Rows stay in the order they were added, which lets tests address them by index.
    std::vector<InstanceMembership_t> rows;
    bool commits = true;
    // Counts opened transactions, so a test can show that a refusal came before the store was used
    // at all.
    int begun = 0;

    // Works directly on the store's rows and has no undo, so changes remain even when the commit
    // answers false. It refers to the store, which must outlive it.
    struct Transaction final : Transaction_t {
        explicit Transaction(MemoryMemberships& store) : store(store) {}
        MemoryMemberships& store;
        bool Matches(const InstanceMembership_t& r, uint64_t playerId, const DungeonPlace_t& place, int64_t now) const {
            // The expiry must lie after now: a record that ends exactly at now is already dead,
            // which the cases with kNow as expiry rely on.
            return r.playerId == playerId && r.place.location == place.location && r.place.origin == place.origin &&
                   r.place.name == place.name && r.expiry > now;
        }
        // Lists unflagged records alone, as pairs of run id and expiry. Flagged ones appear in
        // GetActiveInstances only.
        std::vector<std::pair<uint64_t, int64_t>> GetActiveInstanceIDs(uint64_t playerId, const DungeonPlace_t& place,
                                                                      int64_t now) override {
            std::vector<std::pair<uint64_t, int64_t>> out;
            for (const auto& r : store.rows)
                if (Matches(r, playerId, place, now) && r.flag == 0)
                    out.emplace_back(r.instanceId, r.expiry);
            return out;
        }
        // Gives flagged records too, so the caller can weigh the flag against the player's level.
        // The order here is flag, expiry, id, with the id last, unlike in the pairs above.
        std::vector<std::tuple<uint8_t, int64_t, uint64_t>> GetActiveInstances(uint64_t playerId,
                                                                              const DungeonPlace_t& place,
                                                                              int64_t now) override {
            std::vector<std::tuple<uint8_t, int64_t, uint64_t>> out;
            for (const auto& r : store.rows)
                if (Matches(r, playerId, place, now))
                    out.emplace_back(r.flag, r.expiry, r.instanceId);
            return out;
        }
        void SetInstanceExpiry(uint64_t instanceId, uint64_t playerId, int64_t expiry) override {
            for (auto& r : store.rows)
                if (r.instanceId == instanceId && r.playerId == playerId)
                    r.expiry = expiry;
        }
        // Accepts a second record of the same player and run without complaint, so that a doubled
        // insert shows up in the tests' counts.
        bool Insert(const InstanceMembership_t& record) override {
            store.rows.push_back(record);
            return true;
        }
        bool Commit() override { return store.commits; }
    };
    std::unique_ptr<Transaction_t> BeginWrite() override {
        ++begun;
        return std::make_unique<Transaction>(*this);
    }
    // Adds a record for kPlace. A test that needs another dungeon writes its row out in full.
    void Add(uint64_t instanceId, uint64_t playerId, int64_t expiry, uint8_t flag = 0) {
        rows.push_back({instanceId, playerId, kPlace, expiry, flag});
    }
};

// Stands in for the expiry store without keeping anything: deleting reports success and no run is
// ever listed as expired.
struct NoExpiry final : InstanceExpiryStore {
    void SetInstanceExpiry(uint64_t, std::span<const uint64_t>, int64_t) override {}
    bool DeleteInstance(uint64_t) override { return true; }
    std::set<uint64_t> GetExpiredInstances(int64_t) override { return {}; }
};

// NextId counts up before it answers, so a reset to 900 makes 901 the first new run.
uint64_t g_nextId = 900;
uint64_t NextId() { return ++g_nextId; }

// Members are pairs of player id and rank. The list may include the asking player, and its rank
// then counts against those of the others.
DungeonPortal::ChoiceRequest_t Request(uint64_t playerId, uint8_t level,
                                       std::vector<DungeonPortal::Member_t> members = {}) {
    return {playerId, level, 10, kPlace, std::move(members)};
}

// Each case starts from its own rows and states the run chosen and its terms. A smaller rank
// number wins: a member of rank 1 beats the player's own run at rank 2, while the player at rank 0
// keeps its own run against rank 2.
TEST(DungeonPortalChoice, OwnPartyOrNewRunAndTheRecordThatHoldsIt) {
    struct Case {
        const char* what;
        std::vector<InstanceMembership_t> rows;
        DungeonPortal::ChoiceRequest_t request;
        uint64_t wantId;
        int64_t wantExpiry;
        uint8_t wantFlag;
    };
    // Two different expiries let a case show whose terms were taken over, and not just which run.
    const int64_t later = kNow + 500, latest = kNow + 900;
    const std::vector<Case> cases{
        {"no record, no party: a new run for a day", {}, Request(1, 20), 901, kNow + 86400, 0},
        {"the own run, the smallest id of the live ones",
         {{7, 1, kPlace, later, 0}, {5, 1, kPlace, latest, 0}, {3, 1, kPlace, kNow, 0}},
         Request(1, 20), 5, latest, 0},
        {"another dungeon's record does not count",
         {{7, 1, {kPlace.location, kPlace.origin, "Other"}, later, 0}}, Request(1, 20), 901, kNow + 86400, 0},
        {"a party member's run on its terms", {{8, 2, kPlace, later, 0}}, Request(1, 20, {{1, 2}, {2, 2}}), 8, later, 0},
        {"the own run wins over a member of greater rank",
         {{6, 1, kPlace, latest, 0}, {8, 2, kPlace, later, 0}}, Request(1, 20, {{1, 0}, {2, 2}}), 6, latest, 0},
        {"a member of smaller rank wins over the own run",
         {{6, 1, kPlace, latest, 0}, {8, 2, kPlace, later, 0}}, Request(1, 20, {{1, 2}, {2, 1}}), 8, later, 0},
        {"among equal ranks the last one", {{8, 2, kPlace, later, 0}, {9, 3, kPlace, latest, 0}},
         Request(1, 20, {{1, 2}, {2, 2}, {3, 2}}), 9, latest, 0},
        {"a flagged run needs level 50", {{8, 2, kPlace, later, 1}}, Request(1, 49, {{1, 2}, {2, 2}}), 901,
         kNow + 86400, 0},
        {"a flagged run takes a player of level 50", {{8, 2, kPlace, later, 1}}, Request(1, 50, {{1, 2}, {2, 2}}), 8,
         later, 1},
        {"an expired member record is no run", {{8, 2, kPlace, kNow, 0}}, Request(1, 20, {{1, 2}, {2, 2}}), 901,
         kNow + 86400, 0},
    };
    for (const Case& c : cases) {
        // The counter is shared by the whole program, so without this reset the expected 901 would
        // depend on the cases before.
        g_nextId = 900;
        MemoryMemberships store;
        store.rows = c.rows;
        auto transaction = store.BeginWrite();
        const auto choice = DungeonPortal::ChooseInstance(*transaction, c.request, kNow, &NextId);
        ASSERT_TRUE(choice) << c.what;
        EXPECT_EQ(choice->instanceId, c.wantId) << c.what;
        EXPECT_EQ(choice->expiry, c.wantExpiry) << c.what;
        EXPECT_EQ(choice->flag, c.wantFlag) << c.what;
        // Afterwards the player itself holds a live record of the chosen run, on the same terms.
        const auto held = std::count_if(store.rows.begin(), store.rows.end(), [&](const InstanceMembership_t& r) {
            return r.playerId == c.request.playerId && r.instanceId == c.wantId && r.expiry == c.wantExpiry &&
                   r.flag == c.wantFlag;
        });
        EXPECT_EQ(held, 1) << c.what;
    }
}

TEST(DungeonPortalChoice, EnteringAgainNeitherExtendsNorDoublesTheRecord) {
    MemoryMemberships store;
    store.Add(8, 2, kNow + 100);
    store.Add(8, 1, kNow + 100); // joined member 2's run before
    // The player already holds run 8 on the member's terms. Entering twice, 10 seconds after kNow,
    // must leave both rows and the expiry of kNow + 100 alone.
    for (int i = 0; i < 2; ++i) {
        auto transaction = store.BeginWrite();
        const auto choice = DungeonPortal::ChooseInstance(*transaction, Request(1, 20, {{2, 2}}), kNow + 10, &NextId);
        ASSERT_TRUE(choice);
        EXPECT_EQ(choice->instanceId, 8u);
    }
    EXPECT_EQ(store.rows.size(), 2u);
    // Row 1 is the player's own record, the second one added above.
    EXPECT_EQ(store.rows[1].expiry, kNow + 100);
}

// PushThrough moves a position along the portal's direction until the body no longer touches the
// box, or against it when leaving. Too short a direction moves nothing, and a short one is held by
// a limit on the steps.
TEST(DungeonPortalPush, ThroughTheBoxAlongItsDirectionBoundedAndNotAtAll) {
    const SharedPointer<Terrain> terrainHandle = MakeFlatTerrain(true);
    Terrain& terrain = *terrainHandle;
    SharedPointer<const TerrainEffectType> type(
        TerrainEffectTypeLoader::ReadText(R"(<terrainEffects><effect ID="158" Type="Portal" Size="2,3,2"/></terrainEffects>)")
            .at(0));
    // Half the body's size: the box of 2 by 3 by 2 grown by it on both sides measures 2.5 by 4.8
    // by 2.5, the numbers used in the limit below.
    const VECTOR3<double> body{0.25, 0.9, 0.25};
    const auto portal = [&](VECTOR3<double> direction) {
        return SharedPointer<TerrainEffect>(new TerrainEffect(1, type, {10, 40, 10}, type->size, direction, {}, {},
                                                              TIME(0), TerrainRecords::kOpenWorld, {}, {}));
    };
    const auto east = portal({1, 0, 0});
    const VECTOR3<double> in{10, 40, 10};
    // The starting point has to touch the portal, or the pushes below would prove nothing.
    ASSERT_TRUE(east->ContainsPosition(terrain, in, body, 0));
    const VECTOR3<double> entered = DungeonPortal::PushThrough(*east, terrain, in, body, true);
    EXPECT_FALSE(east->ContainsPosition(terrain, entered, body, 0));
    // From the centre the body is clear once it is more than 1 + 0.25 = 1.25 away. One step to x =
    // 11 is not enough, the second to x = 12 is.
    EXPECT_EQ(entered, (VECTOR3<double>{12, 40, 10})) << "whole steps until the body is out";
    EXPECT_EQ(DungeonPortal::PushThrough(*east, terrain, in, body, false), (VECTOR3<double>{8, 40, 10}))
        << "leaving goes against the direction";
    // The position must come back unchanged. The next case has a direction too, but 0.3 squared is
    // 0.09 and stays under the limit of 0.1.
    EXPECT_EQ(DungeonPortal::PushThrough(*portal({0, 0, 0}), terrain, in, body, true), in) << "no direction, no push";
    EXPECT_EQ(DungeonPortal::PushThrough(*portal({0.3, 0, 0}), terrain, in, body, true), in)
        << "a squared length of 0.1 or less does not push";
    // A step so short that no bound of steps crosses the box stops after the bound.
    const auto slow = portal({0.32, 0, 0});
    const VECTOR3<double> stopped = DungeonPortal::PushThrough(*slow, terrain, in, body, true);
    EXPECT_FALSE(slow->ContainsPosition(terrain, stopped, body, 0));
    // The limit is the diagonal of the grown box divided by the step, plus one step. The diagonal
    // is about 5.96, so the way is at most about 6.28.
    EXPECT_LE(stopped.x - in.x, (std::sqrt(2.5 * 2.5 + 4.8 * 4.8 + 2.5 * 2.5) / 0.32 + 1) * 0.32 + 1e-9);
}

TEST(DungeonPortalNotice, TheLineCarriesTheTimeLeftAndTheEscapedName) {
    // The time is what remains of the run in seconds, expiry minus now.
    EXPECT_EQ(DungeonPortal::DungeonEnteredText(kNow + 3600, kNow, "Vault"),
              "Chat.DungeonEntered|time=<time>3600&name=<lang>Vault.Name");
    // A run past its expiry gives a negative time instead of stopping at 0. In the name | turns
    // into %3 and = into %1, while the b and c after them are the name's own letters. Unescaped,
    // both signs would be read as part of the line's own syntax.
    EXPECT_EQ(DungeonPortal::DungeonEnteredText(kNow - 5, kNow, "A|b=c"),
              "Chat.DungeonEntered|time=<time>-5&name=<lang>A%3b%1c.Name");
}

// The chunk of the door holds a dungeon whose entrance is exactly the portal's box.
struct DungeonContent final : TerrainRecords::ChunkContainerBase_t {
    // The entrance this content answers for, which SetUp sets to the door's place and size.
    VECTOR3<double> centre, size;
    uint8_t level = 10;
    uint64_t maxPlayers = 2;
    TerrainRecords::ChunkContainerFindResult_t GetTeleportTarget(Terrain& terrain, const VECTOR3<double>& position,
                                                                 const VECTOR3<double>& asked,
                                                                 uint32_t) const override {
        // Compares exactly, without tolerance, so a door one unit off finds no dungeon and gets an
        // empty result.
        if (position != centre || asked != size)
            return {};
        TerrainRecords::ChunkContainerFindResult_t target;
        target.found = true;
        // Leads to the same terrain, so entering changes the player's instance and its place but
        // not its world.
        target.location = TerrainGeometry::LocationOf(terrain);
        target.name = "Sunken vault";
        target.origin = {100, 20, 100};
        target.level = level;
        target.maxPlayers = maxPlayers;
        // Sent to the player in the dungeon info packet, where the first test of the handler finds
        // it again.
        target.objectId = 0xD0D0;
        return target;
    }
};

// Fixture for the whole handler: a door at kDoor in a chunk whose content answers as a dungeon,
// membership records in memory, and the run registry in a temporary folder. Tests put a player in
// the door, call Step and look at its instance, the records and the packets sent.
class DungeonPortal_f : public NpcAiTick_f {
protected:
    static constexpr VECTOR3<double> kDoor{20, 23, 20};

    void SetUp() override {
        NpcAiTick_f::SetUp();
        InstallInstances(hosts);
        InstanceRegistry::UseWorldFolder(world.Dir().string());
        InstanceRegistry::Clear();
        // Runs find their terrain here by location. Any other location gives null.
        InstanceRegistry::SetTerrainLookup([this](const SpaceLocationKey& location) {
            return location == TerrainGeometry::LocationOf(*terrain) ? terrain : SharedPointer<Terrain>();
        });
        type = SharedPointer<const TerrainEffectType>(
            TerrainEffectTypeLoader::ReadText(
                R"(<terrainEffects><effect ID="158" Type="Portal" Size="2,3,2"/></terrainEffects>)")
                .at(0));
        // The chunk takes ownership a few lines below. The raw pointer stays behind so that tests
        // can change level and player limit, and it must not be used once the chunk is given other
        // content.
        content = new DungeonContent;
        content->centre = kDoor;
        content->size = type->size;
        TerrainRecords::ChunkContainer_t* open = TerrainChunkAccess::GetChunk(
            *terrain, TerrainGeometry::ChunkKeyOf(*terrain, kDoor.x, kDoor.z),
            {.load = true, .requireComplete = true, .instanceId = TerrainRecords::kOpenWorld});
        // An ASSERT in SetUp keeps the test body from running, so no test goes on with a chunk
        // that is null.
        ASSERT_NE(open, nullptr);
        open->content = SharedPointer<TerrainRecords::ChunkContainerBase_t>(content);
        // The door faces along positive x: entering moves a player to greater x, leaving to
        // smaller x.
        door = SharedPointer<TerrainEffect>(new TerrainEffect(5, type, kDoor, type->size, {1, 0, 0}, {}, {}, TIME(0),
                                                              TerrainRecords::kOpenWorld, {}, {}));
    }
    void TearDown() override {
        // Ties to other players are released and the registry is emptied while the terrain still
        // exists, so the base fixture is torn down last.
        ReleaseSocial(players);
        InstanceRegistry::SetTerrainLookup({});
        InstanceRegistry::Clear();
        NpcAiTick_f::TearDown();
    }
    // A player of `level` standing in the door.
    SharedPointer<Player_t> AtTheDoor(uint64_t id, uint8_t level) {
        // Half a unit before the centre is still inside the box, which reaches 1 unit to each
        // side, and lets a push through the door show in x.
        SharedPointer<Player_t> p = Player(id, {kDoor.x - 0.5, kDoor.y, kDoor.z});
        SetTestLevel(*p, level);
        // Empties the queues, so a test afterwards sees just what the door caused.
        InventoryTest::TakeSent(*p);
        return p;
    }
    // One movement step of `p` in the door (the door's time does not matter to a portal).
    void Step(const SharedPointer<Player_t>& p, TerrainEffect& effect) {
        LOCK held(PlayerMutex(*p));
        effect.type->characterHandler(effect, *terrain, PlayerAsCharacter(p), TIME(0), TIME(0), held);
    }
    // Takes the player's mutex itself, so it must not be called while the test holds that lock.
    static uint64_t InstanceOf(const SharedPointer<Player_t>& p) {
        LOCK held(PlayerMutex(*p));
        return PlayerAsCharacter(*p).GetTerrainInstanceID();
    }
    // The packets of `type` the player was sent on `queue`, taken off.
    static std::vector<SharedPointer<NetworkPacket>> Sent(const SharedPointer<Player_t>& p, int queue, int32_t type) {
        std::vector<SharedPointer<NetworkPacket>> out;
        // Takes the packets off all queues, although just one queue and type are returned. A test
        // that wants two kinds has to read them from a single TakeSent.
        const auto sent = InventoryTest::TakeSent(*p);
        for (const auto& packet : sent[size_t(queue)])
            if (packet && packet->header.type == type)
                out.push_back(packet);
        return out;
    }

    TempFolder world;
    // Members are destroyed in reverse order, so each scoped host below is gone before the store
    // it points to.
    HostSet hosts;
    NoExpiry expiryStore;
    ScopedHost<InstanceExpiryStore> expiryHost{expiryStore};
    MemoryMemberships store;
    ScopedHost<InstanceMembershipStore> storeHost{store};
    Physics::PhysicsSpawnPointTest ground;
    ScopedHost<SpawnPointTestHost> groundHost{ground};
    SharedPointer<const TerrainEffectType> type;
    DungeonContent* content = nullptr;
    SharedPointer<TerrainEffect> door;
};

TEST_F(DungeonPortal_f, APlayerEntersANewRunIsToldAndLeavesThroughTheDoorInside) {
    const SharedPointer<Player_t> p = AtTheDoor(1, 20);
    Step(p, *door);
    const uint64_t run = InstanceOf(p);
    ASSERT_NE(run, TerrainRecords::kOpenWorld);
    // Entering writes one record. The run, its expiry and the dungeon's name must agree between
    // that record and the registered run.
    ASSERT_EQ(store.rows.size(), 1u);
    EXPECT_EQ(store.rows[0].instanceId, run);
    EXPECT_EQ(store.rows[0].playerId, 1u);
    EXPECT_EQ(store.rows[0].place.name, "Sunken vault");
    const SharedPointer<TerrainInstance> instance = TerrainInstance::GetInstance(run);
    ASSERT_TRUE(instance);
    {
        // The players and terms of a run are shared with other threads, so they are read under the
        // run's mutex.
        LOCK stripe(TerrainInstance::GetMutex(run));
        EXPECT_TRUE(instance->players.contains(1));
        EXPECT_EQ(instance->name, "Sunken vault");
        EXPECT_EQ(instance->expiry, store.rows[0].expiry);
    }
    EXPECT_GT(PlayerAsCharacter(*p).GetPosition().x, kDoor.x) << "pushed through the door";
    // Read in one go because the info packet and the chat line arrive on the same queue.
    const auto sent = InventoryTest::TakeSent(*p);
    std::vector<const NetworkPacketDungeonInfo*> infos;
    std::vector<std::string> lines;
    for (const auto& packet : sent[2]) {
        if (const auto* info = dynamic_cast<const NetworkPacketDungeonInfo*>(packet.get()))
            infos.push_back(info);
        if (const auto* line = dynamic_cast<const NetworkPacketChatMessage*>(packet.get()))
            lines.push_back(line->text);
    }
    ASSERT_EQ(infos.size(), 1u);
    EXPECT_EQ(infos[0]->instanceId, 0xD0D0u);
    EXPECT_EQ(infos[0]->state, 0u);
    ASSERT_EQ(lines.size(), 1u);
    // A new run lasts 86400 seconds, but the handler uses the real clock, so a second may have
    // passed. Comparing the start alone accepts 86400 and 86399 alike.
    EXPECT_EQ(lines[0].rfind("Chat.DungeonEntered|time=<time>86", 0), 0u) << lines[0];

    // The same door inside the run leads back out, against its direction.
    const SharedPointer<TerrainEffect> inside(
        new TerrainEffect(6, type, kDoor, type->size, {1, 0, 0}, {}, {}, TIME(0), run, {}, {}));
    {
        LOCK held(PlayerMutex(*p));
        // The far half of the box, from where a push against the direction has to cross the centre
        // to end up on the near side.
        SetTestPosition(*p, {kDoor.x + 0.5, kDoor.y, kDoor.z});
    }
    Step(p, *inside);
    EXPECT_EQ(InstanceOf(p), TerrainRecords::kOpenWorld);
    EXPECT_LT(PlayerAsCharacter(*p).GetPosition().x, kDoor.x) << "back out on the near side";
    LOCK stripe(TerrainInstance::GetMutex(run));
    // The run is still held by the pointer taken above, so its player list can be checked after
    // the last player has left.
    EXPECT_TRUE(instance->players.empty());
    EXPECT_EQ(store.rows.size(), 1u) << "leaving keeps the record";
}

// The run keeps where a player stood at the door when it entered: a player that leaves without
// the door (logging out, which asks the instance players' host) is given that place back, where
// the run's own place may be solid ground in the open world. Leaving by the door forgets it.
TEST_F(DungeonPortal_f, TheRunGivesAPlayerLeavingWithoutTheDoorThePlaceItEnteredFrom) {
    const SharedPointer<Player_t> p = AtTheDoor(2, 20);
    // Noted before the step, as the push changes the position. This is the place the run must give
    // back.
    const VECTOR3<double> outside = PlayerAsCharacter(*p).GetPosition();
    Step(p, *door);
    const uint64_t run = InstanceOf(p);
    ASSERT_NE(run, TerrainRecords::kOpenWorld);
    InventoryTest::TakeSent(*p);
    // A save reads the place and leaves it kept; the leaving takes it.
    EXPECT_EQ(Host<InstancePlayersHost>::Get().ReturnPosition(run, 2), outside);
    // Player 3 has not entered this run, so it gets no place, not that of somebody else.
    EXPECT_EQ(Host<InstancePlayersHost>::Get().ReturnPosition(run, 3), std::nullopt) << "not of the run";
    // Removing the player hands the place over and deletes it, so a second call finds nothing.
    const std::optional<VECTOR3<double>> kept = Host<InstancePlayersHost>::Get().RemoveInstancePlayer(run, 2);
    ASSERT_TRUE(kept);
    EXPECT_EQ(*kept, outside);
    EXPECT_FALSE(Host<InstancePlayersHost>::Get().RemoveInstancePlayer(run, 2)) << "given once";
    EXPECT_EQ(Host<InstancePlayersHost>::Get().ReturnPosition(run, 2), std::nullopt) << "forgotten as it left";

    // The other way out, with a second player and a run of its own: leaving through the door must
    // delete the place as well.
    const SharedPointer<Player_t> q = AtTheDoor(3, 20);
    Step(q, *door);
    const uint64_t other = InstanceOf(q);
    ASSERT_NE(other, TerrainRecords::kOpenWorld);
    const SharedPointer<TerrainEffect> inside(
        new TerrainEffect(7, type, kDoor, type->size, {1, 0, 0}, {}, {}, TIME(0), other, {}, {}));
    {
        LOCK held(PlayerMutex(*q));
        SetTestPosition(*q, {kDoor.x + 0.5, kDoor.y, kDoor.z});
    }
    Step(q, *inside);
    EXPECT_EQ(InstanceOf(q), TerrainRecords::kOpenWorld);
    EXPECT_FALSE(Host<InstancePlayersHost>::Get().RemoveInstancePlayer(other, 3)) << "left by the door";
    InventoryTest::TakeSent(*q);
}

TEST_F(DungeonPortal_f, ALevelBelowTheDungeonsIsToldTheLevelAndStays) {
    // One above the player's level of 20, the smallest difference that has to be refused.
    content->level = 21;
    const SharedPointer<Player_t> p = AtTheDoor(1, 20);
    Step(p, *door);
    EXPECT_EQ(InstanceOf(p), TerrainRecords::kOpenWorld);
    // The level is checked before the store is opened, so a refused player leaves no record and no
    // run.
    EXPECT_EQ(store.begun, 0);
    const auto events = Sent(p, 4, NetworkPacketCharacterEvent::kType);
    ASSERT_EQ(events.size(), 1u);
    // The cast holds because Sent returned packets of this type alone.
    const auto& event = static_cast<const NetworkPacketCharacterEvent&>(*events[0]);
    EXPECT_EQ(event.eventCode, 18u);
    // The event carries the level the dungeon asks for, not the player's own.
    EXPECT_EQ(event.value, 21u);
}

TEST_F(DungeonPortal_f, ADoorMatchingNoEntranceIsRefusedWithoutRecordOrRunAndOncePerSecond) {
    // One unit off in z: the chunk does hold a dungeon, but its entrance does not match this door
    // exactly.
    const SharedPointer<TerrainEffect> stray(new TerrainEffect(7, type, {kDoor.x, kDoor.y, kDoor.z + 1}, type->size,
                                                               {1, 0, 0}, {}, {}, TIME(0), TerrainRecords::kOpenWorld,
                                                               {}, {}));
    const SharedPointer<Player_t> p = AtTheDoor(1, 20);
    {
        LOCK held(PlayerMutex(*p));
        SetTestPosition(*p, {kDoor.x, kDoor.y, kDoor.z + 1});
    }
    // Two steps in a row, well within a second, must give one error packet. Without the limit a
    // player standing in the door would get one for each movement.
    Step(p, *stray);
    Step(p, *stray);
    EXPECT_EQ(InstanceOf(p), TerrainRecords::kOpenWorld);
    EXPECT_EQ(store.begun, 0);
    EXPECT_TRUE(store.rows.empty());
    const auto errors = Sent(p, 2, NetworkPacketErrorCode::kType);
    ASSERT_EQ(errors.size(), 1u) << "standing in the door is answered once a second";
    EXPECT_EQ(static_cast<const NetworkPacketErrorCode&>(*errors[0]).errorCode, 1800u);
}

// The second player finds the run through the party, so the run is chosen and recorded before its
// admission is asked. The refusal comes after the commit, and that is why the record is there
// although the player stays outside.
TEST_F(DungeonPortal_f, AFullRunOrOneOfNoPartyRefusesAMemberWhoKeepsItsRecord) {
    struct Case {
        const char* what;
        uint64_t maxPlayers;
        // Decides whether the run is made by a member of the party or by a player without one,
        // which is what separates the two errors.
        bool firstInParty; // the first player enters before the party is made
        uint32_t wantError;
    };
    for (const Case& c : {Case{"full", 1, true, 1800}, Case{"bound to no party", 2, false, 1801}}) {
        SCOPED_TRACE(c.what);
        // Both cases share one fixture, so the first one's runs and records have to go, or the
        // second would find them.
        InstanceRegistry::Clear();
        store.rows.clear();
        content->maxPlayers = c.maxPlayers;
        // Gives ids 11 and 12 in the first case and 21 and 22 in the second, so no player or party
        // id is used twice.
        const uint64_t base = c.maxPlayers * 10;
        const SharedPointer<Player_t> first = AtTheDoor(base + 1, 20), second = AtTheDoor(base + 2, 20);
        const SharedPointer<Party> party(new Party(base + 77));
        // A party is linked from both sides: the party lists its members, and each player points
        // to the party. The player's side is written under that player's mutex.
        const auto join = [&] {
            party->members[base + 1] = {first, Party::ERank::Leader, false, 0};
            party->members[base + 2] = {second, Party::ERank::Member, false, 1};
            Party::Register(party);
            for (const auto& member : {first, second}) {
                LOCK held(PlayerMutex(*member));
                SocialOf(*member).party = party;
            }
        };
        if (c.firstInParty)
            join();
        Step(first, *door);
        const uint64_t run = InstanceOf(first);
        ASSERT_NE(run, TerrainRecords::kOpenWorld);
        // Joining after the run was made leaves the run without a party, while its owner's record
        // can still be found through the membership.
        if (!c.firstInParty)
            join();
        Step(second, *door);
        EXPECT_EQ(InstanceOf(second), TerrainRecords::kOpenWorld);
        const auto errors = Sent(second, 2, NetworkPacketErrorCode::kType);
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(static_cast<const NetworkPacketErrorCode&>(*errors[0]).errorCode, c.wantError);
        const bool kept = std::any_of(store.rows.begin(), store.rows.end(), [&](const InstanceMembership_t& r) {
            return r.playerId == base + 2 && r.instanceId == run;
        });
        EXPECT_TRUE(kept) << "the record committed before the refusal stays";
        // Parties are registered for the whole program, so this one has to be taken out before the
        // next case or test.
        Party::Unregister(party->partyId);
    }
}

// The sample vault's entry as the sample data define it, laid out beside the door: a player who
// comes through its portal arrives where the run's entrance says, and its next step there must
// not meet the run's own portal, which would take it straight back out.
TEST_F(DungeonPortal_f, ThroughTheSampleVaultsDoorAPlayerArrivesClearOfTheRunsPortal) {
    FakeObjectDefinitions lookups;
    ScopedHost<TerrainObjectDefinitionHost> lookupHost(lookups);
    const std::string source = TESSAROTH_SOURCE_DIR;
    TerrainObjectGenerator objects;
    // Reads the sample objects with their real structures, so a change to the vault's data can
    // make this test fail.
    objects.LoadFromFile(source + "/data/terrainobjects.xml", source + "/data/", {1, source + "/"});
    const auto* vault = dynamic_cast<const TerrainObjectDungeon*>(objects.Find(144));
    ASSERT_NE(vault, nullptr) << "the sample vault";
    TerrainObjectGenerateInfo entry; // its entry room alone, in cells
    entry.objectId = 150;
    // Cells are half units: the room starts at (18, 22, 18) in the world and measures 3 by 2 by 3.
    // The anchor below is the middle of its floor, 36 + 6 / 2 = 39.
    entry.position = {36, 44, 36};
    entry.size = {6, 4, 6};
    PoICreateArgs_t args;
    args.terrain = terrain.get();
    args.anchor = {39, 44, 39};
    args.objects = &objects;
    // The span points at the local entry without copying it, so the entry must live until the
    // dungeon is generated.
    args.placed = std::span<const TerrainObjectGenerateInfo>(&entry, 1);
    const SharedPointer<GeneratedDungeon> dungeon(vault->CreateGeneratedPoI(args));
    // The references taken from the first portal and the entrance search below need both lists to
    // be filled.
    ASSERT_TRUE(dungeon && !dungeon->teleports.empty() && !dungeon->entrances.empty());
    const DungeonPortal_t& portal = dungeon->teleports.front();

    // The chunk of the open world and, once the run exists, its copy in the run hold the dungeon,
    // as a planet's chunks hold the points of interest around them.
    const auto holdTheDungeon = [&](uint64_t instanceId) {
        TerrainRecords::ChunkContainer_t* chunk = TerrainChunkAccess::GetChunk(
            *terrain, TerrainGeometry::ChunkKeyOf(*terrain, portal.centre.x, portal.centre.z),
            {.load = true, .requireComplete = true, .instanceId = instanceId});
        ASSERT_NE(chunk, nullptr);
        auto* content = new ChunkContainerPlanet_t;
        // The open world's chunk and the run's copy share one generated dungeon, so portal and
        // entrance are the same in both.
        content->pointsOfInterest.push_back(SharedPointer<GeneratedPoI>(dungeon));
        chunk->content = SharedPointer<TerrainRecords::ChunkContainerBase_t>(content);
    };
    // A failed ASSERT inside the lambda leaves the lambda alone. This wrapper ends the test as
    // well.
    ASSERT_NO_FATAL_FAILURE(holdTheDungeon(TerrainRecords::kOpenWorld));
    // The door as the entry room's structure places it: on the portal's box, facing the hall.
    const auto doorIn = [&](uint64_t instanceId, uint64_t id) {
        return SharedPointer<TerrainEffect>(new TerrainEffect(id, type, portal.centre, portal.extent, {1, 0, 0}, {}, {},
                                                              TIME(0), instanceId, {}, {}));
    };
    const SharedPointer<Player_t> p = AtTheDoor(1, 20);
    // The vault's door is not at kDoor, so the player has to be moved into the door it is about to
    // use.
    const auto standIn = [&](const TerrainEffect& door) {
        LOCK held(PlayerMutex(*p));
        SetTestPosition(*p, door.position);
    };
    const SharedPointer<TerrainEffect> outside = doorIn(TerrainRecords::kOpenWorld, 8);
    standIn(*outside);
    // The first entry serves to make the run. Its chunk does not hold the dungeon yet, so the
    // place of arrival is not checked here.
    Step(p, *outside);
    const uint64_t run = InstanceOf(p);
    ASSERT_NE(run, TerrainRecords::kOpenWorld) << "the door leads into the vault's run";
    const SharedPointer<TerrainEffect> inside = doorIn(run, 9);
    // Out again, and in once the run's chunk holds the dungeon too: the arrival is the run's.
    // (A door answers a player once a second: the way back in is a door of its own.)
    standIn(*inside);
    Step(p, *inside);
    ASSERT_EQ(InstanceOf(p), TerrainRecords::kOpenWorld);
    ASSERT_NO_FATAL_FAILURE(holdTheDungeon(run));
    // A door with an id of its own, because the first one has just answered this player and would
    // ignore it for a second.
    const SharedPointer<TerrainEffect> again = doorIn(TerrainRecords::kOpenWorld, 10);
    standIn(*again);
    Step(p, *again);
    // The record from the first entry is still live, so the player returns to its own run, whose
    // chunk now knows the entrance.
    ASSERT_EQ(InstanceOf(p), run) << "the same run again";
    const VECTOR3<double> arrival = PlayerAsCharacter(*p).GetPosition();
    // Turns the place of arrival into cells, two to a unit: x = 20.25 gives 40. Rounding down also
    // holds for negative coordinates, where a plain cast would round towards zero. Searching from
    // the arrival itself must lead back to the same entrance.
    const TerrainRecords::SpawnLocation_t expected =
        dungeon->FindNearestEntry(*terrain, {int64_t(std::floor(2 * arrival.x)), int64_t(std::floor(2 * arrival.y)),
                                             int64_t(std::floor(2 * arrival.z))},
                                  {1, 4, 1}, run, 0);
    EXPECT_EQ(arrival, expected.Position) << "placed at the run's entrance";

    // The player's first step where it arrived, as its movement hands it to the effects there
    // (the run's door as a player meets it for the first time).
    const SharedPointer<TerrainEffect> runsDoor = doorIn(run, 11);
    {
        LOCK held(PlayerMutex(*p));
        // Goes through the call used for moving characters and not through Step, which would run
        // the handler wherever the player stands. Had the player arrived inside the portal's box,
        // this would take it back out.
        ApplyTerrainEffectToCharacter(*runsDoor, *terrain, PlayerAsCharacter(p), TIME(0), TIME(156250), held);
    }
    // The message gives both places, so a failure shows how far the entrance lies from the portal.
    EXPECT_EQ(InstanceOf(p), run) << "arrived at " << arrival.x << " " << arrival.y << " " << arrival.z
                                  << ", inside the run's portal at " << portal.centre.x << " " << portal.centre.y
                                  << " " << portal.centre.z;
    InventoryTest::TakeSent(*p);
}

} // namespace dungeon_portal_test
