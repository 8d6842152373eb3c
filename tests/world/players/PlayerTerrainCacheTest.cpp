// The terrains a player keeps and where what carries it places it in the universe.
#include <gtest/gtest.h>

#include <map>

#include "core/Host.h"
#include "tests/support/RecordingTerrainPlayers.h"
#include "tests/support/TempFolder.h"
#include "tests/terrain/support/TestTerrains.h"
#include "tests/terrain/ManualScheduler.h"
#include "world/players/Player.h"

namespace {

// A universe of the test's own: the terrains it would load, how often it was asked, its time.
struct CacheTestUniverse final : PlayerUniverseHost {
    // Keyed by the location asked for, which a test may set to differ from the terrain's own
    // location.
    std::map<SpaceLocationKey, SharedPointer<Terrain>> terrains;
    int loads = 0;
    uint64_t nowMs = 0;
    ScopedHost<PlayerUniverseHost> installed{*this};

    SharedPointer<Terrain> LoadTerrainAt(const SpaceLocationKey& location) override {
        // Counts failed lookups too, so a test can tell a refused answer from a question that was
        // never asked.
        ++loads;
        auto it = terrains.find(location);
        return it == terrains.end() ? SharedPointer<Terrain>() : it->second;
    }
    uint64_t GetUniverseTimeMs() const override { return nowMs; }
    void MovePlayer(const PlayerPlacement_t&, const PlayerPlacement_t&, const SharedPointer<Player_t>&) override {}
    void AddPlayer(const PlayerPlacement_t&, const SharedPointer<Player_t>&) override {}
    void RemovePlayer(const SharedPointer<Player_t>&) override {}
};

struct CacheTestVehicles final : PlayerVehicleHost {
    std::map<uint64_t, VehiclePlacement_t> vehicles;
    ScopedHost<PlayerVehicleHost> installed{*this};
    std::optional<VehiclePlacement_t> FindVehicle(uint64_t id) const override {
        auto it = vehicles.find(id);
        return it == vehicles.end() ? std::nullopt : std::optional(it->second);
    }
    SharedPointer<Entity> FindVehicleEntity(uint64_t) const override { return {}; }
    void LoadVehiclesOfPlayer(uint64_t) override {}
    void SaveVehicle(uint64_t) override {}
    void RemoveRider(uint64_t, const SharedPointer<Player_t>&) override {}
    // Only a known vehicle uses up a number: the first call gives 700 and the next 701, while an
    // unknown id gets nothing and leaves the counter alone.
    std::optional<uint32_t> TakePositionSequence(uint64_t id) override {
        return vehicles.contains(id) ? std::optional<uint32_t>(sequence++) : std::nullopt;
    }
    uint32_t sequence = 700;
};

struct CacheTestShip final : PlayerShip {
    // Mutable because GetMutex is const but hands out a lock that callers must be able to take.
    mutable SharedMutex lock;
    std::optional<std::pair<uint64_t, uint64_t>> course;
    UniversePositionHighPrecision_t position = UniversePositionHighPrecision_t::FromVECTOR3({5, 6, 7});
    SpaceLocationKey location{{1, 1, 1}, (uint64_t(1) << 32) + 9};
    SharedMutex& GetMutex() const override { return lock; }
    std::optional<std::pair<uint64_t, uint64_t>> GetCourseWindow() const override {
        // Whoever reads the course must already hold the ship's lock; a caller that forgets fails
        // the test here.
        EXPECT_TRUE(lock.IsHeldByCurrentThread());
        return course;
    }
    UniversePositionHighPrecision_t GetUniversePosition() const override { return position; }
    SpaceLocationKey GetLocationKey() const override { return location; }
    SharedPointer<NetworkPacket> CreateNetworkPacket(uint8_t) const override { return {}; }
};

// Members are destroyed in reverse order, so the fixture's hold on the player ends first, while
// the hosts it may call are still installed.
struct PlayerTerrainCache : ::testing::Test {
    TempFolder folder;
    RecordingTerrainPlayers terrainPlayers;
    CacheTestUniverse universe;
    CacheTestVehicles vehicles;
    ManualScheduler scheduler;
    SharedPointer<Player_t> player{new Player_t({})};

    PlayerTerrainCache() {
        // The same id is looked up later in the terrain's leavingPlayers.
        player->characterId = 7;
        player->loginState = ELoginState::InWorld;
    }
    // Each name gets its own folder below the temporary one, so two terrains in a test need
    // different names. The terrain is given its self pointer and the manual scheduler before
    // anyone uses it.
    SharedPointer<Terrain> MakeTerrain(const std::string& name, SpaceLocationKey location) {
        SharedPointer<Terrain> made = MakeFlatTerrain(true, 0, folder.Path(name + "/"), location);
        made->SetSelf(SharedPointer<Terrain>(made));
        scheduler.Attach(*made);
        return SharedPointer<Terrain>(made);
    }
    size_t Cached() {
        // The cache belongs to the state guarded by the player's lock, so even its size is read
        // under it.
        LOCK guard(player->GetMutex());
        return player->movement.terrainCache.size();
    }
};

TEST_F(PlayerTerrainCache, LoadsALocationOnceAndHoldsItFromElsewhere) {
    const SpaceLocationKey planet{{1, 2, 3}, 4};
    SharedPointer<Terrain> terrain = MakeTerrain("planet", planet);
    universe.terrains[planet] = terrain;

    EXPECT_EQ(GetTerrainAt(player, planet), terrain);
    EXPECT_EQ(universe.loads, 1);
    EXPECT_EQ(terrain->leavingPlayers.count(7), 1u) << "it releases its chunks unless the player enters it";
    EXPECT_EQ(GetTerrainAt(player, planet), terrain);
    EXPECT_EQ(universe.loads, 1) << "the second time comes from the cache";

    // Places without a terrain (an object beyond the sector's list, a ship not found) cache nothing.
    for (const SpaceLocationKey& none : {SpaceLocationKey{{1, 2, 3}, 99}, SpaceLocationKey{{0, 0, 0}, uint64_t(1) << 32}})
        EXPECT_FALSE(GetTerrainAt(player, none));
    // The two failed lookups left no empty entries behind; only the planet is cached.
    EXPECT_EQ(Cached(), 1u);
    // A terrain the universe hands back for another place is not taken for this one.
    universe.terrains[{{9, 9, 9}, 1}] = terrain;
    // The terrain's own location is still {1, 2, 3} with object 4, so the answer is rejected even
    // though the universe returned a valid pointer.
    EXPECT_FALSE(GetTerrainAt(player, {{9, 9, 9}, 1}));
    EXPECT_EQ(Cached(), 1u);
    // Without a player there is no cache to use, and the universe is not asked either.
    EXPECT_FALSE(GetTerrainAt({}, planet));

    // The terrain the player stands on is found without a load, cached or not.
    SharedPointer<Terrain> own = MakeTerrain("own", {{0, 0, 0}, 1});
    {
        LOCK guard(player->GetMutex());
        player->positionRecord->terrain = own;
    }
    // This terrain was never put into the universe's map, so a load would have returned nothing;
    // it can only come from the position record.
    EXPECT_EQ(GetTerrainAt(player, {{0, 0, 0}, 1}), own);
    // One load for the planet, two for the places without a terrain and one for the mismatched
    // place make 4; the empty player and the player's own terrain added none.
    EXPECT_EQ(universe.loads, 4);
}

TEST_F(PlayerTerrainCache, PlacementOfThePlayer) {
    const auto origin = UniversePositionHighPrecision_t::FromVECTOR3({0, 0, 0});
    const auto vehicleAt = UniversePositionHighPrecision_t::FromVECTOR3({1, 2, 3});
    const SpaceLocationKey station{{4, 5, 6}, 2};
    const SpaceLocationKey vehicleLocation{{7, 7, 7}, 3};
    SharedPointer<CacheTestShip> ship(new CacheTestShip);
    // The first value is the vehicle's state. State 0 places the player at the vehicle's location,
    // state 2 keeps the vehicle's position but uses the free space key, and state 1 leaves the
    // decision to the player's own location kind.
    vehicles.vehicles[11] = {0, vehicleAt, vehicleLocation};
    vehicles.vehicles[12] = {2, vehicleAt, vehicleLocation};
    vehicles.vehicles[13] = {1, vehicleAt, vehicleLocation};
    // The course windows below are measured against this time in milliseconds.
    universe.nowMs = 5000;

    struct Case {
        const char* what;
        uint64_t vehicle;
        uint32_t kind;
        bool aboard;
        std::optional<std::pair<uint64_t, uint64_t>> course;
        // The expected flag, position and location; a false flag goes with the origin and the free
        // space key.
        PlayerPlacement_t want;
    };
    // A ship gives its place only once its course has ended before now. At 5000 a window ending at
    // 5000 still withholds it, one ending at 4999 does not, and a course that has yet to begin
    // withholds it as well. Kind 1 without a ship still yields a true flag, but with the origin in
    // free space.
    const Case cases[] = {
        {"standing vehicle", 11, 2, false, {}, {true, vehicleAt, vehicleLocation}},
        {"vehicle in space", 12, 2, false, {}, {true, vehicleAt, kFreeSpaceLocationKey}},
        {"vehicle in state 1: the kind decides", 13, 2, false, {}, {true, origin, station}},
        {"vehicle that does not exist", 99, 0, false, {}, {false, origin, kFreeSpaceLocationKey}},
        {"free", Player_t::kNone, 0, false, {}, {false, origin, kFreeSpaceLocationKey}},
        {"at a location", Player_t::kNone, 2, false, {}, {true, origin, station}},
        {"aboard, course running", Player_t::kNone, 1, true, std::pair<uint64_t, uint64_t>{4000, 6000},
         {false, origin, kFreeSpaceLocationKey}},
        {"aboard, course not begun", Player_t::kNone, 1, true, std::pair<uint64_t, uint64_t>{6000, 8000},
         {false, origin, kFreeSpaceLocationKey}},
        {"aboard, course ends now", Player_t::kNone, 1, true, std::pair<uint64_t, uint64_t>{4000, 5000},
         {false, origin, kFreeSpaceLocationKey}},
        {"aboard, course over", Player_t::kNone, 1, true, std::pair<uint64_t, uint64_t>{1000, 4999},
         {true, ship->position, ship->location}},
        {"aboard, no course", Player_t::kNone, 1, true, {}, {true, ship->position, ship->location}},
        {"kind 1 without a ship", Player_t::kNone, 1, false, {}, {true, origin, kFreeSpaceLocationKey}},
        {"unknown kind", Player_t::kNone, 3, false, {}, {false, origin, kFreeSpaceLocationKey}},
    };
    for (const Case& c : cases) {
        ship->course = c.course;
        // The player's lock is held both for the writes and for GetVehicleTransform, which takes
        // the ship's lock itself when it reads the course.
        LOCK guard(player->GetMutex());
        // Every case rewrites these four fields, so no case depends on the one before. The station
        // is set even where the result must ignore it.
        PlayerPosition_t& where = *player->positionRecord;
        where.vehicleId = c.vehicle;
        where.locationKind = c.kind;
        where.spaceLocation = station;
        where.ship = c.aboard ? SharedPointer<PlayerShip>(ship) : SharedPointer<PlayerShip>();
        EXPECT_EQ(player->GetVehicleTransform(), c.want) << c.what;
    }
}

} // namespace
